/* Process identifiers: not built yet.  The boot task, the only task so
 * far, has pid 0 in every namespace. */
#include <kovra/kernel.h>

struct task_struct;

KOVRA_BEGIN_DECLS

int task_pid_nr(struct task_struct *tsk)
{
	return 0;
}

int task_pid_vnr(struct task_struct *tsk)
{
	return 0;
}

KOVRA_END_DECLS
