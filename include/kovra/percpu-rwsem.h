/* Per-CPU reader-writer semaphores: the read side touches only this
 * CPU's counter while no writer is around; a writer first switches the
 * readers to a slow path through an rcu_sync (one grace period), then
 * waits for the per-CPU reader counts to add up to zero.
 */
#ifndef KOVRA_PERCPU_RWSEM_H
#define KOVRA_PERCPU_RWSEM_H

#include <kovra/types.h>
#include <kovra/percpu.h>
#include <kovra/rwsem.h>
#include <kovra/wait.h>
#include <kovra/rcu_sync.h>
#include <kovra/sched.h>

struct percpu_rw_semaphore {
	struct rcu_sync rss;		/* RCU_SCHED_SYNC */
	unsigned int *read_count;	/* per-CPU readers; null when never set up */
	struct rw_semaphore rw_sem;	/* serialises writers and slow readers */
	wait_queue_head_t writer;	/* where the writer waits for readers */
	int readers_block;		/* 1 while a writer holds or is coming */
};

KOVRA_BEGIN_DECLS
/* 0, or -ENOMEM with nothing allocated.  name and key are accepted for
 * the callers' sake; nothing checks them. */
[[nodiscard]] int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name,
				      void *key);
/* A zero-filled semaphore that was never set up may be freed too. */
void percpu_free_rwsem(struct percpu_rw_semaphore *sem);
/* The read slow path: 1 when taken, 0 only with try. */
int __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_);
void __percpu_up_read(struct percpu_rw_semaphore *sem);
void percpu_down_write(struct percpu_rw_semaphore *sem) __acquires(sem->rw_sem);
void percpu_up_write(struct percpu_rw_semaphore *sem) __releases(sem->rw_sem);

/* The counter changes with one %gs-relative instruction, and this kernel
 * does not preempt: the reader stays on its CPU from the increment to
 * the idle check. */
static inline void percpu_down_read(struct percpu_rw_semaphore *sem)
{
	_cond_resched();
	this_cpu_inc(*sem->read_count);
	if (unlikely(!rcu_sync_is_idle(&sem->rss)))
		__percpu_down_read(sem, false);
}

/* 1 when taken, 0 when a writer is in the way. */
static inline int percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	int ret = 1;

	this_cpu_inc(*sem->read_count);
	if (unlikely(!rcu_sync_is_idle(&sem->rss)))
		ret = __percpu_down_read(sem, true);
	return ret;
}

static inline void percpu_up_read(struct percpu_rw_semaphore *sem)
{
	if (likely(rcu_sync_is_idle(&sem->rss)))
		this_cpu_dec(*sem->read_count);
	else
		__percpu_up_read(sem);
}
KOVRA_END_DECLS

#define percpu_init_rwsem(sem) __percpu_init_rwsem((sem), #sem, nullptr)

#endif
