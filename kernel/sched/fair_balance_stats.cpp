/* The balancer's figures: per-CPU loads and capacities, how groups are
 * classified and compared, and how much load one balancing attempt moves.
 * Nothing here takes a lock or moves a task, so the arithmetic runs the
 * same on a host with tabulated figures. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/sched.h>
#include "fair_balance.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------- per-CPU loads and capacity */

/* Loads and capacities of other CPUs are read without their locks: a
 * stale figure only makes one balancing decision a little off. */
unsigned long weighted_cpuload(const struct rq *rq)
	__no_thread_safety_analysis
{
	return rq->cfs.runnable_load_avg;
}

/* The decayed history biases a remote CPU's load down and the local
 * CPU's load up, so that a short burst does not move tasks. */
static unsigned long biased_load(int cpu, int type, bool up)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long total = weighted_cpuload(rq);

	if (type == 0 || !sched_feat(LB_BIAS))
		return total;
	return up ? max(rq->cpu_load[type - 1], total) : min(rq->cpu_load[type - 1], total);
}

unsigned long source_load(int cpu, int type)
{
	return biased_load(cpu, type, false);
}

unsigned long target_load(int cpu, int type)
{
	return biased_load(cpu, type, true);
}

unsigned long capacity_of(int cpu)
{
	return cpu_rq(cpu)->cpu_capacity;
}

unsigned long capacity_orig_of(int cpu)
{
	return cpu_rq(cpu)->cpu_capacity_orig;
}

unsigned long cpu_avg_load_per_task(int cpu)
	__no_thread_safety_analysis
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long nr_running = READ_ONCE(rq->cfs.h_nr_running);

	if (nr_running)
		return weighted_cpuload(rq) / nr_running;
	return 0;
}

/* The share of the CPU left to fair tasks after real-time, deadline and
 * interrupt time over the averaging window, out of 1024.  The window
 * grows with the time since it was last aged, which on a CPU whose tick
 * stopped can be seconds: the division stays 64-bit so that a long idle
 * spell neither divides by a truncated zero nor inflates the share. */
unsigned long scale_rt_capacity(int cpu)
	__no_thread_safety_analysis
{
	struct rq *rq = cpu_rq(cpu);
	u64 total, used, age_stamp, avg;
	s64 delta;

	age_stamp = READ_ONCE(rq->age_stamp);
	avg = READ_ONCE(rq->rt_avg);
	delta = (s64)(READ_ONCE(rq->clock) - age_stamp);
	if (unlikely(delta < 0))
		delta = 0;

	total = (u64)sysctl_sched_time_avg * 1000000ULL / 2 + (u64)delta;
	used = avg / total;
	if (likely(used < SCHED_CAPACITY_SCALE))
		return SCHED_CAPACITY_SCALE - (unsigned long)used;
	return 1;
}

/* Whether real-time or interrupt work has taken a noticeable part of the
 * CPU away from fair tasks. */
int check_cpu_capacity(struct rq *rq, struct sched_domain *sd)
{
	return rq->cpu_capacity * sd->imbalance_pct < rq->cpu_capacity_orig * 100;
}

/* ------------------------------------------------- group classification */

bool group_has_capacity(struct lb_env *env, struct sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running < sgs->group_weight)
		return true;
	if (sgs->group_capacity * 100 > sgs->group_util * env->sd->imbalance_pct)
		return true;
	return false;
}

bool group_is_overloaded(struct lb_env *env, struct sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running <= sgs->group_weight)
		return false;
	if (sgs->group_capacity * 100 < sgs->group_util * env->sd->imbalance_pct)
		return true;
	return false;
}

enum group_type group_classify(struct sched_group *group, struct sg_lb_stats *sgs)
{
	if (sgs->group_no_capacity)
		return group_overloaded;
	if (group->sgc->imbalance)
		return group_imbalanced;
	return group_other;
}

/* Whether sg, with statistics sgs, is busier than the busiest group so
 * far.  With asymmetric packing an idle lower CPU pulls from the highest
 * busy group so that work packs towards the low-numbered CPUs. */
bool update_sd_pick_busiest(struct lb_env *env, struct sd_lb_stats *sds,
			    struct sched_group *sg, struct sg_lb_stats *sgs)
{
	struct sg_lb_stats *busiest = &sds->busiest_stat;

	if (sgs->group_type > busiest->group_type)
		return true;
	if (sgs->group_type < busiest->group_type)
		return false;
	if (sgs->avg_load <= busiest->avg_load)
		return false;

	if (!(env->sd->flags & SD_ASYM_PACKING))
		return true;
	if (env->idle == CPU_NOT_IDLE)
		return true;
	if (sgs->sum_nr_running && env->dst_cpu < group_first_cpu(sg)) {
		if (!sds->busiest)
			return true;
		if (group_first_cpu(sds->busiest) > group_first_cpu(sg))
			return true;
	}
	return false;
}

/* ------------------------------------------------------------ imbalance */

/* The groups differ by less than one task: move one only when that does
 * not make the pair worse, judged by their combined throughput. */
void fix_small_imbalance(struct lb_env *env, struct sd_lb_stats *sds)
{
	struct sg_lb_stats *local = &sds->local_stat;
	struct sg_lb_stats *busiest = &sds->busiest_stat;
	unsigned long tmp, capa_now = 0, capa_move = 0;
	unsigned int imbn = 2;
	unsigned long scaled_busy_load_per_task;

	if (!local->sum_nr_running)
		local->load_per_task = cpu_avg_load_per_task(env->dst_cpu);
	else if (busiest->load_per_task > local->load_per_task)
		imbn = 1;

	scaled_busy_load_per_task = busiest->load_per_task * SCHED_CAPACITY_SCALE /
				    busiest->group_capacity;

	if (busiest->avg_load + scaled_busy_load_per_task >=
	    local->avg_load + scaled_busy_load_per_task * imbn) {
		env->imbalance = (long)busiest->load_per_task;
		return;
	}

	capa_now += busiest->group_capacity * min(busiest->load_per_task, busiest->avg_load);
	capa_now += local->group_capacity * min(local->load_per_task, local->avg_load);
	capa_now /= SCHED_CAPACITY_SCALE;

	if (busiest->avg_load > scaled_busy_load_per_task)
		capa_move += busiest->group_capacity *
			     min(busiest->load_per_task,
				 busiest->avg_load - scaled_busy_load_per_task);

	if (busiest->avg_load * busiest->group_capacity <
	    busiest->load_per_task * SCHED_CAPACITY_SCALE)
		tmp = busiest->avg_load * busiest->group_capacity / local->group_capacity;
	else
		tmp = busiest->load_per_task * SCHED_CAPACITY_SCALE / local->group_capacity;
	capa_move += local->group_capacity * min(local->load_per_task, local->avg_load + tmp);
	capa_move /= SCHED_CAPACITY_SCALE;

	if (capa_move > capa_now)
		env->imbalance = (long)busiest->load_per_task;
}

void calculate_imbalance(struct lb_env *env, struct sd_lb_stats *sds)
{
	unsigned long max_pull, load_above_capacity = ~0UL;
	struct sg_lb_stats *local = &sds->local_stat;
	struct sg_lb_stats *busiest = &sds->busiest_stat;

	/* Affinity made this group look busy: its per-task load says little
	 * of what can move, so cap it at the domain's average. */
	if (busiest->group_type == group_imbalanced)
		busiest->load_per_task = min(busiest->load_per_task, sds->avg_load);

	if (busiest->avg_load <= sds->avg_load || local->avg_load >= sds->avg_load) {
		env->imbalance = 0;
		fix_small_imbalance(env, sds);
		return;
	}

	/* Between two overloaded groups pull no more than the busiest one's
	 * excess over what its CPUs can run. */
	if (busiest->group_type == group_overloaded && local->group_type == group_overloaded) {
		load_above_capacity = (unsigned long)busiest->sum_nr_running * SCHED_CAPACITY_SCALE;
		if (load_above_capacity > busiest->group_capacity) {
			load_above_capacity -= busiest->group_capacity;
			load_above_capacity *= SCHED_CAPACITY_SCALE;
			load_above_capacity /= busiest->group_capacity;
		} else {
			load_above_capacity = ~0UL;
		}
	}

	max_pull = min(busiest->avg_load - sds->avg_load, load_above_capacity);
	env->imbalance = (long)(min(max_pull * busiest->group_capacity,
				    (sds->avg_load - local->avg_load) * local->group_capacity) /
				SCHED_CAPACITY_SCALE);

	if ((unsigned long)env->imbalance < busiest->load_per_task)
		fix_small_imbalance(env, sds);
}

static inline unsigned long round_capacity_product(unsigned long a, unsigned long b)
{
	return (a * b + SCHED_CAPACITY_SCALE / 2) / SCHED_CAPACITY_SCALE;
}

/* With asymmetric packing an idle CPU below the busiest group's first CPU
 * takes that group's whole load. */
static int check_asym_packing(struct lb_env *env, struct sd_lb_stats *sds)
{
	int busiest_cpu;

	if (!(env->sd->flags & SD_ASYM_PACKING))
		return 0;
	if (env->idle == CPU_NOT_IDLE)
		return 0;
	if (!sds->busiest)
		return 0;
	busiest_cpu = group_first_cpu(sds->busiest);
	if (env->dst_cpu > busiest_cpu)
		return 0;
	env->imbalance = (long)round_capacity_product(sds->busiest_stat.avg_load,
						      sds->busiest_stat.group_capacity);
	return 1;
}

struct sched_group *find_busiest_group_stats(struct lb_env *env, struct sd_lb_stats *sds)
{
	struct sg_lb_stats *local = &sds->local_stat;
	struct sg_lb_stats *busiest = &sds->busiest_stat;

	if (check_asym_packing(env, sds))
		return sds->busiest;

	if (!sds->busiest || busiest->sum_nr_running == 0)
		goto out_balanced;

	sds->avg_load = SCHED_CAPACITY_SCALE * sds->total_load / sds->total_capacity;

	/* Affinity kept tasks on the busiest group at a lower level: only a
	 * move at this level can spread them. */
	if (busiest->group_type == group_imbalanced)
		goto force_balance;

	if (env->idle == CPU_NEWLY_IDLE && group_has_capacity(env, local) &&
	    busiest->group_no_capacity)
		goto force_balance;

	if (local->avg_load >= busiest->avg_load)
		goto out_balanced;
	if (local->avg_load >= sds->avg_load)
		goto out_balanced;

	if (env->idle == CPU_IDLE) {
		/* An idle CPU pulls only to even out idle CPUs between the
		 * groups, not for load differences a busy group can absorb. */
		if (busiest->group_type != group_overloaded &&
		    local->idle_cpus <= busiest->idle_cpus + 1)
			goto out_balanced;
	} else {
		if (100 * busiest->avg_load <= env->sd->imbalance_pct * local->avg_load)
			goto out_balanced;
	}

force_balance:
	calculate_imbalance(env, sds);
	return sds->busiest;

out_balanced:
	env->imbalance = 0;
	return nullptr;
}

KOVRA_END_DECLS
