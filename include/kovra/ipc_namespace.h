/* IPC namespaces, as namespace sets copy and drop them. */
#ifndef KOVRA_IPC_NAMESPACE_H
#define KOVRA_IPC_NAMESPACE_H

#include <kovra/types.h>
#include <kovra/proc_ns.h>

struct user_namespace;
struct vfsmount;

/* One IPC namespace. */
struct ipc_namespace {
	atomic_t count;
	/* POSIX message queues: the internal mount, the queue count and the
	 * limits of fs.mqueue (ipc/mqueue.cpp). */
	struct vfsmount *mq_mnt;
	unsigned int mq_queues_count;
	unsigned int mq_queues_max;
	unsigned int mq_msg_max;
	unsigned int mq_msgsize_max;
	unsigned int mq_msg_default;
	unsigned int mq_msgsize_default;
	struct user_namespace *user_ns;	/* owner */
	struct ns_common ns;
};

KOVRA_BEGIN_DECLS
extern struct ipc_namespace init_ipc_ns;
extern const struct proc_ns_operations ipcns_operations;
/* The old namespace with a reference, a new one with CLONE_NEWIPC, or an
 * error pointer. */
struct ipc_namespace *copy_ipcs(unsigned long flags, struct user_namespace *user_ns,
				struct ipc_namespace *ns);
void put_ipc_ns(struct ipc_namespace *ns);

static inline struct ipc_namespace *get_ipc_ns(struct ipc_namespace *ns)
{
	if (ns)
		ns->count.inc();
	return ns;
}
KOVRA_END_DECLS

#endif
