/* What the interrupt core asks of the architecture's interrupt set-up. */
#ifndef ASM_IRQ_H
#define ASM_IRQ_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Lowers nr_irqs to what this machine can use; returns the number of
 * legacy lines to create at once. */
int arch_probe_nr_irqs(void);
/* The vector domain and legacy controller's part of early set-up. */
int arch_early_irq_init(void);
/* The lowest number for dynamically allocated lines. */
unsigned int arch_dynirq_lower_bound(unsigned int from);
/* An interrupt nobody expected: reported, and the local APIC acknowledged. */
void ack_bad_irq(unsigned int irq);
extern unsigned int mce_exception_count_of(unsigned int cpu);
extern unsigned int mce_poll_count_of(unsigned int cpu);
KOVRA_END_DECLS

#endif
