/* Priority-inheritance mutexes: sleeping locks whose holder runs at least
 * at its most important waiter's priority, handed on down chains of
 * owners; with the proxy operations that PI futexes build on, and what
 * the scheduler asks of them about the tasks that wait on what a task
 * holds. */
#ifndef KOVRA_RTMUTEX_H
#define KOVRA_RTMUTEX_H

#include <kovra/types.h>
#include <kovra/rbtree.h>
#include <kovra/spinlock_types.h>

struct task_struct;
struct hrtimer_sleeper;
struct wake_q_head;

struct rt_mutex {
	raw_spinlock_t wait_lock;
	struct rb_root waiters;
	struct rb_node *waiters_leftmost;
	/* The owning task; bit 0 says waiters exist (or an acquisition is
	 * under way), which sends every fast path to the slow one. */
	struct task_struct *owner;
};

struct rt_mutex_waiter {
	struct rb_node tree_entry;
	struct rb_node pi_tree_entry;
	struct task_struct *task;
	struct rt_mutex *lock;
	int prio;
};

enum rtmutex_chainwalk {
	RT_MUTEX_MIN_CHAINWALK,
	RT_MUTEX_FULL_CHAINWALK,
};

#define RT_MUTEX_HAS_WAITERS 1UL

KOVRA_BEGIN_DECLS
/* The longest chain one walk follows (the "max_lock_depth" setting). */
extern int max_lock_depth;

void __rt_mutex_init(struct rt_mutex *lock, const char *name);
#define rt_mutex_init(lock) __rt_mutex_init(lock, #lock)
void rt_mutex_destroy(struct rt_mutex *lock);

static inline struct task_struct *rt_mutex_owner(const struct rt_mutex *lock)
{
	return (struct task_struct *)((unsigned long)READ_ONCE(lock->owner) & ~RT_MUTEX_HAS_WAITERS);
}

static inline bool rt_mutex_is_locked(const struct rt_mutex *lock)
{
	return READ_ONCE(lock->owner) != nullptr;
}

static inline bool rt_mutex_has_waiters(const struct rt_mutex *lock)
{
	return !RB_EMPTY_ROOT(&lock->waiters);
}

/* A waiter record on nobody's tree yet. */
static inline void rt_mutex_init_waiter(struct rt_mutex_waiter *waiter)
{
	RB_CLEAR_NODE(&waiter->tree_entry);
	RB_CLEAR_NODE(&waiter->pi_tree_entry);
	waiter->task = nullptr;
	waiter->lock = nullptr;
	waiter->prio = 0;
}

void rt_mutex_lock(struct rt_mutex *lock);
int rt_mutex_lock_interruptible(struct rt_mutex *lock);
/* timeout: an armed-to-be sleeper in absolute mode, or null. */
int rt_mutex_timed_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout);
int rt_mutex_timed_futex_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout);
int rt_mutex_trylock(struct rt_mutex *lock);
void rt_mutex_unlock(struct rt_mutex *lock);
/* Unlock leaving the wake-up to the caller: true when it must wake the
 * queue and then drop its own boost (rt_mutex_adjust_prio). */
bool rt_mutex_futex_unlock(struct rt_mutex *lock, struct wake_q_head *wake_q);

/* Proxy locking for futexes. */
void rt_mutex_init_proxy_locked(struct rt_mutex *lock, struct task_struct *proxy_owner);
void rt_mutex_proxy_unlock(struct rt_mutex *lock, struct task_struct *proxy_owner);
int rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter,
			      struct task_struct *task);
int rt_mutex_finish_proxy_lock(struct rt_mutex *lock, struct hrtimer_sleeper *to,
			       struct rt_mutex_waiter *waiter);
/* The top waiter's task, or null; the caller holds the wait lock. */
struct task_struct *rt_mutex_next_owner(struct rt_mutex *lock);
void rt_mutex_adjust_prio(struct task_struct *task);

/* p's normal priority, or its top waiter's when that is more important. */
int rt_mutex_getprio(struct task_struct *p);
/* newprio, or p's top waiter's priority when that is not larger. */
int rt_mutex_get_effective_prio(struct task_struct *p, int newprio);
/* The task of p's top waiter, or null. */
struct task_struct *rt_mutex_get_top_task(struct task_struct *p);
/* Re-runs the chain of a blocked task whose priority the scheduler
 * changed. */
void rt_mutex_adjust_pi(struct task_struct *p);
KOVRA_END_DECLS

#endif
