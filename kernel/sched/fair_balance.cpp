/* Load balancing of fair tasks: one CPU pulls from the busiest CPU of the
 * busiest group of a scheduling domain.  The group statistics are
 * gathered here, judged by the arithmetic in fair_balance_stats.cpp, and
 * the chosen tasks are detached under the source's lock and attached
 * under the destination's.  When the only candidate is running, the
 * source's stopper pushes it (active balance). */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/mmzone.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/percpu.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/stop_machine.h>
#include <kovra/string.h>
#include "fair_balance.h"
#include "fair_numa.h"
#include "pelt.h"

template <typename T>
static inline void schedstat_inc(T &v)
{
	if (schedstat_enabled())
		v++;
}

template <typename T, typename U>
static inline void schedstat_add(T &v, U n)
{
	if (schedstat_enabled())
		v += (T)n;
}

KOVRA_BEGIN_DECLS

unsigned int sysctl_sched_nr_migrate = 32;

/* The longest interval a domain whose tasks are all pinned backs off to, ms. */
#define MAX_PINNED_INTERVAL	512

/* Detaching drops the source lock after this many tasks looked at. */
static const unsigned int sched_nr_migrate_break = 32;

/* The candidate CPUs of one attempt; belongs to the balancing CPU. */
static DEFINE_PER_CPU(cpumask_t, load_balance_mask);

/* ------------------------------------------------------------- capacity */

static unsigned long arch_scale_cpu_capacity(struct sched_domain *sd, int cpu)
{
	/* Hardware threads share one core's throughput, a little more than
	 * one CPU's worth in all. */
	if (sd && (sd->flags & SD_SHARE_CPUCAPACITY) && sd->span_weight > 1)
		return sd->smt_gain / sd->span_weight;
	return SCHED_CAPACITY_SCALE;
}

static void update_cpu_capacity(struct sched_domain *sd, int cpu)
{
	unsigned long capacity = arch_scale_cpu_capacity(sd, cpu);
	struct sched_group *sdg = sd->groups;

	cpu_rq(cpu)->cpu_capacity_orig = capacity;
	capacity *= scale_rt_capacity(cpu);
	capacity /= SCHED_CAPACITY_SCALE;
	if (!capacity)
		capacity = 1;
	cpu_rq(cpu)->cpu_capacity = capacity;
	sdg->sgc->capacity = (unsigned int)capacity;
}

void update_group_capacity(struct sched_domain *sd, int cpu)
{
	struct sched_domain *child = sd->child;
	struct sched_group *group, *sdg = sd->groups;
	unsigned long capacity, interval;

	interval = msecs_to_jiffies(sd->balance_interval);
	interval = clamp(interval, 1UL, max_load_balance_interval);
	sdg->sgc->next_update = jiffies + interval;

	if (!child) {
		update_cpu_capacity(sd, cpu);
		return;
	}

	capacity = 0;
	if (child->flags & SD_OVERLAP) {
		/* The child's groups are private to each CPU: add up each
		 * CPU's own base group instead. */
		unsigned int i;

		for_each_cpu(i, sched_group_cpus(sdg)) {
			struct sched_domain *base = rcu_dereference(cpu_rq(i)->sd);

			/* A CPU not attached yet has its capacity on its rq. */
			if (unlikely(!base)) {
				capacity += capacity_of((int)i);
				continue;
			}
			capacity += base->groups->sgc->capacity;
		}
	} else {
		group = child->groups;
		do {
			capacity += group->sgc->capacity;
			group = group->next;
		} while (group != child->groups);
	}
	sdg->sgc->capacity = (unsigned int)capacity;
}

/* ------------------------------------------------------ hierarchical load */

void update_cfs_rq_h_load(struct cfs_rq *cfs_rq)
{
	struct rq *rq = cfs_rq->rq;
	struct sched_entity *se = cfs_rq->tg->se ? cfs_rq->tg->se[rq->cpu] : nullptr;
	unsigned long now = jiffies;
	unsigned long load;

	if (cfs_rq->last_h_load_update == now)
		return;

	cfs_rq->h_load_next = nullptr;
	for (; se; se = se->parent) {
		cfs_rq = se->cfs_rq;
		cfs_rq->h_load_next = se;
		if (cfs_rq->last_h_load_update == now)
			break;
	}
	if (!se) {
		cfs_rq->h_load = cfs_rq->avg.load_avg;
		cfs_rq->last_h_load_update = now;
	}
	while ((se = cfs_rq->h_load_next) != nullptr) {
		load = cfs_rq->h_load;
		load = load * se->avg.load_avg / (cfs_rq->avg.load_avg + 1);
		cfs_rq = se->my_q;
		cfs_rq->h_load = load;
		cfs_rq->last_h_load_update = now;
	}
}

unsigned long task_h_load(struct task_struct *p)
{
	struct cfs_rq *cfs_rq = p->se.cfs_rq;

	update_cfs_rq_h_load(cfs_rq);
	return p->se.avg.load_avg * cfs_rq->h_load / (cfs_rq->avg.load_avg + 1);
}

/* ------------------------------------------------------- task migration */

/* Bandwidth control stops a group's queues on a CPU; a task of a stopped
 * group stays where it is. */
static int throttled_lb_pair(struct task_group *tg, int src_cpu, int dst_cpu)
{
	struct cfs_rq *src_cfs_rq = tg->cfs_rq[src_cpu];
	struct cfs_rq *dst_cfs_rq = tg->cfs_rq[dst_cpu];

	return READ_ONCE(src_cfs_rq->throttle_count) || READ_ONCE(dst_cfs_rq->throttle_count);
}

/* The destination's task count, read without its lock: a stale count only
 * changes one hotness verdict. */
static unsigned int dst_nr_running(struct lb_env *env)
	__no_thread_safety_analysis
{
	return READ_ONCE(env->dst_rq->nr_running);
}

/* Whether p's cache footprint on the source is still warm. */
static int task_hot(struct task_struct *p, struct lb_env *env)
	__must_hold(env->src_rq->lock)
{
	s64 delta;

	if (p->sched_class != &fair_sched_class)
		return 0;
	if (unlikely(p->policy == SCHED_IDLE))
		return 0;

	/* The buddy the source's queue is about to run is hot. */
	if (sched_feat(CACHE_HOT_BUDDY) && dst_nr_running(env) &&
	    (&p->se == p->se.cfs_rq->next || &p->se == p->se.cfs_rq->last))
		return 1;

	if (sysctl_sched_migration_cost == (unsigned int)-1)
		return 1;
	if (sysctl_sched_migration_cost == 0)
		return 0;

	delta = (s64)(rq_clock_task(env->src_rq) - p->se.exec_start);
	return delta < (s64)sysctl_sched_migration_cost;
}

/* Whether moving p hurts its memory locality: 1 yes, 0 no, -1 no
 * opinion.  Only tasks with NUMA fault statistics have an opinion. */
static int migrate_degrades_locality(struct task_struct *p, struct lb_env *env)
	__no_thread_safety_analysis
{
	unsigned long src_faults, dst_faults;
	int src_nid, dst_nid;

	if (!READ_ONCE(sched_numa_balancing) || !p->numa_faults || !(env->sd->flags & SD_NUMA))
		return -1;

	src_nid = cpu_to_node(env->src_cpu);
	dst_nid = cpu_to_node(env->dst_cpu);
	if (src_nid == dst_nid)
		return -1;

	/* Leaving the preferred node hurts, unless tasks placed badly
	 * outnumber the well-placed ones there. */
	if (src_nid == p->numa_preferred_nid) {
		if (env->src_rq->nr_running > env->src_rq->nr_preferred_running)
			return 1;
		return -1;
	}

	/* Moving to the preferred node never hurts. */
	if (dst_nid == p->numa_preferred_nid)
		return 0;

	if (p->numa_group) {
		src_faults = group_faults(p, src_nid);
		dst_faults = group_faults(p, dst_nid);
	} else {
		src_faults = task_faults(p, src_nid);
		dst_faults = task_faults(p, dst_nid);
	}
	return dst_faults < src_faults;
}

int can_migrate_task(struct task_struct *p, struct lb_env *env)
{
	int tsk_cache_hot;

	if (throttled_lb_pair(p->se.cfs_rq->tg, env->src_cpu, env->dst_cpu))
		return 0;

	if (!cpumask_test_cpu((unsigned int)env->dst_cpu, &p->cpus_allowed)) {
		unsigned int cpu;

		schedstat_inc(p->se.statistics.nr_failed_migrations_affine);
		env->flags |= LBF_SOME_PINNED;

		/* Without a group mask (newly idle) no other CPU may stand in
		 * for the destination; record one alternative only. */
		if (!env->dst_grpmask || (env->flags & LBF_DST_PINNED))
			return 0;
		for_each_cpu_and(cpu, env->dst_grpmask, env->cpus) {
			if (cpumask_test_cpu(cpu, &p->cpus_allowed)) {
				env->flags |= LBF_DST_PINNED;
				env->new_dst_cpu = (int)cpu;
				break;
			}
		}
		return 0;
	}

	env->flags &= ~LBF_ALL_PINNED;

	if (task_running(env->src_rq, p)) {
		schedstat_inc(p->se.statistics.nr_failed_migrations_running);
		return 0;
	}

	tsk_cache_hot = migrate_degrades_locality(p, env);
	if (tsk_cache_hot == -1)
		tsk_cache_hot = task_hot(p, env);

	if (tsk_cache_hot <= 0 || env->sd->nr_balance_failed > env->sd->cache_nice_tries) {
		if (tsk_cache_hot == 1) {
			schedstat_inc(env->sd->lb_hot_gained[env->idle]);
			schedstat_inc(p->se.statistics.nr_forced_migrations);
		}
		return 1;
	}

	schedstat_inc(p->se.statistics.nr_failed_migrations_hot);
	return 0;
}

/* Takes p off the source; it stays marked migrating until attached, so
 * nobody else touches it while no lock is held. */
static void detach_task(struct task_struct *p, struct lb_env *env)
	__must_hold(env->src_rq->lock)
{
	p->on_rq = TASK_ON_RQ_MIGRATING;
	deactivate_task(env->src_rq, p, 0);
	set_task_cpu(p, (unsigned int)env->dst_cpu);
}

/* The first task of the source that may move, detached; or null. */
static struct task_struct *detach_one_task(struct lb_env *env)
	__must_hold(env->src_rq->lock)
{
	struct task_struct *p, *n;

	list_for_each_entry_safe(p, n, &env->src_rq->cfs_tasks, se.group_node) {
		if (!can_migrate_task(p, env))
			continue;
		detach_task(p, env);
		schedstat_inc(env->sd->lb_gained[env->idle]);
		return p;
	}
	return nullptr;
}

static int detach_tasks(struct lb_env *env)
	__must_hold(env->src_rq->lock)
{
	struct list_head *tasks = &env->src_rq->cfs_tasks;
	struct task_struct *p;
	unsigned long load;
	int detached = 0;

	if (env->imbalance <= 0)
		return 0;

	while (!list_empty(tasks)) {
		/* An idle destination never takes the source's last task:
		 * that would only move the idleness. */
		if (env->idle != CPU_NOT_IDLE && env->src_rq->nr_running <= 1)
			break;

		p = list_first_entry(tasks, struct task_struct, se.group_node);

		env->loop++;
		if (env->loop > env->loop_max)
			break;
		if (env->loop > env->loop_break) {
			env->loop_break += sched_nr_migrate_break;
			env->flags |= LBF_NEED_BREAK;
			break;
		}

		if (!can_migrate_task(p, env))
			goto next;

		load = task_h_load(p);
		if (sched_feat(LB_MIN) && load < 16 && !env->sd->nr_balance_failed)
			goto next;
		if ((long)(load / 2) > env->imbalance)
			goto next;

		detach_task(p, env);
		list_add(&p->se.group_node, &env->tasks);
		detached++;
		env->imbalance -= (long)load;

		if (env->imbalance <= 0)
			break;
		continue;
next:
		list_move_tail(&p->se.group_node, tasks);
	}

	schedstat_add(env->sd->lb_gained[env->idle], detached);
	return detached;
}

void attach_task(struct rq *rq, struct task_struct *p)
{
	BUG_ON(task_rq(p) != rq);
	activate_task(rq, p, 0);
	p->on_rq = TASK_ON_RQ_QUEUED;
	check_preempt_curr(rq, p, 0);
}

static void attach_one_task(struct rq *rq, struct task_struct *p)
	__must_not_hold(rq->lock)
{
	raw_spin_lock(&rq->lock);
	attach_task(rq, p);
	raw_spin_unlock(&rq->lock);
}

static void attach_tasks(struct lb_env *env)
	__must_not_hold(env->dst_rq->lock)
{
	struct list_head *tasks = &env->tasks;
	struct task_struct *p;

	raw_spin_lock(&env->dst_rq->lock);
	while (!list_empty(tasks)) {
		p = list_first_entry(tasks, struct task_struct, se.group_node);
		list_del_init(&p->se.group_node);
		attach_task(env->dst_rq, p);
	}
	raw_spin_unlock(&env->dst_rq->lock);
}

/* --------------------------------------------------------- statistics */

static inline int get_sd_load_idx(struct sched_domain *sd, enum cpu_idle_type idle)
{
	switch (idle) {
	case CPU_NOT_IDLE:
		return (int)sd->busy_idx;
	case CPU_NEWLY_IDLE:
		return (int)sd->newidle_idx;
	default:
		return (int)sd->idle_idx;
	}
}

/* Which NUMA placement class a set of tasks falls in: regular when some
 * have no preferred node, remote when some run away from it, all when
 * every one is where it wants to be. */
static enum fbq_type fbq_classify(unsigned int nr_running, unsigned int nr_numa_running,
				  unsigned int nr_preferred_running)
{
	if (nr_running > nr_numa_running)
		return regular;
	if (nr_running > nr_preferred_running)
		return remote;
	return all;
}

static enum fbq_type fbq_classify_group(struct sg_lb_stats *sgs)
{
	return fbq_classify(sgs->sum_nr_running, sgs->nr_numa_running, sgs->nr_preferred_running);
}

/* Other CPUs' counters are read without their locks. */
static enum fbq_type fbq_classify_rq(struct rq *rq)
	__no_thread_safety_analysis
{
	return fbq_classify(READ_ONCE(rq->nr_running), READ_ONCE(rq->nr_numa_running),
			    READ_ONCE(rq->nr_preferred_running));
}

static void update_sg_lb_stats(struct lb_env *env, struct sched_group *group, int load_idx,
			       int local_group, struct sg_lb_stats *sgs, bool *overload)
	__no_thread_safety_analysis
{
	unsigned long load;
	unsigned int i;

	memset(sgs, 0, sizeof(*sgs));

	for_each_cpu_and(i, sched_group_cpus(group), env->cpus) {
		struct rq *rq = cpu_rq(i);
		unsigned int nr_running = READ_ONCE(rq->nr_running);

		if (local_group)
			load = target_load((int)i, load_idx);
		else
			load = source_load((int)i, load_idx);

		sgs->group_load += load;
		sgs->group_util += cpu_util((int)i);
		sgs->sum_nr_running += READ_ONCE(rq->cfs.h_nr_running);
		if (nr_running > 1)
			*overload = true;
		sgs->nr_numa_running += READ_ONCE(rq->nr_numa_running);
		sgs->nr_preferred_running += READ_ONCE(rq->nr_preferred_running);
		sgs->sum_weighted_load += weighted_cpuload(rq);
		if (!nr_running && idle_cpu((int)i))
			sgs->idle_cpus++;
	}

	sgs->group_capacity = group->sgc->capacity;
	sgs->avg_load = sgs->group_load * SCHED_CAPACITY_SCALE / sgs->group_capacity;
	if (sgs->sum_nr_running)
		sgs->load_per_task = sgs->sum_weighted_load / sgs->sum_nr_running;
	sgs->group_weight = group->group_weight;
	sgs->group_no_capacity = group_is_overloaded(env, sgs);
	sgs->group_type = group_classify(group, sgs);
}

static void update_sd_lb_stats(struct lb_env *env, struct sd_lb_stats *sds)
{
	struct sched_domain *child = env->sd->child;
	struct sched_group *sg = env->sd->groups;
	struct sg_lb_stats tmp_sgs;
	int load_idx, prefer_sibling = 0;
	bool overload = false;

	if (child && (child->flags & SD_PREFER_SIBLING))
		prefer_sibling = 1;

	load_idx = get_sd_load_idx(env->sd, env->idle);

	do {
		struct sg_lb_stats *sgs = &tmp_sgs;
		int local_group;

		local_group = cpumask_test_cpu((unsigned int)env->dst_cpu, sched_group_cpus(sg));
		if (local_group) {
			sds->local = sg;
			sgs = &sds->local_stat;
			if (env->idle != CPU_NEWLY_IDLE || time_after_eq(jiffies, sg->sgc->next_update))
				update_group_capacity(env->sd, env->dst_cpu);
		}

		update_sg_lb_stats(env, sg, load_idx, local_group, sgs, &overload);

		if (local_group)
			goto next_group;

		/* With siblings preferred, a group running more than one
		 * task next to a local group with room hands its surplus
		 * over, whatever the loads say. */
		if (prefer_sibling && sds->local && group_has_capacity(env, &sds->local_stat) &&
		    sgs->sum_nr_running > 1) {
			sgs->group_no_capacity = 1;
			sgs->group_type = group_classify(sg, sgs);
		}

		if (update_sd_pick_busiest(env, sds, sg, sgs)) {
			sds->busiest = sg;
			sds->busiest_stat = *sgs;
		}

next_group:
		sds->total_load += sgs->group_load;
		sds->total_capacity += sgs->group_capacity;
		sg = sg->next;
	} while (sg != env->sd->groups);

	if (env->sd->flags & SD_NUMA)
		env->fbq_type = fbq_classify_group(&sds->busiest_stat);

	if (!env->sd->parent) {
		/* The top domain sees every CPU of the partition. */
		if (env->dst_rq->rd->overload != overload)
			env->dst_rq->rd->overload = overload;
	}
}

static struct sched_group *find_busiest_group(struct lb_env *env)
{
	struct sd_lb_stats sds;

	memset(&sds, 0, sizeof(sds));
	update_sd_lb_stats(env, &sds);
	return find_busiest_group_stats(env, &sds);
}

static struct rq *find_busiest_queue(struct lb_env *env, struct sched_group *group)
	__no_thread_safety_analysis
{
	struct rq *busiest = nullptr;
	unsigned long busiest_load = 0, busiest_capacity = 1;
	unsigned int i;

	for_each_cpu_and(i, sched_group_cpus(group), env->cpus) {
		struct rq *rq = cpu_rq(i);
		unsigned long capacity, wl;

		if (fbq_classify_rq(rq) > env->fbq_type)
			continue;

		capacity = capacity_of((int)i);
		wl = weighted_cpuload(rq);

		/* A lone task heavier than the imbalance would only move the
		 * imbalance, unless its CPU has lost capacity to other work. */
		if (READ_ONCE(rq->nr_running) == 1 && wl > (unsigned long)env->imbalance &&
		    !check_cpu_capacity(rq, env->sd))
			continue;

		if (wl * busiest_capacity > busiest_load * capacity) {
			busiest_load = wl;
			busiest_capacity = capacity;
			busiest = rq;
		}
	}
	return busiest;
}

/* ----------------------------------------------------------- balancing */

static void init_lb_env(struct lb_env *env, struct sched_domain *sd, int dst_cpu,
			enum cpu_idle_type idle)
{
	memset(env, 0, sizeof(*env));
	env->sd = sd;
	env->dst_cpu = dst_cpu;
	env->dst_rq = cpu_rq(dst_cpu);
	env->idle = idle;
	env->fbq_type = all;
	INIT_LIST_HEAD(&env->tasks);
}

/* A source's task count before its lock is taken: detaching checks again
 * under the lock. */
static unsigned int rq_nr_running_unlocked(struct rq *rq)
	__no_thread_safety_analysis
{
	return READ_ONCE(rq->nr_running);
}

static int need_active_balance(struct lb_env *env)
	__no_thread_safety_analysis
{
	struct sched_domain *sd = env->sd;

	if (env->idle == CPU_NEWLY_IDLE && (sd->flags & SD_ASYM_PACKING) &&
	    env->src_cpu > env->dst_cpu)
		return 1;

	/* A single task on a CPU that other work squeezes goes to an idle
	 * CPU with clearly more room. */
	if (env->idle != CPU_NOT_IDLE && env->src_rq->cfs.h_nr_running == 1 &&
	    check_cpu_capacity(env->src_rq, sd) &&
	    capacity_of(env->src_cpu) * sd->imbalance_pct < capacity_of(env->dst_cpu) * 100)
		return 1;

	return sd->nr_balance_failed > sd->cache_nice_tries + 2;
}

/* Only one CPU of the destination's group balances at this level and
 * above: the first idle one that may, else the group's balance CPU. */
static int should_we_balance(struct lb_env *env)
{
	struct sched_group *sg = env->sd->groups;
	int balance_cpu = -1;
	unsigned int cpu;

	if (env->idle == CPU_NEWLY_IDLE)
		return 1;

	for_each_cpu_and(cpu, sched_group_mask(sg), env->cpus) {
		if (!cpumask_test_cpu(cpu, sched_group_cpus(sg)) || !idle_cpu((int)cpu))
			continue;
		balance_cpu = (int)cpu;
		break;
	}
	if (balance_cpu == -1)
		balance_cpu = group_balance_cpu(sg);

	return balance_cpu == env->dst_cpu;
}

bool queue_active_balance(struct rq *busiest)
{
	unsigned long flags;

	if (stop_one_cpu_nowait((unsigned int)busiest->cpu, active_load_balance_cpu_stop, busiest,
				&busiest->active_balance_work))
		return true;
	/* Nobody will run the request: left set, it would keep every later
	 * balancer from asking that CPU again. */
	raw_spin_lock_irqsave(&busiest->lock, flags);
	busiest->active_balance = 0;
	raw_spin_unlock_irqrestore(&busiest->lock, flags);
	return false;
}

int load_balance(int this_cpu, struct rq *this_rq, struct sched_domain *sd,
		 enum cpu_idle_type idle, int *continue_balancing)
{
	int ld_moved, cur_ld_moved, active_balance = 0;
	struct sched_domain *sd_parent = sd->parent;
	struct sched_group *group;
	struct rq *busiest;
	unsigned long flags;
	struct cpumask *cpus = this_cpu_ptr(&load_balance_mask);
	struct lb_env env;

	init_lb_env(&env, sd, this_cpu, idle);
	/* A newly idle CPU balances for itself only: no other CPU of its
	 * group can take a pinned task in its place. */
	if (idle != CPU_NEWLY_IDLE)
		env.dst_grpmask = sched_group_cpus(sd->groups);
	env.cpus = cpus;
	env.loop_break = sched_nr_migrate_break;

	cpumask_copy(cpus, cpu_active_mask);

	schedstat_inc(sd->lb_count[idle]);

redo:
	if (!should_we_balance(&env)) {
		*continue_balancing = 0;
		goto out_balanced;
	}

	group = find_busiest_group(&env);
	if (!group) {
		schedstat_inc(sd->lb_nobusyg[idle]);
		goto out_balanced;
	}

	busiest = find_busiest_queue(&env, group);
	if (!busiest) {
		schedstat_inc(sd->lb_nobusyq[idle]);
		goto out_balanced;
	}

	BUG_ON(busiest == env.dst_rq);

	schedstat_add(sd->lb_imbalance[idle], env.imbalance);

	env.src_cpu = busiest->cpu;
	env.src_rq = busiest;

	ld_moved = 0;
	if (rq_nr_running_unlocked(busiest) > 1) {
		/* Cleared by the first task that may run on dst. */
		env.flags |= LBF_ALL_PINNED;
		env.loop_max = min(sysctl_sched_nr_migrate, rq_nr_running_unlocked(busiest));

more_balance:
		raw_spin_lock_irqsave(&env.src_rq->lock, flags);
		update_rq_clock(env.src_rq);
		cur_ld_moved = detach_tasks(&env);
		raw_spin_unlock(&env.src_rq->lock);

		if (cur_ld_moved) {
			attach_tasks(&env);
			ld_moved += cur_ld_moved;
		}
		local_irq_restore(flags);

		if (env.flags & LBF_NEED_BREAK) {
			env.flags &= ~LBF_NEED_BREAK;
			goto more_balance;
		}

		/* Some tasks could not run on this CPU but could on another
		 * of its group: try again on their behalf from there. */
		if ((env.flags & LBF_DST_PINNED) && env.imbalance > 0) {
			cpumask_clear_cpu((unsigned int)env.dst_cpu, env.cpus);
			env.dst_rq = cpu_rq(env.new_dst_cpu);
			env.dst_cpu = env.new_dst_cpu;
			env.flags &= ~LBF_DST_PINNED;
			env.loop = 0;
			env.loop_break = sched_nr_migrate_break;
			goto more_balance;
		}

		/* Affinity kept load on this group: the parent level sees it
		 * as imbalanced and moves it from there. */
		if (sd_parent) {
			int *group_imbalance = &sd_parent->groups->sgc->imbalance;

			if ((env.flags & LBF_SOME_PINNED) && env.imbalance > 0)
				*group_imbalance = 1;
		}

		if (unlikely(env.flags & LBF_ALL_PINNED)) {
			cpumask_clear_cpu((unsigned int)busiest->cpu, cpus);
			if (!cpumask_empty(cpus)) {
				env.loop = 0;
				env.loop_break = sched_nr_migrate_break;
				goto redo;
			}
			goto out_all_pinned;
		}
	}

	if (!ld_moved) {
		schedstat_inc(sd->lb_failed[idle]);
		/* A newly idle attempt fails often by nature: do not let it
		 * count towards moving hot tasks. */
		if (idle != CPU_NEWLY_IDLE)
			sd->nr_balance_failed++;

		if (need_active_balance(&env)) {
			raw_spin_lock_irqsave(&busiest->lock, flags);

			/* The running task cannot come here: nothing to push. */
			if (!cpumask_test_cpu((unsigned int)this_cpu, &busiest->curr->cpus_allowed)) {
				raw_spin_unlock_irqrestore(&busiest->lock, flags);
				env.flags |= LBF_ALL_PINNED;
				goto out_one_pinned;
			}

			if (!busiest->active_balance) {
				busiest->active_balance = 1;
				busiest->push_cpu = this_cpu;
				active_balance = 1;
			}
			raw_spin_unlock_irqrestore(&busiest->lock, flags);

			if (active_balance && !queue_active_balance(busiest))
				active_balance = 0;

			/* The next attempts ignore cache hotness. */
			sd->nr_balance_failed = sd->cache_nice_tries + 1;
		}
	} else {
		sd->nr_balance_failed = 0;
	}

	if (likely(!active_balance)) {
		sd->balance_interval = (unsigned int)sd->min_interval;
	} else {
		/* Pushing stops the source CPU: space the next try out. */
		if (sd->balance_interval < sd->max_interval)
			sd->balance_interval *= 2;
	}
	return ld_moved;

out_balanced:
	if (sd_parent) {
		int *group_imbalance = &sd_parent->groups->sgc->imbalance;

		if (*group_imbalance)
			*group_imbalance = 0;
	}

out_all_pinned:
	schedstat_inc(sd->lb_balanced[idle]);
	sd->nr_balance_failed = 0;

out_one_pinned:
	if (((env.flags & LBF_ALL_PINNED) && sd->balance_interval < MAX_PINNED_INTERVAL) ||
	    sd->balance_interval < sd->max_interval)
		sd->balance_interval *= 2;
	return 0;
}

/* Runs in the busiest CPU's stopper, which has just preempted the task
 * that could not be pulled: move one task to push_cpu. */
int active_load_balance_cpu_stop(void *data)
{
	struct rq *busiest_rq = (struct rq *)data;
	int target_cpu = busiest_rq->push_cpu;
	struct sched_domain *sd;
	struct task_struct *p = nullptr;
	struct lb_env env;

	init_lb_env(&env, nullptr, target_cpu, CPU_IDLE);
	env.src_rq = busiest_rq;
	env.src_cpu = busiest_rq->cpu;
	raw_spin_lock_irq(&env.src_rq->lock);

	/* The CPU went away or its queue emptied since the request. */
	if (unlikely(env.src_cpu != smp_processor_id() || !env.src_rq->active_balance))
		goto out_unlock;
	if (env.src_rq->nr_running <= 1)
		goto out_unlock;

	BUG_ON(env.src_rq == env.dst_rq);

	rcu_read_lock();
	for_each_domain(target_cpu, sd) {
		if ((sd->flags & SD_LOAD_BALANCE) &&
		    cpumask_test_cpu((unsigned int)env.src_cpu, sched_domain_span(sd)))
			break;
	}

	if (likely(sd)) {
		env.sd = sd;
		schedstat_inc(sd->alb_count);
		update_rq_clock(env.src_rq);

		p = detach_one_task(&env);
		if (p) {
			schedstat_inc(sd->alb_pushed);
			sd->nr_balance_failed = 0;
		} else {
			schedstat_inc(sd->alb_failed);
		}
	}
	rcu_read_unlock();
out_unlock:
	env.src_rq->active_balance = 0;
	raw_spin_unlock(&env.src_rq->lock);

	if (p)
		attach_one_task(env.dst_rq, p);

	local_irq_enable();
	return 0;
}

KOVRA_END_DECLS
