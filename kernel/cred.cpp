/* Task credentials.  A published record is never written: a task that
 * changes identity prepares a private copy, edits it and commits it; other
 * tasks read a task's records under RCU, and a record is freed only a
 * grace period after its last reference went. */
#include <kovra/cred.h>
#include <kovra/start.h>
#include <kovra/sched_user.h>
#include <kovra/user_namespace.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/security.h>
#include <kovra/key.h>
#include <kovra/cn_proc.h>
#include <kovra/binfmts.h>
#include <kovra/fs.h>
#include <uapi/kovra/sched.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

static struct kmem_cache *cred_jar;

struct group_info init_groups = { { 2 }, 0 };

struct cred init_cred = {
	.usage = { 4 },
	.cap_permitted = CAP_FULL_SET,
	.cap_effective = CAP_FULL_SET,
	.cap_bset = CAP_FULL_SET,
	.user = &root_user,
	.user_ns = &init_user_ns,
	.group_info = &init_groups,
};
EXPORT_SYMBOL(init_cred);

const struct cred *current_cred(void)
{
	return rcu_dereference_protected(get_current()->cred, 1);
}
EXPORT_SYMBOL(current_cred);

const struct cred *current_real_cred(void)
{
	return rcu_dereference_protected(get_current()->real_cred, 1);
}

static void put_cred_rcu(struct rcu_head *rcu)
{
	struct cred *cred = container_of(rcu, struct cred, rcu);
	int usage = cred->usage.read_relaxed();

	if (usage != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %d\n", cred, usage);

	security_cred_free(cred);
	key_put(cred->session_keyring);
	key_put(cred->process_keyring);
	key_put(cred->thread_keyring);
	key_put(cred->request_key_auth);
	if (cred->group_info)
		put_group_info(cred->group_info);
	free_uid(cred->user);
	put_user_ns(cred->user_ns);
	kmem_cache_free(cred_jar, cred);
}

void __put_cred(struct cred *cred)
{
	struct task_struct *me = get_current();

	BUG_ON(cred->usage.read_relaxed() != 0);
	BUG_ON(cred == me->cred);
	BUG_ON(cred == me->real_cred);
	call_rcu_sched(&cred->rcu, put_cred_rcu);
}
EXPORT_SYMBOL(__put_cred);

void exit_creds(struct task_struct *tsk)
{
	const struct cred *cred = tsk->real_cred;

	tsk->real_cred = nullptr;
	put_cred(cred);
	cred = tsk->cred;
	tsk->cred = nullptr;
	put_cred(cred);
}

const struct cred *get_task_cred(struct task_struct *task)
{
	const struct cred *cred;

	rcu_read_lock();
	for (;;) {
		cred = rcu_dereference(task->real_cred);
		BUG_ON(!cred);
		struct cred *c = const_cast<struct cred *>(cred);

		/* A count of 0 means the record is on its way out: the task
		 * has published a new one meanwhile, read that. */
		if (c->usage.inc_not_zero_acquire())
			break;
	}
	rcu_read_unlock();
	return cred;
}
EXPORT_SYMBOL(get_task_cred);

struct cred *cred_alloc_blank(void)
{
	struct cred *new_ = (struct cred *)kmem_cache_zalloc(cred_jar, GFP_KERNEL);

	if (!new_)
		return nullptr;
	new_->usage.set_relaxed(1);
	if (security_cred_alloc_blank(new_, GFP_KERNEL) < 0) {
		abort_creds(new_);
		return nullptr;
	}
	return new_;
}

/* References on everything a copied record points to. */
static void get_cred_members(struct cred *new_)
{
	get_group_info(new_->group_info);
	get_uid(new_->user);
	get_user_ns(new_->user_ns);
}

struct cred *prepare_creds(void)
{
	const struct cred *old = current_cred();
	struct cred *new_ = (struct cred *)kmem_cache_alloc(cred_jar, GFP_KERNEL);

	if (!new_)
		return nullptr;
	memcpy(new_, old, sizeof(*new_));
	new_->usage.set_relaxed(1);
	get_cred_members(new_);
	key_get(new_->session_keyring);
	key_get(new_->process_keyring);
	key_get(new_->thread_keyring);
	key_get(new_->request_key_auth);
	new_->security = nullptr;
	if (security_prepare_creds(new_, old, GFP_KERNEL) < 0) {
		abort_creds(new_);
		return nullptr;
	}
	return new_;
}
EXPORT_SYMBOL(prepare_creds);

struct cred *prepare_exec_creds(void)
{
	struct cred *new_ = prepare_creds();

	if (!new_)
		return nullptr;
	/* A new program keeps the session, but its threads and process start
	 * without keyrings of their own. */
	key_put(new_->thread_keyring);
	new_->thread_keyring = nullptr;
	key_put(new_->process_keyring);
	new_->process_keyring = nullptr;
	return new_;
}

struct cred *prepare_kernel_cred(struct task_struct *daemon)
{
	const struct cred *old;
	struct cred *new_ = (struct cred *)kmem_cache_alloc(cred_jar, GFP_KERNEL);

	if (!new_)
		return nullptr;
	old = daemon ? get_task_cred(daemon) : get_cred(&init_cred);
	memcpy(new_, old, sizeof(*new_));
	new_->usage.set_relaxed(1);
	get_cred_members(new_);
	new_->session_keyring = nullptr;
	new_->process_keyring = nullptr;
	new_->thread_keyring = nullptr;
	new_->request_key_auth = nullptr;
	new_->jit_keyring = 1;	/* the thread keyring */
	new_->security = nullptr;
	if (security_prepare_creds(new_, old, GFP_KERNEL) < 0) {
		put_cred(new_);
		put_cred(old);
		return nullptr;
	}
	put_cred(old);
	return new_;
}
EXPORT_SYMBOL(prepare_kernel_cred);

int copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	struct cred *new_;
	int ret;

	if (!p->cred->thread_keyring && (clone_flags & CLONE_THREAD)) {
		/* A thread without a keyring of its own shares the record. */
		get_cred(p->cred);
		p->real_cred = get_cred(p->cred);
		p->cred->user->processes.inc_relaxed();
		return 0;
	}

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;

	if (clone_flags & CLONE_NEWUSER) {
		ret = create_user_ns(new_);
		if (ret < 0) {
			put_cred(new_);
			return ret;
		}
	}

	if (new_->thread_keyring) {
		key_put(new_->thread_keyring);
		new_->thread_keyring = nullptr;
		if (clone_flags & CLONE_THREAD)
			(void)install_thread_keyring_to_cred(new_);
	}
	/* Only the threads of one process share its process keyring. */
	if (!(clone_flags & CLONE_THREAD)) {
		key_put(new_->process_keyring);
		new_->process_keyring = nullptr;
	}

	new_->user->processes.inc_relaxed();
	p->cred = p->real_cred = get_cred(new_);
	return 0;
}

/* Whether the namespace set's permitted capabilities of new_ are within
 * those of old: the creator of a namespace holds every capability in it. */
static bool cred_cap_issubset(const struct cred *set, const struct cred *subset)
{
	const struct user_namespace *set_ns = set->user_ns;
	const struct user_namespace *subset_ns = subset->user_ns;

	if (set_ns == subset_ns) {
		for (int i = 0; i < _KERNEL_CAPABILITY_U32S; i++)
			if (subset->cap_permitted.cap[i] & ~set->cap_permitted.cap[i])
				return false;
		return true;
	}
	for (; subset_ns != &init_user_ns; subset_ns = subset_ns->parent) {
		if (subset_ns->parent == set_ns && uid_eq(subset_ns->owner, set->euid))
			return true;
	}
	return false;
}

int commit_creds(struct cred *new_)
{
	struct task_struct *task = get_current();
	const struct cred *old = task->real_cred;

	BUG_ON(task->cred != old);
	BUG_ON(new_->usage.read_relaxed() < 1);

	get_cred(new_);

	if (!uid_eq(old->euid, new_->euid) || !gid_eq(old->egid, new_->egid) ||
	    !uid_eq(old->fsuid, new_->fsuid) || !gid_eq(old->fsgid, new_->fsgid) ||
	    !cred_cap_issubset(old, new_)) {
		if (task->mm)
			set_dumpable(task->mm, suid_dumpable);
		task->pdeath_signal = 0;
		/* Both are seen before anyone can see the new identity. */
		__atomic_thread_fence(__ATOMIC_RELEASE);
	}

	if (!uid_eq(new_->fsuid, old->fsuid))
		key_fsuid_changed(task);
	if (!gid_eq(new_->fsgid, old->fsgid))
		key_fsgid_changed(task);

	if (new_->user != old->user)
		new_->user->processes.inc_relaxed();
	rcu_assign_pointer(task->real_cred, (const struct cred *)new_);
	rcu_assign_pointer(task->cred, (const struct cred *)new_);
	if (new_->user != old->user)
		old->user->processes.dec_relaxed();

	if (!uid_eq(new_->uid, old->uid) || !uid_eq(new_->euid, old->euid) ||
	    !uid_eq(new_->suid, old->suid) || !uid_eq(new_->fsuid, old->fsuid))
		proc_id_connector(task, PROC_EVENT_UID);
	if (!gid_eq(new_->gid, old->gid) || !gid_eq(new_->egid, old->egid) ||
	    !gid_eq(new_->sgid, old->sgid) || !gid_eq(new_->fsgid, old->fsgid))
		proc_id_connector(task, PROC_EVENT_GID);

	/* One reference for each of the task's two pointers. */
	put_cred(old);
	put_cred(old);
	return 0;
}
EXPORT_SYMBOL(commit_creds);

void abort_creds(struct cred *new_)
{
	BUG_ON(new_->usage.read_relaxed() < 1);
	put_cred(new_);
}
EXPORT_SYMBOL(abort_creds);

const struct cred *override_creds(const struct cred *new_)
{
	struct task_struct *me = get_current();
	const struct cred *old = me->cred;

	get_cred(new_);
	rcu_assign_pointer(me->cred, new_);
	return old;
}
EXPORT_SYMBOL(override_creds);

void revert_creds(const struct cred *old)
{
	struct task_struct *me = get_current();
	const struct cred *override = me->cred;

	rcu_assign_pointer(me->cred, old);
	put_cred(override);
}
EXPORT_SYMBOL(revert_creds);

int set_security_override(struct cred *new_, u32 secid)
{
	return security_kernel_act_as(new_, secid);
}
EXPORT_SYMBOL(set_security_override);

int set_security_override_from_ctx(struct cred *new_, const char *secctx)
{
	u32 secid;
	int ret = security_secctx_to_secid(secctx, (u32)strlen(secctx), &secid);

	if (ret < 0)
		return ret;
	return set_security_override(new_, secid);
}
EXPORT_SYMBOL(set_security_override_from_ctx);

int set_create_files_as(struct cred *new_, struct inode *inode)
{
	if (!uid_valid(inode->i_uid) || !gid_valid(inode->i_gid))
		return -EINVAL;
	new_->fsuid = inode->i_uid;
	new_->fsgid = inode->i_gid;
	return security_kernel_create_files_as(new_, inode);
}
EXPORT_SYMBOL(set_create_files_as);

void cred_init(void)
{
	cred_jar = kmem_cache_create("cred_jar", sizeof(struct cred), 0,
				     SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED,
				     nullptr);
}

KOVRA_END_DECLS
