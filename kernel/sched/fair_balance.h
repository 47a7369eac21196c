/* Load balancing between the CPUs of a scheduling domain: one attempt's
 * state, the figures gathered per group and per domain, the per-CPU loads
 * and capacities the balancer and wake-up placement read, and the entry
 * points the balancing triggers call. */
#ifndef KERNEL_SCHED_FAIR_BALANCE_H
#define KERNEL_SCHED_FAIR_BALANCE_H

#include "sched.h"

/* lb_env.flags */
#define LBF_ALL_PINNED	0x01	/* every task looked at was pinned away from dst */
#define LBF_NEED_BREAK	0x02	/* the source lock must be dropped for a while */
#define LBF_DST_PINNED	0x04	/* new_dst_cpu holds an alternative destination */
#define LBF_SOME_PINNED	0x08	/* at least one task could not go to dst */

/* A run queue's or group's tasks by NUMA placement: balancing may take
 * from sources up to a class. */
enum fbq_type { regular, remote, all };

enum group_type {
	group_other = 0,
	group_imbalanced,
	group_overloaded,
};

/* One balancing attempt, on the balancing CPU's stack. */
struct lb_env {
	struct sched_domain *sd;
	struct rq *src_rq;
	int src_cpu;
	int dst_cpu;
	struct rq *dst_rq;
	struct cpumask *dst_grpmask;
	int new_dst_cpu;
	enum cpu_idle_type idle;
	long imbalance;
	struct cpumask *cpus;
	unsigned int flags;
	unsigned int loop;
	unsigned int loop_break;
	unsigned int loop_max;
	enum fbq_type fbq_type;
	struct list_head tasks;
};

struct sg_lb_stats {
	unsigned long avg_load;
	unsigned long group_load;
	unsigned long sum_weighted_load;
	unsigned long load_per_task;
	unsigned long group_capacity;
	unsigned long group_util;
	unsigned int sum_nr_running;
	unsigned int idle_cpus;
	unsigned int group_weight;
	enum group_type group_type;
	int group_no_capacity;
	unsigned int nr_numa_running;
	unsigned int nr_preferred_running;
};

struct sd_lb_stats {
	struct sched_group *busiest;
	struct sched_group *local;
	unsigned long total_load;
	unsigned long total_capacity;
	unsigned long avg_load;
	struct sg_lb_stats busiest_stat;
	struct sg_lb_stats local_stat;
};

KOVRA_BEGIN_DECLS

/* Per-CPU loads and capacities (balancing and wake-up placement);
 * weighted_cpuload and check_cpu_capacity are declared with the triggers
 * that read them too. */
unsigned long source_load(int cpu, int type);
unsigned long target_load(int cpu, int type);
unsigned long capacity_of(int cpu);
/* An idle CPU sharing the cache with target, or target. */
int select_idle_sibling(struct task_struct *p, int prev, int target);
unsigned long capacity_orig_of(int cpu);
unsigned long cpu_avg_load_per_task(int cpu);
unsigned long scale_rt_capacity(int cpu);
void update_cfs_rq_h_load(struct cfs_rq *cfs_rq);
unsigned long task_h_load(struct task_struct *p);

/* The figures' arithmetic: how groups are classified and compared and
 * how much load one attempt moves. */
bool group_has_capacity(struct lb_env *env, struct sg_lb_stats *sgs);
bool group_is_overloaded(struct lb_env *env, struct sg_lb_stats *sgs);
enum group_type group_classify(struct sched_group *group, struct sg_lb_stats *sgs);
bool update_sd_pick_busiest(struct lb_env *env, struct sd_lb_stats *sds,
			    struct sched_group *sg, struct sg_lb_stats *sgs);
void fix_small_imbalance(struct lb_env *env, struct sd_lb_stats *sds);
void calculate_imbalance(struct lb_env *env, struct sd_lb_stats *sds);
/* Steps of find_busiest_group after the statistics: the busiest group, or
 * null with env->imbalance 0 when the domain is balanced. */
struct sched_group *find_busiest_group_stats(struct lb_env *env, struct sd_lb_stats *sds);

/* Balancing proper (load_balance and update_group_capacity are declared
 * with the domains that call them). */
int active_load_balance_cpu_stop(void *data);
/* Hands busiest's active_balance request (already set) to its stopper;
 * false, with the request withdrawn, when the stopper takes no work (its
 * CPU is going down). */
bool queue_active_balance(struct rq *busiest);
/* Whether p may move from env's source to its destination; the caller
 * holds the source's lock. */
int can_migrate_task(struct task_struct *p, struct lb_env *env) __must_hold(env->src_rq->lock);
void attach_task(struct rq *rq, struct task_struct *p) __must_hold(rq->lock);

static inline int group_first_cpu(struct sched_group *group)
{
	return (int)cpumask_first(sched_group_cpus(group));
}
KOVRA_END_DECLS

#endif
