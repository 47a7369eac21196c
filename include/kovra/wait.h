/* Wait queues: where tasks sleep until a condition they wait for holds,
 * and where another context (a task, an interrupt handler, a softirq)
 * wakes them.
 *
 * A head is a spinlock and a list of entries; each entry names a wake
 * callback and (usually) the sleeping task.  A waker walks the list from
 * the front: non-exclusive entries sit at the front and are all offered
 * the wake-up, exclusive ones sit behind them and are counted against the
 * waker's budget, so that a wake-one releases a single exclusive sleeper.
 */
#ifndef KOVRA_WAIT_H
#define KOVRA_WAIT_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/list.h>

typedef struct __wait_queue_head {
	spinlock_t lock;
	struct list_head task_list;
} wait_queue_head_t;

/* Task states and wake modes (the scheduler's values). */
#define TASK_RUNNING		0x0000
#define TASK_INTERRUPTIBLE   1
#define TASK_UNINTERRUPTIBLE 2
#define TASK_NORMAL          (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

#define __WAIT_QUEUE_HEAD_INITIALIZER(name)                               \
	{ __SPIN_LOCK_UNLOCKED((name).lock), { &(name).task_list, &(name).task_list } }

#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

/* One sleeper's entry on a queue; func decides how a wake-up treats it
 * and returns non-zero when it woke somebody. */
typedef struct __wait_queue wait_queue_t;
typedef int (*wait_queue_func_t)(wait_queue_t *wait, unsigned int mode, int flags, void *key);

#define WQ_FLAG_EXCLUSIVE 0x01
#define WQ_FLAG_WOKEN     0x02

struct __wait_queue {
	unsigned int flags;
	void *private_;			/* the sleeping task */
	wait_queue_func_t func;
	struct list_head task_list;	/* self-linked while on no queue */
};

KOVRA_BEGIN_DECLS
void __init_waitqueue_head(wait_queue_head_t *q, const char *name, void *key);
void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void add_wait_queue_exclusive(wait_queue_head_t *q, wait_queue_t *wait);
void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);

/* Offers a wake-up to the queue: every non-exclusive entry and at most
 * nr_exclusive exclusive ones that actually woke (0: all of them). */
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key);
/* The same with q->lock already held by the caller. */
void __wake_up_locked(wait_queue_head_t *q, unsigned int mode, int nr);
void __wake_up_locked_key(wait_queue_head_t *q, unsigned int mode, void *key);
/* The waker is about to sleep: the woken task need not preempt it (only
 * when exactly one exclusive entry is to be woken).  A null q is allowed. */
void __wake_up_sync_key(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key);
void __wake_up_sync(wait_queue_head_t *q, unsigned int mode, int nr_exclusive);

void init_wait_entry(wait_queue_t *wait, int flags);
/* Queues the entry (once) and sets the task's state; finish_wait puts the
 * task back to running and takes the entry off the queue. */
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state);
void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state);
/* As prepare_to_wait, but -ERESTARTSYS with the entry off the queue when
 * a signal counts for that state. */
long prepare_to_wait_event(wait_queue_head_t *q, wait_queue_t *wait, int state);
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait);
/* Wakes the entry's task and, if it woke, takes the entry off the queue. */
int autoremove_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key);
/* Marks the entry woken, then wakes its task; paired with wait_woken. */
int woken_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key);
/* Sleeps in mode unless the entry was woken meanwhile; the jiffies left. */
long wait_woken(wait_queue_t *wait, unsigned int mode, long timeout);

#define init_waitqueue_head(q) __init_waitqueue_head((q), #q, nullptr)

#define __WAITQUEUE_INITIALIZER(name, tsk)                                 \
	{ 0, tsk, default_wake_function, { nullptr, nullptr } }

/* An entry for the current task (the user includes asm/processor.h). */
#define DEFINE_WAIT_FUNC(name, function)                                   \
	wait_queue_t name = { 0, current, function,                        \
			      { &(name).task_list, &(name).task_list } }
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)

static inline void init_waitqueue_func_entry(wait_queue_t *q, wait_queue_func_t func)
{
	q->flags = 0;
	q->private_ = nullptr;
	q->func = func;
}

/* Unlocked test for sleepers: the caller orders it against its own
 * condition change. */
static inline bool waitqueue_active(wait_queue_head_t *q)
{
	return READ_ONCE(q->task_list.next) != &q->task_list;
}

/* Lock-held list changes. */
static inline void __add_wait_queue(wait_queue_head_t *head, wait_queue_t *entry)
{
	list_add(&entry->task_list, &head->task_list);
}

static inline void __add_wait_queue_tail(wait_queue_head_t *head, wait_queue_t *entry)
{
	list_add_tail(&entry->task_list, &head->task_list);
}

static inline void __add_wait_queue_tail_exclusive(wait_queue_head_t *head, wait_queue_t *entry)
{
	entry->flags |= WQ_FLAG_EXCLUSIVE;
	__add_wait_queue_tail(head, entry);
}

/* The link is left poisoned: the entry must be queued again before use. */
static inline void __remove_wait_queue(wait_queue_head_t *head, wait_queue_t *entry)
{
	(void)head;
	list_del(&entry->task_list);
}
KOVRA_END_DECLS

#define wake_up(x)                      __wake_up(x, TASK_NORMAL, 1, nullptr)
#define wake_up_nr(x, nr)               __wake_up(x, TASK_NORMAL, nr, nullptr)
#define wake_up_all(x)                  __wake_up(x, TASK_NORMAL, 0, nullptr)
#define wake_up_locked(x)               __wake_up_locked((x), TASK_NORMAL, 1)
#define wake_up_all_locked(x)           __wake_up_locked((x), TASK_NORMAL, 0)
#define wake_up_interruptible(x)        __wake_up(x, TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_nr(x, nr) __wake_up(x, TASK_INTERRUPTIBLE, nr, nullptr)
#define wake_up_interruptible_all(x)    __wake_up(x, TASK_INTERRUPTIBLE, 0, nullptr)
#define wake_up_interruptible_sync(x)   __wake_up_sync((x), TASK_INTERRUPTIBLE, 1)
#define wake_up_poll(x, m)              __wake_up(x, TASK_NORMAL, 1, (void *)(unsigned long)(m))
#define wake_up_locked_poll(x, m)       __wake_up_locked_key((x), TASK_NORMAL, (void *)(unsigned long)(m))
#define wake_up_interruptible_poll(x, m) __wake_up(x, TASK_INTERRUPTIBLE, 1, (void *)(unsigned long)(m))
#define wake_up_interruptible_sync_poll(x, m)                              \
	__wake_up_sync_key((x), TASK_INTERRUPTIBLE, 1, (void *)(unsigned long)(m))

/* The event wait loop of the wait_event family: returns 0 once condition
 * holds, -ERESTARTSYS when a signal counts for the state (the entry is
 * off the queue already), or what cmd leaves in __ret for the timed forms.
 * The user includes kovra/sched.h. */
#define ___wait_is_interruptible(state)                                    \
	((state) == TASK_INTERRUPTIBLE || (state) == TASK_KILLABLE)

#define ___wait_event(wq, condition, state, exclusive, ret, cmd) ({        \
	wait_queue_t __wq_entry;                                           \
	long __ret = ret;                                                  \
	init_wait_entry(&__wq_entry, exclusive ? WQ_FLAG_EXCLUSIVE : 0);   \
	for (;;) {                                                         \
		long __int = prepare_to_wait_event(&(wq), &__wq_entry, state); \
		if (condition) {                                           \
			finish_wait(&(wq), &__wq_entry);                   \
			break;                                             \
		}                                                          \
		if (___wait_is_interruptible(state) && __int) {            \
			__ret = __int;                                     \
			break;                                             \
		}                                                          \
		cmd;                                                       \
	}                                                                  \
	__ret;                                                             \
})

/* Sleeps until condition holds, called with wq's lock held and
 * interrupts off; the lock is dropped only while sleeping, so condition
 * is always read under it.  0, or -ERESTARTSYS when a signal is pending.
 * The user includes kovra/sched.h and kovra/signal.h. */
#define wait_event_interruptible_locked_irq(wq, condition) ({              \
	wait_queue_t __wait = __WAITQUEUE_INITIALIZER(__wait, current);    \
	int __ret = 0;                                                     \
	__add_wait_queue_tail(&(wq), &__wait);                             \
	for (;;) {                                                         \
		set_current_state(TASK_INTERRUPTIBLE);                     \
		if (condition)                                             \
			break;                                             \
		if (signal_pending(current)) {                             \
			__ret = -ERESTARTSYS;                              \
			break;                                             \
		}                                                          \
		spin_unlock_irq(&(wq).lock);                               \
		schedule();                                                \
		spin_lock_irq(&(wq).lock);                                 \
	}                                                                  \
	__remove_wait_queue(&(wq), &__wait);                               \
	__set_current_state(TASK_RUNNING);                                 \
	__ret;                                                             \
})

/* Timed forms: 0 when the time ran out with condition still false, else
 * the jiffies left (at least 1). */
#define ___wait_cond_timeout(condition) ({                                 \
	bool __cond = (condition);                                         \
	if (__cond && !__ret)                                              \
		__ret = 1;                                                 \
	__cond || !__ret;                                                  \
})

/* The check before the first sleep of a timed form. */
#define ___wait_cond_timeout_pre(condition, r) ({                          \
	bool __c = (condition);                                            \
	if (__c && !(r))                                                   \
		(r) = 1;                                                   \
	__c || !(r);                                                       \
})

#define wait_event(wq, condition) do {                                     \
	if (condition)                                                     \
		break;                                                     \
	(void)___wait_event(wq, condition, TASK_UNINTERRUPTIBLE, 0, 0, schedule()); \
} while (0)

#define wait_event_interruptible(wq, condition) ({                         \
	int __r = 0;                                                       \
	if (!(condition))                                                  \
		__r = (int)___wait_event(wq, condition, TASK_INTERRUPTIBLE, 0, 0, schedule()); \
	__r;                                                               \
})

#define wait_event_killable(wq, condition) ({                              \
	int __r = 0;                                                       \
	if (!(condition))                                                  \
		__r = (int)___wait_event(wq, condition, TASK_KILLABLE, 0, 0, schedule()); \
	__r;                                                               \
})

#define wait_event_interruptible_exclusive(wq, condition) ({               \
	int __r = 0;                                                       \
	if (!(condition))                                                  \
		__r = (int)___wait_event(wq, condition, TASK_INTERRUPTIBLE, 1, 0, schedule()); \
	__r;                                                               \
})

#define wait_event_timeout(wq, condition, timeout) ({                      \
	long __r = (timeout);                                              \
	if (!___wait_cond_timeout_pre(condition, __r))                     \
		__r = ___wait_event(wq, ___wait_cond_timeout(condition),   \
				    TASK_UNINTERRUPTIBLE, 0, timeout,      \
				    __ret = schedule_timeout(__ret));      \
	__r;                                                               \
})

#define wait_event_interruptible_timeout(wq, condition, timeout) ({        \
	long __r = (timeout);                                              \
	if (!___wait_cond_timeout_pre(condition, __r))                     \
		__r = ___wait_event(wq, ___wait_cond_timeout(condition),   \
				    TASK_INTERRUPTIBLE, 0, timeout,        \
				    __ret = schedule_timeout(__ret));      \
	__r;                                                               \
})

#define wait_event_killable_timeout(wq, condition, timeout) ({             \
	long __r = (timeout);                                              \
	if (!___wait_cond_timeout_pre(condition, __r))                     \
		__r = ___wait_event(wq, ___wait_cond_timeout(condition),   \
				    TASK_KILLABLE, 0, timeout,             \
				    __ret = schedule_timeout(__ret));      \
	__r;                                                               \
})

#endif
