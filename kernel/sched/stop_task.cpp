/* The stop class: the first class of the chain.  It runs a CPU's stopper
 * thread, when that is queued, ahead of every other task; the stopper is
 * never preempted and never migrates. */
#include "sched.h"
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

static int select_task_rq_stop(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	return task_cpu(p);
}

static void check_preempt_curr_stop(struct rq *rq, struct task_struct *p, int flags) {}

static struct task_struct *pick_next_task_stop(struct rq *rq, struct task_struct *prev,
					       struct pin_cookie cookie)
	__must_hold(rq->lock)
{
	struct task_struct *stop = rq->stop;

	if (!stop || !task_on_rq_queued(stop))
		return nullptr;
	put_prev_task(rq, prev);
	stop->se.exec_start = rq_clock_task(rq);
	return stop;
}

static void enqueue_task_stop(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	add_nr_running(rq, 1);
}

static void dequeue_task_stop(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	sub_nr_running(rq, 1);
}

static void yield_task_stop(struct rq *rq)
{
	BUG();
}

static void put_prev_task_stop(struct rq *rq, struct task_struct *prev)
	__must_hold(rq->lock)
{
	struct task_struct *curr = rq->curr;
	s64 delta_exec = (s64)(rq_clock_task(rq) - curr->se.exec_start);

	if (unlikely(delta_exec < 0))
		delta_exec = 0;
	if (curr->se.statistics.exec_max < (u64)delta_exec)
		curr->se.statistics.exec_max = (u64)delta_exec;
	curr->se.sum_exec_runtime += (u64)delta_exec;
	account_group_exec_runtime(curr, (u64)delta_exec);
	curr->se.exec_start = rq_clock_task(rq);
	cpuacct_charge(curr, (u64)delta_exec);
}

static void task_tick_stop(struct rq *rq, struct task_struct *curr, int queued) {}

static void set_curr_task_stop(struct rq *rq)
	__must_hold(rq->lock)
{
	rq->stop->se.exec_start = rq_clock_task(rq);
}

static void switched_to_stop(struct rq *rq, struct task_struct *p)
{
	BUG();
}

static void prio_changed_stop(struct rq *rq, struct task_struct *p, int oldprio)
{
	BUG();
}

static unsigned int get_rr_interval_stop(struct rq *rq, struct task_struct *task)
{
	return 0;
}

static void update_curr_stop(struct rq *rq) {}

const struct sched_class stop_sched_class = {
	.next = &dl_sched_class,
	.enqueue_task = enqueue_task_stop,
	.dequeue_task = dequeue_task_stop,
	.yield_task = yield_task_stop,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_stop,
	.pick_next_task = pick_next_task_stop,
	.put_prev_task = put_prev_task_stop,
	.select_task_rq = select_task_rq_stop,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.set_curr_task = set_curr_task_stop,
	.task_tick = task_tick_stop,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_stop,
	.prio_changed = prio_changed_stop,
	.get_rr_interval = get_rr_interval_stop,
	.update_curr = update_curr_stop,
	.task_change_group = nullptr,
};

KOVRA_END_DECLS
