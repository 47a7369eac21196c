/* The registry of System V IPC objects shared by message queues,
 * semaphore sets and shared-memory segments.
 *
 * An identifier is sequence * 32768 + slot: the slot finds the object in
 * the namespace's id map, the sequence tells a stale identifier of a
 * removed object from the live object that now uses its slot.  Lookups
 * run under RCU without the registry lock; creation and removal hold the
 * registry's rwsem for writing, then the object's spin lock. */
#include "util.h"
#include <kovra/audit.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/nsproxy.h>
#include <kovra/proc_fs.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/ipc.h>

static_assert(sizeof(struct ipc64_perm) == 48);
static_assert(offsetof(struct ipc64_perm, mode) == 20 && offsetof(struct ipc64_perm, seq) == 26 &&
	      offsetof(struct ipc64_perm, __unused1) == 32);
static_assert(offsetof(struct ipc_perm, seq) == 24);

KOVRA_BEGIN_DECLS

/* The hidden header in front of every object. */
struct ipc_rcu {
	struct rcu_head rcu;
	atomic_t refcount;
} __attribute__((aligned(64)));

static struct ipc_rcu *container_of_rcu(void *ptr)
{
	return (struct ipc_rcu *)ptr - 1;
}

void ipc_init_ids(struct ipc_ids *ids)
{
	ids->in_use = 0;
	ids->seq = 0;
	ids->next_id = -1;
	init_rwsem(&ids->rwsem);
	idr_init(&ids->ipcs_idr);
}

/* Returns with the new object locked, which the creator releases. */
int ipc_addid(struct ipc_ids *ids, struct kern_ipc_perm *new_, int limit)
	__no_thread_safety_analysis
{
	int id, start;

	if (limit > IPCMNI)
		limit = IPCMNI;
	if (ids->in_use >= limit)
		return -ENOSPC;

	idr_preload(GFP_KERNEL);
	spin_lock_init(&new_->lock);
	new_->deleted = false;
	rcu_read_lock();
	spin_lock(&new_->lock);

	new_->cuid = new_->uid = current_euid();
	new_->gid = new_->cgid = current_egid();

	start = ids->next_id < 0 ? 0 : ipcid_to_idx(ids->next_id);
	id = idr_alloc(&ids->ipcs_idr, new_, start, IPCMNI, GFP_NOWAIT);
	idr_preload_end();
	if (id < 0) {
		spin_unlock(&new_->lock);
		rcu_read_unlock();
		return id;
	}

	ids->in_use++;
	if (ids->next_id < 0) {
		new_->seq = ids->seq++;
	} else {
		new_->seq = (unsigned long)(ids->next_id >> 15);
		ids->next_id = -1;
	}
	new_->id = (int)((u32)new_->seq * IPCMNI + (u32)id);
	return id;
}

void ipc_rmid(struct ipc_ids *ids, struct kern_ipc_perm *ipcp)
{
	idr_remove(&ids->ipcs_idr, ipcid_to_idx(ipcp->id));
	ids->in_use--;
	ipcp->deleted = true;
}

struct kern_ipc_perm *ipc_obtain_object_idr(struct ipc_ids *ids, int id)
{
	struct kern_ipc_perm *out;

	out = (struct kern_ipc_perm *)idr_find(&ids->ipcs_idr, ipcid_to_idx(id));
	if (!out)
		return (struct kern_ipc_perm *)ERR_PTR(-EINVAL);
	return out;
}

struct kern_ipc_perm *ipc_obtain_object_check(struct ipc_ids *ids, int id)
{
	struct kern_ipc_perm *out = ipc_obtain_object_idr(ids, id);

	if (IS_ERR(out))
		return out;
	if (ipc_checkid(out, id))
		return (struct kern_ipc_perm *)ERR_PTR(-EINVAL);
	return out;
}

struct kern_ipc_perm *ipc_lock(struct ipc_ids *ids, int id) __no_thread_safety_analysis
{
	struct kern_ipc_perm *out;

	rcu_read_lock();
	out = ipc_obtain_object_idr(ids, id);
	if (IS_ERR(out)) {
		rcu_read_unlock();
		return out;
	}
	spin_lock(&out->lock);
	if (ipc_valid_object(out))
		return out;
	spin_unlock(&out->lock);
	rcu_read_unlock();
	return (struct kern_ipc_perm *)ERR_PTR(-EIDRM);
}

int ipc_get_maxid(struct ipc_ids *ids)
{
	int total, id, max_id = -1;

	if (ids->in_use == 0)
		return -1;
	if (ids->in_use == IPCMNI)
		return IPCMNI - 1;
	for (id = 0, total = 0; id < IPCMNI && total < ids->in_use; id++) {
		if (idr_find(&ids->ipcs_idr, id)) {
			max_id = id;
			total++;
		}
	}
	return max_id;
}

/* The first object with the key, locked, or null.  Writer rwsem held. */
static struct kern_ipc_perm *ipc_findkey(struct ipc_ids *ids, s32 key) __no_thread_safety_analysis
{
	struct kern_ipc_perm *ipc;
	int next_id, total;

	for (total = 0, next_id = 0; total < ids->in_use && next_id < IPCMNI; next_id++) {
		ipc = (struct kern_ipc_perm *)idr_find(&ids->ipcs_idr, next_id);
		if (!ipc)
			continue;
		if (ipc->key != key) {
			total++;
			continue;
		}
		rcu_read_lock();
		ipc_lock_object(ipc);
		return ipc;
	}
	return nullptr;
}

int ipcget(struct ipc_namespace *ns, struct ipc_ids *ids, const struct ipc_ops *ops,
	   struct ipc_params *params)
{
	struct kern_ipc_perm *ipcp;
	int flg = params->flg;
	int err;

	down_write(&ids->rwsem);
	if (params->key == IPC_PRIVATE) {
		err = ops->getnew(ns, params);
		up_write(&ids->rwsem);
		return err;
	}
	ipcp = ipc_findkey(ids, params->key);
	if (!ipcp) {
		err = (flg & IPC_CREAT) ? ops->getnew(ns, params) : -ENOENT;
	} else {
		if ((flg & IPC_CREAT) && (flg & IPC_EXCL))
			err = -EEXIST;
		else if (ops->more_checks && (err = ops->more_checks(ipcp, params)))
			;
		else if (ipcperms(ns, ipcp, (short)flg))
			err = -EACCES;
		else if (!(err = ops->associate(ipcp, flg)))
			err = ipcp->id;
		ipc_unlock(ipcp);
	}
	up_write(&ids->rwsem);
	return err;
}

int ipcperms(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp, short flag)
{
	kuid_t euid = current_euid();
	int requested_mode, granted_mode;

	if (!audit_dummy_context())
		__audit_ipc_obj(ipcp);
	requested_mode = (flag >> 6) | (flag >> 3) | flag;
	granted_mode = ipcp->mode;
	if (euid.val == ipcp->cuid.val || euid.val == ipcp->uid.val)
		granted_mode >>= 6;
	else if (in_group_p(ipcp->cgid) || in_group_p(ipcp->gid))
		granted_mode >>= 3;
	if ((requested_mode & ~granted_mode & 0007) && !ns_capable(ns->user_ns, CAP_IPC_OWNER))
		return -1;
	return security_ipc_permission(ipcp, flag);
}

void kernel_to_ipc64_perm(struct kern_ipc_perm *in, struct ipc64_perm *out)
{
	struct user_namespace *user_ns = current_user_ns();

	out->key = in->key;
	out->uid = from_kuid_munged(user_ns, in->uid);
	out->gid = from_kgid_munged(user_ns, in->gid);
	out->cuid = from_kuid_munged(user_ns, in->cuid);
	out->cgid = from_kgid_munged(user_ns, in->cgid);
	out->mode = in->mode;
	out->seq = (u16)in->seq;
}

void ipc64_perm_to_ipc_perm(struct ipc64_perm *in, struct ipc_perm *out)
{
	out->key = in->key;
	out->uid = in->uid;
	out->gid = in->gid;
	out->cuid = in->cuid;
	out->cgid = in->cgid;
	out->mode = in->mode;
	out->seq = in->seq;
}

int ipc_update_perm(struct ipc64_perm *in, struct kern_ipc_perm *out)
{
	kuid_t uid = make_kuid(current_user_ns(), in->uid);
	kgid_t gid = make_kgid(current_user_ns(), in->gid);

	if (!uid_valid(uid) || !gid_valid(gid))
		return -EINVAL;
	out->uid = uid;
	out->gid = gid;
	out->mode = (umode_t)((out->mode & ~0777) | (in->mode & 0777));
	return 0;
}

struct kern_ipc_perm *ipcctl_pre_down_nolock(struct ipc_namespace *ns, struct ipc_ids *ids,
					     int id, int cmd, struct ipc64_perm *perm,
					     int extra_perm)
{
	kuid_t euid = current_euid();
	struct kern_ipc_perm *ipcp;

	ipcp = ipc_obtain_object_check(ids, id);
	if (IS_ERR(ipcp))
		return ipcp;
	if (!audit_dummy_context()) {
		__audit_ipc_obj(ipcp);
		if (cmd == IPC_SET)
			__audit_ipc_set_perm((unsigned long)extra_perm,
					     make_kuid(current_user_ns(), perm->uid),
					     make_kgid(current_user_ns(), perm->gid),
					     (umode_t)perm->mode);
	}
	if (euid.val == ipcp->cuid.val || euid.val == ipcp->uid.val ||
	    ns_capable(ns->user_ns, CAP_SYS_ADMIN))
		return ipcp;
	return (struct kern_ipc_perm *)ERR_PTR(-EPERM);
}

void *ipc_alloc(int size)
{
	if (size > (int)PAGE_SIZE)
		return vmalloc((unsigned long)size);
	return kmalloc((size_t)size, GFP_KERNEL);
}

void ipc_free(void *ptr)
{
	if (is_vmalloc_addr(ptr))
		vfree(ptr);
	else
		kfree(ptr);
}

void *ipc_rcu_alloc(int size)
{
	struct ipc_rcu *out = (struct ipc_rcu *)ipc_alloc((int)sizeof(struct ipc_rcu) + size);

	if (!out)
		return nullptr;
	out->refcount.set(1);
	return out + 1;
}

int ipc_rcu_getref(void *ptr)
{
	return container_of_rcu(ptr)->refcount.inc_not_zero();
}

void ipc_rcu_putref(void *ptr, void (*func)(struct rcu_head *head))
{
	struct ipc_rcu *p = container_of_rcu(ptr);

	if (!p->refcount.dec_and_test())
		return;
	call_rcu_sched(&p->rcu, func);
}

void ipc_rcu_free(struct rcu_head *head)
{
	ipc_free(container_of(head, struct ipc_rcu, rcu));
}

void *ipc_rcu_to_object(struct rcu_head *head)
{
	return container_of(head, struct ipc_rcu, rcu) + 1;
}

void free_ipcs(struct ipc_namespace *ns, struct ipc_ids *ids,
	       void (*free)(struct ipc_namespace *, struct kern_ipc_perm *))
	__no_thread_safety_analysis
{
	struct kern_ipc_perm *perm;
	int next_id, total, in_use;

	down_write(&ids->rwsem);
	in_use = ids->in_use;
	for (total = 0, next_id = 0; total < in_use && next_id < IPCMNI; next_id++) {
		perm = (struct kern_ipc_perm *)idr_find(&ids->ipcs_idr, next_id);
		if (!perm)
			continue;
		rcu_read_lock();
		ipc_lock_object(perm);
		free(ns, perm);
		total++;
	}
	up_write(&ids->rwsem);
}

/* ------------------------------------------------------------------
 * /proc/sysvipc
 */

struct ipc_proc_iface {
	const char *path;
	const char *header;
	int ids;
	int (*show)(struct seq_file *, void *);
};

struct ipc_proc_iter {
	struct ipc_namespace *ns;
	struct ipc_proc_iface *iface;
};

/* The first object at or above slot pos, locked, with *new_pos past it. */
static struct kern_ipc_perm *sysvipc_find_ipc(struct ipc_ids *ids, loff_t pos, loff_t *new_pos)
	__no_thread_safety_analysis
{
	struct kern_ipc_perm *ipc;
	int total, id;

	total = 0;
	for (id = 0; id < pos && total < ids->in_use; id++) {
		if (idr_find(&ids->ipcs_idr, id))
			total++;
	}
	if (total >= ids->in_use)
		return nullptr;
	for (; pos < IPCMNI; pos++) {
		ipc = (struct kern_ipc_perm *)idr_find(&ids->ipcs_idr, (int)pos);
		if (ipc) {
			*new_pos = pos + 1;
			rcu_read_lock();
			ipc_lock_object(ipc);
			return ipc;
		}
	}
	return nullptr;
}

static void *sysvipc_proc_next(struct seq_file *s, void *it, loff_t *pos)
	__no_thread_safety_analysis
{
	struct ipc_proc_iter *iter = (struct ipc_proc_iter *)s->private_;
	struct ipc_ids *ids = &iter->ns->ids[iter->iface->ids];

	if (it && it != SEQ_START_TOKEN)
		ipc_unlock((struct kern_ipc_perm *)it);
	return sysvipc_find_ipc(ids, *pos, pos);
}

static void *sysvipc_proc_start(struct seq_file *s, loff_t *pos) __no_thread_safety_analysis
{
	struct ipc_proc_iter *iter = (struct ipc_proc_iter *)s->private_;
	struct ipc_ids *ids = &iter->ns->ids[iter->iface->ids];

	down_read(&ids->rwsem);
	if (*pos < 0)
		return nullptr;
	if (*pos == 0)
		return SEQ_START_TOKEN;
	return sysvipc_find_ipc(ids, *pos - 1, pos);
}

static void sysvipc_proc_stop(struct seq_file *s, void *it) __no_thread_safety_analysis
{
	struct ipc_proc_iter *iter = (struct ipc_proc_iter *)s->private_;
	struct ipc_ids *ids = &iter->ns->ids[iter->iface->ids];

	if (it && it != SEQ_START_TOKEN)
		ipc_unlock((struct kern_ipc_perm *)it);
	up_read(&ids->rwsem);
}

static int sysvipc_proc_show(struct seq_file *s, void *it)
{
	struct ipc_proc_iter *iter = (struct ipc_proc_iter *)s->private_;

	if (it == SEQ_START_TOKEN) {
		seq_puts(s, iter->iface->header);
		return 0;
	}
	return iter->iface->show(s, it);
}

static const struct seq_operations sysvipc_proc_seqops = {
	.start = sysvipc_proc_start,
	.stop = sysvipc_proc_stop,
	.next = sysvipc_proc_next,
	.show = sysvipc_proc_show,
};

static int sysvipc_proc_open(struct inode *inode, struct file *file)
{
	struct ipc_proc_iter *iter;

	iter = (struct ipc_proc_iter *)__seq_open_private(file, &sysvipc_proc_seqops,
							  sizeof(*iter));
	if (!iter)
		return -ENOMEM;
	iter->iface = (struct ipc_proc_iface *)PDE_DATA(inode);
	iter->ns = get_ipc_ns(current->nsproxy->ipc_ns);
	return 0;
}

static int sysvipc_proc_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct ipc_proc_iter *iter = (struct ipc_proc_iter *)seq->private_;

	put_ipc_ns(iter->ns);
	return seq_release_private(inode, file);
}

static const struct file_operations sysvipc_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sysvipc_proc_open,
	.release = sysvipc_proc_release,
};

void ipc_init_proc_interface(const char *path, const char *header, int ids,
			     int (*show)(struct seq_file *, void *))
{
	struct ipc_proc_iface *iface;

	iface = (struct ipc_proc_iface *)kmalloc(sizeof(*iface), GFP_KERNEL);
	if (!iface)
		return;
	iface->path = path;
	iface->header = header;
	iface->ids = ids;
	iface->show = show;
	if (!proc_create_data(path, 0444, nullptr, &sysvipc_proc_fops, iface))
		kfree(iface);
}

KOVRA_END_DECLS
