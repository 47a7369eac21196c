/* The interrupt core's neighbours that are not built yet: spurious
 * detection and resend (no line is ever judged stuck, polled or replayed;
 * a pending edge waits for the next real one), suspend (no line is ever
 * armed for wake-up), /proc/irq (nothing is shown), handler threads (they
 * need kernel threads: creating one fails as a failed thread creation
 * does, with -ENOMEM), and softirqs (with interrupts off no interrupt
 * context is ever entered). */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/hardirq.h>
#include <kovra/irq_work.h>
#include "../kernel/irq/internals.h"

KOVRA_BEGIN_DECLS

bool noirqdebug;

void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret) {}

/* No poller runs, so no flow ever waits for one. */
bool irq_wait_for_poll(struct irq_desc *desc)
{
	return false;
}

void check_irq_resend(struct irq_desc *desc) {}

void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action) {}
void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action) {}

bool irq_pm_check_wakeup(struct irq_desc *desc)
{
	return false;
}

void register_irq_proc(unsigned int irq, struct irq_desc *desc) {}
void unregister_irq_proc(unsigned int irq, struct irq_desc *desc) {}
void register_handler_proc(unsigned int irq, struct irqaction *action) {}
void unregister_handler_proc(unsigned int irq, struct irqaction *action) {}

int setup_irq_thread(struct irqaction *new_, unsigned int irq, bool secondary)
{
	return -ENOMEM;
}

void irq_enter(void) {}
void irq_exit(void) {}
void irq_work_run(void) {}
void __do_softirq(void) {}

KOVRA_END_DECLS
