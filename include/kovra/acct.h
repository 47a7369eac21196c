/* Process accounting as exit and pid namespaces see it. */
#ifndef KOVRA_ACCT_H
#define KOVRA_ACCT_H

#include <kovra/types.h>

struct pid_namespace;
struct task_struct;

KOVRA_BEGIN_DECLS
/* Closes the accounting file of a namespace whose init exits. */
void acct_exit_ns(struct pid_namespace *ns);
/* Gathers the exiting task's figures for its group's record. */
void acct_collect(long exitcode, int group_dead);
/* Writes the record of a group that has ended. */
void acct_process(void);
/* Updates the task's memory-use integral for its accounting record. */
void acct_account_cputime(struct task_struct *tsk);
/* kernel.acct: resume and suspend percentages of free space and the check
 * interval in seconds. */
extern int acct_parm[3];
KOVRA_END_DECLS

#endif
