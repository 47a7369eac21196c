/* Cgroup namespaces: a task sees the groups it was in when the namespace
 * was made as the root of every hierarchy. */
#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/nsproxy.h>
#include <kovra/user_namespace.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/sched.h>
#include <kovra/task_lock.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/spinlock.h>
#include <uapi/kovra/sched.h>
#include "cgroup-internal.h"

KOVRA_BEGIN_DECLS

struct cgroup_namespace init_cgroup_ns = {
	.count = ATOMIC_INIT(2),
	.ns = { .stashed = { 0 }, .ops = &cgroupns_operations, .inum = PROC_CGROUP_INIT_INO },
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.root_cset = &init_css_set,
};

void get_cgroup_ns(struct cgroup_namespace *ns)
{
	if (ns)
		ns->count.inc();
}

void put_cgroup_ns(struct cgroup_namespace *ns)
{
	if (ns && ns->count.dec_and_test())
		free_cgroup_ns(ns);
}

void free_cgroup_ns(struct cgroup_namespace *ns)
{
	put_css_set(ns->root_cset);
	dec_ucount(ns->ucounts, UCOUNT_CGROUP_NAMESPACES);
	put_user_ns(ns->user_ns);
	proc_free_inum(ns->ns.inum);
	kfree(ns);
}
EXPORT_SYMBOL(free_cgroup_ns);

struct cgroup_namespace *copy_cgroup_ns(unsigned long flags, struct user_namespace *user_ns,
					struct cgroup_namespace *old_ns)
{
	struct cgroup_namespace *new_ns;
	struct ucounts *ucounts;
	struct css_set *cset;
	int ret;

	BUG_ON(!old_ns);
	if (!(flags & CLONE_NEWCGROUP)) {
		get_cgroup_ns(old_ns);
		return old_ns;
	}
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return (struct cgroup_namespace *)ERR_PTR(-EPERM);
	ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_CGROUP_NAMESPACES);
	if (!ucounts)
		return (struct cgroup_namespace *)ERR_PTR(-ENOSPC);

	spin_lock_irq(&css_set_lock);
	cset = task_css_set(current);
	get_css_set(cset);
	spin_unlock_irq(&css_set_lock);

	new_ns = (struct cgroup_namespace *)kzalloc(sizeof(*new_ns), GFP_KERNEL);
	if (!new_ns) {
		ret = -ENOMEM;
		goto err;
	}
	ret = proc_alloc_inum(&new_ns->ns.inum);
	if (ret) {
		kfree(new_ns);
		goto err;
	}
	new_ns->count.set(1);
	new_ns->ns.ops = &cgroupns_operations;
	new_ns->user_ns = get_user_ns(user_ns);
	new_ns->ucounts = ucounts;
	new_ns->root_cset = cset;
	return new_ns;
err:
	put_css_set(cset);
	dec_ucount(ucounts, UCOUNT_CGROUP_NAMESPACES);
	return (struct cgroup_namespace *)ERR_PTR(ret);
}

static struct cgroup_namespace *to_cg_ns(struct ns_common *ns)
{
	return container_of(ns, struct cgroup_namespace, ns);
}

static struct ns_common *cgroupns_get(struct task_struct *task)
{
	struct cgroup_namespace *ns = nullptr;

	task_lock(task);
	if (task->nsproxy) {
		ns = task->nsproxy->cgroup_ns;
		get_cgroup_ns(ns);
	}
	task_unlock(task);
	return ns ? &ns->ns : nullptr;
}

static void cgroupns_put(struct ns_common *ns)
{
	put_cgroup_ns(to_cg_ns(ns));
}

static int cgroupns_install(struct nsproxy *nsproxy, struct ns_common *ns)
{
	struct cgroup_namespace *cgroup_ns = to_cg_ns(ns);

	if (!ns_capable(current_user_ns(), CAP_SYS_ADMIN) ||
	    !ns_capable(cgroup_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (cgroup_ns == nsproxy->cgroup_ns)
		return 0;
	get_cgroup_ns(cgroup_ns);
	put_cgroup_ns(nsproxy->cgroup_ns);
	nsproxy->cgroup_ns = cgroup_ns;
	return 0;
}

static struct user_namespace *cgroupns_owner(struct ns_common *ns)
{
	return to_cg_ns(ns)->user_ns;
}

const struct proc_ns_operations cgroupns_operations = {
	.name = "cgroup",
	.type = CLONE_NEWCGROUP,
	.get = cgroupns_get,
	.put = cgroupns_put,
	.install = cgroupns_install,
	.owner = cgroupns_owner,
	.get_parent = nullptr,
};

static int __init cgroup_namespaces_init(void)
{
	return 0;
}
subsys_initcall(cgroup_namespaces_init);

KOVRA_END_DECLS
