/* IPC namespaces, as namespace sets copy and drop them. */
#ifndef KOVRA_IPC_NAMESPACE_H
#define KOVRA_IPC_NAMESPACE_H

#include <kovra/types.h>
#include <kovra/proc_ns.h>

struct user_namespace;

/* One IPC namespace. */
struct ipc_namespace {
	atomic_t count;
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
KOVRA_END_DECLS

#endif
