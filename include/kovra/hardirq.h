/* Entering and leaving hard-interrupt and NMI context. */
#ifndef KOVRA_HARDIRQ_H
#define KOVRA_HARDIRQ_H

#include <kovra/types.h>
#include <kovra/preempt.h>

KOVRA_BEGIN_DECLS
/* Every hard-interrupt entry calls it before the handler. */
void irq_enter(void);
/* Leaves the interrupt; the outermost exit runs pending softirqs. */
void irq_exit(void);
KOVRA_END_DECLS

#endif
