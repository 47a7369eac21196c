/* A function that returns with a lock held, or releases one it was not
 * given, without saying so. */
#include <kovra/spinlock.h>
#include <kovra/rwsem.h>

// expect-error: 'c->lock' is still held at the end of function
// expect-error: releasing rw_semaphore 'sem' that was not held

struct counter {
	spinlock_t lock;
	unsigned long count __guarded_by(lock);
};

void counter_start(struct counter *c)
{
	spin_lock(&c->lock);
	c->count = 0;
}

void sem_finish(struct rw_semaphore *sem)
{
	up_write(sem);
}
