/*
 * Task groups: the life of a group (created, online, offline, freed), the
 * move of a task between groups, the walk of the group tree, the cpu
 * controller of the control-group filesystem with its quota check, and
 * the scheduler's global switches under /proc/sys/kernel.
 *
 * The tree and the list of all groups change under task_group_lock and
 * are read under RCU, so a group is freed only after a grace period.
 */
#include "sched.h"
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/cgroup.h>
#include <kovra/cpu.h>
#include <kovra/mutex.h>
#include <kovra/rculist.h>
#include <kovra/seq_file.h>
#include <kovra/sysctl.h>
#include <kovra/capability.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/signal.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

struct kmem_cache *task_group_cache;
static DEFINE_SPINLOCK(task_group_lock);
static DEFINE_MUTEX(cfs_constraints_mutex);

/* Unlimited quota and the bounds of quota and period, in ns. */
static const u64 min_cfs_quota_period = 1000000ULL;
static const u64 max_cfs_quota_period = 1000000000ULL;

static inline struct task_group *css_tg(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct task_group, css) : nullptr;
}

/* ------------------------------------------------------- group life */

void sched_free_group(struct task_group *tg)
{
	free_fair_sched_group(tg);
	/* Real-time group scheduling is not built: nothing to free for it. */
	autogroup_free(tg);
	kmem_cache_free(task_group_cache, tg);
}

static void sched_free_group_rcu(struct rcu_head *rhp)
{
	sched_free_group(container_of(rhp, struct task_group, rcu));
}

struct task_group *sched_create_group(struct task_group *parent)
{
	struct task_group *tg = (struct task_group *)kmem_cache_zalloc(task_group_cache, GFP_KERNEL);

	if (!tg)
		return (struct task_group *)ERR_PTR(-ENOMEM);
	if (!alloc_fair_sched_group(tg, parent)) {
		sched_free_group(tg);
		return (struct task_group *)ERR_PTR(-ENOMEM);
	}
	return tg;
}

void sched_online_group(struct task_group *tg, struct task_group *parent)
{
	unsigned long flags;

	spin_lock_irqsave(&task_group_lock, flags);
	list_add_rcu(&tg->list, &task_groups);
	WARN_ON(!parent);
	tg->parent = parent;
	INIT_LIST_HEAD(&tg->children);
	list_add_rcu(&tg->siblings, &parent->children);
	spin_unlock_irqrestore(&task_group_lock, flags);

	online_fair_sched_group(tg);
}

void sched_offline_group(struct task_group *tg)
{
	unsigned long flags;

	unregister_fair_sched_group(tg);
	spin_lock_irqsave(&task_group_lock, flags);
	list_del_rcu(&tg->list);
	list_del_rcu(&tg->siblings);
	spin_unlock_irqrestore(&task_group_lock, flags);
}

void sched_destroy_group(struct task_group *tg)
{
	call_rcu_sched(&tg->rcu, sched_free_group_rcu);
}

/* ------------------------------------------------- moving a task */

/* Under task_rq_lock: the controller state cannot change meanwhile. */
static void sched_change_group(struct task_struct *tsk, int type)
{
	struct task_group *tg = css_tg(task_css(tsk, cpu_cgrp_id));

	if (!tg)
		tg = &root_task_group;
	if (sysctl_sched_autogroup_enabled && task_wants_autogroup(tsk, tg) &&
	    tsk->signal && tsk->signal->autogroup)
		tg = tsk->signal->autogroup->tg;
	tsk->sched_task_group = tg;

	if (tsk->sched_class->task_change_group)
		tsk->sched_class->task_change_group(tsk, type);
	else
		set_task_rq(tsk, (unsigned int)task_cpu(tsk));
}

/* The run queue is the one task_rq_lock found at run time. */
void sched_move_task(struct task_struct *tsk)
	__no_thread_safety_analysis
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(tsk, &rf);
	struct sched_change c = sched_change_begin(rq, tsk, DEQUEUE_SAVE | DEQUEUE_MOVE);

	sched_change_group(tsk, TASK_MOVE_GROUP);
	sched_change_end(rq, tsk, c, ENQUEUE_RESTORE | ENQUEUE_MOVE);
	task_rq_unlock(rq, tsk, &rf);
}

/* ---------------------------------------------------- the tree walk */

int tg_nop(struct task_group *tg, void *data)
{
	return 0;
}

/* Depth first through parent links, so that it needs no stack; the caller
 * holds the RCU read lock. */
int walk_tg_tree_from(struct task_group *from, tg_visitor down, tg_visitor up, void *data)
{
	struct task_group *parent, *child;
	int ret;

	parent = from;
down:
	ret = (*down)(parent, data);
	if (ret)
		return ret;
	list_for_each_entry_rcu(child, &parent->children, siblings) {
		parent = child;
		goto down;
up:
		continue;
	}
	ret = (*up)(parent, data);
	if (ret || parent == from)
		return ret;
	child = parent;
	parent = parent->parent;
	if (parent)
		goto up;
	return 0;
}

/* ------------------------------------------------ quota and period */

struct cfs_schedulable_data {
	struct task_group *tg;
	u64 period, quota;
};

long tg_get_cfs_quota(struct task_group *tg)
{
	u64 quota_us;

	if (tg->cfs_bandwidth.quota == RUNTIME_INF)
		return -1;
	quota_us = tg->cfs_bandwidth.quota;
	quota_us /= 1000;
	return (long)quota_us;
}

long tg_get_cfs_period(struct task_group *tg)
{
	u64 cfs_period_us = (u64)tg->cfs_bandwidth.period;

	cfs_period_us /= 1000;
	return (long)cfs_period_us;
}

static u64 normalize_cfs_quota(struct task_group *tg, struct cfs_schedulable_data *d)
{
	u64 quota, period;

	if (tg == d->tg) {
		period = d->period;
		quota = d->quota;
	} else {
		period = (u64)tg_get_cfs_period(tg);
		quota = (u64)tg_get_cfs_quota(tg);
	}
	if (quota == RUNTIME_INF || quota == (u64)-1)
		return RUNTIME_INF;
	return to_ratio(period, quota);
}

static int tg_cfs_schedulable_down(struct task_group *tg, void *data)
{
	struct cfs_schedulable_data *d = (struct cfs_schedulable_data *)data;
	struct cfs_bandwidth *cfs_b = &tg->cfs_bandwidth;
	s64 quota = 0, parent_quota = -1;

	if (!tg->parent) {
		quota = (s64)RUNTIME_INF;
	} else {
		struct cfs_bandwidth *parent_b = &tg->parent->cfs_bandwidth;

		quota = (s64)normalize_cfs_quota(tg, d);
		parent_quota = parent_b->hierarchical_quota;
		/* A quota-less group passes its nearest limited ancestor's
		 * ratio down; a limited one may not exceed it. */
		if (quota == (s64)RUNTIME_INF)
			quota = parent_quota;
		else if (parent_quota != (s64)RUNTIME_INF && quota > parent_quota)
			return -EINVAL;
	}
	cfs_b->hierarchical_quota = quota;
	return 0;
}

static int __cfs_schedulable(struct task_group *tg, u64 period, u64 quota)
{
	struct cfs_schedulable_data data = { tg, period, quota };
	int ret;

	if (quota != RUNTIME_INF) {
		data.period /= NSEC_PER_USEC;
		data.quota /= NSEC_PER_USEC;
	}
	rcu_read_lock();
	ret = walk_tg_tree_from(&root_task_group, tg_cfs_schedulable_down, tg_nop, &data);
	rcu_read_unlock();
	return ret;
}

/* Each run-queue lock is the one of the CPU being visited. */
int tg_set_cfs_bandwidth(struct task_group *tg, u64 period, u64 quota)
	__no_thread_safety_analysis
{
	struct cfs_bandwidth *cfs_b = &tg->cfs_bandwidth;
	int i, ret = 0, runtime_enabled, runtime_was_enabled;

	if (tg == &root_task_group)
		return -EINVAL;
	if (quota < min_cfs_quota_period || period < min_cfs_quota_period)
		return -EINVAL;
	if (period > max_cfs_quota_period)
		return -EINVAL;

	get_online_cpus();
	mutex_lock(&cfs_constraints_mutex);
	ret = __cfs_schedulable(tg, period, quota);
	if (ret)
		goto out_unlock;

	runtime_enabled = quota != RUNTIME_INF;
	runtime_was_enabled = cfs_b->quota != RUNTIME_INF;
	/* No limited queue may exist while the switch is off. */
	if (runtime_enabled && !runtime_was_enabled)
		cfs_bandwidth_usage_inc();

	raw_spin_lock_irq(&cfs_b->lock);
	cfs_b->period = ns_to_ktime(period);
	cfs_b->quota = quota;
	__refill_cfs_bandwidth_runtime(cfs_b);
	if (runtime_enabled)
		start_cfs_bandwidth(cfs_b);
	raw_spin_unlock_irq(&cfs_b->lock);

	for_each_online_cpu(i) {
		struct cfs_rq *cfs_rq = tg->cfs_rq[i];
		struct rq *rq = cfs_rq->rq;

		raw_spin_lock_irq(&rq->lock);
		cfs_rq->runtime_enabled = runtime_enabled;
		cfs_rq->runtime_remaining = 0;
		if (cfs_rq->throttled)
			unthrottle_cfs_rq(cfs_rq);
		raw_spin_unlock_irq(&rq->lock);
	}
	if (runtime_was_enabled && !runtime_enabled)
		cfs_bandwidth_usage_dec();
out_unlock:
	mutex_unlock(&cfs_constraints_mutex);
	put_online_cpus();
	return ret;
}

int tg_set_cfs_quota(struct task_group *tg, long cfs_quota_us)
{
	u64 quota, period = (u64)ktime_to_ns(tg->cfs_bandwidth.period);

	if (cfs_quota_us < 0)
		quota = RUNTIME_INF;
	else
		quota = (u64)cfs_quota_us * NSEC_PER_USEC;
	return tg_set_cfs_bandwidth(tg, period, quota);
}

int tg_set_cfs_period(struct task_group *tg, long cfs_period_us)
{
	u64 period = (u64)cfs_period_us * NSEC_PER_USEC;

	return tg_set_cfs_bandwidth(tg, period, tg->cfs_bandwidth.quota);
}

/* -------------------------------------------------- the cpu controller */

static struct cgroup_subsys_state *cpu_cgroup_css_alloc(struct cgroup_subsys_state *parent_css)
{
	struct task_group *parent = css_tg(parent_css);
	struct task_group *tg;

	if (!parent)
		return &root_task_group.css;
	tg = sched_create_group(parent);
	if (IS_ERR(tg))
		return (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
	sched_online_group(tg, parent);
	return &tg->css;
}

static void cpu_cgroup_css_released(struct cgroup_subsys_state *css)
{
	sched_offline_group(css_tg(css));
}

/* The cgroup core frees a state a grace period after releasing it. */
static void cpu_cgroup_css_free(struct cgroup_subsys_state *css)
{
	sched_free_group(css_tg(css));
}

/* The child before its first wake-up: it is on no queue. */
static void cpu_cgroup_fork(struct task_struct *task)
	__no_thread_safety_analysis
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(task, &rf);

	sched_change_group(task, TASK_SET_GROUP);
	task_rq_unlock(rq, task, &rf);
}

/* Only fair tasks are grouped: a real-time or deadline task, or one not
 * yet woken for the first time, refuses the whole move. */
static int cpu_cgroup_can_attach(struct cgroup_taskset *tset)
{
	struct task_struct *task;
	struct cgroup_subsys_state *css;
	int ret = 0;

	for (task = cgroup_taskset_first(tset, &css); task; task = cgroup_taskset_next(tset, &css)) {
		unsigned long flags;

		if (task->sched_class != &fair_sched_class)
			return -EINVAL;
		raw_spin_lock_irqsave(&task->pi_lock, flags);
		if (READ_ONCE(task->state) == TASK_NEW)
			ret = -EINVAL;
		raw_spin_unlock_irqrestore(&task->pi_lock, flags);
		if (ret)
			break;
	}
	return ret;
}

static void cpu_cgroup_attach(struct cgroup_taskset *tset)
{
	struct task_struct *task;
	struct cgroup_subsys_state *css;

	for (task = cgroup_taskset_first(tset, &css); task; task = cgroup_taskset_next(tset, &css))
		sched_move_task(task);
}

static u64 cpu_shares_read_u64(struct cgroup_subsys_state *css, struct cftype *cft)
{
	return scale_load_down(css_tg(css)->shares);
}

static int cpu_shares_write_u64(struct cgroup_subsys_state *css, struct cftype *cft, u64 shareval)
{
	return sched_group_set_shares(css_tg(css), scale_load((unsigned long)shareval));
}

static s64 cpu_cfs_quota_read_s64(struct cgroup_subsys_state *css, struct cftype *cft)
{
	return tg_get_cfs_quota(css_tg(css));
}

static int cpu_cfs_quota_write_s64(struct cgroup_subsys_state *css, struct cftype *cft,
				   s64 cfs_quota_us)
{
	return tg_set_cfs_quota(css_tg(css), (long)cfs_quota_us);
}

static u64 cpu_cfs_period_read_u64(struct cgroup_subsys_state *css, struct cftype *cft)
{
	return (u64)tg_get_cfs_period(css_tg(css));
}

static int cpu_cfs_period_write_u64(struct cgroup_subsys_state *css, struct cftype *cft,
				    u64 cfs_period_us)
{
	/* A period beyond what a long holds is out of range anyway. */
	if (cfs_period_us > max_cfs_quota_period)
		return -EINVAL;
	return tg_set_cfs_period(css_tg(css), (long)cfs_period_us);
}

static int cpu_stats_show(struct seq_file *sf, void *v)
{
	struct cfs_bandwidth *cfs_b = &css_tg(seq_css(sf))->cfs_bandwidth;

	seq_printf(sf, "nr_periods %d\n", cfs_b->nr_periods);
	seq_printf(sf, "nr_throttled %d\n", cfs_b->nr_throttled);
	seq_printf(sf, "throttled_time %llu\n", (unsigned long long)cfs_b->throttled_time);
	return 0;
}

static struct cftype cpu_files[] = {
	{ .name = "shares", .read_u64 = cpu_shares_read_u64, .write_u64 = cpu_shares_write_u64 },
	{ .name = "cfs_quota_us", .read_s64 = cpu_cfs_quota_read_s64,
	  .write_s64 = cpu_cfs_quota_write_s64 },
	{ .name = "cfs_period_us", .read_u64 = cpu_cfs_period_read_u64,
	  .write_u64 = cpu_cfs_period_write_u64 },
	{ .name = "stat", .seq_show = cpu_stats_show },
	{},
};

struct cgroup_subsys cpu_cgrp_subsys = {
	.css_alloc = cpu_cgroup_css_alloc,
	.css_released = cpu_cgroup_css_released,
	.css_free = cpu_cgroup_css_free,
	.can_attach = cpu_cgroup_can_attach,
	.attach = cpu_cgroup_attach,
	.fork = cpu_cgroup_fork,
	.early_init = true,
	.legacy_cftypes = cpu_files,
};

/* ------------------------------------- real-time and deadline bandwidth */

static int sched_rt_global_validate(void)
{
	if (sysctl_sched_rt_period <= 0)
		return -EINVAL;
	if (sysctl_sched_rt_runtime != RUNTIME_INF_US &&
	    (unsigned int)sysctl_sched_rt_runtime > sysctl_sched_rt_period)
		return -EINVAL;
	return 0;
}

static int sched_dl_global_validate(void)
{
	u64 runtime = global_rt_runtime();
	u64 period = global_rt_period();
	u64 new_bw = to_ratio(period, runtime);
	int cpu, ret = 0;
	unsigned long flags;

	for_each_possible_cpu(cpu) {
		struct dl_bw *dl_b;

		rcu_read_lock_sched();
		dl_b = dl_bw_of(cpu);
		raw_spin_lock_irqsave(&dl_b->lock, flags);
		if (new_bw < dl_b->total_bw)
			ret = -EBUSY;
		raw_spin_unlock_irqrestore(&dl_b->lock, flags);
		rcu_read_unlock_sched();
		if (ret)
			break;
	}
	return ret;
}

/* Each rt_rq's lock nests inside the default bandwidth's. */
static void sched_rt_do_global(void)
	__no_thread_safety_analysis
{
	unsigned long flags;
	int i;

	raw_spin_lock_irqsave(&def_rt_bandwidth.rt_runtime_lock, flags);
	for_each_possible_cpu(i) {
		struct rt_rq *rt_rq = &cpu_rq(i)->rt;

		raw_spin_lock(&rt_rq->rt_runtime_lock);
		rt_rq->rt_runtime = global_rt_runtime();
		raw_spin_unlock(&rt_rq->rt_runtime_lock);
	}
	def_rt_bandwidth.rt_runtime = global_rt_runtime();
	def_rt_bandwidth.rt_period = ns_to_ktime(global_rt_period());
	raw_spin_unlock_irqrestore(&def_rt_bandwidth.rt_runtime_lock, flags);
}

static void sched_dl_do_global(void)
{
	u64 new_bw = (u64)-1;
	unsigned long flags;
	int cpu;

	def_dl_bandwidth.dl_period = global_rt_period();
	def_dl_bandwidth.dl_runtime = global_rt_runtime();
	if (global_rt_runtime() != RUNTIME_INF)
		new_bw = to_ratio(global_rt_period(), global_rt_runtime());

	for_each_possible_cpu(cpu) {
		struct dl_bw *dl_b;

		rcu_read_lock_sched();
		dl_b = dl_bw_of(cpu);
		raw_spin_lock_irqsave(&dl_b->lock, flags);
		dl_b->bw = new_bw;
		raw_spin_unlock_irqrestore(&dl_b->lock, flags);
		rcu_read_unlock_sched();
	}
}

int sched_rt_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		     loff_t *ppos)
{
	static DEFINE_MUTEX(mutex);
	int old_period, old_runtime, ret;

	mutex_lock(&mutex);
	old_period = (int)sysctl_sched_rt_period;
	old_runtime = sysctl_sched_rt_runtime;

	ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		ret = sched_rt_global_validate();
		if (!ret)
			ret = sched_dl_global_validate();
		if (ret) {
			sysctl_sched_rt_period = (unsigned int)old_period;
			sysctl_sched_rt_runtime = old_runtime;
		} else {
			sched_rt_do_global();
			sched_dl_do_global();
		}
	}
	mutex_unlock(&mutex);
	return ret;
}

/* The file takes and shows milliseconds; the slice itself is in ticks.
 * Reading back ticks would make a save and restore of the file cut the
 * slice to a quarter. */
int sysctl_sched_rr_timeslice_ms = RR_TIMESLICE_MS;

int sched_rr_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		     loff_t *ppos)
{
	static DEFINE_MUTEX(mutex);
	int ret;

	mutex_lock(&mutex);
	ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		if (sysctl_sched_rr_timeslice_ms <= 0) {
			sysctl_sched_rr_timeslice_ms = RR_TIMESLICE_MS;
			sysctl_sched_rr_timeslice = RR_TIMESLICE;
		} else {
			sysctl_sched_rr_timeslice =
				(unsigned int)msecs_to_jiffies((unsigned int)sysctl_sched_rr_timeslice_ms);
		}
	}
	mutex_unlock(&mutex);
	return ret;
}

/* ------------------------------------------------------ statistics switch */

/* The "schedstats=" choice, applied by sched_init once switches work. */
static bool __sched_schedstats;

void set_schedstats(bool enabled)
{
	WRITE_ONCE(sched_schedstats, enabled ? 1 : 0);
}

void force_schedstat_enabled(void)
{
	if (!schedstat_enabled()) {
		pr_info("kernel profiling enabled schedstats, disable via kernel.sched_schedstats.\n");
		set_schedstats(true);
	}
}

static int __init setup_schedstats(char *str)
{
	int ret = 0;

	if (str && !strcmp(str, "enable")) {
		__sched_schedstats = true;
		ret = 1;
	} else if (str && !strcmp(str, "disable")) {
		__sched_schedstats = false;
		ret = 1;
	}
	if (!ret)
		pr_warn("Unable to parse schedstats=\n");
	return ret;
}
__setup("schedstats=", setup_schedstats);

void init_schedstats(void)
{
	set_schedstats(__sched_schedstats);
}

/* ------------------------------------------------- NUMA-balancing switch */

int sched_numa_balancing;

void set_numabalancing_state(bool enabled)
{
	WRITE_ONCE(sched_numa_balancing, enabled ? 1 : 0);
}

/* ------------------------------------------------------------ start-up */

/* The root group's part of sched_init: the cache new groups come from and
 * the root's place in the list of groups. */
void __init sched_init_task_groups(void)
{
	task_group_cache = kmem_cache_create("task_group", sizeof(struct task_group), 64,
					     SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	root_task_group.shares = NICE_0_LOAD;
	init_cfs_bandwidth(&root_task_group.cfs_bandwidth);
	INIT_LIST_HEAD(&root_task_group.list);
	list_add(&root_task_group.list, &task_groups);
	INIT_LIST_HEAD(&root_task_group.children);
	INIT_LIST_HEAD(&root_task_group.siblings);
	init_task.sched_task_group = &root_task_group;
	autogroup_init(&init_task);
}

KOVRA_END_DECLS
