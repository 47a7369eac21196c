/* Work a task runs on its way back to user mode (queued through an
 * rcu_head record, whose callback slot it uses). */
#ifndef KOVRA_TASK_WORK_H
#define KOVRA_TASK_WORK_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* 0, or -ESRCH when the task has passed its exit-time work. */
int task_work_add(struct task_struct *task, struct rcu_head *work, bool notify);
/* Runs the current task's queued work. */
void task_work_run(void);
/* The current task has work queued. */
bool task_work_pending(void);
KOVRA_END_DECLS

static inline void init_task_work(struct rcu_head *twork, void (*func)(struct rcu_head *))
{
	twork->func = func;
}

#endif
