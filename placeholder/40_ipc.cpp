/* System V IPC and POSIX message queues: the parts that are not built yet.
 *
 * POSIX message queues: not built yet.  A namespace gets no mqueue
 * instance (mq_mnt stays null) and no queue exists, so its teardown has
 * nothing to detach or unmount; mq_lock is a real lock.
 *
 * Shared memory: not built yet.  Each namespace still gets its default
 * limits and an empty registry, so the sysctls read and write them; no
 * segment can be created, so no task holds one and there is nothing to
 * let go of or destroy. */
#include <kovra/ipc_namespace.h>
#include <kovra/shm.h>
#include <kovra/spinlock.h>
#include "../ipc/util.h"

KOVRA_BEGIN_DECLS

DEFINE_SPINLOCK(mq_lock);

int mq_init_ns(struct ipc_namespace *ns)
{
	ns->mq_mnt = nullptr;
	return 0;
}

void mq_clear_sbinfo(struct ipc_namespace *ns) {}

void mq_put_mnt(struct ipc_namespace *ns) {}

void shm_init_ns(struct ipc_namespace *ns)
{
	ns->shm_ctlmax = 0xFFFFFFFFFEFFFFFFUL;
	ns->shm_ctlall = 0xFFFFFFFFFEFFFFFFUL;
	ns->shm_ctlmni = 4096;
	ns->shm_rmid_forced = 0;
	ns->shm_tot = 0;
	ipc_init_ids(&ns->ids[IPC_SHM_IDS]);
}

void shm_exit_ns(struct ipc_namespace *ns)
{
	idr_destroy(&ns->ids[IPC_SHM_IDS].ipcs_idr);
}

void shm_init(void) {}

void shm_destroy_orphaned(struct ipc_namespace *ns) {}

void exit_shm(struct task_struct *task) {}

KOVRA_END_DECLS
