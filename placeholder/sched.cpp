/* Scheduler services used before the scheduler exists.  Start-up runs on
 * the boot task alone, on one CPU, with interrupts off. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/wait.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/sched.h>

KOVRA_BEGIN_DECLS

/* No clock runs yet: records are stamped 0. */
u64 sched_clock_cpu(int cpu)
{
	return 0;
}

/* The boot task is the only task. */
struct task_struct *get_current(void)
{
	return &init_task;
}

/* Nothing can sleep on a wait queue yet, so a wake-up finds nobody. */
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key) {}

/* No other task could take the CPU. */
int _cond_resched(void)
{
	return 0;
}

void __init_waitqueue_head(wait_queue_head_t *q, const char *name, void *key)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

/* The queue really holds the entry, so that the sleeper's bookkeeping is
 * the one it will keep when tasks can sleep. */
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	unsigned long flags;

	spin_lock_irqsave(&q->lock, flags);
	if (list_empty(&wait->task_list))
		list_add(&wait->task_list, &q->task_list);
	spin_unlock_irqrestore(&q->lock, flags);
}

void finish_wait(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags;

	if (!list_empty_careful(&wait->task_list)) {
		spin_lock_irqsave(&q->lock, flags);
		list_del_init(&wait->task_list);
		spin_unlock_irqrestore(&q->lock, flags);
	}
}

int autoremove_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	list_del_init(&wait->task_list);
	return 1;
}

/* No other task could run and end the wait: the whole timeout passes. */
long io_schedule_timeout(long timeout)
{
	return 0;
}

/* Nothing else can run: the caller's condition is rechecked at once. */
void schedule(void) {}

/* No task sleeps yet, so none needs waking. */
int wake_up_process(struct task_struct *p)
{
	return 0;
}

KOVRA_END_DECLS
