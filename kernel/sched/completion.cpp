/* Completions: a count of signals not yet consumed, guarded by the lock
 * of the wait queue its waiters sleep on.  Each waiter is exclusive and
 * wakes only through the default wake function (it takes itself off the
 * queue), so one complete() releases at most one waiter, and a waiter
 * that leaves by timeout or signal consumes nothing.
 */
#include <kovra/completion.h>
#include <kovra/sched.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/spinlock.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

void complete(struct completion *x)
{
	unsigned long flags;

	spin_lock_irqsave(&x->wait.lock, flags);
	x->done++;
	__wake_up_locked(&x->wait, TASK_NORMAL, 1);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}
EXPORT_SYMBOL(complete);

void complete_all(struct completion *x)
{
	unsigned long flags;

	spin_lock_irqsave(&x->wait.lock, flags);
	x->done += COMPLETION_ALL_DONE;
	__wake_up_locked(&x->wait, TASK_NORMAL, 0);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}
EXPORT_SYMBOL(complete_all);

/* Called with the queue lock held and interrupts off; returns with them
 * again.  The result is what the caller reports: the jiffies left (at
 * least 1) once a count was consumed, else 0 or -ERESTARTSYS; not checked. */
static long do_wait_for_common(struct completion *x, long (*action)(long), long timeout,
			       int state)
	__no_thread_safety_analysis
{
	if (!x->done && is_idle_task(current)) {
		/* The idle task never sleeps (its CPU would have nothing to
		 * run): it stays runnable and lets the others run until the
		 * count comes or the time is up. */
		unsigned long end = jiffies + (unsigned long)timeout;

		while (!x->done) {
			if (timeout != MAX_SCHEDULE_TIMEOUT && time_after_eq(jiffies, end))
				return 0;
			spin_unlock_irq(&x->wait.lock);
			schedule();
			cpu_relax();
			spin_lock_irq(&x->wait.lock);
		}
		x->done--;
		if (timeout == MAX_SCHEDULE_TIMEOUT)
			return timeout;
		return time_after(end, jiffies) ? (long)(end - jiffies) : 1;
	}
	if (!x->done) {
		wait_queue_t wait = { WQ_FLAG_EXCLUSIVE, current, default_wake_function,
				      { nullptr, nullptr } };

		__add_wait_queue_tail_exclusive(&x->wait, &wait);
		do {
			if (signal_pending_state(state, current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			__set_current_state(state);
			spin_unlock_irq(&x->wait.lock);
			timeout = action(timeout);
			spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		__remove_wait_queue(&x->wait, &wait);
		if (!x->done)
			return timeout;
	}
	x->done--;
	return timeout ?: 1;
}

static long wait_for_common(struct completion *x, long (*action)(long), long timeout, int state)
{
	_cond_resched();
	spin_lock_irq(&x->wait.lock);
	timeout = do_wait_for_common(x, action, timeout, state);
	spin_unlock_irq(&x->wait.lock);
	return timeout;
}

void wait_for_completion(struct completion *x)
{
	wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_for_completion);

unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common(x, schedule_timeout, (long)timeout,
					      TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_for_completion_timeout);

void wait_for_completion_io(struct completion *x)
{
	wait_for_common(x, io_schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_for_completion_io);

unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common(x, io_schedule_timeout, (long)timeout,
					      TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_for_completion_io_timeout);

int wait_for_completion_interruptible(struct completion *x)
{
	long t = wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);

	return t == -ERESTARTSYS ? (int)t : 0;
}
EXPORT_SYMBOL(wait_for_completion_interruptible);

long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, schedule_timeout, (long)timeout, TASK_INTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_for_completion_interruptible_timeout);

int wait_for_completion_killable(struct completion *x)
{
	long t = wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);

	return t == -ERESTARTSYS ? (int)t : 0;
}
EXPORT_SYMBOL(wait_for_completion_killable);

long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, schedule_timeout, (long)timeout, TASK_KILLABLE);
}
EXPORT_SYMBOL(wait_for_completion_killable_timeout);

bool try_wait_for_completion(struct completion *x)
{
	unsigned long flags;
	bool ret = true;

	/* A fast negative answer needs no lock: a count that arrives now
	 * could as well have arrived just after. */
	if (!READ_ONCE(x->done))
		return false;
	spin_lock_irqsave(&x->wait.lock, flags);
	if (!x->done)
		ret = false;
	else
		x->done--;
	spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}
EXPORT_SYMBOL(try_wait_for_completion);

/* A completion on a waiter's stack may be freed once this says true, so
 * a complete() still inside the lock on another CPU must have left it. */
bool completion_done(struct completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	spin_unlock_wait(&x->wait.lock);
	return true;
}
EXPORT_SYMBOL(completion_done);

KOVRA_END_DECLS
