/* IPC namespaces, as namespace sets copy and drop them. */
#ifndef KOVRA_IPC_NAMESPACE_H
#define KOVRA_IPC_NAMESPACE_H

#include <kovra/types.h>

struct ipc_namespace;
struct user_namespace;

KOVRA_BEGIN_DECLS
/* The old namespace with a reference, a new one with CLONE_NEWIPC, or an
 * error pointer. */
struct ipc_namespace *copy_ipcs(unsigned long flags, struct user_namespace *user_ns,
				struct ipc_namespace *ns);
void put_ipc_ns(struct ipc_namespace *ns);
KOVRA_END_DECLS

#endif
