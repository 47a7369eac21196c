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

/* One sleeper's entry on a queue; func decides how a wake-up treats it. */
typedef struct __wait_queue wait_queue_t;
typedef int (*wait_queue_func_t)(wait_queue_t *wait, unsigned int mode, int flags, void *key);

struct __wait_queue {
	unsigned int flags;
	void *private_;			/* the sleeping task */
	wait_queue_func_t func;
	struct list_head task_list;
};

KOVRA_BEGIN_DECLS
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key);
void __init_waitqueue_head(wait_queue_head_t *q, const char *name, void *key);
/* Queues the entry (once) and sets the task's state; finish_wait puts the
 * task back to running and takes the entry off the queue. */
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state);
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait);
/* Wakes the entry's task and takes the entry off the queue. */
int autoremove_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key);
KOVRA_END_DECLS

#define init_waitqueue_head(q) __init_waitqueue_head((q), #q, nullptr)

/* An entry for the current task (the user includes asm/processor.h). */
#define DEFINE_WAIT(name)                                                  \
	wait_queue_t name = { 0, current, autoremove_wake_function,        \
			      { &(name).task_list, &(name).task_list } }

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
