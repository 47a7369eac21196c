/* System V IPC and POSIX message queues: the parts that are not built yet.
 *
 * IPC namespaces: not built yet.  Only the first exists (it has a
 * namespace file); a new one is refused as by a kernel without them.
 *
 * Semaphores and shared memory: not built yet.  No task holds an undo list
 * or a segment, so there is nothing to let go of. */
#include <kovra/ipc_namespace.h>
#include <kovra/sem.h>
#include <kovra/shm.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/nsproxy.h>
#include <kovra/user_namespace.h>
#include <kovra/capability.h>
#include <kovra/task_lock.h>
#include <uapi/kovra/sched.h>

KOVRA_BEGIN_DECLS

/* Never freed, so references are not counted. */
struct ipc_namespace init_ipc_ns = {
	.count = { 1 },
	.user_ns = &init_user_ns,
	.ns = { .stashed = { 0 }, .ops = &ipcns_operations, .inum = PROC_IPC_INIT_INO },
};

static struct ns_common *ipcns_get(struct task_struct *task)
{
	struct ns_common *ns = nullptr;

	task_lock(task);
	if (task->nsproxy)
		ns = &task->nsproxy->ipc_ns->ns;
	task_unlock(task);
	return ns;
}

static void ipcns_put(struct ns_common *ns) {}

static int ipcns_install(struct nsproxy *nsproxy, struct ns_common *new_)
{
	struct ipc_namespace *ns = container_of(new_, struct ipc_namespace, ns);

	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(current_user_ns(), CAP_SYS_ADMIN))
		return -EPERM;
	nsproxy->ipc_ns = ns;
	return 0;
}

static struct user_namespace *ipcns_owner(struct ns_common *ns)
{
	return container_of(ns, struct ipc_namespace, ns)->user_ns;
}

const struct proc_ns_operations ipcns_operations = {
	.name = "ipc",
	.type = CLONE_NEWIPC,
	.get = ipcns_get,
	.put = ipcns_put,
	.install = ipcns_install,
	.owner = ipcns_owner,
	.get_parent = nullptr,
};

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
