/* Reader-writer semaphores: many readers or one writer, sleeping.
 *
 * count is one 64-bit word read as two halves: the low 32 bits count
 * active holders and attempts (every reader adds 1, a writer too), the
 * high half carries the waiting bias while somebody is queued and once
 * more for an active writer.  So the word is negative exactly when a
 * writer is active or somebody waits, and every uncontended operation is
 * one atomic addition.  Waiters queue in arrival order; the readers at
 * the head are woken together, and a writer spins while a writer owner
 * runs on another CPU before it sleeps.
 */
#ifndef KOVRA_RWSEM_H
#define KOVRA_RWSEM_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/thread_safety.h>
#include <kovra/osq_lock.h>

struct task_struct;

#define RWSEM_UNLOCKED_VALUE     0x00000000L
#define RWSEM_ACTIVE_BIAS        0x00000001L
#define RWSEM_ACTIVE_MASK        0xffffffffL
#define RWSEM_WAITING_BIAS       (-RWSEM_ACTIVE_MASK - 1)
#define RWSEM_ACTIVE_READ_BIAS   RWSEM_ACTIVE_BIAS
#define RWSEM_ACTIVE_WRITE_BIAS  (RWSEM_WAITING_BIAS + RWSEM_ACTIVE_BIAS)

static_assert(RWSEM_WAITING_BIAS == (long)0xffffffff00000000UL);
static_assert(RWSEM_ACTIVE_WRITE_BIAS == (long)0xffffffff00000001UL);

/* owner: the writer holding the semaphore, RWSEM_READER_OWNED while
 * readers hold it, null when no writer is known. */
#define RWSEM_READER_OWNED ((struct task_struct *)1UL)

struct __capability("rw_semaphore") rw_semaphore {
	atomic_long_t count;
	struct list_head wait_list;
	raw_spinlock_t wait_lock;
	struct optimistic_spin_queue osq;
	struct task_struct *owner;
};

enum rwsem_waiter_type {
	RWSEM_WAITING_FOR_WRITE = 0,
	RWSEM_WAITING_FOR_READ = 1,
};

/* One sleeper, on its stack.  A reader's task is cleared by the waker,
 * last, once the read lock is granted. */
struct rwsem_waiter {
	struct list_head list;
	struct task_struct *task;
	enum rwsem_waiter_type type;
};

enum rwsem_wake_type {
	RWSEM_WAKE_ANY = 0,		/* a writer, or the readers at the head */
	RWSEM_WAKE_READERS = 1,		/* only the readers at the head */
	RWSEM_WAKE_READ_OWNED = 2,	/* the caller holds a read lock already */
};

#define __RWSEM_INITIALIZER(name)                                          \
	{ { RWSEM_UNLOCKED_VALUE }, { &(name).wait_list, &(name).wait_list }, \
	  __RAW_SPIN_LOCK_UNLOCKED((name).wait_lock), OSQ_LOCK_UNLOCKED, nullptr }

#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

KOVRA_BEGIN_DECLS
/* name and key are accepted for the callers' sake; nothing checks them. */
void __init_rwsem(struct rw_semaphore *sem, const char *name, void *key);
void down_read(struct rw_semaphore *sem) __acquires_shared(sem);
/* 1 when taken, 0 when a writer holds it or somebody waits. */
int down_read_trylock(struct rw_semaphore *sem) __cond_acquires_shared(1, sem);
void up_read(struct rw_semaphore *sem) __releases_shared(sem);
void down_write(struct rw_semaphore *sem) __acquires(sem);
/* 0, or -EINTR when a fatal signal arrived while waiting. */
[[nodiscard]] int down_write_killable(struct rw_semaphore *sem) __cond_acquires(0, sem);
/* 1 when taken, 0 when anybody holds it. */
int down_write_trylock(struct rw_semaphore *sem) __cond_acquires(1, sem);
void up_write(struct rw_semaphore *sem) __releases(sem);
/* Turns the caller's write hold into a read hold, letting the readers at
 * the head of the queue in with it. */
void downgrade_write(struct rw_semaphore *sem) __releases(sem) __acquires_shared(sem);

/* The contended paths behind the one-instruction fast paths. */
struct rw_semaphore *rwsem_down_read_failed(struct rw_semaphore *sem);
struct rw_semaphore *rwsem_down_write_failed(struct rw_semaphore *sem);
/* An error pointer for -EINTR when a fatal signal ended the wait. */
struct rw_semaphore *rwsem_down_write_failed_killable(struct rw_semaphore *sem);
struct rw_semaphore *rwsem_wake(struct rw_semaphore *sem);
struct rw_semaphore *rwsem_downgrade_wake(struct rw_semaphore *sem);

static inline bool rwsem_is_locked(struct rw_semaphore *sem)
{
	return sem->count.read_relaxed() != 0;
}
KOVRA_END_DECLS

#define init_rwsem(sem) __init_rwsem((sem), #sem, nullptr)

#endif
