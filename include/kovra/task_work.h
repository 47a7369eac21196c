/* Work a task runs on its own behalf on its way back to user mode or while
 * it exits (queued through an rcu_head record, whose callback slot it
 * uses). */
#ifndef KOVRA_TASK_WORK_H
#define KOVRA_TASK_WORK_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* 0, or -ESRCH when the task has run its final works (the caller keeps
 * the item).  With notify the task is made to enter the kernel soon. */
int task_work_add(struct task_struct *task, struct rcu_head *work, bool notify);
/* Removes and returns the newest pending item of task with func, or null. */
struct rcu_head *task_work_cancel(struct task_struct *task, void (*func)(struct rcu_head *));
/* Runs the current task's queued work. */
void task_work_run(void);
/* The current task has work queued. */
bool task_work_pending(void);

static inline void init_task_work(struct rcu_head *twork, void (*func)(struct rcu_head *))
{
	twork->func = func;
}
KOVRA_END_DECLS

#endif
