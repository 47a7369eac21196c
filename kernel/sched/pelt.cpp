/*
 * Per-entity load tracking.  Time is cut into periods of 1024 units of
 * 1024 ns; a period's contribution decays by y per later period, with
 * y^32 = 1/2, so the sums weigh the last few dozen milliseconds.  Nothing
 * walks the entities periodically: an entity or queue is brought up to
 * date from the time elapsed since its last update whenever it is touched,
 * and an idle CPU's queues are aged by the balancer's blocked update.
 *
 * Capacities and frequencies are both at full scale (1024) on this
 * architecture, so the scaling of deltas by them is the identity and is
 * left out.
 */
#include "sched.h"
#include "pelt.h"

/* *ptr -= val, clamped at 0 and stored once: lock-free readers (placement,
 * balancing statistics) never see a wrapped intermediate. */
template <typename T, typename V>
static inline void sub_positive(T *ptr, V val)
{
	T var = READ_ONCE(*ptr);
	T res = var - (T)val;

	if (res > var)
		res = 0;
	WRITE_ONCE(*ptr, res);
}

KOVRA_BEGIN_DECLS

/* y^n * 2^32 for n = 0..31. */
static const u32 runnable_avg_yN_inv[] = {
	0xffffffff, 0xfa83b2da, 0xf5257d14, 0xefe4b99a, 0xeac0c6e6, 0xe5b906e6,
	0xe0ccdeeb, 0xdbfbb796, 0xd744fcc9, 0xd2a81d91, 0xce248c14, 0xc9b9bd85,
	0xc5672a10, 0xc12c4cc9, 0xbd08a39e, 0xb8fbaf46, 0xb504f333, 0xb123f581,
	0xad583ee9, 0xa9a15ab4, 0xa5fed6a9, 0xa2704302, 0x9ef5325f, 0x9b8d39b9,
	0x9837f050, 0x94f4efa8, 0x91c3d373, 0x8ea4398a, 0x8b95c1e3, 0x88980e80,
	0x85aac367, 0x82cd8698,
};

/* The sum of 1024 * y^k for k = 1..n, n = 0..32. */
static const u32 runnable_avg_yN_sum[] = {
	0, 1002, 1982, 2941, 3880, 4798, 5697, 6576, 7437, 8279, 9103,
	9909, 10698, 11470, 12226, 12966, 13690, 14398, 15091, 15769, 16433,
	17082, 17718, 18340, 18949, 19545, 20128, 20698, 21256, 21802, 22336,
	22859, 23371,
};

/* The series over 32 * n periods, n = 0..11. */
static const u32 __accumulated_sum_N32[] = {
	0, 23371, 35056, 40899, 43820, 45281,
	46011, 46376, 46559, 46650, 46696, 46719,
};

static_assert(sizeof(runnable_avg_yN_inv) / sizeof(u32) == LOAD_AVG_PERIOD, "one entry per period");
static_assert(sizeof(runnable_avg_yN_sum) / sizeof(u32) == LOAD_AVG_PERIOD + 1, "0..32 periods");
static_assert(sizeof(__accumulated_sum_N32) / sizeof(u32) * LOAD_AVG_PERIOD > LOAD_AVG_MAX_N,
	      "the table reaches the point where the series is full");

/* ------------------------------------------------------- the arithmetic */

u64 decay_load(u64 val, u64 n)
{
	if (!n)
		return val;
	if (unlikely(n > LOAD_AVG_PERIOD * 63))
		return 0;
	if (unlikely(n >= LOAD_AVG_PERIOD)) {
		val >>= n / LOAD_AVG_PERIOD;
		n %= LOAD_AVG_PERIOD;
	}
	return (u64)(((unsigned __int128)val * runnable_avg_yN_inv[n]) >> 32);
}

u32 __compute_runnable_contrib(u64 n)
{
	u32 contrib;

	if (likely(n <= LOAD_AVG_PERIOD))
		return runnable_avg_yN_sum[n];
	if (unlikely(n >= LOAD_AVG_MAX_N))
		return LOAD_AVG_MAX;
	contrib = __accumulated_sum_N32[n / LOAD_AVG_PERIOD];
	n %= LOAD_AVG_PERIOD;
	if (n)
		contrib = (u32)decay_load(contrib, n);
	return contrib + runnable_avg_yN_sum[n];
}

/* Adds units of undecayed time: weighted to the load sums, scaled to full
 * capacity to the utilisation sum while running. */
static inline void accumulate_sums(struct sched_avg *sa, struct cfs_rq *cfs_rq,
				   unsigned long weight, int running, u32 units)
{
	if (weight) {
		sa->load_sum += (u64)weight * units;
		if (cfs_rq)
			cfs_rq->runnable_load_sum += (u64)weight * units;
	}
	if (running)
		sa->util_sum += units << SCHED_FIXEDPOINT_SHIFT;
}

int __update_load_avg(u64 now, int cpu, struct sched_avg *sa, unsigned long weight,
		      int running, struct cfs_rq *cfs_rq)
{
	u64 delta, periods;
	u32 contrib, delta_w;
	int decayed = 0;

	delta = now - sa->last_update_time;
	/* A clock that went back (a migrated entity's old stamp against a
	 * younger queue): restart from now rather than add a huge span. */
	if ((s64)delta < 0) {
		sa->last_update_time = now;
		return 0;
	}
	delta >>= 10;
	if (!delta)
		return 0;
	sa->last_update_time = now;

	delta_w = sa->period_contrib;
	if (delta + delta_w >= 1024) {
		decayed = 1;
		sa->period_contrib = 0;

		/* Complete the period in progress, then decay it with the
		 * whole periods that follow. */
		delta_w = 1024 - delta_w;
		accumulate_sums(sa, cfs_rq, weight, running, delta_w);
		delta -= delta_w;

		periods = delta / 1024;
		delta %= 1024;

		sa->load_sum = decay_load(sa->load_sum, periods + 1);
		if (cfs_rq)
			cfs_rq->runnable_load_sum = decay_load(cfs_rq->runnable_load_sum, periods + 1);
		sa->util_sum = (u32)decay_load((u64)sa->util_sum, periods + 1);

		contrib = __compute_runnable_contrib(periods);
		accumulate_sums(sa, cfs_rq, weight, running, contrib);
	}

	/* The remainder opens the next period. */
	accumulate_sums(sa, cfs_rq, weight, running, (u32)delta);
	sa->period_contrib += (u32)delta;

	if (decayed) {
		sa->load_avg = (unsigned long)(sa->load_sum / LOAD_AVG_MAX);
		if (cfs_rq)
			cfs_rq->runnable_load_avg =
				(unsigned long)(cfs_rq->runnable_load_sum / LOAD_AVG_MAX);
		sa->util_avg = sa->util_sum / LOAD_AVG_MAX;
	}
	return decayed;
}

/* ------------------------------------------------------------- helpers */

static inline struct rq *rq_of(struct cfs_rq *cfs_rq)
{
	return cfs_rq->rq;
}

static inline bool entity_is_task(struct sched_entity *se)
{
	return !se->my_q;
}

static inline struct task_struct *task_of(struct sched_entity *se)
{
	return container_of(se, struct task_struct, se);
}

/* The bandwidth code freezes a throttled queue's clock; no queue is
 * throttled until it exists, and the subtraction then is of 0. */
u64 cfs_rq_clock_task(struct cfs_rq *cfs_rq)
	__no_thread_safety_analysis
{
	if (unlikely(cfs_rq->throttle_count))
		return cfs_rq->throttled_clock_task;
	return rq_clock_task(rq_of(cfs_rq)) - cfs_rq->throttled_clock_task_time;
}

/* ---------------------------------------------------------- the queues */

/* Reads this CPU's run queue under the caller's lock of the queue
 * compared against, which the analysis cannot tie to this_rq. */
void cfs_rq_util_change(struct cfs_rq *cfs_rq)
	__no_thread_safety_analysis
{
	struct rq *rq = this_rq();

	/* Only the local root queue signals: a remote update would hand the
	 * governor a clock of another CPU. */
	if (&rq->cfs == cfs_rq)
		cpufreq_update_util(rq, 0);
}

int update_cfs_rq_load_avg(u64 now, struct cfs_rq *cfs_rq, bool update_freq)
{
	struct sched_avg *sa = &cfs_rq->avg;
	int decayed, removed_load = 0, removed_util = 0;

	if (cfs_rq->removed_load_avg.read_relaxed()) {
		long r = cfs_rq->removed_load_avg.xchg(0);

		sub_positive(&sa->load_avg, r);
		sub_positive(&sa->load_sum, (u64)r * LOAD_AVG_MAX);
		removed_load = 1;
	}
	if (cfs_rq->removed_util_avg.read_relaxed()) {
		long r = cfs_rq->removed_util_avg.xchg(0);

		sub_positive(&sa->util_avg, r);
		sub_positive(&sa->util_sum, (u32)(r * LOAD_AVG_MAX));
		removed_util = 1;
	}

	decayed = __update_load_avg(now, rq_of(cfs_rq)->cpu, sa,
				    scale_load_down(cfs_rq->load.weight), cfs_rq->curr != nullptr,
				    cfs_rq);

	if (update_freq && (decayed || removed_util))
		cfs_rq_util_change(cfs_rq);
	return decayed || removed_load;
}

void update_tg_load_avg(struct cfs_rq *cfs_rq, int force)
{
	long delta = (long)(cfs_rq->avg.load_avg - cfs_rq->tg_load_avg_contrib);

	if (cfs_rq->tg == &root_task_group)
		return;
	if (force || (delta < 0 ? -delta : delta) > (long)(cfs_rq->tg_load_avg_contrib / 64)) {
		cfs_rq->tg->load_avg.add(delta);
		cfs_rq->tg_load_avg_contrib = cfs_rq->avg.load_avg;
	}
}

/* -------------------------------------------------------- the entities */

static inline void __update_entity_load_avg(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	__update_load_avg(now, rq_of(cfs_rq)->cpu, &se->avg,
			  se->on_rq * scale_load_down(se->load.weight), cfs_rq->curr == se,
			  nullptr);
}

void update_load_avg(struct sched_entity *se, int update_tg)
{
	struct cfs_rq *cfs_rq = se->cfs_rq;
	u64 now = cfs_rq_clock_task(cfs_rq);

	__update_entity_load_avg(now, cfs_rq, se);
	if (update_cfs_rq_load_avg(now, cfs_rq, true) && update_tg)
		update_tg_load_avg(cfs_rq, 0);
}

void attach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	/* An entity moved between groups of one CPU keeps its time base:
	 * age it to the queue's moment before it joins. */
	if (sched_feat(ATTACH_AGE_LOAD) && se->avg.last_update_time)
		__update_load_avg(cfs_rq->avg.last_update_time, rq_of(cfs_rq)->cpu, &se->avg, 0, 0,
				  nullptr);

	se->avg.last_update_time = cfs_rq->avg.last_update_time;
	cfs_rq->avg.load_avg += se->avg.load_avg;
	cfs_rq->avg.load_sum += se->avg.load_sum;
	cfs_rq->avg.util_avg += se->avg.util_avg;
	cfs_rq->avg.util_sum += se->avg.util_sum;

	cfs_rq_util_change(cfs_rq);
}

void detach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	__update_load_avg(cfs_rq->avg.last_update_time, rq_of(cfs_rq)->cpu, &se->avg,
			  se->on_rq * scale_load_down(se->load.weight), cfs_rq->curr == se,
			  nullptr);

	sub_positive(&cfs_rq->avg.load_avg, se->avg.load_avg);
	sub_positive(&cfs_rq->avg.load_sum, se->avg.load_sum);
	sub_positive(&cfs_rq->avg.util_avg, se->avg.util_avg);
	sub_positive(&cfs_rq->avg.util_sum, se->avg.util_sum);

	cfs_rq_util_change(cfs_rq);
}

void enqueue_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct sched_avg *sa = &se->avg;
	u64 now = cfs_rq_clock_task(cfs_rq);
	int migrated, decayed;

	/* A migrated entity carries no stamp: it joins at the queue's moment
	 * without aging by another CPU's clock. */
	migrated = !sa->last_update_time;
	if (!migrated)
		__update_entity_load_avg(now, cfs_rq, se);

	decayed = update_cfs_rq_load_avg(now, cfs_rq, !migrated);

	cfs_rq->runnable_load_avg += sa->load_avg;
	cfs_rq->runnable_load_sum += sa->load_sum;

	if (migrated)
		attach_entity_load_avg(cfs_rq, se);

	if (decayed || migrated)
		update_tg_load_avg(cfs_rq, 0);
}

void dequeue_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_avg(se, 1);

	sub_positive(&cfs_rq->runnable_load_avg, se->avg.load_avg);
	sub_positive(&cfs_rq->runnable_load_sum, se->avg.load_sum);
}

/* The queue's stamp is read without its lock: it only ages the entity, and
 * an 8-byte load on this architecture is never torn. */
void remove_entity_load_avg(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = se->cfs_rq;
	u64 last_update_time = READ_ONCE(cfs_rq->avg.last_update_time);

	__update_load_avg(last_update_time, rq_of(cfs_rq)->cpu, &se->avg, 0, 0, nullptr);
	cfs_rq->removed_load_avg.add((long)se->avg.load_avg);
	cfs_rq->removed_util_avg.add((long)se->avg.util_avg);
}

void init_entity_runnable_average(struct sched_entity *se)
{
	struct sched_avg *sa = &se->avg;

	sa->last_update_time = 0;
	/* The first update then completes a period and computes averages. */
	sa->period_contrib = 1023;
	/* A new task counts as fully loaded until it shows otherwise; a group
	 * starts empty. */
	if (entity_is_task(se))
		sa->load_avg = scale_load_down(se->load.weight);
	else
		sa->load_avg = 0;
	sa->load_sum = (u64)sa->load_avg * LOAD_AVG_MAX;
	sa->util_avg = 0;
	sa->util_sum = 0;
}

/* A new entity's utilisation: its share, by weight, of what its queue
 * already runs, at most half of the capacity the queue leaves free, so
 * that a burst of forks cannot claim more than the CPU has. */
void post_init_entity_util_avg(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = se->cfs_rq;
	struct sched_avg *sa = &se->avg;
	long cap = ((long)SCHED_CAPACITY_SCALE - (long)cfs_rq->avg.util_avg) / 2;
	u64 now;

	if (cap > 0) {
		if (cfs_rq->avg.util_avg != 0) {
			sa->util_avg = cfs_rq->avg.util_avg * se->load.weight /
				       (cfs_rq->avg.load_avg + 1);
			if (sa->util_avg > (unsigned long)cap)
				sa->util_avg = (unsigned long)cap;
		} else {
			sa->util_avg = (unsigned long)cap;
		}
		sa->util_sum = (u32)(sa->util_avg * LOAD_AVG_MAX);
	}

	now = cfs_rq_clock_task(cfs_rq);
	if (entity_is_task(se)) {
		struct task_struct *p = task_of(se);

		/* Not fair yet: the switch into the fair class attaches it. */
		if (p->sched_class != &fair_sched_class) {
			se->avg.last_update_time = now;
			return;
		}
	}

	update_cfs_rq_load_avg(now, cfs_rq, false);
	attach_entity_load_avg(cfs_rq, se);
	update_tg_load_avg(cfs_rq, 0);
}

/* Called by set_task_cpu under the task's pi_lock, before the task's queue
 * changes; the old queue's lock is not held on a wake-up. */
void migrate_task_rq_fair(struct task_struct *p)
{
	/* A waking task's vruntime is still absolute on its old queue; the
	 * new queue adds its own floor at enqueue. */
	if (p->state == TASK_WAKING) {
		struct sched_entity *se = &p->se;
		struct cfs_rq *cfs_rq = se->cfs_rq;

		se->vruntime -= READ_ONCE(cfs_rq->min_vruntime);
	}

	remove_entity_load_avg(&p->se);
	/* No stamp marks the migration; the next enqueue attaches. */
	p->se.avg.last_update_time = 0;
	/* No longer cache-hot. */
	p->se.exec_start = 0;
}

void task_dead_fair(struct task_struct *p)
{
	remove_entity_load_avg(&p->se);
}

void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next)
{
	if (!sched_feat(ATTACH_AGE_LOAD))
		return;
	/* A migrated entity (no stamp) is attached without aging anyway. */
	if (se->avg.last_update_time && prev) {
		__update_load_avg(READ_ONCE(prev->avg.last_update_time), rq_of(prev)->cpu, &se->avg,
				  0, 0, nullptr);
		se->avg.last_update_time = READ_ONCE(next->avg.last_update_time);
	}
}

/* ------------------------------------------------------ class changes */

/* A task's vruntime is relative (its queue's floor subtracted) while it is
 * queued or migrating, before it first ran, and while it is waking. */
static bool vruntime_normalized(struct task_struct *p)
{
	struct sched_entity *se = &p->se;

	if (p->on_rq)
		return true;
	if (!se->sum_exec_runtime || p->state == TASK_WAKING)
		return true;
	return false;
}

void detach_task_cfs_rq(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = se->cfs_rq;
	u64 now = cfs_rq_clock_task(cfs_rq);

	if (!vruntime_normalized(p)) {
		/* Sleeper credit only: the sleep in progress earns no more
		 * than a wake-up would give it. */
		place_entity(cfs_rq, se, 0);
		se->vruntime -= cfs_rq->min_vruntime;
	}

	if (update_cfs_rq_load_avg(now, cfs_rq, false))
		update_tg_load_avg(cfs_rq, 0);
	detach_entity_load_avg(cfs_rq, se);
	update_tg_load_avg(cfs_rq, 0);
}

void attach_task_cfs_rq(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = se->cfs_rq;
	u64 now = cfs_rq_clock_task(cfs_rq);

	se->depth = se->parent ? se->parent->depth + 1 : 0;

	if (update_cfs_rq_load_avg(now, cfs_rq, false))
		update_tg_load_avg(cfs_rq, 0);
	attach_entity_load_avg(cfs_rq, se);
	update_tg_load_avg(cfs_rq, 0);

	if (!vruntime_normalized(p))
		se->vruntime += cfs_rq->min_vruntime;
}

/* ----------------------------------------------------- blocked averages */

static void update_blocked_cfs_rq(struct cfs_rq *cfs_rq)
{
	if (cfs_rq->throttle_count)
		return;
	if (update_cfs_rq_load_avg(cfs_rq_clock_task(cfs_rq), cfs_rq, true))
		update_tg_load_avg(cfs_rq, 0);
}

void update_blocked_averages(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct cfs_rq *cfs_rq;
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	update_rq_clock(rq);
	list_for_each_entry(cfs_rq, &rq->leaf_cfs_rq_list, leaf_cfs_rq_list)
		update_blocked_cfs_rq(cfs_rq);
	/* The root queue decays whether or not group scheduling has listed
	 * it yet. */
	if (!rq->cfs.on_list)
		update_blocked_cfs_rq(&rq->cfs);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

/* ------------------------------------------------------------- readers */

unsigned long task_util(struct task_struct *p)
{
	return READ_ONCE(p->se.avg.util_avg);
}

/* The root queue's utilisation, at most the CPU's full capacity: blocked
 * tasks' shares may briefly add up to more. */
unsigned long cpu_util(int cpu)
	__no_thread_safety_analysis
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long util = READ_ONCE(rq->cfs.avg.util_avg);
	unsigned long capacity = READ_ONCE(rq->cpu_capacity_orig);

	return util >= capacity ? capacity : util;
}

KOVRA_END_DECLS
