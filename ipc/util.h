/* The machinery the three System V object types share: registries,
 * identifiers, the get-or-create call, permissions, the first steps of the
 * control calls, reference-counted objects and the /proc/sysvipc files. */
#ifndef KOVRA_IPC_UTIL_H
#define KOVRA_IPC_UTIL_H

#include <kovra/ipc.h>
#include <kovra/ipc_namespace.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>
#include <kovra/pid.h>
#include <kovra/sched.h>

struct ipc64_perm;
struct ipc_perm;
struct seq_file;
struct task_struct;

/* The slot count, and the multiplier of the sequence in an identifier. */
#define IPCMNI 32768

#define ipcid_to_idx(id) ((id) % IPCMNI)
#define ipcid_to_seqx(id) ((id) / IPCMNI)

#define sem_ids(ns) ((ns)->ids[IPC_SEM_IDS])
#define msg_ids(ns) ((ns)->ids[IPC_MSG_IDS])
#define shm_ids(ns) ((ns)->ids[IPC_SHM_IDS])

/* The arguments of a get call. */
struct ipc_params {
	s32 key;
	int flg;
	union {
		size_t size;	/* shared memory */
		int nsems;	/* semaphores */
	} u;
};

/* What ipcget asks of an object type. */
struct ipc_ops {
	int (*getnew)(struct ipc_namespace *ns, struct ipc_params *params);
	int (*associate)(struct kern_ipc_perm *perm, int flg);
	int (*more_checks)(struct kern_ipc_perm *perm, struct ipc_params *params);
};

KOVRA_BEGIN_DECLS
void ipc_init_ids(struct ipc_ids *ids);
/* The slot, with the new object locked, or an error. */
int ipc_addid(struct ipc_ids *ids, struct kern_ipc_perm *new_, int limit);
void ipc_rmid(struct ipc_ids *ids, struct kern_ipc_perm *ipcp);
struct kern_ipc_perm *ipc_obtain_object_idr(struct ipc_ids *ids, int id);
struct kern_ipc_perm *ipc_obtain_object_check(struct ipc_ids *ids, int id);
/* Enters an RCU read section and locks the object of slot id mod 32768. */
struct kern_ipc_perm *ipc_lock(struct ipc_ids *ids, int id);
int ipc_get_maxid(struct ipc_ids *ids);
int ipcget(struct ipc_namespace *ns, struct ipc_ids *ids, const struct ipc_ops *ops,
	   struct ipc_params *params);
int ipcperms(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp, short flag);
int ipc_update_perm(struct ipc64_perm *in, struct kern_ipc_perm *out);
struct kern_ipc_perm *ipcctl_pre_down_nolock(struct ipc_namespace *ns, struct ipc_ids *ids,
					     int id, int cmd, struct ipc64_perm *perm,
					     int extra_perm);
void kernel_to_ipc64_perm(struct kern_ipc_perm *in, struct ipc64_perm *out);
void ipc64_perm_to_ipc_perm(struct ipc64_perm *in, struct ipc_perm *out);
void *ipc_alloc(int size);
void ipc_free(void *ptr);
void *ipc_rcu_alloc(int size);
int ipc_rcu_getref(void *ptr);
void ipc_rcu_putref(void *ptr, void (*func)(struct rcu_head *head));
void ipc_rcu_free(struct rcu_head *head);
/* The object handed to a per-type free function run through ipc_rcu_putref. */
void *ipc_rcu_to_object(struct rcu_head *head);
void free_ipcs(struct ipc_namespace *ns, struct ipc_ids *ids,
	       void (*free)(struct ipc_namespace *, struct kern_ipc_perm *));
void ipc_init_proc_interface(const char *path, const char *header, int ids,
			     int (*show)(struct seq_file *, void *));

/* Start-up and the namespace hooks of each object type. */
void msg_init(void);
void msg_init_ns(struct ipc_namespace *ns);
void msg_exit_ns(struct ipc_namespace *ns);
void sem_init(void);
void sem_init_ns(struct ipc_namespace *ns);
void sem_exit_ns(struct ipc_namespace *ns);
void shm_init(void);
void shm_init_ns(struct ipc_namespace *ns);
void shm_exit_ns(struct ipc_namespace *ns);
/* Destroys every segment without a creator and without attachments. */
void shm_destroy_orphaned(struct ipc_namespace *ns);
KOVRA_END_DECLS

static inline void ipc_lock_object(struct kern_ipc_perm *perm) __acquires(perm->lock)
{
	spin_lock(&perm->lock);
}

static inline void ipc_unlock_object(struct kern_ipc_perm *perm) __releases(perm->lock)
{
	spin_unlock(&perm->lock);
}

static inline void ipc_unlock(struct kern_ipc_perm *perm) __no_thread_safety_analysis
{
	ipc_unlock_object(perm);
	rcu_read_unlock();
}

/* The object whose header ipcp is (every type puts it first), or the
 * error pointer passed on. */
template <typename T> static inline T *ipc_object(struct kern_ipc_perm *ipcp)
{
	return (T *)ipcp;
}

/* The thread-group id of tsk as the caller's pid namespace sees it. */
static inline int task_tgid_vnr(struct task_struct *tsk)
{
	return task_tgid_nr_ns(tsk, task_active_pid_ns(current));
}

static inline bool ipc_valid_object(struct kern_ipc_perm *perm)
{
	return !perm->deleted;
}

static inline int ipc_checkid(struct kern_ipc_perm *ipcp, int uid)
{
	return (unsigned long)ipcid_to_seqx(uid) != ipcp->seq;
}

#endif
