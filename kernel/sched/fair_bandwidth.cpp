/*
 * Fair-class bandwidth control.  A group with a quota has a pool of
 * runtime refilled once per period by a timer; each of its per-CPU queues
 * draws from it in slices and runs on its local balance.  A queue that
 * cannot get more is throttled: its entity leaves the parent queues until
 * a refill hands it runtime again.  Runtime an emptied queue does not need
 * goes back to the pool early and, when others wait, is handed out by the
 * slack timer.  Nothing here runs while no group has a quota.
 *
 * Lock order: run-queue lock, then the pool lock.  The timers take only
 * the pool lock and drop it before taking run-queue locks.
 */
#include "sched.h"
#include "pelt.h"
#include <kovra/hrtimer.h>
#include <kovra/rculist.h>
#include <kovra/sched_clock.h>

KOVRA_BEGIN_DECLS

DEFINE_STATIC_KEY_FALSE(__cfs_bandwidth_used);

unsigned int sysctl_sched_cfs_bandwidth_slice = 5000UL;

/* An emptied queue keeps this much; the slack timer waits this long and
 * does not run this close to a refill. */
static const u64 min_cfs_rq_runtime = 1 * NSEC_PER_MSEC;
static const u64 cfs_bandwidth_slack_period = 5 * NSEC_PER_MSEC;
static const u64 min_bandwidth_expiration = 2 * NSEC_PER_MSEC;

void cfs_bandwidth_usage_inc(void)
{
	static_key_slow_inc(&__cfs_bandwidth_used.key);
}

void cfs_bandwidth_usage_dec(void)
{
	static_key_slow_dec(&__cfs_bandwidth_used.key);
}

static inline u64 sched_cfs_bandwidth_slice(void)
{
	return (u64)sysctl_sched_cfs_bandwidth_slice * NSEC_PER_USEC;
}

static inline struct rq *rq_of(struct cfs_rq *cfs_rq)
{
	return cfs_rq->rq;
}

static inline struct cfs_bandwidth *tg_cfs_bandwidth(struct task_group *tg)
{
	return &tg->cfs_bandwidth;
}

static inline bool hrtimer_callback_running(const struct hrtimer *timer)
{
	return timer->base && timer->base->cpu_base->running == timer;
}

/* -------------------------------------------------------------- the pool */

void __refill_cfs_bandwidth_runtime(struct cfs_bandwidth *cfs_b)
{
	if (cfs_b->quota == RUNTIME_INF)
		return;
	cfs_b->runtime = cfs_b->quota;
	cfs_b->runtime_expires = sched_clock_cpu(smp_processor_id()) + (u64)cfs_b->period;
}

void start_cfs_bandwidth(struct cfs_bandwidth *cfs_b)
{
	if (cfs_b->period_active)
		return;
	cfs_b->period_active = 1;
	hrtimer_forward_now(&cfs_b->period_timer, cfs_b->period);
	hrtimer_start(&cfs_b->period_timer, hrtimer_get_expires(&cfs_b->period_timer),
		      HRTIMER_MODE_ABS_PINNED);
}

/* The period ended: the local balance lapses, unless only this CPU's
 * clock ran ahead of the pool's, which is noticed by the pool's expiry
 * not having moved. */
static void expire_cfs_rq_runtime(struct cfs_rq *cfs_rq)
	__no_thread_safety_analysis
{
	struct cfs_bandwidth *cfs_b = tg_cfs_bandwidth(cfs_rq->tg);

	if (likely((s64)(rq_clock(rq_of(cfs_rq)) - cfs_rq->runtime_expires) < 0))
		return;
	if (cfs_rq->runtime_remaining < 0)
		return;
	/* Read without the pool lock: only exact equality matters. */
	if (cfs_rq->runtime_expires != READ_ONCE(cfs_b->runtime_expires))
		cfs_rq->runtime_expires += TICK_NSEC;
	else
		cfs_rq->runtime_remaining = 0;
}

/* Tops the local balance up from the pool: true when it is positive. */
static int assign_cfs_rq_runtime(struct cfs_rq *cfs_rq)
{
	struct task_group *tg = cfs_rq->tg;
	struct cfs_bandwidth *cfs_b = tg_cfs_bandwidth(tg);
	u64 amount = 0, min_amount, expires;

	min_amount = sched_cfs_bandwidth_slice() - (u64)cfs_rq->runtime_remaining;

	raw_spin_lock(&cfs_b->lock);
	if (cfs_b->quota == RUNTIME_INF) {
		amount = min_amount;
	} else {
		start_cfs_bandwidth(cfs_b);
		if (cfs_b->runtime > 0) {
			amount = cfs_b->runtime < min_amount ? cfs_b->runtime : min_amount;
			cfs_b->runtime -= amount;
			cfs_b->idle = 0;
		}
	}
	expires = cfs_b->runtime_expires;
	raw_spin_unlock(&cfs_b->lock);

	cfs_rq->runtime_remaining += (s64)amount;
	if ((s64)(expires - cfs_rq->runtime_expires) > 0)
		cfs_rq->runtime_expires = expires;
	return cfs_rq->runtime_remaining > 0;
}

/* The running entity's hierarchy is throttled at its next put. */
void account_cfs_rq_runtime(struct cfs_rq *cfs_rq, u64 delta_exec)
	__no_thread_safety_analysis
{
	if (!cfs_bandwidth_used() || !cfs_rq->runtime_enabled)
		return;
	cfs_rq->runtime_remaining -= (s64)delta_exec;
	expire_cfs_rq_runtime(cfs_rq);
	if (likely(cfs_rq->runtime_remaining > 0))
		return;
	if (!assign_cfs_rq_runtime(cfs_rq) && likely(cfs_rq->curr))
		resched_curr(rq_of(cfs_rq));
}

/* ------------------------------------------------- throttle, unthrottle */

static int tg_unthrottle_up(struct task_group *tg, void *data)
	__no_thread_safety_analysis
{
	struct rq *rq = (struct rq *)data;
	struct cfs_rq *cfs_rq = tg->cfs_rq[rq->cpu];

	cfs_rq->throttle_count--;
	if (!cfs_rq->throttle_count)
		cfs_rq->throttled_clock_task_time += rq_clock_task(rq) - cfs_rq->throttled_clock_task;
	return 0;
}

static int tg_throttle_down(struct task_group *tg, void *data)
	__no_thread_safety_analysis
{
	struct rq *rq = (struct rq *)data;
	struct cfs_rq *cfs_rq = tg->cfs_rq[rq->cpu];

	/* The task clock stops where the first throttle found it. */
	if (!cfs_rq->throttle_count)
		cfs_rq->throttled_clock_task = rq_clock_task(rq);
	cfs_rq->throttle_count++;
	return 0;
}

static void throttle_cfs_rq(struct cfs_rq *cfs_rq)
	__no_thread_safety_analysis
{
	struct rq *rq = rq_of(cfs_rq);
	struct cfs_bandwidth *cfs_b = tg_cfs_bandwidth(cfs_rq->tg);
	struct sched_entity *se;
	long task_delta, dequeue = 1;
	bool empty;

	se = cfs_rq->tg->se[rq->cpu];

	rcu_read_lock();
	walk_tg_tree_from(cfs_rq->tg, tg_throttle_down, tg_nop, (void *)rq);
	rcu_read_unlock();

	task_delta = cfs_rq->h_nr_running;
	for (; se; se = se->parent) {
		struct cfs_rq *qcfs_rq = se->cfs_rq;

		/* Throttled further up already, or being taken off. */
		if (!se->on_rq)
			break;
		if (dequeue)
			dequeue_entity(qcfs_rq, se, DEQUEUE_SLEEP);
		qcfs_rq->h_nr_running -= (unsigned int)task_delta;
		if (qcfs_rq->load.weight)
			dequeue = 0;
	}
	if (!se)
		sub_nr_running(rq, (unsigned int)task_delta);

	cfs_rq->throttled = 1;
	cfs_rq->throttled_clock = rq_clock(rq);
	raw_spin_lock(&cfs_b->lock);
	empty = list_empty(&cfs_b->throttled_cfs_rq);
	/* At the head: a distribution under way does not see it. */
	list_add_rcu(&cfs_rq->throttled_list, &cfs_b->throttled_cfs_rq);
	if (empty)
		start_cfs_bandwidth(cfs_b);
	raw_spin_unlock(&cfs_b->lock);
}

/* Under the queue's run-queue lock. */
void unthrottle_cfs_rq(struct cfs_rq *cfs_rq)
	__no_thread_safety_analysis
{
	struct rq *rq = rq_of(cfs_rq);
	struct cfs_bandwidth *cfs_b = tg_cfs_bandwidth(cfs_rq->tg);
	struct sched_entity *se;
	int enqueue = 1;
	long task_delta;

	se = cfs_rq->tg->se[rq->cpu];
	cfs_rq->throttled = 0;
	update_rq_clock(rq);

	raw_spin_lock(&cfs_b->lock);
	cfs_b->throttled_time += rq_clock(rq) - cfs_rq->throttled_clock;
	list_del_rcu(&cfs_rq->throttled_list);
	raw_spin_unlock(&cfs_b->lock);

	rcu_read_lock();
	walk_tg_tree_from(cfs_rq->tg, tg_nop, tg_unthrottle_up, (void *)rq);
	rcu_read_unlock();

	if (!cfs_rq->load.weight)
		return;

	task_delta = cfs_rq->h_nr_running;
	for (; se; se = se->parent) {
		if (se->on_rq)
			enqueue = 0;
		cfs_rq = se->cfs_rq;
		if (enqueue)
			enqueue_entity(cfs_rq, se, ENQUEUE_WAKEUP);
		cfs_rq->h_nr_running += (unsigned int)task_delta;
		if (cfs_rq_throttled(cfs_rq))
			break;
	}
	if (!se)
		add_nr_running(rq, (unsigned int)task_delta);

	if (rq->curr == rq->idle && rq->cfs.nr_running)
		resched_curr(rq);
}

/* Hands remaining out to the throttled queues, newest first, just enough
 * to make each balance positive; returns what was handed out. */
static u64 distribute_cfs_runtime(struct cfs_bandwidth *cfs_b, u64 remaining, u64 expires)
	__no_thread_safety_analysis
{
	struct cfs_rq *cfs_rq;
	u64 runtime, starting_runtime = remaining;

	rcu_read_lock();
	list_for_each_entry_rcu(cfs_rq, &cfs_b->throttled_cfs_rq, throttled_list) {
		struct rq *rq = rq_of(cfs_rq);

		raw_spin_lock(&rq->lock);
		if (!cfs_rq_throttled(cfs_rq))
			goto next;
		runtime = (u64)(-cfs_rq->runtime_remaining) + 1;
		if (runtime > remaining)
			runtime = remaining;
		remaining -= runtime;
		cfs_rq->runtime_remaining += (s64)runtime;
		cfs_rq->runtime_expires = expires;
		if (cfs_rq->runtime_remaining > 0)
			unthrottle_cfs_rq(cfs_rq);
next:
		raw_spin_unlock(&rq->lock);
		if (!remaining)
			break;
	}
	rcu_read_unlock();
	return starting_runtime - remaining;
}

/* One period step; 1 when the pool went idle and the timer may stop. */
static int do_sched_cfs_period_timer(struct cfs_bandwidth *cfs_b, int overrun)
	__no_thread_safety_analysis
{
	u64 runtime, runtime_expires;
	int throttled;

	if (cfs_b->quota == RUNTIME_INF)
		return 1;
	throttled = !list_empty(&cfs_b->throttled_cfs_rq);
	cfs_b->nr_periods += overrun;

	/* Nothing drawn last period and nobody waiting: stop until the next
	 * assignment restarts the timer. */
	if (cfs_b->idle && !throttled)
		return 1;
	__refill_cfs_bandwidth_runtime(cfs_b);
	if (!throttled) {
		cfs_b->idle = 1;
		return 0;
	}
	cfs_b->nr_throttled += overrun;
	runtime_expires = cfs_b->runtime_expires;

	while (throttled && cfs_b->runtime > 0) {
		runtime = cfs_b->runtime;
		raw_spin_unlock(&cfs_b->lock);
		runtime = distribute_cfs_runtime(cfs_b, runtime, runtime_expires);
		raw_spin_lock(&cfs_b->lock);
		throttled = !list_empty(&cfs_b->throttled_cfs_rq);
		cfs_b->runtime -= runtime < cfs_b->runtime ? runtime : cfs_b->runtime;
	}
	/* The timer stays active while throttled queues exist. */
	cfs_b->idle = 0;
	return 0;
}

static enum hrtimer_restart sched_cfs_period_timer(struct hrtimer *timer)
	__no_thread_safety_analysis
{
	struct cfs_bandwidth *cfs_b = container_of(timer, struct cfs_bandwidth, period_timer);
	int overrun, idle = 0;

	raw_spin_lock(&cfs_b->lock);
	for (;;) {
		overrun = (int)hrtimer_forward_now(timer, cfs_b->period);
		if (!overrun)
			break;
		idle = do_sched_cfs_period_timer(cfs_b, overrun);
	}
	if (idle)
		cfs_b->period_active = 0;
	raw_spin_unlock(&cfs_b->lock);
	return idle ? HRTIMER_NORESTART : HRTIMER_RESTART;
}

/* A refill due within min_expire makes early distribution pointless. */
static int runtime_refresh_within(struct cfs_bandwidth *cfs_b, u64 min_expire)
{
	struct hrtimer *refresh_timer = &cfs_b->period_timer;
	s64 remaining;

	if (hrtimer_callback_running(refresh_timer))
		return 1;
	remaining = hrtimer_get_expires(refresh_timer) - refresh_timer->base->get_time();
	if (remaining < (s64)min_expire)
		return 1;
	return 0;
}

static void start_cfs_slack_bandwidth(struct cfs_bandwidth *cfs_b)
{
	u64 min_left = cfs_bandwidth_slack_period + min_bandwidth_expiration;

	if (runtime_refresh_within(cfs_b, min_left))
		return;
	hrtimer_start(&cfs_b->slack_timer, ns_to_ktime(cfs_bandwidth_slack_period),
		      HRTIMER_MODE_REL);
}

/* An emptied queue gives back all but min_cfs_rq_runtime of its balance. */
static void __return_cfs_rq_runtime(struct cfs_rq *cfs_rq)
	__no_thread_safety_analysis
{
	struct cfs_bandwidth *cfs_b = tg_cfs_bandwidth(cfs_rq->tg);
	s64 slack_runtime = cfs_rq->runtime_remaining - (s64)min_cfs_rq_runtime;

	if (slack_runtime <= 0)
		return;

	raw_spin_lock(&cfs_b->lock);
	if (cfs_b->quota != RUNTIME_INF && cfs_rq->runtime_expires == cfs_b->runtime_expires) {
		cfs_b->runtime += (u64)slack_runtime;
		if (cfs_b->runtime > sched_cfs_bandwidth_slice() &&
		    !list_empty(&cfs_b->throttled_cfs_rq))
			start_cfs_slack_bandwidth(cfs_b);
	}
	raw_spin_unlock(&cfs_b->lock);

	cfs_rq->runtime_remaining -= slack_runtime;
}

void return_cfs_rq_runtime(struct cfs_rq *cfs_rq)
{
	if (!cfs_bandwidth_used())
		return;
	if (!cfs_rq->runtime_enabled || cfs_rq->nr_running)
		return;
	__return_cfs_rq_runtime(cfs_rq);
}

static void do_sched_cfs_slack_timer(struct cfs_bandwidth *cfs_b)
	__no_thread_safety_analysis
{
	u64 runtime = 0, slice = sched_cfs_bandwidth_slice();
	u64 expires;

	raw_spin_lock(&cfs_b->lock);
	if (runtime_refresh_within(cfs_b, min_bandwidth_expiration)) {
		raw_spin_unlock(&cfs_b->lock);
		return;
	}
	if (cfs_b->quota != RUNTIME_INF && cfs_b->runtime > slice)
		runtime = cfs_b->runtime;
	expires = cfs_b->runtime_expires;
	raw_spin_unlock(&cfs_b->lock);

	if (!runtime)
		return;
	runtime = distribute_cfs_runtime(cfs_b, runtime, expires);

	raw_spin_lock(&cfs_b->lock);
	if (expires == cfs_b->runtime_expires)
		cfs_b->runtime -= runtime < cfs_b->runtime ? runtime : cfs_b->runtime;
	raw_spin_unlock(&cfs_b->lock);
}

static enum hrtimer_restart sched_cfs_slack_timer(struct hrtimer *timer)
{
	do_sched_cfs_slack_timer(container_of(timer, struct cfs_bandwidth, slack_timer));
	return HRTIMER_NORESTART;
}

/* A queue whose first entity arrives with no balance left is throttled at
 * once rather than after it ran. */
void check_enqueue_throttle(struct cfs_rq *cfs_rq)
{
	if (!cfs_bandwidth_used())
		return;
	if (!cfs_rq->runtime_enabled || cfs_rq->curr)
		return;
	if (cfs_rq_throttled(cfs_rq))
		return;
	account_cfs_rq_runtime(cfs_rq, 0);
	if (cfs_rq->runtime_remaining <= 0)
		throttle_cfs_rq(cfs_rq);
}

bool check_cfs_rq_runtime(struct cfs_rq *cfs_rq)
{
	if (!cfs_bandwidth_used())
		return false;
	if (likely(!cfs_rq->runtime_enabled || cfs_rq->runtime_remaining > 0))
		return false;
	if (cfs_rq_throttled(cfs_rq))
		return true;
	throttle_cfs_rq(cfs_rq);
	return true;
}

/* A new group queue starts as throttled as its parent's on that CPU. */
void sync_throttle(struct task_group *tg, int cpu)
	__no_thread_safety_analysis
{
	struct cfs_rq *pcfs_rq, *cfs_rq;

	if (!cfs_bandwidth_used())
		return;
	if (!tg->parent)
		return;
	cfs_rq = tg->cfs_rq[cpu];
	pcfs_rq = tg->parent->cfs_rq[cpu];
	cfs_rq->throttle_count = pcfs_rq->throttle_count;
	cfs_rq->throttled_clock_task = rq_clock_task(cpu_rq(cpu));
}

/* ------------------------------------------------------ life and hotplug */

void init_cfs_bandwidth(struct cfs_bandwidth *cfs_b)
{
	raw_spin_lock_init(&cfs_b->lock);
	cfs_b->runtime = 0;
	cfs_b->quota = RUNTIME_INF;
	cfs_b->period = ns_to_ktime(100ULL * NSEC_PER_MSEC);
	INIT_LIST_HEAD(&cfs_b->throttled_cfs_rq);
	hrtimer_init(&cfs_b->period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_PINNED);
	cfs_b->period_timer.function = sched_cfs_period_timer;
	hrtimer_init(&cfs_b->slack_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	cfs_b->slack_timer.function = sched_cfs_slack_timer;
}

void destroy_cfs_bandwidth(struct cfs_bandwidth *cfs_b)
{
	/* A group whose allocation failed early has no pool yet. */
	if (!cfs_b->throttled_cfs_rq.next)
		return;
	hrtimer_cancel(&cfs_b->period_timer);
	hrtimer_cancel(&cfs_b->slack_timer);
}

/* Under rq->lock, as the class's online step runs. */
void update_runtime_enabled(struct rq *rq)
	__no_thread_safety_analysis
{
	struct cfs_rq *cfs_rq;

	list_for_each_entry(cfs_rq, &rq->leaf_cfs_rq_list, leaf_cfs_rq_list) {
		struct cfs_bandwidth *cfs_b = &cfs_rq->tg->cfs_bandwidth;

		raw_spin_lock(&cfs_b->lock);
		cfs_rq->runtime_enabled = cfs_b->quota != RUNTIME_INF;
		raw_spin_unlock(&cfs_b->lock);
	}
}

/* An offline CPU must not keep tasks throttled. */
void unthrottle_offline_cfs_rqs(struct rq *rq)
	__no_thread_safety_analysis
{
	struct cfs_rq *cfs_rq;

	list_for_each_entry(cfs_rq, &rq->leaf_cfs_rq_list, leaf_cfs_rq_list) {
		if (!cfs_rq->runtime_enabled)
			continue;
		/* Any positive balance lets it run its tasks away. */
		cfs_rq->runtime_remaining = 1;
		cfs_rq->runtime_enabled = 0;
		if (cfs_rq_throttled(cfs_rq))
			unthrottle_cfs_rq(cfs_rq);
	}
}

KOVRA_END_DECLS
