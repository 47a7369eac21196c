/* System V IPC and POSIX message queues: the parts that are not built yet.
 *
 * POSIX message queues: not built yet.  A namespace gets no mqueue
 * instance (mq_mnt stays null) and no queue exists, so its teardown has
 * nothing to detach or unmount; mq_lock is a real lock.
 */
#include <kovra/ipc_namespace.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

DEFINE_SPINLOCK(mq_lock);

int mq_init_ns(struct ipc_namespace *ns)
{
	ns->mq_mnt = nullptr;
	return 0;
}

void mq_clear_sbinfo(struct ipc_namespace *ns) {}

void mq_put_mnt(struct ipc_namespace *ns) {}

KOVRA_END_DECLS
