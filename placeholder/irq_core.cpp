/* The generic interrupt core and softirqs: not built yet.  No interrupt
 * descriptor exists, so no vector leads anywhere, and with interrupts off
 * no interrupt context is ever entered. */
#include <kovra/kernel.h>
#include <asm/hw_irq.h>

KOVRA_BEGIN_DECLS

struct irq_desc *irq_to_desc(unsigned int irq)
{
	return nullptr;
}

/* Unreachable: handle_irq only passes real descriptors. */
void generic_handle_irq_desc(struct irq_desc *desc) {}

void irq_enter(void) {}
void irq_exit(void) {}
void irq_work_run(void) {}
void __do_softirq(void) {}

KOVRA_END_DECLS
