/* System V semaphores, as a task's lifetime meets them. */
#ifndef KOVRA_SEM_H
#define KOVRA_SEM_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* Applies and detaches the task's semaphore undo list. */
void exit_sem(struct task_struct *tsk);
KOVRA_END_DECLS

#endif
