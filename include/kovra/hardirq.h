/* Entering and leaving hard-interrupt context. */
#ifndef KOVRA_HARDIRQ_H
#define KOVRA_HARDIRQ_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void irq_enter(void);
/* Leaves the interrupt; the outermost exit runs pending softirqs. */
void irq_exit(void);
KOVRA_END_DECLS

#endif
