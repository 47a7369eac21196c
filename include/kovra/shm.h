/* System V shared memory, as a task's lifetime meets it. */
#ifndef KOVRA_SHM_H
#define KOVRA_SHM_H

#include <kovra/types.h>
#include <kovra/list.h>

struct task_struct;
struct file;

/* The segments a task created, while they live. */
struct sysv_shm {
	struct list_head shm_clist;
};

KOVRA_BEGIN_DECLS
/* Lets go of the segments the task created in its IPC namespace. */
void exit_shm(struct task_struct *task);
/* Whether the file is an attachment of a huge-page segment. */
bool is_file_shm_hugepages(struct file *file);
KOVRA_END_DECLS

#endif
