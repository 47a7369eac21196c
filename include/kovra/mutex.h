/* Mutual-exclusion locks that may be held across operations that sleep.
 *
 * There is no scheduler yet to put a waiter to sleep, so a contender spins
 * until the owner releases the lock (the operations live with the other
 * locking stand-ins).  `owner` is 0 when free.  The layout (owner, waiter
 * lock, waiter list) is the sleeping mutex's, so static initialisers stay
 * valid when sleeping arrives.
 */
#ifndef KOVRA_MUTEX_H
#define KOVRA_MUTEX_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

struct mutex {
	atomic_long_t owner;
	raw_spinlock_t wait_lock;
	struct list_head wait_list;
};

#define __MUTEX_INITIALIZER(name)                                          \
	{ { 0 }, __RAW_SPIN_LOCK_UNLOCKED((name).wait_lock), { &(name).wait_list, &(name).wait_list } }

#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

KOVRA_BEGIN_DECLS
void mutex_init(struct mutex *lock);
void mutex_lock(struct mutex *lock);
/* 1 when taken, 0 when contended. */
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
KOVRA_END_DECLS

static inline bool mutex_is_locked(struct mutex *lock)
{
	return __atomic_load_n(&lock->owner.counter, __ATOMIC_RELAXED) != 0;
}

#endif
