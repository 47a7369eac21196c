/* Self-tests of CPU-time accounting: a loop in user mode is charged as
 * user time, a loop in the kernel as system time (to the task, its group's
 * running totals and the CPU statistics), and the reported user/system
 * split scales the exact run time without either half going back. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/kernel_stat.h>
#include <kovra/posix-timers.h>
#include <kovra/jiffies.h>
#include <kovra/delay.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/kselftest.h>
#include <asm/processor.h>
#include <kovra/irqflags.h>
#include <kovra/preempt.h>
#include "user_mode.h"
#include "kt_in_task.h"

KOVRA_BEGIN_DECLS

namespace {

/* mov ecx, 0x4000000; 1: dec rcx; jnz 1b; ud2 */
const u8 ct_spin_prog[] = { 0xb9, 0x00, 0x00, 0x00, 0x04, 0x48, 0xff, 0xc9, 0x75, 0xfb, 0x0f, 0x0b };

struct ct_sample {
	u64 utime, stime, runtime;
	u64 adj_ut, adj_st;
	u64 ticks;		/* every tick charged on any CPU so far */
};
ct_sample ct_before, ct_after;

u64 ct_cpustat_sum(int index)
{
	u64 sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += kcpustat_cpu(cpu).cpustat[index];
	return sum;
}

u64 ct_all_ticks(void)
{
	u64 sum = 0;

	for (int i = 0; i < NR_STATS; i++)
		sum += ct_cpustat_sum(i);
	return sum;
}

void ct_take(ct_sample *s)
{
	unsigned long flags;

	/* A tick between the run time and the split would move the run
	 * time the split is made from: read them as one. */
	local_irq_save(flags);
	s->utime = current->utime;
	s->stime = current->stime;
	s->runtime = task_sched_runtime(current);
	task_cputime_adjusted(current, &s->adj_ut, &s->adj_st);
	local_irq_restore(flags);
	s->ticks = ct_all_ticks();
}

void ct_prepare(struct kst_user *u)
{
	ct_take(&ct_before);
}

void ct_end(struct kst_user *u)
{
	ct_take(&ct_after);
}

} // namespace

/* Profiles whose tick comes through the legacy interrupt lines, which the
 * test harness keeps masked, charge no tick at all while a test runs:
 * there the loops only check that nothing is charged wrongly. */
KSELFTEST(cputime_user_loop_is_user_time)
{
	struct kst_user u = {};
	u64 user0 = ct_cpustat_sum(CPUTIME_USER) + ct_cpustat_sum(CPUTIME_NICE);

	u.code = ct_spin_prog;
	u.code_len = sizeof(ct_spin_prog);
	u.prepare = ct_prepare;
	u.at_end = ct_end;
	if (!KT_EXPECT(kst_run_user(&u)))
		return;

	u64 du = ct_after.utime - ct_before.utime;
	u64 ds = ct_after.stime - ct_before.stime;
	bool ticking = ct_after.ticks - ct_before.ticks >= 10;

	KT_EXPECT(du % TICK_NSEC == 0 && ds % TICK_NSEC == 0);
	KT_EXPECT(!ticking || du >= 2 * TICK_NSEC);
	KT_EXPECT(!ticking || ds < du);
	KT_EXPECT(ct_cpustat_sum(CPUTIME_USER) + ct_cpustat_sum(CPUTIME_NICE) - user0 >=
		  du / TICK_NSEC);
	/* The reported split follows the run time and never goes back. */
	KT_EXPECT(ct_after.adj_ut >= ct_before.adj_ut && ct_after.adj_st >= ct_before.adj_st);
	KT_EXPECT(ct_after.adj_ut + ct_after.adj_st ==
		  (u64)nsecs_to_jiffies(ct_after.runtime) * TICK_NSEC);
	KT_EXPECT(!ticking || ct_after.adj_ut > ct_after.adj_st);
}

namespace {

u64 ct_system_ticks_here(void)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	return cpustat[CPUTIME_SYSTEM] + cpustat[CPUTIME_SOFTIRQ] + cpustat[CPUTIME_IRQ];
}

void ct_kernel_loop(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct task_cputime g0, g1;
	u64 u0, s0, rt0, sys0, ds;

	/* Pinned here, every tick this CPU takes lands on this task. */
	preempt_disable();
	local_irq_disable();
	/* Starts the group's running totals, which the tick then feeds. */
	thread_group_cputimer(current, &g0);
	u0 = current->utime;
	s0 = current->stime;
	rt0 = current->se.sum_exec_runtime;
	sys0 = ct_system_ticks_here();
	local_irq_enable();
	KT_EXPECT(current->signal->cputimer.running);

	/* Five seconds without a tick: none comes in this profile.  Once one
	 * came the rest will, however long the host holds them back.  Counted
	 * in delays of a millisecond, which need no tick: without one the
	 * clock stands still where it is the jiffies clocksource (as after a
	 * boot without firmware tables routed the timer through the masked
	 * legacy controller). */
	for (unsigned int ms = 0; current->stime - s0 < 5 * TICK_NSEC &&
	     (ms < 5000 || (ct_system_ticks_here() != sys0 && ms < 60000)); ms++)
		mdelay(1);

	(void)task_sched_runtime(current);
	local_irq_disable();
	thread_group_cputimer(current, &g1);
	ds = current->stime - s0;
	KT_EXPECT_EQ(ds / TICK_NSEC, ct_system_ticks_here() - sys0);
	KT_EXPECT_EQ(current->utime, u0);
	KT_EXPECT_EQ(g1.stime - g0.stime, ds);
	KT_EXPECT_EQ(g1.utime, g0.utime);
	KT_EXPECT_EQ(g1.sum_exec_runtime - g0.sum_exec_runtime, current->se.sum_exec_runtime - rt0);
	local_irq_enable();
	preempt_enable();
	/* A tick that comes is charged: the loop ran until five were. */
	KT_EXPECT(ds >= 5 * TICK_NSEC || ct_system_ticks_here() == sys0);

	/* The group's totals: this thread's own time is in them.  Its own
	 * is read first: a tick between the two readings only adds to the
	 * totals. */
	u64 own_s = current->stime, own_u = current->utime, own_rt = current->se.sum_exec_runtime;
	thread_group_cputime(current, &g1);
	KT_EXPECT(g1.stime >= own_s && g1.utime >= own_u);
	KT_EXPECT(g1.sum_exec_runtime >= own_rt);
}

} // namespace

KSELFTEST(cputime_kernel_loop_is_system_time)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, ct_kernel_loop));
}

/* The split of run time into user and system time: cases in ticks. */
KSELFTEST(cputime_adjust_scales_and_never_goes_back)
{
	static const struct {
		u64 prev_u, prev_s;	/* reported before */
		u64 u, s, rt;		/* sampled user and system, run time */
		u64 want_u, want_s;
	} cases[] = {
		{ 0, 0, 10, 0, 20, 20, 0 },		/* no system ticks: all user */
		{ 0, 0, 0, 7, 20, 0, 20 },		/* no user ticks: all system */
		{ 0, 0, 3, 1, 100, 75, 25 },		/* the sampled ratio */
		{ 0, 30, 3, 1, 100, 70, 30 },		/* system never goes back */
		{ 80, 10, 1, 3, 100, 80, 20 },		/* nor does user */
		{ 50, 50, 3, 1, 100, 50, 50 },		/* run time not past the last */
		{ 60, 50, 3, 1, 100, 60, 50 },
		{ 0, 0, 1ULL << 35, 1ULL << 35, 1ULL << 40, 1ULL << 39, 1ULL << 39 },
	};

	for (const auto &c : cases) {
		struct prev_cputime prev;
		struct task_cputime curr = { c.u * TICK_NSEC, c.s * TICK_NSEC, c.rt * TICK_NSEC };
		u64 ut, st;

		prev_cputime_init(&prev);
		prev.utime = c.prev_u;
		prev.stime = c.prev_s;
		cputime_adjust(&curr, &prev, &ut, &st);
		KT_EXPECT_EQ(ut, c.want_u * TICK_NSEC);
		KT_EXPECT_EQ(st, c.want_s * TICK_NSEC);
		KT_EXPECT(prev.utime == ut / TICK_NSEC && prev.stime == st / TICK_NSEC);
	}

	/* Large uneven totals lose precision but stay within a part in a
	 * million of the exact product. */
	{
		struct prev_cputime prev;
		u64 s = (1ULL << 33) + 12345, uu = 987654321, rt = 1ULL << 28;
		struct task_cputime curr = { uu * TICK_NSEC, s * TICK_NSEC, rt * TICK_NSEC };
		u64 ut, st;
		u64 exact = rt * s / (s + uu);

		prev_cputime_init(&prev);
		cputime_adjust(&curr, &prev, &ut, &st);
		st /= TICK_NSEC;
		KT_EXPECT((st > exact ? st - exact : exact - st) <= exact / 1000000);
		KT_EXPECT_EQ(ut / TICK_NSEC + st, rt);
	}
}

KOVRA_END_DECLS
