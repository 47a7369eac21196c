/* The CPUs a task may run on and everything that moves a task to another
 * CPU outside wake-up placement: affinity changes, the stopper-driven move
 * of a running task, the move of a queued one, the last-resort CPU, and
 * the scheduler's steps when CPUs come and go. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/irqflags.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/cpuset.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/stop_machine.h>
#include <kovra/hrtimer.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <asm/mmu.h>
#include <asm/tlbflush.h>
#include "sched.h"

KOVRA_BEGIN_DECLS

/* Called with p's queue locked, which it names as task_rq(p): not checked. */
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
	__no_thread_safety_analysis
{
	struct rq *rq = task_rq(p);
	struct sched_change c = sched_change_begin(rq, p, DEQUEUE_SAVE);

	p->sched_class->set_cpus_allowed(p, new_mask);
	sched_change_end(rq, p, c, ENQUEUE_RESTORE);
}

/* Moves a queued task to new_cpu; returns the new run queue, locked.
 * Not checked by the analysis. */
struct rq *move_queued_task(struct rq *rq, struct task_struct *p, int new_cpu)
	__no_thread_safety_analysis
{
	p->on_rq = TASK_ON_RQ_MIGRATING;
	deactivate_task(rq, p, 0);
	set_task_cpu(p, (unsigned int)new_cpu);
	raw_spin_unlock(&rq->lock);

	rq = cpu_rq(new_cpu);
	raw_spin_lock(&rq->lock);
	BUG_ON((int)task_cpu(p) != new_cpu);
	activate_task(rq, p, 0);
	p->on_rq = TASK_ON_RQ_QUEUED;
	check_preempt_curr(rq, p, 0);
	return rq;
}

struct rq *__migrate_task(struct rq *rq, struct task_struct *p, int dest_cpu)
{
	if (unlikely(!cpu_active((unsigned int)dest_cpu)))
		return rq;
	if (!cpumask_test_cpu((unsigned int)dest_cpu, &p->cpus_allowed))
		return rq;
	return move_queued_task(rq, p, dest_cpu);
}

/* Runs in the stopper of the CPU the task was on, so the task is not
 * running while it moves. */
int migration_cpu_stop(void *data)
{
	struct migration_arg *arg = (struct migration_arg *)data;
	struct task_struct *p = arg->task;
	struct rq *rq = this_rq();

	local_irq_disable();
	sched_ttwu_pending();

	raw_spin_lock(&p->pi_lock);
	raw_spin_lock(&rq->lock);
	if (task_rq(p) == rq) {
		if (task_on_rq_queued(p))
			rq = __migrate_task(rq, p, arg->dest_cpu);
		else
			p->wake_cpu = arg->dest_cpu;
	}
	raw_spin_unlock(&rq->lock);
	raw_spin_unlock(&p->pi_lock);
	local_irq_enable();
	return 0;
}

int __set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask, bool check)
{
	const struct cpumask *cpu_valid_mask = cpu_active_mask;
	unsigned int dest_cpu;
	struct rq_flags rf;
	struct rq *rq;
	int ret = 0;

	rq = task_rq_lock(p, &rf);

	if (p->flags & PF_KTHREAD)
		cpu_valid_mask = cpu_online_mask;

	if (check && (p->flags & PF_NO_SETAFFINITY)) {
		ret = -EINVAL;
		goto out;
	}
	if (cpumask_equal(&p->cpus_allowed, new_mask))
		goto out;
	if (!cpumask_intersects(new_mask, cpu_valid_mask)) {
		ret = -EINVAL;
		goto out;
	}

	do_set_cpus_allowed(p, new_mask);

	if (p->flags & PF_KTHREAD) {
		/* A kernel thread bound to CPUs that are online but not yet
		 * active is expected only for per-CPU threads. */
		WARN_ON_ONCE(cpumask_intersects(new_mask, cpu_online_mask) &&
			     !cpumask_intersects(new_mask, cpu_active_mask) &&
			     p->nr_cpus_allowed != 1);
	}

	if (cpumask_test_cpu(task_cpu(p), new_mask))
		goto out;

	dest_cpu = cpumask_any_and(cpu_valid_mask, new_mask);
	if (task_running(rq, p) || p->state == TASK_WAKING) {
		struct migration_arg arg = { p, (int)dest_cpu };

		task_rq_unlock(rq, p, &rf);
		stop_one_cpu(task_cpu(p), migration_cpu_stop, &arg);
		return 0;
	} else if (task_on_rq_queued(p)) {
		rq = move_queued_task(rq, p, (int)dest_cpu);
	}
out:
	task_rq_unlock(rq, p, &rf);
	return ret;
}

int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	return __set_cpus_allowed_ptr(p, new_mask, false);
}
EXPORT_SYMBOL_GPL(set_cpus_allowed_ptr);

/* ------------------------------------------------------ swapping tasks */

struct migration_swap_arg {
	struct task_struct *src_task, *dst_task;
	int src_cpu, dst_cpu;
};

static void double_pi_lock(struct task_struct *a, struct task_struct *b)
	__acquires(a->pi_lock) __acquires(b->pi_lock)
{
	if (a > b)
		swap(a, b);
	raw_spin_lock(&a->pi_lock);
	raw_spin_lock(&b->pi_lock);
}

static void double_pi_unlock(struct task_struct *a, struct task_struct *b)
	__releases(a->pi_lock) __releases(b->pi_lock)
{
	raw_spin_unlock(&a->pi_lock);
	raw_spin_unlock(&b->pi_lock);
}

/* Called with both queues locked by its caller, which found them at run time:
 * not checked. */
static void __migrate_swap_task(struct task_struct *p, int cpu)
	__no_thread_safety_analysis
{
	if (task_on_rq_queued(p)) {
		struct rq *src_rq = task_rq(p), *dst_rq = cpu_rq(cpu);

		p->on_rq = TASK_ON_RQ_MIGRATING;
		deactivate_task(src_rq, p, 0);
		set_task_cpu(p, (unsigned int)cpu);
		activate_task(dst_rq, p, 0);
		p->on_rq = TASK_ON_RQ_QUEUED;
		check_preempt_curr(dst_rq, p, 0);
	} else {
		/* Its next wake-up starts from there. */
		p->wake_cpu = cpu;
	}
}

/* Runs on both CPUs at once with interrupts off (stop_two_cpus). */
static int migrate_swap_stop(void *data)
{
	struct migration_swap_arg *arg = (struct migration_swap_arg *)data;
	struct rq *src_rq, *dst_rq;
	int ret = -EAGAIN;

	if (!cpu_active((unsigned int)arg->src_cpu) || !cpu_active((unsigned int)arg->dst_cpu))
		return -EAGAIN;

	src_rq = cpu_rq(arg->src_cpu);
	dst_rq = cpu_rq(arg->dst_cpu);

	double_pi_lock(arg->src_task, arg->dst_task);
	double_rq_lock(src_rq, dst_rq);

	if (task_cpu(arg->dst_task) != arg->dst_cpu ||
	    task_cpu(arg->src_task) != arg->src_cpu)
		goto unlock;
	if (!cpumask_test_cpu((unsigned int)arg->dst_cpu, &arg->src_task->cpus_allowed) ||
	    !cpumask_test_cpu((unsigned int)arg->src_cpu, &arg->dst_task->cpus_allowed))
		goto unlock;

	__migrate_swap_task(arg->src_task, arg->dst_cpu);
	__migrate_swap_task(arg->dst_task, arg->src_cpu);
	ret = 0;
unlock:
	double_rq_unlock(src_rq, dst_rq);
	double_pi_unlock(arg->src_task, arg->dst_task);
	return ret;
}

int migrate_swap(struct task_struct *cur, struct task_struct *p)
{
	struct migration_swap_arg arg;

	arg.src_task = cur;
	arg.src_cpu = (int)task_cpu(cur);
	arg.dst_task = p;
	arg.dst_cpu = (int)task_cpu(p);

	if (arg.src_cpu == arg.dst_cpu)
		return -EINVAL;
	if (!cpu_active((unsigned int)arg.src_cpu) || !cpu_active((unsigned int)arg.dst_cpu))
		return -EINVAL;
	if (!cpumask_test_cpu((unsigned int)arg.dst_cpu, &cur->cpus_allowed) ||
	    !cpumask_test_cpu((unsigned int)arg.src_cpu, &p->cpus_allowed))
		return -EINVAL;

	return stop_two_cpus((unsigned int)arg.dst_cpu, (unsigned int)arg.src_cpu,
			     migrate_swap_stop, &arg);
}

int migrate_task_to(struct task_struct *p, int target_cpu)
{
	struct migration_arg arg = { p, target_cpu };
	int curr_cpu = (int)task_cpu(p);

	if (curr_cpu == target_cpu)
		return 0;
	if (!cpumask_test_cpu((unsigned int)target_cpu, &p->cpus_allowed))
		return -EINVAL;
	stop_one_cpu((unsigned int)curr_cpu, migration_cpu_stop, &arg);
	return 0;
}

/* The queue comes locked from task_rq_lock: a lock returned, not checked. */
void sched_setnuma(struct task_struct *p, int nid)
	__no_thread_safety_analysis
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	struct sched_change c = sched_change_begin(rq, p, DEQUEUE_SAVE);

	p->numa_preferred_nid = nid;
	sched_change_end(rq, p, c, ENQUEUE_RESTORE);
	task_rq_unlock(rq, p, &rf);
}

/* ------------------------------------------ deadline checks for cpusets */

int cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial)
{
	struct dl_bw *cur_dl_b;
	unsigned long flags;
	int ret = 1;

	if (cpumask_empty(cur))
		return ret;

	rcu_read_lock_sched();
	cur_dl_b = dl_bw_of((int)cpumask_first(cur));
	raw_spin_lock_irqsave(&cur_dl_b->lock, flags);
	if (__dl_overflow(cur_dl_b, (int)cpumask_weight(trial), 0, 0))
		ret = 0;
	raw_spin_unlock_irqrestore(&cur_dl_b->lock, flags);
	rcu_read_unlock_sched();
	return ret;
}

int task_can_attach(struct task_struct *p, const struct cpumask *cs_cpus_allowed)
{
	unsigned int dest_cpu;
	unsigned long flags;
	struct dl_bw *dl_b;
	bool overflow;
	int cpus;

	if (p->flags & PF_NO_SETAFFINITY)
		return -EINVAL;
	if (!dl_task(p) || cpumask_intersects(&task_rq(p)->rd->span, cs_cpus_allowed))
		return 0;

	dest_cpu = cpumask_any_and(cpu_active_mask, cs_cpus_allowed);
	if (dest_cpu >= (unsigned int)nr_cpu_ids)
		return -EBUSY;
	rcu_read_lock_sched();
	dl_b = dl_bw_of((int)dest_cpu);
	raw_spin_lock_irqsave(&dl_b->lock, flags);
	cpus = dl_bw_cpus((int)dest_cpu);
	overflow = __dl_overflow(dl_b, cpus, 0, p->dl.dl_bw);
	if (!overflow)
		dl_b->total_bw += p->dl.dl_bw;	/* the old domain's share goes later */
	raw_spin_unlock_irqrestore(&dl_b->lock, flags);
	rcu_read_unlock_sched();
	return overflow ? -EBUSY : 0;
}

/* ------------------------------------------- waiting for a task to leave */

unsigned long wait_task_inactive(struct task_struct *p, long match_state)
{
	for (;;) {
		struct rq_flags rf;
		unsigned long ncsw;
		bool running, queued;
		struct rq *rq;

		/* Cheap spin while it is still on a CPU, without the locks. */
		while (READ_ONCE(p->on_cpu)) {
			if (match_state && unlikely(READ_ONCE(p->state) != match_state))
				return 0;
			cpu_relax();
		}

		rq = task_rq_lock(p, &rf);
		running = task_running(rq, p);
		queued = task_on_rq_queued(p);
		ncsw = 0;
		if (!match_state || p->state == match_state)
			ncsw = p->nvcsw | LONG_MIN;
		task_rq_unlock(rq, p, &rf);

		if (unlikely(!ncsw))
			return 0;
		if (unlikely(running)) {
			cpu_relax();
			continue;
		}
		if (unlikely(queued)) {
			/* Preempted after setting its state: it needs a turn to
			 * reach its schedule(); look again a tick later. */
			ktime_t to = NSEC_PER_SEC / HZ;

			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule_hrtimeout(&to, HRTIMER_MODE_REL);
			continue;
		}
		return ncsw;
	}
}

/* The last resort when a task's CPU went away: a CPU of the node, any CPU
 * it may use, then its cpuset's CPUs, then every possible CPU. */
int select_fallback_rq(int cpu, struct task_struct *p)
{
	int nid = cpu_to_node(cpu);
	const struct cpumask *nodemask = nullptr;
	enum { cpuset, possible, fail } state = cpuset;
	unsigned int dest_cpu;

	if (nid != -1) {
		nodemask = cpumask_of_node(nid);
		for_each_cpu(dest_cpu, nodemask) {
			if (!cpu_active(dest_cpu))
				continue;
			if (cpumask_test_cpu(dest_cpu, &p->cpus_allowed))
				return (int)dest_cpu;
		}
	}

	for (;;) {
		for_each_cpu(dest_cpu, &p->cpus_allowed) {
			if (!(p->flags & PF_KTHREAD) && !cpu_active(dest_cpu))
				continue;
			if (!cpu_online(dest_cpu))
				continue;
			goto out;
		}
		switch (state) {
		case cpuset:
			cpuset_cpus_allowed_fallback(p);
			state = possible;
			break;
		case possible:
			do_set_cpus_allowed(p, cpu_possible_mask);
			state = fail;
			break;
		case fail:
			BUG();
			break;
		}
	}
out:
	if (state != cpuset) {
		if (p->mm && printk_ratelimit())
			printk_deferred("process %d (%s) no longer affine to cpu%d\n",
					task_pid_nr(p), p->comm, cpu);
	}
	return (int)dest_cpu;
}

/* ------------------------------------------------ CPU hotplug steps */

int sched_cpu_starting(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	rq->age_stamp = sched_clock_cpu((int)cpu);
	rq->calc_load_update = calc_load_update;
	update_max_interval();
	return 0;
}

void set_rq_online(struct rq *rq)
{
	const struct sched_class *class_;

	if (rq->online)
		return;
	cpumask_set_cpu((unsigned int)rq->cpu, &rq->rd->online);
	rq->online = 1;
	for_each_class(class_) {
		if (class_->rq_online)
			class_->rq_online(rq);
	}
}

void set_rq_offline(struct rq *rq)
{
	const struct sched_class *class_;

	if (!rq->online)
		return;
	for_each_class(class_) {
		if (class_->rq_offline)
			class_->rq_offline(rq);
	}
	cpumask_clear_cpu((unsigned int)rq->cpu, &rq->rd->online);
	rq->online = 0;
}

/* CPUs taken down for a suspend that have not come back yet. */
static int num_cpus_frozen;

int sched_cpu_activate(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	set_cpu_active(cpu, true);

	if (sched_smp_initialized) {
		sched_domains_numa_masks_set(cpu);
		/* After a resume only the last CPU back rebuilds the real
		 * partitions; until then one default partition will do. */
		if (cpuhp_tasks_frozen && num_cpus_frozen && --num_cpus_frozen)
			partition_sched_domains(1, nullptr, nullptr);
		else
			cpuset_update_active_cpus(true);
	}

	raw_spin_lock_irqsave(&rq->lock, flags);
	if (rq->rd) {
		BUG_ON(!cpumask_test_cpu(cpu, &rq->rd->span));
		set_rq_online(rq);
	}
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	update_max_interval();
	return 0;
}

/* The admitted deadline bandwidth of the CPU's root domain no longer
 * fits its remaining active CPUs. */
static bool dl_cpu_busy(unsigned int cpu)
{
	struct dl_bw *dl_b = dl_bw_of((int)cpu);
	unsigned long flags;
	bool overflow;

	raw_spin_lock_irqsave(&dl_b->lock, flags);
	overflow = __dl_overflow(dl_b, dl_bw_cpus((int)cpu), 0, 0);
	raw_spin_unlock_irqrestore(&dl_b->lock, flags);
	return overflow;
}

int sched_cpu_deactivate(unsigned int cpu)
{
	set_cpu_active(cpu, false);
	/* Every user of the active mask sees the change before we go on. */
	synchronize_sched();

	if (!cpuhp_tasks_frozen && dl_cpu_busy(cpu)) {
		set_cpu_active(cpu, true);
		return -EBUSY;
	}
	if (sched_smp_initialized) {
		if (!cpuhp_tasks_frozen) {
			cpuset_update_active_cpus(false);
		} else {
			num_cpus_frozen++;
			partition_sched_domains(1, nullptr, nullptr);
		}
		sched_domains_numa_masks_clear(cpu);
	}
	return 0;
}

/* A task that is never picked: the previous task of the class walk while
 * a dying run queue is drained. */
static void put_prev_task_fake(struct rq *rq, struct task_struct *prev) {}

static const struct sched_class fake_sched_class = {
	.next = nullptr,
	.enqueue_task = nullptr,
	.dequeue_task = nullptr,
	.yield_task = nullptr,
	.yield_to_task = nullptr,
	.check_preempt_curr = nullptr,
	.pick_next_task = nullptr,
	.put_prev_task = put_prev_task_fake,
	.select_task_rq = nullptr,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = nullptr,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.set_curr_task = nullptr,
	.task_tick = nullptr,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = nullptr,
	.prio_changed = nullptr,
	.get_rr_interval = nullptr,
	.update_curr = nullptr,
	.task_change_group = nullptr,
};

static struct task_struct fake_task;

static struct task_struct *pick_any_task(struct rq *rq, struct pin_cookie cookie)
{
	const struct sched_class *class_;
	struct task_struct *p;

again:
	for_each_class(class_) {
		p = class_->pick_next_task(rq, &fake_task, cookie);
		if (p == RETRY_TASK)
			goto again;
		if (p)
			return p;
	}
	BUG();
}

/* Moves every task off a dying CPU's run queue; the stopper that runs this
 * stays. */
/* Drops and retakes rq->lock inside its loop: not checked. */
static void migrate_tasks(struct rq *dead_rq)
	__no_thread_safety_analysis
{
	struct rq *rq = dead_rq;
	struct task_struct *next, *stop = rq->stop;
	struct pin_cookie cookie = {};
	int dest_cpu;

	fake_task.prio = MAX_PRIO + 1;
	fake_task.sched_class = &fake_sched_class;

	/* The stopper would be picked again and again: hide it. */
	rq->stop = nullptr;
	update_rq_clock(rq);

	for (;;) {
		if (rq->nr_running == 1)
			break;

		next = pick_any_task(rq, cookie);
		next->sched_class->put_prev_task(rq, next);

		raw_spin_unlock(&rq->lock);
		raw_spin_lock(&next->pi_lock);
		raw_spin_lock(&rq->lock);

		if (WARN_ON_ONCE(task_rq(next) != rq || !task_on_rq_queued(next))) {
			raw_spin_unlock(&next->pi_lock);
			continue;
		}

		dest_cpu = select_fallback_rq((int)dead_rq->cpu, next);
		rq = __migrate_task(rq, next, dest_cpu);
		if (rq != dead_rq) {
			raw_spin_unlock(&rq->lock);
			rq = dead_rq;
			raw_spin_lock(&rq->lock);
		}
		raw_spin_unlock(&next->pi_lock);
	}
	rq->stop = stop;
}

int sched_cpu_dying(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	long delta;

	sched_ttwu_pending();
	raw_spin_lock_irqsave(&rq->lock, flags);
	if (rq->rd) {
		BUG_ON(!cpumask_test_cpu(cpu, &rq->rd->span));
		set_rq_offline(rq);
	}
	migrate_tasks(rq);
	raw_spin_unlock_irqrestore(&rq->lock, flags);

	delta = calc_load_fold_active(rq, 1);
	if (delta)
		calc_load_tasks.add(delta);
	update_max_interval();
	nohz_balance_exit_idle(cpu);
	return 0;
}

/* The boot CPU never passes through sched_cpu_starting: its run queue
 * samples the load on the global schedule from the start. */
static int __init migration_init(void)
{
	this_rq()->calc_load_update = calc_load_update;
	update_max_interval();
	return 0;
}
early_initcall(migration_init);

/* The dying CPU's idle task gives back the address space it borrowed. */
void idle_task_exit(void)
{
	struct mm_struct *mm = current->active_mm;

	BUG_ON(cpu_online((unsigned int)smp_processor_id()));

	if (mm != &init_mm) {
		switch_mm_irqs_off(mm, &init_mm, current);
		current->active_mm = &init_mm;
		mmdrop(mm);
	}
}

KOVRA_END_DECLS
