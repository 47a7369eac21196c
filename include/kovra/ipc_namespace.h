/* IPC namespaces: the System V identifier registries and limits, and the
 * POSIX message-queue mount and limits, of one namespace. */
#ifndef KOVRA_IPC_NAMESPACE_H
#define KOVRA_IPC_NAMESPACE_H

#include <kovra/types.h>
#include <kovra/proc_ns.h>
#include <kovra/rwsem.h>
#include <kovra/idr.h>
#include <kovra/notifier.h>

struct user_namespace;
struct ucounts;
struct vfsmount;

/* One registry of identifiers: message queues, semaphore sets or shared
 * memory segments of one namespace. */
struct ipc_ids {
	int in_use;
	unsigned short seq;
	struct rw_semaphore rwsem;
	struct idr ipcs_idr;
	int next_id;		/* -1, or the id the next object must get */
};

#define IPC_SEM_IDS 0
#define IPC_MSG_IDS 1
#define IPC_SHM_IDS 2

/* One IPC namespace. */
struct ipc_namespace {
	atomic_t count;
	struct ipc_ids ids[3];

	int sem_ctls[4];	/* SEMMSL, SEMMNS, SEMOPM, SEMMNI */
	int used_sems;

	unsigned int msg_ctlmax;
	unsigned int msg_ctlmnb;
	unsigned int msg_ctlmni;
	atomic_t msg_bytes;
	atomic_t msg_hdrs;

	size_t shm_ctlmax;
	size_t shm_ctlall;
	unsigned long shm_tot;
	int shm_ctlmni;
	int shm_rmid_forced;

	struct notifier_block ipcns_nb;

	/* The POSIX message-queue file system's internal mount and limits. */
	struct vfsmount *mq_mnt;
	unsigned int mq_queues_count;
	unsigned int mq_queues_max;
	unsigned int mq_msg_max;
	unsigned int mq_msgsize_max;
	unsigned int mq_msg_default;
	unsigned int mq_msgsize_default;

	struct user_namespace *user_ns;	/* owner */
	struct ucounts *ucounts;
	struct ns_common ns;
};

KOVRA_BEGIN_DECLS
extern struct ipc_namespace init_ipc_ns;
extern const struct proc_ns_operations ipcns_operations;
/* The old namespace with a reference, a new one with CLONE_NEWIPC, or an
 * error pointer. */
struct ipc_namespace *copy_ipcs(unsigned long flags, struct user_namespace *user_ns,
				struct ipc_namespace *ns);
struct ipc_namespace *get_ipc_ns(struct ipc_namespace *ns);
void put_ipc_ns(struct ipc_namespace *ns);

KOVRA_END_DECLS

#endif
