/* Self-tests of RCU on the image: grace periods held back by a CPU that
 * has not passed a quiescent state, callbacks and barriers, the counter
 * wrap, batch limits, idle and interrupt tracking, stall reports, the
 * expedited and SRCU paths and rcu_sync.
 *
 * Only the boot CPU runs, so the tests pass this CPU's quiescent states
 * and run the RCU core themselves, as the tick and the softirq do.  They
 * run in the idle task: each pass of the core lets the grace-period
 * kthreads act on it until they sleep again. */
#include <kovra/kernel.h>
#include <kovra/bottom_half.h>
#include <kovra/cpumask.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rcu_sync.h>
#include <kovra/rcutree.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/srcu.h>
#include <kovra/string.h>
#include <kovra/tick.h>
#include "../../kernel/rcu/rcu.h"
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

static struct rcu_data *kt_sched_rdp(void)
{
	return rcu_cpu_data(&rcu_sched_state, smp_processor_id());
}

/* The RCU softirq's work, run here with bottom halves disabled. */
static void kt_rcu_core(void)
{
	local_bh_disable();
	invoke_rcu_core();
	local_bh_enable();
}

/* The grace-period kthreads act on what the core asked of them, until
 * they sleep again.  The switches are quiescent states only for a grace
 * period this CPU has not noticed yet. */
static void kt_rcu_kthreads(void)
{
	schedule();
}

/* The core asks for a grace period and its kthread starts it: this CPU
 * then owes it a quiescent state.  The kthread noticed the grace period
 * for this CPU, so its switch back here was one: it is forgotten, as if
 * the CPU had run on without switching. */
static void kt_rcu_start_gp(void)
{
	struct rcu_data *rdp = kt_sched_rdp();

	kt_rcu_core();
	kt_rcu_kthreads();
	if (rdp->core_needs_qs) {
		rdp->cpu_no_qs.b.norm = true;
		rdp->rcu_qs_ctr_snap = __this_cpu_read(rcu_qs_ctr);
	}
}

/* One tick from user mode: every flavour's quiescent state, the core
 * reports it, the kthreads end the grace period and the core invokes
 * what became ready. */
static void kt_rcu_tick_qs(void)
{
	rcu_check_callbacks(1);
	kt_rcu_core();
	kt_rcu_kthreads();
	kt_rcu_core();
}

/* Starts the grace period that a callback just posted waits for, and
 * leaves this CPU owing it a quiescent state; false when that never came.
 * The grace period running may be an older one that this CPU has already
 * reported to, its end left to a kthread that has not run since (a loaded
 * host leaves that behind now and then): ticks end it first, and the next
 * one is started in its place. */
static bool kt_rcu_start_held_gp(void)
{
	struct rcu_state *rsp = &rcu_sched_state;

	for (int i = 0; i < 10; i++) {
		kt_rcu_start_gp();
		if (rcu_gp_in_progress(rsp) && (rcu_get_root(rsp)->qsmask & kt_sched_rdp()->grpmask))
			return true;
		kt_rcu_tick_qs();
	}
	pr_err("# rcu: no grace period held by this CPU: gpnum %lu completed %lu qsmask %lx\n",
	       rsp->gpnum, rsp->completed, rcu_get_root(rsp)->qsmask);
	return false;
}

struct kt_cb {
	struct rcu_head head;
	int runs;
	unsigned long completed_at_run;
};

static void kt_cb_fn(struct rcu_head *h)
{
	struct kt_cb *c = container_of(h, struct kt_cb, head);

	c->runs++;
	c->completed_at_run = READ_ONCE(rcu_sched_state.completed);
}

/* Stops this CPU's tick device for a test that reports its quiescent
 * states by hand (the real tick would report some in between), and
 * starts it again. */
static void kt_quiet_tick(bool quiet)
{
	unsigned long flags;

	local_irq_save(flags);
	if (quiet)
		tick_suspend_local();
	else
		tick_resume_local();
	local_irq_restore(flags);
}

/* A CPU that has not passed a quiescent state since the grace period
 * began holds it back however often the core runs; its report ends it. */
KSELFTEST(rcu_cpu_without_quiescent_state_holds_the_grace_period)
{
	/* The check drives grace periods and other CPUs' records by hand,
	 * which only holds while this CPU is the only one online (the
	 * one-processor boots run it). */
	if (num_online_cpus() > 1)
		return;
	struct kt_cb cb = {};
	unsigned long completed;

	kt_quiet_tick(true);

	call_rcu(&cb.head, kt_cb_fn);
	/* The core (not a tick) runs: the grace period starts (after one
	 * still running from earlier ends), but this CPU has not passed a
	 * quiescent state in it. */
	KT_EXPECT(kt_rcu_start_held_gp());
	completed = rcu_sched_state.completed;
	for (int i = 0; i < 20; i++)
		kt_rcu_core();
	KT_EXPECT(rcu_gp_in_progress(&rcu_sched_state));
	KT_EXPECT_EQ(cb.runs, 0);
	KT_EXPECT(rcu_get_root(&rcu_sched_state)->qsmask & kt_sched_rdp()->grpmask);
	KT_EXPECT_EQ(rcu_sched_state.completed, completed);

	for (int i = 0; i < 10 && !cb.runs; i++)
		kt_rcu_tick_qs();
	KT_EXPECT_EQ(cb.runs, 1);
	/* It waited for the grace period that was held back. */
	KT_EXPECT(ULONG_CMP_GE(cb.completed_at_run, completed + 1));
	kt_quiet_tick(false);
}

/* A callback posted during a grace period waits for the one after it. */
KSELFTEST(rcu_callback_posted_during_grace_period_waits_for_the_next)
{
	/* With this CPU's tick stopped, the other CPUs' idle quiescent
	 * states would wait for a forcing pass that never comes: the
	 * one-processor boots run it. */
	if (num_online_cpus() > 1)
		return;
	struct kt_cb first = {}, second = {};
	unsigned long completed = rcu_sched_state.completed;

	kt_quiet_tick(true);
	call_rcu(&first.head, kt_cb_fn);
	kt_rcu_start_gp();
	KT_EXPECT(rcu_gp_in_progress(&rcu_sched_state));
	/* The tick may have ended first's grace period meanwhile and the
	 * kthread started another: second waits for the one after this. */
	unsigned long gp = rcu_sched_state.gpnum;
	call_rcu(&second.head, kt_cb_fn);
	while (!second.runs)
		kt_rcu_tick_qs();
	KT_EXPECT_EQ(first.runs, 1);
	KT_EXPECT(ULONG_CMP_GE(first.completed_at_run, completed + 1));
	KT_EXPECT(ULONG_CMP_GE(second.completed_at_run, gp + 1));
	KT_EXPECT(ULONG_CMP_GE(second.completed_at_run, first.completed_at_run));
	kt_quiet_tick(false);
}

static int kt_barrier_runs;

static void kt_barrier_fn(struct rcu_head *h)
{
	kt_barrier_runs++;
}

/* Every callback posted before rcu_barrier has run when it returns. */
KSELFTEST(rcu_barrier_waits_for_a_thousand_callbacks)
{
	static struct rcu_head heads[1000];
	unsigned long seq = rcu_sched_state.barrier_sequence;

	kt_barrier_runs = 0;
	for (auto &h : heads)
		call_rcu(&h, kt_barrier_fn);
	rcu_barrier();
	KT_EXPECT_EQ(kt_barrier_runs, 1000);
	KT_EXPECT_EQ(kt_sched_rdp()->qlen, 0);
	KT_EXPECT_EQ(rcu_sched_state.barrier_sequence, seq + 2);

	/* Nothing queued anywhere: only the sequence moves. */
	rcu_barrier_bh();
	rcu_barrier_sched();
	KT_EXPECT_EQ(rcu_sched_state.barrier_sequence, seq + 4);
}

struct kt_lazy {
	long pad[2];
	struct rcu_head rh;
};

/* kfree_call_rcu frees the object that holds the head once a grace period
 * has passed, counted as lazy until then. */
KSELFTEST(rcu_kfree_call_rcu_frees_the_enclosing_object)
{
	struct kt_lazy *o = (struct kt_lazy *)kmalloc(sizeof(*o), GFP_KERNEL);

	KT_EXPECT(o != nullptr);
	if (!o)
		return;
	long lazy = kt_sched_rdp()->qlen_lazy;
	kfree_call_rcu(&o->rh, __builtin_offsetof(struct kt_lazy, rh));
	KT_EXPECT_EQ(kt_sched_rdp()->qlen_lazy, lazy + 1);
	rcu_barrier();
	KT_EXPECT_EQ(kt_sched_rdp()->qlen_lazy, lazy);
	KT_EXPECT_EQ(kt_sched_rdp()->qlen, 0);
}

/* The counters start 300 grace periods before they wrap; grace periods
 * and callbacks keep working across the wrap. */
KSELFTEST(rcu_grace_periods_continue_across_counter_wrap)
{
	struct kt_cb cb = {};
	int n = 0;

	while (READ_ONCE(rcu_sched_state.completed) > 0x7fffffffffffffffUL && n < 400) {
		wait_rcu_gp(call_rcu_sched);
		n++;
	}
	KT_EXPECT(n < 400);
	/* A slow or busy boot may pass the wrap before this test runs: the
	 * counter must then be small, not near the top of its range. */
	unsigned long after = READ_ONCE(rcu_sched_state.completed);
	KT_EXPECT(after < 100000);
	call_rcu(&cb.head, kt_cb_fn);
	rcu_barrier();
	KT_EXPECT_EQ(cb.runs, 1);
	KT_EXPECT(cb.completed_at_run >= after && cb.completed_at_run < after + 20);
	KT_EXPECT_EQ(rcu_batches_completed(), rcu_sched_state.completed);
	KT_EXPECT(get_state_synchronize_rcu() == rcu_sched_state.gpnum);
}

/* Ready callbacks run at most blimit (10) per softirq run in a task that
 * is not the idle task, and the softirq is raised again for the rest. */
static struct kt_cb kt_batch[25];
static volatile int kt_batch_done;
/* What each callback of the batch saw of the invoked count. */
static unsigned long kt_batch_seen[25];

static void kt_batch_task(void *arg)
{
	/* Invoking starts here, not in the idle task (which has no limit). */
	rcu_scheduler_fully_active = 1;
	local_bh_disable();
	invoke_rcu_core();
	local_bh_enable();
	kt_batch_done = 1;
}

static void kt_batch_count_fn(struct rcu_head *h)
{
	struct kt_cb *c = container_of(h, struct kt_cb, head);

	c->runs++;
	kt_batch_seen[c - kt_batch] = kt_sched_rdp()->n_cbs_invoked;
}

/* The count of a run is added when the run ends, so the callbacks of one
 * run all see the same count: the first run's are those that saw what
 * the first callback saw.  (Others' callbacks, invoked in runs of their
 * own before the batch's first, move the count but not the run.) */
static int kt_batch_first_run(void)
{
	int n = 0;

	for (unsigned long seen : kt_batch_seen)
		n += seen == kt_batch_seen[0];
	return n;
}

KSELFTEST(rcu_softirq_invokes_ten_callbacks_per_run_in_a_busy_task)
{
	/* The check drives grace periods and other CPUs' records by hand,
	 * which only holds while this CPU is the only one online (the
	 * one-processor boots run it). */
	if (num_online_cpus() > 1)
		return;
	/* Callbacks queued before would share the batch's first run. */
	rcu_barrier();
	memset(kt_batch, 0, sizeof(kt_batch));
	memset(kt_batch_seen, 0, sizeof(kt_batch_seen));
	kt_batch_done = 0;
	for (auto &b : kt_batch)
		call_rcu(&b.head, kt_batch_count_fn);
	/* End the grace period without invoking: the idle task would run the
	 * whole batch, so leave that to the task. */
	rcu_scheduler_fully_active = 0;
	for (int i = 0; i < 20 && !rcu_segcblist_ready_cbs(&kt_sched_rdp()->cbl); i++)
		kt_rcu_tick_qs();
	KT_EXPECT(rcu_segcblist_ready_cbs(&kt_sched_rdp()->cbl));

	KT_EXPECT(kst_start_task(kt_batch_task, nullptr, "kt_rcu_batch") != nullptr);
	KT_EXPECT(kst_wait_tasks(&kt_batch_done, 1));
	rcu_scheduler_fully_active = 1;
	/* The rest runs in further runs of the re-raised softirq (at once or
	 * at a later interrupt exit). */
	rcu_barrier();
	KT_EXPECT_EQ(kt_batch_first_run(), 10);
	int total = 0;
	for (auto &b : kt_batch)
		total += b.runs;
	KT_EXPECT_EQ(total, 25);
}

/* A queue beyond qhimark during a grace period lifts the batch limit and
 * asks for a forcing pass; the limit returns once 100 or fewer remain. */
KSELFTEST(rcu_long_queue_lifts_the_batch_limit_and_forces)
{
	enum { N = 10001 };
	struct rcu_head *heads = (struct rcu_head *)kmalloc(N * sizeof(*heads), GFP_KERNEL);
	struct rcu_data *rdp = kt_sched_rdp();
	struct kt_cb cb = {};
	unsigned long flags;

	KT_EXPECT(heads != nullptr);
	if (!heads)
		return;
	call_rcu(&cb.head, kt_cb_fn);
	for (int i = 0; i < 5 && !rcu_gp_in_progress(&rcu_sched_state); i++)
		kt_rcu_start_gp();
	/* Busy CPUs report their quiescent states at once: the grace period
	 * this test needs may be over before it looks. */
	if (num_online_cpus() > 1 && !rcu_gp_in_progress(&rcu_sched_state)) {
		rcu_barrier();
		kfree(heads);
		return KT_SKIP("other CPUs ended the grace period at once");
	}
	KT_EXPECT(rcu_gp_in_progress(&rcu_sched_state));

	/* No forcing pass since the last check: the long queue forces one. */
	rdp->n_force_qs_snap = rcu_sched_state.n_force_qs;
	unsigned long fqs = rcu_sched_state.n_force_qs + rcu_sched_state.n_force_qs_lh;
	kt_barrier_runs = 0;
	/* The check runs only for callers with interrupts on. */
	/* Looked at when the limit lifts, not after the loop: with other
	 * CPUs online the grace period may end while the queue is filled,
	 * and the interrupts let the lifted batches drain it and restore the
	 * limit before the last call. */
	bool lifted = false, forced = false;

	local_irq_save(flags);
	local_irq_enable();
	for (int i = 0; i < N; i++) {
		call_rcu(&heads[i], kt_barrier_fn);
		if (!lifted && READ_ONCE(rdp->blimit) == __LONG_MAX__) {
			lifted = true;
			forced = (READ_ONCE(rcu_sched_state.gp_flags) & RCU_GP_FLAG_FQS) ||
				 rcu_sched_state.n_force_qs + rcu_sched_state.n_force_qs_lh != fqs;
		}
	}
	local_irq_restore(flags);
	KT_EXPECT(lifted);
	KT_EXPECT(forced);

	rcu_barrier();
	KT_EXPECT_EQ(kt_barrier_runs, N);
	KT_EXPECT_EQ(cb.runs, 1);
	KT_EXPECT_EQ(rdp->blimit, 10);
	/* The mark goes back at the end of a run that empties the queue:
	 * callbacks that others posted after the barrier's may keep it up
	 * until a later barrier. */
	for (int i = 0; i < 10 && rdp->qlen_last_fqs_check; i++)
		rcu_barrier();
	KT_EXPECT_EQ(rdp->qlen_last_fqs_check, 0);
	kfree(heads);
}

/* ------------------------------------------------------- idle tracking */

KSELFTEST(rcu_idle_interrupt_and_nmi_tracking)
{
	struct rcu_dynticks *rdtp = this_cpu_ptr(&rcu_dynticks);
	unsigned long flags;

	local_irq_save(flags);
	KT_EXPECT(rcu_is_watching());
	int d0 = rcu_dynticks_snap(rdtp);
	KT_EXPECT(d0 & 1);

	rcu_idle_enter();
	KT_EXPECT(!rcu_is_watching());
	KT_EXPECT_EQ(rdtp->dynticks_nesting, 0);

	/* An interrupt from idle is watched; a nested one changes nothing. */
	rcu_irq_enter();
	KT_EXPECT(rcu_is_watching());
	int d1 = rcu_dynticks_snap(rdtp);
	rcu_irq_enter();
	KT_EXPECT_EQ(rcu_dynticks_snap(rdtp), d1);
	KT_EXPECT_EQ(rdtp->dynticks_nesting, 2);
	rcu_irq_exit();
	KT_EXPECT(rcu_is_watching());
	rcu_irq_exit();
	KT_EXPECT(!rcu_is_watching());

	/* An NMI in idle counts 1, a nested one adds 2. */
	rcu_nmi_enter();
	KT_EXPECT(rcu_is_watching());
	KT_EXPECT_EQ(rdtp->dynticks_nmi_nesting, 1);
	rcu_nmi_enter();
	KT_EXPECT_EQ(rdtp->dynticks_nmi_nesting, 3);
	rcu_nmi_exit();
	rcu_nmi_exit();
	KT_EXPECT_EQ(rdtp->dynticks_nmi_nesting, 0);
	KT_EXPECT(!rcu_is_watching());

	rcu_idle_exit();
	KT_EXPECT(rcu_is_watching());
	KT_EXPECT_EQ(rdtp->dynticks_nesting, DYNTICK_TASK_EXIT_IDLE);
	/* The counter only grows: six transitions. */
	KT_EXPECT_EQ(rcu_dynticks_snap(rdtp), d0 + 6);

	/* An NMI while running leaves the counter alone. */
	rcu_nmi_enter();
	KT_EXPECT_EQ(rdtp->dynticks_nmi_nesting, 2);
	rcu_nmi_exit();
	KT_EXPECT_EQ(rcu_dynticks_snap(rdtp), d0 + 6);
	local_irq_restore(flags);
}

/* A forcing pass counts an idle CPU as quiescent without its report. */
KSELFTEST(rcu_forcing_pass_reports_an_idle_cpu)
{
	/* The check drives grace periods and other CPUs' records by hand,
	 * which only holds while this CPU is the only one online (the
	 * one-processor boots run it). */
	if (num_online_cpus() > 1)
		return;
	struct rcu_data *rdp = kt_sched_rdp();

	unsigned long fqs = rdp->dynticks_fqs;

	/* Running: not quiescent by itself. */
	KT_EXPECT_EQ(dyntick_save_progress_counter(rdp), 0);
	rcu_idle_enter();
	KT_EXPECT_EQ(dyntick_save_progress_counter(rdp), 1);
	rcu_idle_exit();

	/* Went through idle since a snapshot taken while running. */
	KT_EXPECT_EQ(dyntick_save_progress_counter(rdp), 0);
	rcu_idle_enter();
	rcu_idle_exit();
	KT_EXPECT_EQ(rcu_implicit_dynticks_qs(rdp), 1);
	KT_EXPECT_EQ(rdp->dynticks_fqs, fqs + 1);

	/* A CPU that is not online (possible, never brought up) counts only
	 * once the grace period is 3 jiffies old. */
	if (nr_cpu_ids > 1) {
		struct rcu_data *off = rcu_cpu_data(&rcu_sched_state, 1);
		unsigned long saved = rcu_sched_state.gp_start;
		unsigned long offline = off->offline_fqs;

		off->dynticks_snap = rcu_dynticks_snap(off->dynticks);
		rcu_sched_state.gp_start = jiffies;
		KT_EXPECT_EQ(rcu_implicit_dynticks_qs(off), 0);
		rcu_sched_state.gp_start = jiffies - 3;
		KT_EXPECT_EQ(rcu_implicit_dynticks_qs(off), 1);
		KT_EXPECT_EQ(off->offline_fqs, offline + 1);
		rcu_sched_state.gp_start = saved;
	}
}

/* ------------------------------------------------------ stall reports */

KSELFTEST(rcu_stall_timeout_is_clamped_and_written_back)
{
	int saved = rcu_cpu_stall_timeout;
	struct {
		int set, want;
	} cases[] = { { 1, 3 }, { 21, 21 }, { 1000, 300 } };

	for (auto &c : cases) {
		rcu_cpu_stall_timeout = c.set;
		KT_EXPECT_EQ(rcu_jiffies_till_stall_check(), (unsigned long)c.want * 250);
		KT_EXPECT_EQ(rcu_cpu_stall_timeout, c.want);
	}
	rcu_cpu_stall_timeout = saved;

	/* SysRq suppression ends with SysRq; a panic's does not. */
	rcu_sysrq_start();
	KT_EXPECT_EQ(rcu_cpu_stall_suppress, 2);
	rcu_sysrq_end();
	KT_EXPECT_EQ(rcu_cpu_stall_suppress, 0);
	rcu_cpu_stall_suppress = 1;
	rcu_sysrq_start();
	rcu_sysrq_end();
	KT_EXPECT_EQ(rcu_cpu_stall_suppress, 1);
	rcu_cpu_stall_suppress = 0;
}

/* A grace period this CPU holds past its stall time: the CPU reports
 * itself once and the next check moves 3 x timeout + 3 jiffies away. */
KSELFTEST(rcu_self_detected_stall_is_reported_once_per_interval)
{
	struct rcu_state *rsp = &rcu_sched_state;
	struct kt_cb cb = {};

	/* Every CPU that owes the held grace period a quiescent state finds
	 * the stall time set below: busy ones report themselves too, and
	 * their reports hold the console lock this test needs to stop
	 * capturing (in the idle task, which must not sleep for it). */
	if (num_online_cpus() > 1)
		return KT_SKIP("other CPUs would report the same stall");
	/* A tick in the idle task between the start and the checks would
	 * report this CPU's quiescent state and end the grace period. */
	kt_quiet_tick(true);
	call_rcu(&cb.head, kt_cb_fn);
	KT_EXPECT(kt_rcu_start_held_gp());
	for (int i = 0; i < 5; i++)
		kt_rcu_core();
	KT_EXPECT(rcu_gp_in_progress(rsp));
	KT_EXPECT(rcu_get_root(rsp)->qsmask & kt_sched_rdp()->grpmask);

	/* The tick would otherwise check for the stall itself, between the
	 * moment it is due and the checks below. */
	unsigned long flags;
	local_irq_save(flags);
	unsigned long saved_stall = rsp->jiffies_stall, saved_start = rsp->gp_start;
	rsp->gp_start = jiffies - 100;
	rsp->jiffies_stall = jiffies;
	unsigned long before = jiffies;
	kt_capture(true);
	rcu_pending();
	rcu_pending();
	kt_capture(false);
	unsigned long after = jiffies;
	static const char head[] = "INFO: rcu_sched self-detected stall on CPU";
	const char *first = strstr(kt_log_text, head);
	KT_EXPECT(first != nullptr);
	KT_EXPECT(first && !strstr(first + sizeof(head) - 1, "self-detected stall"));
	KT_EXPECT(strstr(kt_log_text, "ticks this GP") != nullptr);
	/* The tick may move on meanwhile. */
	unsigned long next = 3 * rcu_jiffies_till_stall_check() + 3;
	KT_EXPECT(ULONG_CMP_GE(rsp->jiffies_stall, before + next) &&
		  ULONG_CMP_GE(after + next, rsp->jiffies_stall));
	rsp->jiffies_stall = saved_stall;
	rsp->gp_start = saved_start;
	local_irq_restore(flags);
	clear_tsk_need_resched(current);
	kt_quiet_tick(false);

	rcu_barrier();
	KT_EXPECT_EQ(cb.runs, 1);
}

/* -------------------------------------------------------- expedited */

KSELFTEST(rcu_expedited_on_one_cpu_returns_at_once)
{
	unsigned long seq = rcu_exp_batches_completed();

	if (num_online_cpus() > 1)
		return;
	synchronize_sched_expedited();
	synchronize_rcu_expedited();
	KT_EXPECT_EQ(rcu_exp_batches_completed(), seq);
	KT_EXPECT(!rcu_gp_is_normal());
	rcu_expedite_gp();
	KT_EXPECT(rcu_gp_is_expedited());
	rcu_unexpedite_gp();
	KT_EXPECT_EQ(rcu_gp_is_expedited(), rcu_expedited || rcu_scheduler_active == 1);
}

/* ------------------------------------------------------------- SRCU */

KSELFTEST(srcu_split_reader_and_idle_synchronize)
{
	struct srcu_struct sp;

	KT_EXPECT_EQ(init_srcu_struct(&sp), 0);
	synchronize_srcu(&sp);
	KT_EXPECT_EQ(srcu_batches_completed(&sp), 1);

	/* Lock here, unlock "on another CPU": the counts only sum to zero. */
	int idx = srcu_read_lock(&sp);
	KT_EXPECT_EQ(idx, 1);
	if (nr_cpu_ids > 1) {
		struct srcu_struct_array *other = per_cpu_ptr(sp.per_cpu_ref, 1);
		WRITE_ONCE(other->c[idx], other->c[idx] - 1);
		KT_EXPECT_EQ(this_cpu_ptr(sp.per_cpu_ref)->c[idx], 1);
	} else {
		srcu_read_unlock(&sp, idx);
	}
	synchronize_srcu(&sp);
	KT_EXPECT_EQ(srcu_batches_completed(&sp), 2);
	synchronize_srcu_expedited(&sp);
	KT_EXPECT_EQ(srcu_batches_completed(&sp), 3);
	cleanup_srcu_struct(&sp);
	KT_EXPECT(sp.per_cpu_ref == nullptr);
}

KSELFTEST(srcu_cleanup_with_reader_inside_keeps_the_counters)
{
	struct srcu_struct sp;

	KT_EXPECT_EQ(init_srcu_struct(&sp), 0);
	int idx = srcu_read_lock(&sp);
	KT_EXPECT_WARNING("kernel/rcu/srcu");
	kt_capture(true);
	cleanup_srcu_struct(&sp);
	kt_capture(false);
	KT_EXPECT(sp.per_cpu_ref != nullptr);
	srcu_read_unlock(&sp, idx);
	cleanup_srcu_struct(&sp);
	KT_EXPECT(sp.per_cpu_ref == nullptr);
}

/* --------------------------------------------------------- rcu_sync */

/* Waits for a grace period: with other CPUs online that sleeps. */
KST_IN_TASK(rcu_sync_returns_to_the_fast_path_after_a_grace_period)
{
	struct rcu_sync rs;

	rcu_sync_init(&rs, RCU_SCHED_SYNC);
	rcu_sync_enter(&rs);
	rcu_sync_enter(&rs);
	KT_EXPECT(!rcu_sync_is_idle(&rs));
	rcu_sync_exit(&rs);
	rcu_sync_exit(&rs);
	KT_EXPECT_EQ(rs.cb_state, CB_PENDING);
	rcu_barrier_sched();
	KT_EXPECT(rcu_sync_is_idle(&rs));
	rcu_sync_dtor(&rs);
}

KOVRA_END_DECLS
