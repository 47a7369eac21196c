/*
 * Priority-inheritance mutexes.
 *
 * Waiters sit in a tree ordered by priority; the top waiter of every mutex
 * a task owns sits in that task's pi_waiters tree, so the task's effective
 * priority is one look at its leftmost entry.  A change anywhere in a
 * chain (task blocked on a mutex owned by a task blocked on ...) is carried
 * along by rt_mutex_adjust_prio_chain, which holds at most two locks at a
 * time and revalidates the chain after every step.
 *
 * Lock order: a mutex's wait_lock, then task pi_locks.  The chain walk goes
 * the other way round and therefore only try-locks the wait_lock.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/hrtimer.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rtmutex.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

int max_lock_depth = 1024;

namespace {

/* Deadline priorities are the negative ones. */
inline bool rt_dl_prio(int prio)
{
	return prio < 0;
}

inline bool rt_mutex_cmpxchg(struct rt_mutex *lock, struct task_struct *old,
			     struct task_struct *new_)
{
	return __atomic_compare_exchange_n(&lock->owner, &old, new_, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_RELAXED);
}

void rt_mutex_set_owner(struct rt_mutex *lock, struct task_struct *owner)
{
	unsigned long val = (unsigned long)owner;

	if (rt_mutex_has_waiters(lock))
		val |= RT_MUTEX_HAS_WAITERS;
	__atomic_store_n(&lock->owner, (struct task_struct *)val, __ATOMIC_RELEASE);
}

inline void clear_rt_mutex_waiters(struct rt_mutex *lock)
{
	unsigned long val = (unsigned long)lock->owner & ~RT_MUTEX_HAS_WAITERS;

	__atomic_store_n(&lock->owner, (struct task_struct *)val, __ATOMIC_RELAXED);
}

inline void fixup_rt_mutex_waiters(struct rt_mutex *lock)
{
	if (!rt_mutex_has_waiters(lock))
		clear_rt_mutex_waiters(lock);
}

/* Forces every fast path into the slow one, where wait_lock orders
 * everything. */
void mark_rt_mutex_waiters(struct rt_mutex *lock)
{
	unsigned long owner = (unsigned long)__atomic_load_n(&lock->owner, __ATOMIC_RELAXED);

	while (!__atomic_compare_exchange_n((unsigned long *)&lock->owner, &owner,
					    owner | RT_MUTEX_HAS_WAITERS, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_RELAXED))
		;
}

inline bool rt_mutex_waiter_less(const struct rt_mutex_waiter *a,
				 const struct rt_mutex_waiter *b)
{
	if (a->prio < b->prio)
		return true;
	/* Equal deadline priorities: the earlier deadline first. */
	if (rt_dl_prio(a->prio))
		return (s64)(a->task->dl.deadline - b->task->dl.deadline) < 0;
	return false;
}

/* Both trees order the same records the same way: by priority, ties in
 * arrival order, with the leftmost node cached.  Off: where the tree's
 * node sits in the record. */
extern "C++" {

template <size_t Off>
inline struct rb_node *waiter_node(struct rt_mutex_waiter *waiter)
{
	return (struct rb_node *)((char *)waiter + Off);
}

template <size_t Off>
void waiter_tree_insert(struct rb_root *root, struct rb_node **leftmost_node,
			struct rt_mutex_waiter *waiter)
{
	struct rb_node **link = &root->rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		struct rt_mutex_waiter *entry = (struct rt_mutex_waiter *)((char *)parent - Off);

		if (rt_mutex_waiter_less(waiter, entry)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	if (leftmost)
		*leftmost_node = waiter_node<Off>(waiter);
	rb_link_node(waiter_node<Off>(waiter), parent, link);
	rb_insert_color(waiter_node<Off>(waiter), root);
}

template <size_t Off>
void waiter_tree_erase(struct rb_root *root, struct rb_node **leftmost_node,
		       struct rt_mutex_waiter *waiter)
{
	struct rb_node *n = waiter_node<Off>(waiter);

	if (RB_EMPTY_NODE(n))
		return;
	if (*leftmost_node == n)
		*leftmost_node = rb_next(n);
	rb_erase(n, root);
	RB_CLEAR_NODE(n);
}

} // extern "C++"

constexpr size_t TREE_OFF = __builtin_offsetof(struct rt_mutex_waiter, tree_entry);
constexpr size_t PI_TREE_OFF = __builtin_offsetof(struct rt_mutex_waiter, pi_tree_entry);

void rt_mutex_enqueue(struct rt_mutex *lock, struct rt_mutex_waiter *waiter)
{
	waiter_tree_insert<TREE_OFF>(&lock->waiters, &lock->waiters_leftmost, waiter);
}

void rt_mutex_dequeue(struct rt_mutex *lock, struct rt_mutex_waiter *waiter)
{
	waiter_tree_erase<TREE_OFF>(&lock->waiters, &lock->waiters_leftmost, waiter);
}

void rt_mutex_enqueue_pi(struct task_struct *task, struct rt_mutex_waiter *waiter)
{
	waiter_tree_insert<PI_TREE_OFF>(&task->pi_waiters, &task->pi_waiters_leftmost, waiter);
}

void rt_mutex_dequeue_pi(struct task_struct *task, struct rt_mutex_waiter *waiter)
{
	waiter_tree_erase<PI_TREE_OFF>(&task->pi_waiters, &task->pi_waiters_leftmost, waiter);
}

inline bool task_has_pi_waiters(const struct task_struct *p)
{
	return !RB_EMPTY_ROOT(&p->pi_waiters);
}

inline struct rt_mutex_waiter *task_top_pi_waiter(const struct task_struct *p)
{
	return rb_entry(p->pi_waiters_leftmost, struct rt_mutex_waiter, pi_tree_entry);
}

struct rt_mutex_waiter *rt_mutex_top_waiter(struct rt_mutex *lock)
{
	struct rt_mutex_waiter *w =
		rb_entry(lock->waiters_leftmost, struct rt_mutex_waiter, tree_entry);

	/* A cached leftmost of another mutex means the tree is broken. */
	BUG_ON(w->lock != lock);
	return w;
}

inline struct rt_mutex *task_blocked_lock(const struct task_struct *p)
{
	return p->pi_blocked_on ? p->pi_blocked_on->lock : nullptr;
}

/* Caller holds task's pi_lock. */
void __rt_mutex_adjust_prio(struct task_struct *task)
{
	int prio = rt_mutex_getprio(task);

	if (task->prio != prio || rt_dl_prio(prio))
		rt_mutex_setprio(task, prio);
}

/*
 * Carries a priority change (or, in full mode, the search for a cycle)
 * along the chain that starts at task, which the caller passes with a
 * reference and no locks held.
 */
int rt_mutex_adjust_prio_chain(struct task_struct *task, enum rtmutex_chainwalk chwalk,
			       struct rt_mutex *orig_lock, struct rt_mutex *next_lock,
			       struct rt_mutex_waiter *orig_waiter, struct task_struct *top_task)
{
	struct rt_mutex_waiter *waiter, *top_waiter = orig_waiter;
	struct rt_mutex_waiter *prerequeue_top_waiter;
	bool detect_deadlock = chwalk == RT_MUTEX_FULL_CHAINWALK;
	bool requeue = true;
	struct rt_mutex *lock;
	unsigned long flags;
	int ret = 0, depth = 0;

again:
	if (++depth > max_lock_depth) {
		static int prev_max;

		if (prev_max != max_lock_depth) {
			prev_max = max_lock_depth;
			pr_warn("Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth,
				top_task->comm, top_task->pid);
		}
		put_task_struct(task);
		return -EDEADLK;
	}
retry:
	raw_spin_lock_irqsave(&task->pi_lock, flags);
	waiter = task->pi_blocked_on;
	/* The chain ended or changed under us: nothing left to carry. */
	if (!waiter)
		goto out_unlock_pi;
	if (orig_waiter && !rt_mutex_owner(orig_lock))
		goto out_unlock_pi;
	if (next_lock != waiter->lock)
		goto out_unlock_pi;
	if (top_waiter) {
		if (!task_has_pi_waiters(task))
			goto out_unlock_pi;
		if (top_waiter != task_top_pi_waiter(task)) {
			if (!detect_deadlock)
				goto out_unlock_pi;
			requeue = false;
		}
	}
	if (waiter->prio == task->prio) {
		if (!detect_deadlock)
			goto out_unlock_pi;
		requeue = false;
	}

	lock = waiter->lock;
	if (!raw_spin_trylock(&lock->wait_lock)) {
		raw_spin_unlock_irqrestore(&task->pi_lock, flags);
		cpu_relax();
		goto retry;
	}

	if (lock == orig_lock || rt_mutex_owner(lock) == top_task) {
		raw_spin_unlock(&lock->wait_lock);
		ret = -EDEADLK;
		goto out_unlock_pi;
	}

	if (!requeue) {
		/* Only looking for a cycle: follow the owners. */
		raw_spin_unlock(&task->pi_lock);
		put_task_struct(task);
		if (!rt_mutex_owner(lock)) {
			raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
			return 0;
		}
		task = rt_mutex_owner(lock);
		get_task_struct(task);
		raw_spin_lock(&task->pi_lock);
		next_lock = task_blocked_lock(task);
		top_waiter = rt_mutex_top_waiter(lock);
		raw_spin_unlock(&task->pi_lock);
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		if (!next_lock)
			goto out_put_task;
		goto again;
	}

	prerequeue_top_waiter = rt_mutex_top_waiter(lock);
	rt_mutex_dequeue(lock, waiter);
	waiter->prio = task->prio;
	rt_mutex_enqueue(lock, waiter);
	raw_spin_unlock(&task->pi_lock);
	put_task_struct(task);

	if (!rt_mutex_owner(lock)) {
		/* Released meanwhile: a new top waiter must try to take it. */
		if (prerequeue_top_waiter != rt_mutex_top_waiter(lock))
			wake_up_process(rt_mutex_top_waiter(lock)->task);
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		return 0;
	}

	task = rt_mutex_owner(lock);
	get_task_struct(task);
	raw_spin_lock(&task->pi_lock);
	if (waiter == rt_mutex_top_waiter(lock)) {
		/* Boost the owner. */
		rt_mutex_dequeue_pi(task, prerequeue_top_waiter);
		rt_mutex_enqueue_pi(task, waiter);
		__rt_mutex_adjust_prio(task);
	} else if (prerequeue_top_waiter == waiter) {
		/* It was the top waiter and is no more: de-boost. */
		rt_mutex_dequeue_pi(task, waiter);
		waiter = rt_mutex_top_waiter(lock);
		rt_mutex_enqueue_pi(task, waiter);
		__rt_mutex_adjust_prio(task);
	}
	next_lock = task_blocked_lock(task);
	top_waiter = rt_mutex_top_waiter(lock);
	raw_spin_unlock(&task->pi_lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);

	if (!next_lock)
		goto out_put_task;
	if (!detect_deadlock && waiter != top_waiter)
		goto out_put_task;
	goto again;

out_unlock_pi:
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
out_put_task:
	put_task_struct(task);
	return ret;
}

/* Under wait_lock.  waiter: the task's queued record, or null for a
 * try-lock. */
int try_to_take_rt_mutex(struct rt_mutex *lock, struct task_struct *task,
			 struct rt_mutex_waiter *waiter)
{
	mark_rt_mutex_waiters(lock);
	if (rt_mutex_owner(lock))
		return 0;

	if (waiter) {
		if (waiter != rt_mutex_top_waiter(lock))
			return 0;
		rt_mutex_dequeue(lock, waiter);
	} else if (rt_mutex_has_waiters(lock)) {
		/* Only a more important task may pass the queued ones. */
		if (task->prio >= rt_mutex_top_waiter(lock)->prio)
			return 0;
	} else {
		goto takeit;
	}

	raw_spin_lock(&task->pi_lock);
	task->pi_blocked_on = nullptr;
	if (rt_mutex_has_waiters(lock))
		rt_mutex_enqueue_pi(task, rt_mutex_top_waiter(lock));
	raw_spin_unlock(&task->pi_lock);

takeit:
	rt_mutex_set_owner(lock, task);
	return 1;
}

/* Under wait_lock (taken with interrupts off); may drop it for the chain
 * walk; not checked. */
int task_blocks_on_rt_mutex(struct rt_mutex *lock, struct rt_mutex_waiter *waiter,
			    struct task_struct *task, enum rtmutex_chainwalk chwalk)
	__no_thread_safety_analysis
{
	struct task_struct *owner = rt_mutex_owner(lock);
	struct rt_mutex_waiter *top_waiter = waiter;
	struct rt_mutex *next_lock;
	bool chain_walk = false;
	int res;

	if (owner == task)
		return -EDEADLK;

	raw_spin_lock(&task->pi_lock);
	__rt_mutex_adjust_prio(task);
	waiter->task = task;
	waiter->lock = lock;
	waiter->prio = task->prio;
	if (rt_mutex_has_waiters(lock))
		top_waiter = rt_mutex_top_waiter(lock);
	rt_mutex_enqueue(lock, waiter);
	task->pi_blocked_on = waiter;
	raw_spin_unlock(&task->pi_lock);

	if (!owner)
		return 0;

	raw_spin_lock(&owner->pi_lock);
	if (waiter == rt_mutex_top_waiter(lock)) {
		rt_mutex_dequeue_pi(owner, top_waiter);
		rt_mutex_enqueue_pi(owner, waiter);
		__rt_mutex_adjust_prio(owner);
		if (owner->pi_blocked_on)
			chain_walk = true;
	} else if (chwalk == RT_MUTEX_FULL_CHAINWALK) {
		chain_walk = true;
	}
	next_lock = task_blocked_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!chain_walk || !next_lock)
		return 0;

	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	res = rt_mutex_adjust_prio_chain(owner, chwalk, lock, next_lock, waiter, task);
	raw_spin_lock_irq(&lock->wait_lock);
	return res;
}

/*
 * Under wait_lock: takes a waiter off the mutex, and its boost off the
 * owner.  The waiter's own task is unlinked, which is not the caller when
 * a futex requeue gives up a proxy lock it started.
; not checked. */
void remove_waiter(struct rt_mutex *lock, struct rt_mutex_waiter *waiter)
	__no_thread_safety_analysis
{
	bool is_top_waiter = rt_mutex_has_waiters(lock) && waiter == rt_mutex_top_waiter(lock);
	struct task_struct *owner = rt_mutex_owner(lock);
	struct task_struct *task = waiter->task ? waiter->task : current;
	struct rt_mutex *next_lock;

	raw_spin_lock(&task->pi_lock);
	rt_mutex_dequeue(lock, waiter);
	task->pi_blocked_on = nullptr;
	raw_spin_unlock(&task->pi_lock);

	if (!owner || !is_top_waiter)
		return;

	raw_spin_lock(&owner->pi_lock);
	rt_mutex_dequeue_pi(owner, waiter);
	if (rt_mutex_has_waiters(lock))
		rt_mutex_enqueue_pi(owner, rt_mutex_top_waiter(lock));
	__rt_mutex_adjust_prio(owner);
	next_lock = task_blocked_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!next_lock)
		return;

	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	rt_mutex_adjust_prio_chain(owner, RT_MUTEX_MIN_CHAINWALK, lock, next_lock, nullptr, task);
	raw_spin_lock_irq(&lock->wait_lock);
}

/* Under wait_lock with the waiter queued: sleeps until the mutex is the
 * caller's, or a signal or the timeout ends the wait; not checked. */
int __rt_mutex_slowlock(struct rt_mutex *lock, unsigned int state, struct hrtimer_sleeper *timeout,
			struct rt_mutex_waiter *waiter)
	__no_thread_safety_analysis
{
	int ret = 0;

	for (;;) {
		if (try_to_take_rt_mutex(lock, current, waiter))
			break;
		if (state == TASK_INTERRUPTIBLE) {
			if (timeout && !timeout->task) {
				ret = -ETIMEDOUT;
				break;
			}
			if (signal_pending(current)) {
				ret = -EINTR;
				break;
			}
		}
		raw_spin_unlock_irq(&lock->wait_lock);
		schedule();
		raw_spin_lock_irq(&lock->wait_lock);
		set_current_state(state);
	}
	__set_current_state(TASK_RUNNING);
	return ret;
}

/* A real deadlock that the caller did not ask to be told about. */
__noreturn void rt_mutex_handle_deadlock(void)
{
	pr_warn("rtmutex deadlock detected\n");
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
}

void rt_mutex_start_timeout(struct hrtimer_sleeper *timeout)
{
	struct hrtimer *t = &timeout->timer;
	ktime_t soft = hrtimer_get_softexpires(t);

	hrtimer_start_range_ns(t, soft, (u64)(hrtimer_get_expires(t) - soft), HRTIMER_MODE_ABS);
}

int rt_mutex_slowlock(struct rt_mutex *lock, unsigned int state, struct hrtimer_sleeper *timeout,
		      enum rtmutex_chainwalk chwalk)
{
	struct rt_mutex_waiter waiter;
	unsigned long flags;
	int ret;

	rt_mutex_init_waiter(&waiter);
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	if (try_to_take_rt_mutex(lock, current, nullptr)) {
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		return 0;
	}

	set_current_state(state);
	if (timeout)
		rt_mutex_start_timeout(timeout);

	ret = task_blocks_on_rt_mutex(lock, &waiter, current, chwalk);
	if (likely(!ret))
		ret = __rt_mutex_slowlock(lock, state, timeout, &waiter);

	if (unlikely(ret)) {
		__set_current_state(TASK_RUNNING);
		if (rt_mutex_has_waiters(lock))
			remove_waiter(lock, &waiter);
		if (ret == -EDEADLK && chwalk == RT_MUTEX_MIN_CHAINWALK)
			rt_mutex_handle_deadlock();
	}
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);

	if (timeout)
		hrtimer_cancel(&timeout->timer);
	return ret;
}

int rt_mutex_slowtrylock(struct rt_mutex *lock)
{
	unsigned long flags;
	int ret;

	if (rt_mutex_owner(lock))
		return 0;
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	ret = try_to_take_rt_mutex(lock, current, nullptr);
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

/*
 * Hands the mutex to its top waiter: the owner word becomes exactly 1
 * (no owner, waiters), so that nobody less important can take it before
 * the woken waiter runs.  Under wait_lock.
 */
void mark_wakeup_next_waiter(struct wake_q_head *wake_q, struct rt_mutex *lock)
{
	struct rt_mutex_waiter *waiter;

	raw_spin_lock(&current->pi_lock);
	waiter = rt_mutex_top_waiter(lock);
	rt_mutex_dequeue_pi(current, waiter);
	__atomic_store_n(&lock->owner, (struct task_struct *)RT_MUTEX_HAS_WAITERS,
			 __ATOMIC_RELEASE);
	raw_spin_unlock(&current->pi_lock);
	wake_q_add(wake_q, waiter->task);
}

/* True when the caller must wake the queue and drop its boost. */
bool rt_mutex_slowunlock(struct rt_mutex *lock, struct wake_q_head *wake_q)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	while (!rt_mutex_has_waiters(lock)) {
		struct task_struct *owner = rt_mutex_owner(lock);

		/* A waiter arriving after the bit is cleared makes the
		 * exchange fail; go round again under the lock. */
		clear_rt_mutex_waiters(lock);
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		if (rt_mutex_cmpxchg(lock, owner, nullptr))
			return false;
		raw_spin_lock_irqsave(&lock->wait_lock, flags);
	}
	mark_wakeup_next_waiter(wake_q, lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return true;
}

inline int rt_mutex_fastlock(struct rt_mutex *lock, unsigned int state)
{
	_cond_resched();
	if (likely(rt_mutex_cmpxchg(lock, nullptr, current)))
		return 0;
	return rt_mutex_slowlock(lock, state, nullptr, RT_MUTEX_MIN_CHAINWALK);
}

} // namespace

void __rt_mutex_init(struct rt_mutex *lock, const char *name)
{
	(void)name;
	lock->owner = nullptr;
	raw_spin_lock_init(&lock->wait_lock);
	lock->waiters = RB_ROOT;
	lock->waiters_leftmost = nullptr;
}

void rt_mutex_destroy(struct rt_mutex *lock)
{
	WARN_ON(rt_mutex_is_locked(lock));
}

void rt_mutex_lock(struct rt_mutex *lock)
{
	(void)rt_mutex_fastlock(lock, TASK_UNINTERRUPTIBLE);
}

int rt_mutex_lock_interruptible(struct rt_mutex *lock)
{
	return rt_mutex_fastlock(lock, TASK_INTERRUPTIBLE);
}

int rt_mutex_timed_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout)
{
	_cond_resched();
	if (likely(rt_mutex_cmpxchg(lock, nullptr, current)))
		return 0;
	return rt_mutex_slowlock(lock, TASK_INTERRUPTIBLE, timeout, RT_MUTEX_MIN_CHAINWALK);
}

int rt_mutex_timed_futex_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout)
{
	_cond_resched();
	return rt_mutex_slowlock(lock, TASK_INTERRUPTIBLE, timeout, RT_MUTEX_FULL_CHAINWALK);
}

int rt_mutex_trylock(struct rt_mutex *lock)
{
	if (WARN_ON_ONCE(in_irq() || in_nmi() || in_serving_softirq()))
		return 0;
	if (likely(rt_mutex_cmpxchg(lock, nullptr, current)))
		return 1;
	return rt_mutex_slowtrylock(lock);
}

void rt_mutex_unlock(struct rt_mutex *lock)
{
	WAKE_Q(wake_q);

	if (likely(rt_mutex_cmpxchg(lock, current, nullptr)))
		return;
	bool deboost = rt_mutex_slowunlock(lock, &wake_q);

	wake_up_q(&wake_q);
	if (deboost)
		rt_mutex_adjust_prio(current);
}

bool rt_mutex_futex_unlock(struct rt_mutex *lock, struct wake_q_head *wake_q)
{
	if (likely(rt_mutex_cmpxchg(lock, current, nullptr)))
		return false;
	return rt_mutex_slowunlock(lock, wake_q);
}

void rt_mutex_init_proxy_locked(struct rt_mutex *lock, struct task_struct *proxy_owner)
{
	__rt_mutex_init(lock, nullptr);
	rt_mutex_set_owner(lock, proxy_owner);
}

void rt_mutex_proxy_unlock(struct rt_mutex *lock, struct task_struct *proxy_owner)
{
	(void)proxy_owner;
	rt_mutex_set_owner(lock, nullptr);
}

int rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter,
			      struct task_struct *task)
{
	int ret;

	raw_spin_lock_irq(&lock->wait_lock);
	if (try_to_take_rt_mutex(lock, task, nullptr)) {
		raw_spin_unlock_irq(&lock->wait_lock);
		return 1;
	}
	ret = task_blocks_on_rt_mutex(lock, waiter, task, RT_MUTEX_FULL_CHAINWALK);
	/* Released during the walk: the waiter is queued and will get it. */
	if (ret && !rt_mutex_owner(lock))
		ret = 0;
	if (unlikely(ret))
		remove_waiter(lock, waiter);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

int rt_mutex_finish_proxy_lock(struct rt_mutex *lock, struct hrtimer_sleeper *to,
			       struct rt_mutex_waiter *waiter)
{
	int ret;

	raw_spin_lock_irq(&lock->wait_lock);
	set_current_state(TASK_INTERRUPTIBLE);
	ret = __rt_mutex_slowlock(lock, TASK_INTERRUPTIBLE, to, waiter);
	if (unlikely(ret))
		remove_waiter(lock, waiter);
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

struct task_struct *rt_mutex_next_owner(struct rt_mutex *lock)
{
	if (!rt_mutex_has_waiters(lock))
		return nullptr;
	return rt_mutex_top_waiter(lock)->task;
}

void rt_mutex_adjust_prio(struct task_struct *task)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&task->pi_lock, flags);
	__rt_mutex_adjust_prio(task);
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
}

int rt_mutex_getprio(struct task_struct *p)
{
	if (likely(!task_has_pi_waiters(p)))
		return p->normal_prio;
	return min(task_top_pi_waiter(p)->prio, p->normal_prio);
}

int rt_mutex_get_effective_prio(struct task_struct *p, int newprio)
{
	if (!task_has_pi_waiters(p))
		return newprio;
	if (task_top_pi_waiter(p)->task->prio <= newprio)
		return task_top_pi_waiter(p)->task->prio;
	return newprio;
}

struct task_struct *rt_mutex_get_top_task(struct task_struct *p)
{
	if (likely(!task_has_pi_waiters(p)))
		return nullptr;
	return task_top_pi_waiter(p)->task;
}

void rt_mutex_adjust_pi(struct task_struct *task)
{
	struct rt_mutex_waiter *waiter;
	struct rt_mutex *next_lock;
	unsigned long flags;

	raw_spin_lock_irqsave(&task->pi_lock, flags);
	waiter = task->pi_blocked_on;
	if (!waiter || (waiter->prio == task->prio && !rt_dl_prio(task->prio))) {
		raw_spin_unlock_irqrestore(&task->pi_lock, flags);
		return;
	}
	next_lock = waiter->lock;
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);

	get_task_struct(task);
	rt_mutex_adjust_prio_chain(task, RT_MUTEX_MIN_CHAINWALK, nullptr, next_lock, nullptr, task);
}

KOVRA_END_DECLS
