/* Mutexes: the sleeping lock for mutual exclusion in task context.  One
 * holder, no recursion, never taken in interrupt context, released by the
 * task that took it.
 *
 * count is 1 when free, 0 when held with nobody waiting and negative when
 * held with waiters that may exist: the uncontended lock and unlock are
 * one atomic instruction each on it.  Contenders first spin while the
 * owner runs on another CPU (one at a time, ordered by the optimistic
 * spin queue), then queue and sleep.
 */
#ifndef KOVRA_MUTEX_H
#define KOVRA_MUTEX_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/thread_safety.h>
#include <kovra/osq_lock.h>

struct task_struct;

struct __capability("mutex") mutex {
	atomic_t count;
	spinlock_t wait_lock;
	struct list_head wait_list;
	struct task_struct *owner;	/* for spinners only; may lag the count */
	struct optimistic_spin_queue osq;
};

/* One sleeper, on its stack. */
struct mutex_waiter {
	struct list_head list;
	struct task_struct *task;
};

#define __MUTEX_INITIALIZER(name)                                          \
	{ { 1 }, __SPIN_LOCK_UNLOCKED((name).wait_lock),                   \
	  { &(name).wait_list, &(name).wait_list }, nullptr, OSQ_LOCK_UNLOCKED }

#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

KOVRA_BEGIN_DECLS
/* name and key are accepted for the callers' sake; nothing checks them. */
void __mutex_init(struct mutex *lock, const char *name, void *key);
void mutex_lock(struct mutex *lock) __acquires(lock);
/* 0, or -EINTR when a signal arrived while waiting. */
[[nodiscard]] int mutex_lock_interruptible(struct mutex *lock) __cond_acquires(0, lock);
/* 0, or -EINTR when a fatal signal arrived while waiting. */
[[nodiscard]] int mutex_lock_killable(struct mutex *lock) __cond_acquires(0, lock);
/* 1 when taken, 0 when held by somebody. */
int mutex_trylock(struct mutex *lock) __cond_acquires(1, lock);
void mutex_unlock(struct mutex *lock) __releases(lock);
/* Decrements cnt; 1 with the mutex held when it reached 0, else 0. */
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock) __cond_acquires(1, lock);

/* The slow paths behind the one-instruction fast paths. */
void __mutex_lock_slowpath(atomic_t *lock_count);
int __mutex_lock_interruptible_slowpath(struct mutex *lock);
int __mutex_lock_killable_slowpath(struct mutex *lock);
void __mutex_unlock_slowpath(atomic_t *lock_count);

static inline bool mutex_is_locked(struct mutex *lock)
{
	return lock->count.read_relaxed() != 1;
}
KOVRA_END_DECLS

#define mutex_init(mutex) __mutex_init((mutex), #mutex, nullptr)

#ifdef KOVRA_HOST
using kovra::mutex_lock;
using kovra::mutex_unlock;
#endif

/* Holds a mutex to the end of the enclosing scope. */
struct __scoped_capability mutex_guard {
	struct mutex *lock;

	explicit mutex_guard(struct mutex *l) __acquires(l) : lock(l) { mutex_lock(l); }
	~mutex_guard() __releases() __no_thread_safety_analysis { mutex_unlock(lock); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;
};

#endif
