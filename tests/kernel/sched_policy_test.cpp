/* Self-tests of the policy calls and of the real-time and deadline
 * classes: the refusals of sched_setattr, nice limits without privilege,
 * FIFO preemption, round-robin slices, priority order, real-time
 * throttling, deadline admission and budget enforcement, and priority
 * inheritance through rt_mutex_setprio. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/cpumask.h>
#include <kovra/cpu.h>
#include <kovra/time64.h>
#include <kovra/sched_clock.h>
#include <kovra/delay.h>
#include <kovra/tick.h>
#include <kovra/printk.h>
#include <uapi/kovra/sched.h>
#include <asm/uaccess.h>
#include <asm/special_insns.h>
#include "../../kernel/sched/sched.h"
#include "sched_tasks.h"
#include "kt_cred.h"

KOVRA_BEGIN_DECLS

namespace {

/* The record as a caller of a newer kernel would pass it: room for a
 * tail beyond what this kernel knows. */
struct kst_attr_buf {
	struct sched_attr attr;
	u8 tail[16];
};

/* Kernel buffers pass as the caller's memory for the duration. */
struct kst_kernel_ds {
	mm_segment_t old;
	kst_kernel_ds() : old(get_fs()) { set_fs(KERNEL_DS); }
	~kst_kernel_ds() { set_fs(old); }
};

void kst_to_normal(struct task_struct *p)
{
	struct sched_param sp = { 0 };

	sched_setscheduler_nocheck(p, SCHED_NORMAL, &sp);
}

/* Whether the tick reaches this CPU while the test's tasks run: slices,
 * throttling and budgets are counted by the tick.
 * The host may hold the tick back for a good while: only a whole second
 * without one means none comes. */
bool kst_tick_while_tasks_run(void)
{
	unsigned long flags, j;
	u64 start;
	bool ticked;

	local_irq_save(flags);
	local_irq_enable();
	j = jiffies;
	start = sched_clock();
	while (jiffies == j && sched_clock() - start < NSEC_PER_SEC)
		cpu_relax();
	ticked = jiffies != j;
	local_irq_restore(flags);
	return ticked;
}

/* Pins a task that has not run yet to this CPU, so that the tasks of a
 * test share one queue also when other CPUs are online. */
void kst_pin_here(struct task_struct *p)
{
	set_cpus_allowed_ptr(p, cpumask_of((unsigned int)smp_processor_id()));
}

} // namespace

/* The self-tests run last first: throttling, which uses up the
 * real-time budget of the period, comes after the other real-time
 * tests. */
namespace {

struct kst_hog {
	u64 limit;
	volatile int stop;
	volatile int done;
	u64 fair_runtime;
	u64 fair_at_throttle;
	u64 fair_beside_hog;
	u64 hog_runtime;
	u64 elapsed;
	volatile int fair_ran_beside_hog;
	volatile int throttled_seen;
} kst_hg;

/* Whether the hog's queue showed what throttling does: on one CPU the
 * fair task ran, and was charged for it, while the hog still wanted the
 * CPU and its queue was throttled; with other CPUs online this one
 * borrowed their unused runtime instead.  The hog runs until it sees
 * that, however many periods the host's delays cost, within a bound of
 * guest time.  The charge is waited for too: where the scheduler clock
 * moves by ticks (no usable TSC), a throttled window that the host held
 * back ends in the same interrupt as the tick that would have charged
 * it, and the fair task's run there reads as nothing. */
/* A self-test reads the queue without its lock while it waits for it or
 * checks its counters. */
bool kst_hog_throttling_shown(void)
	__no_thread_safety_analysis
{
	if (num_online_cpus() == 1)
		return kst_hg.throttled_seen && kst_hg.fair_beside_hog > 0;
	return this_rq()->rt.rt_runtime > def_rt_bandwidth.rt_runtime;
}

void kst_hog_rt(void *arg)
{
	u64 start = sched_clock(), run0 = current->se.sum_exec_runtime;

	while (!kst_hog_throttling_shown() && sched_clock() - start < kst_hg.limit)
		cond_resched();
	kst_hg.elapsed = sched_clock() - start;
	kst_hg.hog_runtime = task_sched_runtime(current) - run0;
	kst_hg.stop = 1;
	__atomic_fetch_add(&kst_hg.done, 1, __ATOMIC_RELEASE);
}

/* A self-test reads the queue without its lock while it waits for it or
 * checks its counters. */
void kst_hog_fair(void *arg)
	__no_thread_safety_analysis
{
	u64 run0 = current->se.sum_exec_runtime;

	while (!kst_hg.stop) {
		/* The FIFO task is still at it: its queue is throttled. */
		kst_hg.fair_ran_beside_hog = 1;
		if (this_rq()->rt.rt_throttled) {
			u64 now = task_sched_runtime(current);

			if (!kst_hg.throttled_seen) {
				kst_hg.fair_at_throttle = now;
				kst_hg.throttled_seen = 1;
			}
			kst_hg.fair_beside_hog = now - kst_hg.fair_at_throttle;
		}
		cond_resched();
	}
	kst_hg.fair_runtime = task_sched_runtime(current) - run0;
	__atomic_fetch_add(&kst_hg.done, 1, __ATOMIC_RELEASE);
}

} // namespace

/* A self-test reads the queue without its lock while it waits for it or
 * checks its counters. */
KSELFTEST(sched_rt_throttling_leaves_fair_tasks_their_share)
	__no_thread_safety_analysis
{
	struct sched_param sp = { 50 };
	struct task_struct *h, *f;
	struct rq *rq = this_rq();
	bool ticks;
	/* One period shows it; ten leave room for a host that holds the
	 * guest back, and a hog that is never throttled runs them all. */
	u64 limit = 10 * (u64)def_rt_bandwidth.rt_period;

	memset(&kst_hg, 0, sizeof(kst_hg));
	/* Started pinned here: balancing would otherwise pull one of them
	 * to an idle CPU before it is pinned. */
	preempt_disable();
	f = kst_start_task_on(kst_hog_fair, nullptr, "kst_hog_fair", smp_processor_id());
	h = kst_start_task_on(kst_hog_rt, nullptr, "kst_hog_rt", smp_processor_id());
	preempt_enable();
	if (!KT_EXPECT(h && f))
		return;
	ticks = kst_tick_while_tasks_run();
	kst_hg.limit = ticks ? limit : 0;
	kst_pin_here(h);
	kst_pin_here(f);
	KT_EXPECT_EQ(sched_setscheduler_nocheck(h, SCHED_FIFO, &sp), 0);
	KT_EXPECT(kst_wait_tasks(&kst_hg.done, 2));
	if (!ticks) {
		pr_info("# %s: skipped: no tick reaches this CPU\n", __kst_ctx->name);
		return;
	}
	KT_EXPECT(kst_hg.elapsed < limit);
	if (num_online_cpus() == 1) {
		/* The hog used up the period's 95 %, and the fair task ran in
		 * the rest while the hog still wanted the CPU.  (How long it
		 * ran depends on how late the tick noticed, under emulation.) */
		KT_EXPECT(kst_hg.fair_ran_beside_hog);
		KT_EXPECT(kst_hg.throttled_seen);
		KT_EXPECT(kst_hg.fair_beside_hog > 0);
		KT_EXPECT(kst_hg.fair_runtime >= kst_hg.fair_beside_hog);
		KT_EXPECT(kst_hg.hog_runtime < kst_hg.elapsed);
	} else {
		/* The other CPUs lent this one their unused runtime. */
		KT_EXPECT(rq->rt.rt_runtime > def_rt_bandwidth.rt_runtime);
	}
	KT_EXPECT(!rq->rt.rt_throttled || !rq->rt.rt_nr_running);
}

KST_IN_TASK(sched_setattr_refuses_bad_records)
{
	static const struct {
		u32 size;
		u32 policy;
		u64 flags;
		u32 prio;
		u64 runtime, deadline, period;
		u8 tail;	/* a non-zero byte beyond 48 */
		long want;
	} cases[] = {
		{ 32, SCHED_NORMAL, 0, 0, 0, 0, 0, 0, -E2BIG },
		{ 47, SCHED_NORMAL, 0, 0, 0, 0, 0, 0, -E2BIG },
		{ 64, SCHED_NORMAL, 0, 0, 0, 0, 0, 1, -E2BIG },
		{ 8192, SCHED_NORMAL, 0, 0, 0, 0, 0, 0, -E2BIG },
		{ 48, 7, 0, 0, 0, 0, 0, 0, -EINVAL },
		{ 48, 4, 0, 0, 0, 0, 0, 0, -EINVAL },
		{ 48, SCHED_FIFO, 0, 0, 0, 0, 0, 0, -EINVAL },
		{ 48, SCHED_RR, 0, 100, 0, 0, 0, 0, -EINVAL },
		{ 48, SCHED_NORMAL, 0, 5, 0, 0, 0, 0, -EINVAL },
		{ 48, SCHED_NORMAL, 2, 0, 0, 0, 0, 0, -EINVAL },
		/* Runtime above the deadline, period below it, runtime under
		 * the 1024 ns floor, a zero deadline, the sign bit. */
		{ 48, SCHED_DEADLINE, 0, 0, 20000000, 10000000, 0, 0, -EINVAL },
		{ 48, SCHED_DEADLINE, 0, 0, 1000000, 10000000, 5000000, 0, -EINVAL },
		{ 48, SCHED_DEADLINE, 0, 0, 1000, 10000000, 0, 0, -EINVAL },
		{ 48, SCHED_DEADLINE, 0, 0, 1024, 0, 0, 0, -EINVAL },
		{ 48, SCHED_DEADLINE, 0, 0, 1024, 1ULL << 63, 0, 0, -EINVAL },
		/* Accepted: a zero tail, a zero size (the first layout). */
		{ 64, SCHED_NORMAL, 0, 0, 0, 0, 0, 0, 0 },
		{ 0, SCHED_NORMAL, 0, 0, 0, 0, 0, 0, 0 },
	};
	struct kst_kernel_ds ds;
	static struct kst_attr_buf buf;

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		memset(&buf, 0, sizeof(buf));
		buf.attr.size = cases[i].size;
		buf.attr.sched_policy = cases[i].policy;
		buf.attr.sched_flags = cases[i].flags;
		buf.attr.sched_priority = cases[i].prio;
		buf.attr.sched_runtime = cases[i].runtime;
		buf.attr.sched_deadline = cases[i].deadline;
		buf.attr.sched_period = cases[i].period;
		buf.tail[15] = cases[i].tail;
		long got = sys_sched_setattr(0, (struct sched_attr __user *)&buf, 0);
		if (!kselftest_checkf(__kst_ctx, got == cases[i].want, __FILE__, __LINE__,
				      "case %u: %ld, want %ld", i, got, cases[i].want))
			continue;
		/* A refused size is answered with the size this kernel knows. */
		if (cases[i].want == -E2BIG)
			KT_EXPECT_EQ(buf.attr.size, SCHED_ATTR_SIZE_VER0);
		KT_EXPECT_EQ(current->policy, SCHED_NORMAL);
	}
	KT_EXPECT_EQ(sys_sched_setattr(0, nullptr, 0), -EINVAL);
	KT_EXPECT_EQ(sys_sched_setattr(-1, (struct sched_attr __user *)&buf, 0), -EINVAL);
	buf.attr.size = 48;
	KT_EXPECT_EQ(sys_sched_setattr(0, (struct sched_attr __user *)&buf, 1), -EINVAL);

	/* Nice -30 is taken as -20. */
	memset(&buf, 0, sizeof(buf));
	buf.attr.size = 48;
	buf.attr.sched_nice = -30;
	KT_EXPECT_EQ(sys_sched_setattr(0, (struct sched_attr __user *)&buf, 0), 0);
	KT_EXPECT_EQ(task_nice(current), -20);

	/* FIFO 10 with reset-on-fork, read back through every reader. */
	memset(&buf, 0, sizeof(buf));
	buf.attr.size = 48;
	buf.attr.sched_policy = SCHED_FIFO;
	buf.attr.sched_priority = 10;
	buf.attr.sched_flags = SCHED_FLAG_RESET_ON_FORK;
	KT_EXPECT_EQ(sys_sched_setattr(0, (struct sched_attr __user *)&buf, 0), 0);
	KT_EXPECT(current->sched_class == &rt_sched_class);
	KT_EXPECT_EQ(current->prio, MAX_RT_PRIO - 1 - 10);
	KT_EXPECT_EQ(sys_sched_getscheduler(0), SCHED_FIFO | SCHED_RESET_ON_FORK);
	struct sched_param sp = { -1 };
	KT_EXPECT_EQ(sys_sched_getparam(0, (struct sched_param __user *)&sp), 0);
	KT_EXPECT_EQ(sp.sched_priority, 10);
	memset(&buf, 0xff, sizeof(buf));
	KT_EXPECT_EQ(sys_sched_getattr(0, (struct sched_attr __user *)&buf, 64, 0), 0);
	KT_EXPECT_EQ(buf.attr.size, 48);
	KT_EXPECT_EQ(buf.attr.sched_policy, SCHED_FIFO);
	KT_EXPECT_EQ(buf.attr.sched_priority, 10);
	KT_EXPECT_EQ(buf.attr.sched_flags, SCHED_FLAG_RESET_ON_FORK);
	KT_EXPECT_EQ(buf.tail[0], 0xff);
	KT_EXPECT_EQ(sys_sched_getattr(0, (struct sched_attr __user *)&buf, 40, 0), -EINVAL);

	/* Back to normal, nice 0; the fork flag goes with the explicit 0. */
	memset(&buf, 0, sizeof(buf));
	buf.attr.size = 48;
	KT_EXPECT_EQ(sys_sched_setattr(0, (struct sched_attr __user *)&buf, 0), 0);
	KT_EXPECT_EQ(sys_sched_getscheduler(0), SCHED_NORMAL);
	KT_EXPECT(current->sched_class == &fair_sched_class);
	KT_EXPECT_EQ(task_nice(current), 0);
}

KSELFTEST(sched_priority_ranges_and_rr_interval)
{
	static const struct {
		int policy;
		long max, min;
	} cases[] = {
		{ SCHED_NORMAL, 0, 0 }, { SCHED_FIFO, 99, 1 }, { SCHED_RR, 99, 1 },
		{ SCHED_BATCH, 0, 0 },	{ SCHED_IDLE, 0, 0 },  { SCHED_DEADLINE, 0, 0 },
		{ 4, -EINVAL, -EINVAL }, { 7, -EINVAL, -EINVAL }, { -1, -EINVAL, -EINVAL },
	};

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		KT_EXPECT_EQ(sys_sched_get_priority_max(cases[i].policy), cases[i].max);
		KT_EXPECT_EQ(sys_sched_get_priority_min(cases[i].policy), cases[i].min);
	}
	KT_EXPECT_EQ(sys_sched_setscheduler(0, -1, nullptr), -EINVAL);
	KT_EXPECT_EQ(sys_sched_getscheduler(-1), -EINVAL);
	KT_EXPECT_EQ(sys_sched_rr_get_interval(-1, nullptr), -EINVAL);
}

KST_IN_TASK(sched_nice_and_limits_without_privilege)
{
	struct kst_kernel_ds ds;
	static struct kst_attr_buf buf;
	struct sched_param sp;

	set_user_nice(current, 0);
	/* The increment is clamped, then the result. */
	KT_EXPECT_EQ(sys_nice(100), 0);
	KT_EXPECT_EQ(task_nice(current), 19);
	KT_EXPECT_EQ(sys_nice(-100), 0);
	KT_EXPECT_EQ(task_nice(current), -20);
	set_user_nice(current, 0);
	/* Out of range: nothing changes. */
	set_user_nice(current, 20);
	KT_EXPECT_EQ(task_nice(current), 0);

	{
		struct kt_nocap nocap;

		/* The nice limit lets no caller below nice 0 (the limit
		 * counts down from 20). */
		KT_EXPECT(!can_nice(current, -1));
		KT_EXPECT_EQ(sys_nice(-1), -EPERM);
		KT_EXPECT_EQ(task_nice(current), 0);
		KT_EXPECT_EQ(sys_nice(3), 0);
		KT_EXPECT_EQ(task_nice(current), 3);

		memset(&buf, 0, sizeof(buf));
		buf.attr.size = 48;
		buf.attr.sched_nice = -5;
		KT_EXPECT_EQ(sys_sched_setattr(0, (struct sched_attr __user *)&buf, 0), -EPERM);
		/* No real-time limit: no real-time policy, and no deadline one
		 * ever without privilege. */
		sp.sched_priority = 1;
		KT_EXPECT_EQ(sys_sched_setscheduler(0, SCHED_FIFO, (struct sched_param __user *)&sp),
			     -EPERM);
		buf.attr.sched_nice = 0;
		buf.attr.sched_policy = SCHED_DEADLINE;
		buf.attr.sched_runtime = 1000000;
		buf.attr.sched_deadline = 10000000;
		KT_EXPECT_EQ(sys_sched_setattr(0, (struct sched_attr __user *)&buf, 0), -EPERM);
		KT_EXPECT_EQ(current->policy, SCHED_NORMAL);
	}

	/* A FIFO task may lower its priority without privilege, not raise
	 * it above its limit. */
	sp.sched_priority = 50;
	KT_EXPECT_EQ(sys_sched_setscheduler(0, SCHED_FIFO, (struct sched_param __user *)&sp), 0);
	{
		struct kt_nocap nocap;

		sp.sched_priority = 40;
		KT_EXPECT_EQ(sys_sched_setparam(0, (struct sched_param __user *)&sp), 0);
		KT_EXPECT_EQ(current->rt_priority, 40);
		sp.sched_priority = 45;
		KT_EXPECT_EQ(sys_sched_setparam(0, (struct sched_param __user *)&sp), -EPERM);
		KT_EXPECT_EQ(current->rt_priority, 40);
	}
	struct timespec ts;
	KT_EXPECT_EQ(sys_sched_rr_get_interval(0, (struct timespec __user *)&ts), 0);
	KT_EXPECT_EQ(ts.tv_sec, 0);
	KT_EXPECT_EQ(ts.tv_nsec, 0);
	sp.sched_priority = 40;
	KT_EXPECT_EQ(sys_sched_setscheduler(0, SCHED_RR, (struct sched_param __user *)&sp), 0);
	KT_EXPECT_EQ(sys_sched_rr_get_interval(0, (struct timespec __user *)&ts), 0);
	KT_EXPECT_EQ(ts.tv_sec, 0);
	KT_EXPECT_EQ(ts.tv_nsec, 100000000);
	kst_to_normal(current);
	set_user_nice(current, 0);
	KT_EXPECT(current->sched_class == &fair_sched_class);
}

namespace {

/* A fair task counting while a FIFO task it wakes takes the CPU. */
struct kst_fifo {
	struct task_struct *rt;
	volatile unsigned long fair_count;
	volatile unsigned long woken_at;
	volatile unsigned long rt_start, rt_end;
	volatile int rt_blocked;
	volatile int go;
	volatile int release;
	volatile int done;
	int fair_ran_after_block;
} kst_ff;

void kst_ff_fair(void *arg)
{
	/* The tasks run as soon as they exist (the caller is the idle
	 * task): the count starts only once the other one is FIFO and both
	 * are on this CPU, or the wake-up could find it not yet asleep, or
	 * still fair, or on a CPU the host holds back. */
	while (!kst_ff.go) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (kst_ff.go)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	while (!kst_ff.rt_blocked) {
		if (kst_ff.fair_count == 100) {
			kst_ff.woken_at = kst_ff.fair_count;
			wake_up_process(kst_ff.rt);
		}
		kst_ff.fair_count = kst_ff.fair_count + 1;
		cond_resched();
	}
	kst_ff.fair_ran_after_block = 1;
	kst_ff.release = 1;
	wake_up_process(kst_ff.rt);
	__atomic_fetch_add(&kst_ff.done, 1, __ATOMIC_RELEASE);
}

void kst_ff_rt(void *arg)
{
	/* Asleep until the fair task wakes it. */
	while (!kst_ff.woken_at) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (kst_ff.woken_at)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	kst_ff.rt_start = kst_ff.fair_count;
	for (int i = 0; i < 2000; i++)
		cond_resched();
	kst_ff.rt_end = kst_ff.fair_count;
	kst_ff.rt_blocked = 1;
	while (!kst_ff.release) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (kst_ff.release)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	__atomic_fetch_add(&kst_ff.done, 1, __ATOMIC_RELEASE);
}

} // namespace

KSELFTEST(sched_fifo_preempts_fair_until_it_blocks)
{
	struct sched_param sp = { 50 };
	struct task_struct *f;

	memset(&kst_ff, 0, sizeof(kst_ff));
	preempt_disable();
	kst_ff.rt = kst_start_task_on(kst_ff_rt, nullptr, "kst_ff_rt", smp_processor_id());
	f = kst_start_task_on(kst_ff_fair, nullptr, "kst_ff_fair", smp_processor_id());
	preempt_enable();
	if (!KT_EXPECT(kst_ff.rt && f))
		return;
	kst_pin_here(kst_ff.rt);
	kst_pin_here(f);
	KT_EXPECT_EQ(sched_setscheduler_nocheck(kst_ff.rt, SCHED_FIFO, &sp), 0);
	KT_EXPECT(kst_ff.rt->sched_class == &rt_sched_class);
	kst_ff.go = 1;
	wake_up_process(f);
	KT_EXPECT(kst_wait_tasks(&kst_ff.done, 2));
	/* The wake-up switched at the fair task's next preemption point, and
	 * the fair task did not run again until the FIFO task slept. */
	KT_EXPECT_EQ(kst_ff.rt_start, kst_ff.woken_at + 1);
	KT_EXPECT_EQ(kst_ff.rt_end, kst_ff.rt_start);
	KT_EXPECT(kst_ff.fair_ran_after_block);
}

namespace {

volatile int kst_raised_ran;

void kst_raised_fn(void *arg)
{
	kst_raised_ran = 1;
}

} // namespace

/* A queued fair task raised to FIFO takes the CPU at the running fair
 * task's next preemption point. */
KST_IN_TASK(sched_task_raised_to_fifo_runs_at_once)
{
	struct sched_param sp = { 10 };
	struct task_struct *q;
	bool before;

	kst_raised_ran = 0;
	preempt_disable();
	q = kst_start_task_on(kst_raised_fn, nullptr, "kst_raised", smp_processor_id());
	if (q)
		kst_pin_here(q);
	before = test_tsk_need_resched(current);
	if (q)
		KT_EXPECT_EQ(sched_setscheduler_nocheck(q, SCHED_FIFO, &sp), 0);
	if (!before)
		KT_EXPECT(test_tsk_need_resched(current));
	KT_EXPECT(!kst_raised_ran);
	preempt_enable();
	if (!KT_EXPECT(q))
		return;
	cond_resched();
	KT_EXPECT(kst_raised_ran);
}

namespace {

#define KST_ORDER_MAX 64

struct kst_order {
	volatile int log[KST_ORDER_MAX];
	volatile int n;
	volatile int done;
	volatile int stop;
	/* At the start of each round-robin turn: the jiffy and the ticks
	 * left of the task's slice, read together. */
	unsigned long turn_jiffies[KST_ORDER_MAX];
	unsigned long turn_left[KST_ORDER_MAX];
} kst_or;

void kst_or_log(int id)
{
	if (kst_or.n < KST_ORDER_MAX)
		kst_or.log[kst_or.n] = id;
	kst_or.n = kst_or.n + 1;
}

/* Runs a while and logs each time it gets the CPU back from the other. */
void kst_or_spin(void *arg)
{
	int me = (int)(long)arg;

	kst_or_log(me);
	for (int i = 0; i < 3000; i++) {
		if (kst_or.log[(kst_or.n - 1) % KST_ORDER_MAX] != me)
			kst_or_log(me);
		cond_resched();
	}
	__atomic_fetch_add(&kst_or.done, 1, __ATOMIC_RELEASE);
}

/* Logs a turn of round robin with the jiffy it is seen at and what is
 * left of the task's slice then: no tick comes between the two. */
void kst_rr_log_turn(int me)
{
	unsigned long flags;

	local_irq_save(flags);
	if (kst_or.n < KST_ORDER_MAX) {
		kst_or.turn_jiffies[kst_or.n] = jiffies;
		kst_or.turn_left[kst_or.n] = current->rt.time_slice;
	}
	kst_or_log(me);
	local_irq_restore(flags);
}

/* Holds the tick back for three of its periods, as a host that stops the
 * virtual CPU does. */
void kst_rr_hold_tick(void)
{
	unsigned long flags;

	local_irq_save(flags);
	mdelay(3 * MSEC_PER_SEC / HZ);
	local_irq_restore(flags);
}

/* Round robin: spins until there were three handovers, recording where
 * each of its turns started.  A slice is counted in ticks, which a loaded
 * host delivers late and merged: the bound of guest time is far beyond
 * three slices, only there for a scheduler that never hands over.  The
 * first task holds the tick back as its first slice runs out, the second
 * as its first turn starts, so that every run shows what a loaded host
 * does. */
void kst_rr_spin(void *arg)
{
	int me = (int)(long)arg;
	u64 start = sched_clock();
	bool held = false;

	if (me == 2)
		kst_rr_hold_tick();
	kst_rr_log_turn(me);
	while (!kst_or.stop && sched_clock() - start < 30 * NSEC_PER_SEC) {
		if (me == 1 && !held && kst_or.n == 1 && current->rt.time_slice == 1) {
			kst_rr_hold_tick();
			held = true;
		}
		if (kst_or.log[(kst_or.n - 1) % KST_ORDER_MAX] != me) {
			kst_rr_log_turn(me);
			if (kst_or.n >= 4)
				kst_or.stop = 1;
		}
		cond_resched();
	}
	__atomic_fetch_add(&kst_or.done, 1, __ATOMIC_RELEASE);
}

} // namespace

KSELFTEST(sched_higher_rt_priority_runs_first)
{
	struct sched_param lo = { 10 }, hi = { 30 };
	struct task_struct *l, *h;

	memset(&kst_or, 0, sizeof(kst_or));
	preempt_disable();
	l = kst_start_task_on(kst_or_spin, (void *)1L, "kst_rt_lo", smp_processor_id());
	h = kst_start_task_on(kst_or_spin, (void *)2L, "kst_rt_hi", smp_processor_id());
	preempt_enable();
	if (!KT_EXPECT(l && h))
		return;
	kst_pin_here(l);
	kst_pin_here(h);
	KT_EXPECT_EQ(sched_setscheduler_nocheck(l, SCHED_FIFO, &lo), 0);
	KT_EXPECT_EQ(sched_setscheduler_nocheck(h, SCHED_FIFO, &hi), 0);
	KT_EXPECT(kst_wait_tasks(&kst_or.done, 2));
	/* The higher one ran to its end before the lower one started. */
	KT_EXPECT_EQ(kst_or.n, 2);
	KT_EXPECT_EQ(kst_or.log[0], 2);
	KT_EXPECT_EQ(kst_or.log[1], 1);
}

KSELFTEST(sched_rr_tasks_alternate_per_slice)
{
	struct sched_param sp = { 20 };
	struct task_struct *a, *b;
	bool ticks;

	memset(&kst_or, 0, sizeof(kst_or));
	preempt_disable();
	a = kst_start_task_on(kst_rr_spin, (void *)1L, "kst_rr_a", smp_processor_id());
	b = kst_start_task_on(kst_rr_spin, (void *)2L, "kst_rr_b", smp_processor_id());
	preempt_enable();
	if (!KT_EXPECT(a && b))
		return;
	kst_pin_here(a);
	kst_pin_here(b);
	KT_EXPECT_EQ(sched_setscheduler_nocheck(a, SCHED_RR, &sp), 0);
	KT_EXPECT_EQ(sched_setscheduler_nocheck(b, SCHED_RR, &sp), 0);
	/* This CPU moves jiffies on while the tasks run, so that jiffies
	 * count every tick of its own: another CPU with that duty could be
	 * held back by the host meanwhile. */
	tick_do_timer_cpu = smp_processor_id();
	ticks = kst_tick_while_tasks_run();
	if (!ticks)
		kst_or.stop = 1;
	KT_EXPECT(kst_wait_tasks(&kst_or.done, 2));
	if (!ticks)
		return;
	if (!KT_EXPECT(kst_or.n >= 4))
		return;
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(kst_or.log[i], 1 + (i & 1));
	/*
	 * Turns are counted in this CPU's ticks: each moves jiffies on (by
	 * one, or more when it was held back) and takes one from the running
	 * task's slice.  A loaded host holds ticks back and lets several
	 * come at once: one that comes after the slice ran out still counts
	 * against the task that was running, whose next turn is that much
	 * shorter; and a task sees its turn start when it next runs, maybe
	 * ticks later.  So every turn i lasted at least what was left of its
	 * slice when it was seen (left[i]); and a task's next turn i started
	 * with a whole slice, less what it ran before it saw the turn and
	 * what its turn i - 2 ran over: from the start of that turn (or of
	 * the other's first turn) to this one, at least left[i - 2] +
	 * left[i - 1] + slice - left[i] ticks went.
	 */
	const unsigned long slice = sysctl_sched_rr_timeslice;
	const unsigned long *j = kst_or.turn_jiffies, *left = kst_or.turn_left;

	for (int i = 1; i < 4; i++) {
		unsigned long before = i >= 2 ? left[i - 2] : 0;
		unsigned long from = i >= 2 ? j[i - 2] : j[i - 1];

		kselftest_checkf(__kst_ctx, j[i] - j[i - 1] >= left[i - 1], __FILE__, __LINE__,
				 "turn %d lasted %lu ticks, %lu were left of its slice", i - 1,
				 j[i] - j[i - 1], left[i - 1]);
		kselftest_checkf(__kst_ctx, left[i] <= slice && j[i] - from >=
				 before + left[i - 1] + slice - left[i], __FILE__, __LINE__,
				 "turn %d started with %lu of %lu ticks left, %lu ticks after turn %d",
				 i, left[i], slice, j[i] - from, i >= 2 ? i - 2 : i - 1);
	}
}

/* A CPU whose going would leave the admitted deadline bandwidth more
 * than the remaining CPUs allow stays up. */
KST_IN_TASK(sched_deadline_bandwidth_keeps_a_cpu_up)
{
	static struct kst_blocker blk;
	static struct task_struct *t[8];
	struct sched_attr attr;
	int admitted = 0;

	if (num_online_cpus() != 4 || !cpu_online(3))
		return;
	memset(&blk, 0, sizeof(blk));
	for (int i = 0; i < 8; i++)
		t[i] = kst_start_task(kst_block_fn, &blk, "kst_dl_cpu");
	for (int i = 0; i < 100 && blk.started == 0; i++)
		kst_yield();
	kst_yield();

	/* 8 x 0.4 of a CPU: within four CPUs' 3.8, beyond three's 2.85. */
	memset(&attr, 0, sizeof(attr));
	attr.size = sizeof(attr);
	attr.sched_policy = SCHED_DEADLINE;
	attr.sched_runtime = 4000000;
	attr.sched_deadline = 10000000;
	for (int i = 0; i < 8; i++)
		if (t[i] && sched_setattr(t[i], &attr) == 0)
			admitted++;
	KT_EXPECT_EQ(admitted, 8);
	KT_EXPECT_EQ(cpu_down(3), -EBUSY);
	KT_EXPECT(cpu_online(3) && cpu_active(3));

	/* (Taking it down for real is the hotplug tests' business: they
	 * run while the APIC still starts CPUs cleanly.) */
	for (int i = 0; i < 8; i++)
		if (t[i])
			kst_to_normal(t[i]);

	blk.release = 1;
	for (int i = 0; i < 8; i++)
		if (t[i])
			wake_up_process(t[i]);
	/* They run on every CPU now, however long the host holds those
	 * back: wait for them in the guest's time, not for a number of
	 * turns here. */
	ktime_t end = ktime_add_ns(ktime_get(), 30 * NSEC_PER_SEC);

	while (blk.done < 8 && ktime_get() < end)
		kst_yield();
	KT_EXPECT_EQ(blk.done, 8);
}

KSELFTEST(sched_deadline_admission_control)
{
	static struct kst_blocker blk;
	static struct task_struct *t[12];
	struct sched_attr attr;
	struct dl_bw *dl_b = dl_bw_of(smp_processor_id());
	u64 total0 = dl_b->total_bw;
	u64 ratio = to_ratio(10000000, 4000000);
	int admitted = 0, refused = 0;
	int want = (int)((dl_b->bw * (u64)dl_bw_cpus(smp_processor_id()) - total0) / ratio);

	KT_EXPECT_EQ(dl_b->bw, 996147);
	memset(&blk, 0, sizeof(blk));
	for (int i = 0; i < 12; i++)
		t[i] = kst_start_task(kst_block_fn, &blk, "kst_dl_adm");
	/* Every one asleep before their policies change. */
	kst_run_until_all_sleep();

	memset(&attr, 0, sizeof(attr));
	attr.size = sizeof(attr);
	attr.sched_policy = SCHED_DEADLINE;
	attr.sched_runtime = 4000000;
	attr.sched_deadline = 10000000;
	for (int i = 0; i < 12; i++) {
		if (!t[i])
			continue;
		int r = sched_setattr(t[i], &attr);

		if (r == 0)
			admitted++;
		else if (KT_EXPECT_EQ(r, -EBUSY))
			refused++;
	}
	KT_EXPECT_EQ(admitted, want < 12 ? want : 12);
	KT_EXPECT_EQ(dl_b->total_bw, total0 + (u64)admitted * ratio);
	if (want < 12)
		KT_EXPECT(refused > 0);

	/* Leaving the class gives the bandwidth back. */
	for (int i = 0; i < 12; i++)
		if (t[i])
			kst_to_normal(t[i]);
	KT_EXPECT_EQ(dl_b->total_bw, total0);
	blk.release = 1;
	for (int i = 0; i < 12; i++)
		if (t[i])
			wake_up_process(t[i]);
	KT_EXPECT(kst_wait_tasks(&blk.done, 12));
}

namespace {

struct kst_dlrun {
	u64 window;
	u64 limit;
	struct task_struct *fair;
	volatile int stop;
	volatile int done;
	/* Set once both tasks are set up and pinned: the deadline task,
	 * free to run anywhere while it is admitted, may get another CPU
	 * before that. */
	volatile int go;
	/* The task's run time when it entered the class, before it ran. */
	u64 run_before;
	u64 dl_runtime;
	u64 elapsed;
	int throttled_seen;
	/* The window that showed the shares: its length and what each task
	 * ran in it. */
	int decided;
	u64 win_len, win_dl, win_fair;
} kst_dr;

/* The deadline task spins in windows of a few periods until one shows
 * its budget enforced: it ran at most three quarters of the window and
 * the fair task at least an eighth.  A host that holds the guest back
 * charges the delay to whichever task it stopped, so a window may show
 * nothing; a scheduler that never throttles the task shows it in none
 * (within a bound of guest time). */
void kst_dl_hog(void *arg)
{
	while (!kst_dr.go)
		cond_resched();

	u64 start = sched_clock(), run0 = current->se.sum_exec_runtime;
	u64 w_start = start, w_dl = run0, w_fair = kst_dr.fair->se.sum_exec_runtime;

	for (;;) {
		u64 now = sched_clock();

		/* The window is judged before the bound ends the loop: a host
		 * that held the guest for a second while the task ran leaves it
		 * throttled for ten (its overrun, made good period by period),
		 * and that one window, past the bound, shows the fair task's
		 * share. */
		if (now - w_start >= kst_dr.window) {
			u64 dl = task_sched_runtime(current), fair = kst_dr.fair->se.sum_exec_runtime;
			u64 len = now - w_start;

			if (kst_dr.throttled_seen && dl - w_dl < len * 3 / 4 && fair - w_fair > len / 8) {
				kst_dr.decided = 1;
				kst_dr.win_len = len;
				kst_dr.win_dl = dl - w_dl;
				kst_dr.win_fair = fair - w_fair;
				break;
			}
			w_start = now;
			w_dl = dl;
			w_fair = fair;
		}
		if (now - start >= kst_dr.limit)
			break;
		cond_resched();
	}
	kst_dr.elapsed = sched_clock() - start;
	kst_dr.dl_runtime = task_sched_runtime(current) - kst_dr.run_before;
	kst_dr.stop = 1;
	__atomic_fetch_add(&kst_dr.done, 1, __ATOMIC_RELEASE);
}

void kst_dl_fair(void *arg)
{
	struct task_struct *dl = (struct task_struct *)arg;

	while (!kst_dr.go)
		cond_resched();
	while (!kst_dr.stop) {
		if (dl->dl.dl_throttled)
			kst_dr.throttled_seen = 1;
		cond_resched();
	}
	__atomic_fetch_add(&kst_dr.done, 1, __ATOMIC_RELEASE);
}

} // namespace

KSELFTEST(sched_deadline_task_runs_within_its_runtime)
{
	struct task_struct *d, *f;
	struct sched_attr attr;
	u64 period = 50000000, runtime = 5000000;
	bool ticks;

	memset(&kst_dr, 0, sizeof(kst_dr));
	preempt_disable();
	d = kst_start_task_on(kst_dl_hog, nullptr, "kst_dl_hog", smp_processor_id());
	f = d ? kst_start_task_on(kst_dl_fair, d, "kst_dl_fair", smp_processor_id()) : nullptr;
	preempt_enable();
	if (!KT_EXPECT(d && f))
		return;
	kst_dr.fair = f;
	/* Admission wants the task free to run in the whole domain: the
	 * pinning comes again after it (meanwhile another CPU may take the
	 * task, which then waits for the start). */
	KT_EXPECT_EQ(set_cpus_allowed_ptr(d, cpu_active_mask), 0);
	memset(&attr, 0, sizeof(attr));
	attr.size = sizeof(attr);
	attr.sched_policy = SCHED_DEADLINE;
	attr.sched_runtime = runtime;
	attr.sched_deadline = period;
	kst_dr.run_before = d->se.sum_exec_runtime;
	KT_EXPECT_EQ(sched_setattr(d, &attr), 0);
	kst_pin_here(d);
	KT_EXPECT(d->sched_class == &dl_sched_class);
	KT_EXPECT_EQ(d->dl.dl_bw, to_ratio(period, runtime));
	ticks = kst_tick_while_tasks_run();
	kst_dr.window = 6 * period;
	kst_dr.limit = ticks ? 200 * period : 0;
	barrier();
	kst_dr.go = 1;
	KT_EXPECT(kst_wait_tasks(&kst_dr.done, 2));
	if (!ticks)
		return;

	/* Throttled once its budget was gone, the fair task ran meanwhile:
	 * in a window the deadline task got about a tenth of the time (more
	 * when the emulated tick comes late), far from all.  It was not
	 * throttled before it ran its budget: counted from its entry to the
	 * class, since a host that stops the guest before the task's first
	 * lines charges that time to it and postpones its deadline by as many
	 * periods as it overran, after the rest of that budget. */
	KT_EXPECT(kst_dr.throttled_seen);
	if (!KT_EXPECT(kst_dr.decided))
		pr_info("# sched_deadline_task_runs_within_its_runtime: no window in %llu ns\n",
			(unsigned long long)kst_dr.elapsed);
	kselftest_checkf(__kst_ctx, kst_dr.dl_runtime >= runtime, __FILE__, __LINE__,
			 "ran %llu ns in %llu ns; the window of %llu ns: %llu ns, the fair task %llu ns",
			 (unsigned long long)kst_dr.dl_runtime, (unsigned long long)kst_dr.elapsed,
			 (unsigned long long)kst_dr.win_len, (unsigned long long)kst_dr.win_dl,
			 (unsigned long long)kst_dr.win_fair);
}

/* A self-test reads the queue without its lock while it waits for it or
 * checks its counters. */
KSELFTEST(sched_pi_boost_and_deboost)
	__no_thread_safety_analysis
{
	static struct kst_blocker blk;
	struct task_struct *p;
	unsigned long flags;

	memset(&blk, 0, sizeof(blk));
	/* Started pinned here: balancing would otherwise pull it to an idle
	 * CPU, where it runs and blocks before it is boosted while queued. */
	preempt_disable();
	p = kst_start_task_on(kst_block_fn, &blk, "kst_pi", smp_processor_id());
	preempt_enable();
	if (!KT_EXPECT(p))
		return;
	kst_pin_here(p);

	/* Boosted while queued: it moves to the real-time queue. */
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	rt_mutex_setprio(p, 10);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	KT_EXPECT_EQ(p->prio, 10);
	KT_EXPECT_EQ(p->normal_prio, DEFAULT_PRIO);
	KT_EXPECT(p->sched_class == &rt_sched_class);
	/* The task's own entities, not the queue's counts: a real-time
	 * kernel thread may wake on this CPU meanwhile. */
	KT_EXPECT(p->rt.on_rq && !p->se.on_rq);

	/* A nice change reweighs it but leaves the inherited priority. */
	set_user_nice(p, 5);
	KT_EXPECT_EQ(p->prio, 10);
	KT_EXPECT_EQ(p->normal_prio, NICE_TO_PRIO(5));
	KT_EXPECT_EQ(p->se.load.weight, scale_load(335));

	/* Boost ends: back to the fair queue at its own priority. */
	p->rt.timeout = 7;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	rt_mutex_setprio(p, p->normal_prio);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	KT_EXPECT_EQ(p->prio, NICE_TO_PRIO(5));
	KT_EXPECT(p->sched_class == &fair_sched_class);
	KT_EXPECT_EQ(p->rt.timeout, 0);
	KT_EXPECT(!p->rt.on_rq && p->se.on_rq);

	kst_run_until_all_sleep();
	KT_EXPECT(blk.started);
	blk.release = 1;
	wake_up_process(p);
	KT_EXPECT(kst_wait_tasks(&blk.done, 1));
}

KOVRA_END_DECLS
