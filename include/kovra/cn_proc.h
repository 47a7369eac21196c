/* Process events sent to listeners of the process connector. */
#ifndef KOVRA_CN_PROC_H
#define KOVRA_CN_PROC_H

#include <kovra/types.h>
#include <uapi/kovra/cn_proc.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* A new task was set up by fork. */
void proc_fork_connector(struct task_struct *task);
/* The task executed a new program. */
void proc_exec_connector(struct task_struct *task);
/* The task's user (PROC_EVENT_UID) or group ids (PROC_EVENT_GID) changed. */
void proc_id_connector(struct task_struct *task, int which_id);
/* The task started a new session. */
void proc_sid_connector(struct task_struct *task);
/* A tracer attached to (which 16) or detached from (17) the task. */
void proc_ptrace_connector(struct task_struct *task, int which);
/* The task changed its name. */
void proc_comm_connector(struct task_struct *task);
/* The task is dumping core. */
void proc_coredump_connector(struct task_struct *task);
/* The task is exiting. */
void proc_exit_connector(struct task_struct *task);
KOVRA_END_DECLS

#endif
