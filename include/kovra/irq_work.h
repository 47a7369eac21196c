/* Interrupt work: a callback that code unable to do the work itself (it
 * holds scheduler locks, or runs in NMI context) asks to be run soon from
 * hard-interrupt context on a CPU.  An item is embedded in its owner and
 * never allocated by the queueing. */
#ifndef KOVRA_IRQ_WORK_H
#define KOVRA_IRQ_WORK_H

#include <kovra/types.h>
#include <kovra/llist.h>

#define IRQ_WORK_PENDING 1UL
#define IRQ_WORK_BUSY    2UL
#define IRQ_WORK_FLAGS   3UL
#define IRQ_WORK_LAZY    4UL /* run from the next timer tick, not at once */

struct irq_work {
	unsigned long flags;
	struct llist_node llnode;
	void (*func)(struct irq_work *);
};

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	work->flags = 0;
	work->llnode.next = nullptr;
	work->func = func;
}

KOVRA_BEGIN_DECLS
/* Queues the item on this CPU; false when it was pending already (it then
 * runs once for both requests).  Callable from NMI context. */
bool irq_work_queue(struct irq_work *work);
/* Queues the item on another CPU through the call-function IPI. */
bool irq_work_queue_on(struct irq_work *work, int cpu);
/* Runs this CPU's queued items, from the interrupt. */
void irq_work_run(void);
/* From the timer tick: the lazy items, and all of them without a local
 * APIC. */
void irq_work_tick(void);
/* Whether the tick must keep running for queued items. */
bool irq_work_needs_cpu(void);
/* Waits until the item is neither queued nor running anywhere. */
void irq_work_sync(struct irq_work *work);
KOVRA_END_DECLS

#endif
