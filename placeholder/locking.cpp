/* Sleeping locks and grace periods, until the scheduler and RCU exist.
 *
 * Without a scheduler a waiter cannot sleep, so every lock here spins on
 * its word with atomic operations: each is a real lock, only a costlier
 * one.  Grace periods: only the boot CPU runs and no reader can be
 * preempted, so no RCU reader is ever inside a section while a writer
 * waits, and a grace period has always elapsed already.  The sleepable
 * form counts its readers and waits until the count is zero.
 */
#include <kovra/kernel.h>
#include <kovra/mutex.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/spinlock.h>
#include <kovra/srcu.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------ read-write semaphores */

void init_rwsem(struct rw_semaphore *sem)
{
	__atomic_store_n(&sem->count.counter, 0, __ATOMIC_RELEASE);
	sem->wait_list.next = sem->wait_list.prev = &sem->wait_list;
	raw_spin_lock_init(&sem->wait_lock);
}

int down_read_trylock(struct rw_semaphore *sem)
{
	long c = __atomic_load_n(&sem->count.counter, __ATOMIC_RELAXED);

	while (c >= 0) {
		if (__atomic_compare_exchange_n(&sem->count.counter, &c, c + 1, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return 1;
	}
	return 0;
}

void down_read(struct rw_semaphore *sem)
{
	while (!down_read_trylock(sem))
		cpu_relax();
}

void up_read(struct rw_semaphore *sem)
{
	__atomic_fetch_sub(&sem->count.counter, 1, __ATOMIC_RELEASE);
}

int down_write_trylock(struct rw_semaphore *sem)
{
	long c = 0;

	return __atomic_compare_exchange_n(&sem->count.counter, &c, -1, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void down_write(struct rw_semaphore *sem)
{
	while (!down_write_trylock(sem))
		cpu_relax();
}

void up_write(struct rw_semaphore *sem)
{
	__atomic_store_n(&sem->count.counter, 0, __ATOMIC_RELEASE);
}

/* ---------------------------------------------------------------- mutexes */

void mutex_init(struct mutex *lock)
{
	__atomic_store_n(&lock->owner.counter, 0, __ATOMIC_RELEASE);
	raw_spin_lock_init(&lock->wait_lock);
	lock->wait_list.next = lock->wait_list.prev = &lock->wait_list;
}

int mutex_trylock(struct mutex *lock)
{
	long free = 0;

	return __atomic_compare_exchange_n(&lock->owner.counter, &free, 1, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void mutex_lock(struct mutex *lock)
{
	while (!mutex_trylock(lock))
		cpu_relax();
}

void mutex_unlock(struct mutex *lock)
{
	__atomic_store_n(&lock->owner.counter, 0, __ATOMIC_RELEASE);
}

/* ----------------------------------------------------------- grace periods */

void synchronize_rcu(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void synchronize_sched(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

int init_srcu_struct(struct srcu_struct *sp)
{
	__atomic_store_n(&sp->nr_readers.counter, 0, __ATOMIC_RELEASE);
	sp->initialised = true;
	return 0;
}

void cleanup_srcu_struct(struct srcu_struct *sp)
{
	sp->initialised = false;
}

int srcu_read_lock(struct srcu_struct *sp)
{
	__atomic_fetch_add(&sp->nr_readers.counter, 1, __ATOMIC_SEQ_CST);
	return 0;
}

void srcu_read_unlock(struct srcu_struct *sp, int idx)
{
	__atomic_fetch_sub(&sp->nr_readers.counter, 1, __ATOMIC_SEQ_CST);
}

void synchronize_srcu(struct srcu_struct *sp)
{
	while (__atomic_load_n(&sp->nr_readers.counter, __ATOMIC_SEQ_CST) != 0)
		cpu_relax();
}

KOVRA_END_DECLS
