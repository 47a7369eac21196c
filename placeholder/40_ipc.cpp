/* System V IPC and POSIX message queues: the parts that are not built yet.
 *
 * IPC namespaces: not built yet.  Namespace sets share the empty member; a
 * new one is refused as by a kernel without them.
 *
 * Semaphores and shared memory: not built yet.  No task holds an undo list
 * or a segment, so there is nothing to let go of. */
#include <kovra/ipc_namespace.h>
#include <kovra/sem.h>
#include <kovra/shm.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <uapi/kovra/sched.h>

KOVRA_BEGIN_DECLS

struct ipc_namespace *copy_ipcs(unsigned long flags, struct user_namespace *user_ns,
				struct ipc_namespace *ns)
{
	if (flags & CLONE_NEWIPC)
		return (struct ipc_namespace *)ERR_PTR(-EINVAL);
	return ns;
}

void put_ipc_ns(struct ipc_namespace *ns) {}

void exit_sem(struct task_struct *tsk) {}

void exit_shm(struct task_struct *task) {}

KOVRA_END_DECLS
