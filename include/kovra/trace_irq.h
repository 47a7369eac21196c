/* Trace events of the interrupt core. */
#ifndef KOVRA_TRACE_IRQ_H
#define KOVRA_TRACE_IRQ_H

#include <kovra/types.h>

struct irqaction;

KOVRA_BEGIN_DECLS
void trace_irq_handler_entry(int irq, struct irqaction *action);
void trace_irq_handler_exit(int irq, struct irqaction *action, int ret);
KOVRA_END_DECLS

#endif
