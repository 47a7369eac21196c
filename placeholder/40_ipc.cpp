/* System V IPC and POSIX message queues: the parts that are not built yet.
 *
 * IPC namespaces: not built yet.  Namespace sets share the empty member; a
 * new one is refused as by a kernel without them. */
#include <kovra/ipc_namespace.h>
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

KOVRA_END_DECLS
