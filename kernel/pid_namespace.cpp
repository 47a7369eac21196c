/*
 * Pid namespaces: creation below the caller's namespace (at most 32 deep),
 * the per-depth caches of pid objects, release up the parent chain, the
 * shutdown run by a namespace's exiting init, and reboot requests made
 * inside a namespace, which end its init instead of the machine.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/mutex.h>
#include <kovra/nsproxy.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/proc_ns.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <kovra/sched_task.h>
#include <kovra/task_lock.h>
#include <kovra/acct.h>
#include <kovra/bitops.h>

KOVRA_BEGIN_DECLS

struct pid_cache {
	int nr_ids;
	char name[16];
	struct kmem_cache *cachep;
	struct list_head list;
};

static LIST_HEAD(pid_caches_lh);
static DEFINE_MUTEX(pid_caches_mutex);
static struct kmem_cache *pid_ns_cachep;

/* One cache per depth, sized for exactly nr_ids numbers; kept for good. */
static struct kmem_cache *create_pid_cachep(int nr_ids)
{
	struct pid_cache *pcache;
	struct kmem_cache *cachep;

	mutex_lock(&pid_caches_mutex);
	list_for_each_entry(pcache, &pid_caches_lh, list)
		if (pcache->nr_ids == nr_ids)
			goto out;

	pcache = (struct pid_cache *)kmalloc(sizeof(struct pid_cache), GFP_KERNEL);
	if (!pcache)
		goto err_alloc;
	snprintf(pcache->name, sizeof(pcache->name), "pid_%d", nr_ids);
	cachep = kmem_cache_create(pcache->name,
				   sizeof(struct pid) + (nr_ids - 1) * sizeof(struct upid), 0,
				   SLAB_CACHELINE_ALIGN, nullptr);
	if (!cachep)
		goto err_cachep;
	pcache->nr_ids = nr_ids;
	pcache->cachep = cachep;
	list_add(&pcache->list, &pid_caches_lh);
out:
	mutex_unlock(&pid_caches_mutex);
	return pcache->cachep;

err_cachep:
	kfree(pcache);
err_alloc:
	mutex_unlock(&pid_caches_mutex);
	return nullptr;
}

static struct ucounts *inc_pid_namespaces(struct user_namespace *ns)
{
	return inc_ucount(ns, current_euid(), UCOUNT_PID_NAMESPACES);
}

static void dec_pid_namespaces(struct ucounts *ucounts)
{
	dec_ucount(ucounts, UCOUNT_PID_NAMESPACES);
}

static struct pid_namespace *create_pid_namespace(struct user_namespace *user_ns,
						  struct pid_namespace *parent_pid_ns)
{
	struct pid_namespace *ns;
	unsigned int level = parent_pid_ns->level + 1;
	struct ucounts *ucounts;
	int i;
	int err;

	err = -ENOSPC;
	if (level > MAX_PID_NS_LEVEL)
		goto out;
	ucounts = inc_pid_namespaces(user_ns);
	if (!ucounts)
		goto out;

	err = -ENOMEM;
	ns = (struct pid_namespace *)kmem_cache_zalloc(pid_ns_cachep, GFP_KERNEL);
	if (!ns)
		goto out_dec;
	ns->pidmap[0].page = (void *)get_zeroed_page(GFP_KERNEL);
	if (!ns->pidmap[0].page)
		goto out_free;
	ns->pid_cachep = create_pid_cachep((int)level + 1);
	if (!ns->pid_cachep)
		goto out_free_map;

	err = proc_alloc_inum(&ns->ns.inum);
	if (err)
		goto out_free_map;
	ns->ns.ops = &pidns_operations;

	kref_init(&ns->kref);
	ns->level = level;
	ns->parent = get_pid_ns(parent_pid_ns);
	ns->user_ns = get_user_ns(user_ns);
	ns->ucounts = ucounts;
	ns->nr_hashed = PIDNS_HASH_ADDING;
	INIT_WORK(&ns->proc_work, proc_cleanup_work);

	set_bit(0, (unsigned long *)ns->pidmap[0].page);
	ns->pidmap[0].nr_free.set_relaxed(BITS_PER_PAGE - 1);
	for (i = 1; i < PIDMAP_ENTRIES; i++)
		ns->pidmap[i].nr_free.set_relaxed(BITS_PER_PAGE);
	return ns;

out_free_map:
	free_page((unsigned long)ns->pidmap[0].page);
out_free:
	kmem_cache_free(pid_ns_cachep, ns);
out_dec:
	dec_pid_namespaces(ucounts);
out:
	return (struct pid_namespace *)ERR_PTR(err);
}

static void delayed_free_pidns(struct rcu_head *p)
{
	struct pid_namespace *ns = container_of(p, struct pid_namespace, rcu);

	dec_pid_namespaces(ns->ucounts);
	put_user_ns(ns->user_ns);
	kmem_cache_free(pid_ns_cachep, ns);
}

static void destroy_pid_namespace(struct pid_namespace *ns)
{
	int i;

	proc_free_inum(ns->ns.inum);
	for (i = 0; i < PIDMAP_ENTRIES; i++)
		free_page((unsigned long)ns->pidmap[i].page);
	call_rcu(&ns->rcu, delayed_free_pidns);
}

struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns)
{
	if (!(flags & CLONE_NEWPID))
		return get_pid_ns(old_ns);
	/* A task that already unshared into a new namespace for its
	 * children cannot nest again before it forks. */
	if (task_active_pid_ns(current) != old_ns)
		return (struct pid_namespace *)ERR_PTR(-EINVAL);
	return create_pid_namespace(user_ns, old_ns);
}

static void free_pid_ns(struct kref *kref)
{
	destroy_pid_namespace(container_of(kref, struct pid_namespace, kref));
}

void put_pid_ns(struct pid_namespace *ns)
{
	struct pid_namespace *parent;

	while (ns != &init_pid_ns) {
		parent = ns->parent;
		if (!kref_put(&ns->kref, free_pid_ns))
			break;
		ns = parent;
	}
}
EXPORT_SYMBOL_GPL(put_pid_ns);

void zap_pid_ns_processes(struct pid_namespace *pid_ns)
{
	int nr;
	int rc;
	struct task_struct *task, *me = current;
	int init_pids = thread_group_leader(me) ? 1 : 2;

	/* No new ids: fork inside the namespace now fails. */
	disable_pid_allocation(pid_ns);

	/* Children that die from now on are reaped at once. */
	spin_lock_irq(&me->sighand->siglock);
	me->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_IGN;
	spin_unlock_irq(&me->sighand->siglock);

	/* Every thread of the namespace is killed on its own, since threads
	 * of one group need not share their group's fate yet. */
	read_lock(&tasklist_lock);
	nr = next_pidmap(pid_ns, 1);
	while (nr > 0) {
		rcu_read_lock();
		task = pid_task(find_pid_ns(nr, pid_ns), PIDTYPE_PID);
		if (task && !__fatal_signal_pending(task))
			send_sig_info(SIGKILL, SEND_SIG_FORCED, task);
		rcu_read_unlock();
		nr = next_pidmap(pid_ns, (unsigned int)nr);
	}
	read_unlock(&tasklist_lock);

	/* Reap the zombies made before SIGCHLD was ignored, and wait for
	 * children traced from outside to be let go. */
	do {
		clear_ti_thread_flag(&current->thread_info, TIF_SIGPENDING);
		rc = (int)kernel_wait4(-1, nullptr, __WALL, nullptr);
	} while (rc != -ECHILD);

	/* The last ids go when their tasks are released; free_pid wakes us. */
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&pid_ns->nr_hashed, __ATOMIC_ACQUIRE) == (unsigned int)init_pids)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);

	if (pid_ns->reboot)
		me->signal->group_exit_code = pid_ns->reboot;
	acct_exit_ns(pid_ns);
}

#define LINUX_REBOOT_CMD_RESTART	0x01234567
#define LINUX_REBOOT_CMD_HALT		0xCDEF0123
#define LINUX_REBOOT_CMD_POWER_OFF	0x4321FEDC
#define LINUX_REBOOT_CMD_RESTART2	0xA1B2C3D4

int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd)
{
	if (pid_ns == &init_pid_ns)
		return 0;

	switch ((unsigned int)cmd) {
	case LINUX_REBOOT_CMD_RESTART2:
	case LINUX_REBOOT_CMD_RESTART:
		pid_ns->reboot = SIGHUP;
		break;
	case LINUX_REBOOT_CMD_POWER_OFF:
	case LINUX_REBOOT_CMD_HALT:
		pid_ns->reboot = SIGINT;
		break;
	default:
		return -EINVAL;
	}

	read_lock(&tasklist_lock);
	force_sig(SIGKILL, pid_ns->child_reaper);
	read_unlock(&tasklist_lock);

	do_exit(0);
}

static inline struct pid_namespace *to_pid_ns(struct ns_common *ns)
{
	return container_of(ns, struct pid_namespace, ns);
}

static struct ns_common *pidns_get(struct task_struct *task)
{
	struct pid_namespace *ns;

	rcu_read_lock();
	ns = task_active_pid_ns(task);
	if (ns)
		get_pid_ns(ns);
	rcu_read_unlock();
	return ns ? &ns->ns : nullptr;
}

static void pidns_put(struct ns_common *ns)
{
	put_pid_ns(to_pid_ns(ns));
}

/* Whether ns is active or one of its descendants. */
static bool pidns_is_descendant(struct pid_namespace *ns, struct pid_namespace *active)
{
	if (ns->level < active->level)
		return false;
	while (ns->level > active->level)
		ns = ns->parent;
	return ns == active;
}

static int pidns_install(struct nsproxy *nsproxy, struct ns_common *ns)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *new_ = to_pid_ns(ns);

	if (!ns_capable(new_->user_ns, CAP_SYS_ADMIN) ||
	    !ns_capable(current_user_ns(), CAP_SYS_ADMIN))
		return -EPERM;
	/* Only the active namespace or one below it: a task may not escape
	 * to an ancestor or a sibling. */
	if (!pidns_is_descendant(new_, active))
		return -EINVAL;
	put_pid_ns(nsproxy->pid_ns_for_children);
	nsproxy->pid_ns_for_children = get_pid_ns(new_);
	return 0;
}

static struct ns_common *pidns_get_parent(struct ns_common *ns)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *pid_ns = to_pid_ns(ns)->parent;

	if (!pid_ns || !pidns_is_descendant(pid_ns, active))
		return (struct ns_common *)ERR_PTR(-EPERM);
	get_pid_ns(pid_ns);
	return &pid_ns->ns;
}

static struct user_namespace *pidns_owner(struct ns_common *ns)
{
	return to_pid_ns(ns)->user_ns;
}

const struct proc_ns_operations pidns_operations = {
	.name = "pid",
	.type = CLONE_NEWPID,
	.get = pidns_get,
	.put = pidns_put,
	.install = pidns_install,
	.owner = pidns_owner,
	.get_parent = pidns_get_parent,
};

static __init int pid_namespaces_init(void)
{
	pid_ns_cachep = kmem_cache_create("pid_namespace", sizeof(struct pid_namespace), 0,
					  SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
__initcall(pid_namespaces_init);

KOVRA_END_DECLS
