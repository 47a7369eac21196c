/* IPC namespaces: each holds its own System V registries and limits and
 * its own message-queue file system instance.  A new one starts empty with
 * the default limits; the last reference destroys every object in it. */
#include "util.h"
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/mqueue.h>
#include <kovra/nsproxy.h>
#include <kovra/sched.h>
#include <kovra/sem.h>
#include <kovra/slab.h>
#include <kovra/task_lock.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/sched.h>

KOVRA_BEGIN_DECLS

/* Never freed, so references are not counted. */
struct ipc_namespace init_ipc_ns = {
	.count = { 1 },
	.user_ns = &init_user_ns,
	.ns = { .stashed = { 0 }, .ops = &ipcns_operations, .inum = PROC_IPC_INIT_INO },
};

static struct ipc_namespace *to_ipc_ns(struct ns_common *ns)
{
	return container_of(ns, struct ipc_namespace, ns);
}

static struct ucounts *inc_ipc_namespaces(struct user_namespace *ns)
{
	return inc_ucount(ns, current_euid(), UCOUNT_IPC_NAMESPACES);
}

static void dec_ipc_namespaces(struct ucounts *ucounts)
{
	dec_ucount(ucounts, UCOUNT_IPC_NAMESPACES);
}

static struct ipc_namespace *create_ipc_ns(struct user_namespace *user_ns,
					   struct ipc_namespace *old_ns)
{
	struct ipc_namespace *ns;
	struct ucounts *ucounts;
	int err;

	ucounts = inc_ipc_namespaces(user_ns);
	if (!ucounts)
		return (struct ipc_namespace *)ERR_PTR(-ENOSPC);

	err = -ENOMEM;
	ns = (struct ipc_namespace *)kzalloc(sizeof(*ns), GFP_KERNEL);
	if (!ns)
		goto fail_dec;
	err = proc_alloc_inum(&ns->ns.inum);
	if (err)
		goto fail_free;
	ns->ns.ops = &ipcns_operations;
	ns->count.set(1);
	ns->user_ns = get_user_ns(user_ns);
	ns->ucounts = ucounts;

	err = mq_init_ns(ns);
	if (err)
		goto fail_put;

	sem_init_ns(ns);
	msg_init_ns(ns);
	shm_init_ns(ns);
	return ns;

fail_put:
	put_user_ns(ns->user_ns);
	proc_free_inum(ns->ns.inum);
fail_free:
	kfree(ns);
fail_dec:
	dec_ipc_namespaces(ucounts);
	return (struct ipc_namespace *)ERR_PTR(err);
}

struct ipc_namespace *copy_ipcs(unsigned long flags, struct user_namespace *user_ns,
				struct ipc_namespace *ns)
{
	if (!(flags & CLONE_NEWIPC))
		return get_ipc_ns(ns);
	return create_ipc_ns(user_ns, ns);
}

struct ipc_namespace *get_ipc_ns(struct ipc_namespace *ns)
{
	if (ns)
		ns->count.inc();
	return ns;
}

static void free_ipc_ns(struct ipc_namespace *ns)
{
	sem_exit_ns(ns);
	msg_exit_ns(ns);
	shm_exit_ns(ns);
	dec_ipc_namespaces(ns->ucounts);
	put_user_ns(ns->user_ns);
	proc_free_inum(ns->ns.inum);
	kfree(ns);
}

/* The last reference is dropped under mq_lock, so that the message-queue
 * file system never finds a dying namespace through its super block. */
void put_ipc_ns(struct ipc_namespace *ns)
{
	if (ns == &init_ipc_ns) {
		ns->count.dec();
		return;
	}
	if (atomic_dec_and_lock(&ns->count, &mq_lock)) {
		mq_clear_sbinfo(ns);
		spin_unlock(&mq_lock);
		mq_put_mnt(ns);
		free_ipc_ns(ns);
	}
}

static struct ns_common *ipcns_get(struct task_struct *task)
{
	struct ipc_namespace *ns = nullptr;

	task_lock(task);
	if (task->nsproxy)
		ns = get_ipc_ns(task->nsproxy->ipc_ns);
	task_unlock(task);
	return ns ? &ns->ns : nullptr;
}

static void ipcns_put(struct ns_common *ns)
{
	put_ipc_ns(to_ipc_ns(ns));
}

static int ipcns_install(struct nsproxy *nsproxy, struct ns_common *new_)
{
	struct ipc_namespace *ns = to_ipc_ns(new_);

	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(current_user_ns(), CAP_SYS_ADMIN))
		return -EPERM;
	/* The undo list belongs to the namespace being left. */
	exit_sem(current);
	put_ipc_ns(nsproxy->ipc_ns);
	nsproxy->ipc_ns = get_ipc_ns(ns);
	return 0;
}

static struct user_namespace *ipcns_owner(struct ns_common *ns)
{
	return to_ipc_ns(ns)->user_ns;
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

static int __init ipc_ns_init(void)
{
	shm_init_ns(&init_ipc_ns);
	return 0;
}
pure_initcall(ipc_ns_init);

static int __init ipc_init(void)
{
	sem_init();
	msg_init();
	shm_init();
	return 0;
}
device_initcall(ipc_init);

KOVRA_END_DECLS
