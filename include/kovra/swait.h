/* Simple wait queues: a raw spinlock and a list of sleeping tasks, with
 * no callbacks and no exclusive entries, so that a wake-up does bounded
 * work under a raw lock (grace-period threads, expedited grace periods,
 * asynchronous page-fault waits).
 */
#ifndef KOVRA_SWAIT_H
#define KOVRA_SWAIT_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/list.h>

struct task_struct;

struct swait_queue_head {
	raw_spinlock_t lock;
	struct list_head task_list;
};

/* One waiter, on its stack; the link is self-linked while not queued. */
struct swait_queue {
	struct task_struct *task;
	struct list_head task_list;
};

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name)                              \
	{ __RAW_SPIN_LOCK_UNLOCKED((name).lock), { &(name).task_list, &(name).task_list } }
#define DECLARE_SWAIT_QUEUE_HEAD(name) struct swait_queue_head name = __SWAIT_QUEUE_HEAD_INITIALIZER(name)

/* A waiter for the current task (the user includes asm/processor.h). */
#define DECLARE_SWAITQUEUE(name)                                           \
	struct swait_queue name = { current, { &(name).task_list, &(name).task_list } }

KOVRA_BEGIN_DECLS
void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key);
/* Wakes the first waiter and takes it off the queue; q->lock held. */
void swake_up_locked(struct swait_queue_head *q);
void swake_up(struct swait_queue_head *q);
/* Must be called with interrupts enabled: the lock is dropped between
 * wake-ups. */
void swake_up_all(struct swait_queue_head *q);
void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait);
void prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait, int state);
/* -ERESTARTSYS without queueing when a signal counts for state. */
long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state);
void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
void finish_swait(struct swait_queue_head *q, struct swait_queue *wait);

#define init_swait_queue_head(q) __init_swait_queue_head((q), #q, nullptr)

static inline bool swait_active(struct swait_queue_head *q)
{
	return !list_empty(&q->task_list);
}
KOVRA_END_DECLS

/* The event wait loop on a simple queue: 0 once condition holds, or
 * -ERESTARTSYS for the interruptible forms (the user includes
 * kovra/sched.h). */
#define ___swait_event(wq, condition, state, ret, cmd) ({                  \
	struct swait_queue __wait;                                         \
	long __ret = ret;                                                  \
	__wait.task = current;                                             \
	INIT_LIST_HEAD(&__wait.task_list);                                 \
	for (;;) {                                                         \
		long __int = prepare_to_swait_event(&(wq), &__wait, state); \
		if (condition)                                             \
			break;                                             \
		if ((state) == TASK_INTERRUPTIBLE && __int) {              \
			__ret = __int;                                     \
			break;                                             \
		}                                                          \
		cmd;                                                       \
	}                                                                  \
	finish_swait(&(wq), &__wait);                                      \
	__ret;                                                             \
})

#define swait_event(wq, condition) do {                                    \
	if (condition)                                                     \
		break;                                                     \
	(void)___swait_event(wq, condition, TASK_UNINTERRUPTIBLE, 0, schedule()); \
} while (0)

#define swait_event_interruptible(wq, condition) ({                        \
	int __r = 0;                                                       \
	if (!(condition))                                                  \
		__r = (int)___swait_event(wq, condition, TASK_INTERRUPTIBLE, 0, schedule()); \
	__r;                                                               \
})

/* 0 when the time ran out with condition false, else the jiffies left. */
#define swait_event_timeout(wq, condition, timeout) ({                     \
	long __r = (long)(timeout);                                        \
	if (!(condition))                                                  \
		__r = ___swait_event(wq, ({ bool __c = (condition);        \
				     if (__c && !__ret) __ret = 1;         \
				     __c || !__ret; }),                    \
				     TASK_UNINTERRUPTIBLE, timeout,        \
				     __ret = schedule_timeout(__ret));     \
	else if (!__r)                                                     \
		__r = 1;                                                   \
	__r;                                                               \
})

#endif
