/* Namespace sets: tasks that live in the same namespaces share one counted
 * bundle; fork, unshare and setns build a new one and switch to it.  A
 * published bundle is never changed. */
#include <kovra/nsproxy.h>
#include <kovra/utsname.h>
#include <kovra/ipc_namespace.h>
#include <kovra/pid_namespace.h>
#include <kovra/net_namespace.h>
#include <kovra/mount.h>
#include <kovra/cgroup.h>
#include <kovra/proc_ns.h>
#include <kovra/user_namespace.h>
#include <kovra/capability.h>
#include <kovra/sched.h>
#include <kovra/task_lock.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <uapi/kovra/sched.h>

KOVRA_BEGIN_DECLS

static struct kmem_cache *nsproxy_cachep;

struct nsproxy init_nsproxy = {
	.count = { 1 },
	.uts_ns = &init_uts_ns,
	.ipc_ns = &init_ipc_ns,
	.pid_ns_for_children = &init_pid_ns,
	.net_ns = &init_net,
	.cgroup_ns = &init_cgroup_ns,
};

static struct nsproxy *create_nsproxy(void)
{
	struct nsproxy *nsproxy = (struct nsproxy *)kmem_cache_alloc(nsproxy_cachep, GFP_KERNEL);

	if (nsproxy)
		nsproxy->count.set_relaxed(1);
	return nsproxy;
}

struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk,
				      struct user_namespace *user_ns, struct fs_struct *new_fs)
{
	struct nsproxy *new_nsp;
	long err;

	new_nsp = create_nsproxy();
	if (!new_nsp)
		return (struct nsproxy *)ERR_PTR(-ENOMEM);

	new_nsp->mnt_ns = copy_mnt_ns(flags, tsk->nsproxy->mnt_ns, user_ns, new_fs);
	if (IS_ERR(new_nsp->mnt_ns)) {
		err = PTR_ERR(new_nsp->mnt_ns);
		goto out_ns;
	}
	new_nsp->uts_ns = copy_utsname(flags, user_ns, tsk->nsproxy->uts_ns);
	if (IS_ERR(new_nsp->uts_ns)) {
		err = PTR_ERR(new_nsp->uts_ns);
		goto out_uts;
	}
	new_nsp->ipc_ns = copy_ipcs(flags, user_ns, tsk->nsproxy->ipc_ns);
	if (IS_ERR(new_nsp->ipc_ns)) {
		err = PTR_ERR(new_nsp->ipc_ns);
		goto out_ipc;
	}
	new_nsp->pid_ns_for_children =
		copy_pid_ns(flags, user_ns, tsk->nsproxy->pid_ns_for_children);
	if (IS_ERR(new_nsp->pid_ns_for_children)) {
		err = PTR_ERR(new_nsp->pid_ns_for_children);
		goto out_pid;
	}
	new_nsp->cgroup_ns = copy_cgroup_ns(flags, user_ns, tsk->nsproxy->cgroup_ns);
	if (IS_ERR(new_nsp->cgroup_ns)) {
		err = PTR_ERR(new_nsp->cgroup_ns);
		goto out_cgroup;
	}
	new_nsp->net_ns = copy_net_ns(flags, user_ns, tsk->nsproxy->net_ns);
	if (IS_ERR(new_nsp->net_ns)) {
		err = PTR_ERR(new_nsp->net_ns);
		goto out_net;
	}
	return new_nsp;

out_net:
	put_cgroup_ns(new_nsp->cgroup_ns);
out_cgroup:
	if (new_nsp->pid_ns_for_children)
		put_pid_ns(new_nsp->pid_ns_for_children);
out_pid:
	if (new_nsp->ipc_ns)
		put_ipc_ns(new_nsp->ipc_ns);
out_ipc:
	if (new_nsp->uts_ns)
		put_uts_ns(new_nsp->uts_ns);
out_uts:
	if (new_nsp->mnt_ns)
		put_mnt_ns(new_nsp->mnt_ns);
out_ns:
	kmem_cache_free(nsproxy_cachep, new_nsp);
	return (struct nsproxy *)ERR_PTR(err);
}

int copy_namespaces(unsigned long flags, struct task_struct *tsk)
{
	struct nsproxy *old_ns = tsk->nsproxy;
	struct user_namespace *user_ns = tsk->real_cred->user_ns;
	struct nsproxy *new_ns;

	if (!(flags & CLONE_NEWNS_MASK_NSPROXY)) {
		get_nsproxy(old_ns);
		return 0;
	}
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	/* A new IPC namespace cannot share semaphore undo lists with the old
	 * one. */
	if ((flags & (CLONE_NEWIPC | CLONE_SYSVSEM)) == (CLONE_NEWIPC | CLONE_SYSVSEM))
		return -EINVAL;

	new_ns = create_new_namespaces(flags, tsk, user_ns, tsk->fs);
	if (IS_ERR(new_ns))
		return (int)PTR_ERR(new_ns);
	tsk->nsproxy = new_ns;	/* the task does not run yet */
	return 0;
}

void free_nsproxy(struct nsproxy *ns)
{
	if (ns->mnt_ns)
		put_mnt_ns(ns->mnt_ns);
	if (ns->uts_ns)
		put_uts_ns(ns->uts_ns);
	if (ns->ipc_ns)
		put_ipc_ns(ns->ipc_ns);
	if (ns->pid_ns_for_children)
		put_pid_ns(ns->pid_ns_for_children);
	if (ns->cgroup_ns)
		put_cgroup_ns(ns->cgroup_ns);
	put_net(ns->net_ns);
	kmem_cache_free(nsproxy_cachep, ns);
}

int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp,
			       struct cred *new_cred, struct fs_struct *new_fs)
{
	struct user_namespace *user_ns;
	struct nsproxy *nsp;

	if (!(unshare_flags & CLONE_NEWNS_MASK_NSPROXY))
		return 0;
	user_ns = new_cred ? new_cred->user_ns : current_user_ns();
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	nsp = create_new_namespaces(unshare_flags, current, user_ns,
				    new_fs ? new_fs : current->fs);
	if (IS_ERR(nsp))
		return (int)PTR_ERR(nsp);
	*new_nsp = nsp;
	return 0;
}

void switch_task_namespaces(struct task_struct *p, struct nsproxy *new_)
{
	struct nsproxy *ns;

	cond_resched();
	task_lock(p);
	ns = p->nsproxy;
	p->nsproxy = new_;
	task_unlock(p);
	if (ns)
		put_nsproxy(ns);
}

void exit_task_namespaces(struct task_struct *p)
{
	switch_task_namespaces(p, nullptr);
}

long sys_setns(int fd, int nstype)
{
	struct task_struct *tsk = current;
	struct nsproxy *new_nsproxy;
	struct file *file;
	struct ns_common *ns;
	int err;

	file = proc_ns_fget(fd);
	if (IS_ERR(file))
		return PTR_ERR(file);

	err = -EINVAL;
	ns = (struct ns_common *)file_inode(file)->i_private;
	if (nstype && ns->ops->type != nstype)
		goto out;

	new_nsproxy = create_new_namespaces(0, tsk, current_user_ns(), tsk->fs);
	if (IS_ERR(new_nsproxy)) {
		err = (int)PTR_ERR(new_nsproxy);
		goto out;
	}
	err = ns->ops->install(new_nsproxy, ns);
	if (err) {
		free_nsproxy(new_nsproxy);
		goto out;
	}
	switch_task_namespaces(tsk, new_nsproxy);
out:
	fput(file);
	return err;
}

int __init nsproxy_cache_init(void)
{
	nsproxy_cachep = kmem_cache_create("nsproxy", sizeof(struct nsproxy), 8,
					   SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}

KOVRA_END_DECLS
