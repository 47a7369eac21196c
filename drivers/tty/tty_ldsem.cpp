/* The line-discipline semaphore: a reader/writer semaphore whose waits
 * are bounded by a time-out, with writer preference and all queued
 * readers admitted at once.
 *
 * count packs the active holders (low 32 bits, readers and a writer
 * count 1 each, attempts in progress included) with a wait bias per
 * waiter and per active writer, so that a negative count tells a reader
 * that it must queue. */
#include <kovra/tty_ldisc.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/list.h>
#include <kovra/kernel.h>

namespace {

/* One sleeper; a granted reader finds its task pointer cleared. */
struct ldsem_waiter {
	struct list_head list;
	struct task_struct *task;
};

inline long ldsem_add_return(long delta, struct ld_semaphore *sem)
{
	return sem->count.add_return(delta);
}

inline long ldsem_read_count(struct ld_semaphore *sem)
{
	return sem->count.read_relaxed();
}

/* Replace *old by new_ when the count still is *old; on failure *old
 * holds the current count. */
inline bool ldsem_cmpxchg(long *old, long new_, struct ld_semaphore *sem)
{
	return sem->count.try_cmpxchg(old, new_);
}

void __ldsem_wake_readers(struct ld_semaphore *sem)
{
	struct ldsem_waiter *waiter, *next;
	long adjust, count;

	/* Grant every queued reader in one step; a writer that got in
	 * meanwhile takes priority and the grant is taken back. */
	adjust = sem->wait_readers * (LDSEM_ACTIVE_BIAS - LDSEM_WAIT_BIAS);
	count = ldsem_add_return(adjust, sem);
	do {
		if (count > 0)
			break;
		if (ldsem_cmpxchg(&count, count - adjust, sem))
			return;
	} while (1);

	list_for_each_entry_safe(waiter, next, &sem->read_wait, list) {
		struct task_struct *tsk = waiter->task;

		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		waiter->task = nullptr;
		wake_up_process(tsk);
		put_task_struct(tsk);
	}
	INIT_LIST_HEAD(&sem->read_wait);
	sem->wait_readers = 0;
}

int writer_trylock(struct ld_semaphore *sem)
{
	long count = ldsem_add_return(LDSEM_ACTIVE_BIAS, sem);

	do {
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS)
			return 1;
		if (ldsem_cmpxchg(&count, count - LDSEM_ACTIVE_BIAS, sem))
			return 0;
	} while (1);
}

void __ldsem_wake_writer(struct ld_semaphore *sem)
{
	struct ldsem_waiter *waiter;

	waiter = list_entry(sem->write_wait.next, struct ldsem_waiter, list);
	wake_up_process(waiter->task);
}

/* Under wait_lock: a waiting writer goes first and retries itself. */
void __ldsem_wake(struct ld_semaphore *sem)
{
	if (!list_empty(&sem->write_wait))
		__ldsem_wake_writer(sem);
	else if (!list_empty(&sem->read_wait))
		__ldsem_wake_readers(sem);
}

void ldsem_wake(struct ld_semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	__ldsem_wake(sem);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
}

int down_read_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	struct task_struct *tsk = current;
	long adjust = -LDSEM_ACTIVE_BIAS + LDSEM_WAIT_BIAS;

	/* Undo the attempt and become a waiter in one step, unless the
	 * lock was granted meanwhile. */
	raw_spin_lock_irq(&sem->wait_lock);
	do {
		if (ldsem_cmpxchg(&count, count + adjust, sem)) {
			count += adjust;
			break;
		}
		if (count > 0) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->read_wait);
	sem->wait_readers++;
	waiter.task = tsk;
	get_task_struct(tsk);

	/* Nobody holds it: nobody would wake us. */
	if ((count & LDSEM_ACTIVE_MASK) == 0)
		__ldsem_wake(sem);
	raw_spin_unlock_irq(&sem->wait_lock);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
			break;
		if (!timeout)
			break;
		timeout = schedule_timeout(timeout);
	}
	__set_current_state(TASK_RUNNING);

	if (!timeout) {
		/* Granted between the time-out and the lock? */
		raw_spin_lock_irq(&sem->wait_lock);
		if (waiter.task) {
			ldsem_add_return(-LDSEM_WAIT_BIAS, sem);
			list_del(&waiter.list);
			sem->wait_readers--;
			raw_spin_unlock_irq(&sem->wait_lock);
			put_task_struct(waiter.task);
			return 0;
		}
		raw_spin_unlock_irq(&sem->wait_lock);
	}
	return 1;
}

int down_write_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	struct task_struct *tsk = current;
	long adjust = -LDSEM_ACTIVE_BIAS;
	int locked = 0;

	/* Keep the wait bias, give back the active part. */
	raw_spin_lock_irq(&sem->wait_lock);
	do {
		if (ldsem_cmpxchg(&count, count + adjust, sem))
			break;
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->write_wait);
	waiter.task = tsk;

	set_current_state(TASK_UNINTERRUPTIBLE);
	for (;;) {
		if (!timeout)
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->wait_lock);
		set_current_state(TASK_UNINTERRUPTIBLE);
		locked = writer_trylock(sem);
		if (locked)
			break;
	}

	if (!locked)
		ldsem_add_return(-LDSEM_WAIT_BIAS, sem);
	list_del(&waiter.list);
	raw_spin_unlock_irq(&sem->wait_lock);
	__set_current_state(TASK_RUNNING);
	return locked;
}

} // namespace

KOVRA_BEGIN_DECLS

void __init_ldsem(struct ld_semaphore *sem, const char *name, struct lock_class_key *key)
{
	sem->count.set_relaxed(LDSEM_UNLOCKED);
	sem->wait_readers = 0;
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->read_wait);
	INIT_LIST_HEAD(&sem->write_wait);
}

/* The semaphore itself: its hold is the count word, which the analysis
 * does not see. */
int ldsem_down_read(struct ld_semaphore *sem, long timeout)
	__no_thread_safety_analysis
{
	long count = ldsem_add_return(LDSEM_READ_BIAS, sem);

	if (count <= 0)
		return down_read_failed(sem, count, timeout);
	return 1;
}

/* The semaphore itself: its hold is the count word, which the analysis
 * does not see. */
int ldsem_down_read_trylock(struct ld_semaphore *sem)
	__no_thread_safety_analysis
{
	long count = ldsem_read_count(sem);

	while (count >= 0) {
		if (ldsem_cmpxchg(&count, count + LDSEM_READ_BIAS, sem))
			return 1;
	}
	return 0;
}

/* The semaphore itself: its hold is the count word, which the analysis
 * does not see. */
int ldsem_down_write(struct ld_semaphore *sem, long timeout)
	__no_thread_safety_analysis
{
	long count = ldsem_add_return(LDSEM_WRITE_BIAS, sem);

	if ((count & LDSEM_ACTIVE_MASK) != LDSEM_ACTIVE_BIAS)
		return down_write_failed(sem, count, timeout);
	return 1;
}

/* The semaphore itself: its hold is the count word, which the analysis
 * does not see. */
int ldsem_down_write_trylock(struct ld_semaphore *sem)
	__no_thread_safety_analysis
{
	long count = ldsem_read_count(sem);

	while ((count & LDSEM_ACTIVE_MASK) == 0) {
		if (ldsem_cmpxchg(&count, count + LDSEM_WRITE_BIAS, sem))
			return 1;
	}
	return 0;
}

/* The semaphore itself: its hold is the count word, which the analysis
 * does not see. */
void ldsem_up_read(struct ld_semaphore *sem)
	__no_thread_safety_analysis
{
	long count = ldsem_add_return(-LDSEM_READ_BIAS, sem);

	if (count < 0 && (count & LDSEM_ACTIVE_MASK) == 0)
		ldsem_wake(sem);
}

/* The semaphore itself: its hold is the count word, which the analysis
 * does not see. */
void ldsem_up_write(struct ld_semaphore *sem)
	__no_thread_safety_analysis
{
	long count = ldsem_add_return(-LDSEM_WRITE_BIAS, sem);

	if (count < 0)
		ldsem_wake(sem);
}

KOVRA_END_DECLS
