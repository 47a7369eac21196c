/* UTS namespaces: the names uname reports, copied when a task asks for a
 * namespace of its own and charged to its creator. */
#include <kovra/utsname.h>
#include <kovra/nsproxy.h>
#include <kovra/user_namespace.h>
#include <kovra/proc_ns.h>
#include <kovra/capability.h>
#include <kovra/sched.h>
#include <kovra/task_lock.h>
#include <kovra/rwsem.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <uapi/kovra/sched.h>
#include <generated/version.h>

KOVRA_BEGIN_DECLS

DECLARE_RWSEM(uts_sem);

struct uts_namespace init_uts_ns = {
	.kref = { { 2 } },
	.name = {
		.sysname = "Kovra",
		.nodename = "(none)",
		.release = KOVRA_RELEASE,
		.version = "#1 SMP " KOVRA_BUILD_DATE,
		.machine = "x86_64",
		.domainname = "(none)",
	},
	.user_ns = &init_user_ns,
	.ns = { .ops = &utsns_operations, .inum = PROC_UTS_INIT_INO },
};
EXPORT_SYMBOL(init_uts_ns);

struct new_utsname *utsname(void)
{
	return &current->nsproxy->uts_ns->name;
}

struct new_utsname *init_utsname(void)
{
	return &init_uts_ns.name;
}

static struct uts_namespace *to_uts_ns(struct ns_common *ns)
{
	return container_of(ns, struct uts_namespace, ns);
}

static struct uts_namespace *clone_uts_ns(struct user_namespace *user_ns,
					  struct uts_namespace *old_ns)
{
	struct uts_namespace *ns;
	struct ucounts *ucounts;
	int err;

	ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_UTS_NAMESPACES);
	if (!ucounts)
		return (struct uts_namespace *)ERR_PTR(-ENOSPC);

	err = -ENOMEM;
	ns = (struct uts_namespace *)kmalloc(sizeof(*ns), GFP_KERNEL);
	if (!ns)
		goto fail_dec;
	kref_init(&ns->kref);
	ns->ns.stashed.set_relaxed(0);
	err = proc_alloc_inum(&ns->ns.inum);
	if (err)
		goto fail_free;

	ns->ucounts = ucounts;
	ns->ns.ops = &utsns_operations;
	down_read(&uts_sem);
	memcpy(&ns->name, &old_ns->name, sizeof(ns->name));
	ns->user_ns = get_user_ns(user_ns);
	up_read(&uts_sem);
	return ns;

fail_free:
	kfree(ns);
fail_dec:
	dec_ucount(ucounts, UCOUNT_UTS_NAMESPACES);
	return (struct uts_namespace *)ERR_PTR(err);
}

struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns)
{
	struct uts_namespace *new_ns;

	get_uts_ns(old_ns);
	if (!(flags & CLONE_NEWUTS))
		return old_ns;
	new_ns = clone_uts_ns(user_ns, old_ns);
	put_uts_ns(old_ns);
	return new_ns;
}

void free_uts_ns(struct kref *kref)
{
	struct uts_namespace *ns = container_of(kref, struct uts_namespace, kref);

	dec_ucount(ns->ucounts, UCOUNT_UTS_NAMESPACES);
	put_user_ns(ns->user_ns);
	proc_free_inum(ns->ns.inum);
	kfree(ns);
}

struct ns_common *utsns_get(struct task_struct *task)
{
	struct uts_namespace *ns = nullptr;
	struct nsproxy *nsproxy;

	task_lock(task);
	nsproxy = task->nsproxy;
	if (nsproxy) {
		ns = nsproxy->uts_ns;
		get_uts_ns(ns);
	}
	task_unlock(task);
	return ns ? &ns->ns : nullptr;
}

void utsns_put(struct ns_common *ns)
{
	put_uts_ns(to_uts_ns(ns));
}

int utsns_install(struct nsproxy *nsproxy, struct ns_common *new_)
{
	struct uts_namespace *ns = to_uts_ns(new_);

	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(current_user_ns(), CAP_SYS_ADMIN))
		return -EPERM;
	get_uts_ns(ns);
	put_uts_ns(nsproxy->uts_ns);
	nsproxy->uts_ns = ns;
	return 0;
}

struct user_namespace *utsns_owner(struct ns_common *ns)
{
	return to_uts_ns(ns)->user_ns;
}

const struct proc_ns_operations utsns_operations = {
	.name = "uts",
	.type = CLONE_NEWUTS,
	.get = utsns_get,
	.put = utsns_put,
	.install = utsns_install,
	.owner = utsns_owner,
	.get_parent = nullptr,
};

KOVRA_END_DECLS
