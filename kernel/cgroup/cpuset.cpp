/* The cpuset controller: confines each group's tasks to a set of CPUs and
 * memory nodes, and offers the old "cpuset" file system.
 *
 * Every change runs under cpuset_mutex on a trial copy first, so that a
 * refused write leaves the cpuset exactly as it was; the masks are stored
 * under callback_lock, which the allocator and the scheduler take alone. */
#include "cpuset-internal.h"
#include "../sched/sched.h"
#include <kovra/cpuset.h>
#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/task_lock.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/kernfs.h>
#include <kovra/fs.h>
#include <kovra/workqueue.h>
#include <kovra/wait.h>
#include <kovra/cpu.h>
#include <kovra/memory.h>
#include <kovra/notifier.h>
#include <kovra/security.h>
#include <kovra/nsproxy.h>
#include <kovra/namei.h>
#include <kovra/irqflags.h>

KOVRA_BEGIN_DECLS

typedef enum {
	FILE_MEMORY_MIGRATE,
	FILE_CPULIST,
	FILE_MEMLIST,
	FILE_EFFECTIVE_CPULIST,
	FILE_EFFECTIVE_MEMLIST,
	FILE_CPU_EXCLUSIVE,
	FILE_MEM_EXCLUSIVE,
	FILE_MEM_HARDWALL,
	FILE_SCHED_LOAD_BALANCE,
	FILE_SCHED_RELAX_DOMAIN_LEVEL,
	FILE_MEMORY_PRESSURE_ENABLED,
	FILE_MEMORY_PRESSURE,
	FILE_SPREAD_PAGE,
	FILE_SPREAD_SLAB,
} cpuset_filetype_t;

struct cpuset top_cpuset = {
	.flags = (1UL << CS_ONLINE) | (1UL << CS_CPU_EXCLUSIVE) | (1UL << CS_MEM_EXCLUSIVE),
};

DEFINE_STATIC_KEY_FALSE(cpusets_enabled_key);
int cpuset_memory_pressure_enabled;

static DEFINE_MUTEX(cpuset_mutex);
static DEFINE_SPINLOCK(callback_lock);
static DECLARE_WAIT_QUEUE_HEAD(cpuset_attach_wq);
static struct workqueue_struct *cpuset_migrate_mm_wq;
static struct cpuset *cpuset_being_rebound;
static struct cpuset *cpuset_attach_old_cs;
/* Attach scratch, under cpuset_mutex. */
static cpumask_t cpus_attach;
static nodemask_t cpuset_attach_nodemask_to;

static void cpuset_hotplug_workfn(struct work_struct *work);
static DECLARE_WORK(cpuset_hotplug_work, cpuset_hotplug_workfn);

struct cpuset_migrate_mm_work {
	struct work_struct work;
	struct mm_struct *mm;
	nodemask_t from;
	nodemask_t to;
};

static bool is_in_v2_mode(void)
{
	return static_key_enabled(&cpuset_cgrp_subsys_on_dfl_key);
}

static struct cpuset *task_cs(struct task_struct *task)
{
	return css_cs(task_css(task, cpuset_cgrp_id));
}

static bool cs_populated(struct cpuset *cs)
{
	return READ_ONCE(cs->css.cgroup->populated_cnt) != 0;
}

/* ------------------------------------------------------- mask helpers */

/* The online CPUs of the nearest cpuset upwards that has any; all online
 * CPUs when none has. */
static void guarantee_online_cpus(struct cpuset *cs, struct cpumask *pmask)
{
	while (!cpumask_intersects(&cs->effective_cpus, cpu_online_mask)) {
		cs = parent_cs(cs);
		if (!cs) {
			cpumask_copy(pmask, cpu_online_mask);
			return;
		}
	}
	cpumask_and(pmask, &cs->effective_cpus, cpu_online_mask);
}

/* The nodes with memory of the nearest cpuset upwards that has any; the
 * top cpuset always has. */
static void guarantee_online_mems(struct cpuset *cs, nodemask_t *pmask)
{
	while (!nodes_intersects(cs->effective_mems, node_states[N_MEMORY]) && parent_cs(cs))
		cs = parent_cs(cs);
	nodes_and(*pmask, cs->effective_mems, node_states[N_MEMORY]);
}

static bool is_cpuset_subset(const struct cpuset *p, const struct cpuset *q)
{
	return cpumask_subset(&p->cpus_allowed, &q->cpus_allowed) &&
	       nodes_subset(p->mems_allowed, q->mems_allowed) &&
	       cs_flag(p, CS_CPU_EXCLUSIVE) <= cs_flag(q, CS_CPU_EXCLUSIVE) &&
	       cs_flag(p, CS_MEM_EXCLUSIVE) <= cs_flag(q, CS_MEM_EXCLUSIVE);
}

static struct cpuset *alloc_trial_cpuset(struct cpuset *cs)
{
	return (struct cpuset *)kmemdup(cs, sizeof(*cs), GFP_KERNEL);
}

static void free_trial_cpuset(struct cpuset *trial)
{
	kfree(trial);
}

/* Whether a change of cur into trial keeps the hierarchy's rules: 0 or
 * the error of the first rule broken. */
static int validate_change(struct cpuset *cur, struct cpuset *trial)
{
	struct cgroup_subsys_state *css;
	struct cpuset *c, *par;
	int ret = -EBUSY;

	rcu_read_lock();
	for (css = css_next_child(nullptr, &cur->css); css; css = css_next_child(css, &cur->css)) {
		c = css_cs(css);
		if (is_cpuset_online(c) && !is_cpuset_subset(c, trial))
			goto out;
	}
	ret = 0;
	if (cur == &top_cpuset)
		goto out;
	par = parent_cs(cur);
	ret = -EACCES;
	if (!is_in_v2_mode() && !is_cpuset_subset(trial, par))
		goto out;
	ret = -EINVAL;
	for (css = css_next_child(nullptr, &par->css); css; css = css_next_child(css, &par->css)) {
		c = css_cs(css);
		if (c == cur || !is_cpuset_online(c))
			continue;
		if ((cs_flag(trial, CS_CPU_EXCLUSIVE) || cs_flag(c, CS_CPU_EXCLUSIVE)) &&
		    cpumask_intersects(&trial->cpus_allowed, &c->cpus_allowed))
			goto out;
		if ((cs_flag(trial, CS_MEM_EXCLUSIVE) || cs_flag(c, CS_MEM_EXCLUSIVE)) &&
		    nodes_intersects(trial->mems_allowed, c->mems_allowed))
			goto out;
	}
	ret = -ENOSPC;
	if (cs_populated(cur) || cur->attach_in_progress) {
		if (!cpumask_empty(&cur->cpus_allowed) && cpumask_empty(&trial->cpus_allowed))
			goto out;
		if (!nodes_empty(cur->mems_allowed) && nodes_empty(trial->mems_allowed))
			goto out;
	}
	ret = -EBUSY;
	if (cs_flag(cur, CS_CPU_EXCLUSIVE) &&
	    !cpuset_cpumask_can_shrink(&cur->cpus_allowed, &trial->cpus_allowed))
		goto out;
	ret = 0;
out:
	rcu_read_unlock();
	return ret;
}

/* -------------------------------------------------- scheduler domains */

void rebuild_sched_domains_locked(void)
{
	struct sched_domain_attr *attr;
	cpumask_t *doms;
	int ndoms;

	get_online_cpus();
	/* A hot-plug change is in flight: its work rebuilds the domains
	 * once the top cpuset follows the active CPUs again. */
	if (!cpumask_equal(&top_cpuset.effective_cpus, cpu_active_mask))
		goto out;
	ndoms = generate_sched_domains(&doms, &attr);
	partition_sched_domains(doms ? ndoms : 1, doms, attr);
out:
	put_online_cpus();
}

void rebuild_sched_domains(void)
{
	mutex_lock(&cpuset_mutex);
	rebuild_sched_domains_locked();
	mutex_unlock(&cpuset_mutex);
}

/* ------------------------------------------------------ task updates */

static void update_tasks_cpumask(struct cpuset *cs)
{
	struct css_task_iter it;
	struct task_struct *task;

	css_task_iter_start(&cs->css, &it);
	while ((task = css_task_iter_next(&it)))
		set_cpus_allowed_ptr(task, &cs->effective_cpus);
	css_task_iter_end(&it);
}

/* Widens the task's nodes to old and new while its policy is rebound, so
 * that a racing allocation never sees an empty mask. */
static void cpuset_change_task_nodemask(struct task_struct *tsk, nodemask_t *newmems)
{
	bool need_loop;

	task_lock(tsk);
	need_loop = tsk->mempolicy || !nodes_intersects(*newmems, tsk->mems_allowed);
	if (need_loop) {
		local_irq_disable();
		write_seqcount_begin(&tsk->mems_allowed_seq);
	}
	nodes_or(tsk->mems_allowed, tsk->mems_allowed, *newmems);
	mpol_rebind_task(tsk, newmems, MPOL_REBIND_STEP1);
	mpol_rebind_task(tsk, newmems, MPOL_REBIND_STEP2);
	tsk->mems_allowed = *newmems;
	if (need_loop) {
		write_seqcount_end(&tsk->mems_allowed_seq);
		local_irq_enable();
	}
	task_unlock(tsk);
}

static void cpuset_migrate_mm_workfn(struct work_struct *work)
{
	struct cpuset_migrate_mm_work *mwork = container_of(work, struct cpuset_migrate_mm_work, work);

	do_migrate_pages(mwork->mm, &mwork->from, &mwork->to, MBIND_MOVE_ALL);
	mmput(mwork->mm);
	kfree(mwork);
}

/* Consumes the caller's reference on mm. */
static void cpuset_migrate_mm(struct mm_struct *mm, const nodemask_t *from, const nodemask_t *to)
{
	struct cpuset_migrate_mm_work *mwork =
		(struct cpuset_migrate_mm_work *)kzalloc(sizeof(*mwork), GFP_KERNEL);

	if (!mwork) {
		mmput(mm);
		return;
	}
	mwork->mm = mm;
	mwork->from = *from;
	mwork->to = *to;
	INIT_WORK(&mwork->work, cpuset_migrate_mm_workfn);
	queue_work(cpuset_migrate_mm_wq, &mwork->work);
}

static void cpuset_post_attach(void)
{
	flush_workqueue(cpuset_migrate_mm_wq);
}

static void update_tasks_nodemask(struct cpuset *cs)
{
	static nodemask_t newmems;
	struct css_task_iter it;
	struct task_struct *task;

	cpuset_being_rebound = cs;
	guarantee_online_mems(cs, &newmems);

	css_task_iter_start(&cs->css, &it);
	while ((task = css_task_iter_next(&it))) {
		struct mm_struct *mm;
		bool migrate;

		cpuset_change_task_nodemask(task, &newmems);
		mm = get_task_mm(task);
		if (!mm)
			continue;
		migrate = cs_flag(cs, CS_MEMORY_MIGRATE);
		mpol_rebind_mm(mm, &cs->mems_allowed);
		if (migrate)
			cpuset_migrate_mm(mm, &cs->old_mems_allowed, &newmems);
		else
			mmput(mm);
	}
	css_task_iter_end(&it);

	cs->old_mems_allowed = newmems;
	cpuset_being_rebound = nullptr;
}

static void cpuset_update_task_spread_flag(struct cpuset *cs, struct task_struct *tsk)
{
	if (cs_flag(cs, CS_SPREAD_PAGE))
		set_bit(PFA_SPREAD_PAGE, &tsk->atomic_flags);
	else
		clear_bit(PFA_SPREAD_PAGE, &tsk->atomic_flags);
	if (cs_flag(cs, CS_SPREAD_SLAB))
		set_bit(PFA_SPREAD_SLAB, &tsk->atomic_flags);
	else
		clear_bit(PFA_SPREAD_SLAB, &tsk->atomic_flags);
}

static void update_tasks_flags(struct cpuset *cs)
{
	struct css_task_iter it;
	struct task_struct *task;

	css_task_iter_start(&cs->css, &it);
	while ((task = css_task_iter_next(&it)))
		cpuset_update_task_spread_flag(cs, task);
	css_task_iter_end(&it);
}

/* ------------------------------------------------- hierarchy updates */

/* Recomputes the effective CPUs of cs and below, skipping every subtree
 * whose result stays the same; rebuilds the domains at most once. */
static void update_cpumasks_hier(struct cpuset *cs)
{
	static cpumask_t new_cpus;
	struct cgroup_subsys_state *pos;
	bool need_rebuild = false;

	rcu_read_lock();
	for (pos = &cs->css; pos; pos = css_next_descendant_pre(pos, &cs->css)) {
		struct cpuset *cp = css_cs(pos);
		struct cpuset *parent = parent_cs(cp);

		if (!is_cpuset_online(cp))
			continue;
		cpumask_and(&new_cpus, &cp->cpus_allowed, &parent->effective_cpus);
		if (is_in_v2_mode() && cpumask_empty(&new_cpus))
			cpumask_copy(&new_cpus, &parent->effective_cpus);
		if (cpumask_equal(&new_cpus, &cp->effective_cpus)) {
			pos = css_rightmost_descendant(pos);
			continue;
		}
		if (!css_tryget_online(&cp->css))
			continue;
		rcu_read_unlock();

		spin_lock_irq(&callback_lock);
		cpumask_copy(&cp->effective_cpus, &new_cpus);
		spin_unlock_irq(&callback_lock);
		WARN_ON(!is_in_v2_mode() && !cpumask_equal(&cp->cpus_allowed, &cp->effective_cpus));
		update_tasks_cpumask(cp);
		if (!cpumask_empty(&cp->cpus_allowed) && is_sched_load_balance(cp))
			need_rebuild = true;

		rcu_read_lock();
		css_put(&cp->css);
	}
	rcu_read_unlock();

	if (need_rebuild)
		rebuild_sched_domains_locked();
}

static void update_nodemasks_hier(struct cpuset *cs)
{
	static nodemask_t new_mems;
	struct cgroup_subsys_state *pos;

	rcu_read_lock();
	for (pos = &cs->css; pos; pos = css_next_descendant_pre(pos, &cs->css)) {
		struct cpuset *cp = css_cs(pos);
		struct cpuset *parent = parent_cs(cp);

		if (!is_cpuset_online(cp))
			continue;
		nodes_and(new_mems, cp->mems_allowed, parent->effective_mems);
		if (is_in_v2_mode() && nodes_empty(new_mems))
			new_mems = parent->effective_mems;
		if (nodes_equal(new_mems, cp->effective_mems)) {
			pos = css_rightmost_descendant(pos);
			continue;
		}
		if (!css_tryget_online(&cp->css))
			continue;
		rcu_read_unlock();

		spin_lock_irq(&callback_lock);
		cp->effective_mems = new_mems;
		spin_unlock_irq(&callback_lock);
		WARN_ON(!is_in_v2_mode() && !nodes_equal(cp->mems_allowed, cp->effective_mems));
		update_tasks_nodemask(cp);

		rcu_read_lock();
		css_put(&cp->css);
	}
	rcu_read_unlock();
}

static int update_cpumask(struct cpuset *cs, struct cpuset *trial, const char *buf)
{
	int ret;

	if (cs == &top_cpuset)
		return -EACCES;
	if (!*buf) {
		cpumask_clear(&trial->cpus_allowed);
	} else {
		ret = cpulist_parse(buf, &trial->cpus_allowed);
		if (ret < 0)
			return ret;
		if (!cpumask_subset(&trial->cpus_allowed, &top_cpuset.cpus_allowed))
			return -EINVAL;
	}
	if (cpumask_equal(&cs->cpus_allowed, &trial->cpus_allowed))
		return 0;
	ret = validate_change(cs, trial);
	if (ret < 0)
		return ret;
	spin_lock_irq(&callback_lock);
	cpumask_copy(&cs->cpus_allowed, &trial->cpus_allowed);
	spin_unlock_irq(&callback_lock);
	update_cpumasks_hier(cs);
	return 0;
}

static int update_nodemask(struct cpuset *cs, struct cpuset *trial, const char *buf)
{
	int ret;

	if (cs == &top_cpuset)
		return -EACCES;
	if (!*buf) {
		nodes_clear(trial->mems_allowed);
	} else {
		ret = nodelist_parse(buf, trial->mems_allowed);
		if (ret < 0)
			return ret;
		if (!nodes_subset(trial->mems_allowed, top_cpuset.mems_allowed))
			return -EINVAL;
	}
	if (nodes_equal(cs->mems_allowed, trial->mems_allowed))
		return 0;
	ret = validate_change(cs, trial);
	if (ret < 0)
		return ret;
	spin_lock_irq(&callback_lock);
	cs->mems_allowed = trial->mems_allowed;
	spin_unlock_irq(&callback_lock);
	update_nodemasks_hier(cs);
	return 0;
}

static int update_flag(cpuset_flagbits_t bit, struct cpuset *cs, int turning_on)
{
	struct cpuset *trial = alloc_trial_cpuset(cs);
	bool balance_changed, spread_changed;
	int err;

	if (!trial)
		return -ENOMEM;
	if (turning_on)
		set_bit(bit, &trial->flags);
	else
		clear_bit(bit, &trial->flags);
	err = validate_change(cs, trial);
	if (err < 0)
		goto out;
	balance_changed = is_sched_load_balance(cs) != is_sched_load_balance(trial);
	spread_changed = cs_flag(cs, CS_SPREAD_PAGE) != cs_flag(trial, CS_SPREAD_PAGE) ||
			 cs_flag(cs, CS_SPREAD_SLAB) != cs_flag(trial, CS_SPREAD_SLAB);

	spin_lock_irq(&callback_lock);
	cs->flags = trial->flags;
	spin_unlock_irq(&callback_lock);

	if (!cpumask_empty(&trial->cpus_allowed) && balance_changed)
		rebuild_sched_domains_locked();
	if (spread_changed)
		update_tasks_flags(cs);
out:
	free_trial_cpuset(trial);
	return err;
}

static int update_relax_domain_level(struct cpuset *cs, s64 val)
{
	if (val < -1 || val >= sched_domain_level_max)
		return -EINVAL;
	if (val != cs->relax_domain_level) {
		cs->relax_domain_level = (int)val;
		if (!cpumask_empty(&cs->cpus_allowed) && is_sched_load_balance(cs))
			rebuild_sched_domains_locked();
	}
	return 0;
}

/* ------------------------------------------------------------ files */

static int cpuset_write_u64(struct cgroup_subsys_state *css, struct cftype *cft, u64 val)
{
	struct cpuset *cs = css_cs(css);
	int ret = -ENODEV;

	mutex_lock(&cpuset_mutex);
	if (!is_cpuset_online(cs))
		goto out;
	switch ((cpuset_filetype_t)cft->private_) {
	case FILE_CPU_EXCLUSIVE:
		ret = update_flag(CS_CPU_EXCLUSIVE, cs, val != 0);
		break;
	case FILE_MEM_EXCLUSIVE:
		ret = update_flag(CS_MEM_EXCLUSIVE, cs, val != 0);
		break;
	case FILE_MEM_HARDWALL:
		ret = update_flag(CS_MEM_HARDWALL, cs, val != 0);
		break;
	case FILE_SCHED_LOAD_BALANCE:
		ret = update_flag(CS_SCHED_LOAD_BALANCE, cs, val != 0);
		break;
	case FILE_MEMORY_MIGRATE:
		ret = update_flag(CS_MEMORY_MIGRATE, cs, val != 0);
		break;
	case FILE_MEMORY_PRESSURE_ENABLED:
		cpuset_memory_pressure_enabled = val != 0;
		ret = 0;
		break;
	case FILE_SPREAD_PAGE:
		ret = update_flag(CS_SPREAD_PAGE, cs, val != 0);
		break;
	case FILE_SPREAD_SLAB:
		ret = update_flag(CS_SPREAD_SLAB, cs, val != 0);
		break;
	default:
		ret = -EINVAL;
		break;
	}
out:
	mutex_unlock(&cpuset_mutex);
	return ret;
}

static int cpuset_write_s64(struct cgroup_subsys_state *css, struct cftype *cft, s64 val)
{
	struct cpuset *cs = css_cs(css);
	int ret = -ENODEV;

	mutex_lock(&cpuset_mutex);
	if (!is_cpuset_online(cs))
		goto out;
	if (cft->private_ == FILE_SCHED_RELAX_DOMAIN_LEVEL)
		ret = update_relax_domain_level(cs, val);
	else
		ret = -EINVAL;
out:
	mutex_unlock(&cpuset_mutex);
	return ret;
}

static ssize_t cpuset_write_resmask(struct kernfs_open_file *of, char *buf, size_t nbytes,
				    loff_t off)
{
	struct cpuset *cs = css_cs(of_css(of));
	struct cpuset *trial;
	int ret = -ENODEV;

	buf = strstrip(buf);
	/* The hot-plug work may be waiting to remove this very directory
	 * (moving the tasks out of an emptied cpuset): let it finish first,
	 * without holding the file active, so that queued hot-plug changes
	 * are complete before the masks change. */
	css_get(&cs->css);
	kernfs_break_active_protection(of->kn);
	flush_work(&cpuset_hotplug_work);

	mutex_lock(&cpuset_mutex);
	if (!is_cpuset_online(cs))
		goto out_unlock;
	trial = alloc_trial_cpuset(cs);
	if (!trial) {
		ret = -ENOMEM;
		goto out_unlock;
	}
	switch ((cpuset_filetype_t)of_cft(of)->private_) {
	case FILE_CPULIST:
		ret = update_cpumask(cs, trial, buf);
		break;
	case FILE_MEMLIST:
		ret = update_nodemask(cs, trial, buf);
		break;
	default:
		ret = -EINVAL;
		break;
	}
	free_trial_cpuset(trial);
out_unlock:
	mutex_unlock(&cpuset_mutex);
	kernfs_unbreak_active_protection(of->kn);
	css_put(&cs->css);
	flush_workqueue(cpuset_migrate_mm_wq);
	return ret ? ret : (ssize_t)nbytes;
}

static int cpuset_common_seq_show(struct seq_file *sf, void *v)
{
	struct cpuset *cs = css_cs(seq_css(sf));
	int ret = 0;

	spin_lock_irq(&callback_lock);
	switch ((cpuset_filetype_t)seq_cft(sf)->private_) {
	case FILE_CPULIST:
		seq_printf(sf, "%*pbl\n", (int)nr_cpu_ids, cpumask_bits(&cs->cpus_allowed));
		break;
	case FILE_MEMLIST:
		seq_printf(sf, "%*pbl\n", MAX_NUMNODES, cs->mems_allowed.bits);
		break;
	case FILE_EFFECTIVE_CPULIST:
		seq_printf(sf, "%*pbl\n", (int)nr_cpu_ids, cpumask_bits(&cs->effective_cpus));
		break;
	case FILE_EFFECTIVE_MEMLIST:
		seq_printf(sf, "%*pbl\n", MAX_NUMNODES, cs->effective_mems.bits);
		break;
	default:
		ret = -EINVAL;
		break;
	}
	spin_unlock_irq(&callback_lock);
	return ret;
}

static u64 cpuset_read_u64(struct cgroup_subsys_state *css, struct cftype *cft)
{
	struct cpuset *cs = css_cs(css);

	switch ((cpuset_filetype_t)cft->private_) {
	case FILE_CPU_EXCLUSIVE:
		return cs_flag(cs, CS_CPU_EXCLUSIVE);
	case FILE_MEM_EXCLUSIVE:
		return cs_flag(cs, CS_MEM_EXCLUSIVE);
	case FILE_MEM_HARDWALL:
		return cs_flag(cs, CS_MEM_HARDWALL);
	case FILE_SCHED_LOAD_BALANCE:
		return cs_flag(cs, CS_SCHED_LOAD_BALANCE);
	case FILE_MEMORY_MIGRATE:
		return cs_flag(cs, CS_MEMORY_MIGRATE);
	case FILE_MEMORY_PRESSURE_ENABLED:
		return (u64)cpuset_memory_pressure_enabled;
	case FILE_MEMORY_PRESSURE:
		return (u64)fmeter_getrate(&cs->fmeter);
	case FILE_SPREAD_PAGE:
		return cs_flag(cs, CS_SPREAD_PAGE);
	case FILE_SPREAD_SLAB:
		return cs_flag(cs, CS_SPREAD_SLAB);
	default:
		return 0;
	}
}

static s64 cpuset_read_s64(struct cgroup_subsys_state *css, struct cftype *cft)
{
	if (cft->private_ == FILE_SCHED_RELAX_DOMAIN_LEVEL)
		return css_cs(css)->relax_domain_level;
	return 0;
}

#define CPU_LIST_MAX_WRITE (100 + 6 * NR_CPUS)
#define NODE_LIST_MAX_WRITE (100 + 6 * MAX_NUMNODES)

static struct cftype files[] = {
	{ .name = "cpus", .private_ = FILE_CPULIST, .max_write_len = CPU_LIST_MAX_WRITE,
	  .seq_show = cpuset_common_seq_show, .write = cpuset_write_resmask },
	{ .name = "mems", .private_ = FILE_MEMLIST, .max_write_len = NODE_LIST_MAX_WRITE,
	  .seq_show = cpuset_common_seq_show, .write = cpuset_write_resmask },
	{ .name = "effective_cpus", .private_ = FILE_EFFECTIVE_CPULIST,
	  .seq_show = cpuset_common_seq_show },
	{ .name = "effective_mems", .private_ = FILE_EFFECTIVE_MEMLIST,
	  .seq_show = cpuset_common_seq_show },
	{ .name = "cpu_exclusive", .private_ = FILE_CPU_EXCLUSIVE, .read_u64 = cpuset_read_u64,
	  .write_u64 = cpuset_write_u64 },
	{ .name = "mem_exclusive", .private_ = FILE_MEM_EXCLUSIVE, .read_u64 = cpuset_read_u64,
	  .write_u64 = cpuset_write_u64 },
	{ .name = "mem_hardwall", .private_ = FILE_MEM_HARDWALL, .read_u64 = cpuset_read_u64,
	  .write_u64 = cpuset_write_u64 },
	{ .name = "sched_load_balance", .private_ = FILE_SCHED_LOAD_BALANCE,
	  .read_u64 = cpuset_read_u64, .write_u64 = cpuset_write_u64 },
	{ .name = "sched_relax_domain_level", .private_ = FILE_SCHED_RELAX_DOMAIN_LEVEL,
	  .read_s64 = cpuset_read_s64, .write_s64 = cpuset_write_s64 },
	{ .name = "memory_migrate", .private_ = FILE_MEMORY_MIGRATE, .read_u64 = cpuset_read_u64,
	  .write_u64 = cpuset_write_u64 },
	{ .name = "memory_pressure", .private_ = FILE_MEMORY_PRESSURE, .read_u64 = cpuset_read_u64 },
	{ .name = "memory_spread_page", .private_ = FILE_SPREAD_PAGE, .read_u64 = cpuset_read_u64,
	  .write_u64 = cpuset_write_u64 },
	{ .name = "memory_spread_slab", .private_ = FILE_SPREAD_SLAB, .read_u64 = cpuset_read_u64,
	  .write_u64 = cpuset_write_u64 },
	{ .name = "memory_pressure_enabled", .private_ = FILE_MEMORY_PRESSURE_ENABLED,
	  .flags = CFTYPE_ONLY_ON_ROOT, .read_u64 = cpuset_read_u64,
	  .write_u64 = cpuset_write_u64 },
	{},
};

/* -------------------------------------------------- attaching tasks */

static int cpuset_can_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *css;
	struct task_struct *task;
	struct cpuset *cs;
	int ret;

	task = cgroup_taskset_first(tset, &css);
	cpuset_attach_old_cs = task_cs(task);
	cs = css_cs(css);

	mutex_lock(&cpuset_mutex);
	ret = -ENOSPC;
	if (!is_in_v2_mode() &&
	    (cpumask_empty(&cs->cpus_allowed) || nodes_empty(cs->mems_allowed)))
		goto out_unlock;
	for (; task; task = cgroup_taskset_next(tset, &css)) {
		ret = task_can_attach(task, &cs->cpus_allowed);
		if (ret)
			goto out_unlock;
		ret = security_task_setscheduler(task);
		if (ret)
			goto out_unlock;
	}
	cs->attach_in_progress++;
	ret = 0;
out_unlock:
	mutex_unlock(&cpuset_mutex);
	return ret;
}

static void attach_done(struct cpuset *cs)
{
	cs->attach_in_progress--;
	if (!cs->attach_in_progress)
		wake_up(&cpuset_attach_wq);
}

static void cpuset_cancel_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *css;

	cgroup_taskset_first(tset, &css);
	mutex_lock(&cpuset_mutex);
	attach_done(css_cs(css));
	mutex_unlock(&cpuset_mutex);
}

static void cpuset_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *css;
	struct task_struct *task;
	struct cpuset *cs, *oldcs = cpuset_attach_old_cs;

	cgroup_taskset_first(tset, &css);
	cs = css_cs(css);

	mutex_lock(&cpuset_mutex);
	if (cs == &top_cpuset)
		cpumask_copy(&cpus_attach, cpu_possible_mask);
	else
		guarantee_online_cpus(cs, &cpus_attach);
	guarantee_online_mems(cs, &cpuset_attach_nodemask_to);

	for (task = cgroup_taskset_first(tset, &css); task; task = cgroup_taskset_next(tset, &css)) {
		WARN_ON_ONCE(set_cpus_allowed_ptr(task, &cpus_attach));
		cpuset_change_task_nodemask(task, &cpuset_attach_nodemask_to);
		cpuset_update_task_spread_flag(cs, task);
	}

	/* The memory follows only once per process, by its leader. */
	cpuset_attach_nodemask_to = cs->effective_mems;
	for (task = cgroup_taskset_first(tset, &css); task; task = cgroup_taskset_next(tset, &css)) {
		struct mm_struct *mm;

		if (task != task->group_leader)
			continue;
		mm = get_task_mm(task);
		if (!mm)
			continue;
		mpol_rebind_mm(mm, &cpuset_attach_nodemask_to);
		if (cs_flag(cs, CS_MEMORY_MIGRATE))
			cpuset_migrate_mm(mm, &oldcs->old_mems_allowed, &cpuset_attach_nodemask_to);
		else
			mmput(mm);
	}

	cs->old_mems_allowed = cpuset_attach_nodemask_to;
	attach_done(cs);
	mutex_unlock(&cpuset_mutex);
}

/* ----------------------------------------------------- css lifecycle */

static struct cgroup_subsys_state *cpuset_css_alloc(struct cgroup_subsys_state *parent_css)
{
	struct cpuset *cs;

	if (!parent_css)
		return &top_cpuset.css;
	cs = (struct cpuset *)kzalloc(sizeof(*cs), GFP_KERNEL);
	if (!cs)
		return (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
	set_bit(CS_SCHED_LOAD_BALANCE, &cs->flags);
	fmeter_init(&cs->fmeter);
	cs->relax_domain_level = -1;
	return &cs->css;
}

static int cpuset_css_online(struct cgroup_subsys_state *css)
{
	struct cpuset *cs = css_cs(css);
	struct cpuset *parent = parent_cs(cs);
	struct cgroup_subsys_state *pos;

	if (!parent)
		return 0;

	mutex_lock(&cpuset_mutex);
	set_bit(CS_ONLINE, &cs->flags);
	if (cs_flag(parent, CS_SPREAD_PAGE))
		set_bit(CS_SPREAD_PAGE, &cs->flags);
	if (cs_flag(parent, CS_SPREAD_SLAB))
		set_bit(CS_SPREAD_SLAB, &cs->flags);
	static_branch_inc(&cpusets_enabled_key);

	if (is_in_v2_mode()) {
		spin_lock_irq(&callback_lock);
		cpumask_copy(&cs->effective_cpus, &parent->effective_cpus);
		cs->effective_mems = parent->effective_mems;
		spin_unlock_irq(&callback_lock);
	}

	if (!test_bit(CGRP_CPUSET_CLONE_CHILDREN, &css->cgroup->flags))
		goto out;
	/* Cloning the parent's masks would break a sibling's exclusivity. */
	rcu_read_lock();
	for (pos = css_next_child(nullptr, &parent->css); pos; pos = css_next_child(pos, &parent->css)) {
		struct cpuset *tmp = css_cs(pos);

		if (cs_flag(tmp, CS_MEM_EXCLUSIVE) || cs_flag(tmp, CS_CPU_EXCLUSIVE)) {
			rcu_read_unlock();
			goto out;
		}
	}
	rcu_read_unlock();

	spin_lock_irq(&callback_lock);
	cs->mems_allowed = parent->mems_allowed;
	cs->effective_mems = parent->mems_allowed;
	cpumask_copy(&cs->cpus_allowed, &parent->cpus_allowed);
	cpumask_copy(&cs->effective_cpus, &parent->cpus_allowed);
	spin_unlock_irq(&callback_lock);
out:
	mutex_unlock(&cpuset_mutex);
	return 0;
}

static void cpuset_css_offline(struct cgroup_subsys_state *css)
{
	struct cpuset *cs = css_cs(css);

	mutex_lock(&cpuset_mutex);
	if (is_sched_load_balance(cs))
		update_flag(CS_SCHED_LOAD_BALANCE, cs, 0);
	static_branch_dec(&cpusets_enabled_key);
	clear_bit(CS_ONLINE, &cs->flags);
	mutex_unlock(&cpuset_mutex);
}

static void cpuset_css_free(struct cgroup_subsys_state *css)
{
	struct cpuset *cs = css_cs(css);

	if (cs != &top_cpuset)
		kfree(cs);
}

static void cpuset_bind(struct cgroup_subsys_state *root_css)
{
	mutex_lock(&cpuset_mutex);
	spin_lock_irq(&callback_lock);
	if (is_in_v2_mode()) {
		cpumask_copy(&top_cpuset.cpus_allowed, cpu_possible_mask);
		top_cpuset.mems_allowed = node_states[N_POSSIBLE];
	} else {
		cpumask_copy(&top_cpuset.cpus_allowed, &top_cpuset.effective_cpus);
		top_cpuset.mems_allowed = top_cpuset.effective_mems;
	}
	spin_unlock_irq(&callback_lock);
	mutex_unlock(&cpuset_mutex);
}

/* A new task outside the top cpuset starts on its creator's CPUs and
 * nodes. */
static void cpuset_fork(struct task_struct *task)
{
	if (task_css(task, cpuset_cgrp_id) == &top_cpuset.css)
		return;
	set_cpus_allowed_ptr(task, &current->cpus_allowed);
	task->mems_allowed = current->mems_allowed;
}

struct cgroup_subsys cpuset_cgrp_subsys = {
	.css_alloc = cpuset_css_alloc,
	.css_online = cpuset_css_online,
	.css_offline = cpuset_css_offline,
	.css_free = cpuset_css_free,
	.can_attach = cpuset_can_attach,
	.cancel_attach = cpuset_cancel_attach,
	.attach = cpuset_attach,
	.post_attach = cpuset_post_attach,
	.fork = cpuset_fork,
	.bind = cpuset_bind,
	.early_init = true,
	.legacy_cftypes = files,
};

/* ----------------------------------------- the "cpuset" file system */

/* A cgroup hierarchy with the cpuset controller alone and unprefixed
 * file names; the caller's options are ignored. */
static struct dentry *cpuset_mount(struct file_system_type *fs_type, int flags,
				   const char *unused_dev_name, void *data)
{
	struct file_system_type *cgroup_fs = get_fs_type("cgroup");
	struct dentry *ret = (struct dentry *)ERR_PTR(-ENODEV);

	if (cgroup_fs) {
		char mountopts[] = "cpuset,noprefix,release_agent=/sbin/cpuset_release_agent";

		ret = cgroup_fs->mount(cgroup_fs, flags, unused_dev_name, mountopts);
		put_filesystem(cgroup_fs);
	}
	return ret;
}

static struct file_system_type cpuset_fs_type = {
	.name = "cpuset",
	.mount = cpuset_mount,
};

/* ------------------------------------------------------------ hot-plug */

/* Moves the tasks of an emptied legacy cpuset to the nearest ancestor
 * that still has CPUs and nodes. */
static void remove_tasks_in_empty_cpuset(struct cpuset *cs)
{
	struct cpuset *parent = parent_cs(cs);

	while (cpumask_empty(&parent->cpus_allowed) || nodes_empty(parent->mems_allowed))
		parent = parent_cs(parent);

	if (cgroup_transfer_tasks(parent->css.cgroup, cs->css.cgroup)) {
		pr_err("cpuset: failed to transfer tasks out of empty cpuset ");
		pr_cont_kernfs_name(cs->css.cgroup->kn);
		pr_cont("\n");
	}
}

static void hotplug_update_tasks_legacy(struct cpuset *cs, struct cpumask *new_cpus,
					nodemask_t *new_mems, bool cpus_updated, bool mems_updated)
	__must_hold(cpuset_mutex)
{
	bool is_empty;

	spin_lock_irq(&callback_lock);
	cpumask_copy(&cs->cpus_allowed, new_cpus);
	cpumask_copy(&cs->effective_cpus, new_cpus);
	cs->mems_allowed = *new_mems;
	cs->effective_mems = *new_mems;
	spin_unlock_irq(&callback_lock);

	if (cpus_updated && !cpumask_empty(&cs->cpus_allowed))
		update_tasks_cpumask(cs);
	if (mems_updated && !nodes_empty(cs->mems_allowed))
		update_tasks_nodemask(cs);

	is_empty = cpumask_empty(&cs->cpus_allowed) || nodes_empty(cs->mems_allowed);
	/* The transfer runs this controller's attach, which takes the
	 * mutex itself. */
	if (is_empty) {
		mutex_unlock(&cpuset_mutex);
		remove_tasks_in_empty_cpuset(cs);
		mutex_lock(&cpuset_mutex);
	}
}

static void hotplug_update_tasks(struct cpuset *cs, struct cpumask *new_cpus, nodemask_t *new_mems,
				 bool cpus_updated, bool mems_updated)
{
	if (cpumask_empty(new_cpus))
		cpumask_copy(new_cpus, &parent_cs(cs)->effective_cpus);
	if (nodes_empty(*new_mems))
		*new_mems = parent_cs(cs)->effective_mems;

	spin_lock_irq(&callback_lock);
	cpumask_copy(&cs->effective_cpus, new_cpus);
	cs->effective_mems = *new_mems;
	spin_unlock_irq(&callback_lock);

	if (cpus_updated)
		update_tasks_cpumask(cs);
	if (mems_updated)
		update_tasks_nodemask(cs);
}

static void cpuset_hotplug_update_tasks(struct cpuset *cs)
{
	static cpumask_t new_cpus;
	static nodemask_t new_mems;
	bool cpus_updated, mems_updated;

retry:
	wait_event(cpuset_attach_wq, READ_ONCE(cs->attach_in_progress) == 0);

	mutex_lock(&cpuset_mutex);
	/* An attach slipped in between the wait and the lock. */
	if (cs->attach_in_progress) {
		mutex_unlock(&cpuset_mutex);
		goto retry;
	}

	cpumask_and(&new_cpus, &cs->cpus_allowed, &parent_cs(cs)->effective_cpus);
	nodes_and(new_mems, cs->mems_allowed, parent_cs(cs)->effective_mems);
	cpus_updated = !cpumask_equal(&new_cpus, &cs->effective_cpus);
	mems_updated = !nodes_equal(new_mems, cs->effective_mems);

	if (is_in_v2_mode())
		hotplug_update_tasks(cs, &new_cpus, &new_mems, cpus_updated, mems_updated);
	else
		hotplug_update_tasks_legacy(cs, &new_cpus, &new_mems, cpus_updated, mems_updated);

	mutex_unlock(&cpuset_mutex);
}

/* Makes the cpusets follow the active CPUs and the nodes with memory. */
static void cpuset_hotplug_workfn(struct work_struct *work)
{
	static cpumask_t new_cpus;
	static nodemask_t new_mems;
	bool cpus_updated, mems_updated;

	mutex_lock(&cpuset_mutex);
	cpumask_copy(&new_cpus, cpu_active_mask);
	new_mems = node_states[N_MEMORY];
	cpus_updated = !cpumask_equal(&top_cpuset.effective_cpus, &new_cpus);
	mems_updated = !nodes_equal(top_cpuset.effective_mems, new_mems);

	if (cpus_updated) {
		spin_lock_irq(&callback_lock);
		if (!is_in_v2_mode())
			cpumask_copy(&top_cpuset.cpus_allowed, &new_cpus);
		cpumask_copy(&top_cpuset.effective_cpus, &new_cpus);
		spin_unlock_irq(&callback_lock);
	}
	if (mems_updated) {
		spin_lock_irq(&callback_lock);
		if (!is_in_v2_mode())
			top_cpuset.mems_allowed = new_mems;
		top_cpuset.effective_mems = new_mems;
		spin_unlock_irq(&callback_lock);
		update_tasks_nodemask(&top_cpuset);
	}
	mutex_unlock(&cpuset_mutex);

	if (cpus_updated || mems_updated) {
		struct cgroup_subsys_state *pos;

		rcu_read_lock();
		for (pos = css_next_descendant_pre(&top_cpuset.css, &top_cpuset.css); pos;
		     pos = css_next_descendant_pre(pos, &top_cpuset.css)) {
			struct cpuset *cs = css_cs(pos);

			if (!is_cpuset_online(cs) || !css_tryget_online(&cs->css))
				continue;
			rcu_read_unlock();
			cpuset_hotplug_update_tasks(cs);
			rcu_read_lock();
			css_put(&cs->css);
		}
		rcu_read_unlock();
	}

	if (cpus_updated)
		rebuild_sched_domains();
}

/* The scheduler falls back to one default partition at once; the
 * cpusets follow later in the work, never inside hot-plug itself. */
void cpuset_update_active_cpus(bool cpu_online)
{
	partition_sched_domains(1, nullptr, nullptr);
	schedule_work(&cpuset_hotplug_work);
}

static int cpuset_track_online_nodes(struct notifier_block *self, unsigned long action, void *arg)
{
	schedule_work(&cpuset_hotplug_work);
	return NOTIFY_OK;
}

static struct notifier_block cpuset_track_online_nodes_nb = {
	.notifier_call = cpuset_track_online_nodes,
	.priority = 10,
};

/* ------------------------------------------------------------- start-up */

int cpuset_init(void)
{
	cpumask_setall(&top_cpuset.cpus_allowed);
	nodes_setall(top_cpuset.mems_allowed);
	cpumask_setall(&top_cpuset.effective_cpus);
	nodes_setall(top_cpuset.effective_mems);
	fmeter_init(&top_cpuset.fmeter);
	set_bit(CS_SCHED_LOAD_BALANCE, &top_cpuset.flags);
	top_cpuset.relax_domain_level = -1;
	return register_filesystem(&cpuset_fs_type);
}

void cpuset_init_smp(void)
{
	cpumask_copy(&top_cpuset.cpus_allowed, cpu_active_mask);
	top_cpuset.mems_allowed = node_states[N_MEMORY];
	top_cpuset.old_mems_allowed = top_cpuset.mems_allowed;
	cpumask_copy(&top_cpuset.effective_cpus, cpu_active_mask);
	top_cpuset.effective_mems = node_states[N_MEMORY];

	register_memory_notifier(&cpuset_track_online_nodes_nb);

	cpuset_migrate_mm_wq = alloc_ordered_workqueue("cpuset_migrate_mm", 0);
	BUG_ON(!cpuset_migrate_mm_wq);
}

/* ------------------------------------------ scheduler and allocators */

void cpuset_cpus_allowed(struct task_struct *tsk, struct cpumask *pmask)
{
	unsigned long flags;

	spin_lock_irqsave(&callback_lock, flags);
	rcu_read_lock();
	guarantee_online_cpus(task_cs(tsk), pmask);
	rcu_read_unlock();
	spin_unlock_irqrestore(&callback_lock, flags);
}

void cpuset_cpus_allowed_fallback(struct task_struct *tsk)
{
	rcu_read_lock();
	do_set_cpus_allowed(tsk, &task_cs(tsk)->effective_cpus);
	rcu_read_unlock();
}

nodemask_t cpuset_mems_allowed(struct task_struct *tsk)
{
	nodemask_t mask;
	unsigned long flags;

	spin_lock_irqsave(&callback_lock, flags);
	rcu_read_lock();
	guarantee_online_mems(task_cs(tsk), &mask);
	rcu_read_unlock();
	spin_unlock_irqrestore(&callback_lock, flags);
	return mask;
}

bool cpuset_nodemask_valid_mems_allowed(const nodemask_t *nodemask)
{
	return nodes_intersects(*nodemask, current->mems_allowed);
}

bool cpuset_mems_allowed_intersects(const struct task_struct *tsk1, const struct task_struct *tsk2)
{
	return nodes_intersects(tsk1->mems_allowed, tsk2->mems_allowed);
}

bool current_cpuset_is_being_rebound(void)
{
	bool ret;

	rcu_read_lock();
	ret = task_cs(current) == cpuset_being_rebound;
	rcu_read_unlock();
	return ret;
}

nodemask_t *cpuset_current_mems(void)
{
	return &current->mems_allowed;
}

unsigned int read_mems_allowed_begin(void)
{
	if (!cpusets_enabled())
		return 0;
	return read_seqcount_begin(&current->mems_allowed_seq);
}

bool read_mems_allowed_retry(unsigned int seq)
{
	if (!cpusets_enabled())
		return false;
	return read_seqcount_retry(&current->mems_allowed_seq, seq);
}

static struct cpuset *nearest_hardwall_ancestor(struct cpuset *cs)
{
	while (!(cs_flag(cs, CS_MEM_EXCLUSIVE) || cs_flag(cs, CS_MEM_HARDWALL)) && parent_cs(cs))
		cs = parent_cs(cs);
	return cs;
}

/* Hardwall requests (user pages) stay within the task's own nodes; other
 * kernel allocations may use any node of the nearest hardwall ancestor. */
bool __cpuset_node_allowed(int node, gfp_t gfp_mask)
{
	unsigned long flags;
	bool allowed;

	if (in_interrupt())
		return true;
	if (node_isset(node, current->mems_allowed))
		return true;
	/* The out-of-memory killer's victim must be able to exit. */
	if (test_tsk_thread_flag(current, TIF_MEMDIE))
		return true;
	if (gfp_mask & __GFP_HARDWALL)
		return false;
	if (current->flags & PF_EXITING)
		return true;

	spin_lock_irqsave(&callback_lock, flags);
	rcu_read_lock();
	allowed = node_isset(node, nearest_hardwall_ancestor(task_cs(current))->mems_allowed);
	rcu_read_unlock();
	spin_unlock_irqrestore(&callback_lock, flags);
	return allowed;
}

static int cpuset_spread_node(int *rotor)
{
	if (*rotor == NUMA_NO_NODE)
		*rotor = node_random(&current->mems_allowed);
	*rotor = next_node_in(*rotor, current->mems_allowed);
	return *rotor;
}

int cpuset_mem_spread_node(void)
{
	return cpuset_spread_node(&current->cpuset_mem_spread_rotor);
}

int cpuset_slab_spread_node(void)
{
	return cpuset_spread_node(&current->cpuset_slab_spread_rotor);
}

bool cpuset_do_page_mem_spread(void)
{
	return test_bit(PFA_SPREAD_PAGE, &current->atomic_flags);
}

bool task_spread_slab(struct task_struct *tsk)
{
	return test_bit(PFA_SPREAD_SLAB, &tsk->atomic_flags);
}

void __cpuset_memory_pressure_bump(void)
{
	rcu_read_lock();
	fmeter_markevent(&task_cs(current)->fmeter);
	rcu_read_unlock();
}

void cpuset_init_current_mems_allowed(void)
{
	nodes_setall(current->mems_allowed);
}

void cpuset_print_current_mems_allowed(void)
{
	struct cgroup *cgrp;

	rcu_read_lock();
	cgrp = task_cs(current)->css.cgroup;
	pr_info("%s cpuset=", current->comm);
	pr_cont_kernfs_name(cgrp->kn);
	pr_cont(" mems_allowed=%*pbl\n", MAX_NUMNODES, current->mems_allowed.bits);
	rcu_read_unlock();
}

/* ----------------------------------------------------- process files */

int proc_cpuset_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *tsk)
{
	struct cgroup_subsys_state *css;
	char *buf;
	int ret;

	buf = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	/* Any live reference will do: an exited task may still name a
	 * cpuset that went offline when its directory was removed, and
	 * waiting for that one to come back online would never end.  A
	 * failed try means the task is moving on; its next cpuset holds. */
	rcu_read_lock();
	for (;;) {
		css = task_css(tsk, cpuset_cgrp_id);
		if (css_tryget(css))
			break;
		cpu_relax();
	}
	rcu_read_unlock();
	ret = cgroup_path_ns(css->cgroup, buf, PATH_MAX, current->nsproxy->cgroup_ns);
	css_put(css);
	if (ret >= PATH_MAX)
		ret = -ENAMETOOLONG;
	if (ret < 0)
		goto out;
	seq_puts(m, buf);
	seq_putc(m, '\n');
	ret = 0;
out:
	kfree(buf);
	return ret;
}

void cpuset_task_status_allowed(struct seq_file *m, struct task_struct *task)
{
	seq_printf(m, "Mems_allowed:\t%*pb\n", MAX_NUMNODES, task->mems_allowed.bits);
	seq_printf(m, "Mems_allowed_list:\t%*pbl\n", MAX_NUMNODES, task->mems_allowed.bits);
}

KOVRA_END_DECLS
