/* Scheduler and synchronisation primitives: the parts that are not built yet.
 *
 * Scheduler parts not built yet: load tracking, scheduling domains and
 * balancing, the policy calls, the real-time and deadline classes, task
 * groups and CPU accounting.  No balancing moves tasks between CPUs, no real-time,
 * deadline or stopper task exists, no group besides the root. */
#include <kovra/kernel.h>
#include <kovra/cred.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/spinlock.h>
#include <asm/special_insns.h>
#include <kovra/slab.h>
#include <kovra/wait.h>
#include <kovra/list.h>
#include <kovra/sched.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/jiffies.h>
#include <asm/fixmap.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <asm/paravirt.h>
#include <kovra/cred.h>
#include "../kernel/sched/sched.h"

KOVRA_BEGIN_DECLS


void sched_init_smp(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

/* Load tracking: entities start with their full weight as load. */
void init_entity_runnable_average(struct sched_entity *se)
{
	se->avg.last_update_time = 0;
	se->avg.load_avg = scale_load_down(se->load.weight);
	se->avg.util_avg = 0;
}

void post_init_entity_util_avg(struct sched_entity *se) {}

/* No cpuacct group exists to charge. */
void cpuacct_charge(struct task_struct *tsk, u64 cputime) {}

KOVRA_END_DECLS

/* One root domain holding every CPU, no domains below it: every CPU
 * shares one last-level-cache id. */
struct root_domain {
	atomic_t refcount;
};

KOVRA_BEGIN_DECLS
struct root_domain def_root_domain;
DEFINE_PER_CPU(int, sd_llc_id);

void init_rootdomain(struct root_domain *rd)
{
	rd->refcount.counter = 1;
}

void rq_attach_root(struct rq *rq, struct root_domain *rd)
{
	rq->rd = rd;
}

void autogroup_init(struct task_struct *init_task) {}

/* Balancing: one CPU has nothing to balance. */
void cpu_load_update_active(struct rq *this_rq) {}
void trigger_load_balance(struct rq *rq) {}
int idle_balance(struct rq *this_rq)
{
	return 0;
}
void init_sched_fair_class(void) {}

/* Policy changes: the fields a policy and priority imply, no checks. */
int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	p->policy = (unsigned int)policy;
	p->rt_priority = (unsigned int)param->sched_priority;
	p->normal_prio = normal_prio(p);
	p->prio = p->normal_prio;
	set_load_weight(p);
	return 0;
}

/* Nice levels: a queued task is taken off its queue around the change. */
void set_user_nice(struct task_struct *p, long nice)
{
	struct rq_flags rf;
	struct rq *rq;
	bool queued, running;

	if (nice < MIN_NICE || nice > MAX_NICE)
		return;
	rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		p->sched_class->dequeue_task(rq, p, DEQUEUE_SAVE);
	if (running)
		put_prev_task(rq, p);
	p->static_prio = NICE_TO_PRIO(nice);
	set_load_weight(p);
	p->prio = effective_prio(p);
	if (queued)
		p->sched_class->enqueue_task(rq, p, ENQUEUE_RESTORE);
	if (running)
		set_curr_task(rq, p);
	task_rq_unlock(rq, p, &rf);
}

/* Real-time and deadline classes: no task can have their policies yet,
 * so their queues stay empty and they never offer a task. */
struct rt_bandwidth def_rt_bandwidth;
struct dl_bandwidth def_dl_bandwidth;

void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	raw_spin_lock_init(&rt_b->rt_runtime_lock);
	rt_b->rt_period = period;
	rt_b->rt_runtime = runtime;
}

void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime)
{
	raw_spin_lock_init(&dl_b->dl_runtime_lock);
	dl_b->dl_period = period;
	dl_b->dl_runtime = runtime;
}

void init_rt_rq(struct rt_rq *rt_rq)
{
	for (int i = 0; i < MAX_RT_PRIO; i++)
		INIT_LIST_HEAD(&rt_rq->active.queue[i]);
	rt_rq->active.bitmap[0] = 0;
	rt_rq->active.bitmap[1] = 1UL << (MAX_RT_PRIO - 64);
	rt_rq->highest_prio.curr = MAX_RT_PRIO;
	rt_rq->highest_prio.next = MAX_RT_PRIO;
	plist_head_init(&rt_rq->pushable_tasks);
	rt_rq->push_cpu = nr_cpu_ids;
	raw_spin_lock_init(&rt_rq->push_lock);
	raw_spin_lock_init(&rt_rq->rt_runtime_lock);
}

void init_dl_rq(struct dl_rq *dl_rq)
{
	dl_rq->rb_root = RB_ROOT;
	dl_rq->rb_leftmost = nullptr;
	dl_rq->pushable_dl_tasks_root = RB_ROOT;
	dl_rq->pushable_dl_tasks_leftmost = nullptr;
}

static struct task_struct *pick_next_task_none(struct rq *rq, struct task_struct *prev,
					       struct pin_cookie cookie)
{
	return nullptr;
}

static void no_task_of_class(struct rq *rq, struct task_struct *p, int flags)
{
	BUG();
}

static void put_prev_task_none(struct rq *rq, struct task_struct *p) {}

const struct sched_class dl_sched_class = {
	.next = &rt_sched_class,
	.enqueue_task = no_task_of_class,
	.dequeue_task = no_task_of_class,
	.check_preempt_curr = no_task_of_class,
	.pick_next_task = pick_next_task_none,
	.put_prev_task = put_prev_task_none,
};

const struct sched_class rt_sched_class = {
	.next = &fair_sched_class,
	.enqueue_task = no_task_of_class,
	.dequeue_task = no_task_of_class,
	.check_preempt_curr = no_task_of_class,
	.pick_next_task = pick_next_task_none,
	.put_prev_task = put_prev_task_none,
};

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* CPU-time accounting, idle balancing and the per-CPU load history: not
 * built yet.  Ticks are not charged to anyone. */
void account_process_tick(struct task_struct *p, int user_tick) {}
void account_idle_ticks(unsigned long ticks) {}
void nohz_balance_enter_idle(int cpu) {}
void cpu_load_update_nohz_start(void) {}
void cpu_load_update_nohz_stop(void) {}
void set_cpu_sd_state_idle(void) {}

KOVRA_END_DECLS

/* Automatic NUMA balancing: not built yet; hinting faults are not recorded. */
KOVRA_BEGIN_DECLS

void task_numa_fault(int last_cpupid, int mem_node, int pages, int flags) {}

KOVRA_END_DECLS
