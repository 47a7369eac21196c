/* Where tree RCU learns of quiescent states: explicit quiescent points,
 * the per-CPU dynticks counter that tells other CPUs whether this one is
 * idle, and the per-tick check, which also reports CPUs and grace periods
 * that make no progress (RCU CPU stall warnings). */
#include "rcu.h"

#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/export.h>
#include <kovra/ftrace.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/notifier.h>
#include <kovra/panic.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>

KOVRA_BEGIN_DECLS

int sysctl_panic_on_rcu_stall;

int rcu_dynticks_snap(struct rcu_dynticks *rdtp)
{
	return rcu_atomic_read_ordered(&rdtp->dynticks);
}

bool __rcu_is_watching(void)
{
	return this_cpu_ptr(&rcu_dynticks)->dynticks.read_relaxed() & 1;
}

bool rcu_is_watching(void)
{
	return __rcu_is_watching();
}
EXPORT_SYMBOL_GPL(rcu_is_watching);

/* One transition of the counter: odd (watched) <-> even (idle). */
static void rcu_dynticks_flip(struct rcu_dynticks *rdtp)
{
	rcu_mb();
	rdtp->dynticks.inc();
	rcu_mb();
}

/* -------------------------------------------------------- idle */

void rcu_idle_enter(void)
{
	unsigned long flags;
	struct rcu_dynticks *rdtp;

	local_irq_save(flags);
	rdtp = this_cpu_ptr(&rcu_dynticks);
	if ((rdtp->dynticks_nesting & DYNTICK_TASK_NEST_MASK) == DYNTICK_TASK_NEST_VALUE) {
		rdtp->dynticks_nesting = 0;
		rcu_dynticks_flip(rdtp);
	} else {
		rdtp->dynticks_nesting -= DYNTICK_TASK_NEST_VALUE;
	}
	local_irq_restore(flags);
}
EXPORT_SYMBOL_GPL(rcu_idle_enter);

void rcu_idle_exit(void)
{
	unsigned long flags;
	struct rcu_dynticks *rdtp;

	local_irq_save(flags);
	rdtp = this_cpu_ptr(&rcu_dynticks);
	if (rdtp->dynticks_nesting & DYNTICK_TASK_NEST_MASK) {
		rdtp->dynticks_nesting += DYNTICK_TASK_NEST_VALUE;
	} else {
		rdtp->dynticks_nesting = DYNTICK_TASK_EXIT_IDLE;
		rcu_dynticks_flip(rdtp);
	}
	local_irq_restore(flags);
}
EXPORT_SYMBOL_GPL(rcu_idle_exit);

void rcu_irq_enter(void)
{
	struct rcu_dynticks *rdtp = this_cpu_ptr(&rcu_dynticks);
	long long oldval = rdtp->dynticks_nesting;

	rdtp->dynticks_nesting++;
	WARN_ON_ONCE(rdtp->dynticks_nesting == 0);
	if (!oldval)
		rcu_dynticks_flip(rdtp);
}

void rcu_irq_exit(void)
{
	struct rcu_dynticks *rdtp = this_cpu_ptr(&rcu_dynticks);

	WARN_ON_ONCE(rdtp->dynticks_nesting <= 0);
	rdtp->dynticks_nesting--;
	if (!rdtp->dynticks_nesting)
		rcu_dynticks_flip(rdtp);
}

void rcu_irq_enter_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	rcu_irq_enter();
	local_irq_restore(flags);
}

void rcu_irq_exit_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	rcu_irq_exit();
	local_irq_restore(flags);
}

void rcu_nmi_enter(void)
{
	struct rcu_dynticks *rdtp = this_cpu_ptr(&rcu_dynticks);
	int incby = 2;

	WARN_ON_ONCE(rdtp->dynticks_nmi_nesting < 0);
	if (!(rcu_dynticks_snap(rdtp) & 1)) {
		/* The NMI interrupted idle. */
		rcu_dynticks_flip(rdtp);
		WARN_ON_ONCE(!(rcu_dynticks_snap(rdtp) & 1));
		incby = 1;
	}
	rdtp->dynticks_nmi_nesting += incby;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
}

void rcu_nmi_exit(void)
{
	struct rcu_dynticks *rdtp = this_cpu_ptr(&rcu_dynticks);

	WARN_ON_ONCE(rdtp->dynticks_nmi_nesting <= 0);
	WARN_ON_ONCE(!(rcu_dynticks_snap(rdtp) & 1));
	if (rdtp->dynticks_nmi_nesting != 1) {
		rdtp->dynticks_nmi_nesting -= 2;
		return;
	}
	rdtp->dynticks_nmi_nesting = 0;
	rcu_dynticks_flip(rdtp);
}

/* ---------------------------------------------------- quiescent points */

void rcu_momentary_dyntick_idle(void)
{
	struct rcu_state *rsp;
	int resched_mask = __this_cpu_read(rcu_sched_qs_mask);

	__this_cpu_write(rcu_sched_qs_mask, 0);
	for_each_rcu_flavor(rsp) {
		struct rcu_data *rdp = rcu_cpu_data(rsp, smp_processor_id());

		if (!(resched_mask & rsp->flavor_mask))
			continue;
		rcu_mb();
		if (READ_ONCE(rdp->mynode->completed) != READ_ONCE(rdp->cond_resched_completed))
			continue;
		/* Stays odd but changes: a forcing pass sees a quiescent state. */
		this_cpu_ptr(&rcu_dynticks)->dynticks.add(2);
		break;
	}
}

/* Inline into the context switch, which passes here every time. */
static __always_inline void __rcu_sched_qs(void)
{
	struct rcu_data *rdp = this_cpu_ptr(rcu_sched_state.rda);

	if (!__atomic_load_n(&rdp->cpu_no_qs.s, __ATOMIC_RELAXED))
		return;
	WRITE_ONCE(rdp->cpu_no_qs.b.norm, false);
	if (!rdp->cpu_no_qs.b.exp)
		return;
	WRITE_ONCE(rdp->cpu_no_qs.b.exp, false);
	rcu_report_exp_rdp(&rcu_sched_state, rdp, true);
}

void rcu_sched_qs(void)
{
	__rcu_sched_qs();
}

void rcu_bh_qs(void)
{
	struct rcu_data *rdp = rcu_cpu_data(&rcu_bh_state, smp_processor_id());

	if (rdp->cpu_no_qs.s)
		WRITE_ONCE(rdp->cpu_no_qs.b.norm, false);
}

void rcu_note_context_switch(void)
{
	__rcu_sched_qs();
	if (unlikely(__this_cpu_read(rcu_sched_qs_mask)))
		rcu_momentary_dyntick_idle();
}
EXPORT_SYMBOL_GPL(rcu_note_context_switch);

void rcu_all_qs(void)
{
	unsigned long flags;

	if (unlikely(__this_cpu_read(rcu_sched_qs_mask))) {
		local_irq_save(flags);
		rcu_momentary_dyntick_idle();
		local_irq_restore(flags);
	}
	if (unlikely(rcu_cpu_data(&rcu_sched_state, smp_processor_id())->cpu_no_qs.b.exp)) {
		local_irq_save(flags);
		rcu_sched_qs();
		local_irq_restore(flags);
	}
	__this_cpu_write(rcu_qs_ctr, __this_cpu_read(rcu_qs_ctr) + 1);
}
EXPORT_SYMBOL_GPL(rcu_all_qs);

void rcu_check_callbacks(int user)
{
	struct rcu_state *rsp;

	for_each_rcu_flavor(rsp)
		rcu_cpu_data(rsp, smp_processor_id())->ticks_this_gp++;

	if (user || this_cpu_ptr(&rcu_dynticks)->dynticks_nesting <= 1) {
		/* User mode, or the idle loop at the outermost interrupt. */
		rcu_sched_qs();
		rcu_bh_qs();
	} else if (!in_softirq()) {
		rcu_bh_qs();
	}
	if (rcu_pending())
		invoke_rcu_core();
	if (user)
		rcu_all_qs();
}

/* ------------------------------------------------------ stall checks */

void record_gp_stall_check_time(struct rcu_state *rsp)
{
	unsigned long j = jiffies;
	unsigned long j1;

	rsp->gp_start = j;
	rcu_mb();
	j1 = rcu_jiffies_till_stall_check();
	WRITE_ONCE(rsp->jiffies_stall, j + j1);
	rsp->jiffies_resched = j + j1 / 2;
	rsp->n_force_qs_gpstart = READ_ONCE(rsp->n_force_qs);
}

void rcu_cpu_stall_reset(void)
{
	struct rcu_state *rsp;

	for_each_rcu_flavor(rsp)
		WRITE_ONCE(rsp->jiffies_stall, jiffies + (unsigned long)__LONG_MAX__);
}

static void rcu_stall_kick_kthreads(struct rcu_state *rsp)
{
	static bool dumped;
	unsigned long j;

	if (!rcu_kick_kthreads)
		return;
	j = READ_ONCE(rsp->jiffies_kick_kthreads);
	if (time_after(jiffies, j) && rsp->gp_kthread &&
	    (rcu_gp_in_progress(rsp) || READ_ONCE(rsp->gp_flags))) {
		WARN_ONCE(1, "Kicking %s grace-period kthread\n", rsp->name);
		if (!dumped) {
			dumped = true;
			ftrace_dump(DUMP_ALL);
		}
		wake_up_process(rsp->gp_kthread);
		WRITE_ONCE(rsp->jiffies_kick_kthreads, j + RCU_JIFFIES_PER_SEC);
	}
}

static unsigned long rcu_qlen_total(struct rcu_state *rsp)
{
	unsigned long total = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		total += READ_ONCE(rcu_cpu_data(rsp, cpu)->qlen);
	return total;
}

static void print_cpu_stall_info(struct rcu_state *rsp, int cpu)
{
	char fast_no_hz[] = "";
	char buf[32];
	struct rcu_data *rdp = rcu_cpu_data(rsp, cpu);
	struct rcu_dynticks *rdtp = rdp->dynticks;
	struct rcu_node *rnp = rdp->mynode;
	unsigned long ticks_value;

	if (rsp->gpnum == rdp->gpnum) {
		ticks_value = rdp->ticks_this_gp;
		snprintf(buf, sizeof(buf), "ticks this GP");
	} else {
		ticks_value = rsp->gpnum - rdp->gpnum;
		snprintf(buf, sizeof(buf), "GPs behind");
	}
	pr_err("\t%d-%c%c%c: (%lu %s) idle=%03x/%llx/%d softirq=%u/%u fqs=%ld %s\n", cpu,
	       "O."[!!cpu_online(cpu)], "o."[!!(rdp->grpmask & rnp->qsmaskinit)],
	       "N."[!!(rdp->grpmask & rnp->qsmaskinitnext)], ticks_value, buf,
	       rcu_dynticks_snap(rdtp) & 0xfff, (unsigned long long)rdtp->dynticks_nesting,
	       rdtp->dynticks_nmi_nesting, rdp->softirq_snap, rcu_softirq_count(cpu),
	       (long)(READ_ONCE(rsp->n_force_qs) - rsp->n_force_qs_gpstart), fast_no_hz);
}

static void rcu_check_gp_kthread_starvation(struct rcu_state *rsp)
{
	unsigned long gpa = READ_ONCE(rsp->gp_activity);
	unsigned long j = jiffies;
	int st = rsp->gp_state;

	if (j - gpa > RCU_STALL_RAT_DELAY * RCU_JIFFIES_PER_SEC) {
		pr_err("%s kthread starved for %ld jiffies! g%lu c%lu f%#x %s(%d) ->state=%#lx\n",
		       rsp->name, (long)(j - gpa), rsp->gpnum, rsp->completed,
		       (unsigned int)rsp->gp_flags,
		       st >= 0 && st < 7 ? gp_state_names[st] : "???", st,
		       rsp->gp_kthread ? (unsigned long)rsp->gp_kthread->state : ~0UL);
		if (rsp->gp_kthread) {
			sched_show_task(rsp->gp_kthread);
			wake_up_process(rsp->gp_kthread);
		}
	}
}

static void rcu_dump_cpu_stacks(struct rcu_state *rsp)
{
	unsigned long flags;
	struct rcu_node *rnp;

	rcu_for_each_leaf_node(rsp, rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++)
			if (rnp->qsmask & (1UL << (cpu - rnp->grplo)))
				dump_cpu_task(cpu);
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

static void panic_on_rcu_stall(void)
{
	if (sysctl_panic_on_rcu_stall)
		panic("RCU Stall\n");
}

static void print_other_cpu_stall(struct rcu_state *rsp, unsigned long gpnum)
{
	unsigned long flags;
	unsigned long gpa, j;
	int ndetected = 0;
	struct rcu_node *rnp = rcu_get_root(rsp);
	long totqlen;

	rcu_stall_kick_kthreads(rsp);
	if (rcu_cpu_stall_suppress)
		return;

	/* Only one CPU complains per interval. */
	raw_spin_lock_irqsave(&rnp->lock, flags);
	long delta = jiffies - READ_ONCE(rsp->jiffies_stall);
	if (delta < 2 || !rcu_gp_in_progress(rsp)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	WRITE_ONCE(rsp->jiffies_stall, jiffies + 3 * rcu_jiffies_till_stall_check() + 3);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);

	pr_err("INFO: %s detected stalls on CPUs/tasks:", rsp->name);
	pr_cont("\n");
	rcu_for_each_leaf_node(rsp, rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->qsmask != 0) {
			for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++)
				if (rnp->qsmask & (1UL << (cpu - rnp->grplo))) {
					print_cpu_stall_info(rsp, cpu);
					ndetected++;
				}
		}
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}

	totqlen = rcu_qlen_total(rsp);
	pr_cont("\t");
	pr_cont("(detected by %d, t=%ld jiffies, g=%ld, c=%ld, q=%lu)\n", smp_processor_id(),
		(long)(jiffies - rsp->gp_start), (long)rsp->gpnum, (long)rsp->completed, totqlen);
	if (ndetected) {
		rcu_dump_cpu_stacks(rsp);
	} else {
		if (READ_ONCE(rsp->gpnum) != gpnum || READ_ONCE(rsp->completed) == gpnum) {
			pr_err("INFO: Stall ended before state dump start\n");
		} else {
			j = jiffies;
			gpa = READ_ONCE(rsp->gp_activity);
			pr_err("All QSes seen, last %s kthread activity %ld (%ld-%ld), jiffies_till_next_fqs=%ld, root ->qsmask %#lx\n",
			       rsp->name, (long)(j - gpa), (long)j, (long)gpa,
			       (long)jiffies_till_next_fqs, rcu_get_root(rsp)->qsmask);
			sched_show_task(current);
		}
	}
	rcu_check_gp_kthread_starvation(rsp);
	panic_on_rcu_stall();
	force_quiescent_state(rsp);
}

static void print_cpu_stall(struct rcu_state *rsp)
{
	unsigned long flags;
	struct rcu_node *rnp = rcu_get_root(rsp);

	rcu_stall_kick_kthreads(rsp);
	if (rcu_cpu_stall_suppress)
		return;

	pr_err("INFO: %s self-detected stall on CPU", rsp->name);
	pr_cont("\n");
	print_cpu_stall_info(rsp, smp_processor_id());
	pr_err("\t");
	pr_cont(" (t=%lu jiffies g=%ld c=%ld q=%lu)\n", jiffies - rsp->gp_start,
		(long)rsp->gpnum, (long)rsp->completed, rcu_qlen_total(rsp));

	rcu_check_gp_kthread_starvation(rsp);
	rcu_dump_cpu_stacks(rsp);

	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (ULONG_CMP_GE(jiffies, READ_ONCE(rsp->jiffies_stall)))
		WRITE_ONCE(rsp->jiffies_stall, jiffies + 3 * rcu_jiffies_till_stall_check() + 3);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);

	panic_on_rcu_stall();
	/* Get the state machine moving on this CPU. */
	resched_cpu(smp_processor_id());
}

void check_cpu_stall(struct rcu_state *rsp, struct rcu_data *rdp)
{
	unsigned long completed, gpnum, gps, j, js;
	struct rcu_node *rnp;

	if ((rcu_cpu_stall_suppress && !rcu_kick_kthreads) || !rcu_gp_in_progress(rsp))
		return;
	rcu_stall_kick_kthreads(rsp);
	j = jiffies;

	/* Read in the opposite order of the writes at grace-period start. */
	gpnum = __atomic_load_n(&rsp->gpnum, __ATOMIC_ACQUIRE);
	js = __atomic_load_n(&rsp->jiffies_stall, __ATOMIC_ACQUIRE);
	gps = __atomic_load_n(&rsp->gp_start, __ATOMIC_ACQUIRE);
	completed = __atomic_load_n(&rsp->completed, __ATOMIC_ACQUIRE);
	if (ULONG_CMP_GE(completed, gpnum) || ULONG_CMP_LT(j, js) || ULONG_CMP_GE(gps, js))
		return;
	rnp = rdp->mynode;
	if (rcu_gp_in_progress(rsp) && (READ_ONCE(rnp->qsmask) & rdp->grpmask)) {
		print_cpu_stall(rsp);
	} else if (rcu_gp_in_progress(rsp) && ULONG_CMP_GE(j, js + 2)) {
		print_other_cpu_stall(rsp, gpnum);
	}
}

/* ------------------------------------------------------ suppression */

void rcu_sysrq_start(void)
{
	if (!rcu_cpu_stall_suppress)
		rcu_cpu_stall_suppress = 2;
}

void rcu_sysrq_end(void)
{
	if (rcu_cpu_stall_suppress == 2)
		rcu_cpu_stall_suppress = 0;
}

static int rcu_panic(struct notifier_block *self, unsigned long v, void *ptr)
{
	rcu_cpu_stall_suppress = 1;
	return NOTIFY_DONE;
}

static struct notifier_block rcu_panic_block = { rcu_panic, nullptr, 0 };

static int check_cpu_stall_init(void)
{
	atomic_notifier_chain_register(&panic_notifier_list, &rcu_panic_block);
	return 0;
}
early_initcall(check_cpu_stall_init);

void show_rcu_gp_kthreads(void)
{
	struct rcu_state *rsp;

	for_each_rcu_flavor(rsp)
		pr_info("%s: wait state: %d ->state: %#lx\n", rsp->name, rsp->gp_state,
			rsp->gp_kthread ? (unsigned long)rsp->gp_kthread->state : ~0UL);
}

KOVRA_END_DECLS
