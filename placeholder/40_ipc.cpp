/* System V IPC and POSIX message queues: the parts that are not built yet.
 *
 * IPC namespaces: not built yet.  Only the first exists (it has a
 * namespace file); a new one is refused as by a kernel without them.
 *
 * Semaphores and shared memory: not built yet.  No task holds an undo list
 * or a segment, so there is nothing to let go of.
 *
 * System V message queues: not built yet.  Their message storage is what
 * POSIX message queues keep their messages in, so it works here already:
 * a head of at most a page and a chain of page-sized pieces, with no
 * security record (no module labels messages yet). */
#include <kovra/ipc_namespace.h>
#include <kovra/sem.h>
#include <kovra/shm.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/nsproxy.h>
#include <kovra/user_namespace.h>
#include <kovra/capability.h>
#include <kovra/task_lock.h>
#include <kovra/msg.h>
#include <kovra/slab.h>
#include <kovra/uaccess.h>
#include <kovra/kernel.h>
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

struct msg_msgseg {
	struct msg_msgseg *next;
	/* the text follows */
};

#define DATALEN_MSG ((size_t)PAGE_SIZE - sizeof(struct msg_msg))
#define DATALEN_SEG ((size_t)PAGE_SIZE - sizeof(struct msg_msgseg))

struct msg_msg *load_msg(const void __user *src, size_t len)
{
	struct msg_msgseg **pseg;
	struct msg_msgseg *seg;
	struct msg_msg *msg;
	size_t alen = min(len, DATALEN_MSG);
	size_t left = len - alen;

	msg = (struct msg_msg *)kmalloc(sizeof(*msg) + alen, GFP_KERNEL_ACCOUNT);
	if (!msg)
		return (struct msg_msg *)ERR_PTR(-ENOMEM);
	msg->next = nullptr;
	msg->security = nullptr;

	pseg = &msg->next;
	while (left > 0) {
		size_t n = min(left, DATALEN_SEG);

		seg = (struct msg_msgseg *)kmalloc(sizeof(*seg) + n, GFP_KERNEL_ACCOUNT);
		if (!seg) {
			free_msg(msg);
			return (struct msg_msg *)ERR_PTR(-ENOMEM);
		}
		seg->next = nullptr;
		*pseg = seg;
		pseg = &seg->next;
		left -= n;
	}

	if (copy_from_user(msg + 1, src, alen))
		goto out_fault;
	left = len - alen;
	for (seg = msg->next; seg; seg = seg->next) {
		size_t n = min(left, DATALEN_SEG);

		src = (const char __user *)src + alen;
		if (copy_from_user(seg + 1, src, n))
			goto out_fault;
		alen = n;
		left -= n;
	}
	return msg;

out_fault:
	free_msg(msg);
	return (struct msg_msg *)ERR_PTR(-EFAULT);
}

int store_msg(void __user *dest, struct msg_msg *msg, size_t len)
{
	size_t alen = min(len, DATALEN_MSG);
	struct msg_msgseg *seg;

	if (copy_to_user(dest, msg + 1, alen))
		return -1;
	for (seg = msg->next; seg; seg = seg->next) {
		len -= alen;
		dest = (char __user *)dest + alen;
		alen = min(len, DATALEN_SEG);
		if (copy_to_user(dest, seg + 1, alen))
			return -1;
	}
	return 0;
}

void free_msg(struct msg_msg *msg)
{
	struct msg_msgseg *seg = msg->next;

	kfree(msg);
	while (seg) {
		struct msg_msgseg *tmp = seg->next;

		kfree(seg);
		seg = tmp;
	}
}

void exit_shm(struct task_struct *task) {}

KOVRA_END_DECLS
