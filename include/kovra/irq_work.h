/* Interrupt work: a callback that code unable to do the work itself (it
 * holds scheduler locks, or runs in NMI context) asks to be run soon from
 * hard-interrupt context on the same CPU.  An item is embedded in its
 * owner and never allocated by the queueing. */
#ifndef KOVRA_IRQ_WORK_H
#define KOVRA_IRQ_WORK_H

#include <kovra/types.h>

#define IRQ_WORK_PENDING 1UL
#define IRQ_WORK_BUSY    2UL
#define IRQ_WORK_FLAGS   3UL
#define IRQ_WORK_LAZY    4UL /* run from the next timer tick, not at once */

struct irq_work {
	unsigned long flags;
	void (*func)(struct irq_work *);
};

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	work->flags = 0;
	work->func = func;
}

KOVRA_BEGIN_DECLS
/* Queues the item on this CPU; false when it was pending already. */
bool irq_work_queue(struct irq_work *work);
/* Runs this CPU's queued items, from the interrupt or the tick. */
void irq_work_run(void);
KOVRA_END_DECLS

#endif
