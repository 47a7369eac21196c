/* System V semaphores, as a task's lifetime meets them. */
#ifndef KOVRA_SEM_H
#define KOVRA_SEM_H

#include <kovra/types.h>

struct task_struct;
struct sem_undo_list;

/* A task's semaphore undo state: shared by the tasks cloned with
 * CLONE_SYSVSEM, null until the first SEM_UNDO operation. */
struct sysv_sem {
	struct sem_undo_list *undo_list;
};

KOVRA_BEGIN_DECLS
/* Gives a new task the caller's undo list with CLONE_SYSVSEM, else none. */
int copy_semundo(unsigned long clone_flags, struct task_struct *tsk);
/* Applies and detaches the task's semaphore undo list. */
void exit_sem(struct task_struct *tsk);
KOVRA_END_DECLS

#endif
