/* Tree RCU: grace periods driven by one kthread per flavour over a tree
 * of rcu_node structures in which CPUs' quiescent-state reports combine
 * upwards; the per-CPU callback lists, the RCU softirq that runs them,
 * rcu_barrier and the CPU-hotplug steps that keep a departing CPU's
 * callbacks alive. */
#include "rcu.h"

#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/irqflags.h>
#include <kovra/kernel_stat.h>
#include <kovra/kthread.h>
#include <kovra/bottom_half.h>
#include <kovra/moduleparam.h>
#include <kovra/notifier.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/suspend.h>
#include "../sched/sched.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ state */

DEFINE_PER_CPU(struct rcu_data, rcu_sched_data);
DEFINE_PER_CPU(struct rcu_data, rcu_bh_data);
DEFINE_PER_CPU(struct rcu_dynticks, rcu_dynticks) = {
	DYNTICK_TASK_EXIT_IDLE, 0, { 1 },
};
DEFINE_PER_CPU(int, rcu_sched_qs_mask);
DEFINE_PER_CPU(unsigned long, rcu_qs_ctr);

/* The counters start 300 grace periods before they wrap, so that the wrap
 * is exercised soon after every boot. */
#define RCU_STATE_INITIALIZER(sname, sabbr, data, callfn)                     \
	{                                                                     \
		.rda = &data,                                                 \
		.call = callfn,                                               \
		.gpnum = 0UL - 300UL,                                         \
		.completed = 0UL - 300UL,                                     \
		.orphan_nxttail = &sname##_state.orphan_nxtlist,              \
		.orphan_donetail = &sname##_state.orphan_donelist,            \
		.name = #sname,                                               \
		.abbr = sabbr,                                                \
	}

struct rcu_state rcu_sched_state =
	RCU_STATE_INITIALIZER(rcu_sched, 's', rcu_sched_data, call_rcu_sched);
struct rcu_state rcu_bh_state = RCU_STATE_INITIALIZER(rcu_bh, 'b', rcu_bh_data, call_rcu_bh);
LIST_HEAD(rcu_struct_flavors);

int rcu_scheduler_active;
int rcu_scheduler_fully_active;
int rcu_num_lvls = RCU_NUM_LVLS;
int num_rcu_lvl[RCU_NUM_LVLS] = { 1, 8 };
int rcu_num_nodes = NUM_RCU_NODES;

const char *const gp_state_names[7] = {
	"RCU_GP_IDLE", "RCU_GP_WAIT_GPS", "RCU_GP_DONE_GPS", "RCU_GP_WAIT_FQS",
	"RCU_GP_DOING_FQS", "RCU_GP_CLEANUP", "RCU_GP_CLEANED",
};

/* ------------------------------------------------------- parameters */

static bool dump_tree;
module_param(dump_tree, bool, 0444);
static bool rcu_fanout_exact;
module_param(rcu_fanout_exact, bool, 0444);
static int rcu_fanout_leaf = RCU_FANOUT_LEAF;
module_param(rcu_fanout_leaf, int, 0444);
static int kthread_prio;
module_param(kthread_prio, int, 0644);

#define RCU_FQS_UNSET (~0UL)
static unsigned long jiffies_till_first_fqs = RCU_FQS_UNSET;
module_param(jiffies_till_first_fqs, ulong, 0644);
unsigned long jiffies_till_next_fqs = RCU_FQS_UNSET;
module_param(jiffies_till_next_fqs, ulong, 0644);
unsigned long jiffies_till_sched_qs = 12;
module_param(jiffies_till_sched_qs, ulong, 0644);
bool rcu_kick_kthreads;
module_param(rcu_kick_kthreads, bool, 0644);

static long blimit = 10;
module_param(blimit, long, 0444);
static long qhimark = 10000;
module_param(qhimark, long, 0444);
static long qlowmark = 100;
module_param(qlowmark, long, 0444);

/* Torture-test bookkeeping. */
static unsigned long rcutorture_testseq;
static unsigned long rcutorture_vernum;

static struct rcu_data *this_rdp(struct rcu_state *rsp)
{
	return rcu_cpu_data(rsp, smp_processor_id());
}

unsigned long rcu_rnp_online_cpus(struct rcu_node *rnp)
{
	return READ_ONCE(rnp->qsmaskinitnext);
}

static bool rcu_cpu_is_online(struct rcu_data *rdp)
{
	return rcu_rnp_online_cpus(rdp->mynode) & rdp->grpmask;
}

unsigned int rcu_softirq_count(int cpu)
{
	return per_cpu(kstat, cpu).softirqs[RCU_SOFTIRQ];
}

/* A voluntary reschedule point that also counts as a quiescent state when
 * it does not reschedule.  Skipped for an early waiter that drives the
 * grace period itself with bottom halves off (no kthread yet). */
static void rcu_gp_resched_point(void)
{
	if (in_interrupt())
		return;
	if (!cond_resched())
		rcu_all_qs();
}

/* ------------------------------------------------------ kthread wake */

void rcu_gp_kthread_wake(struct rcu_state *rsp)
{
	if (!READ_ONCE(rsp->gp_flags))
		return;
	if (!rsp->gp_kthread || current == rsp->gp_kthread)
		return;
	swake_up(&rsp->gp_wq);
}

/* ------------------------------------------- callbacks and requests */

/* The grace period that newly arrived callbacks must wait for. */
static unsigned long rcu_cbs_completed(struct rcu_state *rsp, struct rcu_node *rnp)
{
	if (rcu_get_root(rsp) == rnp && rnp->gpnum == rnp->completed)
		return rnp->completed + 1;
	return rnp->completed + 2;
}

static bool cpu_needs_another_gp(struct rcu_state *rsp, struct rcu_data *rdp)
{
	if (rcu_gp_in_progress(rsp))
		return false;
	if (!rcu_segcblist_enabled(&rdp->cbl))
		return false;
	if (rcu_get_root(rsp)->need_future_gp[(READ_ONCE(rsp->completed) + 1) & 1])
		return true;
	if (rcu_segcblist_new_cbs(&rdp->cbl))
		return true;
	return rcu_segcblist_future_gp_needed(&rdp->cbl, READ_ONCE(rsp->completed));
}

static bool rcu_start_gp_advanced(struct rcu_state *rsp, struct rcu_node *rnp,
				  struct rcu_data *rdp)
{
	/* Asked for before the kthread exists, the grace period waits for
	 * it (or for an early waiter on the only CPU that drives it). */
	if (!cpu_needs_another_gp(rsp, rdp))
		return false;
	WRITE_ONCE(rsp->gp_flags, RCU_GP_FLAG_INIT);
	return true;
}

/* Asks for the grace period that the CPU's new callbacks need; rnp (the
 * CPU's leaf) is locked.  True when the kthread must be woken; not checked. */
static bool rcu_start_future_gp(struct rcu_node *rnp, struct rcu_data *rdp, unsigned long *c_out)
	__no_thread_safety_analysis
{
	struct rcu_state *rsp = rdp->rsp;
	struct rcu_node *rnp_root = rcu_get_root(rsp);
	unsigned long c = rcu_cbs_completed(rsp, rnp);
	bool ret = false;

	if (rnp->need_future_gp[c & 1])
		goto out;
	/* A grace period in progress: its end will notice the request. */
	if (rnp->gpnum != rnp->completed || READ_ONCE(rnp_root->gpnum) != READ_ONCE(rnp_root->completed)) {
		rnp->need_future_gp[c & 1]++;
		goto out;
	}
	if (rnp != rnp_root)
		raw_spin_lock(&rnp_root->lock);
	c = rcu_cbs_completed(rsp, rnp_root);
	rcu_segcblist_cap_completed(&rdp->cbl, c);
	if (rnp_root->need_future_gp[c & 1])
		goto unlock_out;
	rnp_root->need_future_gp[c & 1]++;
	if (rnp_root->gpnum == rnp_root->completed)
		ret = rcu_start_gp_advanced(rsp, rnp_root, rdp);
unlock_out:
	if (rnp != rnp_root)
		raw_spin_unlock(&rnp_root->lock);
out:
	if (c_out)
		*c_out = c;
	return ret;
}

/* Clears the request slot of the grace period just ended; true when
 * another one is still wanted. */
static bool rcu_future_gp_cleanup(struct rcu_state *rsp, struct rcu_node *rnp)
{
	int c = rnp->completed;
	bool needmore;

	rnp->need_future_gp[c & 1] = 0;
	needmore = rnp->need_future_gp[(c + 1) & 1];
	return needmore;
}

static bool rcu_accelerate_cbs(struct rcu_state *rsp, struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (!rcu_segcblist_accelerate(&rdp->cbl, rcu_cbs_completed(rsp, rnp)))
		return false;
	return rcu_start_future_gp(rnp, rdp, nullptr);
}

static bool rcu_advance_cbs(struct rcu_state *rsp, struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cbl))
		return false;
	rcu_segcblist_advance(&rdp->cbl, rnp->completed);
	return rcu_accelerate_cbs(rsp, rnp, rdp);
}

/* -------------------------------------------- noticing grace periods */

static bool __note_gp_changes(struct rcu_state *rsp, struct rcu_node *rnp, struct rcu_data *rdp)
{
	bool ret;

	if (rdp->completed == rnp->completed && !unlikely(READ_ONCE(rdp->gpwrap))) {
		ret = rcu_accelerate_cbs(rsp, rnp, rdp);
	} else {
		ret = rcu_advance_cbs(rsp, rnp, rdp);
		rdp->completed = rnp->completed;
	}

	if (rdp->gpnum != rnp->gpnum || unlikely(READ_ONCE(rdp->gpwrap))) {
		bool need = rnp->qsmask & rdp->grpmask;

		rdp->gpnum = rnp->gpnum;
		rdp->cpu_no_qs.b.norm = need;
		rdp->rcu_qs_ctr_snap = __this_cpu_read(rcu_qs_ctr);
		rdp->core_needs_qs = need;
		rdp->ticks_this_gp = 0;
		rdp->softirq_snap = rcu_softirq_count(rdp->cpu);
		WRITE_ONCE(rdp->gpwrap, false);
	}
	return ret;
}

static void note_gp_changes(struct rcu_state *rsp, struct rcu_data *rdp)
{
	unsigned long flags;
	struct rcu_node *rnp;
	bool needwake;

	local_irq_save(flags);
	rnp = rdp->mynode;
	if ((rdp->gpnum == READ_ONCE(rnp->gpnum) && rdp->completed == READ_ONCE(rnp->completed) &&
	     !unlikely(READ_ONCE(rdp->gpwrap))) ||
	    !raw_spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	needwake = __note_gp_changes(rsp, rnp, rdp);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake(rsp);
}

/* ------------------------------------------------ reporting upwards */

/* Called with rnp locked (interrupts saved in flags); releases it.
 * Not checked by the analysis. */
static void rcu_report_qs_rnp(unsigned long mask, struct rcu_state *rsp, struct rcu_node *rnp,
			      unsigned long gps, unsigned long flags)
	__no_thread_safety_analysis
{
	unsigned long oldmask = 0;
	struct rcu_node *rnp_c;

	for (;;) {
		if (!(rnp->qsmask & mask) || rnp->gpnum != gps) {
			/* Already reported, or for an older grace period. */
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		WARN_ON_ONCE(oldmask);
		rnp->qsmask &= ~mask;
		if (rnp->qsmask != 0) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		mask = rnp->grpmask;
		if (!rnp->parent)
			break;
		raw_spin_unlock(&rnp->lock);
		rnp_c = rnp;
		rnp = rnp->parent;
		raw_spin_lock(&rnp->lock);
		oldmask = rnp_c->qsmask;
	}

	/* The root is clear: the grace period can end. */
	WARN_ON_ONCE(!rcu_gp_in_progress(rsp));
	WRITE_ONCE(rsp->gp_flags, READ_ONCE(rsp->gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	rcu_gp_kthread_wake(rsp);
}

/* rnp has no CPU left online: take it out of its ancestors' masks. */
static void rcu_cleanup_dead_rnp(struct rcu_node *rnp_leaf)
{
	unsigned long mask;
	struct rcu_node *rnp = rnp_leaf;

	if (rnp->qsmaskinit)
		return;
	for (;;) {
		mask = rnp->grpmask;
		rnp = rnp->parent;
		if (!rnp)
			break;
		raw_spin_lock(&rnp->lock);
		rnp->qsmaskinit &= ~mask;
		rnp->qsmask &= ~mask;
		if (rnp->qsmaskinit) {
			raw_spin_unlock(&rnp->lock);
			return;
		}
		raw_spin_unlock(&rnp->lock);
	}
}

/* Takes or releases rnp->lock on some paths only: not checked. */
static void rcu_report_qs_rdp(int cpu, struct rcu_state *rsp, struct rcu_data *rdp)
	__no_thread_safety_analysis
{
	unsigned long flags;
	unsigned long mask;
	bool needwake;
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	if ((rdp->cpu_no_qs.b.norm && rdp->rcu_qs_ctr_snap == __this_cpu_read(rcu_qs_ctr)) ||
	    rdp->gpnum != rnp->gpnum || rnp->completed == rnp->gpnum || rdp->gpwrap) {
		/* The quiescent state belongs to an older grace period:
		 * look for a new one. */
		rdp->cpu_no_qs.b.norm = true;
		rdp->rcu_qs_ctr_snap = __this_cpu_read(rcu_qs_ctr);
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	mask = rdp->grpmask;
	if (!(rnp->qsmask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	rdp->core_needs_qs = false;
	needwake = rcu_accelerate_cbs(rsp, rnp, rdp);
	rcu_report_qs_rnp(mask, rsp, rnp, rnp->gpnum, flags);
	if (needwake)
		rcu_gp_kthread_wake(rsp);
}

static void rcu_check_quiescent_state(struct rcu_state *rsp, struct rcu_data *rdp)
{
	note_gp_changes(rsp, rdp);
	if (!rdp->core_needs_qs)
		return;
	if (rdp->cpu_no_qs.b.norm && rdp->rcu_qs_ctr_snap == __this_cpu_read(rcu_qs_ctr))
		return;
	rcu_report_qs_rdp(rdp->cpu, rsp, rdp);
}

/* ------------------------------------------------ grace-period steps */

/* Starts a grace period if one was requested; false when nothing started. */
static bool rcu_gp_init(struct rcu_state *rsp)
{
	unsigned long oldmask;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root(rsp);

	WRITE_ONCE(rsp->gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	if (!READ_ONCE(rsp->gp_flags)) {
		/* Spurious wake-up. */
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}
	WRITE_ONCE(rsp->gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress(rsp))) {
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}
	record_gp_stall_check_time(rsp);
	/* The stall times before the number (read in the opposite order). */
	__atomic_store_n(&rsp->gpnum, rsp->gpnum + 1, __ATOMIC_RELEASE);
	raw_spin_unlock_irq(&rnp->lock);

	/* Apply the CPU-hotplug changes since the last grace period. */
	rcu_for_each_leaf_node(rsp, rnp) {
		raw_spin_lock_irq(&rnp->lock);
		if (rnp->qsmaskinit == rnp->qsmaskinitnext && !rnp->wait_blkd_tasks) {
			raw_spin_unlock_irq(&rnp->lock);
			continue;
		}
		oldmask = rnp->qsmaskinit;
		rnp->qsmaskinit = rnp->qsmaskinitnext;
		if (!oldmask != !rnp->qsmaskinit) {
			if (!oldmask) {
				/* First online CPU of this leaf. */
				struct rcu_node *rnp_up = rnp;
				unsigned long mask;

				for (;;) {
					mask = rnp_up->grpmask;
					rnp_up = rnp_up->parent;
					if (!rnp_up)
						break;
					raw_spin_lock(&rnp_up->lock);
					oldmask = rnp_up->qsmaskinit;
					rnp_up->qsmaskinit |= mask;
					raw_spin_unlock(&rnp_up->lock);
					if (oldmask)
						break;
				}
			} else {
				rcu_cleanup_dead_rnp(rnp);
			}
		}
		if (rnp->wait_blkd_tasks) {
			rnp->wait_blkd_tasks = false;
			rcu_cleanup_dead_rnp(rnp);
		}
		raw_spin_unlock_irq(&rnp->lock);
	}

	/* Set the masks, root first so that no report can reach a parent
	 * before it expects one. */
	rcu_for_each_node_breadth_first(rsp, rnp) {
		raw_spin_lock_irq(&rnp->lock);
		rdp = this_rdp(rsp);
		WARN_ON_ONCE(rnp->qsmask);
		rnp->qsmask = rnp->qsmaskinit;
		WRITE_ONCE(rnp->gpnum, rsp->gpnum);
		WARN_ON_ONCE(rnp->completed != rsp->completed);
		WRITE_ONCE(rnp->completed, rsp->completed);
		if (rnp == rdp->mynode)
			(void)__note_gp_changes(rsp, rnp, rdp);
		raw_spin_unlock_irq(&rnp->lock);
		rcu_gp_resched_point();
		WRITE_ONCE(rsp->gp_activity, jiffies);
	}
	return true;
}

/* Whether the kthread should leave its forcing wait. */
static bool rcu_gp_fqs_check_wake(struct rcu_state *rsp, int *gfp)
{
	struct rcu_node *rnp = rcu_get_root(rsp);

	*gfp = READ_ONCE(rsp->gp_flags);
	if (*gfp & RCU_GP_FLAG_FQS)
		return true;
	return !READ_ONCE(rnp->qsmask);
}

/* -------------------------------------------- forcing quiescent states */

int dyntick_save_progress_counter(struct rcu_data *rdp)
{
	rdp->dynticks_snap = rcu_dynticks_snap(rdp->dynticks);
	if ((rdp->dynticks_snap & 1) == 0) {
		/* Idle: quiescent, and perhaps far behind. */
		if (ULONG_CMP_LT(READ_ONCE(rdp->gpnum) + (1UL << 62), rdp->mynode->gpnum))
			WRITE_ONCE(rdp->gpwrap, true);
		return 1;
	}
	return 0;
}

int rcu_implicit_dynticks_qs(struct rcu_data *rdp)
{
	struct rcu_state *rsp = rdp->rsp;
	unsigned int curr = (unsigned int)rcu_dynticks_snap(rdp->dynticks);
	unsigned int snap = (unsigned int)rdp->dynticks_snap;

	if ((curr & 1) == 0 || curr - snap >= 2) {
		/* Idle now, or passed through idle since the snapshot. */
		rdp->dynticks_fqs++;
		return 1;
	}
	if (ULONG_CMP_GE(rsp->gp_start + 2, jiffies))
		return 0;
	if (!rcu_cpu_is_online(rdp)) {
		rdp->offline_fqs++;
		return 1;
	}

	/* Silent for a while: ask the CPU to report at its next reschedule
	 * point.  A lost update of the mask only delays the grace period. */
	int *rcrmp = &per_cpu(rcu_sched_qs_mask, rdp->cpu);
	if (ULONG_CMP_GE(jiffies, rsp->gp_start + jiffies_till_sched_qs) ||
	    ULONG_CMP_GE(jiffies, rsp->jiffies_resched)) {
		if (!(READ_ONCE(*rcrmp) & rsp->flavor_mask)) {
			WRITE_ONCE(rdp->cond_resched_completed, READ_ONCE(rdp->mynode->completed));
			rcu_mb();
			WRITE_ONCE(*rcrmp, READ_ONCE(*rcrmp) + rsp->flavor_mask);
		}
		rsp->jiffies_resched += 5;
	}
	if (ULONG_CMP_GE(jiffies, rsp->gp_start + jiffies_till_sched_qs))
		resched_cpu(rdp->cpu);
	return 0;
}

/* Takes or releases rnp->lock on some paths only: not checked. */
static void force_qs_rnp(struct rcu_state *rsp, int (*f)(struct rcu_data *rdp))
	__no_thread_safety_analysis
{
	unsigned long flags;
	struct rcu_node *rnp;

	rcu_for_each_leaf_node(rsp, rnp) {
		unsigned long mask = 0;

		rcu_gp_resched_point();
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->qsmask == 0) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			continue;
		}
		for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			unsigned long bit = 1UL << (cpu - rnp->grplo);

			if (!cpu_possible(cpu) || !(rnp->qsmask & bit))
				continue;
			if (f(rcu_cpu_data(rsp, cpu)))
				mask |= bit;
		}
		if (mask)
			rcu_report_qs_rnp(mask, rsp, rnp, rnp->gpnum, flags);
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

static void rcu_gp_fqs(struct rcu_state *rsp, bool first_time)
{
	struct rcu_node *rnp = rcu_get_root(rsp);

	WRITE_ONCE(rsp->gp_activity, jiffies);
	rsp->n_force_qs++;
	if (first_time)
		force_qs_rnp(rsp, dyntick_save_progress_counter);
	else
		force_qs_rnp(rsp, rcu_implicit_dynticks_qs);
	if (READ_ONCE(rsp->gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_lock_irq(&rnp->lock);
		WRITE_ONCE(rsp->gp_flags, READ_ONCE(rsp->gp_flags) & ~RCU_GP_FLAG_FQS);
		raw_spin_unlock_irq(&rnp->lock);
	}
}

static void rcu_gp_cleanup(struct rcu_state *rsp)
{
	unsigned long gp_duration;
	bool needgp = false;
	int nocb = 0;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root(rsp);

	WRITE_ONCE(rsp->gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	gp_duration = jiffies - rsp->gp_start;
	if (gp_duration > rsp->gp_max)
		rsp->gp_max = gp_duration;
	raw_spin_unlock_irq(&rnp->lock);

	/* Every node learns of the end; the CPU running this advances its
	 * own callbacks at once. */
	rcu_for_each_node_breadth_first(rsp, rnp) {
		raw_spin_lock_irq(&rnp->lock);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->completed, rsp->gpnum);
		rdp = this_rdp(rsp);
		if (rnp == rdp->mynode)
			needgp = __note_gp_changes(rsp, rnp, rdp) || needgp;
		nocb += rcu_future_gp_cleanup(rsp, rnp);
		raw_spin_unlock_irq(&rnp->lock);
		rcu_gp_resched_point();
		WRITE_ONCE(rsp->gp_activity, jiffies);
	}
	rnp = rcu_get_root(rsp);
	raw_spin_lock_irq(&rnp->lock);
	WRITE_ONCE(rsp->completed, rsp->gpnum);
	rsp->gp_state = RCU_GP_IDLE;
	rdp = this_rdp(rsp);
	needgp = rcu_advance_cbs(rsp, rnp, rdp) || needgp;
	if (needgp || nocb || cpu_needs_another_gp(rsp, rdp))
		WRITE_ONCE(rsp->gp_flags, RCU_GP_FLAG_INIT);
	raw_spin_unlock_irq(&rnp->lock);
}

/* One pass of the forcing loop's decision: force if due, else nothing. */
static unsigned long rcu_gp_fqs_timeout(void)
{
	unsigned long j = READ_ONCE(jiffies_till_next_fqs);

	if (j > RCU_JIFFIES_FQS_MAX) {
		j = RCU_JIFFIES_FQS_MAX;
		WRITE_ONCE(jiffies_till_next_fqs, j);
	} else if (j < 1) {
		j = 1;
		WRITE_ONCE(jiffies_till_next_fqs, j);
	}
	return j;
}

/* Sleeps interruptibly on the kthread's queue until cond(rsp) holds, a
 * signal arrives or timeout jiffies pass; the jiffies left. */
static long rcu_gp_sleep(struct rcu_state *rsp, bool (*cond)(struct rcu_state *rsp), long timeout)
{
	DECLARE_SWAITQUEUE(wait);

	for (;;) {
		prepare_to_swait(&rsp->gp_wq, &wait, TASK_INTERRUPTIBLE);
		if (cond(rsp) || signal_pending(current) || timeout <= 0)
			break;
		timeout = schedule_timeout(timeout);
	}
	finish_swait(&rsp->gp_wq, &wait);
	return timeout;
}

static bool rcu_gp_start_requested(struct rcu_state *rsp)
{
	return READ_ONCE(rsp->gp_flags) & RCU_GP_FLAG_INIT;
}

static bool rcu_gp_fqs_due(struct rcu_state *rsp)
{
	int gf;

	return rcu_gp_fqs_check_wake(rsp, &gf);
}

static int rcu_gp_kthread(void *arg)
{
	struct rcu_state *rsp = (struct rcu_state *)arg;
	struct rcu_node *rnp = rcu_get_root(rsp);
	bool first_gp_fqs;
	int gf;
	unsigned long j;

	for (;;) {
		/* Wait for a start request, unless an early waiter started a
		 * grace period before this kthread existed: it ends here. */
		while (!rcu_gp_in_progress(rsp)) {
			WRITE_ONCE(rsp->gp_state, RCU_GP_WAIT_GPS);
			rcu_gp_sleep(rsp, rcu_gp_start_requested, MAX_SCHEDULE_TIMEOUT);
			WRITE_ONCE(rsp->gp_state, RCU_GP_DONE_GPS);
			if (rcu_gp_init(rsp))
				break;
			cond_resched();
			rcu_all_qs();
			WRITE_ONCE(rsp->gp_activity, jiffies);
			WARN_ON(signal_pending(current));
		}

		/* Force quiescent states until the root is clear. */
		first_gp_fqs = true;
		j = jiffies_till_first_fqs;
		if (j > RCU_JIFFIES_FQS_MAX) {
			j = RCU_JIFFIES_FQS_MAX;
			jiffies_till_first_fqs = j;
		}
		bool stray = false;
		for (;;) {
			if (!stray) {
				rsp->jiffies_force_qs = jiffies + j;
				WRITE_ONCE(rsp->jiffies_kick_kthreads, jiffies + 3 * j);
			}
			WRITE_ONCE(rsp->gp_state, RCU_GP_WAIT_FQS);
			rcu_gp_sleep(rsp, rcu_gp_fqs_due, (long)j);
			WRITE_ONCE(rsp->gp_state, RCU_GP_DOING_FQS);
			rcu_gp_fqs_check_wake(rsp, &gf);
			if (!READ_ONCE(rnp->qsmask))
				break;
			if (ULONG_CMP_GE(jiffies, rsp->jiffies_force_qs) || (gf & RCU_GP_FLAG_FQS)) {
				rcu_gp_fqs(rsp, first_gp_fqs);
				first_gp_fqs = false;
				cond_resched();
				rcu_all_qs();
				WRITE_ONCE(rsp->gp_activity, jiffies);
				j = rcu_gp_fqs_timeout();
				stray = false;
			} else {
				/* Woken early (a signal): keep the old deadline. */
				cond_resched();
				rcu_all_qs();
				WRITE_ONCE(rsp->gp_activity, jiffies);
				WARN_ON(signal_pending(current));
				j = jiffies;
				if (ULONG_CMP_GE(j, rsp->jiffies_force_qs))
					j = 1;
				else
					j = rsp->jiffies_force_qs - j;
				stray = true;
			}
		}

		WRITE_ONCE(rsp->gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup(rsp);
		WRITE_ONCE(rsp->gp_state, RCU_GP_CLEANED);
	}
	return 0;
}

/* One step of the kthread's work (start, forcing pass, clean-up), for a
 * waiter on the only CPU before the kthread exists. */
static void rcu_gp_step(struct rcu_state *rsp)
{
	int gf;

	if (!rcu_gp_in_progress(rsp)) {
		if (!rcu_gp_start_requested(rsp) || !rcu_gp_init(rsp))
			return;
		rsp->jiffies_force_qs = jiffies + jiffies_till_first_fqs;
	}
	rcu_gp_fqs_check_wake(rsp, &gf);
	if (READ_ONCE(rcu_get_root(rsp)->qsmask) &&
	    (ULONG_CMP_GE(jiffies, rsp->jiffies_force_qs) || (gf & RCU_GP_FLAG_FQS))) {
		rcu_gp_fqs(rsp, rsp->n_force_qs == rsp->n_force_qs_gpstart);
		rsp->jiffies_force_qs = jiffies + rcu_gp_fqs_timeout();
	}
	if (!READ_ONCE(rcu_get_root(rsp)->qsmask))
		rcu_gp_cleanup(rsp);
	if (READ_ONCE(rsp->gp_flags))
		invoke_rcu_core();
}

/* Starts a grace period for this CPU's callbacks if needed (root locked,
 * interrupts off); true when the kthread must be woken. */
static bool rcu_start_gp(struct rcu_state *rsp)
{
	struct rcu_data *rdp = this_rdp(rsp);
	struct rcu_node *rnp = rcu_get_root(rsp);
	bool ret;

	ret = rcu_advance_cbs(rsp, rnp, rdp);
	ret = rcu_start_gp_advanced(rsp, rnp, rdp) || ret;
	return ret;
}

/* Drops and retakes rnp->fqslock, rnp_old->fqslock inside its loop: not checked. */
void force_quiescent_state(struct rcu_state *rsp)
	__no_thread_safety_analysis
{
	unsigned long flags;
	bool ret;
	struct rcu_node *rnp;
	struct rcu_node *rnp_old = nullptr;

	/* Funnel up the tree: one CPU per node gets through. */
	rnp = this_rdp(rsp)->mynode;
	for (; rnp != nullptr; rnp = rnp->parent) {
		ret = (READ_ONCE(rsp->gp_flags) & RCU_GP_FLAG_FQS) || !raw_spin_trylock(&rnp->fqslock);
		if (rnp_old != nullptr)
			raw_spin_unlock(&rnp_old->fqslock);
		if (ret) {
			rsp->n_force_qs_lh++;
			return;
		}
		rnp_old = rnp;
	}
	rnp_old = rcu_get_root(rsp);
	raw_spin_lock_irqsave(&rnp_old->lock, flags);
	raw_spin_unlock(&rnp_old->fqslock);
	if (READ_ONCE(rsp->gp_flags) & RCU_GP_FLAG_FQS) {
		rsp->n_force_qs_lh++;
		raw_spin_unlock_irqrestore(&rnp_old->lock, flags);
		return;
	}
	WRITE_ONCE(rsp->gp_flags, READ_ONCE(rsp->gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rnp_old->lock, flags);
	rcu_gp_kthread_wake(rsp);
}

void rcu_force_quiescent_state(void)
{
	force_quiescent_state(&rcu_sched_state);
}
EXPORT_SYMBOL_GPL(rcu_force_quiescent_state);

void rcu_sched_force_quiescent_state(void)
{
	force_quiescent_state(&rcu_sched_state);
}
EXPORT_SYMBOL_GPL(rcu_sched_force_quiescent_state);

void rcu_bh_force_quiescent_state(void)
{
	force_quiescent_state(&rcu_bh_state);
}
EXPORT_SYMBOL_GPL(rcu_bh_force_quiescent_state);

/* ------------------------------------------------ does the CPU need us */

static int __rcu_pending(struct rcu_state *rsp, struct rcu_data *rdp)
{
	struct rcu_node *rnp = rdp->mynode;

	rdp->n_rcu_pending++;
	check_cpu_stall(rsp, rdp);

	if (rdp->core_needs_qs && (!rdp->cpu_no_qs.b.norm ||
				   rdp->rcu_qs_ctr_snap != __this_cpu_read(rcu_qs_ctr))) {
		rdp->n_rp_report_qs++;
		return 1;
	}
	if (rdp->core_needs_qs && rcu_scheduler_fully_active)
		rdp->n_rp_core_needs_qs++;
	if (rcu_segcblist_ready_cbs(&rdp->cbl)) {
		rdp->n_rp_cb_ready++;
		return 1;
	}
	if (cpu_needs_another_gp(rsp, rdp)) {
		rdp->n_rp_cpu_needs_gp++;
		return 1;
	}
	if (READ_ONCE(rnp->completed) != rdp->completed) {
		rdp->n_rp_gp_completed++;
		return 1;
	}
	if (READ_ONCE(rnp->gpnum) != rdp->gpnum || unlikely(READ_ONCE(rdp->gpwrap))) {
		rdp->n_rp_gp_started++;
		return 1;
	}
	rdp->n_rp_need_nothing++;
	return 0;
}

int rcu_pending(void)
{
	struct rcu_state *rsp;

	for_each_rcu_flavor(rsp)
		if (__rcu_pending(rsp, this_rdp(rsp)))
			return 1;
	return 0;
}

void invoke_rcu_core(void)
{
	if (cpu_online(smp_processor_id()))
		raise_softirq(RCU_SOFTIRQ);
}

/* ------------------------------------------------------- posting */

static void __call_rcu_core(struct rcu_state *rsp, struct rcu_data *rdp, struct rcu_head *head,
			    unsigned long flags)
{
	bool needwake;

	if (!rcu_is_watching())
		invoke_rcu_core();
	if (arch_irqs_disabled_flags(flags) || cpu_is_offline(smp_processor_id()))
		return;

	/* A long queue: make sure a grace period runs, and run the batches
	 * without a limit until it drains. */
	if (unlikely(rdp->qlen > rdp->qlen_last_fqs_check + qhimark)) {
		note_gp_changes(rsp, rdp);
		if (!rcu_gp_in_progress(rsp)) {
			struct rcu_node *rnp_root = rcu_get_root(rsp);

			raw_spin_lock(&rnp_root->lock);
			needwake = rcu_start_gp(rsp);
			raw_spin_unlock(&rnp_root->lock);
			if (needwake)
				rcu_gp_kthread_wake(rsp);
		} else {
			rdp->blimit = __LONG_MAX__;
			if (rsp->n_force_qs == rdp->n_force_qs_snap &&
			    *rdp->cbl.nxttail[RCU_DONE_TAIL] != head)
				force_quiescent_state(rsp);
			rdp->n_force_qs_snap = rsp->n_force_qs;
			rdp->qlen_last_fqs_check = rdp->qlen;
		}
	}
}

static void __call_rcu(struct rcu_head *head, rcu_callback_t func, struct rcu_state *rsp, bool lazy)
{
	unsigned long flags;
	struct rcu_data *rdp;

	WARN_ON_ONCE((unsigned long)head & 0x1);
	head->func = func;
	head->next = nullptr;

	local_irq_save(flags);
	rdp = this_rdp(rsp);

	if (unlikely(!rcu_segcblist_enabled(&rdp->cbl))) {
		if (rdp->mynode) {
			/* An offline CPU: the callback is never invoked. */
			WARN_ON_ONCE(1);
			local_irq_restore(flags);
			return;
		}
		/* Very early boot, before rcu_init. */
		WARN_ON_ONCE(!rcu_is_watching());
		if (!rdp->cbl.nxtlist)
			rcu_segcblist_init(&rdp->cbl);
	}
	WRITE_ONCE(rdp->qlen, rdp->qlen + 1);
	if (lazy)
		rdp->qlen_lazy++;
	/* Counted before queued, for rcu_barrier. */
	rcu_mb();
	rcu_segcblist_enqueue(&rdp->cbl, head);

	__call_rcu_core(rsp, rdp, head, flags);
	local_irq_restore(flags);
}

void call_rcu_sched(struct rcu_head *head, rcu_callback_t func)
{
	__call_rcu(head, func, &rcu_sched_state, false);
}
EXPORT_SYMBOL_GPL(call_rcu_sched);

void call_rcu_bh(struct rcu_head *head, rcu_callback_t func)
{
	__call_rcu(head, func, &rcu_bh_state, false);
}
EXPORT_SYMBOL_GPL(call_rcu_bh);

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	__call_rcu(head, func, &rcu_sched_state, false);
}
EXPORT_SYMBOL_GPL(call_rcu);

void kfree_call_rcu(struct rcu_head *head, unsigned long offset)
{
	__call_rcu(head, (rcu_callback_t)offset, &rcu_sched_state, true);
}
EXPORT_SYMBOL_GPL(kfree_call_rcu);

/* ------------------------------------------------------- invoking */

static void rcu_do_batch(struct rcu_state *rsp, struct rcu_data *rdp)
{
	unsigned long flags;
	struct rcu_head *list, *next, **tail;
	long bl, count = 0, count_lazy = 0;

	local_irq_save(flags);
	WARN_ON_ONCE(cpu_is_offline(smp_processor_id()));
	bl = rdp->blimit;
	list = rcu_segcblist_extract_done(&rdp->cbl, &tail);
	local_irq_restore(flags);

	while (list) {
		next = list->next;
		unsigned long offset = (unsigned long)list->func;

		if (offset < 4096) {
			kfree((char *)list - offset);
			count_lazy++;
		} else {
			list->func(list);
		}
		list = next;
		if (++count >= bl && (need_resched() || !is_idle_task(current)))
			break;
	}

	local_irq_save(flags);
	if (list)
		rcu_segcblist_insert_done(&rdp->cbl, list, tail);
	rcu_mb();
	rdp->qlen_lazy -= count_lazy;
	WRITE_ONCE(rdp->qlen, rdp->qlen - count);
	rdp->n_cbs_invoked += count;

	if (rdp->blimit == __LONG_MAX__ && rdp->qlen <= qlowmark)
		rdp->blimit = blimit;
	if (rdp->qlen == 0 && rdp->qlen_last_fqs_check != 0) {
		rdp->qlen_last_fqs_check = 0;
		rdp->n_force_qs_snap = rsp->n_force_qs;
	} else if (rdp->qlen < rdp->qlen_last_fqs_check - qhimark) {
		rdp->qlen_last_fqs_check = rdp->qlen;
	}
	WARN_ON_ONCE((rdp->cbl.nxtlist == nullptr) != (rdp->qlen == 0));
	local_irq_restore(flags);

	if (rcu_segcblist_ready_cbs(&rdp->cbl))
		invoke_rcu_core();
}

static void __rcu_process_callbacks(struct rcu_state *rsp)
{
	unsigned long flags;
	bool needwake;
	struct rcu_data *rdp = this_rdp(rsp);

	WARN_ON_ONCE(!rdp->beenonline);

	rcu_check_quiescent_state(rsp, rdp);

	local_irq_save(flags);
	if (cpu_needs_another_gp(rsp, rdp)) {
		struct rcu_node *rnp_root = rcu_get_root(rsp);

		raw_spin_lock(&rnp_root->lock);
		needwake = rcu_start_gp(rsp);
		raw_spin_unlock_irqrestore(&rnp_root->lock, flags);
		if (needwake)
			rcu_gp_kthread_wake(rsp);
	} else {
		local_irq_restore(flags);
	}

	if (rcu_segcblist_ready_cbs(&rdp->cbl) && rcu_scheduler_fully_active) {
		WARN_ON_ONCE(rsp->boost);
		rcu_do_batch(rsp, rdp);
	}
}

static void rcu_process_callbacks(struct softirq_action *unused)
{
	struct rcu_state *rsp;

	if (cpu_is_offline(smp_processor_id()))
		return;
	for_each_rcu_flavor(rsp)
		__rcu_process_callbacks(rsp);
}

int rcu_needs_cpu(u64 basemono, u64 *nextevt)
{
	struct rcu_state *rsp;

	*nextevt = (u64)__LONG_LONG_MAX__;
	for_each_rcu_flavor(rsp)
		if (this_rdp(rsp)->cbl.nxtlist)
			return 1;
	return 0;
}

/* ------------------------------------------------------- barriers */

static void rcu_barrier_callback(struct rcu_head *rhp)
{
	struct rcu_data *rdp = container_of(rhp, struct rcu_data, barrier_head);
	struct rcu_state *rsp = rdp->rsp;

	if (rsp->barrier_cpu_count.dec_and_test())
		complete(&rsp->barrier_completion);
}

static void rcu_barrier_func(void *type)
{
	struct rcu_state *rsp = (struct rcu_state *)type;
	struct rcu_data *rdp = this_rdp(rsp);

	rsp->barrier_cpu_count.inc();
	rsp->call(&rdp->barrier_head, rcu_barrier_callback);
}

static void _rcu_barrier(struct rcu_state *rsp)
{
	unsigned long s = rcu_seq_snap(&rsp->barrier_sequence);
	int cpu;

	mutex_lock(&rsp->barrier_mutex);
	if (rcu_seq_done(&rsp->barrier_sequence, s)) {
		/* Another caller's barrier covered this one. */
		rcu_mb();
		mutex_unlock(&rsp->barrier_mutex);
		return;
	}
	rcu_seq_start(&rsp->barrier_sequence);

	init_completion(&rsp->barrier_completion);
	rsp->barrier_cpu_count.set(1);
	get_online_cpus();

	for_each_possible_cpu(cpu) {
		if (!cpu_online(cpu))
			continue;
		if (READ_ONCE(rcu_cpu_data(rsp, cpu)->qlen))
			smp_call_function_single(cpu, rcu_barrier_func, rsp, 1);
	}
	put_online_cpus();

	if (rsp->barrier_cpu_count.dec_and_test())
		complete(&rsp->barrier_completion);
	rcu_wait_for_completion(&rsp->barrier_completion);

	rcu_seq_end(&rsp->barrier_sequence);
	mutex_unlock(&rsp->barrier_mutex);
}

void rcu_barrier_bh(void)
{
	_rcu_barrier(&rcu_bh_state);
}
EXPORT_SYMBOL_GPL(rcu_barrier_bh);

void rcu_barrier_sched(void)
{
	_rcu_barrier(&rcu_sched_state);
}
EXPORT_SYMBOL_GPL(rcu_barrier_sched);

void rcu_barrier(void)
{
	_rcu_barrier(&rcu_sched_state);
}
EXPORT_SYMBOL_GPL(rcu_barrier);

/* ------------------------------------------------ synchronous waits */

void rcu_wait_for_completion(struct completion *c)
{
	struct rcu_state *rsp;

	if (!in_interrupt() && is_idle_task(current)) {
		/* The idle task must not sleep: it passes its quiescent
		 * states, runs the core and lets the grace-period kthreads run
		 * (before they exist, while only this CPU runs, it does their
		 * work itself) until c is done.  The waiter is in no read-side
		 * section. */
		while (!completion_done(c)) {
			bool kthreads = false;

			rcu_sched_qs();
			rcu_bh_qs();
			local_bh_disable();
			for_each_rcu_flavor(rsp) {
				if (rsp->gp_kthread)
					kthreads = true;
				else
					rcu_gp_step(rsp);
			}
			rcu_process_callbacks(nullptr);
			local_bh_enable();
			if (kthreads)
				schedule();
		}
	}
	wait_for_completion(c);
}

/* One grace period of the flavour posting through call; the expedited
 * one of the sched flavour serves both when asked for. */
static void synchronize_flavour(call_rcu_func_t call)
{
	_cond_resched();
	if (num_online_cpus() <= 1)
		return;
	if (rcu_gp_is_expedited())
		synchronize_sched_expedited();
	else
		wait_rcu_gp(call);
}

void synchronize_sched(void)
{
	synchronize_flavour(call_rcu_sched);
}
EXPORT_SYMBOL_GPL(synchronize_sched);

void synchronize_rcu(void)
{
	synchronize_sched();
}
EXPORT_SYMBOL_GPL(synchronize_rcu);

void synchronize_rcu_bh(void)
{
	synchronize_flavour(call_rcu_bh);
}
EXPORT_SYMBOL_GPL(synchronize_rcu_bh);

unsigned long get_state_synchronize_sched(void)
{
	rcu_mb();
	return READ_ONCE(rcu_sched_state.gpnum);
}
EXPORT_SYMBOL_GPL(get_state_synchronize_sched);

unsigned long get_state_synchronize_rcu(void)
{
	return get_state_synchronize_sched();
}
EXPORT_SYMBOL_GPL(get_state_synchronize_rcu);

void cond_synchronize_sched(unsigned long oldstate)
{
	unsigned long newstate = __atomic_load_n(&rcu_sched_state.completed, __ATOMIC_ACQUIRE);

	if (ULONG_CMP_GE(oldstate, newstate))
		synchronize_sched();
}
EXPORT_SYMBOL_GPL(cond_synchronize_sched);

void cond_synchronize_rcu(unsigned long oldstate)
{
	cond_synchronize_sched(oldstate);
}
EXPORT_SYMBOL_GPL(cond_synchronize_rcu);

unsigned long rcu_batches_started(void) { return rcu_sched_state.gpnum; }
unsigned long rcu_batches_started_sched(void) { return rcu_sched_state.gpnum; }
unsigned long rcu_batches_started_bh(void) { return rcu_bh_state.gpnum; }
unsigned long rcu_batches_completed(void) { return rcu_sched_state.completed; }
unsigned long rcu_batches_completed_sched(void) { return rcu_sched_state.completed; }
unsigned long rcu_batches_completed_bh(void) { return rcu_bh_state.completed; }
EXPORT_SYMBOL_GPL(rcu_batches_started);
EXPORT_SYMBOL_GPL(rcu_batches_started_sched);
EXPORT_SYMBOL_GPL(rcu_batches_started_bh);
EXPORT_SYMBOL_GPL(rcu_batches_completed);
EXPORT_SYMBOL_GPL(rcu_batches_completed_sched);
EXPORT_SYMBOL_GPL(rcu_batches_completed_bh);

void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gpnum,
			    unsigned long *completed)
{
	struct rcu_state *rsp = nullptr;

	switch (test_type) {
	case 0:	/* the generic type */
	case 2:	/* the sched type */
		rsp = &rcu_sched_state;
		break;
	case 1:
		rsp = &rcu_bh_state;
		break;
	}
	if (!rsp) {
		*flags = 0;
		*gpnum = 0;
		*completed = 0;
		return;
	}
	*flags = READ_ONCE(rsp->gp_flags);
	*gpnum = READ_ONCE(rsp->gpnum);
	*completed = READ_ONCE(rsp->completed);
}
EXPORT_SYMBOL_GPL(rcutorture_get_gp_data);

void rcutorture_record_test_transition(void)
{
	rcutorture_testseq++;
	rcutorture_vernum = 0;
}
EXPORT_SYMBOL_GPL(rcutorture_record_test_transition);

void rcutorture_record_progress(unsigned long vernum)
{
	rcutorture_vernum++;
}
EXPORT_SYMBOL_GPL(rcutorture_record_progress);

/* --------------------------------------------------------- hotplug */

static void rcu_init_percpu_data(int cpu, struct rcu_state *rsp)
{
	unsigned long flags;
	struct rcu_data *rdp = rcu_cpu_data(rsp, cpu);
	struct rcu_node *rnp = rcu_get_root(rsp);
	struct rcu_dynticks *rdtp = rdp->dynticks;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rdp->qlen_last_fqs_check = 0;
	rdp->n_force_qs_snap = rsp->n_force_qs;
	rdp->blimit = blimit;
	if (!rdp->cbl.nxtlist)
		rcu_segcblist_init(&rdp->cbl);
	rdtp->dynticks_nesting = DYNTICK_TASK_EXIT_IDLE;
	if (!(rdtp->dynticks.read() & 1))
		rdtp->dynticks.inc();
	raw_spin_unlock(&rnp->lock);

	rnp = rdp->mynode;
	raw_spin_lock(&rnp->lock);
	if (!rdp->beenonline)
		WRITE_ONCE(rsp->ncpus, READ_ONCE(rsp->ncpus) + 1);
	rdp->beenonline = true;
	rdp->gpnum = rnp->completed;
	rdp->completed = rnp->completed;
	rdp->cpu_no_qs.b.norm = true;
	rdp->rcu_qs_ctr_snap = per_cpu(rcu_qs_ctr, cpu);
	rdp->core_needs_qs = false;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
}

int rcutree_prepare_cpu(unsigned int cpu)
{
	struct rcu_state *rsp;

	for_each_rcu_flavor(rsp)
		rcu_init_percpu_data(cpu, rsp);
	return 0;
}

void rcu_cpu_starting(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_state *rsp;

	for_each_rcu_flavor(rsp) {
		struct rcu_data *rdp = rcu_cpu_data(rsp, cpu);
		struct rcu_node *rnp = rdp->mynode;

		raw_spin_lock_irqsave(&rnp->lock, flags);
		rnp->qsmaskinitnext |= rdp->grpmask;
		rnp->expmaskinitnext |= rdp->grpmask;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

int rcutree_online_cpu(unsigned int cpu)
{
	struct rcu_data *rdp = rcu_cpu_data(&rcu_sched_state, cpu);

	/* An expedited grace period may still wait for this CPU. */
	if (READ_ONCE(rdp->mynode->expmask) & rdp->grpmask)
		WARN_ON_ONCE(smp_call_function_single(cpu, sync_sched_exp_handler,
						      &rcu_sched_state, 0));
	return 0;
}

int rcutree_offline_cpu(unsigned int cpu)
{
	return 0;
}

int rcutree_dying_cpu(unsigned int cpu)
{
	struct rcu_state *rsp;

	/* Nothing to hand over here; the callbacks move at rcutree_dead_cpu. */
	for_each_rcu_flavor(rsp)
		(void)rcu_cpu_data(rsp, cpu);
	return 0;
}

void rcu_report_dead(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_state *rsp;
	struct rcu_data *rdp = rcu_cpu_data(&rcu_sched_state, cpu);

	rcu_report_exp_rdp(&rcu_sched_state, rdp, true);
	for_each_rcu_flavor(rsp) {
		rdp = rcu_cpu_data(rsp, cpu);
		struct rcu_node *rnp = rdp->mynode;

		raw_spin_lock_irqsave(&rnp->lock, flags);
		rnp->qsmaskinitnext &= ~rdp->grpmask;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

static void rcu_cleanup_dead_cpu(int cpu, struct rcu_state *rsp)
{
	unsigned long flags;
	struct rcu_data *rdp = rcu_cpu_data(rsp, cpu);
	struct rcu_data *my_rdp;

	raw_spin_lock_irqsave(&rsp->orphan_lock, flags);

	/* The dead CPU's callbacks and counts go to the orphanage... */
	rsp->qlen_lazy += rdp->qlen_lazy;
	rsp->qlen += rdp->qlen;
	rdp->n_cbs_orphaned += rdp->qlen;
	rdp->qlen_lazy = 0;
	WRITE_ONCE(rdp->qlen, 0);
	rcu_segcblist_orphan(&rdp->cbl, &rsp->orphan_donetail, &rsp->orphan_nxttail);

	/* ...and this CPU adopts them; the waiting ones start over. */
	my_rdp = this_rdp(rsp);
	my_rdp->qlen_lazy += rsp->qlen_lazy;
	WRITE_ONCE(my_rdp->qlen, my_rdp->qlen + rsp->qlen);
	my_rdp->n_cbs_adopted += rsp->qlen;
	rsp->qlen_lazy = 0;
	rsp->qlen = 0;
	*rsp->orphan_donetail = nullptr;
	*rsp->orphan_nxttail = nullptr;
	rcu_segcblist_adopt(&my_rdp->cbl,
			    rsp->orphan_donelist, rsp->orphan_donelist ? rsp->orphan_donetail : nullptr,
			    rsp->orphan_nxtlist, rsp->orphan_nxtlist ? rsp->orphan_nxttail : nullptr);
	rsp->orphan_donelist = nullptr;
	rsp->orphan_donetail = &rsp->orphan_donelist;
	rsp->orphan_nxtlist = nullptr;
	rsp->orphan_nxttail = &rsp->orphan_nxtlist;
	raw_spin_unlock_irqrestore(&rsp->orphan_lock, flags);

	WARN_ONCE(rdp->qlen != 0 || rdp->cbl.nxtlist != nullptr,
		  "rcu_cleanup_dead_cpu: Callbacks on offline CPU %d: qlen=%lu, nxtlist=%p\n",
		  cpu, (unsigned long)rdp->qlen, rdp->cbl.nxtlist);
}

int rcutree_dead_cpu(unsigned int cpu)
{
	struct rcu_state *rsp;

	for_each_rcu_flavor(rsp)
		rcu_cleanup_dead_cpu(cpu, rsp);
	return 0;
}

void exit_rcu(void) {}

/* ------------------------------------------------------ start-up */

static int rcu_pm_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	switch (action) {
	case PM_HIBERNATION_PREPARE:
	case PM_SUSPEND_PREPARE:
		if (nr_cpu_ids <= 256)
			rcu_expedite_gp();
		break;
	case PM_POST_HIBERNATION:
	case PM_POST_SUSPEND:
		if (nr_cpu_ids <= 256)
			rcu_unexpedite_gp();
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

static struct notifier_block rcu_pm_notify_nb = { rcu_pm_notify, nullptr, 0 };

static int rcu_spawn_gp_kthread(void)
{
	unsigned long flags;
	int kthread_prio_in = kthread_prio;
	struct rcu_node *rnp;
	struct rcu_state *rsp;
	struct sched_param sp;
	struct task_struct *t;

	if (kthread_prio < 0)
		kthread_prio = 0;
	else if (kthread_prio > 99)
		kthread_prio = 99;
	if (kthread_prio != kthread_prio_in)
		pr_alert("rcu_spawn_gp_kthread(): Limited prio to %d from %d\n", kthread_prio,
			 kthread_prio_in);

	rcu_scheduler_fully_active = 1;
	for_each_rcu_flavor(rsp) {
		t = kthread_create_on_node(rcu_gp_kthread, rsp, -1, "%s", rsp->name);
		BUG_ON(IS_ERR(t));
		rnp = rcu_get_root(rsp);
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rsp->gp_kthread = t;
		if (kthread_prio) {
			sp.sched_priority = kthread_prio;
			sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
		}
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		wake_up_process(t);
	}
	return 0;
}
early_initcall(rcu_spawn_gp_kthread);

void rcu_scheduler_starting(void)
{
	WARN_ON(num_online_cpus() != 1);
	WARN_ON(nr_context_switches() > 0);
	rcu_scheduler_active = 1;
}

static void rcu_init_one(struct rcu_state *rsp)
{
	static u8 fl_mask = 0x1;
	int levelcnt[RCU_NUM_LVLS];
	int levelspread[RCU_NUM_LVLS];
	int cpustride = 1;
	int i, j;
	struct rcu_node *rnp;

	if (rcu_num_lvls <= 0 || rcu_num_lvls > RCU_NUM_LVLS)
		panic("rcu_init_one: rcu_num_lvls out of range");

	for (i = 0; i < rcu_num_lvls; i++)
		levelcnt[i] = num_rcu_lvl[i];
	rsp->level[0] = &rsp->node[0];
	for (i = 1; i < rcu_num_lvls; i++)
		rsp->level[i] = rsp->level[i - 1] + levelcnt[i - 1];
	rcu_init_levelspread(levelspread, levelcnt, rcu_num_lvls, nr_cpu_ids, rcu_fanout_leaf,
			     rcu_fanout_exact);

	rsp->flavor_mask = fl_mask;
	fl_mask <<= 1;

	for (i = rcu_num_lvls - 1; i >= 0; i--) {
		cpustride *= levelspread[i];
		rnp = rsp->level[i];
		for (j = 0; j < levelcnt[i]; j++, rnp++) {
			raw_spin_lock_init(&rnp->lock);
			raw_spin_lock_init(&rnp->fqslock);
			rnp->gpnum = rsp->gpnum;
			rnp->completed = rsp->completed;
			rnp->qsmask = 0;
			rnp->qsmaskinit = 0;
			rnp->qsmaskinitnext = 0;
			rnp->expmask = rnp->expmaskinit = rnp->expmaskinitnext = 0;
			rnp->grplo = j * cpustride;
			rnp->grphi = (j + 1) * cpustride - 1;
			if (rnp->grphi >= (int)nr_cpu_ids)
				rnp->grphi = nr_cpu_ids - 1;
			if (i == 0) {
				rnp->grpnum = 0;
				rnp->grpmask = 0;
				rnp->parent = nullptr;
			} else {
				rnp->grpnum = j % levelspread[i - 1];
				rnp->grpmask = 1UL << rnp->grpnum;
				rnp->parent = rsp->level[i - 1] + j / levelspread[i - 1];
			}
			rnp->level = i;
			INIT_LIST_HEAD(&rnp->blkd_tasks);
			rnp->exp_tasks = nullptr;
			rcu_exp_init_node(rnp);
		}
	}

	init_swait_queue_head(&rsp->gp_wq);
	init_swait_queue_head(&rsp->expedited_wq);
	raw_spin_lock_init(&rsp->orphan_lock);
	mutex_init(&rsp->barrier_mutex);
	mutex_init(&rsp->exp_mutex);
	mutex_init(&rsp->exp_wake_mutex);
	init_completion(&rsp->barrier_completion);

	rnp = rcu_first_leaf_node(rsp);
	int cpu;
	for_each_possible_cpu(cpu) {
		while (cpu > rnp->grphi)
			rnp++;
		struct rcu_data *rdp = rcu_cpu_data(rsp, cpu);
		rdp->mynode = rnp;
		rdp->grpmask = 1UL << (cpu - rnp->grplo);
		rdp->dynticks = &per_cpu(rcu_dynticks, cpu);
		WARN_ON_ONCE(rdp->dynticks->dynticks_nesting != DYNTICK_TASK_EXIT_IDLE);
		WARN_ON_ONCE(rdp->dynticks->dynticks.read_relaxed() != 1);
		rdp->cpu = cpu;
		rdp->rsp = rsp;
	}
	list_add_tail(&rsp->flavors, &rcu_struct_flavors);
}

static void rcu_init_geometry(void)
{
	unsigned long d = 1 + nr_cpu_ids / 256;
	int levelcnt[RCU_NUM_LVLS];
	int nlvls, nnodes;

	if (jiffies_till_first_fqs == RCU_FQS_UNSET)
		jiffies_till_first_fqs = d;
	if (jiffies_till_next_fqs == RCU_FQS_UNSET)
		jiffies_till_next_fqs = d;

	if (rcu_fanout_leaf == RCU_FANOUT_LEAF && nr_cpu_ids == RCU_NR_CPUS)
		return;
	pr_info("RCU: Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n",
		rcu_fanout_leaf, nr_cpu_ids);
	if (!rcu_compute_geometry(nr_cpu_ids, rcu_fanout_leaf, &nlvls, levelcnt, &nnodes)) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}
	rcu_num_lvls = nlvls;
	for (int i = 0; i < nlvls; i++)
		num_rcu_lvl[i] = levelcnt[i];
	rcu_num_nodes = nnodes;
}

static void rcu_dump_rcu_node_tree(struct rcu_state *rsp)
{
	int level = -1;
	struct rcu_node *rnp;

	pr_info("rcu_node tree layout dump\n");
	rcu_for_each_node_breadth_first(rsp, rnp) {
		if (rnp->level != level) {
			/* One line per level. */
			if (level >= 0)
				pr_cont("\n");
			level = rnp->level;
			pr_info(" %d:%d ^%d ", rnp->grplo, rnp->grphi, rnp->grpnum);
			continue;
		}
		pr_cont(" %d:%d ^%d ", rnp->grplo, rnp->grphi, rnp->grpnum);
	}
	pr_cont("\n");
}

void rcu_init(void)
{
	int cpu;

	pr_info("Hierarchical RCU implementation.\n");
	if (rcu_fanout_exact)
		pr_info("\tHierarchical RCU autobalancing is disabled.\n");
	pr_info("\tBuild-time adjustment of leaf fanout to %d.\n", RCU_FANOUT_LEAF);
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF)
		pr_info("\tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != RCU_NR_CPUS)
		pr_info("\tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", RCU_NR_CPUS,
			nr_cpu_ids);

	rcu_init_geometry();
	rcu_init_one(&rcu_bh_state);
	rcu_init_one(&rcu_sched_state);
	/* The sched flavour comes first in the list. */
	list_del(&rcu_sched_state.flavors);
	list_add(&rcu_sched_state.flavors, &rcu_struct_flavors);
	if (dump_tree)
		rcu_dump_rcu_node_tree(&rcu_sched_state);
	open_softirq(RCU_SOFTIRQ, rcu_process_callbacks);
	register_pm_notifier(&rcu_pm_notify_nb);

	for_each_online_cpu(cpu) {
		rcutree_prepare_cpu(cpu);
		rcu_cpu_starting(cpu);
	}
}

KOVRA_END_DECLS
