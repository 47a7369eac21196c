/* Mutexes and wound/wait mutexes.
 *
 * The fast paths change count with one atomic instruction.  The slow path
 * spins while the owner runs on another CPU, then queues the task and
 * sleeps; the unlock slow path frees the mutex before it wakes the first
 * waiter, which then competes again (a spinner or newcomer may win).
 */
#include <kovra/mutex.h>
#include <kovra/ww_mutex.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/list.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <asm/processor.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

void __mutex_init(struct mutex *lock, const char *name, void *key)
{
	(void)name;
	(void)key;
	lock->count.set_relaxed(1);
	spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
	lock->owner = nullptr;
	osq_lock_init(&lock->osq);
}
EXPORT_SYMBOL(__mutex_init);

static inline int mutex_count(struct mutex *lock)
{
	return lock->count.read_relaxed();
}

static inline int mutex_xchg(struct mutex *lock, int val)
{
	return lock->count.xchg_acquire(val);
}

static inline bool mutex_cmpxchg(struct mutex *lock, int old, int new_)
{
	return lock->count.try_cmpxchg_acquire(&old, new_);
}

static inline void mutex_set_owner(struct mutex *lock)
{
	WRITE_ONCE(lock->owner, current);
}

static inline void mutex_clear_owner(struct mutex *lock)
{
	WRITE_ONCE(lock->owner, (struct task_struct *)nullptr);
}

static inline bool mutex_rt_task(struct task_struct *p)
{
	return p->prio < MAX_RT_PRIO;
}

/* ----------------------------------------------- wound/wait helpers */

/* Wakes every waiter so that each rechecks whether it must back off
 * from the context that now holds the mutex.  wait_lock held. */
static void ww_mutex_wake_waiters(struct mutex *lock)
{
	struct mutex_waiter *w;

	list_for_each_entry(w, &lock->wait_list, list)
		wake_up_process(w->task);
}

static inline void ww_mutex_lock_acquired(struct ww_mutex *ww, struct ww_acquire_ctx *ctx)
{
	ctx->acquired++;
	WRITE_ONCE(ww->ctx, ctx);
}

/* After an acquisition by count alone: waiters that queued before the
 * context was visible must look at it. */
static void ww_mutex_set_context_fastpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	ww_mutex_lock_acquired(lock, ctx);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (mutex_count(&lock->base) != 0) {
		spin_lock(&lock->base.wait_lock);
		ww_mutex_wake_waiters(&lock->base);
		spin_unlock(&lock->base.wait_lock);
	}
	mutex_set_owner(&lock->base);
}

/* The younger context (or, at equal age, the one at the higher address)
 * backs off, but only once it holds something of the class: a context
 * holding nothing cannot be part of a cycle. */
static int ww_mutex_check_stamp(struct mutex *lock, struct ww_acquire_ctx *ctx)
{
	struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);
	struct ww_acquire_ctx *hold = READ_ONCE(ww->ctx);

	if (!hold || !ctx->acquired)
		return 0;
	if (ctx->stamp - hold->stamp <= (unsigned long)LONG_MAX &&
	    (ctx->stamp != hold->stamp || ctx > hold))
		return -EDEADLK;
	return 0;
}

/* ----------------------------------------------- optimistic spinning */

/* True when owner let go of the mutex; false when it left its CPU or
 * we must reschedule.  owner is dereferenced only while it still owns:
 * task records outlive an RCU grace period. */
static bool mutex_spin_on_owner(struct mutex *lock, struct task_struct *owner)
{
	while (READ_ONCE(lock->owner) == owner) {
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (!READ_ONCE(owner->on_cpu) || need_resched())
			return false;
		cpu_relax();
	}
	return true;
}

static bool mutex_can_spin_on_owner(struct mutex *lock)
{
	struct task_struct *owner;

	if (need_resched())
		return false;
	owner = READ_ONCE(lock->owner);
	return !owner || READ_ONCE(owner->on_cpu);
}

static bool mutex_optimistic_spin(struct mutex *lock, struct ww_acquire_ctx *ww_ctx,
				  bool use_ww_ctx)
{
	struct task_struct *task = current;

	if (!mutex_can_spin_on_owner(lock))
		goto done;
	if (!osq_lock(&lock->osq))
		goto done;

	for (;;) {
		struct task_struct *owner;

		if (use_ww_ctx && ww_ctx->acquired > 0) {
			struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);

			/* A deadlock check needs wait_lock: queue instead. */
			if (READ_ONCE(ww->ctx))
				break;
		}

		owner = READ_ONCE(lock->owner);
		if (owner && !mutex_spin_on_owner(lock, owner))
			break;

		if (mutex_count(lock) == 1 && mutex_cmpxchg(lock, 1, 0)) {
			if (use_ww_ctx) {
				struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);

				ww_mutex_set_context_fastpath(ww, ww_ctx);
			}
			mutex_set_owner(lock);
			osq_unlock(&lock->osq);
			return true;
		}

		/* A holder takes count before it sets owner: a null owner
		 * may belong to a held mutex whose holder we would keep off
		 * the CPU. */
		if (!owner && (need_resched() || mutex_rt_task(task)))
			break;
		cpu_relax();
	}
	osq_unlock(&lock->osq);
done:
	if (need_resched()) {
		__set_current_state(TASK_RUNNING);
		schedule_preempt_disabled();
	}
	return false;
}

/* ------------------------------------------------------ the slow path */

static int __mutex_lock_common(struct mutex *lock, long state, struct ww_acquire_ctx *ww_ctx,
			       bool use_ww_ctx)
{
	struct task_struct *task = current;
	struct mutex_waiter waiter;
	int ret;

	if (use_ww_ctx) {
		struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);

		if (READ_ONCE(ww->ctx) == ww_ctx)
			return -EALREADY;
	}

	if (mutex_optimistic_spin(lock, ww_ctx, use_ww_ctx))
		return 0;

	spin_lock(&lock->wait_lock);
	if (mutex_count(lock) == 1 && mutex_xchg(lock, 0) == 1)
		goto acquired;

	waiter.task = task;
	list_add_tail(&waiter.list, &lock->wait_list);

	for (;;) {
		/* -1 makes the eventual unlock take the slow path and wake
		 * the next waiter. */
		if (mutex_count(lock) >= 0 && mutex_xchg(lock, -1) == 1)
			break;
		if (state == TASK_INTERRUPTIBLE && signal_pending(task)) {
			ret = -EINTR;
			goto err;
		}
		if (state == TASK_KILLABLE && fatal_signal_pending(task)) {
			ret = -EINTR;
			goto err;
		}
		if (use_ww_ctx) {
			ret = ww_mutex_check_stamp(lock, ww_ctx);
			if (ret)
				goto err;
		}
		__set_current_state(state);
		spin_unlock(&lock->wait_lock);
		schedule_preempt_disabled();
		spin_lock(&lock->wait_lock);
	}
	__set_current_state(TASK_RUNNING);
	list_del(&waiter.list);
	if (list_empty(&lock->wait_list))
		lock->count.set_relaxed(0);

acquired:
	mutex_set_owner(lock);
	if (use_ww_ctx) {
		struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);

		ww_mutex_lock_acquired(ww, ww_ctx);
		ww_mutex_wake_waiters(lock);
	}
	spin_unlock(&lock->wait_lock);
	return 0;

err:
	__set_current_state(TASK_RUNNING);
	list_del(&waiter.list);
	spin_unlock(&lock->wait_lock);
	return ret;
}

void __mutex_lock_slowpath(atomic_t *lock_count)
{
	struct mutex *lock = container_of(lock_count, struct mutex, count);

	(void)__mutex_lock_common(lock, TASK_UNINTERRUPTIBLE, nullptr, false);
}

int __mutex_lock_interruptible_slowpath(struct mutex *lock)
{
	return __mutex_lock_common(lock, TASK_INTERRUPTIBLE, nullptr, false);
}

int __mutex_lock_killable_slowpath(struct mutex *lock)
{
	return __mutex_lock_common(lock, TASK_KILLABLE, nullptr, false);
}

int __ww_mutex_lock_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	return __mutex_lock_common(&lock->base, TASK_UNINTERRUPTIBLE, ctx, true);
}

int __ww_mutex_lock_interruptible_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	return __mutex_lock_common(&lock->base, TASK_INTERRUPTIBLE, ctx, true);
}

/* The mutex is free before anybody is woken; the wake-up happens after
 * wait_lock is released. */
void __mutex_unlock_slowpath(atomic_t *lock_count)
{
	struct mutex *lock = container_of(lock_count, struct mutex, count);
	WAKE_Q(wake_q);

	lock->count.set_release(1);
	spin_lock(&lock->wait_lock);
	if (!list_empty(&lock->wait_list)) {
		struct mutex_waiter *waiter =
			list_first_entry(&lock->wait_list, struct mutex_waiter, list);

		wake_q_add(&wake_q, waiter->task);
	}
	spin_unlock(&lock->wait_lock);
	wake_up_q(&wake_q);
}

/* ------------------------------------------------------ the fast paths */

static inline bool mutex_fastpath_lock(struct mutex *lock)
{
	return lock->count.dec_return_acquire() >= 0;
}

/* The lock itself: its hold is the count word, which the analysis does not see. */
void mutex_lock(struct mutex *lock)
	__no_thread_safety_analysis
{
	_cond_resched();
	if (!mutex_fastpath_lock(lock))
		__mutex_lock_slowpath(&lock->count);
	mutex_set_owner(lock);
}
EXPORT_SYMBOL(mutex_lock);

int mutex_lock_interruptible(struct mutex *lock)
{
	int ret;

	_cond_resched();
	if (mutex_fastpath_lock(lock)) {
		mutex_set_owner(lock);
		return 0;
	}
	ret = __mutex_lock_interruptible_slowpath(lock);
	return ret;
}
EXPORT_SYMBOL(mutex_lock_interruptible);

int mutex_lock_killable(struct mutex *lock)
{
	_cond_resched();
	if (mutex_fastpath_lock(lock)) {
		mutex_set_owner(lock);
		return 0;
	}
	return __mutex_lock_killable_slowpath(lock);
}
EXPORT_SYMBOL(mutex_lock_killable);

int mutex_trylock(struct mutex *lock)
{
	if (mutex_count(lock) == 1 && mutex_cmpxchg(lock, 1, 0)) {
		mutex_set_owner(lock);
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(mutex_trylock);

/* The lock itself: its hold is the count word, which the analysis does not see. */
void mutex_unlock(struct mutex *lock)
	__no_thread_safety_analysis
{
	mutex_clear_owner(lock);
	if (lock->count.inc_return_release() <= 0)
		__mutex_unlock_slowpath(&lock->count);
}
EXPORT_SYMBOL(mutex_unlock);

int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	/* Not the last reference: drop it without the mutex. */
	if (cnt->add_unless(-1, 1))
		return 0;
	mutex_lock(lock);
	if (cnt->dec_and_test())
		return 1;
	mutex_unlock(lock);
	return 0;
}
EXPORT_SYMBOL(atomic_dec_and_mutex_lock);

/* -------------------------------------------------- wound/wait mutexes */

void ww_acquire_init(struct ww_acquire_ctx *ctx, struct ww_class *ww_class)
{
	ctx->task = current;
	ctx->stamp = (unsigned long)ww_class->stamp.inc_return_relaxed();
	ctx->acquired = 0;
}
EXPORT_SYMBOL(ww_acquire_init);

int __ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	_cond_resched();
	if (mutex_fastpath_lock(&lock->base)) {
		ww_mutex_set_context_fastpath(lock, ctx);
		return 0;
	}
	return __ww_mutex_lock_slowpath(lock, ctx);
}
EXPORT_SYMBOL(__ww_mutex_lock);

int __ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	_cond_resched();
	if (mutex_fastpath_lock(&lock->base)) {
		ww_mutex_set_context_fastpath(lock, ctx);
		return 0;
	}
	return __ww_mutex_lock_interruptible_slowpath(lock, ctx);
}
EXPORT_SYMBOL(__ww_mutex_lock_interruptible);

void ww_mutex_unlock(struct ww_mutex *lock)
{
	struct ww_acquire_ctx *ctx = lock->ctx;

	if (ctx) {
		if (ctx->acquired > 0)
			ctx->acquired--;
		WRITE_ONCE(lock->ctx, (struct ww_acquire_ctx *)nullptr);
	}
	mutex_unlock(&lock->base);
}
EXPORT_SYMBOL(ww_mutex_unlock);

KOVRA_END_DECLS
