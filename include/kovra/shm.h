/* System V shared memory, as a task's lifetime meets it. */
#ifndef KOVRA_SHM_H
#define KOVRA_SHM_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* Lets go of the segments the task created in its IPC namespace. */
void exit_shm(struct task_struct *task);
KOVRA_END_DECLS

#endif
