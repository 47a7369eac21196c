/* Priorities and weights: the nice-to-weight tables, the priorities a
 * task's policy gives it, and the scheduler's feature switches.  A nice
 * step changes a task's share of the CPU by about 10% against a nice-0
 * neighbour: each weight is about 1.25 times the next. */
#include "sched.h"

KOVRA_BEGIN_DECLS

const int sched_prio_to_weight[40] = {
	/* -20 */ 88761, 71755, 56483, 46273, 36291,
	/* -15 */ 29154, 23254, 18705, 14949, 11916,
	/* -10 */ 9548,  7620,  6100,  4904,  3906,
	/*  -5 */ 3121,  2501,  1991,  1586,  1277,
	/*   0 */ 1024,  820,   655,   526,   423,
	/*   5 */ 335,   272,   215,   172,   137,
	/*  10 */ 110,   87,    70,    56,    45,
	/*  15 */ 36,    29,    23,    18,    15,
};

/* 2^32 / weight, so that dividing by a weight is a multiplication. */
const u32 sched_prio_to_wmult[40] = {
	/* -20 */ 48388,     59856,     76040,     92818,     118348,
	/* -15 */ 147320,    184698,    229616,    287308,    360437,
	/* -10 */ 449829,    563644,    704093,    875809,    1099582,
	/*  -5 */ 1376151,   1717300,   2157191,   2708050,   3363326,
	/*   0 */ 4194304,   5237765,   6557202,   8165337,   10153587,
	/*   5 */ 12820798,  15790321,  19976592,  24970740,  31350126,
	/*  10 */ 39045157,  49367440,  61356676,  76695844,  95443717,
	/*  15 */ 119304647, 148102320, 186737708, 238609294, 286331153,
};

unsigned int sysctl_sched_features =
	(1U << __SCHED_FEAT_GENTLE_FAIR_SLEEPERS) |
	(1U << __SCHED_FEAT_START_DEBIT) |
	(1U << __SCHED_FEAT_LAST_BUDDY) |
	(1U << __SCHED_FEAT_CACHE_HOT_BUDDY) |
	(1U << __SCHED_FEAT_WAKEUP_PREEMPTION) |
	(1U << __SCHED_FEAT_LB_BIAS) |
	(1U << __SCHED_FEAT_NONTASK_CAPACITY) |
	(1U << __SCHED_FEAT_TTWU_QUEUE) |
	(1U << __SCHED_FEAT_RT_PUSH_IPI) |
	(1U << __SCHED_FEAT_RT_RUNTIME_SHARE) |
	(1U << __SCHED_FEAT_ATTACH_AGE_LOAD);
static_assert((1U << __SCHED_FEAT_GENTLE_FAIR_SLEEPERS | 1U << __SCHED_FEAT_START_DEBIT |
	       1U << __SCHED_FEAT_LAST_BUDDY | 1U << __SCHED_FEAT_CACHE_HOT_BUDDY |
	       1U << __SCHED_FEAT_WAKEUP_PREEMPTION | 1U << __SCHED_FEAT_LB_BIAS |
	       1U << __SCHED_FEAT_NONTASK_CAPACITY | 1U << __SCHED_FEAT_TTWU_QUEUE |
	       1U << __SCHED_FEAT_RT_PUSH_IPI | 1U << __SCHED_FEAT_RT_RUNTIME_SHARE |
	       1U << __SCHED_FEAT_ATTACH_AGE_LOAD) == 0xaf3b, "feature defaults");

/* Statistics counters are kept only while this is set. */
int sched_schedstats;

void set_load_weight(struct task_struct *p)
{
	int prio = p->static_prio - MAX_RT_PRIO;
	struct load_weight *load = &p->se.load;

	if (idle_policy((int)p->policy)) {
		load->weight = scale_load(WEIGHT_IDLEPRIO);
		load->inv_weight = WMULT_IDLEPRIO;
		return;
	}
	load->weight = scale_load((unsigned long)sched_prio_to_weight[prio]);
	load->inv_weight = sched_prio_to_wmult[prio];
}

static int __normal_prio(struct task_struct *p)
{
	return p->static_prio;
}

int normal_prio(struct task_struct *p)
{
	if (dl_policy((int)p->policy))
		return MAX_DL_PRIO - 1;
	if (rt_policy((int)p->policy))
		return MAX_RT_PRIO - 1 - (int)p->rt_priority;
	return __normal_prio(p);
}

/* A boosted real-time priority stays; anything else follows the policy. */
int effective_prio(struct task_struct *p)
{
	p->normal_prio = normal_prio(p);
	if (!rt_prio(p->prio))
		return p->normal_prio;
	return p->prio;
}

int task_prio(struct task_struct *p)
{
	return p->prio - MAX_RT_PRIO;
}

KOVRA_END_DECLS
