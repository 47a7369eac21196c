/* Per-CPU reader-writer semaphores.  Correctness rests on two pairs of
 * full barriers: a reader's before it reads readers_block with the
 * writer's after setting it, and a reader's before its decrement with
 * the writer's after it saw a zero sum. */
#include <kovra/percpu-rwsem.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/export.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, void *key)
{
	sem->read_count = (unsigned int *)__alloc_percpu(sizeof(unsigned int),
							 __alignof__(unsigned int));
	if (unlikely(!sem->read_count))
		return -ENOMEM;
	rcu_sync_init(&sem->rss, RCU_SCHED_SYNC);
	__init_rwsem(&sem->rw_sem, name, key);
	init_waitqueue_head(&sem->writer);
	sem->readers_block = 0;
	return 0;
}
EXPORT_SYMBOL_GPL(__percpu_init_rwsem);

void percpu_free_rwsem(struct percpu_rw_semaphore *sem)
{
	if (!sem->read_count)
		return;
	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}
EXPORT_SYMBOL_GPL(percpu_free_rwsem);

int __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_)
{
	/* Pairs with the writer's barrier after it set readers_block: either
	 * it sees our increment or we see the block. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (likely(!READ_ONCE(sem->readers_block)))
		return 1;

	/* A writer is in or coming: undo, and wait for it on rw_sem. */
	__percpu_up_read(sem);
	if (try_)
		return 0;
	down_read(&sem->rw_sem);
	this_cpu_inc(*sem->read_count);
	up_read(&sem->rw_sem);
	return 1;
}
EXPORT_SYMBOL_GPL(__percpu_down_read);

void __percpu_up_read(struct percpu_rw_semaphore *sem)
{
	/* Our critical section is over before the writer can see the
	 * counter drop. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	this_cpu_dec(*sem->read_count);
	__wake_up(&sem->writer, TASK_NORMAL, 1, nullptr);
}
EXPORT_SYMBOL_GPL(__percpu_up_read);

/* A modular sum: one reader may take the lock on one CPU and drop it on
 * another, so single counters may wrap. */
static bool readers_active_check(struct percpu_rw_semaphore *sem)
{
	unsigned int sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(sem->read_count, cpu));
	if (sum != 0)
		return false;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return true;
}

void percpu_down_write(struct percpu_rw_semaphore *sem)
{
	/* Readers take the slow path from here on, after a grace period. */
	rcu_sync_enter(&sem->rss);
	down_write(&sem->rw_sem);
	WRITE_ONCE(sem->readers_block, 1);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wait_event(sem->writer, readers_active_check(sem));
}
EXPORT_SYMBOL_GPL(percpu_down_write);

void percpu_up_write(struct percpu_rw_semaphore *sem)
{
	__atomic_store_n(&sem->readers_block, 0, __ATOMIC_RELEASE);
	up_write(&sem->rw_sem);
	/* Readers get the fast path back one grace period later. */
	rcu_sync_exit(&sem->rss);
}
EXPORT_SYMBOL_GPL(percpu_up_write);

KOVRA_END_DECLS
