/* Interrupt work: not built yet. */
#include <kovra/kernel.h>
#include <kovra/irq_work.h>

KOVRA_BEGIN_DECLS

/* Interrupt work cannot run before the timer interrupt exists.  The item
 * stays unqueued; its owner's next regular call does the work (a deferred
 * log record is printed by the next printk). */
bool irq_work_queue(struct irq_work *work)
{
	return true;
}

KOVRA_END_DECLS
