/*
 * The fair class: every runnable entity accumulates virtual runtime, its
 * real running time scaled by the inverse of its weight; each fair queue
 * keeps its waiting entities in a red-black tree ordered by virtual
 * runtime and runs the leftmost, subject to the next, last and skip
 * buddies.  The running entity is preempted once it has had its share of
 * the latency period.  Virtual times are compared by the sign of their
 * difference, so they may wrap.
 */
#include "sched.h"
#include "pelt.h"
#include "fair_balance.h"
#include "fair_numa.h"
#include <kovra/sched_clock.h>
#include <asm/topology.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/rculist.h>

KOVRA_BEGIN_DECLS

unsigned int sysctl_sched_latency = 6000000U;
unsigned int normalized_sysctl_sched_latency = 6000000U;
unsigned int sysctl_sched_min_granularity = 750000U;
unsigned int normalized_sysctl_sched_min_granularity = 750000U;
unsigned int sysctl_sched_wakeup_granularity = 1000000U;
unsigned int normalized_sysctl_sched_wakeup_granularity = 1000000U;
unsigned int sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
unsigned int sysctl_sched_child_runs_first;
static unsigned int sched_nr_latency = 8;

/* ---------------------------------------------------------- tunables */

unsigned int get_update_sysctl_factor(void)
{
	unsigned int cpus = cpumask_weight(cpu_online_mask);
	unsigned int factor;

	if (cpus > 8)
		cpus = 8;
	switch (sysctl_sched_tunable_scaling) {
	case SCHED_TUNABLESCALING_NONE:
		factor = 1;
		break;
	case SCHED_TUNABLESCALING_LINEAR:
		factor = cpus;
		break;
	case SCHED_TUNABLESCALING_LOG:
	default:
		factor = 1 + (cpus ? (unsigned int)(31 - __builtin_clz(cpus)) : 0);
		break;
	}
	return factor;
}

void update_sysctl(void)
{
	unsigned int factor = get_update_sysctl_factor();

	sysctl_sched_latency = factor * normalized_sysctl_sched_latency;
	sysctl_sched_min_granularity = factor * normalized_sysctl_sched_min_granularity;
	sysctl_sched_wakeup_granularity = factor * normalized_sysctl_sched_wakeup_granularity;
}

void sched_init_granularity(void)
{
	update_sysctl();
}

/* The write side of the latency tunables and the scaling mode: the values
 * the caller's limits checked are stored, the derived count and the
 * normalised values follow. */
int sched_proc_update_handler(int write, unsigned int latency, unsigned int min_gran,
			      unsigned int wakeup_gran, unsigned int scaling)
{
	unsigned int factor;

	if (!write)
		return 0;
	if (latency < 100000 || latency > 1000000000 || min_gran < 100000 ||
	    min_gran > 1000000000 || wakeup_gran > 1000000000 || scaling > SCHED_TUNABLESCALING_END - 1)
		return -EINVAL;
	sysctl_sched_latency = latency;
	sysctl_sched_min_granularity = min_gran;
	sysctl_sched_wakeup_granularity = wakeup_gran;
	sysctl_sched_tunable_scaling = scaling;

	sched_nr_latency = (sysctl_sched_latency + sysctl_sched_min_granularity - 1) /
			   sysctl_sched_min_granularity;
	factor = get_update_sysctl_factor();
	normalized_sysctl_sched_latency = sysctl_sched_latency / factor;
	normalized_sysctl_sched_min_granularity = sysctl_sched_min_granularity / factor;
	normalized_sysctl_sched_wakeup_granularity = sysctl_sched_wakeup_granularity / factor;
	return 0;
}

/* ------------------------------------------------------ weighted delta */

static void __update_inv_weight(struct load_weight *lw)
{
	unsigned long w;

	if (likely(lw->inv_weight))
		return;
	w = scale_load_down(lw->weight);
	if (w >= WMULT_CONST)
		lw->inv_weight = 1;
	else if (unlikely(!w))
		lw->inv_weight = WMULT_CONST;
	else
		lw->inv_weight = WMULT_CONST / (u32)w;
}

/* delta * weight / lw->weight, without a division. */
u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw)
{
	u64 fact = scale_load_down(weight);
	int shift = WMULT_SHIFT;

	__update_inv_weight(lw);
	while (fact >> 32) {
		fact >>= 1;
		shift--;
	}
	fact = (u64)(u32)fact * lw->inv_weight;
	while (fact >> 32) {
		fact >>= 1;
		shift--;
	}
	return (u64)(((unsigned __int128)delta_exec * fact) >> shift);
}

static inline u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (unlikely(se->load.weight != NICE_0_LOAD))
		delta = __calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

/* ------------------------------------------------------- the hierarchy */

#define for_each_sched_entity(se) for (; se; se = se->parent)

static inline struct task_struct *task_of(struct sched_entity *se)
{
	return container_of(se, struct task_struct, se);
}

static inline bool entity_is_task(struct sched_entity *se)
{
	return !se->my_q;
}

static inline struct rq *rq_of(struct cfs_rq *cfs_rq)
{
	return cfs_rq->rq;
}

static inline struct cfs_rq *task_cfs_rq(struct task_struct *p)
{
	return p->se.cfs_rq;
}

static inline struct cfs_rq *cfs_rq_of(struct sched_entity *se)
{
	return se->cfs_rq;
}

static inline struct cfs_rq *group_cfs_rq(struct sched_entity *grp)
{
	return grp->my_q;
}

static inline struct sched_entity *parent_entity(struct sched_entity *se)
{
	return se->parent;
}

static inline int is_same_group(struct sched_entity *se, struct sched_entity *pse)
{
	return se->cfs_rq == pse->cfs_rq;
}

static void find_matching_se(struct sched_entity **se, struct sched_entity **pse)
{
	int se_depth = (*se)->depth, pse_depth = (*pse)->depth;

	while (se_depth > pse_depth) {
		se_depth--;
		*se = parent_entity(*se);
	}
	while (pse_depth > se_depth) {
		pse_depth--;
		*pse = parent_entity(*pse);
	}
	while (!is_same_group(*se, *pse)) {
		*se = parent_entity(*se);
		*pse = parent_entity(*pse);
	}
}


/* -------------------------------------------------------- virtual time */

static inline int entity_before(struct sched_entity *a, struct sched_entity *b)
{
	return (s64)(a->vruntime - b->vruntime) < 0;
}

/* Inline where the running entity's time is charged, on every switch. */
static __always_inline void __update_min_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	u64 vruntime = cfs_rq->min_vruntime;

	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = nullptr;
	}
	if (cfs_rq->rb_leftmost) {
		struct sched_entity *se = rb_entry(cfs_rq->rb_leftmost, struct sched_entity, run_node);

		if (!curr)
			vruntime = se->vruntime;
		else
			vruntime = min_vruntime(vruntime, se->vruntime);
	}
	cfs_rq->min_vruntime = max_vruntime(cfs_rq->min_vruntime, vruntime);
}

void update_min_vruntime(struct cfs_rq *cfs_rq)
{
	__update_min_vruntime(cfs_rq);
}

static void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct rb_node **link = &cfs_rq->tasks_timeline.rb_node;
	struct rb_node *parent = nullptr;
	int leftmost = 1;

	while (*link) {
		struct sched_entity *entry;

		parent = *link;
		entry = rb_entry(parent, struct sched_entity, run_node);
		if (entity_before(se, entry)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = 0;
		}
	}
	if (leftmost)
		cfs_rq->rb_leftmost = &se->run_node;
	rb_link_node(&se->run_node, parent, link);
	rb_insert_color(&se->run_node, &cfs_rq->tasks_timeline);
}

static void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->rb_leftmost == &se->run_node)
		cfs_rq->rb_leftmost = rb_next(&se->run_node);
	rb_erase(&se->run_node, &cfs_rq->tasks_timeline);
}

struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *left = cfs_rq->rb_leftmost;

	if (!left)
		return nullptr;
	return rb_entry(left, struct sched_entity, run_node);
}

static struct sched_entity *__pick_next_entity(struct sched_entity *se)
{
	struct rb_node *next = rb_next(&se->run_node);

	if (!next)
		return nullptr;
	return rb_entry(next, struct sched_entity, run_node);
}

struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *last = rb_last(&cfs_rq->tasks_timeline);

	if (!last)
		return nullptr;
	return rb_entry(last, struct sched_entity, run_node);
}

/* ---------------------------------------------------- period and slice */

u64 __sched_period(unsigned long nr_running)
{
	if (unlikely(nr_running > sched_nr_latency))
		return nr_running * sysctl_sched_min_granularity;
	return sysctl_sched_latency;
}

u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u64 slice = __sched_period(cfs_rq->nr_running + !se->on_rq);

	for_each_sched_entity(se) {
		struct load_weight *load;
		struct load_weight lw;

		cfs_rq = cfs_rq_of(se);
		load = &cfs_rq->load;
		if (unlikely(!se->on_rq)) {
			lw = cfs_rq->load;
			update_load_add(&lw, se->load.weight);
			load = &lw;
		}
		slice = __calc_delta(slice, se->load.weight, load);
	}
	return slice;
}

u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return calc_delta_fair(sched_slice(cfs_rq, se), se);
}

/* ------------------------------------------------------ runtime update */

/* Under the caller's rq->lock, reached through rq_of, which the analysis cannot
 * tie to it. */
static __always_inline void __update_curr(struct cfs_rq *cfs_rq)
	__no_thread_safety_analysis
{
	struct sched_entity *curr = cfs_rq->curr;
	u64 now = rq_clock_task(rq_of(cfs_rq));
	s64 delta_exec;

	if (unlikely(!curr))
		return;
	delta_exec = (s64)(now - curr->exec_start);
	if (unlikely(delta_exec <= 0))
		return;
	curr->exec_start = now;

	if (schedstat_enabled())
		curr->statistics.exec_max = curr->statistics.exec_max > (u64)delta_exec ?
					    curr->statistics.exec_max : (u64)delta_exec;
	curr->sum_exec_runtime += (u64)delta_exec;
	if (schedstat_enabled())
		cfs_rq->exec_clock += (u64)delta_exec;

	curr->vruntime += calc_delta_fair((u64)delta_exec, curr);
	__update_min_vruntime(cfs_rq);

	if (entity_is_task(curr)) {
		struct task_struct *curtask = task_of(curr);

		account_group_exec_runtime(curtask, (u64)delta_exec);
		cpuacct_charge(curtask, (u64)delta_exec);
	}
	if (cfs_bandwidth_used())
		account_cfs_rq_runtime(cfs_rq, (u64)delta_exec);
}

static void update_curr(struct cfs_rq *cfs_rq)
{
	__update_curr(cfs_rq);
}

static void update_curr_fair(struct rq *rq)
	__must_hold(rq->lock)
{
	update_curr(cfs_rq_of(&rq->curr->se));
}

/* ---------------------------------------------------------- statistics */

/* Under the caller's rq->lock, reached through rq_of, which the analysis cannot
 * tie to it. */
static void update_stats_wait_start(struct cfs_rq *cfs_rq, struct sched_entity *se)
	__no_thread_safety_analysis
{
	u64 wait_start, prev_wait_start;

	if (!schedstat_enabled())
		return;
	wait_start = rq_clock(rq_of(cfs_rq));
	prev_wait_start = se->statistics.wait_start;
	if (entity_is_task(se) && task_on_rq_migrating(task_of(se)) &&
	    (s64)(wait_start - prev_wait_start) > 0)
		wait_start -= prev_wait_start;
	se->statistics.wait_start = wait_start;
}

/* Under the caller's rq->lock, reached through rq_of, which the analysis cannot
 * tie to it. */
static void update_stats_wait_end(struct cfs_rq *cfs_rq, struct sched_entity *se)
	__no_thread_safety_analysis
{
	u64 delta;

	if (!schedstat_enabled())
		return;
	delta = rq_clock(rq_of(cfs_rq)) - se->statistics.wait_start;
	if (entity_is_task(se) && task_on_rq_migrating(task_of(se))) {
		se->statistics.wait_start = delta;
		return;
	}
	if (delta > se->statistics.wait_max)
		se->statistics.wait_max = delta;
	se->statistics.wait_count++;
	se->statistics.wait_sum += delta;
	se->statistics.wait_start = 0;
}

/* Under the caller's rq->lock, reached through rq_of, which the analysis cannot
 * tie to it. */
static void update_stats_enqueue_sleeper(struct cfs_rq *cfs_rq, struct sched_entity *se)
	__no_thread_safety_analysis
{
	u64 now = rq_clock(rq_of(cfs_rq));

	if (se->statistics.sleep_start) {
		s64 delta = (s64)(now - se->statistics.sleep_start);

		if (delta < 0)
			delta = 0;
		if ((u64)delta > se->statistics.sleep_max)
			se->statistics.sleep_max = (u64)delta;
		se->statistics.sleep_start = 0;
		se->statistics.sum_sleep_runtime += delta;
	}
	if (se->statistics.block_start) {
		s64 delta = (s64)(now - se->statistics.block_start);

		if (delta < 0)
			delta = 0;
		if ((u64)delta > se->statistics.block_max)
			se->statistics.block_max = (u64)delta;
		se->statistics.block_start = 0;
		se->statistics.sum_sleep_runtime += delta;
		if (entity_is_task(se) && task_of(se)->in_iowait) {
			se->statistics.iowait_sum += (u64)delta;
			se->statistics.iowait_count++;
		}
	}
}

static void update_stats_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	if (!schedstat_enabled())
		return;
	if (se != cfs_rq->curr)
		update_stats_wait_start(cfs_rq, se);
	if (flags & ENQUEUE_WAKEUP)
		update_stats_enqueue_sleeper(cfs_rq, se);
}

/* Under the caller's rq->lock, reached through rq_of, which the analysis cannot
 * tie to it. */
static void update_stats_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
	__no_thread_safety_analysis
{
	if (!schedstat_enabled())
		return;
	if (se != cfs_rq->curr)
		update_stats_wait_end(cfs_rq, se);
	if ((flags & DEQUEUE_SLEEP) && entity_is_task(se)) {
		struct task_struct *tsk = task_of(se);

		if (tsk->state & TASK_INTERRUPTIBLE)
			se->statistics.sleep_start = rq_clock(rq_of(cfs_rq));
		if (tsk->state & TASK_UNINTERRUPTIBLE)
			se->statistics.block_start = rq_clock(rq_of(cfs_rq));
	}
}

static void check_spread(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	s64 d = (s64)(se->vruntime - cfs_rq->min_vruntime);

	if (d < 0)
		d = -d;
	if (schedstat_enabled() && d > 3 * (s64)sysctl_sched_latency)
		cfs_rq->nr_spread_over++;
}

/* ------------------------------------------------- enqueue and dequeue */

static void account_entity_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	if (!parent_entity(se))
		update_load_add(&rq_of(cfs_rq)->load, se->load.weight);
	if (entity_is_task(se)) {
		struct rq *rq = rq_of(cfs_rq);

		account_numa_enqueue(rq, task_of(se));
		list_add(&se->group_node, &rq->cfs_tasks);
	}
	cfs_rq->nr_running++;
}

static void account_entity_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (!parent_entity(se))
		update_load_sub(&rq_of(cfs_rq)->load, se->load.weight);
	if (entity_is_task(se)) {
		account_numa_dequeue(rq_of(cfs_rq), task_of(se));
		list_del_init(&se->group_node);
	}
	cfs_rq->nr_running--;
}

/* ------------------------------------------------------- group shares */

/* What the group entity owning cfs_rq weighs: the group's shares in the
 * ratio of this queue's weight to the group's load on all CPUs, with this
 * queue's stale published load replaced by its current weight. */
long calc_cfs_shares(struct cfs_rq *cfs_rq, struct task_group *tg)
{
	long tg_weight, load, shares;

	load = (long)scale_load_down(cfs_rq->load.weight);
	tg_weight = tg->load_avg.read_relaxed() - (long)cfs_rq->tg_load_avg_contrib + load;
	shares = (long)tg->shares * load;
	if (tg_weight)
		shares /= tg_weight;
	/* As unsigned: a negative quotient takes the whole shares. */
	if ((unsigned long)shares < MIN_SHARES)
		shares = MIN_SHARES;
	if ((unsigned long)shares > tg->shares)
		shares = (long)tg->shares;
	return shares;
}

static void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight)
{
	if (se->on_rq) {
		if (cfs_rq->curr == se)
			update_curr(cfs_rq);
		account_entity_dequeue(cfs_rq, se);
	}
	update_load_set(&se->load, weight);
	if (se->on_rq)
		account_entity_enqueue(cfs_rq, se);
}

void update_cfs_shares(struct cfs_rq *cfs_rq)
{
	struct task_group *tg = cfs_rq->tg;
	struct sched_entity *se = tg->se[rq_of(cfs_rq)->cpu];

	if (!se || throttled_hierarchy(cfs_rq))
		return;
	reweight_entity(cfs_rq_of(se), se, (unsigned long)calc_cfs_shares(cfs_rq, tg));
}

/* The root queue has no entity to weigh: one compare on the common path. */
static __always_inline void update_group_shares(struct cfs_rq *cfs_rq)
{
	if (cfs_rq->tg != &root_task_group)
		update_cfs_shares(cfs_rq);
}

/* A queue that gets entities joins its CPU's leaf list ahead of its
 * parent's queue when that is listed already, so that walkers see
 * children before parents. */
void list_add_leaf_cfs_rq(struct cfs_rq *cfs_rq)
	__no_thread_safety_analysis
{
	struct task_group *parent = cfs_rq->tg->parent;
	struct rq *rq = rq_of(cfs_rq);

	if (cfs_rq->on_list)
		return;
	if (parent && parent->cfs_rq[rq->cpu]->on_list)
		list_add_rcu(&cfs_rq->leaf_cfs_rq_list, &rq->leaf_cfs_rq_list);
	else
		list_add_tail_rcu(&cfs_rq->leaf_cfs_rq_list, &rq->leaf_cfs_rq_list);
	cfs_rq->on_list = 1;
}

void list_del_leaf_cfs_rq(struct cfs_rq *cfs_rq)
{
	if (!cfs_rq->on_list)
		return;
	list_del_rcu(&cfs_rq->leaf_cfs_rq_list);
	cfs_rq->on_list = 0;
}

void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial)
{
	u64 vruntime = cfs_rq->min_vruntime;

	if (initial && sched_feat(START_DEBIT))
		vruntime += sched_vslice(cfs_rq, se);

	if (!initial) {
		unsigned long thresh = sysctl_sched_latency;

		if (sched_feat(GENTLE_FAIR_SLEEPERS))
			thresh >>= 1;
		vruntime -= thresh;
	}
	se->vruntime = max_vruntime(se->vruntime, vruntime);
}

void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	bool renorm = !(flags & ENQUEUE_WAKEUP) || (flags & ENQUEUE_MIGRATED);
	bool curr = cfs_rq->curr == se;

	if (renorm && curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_curr(cfs_rq);
	if (renorm && !curr)
		se->vruntime += cfs_rq->min_vruntime;

	enqueue_entity_load_avg(cfs_rq, se);
	account_entity_enqueue(cfs_rq, se);
	update_group_shares(cfs_rq);

	if (flags & ENQUEUE_WAKEUP)
		place_entity(cfs_rq, se, 0);

	update_stats_enqueue(cfs_rq, se, flags);
	check_spread(cfs_rq, se);
	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;

	if (cfs_rq->nr_running == 1) {
		list_add_leaf_cfs_rq(cfs_rq);
		if (cfs_bandwidth_used())
			check_enqueue_throttle(cfs_rq);
	}
}

/* Clears one buddy pointer from se's queue upwards, as long as each
 * level's queue names that level's entity. */
static void __clear_buddies(struct sched_entity *se, struct sched_entity *cfs_rq::*buddy)
{
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		if (cfs_rq->*buddy != se)
			break;
		cfs_rq->*buddy = nullptr;
	}
}

static __always_inline void clear_buddies(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->last == se)
		__clear_buddies(se, &cfs_rq::last);
	if (cfs_rq->next == se)
		__clear_buddies(se, &cfs_rq::next);
	if (cfs_rq->skip == se)
		__clear_buddies(se, &cfs_rq::skip);
}

void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	update_curr(cfs_rq);
	dequeue_entity_load_avg(cfs_rq, se);
	update_stats_dequeue(cfs_rq, se, flags);
	clear_buddies(cfs_rq, se);

	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);

	if (!(flags & DEQUEUE_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;

	if (cfs_bandwidth_used())
		return_cfs_rq_runtime(cfs_rq);
	update_group_shares(cfs_rq);

	if ((flags & (DEQUEUE_SAVE | DEQUEUE_MOVE)) != DEQUEUE_SAVE)
		update_min_vruntime(cfs_rq);
}

/* ------------------------------------------------------------- buddies */

static void set_last_buddy(struct sched_entity *se)
{
	if (entity_is_task(se) && unlikely(task_of(se)->policy == SCHED_IDLE))
		return;
	for_each_sched_entity(se)
		cfs_rq_of(se)->last = se;
}

static void set_next_buddy(struct sched_entity *se)
{
	if (entity_is_task(se) && unlikely(task_of(se)->policy == SCHED_IDLE))
		return;
	for_each_sched_entity(se)
		cfs_rq_of(se)->next = se;
}

static void set_skip_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se)
		cfs_rq_of(se)->skip = se;
}

/* ----------------------------------------------------------- preemption */

static unsigned long wakeup_gran(struct sched_entity *se)
{
	return (unsigned long)calc_delta_fair(sysctl_sched_wakeup_granularity, se);
}

/* -1 when se is not ahead of curr, 1 when by more than a wake-up
 * granularity, 0 in between. */
static int wakeup_preempt_entity(struct sched_entity *curr, struct sched_entity *se)
{
	s64 gran, vdiff = (s64)(curr->vruntime - se->vruntime);

	if (vdiff <= 0)
		return -1;
	gran = (s64)wakeup_gran(se);
	if (vdiff > gran)
		return 1;
	return 0;
}

/* Under the caller's rq->lock, reached through rq_of, which the analysis cannot
 * tie to it. */
static void check_preempt_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr)
	__no_thread_safety_analysis
{
	u64 ideal_runtime, delta_exec;
	struct sched_entity *se;
	s64 delta;

	ideal_runtime = sched_slice(cfs_rq, curr);
	delta_exec = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;
	if (delta_exec > ideal_runtime) {
		resched_curr(rq_of(cfs_rq));
		clear_buddies(cfs_rq, curr);
		return;
	}
	if (delta_exec < sysctl_sched_min_granularity)
		return;

	se = __pick_first_entity(cfs_rq);
	delta = (s64)(curr->vruntime - se->vruntime);
	if (delta < 0)
		return;
	if ((u64)delta > ideal_runtime)
		resched_curr(rq_of(cfs_rq));
}

static void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
	__must_hold(rq->lock)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	int scale = cfs_rq->nr_running >= sched_nr_latency;
	int next_buddy_marked = 0;

	if (unlikely(se == pse))
		return;
	if (unlikely(throttled_hierarchy(cfs_rq_of(pse))))
		return;

	if (sched_feat(NEXT_BUDDY) && scale && !(wake_flags & WF_FORK)) {
		set_next_buddy(pse);
		next_buddy_marked = 1;
	}

	if (test_tsk_need_resched(curr))
		return;

	if (unlikely(curr->policy == SCHED_IDLE) && likely(p->policy != SCHED_IDLE))
		goto preempt;

	if (unlikely(p->policy != SCHED_NORMAL) || !sched_feat(WAKEUP_PREEMPTION))
		return;

	find_matching_se(&se, &pse);
	update_curr(cfs_rq_of(se));
	BUG_ON(!pse);
	if (wakeup_preempt_entity(se, pse) == 1) {
		if (!next_buddy_marked)
			set_next_buddy(pse);
		goto preempt;
	}
	return;

preempt:
	resched_curr(rq);
	if (unlikely(!se->on_rq || curr == rq->idle))
		return;
	if (sched_feat(LAST_BUDDY) && scale && entity_is_task(se))
		set_last_buddy(se);
}

/* ---------------------------------------------------------------- pick */

/* Under the caller's rq->lock, reached through rq_of, which the analysis
 * cannot tie to it. */
static void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
	__no_thread_safety_analysis
{
	if (se->on_rq) {
		update_stats_wait_end(cfs_rq, se);
		__dequeue_entity(cfs_rq, se);
		update_load_avg(se, 1);
	}
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	if (schedstat_enabled() && rq_of(cfs_rq)->load.weight >= 2 * se->load.weight) {
		u64 ran = se->sum_exec_runtime - se->prev_sum_exec_runtime;

		if (ran > se->statistics.slice_max)
			se->statistics.slice_max = ran;
	}
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

/* The choice when a buddy is named: out of line, so that the common pick
 * keeps no frame. */
static noinline struct sched_entity *pick_next_buddy(struct cfs_rq *cfs_rq,
						     struct sched_entity *curr,
						     struct sched_entity *left)
{
	struct sched_entity *se = left;

	if (cfs_rq->skip == se) {
		struct sched_entity *second;

		if (se == curr) {
			second = __pick_first_entity(cfs_rq);
		} else {
			second = __pick_next_entity(se);
			if (!second || (curr && entity_before(curr, second)))
				second = curr;
		}
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}
	if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;

	clear_buddies(cfs_rq, se);
	return se;
}

static __always_inline struct sched_entity *pick_next_entity(struct cfs_rq *cfs_rq,
							     struct sched_entity *curr)
{
	struct sched_entity *left = __pick_first_entity(cfs_rq);

	if (!left || (curr && entity_before(curr, left)))
		left = curr;
	/* No buddy named: the leftmost entity, with nothing to clear. */
	if (likely(!cfs_rq->skip && !cfs_rq->last && !cfs_rq->next))
		return left;
	return pick_next_buddy(cfs_rq, curr, left);
}

static void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	if (prev->on_rq)
		update_curr(cfs_rq);
	if (cfs_bandwidth_used())
		check_cfs_rq_runtime(cfs_rq);
	check_spread(cfs_rq, prev);
	if (prev->on_rq) {
		update_stats_wait_start(cfs_rq, prev);
		__enqueue_entity(cfs_rq, prev);
		update_load_avg(prev, 0);
	}
	cfs_rq->curr = nullptr;
}

static void hrtick_start_fair(struct rq *rq, struct task_struct *p)
{
	/* The high-resolution preemption tick needs high-resolution timers;
	 * with the HRTICK feature off it is never armed. */
}

static void hrtick_update(struct rq *rq)
{
}

static void put_prev_task_fair(struct rq *rq, struct task_struct *prev)
{
	struct sched_entity *se = &prev->se;

	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

static struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev,
					       struct pin_cookie cookie)
	__must_hold(rq->lock)
{
	struct cfs_rq *cfs_rq;
	struct sched_entity *se;
	struct task_struct *p;
	int new_tasks;

again:
	cfs_rq = &rq->cfs;
	if (!cfs_rq->nr_running)
		goto idle;
	if (prev->sched_class != &fair_sched_class)
		goto simple;

	do {
		struct sched_entity *curr = cfs_rq->curr;

		if (curr) {
			if (curr->on_rq)
				__update_curr(cfs_rq);
			else
				curr = nullptr;
			/* A queue out of runtime is throttled here; the
			 * simple path then picks from what is left. */
			if (cfs_bandwidth_used() && unlikely(check_cfs_rq_runtime(cfs_rq)))
				goto simple;
		}
		se = pick_next_entity(cfs_rq, curr);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);

	p = task_of(se);
	if (prev != p) {
		struct sched_entity *pse = &prev->se;

		while (!(cfs_rq = is_same_group(se, pse) ? cfs_rq_of(se) : nullptr)) {
			int se_depth = se->depth;
			int pse_depth = pse->depth;

			if (se_depth <= pse_depth) {
				put_prev_entity(cfs_rq_of(pse), pse);
				pse = parent_entity(pse);
			}
			if (se_depth >= pse_depth) {
				set_next_entity(cfs_rq_of(se), se);
				se = parent_entity(se);
			}
		}
		put_prev_entity(cfs_rq, pse);
		set_next_entity(cfs_rq, se);
	}
	if (sched_feat(HRTICK))
		hrtick_start_fair(rq, p);
	return p;

simple:
	cfs_rq = &rq->cfs;
	if (!cfs_rq->nr_running)
		goto idle;
	put_prev_task(rq, prev);
	do {
		se = pick_next_entity(cfs_rq, nullptr);
		set_next_entity(cfs_rq, se);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	p = task_of(se);
	if (sched_feat(HRTICK))
		hrtick_start_fair(rq, p);
	return p;

idle:
	new_tasks = idle_balance(rq);
	if (new_tasks < 0)
		return RETRY_TASK;
	if (new_tasks > 0)
		goto again;
	return nullptr;
}

/* -------------------------------------------------------- class hooks */

static void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	struct cfs_rq *cfs_rq;
	struct sched_entity *se = &p->se;

	/* A task back from an I/O wait: its CPU's governor may boost. */
	if (p->in_iowait && rq == this_rq())
		cpufreq_update_util(rq, SCHED_CPUFREQ_IOWAIT);

	for_each_sched_entity(se) {
		if (se->on_rq)
			break;
		cfs_rq = cfs_rq_of(se);
		enqueue_entity(cfs_rq, se, flags);
		if (cfs_rq_throttled(cfs_rq))
			break;
		cfs_rq->h_nr_running++;
		flags = ENQUEUE_WAKEUP;
	}
	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		cfs_rq->h_nr_running++;
		if (cfs_rq_throttled(cfs_rq))
			break;
		update_load_avg(se, 1);
		update_group_shares(cfs_rq);
	}
	if (!se)
		add_nr_running(rq, 1);
	hrtick_update(rq);
}

static void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	struct cfs_rq *cfs_rq;
	struct sched_entity *se = &p->se;
	int task_sleep = flags & DEQUEUE_SLEEP;

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		dequeue_entity(cfs_rq, se, flags);
		if (cfs_rq_throttled(cfs_rq))
			break;
		cfs_rq->h_nr_running--;
		if (cfs_rq->load.weight) {
			se = parent_entity(se);
			if (task_sleep && se && !throttled_hierarchy(cfs_rq))
				set_next_buddy(se);
			break;
		}
		flags |= DEQUEUE_SLEEP;
	}
	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		cfs_rq->h_nr_running--;
		if (cfs_rq_throttled(cfs_rq))
			break;
		update_load_avg(se, 1);
		update_group_shares(cfs_rq);
	}
	if (!se)
		sub_nr_running(rq, 1);
	hrtick_update(rq);
}

static void yield_task_fair(struct rq *rq)
	__must_hold(rq->lock)
{
	struct task_struct *curr = rq->curr;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	struct sched_entity *se = &curr->se;

	if (unlikely(rq->nr_running == 1))
		return;
	clear_buddies(cfs_rq, se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		rq_clock_skip_update(rq, true);
	}
	set_skip_buddy(se);
}

static bool yield_to_task_fair(struct rq *rq, struct task_struct *p, bool preempt)
	__must_hold(rq->lock)
{
	struct sched_entity *se = &p->se;

	if (!se->on_rq || throttled_hierarchy(cfs_rq_of(se)))
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

/* Under the caller's rq->lock, reached through rq_of, which the analysis cannot
 * tie to it. */
static void entity_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr, int queued)
	__no_thread_safety_analysis
{
	update_curr(cfs_rq);
	update_load_avg(curr, 1);
	update_group_shares(cfs_rq);
	if (queued) {
		resched_curr(rq_of(cfs_rq));
		return;
	}
	if (cfs_rq->nr_running > 1)
		check_preempt_tick(cfs_rq, curr);
}

static void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued)
{
	struct sched_entity *se = &curr->se;

	for_each_sched_entity(se)
		entity_tick(cfs_rq_of(se), se, queued);

	if (READ_ONCE(sched_numa_balancing))
		task_tick_numa(rq, curr);
}

static void task_fork_fair(struct task_struct *p)
{
	struct sched_entity *se = &p->se, *curr;
	struct rq *rq = this_rq();
	struct cfs_rq *cfs_rq;

	raw_spin_lock(&rq->lock);
	update_rq_clock(rq);

	cfs_rq = task_cfs_rq(current);
	curr = cfs_rq->curr;
	if (curr) {
		update_curr(cfs_rq);
		se->vruntime = curr->vruntime;
	}
	place_entity(cfs_rq, se, 1);

	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		u64 v = curr->vruntime;

		curr->vruntime = se->vruntime;
		se->vruntime = v;
		resched_curr(rq);
	}
	se->vruntime -= cfs_rq->min_vruntime;
	raw_spin_unlock(&rq->lock);
}

static void set_curr_task_fair(struct rq *rq)
	__must_hold(rq->lock)
{
	struct sched_entity *se = &rq->curr->se;

	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		set_next_entity(cfs_rq, se);
		/* Charged nothing: a queue out of runtime asks to be put. */
		if (cfs_bandwidth_used())
			account_cfs_rq_runtime(cfs_rq, 0);
	}
}

static void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
	__must_hold(rq->lock)
{
	if (!task_on_rq_queued(p))
		return;
	if (rq->curr == p) {
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

static void switched_from_fair(struct rq *rq, struct task_struct *p)
{
	detach_task_cfs_rq(p);
}

static void switched_to_fair(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	attach_task_cfs_rq(p);
	if (task_on_rq_queued(p)) {
		if (rq->curr == p)
			resched_curr(rq);
		else
			check_preempt_curr(rq, p, 0);
	}
}

/* A task placed in its first group, or moved between groups: the old
 * group's queue loses the task's load at once, the new one gains it
 * without aging. */
void task_change_group_fair(struct task_struct *p, int type)
{
	if (type == TASK_SET_GROUP) {
		set_task_rq(p, (unsigned int)task_cpu(p));
		p->se.depth = p->se.parent ? p->se.parent->depth + 1 : 0;
		return;
	}
	detach_task_cfs_rq(p);
	set_task_rq(p, (unsigned int)task_cpu(p));
	p->se.avg.last_update_time = 0;
	attach_task_cfs_rq(p);
}

static unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *task)
	__must_hold(rq->lock)
{
	struct sched_entity *se = &task->se;

	if (!rq->cfs.load.weight)
		return 0;
	return (unsigned int)(sched_slice(cfs_rq_of(se), se) / TICK_NSEC);
}

/* ---------------------------------------------------- wake-up placement */

/* A task fits a CPU while its utilisation stays below about 80 % of the
 * CPU's capacity. */
static const unsigned long capacity_margin = 1280;

/* Scratch for the idle-core search; used with interrupts off (wake-ups run
 * under the woken task's pi_lock). */
static DEFINE_PER_CPU(cpumask_t, select_idle_mask);

/* Counts how often the waker switches between wakees; halved each second
 * so that an old pattern fades. */
static void record_wakee(struct task_struct *p)
{
	struct task_struct *waker = current;

	if (time_after(jiffies, waker->wakee_flip_decay_ts + HZ)) {
		waker->wakee_flips >>= 1;
		waker->wakee_flip_decay_ts = jiffies;
	}
	if (waker->last_wakee != p) {
		waker->last_wakee = p;
		waker->wakee_flips++;
	}
}

/* A one-to-many pattern wider than one cache domain: pulling every wakee
 * to the waker would pile them onto one cache. */
static int wake_wide(struct task_struct *p)
{
	unsigned int master = current->wakee_flips;
	unsigned int slave = p->wakee_flips;
	unsigned int factor = (unsigned int)this_cpu_read(sd_llc_size);

	if (master < slave) {
		unsigned int t = master;

		master = slave;
		slave = t;
	}
	if (slave < factor || master < slave * factor)
		return 0;
	return 1;
}

/* On CPUs of unequal capacity a task that does not fit the smaller of the
 * two candidates is not pulled there. */
static int wake_cap(struct task_struct *p, int cpu, int prev_cpu)
{
	unsigned long min_cap = min(capacity_orig_of(prev_cpu), capacity_orig_of(cpu));
	unsigned long max_cap = cpu_rq(cpu)->rd->max_cpu_capacity;

	if (max_cap - min_cap < max_cap >> 3)
		return 0;
	return min_cap * 1024 < task_util(p) * capacity_margin;
}

/* The change of the root-level load when wl joins the group's queue on cpu
 * and wg the group as a whole, through the shares of every level. */
static long effective_load(struct task_group *tg, int cpu, long wl, long wg)
{
	struct sched_entity *se = tg->se[cpu];

	if (!tg->parent)
		return wl;

	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = se->my_q;
		long w = (long)READ_ONCE(cfs_rq->avg.load_avg);
		long W, shares;

		tg = cfs_rq->tg;
		shares = (long)scale_load_down(tg->shares);
		W = wg + tg->load_avg.read_relaxed() - (long)cfs_rq->tg_load_avg_contrib + w;
		w += wl;
		if (W > 0 && w < W)
			wl = w * shares / W;
		else
			wl = shares;
		/* A queue with any weight keeps a minimal share; a negative
		 * change stays as it is. */
		if ((unsigned long)wl < 2)
			wl = 2;
		wl -= (long)se->avg.load_avg;
		/* Only the innermost group gains weight. */
		wg = 0;
	}
	return wl;
}

/* Whether the waking CPU may take the task: its load with the task must not
 * exceed the previous CPU's, by more than half the domain's margin. */
static int wake_affine(struct sched_domain *sd, struct task_struct *p, int prev_cpu, int sync)
{
	int this_cpu = smp_processor_id();
	unsigned int idx = sd->wake_idx;
	s64 this_load, load, this_eff_load, prev_eff_load;
	struct task_group *tg;
	long weight;
	int balanced;

	load = (s64)source_load(prev_cpu, (int)idx);
	this_load = (s64)target_load(this_cpu, (int)idx);

	/* A synchronous waker is about to sleep: its load leaves this CPU. */
	if (sync) {
		tg = task_group(current);
		weight = (long)current->se.avg.load_avg;
		this_load += effective_load(tg, this_cpu, -weight, -weight);
		load += effective_load(tg, prev_cpu, 0, -weight);
	}

	tg = task_group(p);
	weight = (long)p->se.avg.load_avg;

	this_eff_load = 100 * (s64)capacity_of(prev_cpu);
	prev_eff_load = (100 + ((s64)sd->imbalance_pct - 100) / 2) * (s64)capacity_of(this_cpu);
	if (this_load > 0) {
		this_eff_load *= this_load + effective_load(tg, this_cpu, weight, weight);
		prev_eff_load *= load + effective_load(tg, prev_cpu, 0, weight);
	}
	balanced = this_eff_load <= prev_eff_load;

	if (schedstat_enabled())
		p->se.statistics.nr_wakeups_affine_attempts++;
	if (!balanced)
		return 0;
	if (schedstat_enabled()) {
		sd->ttwu_move_affine++;
		p->se.statistics.nr_wakeups_affine++;
	}
	return 1;
}

/* The least loaded group of the domain that p may run in, unless the local
 * group is within half the imbalance margin of it. */
static struct sched_group *find_idlest_group(struct sched_domain *sd, struct task_struct *p,
					     int this_cpu, int sd_flag)
{
	struct sched_group *idlest = nullptr, *group = sd->groups;
	unsigned long min_load = ULONG_MAX, this_load = 0;
	int load_idx = (int)sd->forkexec_idx;
	unsigned long imbalance = 100 + (sd->imbalance_pct - 100) / 2;

	if (sd_flag & SD_BALANCE_WAKE)
		load_idx = (int)sd->wake_idx;

	do {
		unsigned long avg_load = 0;
		bool local_group;
		unsigned int i;

		if (!cpumask_intersects(sched_group_cpus(group), &p->cpus_allowed))
			continue;
		local_group = cpumask_test_cpu(this_cpu, sched_group_cpus(group));
		/* The local group looks lighter, the others heavier: a move
		 * must pay for itself. */
		for_each_cpu(i, sched_group_cpus(group)) {
			if (local_group)
				avg_load += source_load((int)i, load_idx);
			else
				avg_load += target_load((int)i, load_idx);
		}
		avg_load = avg_load * SCHED_CAPACITY_SCALE / group->sgc->capacity;
		if (local_group) {
			this_load = avg_load;
		} else if (avg_load < min_load) {
			min_load = avg_load;
			idlest = group;
		}
	} while (group = group->next, group != sd->groups);

	if (!idlest || 100 * this_load < imbalance * min_load)
		return nullptr;
	return idlest;
}

/* The most recently idled CPU of the group (its cache is the warmest),
 * else the least loaded one, this CPU winning ties.  No idle driver
 * records a CPU's idle state here, so idle CPUs are told apart by their
 * idle stamps alone (as CPUs without a state are). */
static int find_idlest_cpu(struct sched_group *group, struct task_struct *p, int this_cpu)
	__no_thread_safety_analysis
{
	unsigned long load, min_load = ULONG_MAX;
	u64 latest_idle_timestamp = 0;
	int least_loaded_cpu = this_cpu;
	int shallowest_idle_cpu = -1;
	unsigned int i;

	if (group->group_weight == 1)
		return (int)cpumask_first(sched_group_cpus(group));

	for_each_cpu_and(i, sched_group_cpus(group), &p->cpus_allowed) {
		struct rq *rq = cpu_rq(i);

		if (idle_cpu((int)i)) {
			u64 stamp = READ_ONCE(rq->idle_stamp);

			if (stamp > latest_idle_timestamp) {
				latest_idle_timestamp = stamp;
				shallowest_idle_cpu = (int)i;
			}
		} else if (shallowest_idle_cpu == -1) {
			load = weighted_cpuload(rq);
			if (load < min_load || (load == min_load && (int)i == this_cpu)) {
				min_load = load;
				least_loaded_cpu = (int)i;
			}
		}
	}
	return shallowest_idle_cpu != -1 ? shallowest_idle_cpu : least_loaded_cpu;
}

/* A CPU without a shared record counts as having no idle core. */
static bool test_idle_cores(int cpu, bool def)
{
	struct sched_domain_shared *sds = rcu_dereference(per_cpu(sd_llc_shared, cpu));

	if (sds)
		return READ_ONCE(sds->has_idle_cores) != 0;
	return def;
}

static void set_idle_cores(int cpu, int val)
{
	struct sched_domain_shared *sds = rcu_dereference(per_cpu(sd_llc_shared, cpu));

	if (sds)
		WRITE_ONCE(sds->has_idle_cores, val);
}

/* Called when a CPU switches to its idle task: once a whole core is idle,
 * the idle-core search is worth trying again. */
void __update_idle_core(struct rq *rq)
{
	int core = rq->cpu;
	unsigned int cpu;

	rcu_read_lock();
	if (test_idle_cores(core, true))
		goto unlock;
	for_each_cpu(cpu, topology_sibling_cpumask(core)) {
		if ((int)cpu == core)
			continue;
		if (!idle_cpu((int)cpu))
			goto unlock;
	}
	set_idle_cores(core, 1);
unlock:
	rcu_read_unlock();
}

/* The next CPU at or after n in mask, wrapping once past the end; the mask
 * may lose CPUs while it is walked. */
static int next_cpu_wrap(int n, const struct cpumask *mask, int start, bool *wrapped)
{
	unsigned int next;

	for (;;) {
		next = cpumask_next(n, mask);
		if (*wrapped && (int)next >= start)
			return -1;
		if (next < (unsigned int)nr_cpu_ids)
			return (int)next;
		if (*wrapped)
			return -1;
		*wrapped = true;
		n = -1;
	}
}

#define for_each_cpu_wrap(cpu, mask, start, wrapped)                          \
	for (wrapped = false, cpu = next_cpu_wrap((start) - 1, mask, start, &wrapped); \
	     cpu >= 0; cpu = next_cpu_wrap(cpu, mask, start, &wrapped))

/* A core of the cache domain with all of its hardware threads idle. */
static int select_idle_core(struct task_struct *p, struct sched_domain *sd, int target)
{
	struct cpumask *cpus = this_cpu_ptr(&select_idle_mask);
	bool wrapped;
	int core;

	if (!static_branch_likely(&sched_smt_present))
		return -1;
	if (!test_idle_cores(target, false))
		return -1;

	cpumask_and(cpus, sched_domain_span(sd), &p->cpus_allowed);
	for_each_cpu_wrap(core, cpus, target, wrapped) {
		bool idle = true;
		unsigned int cpu;

		for_each_cpu(cpu, topology_sibling_cpumask(core)) {
			cpumask_clear_cpu((int)cpu, cpus);
			if (!idle_cpu((int)cpu))
				idle = false;
		}
		if (idle)
			return core;
	}
	/* None: no search until some CPU sees its whole core idle again. */
	set_idle_cores(target, 0);
	return -1;
}

/* An idle hardware thread of target's core. */
static int select_idle_smt(struct task_struct *p, int target)
{
	unsigned int cpu;

	if (!static_branch_likely(&sched_smt_present))
		return -1;
	for_each_cpu(cpu, topology_sibling_cpumask(target)) {
		if (!cpumask_test_cpu((int)cpu, &p->cpus_allowed))
			continue;
		if (idle_cpu((int)cpu))
			return (int)cpu;
	}
	return -1;
}

/* An idle CPU of the cache domain, searched only while the expected idle
 * time covers what such a scan has cost. */
static int select_idle_cpu(struct task_struct *p, struct sched_domain *sd, int target)
	__no_thread_safety_analysis
{
	struct sched_domain *this_sd = rcu_dereference(*this_cpu_ptr(&sd_llc));
	u64 avg_idle, avg_cost, time;
	int cpu, found = -1;
	bool wrapped;

	if (!this_sd)
		return -1;
	avg_idle = READ_ONCE(this_rq()->avg_idle) / 512;
	avg_cost = READ_ONCE(this_sd->avg_scan_cost);
	if (avg_idle < avg_cost)
		return -1;

	time = local_clock();
	for_each_cpu_wrap(cpu, sched_domain_span(sd), target, wrapped) {
		if (!cpumask_test_cpu(cpu, &p->cpus_allowed))
			continue;
		if (idle_cpu(cpu)) {
			found = cpu;
			break;
		}
	}
	time = local_clock() - time;
	WRITE_ONCE(this_sd->avg_scan_cost, avg_cost + (u64)((s64)(time - avg_cost) / 8));
	return found;
}

/* An idle CPU sharing the cache with target, preferring target itself, then
 * the task's previous CPU, a whole idle core, any idle CPU, and an idle
 * hardware thread of target's core. */
int select_idle_sibling(struct task_struct *p, int prev, int target)
{
	struct sched_domain *sd;
	int i;

	if (idle_cpu(target))
		return target;
	if (prev != target && cpus_share_cache(prev, target) && idle_cpu(prev))
		return prev;

	sd = rcu_dereference(per_cpu(sd_llc, target));
	if (!sd)
		return target;

	i = select_idle_core(p, sd, target);
	if (i >= 0)
		return i;
	i = select_idle_cpu(p, sd, target);
	if (i >= 0)
		return i;
	i = select_idle_smt(p, target);
	if (i >= 0)
		return i;
	return target;
}

/* Where a woken, forked or exec'ing fair task goes.  Runs without run-queue
 * locks; the result is a hint the caller checks against the allowed CPUs. */
static int select_task_rq_fair(struct task_struct *p, int prev_cpu, int sd_flag, int wake_flags)
{
	struct sched_domain *tmp, *affine_sd = nullptr, *sd = nullptr;
	int cpu = smp_processor_id();
	int new_cpu = prev_cpu;
	int want_affine = 0;
	int sync = wake_flags & WF_SYNC;

	if (sd_flag & SD_BALANCE_WAKE) {
		record_wakee(p);
		want_affine = !wake_wide(p) && !wake_cap(p, cpu, prev_cpu) &&
			      cpumask_test_cpu(cpu, &p->cpus_allowed);
	}

	rcu_read_lock();
	for_each_domain(cpu, tmp) {
		if (!(tmp->flags & SD_LOAD_BALANCE))
			break;
		/* The lowest wake-affine domain holding both CPUs decides. */
		if (want_affine && (tmp->flags & SD_WAKE_AFFINE) &&
		    cpumask_test_cpu(prev_cpu, sched_domain_span(tmp))) {
			affine_sd = tmp;
			break;
		}
		if (tmp->flags & sd_flag)
			sd = tmp;
		else if (!want_affine)
			break;
	}

	if (affine_sd) {
		sd = nullptr;
		if (cpu != prev_cpu && wake_affine(affine_sd, p, prev_cpu, sync))
			new_cpu = cpu;
	}

	if (!sd) {
		if (sd_flag & SD_BALANCE_WAKE)
			new_cpu = select_idle_sibling(p, prev_cpu, new_cpu);
	} else {
		/* Top down: the idlest group, its idlest CPU, then that CPU's
		 * narrower domains. */
		while (sd) {
			struct sched_group *group;
			unsigned int weight;

			if (!(sd->flags & sd_flag)) {
				sd = sd->child;
				continue;
			}
			group = find_idlest_group(sd, p, cpu, sd_flag);
			if (!group) {
				sd = sd->child;
				continue;
			}
			new_cpu = find_idlest_cpu(group, p, cpu);
			if (new_cpu == -1 || new_cpu == cpu) {
				sd = sd->child;
				continue;
			}
			cpu = new_cpu;
			weight = sd->span_weight;
			sd = nullptr;
			for_each_domain(cpu, tmp) {
				if (weight <= tmp->span_weight)
					break;
				if (tmp->flags & sd_flag)
					sd = tmp;
			}
		}
	}
	rcu_read_unlock();
	return new_cpu;
}

static void rq_online_fair(struct rq *rq)
{
	update_sysctl();
	update_runtime_enabled(rq);
}

static void rq_offline_fair(struct rq *rq)
{
	update_sysctl();
	/* An offline CPU must not keep tasks throttled. */
	unthrottle_offline_cfs_rqs(rq);
}

void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT;
	cfs_rq->rb_leftmost = nullptr;
	cfs_rq->min_vruntime = (u64)(-(1LL << 20));
	cfs_rq->removed_load_avg.set_relaxed(0);
	cfs_rq->removed_util_avg.set_relaxed(0);
}

void init_tg_cfs_entry(struct task_group *tg, struct cfs_rq *cfs_rq, struct sched_entity *se,
		       int cpu, struct sched_entity *parent)
{
	struct rq *rq = cpu_rq(cpu);

	cfs_rq->tg = tg;
	cfs_rq->rq = rq;
	tg->cfs_rq[cpu] = cfs_rq;
	tg->se[cpu] = se;
	if (!se)
		return;
	if (!parent) {
		se->cfs_rq = &rq->cfs;
		se->depth = 0;
	} else {
		se->cfs_rq = parent->my_q;
		se->depth = parent->depth + 1;
	}
	se->my_q = cfs_rq;
	update_load_set(&se->load, NICE_0_LOAD);
	se->parent = parent;
}

const struct sched_class fair_sched_class = {
	.next = &idle_sched_class,
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = yield_to_task_fair,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.select_task_rq = select_task_rq_fair,
	.migrate_task_rq = migrate_task_rq_fair,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = rq_online_fair,
	.rq_offline = rq_offline_fair,
	.set_curr_task = set_curr_task_fair,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = task_dead_fair,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.update_curr = update_curr_fair,
	.task_change_group = task_change_group_fair,
};

KOVRA_END_DECLS
