/*
 * The scheduler core: per-CPU run queues, queueing through the class
 * chain, the switch in __schedule and its entry points, the tick, wake-ups
 * and new tasks.
 *
 * Every run queue is guarded by its lock; a task's pi_lock comes before
 * any run-queue lock.  The lock taken by the outgoing task in __schedule
 * is released by the incoming one: ownership passes across the switch.
 */
#include <kovra/export.h>
#include <asm/sections.h>
#include "sched.h"
#include "fair_numa.h"
#include "pelt.h"
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/capability.h>
#include <kovra/errno.h>
#include <kovra/sysctl.h>
#include <kovra/slab.h>
#include <kovra/wait.h>
#include <kovra/start.h>
#include <kovra/mm_types.h>
#include <kovra/panic.h>
#include <kovra/taint.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/rcupdate.h>
#include <kovra/cpumask.h>
#include <kovra/tick.h>
#include <kovra/module.h>
#include <kovra/perf_event.h>
#include <kovra/blkdev.h>
#include <kovra/delayacct.h>
#include <kovra/stop_machine.h>
#include <kovra/ftrace.h>
#include <kovra/workqueue.h>
#include <kovra/smp.h>
#include <kovra/bottom_half.h>
#include <kovra/interrupt.h>
#include <asm/smp.h>
#include <asm/hw_irq.h>
#include <kovra/hardirq.h>
#include <asm/uaccess.h>
#include <asm/processor.h>
#include <kovra/smpboot.h>
#include <asm/switch_to.h>
#include <asm/tlbflush.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>
#include <asm/paravirt.h>
#include <kovra/hash.h>

#define __sched __attribute__((section(".sched.text")))

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU_SHARED_ALIGNED(struct rq, runqueues);

int scheduler_running;
unsigned int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;
unsigned int sysctl_sched_time_avg = 1000;
unsigned int sysctl_sched_migration_cost = 500000;

/* The /proc/sys switches of a scheduler flag: only an administrator may
 * write, and only 0 or 1; set applies a written value. */
static int sched_switch_sysctl(int *state, void (*set)(bool), struct ctl_table *table,
			       int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	static int zero, one = 1;
	struct ctl_table t;
	int value = *state ? 1 : 0;
	int err;

	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	t = *table;
	t.data = &value;
	t.maxlen = sizeof(value);
	t.extra1 = &zero;
	t.extra2 = &one;
	err = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write)
		set(value != 0);
	return err;
}

int sysctl_schedstats(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		      loff_t *ppos)
{
	return sched_switch_sysctl(&sched_schedstats, set_schedstats, table, write, buffer, lenp, ppos);
}

int sysctl_numa_balancing(struct ctl_table *table, int write, void __user *buffer,
			  size_t *lenp, loff_t *ppos)
{
	return sched_switch_sysctl(&sched_numa_balancing, set_numabalancing_state, table, write,
				   buffer, lenp, ppos);
}
unsigned int sysctl_sched_rr_timeslice = RR_TIMESLICE;

struct task_group root_task_group;
LIST_HEAD(task_groups);

#define WAIT_TABLE_BITS 8
#define WAIT_TABLE_SIZE (1 << WAIT_TABLE_BITS)
static wait_queue_head_t bit_wait_table[WAIT_TABLE_SIZE];


/* Users of preemption notifiers count it up while they need them. */
static int preempt_notifiers_enabled;

/* ---------------------------------------------------- run-queue locking */

/* Returns the task's run queue locked: the analysis cannot name a lock chosen at
 * run time and returned, so callers of this and of task_rq_lock are not checked
 * for rq->lock. */
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf)
	__no_thread_safety_analysis
{
	struct rq *rq;

	for (;;) {
		rq = task_rq(p);
		raw_spin_lock(&rq->lock);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p)))
			return rq;
		raw_spin_unlock(&rq->lock);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

/* See __task_rq_lock; p->pi_lock is stated on the declaration. */
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf)
	__no_thread_safety_analysis
{
	struct rq *rq;

	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, rf->flags);
		rq = task_rq(p);
		raw_spin_lock(&rq->lock);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p)))
			return rq;
		raw_spin_unlock(&rq->lock);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

/* Releases the run queue task_rq_lock returned, which the analysis cannot name. */
void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
	__no_thread_safety_analysis
{
	raw_spin_unlock(&rq->lock);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

/* Two run queues in address order; interrupts must be off.  Holds both
 * afterwards (one lock when rq1 == rq2): the declaration states it, the
 * order is not checked. */
void double_rq_lock(struct rq *rq1, struct rq *rq2)
	__no_thread_safety_analysis
{
	if (rq1 == rq2) {
		raw_spin_lock(&rq1->lock);
	} else if (rq1 < rq2) {
		raw_spin_lock(&rq1->lock);
		raw_spin_lock(&rq2->lock);
	} else {
		raw_spin_lock(&rq2->lock);
		raw_spin_lock(&rq1->lock);
	}
}

/* One unlock when rq1 == rq2: the declaration states the release. */
void double_rq_unlock(struct rq *rq1, struct rq *rq2)
	__no_thread_safety_analysis
{
	raw_spin_unlock(&rq1->lock);
	if (rq1 != rq2)
		raw_spin_unlock(&rq2->lock);
}

/* ------------------------------------------------------- run-queue clock */

static __always_inline void __update_rq_clock(struct rq *rq, u64 now)
	__must_hold(rq->lock)
{
	s64 delta = (s64)(now - rq->clock);

	if (delta < 0)
		return;
	rq->clock += (u64)delta;
	rq->clock_task += (u64)delta;
}

void update_rq_clock(struct rq *rq)
{
	if (rq->clock_skip_update & RQCF_ACT_SKIP)
		return;
	__update_rq_clock(rq, sched_clock_cpu(rq->cpu));
}

/* The switch's update: this CPU's queue, interrupts off. */
static __always_inline void update_this_rq_clock(struct rq *rq)
	__must_hold(rq->lock)
{
	if (rq->clock_skip_update & RQCF_ACT_SKIP)
		return;
	__update_rq_clock(rq, local_clock_irqsoff());
}

/* ------------------------------------------------------------ queueing */

static inline bool task_contributes_to_load(struct task_struct *p)
{
	return (p->state & TASK_UNINTERRUPTIBLE) && !(p->flags & PF_FROZEN) &&
	       !(p->state & TASK_NOLOAD);
}

static inline void sched_info_queued(struct rq *rq, struct task_struct *t)
	__must_hold(rq->lock)
{
	if (!t->sched_info.last_queued)
		t->sched_info.last_queued = rq_clock(rq);
}

static inline void sched_info_dequeued(struct rq *rq, struct task_struct *t)
	__must_hold(rq->lock)
{
	u64 now = rq_clock(rq), delta = 0;

	if (t->sched_info.last_queued)
		delta = now - t->sched_info.last_queued;
	t->sched_info.last_queued = 0;
	t->sched_info.run_delay += delta;
	rq->rq_sched_info.run_delay += delta;
}

static inline void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	update_rq_clock(rq);
	if (!(flags & ENQUEUE_RESTORE))
		sched_info_queued(rq, p);
	p->sched_class->enqueue_task(rq, p, flags);
}

static inline void dequeue_task(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	update_rq_clock(rq);
	if (!(flags & DEQUEUE_SAVE))
		sched_info_dequeued(rq, p);
	p->sched_class->dequeue_task(rq, p, flags);
}

void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (task_contributes_to_load(p))
		rq->nr_uninterruptible--;
	enqueue_task(rq, p, flags);
}

void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (task_contributes_to_load(p))
		rq->nr_uninterruptible++;
	dequeue_task(rq, p, flags);
}

void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	const struct sched_class *class_;

	if (p->sched_class == rq->curr->sched_class) {
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	} else {
		for_each_class(class_) {
			if (class_ == rq->curr->sched_class)
				break;
			if (class_ == p->sched_class) {
				resched_curr(rq);
				break;
			}
		}
	}
	/* A queued current task about to be preempted: the coming switch
	 * need not read the clock again. */
	if (task_on_rq_queued(rq->curr) && test_tsk_need_resched(rq->curr))
		rq_clock_skip_update(rq, true);
}

/* ------------------------------------------------- the need-resched flag */

static bool set_nr_and_not_polling(struct task_struct *p)
{
	unsigned long old = __atomic_fetch_or(&p->thread_info.flags, _TIF_NEED_RESCHED,
					      __ATOMIC_SEQ_CST);

	return !(old & _TIF_POLLING_NRFLAG);
}

bool set_nr_if_polling(struct task_struct *p)
{
	unsigned long val = __atomic_load_n(&p->thread_info.flags, __ATOMIC_RELAXED);

	for (;;) {
		if (!(val & _TIF_POLLING_NRFLAG))
			return false;
		if (val & _TIF_NEED_RESCHED)
			return true;
		if (__atomic_compare_exchange_n(&p->thread_info.flags, &val,
						val | _TIF_NEED_RESCHED, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return true;
	}
}

void resched_curr(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	int cpu;

	if (test_tsk_need_resched(curr))
		return;

	cpu = rq->cpu;
	if (cpu == smp_processor_id()) {
		set_tsk_need_resched(curr);
		set_preempt_need_resched();
		return;
	}
	if (set_nr_and_not_polling(curr))
		smp_send_reschedule(cpu);
}

/* RCU still counts a CPU as its own until the CPU reports itself dead,
 * after it left the online mask: a kick sent there would only warn that
 * its target is offline, and the dying CPU reschedules anyway. */
void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	local_irq_save(flags);
	if (raw_spin_trylock(&rq->lock)) {
		if (cpu_online(cpu) || cpu == smp_processor_id())
			resched_curr(rq);
		raw_spin_unlock(&rq->lock);
	}
	local_irq_restore(flags);
}

void wake_up_if_idle(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	if (!is_idle_task(READ_ONCE(rq->curr)))
		return;
	if (set_nr_if_polling(rq->idle))
		return;
	raw_spin_lock_irqsave(&rq->lock, flags);
	if (is_idle_task(rq->curr))
		smp_send_reschedule(cpu);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

void wake_up_nohz_cpu(int cpu)
{
	struct rq *rq;

	if (cpu == smp_processor_id() || !cpu_online(cpu))
		return;
	rq = cpu_rq(cpu);
	if (set_nr_and_not_polling(rq->idle))
		smp_send_reschedule(cpu);
}

bool task_is_running(const struct task_struct *tsk)
{
	return READ_ONCE(tsk->state) == TASK_RUNNING;
}

/* Whether the CPU runs its idle task with nothing queued or waking.  Read
 * without the queue's lock: a hint for choosing a CPU, stale as soon as it is
 * read, which every user tolerates. */
int idle_cpu(int cpu)
	__no_thread_safety_analysis
{
	struct rq *rq = cpu_rq(cpu);

	if (rq->curr != rq->idle)
		return 0;
	if (rq->nr_running)
		return 0;
	if (!llist_empty(&rq->wake_list))
		return 0;
	return 1;
}

/* Without scheduling domains every CPU is one domain: the first busy CPU
 * in number order. */
int get_nohz_timer_target(void)
{
	int cpu = smp_processor_id(), i;

	if (!idle_cpu(cpu))
		return cpu;
	for_each_online_cpu(i) {
		if (i != cpu && !idle_cpu(i))
			return i;
	}
	return cpu;
}

struct task_struct *idle_task(int cpu)
{
	return cpu_rq(cpu)->idle;
}

/* Whether p runs now, read without the queue's lock: true only at the moment
 * of the read. */
int task_curr(const struct task_struct *p)
	__no_thread_safety_analysis
{
	return cpu_curr(task_cpu(p)) == p;
}

/* This CPU's count without its lock: the answer may change at once, which the
 * callers (polling loops) accept. */
bool single_task_running(void)
	__no_thread_safety_analysis
{
	return this_rq()->nr_running == 1;
}

/* A statistic summed without the run queues' locks: each value may be stale. */
unsigned long nr_running(void)
	__no_thread_safety_analysis
{
	unsigned long sum = 0;
	int i;

	for_each_online_cpu(i)
		sum += cpu_rq(i)->nr_running;
	return sum;
}

/* A statistic summed without the run queues' locks: each value may be stale. */
unsigned long long nr_context_switches(void)
	__no_thread_safety_analysis
{
	unsigned long long sum = 0;
	int i;

	for_each_possible_cpu(i)
		sum += cpu_rq(i)->nr_switches;
	return sum;
}

unsigned long nr_iowait(void)
{
	unsigned long sum = 0;
	int i;

	for_each_possible_cpu(i)
		sum += (unsigned long)cpu_rq(i)->nr_iowait.read_relaxed();
	return sum;
}

unsigned long nr_iowait_cpu(int cpu)
{
	return (unsigned long)cpu_rq(cpu)->nr_iowait.read_relaxed();
}

/* A statistic summed without the run queues' locks: each value may be stale. */
void get_iowait_load(unsigned long *nr_waiters, unsigned long *load)
	__no_thread_safety_analysis
{
	struct rq *rq = this_rq();

	*nr_waiters = (unsigned long)rq->nr_iowait.read_relaxed();
	*load = rq->load.weight;
}

bool cpus_share_cache(int this_cpu, int that_cpu)
{
	return per_cpu(sd_llc_id, this_cpu) == per_cpu(sd_llc_id, that_cpu);
}

/* ---------------------------------------------------------- task CPU */

void __set_task_cpu(struct task_struct *p, unsigned int cpu)
{
	set_task_rq(p, cpu);
	p->cpu = cpu;
	p->wake_cpu = (int)cpu;
}

void set_task_cpu(struct task_struct *p, unsigned int new_cpu)
{
	WARN_ON_ONCE(p->state != TASK_RUNNING && p->state != TASK_WAKING && !p->on_rq);
	WARN_ON_ONCE(p->state == TASK_RUNNING && p->sched_class == &fair_sched_class &&
		     p->on_rq && !task_on_rq_migrating(p));

	if (task_cpu(p) != (int)new_cpu) {
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p);
		p->se.nr_migrations++;
	}
	__set_task_cpu(p, new_cpu);
}

/* The queue comes locked from task_rq_lock: a lock returned, not checked. */
u64 task_sched_runtime(struct task_struct *p)
	__no_thread_safety_analysis
{
	struct rq_flags rf;
	struct rq *rq;
	u64 ns;

	if (!p->on_cpu || !task_on_rq_queued(p))
		return p->se.sum_exec_runtime;

	rq = task_rq_lock(p, &rf);
	if (task_current(rq, p) && task_on_rq_queued(p)) {
		update_rq_clock(rq);
		p->sched_class->update_curr(rq);
	}
	ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

void sched_avg_update(struct rq *rq)
{
	s64 period = (s64)sysctl_sched_time_avg * 1000000LL / 2;

	while ((s64)(rq_clock(rq) - rq->age_stamp) > period) {
		rq->age_stamp += (u64)period;
		rq->rt_avg /= 2;
	}
}

/* ---------------------------------------------------- balance callbacks */

void queue_balance_callback(struct rq *rq, struct callback_head *head,
			    void (*func)(struct rq *rq))
{
	if (unlikely(head->next))
		return;
	head->func = (void (*)(struct callback_head *))func;
	head->next = rq->balance_callback;
	rq->balance_callback = head;
}

void __balance_callback(struct rq *rq)
{
	struct callback_head *head, *next;
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	head = rq->balance_callback;
	rq->balance_callback = nullptr;
	while (head) {
		void (*func)(struct rq *) = (void (*)(struct rq *))head->func;

		next = head->next;
		head->next = nullptr;
		head = next;
		func(rq);
	}
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

static inline void balance_callback(struct rq *rq)
	__must_hold(rq->lock)
{
	if (unlikely(rq->balance_callback))
		__balance_callback(rq);
}

/* ---------------------------------------------------------- wait tables */

wait_queue_head_t *bit_waitqueue(void *word, int bit)
{
	u64 val = ((u64)(unsigned long)word << 6) | (u64)bit;

	return &bit_wait_table[hash_64(val, WAIT_TABLE_BITS)];
}

/* ------------------------------------------------------- the switch */

static inline void prepare_task_switch(struct rq *rq, struct task_struct *prev,
				       struct task_struct *next)
	__must_hold(rq->lock)
{
	u64 now = rq_clock(rq);

	if (prev != rq->idle) {
		rq->rq_cpu_time += now - prev->sched_info.last_arrival;
		if (prev->state == TASK_RUNNING && !prev->sched_info.last_queued)
			prev->sched_info.last_queued = now;
	}
	if (next != rq->idle) {
		u64 delta = 0;

		if (next->sched_info.last_queued)
			delta = now - next->sched_info.last_queued;
		next->sched_info.last_queued = 0;
		next->sched_info.run_delay += delta;
		rq->rq_sched_info.run_delay += delta;
		next->sched_info.last_arrival = now;
		next->sched_info.pcount++;
		rq->rq_sched_info.pcount++;
	}
	if (unlikely(preempt_notifiers_enabled)) {
		struct hlist_node *n;

		for (n = prev->preempt_notifiers.first; n; n = n->next) {
			struct preempt_notifier *pn = container_of(n, struct preempt_notifier, link);

			pn->ops->sched_out(pn, next);
		}
	}
	next->on_cpu = 1;
}

/* Hands rq->lock over to or from its caller: not checked. */
static struct rq *finish_task_switch(struct task_struct *prev)
	__no_thread_safety_analysis
{
	struct rq *rq = this_rq();
	struct mm_struct *mm = rq->prev_mm;
	long prev_state;

	rq->prev_mm = nullptr;
	if (WARN_ONCE(preempt_count() != 0, "corrupted preempt_count: %s/%d/0x%x\n",
		      current->comm, current->pid, preempt_count()))
		this_cpu_write(__preempt_count, (int)PREEMPT_ENABLED);

	prev_state = prev->state;
	/* Everything done to prev is visible before another CPU may run it. */
	__atomic_store_n(&prev->on_cpu, 0, __ATOMIC_RELEASE);
	raw_spin_unlock_irq(&rq->lock);

	if (unlikely(preempt_notifiers_enabled)) {
		struct hlist_node *n;

		for (n = current->preempt_notifiers.first; n; n = n->next) {
			struct preempt_notifier *pn = container_of(n, struct preempt_notifier, link);

			pn->ops->sched_in(pn, rq->cpu);
		}
	}
	if (mm)
		mmdrop(mm);
	if (unlikely(prev_state == TASK_DEAD)) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_stack(prev);
		put_task_struct(prev);
	}
	return rq;
}

static __always_inline struct rq *context_switch(struct rq *rq, struct task_struct *prev,
						 struct task_struct *next)
	__must_hold(rq->lock)
{
	struct mm_struct *mm = next->mm, *oldmm = prev->active_mm;

	prepare_task_switch(rq, prev, next);
	arch_start_context_switch(prev);

	if (!mm) {
		next->active_mm = oldmm;
		oldmm->mm_count.inc_relaxed();
		enter_lazy_tlb(oldmm, next);
	} else {
		switch_mm_irqs_off(oldmm, mm, next);
	}
	if (!prev->mm) {
		prev->active_mm = nullptr;
		rq->prev_mm = oldmm;
	}

	/* Touch the stack the switch is about to run on. */
	(void)*(volatile char *)next->thread.sp;
	prev = __switch_to_asm(prev, next);
	barrier();
	return finish_task_switch(prev);
}

static void __schedule_bug(struct task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, prev->pid,
	       preempt_count());
	print_modules();
	if (panic_on_warn)
		panic("scheduling while atomic\n");
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

static inline void schedule_debug(struct task_struct *prev)
{
	if (unlikely(*end_of_stack(prev) != STACK_END_MAGIC))
		panic("corrupted stack end detected inside scheduler\n");
	if (unlikely(preempt_count() != 0)) {
		__schedule_bug(prev);
		this_cpu_write(__preempt_count, (int)PREEMPT_ENABLED);
	}
	if (schedstat_enabled())
		this_rq()->sched_count++;
}

static inline struct task_struct *pick_next_task(struct rq *rq, struct task_struct *prev,
						 struct pin_cookie cookie)
	__must_hold(rq->lock)
{
	const struct sched_class *class_;
	struct task_struct *p;

	if (likely(prev->sched_class == &fair_sched_class &&
		   rq->nr_running == rq->cfs.h_nr_running)) {
		p = fair_sched_class.pick_next_task(rq, prev, cookie);
		if (unlikely(p == RETRY_TASK))
			goto again;
		if (unlikely(!p))
			p = idle_sched_class.pick_next_task(rq, prev, cookie);
		return p;
	}
again:
	for_each_class(class_) {
		p = class_->pick_next_task(rq, prev, cookie);
		if (p) {
			if (unlikely(p == RETRY_TASK))
				goto again;
			return p;
		}
	}
	BUG();
}

/* Takes or releases rq->lock on some paths only: not checked. */
static void __sched __schedule(bool preempt)
	__no_thread_safety_analysis
{
	struct task_struct *prev, *next;
	unsigned long *switch_count;
	struct pin_cookie cookie = {};
	struct rq *rq;
	int cpu;

	cpu = smp_processor_id();
	rq = cpu_rq(cpu);
	prev = rq->curr;

	schedule_debug(prev);

	local_irq_disable();
	rcu_note_context_switch();
	raw_spin_lock(&rq->lock);
	rq->clock_skip_update <<= 1;

	switch_count = &prev->nivcsw;
	if (!preempt && prev->state) {
		if (unlikely(signal_pending_state(prev->state, prev))) {
			prev->state = TASK_RUNNING;
		} else {
			deactivate_task(rq, prev, DEQUEUE_SLEEP);
			prev->on_rq = 0;
			if (prev->flags & PF_WQ_WORKER) {
				struct task_struct *to_wakeup = wq_worker_sleeping(prev);

				if (to_wakeup)
					try_to_wake_up_local(to_wakeup);
			}
		}
		switch_count = &prev->nvcsw;
	}

	if (task_on_rq_queued(prev))
		update_this_rq_clock(rq);

	next = pick_next_task(rq, prev, cookie);
	clear_tsk_need_resched(prev);
	clear_preempt_need_resched();
	rq->clock_skip_update = 0;

	if (likely(prev != next)) {
		rq->nr_switches++;
		rq->curr = next;
		++*switch_count;
		rq = context_switch(rq, prev, next);
	} else {
		raw_spin_unlock_irq(&rq->lock);
	}
	balance_callback(rq);
}

void __sched schedule(void)
{
	struct task_struct *tsk = current;

	if (tsk->state && !tsk->pi_blocked_on && tsk->plug)
		blk_schedule_flush_plug(tsk);
	/* The task that called is the one running again when __schedule
	 * returns: its own flag, without looking it up again. */
	do {
		__schedule(false);
	} while (test_tsk_need_resched(tsk));
}

void __sched schedule_preempt_disabled(void)
{
	schedule();
}

static void __sched preempt_schedule_common(void)
{
	do {
		__schedule(true);
	} while (need_resched());
}

void __sched preempt_schedule_irq(void)
{
	BUG_ON(preempt_count() || !irqs_disabled());
	do {
		local_irq_enable();
		__schedule(true);
		local_irq_disable();
	} while (need_resched());
}

int __sched _cond_resched(void)
{
	if (preempt_count_raw() == 0) {
		preempt_schedule_common();
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(_cond_resched);

/* Takes or releases lock on some paths only: not checked. */
int __sched __cond_resched_lock(spinlock_t *lock)
	__no_thread_safety_analysis
{
	if (preempt_count_raw() == 0) {
		spin_unlock(lock);
		preempt_schedule_common();
		spin_lock(lock);
		return 1;
	}
	return 0;
}

int __sched __cond_resched_softirq(void)
{
	BUG_ON(!in_softirq());
	if (preempt_count_raw() == (int)SOFTIRQ_DISABLE_OFFSET) {
		local_bh_enable();
		preempt_schedule_common();
		local_bh_disable();
		return 1;
	}
	return 0;
}

long __sched sys_sched_yield(void)
{
	struct rq *rq;

	local_irq_disable();
	rq = this_rq();
	raw_spin_lock(&rq->lock);
	if (schedstat_enabled())
		rq->yld_count++;
	current->sched_class->yield_task(rq);
	raw_spin_unlock(&rq->lock);
	schedule();
	return 0;
}

void __sched yield(void)
{
	__atomic_store_n(&current->state, (long)TASK_RUNNING, __ATOMIC_SEQ_CST);
	sys_sched_yield();
}

/* Takes the two queues with double_rq_lock after re-reading which queue p is
 * on: the queue is chosen at run time, not checked. */
int __sched yield_to(struct task_struct *p, bool preempt)
	__no_thread_safety_analysis
{
	struct task_struct *curr = current;
	struct rq *rq, *p_rq;
	unsigned long flags;
	int yielded = 0;

	local_irq_save(flags);
	rq = this_rq();
again:
	p_rq = task_rq(p);
	if (rq->nr_running == 1 && p_rq->nr_running == 1) {
		yielded = -ESRCH;
		goto out_irq;
	}
	double_rq_lock(rq, p_rq);
	if (task_rq(p) != p_rq) {
		double_rq_unlock(rq, p_rq);
		goto again;
	}
	if (!curr->sched_class->yield_to_task || curr->sched_class != p->sched_class ||
	    task_running(p_rq, p) || p->state)
		goto out_unlock;

	yielded = curr->sched_class->yield_to_task(rq, p, preempt) ? 1 : 0;
	if (yielded) {
		if (schedstat_enabled())
			rq->yld_count++;
		if (preempt && rq != p_rq)
			resched_curr(p_rq);
	}
out_unlock:
	double_rq_unlock(rq, p_rq);
out_irq:
	local_irq_restore(flags);
	if (yielded > 0)
		schedule();
	return yielded;
}

long __sched io_schedule_timeout(long timeout)
{
	int old_iowait = current->in_iowait;
	struct rq *rq;
	long ret;

	current->in_iowait = 1;
	if (current->plug)
		blk_schedule_flush_plug(current);
	if (current->delays)
		__delayacct_blkio_start();
	rq = this_rq();
	rq->nr_iowait.inc();
	ret = schedule_timeout(timeout);
	current->in_iowait = old_iowait;
	rq->nr_iowait.dec();
	if (current->delays)
		__delayacct_blkio_end();
	return ret;
}

void __sched io_schedule(void)
{
	io_schedule_timeout(MAX_SCHEDULE_TIMEOUT);
}

void __noreturn do_task_dead(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	raw_spin_unlock_wait(&current->pi_lock);
	current->state = TASK_DEAD;
	current->flags |= PF_NOFREEZE;
	__schedule(false);
	BUG();
	for (;;)
		cpu_relax();
}

/* The first thing a new task runs, from the fork return path. */
/* The context switch hands the run queue's lock over to the new task, which
 * finish_task_switch releases: not checked. */
asmlinkage __visible void schedule_tail(struct task_struct *prev)
	__no_thread_safety_analysis
{
	struct rq *rq = finish_task_switch(prev);

	balance_callback(rq);
	if (current->set_child_tid)
		(void)put_user((u32)task_pid_vnr(current), current->set_child_tid);
}

/* ------------------------------------------------------------ the tick */

void scheduler_tick(void)
{
	int cpu = smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *curr;

	sched_clock_tick();

	raw_spin_lock(&rq->lock);
	curr = rq->curr;
	update_rq_clock(rq);
	curr->sched_class->task_tick(rq, curr, 0);
	cpu_load_update_active(rq);
	calc_global_load_tick(rq);
	raw_spin_unlock(&rq->lock);

	perf_event_task_tick();
	rq->idle_balance = (unsigned char)idle_cpu(cpu);
	trigger_load_balance(rq);
}

static bool got_nohz_idle_kick(void)
{
	int cpu = smp_processor_id();
	struct rq *rq = cpu_rq(cpu);

	if (!(__atomic_load_n(&rq->nohz_flags, __ATOMIC_RELAXED) & (1UL << NOHZ_BALANCE_KICK)))
		return false;
	if (idle_cpu(cpu) && !need_resched())
		return true;
	__atomic_fetch_and(&rq->nohz_flags, ~(1UL << NOHZ_BALANCE_KICK), __ATOMIC_SEQ_CST);
	return false;
}

void scheduler_ipi(void)
{
	if (test_tsk_need_resched(current))
		set_preempt_need_resched();

	if (llist_empty(&this_rq()->wake_list) && !got_nohz_idle_kick())
		return;

	irq_enter();
	sched_ttwu_pending();
	if (unlikely(got_nohz_idle_kick())) {
		this_rq()->idle_balance = 1;
		raise_softirq_irqoff(SCHED_SOFTIRQ);
	}
	irq_exit();
}

void kick_process(struct task_struct *p)
{
	int cpu = task_cpu(p);

	if (cpu != smp_processor_id() && task_curr(p))
		smp_send_reschedule(cpu);
}

/* ------------------------------------------------- preemption notifiers */

void preempt_notifier_inc(void)
{
	__atomic_add_fetch(&preempt_notifiers_enabled, 1, __ATOMIC_SEQ_CST);
}

void preempt_notifier_dec(void)
{
	__atomic_sub_fetch(&preempt_notifiers_enabled, 1, __ATOMIC_SEQ_CST);
}

void preempt_notifier_register(struct preempt_notifier *notifier)
{
	if (!__atomic_load_n(&preempt_notifiers_enabled, __ATOMIC_RELAXED))
		WARN(1, "registering preempt_notifier while notifiers disabled\n");
	hlist_add_head(&notifier->link, &current->preempt_notifiers);
}

void preempt_notifier_unregister(struct preempt_notifier *notifier)
{
	hlist_del(&notifier->link);
}

/* ---------------------------------------------------------- task dumps */

void sched_show_task(struct task_struct *p)
{
	unsigned long state;
	unsigned int idx;
	int ppid = 0;
	char c = 'R';

	if (!try_get_task_stack(p))
		return;
	state = p->state ? (unsigned long)__builtin_ctzl((unsigned long)p->state) + 1 : 0;
	idx = (unsigned int)state;
	if (p->state)
		c = idx < sizeof(TASK_STATE_TO_CHAR_STR) - 1 ? TASK_STATE_TO_CHAR_STR[idx] : '?';
	printk(KERN_INFO "%-15.15s %c", p->comm, c);
	if (p->state == TASK_RUNNING)
		printk(KERN_CONT "  running task    ");
	if (p->real_parent && p->exit_state != EXIT_DEAD)
		ppid = p->real_parent->pid;
	printk(KERN_CONT "%5lu %5d %6d 0x%08lx\n", 0UL, p->pid, ppid, p->thread_info.flags);
	print_worker_info(KERN_INFO, p);
	show_stack(p, nullptr);
	put_task_stack(p);
}

/* A diagnostic: reads another CPU's current task without its lock. */
void dump_cpu_task(int cpu)
	__no_thread_safety_analysis
{
	pr_info("Task dump for CPU %d:\n", cpu);
	sched_show_task(cpu_curr(cpu));
}

int in_sched_functions(unsigned long addr)
{
	return in_lock_functions(addr) ||
	       (addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end);
}

/* -------------------------------------------------------------- wake-ups */

static void ttwu_stat(struct task_struct *p, int cpu, int wake_flags)
{
	struct rq *rq = this_rq();

	if (!schedstat_enabled())
		return;
	if (cpu == rq->cpu) {
		rq->ttwu_local++;
		p->se.statistics.nr_wakeups_local++;
	} else {
		p->se.statistics.nr_wakeups_remote++;
	}
	if (wake_flags & WF_MIGRATED)
		p->se.statistics.nr_wakeups_migrate++;
	rq->ttwu_count++;
	p->se.statistics.nr_wakeups++;
	if (wake_flags & WF_SYNC)
		p->se.statistics.nr_wakeups_sync++;
}

static void ttwu_do_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
	__must_hold(rq->lock)
{
	check_preempt_curr(rq, p, wake_flags);
	p->state = TASK_RUNNING;
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);

	if (rq->idle_stamp) {
		s64 delta = (s64)(rq_clock(rq) - rq->idle_stamp);
		s64 avg = (s64)rq->avg_idle;
		u64 max = 2 * rq->max_idle_balance_cost;

		avg += (delta - avg) >> 3;
		rq->avg_idle = (u64)avg;
		if (rq->avg_idle > max)
			rq->avg_idle = max;
		rq->idle_stamp = 0;
	}
}

static void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags)
	__must_hold(rq->lock)
{
	int en_flags = ENQUEUE_WAKEUP;

	if (wake_flags & WF_MIGRATED)
		en_flags |= ENQUEUE_MIGRATED;
	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;
	activate_task(rq, p, en_flags);
	p->on_rq = TASK_ON_RQ_QUEUED;
	if (p->flags & PF_WQ_WORKER)
		wq_worker_waking_up(p, rq->cpu);
	ttwu_do_wakeup(rq, p, wake_flags);
}

/* The task is still queued (it has not left its CPU yet): make it
 * runnable again where it is. */
/* Hands rq->lock over to or from its caller: not checked. */
static int ttwu_remote(struct task_struct *p, int wake_flags)
	__no_thread_safety_analysis
{
	struct rq_flags rf;
	struct rq *rq;
	int ret = 0;

	rq = __task_rq_lock(p, &rf);
	if (task_on_rq_queued(p)) {
		update_rq_clock(rq);
		ttwu_do_wakeup(rq, p, wake_flags);
		ret = 1;
	}
	raw_spin_unlock(&rq->lock);
	return ret;
}

void sched_ttwu_pending(void)
{
	struct rq *rq = this_rq();
	struct llist_node *llist = llist_del_all(&rq->wake_list);
	unsigned long flags;

	if (!llist)
		return;
	raw_spin_lock_irqsave(&rq->lock, flags);
	while (llist) {
		struct task_struct *p = container_of(llist, struct task_struct, wake_entry);
		int wake_flags = p->sched_remote_wakeup ? WF_MIGRATED : 0;

		llist = llist_next(llist);
		ttwu_do_activate(rq, p, wake_flags);
	}
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

static void ttwu_queue_remote(struct task_struct *p, int cpu, int wake_flags)
{
	struct rq *rq = cpu_rq(cpu);

	p->sched_remote_wakeup = !!(wake_flags & WF_MIGRATED);
	if (llist_add(&p->wake_entry, &rq->wake_list)) {
		if (!set_nr_if_polling(rq->idle))
			smp_send_reschedule(cpu);
	}
}

static void ttwu_queue(struct task_struct *p, int cpu, int wake_flags)
{
	struct rq *rq = cpu_rq(cpu);

	if (sched_feat(TTWU_QUEUE) && !cpus_share_cache(smp_processor_id(), cpu)) {
		(void)sched_clock_cpu(cpu);
		ttwu_queue_remote(p, cpu, wake_flags);
		return;
	}
	raw_spin_lock(&rq->lock);
	ttwu_do_activate(rq, p, wake_flags);
	raw_spin_unlock(&rq->lock);
}

static inline int select_task_rq(struct task_struct *p, int cpu, int sd_flags, int wake_flags)
{
	if (p->nr_cpus_allowed > 1)
		cpu = p->sched_class->select_task_rq(p, cpu, sd_flags, wake_flags);
	else
		cpu = cpumask_any(&p->cpus_allowed);

	if (unlikely(!cpumask_test_cpu(cpu, &p->cpus_allowed) || !cpu_online(cpu)))
		cpu = select_fallback_rq(task_cpu(p), p);
	return cpu;
}

int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	unsigned long flags;
	int cpu, success = 0;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	if (!(p->state & (long)state))
		goto out;

	success = 1;
	cpu = task_cpu(p);

	/* Pairs with the dequeue in __schedule. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (p->on_rq && ttwu_remote(p, wake_flags))
		goto stat;

	/* Dequeued, but its CPU may still be switching away from it. */
	while (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE))
		cpu_relax();

	p->sched_contributes_to_load = task_contributes_to_load(p);
	p->state = TASK_WAKING;

	cpu = select_task_rq(p, p->wake_cpu, SD_BALANCE_WAKE, wake_flags);
	if (task_cpu(p) != cpu) {
		wake_flags |= WF_MIGRATED;
		set_task_cpu(p, (unsigned int)cpu);
	}
	ttwu_queue(p, cpu, wake_flags);
stat:
	ttwu_stat(p, cpu, wake_flags);
out:
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return success;
}

/* Takes or releases rq->lock on some paths only: not checked. */
void try_to_wake_up_local(struct task_struct *p)
	__no_thread_safety_analysis
{
	struct rq *rq = task_rq(p);

	if (WARN_ON_ONCE(rq != this_rq()) || WARN_ON_ONCE(p == current))
		return;

	if (!raw_spin_trylock(&p->pi_lock)) {
		raw_spin_unlock(&rq->lock);
		raw_spin_lock(&p->pi_lock);
		raw_spin_lock(&rq->lock);
	}
	if (!(p->state & TASK_NORMAL))
		goto out;
	if (!task_on_rq_queued(p)) {
		activate_task(rq, p, ENQUEUE_WAKEUP);
		p->on_rq = TASK_ON_RQ_QUEUED;
		if (p->flags & PF_WQ_WORKER)
			wq_worker_waking_up(p, rq->cpu);
	}
	ttwu_do_wakeup(rq, p, 0);
	ttwu_stat(p, smp_processor_id(), 0);
out:
	raw_spin_unlock(&p->pi_lock);
}

int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TASK_NORMAL, 0);
}

int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

int default_wake_function(wait_queue_t *curr, unsigned mode, int wake_flags, void *key)
{
	return try_to_wake_up((struct task_struct *)curr->private_, mode, wake_flags);
}

void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	struct wake_q_node *expected = nullptr;

	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		return;
	get_task_struct(task);
	*head->lastp = node;
	head->lastp = &node->next;
}

void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;

	while (node != WAKE_Q_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_q);

		node = node->next;
		__atomic_store_n(&task->wake_q.next, (struct wake_q_node *)nullptr,
				 __ATOMIC_SEQ_CST);
		wake_up_process(task);
		put_task_struct(task);
	}
}

/* ------------------------------------------------------------ new tasks */

void __sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	p->se.cfs_rq = nullptr;
	memset(&p->se.statistics, 0, sizeof(p->se.statistics));

	RB_CLEAR_NODE(&p->dl.rb_node);
	init_dl_task_timer(&p->dl);
	__dl_clear_params(p);

	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.timeout = 0;
	p->rt.time_slice = sysctl_sched_rr_timeslice;
	p->rt.on_rq = 0;
	p->rt.on_list = 0;
	init_numa_balancing(clone_flags, p);

	INIT_HLIST_HEAD(&p->preempt_notifiers);
}

int sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	unsigned long flags;
	int cpu = smp_processor_id();

	__sched_fork(clone_flags, p);
	p->state = TASK_NEW;
	p->prio = current->normal_prio;

	if (unlikely(p->sched_reset_on_fork)) {
		if (dl_policy((int)p->policy) || rt_policy((int)p->policy)) {
			p->policy = SCHED_NORMAL;
			p->static_prio = NICE_TO_PRIO(0);
			p->rt_priority = 0;
		} else if (PRIO_TO_NICE(p->static_prio) < 0) {
			p->static_prio = NICE_TO_PRIO(0);
		}
		p->prio = p->normal_prio = p->static_prio;
		set_load_weight(p);
		p->sched_reset_on_fork = 0;
	}

	if (dl_prio(p->prio))
		return -EAGAIN;
	else if (rt_prio(p->prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;

	init_entity_runnable_average(&p->se);

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	__set_task_cpu(p, (unsigned int)cpu);
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);

	memset(&p->sched_info, 0, sizeof(p->sched_info));
	p->on_cpu = 0;
	plist_node_init(&p->pushable_tasks, MAX_PRIO);
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
	return 0;
}

/* The run queue is the one __task_rq_lock found at run time: not checked. */
void wake_up_new_task(struct task_struct *p)
	__no_thread_safety_analysis
{
	struct rq_flags rf;
	struct rq *rq;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	p->state = TASK_RUNNING;
	__set_task_cpu(p, (unsigned int)select_task_rq(p, task_cpu(p), SD_BALANCE_FORK, 0));
	rq = __task_rq_lock(p, &rf);
	post_init_entity_util_avg(&p->se);
	activate_task(rq, p, 0);
	p->on_rq = TASK_ON_RQ_QUEUED;
	check_preempt_curr(rq, p, WF_FORK);
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);
	task_rq_unlock(rq, p, &rf);
}

void sched_exec(void)
{
	struct task_struct *p = current;
	struct migration_arg arg;
	unsigned long flags;
	int dest_cpu;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	dest_cpu = p->sched_class->select_task_rq(p, task_cpu(p), SD_BALANCE_EXEC, 0);
	if (dest_cpu == smp_processor_id() || !cpu_active(dest_cpu)) {
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
		return;
	}
	arg.task = p;
	arg.dest_cpu = dest_cpu;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	stop_one_cpu(task_cpu(p), migration_cpu_stop, &arg);
}

/* ----------------------------------------------------------------- idle */

void init_idle(struct task_struct *idle, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&idle->pi_lock, flags);
	raw_spin_lock(&rq->lock);

	__sched_fork(0, idle);
	idle->state = TASK_RUNNING;
	idle->se.exec_start = sched_clock();
	idle->flags |= PF_IDLE;

	{
		struct cpumask only;

		cpumask_clear(&only);
		cpumask_set_cpu((unsigned int)cpu, &only);
		set_cpus_allowed_common(idle, &only);
	}
	__set_task_cpu(idle, (unsigned int)cpu);

	rq->curr = rq->idle = idle;
	idle->on_rq = TASK_ON_RQ_QUEUED;
	idle->on_cpu = 1;
	raw_spin_unlock(&rq->lock);
	raw_spin_unlock_irqrestore(&idle->pi_lock, flags);

	per_cpu(__preempt_count, cpu) = (int)PREEMPT_ENABLED;
	idle->sched_class = &idle_sched_class;
	ftrace_graph_init_idle_task(idle, cpu);
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", INIT_TASK_COMM, cpu);
}

void init_idle_bootup_task(struct task_struct *idle)
{
	idle->sched_class = &idle_sched_class;
}

void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	struct task_struct *old_stop = cpu_rq(cpu)->stop;

	if (stop) {
		struct sched_param param = { MAX_RT_PRIO - 1 };

		sched_setscheduler_nocheck(stop, SCHED_FIFO, &param);
		stop->sched_class = &stop_sched_class;
	}
	cpu_rq(cpu)->stop = stop;
	if (old_stop)
		old_stop->sched_class = &rt_sched_class;
}

void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask)
{
	cpumask_copy(&p->cpus_allowed, new_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(new_mask);
}

/* ------------------------------------------------------------ start-up */

/* Runs before any other CPU or task: nobody else can take a queue's lock. */
void __init sched_init(void)
	__no_thread_safety_analysis
{
	unsigned long alloc_size;
	int i;

	for (i = 0; i < WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(bit_wait_table + i);

	alloc_size = 2 * (unsigned long)nr_cpu_ids * sizeof(void **);
	{
		void **ptr = (void **)kzalloc(alloc_size, GFP_NOWAIT);

		if (!ptr)
			panic("sched_init: no memory for the root task group\n");
		root_task_group.se = (struct sched_entity **)ptr;
		root_task_group.cfs_rq = (struct cfs_rq **)(ptr + nr_cpu_ids);
	}

	{
		u64 period = (u64)sysctl_sched_rt_period * 1000;
		u64 runtime = sysctl_sched_rt_runtime < 0 ? RUNTIME_INF :
				(u64)sysctl_sched_rt_runtime * 1000;

		init_rt_bandwidth(&def_rt_bandwidth, period, runtime);
		init_dl_bandwidth(&def_dl_bandwidth, period, runtime);
	}
	init_rootdomain(&def_root_domain);

	sched_init_task_groups();

	for_each_possible_cpu(i) {
		struct rq *rq = cpu_rq(i);

		raw_spin_lock_init(&rq->lock);
		rq->nr_running = 0;
		rq->calc_load_active = 0;
		rq->calc_load_update = jiffies + LOAD_FREQ;
		init_cfs_rq(&rq->cfs);
		init_rt_rq(&rq->rt);
		init_dl_rq(&rq->dl);
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		init_tg_cfs_entry(&root_task_group, &rq->cfs, nullptr, i, nullptr);
		rq->rt.rt_runtime = def_rt_bandwidth.rt_runtime;
		for (int j = 0; j < 5; j++)
			rq->cpu_load[j] = 0;
		rq->sd = nullptr;
		rq->rd = nullptr;
		rq->cpu_capacity = rq->cpu_capacity_orig = SCHED_CAPACITY_SCALE;
		rq->balance_callback = nullptr;
		rq->active_balance = 0;
		rq->next_balance = jiffies;
		rq->push_cpu = 0;
		rq->cpu = i;
		rq->online = 0;
		rq->idle_stamp = 0;
		rq->avg_idle = 2 * (u64)sysctl_sched_migration_cost;
		rq->max_idle_balance_cost = sysctl_sched_migration_cost;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		rq_attach_root(rq, &def_root_domain);
		rq->nohz_flags = 0;
		rq->last_load_update_tick = jiffies;
		rq->hrtick_csd_pending = 0;
		rq->nr_iowait.set_relaxed(0);
		init_llist_head(&rq->wake_list);
	}

	set_load_weight(&init_task);

	init_mm.mm_count.inc_relaxed();
	enter_lazy_tlb(&init_mm, current);

	init_idle(current, smp_processor_id());

	calc_load_update = jiffies + LOAD_FREQ;
	/* CPU 0 can only come back after going down (cpu0_hotplug) if its
	 * idle task is on record. */
	idle_thread_set_boot_cpu();
	this_rq()->age_stamp = sched_clock_cpu(smp_processor_id());

	init_sched_fair_class();
	init_schedstats();
	scheduler_running = 1;
}

KOVRA_END_DECLS
