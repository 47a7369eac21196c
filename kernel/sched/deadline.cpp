/*
 * The deadline class: SCHED_DEADLINE tasks by earliest absolute deadline,
 * each policed by a constant-bandwidth server.  A task declares runtime Q,
 * relative deadline D and period P; it may use Q before its current
 * deadline, is throttled when the budget runs out, and its replenishment
 * timer gives it Q again with a deadline one period on.  Admission keeps
 * the sum of the admitted Q/P of a root domain within what its CPUs allow.
 *
 * Deadlines are times of the run queue's clock; budgets are charged with
 * its task clock.  A queued entity sits in its CPU's red-black tree,
 * ordered by deadline with the leftmost cached; a throttled one is out of
 * the tree but still counts as queued for the core (on_rq).
 *
 * Across the CPUs of a root domain the class approximates global EDF: a
 * CPU with more than one deadline task pushes its earliest waiting one to
 * the CPU whose earliest deadline is latest (or that has none), found at
 * the top of the domain's deadline heap, and a CPU about to run something
 * with a later deadline pulls an earlier one from an overloaded CPU.
 */
#include "sched.h"
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/hrtimer.h>
#include <kovra/ktime.h>
#include <uapi/kovra/sched.h>
#include <kovra/rtmutex.h>
#include <kovra/rculist.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/sched_clock.h>
#include <kovra/irqflags.h>

KOVRA_BEGIN_DECLS

/* Budget comparisons work in units of 1024 ns, so their products fit. */
#define DL_SCALE 10
#define BW_SHIFT 20

struct dl_bandwidth def_dl_bandwidth;
DEFINE_PER_CPU(cpumask_t, local_cpu_mask_dl);

static inline struct task_struct *dl_task_of(struct sched_dl_entity *dl_se)
{
	return container_of(dl_se, struct task_struct, dl);
}

static inline struct rq *rq_of_dl_rq(struct dl_rq *dl_rq)
{
	return container_of(dl_rq, struct rq, dl);
}

static inline struct dl_rq *dl_rq_of_se(struct sched_dl_entity *dl_se)
{
	return &task_rq(dl_task_of(dl_se))->dl;
}

static inline int on_dl_rq(struct sched_dl_entity *dl_se)
{
	return !RB_EMPTY_NODE(&dl_se->rb_node);
}

static inline bool task_has_dl_policy(struct task_struct *p)
{
	return dl_policy((int)p->policy);
}

/* ------------------------------------------------ bandwidth accounting */

u64 to_ratio(u64 period, u64 runtime)
{
	if (runtime == RUNTIME_INF)
		return 1ULL << BW_SHIFT;
	if (period == 0)
		return 0;
	return (runtime << BW_SHIFT) / period;
}

void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime)
{
	raw_spin_lock_init(&dl_b->dl_runtime_lock);
	dl_b->dl_period = period;
	dl_b->dl_runtime = runtime;
}

void init_dl_bw(struct dl_bw *dl_b)
{
	raw_spin_lock_init(&dl_b->lock);
	raw_spin_lock(&def_dl_bandwidth.dl_runtime_lock);
	if (global_rt_runtime() == RUNTIME_INF)
		dl_b->bw = ~0ULL;
	else
		dl_b->bw = to_ratio(global_rt_period(), global_rt_runtime());
	raw_spin_unlock(&def_dl_bandwidth.dl_runtime_lock);
	dl_b->total_bw = 0;
}

struct dl_bw *dl_bw_of(int cpu)
{
	return &cpu_rq(cpu)->rd->dl_bw;
}

/* Root domains built by a repartition start with nothing admitted, and
 * the ones left behind keep the bandwidth of tasks that moved away: the
 * first deadline task to leave either would take from a total that never
 * held it.  Every total is counted again from the tasks themselves. */
void dl_rebuild_root_domain_bw(void)
{
	struct task_struct *g, *p;
	unsigned int cpu;

	rcu_read_lock_sched();
	for_each_possible_cpu(cpu) {
		struct dl_bw *dl_b = dl_bw_of((int)cpu);
		unsigned long flags;

		raw_spin_lock_irqsave(&dl_b->lock, flags);
		dl_b->total_bw = 0;
		raw_spin_unlock_irqrestore(&dl_b->lock, flags);
	}
	for_each_process(g) {
		for_each_thread(g, p) {
			struct dl_bw *dl_b;
			unsigned long flags;

			if (!dl_policy(p->policy) || !p->dl.dl_bw)
				continue;
			dl_b = dl_bw_of(task_cpu(p));
			raw_spin_lock_irqsave(&dl_b->lock, flags);
			dl_b->total_bw += p->dl.dl_bw;
			raw_spin_unlock_irqrestore(&dl_b->lock, flags);
		}
	}
	rcu_read_unlock_sched();
}

int dl_bw_cpus(int cpu)
{
	struct root_domain *rd = cpu_rq(cpu)->rd;
	int cpus = 0;
	unsigned int i;

	for_each_cpu_and(i, &rd->span, cpu_active_mask)
		cpus++;
	return cpus;
}

bool __dl_overflow(struct dl_bw *dl_b, int cpus, u64 old_bw, u64 new_bw)
{
	return dl_b->bw != ~0ULL && dl_b->bw * (u64)cpus < dl_b->total_bw - old_bw + new_bw;
}

static inline void __dl_add(struct dl_bw *dl_b, u64 tsk_bw)
{
	dl_b->total_bw += tsk_bw;
}

static inline void __dl_clear(struct dl_bw *dl_b, u64 tsk_bw)
{
	dl_b->total_bw -= tsk_bw;
}

int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr)
{
	struct dl_bw *dl_b = dl_bw_of(task_cpu(p));
	u64 period = attr->sched_period ? attr->sched_period : attr->sched_deadline;
	u64 runtime = attr->sched_runtime;
	u64 new_bw = dl_policy(policy) ? to_ratio(period, runtime) : 0;
	int cpus, err = -1;

	if (new_bw == p->dl.dl_bw && task_has_dl_policy(p))
		return 0;

	raw_spin_lock(&dl_b->lock);
	cpus = dl_bw_cpus(task_cpu(p));
	if (dl_policy(policy) && !task_has_dl_policy(p) && !__dl_overflow(dl_b, cpus, 0, new_bw)) {
		__dl_add(dl_b, new_bw);
		err = 0;
	} else if (dl_policy(policy) && task_has_dl_policy(p) &&
		   !__dl_overflow(dl_b, cpus, p->dl.dl_bw, new_bw)) {
		__dl_clear(dl_b, p->dl.dl_bw);
		__dl_add(dl_b, new_bw);
		err = 0;
	} else if (!dl_policy(policy) && task_has_dl_policy(p)) {
		__dl_clear(dl_b, p->dl.dl_bw);
		err = 0;
	}
	raw_spin_unlock(&dl_b->lock);
	return err;
}

/* ---------------------------------------------------------- parameters */

void __dl_clear_params(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;

	dl_se->dl_runtime = 0;
	dl_se->dl_deadline = 0;
	dl_se->dl_period = 0;
	dl_se->flags = 0;
	dl_se->dl_bw = 0;
	dl_se->dl_throttled = 0;
	dl_se->dl_yielded = 0;
}

bool __checkparam_dl(const struct sched_attr *attr)
{
	if (attr->sched_deadline == 0)
		return false;
	/* Below the comparisons' unit a budget would read as none. */
	if (attr->sched_runtime < (1ULL << DL_SCALE))
		return false;
	/* The sign bit would make the wrap-safe comparisons lie. */
	if ((attr->sched_deadline & (1ULL << 63)) || (attr->sched_period & (1ULL << 63)))
		return false;
	if ((attr->sched_period != 0 && attr->sched_period < attr->sched_deadline) ||
	    attr->sched_deadline < attr->sched_runtime)
		return false;
	return true;
}

void __setparam_dl(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;

	dl_se->dl_runtime = attr->sched_runtime;
	dl_se->dl_deadline = attr->sched_deadline;
	dl_se->dl_period = attr->sched_period ? attr->sched_period : dl_se->dl_deadline;
	dl_se->flags = (u32)attr->sched_flags;
	dl_se->dl_bw = to_ratio(dl_se->dl_period, dl_se->dl_runtime);
}

void __getparam_dl(struct task_struct *p, struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;

	attr->sched_priority = p->rt_priority;
	attr->sched_runtime = dl_se->dl_runtime;
	attr->sched_deadline = dl_se->dl_deadline;
	attr->sched_period = dl_se->dl_period;
	attr->sched_flags = dl_se->flags;
}

bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;

	return dl_se->dl_runtime != attr->sched_runtime ||
	       dl_se->dl_deadline != attr->sched_deadline ||
	       dl_se->dl_period != attr->sched_period || dl_se->flags != attr->sched_flags;
}

/* --------------------------------------------------------------- queue */

void init_dl_rq(struct dl_rq *dl_rq)
{
	dl_rq->rb_root = RB_ROOT;
	dl_rq->rb_leftmost = nullptr;
	dl_rq->dl_nr_running = 0;
	dl_rq->earliest_dl.curr = 0;
	dl_rq->earliest_dl.next = 0;
	dl_rq->dl_nr_migratory = 0;
	dl_rq->overloaded = 0;
	dl_rq->pushable_dl_tasks_root = RB_ROOT;
	dl_rq->pushable_dl_tasks_leftmost = nullptr;
}

void init_sched_dl_class(void)
{
	unsigned int i;

	for_each_possible_cpu(i)
		cpumask_clear(&per_cpu(local_cpu_mask_dl, i));
}

static inline int has_pushable_dl_tasks(struct rq *rq)
{
	return !RB_EMPTY_ROOT(&rq->dl.pushable_dl_tasks_root);
}

static void enqueue_pushable_dl_task(struct rq *rq, struct task_struct *p)
{
	struct dl_rq *dl_rq = &rq->dl;
	struct rb_node **link = &dl_rq->pushable_dl_tasks_root.rb_node;
	struct rb_node *parent = nullptr;
	int leftmost = 1;

	BUG_ON(!RB_EMPTY_NODE(&p->pushable_dl_tasks));
	while (*link) {
		struct task_struct *entry;

		parent = *link;
		entry = rb_entry(parent, struct task_struct, pushable_dl_tasks);
		if (dl_time_before(p->dl.deadline, entry->dl.deadline)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = 0;
		}
	}
	if (leftmost) {
		dl_rq->pushable_dl_tasks_leftmost = &p->pushable_dl_tasks;
		dl_rq->earliest_dl.next = p->dl.deadline;
	}
	rb_link_node(&p->pushable_dl_tasks, parent, link);
	rb_insert_color(&p->pushable_dl_tasks, &dl_rq->pushable_dl_tasks_root);
}

static void dequeue_pushable_dl_task(struct rq *rq, struct task_struct *p)
{
	struct dl_rq *dl_rq = &rq->dl;

	if (RB_EMPTY_NODE(&p->pushable_dl_tasks))
		return;
	if (dl_rq->pushable_dl_tasks_leftmost == &p->pushable_dl_tasks) {
		struct rb_node *next_node = rb_next(&p->pushable_dl_tasks);

		dl_rq->pushable_dl_tasks_leftmost = next_node;
		if (next_node)
			dl_rq->earliest_dl.next =
				rb_entry(next_node, struct task_struct, pushable_dl_tasks)->dl.deadline;
	}
	rb_erase(&p->pushable_dl_tasks, &dl_rq->pushable_dl_tasks_root);
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
}

static DEFINE_PER_CPU(struct callback_head, dl_push_head);
static DEFINE_PER_CPU(struct callback_head, dl_pull_head);

static inline void queue_push_tasks(struct rq *rq)
	__must_hold(rq->lock)
{
	if (!has_pushable_dl_tasks(rq))
		return;
	queue_balance_callback(rq, &per_cpu(dl_push_head, rq->cpu), push_dl_tasks);
}

static inline void queue_pull_task(struct rq *rq)
	__must_hold(rq->lock)
{
	queue_balance_callback(rq, &per_cpu(dl_pull_head, rq->cpu), pull_dl_task);
}

static void inc_dl_deadline(struct dl_rq *dl_rq, u64 deadline)
{
	struct rq *rq = rq_of_dl_rq(dl_rq);

	if (dl_rq->earliest_dl.curr == 0 || dl_time_before(deadline, dl_rq->earliest_dl.curr)) {
		dl_rq->earliest_dl.curr = deadline;
		cpudl_set(&rq->rd->cpudl, rq->cpu, deadline);
	}
}

/* The earliest or next-earliest task may be the one that left: both are
 * computed again. */
static void dec_dl_deadline(struct dl_rq *dl_rq, u64 deadline)
{
	struct rq *rq = rq_of_dl_rq(dl_rq);

	if (!dl_rq->dl_nr_running) {
		dl_rq->earliest_dl.curr = 0;
		dl_rq->earliest_dl.next = 0;
		cpudl_clear(&rq->rd->cpudl, rq->cpu);
	} else {
		struct rb_node *leftmost = dl_rq->rb_leftmost;
		u64 earliest = rb_entry(leftmost, struct sched_dl_entity, rb_node)->deadline;

		dl_rq->earliest_dl.curr = earliest;
		cpudl_set(&rq->rd->cpudl, rq->cpu, earliest);
	}
}

/* ------------------------------------------------------------ overload */

static inline int dl_overloaded(struct rq *rq)
{
	return rq->rd->dlo_count.read();
}

static void dl_set_overload(struct rq *rq)
{
	rd_set_overload(rq, &rq->rd->dlo_mask, &rq->rd->dlo_count);
}

static void dl_clear_overload(struct rq *rq)
{
	rd_clear_overload(rq, &rq->rd->dlo_mask, &rq->rd->dlo_count);
}

/* Overloaded: more than one deadline task here and one of them may run
 * elsewhere. */
static void update_dl_migration(struct dl_rq *dl_rq)
{
	if (dl_rq->dl_nr_migratory && dl_rq->dl_nr_running > 1) {
		if (!dl_rq->overloaded) {
			dl_set_overload(rq_of_dl_rq(dl_rq));
			dl_rq->overloaded = 1;
		}
	} else if (dl_rq->overloaded) {
		dl_clear_overload(rq_of_dl_rq(dl_rq));
		dl_rq->overloaded = 0;
	}
}

/* Under the caller's rq->lock, reached through rq_of_dl_rq, which the analysis cannot
 * tie to it. */
static void inc_dl_tasks(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
	__no_thread_safety_analysis
{
	struct task_struct *p = dl_task_of(dl_se);

	WARN_ON(!dl_prio(p->prio));
	dl_rq->dl_nr_running++;
	add_nr_running(rq_of_dl_rq(dl_rq), 1);
	inc_dl_deadline(dl_rq, dl_se->deadline);
	if (p->nr_cpus_allowed > 1)
		dl_rq->dl_nr_migratory++;
	update_dl_migration(dl_rq);
}

/* Under the caller's rq->lock, reached through rq_of_dl_rq, which the analysis cannot
 * tie to it. */
static void dec_dl_tasks(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
	__no_thread_safety_analysis
{
	struct task_struct *p = dl_task_of(dl_se);

	WARN_ON(!dl_prio(p->prio));
	WARN_ON(!dl_rq->dl_nr_running);
	dl_rq->dl_nr_running--;
	sub_nr_running(rq_of_dl_rq(dl_rq), 1);
	dec_dl_deadline(dl_rq, dl_se->deadline);
	if (p->nr_cpus_allowed > 1)
		dl_rq->dl_nr_migratory--;
	update_dl_migration(dl_rq);
}

static void __enqueue_dl_entity(struct sched_dl_entity *dl_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	struct rb_node **link = &dl_rq->rb_root.rb_node;
	struct rb_node *parent = nullptr;
	int leftmost = 1;

	BUG_ON(!RB_EMPTY_NODE(&dl_se->rb_node));
	while (*link) {
		struct sched_dl_entity *entry;

		parent = *link;
		entry = rb_entry(parent, struct sched_dl_entity, rb_node);
		if (dl_time_before(dl_se->deadline, entry->deadline)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = 0;
		}
	}
	if (leftmost)
		dl_rq->rb_leftmost = &dl_se->rb_node;
	rb_link_node(&dl_se->rb_node, parent, link);
	rb_insert_color(&dl_se->rb_node, &dl_rq->rb_root);
	inc_dl_tasks(dl_se, dl_rq);
}

static void __dequeue_dl_entity(struct sched_dl_entity *dl_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);

	if (RB_EMPTY_NODE(&dl_se->rb_node))
		return;
	if (dl_rq->rb_leftmost == &dl_se->rb_node)
		dl_rq->rb_leftmost = rb_next(&dl_se->rb_node);
	rb_erase(&dl_se->rb_node, &dl_rq->rb_root);
	RB_CLEAR_NODE(&dl_se->rb_node);
	dec_dl_tasks(dl_se, dl_rq);
}

/* ---------------------------------------------------- the CBS rules */

/* A new instance from now, for a task that enters the class with a
 * deadline already passed. */
/* Under the caller's rq->lock, reached through rq_of_dl_rq, which the analysis
 * cannot tie to it. */
static void setup_new_dl_entity(struct sched_dl_entity *dl_se)
	__no_thread_safety_analysis
{
	struct rq *rq = rq_of_dl_rq(dl_rq_of_se(dl_se));

	WARN_ON(dl_se->dl_boosted);
	WARN_ON(dl_time_before(rq_clock(rq), dl_se->deadline));
	if (dl_se->dl_throttled)
		return;
	dl_se->deadline = rq_clock(rq) + dl_se->dl_deadline;
	dl_se->runtime = (s64)dl_se->dl_runtime;
}

/* Under the caller's rq->lock, reached through rq_of_dl_rq, which the analysis
 * cannot tie to it. */
void replenish_dl_entity(struct sched_dl_entity *dl_se, struct sched_dl_entity *pi_se)
	__no_thread_safety_analysis
{
	static bool lag_once;
	struct rq *rq = rq_of_dl_rq(dl_rq_of_se(dl_se));

	BUG_ON(pi_se->dl_runtime <= 0);

	/* A boosted task that never had parameters of its own. */
	if (dl_se->dl_deadline == 0) {
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = (s64)pi_se->dl_runtime;
	}

	if (dl_se->dl_yielded && dl_se->runtime > 0)
		dl_se->runtime = 0;

	/* Postpone by as many periods as the overrun needs. */
	while (dl_se->runtime <= 0) {
		dl_se->deadline += pi_se->dl_period;
		dl_se->runtime += (s64)pi_se->dl_runtime;
	}

	if (dl_time_before(dl_se->deadline, rq_clock(rq))) {
		if (!lag_once) {
			lag_once = true;
			printk_deferred("sched: DL replenish lagged too much\n");
		}
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = (s64)pi_se->dl_runtime;
	}

	if (dl_se->dl_yielded)
		dl_se->dl_yielded = 0;
	if (dl_se->dl_throttled)
		dl_se->dl_throttled = 0;
}

/* Whether the budget left over the time left to the deadline exceeds
 * the reserved bandwidth: runtime / (deadline - t) > dl_runtime / dl_period. */
static bool dl_entity_overflow(struct sched_dl_entity *dl_se, struct sched_dl_entity *pi_se, u64 t)
{
	u64 left, right;

	left = (pi_se->dl_period >> DL_SCALE) * (u64)(dl_se->runtime >> DL_SCALE);
	right = ((dl_se->deadline - t) >> DL_SCALE) * (pi_se->dl_runtime >> DL_SCALE);
	return dl_time_before(right, left);
}

/* Under the caller's rq->lock, reached through rq_of_dl_rq, which the analysis
 * cannot tie to it. */
static void update_dl_entity(struct sched_dl_entity *dl_se, struct sched_dl_entity *pi_se)
	__no_thread_safety_analysis
{
	struct rq *rq = rq_of_dl_rq(dl_rq_of_se(dl_se));

	if (dl_time_before(dl_se->deadline, rq_clock(rq)) ||
	    dl_entity_overflow(dl_se, pi_se, rq_clock(rq))) {
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = (s64)pi_se->dl_runtime;
	}
}

/* ---------------------------------------------- the replenishment timer */

/* Under the caller's rq->lock, reached through rq_of_dl_rq, which the analysis
 * cannot tie to it. */
int start_dl_timer(struct task_struct *p)
	__no_thread_safety_analysis
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct hrtimer *timer = &dl_se->dl_timer;
	struct rq *rq = task_rq(p);
	ktime_t now, act;
	s64 delta;

	/* The deadline is a time of the run queue's clock; the timer runs on
	 * its own base. */
	act = ns_to_ktime(dl_se->deadline);
	now = timer->base->get_time();
	delta = (s64)now - (s64)rq_clock(rq);
	act = act + delta;

	/* Passed more than a microsecond ago: replenish now instead. */
	if (ktime_to_us(act - now) < 0)
		return 0;

	if (!hrtimer_is_queued(timer)) {
		get_task_struct(p);
		hrtimer_start(timer, act, HRTIMER_MODE_ABS);
	}
	return 1;
}

static void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags);
static void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int flags);

/* The timer of a task on a CPU that went away: carry the task to a CPU
 * that can run it.  Returns that CPU's run queue locked, the old one
 * unlocked; not checked. */
static struct rq *dl_task_offline_migration(struct rq *rq, struct task_struct *p)
	__no_thread_safety_analysis
{
	struct rq *later_rq;
	unsigned int cpu;

	later_rq = find_lock_later_rq(p, rq);
	if (!later_rq) {
		cpu = cpumask_first_and(cpu_active_mask, &p->cpus_allowed);
		if (cpu >= (unsigned int)nr_cpu_ids) {
			/* With admission control the task's bandwidth was
			 * admitted somewhere it may run. */
			BUG_ON(dl_bandwidth_enabled());
			cpu = cpumask_first(cpu_active_mask);
		}
		later_rq = cpu_rq(cpu);
		if (!raw_spin_trylock(&later_rq->lock)) {
			if (later_rq < rq) {
				raw_spin_unlock(&rq->lock);
				double_rq_lock(rq, later_rq);
			} else {
				raw_spin_lock(&later_rq->lock);
			}
		}
	}
	set_task_cpu(p, (unsigned int)later_rq->cpu);
	raw_spin_unlock(&rq->lock);
	return later_rq;
}

/* The queue comes locked from task_rq_lock: a lock returned, not checked. */
static enum hrtimer_restart dl_task_timer(struct hrtimer *timer)
	__no_thread_safety_analysis
{
	struct sched_dl_entity *dl_se = container_of(timer, struct sched_dl_entity, dl_timer);
	struct task_struct *p = dl_task_of(dl_se);
	struct rq_flags rf;
	struct rq *rq;

	rq = task_rq_lock(p, &rf);

	/* It left the class: its instance ends at this deadline. */
	if (!dl_task(p)) {
		__dl_clear_params(p);
		goto unlock;
	}
	/* Boosted tasks are replenished at once, never by the timer. */
	if (dl_se->dl_boosted)
		goto unlock;
	if (!dl_se->dl_throttled)
		goto unlock;

	sched_clock_tick();
	update_rq_clock(rq);

	/* Throttled while going to sleep: the wake-up enqueues it. */
	if (!task_on_rq_queued(p)) {
		replenish_dl_entity(dl_se, dl_se);
		goto unlock;
	}

	if (unlikely(!rq->online)) {
		rq = dl_task_offline_migration(rq, p);
		update_rq_clock(rq);
	}

	enqueue_task_dl(rq, p, ENQUEUE_REPLENISH);
	if (dl_task(rq->curr))
		check_preempt_curr_dl(rq, p, 0);
	else
		resched_curr(rq);
	if (has_pushable_dl_tasks(rq))
		push_dl_tasks(rq);
unlock:
	task_rq_unlock(rq, p, &rf);
	/* The reference taken when the timer was armed. */
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

void init_dl_task_timer(struct sched_dl_entity *dl_se)
{
	struct hrtimer *timer = &dl_se->dl_timer;

	hrtimer_init(timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	timer->function = dl_task_timer;
}

/* ------------------------------------------------------------ running */

static inline int is_leftmost(struct task_struct *p, struct dl_rq *dl_rq)
{
	return dl_rq->rb_leftmost == &p->dl.rb_node;
}

static void __dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	__dequeue_dl_entity(&p->dl);
	dequeue_pushable_dl_task(rq, p);
}

static void update_curr_dl(struct rq *rq)
	__must_hold(rq->lock)
{
	struct task_struct *curr = rq->curr;
	struct sched_dl_entity *dl_se = &curr->dl;
	u64 delta_exec;

	if (!dl_task(curr) || !on_dl_rq(dl_se))
		return;

	delta_exec = rq_clock_task(rq) - curr->se.exec_start;
	if (unlikely((s64)delta_exec <= 0)) {
		if (unlikely(dl_se->dl_yielded))
			goto throttle;
		return;
	}

	if (rq == this_rq())
		cpufreq_update_util(rq, SCHED_CPUFREQ_DL);
	account_rt_exec(rq, curr, delta_exec);

	dl_se->runtime -= (s64)delta_exec;

throttle:
	if (dl_se->runtime <= 0 || dl_se->dl_yielded) {
		dl_se->dl_throttled = 1;
		__dequeue_task_dl(rq, curr, 0);
		if (unlikely(dl_se->dl_boosted || !start_dl_timer(curr)))
			enqueue_task_dl(rq, curr, ENQUEUE_REPLENISH);
		if (!is_leftmost(curr, &rq->dl))
			resched_curr(rq);
	}

	/* Deadline time uses up the real-time budget too, so that both
	 * classes together stay within it.  A yield that ran no time charges
	 * nothing. */
	if ((s64)delta_exec > 0 && rt_bandwidth_enabled()) {
		struct rt_rq *rt_rq = &rq->rt;

		raw_spin_lock(&rt_rq->rt_runtime_lock);
		if (sched_rt_bandwidth_account(rt_rq))
			rt_rq->rt_time += delta_exec;
		raw_spin_unlock(&rt_rq->rt_runtime_lock);
	}
}

static void enqueue_dl_entity(struct sched_dl_entity *dl_se, struct sched_dl_entity *pi_se,
			      int flags)
{
	BUG_ON(on_dl_rq(dl_se));

	if (flags & ENQUEUE_WAKEUP)
		update_dl_entity(dl_se, pi_se);
	else if (flags & ENQUEUE_REPLENISH)
		replenish_dl_entity(dl_se, pi_se);

	__enqueue_dl_entity(dl_se);
}

static void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	struct task_struct *pi_task = rt_mutex_get_top_task(p);
	struct sched_dl_entity *pi_se = &p->dl;

	if (pi_task && p->dl.dl_boosted && dl_prio(pi_task->normal_prio)) {
		pi_se = &pi_task->dl;
	} else if (!dl_prio(p->normal_prio)) {
		/* Only a task losing its boost after running out of the
		 * donor's budget comes here: it goes back to its class. */
		BUG_ON(!p->dl.dl_boosted || flags != ENQUEUE_REPLENISH);
		return;
	}

	/* The timer will put it back. */
	if (p->dl.dl_throttled && !(flags & ENQUEUE_REPLENISH))
		return;

	enqueue_dl_entity(&p->dl, pi_se, flags);

	if (!task_current(rq, p) && p->nr_cpus_allowed > 1)
		enqueue_pushable_dl_task(rq, p);
}

static void dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	update_curr_dl(rq);
	__dequeue_task_dl(rq, p, flags);
}

/* Gives up the rest of this instance: throttled until the deadline, then
 * a new instance without the leftover. */
static void yield_task_dl(struct rq *rq)
	__must_hold(rq->lock)
{
	rq->curr->dl.dl_yielded = 1;
	update_rq_clock(rq);
	update_curr_dl(rq);
	rq_clock_skip_update(rq, true);
}

/* Peeks at another CPU's queue without its lock: a placement hint that the
 * enqueue under the lock corrects. */
static int select_task_rq_dl(struct task_struct *p, int cpu, int sd_flag, int flags)
	__no_thread_safety_analysis
{
	struct task_struct *curr;
	struct rq *rq;

	if (sd_flag != SD_BALANCE_WAKE)
		return cpu;

	rq = cpu_rq(cpu);
	rcu_read_lock();
	curr = READ_ONCE(rq->curr);
	if (curr && unlikely(dl_task(curr)) &&
	    (curr->nr_cpus_allowed < 2 || !dl_time_before(p->dl.deadline, curr->dl.deadline)) &&
	    p->nr_cpus_allowed > 1) {
		int target = find_later_rq(p);

		if (target != -1 &&
		    (dl_time_before(p->dl.deadline, cpu_rq(target)->dl.earliest_dl.curr) ||
		     cpu_rq(target)->dl.dl_nr_running == 0))
			cpu = target;
	}
	rcu_read_unlock();
	return cpu;
}

/* Equal deadlines: preempt only when the current task can go elsewhere
 * and p cannot. */
static void check_preempt_equal_dl(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	if (rq->curr->nr_cpus_allowed == 1 || cpudl_find(&rq->rd->cpudl, rq->curr, nullptr) == -1)
		return;
	if (p->nr_cpus_allowed != 1 && cpudl_find(&rq->rd->cpudl, p, nullptr) != -1)
		return;
	resched_curr(rq);
}

static void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	if (dl_time_before(p->dl.deadline, rq->curr->dl.deadline)) {
		resched_curr(rq);
		return;
	}
	if (p->dl.deadline == rq->curr->dl.deadline && !test_tsk_need_resched(rq->curr))
		check_preempt_equal_dl(rq, p);
}

static struct task_struct *pick_next_task_dl(struct rq *rq, struct task_struct *prev,
					     struct pin_cookie cookie)
	__must_hold(rq->lock)
{
	struct dl_rq *dl_rq = &rq->dl;
	struct sched_dl_entity *dl_se;
	struct task_struct *p;

	if (dl_task(prev)) {
		pull_dl_task(rq);
		if (rq->stop && task_on_rq_queued(rq->stop))
			return RETRY_TASK;
	}

	if (prev->sched_class == &dl_sched_class)
		update_curr_dl(rq);

	if (unlikely(!dl_rq->dl_nr_running))
		return nullptr;

	put_prev_task(rq, prev);

	BUG_ON(!dl_rq->rb_leftmost);
	dl_se = rb_entry(dl_rq->rb_leftmost, struct sched_dl_entity, rb_node);
	p = dl_task_of(dl_se);
	p->se.exec_start = rq_clock_task(rq);
	dequeue_pushable_dl_task(rq, p);
	/* The high-resolution tick would end the budget exactly; it is off
	 * (HRTICK) and the periodic tick polices it. */
	queue_push_tasks(rq);
	return p;
}

static void put_prev_task_dl(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	update_curr_dl(rq);
	if (on_dl_rq(&p->dl) && p->nr_cpus_allowed > 1)
		enqueue_pushable_dl_task(rq, p);
}

static void set_curr_task_dl(struct rq *rq)
	__must_hold(rq->lock)
{
	struct task_struct *p = rq->curr;

	p->se.exec_start = rq_clock_task(rq);
	dequeue_pushable_dl_task(rq, p);
}

static void task_tick_dl(struct rq *rq, struct task_struct *p, int queued)
	__must_hold(rq->lock)
{
	update_curr_dl(rq);
}

static void task_fork_dl(struct task_struct *p)
{
}

static void task_dead_dl(struct task_struct *p)
{
	struct dl_bw *dl_b = dl_bw_of(task_cpu(p));

	raw_spin_lock_irq(&dl_b->lock);
	__dl_clear(dl_b, p->dl.dl_bw);
	raw_spin_unlock_irq(&dl_b->lock);
}

static void task_woken_dl(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	if (!task_running(rq, p) && !test_tsk_need_resched(rq->curr) &&
	    p->nr_cpus_allowed > 1 && dl_task(rq->curr) &&
	    (rq->curr->nr_cpus_allowed < 2 ||
	     !dl_time_before(p->dl.deadline, rq->curr->dl.deadline)))
		push_dl_tasks(rq);
}

/* ------------------------------------------------------- push and pull */

#define DL_MAX_TRIES 3

/* The candidate set lands in this CPU's scratch mask; the choice favours
 * the task's own CPU, then this CPU, then the heap's answer if it is close
 * to the task's CPU. */
int find_later_rq(struct task_struct *task)
{
	struct cpumask *later_mask = this_cpu_ptr(&local_cpu_mask_dl);
	int this_cpu = (int)smp_processor_id();
	int cpu = task_cpu(task);
	struct sched_domain *sd;
	unsigned int first;
	int best_cpu;

	if (task->nr_cpus_allowed == 1)
		return -1;
	best_cpu = cpudl_find(&task_rq(task)->rd->cpudl, task, later_mask);
	if (best_cpu == -1)
		return -1;

	if (cpumask_test_cpu(cpu, later_mask))
		return cpu;
	if (!cpumask_test_cpu(this_cpu, later_mask))
		this_cpu = -1;

	rcu_read_lock();
	for_each_domain(cpu, sd) {
		if (!(sd->flags & SD_WAKE_AFFINE))
			continue;
		if (this_cpu != -1 && cpumask_test_cpu(this_cpu, sched_domain_span(sd))) {
			rcu_read_unlock();
			return this_cpu;
		}
		if (best_cpu < nr_cpu_ids && cpumask_test_cpu(best_cpu, sched_domain_span(sd))) {
			rcu_read_unlock();
			return best_cpu;
		}
	}
	rcu_read_unlock();

	if (this_cpu != -1)
		return this_cpu;
	first = cpumask_any(later_mask);
	if (first < (unsigned int)nr_cpu_ids)
		return (int)first;
	return -1;
}

/* A run queue, locked beside rq, whose earliest deadline is later than
 * task's (or that has no deadline task); none when there is no such CPU,
 * the task changed while rq's lock was dropped, or three tries found the
 * candidate taken each time.  The target comes back locked: not checked. */
struct rq *find_lock_later_rq(struct task_struct *task, struct rq *rq)
	__no_thread_safety_analysis
{
	struct rq *later_rq = nullptr;

	for (int tries = 0; tries < DL_MAX_TRIES; tries++) {
		int cpu = find_later_rq(task);

		if (cpu == -1 || cpu == rq->cpu)
			break;
		later_rq = cpu_rq(cpu);

		/* An earlier or equal deadline there: trying again would
		 * find the same. */
		if (later_rq->dl.dl_nr_running &&
		    !dl_time_before(task->dl.deadline, later_rq->dl.earliest_dl.curr)) {
			later_rq = nullptr;
			break;
		}

		if (double_lock_balance(rq, later_rq)) {
			if (unlikely(task_rq(task) != rq ||
				     !cpumask_test_cpu(later_rq->cpu, &task->cpus_allowed) ||
				     task_running(rq, task) || !dl_task(task) ||
				     !task_on_rq_queued(task))) {
				double_unlock_balance(rq, later_rq);
				later_rq = nullptr;
				break;
			}
		}

		if (!later_rq->dl.dl_nr_running ||
		    dl_time_before(task->dl.deadline, later_rq->dl.earliest_dl.curr))
			break;

		/* It got an earlier task meanwhile: look again. */
		double_unlock_balance(rq, later_rq);
		later_rq = nullptr;
	}
	return later_rq;
}

static struct task_struct *pick_next_pushable_dl_task(struct rq *rq)
	__must_hold(rq->lock)
{
	struct task_struct *p;

	if (!has_pushable_dl_tasks(rq))
		return nullptr;

	p = rb_entry(rq->dl.pushable_dl_tasks_leftmost, struct task_struct, pushable_dl_tasks);
	BUG_ON(rq->cpu != task_cpu(p));
	BUG_ON(task_current(rq, p));
	BUG_ON(p->nr_cpus_allowed <= 1);
	BUG_ON(!task_on_rq_queued(p));
	BUG_ON(!dl_task(p));
	return p;
}

/* Moves the earliest waiting task of an overloaded queue to the CPU
 * whose earliest deadline is latest; 1 when one moved.  The target comes
 * locked from find_lock_later_rq: a lock returned, not checked. */
static int push_dl_task(struct rq *rq)
	__no_thread_safety_analysis
{
	struct task_struct *next_task;
	struct rq *later_rq;
	int ret = 0;

	if (!rq->dl.overloaded)
		return 0;

	next_task = pick_next_pushable_dl_task(rq);
	if (!next_task)
		return 0;

retry:
	if (WARN_ON(next_task == rq->curr))
		return 0;

	/* It is earlier than what runs here, which may go elsewhere: let
	 * it run here and the current task be the one pushed. */
	if (dl_task(rq->curr) && dl_time_before(next_task->dl.deadline, rq->curr->dl.deadline) &&
	    rq->curr->nr_cpus_allowed > 1) {
		resched_curr(rq);
		return 0;
	}

	get_task_struct(next_task);
	later_rq = find_lock_later_rq(next_task, rq);
	if (!later_rq) {
		struct task_struct *task = pick_next_pushable_dl_task(rq);

		/* The same task still heads the queue: leave it to the
		 * CPUs that pull. */
		if (task_cpu(next_task) == rq->cpu && task == next_task)
			goto out;
		if (!task)
			goto out;
		put_task_struct(next_task);
		next_task = task;
		goto retry;
	}

	move_queued_task_locked(rq, later_rq, next_task);
	ret = 1;
	resched_curr(later_rq);
	double_unlock_balance(rq, later_rq);
out:
	put_task_struct(next_task);
	return ret;
}

void push_dl_tasks(struct rq *rq)
{
	while (push_dl_task(rq))
		;
}

static int pick_dl_task(struct rq *rq, struct task_struct *p, int cpu)
{
	return !task_running(rq, p) && cpumask_test_cpu(cpu, &p->cpus_allowed);
}

/* The earliest waiting task of rq that may run on cpu. */
static struct task_struct *pick_earliest_pushable_dl_task(struct rq *rq, int cpu)
	__must_hold(rq->lock)
{
	struct rb_node *next_node = rq->dl.pushable_dl_tasks_leftmost;

	for (; next_node; next_node = rb_next(next_node)) {
		struct task_struct *p = rb_entry(next_node, struct task_struct, pushable_dl_tasks);

		if (pick_dl_task(rq, p, cpu))
			return p;
	}
	return nullptr;
}

/* Another CPU's deadline of its earliest waiting task, read without its
 * lock: a hint that the pull re-checks under the lock. */
static inline u64 dl_next_hint(struct rq *rq)
	__no_thread_safety_analysis
{
	return READ_ONCE(rq->dl.earliest_dl.next);
}

/* Unlike the real-time class, the pulling CPU always takes the tasks
 * itself. */
void pull_dl_task(struct rq *this_rq)
{
	int this_cpu = this_rq->cpu;
	bool resched = false;
	u64 dmin = (u64)S64_MAX;
	unsigned int cpu;

	if (likely(!dl_overloaded(this_rq)))
		return;
	/* Pairs with the barrier in rd_set_overload: the count seen, the
	 * mask bits behind it are seen too. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);

	for_each_cpu(cpu, &this_rq->rd->dlo_mask) {
		struct rq *src_rq;
		struct task_struct *p;

		if (this_cpu == (int)cpu)
			continue;
		src_rq = cpu_rq(cpu);

		/* Nothing waiting there is earlier than what runs here. */
		if (this_rq->dl.dl_nr_running &&
		    dl_time_before(this_rq->dl.earliest_dl.curr, dl_next_hint(src_rq)))
			continue;

		double_lock_balance(this_rq, src_rq);

		if (src_rq->dl.dl_nr_running <= 1)
			goto skip;

		p = pick_earliest_pushable_dl_task(src_rq, this_cpu);
		/* Each pull must beat the one before: at most one task per
		 * source, the earliest found so far. */
		if (p && dl_time_before(p->dl.deadline, dmin) &&
		    (!this_rq->dl.dl_nr_running ||
		     dl_time_before(p->dl.deadline, this_rq->dl.earliest_dl.curr))) {
			WARN_ON(p == src_rq->curr);
			WARN_ON(!task_on_rq_queued(p));
			/* Earlier than what runs there: it is about to run
			 * there, leave it. */
			if (dl_time_before(p->dl.deadline, src_rq->curr->dl.deadline))
				goto skip;
			resched = true;
			move_queued_task_locked(src_rq, this_rq, p);
			dmin = p->dl.deadline;
		}
skip:
		double_unlock_balance(this_rq, src_rq);
	}

	if (resched)
		resched_curr(this_rq);
}

static void rq_online_dl(struct rq *rq)
	__must_hold(rq->lock)
{
	if (rq->dl.overloaded)
		dl_set_overload(rq);
	cpudl_set_freecpu(&rq->rd->cpudl, rq->cpu);
	if (rq->dl.dl_nr_running > 0)
		cpudl_set(&rq->rd->cpudl, rq->cpu, rq->dl.earliest_dl.curr);
}

static void rq_offline_dl(struct rq *rq)
	__must_hold(rq->lock)
{
	if (rq->dl.overloaded)
		dl_clear_overload(rq);
	cpudl_clear(&rq->rd->cpudl, rq->cpu);
	cpudl_clear_freecpu(&rq->rd->cpudl, rq->cpu);
}

static void set_cpus_allowed_dl(struct task_struct *p, const struct cpumask *new_mask)
{
	struct rq *rq = task_rq(p);
	struct root_domain *src_rd = rq->rd;

	BUG_ON(!dl_task(p));
	/* Off to another exclusive set: the destination already counted
	 * the task's bandwidth. */
	if (!cpumask_intersects(&src_rd->span, new_mask)) {
		struct dl_bw *src_dl_b = dl_bw_of(rq->cpu);

		raw_spin_lock(&src_dl_b->lock);
		__dl_clear(src_dl_b, p->dl.dl_bw);
		raw_spin_unlock(&src_dl_b->lock);
	}
	set_cpus_allowed_common(p, new_mask);
}

static void switched_from_dl(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	/* Keep the instance until its deadline, in case the task comes back
	 * soon; the timer clears it then. */
	if (!start_dl_timer(p))
		__dl_clear_params(p);

	if (!task_on_rq_queued(p) || rq->dl.dl_nr_running)
		return;
	queue_pull_task(rq);
}

static void switched_to_dl(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	if (!task_on_rq_queued(p))
		return;

	if (dl_time_before(p->dl.deadline, rq_clock(rq))) {
		/* It was queued by its stale deadline: re-key it. */
		bool in_tree = on_dl_rq(&p->dl);

		if (in_tree)
			__dequeue_dl_entity(&p->dl);
		setup_new_dl_entity(&p->dl);
		if (in_tree)
			__enqueue_dl_entity(&p->dl);
	}

	if (rq->curr != p) {
		if (p->nr_cpus_allowed > 1 && rq->dl.overloaded)
			queue_push_tasks(rq);
		/* It outranks whatever runs here unless that is an earlier
		 * deadline task. */
		if (dl_task(rq->curr))
			check_preempt_curr_dl(rq, p, 0);
		else
			resched_curr(rq);
	}
}

static void prio_changed_dl(struct rq *rq, struct task_struct *p, int oldprio)
	__must_hold(rq->lock)
{
	if (task_on_rq_queued(p) || rq->curr == p) {
		if (!rq->dl.overloaded)
			queue_pull_task(rq);
		if (dl_time_before(rq->dl.earliest_dl.curr, p->dl.deadline))
			resched_curr(rq);
	}
}

const struct sched_class dl_sched_class = {
	.next = &rt_sched_class,
	.enqueue_task = enqueue_task_dl,
	.dequeue_task = dequeue_task_dl,
	.yield_task = yield_task_dl,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_dl,
	.pick_next_task = pick_next_task_dl,
	.put_prev_task = put_prev_task_dl,
	.select_task_rq = select_task_rq_dl,
	.migrate_task_rq = nullptr,
	.task_woken = task_woken_dl,
	.set_cpus_allowed = set_cpus_allowed_dl,
	.rq_online = rq_online_dl,
	.rq_offline = rq_offline_dl,
	.set_curr_task = set_curr_task_dl,
	.task_tick = task_tick_dl,
	.task_fork = task_fork_dl,
	.task_dead = task_dead_dl,
	.switched_from = switched_from_dl,
	.switched_to = switched_to_dl,
	.prio_changed = prio_changed_dl,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_dl,
	.task_change_group = nullptr,
};

KOVRA_END_DECLS
