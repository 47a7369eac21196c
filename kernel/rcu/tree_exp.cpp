/* Expedited grace periods of the sched flavour: every CPU that may be
 * inside a read-side section is interrupted instead of waited for.
 * Concurrent requests merge through a sequence counter and a funnel of
 * per-node request numbers, so one expedited grace period serves every
 * caller that asked before it started. */
#include "rcu.h"

#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>

KOVRA_BEGIN_DECLS

static bool rcu_exp_gp_seq_done(struct rcu_state *rsp, unsigned long s)
{
	return rcu_seq_done(&rsp->expedited_sequence, s);
}

unsigned long rcu_exp_batches_completed(void)
{
	return rcu_sched_state.expedited_sequence;
}
EXPORT_SYMBOL_GPL(rcu_exp_batches_completed);

unsigned long rcu_exp_batches_completed_sched(void)
{
	return rcu_sched_state.expedited_sequence;
}
EXPORT_SYMBOL_GPL(rcu_exp_batches_completed_sched);

void rcu_exp_init_node(struct rcu_node *rnp)
{
	spin_lock_init(&rnp->exp_lock);
	rnp->exp_seq_rq = 0;
	for (int i = 0; i < 4; i++)
		init_waitqueue_head(&rnp->exp_wq[i]);
}

/* --------------------------------------------------------- masks */

/* New CPUs since the last expedited grace period join the masks. */
static void sync_exp_reset_tree_hotplug(struct rcu_state *rsp)
{
	bool done;
	unsigned long flags;
	unsigned long mask, oldmask;
	int ncpus = READ_ONCE(rsp->ncpus);
	struct rcu_node *rnp, *rnp_up;

	if (rsp->ncpus_snap == ncpus)
		return;
	rsp->ncpus_snap = ncpus;

	rcu_for_each_leaf_node(rsp, rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->expmaskinit == rnp->expmaskinitnext) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			continue;
		}
		oldmask = rnp->expmaskinit;
		rnp->expmaskinit = rnp->expmaskinitnext;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		if (oldmask)
			continue;

		/* First CPU of this leaf: tell the ancestors. */
		mask = rnp->grpmask;
		rnp_up = rnp->parent;
		done = false;
		while (rnp_up) {
			raw_spin_lock_irqsave(&rnp_up->lock, flags);
			if (rnp_up->expmaskinit)
				done = true;
			rnp_up->expmaskinit |= mask;
			raw_spin_unlock_irqrestore(&rnp_up->lock, flags);
			if (done)
				break;
			mask = rnp_up->grpmask;
			rnp_up = rnp_up->parent;
		}
	}
}

static void sync_exp_reset_tree(struct rcu_state *rsp)
{
	unsigned long flags;
	struct rcu_node *rnp;

	sync_exp_reset_tree_hotplug(rsp);
	rcu_for_each_node_breadth_first(rsp, rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		WARN_ON_ONCE(rnp->expmask);
		rnp->expmask = rnp->expmaskinit;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

static bool sync_rcu_preempt_exp_done(struct rcu_node *rnp)
{
	return rnp->exp_tasks == nullptr && READ_ONCE(rnp->expmask) == 0;
}

/* ------------------------------------------------------- reporting */

/* rnp is locked (flags saved); releases it; not checked. */
static void __rcu_report_exp_rnp(struct rcu_state *rsp, struct rcu_node *rnp, bool wake,
				 unsigned long flags)
	__no_thread_safety_analysis
{
	unsigned long mask;

	for (;;) {
		if (!sync_rcu_preempt_exp_done(rnp)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		if (rnp->parent == nullptr) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			if (wake) {
				rcu_mb();
				swake_up(&rsp->expedited_wq);
			}
			return;
		}
		mask = rnp->grpmask;
		raw_spin_unlock(&rnp->lock);
		rnp = rnp->parent;
		raw_spin_lock(&rnp->lock);
		WARN_ON_ONCE(!(rnp->expmask & mask));
		rnp->expmask &= ~mask;
	}
}

/* Takes or releases rnp->lock on some paths only: not checked. */
void rcu_report_exp_cpu_mult(struct rcu_state *rsp, struct rcu_node *rnp, unsigned long mask,
			     bool wake)
	__no_thread_safety_analysis
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (!(rnp->expmask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	rnp->expmask &= ~mask;
	__rcu_report_exp_rnp(rsp, rnp, wake, flags);
}

void rcu_report_exp_rdp(struct rcu_state *rsp, struct rcu_data *rdp, bool wake)
{
	rcu_report_exp_cpu_mult(rsp, rdp->mynode, rdp->grpmask, wake);
}

/* -------------------------------------------------------- funnel */

static void rcu_exp_wait_done(struct rcu_state *rsp, wait_queue_head_t *wq, unsigned long s)
{
	DEFINE_WAIT(wait);

	for (;;) {
		prepare_to_wait(wq, &wait, TASK_UNINTERRUPTIBLE);
		if (rcu_exp_gp_seq_done(rsp, s))
			break;
		schedule();
	}
	finish_wait(wq, &wait);
}

static bool sync_exp_work_done(struct rcu_state *rsp, atomic_long_t *stat, unsigned long s)
{
	if (rcu_exp_gp_seq_done(rsp, s)) {
		stat->inc_relaxed();
		rcu_mb();
		return true;
	}
	return false;
}

/* True when someone else's expedited grace period covered s; otherwise
 * returns holding exp_mutex with the sequence started. */
static bool exp_funnel_lock(struct rcu_state *rsp, unsigned long s)
	__cond_acquires(false, rsp->exp_mutex) __no_thread_safety_analysis
{
	struct rcu_data *rdp = rcu_cpu_data(rsp, raw_smp_processor_id());
	struct rcu_node *rnp = rdp->mynode;
	struct rcu_node *rnp_root = &rsp->node[0];

	if (ULONG_CMP_LT(READ_ONCE(rnp->exp_seq_rq), s) &&
	    (rnp == rnp_root || ULONG_CMP_LT(READ_ONCE(rnp_root->exp_seq_rq), s)) &&
	    mutex_trylock(&rsp->exp_mutex))
		goto fastpath;

	for (; rnp != nullptr; rnp = rnp->parent) {
		if (sync_exp_work_done(rsp, &rdp->exp_workdone1, s))
			return true;
		spin_lock(&rnp->exp_lock);
		if (ULONG_CMP_GE(rnp->exp_seq_rq, s)) {
			/* Somebody runs a grace period that covers us. */
			spin_unlock(&rnp->exp_lock);
			rcu_exp_wait_done(rsp, &rnp->exp_wq[(s >> 1) & 0x3], s);
			rdp->exp_workdone2.inc_relaxed();
			return true;
		}
		rnp->exp_seq_rq = s;
		spin_unlock(&rnp->exp_lock);
	}
	mutex_lock(&rsp->exp_mutex);
fastpath:
	if (sync_exp_work_done(rsp, &rdp->exp_workdone3, s)) {
		mutex_unlock(&rsp->exp_mutex);
		return true;
	}
	rcu_seq_start(&rsp->expedited_sequence);
	return false;
}

/* ------------------------------------------------ interrupting CPUs */

void sync_sched_exp_handler(void *data)
{
	struct rcu_state *rsp = (struct rcu_state *)data;
	struct rcu_data *rdp = rcu_cpu_data(rsp, smp_processor_id());
	struct rcu_node *rnp = rdp->mynode;

	if (!(READ_ONCE(rnp->expmask) & rdp->grpmask) || rdp->cpu_no_qs.b.exp)
		return;
	if (this_cpu_ptr(&rcu_dynticks)->dynticks_nesting <= 1) {
		/* Interrupted idle at the outermost level: quiescent now. */
		rcu_report_exp_rdp(rsp, rdp, true);
		return;
	}
	/* Busy: report at the next context switch. */
	WRITE_ONCE(rdp->cpu_no_qs.b.exp, true);
	resched_cpu(smp_processor_id());
}

static void sync_rcu_exp_select_cpus(struct rcu_state *rsp, smp_call_func_t func)
{
	int cpu;
	unsigned long flags;
	unsigned long mask, mask_ofl_test, mask_ofl_ipi;
	int ret;
	struct rcu_node *rnp;

	sync_exp_reset_tree(rsp);
	rcu_for_each_leaf_node(rsp, rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);

		/* This CPU, idle ones and offline ones need no interrupt. */
		mask_ofl_test = 0;
		for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			struct rcu_data *rdp;

			if (!cpu_possible(cpu))
				continue;
			rdp = rcu_cpu_data(rsp, cpu);
			if (raw_smp_processor_id() == cpu ||
			    !(rcu_dynticks_snap(rdp->dynticks) & 0x1) ||
			    !(rnp->qsmaskinitnext & rdp->grpmask))
				mask_ofl_test |= rdp->grpmask;
		}
		mask_ofl_ipi = rnp->expmask & ~mask_ofl_test;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);

		for (cpu = rnp->grplo, mask = 1; cpu <= rnp->grphi; cpu++, mask <<= 1) {
			if (!(mask_ofl_ipi & mask))
				continue;
retry_ipi:
			ret = smp_call_function_single(cpu, func, rsp, 0);
			if (!ret) {
				mask_ofl_ipi &= ~mask;
				continue;
			}
			/* The CPU is going away. */
			raw_spin_lock_irqsave(&rnp->lock, flags);
			if ((rnp->qsmaskinitnext & mask) && (rnp->expmask & mask)) {
				raw_spin_unlock_irqrestore(&rnp->lock, flags);
				schedule_timeout_uninterruptible(1);
				goto retry_ipi;
			}
			if (!(rnp->expmask & mask))
				mask_ofl_ipi &= ~mask;
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
		}
		/* Offline CPUs count as quiescent. */
		mask_ofl_test |= mask_ofl_ipi;
		if (mask_ofl_test)
			rcu_report_exp_cpu_mult(rsp, rnp, mask_ofl_test, false);
	}
}

/* ------------------------------------------------------ wait and wake */

/* Waits up to timeout jiffies for the root to clear: > 0 when it did, 0
 * on timeout, -ERESTARTSYS when a signal cut the wait short. */
static long rcu_exp_wait_root(struct rcu_state *rsp, long timeout)
{
	DECLARE_SWAITQUEUE(wait);
	struct rcu_node *rnp_root = &rsp->node[0];
	long ret;

	for (;;) {
		prepare_to_swait(&rsp->expedited_wq, &wait, TASK_INTERRUPTIBLE);
		if (sync_rcu_preempt_exp_done(rnp_root)) {
			ret = timeout > 0 ? timeout : 1;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		if (timeout <= 0) {
			ret = 0;
			break;
		}
		timeout = schedule_timeout(timeout);
	}
	finish_swait(&rsp->expedited_wq, &wait);
	return ret;
}

static void synchronize_sched_expedited_wait(struct rcu_state *rsp)
{
	int cpu;
	unsigned long jiffies_stall, jiffies_start, mask;
	int ndetected;
	long ret;
	struct rcu_node *rnp;
	struct rcu_node *rnp_root = &rsp->node[0];

	jiffies_stall = rcu_jiffies_till_stall_check();
	jiffies_start = jiffies;

	for (;;) {
		ret = rcu_exp_wait_root(rsp, (long)jiffies_stall);
		if (ret > 0 || sync_rcu_preempt_exp_done(rnp_root))
			return;
		WARN_ON(ret < 0);
		if (rcu_cpu_stall_suppress)
			continue;
		if (sysctl_panic_on_rcu_stall)
			panic("RCU Stall\n");
		pr_err("INFO: %s detected expedited stalls on CPUs/tasks: {", rsp->name);
		ndetected = 0;
		rcu_for_each_leaf_node(rsp, rnp) {
			for (cpu = rnp->grplo, mask = 1; cpu <= rnp->grphi; cpu++, mask <<= 1) {
				if (!(rnp->expmask & mask))
					continue;
				ndetected++;
				pr_cont(" %d-%c%c%c", cpu, "O."[!!cpu_online(cpu)],
					"o."[!!(rnp->expmaskinit & mask)],
					"N."[!!(rnp->expmaskinitnext & mask)]);
			}
		}
		pr_cont(" } %lu jiffies s: %lu root: %#lx/%c\n", jiffies - jiffies_start,
			rsp->expedited_sequence, rnp_root->expmask, ".T"[!!rnp_root->exp_tasks]);
		if (ndetected) {
			pr_err("blocking rcu_node structures:");
			rcu_for_each_node_breadth_first(rsp, rnp) {
				if (rnp == rnp_root)
					continue;
				if (sync_rcu_preempt_exp_done(rnp))
					continue;
				pr_cont(" l=%u:%d-%d:%#lx/%c", rnp->level, rnp->grplo, rnp->grphi,
					rnp->expmask, ".T"[!!rnp->exp_tasks]);
			}
			pr_cont("\n");
		}
		rcu_for_each_leaf_node(rsp, rnp) {
			for (cpu = rnp->grplo, mask = 1; cpu <= rnp->grphi; cpu++, mask <<= 1) {
				if (rnp->expmask & mask)
					dump_cpu_task(cpu);
			}
		}
		jiffies_stall = 3 * rcu_jiffies_till_stall_check() + 3;
	}
}

static void rcu_exp_wait_wake(struct rcu_state *rsp, unsigned long s)
{
	struct rcu_node *rnp;

	synchronize_sched_expedited_wait(rsp);
	rcu_seq_end(&rsp->expedited_sequence);

	mutex_lock(&rsp->exp_wake_mutex);
	rcu_for_each_node_breadth_first(rsp, rnp) {
		if (ULONG_CMP_LT(READ_ONCE(rnp->exp_seq_rq), s)) {
			spin_lock(&rnp->exp_lock);
			if (ULONG_CMP_LT(rnp->exp_seq_rq, s))
				rnp->exp_seq_rq = s;
			spin_unlock(&rnp->exp_lock);
		}
		wake_up_all(&rnp->exp_wq[(rsp->expedited_sequence >> 1) & 0x3]);
	}
	mutex_unlock(&rsp->exp_wake_mutex);
}

/* The work record, on the requesting caller's stack. */
struct rcu_exp_work {
	smp_call_func_t rew_func;
	struct rcu_state *rew_rsp;
	unsigned long rew_s;
	struct work_struct rew_work;
};

void wait_rcu_exp_gp(struct work_struct *wp)
{
	struct rcu_exp_work *rewp = container_of(wp, struct rcu_exp_work, rew_work);

	sync_rcu_exp_select_cpus(rewp->rew_rsp, rewp->rew_func);
	rcu_exp_wait_wake(rewp->rew_rsp, rewp->rew_s);
}

/* Takes rsp->exp_mutex in the mode its callee chooses, or hands it on: not checked. */
static void _synchronize_rcu_expedited(struct rcu_state *rsp, smp_call_func_t func)
	__releases(rsp->exp_mutex)
	__no_thread_safety_analysis
{
	struct rcu_data *rdp;
	struct rcu_exp_work rew;
	struct rcu_node *rnp;
	unsigned long s;

	if (rcu_gp_is_normal()) {
		wait_rcu_gp(rsp->call);
		return;
	}

	s = rcu_seq_snap(&rsp->expedited_sequence);
	if (exp_funnel_lock(rsp, s))
		return;

	if (rcu_scheduler_active == 1) {
		/* The scheduler is still starting: do the work here. */
		sync_rcu_exp_select_cpus(rsp, func);
		rcu_exp_wait_wake(rsp, s);
	} else {
		rew.rew_func = func;
		rew.rew_rsp = rsp;
		rew.rew_s = s;
		INIT_WORK(&rew.rew_work, wait_rcu_exp_gp);
		schedule_work(&rew.rew_work);
	}

	rdp = rcu_cpu_data(rsp, raw_smp_processor_id());
	rnp = &rsp->node[0];
	_cond_resched();
	rcu_exp_wait_done(rsp, &rnp->exp_wq[(s >> 1) & 0x3], s);
	rdp->exp_workdone0.inc_relaxed();

	mutex_unlock(&rsp->exp_mutex);
}

/* The scheduler runs: expedited grace periods go to a work item from now
 * on, and grace periods are no longer expedited by default. */
static int rcu_exp_runtime_mode(void)
{
	rcu_scheduler_active = 2;
	return 0;
}
core_initcall(rcu_exp_runtime_mode);

/* exp_mutex is released inside _synchronize_rcu_expedited's paths: not checked. */
void synchronize_sched_expedited(void)
	__no_thread_safety_analysis
{
	_cond_resched();
	if (num_online_cpus() <= 1)
		return;
	_synchronize_rcu_expedited(&rcu_sched_state, sync_sched_exp_handler);
}
EXPORT_SYMBOL_GPL(synchronize_sched_expedited);

void synchronize_rcu_expedited(void)
{
	synchronize_sched_expedited();
}
EXPORT_SYMBOL_GPL(synchronize_rcu_expedited);

KOVRA_END_DECLS
