/*
 * The real-time class: SCHED_FIFO and SCHED_RR tasks at priorities 0-99,
 * one FIFO list per priority with a bitmap of the non-empty ones, round-
 * robin slices, and throttling: real-time tasks of a CPU may use only
 * rt_runtime of every rt_period, so that a runaway one leaves the fair
 * tasks something.  A CPU short of runtime borrows what the other CPUs of
 * its root domain leave unused.
 *
 * Every entity is a task; the queue is the CPU's own.  A throttled queue
 * keeps its tasks in the array but takes itself out of the run queue's
 * count (rt_queued), which hides it from picking until the period timer
 * gives it runtime again.
 *
 * Across CPUs the class keeps the most important runnable tasks running
 * somewhere: a CPU with more real-time tasks than it can run (overloaded)
 * pushes the surplus to the CPU running the least important work, found
 * through the root domain's CPU priority map, and a CPU about to run
 * something less important pulls a waiting task from an overloaded one,
 * by default by asking the overloaded CPUs in turn to push.
 */
#include "sched.h"
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/hrtimer.h>
#include <kovra/resource.h>
#include <kovra/jiffies.h>
#include <kovra/smp.h>
#include <kovra/irq_work.h>
#include <kovra/irqflags.h>

KOVRA_BEGIN_DECLS

struct rt_bandwidth def_rt_bandwidth;
DEFINE_PER_CPU(cpumask_t, local_cpu_mask);

static enum hrtimer_restart sched_rt_period_timer(struct hrtimer *timer);
static void push_irq_work_func(struct irq_work *work);

void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	rt_b->rt_period = (ktime_t)period;
	rt_b->rt_runtime = runtime;
	raw_spin_lock_init(&rt_b->rt_runtime_lock);
	hrtimer_init(&rt_b->rt_period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	rt_b->rt_period_timer.function = sched_rt_period_timer;
	rt_b->rt_period_active = 0;
}

/* Before the scheduler starts: no other CPU sees the queue yet. */
void init_rt_rq(struct rt_rq *rt_rq)
	__no_thread_safety_analysis
{
	for (int i = 0; i < MAX_RT_PRIO; i++)
		INIT_LIST_HEAD(&rt_rq->active.queue[i]);
	rt_rq->active.bitmap[0] = 0;
	/* The delimiter: a search of an empty array ends at MAX_RT_PRIO. */
	rt_rq->active.bitmap[1] = 1UL << (MAX_RT_PRIO - 64);
	rt_rq->rt_nr_running = 0;
	rt_rq->rr_nr_running = 0;
	rt_rq->highest_prio.curr = MAX_RT_PRIO;
	rt_rq->highest_prio.next = MAX_RT_PRIO;
	rt_rq->rt_nr_migratory = 0;
	rt_rq->rt_nr_total = 0;
	rt_rq->overloaded = 0;
	plist_head_init(&rt_rq->pushable_tasks);
	raw_spin_lock_init(&rt_rq->push_lock);
	rt_rq->push_flags = 0;
	rt_rq->push_cpu = (int)nr_cpu_ids;
	init_irq_work(&rt_rq->push_work, push_irq_work_func);
	rt_rq->rt_queued = 0;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	rt_rq->rt_runtime = 0;
	raw_spin_lock_init(&rt_rq->rt_runtime_lock);
}

void init_sched_rt_class(void)
{
	unsigned int i;

	for_each_possible_cpu(i)
		cpumask_clear(&per_cpu(local_cpu_mask, i));
}

/* ------------------------------------------------------------- helpers */

static inline struct task_struct *rt_task_of(struct sched_rt_entity *rt_se)
{
	return container_of(rt_se, struct task_struct, rt);
}

static inline struct rq *rq_of_rt_rq(struct rt_rq *rt_rq)
{
	return container_of(rt_rq, struct rq, rt);
}

static inline struct rt_rq *rt_rq_of_se(struct sched_rt_entity *rt_se)
{
	return &task_rq(rt_task_of(rt_se))->rt;
}

static inline int rt_se_prio(struct sched_rt_entity *rt_se)
{
	return rt_task_of(rt_se)->prio;
}

static inline int on_rt_rq(struct sched_rt_entity *rt_se)
{
	return rt_se->on_rq;
}

static inline int rt_rq_throttled(struct rt_rq *rt_rq)
{
	return rt_rq->rt_throttled;
}

static inline int sched_find_first_bit(const unsigned long *b)
{
	if (b[0])
		return __builtin_ctzl(b[0]);
	return 64 + __builtin_ctzl(b[1]);
}

static inline void rt_bitmap_set(struct rt_prio_array *array, int idx)
{
	array->bitmap[idx / 64] |= 1UL << (idx % 64);
}

static inline void rt_bitmap_clear(struct rt_prio_array *array, int idx)
{
	array->bitmap[idx / 64] &= ~(1UL << (idx % 64));
}

/* A dequeue with save but not move (and the restore that follows it)
 * keeps the task's place in its list. */
static inline bool move_entity(unsigned int flags)
{
	return (flags & (DEQUEUE_SAVE | DEQUEUE_MOVE)) != DEQUEUE_SAVE;
}

static inline int has_pushable_tasks(struct rq *rq)
{
	return !plist_head_empty(&rq->rt.pushable_tasks);
}

static void enqueue_pushable_task(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	plist_del(&p->pushable_tasks, &rq->rt.pushable_tasks);
	plist_node_init(&p->pushable_tasks, p->prio);
	plist_add(&p->pushable_tasks, &rq->rt.pushable_tasks);
	if (p->prio < rq->rt.highest_prio.next)
		rq->rt.highest_prio.next = p->prio;
}

static void dequeue_pushable_task(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	plist_del(&p->pushable_tasks, &rq->rt.pushable_tasks);
	if (has_pushable_tasks(rq)) {
		p = plist_first_entry(&rq->rt.pushable_tasks, struct task_struct, pushable_tasks);
		rq->rt.highest_prio.next = p->prio;
	} else {
		rq->rt.highest_prio.next = MAX_RT_PRIO;
	}
}

static DEFINE_PER_CPU(struct callback_head, rt_push_head);
static DEFINE_PER_CPU(struct callback_head, rt_pull_head);

static inline void queue_push_tasks(struct rq *rq)
	__must_hold(rq->lock)
{
	if (!has_pushable_tasks(rq))
		return;
	queue_balance_callback(rq, &per_cpu(rt_push_head, rq->cpu), push_rt_tasks);
}

static inline void queue_pull_task(struct rq *rq)
	__must_hold(rq->lock)
{
	queue_balance_callback(rq, &per_cpu(rt_pull_head, rq->cpu), pull_rt_task);
}

/* ------------------------------------------------------ the period timer */

static void start_rt_bandwidth(struct rt_bandwidth *rt_b)
{
	if (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF)
		return;

	raw_spin_lock(&rt_b->rt_runtime_lock);
	if (!rt_b->rt_period_active) {
		rt_b->rt_period_active = 1;
		hrtimer_forward_now(&rt_b->rt_period_timer, 0);
		hrtimer_start_range_ns(&rt_b->rt_period_timer,
				       hrtimer_get_softexpires(&rt_b->rt_period_timer),
				       (u64)(hrtimer_get_expires(&rt_b->rt_period_timer) -
					     hrtimer_get_softexpires(&rt_b->rt_period_timer)),
				       HRTIMER_MODE_ABS_PINNED);
	}
	raw_spin_unlock(&rt_b->rt_runtime_lock);
}

static void do_balance_runtime(struct rt_rq *rt_rq);

/* Takes or releases rt_rq->rt_runtime_lock on some paths only: not checked. */
static void balance_runtime(struct rt_rq *rt_rq)
	__no_thread_safety_analysis
{
	if (!sched_feat(RT_RUNTIME_SHARE))
		return;
	if (rt_rq->rt_time > rt_rq->rt_runtime) {
		raw_spin_unlock(&rt_rq->rt_runtime_lock);
		do_balance_runtime(rt_rq);
		raw_spin_lock(&rt_rq->rt_runtime_lock);
	}
}

/* Under the caller's rq->lock, reached through rq_of_rt_rq, which the analysis
 * cannot tie to it. */
static void enqueue_top_rt_rq(struct rt_rq *rt_rq)
	__no_thread_safety_analysis
{
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (rt_rq->rt_queued)
		return;
	if (rt_rq_throttled(rt_rq) || !rt_rq->rt_nr_running)
		return;
	add_nr_running(rq, rt_rq->rt_nr_running);
	rt_rq->rt_queued = 1;
}

/* Under the caller's rq->lock, reached through rq_of_rt_rq, which the
 * analysis cannot tie to it. */
static void dequeue_top_rt_rq(struct rt_rq *rt_rq)
	__no_thread_safety_analysis
{
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (!rt_rq->rt_queued)
		return;
	BUG_ON(!rq->nr_running);
	sub_nr_running(rq, rt_rq->rt_nr_running);
	rt_rq->rt_queued = 0;
}

static int do_sched_rt_period_timer(struct rt_bandwidth *rt_b, int overrun)
{
	int i, idle = 1, throttled = 0;

	for_each_online_cpu(i) {
		struct rq *rq = cpu_rq(i);
		struct rt_rq *rt_rq = &rq->rt;
		int enqueue = 0;

		raw_spin_lock(&rq->lock);
		if (rt_rq->rt_time) {
			u64 runtime;

			raw_spin_lock(&rt_rq->rt_runtime_lock);
			if (rt_rq->rt_throttled)
				balance_runtime(rt_rq);
			runtime = rt_rq->rt_runtime;
			rt_rq->rt_time -= min(rt_rq->rt_time, (u64)overrun * runtime);
			if (rt_rq->rt_throttled && rt_rq->rt_time < runtime) {
				rt_rq->rt_throttled = 0;
				enqueue = 1;
				/* A queue that was throttled while the CPU went
				 * idle: the switch back must read the clock. */
				if (rt_rq->rt_nr_running && rq->curr == rq->idle)
					rq->clock_skip_update &= ~RQCF_REQ_SKIP;
			}
			if (rt_rq->rt_time || rt_rq->rt_nr_running)
				idle = 0;
			raw_spin_unlock(&rt_rq->rt_runtime_lock);
		} else if (rt_rq->rt_nr_running) {
			idle = 0;
			if (!rt_rq_throttled(rt_rq))
				enqueue = 1;
		}
		if (rt_rq->rt_throttled)
			throttled = 1;

		if (enqueue && rt_rq->rt_nr_running) {
			enqueue_top_rt_rq(rt_rq);
			resched_curr(rq);
		}
		raw_spin_unlock(&rq->lock);
	}

	if (!throttled && (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF))
		return 1;
	return idle;
}

static enum hrtimer_restart sched_rt_period_timer(struct hrtimer *timer)
{
	struct rt_bandwidth *rt_b = container_of(timer, struct rt_bandwidth, rt_period_timer);
	int idle = 0;
	int overrun;

	raw_spin_lock(&rt_b->rt_runtime_lock);
	for (;;) {
		overrun = (int)hrtimer_forward_now(timer, rt_b->rt_period);
		if (!overrun)
			break;
		raw_spin_unlock(&rt_b->rt_runtime_lock);
		idle = do_sched_rt_period_timer(rt_b, overrun);
		raw_spin_lock(&rt_b->rt_runtime_lock);
	}
	if (idle)
		rt_b->rt_period_active = 0;
	raw_spin_unlock(&rt_b->rt_runtime_lock);

	return idle ? HRTIMER_NORESTART : HRTIMER_RESTART;
}

bool sched_rt_bandwidth_account(struct rt_rq *rt_rq)
{
	return hrtimer_active(&def_rt_bandwidth.rt_period_timer) ||
	       rt_rq->rt_time < def_rt_bandwidth.rt_runtime;
}

/* ----------------------------------------------------------- throttling */

/* Takes unused runtime from the other CPUs of the root domain, a share
 * of each lender's spare at a time, up to the whole period.  A CPU that
 * never came up has runtime it will never use and lends none. */
static void do_balance_runtime(struct rt_rq *rt_rq)
{
	struct rt_bandwidth *rt_b = &def_rt_bandwidth;
	struct root_domain *rd = rq_of_rt_rq(rt_rq)->rd;
	unsigned int weight, i;
	u64 rt_period;

	weight = cpumask_weight(&rd->span);

	raw_spin_lock(&rt_b->rt_runtime_lock);
	rt_period = (u64)rt_b->rt_period;
	for_each_cpu_and(i, &rd->span, cpu_online_mask) {
		struct rt_rq *iter = &cpu_rq(i)->rt;
		s64 diff;

		if (iter == rt_rq)
			continue;

		raw_spin_lock(&iter->rt_runtime_lock);
		if (iter->rt_runtime == RUNTIME_INF)
			goto next;

		diff = (s64)(iter->rt_runtime - iter->rt_time);
		if (diff > 0) {
			u64 share = (u64)diff / weight;

			if (rt_rq->rt_runtime + share > rt_period)
				share = rt_period - rt_rq->rt_runtime;
			iter->rt_runtime -= share;
			rt_rq->rt_runtime += share;
			if (rt_rq->rt_runtime == rt_period) {
				raw_spin_unlock(&iter->rt_runtime_lock);
				break;
			}
		}
next:
		raw_spin_unlock(&iter->rt_runtime_lock);
	}
	raw_spin_unlock(&rt_b->rt_runtime_lock);
}

static int sched_rt_runtime_exceeded(struct rt_rq *rt_rq)
{
	static bool once;
	u64 runtime = rt_rq->rt_runtime;

	if (rt_rq->rt_throttled)
		return rt_rq_throttled(rt_rq);

	if (runtime >= (u64)def_rt_bandwidth.rt_period)
		return 0;

	balance_runtime(rt_rq);
	runtime = rt_rq->rt_runtime;
	if (runtime == RUNTIME_INF)
		return 0;

	if (rt_rq->rt_time > runtime) {
		if (likely(def_rt_bandwidth.rt_runtime)) {
			rt_rq->rt_throttled = 1;
			if (!once) {
				once = true;
				printk_deferred("sched: RT throttling activated\n");
			}
		} else {
			/* Time run only while boosted is not throttled. */
			rt_rq->rt_time = 0;
		}

		if (rt_rq_throttled(rt_rq)) {
			dequeue_top_rt_rq(rt_rq);
			return 1;
		}
	}
	return 0;
}

static void update_curr_rt(struct rq *rq)
	__must_hold(rq->lock)
{
	struct task_struct *curr = rq->curr;
	struct rt_rq *rt_rq = &rq->rt;
	u64 delta_exec;

	if (curr->sched_class != &rt_sched_class)
		return;

	delta_exec = rq_clock_task(rq) - curr->se.exec_start;
	if (unlikely((s64)delta_exec <= 0))
		return;

	/* Real-time work runs: its CPU's governor goes to full speed. */
	if (rq == this_rq())
		cpufreq_update_util(rq, SCHED_CPUFREQ_RT);
	account_rt_exec(rq, curr, delta_exec);

	if (!rt_bandwidth_enabled())
		return;

	if (rt_rq->rt_runtime != RUNTIME_INF) {
		raw_spin_lock(&rt_rq->rt_runtime_lock);
		rt_rq->rt_time += delta_exec;
		if (sched_rt_runtime_exceeded(rt_rq))
			resched_curr(rq);
		raw_spin_unlock(&rt_rq->rt_runtime_lock);
	}
}

/* ------------------------------------------------------------ counting */

/* An offline CPU stays out of the priority map: it takes no pushes. */
static void publish_rt_prio(struct rt_rq *rt_rq)
{
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (rq->online)
		cpupri_set(&rq->rd->cpupri, rq->cpu, rt_rq->highest_prio.curr);
}

static void inc_rt_prio(struct rt_rq *rt_rq, int prio)
{
	if (prio < rt_rq->highest_prio.curr) {
		rt_rq->highest_prio.curr = prio;
		publish_rt_prio(rt_rq);
	}
}

static void dec_rt_prio(struct rt_rq *rt_rq, int prio)
{
	int prev_prio = rt_rq->highest_prio.curr;

	if (rt_rq->rt_nr_running) {
		WARN_ON(prio < prev_prio);
		if (prio == prev_prio)
			rt_rq->highest_prio.curr = sched_find_first_bit(rt_rq->active.bitmap);
	} else {
		rt_rq->highest_prio.curr = MAX_RT_PRIO;
	}
	if (rt_rq->highest_prio.curr != prev_prio)
		publish_rt_prio(rt_rq);
}

/* ------------------------------------------------------------ overload */

static inline int rt_overloaded(struct rq *rq)
{
	return rq->rd->rto_count.read();
}

static void rt_set_overload(struct rq *rq)
{
	rd_set_overload(rq, &rq->rd->rto_mask, &rq->rd->rto_count);
}

static void rt_clear_overload(struct rq *rq)
{
	rd_clear_overload(rq, &rq->rd->rto_mask, &rq->rd->rto_count);
}

/* Overloaded: more than one real-time task here and one of them may run
 * elsewhere. */
static void update_rt_migration(struct rt_rq *rt_rq)
{
	if (rt_rq->rt_nr_migratory && rt_rq->rt_nr_total > 1) {
		if (!rt_rq->overloaded) {
			rt_set_overload(rq_of_rt_rq(rt_rq));
			rt_rq->overloaded = 1;
		}
	} else if (rt_rq->overloaded) {
		rt_clear_overload(rq_of_rt_rq(rt_rq));
		rt_rq->overloaded = 0;
	}
}

static void inc_rt_migration(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	struct task_struct *p = rt_task_of(rt_se);

	rt_rq->rt_nr_total++;
	if (p->nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory++;
	update_rt_migration(rt_rq);
}

static void dec_rt_migration(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	struct task_struct *p = rt_task_of(rt_se);

	rt_rq->rt_nr_total--;
	if (p->nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory--;
	update_rt_migration(rt_rq);
}

static inline unsigned int rt_se_rr_nr_running(struct sched_rt_entity *rt_se)
{
	return rt_task_of(rt_se)->policy == SCHED_RR;
}

static void inc_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	int prio = rt_se_prio(rt_se);

	WARN_ON(!rt_prio(prio));
	rt_rq->rt_nr_running += 1;
	rt_rq->rr_nr_running += rt_se_rr_nr_running(rt_se);
	inc_rt_prio(rt_rq, prio);
	inc_rt_migration(rt_se, rt_rq);
	start_rt_bandwidth(&def_rt_bandwidth);
}

static void dec_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	WARN_ON(!rt_prio(rt_se_prio(rt_se)));
	WARN_ON(!rt_rq->rt_nr_running);
	rt_rq->rt_nr_running -= 1;
	rt_rq->rr_nr_running -= rt_se_rr_nr_running(rt_se);
	dec_rt_prio(rt_rq, rt_se_prio(rt_se));
	dec_rt_migration(rt_se, rt_rq);
}

/* ------------------------------------------------------------ queueing */

static void __delist_rt_entity(struct sched_rt_entity *rt_se, struct rt_prio_array *array)
{
	int prio = rt_se_prio(rt_se);

	list_del_init(&rt_se->run_list);
	if (list_empty(array->queue + prio))
		rt_bitmap_clear(array, prio);
	rt_se->on_list = 0;
}

static void __enqueue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_rq *rt_rq = rt_rq_of_se(rt_se);
	struct rt_prio_array *array = &rt_rq->active;
	struct list_head *queue = array->queue + rt_se_prio(rt_se);

	if (move_entity(flags)) {
		WARN_ON_ONCE(rt_se->on_list);
		if (flags & ENQUEUE_HEAD)
			list_add(&rt_se->run_list, queue);
		else
			list_add_tail(&rt_se->run_list, queue);
		rt_bitmap_set(array, rt_se_prio(rt_se));
		rt_se->on_list = 1;
	}
	rt_se->on_rq = 1;
	inc_rt_tasks(rt_se, rt_rq);
}

static void __dequeue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_rq *rt_rq = rt_rq_of_se(rt_se);
	struct rt_prio_array *array = &rt_rq->active;

	if (move_entity(flags)) {
		WARN_ON_ONCE(!rt_se->on_list);
		__delist_rt_entity(rt_se, array);
	}
	rt_se->on_rq = 0;
	dec_rt_tasks(rt_se, rt_rq);
}

/* One level of entities: taking the stack down only takes the queue out
 * of the run queue's count. */
static void dequeue_rt_stack(struct sched_rt_entity *rt_se, unsigned int flags)
{
	rt_se->back = nullptr;
	dequeue_top_rt_rq(rt_rq_of_se(rt_se));
}

static void enqueue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	dequeue_rt_stack(rt_se, flags);
	__enqueue_rt_entity(rt_se, flags);
	enqueue_top_rt_rq(rt_rq_of_se(rt_se));
}

static void dequeue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	dequeue_rt_stack(rt_se, flags);
	if (on_rt_rq(rt_se))
		__dequeue_rt_entity(rt_se, flags);
	enqueue_top_rt_rq(rt_rq_of_se(rt_se));
}

static void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	struct sched_rt_entity *rt_se = &p->rt;

	if (flags & ENQUEUE_WAKEUP)
		rt_se->timeout = 0;

	enqueue_rt_entity(rt_se, (unsigned int)flags);

	if (!task_current(rq, p) && p->nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
}

static void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	struct sched_rt_entity *rt_se = &p->rt;

	update_curr_rt(rq);
	dequeue_rt_entity(rt_se, (unsigned int)flags);
	dequeue_pushable_task(rq, p);
}

static void requeue_rt_entity(struct rt_rq *rt_rq, struct sched_rt_entity *rt_se, int head)
{
	if (on_rt_rq(rt_se)) {
		struct list_head *queue = rt_rq->active.queue + rt_se_prio(rt_se);

		if (head)
			list_move(&rt_se->run_list, queue);
		else
			list_move_tail(&rt_se->run_list, queue);
	}
}

static void requeue_task_rt(struct rq *rq, struct task_struct *p, int head)
{
	requeue_rt_entity(&rq->rt, &p->rt, head);
}

static void yield_task_rt(struct rq *rq)
	__must_hold(rq->lock)
{
	requeue_task_rt(rq, rq->curr, 0);
}

/* ------------------------------------------------------- push and pull */

#define RT_MAX_TRIES		3
#define RT_PUSH_IPI_EXECUTING	1
#define RT_PUSH_IPI_RESTART	2

int double_lock_balance(struct rq *this_rq, struct rq *busiest)
	__no_thread_safety_analysis
{
	BUG_ON(!irqs_disabled());
	if (likely(raw_spin_trylock(&busiest->lock)))
		return 0;
	/* Address order avoids a deadlock with a CPU doing the same the
	 * other way round: the lower lock first. */
	if (busiest < this_rq) {
		raw_spin_unlock(&this_rq->lock);
		raw_spin_lock(&busiest->lock);
		raw_spin_lock(&this_rq->lock);
		return 1;
	}
	raw_spin_lock(&busiest->lock);
	return 0;
}

void double_unlock_balance(struct rq *this_rq, struct rq *busiest)
	__no_thread_safety_analysis
{
	raw_spin_unlock(&busiest->lock);
}

/* The candidate set lands in this CPU's scratch mask; the choice favours
 * the task's own CPU (its cache is warm), then this CPU, then a candidate
 * close to the task's CPU. */
int find_lowest_rq(struct task_struct *task)
{
	struct cpumask *lowest_mask = this_cpu_ptr(&local_cpu_mask);
	int this_cpu = (int)smp_processor_id();
	int cpu = task_cpu(task);
	struct sched_domain *sd;
	unsigned int best;

	if (task->nr_cpus_allowed == 1)
		return -1;
	if (!cpupri_find(&task_rq(task)->rd->cpupri, task, lowest_mask))
		return -1;

	if (cpumask_test_cpu(cpu, lowest_mask))
		return cpu;
	if (!cpumask_test_cpu(this_cpu, lowest_mask))
		this_cpu = -1;

	rcu_read_lock();
	for_each_domain(cpu, sd) {
		if (!(sd->flags & SD_WAKE_AFFINE))
			continue;
		if (this_cpu != -1 && cpumask_test_cpu(this_cpu, sched_domain_span(sd))) {
			rcu_read_unlock();
			return this_cpu;
		}
		best = cpumask_first_and(lowest_mask, sched_domain_span(sd));
		if (best < (unsigned int)nr_cpu_ids) {
			rcu_read_unlock();
			return (int)best;
		}
	}
	rcu_read_unlock();

	if (this_cpu != -1)
		return this_cpu;
	best = cpumask_any(lowest_mask);
	if (best < (unsigned int)nr_cpu_ids)
		return (int)best;
	return -1;
}

/* A run queue, locked beside rq, whose best task is less important than
 * task; none when there is no such CPU or the task changed while rq's
 * lock was dropped.  The target comes back locked: not checked. */
static struct rq *find_lock_lowest_rq(struct task_struct *task, struct rq *rq)
	__no_thread_safety_analysis
{
	struct rq *lowest_rq = nullptr;

	for (int tries = 0; tries < RT_MAX_TRIES; tries++) {
		int cpu = find_lowest_rq(task);

		if (cpu == -1 || cpu == rq->cpu)
			break;
		lowest_rq = cpu_rq(cpu);

		/* Equal or better work there: trying again would find the
		 * same. */
		if (lowest_rq->rt.highest_prio.curr <= task->prio) {
			lowest_rq = nullptr;
			break;
		}

		if (double_lock_balance(rq, lowest_rq)) {
			if (unlikely(task_rq(task) != rq ||
				     !cpumask_test_cpu(lowest_rq->cpu, &task->cpus_allowed) ||
				     task_running(rq, task) || !rt_task(task) ||
				     !task_on_rq_queued(task))) {
				double_unlock_balance(rq, lowest_rq);
				lowest_rq = nullptr;
				break;
			}
		}

		if (lowest_rq->rt.highest_prio.curr > task->prio)
			break;

		/* It got better work meanwhile: look again. */
		double_unlock_balance(rq, lowest_rq);
		lowest_rq = nullptr;
	}
	return lowest_rq;
}

static struct task_struct *pick_next_pushable_task(struct rq *rq)
	__must_hold(rq->lock)
{
	struct task_struct *p;

	if (!has_pushable_tasks(rq))
		return nullptr;

	p = plist_first_entry(&rq->rt.pushable_tasks, struct task_struct, pushable_tasks);
	BUG_ON(rq->cpu != task_cpu(p));
	BUG_ON(task_current(rq, p));
	BUG_ON(p->nr_cpus_allowed <= 1);
	BUG_ON(!task_on_rq_queued(p));
	BUG_ON(!rt_task(p));
	return p;
}

/* Moves the best waiting task of an overloaded queue to a CPU running
 * less important work; 1 when one moved.  The target comes locked from
 * find_lock_lowest_rq: a lock returned, not checked. */
static int push_rt_task(struct rq *rq)
	__no_thread_safety_analysis
{
	struct task_struct *next_task;
	struct rq *lowest_rq;
	int ret = 0;

	if (!rq->rt.overloaded)
		return 0;

	next_task = pick_next_pushable_task(rq);
	if (!next_task)
		return 0;

retry:
	if (WARN_ON(next_task == rq->curr))
		return 0;

	/* It is better than what runs here: it runs here instead, and the
	 * current task becomes the one to push. */
	if (unlikely(next_task->prio < rq->curr->prio)) {
		resched_curr(rq);
		return 0;
	}

	get_task_struct(next_task);
	lowest_rq = find_lock_lowest_rq(next_task, rq);
	if (!lowest_rq) {
		struct task_struct *task = pick_next_pushable_task(rq);

		/* The same task still heads the queue: nothing to do but
		 * leave it to the CPUs that pull. */
		if (task_cpu(next_task) == rq->cpu && task == next_task)
			goto out;
		if (!task)
			goto out;
		put_task_struct(next_task);
		next_task = task;
		goto retry;
	}

	move_queued_task_locked(rq, lowest_rq, next_task);
	ret = 1;
	resched_curr(lowest_rq);
	double_unlock_balance(rq, lowest_rq);
out:
	put_task_struct(next_task);
	return ret;
}

void push_rt_tasks(struct rq *rq)
{
	while (push_rt_task(rq))
		;
}

/* Another CPU's best pushable priority, read without its lock: a hint
 * that the push or pull re-checks under the lock. */
static inline int rt_next_prio_hint(struct rq *rq)
	__no_thread_safety_analysis
{
	return READ_ONCE(rq->rt.highest_prio.next);
}

/* The next overloaded CPU after push_cpu in the walk of the initiator
 * (rt_rq, on this_cpu): it starts after the initiator, wraps once and ends
 * before reaching it again; nr_cpu_ids when the walk is over. */
static int rto_next_cpu(struct rt_rq *rt_rq, int this_cpu, struct root_domain *rd)
	__must_hold(rt_rq->push_lock)
{
	int prev_cpu = rt_rq->push_cpu;
	int cpu = (int)cpumask_next(prev_cpu, &rd->rto_mask);

	if (prev_cpu < this_cpu) {
		if (cpu >= this_cpu)
			return nr_cpu_ids;
	} else if (cpu >= nr_cpu_ids) {
		cpu = (int)cpumask_first(&rd->rto_mask);
		if (cpu >= this_cpu)
			return nr_cpu_ids;
	}
	rt_rq->push_cpu = cpu;
	return cpu;
}

/* The next CPU of the walk with a waiting task better than what the
 * initiator is about to run.  Reads the initiator's queue without its
 * run-queue lock, as a hint. */
static int find_next_push_cpu(struct rt_rq *rt_rq, int this_cpu, struct root_domain *rd)
	__must_hold(rt_rq->push_lock)
{
	int cpu;

	for (;;) {
		cpu = rto_next_cpu(rt_rq, this_cpu, rd);
		if (cpu >= nr_cpu_ids)
			break;
		if (rt_next_prio_hint(cpu_rq(cpu)) < READ_ONCE(rt_rq->highest_prio.curr))
			break;
	}
	return cpu;
}

/* Pulls by asking the overloaded CPUs, one after another, to push: each
 * acts on its own queue under its own lock instead of this CPU taking
 * every overloaded CPU's lock in turn.  A request made while a walk is
 * under way makes the walk start over once. */
static void tell_cpu_to_push(struct rq *rq)
	__must_hold(rq->lock)
{
	struct rt_rq *rt_rq = &rq->rt;
	int cpu;

	raw_spin_lock(&rt_rq->push_lock);
	if (rt_rq->push_flags & RT_PUSH_IPI_EXECUTING) {
		rt_rq->push_flags |= RT_PUSH_IPI_RESTART;
		raw_spin_unlock(&rt_rq->push_lock);
		return;
	}
	rt_rq->push_cpu = rq->cpu;
	cpu = find_next_push_cpu(rt_rq, rq->cpu, rq->rd);
	if (cpu < nr_cpu_ids) {
		rt_rq->push_flags = RT_PUSH_IPI_EXECUTING;
		irq_work_queue_on(&rt_rq->push_work, cpu);
	}
	raw_spin_unlock(&rt_rq->push_lock);
}

/* One step of an initiator's walk, in hard-interrupt context on the CPU
 * the walk reached: push here, then pass the request on. */
static void push_irq_work_func(struct irq_work *work)
{
	struct rt_rq *rt_rq = container_of(work, struct rt_rq, push_work);
	struct rq *src_rq = rq_of_rt_rq(rt_rq);
	struct rq *rq = this_rq();
	int cpu;

	raw_spin_lock(&rt_rq->push_lock);
	WARN_ON_ONCE(rt_rq->push_cpu != rq->cpu);
	raw_spin_unlock(&rt_rq->push_lock);

	for (;;) {
		if (has_pushable_tasks(rq)) {
			raw_spin_lock(&rq->lock);
			push_rt_task(rq);
			raw_spin_unlock(&rq->lock);
		}

		raw_spin_lock(&rt_rq->push_lock);
		if (rt_rq->push_flags & RT_PUSH_IPI_RESTART) {
			rt_rq->push_flags &= ~RT_PUSH_IPI_RESTART;
			rt_rq->push_cpu = src_rq->cpu;
		}
		cpu = find_next_push_cpu(rt_rq, src_rq->cpu, src_rq->rd);
		if (cpu >= nr_cpu_ids)
			rt_rq->push_flags &= ~RT_PUSH_IPI_EXECUTING;
		raw_spin_unlock(&rt_rq->push_lock);

		if (cpu >= nr_cpu_ids)
			return;
		/* A restart led back here: no interrupt needed to look
		 * again. */
		if (cpu != rq->cpu)
			break;
	}
	irq_work_queue_on(&rt_rq->push_work, cpu);
}

static int pick_rt_task(struct rq *rq, struct task_struct *p, int cpu)
{
	return !task_running(rq, p) && cpumask_test_cpu(cpu, &p->cpus_allowed);
}

/* The best waiting task of rq that may run on cpu. */
static struct task_struct *pick_highest_pushable_task(struct rq *rq, int cpu)
	__must_hold(rq->lock)
{
	struct task_struct *p;

	if (!has_pushable_tasks(rq))
		return nullptr;
	plist_for_each_entry(p, &rq->rt.pushable_tasks, pushable_tasks) {
		if (pick_rt_task(rq, p, cpu))
			return p;
	}
	return nullptr;
}

void pull_rt_task(struct rq *this_rq)
{
	int this_cpu = this_rq->cpu;
	bool resched = false;
	unsigned int cpu;

	if (likely(!rt_overloaded(this_rq)))
		return;
	/* Pairs with the barrier in rd_set_overload: the count seen, the
	 * mask bits behind it are seen too. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);

	if (sched_feat(RT_PUSH_IPI)) {
		tell_cpu_to_push(this_rq);
		return;
	}

	for_each_cpu(cpu, &this_rq->rd->rto_mask) {
		struct rq *src_rq;
		struct task_struct *p;

		if (this_cpu == (int)cpu)
			continue;
		src_rq = cpu_rq(cpu);

		/* A hint read without its lock: nothing there beats what
		 * this CPU has. */
		if (rt_next_prio_hint(src_rq) >= this_rq->rt.highest_prio.curr)
			continue;

		double_lock_balance(this_rq, src_rq);

		p = pick_highest_pushable_task(src_rq, this_cpu);
		if (p && p->prio < this_rq->rt.highest_prio.curr) {
			WARN_ON(p == src_rq->curr);
			WARN_ON(!task_on_rq_queued(p));
			/* Better than what runs there: it is about to run
			 * there, leave it. */
			if (p->prio < src_rq->curr->prio)
				goto skip;
			resched = true;
			move_queued_task_locked(src_rq, this_rq, p);
			/* Go on: another CPU may have a better one still. */
		}
skip:
		double_unlock_balance(this_rq, src_rq);
	}

	if (resched)
		resched_curr(this_rq);
}

/* --------------------------------------------------- placement, preemption */

/* Peeks at another CPU's queue without its lock: a placement hint that the
 * enqueue under the lock corrects. */
static int select_task_rq_rt(struct task_struct *p, int cpu, int sd_flag, int flags)
	__no_thread_safety_analysis
{
	struct task_struct *curr;
	struct rq *rq;

	if (sd_flag != SD_BALANCE_WAKE && sd_flag != SD_BALANCE_FORK)
		return cpu;

	rq = cpu_rq(cpu);
	rcu_read_lock();
	curr = READ_ONCE(rq->curr);
	if (curr && unlikely(rt_task(curr)) &&
	    (curr->nr_cpus_allowed < 2 || curr->prio <= p->prio)) {
		int target = find_lowest_rq(p);

		if (target != -1 && p->prio < cpu_rq(target)->rt.highest_prio.curr)
			cpu = target;
	}
	rcu_read_unlock();
	return cpu;
}

static void check_preempt_equal_prio(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	/* The current task can run only here, or nowhere else would take
	 * it: keep it. */
	if (rq->curr->nr_cpus_allowed == 1 ||
	    !cpupri_find(&rq->rd->cpupri, rq->curr, nullptr))
		return;
	/* p can go elsewhere: let it. */
	if (p->nr_cpus_allowed != 1 && cpupri_find(&rq->rd->cpupri, p, nullptr))
		return;
	requeue_task_rt(rq, p, 1);
	resched_curr(rq);
}

static void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	if (p->prio < rq->curr->prio) {
		resched_curr(rq);
		return;
	}
	if (p->prio == rq->curr->prio && !test_tsk_need_resched(rq->curr))
		check_preempt_equal_prio(rq, p);
}

/* -------------------------------------------------------------- picking */

static struct task_struct *_pick_next_task_rt(struct rq *rq)
	__must_hold(rq->lock)
{
	struct rt_prio_array *array = &rq->rt.active;
	struct sched_rt_entity *rt_se;
	struct task_struct *p;
	int idx;

	idx = sched_find_first_bit(array->bitmap);
	BUG_ON(idx >= MAX_RT_PRIO);
	BUG_ON(list_empty(array->queue + idx));
	rt_se = list_entry(array->queue[idx].next, struct sched_rt_entity, run_list);
	p = rt_task_of(rt_se);
	p->se.exec_start = rq_clock_task(rq);
	return p;
}

static struct task_struct *pick_next_task_rt(struct rq *rq, struct task_struct *prev,
					     struct pin_cookie cookie)
	__must_hold(rq->lock)
{
	struct task_struct *p;
	struct rt_rq *rt_rq = &rq->rt;

	if (rq->rt.highest_prio.curr > prev->prio) {
		/* This CPU is about to run something worse than prev: look
		 * for better work elsewhere.  The pull may drop the lock. */
		pull_rt_task(rq);
		if (unlikely((rq->stop && task_on_rq_queued(rq->stop)) || rq->dl.dl_nr_running))
			return RETRY_TASK;
	}

	if (prev->sched_class == &rt_sched_class)
		update_curr_rt(rq);

	if (!rt_rq->rt_queued)
		return nullptr;

	put_prev_task(rq, prev);

	p = _pick_next_task_rt(rq);
	dequeue_pushable_task(rq, p);
	queue_push_tasks(rq);
	return p;
}

static void put_prev_task_rt(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	update_curr_rt(rq);
	if (on_rt_rq(&p->rt) && p->nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
}

static void set_curr_task_rt(struct rq *rq)
	__must_hold(rq->lock)
{
	struct task_struct *p = rq->curr;

	p->se.exec_start = rq_clock_task(rq);
	dequeue_pushable_task(rq, p);
}

static void task_woken_rt(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	if (!task_running(rq, p) && !test_tsk_need_resched(rq->curr) &&
	    p->nr_cpus_allowed > 1 && (dl_task(rq->curr) || rt_task(rq->curr)) &&
	    (rq->curr->nr_cpus_allowed < 2 || rq->curr->prio <= p->prio))
		push_rt_tasks(rq);
}

/* --------------------------------------------------- CPUs coming and going */

/* A CPU going offline gives back the runtime it borrowed (or takes back
 * what it lent) so that the domain's total stays what it was, then runs
 * without a limit. */
static void __disable_runtime(struct rq *rq)
	__must_hold(rq->lock)
{
	struct root_domain *rd = rq->rd;
	struct rt_bandwidth *rt_b = &def_rt_bandwidth;
	struct rt_rq *rt_rq = &rq->rt;
	s64 want;
	unsigned int i;

	raw_spin_lock(&rt_b->rt_runtime_lock);
	raw_spin_lock(&rt_rq->rt_runtime_lock);
	if (rt_rq->rt_runtime == RUNTIME_INF || rt_rq->rt_runtime == rt_b->rt_runtime)
		goto balanced;
	raw_spin_unlock(&rt_rq->rt_runtime_lock);

	want = (s64)(rt_b->rt_runtime - rt_rq->rt_runtime);

	for_each_cpu(i, &rd->span) {
		struct rt_rq *iter = &cpu_rq(i)->rt;
		s64 diff;

		if (iter == rt_rq || iter->rt_runtime == RUNTIME_INF)
			continue;

		raw_spin_lock(&iter->rt_runtime_lock);
		if (want > 0) {
			diff = min((s64)iter->rt_runtime, want);
			iter->rt_runtime -= (u64)diff;
			want -= diff;
		} else {
			iter->rt_runtime -= (u64)want;
			want = 0;
		}
		raw_spin_unlock(&iter->rt_runtime_lock);

		if (!want)
			break;
	}

	raw_spin_lock(&rt_rq->rt_runtime_lock);
	/* The runtime of the domain is conserved: all of it was found. */
	BUG_ON(want);
balanced:
	rt_rq->rt_runtime = RUNTIME_INF;
	rt_rq->rt_throttled = 0;
	raw_spin_unlock(&rt_rq->rt_runtime_lock);
	raw_spin_unlock(&rt_b->rt_runtime_lock);

	/* Throttled tasks would stay hidden on a CPU that is draining. */
	if (rt_rq->rt_nr_running) {
		enqueue_top_rt_rq(rt_rq);
		resched_curr(rq);
	}
}

static void __enable_runtime(struct rq *rq)
{
	struct rt_bandwidth *rt_b = &def_rt_bandwidth;
	struct rt_rq *rt_rq = &rq->rt;

	if (unlikely(!scheduler_running))
		return;

	raw_spin_lock(&rt_b->rt_runtime_lock);
	raw_spin_lock(&rt_rq->rt_runtime_lock);
	rt_rq->rt_runtime = rt_b->rt_runtime;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	raw_spin_unlock(&rt_rq->rt_runtime_lock);
	raw_spin_unlock(&rt_b->rt_runtime_lock);
}

static void rq_online_rt(struct rq *rq)
	__must_hold(rq->lock)
{
	if (rq->rt.overloaded)
		rt_set_overload(rq);
	__enable_runtime(rq);
	cpupri_set(&rq->rd->cpupri, rq->cpu, rq->rt.highest_prio.curr);
}

static void rq_offline_rt(struct rq *rq)
	__must_hold(rq->lock)
{
	if (rq->rt.overloaded)
		rt_clear_overload(rq);
	__disable_runtime(rq);
	cpupri_set(&rq->rd->cpupri, rq->cpu, CPUPRI_INVALID);
}

/* ----------------------------------------------- class and priority changes */

static void switched_from_rt(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	if (!task_on_rq_queued(p) || rq->rt.rt_nr_running)
		return;
	queue_pull_task(rq);
}

static void switched_to_rt(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	if (task_on_rq_queued(p) && rq->curr != p) {
		if (p->nr_cpus_allowed > 1 && rq->rt.overloaded)
			queue_push_tasks(rq);
		/* Nothing else would stop a lower task that runs here from
		 * keeping the CPU until it sleeps. */
		if (p->prio < rq->curr->prio)
			resched_curr(rq);
	}
}

static void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio)
	__must_hold(rq->lock)
{
	if (!task_on_rq_queued(p))
		return;

	if (rq->curr == p) {
		if (oldprio < p->prio)
			queue_pull_task(rq);
		if (p->prio > rq->rt.highest_prio.curr)
			resched_curr(rq);
	} else {
		if (p->prio < rq->curr->prio)
			resched_curr(rq);
	}
}

/* ----------------------------------------------------------------- tick */

/* Counts the ticks a real-time task runs without sleeping against its
 * RLIMIT_RTTIME; past the limit the CPU-time clock code acts on it. */
static void watchdog(struct rq *rq, struct task_struct *p)
{
	unsigned long soft, hard;

	soft = task_rlimit(p, RLIMIT_RTTIME);
	hard = task_rlimit_max(p, RLIMIT_RTTIME);

	if (soft != RLIM_INFINITY) {
		unsigned long next;

		if (p->rt.watchdog_stamp != jiffies) {
			p->rt.timeout++;
			p->rt.watchdog_stamp = jiffies;
		}
		next = DIV_ROUND_UP(min(soft, hard), USEC_PER_SEC / HZ);
		if (p->rt.timeout > next)
			p->cputime_expires.sched_exp = p->se.sum_exec_runtime;
	}
}

static void task_tick_rt(struct rq *rq, struct task_struct *p, int queued)
	__must_hold(rq->lock)
{
	struct sched_rt_entity *rt_se = &p->rt;

	update_curr_rt(rq);
	watchdog(rq, p);

	if (p->policy != SCHED_RR)
		return;
	if (--p->rt.time_slice)
		return;

	p->rt.time_slice = sysctl_sched_rr_timeslice;

	/* Alone at its priority, it simply goes on. */
	if (rt_se->run_list.prev != rt_se->run_list.next) {
		requeue_task_rt(rq, p, 0);
		resched_curr(rq);
	}
}

static unsigned int get_rr_interval_rt(struct rq *rq, struct task_struct *task)
{
	if (task->policy == SCHED_RR)
		return sysctl_sched_rr_timeslice;
	return 0;
}

const struct sched_class rt_sched_class = {
	.next = &fair_sched_class,
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_rt,
	.pick_next_task = pick_next_task_rt,
	.put_prev_task = put_prev_task_rt,
	.select_task_rq = select_task_rq_rt,
	.migrate_task_rq = nullptr,
	.task_woken = task_woken_rt,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = rq_online_rt,
	.rq_offline = rq_offline_rt,
	.set_curr_task = set_curr_task_rt,
	.task_tick = task_tick_rt,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = switched_from_rt,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = get_rr_interval_rt,
	.update_curr = update_curr_rt,
	.task_change_group = nullptr,
};

KOVRA_END_DECLS
