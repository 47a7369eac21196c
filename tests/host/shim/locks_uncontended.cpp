/* Host stand-ins for the sleeping locks and semaphores, for tests that run on one thread
 * and never contend: each operation keeps the lock's count as the real
 * fast path would and stops the test if it would have to wait. */
#include <kovra/mutex.h>
#include <kovra/rwsem.h>
#include <kovra/semaphore.h>
#include <kovra/errno.h>
#include <stdio.h>
#include <stdlib.h>

namespace kovra {

static void host_lock_contended(const char *what)
{
	fprintf(stderr, "%s would wait on one thread\n", what);
	abort();
}

void __mutex_init(struct mutex *lock, const char *name, void *key)
{
	lock->count.set(1);
	lock->wait_list.next = lock->wait_list.prev = &lock->wait_list;
	lock->owner = nullptr;
}

void mutex_lock(struct mutex *lock)
{
	if (lock->count.dec_return() < 0)
		host_lock_contended("mutex_lock");
}

void mutex_unlock(struct mutex *lock)
{
	if (lock->count.inc_return() != 1)
		host_lock_contended("mutex_unlock");
}

void __init_rwsem(struct rw_semaphore *sem, const char *name, void *key)
{
	sem->count.set(RWSEM_UNLOCKED_VALUE);
	sem->wait_list.next = sem->wait_list.prev = &sem->wait_list;
	sem->owner = nullptr;
}

void down_read(struct rw_semaphore *sem)
{
	if (sem->count.add_return(RWSEM_ACTIVE_READ_BIAS) < 0)
		host_lock_contended("down_read");
}

void up_read(struct rw_semaphore *sem)
{
	sem->count.sub(RWSEM_ACTIVE_READ_BIAS);
}

void down_write(struct rw_semaphore *sem)
{
	long old = sem->count.read();

	sem->count.add(RWSEM_ACTIVE_WRITE_BIAS);
	if (old & RWSEM_ACTIVE_MASK)
		host_lock_contended("down_write");
}

void up_write(struct rw_semaphore *sem)
{
	sem->count.sub(RWSEM_ACTIVE_WRITE_BIAS);
}

void down(struct semaphore *sem)
{
	if (sem->count == 0)
		host_lock_contended("down");
	sem->count--;
}

int down_trylock(struct semaphore *sem)
{
	if (sem->count == 0)
		return 1;
	sem->count--;
	return 0;
}

int down_interruptible(struct semaphore *sem)
{
	down(sem);
	return 0;
}

void up(struct semaphore *sem)
{
	sem->count++;
}

} // namespace kovra
