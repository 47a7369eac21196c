/* Read-write semaphores: many readers or one writer.
 *
 * There is no scheduler yet to put a waiter to sleep, so a contender spins
 * until the count lets it in (the operations live with the other locking
 * stand-ins).  The count is 0 when free, the number of readers while read
 * held, and -1 while write held.  The layout (count, waiter list, its
 * lock) is the sleeping semaphore's, so static initialisers stay valid
 * when sleeping arrives.
 */
#ifndef KOVRA_RWSEM_H
#define KOVRA_RWSEM_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

struct rw_semaphore {
	atomic_long_t count;
	struct list_head wait_list;
	raw_spinlock_t wait_lock;
};

#define __RWSEM_INITIALIZER(name)                                          \
	{ { 0 }, { &(name).wait_list, &(name).wait_list }, __RAW_SPIN_LOCK_UNLOCKED((name).wait_lock) }

#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

KOVRA_BEGIN_DECLS
void init_rwsem(struct rw_semaphore *sem);
void down_read(struct rw_semaphore *sem);
/* 1 when taken, 0 when a writer holds it (the spinlock convention). */
int down_read_trylock(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
int down_write_trylock(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
KOVRA_END_DECLS

static inline bool rwsem_is_locked(struct rw_semaphore *sem)
{
	return __atomic_load_n(&sem->count.counter, __ATOMIC_RELAXED) != 0;
}

#endif
