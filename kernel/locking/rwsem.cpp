/* Reader-writer semaphores: the one-instruction fast paths and the
 * contended paths on the count word (see rwsem.h for its halves).
 *
 * Wake-ups are collected on a wake queue under wait_lock and performed
 * after it is released.  A reader's waiter record lives on its stack: the
 * waker takes its own reference on the task, then clears the record's
 * task last (release), and the reader leaves only after seeing that.
 */
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/list.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <asm/processor.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

void __init_rwsem(struct rw_semaphore *sem, const char *name, void *key)
{
	(void)name;
	(void)key;
	sem->count.set_relaxed(RWSEM_UNLOCKED_VALUE);
	INIT_LIST_HEAD(&sem->wait_list);
	raw_spin_lock_init(&sem->wait_lock);
	osq_lock_init(&sem->osq);
	sem->owner = nullptr;
}
EXPORT_SYMBOL(__init_rwsem);

static inline long rwsem_count(struct rw_semaphore *sem)
{
	return sem->count.read_relaxed();
}

static inline long rwsem_add_return(struct rw_semaphore *sem, long delta)
{
	return sem->count.add_return(delta);
}

static inline long rwsem_fetch_add(struct rw_semaphore *sem, long delta)
{
	return sem->count.fetch_add(delta);
}

static inline bool rwsem_cmpxchg(struct rw_semaphore *sem, long *old, long new_)
{
	return sem->count.try_cmpxchg_acquire(old, new_);
}

static inline void rwsem_set_owner(struct rw_semaphore *sem)
{
	WRITE_ONCE(sem->owner, current);
}

static inline void rwsem_set_reader_owned(struct rw_semaphore *sem)
{
	if (READ_ONCE(sem->owner) != RWSEM_READER_OWNED)
		WRITE_ONCE(sem->owner, RWSEM_READER_OWNED);
}

static inline bool rwsem_owner_is_writer(struct task_struct *owner)
{
	return owner && owner != RWSEM_READER_OWNED;
}

/* ------------------------------------------------ marking for wake-up */

/* Called with wait_lock held and a non-empty list.  A writer at the head
 * is only woken (others may steal the semaphore until it runs); readers
 * at the head are granted the lock with one addition for the batch. */
static void __rwsem_mark_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type,
			      struct wake_q_head *wake_q)
{
	struct rwsem_waiter *waiter, *tmp;
	long oldcount, woken = 0, adjustment = 0;

	waiter = list_first_entry(&sem->wait_list, struct rwsem_waiter, list);
	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}

	/* Grant the first read lock before counting the readers, so that a
	 * writer cannot take the semaphore meanwhile. */
	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		adjustment = RWSEM_ACTIVE_READ_BIAS;
		for (;;) {
			oldcount = rwsem_fetch_add(sem, adjustment);
			if (oldcount >= RWSEM_WAITING_BIAS)
				break;
			/* A writer stole it: undo, unless the last active
			 * holder left meanwhile, then try again. */
			if (rwsem_add_return(sem, -adjustment) < RWSEM_WAITING_BIAS)
				return;
		}
		rwsem_set_reader_owned(sem);
	}

	list_for_each_entry_safe(waiter, tmp, &sem->wait_list, list) {
		struct task_struct *tsk;

		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			break;
		woken++;
		tsk = waiter->task;
		wake_q_add(wake_q, tsk);
		list_del(&waiter->list);
		/* Last: the reader may return and free its record now. */
		__atomic_store_n(&waiter->task, (struct task_struct *)nullptr, __ATOMIC_RELEASE);
	}

	adjustment = woken * RWSEM_ACTIVE_READ_BIAS - adjustment;
	if (list_empty(&sem->wait_list))
		adjustment -= RWSEM_WAITING_BIAS;
	if (adjustment)
		rwsem_add_return(sem, adjustment);
}

/* ------------------------------------------------------- readers */

struct rw_semaphore *rwsem_down_read_failed(struct rw_semaphore *sem)
{
	long count, adjustment = -RWSEM_ACTIVE_READ_BIAS;
	struct rwsem_waiter waiter;
	struct task_struct *tsk = current;
	WAKE_Q(wake_q);

	waiter.task = tsk;
	waiter.type = RWSEM_WAITING_FOR_READ;

	raw_spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list))
		adjustment += RWSEM_WAITING_BIAS;
	list_add_tail(&waiter.list, &sem->wait_list);
	count = rwsem_add_return(sem, adjustment);

	/* Nobody active, or only readers and we are the first queued: no
	 * one else would wake us. */
	if (count == RWSEM_WAITING_BIAS ||
	    (count > RWSEM_WAITING_BIAS && adjustment != -RWSEM_ACTIVE_READ_BIAS))
		__rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	wake_up_q(&wake_q);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return sem;
}
EXPORT_SYMBOL(rwsem_down_read_failed);

/* ------------------------------------------------------- writers */

/* wait_lock held.  count is the value last seen. */
static bool rwsem_try_write_lock(long count, struct rw_semaphore *sem)
{
	long new_;

	if (count != RWSEM_WAITING_BIAS)
		return false;
	new_ = list_is_singular(&sem->wait_list) ? RWSEM_ACTIVE_WRITE_BIAS
						 : RWSEM_WAITING_BIAS + RWSEM_ACTIVE_WRITE_BIAS;
	if (rwsem_cmpxchg(sem, &count, new_)) {
		rwsem_set_owner(sem);
		return true;
	}
	return false;
}

/* A spinner takes the semaphore without queueing when nobody is active. */
static bool rwsem_try_write_lock_unqueued(struct rw_semaphore *sem)
{
	long count = rwsem_count(sem);

	while (count == 0 || count == RWSEM_WAITING_BIAS) {
		if (rwsem_cmpxchg(sem, &count, count + RWSEM_ACTIVE_WRITE_BIAS)) {
			rwsem_set_owner(sem);
			return true;
		}
	}
	return false;
}

static bool rwsem_can_spin_on_owner(struct rw_semaphore *sem)
{
	struct task_struct *owner;

	if (need_resched())
		return false;
	owner = READ_ONCE(sem->owner);
	if (!owner)
		return true;
	if (owner == RWSEM_READER_OWNED)
		return false;
	return READ_ONCE(owner->on_cpu);
}

/* False when the writer we watch left its CPU or we must reschedule
 * while it still owns, or once readers own the semaphore. */
static bool rwsem_spin_on_owner(struct rw_semaphore *sem)
{
	struct task_struct *owner = READ_ONCE(sem->owner);

	if (rwsem_owner_is_writer(owner)) {
		while (READ_ONCE(sem->owner) == owner) {
			__atomic_thread_fence(__ATOMIC_ACQUIRE);
			if (!READ_ONCE(owner->on_cpu) || need_resched())
				return false;
			cpu_relax();
		}
	}
	return READ_ONCE(sem->owner) != RWSEM_READER_OWNED;
}

static bool rwsem_optimistic_spin(struct rw_semaphore *sem)
{
	bool taken = false;

	if (!rwsem_can_spin_on_owner(sem))
		return false;
	if (!osq_lock(&sem->osq))
		return false;
	while (rwsem_spin_on_owner(sem)) {
		if (rwsem_try_write_lock_unqueued(sem)) {
			taken = true;
			break;
		}
		/* A writer takes the count before it sets owner: a null
		 * owner may hold the semaphore, and a real-time spinner
		 * could keep it off the CPU for ever. */
		if (!READ_ONCE(sem->owner) &&
		    (need_resched() || current->prio < MAX_RT_PRIO))
			break;
		cpu_relax();
	}
	osq_unlock(&sem->osq);
	return taken;
}

static struct rw_semaphore *__rwsem_down_write_failed_common(struct rw_semaphore *sem,
							      long state)
{
	struct rwsem_waiter waiter;
	bool waiting = true;
	long count;
	WAKE_Q(wake_q);

	count = rwsem_add_return(sem, -RWSEM_ACTIVE_WRITE_BIAS);
	if (rwsem_optimistic_spin(sem))
		return sem;

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_WRITE;

	raw_spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list))
		waiting = false;
	list_add_tail(&waiter.list, &sem->wait_list);

	if (waiting) {
		count = rwsem_count(sem);
		/* Readers are active and no writer: let the readers queued
		 * at the head in now rather than after us. */
		if (count > RWSEM_WAITING_BIAS) {
			__rwsem_mark_wake(sem, RWSEM_WAKE_READERS, &wake_q);
			wake_up_q(&wake_q);
			wake_q.first = WAKE_Q_TAIL;
			wake_q.lastp = &wake_q.first;
		}
	} else {
		count = rwsem_add_return(sem, RWSEM_WAITING_BIAS);
	}

	set_current_state(state);
	for (;;) {
		if (rwsem_try_write_lock(count, sem))
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		do {
			if (state == TASK_KILLABLE && fatal_signal_pending(current))
				goto out_nolock;
			schedule();
			set_current_state(state);
		} while ((count = rwsem_count(sem)) & RWSEM_ACTIVE_MASK);
		raw_spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TASK_RUNNING);
	list_del(&waiter.list);
	raw_spin_unlock_irq(&sem->wait_lock);
	return sem;

out_nolock:
	/* As if we had never come: the last waiter takes the waiting bias
	 * back, otherwise the next waiters may now be let in. */
	__set_current_state(TASK_RUNNING);
	raw_spin_lock_irq(&sem->wait_lock);
	list_del(&waiter.list);
	if (list_empty(&sem->wait_list))
		rwsem_add_return(sem, -RWSEM_WAITING_BIAS);
	else
		__rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	wake_up_q(&wake_q);
	return (struct rw_semaphore *)ERR_PTR(-EINTR);
}

struct rw_semaphore *rwsem_down_write_failed(struct rw_semaphore *sem)
{
	return __rwsem_down_write_failed_common(sem, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(rwsem_down_write_failed);

struct rw_semaphore *rwsem_down_write_failed_killable(struct rw_semaphore *sem)
{
	return __rwsem_down_write_failed_common(sem, TASK_KILLABLE);
}
EXPORT_SYMBOL(rwsem_down_write_failed_killable);

/* ------------------------------------------------------- wake-ups */

struct rw_semaphore *rwsem_wake(struct rw_semaphore *sem)
{
	unsigned long flags;
	WAKE_Q(wake_q);

	/* A spinner will take the semaphore or queue and be woken later:
	 * do not fight it for wait_lock. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (osq_is_locked(&sem->osq)) {
		if (!raw_spin_trylock_irqsave(&sem->wait_lock, flags))
			return sem;
	} else {
		raw_spin_lock_irqsave(&sem->wait_lock, flags);
	}
	if (!list_empty(&sem->wait_list))
		__rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
	return sem;
}
EXPORT_SYMBOL(rwsem_wake);

struct rw_semaphore *rwsem_downgrade_wake(struct rw_semaphore *sem)
{
	unsigned long flags;
	WAKE_Q(wake_q);

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		__rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
	return sem;
}
EXPORT_SYMBOL(rwsem_downgrade_wake);

/* ---------------------------------------------------- the fast paths */

/* The lock itself: its hold is the count word, which the analysis does not see. */
void down_read(struct rw_semaphore *sem)
	__no_thread_safety_analysis
{
	_cond_resched();
	if (rwsem_add_return(sem, RWSEM_ACTIVE_READ_BIAS) < 0)
		rwsem_down_read_failed(sem);
	rwsem_set_reader_owned(sem);
}
EXPORT_SYMBOL(down_read);

int down_read_trylock(struct rw_semaphore *sem)
{
	long c = rwsem_count(sem);

	while (c + RWSEM_ACTIVE_READ_BIAS > 0) {
		if (rwsem_cmpxchg(sem, &c, c + RWSEM_ACTIVE_READ_BIAS)) {
			rwsem_set_reader_owned(sem);
			return 1;
		}
	}
	return 0;
}
EXPORT_SYMBOL(down_read_trylock);

/* The lock itself: its hold is the count word, which the analysis does not see. */
void down_write(struct rw_semaphore *sem)
	__no_thread_safety_analysis
{
	_cond_resched();
	if (rwsem_fetch_add(sem, RWSEM_ACTIVE_WRITE_BIAS) & RWSEM_ACTIVE_MASK)
		rwsem_down_write_failed(sem);
	rwsem_set_owner(sem);
}
EXPORT_SYMBOL(down_write);

int down_write_killable(struct rw_semaphore *sem)
{
	_cond_resched();
	if (rwsem_fetch_add(sem, RWSEM_ACTIVE_WRITE_BIAS) & RWSEM_ACTIVE_MASK) {
		if (IS_ERR(rwsem_down_write_failed_killable(sem)))
			return -EINTR;
	}
	rwsem_set_owner(sem);
	return 0;
}
EXPORT_SYMBOL(down_write_killable);

int down_write_trylock(struct rw_semaphore *sem)
{
	long c = rwsem_count(sem);

	while (!(c & RWSEM_ACTIVE_MASK)) {
		if (rwsem_cmpxchg(sem, &c, c + RWSEM_ACTIVE_WRITE_BIAS)) {
			rwsem_set_owner(sem);
			return 1;
		}
	}
	return 0;
}
EXPORT_SYMBOL(down_write_trylock);

/* The lock itself: its hold is the count word, which the analysis does not see. */
void up_read(struct rw_semaphore *sem)
	__no_thread_safety_analysis
{
	long tmp = rwsem_add_return(sem, -RWSEM_ACTIVE_READ_BIAS);

	if (tmp < 0 && !(tmp & RWSEM_ACTIVE_MASK))
		rwsem_wake(sem);
}
EXPORT_SYMBOL(up_read);

/* The lock itself: its hold is the count word, which the analysis does not see. */
void up_write(struct rw_semaphore *sem)
	__no_thread_safety_analysis
{
	long tmp;

	WRITE_ONCE(sem->owner, (struct task_struct *)nullptr);
	tmp = rwsem_add_return(sem, -RWSEM_ACTIVE_WRITE_BIAS);
	if (tmp < 0 && !(tmp & RWSEM_ACTIVE_MASK))
		rwsem_wake(sem);
}
EXPORT_SYMBOL(up_write);

/* The lock itself: its hold is the count word, which the analysis does not see. */
void downgrade_write(struct rw_semaphore *sem)
	__no_thread_safety_analysis
{
	WRITE_ONCE(sem->owner, RWSEM_READER_OWNED);
	if (rwsem_add_return(sem, -RWSEM_WAITING_BIAS) < 0)
		rwsem_downgrade_wake(sem);
}
EXPORT_SYMBOL(downgrade_write);

KOVRA_END_DECLS
