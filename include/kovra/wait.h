/* Wait queues: where tasks sleep until a condition they wait for holds.
 *
 * Only the head and the waker's side exist so far: nothing can sleep yet,
 * so a queue is always empty and a wake-up finds nobody.  The head has its
 * final layout (lock, list of waiters) so that static heads stay valid.
 */
#ifndef KOVRA_WAIT_H
#define KOVRA_WAIT_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

typedef struct __wait_queue_head {
	spinlock_t lock;
	struct list_head task_list;
} wait_queue_head_t;

#define TASK_INTERRUPTIBLE   1
#define TASK_UNINTERRUPTIBLE 2
#define TASK_NORMAL          (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

#define __WAIT_QUEUE_HEAD_INITIALIZER(name)                               \
	{ __SPIN_LOCK_UNLOCKED((name).lock), { &(name).task_list, &(name).task_list } }

#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

KOVRA_BEGIN_DECLS
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key);
KOVRA_END_DECLS

/* Unlocked test for sleepers: the caller orders it against its own
 * condition change. */
static inline bool waitqueue_active(wait_queue_head_t *q)
{
	return READ_ONCE(q->task_list.next) != &q->task_list;
}

#define wake_up(x)                 __wake_up(x, TASK_NORMAL, 1, nullptr)
#define wake_up_all(x)             __wake_up(x, TASK_NORMAL, 0, nullptr)
#define wake_up_interruptible(x)   __wake_up(x, TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, nullptr)

#endif
