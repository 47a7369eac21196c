/* Trace events of the interrupt core. */
#ifndef KOVRA_TRACE_IRQ_H
#define KOVRA_TRACE_IRQ_H

#include <kovra/types.h>

struct irqaction;

KOVRA_BEGIN_DECLS
void trace_irq_handler_entry(int irq, struct irqaction *action);
void trace_irq_handler_exit(int irq, struct irqaction *action, int ret);
void trace_softirq_raise(unsigned int vec_nr);
void trace_softirq_entry(unsigned int vec_nr);
void trace_softirq_exit(unsigned int vec_nr);
/* An NMI handler ran for delta_ns and handled that many events. */
void trace_nmi_handler(void *handler, int delta_ns, int handled);
/* Around the work of the IPI vectors. */
void trace_reschedule_entry(int vector);
void trace_reschedule_exit(int vector);
void trace_call_function_entry(int vector);
void trace_call_function_exit(int vector);
void trace_call_function_single_entry(int vector);
void trace_call_function_single_exit(int vector);
KOVRA_END_DECLS

#endif
