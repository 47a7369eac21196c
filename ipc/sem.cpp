/* System V semaphore sets.
 *
 * A set is an array of counting semaphores changed atomically by semop:
 * either every operation of a call applies at once or none does, and the
 * caller fails or sleeps until someone else's change lets the whole array
 * succeed.  Single operations on different semaphores of one set run in
 * parallel under per-semaphore locks; everything else (several operations,
 * control commands, exit processing, removal) takes the set's global lock
 * and switches the set to complex mode, which keeps the fast path out.
 * Results are handed to sleepers through their queue entry's status,
 * and they are woken only after every lock is released. */
#include "util.h"
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/ipc_syscalls.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/nsproxy.h>
#include <kovra/pid.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/sem.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/time64.h>
#include <kovra/uaccess.h>
#include <kovra/user_namespace.h>
#include <kovra/wait.h>
#include <uapi/kovra/ipc.h>

static_assert(sizeof(struct sembuf) == 6);
static_assert(sizeof(struct semid64_ds) == 104 && offsetof(struct semid64_ds, sem_otime) == 48 &&
	      offsetof(struct semid64_ds, sem_ctime) == 64 &&
	      offsetof(struct semid64_ds, sem_nsems) == 80);
static_assert(sizeof(struct seminfo) == 40);

KOVRA_BEGIN_DECLS

/* One semaphore. */
struct sem {
	int semval;
	int sempid;
	spinlock_t lock;		/* the fast path of single operations */
	struct list_head pending_alter;	/* single sleeping operations that change it */
	struct list_head pending_const;	/* single sleeping waits for zero */
	time64_t sem_otime;
} __attribute__((aligned(64)));

struct sem_array {
	struct kern_ipc_perm sem_perm;	/* its lock is the global lock */
	time64_t sem_ctime;
	struct sem *sem_base;
	struct list_head pending_alter;	/* sleeping operations that change values */
	struct list_head pending_const;	/* sleeping waits for zero */
	struct list_head list_id;	/* undo records of this set */
	int sem_nsems;
	int complex_count;		/* sleeping operations with several sembufs */
	bool complex_mode;
};
static_assert(offsetof(struct sem_array, sem_perm) == 0);

/* One sleeping operation, on the sleeper's stack. */
struct sem_queue {
	struct list_head list;
	struct task_struct *sleeper;
	struct sem_undo *undo;
	int pid;			/* the caller; the result during a hand-over */
	int status;
	struct sembuf *sops;
	struct sembuf *blocking;
	int nsops;
	int alter;
};

/* One process's adjustments for one set. */
struct sem_undo {
	struct list_head list_proc;	/* in the owner's list: RCU readers, ulp->lock writers */
	struct rcu_head rcu;
	struct sem_undo_list *ulp;
	struct list_head list_id;	/* in the set's list, under its global lock */
	int semid;			/* -1 once the set was removed */
	short *semadj;
};

struct sem_undo_list {
	atomic_t refcnt;
	spinlock_t lock;
	struct list_head list_proc;	/* most recently used first */
};

#define SEMMSL_FAST 256		/* values copied through the stack */
#define SEMOPM_FAST 64		/* operations copied through the stack */
#define IN_WAKEUP 1

#define sc_semmsl sem_ctls[0]
#define sc_semmns sem_ctls[1]
#define sc_semopm sem_ctls[2]
#define sc_semmni sem_ctls[3]

static struct sem_array *sem_obtain_object(struct ipc_namespace *ns, int id)
{
	return ipc_object<struct sem_array>(ipc_obtain_object_idr(&sem_ids(ns), id));
}

static struct sem_array *sem_obtain_object_check(struct ipc_namespace *ns, int id)
{
	return ipc_object<struct sem_array>(ipc_obtain_object_check(&sem_ids(ns), id));
}

static void sem_rcu_free(struct rcu_head *head)
{
	struct sem_array *sma = (struct sem_array *)ipc_rcu_to_object(head);

	security_sem_free(&sma->sem_perm);
	ipc_rcu_free(head);
}

/* ------------------------------------------------------------------
 * The two lock levels
 */

/* Moves every single alter operation to the global queue, the highest
 * semaphore's first. */
static void merge_queues(struct sem_array *sma)
{
	for (int i = 0; i < sma->sem_nsems; i++) {
		struct sem *sem = sma->sem_base + i;

		list_splice_init(&sem->pending_alter, &sma->pending_alter);
	}
}

/* Once no complex operation sleeps, every alter operation goes back to
 * the queue of the semaphore of its first sembuf. */
static void unmerge_queues(struct sem_array *sma)
{
	struct sem_queue *q, *tq;

	if (sma->complex_count)
		return;
	list_for_each_entry_safe(q, tq, &sma->pending_alter, list) {
		struct sem *curr = &sma->sem_base[q->sops[0].sem_num];

		list_add_tail(&q->list, &curr->pending_alter);
	}
	INIT_LIST_HEAD(&sma->pending_alter);
}

/* With the global lock held: after this no single operation is inside its
 * fast path. */
static void complexmode_enter(struct sem_array *sma) __no_thread_safety_analysis
{
	if (sma->complex_mode)
		return;
	__atomic_store_n(&sma->complex_mode, true, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	/* Wait until each semaphore's lock has been seen free. */
	for (int i = 0; i < sma->sem_nsems; i++) {
		spin_lock(&sma->sem_base[i].lock);
		spin_unlock(&sma->sem_base[i].lock);
	}
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
}

static void complexmode_tryleave(struct sem_array *sma)
{
	if (sma->complex_count)
		return;
	__atomic_store_n(&sma->complex_mode, false, __ATOMIC_RELEASE);
}

/* The semaphore index whose lock is taken, or -1 for the global lock. */
static int sem_lock(struct sem_array *sma, struct sembuf *sops, int nsops)
	__no_thread_safety_analysis
{
	struct sem *sem;

	if (nsops != 1) {
		ipc_lock_object(&sma->sem_perm);
		complexmode_enter(sma);
		return -1;
	}
	sem = sma->sem_base + sops->sem_num;
	if (!__atomic_load_n(&sma->complex_mode, __ATOMIC_RELAXED)) {
		spin_lock(&sem->lock);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (!__atomic_load_n(&sma->complex_mode, __ATOMIC_ACQUIRE))
			return sops->sem_num;
		spin_unlock(&sem->lock);
	}
	ipc_lock_object(&sma->sem_perm);
	if (sma->complex_count == 0) {
		spin_lock(&sem->lock);
		ipc_unlock_object(&sma->sem_perm);
		return sops->sem_num;
	}
	complexmode_enter(sma);
	return -1;
}

static void sem_unlock(struct sem_array *sma, int locknum) __no_thread_safety_analysis
{
	if (locknum == -1) {
		unmerge_queues(sma);
		complexmode_tryleave(sma);
		ipc_unlock_object(&sma->sem_perm);
	} else {
		spin_unlock(&sma->sem_base[locknum].lock);
	}
}

/* Relocks a set a sleeper waits on.  The full identifier must still name
 * the same set: a set created in the freed slot may be smaller. */
static struct sem_array *sem_obtain_lock(struct ipc_namespace *ns, int id, struct sembuf *sops,
					 int nsops, int *locknum) __no_thread_safety_analysis
{
	struct sem_array *sma = sem_obtain_object_check(ns, id);

	if (IS_ERR(sma))
		return sma;
	*locknum = sem_lock(sma, sops, nsops);
	if (ipc_valid_object(&sma->sem_perm))
		return sma;
	sem_unlock(sma, *locknum);
	return (struct sem_array *)ERR_PTR(-EINVAL);
}

/* ------------------------------------------------------------------
 * Creation and removal
 */

static int newary(struct ipc_namespace *ns, struct ipc_params *params)
	__no_thread_safety_analysis
{
	int nsems = params->u.nsems;
	int semflg = params->flg;
	struct sem_array *sma;
	size_t size;
	int id, retval;

	if (!nsems)
		return -EINVAL;
	if (ns->used_sems + nsems > ns->sc_semmns)
		return -ENOSPC;

	size = sizeof(*sma) + (size_t)nsems * sizeof(struct sem);
	sma = (struct sem_array *)ipc_rcu_alloc((int)size);
	if (!sma)
		return -ENOMEM;
	memset(sma, 0, size);
	sma->sem_perm.mode = (umode_t)(semflg & 0777);
	sma->sem_perm.key = params->key;
	sma->sem_perm.security = nullptr;
	retval = security_sem_alloc(&sma->sem_perm);
	if (retval) {
		ipc_rcu_putref(sma, ipc_rcu_free);
		return retval;
	}

	sma->sem_base = (struct sem *)(sma + 1);
	for (int i = 0; i < nsems; i++) {
		INIT_LIST_HEAD(&sma->sem_base[i].pending_alter);
		INIT_LIST_HEAD(&sma->sem_base[i].pending_const);
		spin_lock_init(&sma->sem_base[i].lock);
	}
	sma->complex_count = 0;
	sma->complex_mode = true;	/* left by the unlock below */
	INIT_LIST_HEAD(&sma->pending_alter);
	INIT_LIST_HEAD(&sma->pending_const);
	INIT_LIST_HEAD(&sma->list_id);
	sma->sem_nsems = nsems;
	sma->sem_ctime = ktime_get_real_seconds();

	id = ipc_addid(&sem_ids(ns), &sma->sem_perm, ns->sc_semmni);
	if (id < 0) {
		ipc_rcu_putref(sma, sem_rcu_free);
		return id;
	}
	ns->used_sems += nsems;
	sem_unlock(sma, -1);
	rcu_read_unlock();
	return sma->sem_perm.id;
}

static int sem_security(struct kern_ipc_perm *ipcp, int semflg)
{
	return security_sem_associate(ipcp, semflg);
}

static int sem_more_checks(struct kern_ipc_perm *ipcp, struct ipc_params *params)
{
	struct sem_array *sma = container_of(ipcp, struct sem_array, sem_perm);

	if (params->u.nsems > sma->sem_nsems)
		return -EINVAL;
	return 0;
}

long sys_semget(s32 key, int nsems, int semflg)
{
	static const struct ipc_ops sem_ops = {
		.getnew = newary,
		.associate = sem_security,
		.more_checks = sem_more_checks,
	};
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;
	struct ipc_params sem_params;

	if (nsems < 0 || nsems > ns->sc_semmsl)
		return -EINVAL;
	sem_params.key = key;
	sem_params.flg = semflg;
	sem_params.u.nsems = nsems;
	return ipcget(ns, &sem_ids(ns), &sem_ops, &sem_params);
}

/* ------------------------------------------------------------------
 * Operations and the hand-over of results
 */

static int perform_atomic_semop(struct sem_array *sma, struct sem_queue *q)
{
	struct sembuf *sops = q->sops, *sop;
	struct sem_undo *un = q->undo;
	int nsops = q->nsops;
	int result, sem_op;
	struct sem *curr;

	for (sop = sops; sop < sops + nsops; sop++) {
		curr = sma->sem_base + sop->sem_num;
		sem_op = sop->sem_op;
		result = curr->semval;

		if (!sem_op && result)
			goto would_block;
		result += sem_op;
		if (result < 0)
			goto would_block;
		if (result > SEMVMX)
			goto out_of_range;
		if (sop->sem_flg & SEM_UNDO) {
			int undo = un->semadj[sop->sem_num] - sem_op;

			if (undo < -32768 || undo > 32767)
				goto out_of_range;
			un->semadj[sop->sem_num] = (short)undo;
		}
		curr->semval = result;
	}

	sop--;
	while (sop >= sops) {
		sma->sem_base[sop->sem_num].sempid = q->pid;
		sop--;
	}
	return 0;

out_of_range:
	result = -ERANGE;
	goto undo;

would_block:
	q->blocking = sop;
	result = (sop->sem_flg & IPC_NOWAIT) ? -EAGAIN : 1;

undo:
	sop--;
	while (sop >= sops) {
		sem_op = sop->sem_op;
		sma->sem_base[sop->sem_num].semval -= sem_op;
		if (sop->sem_flg & SEM_UNDO)
			un->semadj[sop->sem_num] = (short)(un->semadj[sop->sem_num] + sem_op);
		sop--;
	}
	return result;
}

/* Under the set's lock: the entry leaves its queue and will get error. */
static void wake_up_sem_queue_prepare(struct list_head *pt, struct sem_queue *q, int error)
{
	if (list_empty(pt))
		preempt_disable();
	q->status = IN_WAKEUP;
	q->pid = error;
	list_add_tail(&q->list, pt);
}

/* After every lock is dropped.  An entry may vanish as soon as its status
 * holds the result. */
static void wake_up_sem_queue_do(struct list_head *pt)
{
	struct sem_queue *q, *t;
	bool did_something = !list_empty(pt);

	list_for_each_entry_safe(q, t, pt, list) {
		wake_up_process(q->sleeper);
		__atomic_thread_fence(__ATOMIC_RELEASE);
		__atomic_store_n(&q->status, q->pid, __ATOMIC_RELAXED);
	}
	if (did_something)
		preempt_enable();
}

static void unlink_queue(struct sem_array *sma, struct sem_queue *q)
{
	list_del(&q->list);
	if (q->nsops > 1)
		sma->complex_count--;
}

/* Whether update_queue must scan its queue from the head again. */
static bool check_restart(struct sem_array *sma, struct sem_queue *q)
{
	return !list_empty(&sma->pending_alter) || q->nsops > 1;
}

static int wake_const_ops(struct sem_array *sma, int semnum, struct list_head *pt)
{
	struct list_head *pending_list;
	struct sem_queue *q, *tmp;
	int semop_completed = 0;

	pending_list = semnum == -1 ? &sma->pending_const : &sma->sem_base[semnum].pending_const;
	list_for_each_entry_safe(q, tmp, pending_list, list) {
		int error = perform_atomic_semop(sma, q);

		if (error > 0)
			continue;
		unlink_queue(sma, q);
		wake_up_sem_queue_prepare(pt, q, error);
		if (error == 0)
			semop_completed = 1;
	}
	return semop_completed;
}

static int do_smart_wakeup_zero(struct sem_array *sma, struct sembuf *sops, int nsops,
				struct list_head *pt)
{
	int semop_completed = 0;
	bool got_zero = false;

	if (sops) {
		for (int i = 0; i < nsops; i++) {
			int num = sops[i].sem_num;

			if (sma->sem_base[num].semval == 0) {
				got_zero = true;
				semop_completed |= wake_const_ops(sma, num, pt);
			}
		}
	} else {
		for (int i = 0; i < sma->sem_nsems; i++) {
			if (sma->sem_base[i].semval == 0) {
				got_zero = true;
				semop_completed |= wake_const_ops(sma, i, pt);
			}
		}
	}
	if (got_zero)
		semop_completed |= wake_const_ops(sma, -1, pt);
	return semop_completed;
}

static int update_queue(struct sem_array *sma, int semnum, struct list_head *pt)
{
	struct list_head *pending_list, *walk;
	int semop_completed = 0;

	pending_list = semnum == -1 ? &sma->pending_alter : &sma->sem_base[semnum].pending_alter;
again:
	walk = pending_list->next;
	while (walk != pending_list) {
		struct sem_queue *q = container_of(walk, struct sem_queue, list);
		bool restart = false;
		int error;

		walk = walk->next;
		/* Sleeping decrements cannot succeed on a zero value. */
		if (semnum != -1 && sma->sem_base[semnum].semval == 0)
			break;
		error = perform_atomic_semop(sma, q);
		if (error > 0)
			continue;
		unlink_queue(sma, q);
		if (!error) {
			semop_completed = 1;
			do_smart_wakeup_zero(sma, q->sops, q->nsops, pt);
			restart = check_restart(sma, q);
		}
		wake_up_sem_queue_prepare(pt, q, error);
		if (restart)
			goto again;
	}
	return semop_completed;
}

static void set_semotime(struct sem_array *sma, struct sembuf *sops)
{
	sma->sem_base[sops ? sops[0].sem_num : 0].sem_otime = ktime_get_real_seconds();
}

/* Retries the sleepers after a change; sops null: which semaphores
 * changed is not known. */
static void do_smart_update(struct sem_array *sma, struct sembuf *sops, int nsops, int otime,
			    struct list_head *pt)
{
	otime |= do_smart_wakeup_zero(sma, sops, nsops, pt);
	if (!list_empty(&sma->pending_alter)) {
		otime |= update_queue(sma, -1, pt);
	} else if (!sops) {
		for (int i = 0; i < sma->sem_nsems; i++)
			otime |= update_queue(sma, i, pt);
	} else {
		for (int i = 0; i < nsops; i++) {
			if (sops[i].sem_op > 0)
				otime |= update_queue(sma, sops[i].sem_num, pt);
		}
	}
	if (otime)
		set_semotime(sma, sops);
}

/* ------------------------------------------------------------------
 * Undo records
 */

static int get_undo_list(struct sem_undo_list **undo_listp)
{
	struct sem_undo_list *undo_list = current->sysvsem.undo_list;

	if (!undo_list) {
		undo_list = (struct sem_undo_list *)kzalloc(sizeof(*undo_list), GFP_KERNEL);
		if (!undo_list)
			return -ENOMEM;
		spin_lock_init(&undo_list->lock);
		undo_list->refcnt.set(1);
		INIT_LIST_HEAD(&undo_list->list_proc);
		current->sysvsem.undo_list = undo_list;
	}
	*undo_listp = undo_list;
	return 0;
}

/* Under ulp->lock: the record for semid, moved to the front. */
static struct sem_undo *lookup_undo(struct sem_undo_list *ulp, int semid)
{
	struct sem_undo *un;

	list_for_each_entry(un, &ulp->list_proc, list_proc) {
		if (un->semid == semid) {
			list_del_rcu(&un->list_proc);
			list_add_rcu(&un->list_proc, &ulp->list_proc);
			return un;
		}
	}
	return nullptr;
}

static void free_un(struct rcu_head *head)
{
	kfree(container_of(head, struct sem_undo, rcu));
}

/* The caller's undo record for semid, created if needed; on success the
 * caller is inside an RCU read section. */
static struct sem_undo *find_alloc_undo(struct ipc_namespace *ns, int semid)
	__no_thread_safety_analysis
{
	struct sem_undo_list *ulp;
	struct sem_undo *un, *new_;
	struct sem_array *sma;
	int nsems, error;

	error = get_undo_list(&ulp);
	if (error)
		return (struct sem_undo *)ERR_PTR(error);

	rcu_read_lock();
	spin_lock(&ulp->lock);
	un = lookup_undo(ulp, semid);
	spin_unlock(&ulp->lock);
	if (un)
		return un;

	sma = sem_obtain_object_check(ns, semid);
	if (IS_ERR(sma)) {
		rcu_read_unlock();
		return (struct sem_undo *)sma;
	}
	nsems = sma->sem_nsems;
	if (!ipc_rcu_getref(sma)) {
		rcu_read_unlock();
		return (struct sem_undo *)ERR_PTR(-EIDRM);
	}
	rcu_read_unlock();

	new_ = (struct sem_undo *)kzalloc(sizeof(*new_) + sizeof(short) * (size_t)nsems,
					  GFP_KERNEL);
	if (!new_) {
		ipc_rcu_putref(sma, sem_rcu_free);
		return (struct sem_undo *)ERR_PTR(-ENOMEM);
	}

	rcu_read_lock();
	sem_lock(sma, nullptr, -1);
	ipc_rcu_putref(sma, sem_rcu_free);
	if (!ipc_valid_object(&sma->sem_perm)) {
		sem_unlock(sma, -1);
		rcu_read_unlock();
		kfree(new_);
		return (struct sem_undo *)ERR_PTR(-EIDRM);
	}
	spin_lock(&ulp->lock);
	un = lookup_undo(ulp, semid);
	if (un) {
		kfree(new_);
	} else {
		new_->semadj = (short *)(new_ + 1);
		new_->ulp = ulp;
		new_->semid = semid;
		list_add_rcu(&new_->list_proc, &ulp->list_proc);
		list_add(&new_->list_id, &sma->list_id);
		un = new_;
	}
	spin_unlock(&ulp->lock);
	sem_unlock(sma, -1);
	return un;
}

int copy_semundo(unsigned long clone_flags, struct task_struct *tsk)
{
	struct sem_undo_list *undo_list;

	if (clone_flags & CLONE_SYSVSEM) {
		int error = get_undo_list(&undo_list);

		if (error)
			return error;
		undo_list->refcnt.inc();
		tsk->sysvsem.undo_list = undo_list;
	} else {
		tsk->sysvsem.undo_list = nullptr;
	}
	return 0;
}

void exit_sem(struct task_struct *tsk) __no_thread_safety_analysis
{
	struct sem_undo_list *ulp = tsk->sysvsem.undo_list;

	if (!ulp)
		return;
	tsk->sysvsem.undo_list = nullptr;
	if (!ulp->refcnt.dec_and_test())
		return;

	for (;;) {
		struct sem_array *sma;
		struct sem_undo *un;
		int semid;
		LIST_HEAD(tasks);

		cond_resched();
		rcu_read_lock();
		struct list_head *first = rcu_dereference(ulp->list_proc.next);

		if (first == &ulp->list_proc) {
			/* Let a remover still inside the list's lock leave it. */
			spin_lock(&ulp->lock);
			spin_unlock(&ulp->lock);
			rcu_read_unlock();
			break;
		}
		un = list_entry(first, struct sem_undo, list_proc);
		spin_lock(&ulp->lock);
		semid = un->semid;
		spin_unlock(&ulp->lock);
		if (semid == -1) {
			rcu_read_unlock();
			continue;
		}
		sma = sem_obtain_object_check(tsk->nsproxy->ipc_ns, semid);
		if (IS_ERR(sma)) {
			rcu_read_unlock();
			continue;
		}
		sem_lock(sma, nullptr, -1);
		if (!ipc_valid_object(&sma->sem_perm)) {
			sem_unlock(sma, -1);
			rcu_read_unlock();
			continue;
		}
		spin_lock(&ulp->lock);
		un = lookup_undo(ulp, semid);
		spin_unlock(&ulp->lock);
		if (!un) {
			/* A new set took the identifier. */
			sem_unlock(sma, -1);
			rcu_read_unlock();
			continue;
		}
		list_del(&un->list_id);
		spin_lock(&ulp->lock);
		list_del_rcu(&un->list_proc);
		spin_unlock(&ulp->lock);

		for (int i = 0; i < sma->sem_nsems; i++) {
			struct sem *semaphore = &sma->sem_base[i];

			if (un->semadj[i]) {
				semaphore->semval += un->semadj[i];
				if (semaphore->semval < 0)
					semaphore->semval = 0;
				if (semaphore->semval > SEMVMX)
					semaphore->semval = SEMVMX;
				semaphore->sempid = task_tgid_vnr(current);
			}
		}
		do_smart_update(sma, nullptr, 0, 1, &tasks);
		sem_unlock(sma, -1);
		rcu_read_unlock();
		wake_up_sem_queue_do(&tasks);
		call_rcu(&un->rcu, free_un);
	}
	kfree(ulp);
}

/* Every sleeper of one queue gets EIDRM. */
static void expunge_queue(struct sem_array *sma, struct list_head *queue, struct list_head *pt)
{
	struct sem_queue *q, *tq;

	list_for_each_entry_safe(q, tq, queue, list) {
		unlink_queue(sma, q);
		wake_up_sem_queue_prepare(pt, q, -EIDRM);
	}
}

/* Entered with the global lock held in complex mode; unlocks. */
static void freeary(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp)
	__no_thread_safety_analysis
{
	struct sem_array *sma = container_of(ipcp, struct sem_array, sem_perm);
	struct sem_undo *un, *tu;
	LIST_HEAD(tasks);

	list_for_each_entry_safe(un, tu, &sma->list_id, list_id) {
		list_del(&un->list_id);
		spin_lock(&un->ulp->lock);
		un->semid = -1;
		list_del_rcu(&un->list_proc);
		spin_unlock(&un->ulp->lock);
		call_rcu(&un->rcu, free_un);
	}

	expunge_queue(sma, &sma->pending_const, &tasks);
	expunge_queue(sma, &sma->pending_alter, &tasks);
	for (int i = 0; i < sma->sem_nsems; i++) {
		expunge_queue(sma, &sma->sem_base[i].pending_const, &tasks);
		expunge_queue(sma, &sma->sem_base[i].pending_alter, &tasks);
	}

	ipc_rmid(&sem_ids(ns), &sma->sem_perm);
	sem_unlock(sma, -1);
	rcu_read_unlock();
	wake_up_sem_queue_do(&tasks);
	ns->used_sems -= sma->sem_nsems;
	ipc_rcu_putref(sma, sem_rcu_free);
}

/* ------------------------------------------------------------------
 * semop and semtimedop
 */

long sys_semtimedop(int semid, struct sembuf __user *tsops, unsigned nsops,
		    const struct timespec __user *timeout) __no_thread_safety_analysis
{
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;
	struct sembuf fast_sops[SEMOPM_FAST];
	struct sembuf *sops = fast_sops, *sop;
	unsigned long jiffies_left = 0;
	struct sem_undo *un;
	struct sem_array *sma;
	struct sem_queue queue;
	int error, max, locknum;
	bool undos = false, alter = false;
	LIST_HEAD(tasks);

	if ((int)nsops < 1 || semid < 0)
		return -EINVAL;
	if (nsops > (unsigned)ns->sc_semopm)
		return -E2BIG;
	if (nsops > SEMOPM_FAST) {
		sops = (struct sembuf *)kmalloc(sizeof(*sops) * nsops, GFP_KERNEL);
		if (!sops)
			return -ENOMEM;
	}
	if (copy_from_user(sops, tsops, nsops * sizeof(*tsops))) {
		error = -EFAULT;
		goto out_free;
	}
	if (timeout) {
		struct timespec ts;

		if (copy_from_user(&ts, timeout, sizeof(ts))) {
			error = -EFAULT;
			goto out_free;
		}
		if (ts.tv_sec < 0 || ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000L) {
			error = -EINVAL;
			goto out_free;
		}
		jiffies_left = timespec_to_jiffies(&ts);
	}

	max = 0;
	for (sop = sops; sop < sops + nsops; sop++) {
		if (sop->sem_num >= max)
			max = sop->sem_num;
		if (sop->sem_flg & SEM_UNDO)
			undos = true;
		if (sop->sem_op != 0)
			alter = true;
	}

	if (undos) {
		un = find_alloc_undo(ns, semid);	/* enters RCU on success */
		if (IS_ERR(un)) {
			error = (int)PTR_ERR(un);
			goto out_free;
		}
	} else {
		un = nullptr;
		rcu_read_lock();
	}

	sma = sem_obtain_object_check(ns, semid);
	if (IS_ERR(sma)) {
		rcu_read_unlock();
		error = (int)PTR_ERR(sma);
		goto out_free;
	}
	error = -EFBIG;
	if (max >= sma->sem_nsems)
		goto out_rcu_wakeup;
	error = -EACCES;
	if (ipcperms(ns, &sma->sem_perm, alter ? 0222 : 0444))
		goto out_rcu_wakeup;
	error = security_sem_semop(&sma->sem_perm, sops, nsops, alter);
	if (error)
		goto out_rcu_wakeup;

	error = -EIDRM;
	locknum = sem_lock(sma, sops, (int)nsops);
	/* The set was removed, or a new one took the identifier after the
	 * undo record was made for the old one. */
	if (!ipc_valid_object(&sma->sem_perm))
		goto out_unlock_free;
	if (un && un->semid == -1)
		goto out_unlock_free;

	queue.sops = sops;
	queue.nsops = (int)nsops;
	queue.undo = un;
	queue.pid = task_tgid_vnr(current);
	queue.alter = alter;

	error = perform_atomic_semop(sma, &queue);
	if (error == 0) {
		if (alter)
			do_smart_update(sma, sops, (int)nsops, 1, &tasks);
		else
			set_semotime(sma, sops);
	}
	if (error <= 0)
		goto out_unlock_free;

	/* Sleep until a change lets the whole array succeed. */
	if (nsops == 1) {
		struct sem *curr = &sma->sem_base[sops->sem_num];

		if (alter) {
			if (sma->complex_count)
				list_add_tail(&queue.list, &sma->pending_alter);
			else
				list_add_tail(&queue.list, &curr->pending_alter);
		} else {
			list_add_tail(&queue.list, &curr->pending_const);
		}
	} else {
		if (!sma->complex_count)
			merge_queues(sma);
		if (alter)
			list_add_tail(&queue.list, &sma->pending_alter);
		else
			list_add_tail(&queue.list, &sma->pending_const);
		sma->complex_count++;
	}
	queue.status = -EINTR;
	queue.sleeper = current;

	for (;;) {
		__set_current_state(TASK_INTERRUPTIBLE);
		sem_unlock(sma, locknum);
		rcu_read_unlock();
		if (timeout)
			jiffies_left = (unsigned long)schedule_timeout((long)jiffies_left);
		else
			schedule();

		/* A waker removed the entry and did the operation already. */
		while ((error = __atomic_load_n(&queue.status, __ATOMIC_ACQUIRE)) == IN_WAKEUP)
			cpu_relax();
		if (error != -EINTR) {
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			goto out_free;
		}

		rcu_read_lock();
		sma = sem_obtain_lock(ns, semid, sops, (int)nsops, &locknum);
		while ((error = __atomic_load_n(&queue.status, __ATOMIC_ACQUIRE)) == IN_WAKEUP)
			cpu_relax();
		if (IS_ERR(sma)) {
			rcu_read_unlock();
			goto out_free;
		}
		if (error != -EINTR)
			goto out_unlock_free;
		if (timeout && jiffies_left == 0)
			error = -EAGAIN;
		if (error == -EINTR && !signal_pending(current))
			continue;
		unlink_queue(sma, &queue);
		break;
	}

out_unlock_free:
	sem_unlock(sma, locknum);
out_rcu_wakeup:
	rcu_read_unlock();
	wake_up_sem_queue_do(&tasks);
out_free:
	if (sops != fast_sops)
		kfree(sops);
	return error;
}

long sys_semop(int semid, struct sembuf __user *tsops, unsigned nsops)
{
	return sys_semtimedop(semid, tsops, nsops, nullptr);
}

/* ------------------------------------------------------------------
 * semctl
 */

static int count_semcnt(struct sem_array *sma, int semnum, bool count_zero)
{
	struct list_head *l;
	struct sem_queue *q;
	int semcnt = 0;

	l = count_zero ? &sma->sem_base[semnum].pending_const : &sma->sem_base[semnum].pending_alter;
	list_for_each_entry(q, l, list)
		semcnt++;	/* a single operation on this semaphore */

	list_for_each_entry(q, &sma->pending_alter, list) {
		struct sembuf *sop = q->blocking;

		if (sop->sem_num != semnum)
			continue;
		if (count_zero ? sop->sem_op == 0 : sop->sem_op < 0)
			semcnt++;
	}
	if (count_zero) {
		list_for_each_entry(q, &sma->pending_const, list) {
			if (q->blocking->sem_num == semnum && q->blocking->sem_op == 0)
				semcnt++;
		}
	}
	return semcnt;
}

static time64_t get_semotime(struct sem_array *sma)
{
	time64_t res = sma->sem_base[0].sem_otime;

	for (int i = 1; i < sma->sem_nsems; i++) {
		if (sma->sem_base[i].sem_otime > res)
			res = sma->sem_base[i].sem_otime;
	}
	return res;
}

static int semctl_info(struct ipc_namespace *ns, int cmd, void __user *p)
{
	struct seminfo seminfo;
	int max_id, err;

	err = security_sem_semctl(nullptr, cmd);
	if (err)
		return err;
	memset(&seminfo, 0, sizeof(seminfo));
	seminfo.semmni = ns->sc_semmni;
	seminfo.semmns = ns->sc_semmns;
	seminfo.semmsl = ns->sc_semmsl;
	seminfo.semopm = ns->sc_semopm;
	seminfo.semvmx = SEMVMX;
	seminfo.semmnu = 1024000000;
	seminfo.semmap = 1024000000;
	seminfo.semume = 500;
	down_read(&sem_ids(ns).rwsem);
	if (cmd == SEM_INFO) {
		seminfo.semusz = sem_ids(ns).in_use;
		seminfo.semaem = ns->used_sems;
	} else {
		seminfo.semusz = 20;
		seminfo.semaem = SEMVMX;
	}
	max_id = ipc_get_maxid(&sem_ids(ns));
	up_read(&sem_ids(ns).rwsem);
	if (copy_to_user(p, &seminfo, sizeof(seminfo)))
		return -EFAULT;
	return max_id < 0 ? 0 : max_id;
}

static int semctl_stat(struct ipc_namespace *ns, int semid, int cmd, void __user *p)
{
	struct semid64_ds tbuf;
	struct sem_array *sma;
	int id = 0, err;

	memset(&tbuf, 0, sizeof(tbuf));
	rcu_read_lock();
	/* By index for SEM_STAT, by full id otherwise. */
	sma = cmd == SEM_STAT ? sem_obtain_object(ns, semid) :
	                        sem_obtain_object_check(ns, semid);
	if (IS_ERR(sma)) {
		err = (int)PTR_ERR(sma);
		goto out_unlock;
	}
	if (cmd == SEM_STAT)
		id = sma->sem_perm.id;
	err = -EACCES;
	if (ipcperms(ns, &sma->sem_perm, 0444))
		goto out_unlock;
	err = security_sem_semctl(&sma->sem_perm, cmd);
	if (err)
		goto out_unlock;
	kernel_to_ipc64_perm(&sma->sem_perm, &tbuf.sem_perm);
	tbuf.sem_otime = get_semotime(sma);
	tbuf.sem_ctime = sma->sem_ctime;
	tbuf.sem_nsems = (unsigned long)sma->sem_nsems;
	rcu_read_unlock();
	if (copy_to_user(p, &tbuf, sizeof(tbuf)))
		return -EFAULT;
	return id;

out_unlock:
	rcu_read_unlock();
	return err;
}

static int semctl_setval(struct ipc_namespace *ns, int semid, int semnum, unsigned long arg)
	__no_thread_safety_analysis
{
	struct sem_undo *un;
	struct sem_array *sma;
	struct sem *curr;
	int err, val = (int)arg;
	LIST_HEAD(tasks);

	if (val > SEMVMX || val < 0)
		return -ERANGE;

	rcu_read_lock();
	sma = sem_obtain_object_check(ns, semid);
	if (IS_ERR(sma)) {
		rcu_read_unlock();
		return (int)PTR_ERR(sma);
	}
	if (semnum < 0 || semnum >= sma->sem_nsems) {
		rcu_read_unlock();
		return -EINVAL;
	}
	if (ipcperms(ns, &sma->sem_perm, 0222) || security_sem_semctl(&sma->sem_perm, SETVAL)) {
		rcu_read_unlock();
		return -EACCES;
	}

	sem_lock(sma, nullptr, -1);
	if (!ipc_valid_object(&sma->sem_perm)) {
		sem_unlock(sma, -1);
		rcu_read_unlock();
		return -EIDRM;
	}
	curr = &sma->sem_base[semnum];
	list_for_each_entry(un, &sma->list_id, list_id)
		un->semadj[semnum] = 0;
	curr->semval = val;
	curr->sempid = task_tgid_vnr(current);
	sma->sem_ctime = ktime_get_real_seconds();
	do_smart_update(sma, nullptr, 0, 0, &tasks);
	sem_unlock(sma, -1);
	rcu_read_unlock();
	wake_up_sem_queue_do(&tasks);
	err = 0;
	return err;
}

/* GETALL, SETALL, GETVAL, GETPID, GETNCNT and GETZCNT. */
static int semctl_main(struct ipc_namespace *ns, int semid, int semnum, int cmd, void __user *p)
	__no_thread_safety_analysis
{
	unsigned short fast_sem_io[SEMMSL_FAST];
	unsigned short *sem_io = fast_sem_io;
	struct sem_array *sma;
	struct sem *curr;
	int err, nsems;
	LIST_HEAD(tasks);

	rcu_read_lock();
	sma = sem_obtain_object_check(ns, semid);
	if (IS_ERR(sma)) {
		rcu_read_unlock();
		return (int)PTR_ERR(sma);
	}
	nsems = sma->sem_nsems;

	err = -EACCES;
	if (ipcperms(ns, &sma->sem_perm, cmd == SETALL ? 0222 : 0444))
		goto out_rcu_wakeup;
	err = security_sem_semctl(&sma->sem_perm, cmd);
	if (err)
		goto out_rcu_wakeup;

	err = -EACCES;
	switch (cmd) {
	case GETALL: {
		unsigned short __user *array = (unsigned short __user *)p;

		sem_lock(sma, nullptr, -1);
		if (!ipc_valid_object(&sma->sem_perm)) {
			err = -EIDRM;
			goto out_unlock;
		}
		if (nsems > SEMMSL_FAST) {
			if (!ipc_rcu_getref(sma)) {
				err = -EIDRM;
				goto out_unlock;
			}
			sem_unlock(sma, -1);
			rcu_read_unlock();
			sem_io = (unsigned short *)ipc_alloc((int)sizeof(unsigned short) * nsems);
			if (!sem_io) {
				ipc_rcu_putref(sma, sem_rcu_free);
				return -ENOMEM;
			}
			rcu_read_lock();
			sem_lock(sma, nullptr, -1);
			ipc_rcu_putref(sma, sem_rcu_free);
			if (!ipc_valid_object(&sma->sem_perm)) {
				err = -EIDRM;
				goto out_unlock;
			}
		}
		for (int i = 0; i < sma->sem_nsems; i++)
			sem_io[i] = (unsigned short)sma->sem_base[i].semval;
		sem_unlock(sma, -1);
		rcu_read_unlock();
		err = 0;
		if (copy_to_user(array, sem_io, (size_t)nsems * sizeof(unsigned short)))
			err = -EFAULT;
		goto out_free;
	}
	case SETALL: {
		struct sem_undo *un;

		if (!ipc_rcu_getref(sma)) {
			err = -EIDRM;
			goto out_rcu_wakeup;
		}
		rcu_read_unlock();
		if (nsems > SEMMSL_FAST) {
			sem_io = (unsigned short *)ipc_alloc((int)sizeof(unsigned short) * nsems);
			if (!sem_io) {
				ipc_rcu_putref(sma, sem_rcu_free);
				return -ENOMEM;
			}
		}
		if (copy_from_user(sem_io, p, (size_t)nsems * sizeof(unsigned short))) {
			ipc_rcu_putref(sma, sem_rcu_free);
			err = -EFAULT;
			goto out_free;
		}
		for (int i = 0; i < nsems; i++) {
			if (sem_io[i] > SEMVMX) {
				ipc_rcu_putref(sma, sem_rcu_free);
				err = -ERANGE;
				goto out_free;
			}
		}
		rcu_read_lock();
		sem_lock(sma, nullptr, -1);
		ipc_rcu_putref(sma, sem_rcu_free);
		if (!ipc_valid_object(&sma->sem_perm)) {
			err = -EIDRM;
			goto out_unlock;
		}
		for (int i = 0; i < nsems; i++) {
			sma->sem_base[i].semval = sem_io[i];
			sma->sem_base[i].sempid = task_tgid_vnr(current);
		}
		list_for_each_entry(un, &sma->list_id, list_id) {
			for (int i = 0; i < nsems; i++)
				un->semadj[i] = 0;
		}
		sma->sem_ctime = ktime_get_real_seconds();
		do_smart_update(sma, nullptr, 0, 0, &tasks);
		err = 0;
		goto out_unlock;
	}
	}

	/* GETVAL, GETPID, GETNCNT, GETZCNT: one semaphore. */
	err = -EINVAL;
	if (semnum < 0 || semnum >= nsems)
		goto out_rcu_wakeup;
	sem_lock(sma, nullptr, -1);
	if (!ipc_valid_object(&sma->sem_perm)) {
		err = -EIDRM;
		goto out_unlock;
	}
	curr = &sma->sem_base[semnum];
	switch (cmd) {
	case GETVAL:
		err = curr->semval;
		goto out_unlock;
	case GETPID:
		err = curr->sempid;
		goto out_unlock;
	case GETNCNT:
	case GETZCNT:
		printk_once(KERN_INFO
			    "semctl(GETNCNT/GETZCNT) is since 3.16 Single Unix Specification compliant.\n"
			    "The task %s (%d) triggered the difference, watch for misbehavior.\n",
			    current->comm, task_pid_nr(current));
		err = count_semcnt(sma, semnum, cmd == GETZCNT);
		goto out_unlock;
	}

out_unlock:
	sem_unlock(sma, -1);
out_rcu_wakeup:
	rcu_read_unlock();
	wake_up_sem_queue_do(&tasks);
out_free:
	if (sem_io != fast_sem_io)
		ipc_free(sem_io);
	return err;
}

/* IPC_RMID and IPC_SET. */
static int semctl_down(struct ipc_namespace *ns, int semid, int cmd, void __user *p)
	__no_thread_safety_analysis
{
	struct semid64_ds semid64 = {};
	struct kern_ipc_perm *ipcp;
	struct sem_array *sma;
	int err;

	if (cmd == IPC_SET && copy_from_user(&semid64, p, sizeof(semid64)))
		return -EFAULT;

	down_write(&sem_ids(ns).rwsem);
	rcu_read_lock();
	ipcp = ipcctl_pre_down_nolock(ns, &sem_ids(ns), semid, cmd, &semid64.sem_perm, 0);
	if (IS_ERR(ipcp)) {
		err = (int)PTR_ERR(ipcp);
		goto out_unlock1;
	}
	sma = container_of(ipcp, struct sem_array, sem_perm);
	err = security_sem_semctl(&sma->sem_perm, cmd);
	if (err)
		goto out_unlock1;

	switch (cmd) {
	case IPC_RMID:
		sem_lock(sma, nullptr, -1);
		freeary(ns, ipcp);	/* unlocks and leaves RCU */
		goto out_up;
	case IPC_SET:
		sem_lock(sma, nullptr, -1);
		err = ipc_update_perm(&semid64.sem_perm, ipcp);
		if (!err)
			sma->sem_ctime = ktime_get_real_seconds();
		sem_unlock(sma, -1);
		break;
	default:
		err = -EINVAL;
	}

out_unlock1:
	rcu_read_unlock();
out_up:
	up_write(&sem_ids(ns).rwsem);
	return err;
}

long sys_semctl(int semid, int semnum, int cmd, unsigned long arg)
{
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;
	void __user *p = (void __user *)arg;

	if (semid < 0)
		return -EINVAL;
	switch (cmd) {
	case IPC_INFO:
	case SEM_INFO:
		return semctl_info(ns, cmd, p);
	case IPC_STAT:
	case SEM_STAT:
		return semctl_stat(ns, semid, cmd, p);
	case GETALL:
	case GETVAL:
	case GETPID:
	case GETNCNT:
	case GETZCNT:
	case SETALL:
		return semctl_main(ns, semid, semnum, cmd, p);
	case SETVAL:
		return semctl_setval(ns, semid, semnum, arg);
	case IPC_RMID:
	case IPC_SET:
		return semctl_down(ns, semid, cmd, p);
	default:
		return -EINVAL;
	}
}

/* ------------------------------------------------------------------
 * Namespaces and /proc/sysvipc/sem
 */

void sem_init_ns(struct ipc_namespace *ns)
{
	ns->sc_semmsl = 32000;
	ns->sc_semmns = 1024000000;
	ns->sc_semopm = 500;
	ns->sc_semmni = 32000;
	ns->used_sems = 0;
	ipc_init_ids(&ns->ids[IPC_SEM_IDS]);
}

static void freeary_locked(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp)
	__no_thread_safety_analysis
{
	struct sem_array *sma = container_of(ipcp, struct sem_array, sem_perm);

	/* free_ipcs took the global lock; complex mode is still needed. */
	complexmode_enter(sma);
	freeary(ns, ipcp);
}

void sem_exit_ns(struct ipc_namespace *ns)
{
	free_ipcs(ns, &sem_ids(ns), freeary_locked);
	idr_destroy(&ns->ids[IPC_SEM_IDS].ipcs_idr);
}

static int sysvipc_sem_proc_show(struct seq_file *s, void *it)
{
	struct user_namespace *user_ns = seq_user_ns(s);
	struct kern_ipc_perm *ipcp = (struct kern_ipc_perm *)it;
	struct sem_array *sma = container_of(ipcp, struct sem_array, sem_perm);
	time64_t sem_otime;

	/* The common code holds the global lock; the per-semaphore times are
	 * read in complex mode. */
	complexmode_enter(sma);
	sem_otime = get_semotime(sma);
	seq_printf(s, "%10d %10d  %4o %10u %5u %5u %5u %5u %10lu %10lu\n", sma->sem_perm.key,
		   sma->sem_perm.id, sma->sem_perm.mode, (unsigned)sma->sem_nsems,
		   from_kuid_munged(user_ns, sma->sem_perm.uid),
		   from_kgid_munged(user_ns, sma->sem_perm.gid),
		   from_kuid_munged(user_ns, sma->sem_perm.cuid),
		   from_kgid_munged(user_ns, sma->sem_perm.cgid), (unsigned long)sem_otime,
		   (unsigned long)sma->sem_ctime);
	complexmode_tryleave(sma);
	return 0;
}

void sem_init(void)
{
	sem_init_ns(&init_ipc_ns);
	ipc_init_proc_interface("sysvipc/sem",
				"       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n",
				IPC_SEM_IDS, sysvipc_sem_proc_show);
}

KOVRA_END_DECLS
