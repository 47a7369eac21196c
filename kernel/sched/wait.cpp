/* Wait queues: queue maintenance, the wake walk with its exclusive budget,
 * the prepare/finish protocol of event waits and the woken-flag protocol.
 *
 * Every operation takes the head's lock with interrupts saved and
 * disabled, because wake-ups come from interrupt context.
 */
#include <kovra/wait.h>
#include <kovra/sched.h>
#include <kovra/kthread.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/spinlock.h>
#include <kovra/list.h>
#include <asm/processor.h>
#include "sched.h"

KOVRA_BEGIN_DECLS

void __init_waitqueue_head(wait_queue_head_t *q, const char *name, void *key)
{
	(void)name;
	(void)key;
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}
EXPORT_SYMBOL(__init_waitqueue_head);

void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags;

	wait->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue(q, wait);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(add_wait_queue);

void add_wait_queue_exclusive(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags;

	wait->flags |= WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue_tail(q, wait);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(add_wait_queue_exclusive);

void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags;

	spin_lock_irqsave(&q->lock, flags);
	__remove_wait_queue(q, wait);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(remove_wait_queue);

/* The successor is fetched before the callback runs, since the callback
 * may unlink (and its owner then reuse) the entry.  The exclusive flag is
 * read before the call for the same reason.  Starting the budget at 0
 * makes the decrement go negative, never 0: nobody stops the walk. */
static void __wake_up_common(wait_queue_head_t *q, unsigned int mode, int nr_exclusive,
			     int wake_flags, void *key)
{
	struct list_head *pos = q->task_list.next, *next;

	for (; pos != &q->task_list; pos = next) {
		wait_queue_t *curr = list_entry(pos, wait_queue_t, task_list);
		unsigned int flags = curr->flags;

		next = pos->next;
		if (curr->func(curr, mode, wake_flags, key) &&
		    (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
	}
}

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
	unsigned long flags;

	spin_lock_irqsave(&q->lock, flags);
	__wake_up_common(q, mode, nr_exclusive, 0, key);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(__wake_up);

void __wake_up_locked(wait_queue_head_t *q, unsigned int mode, int nr)
{
	__wake_up_common(q, mode, nr, 0, nullptr);
}
EXPORT_SYMBOL_GPL(__wake_up_locked);

void __wake_up_locked_key(wait_queue_head_t *q, unsigned int mode, void *key)
{
	__wake_up_common(q, mode, 1, 0, key);
}
EXPORT_SYMBOL_GPL(__wake_up_locked_key);

void __wake_up_sync_key(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
	unsigned long flags;
	int wake_flags = 0;

	if (!q)
		return;
	/* Only a single woken task may be kept off this CPU's lap. */
	if (nr_exclusive == 1)
		wake_flags = WF_SYNC;
	spin_lock_irqsave(&q->lock, flags);
	__wake_up_common(q, mode, nr_exclusive, wake_flags, key);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL_GPL(__wake_up_sync_key);

void __wake_up_sync(wait_queue_head_t *q, unsigned int mode, int nr_exclusive)
{
	__wake_up_sync_key(q, mode, nr_exclusive, nullptr);
}
EXPORT_SYMBOL_GPL(__wake_up_sync);

void init_wait_entry(wait_queue_t *wait, int flags)
{
	wait->flags = (unsigned int)flags;
	wait->private_ = current;
	wait->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wait->task_list);
}
EXPORT_SYMBOL(init_wait_entry);

/* The state store is an exchange, a full barrier: the caller's condition
 * test after this cannot move before it, so a waker that sets the
 * condition and then wakes either finds us queued or we see the
 * condition. */
static inline void wait_set_state(long state)
{
	__atomic_exchange_n(&current->state, state, __ATOMIC_SEQ_CST);
}

void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	unsigned long flags;

	wait->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&q->lock, flags);
	if (list_empty(&wait->task_list))
		__add_wait_queue(q, wait);
	wait_set_state(state);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(prepare_to_wait);

void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	unsigned long flags;

	wait->flags |= WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&q->lock, flags);
	if (list_empty(&wait->task_list))
		__add_wait_queue_tail(q, wait);
	wait_set_state(state);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(prepare_to_wait_exclusive);

/* An interrupted waiter leaves the queue under the lock before it
 * returns: a wake-up that chose it already has run its callback, and the
 * caller rechecks the condition, so no wake-up is lost. */
long prepare_to_wait_event(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	unsigned long flags;
	long ret = 0;

	spin_lock_irqsave(&q->lock, flags);
	if (unlikely(signal_pending_state(state, current))) {
		list_del_init(&wait->task_list);
		ret = -ERESTARTSYS;
	} else {
		if (list_empty(&wait->task_list)) {
			if (wait->flags & WQ_FLAG_EXCLUSIVE)
				__add_wait_queue_tail(q, wait);
			else
				__add_wait_queue(q, wait);
		}
		wait_set_state(state);
	}
	spin_unlock_irqrestore(&q->lock, flags);
	return ret;
}
EXPORT_SYMBOL(prepare_to_wait_event);

/* The lock is skipped only when both links point to the entry itself:
 * autoremove_wake_function re-initialises the link after unlinking, and
 * once we see that, no waker touches the entry again. */
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags;

	__set_current_state(TASK_RUNNING);
	if (!list_empty_careful(&wait->task_list)) {
		spin_lock_irqsave(&q->lock, flags);
		list_del_init(&wait->task_list);
		spin_unlock_irqrestore(&q->lock, flags);
	}
}
EXPORT_SYMBOL(finish_wait);

int autoremove_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wait, mode, sync, key);

	if (ret)
		list_del_init(&wait->task_list);
	return ret;
}
EXPORT_SYMBOL(autoremove_wake_function);

int woken_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	/* The flag is visible before the task can run and look at it. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_fetch_or(&wait->flags, (unsigned int)WQ_FLAG_WOKEN, __ATOMIC_RELAXED);
	return default_wake_function(wait, mode, sync, key);
}
EXPORT_SYMBOL(woken_wake_function);

/* Pairs with woken_wake_function: either the flag set before our state
 * store is seen here, or the wake-up finds us in the sleeping state. */
long wait_woken(wait_queue_t *wait, unsigned int mode, long timeout)
{
	wait_set_state((long)mode);
	if (!(__atomic_load_n(&wait->flags, __ATOMIC_RELAXED) & WQ_FLAG_WOKEN) &&
	    !((current->flags & PF_KTHREAD) && kthread_should_stop()))
		timeout = schedule_timeout(timeout);
	__set_current_state(TASK_RUNNING);
	__atomic_fetch_and(&wait->flags, ~(unsigned int)WQ_FLAG_WOKEN, __ATOMIC_SEQ_CST);
	return timeout;
}
EXPORT_SYMBOL(wait_woken);

KOVRA_END_DECLS
