/* Counting semaphores: a count guarded by a raw spinlock, with a FIFO
 * list of sleepers.  A semaphore may be released by another task than
 * the one that took it, and from interrupt context; up() with sleepers
 * hands the semaphore straight to the first of them.
 */
#ifndef KOVRA_SEMAPHORE_H
#define KOVRA_SEMAPHORE_H

#include <kovra/types.h>
#include <kovra/spinlock.h>
#include <kovra/list.h>

struct task_struct;

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;		/* downs that succeed without waiting */
	struct list_head wait_list;
};

/* One sleeper, on its stack. */
struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up;			/* set by up() when it hands over */
};

#define __SEMAPHORE_INITIALIZER(name, n)                                  \
	{ __RAW_SPIN_LOCK_UNLOCKED((name).lock), n, { &(name).wait_list, &(name).wait_list } }

#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

KOVRA_BEGIN_DECLS
void down(struct semaphore *sem);
/* 0, or -EINTR when a signal arrived while waiting. */
[[nodiscard]] int down_interruptible(struct semaphore *sem);
/* 0, or -EINTR when SIGKILL arrived while waiting. */
[[nodiscard]] int down_killable(struct semaphore *sem);
/* 0 when taken and 1 when not: the opposite of the other trylocks. */
[[nodiscard]] int down_trylock(struct semaphore *sem);
/* 0, or -ETIME when jiffies ticks passed without the semaphore. */
[[nodiscard]] int down_timeout(struct semaphore *sem, long jiffies);
void up(struct semaphore *sem);

static inline void sema_init(struct semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = (unsigned int)val;
	INIT_LIST_HEAD(&sem->wait_list);
}
KOVRA_END_DECLS

#endif
