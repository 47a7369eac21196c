/* The timer wheel on one host CPU: where timers land, when they run, and
 * the next-event answer the tickless code sleeps on. */
#include <gtest/gtest.h>
#include "timers_env.h"
#include <kovra/timer.h>
#include <kovra/hrtimer.h>
#include <kovra/ktime.h>
#include <vector>

using namespace kovra;

namespace {

struct Probe {
	struct timer_list timer;
	unsigned long ran_at = 0;	/* the wheel jiffy that ran it */
	int runs = 0;
};

void probe_fn(unsigned long data)
{
	Probe *p = (Probe *)data;

	p->ran_at = per_cpu(timer_bases[BASE_STD], 0).clk - 1;
	p->runs++;
}

class Wheel : public ::testing::Test {
protected:
	/* A few ticks before the 32-bit wrap, as after boot. */
	void SetUp() override { timers_host_reset(0xfffffff0UL); }

	void arm(Probe &p, unsigned long expires)
	{
		setup_timer(&p.timer, probe_fn, (unsigned long)&p);
		mod_timer(&p.timer, expires);
	}

	/* One tick: jiffies moves on and the softirq runs if raised. */
	void tick(unsigned long n = 1)
	{
		jiffies_64 += n;
		timers_host_timer_raised = 0;
		run_local_timers();
		if (timers_host_timer_raised)
			timers_host_run_timer_softirq();
	}
};

struct GranCase {
	unsigned long delta;
	unsigned long gran;	/* granularity of the level it lands in */
};

class WheelGranularity : public Wheel, public ::testing::WithParamInterface<GranCase> {};

TEST_P(WheelGranularity, RunsAtTheFirstGranuleAfterItsExpiry)
{
	const GranCase c = GetParam();
	Probe p;
	unsigned long expires = jiffies + c.delta;

	arm(p, expires);
	for (unsigned long i = 0; i < c.delta + 2 * c.gran && !p.runs; i++)
		tick();

	ASSERT_EQ(p.runs, 1);
	/* Never early: strictly after the expiry jiffy. */
	EXPECT_GT((long)(p.ran_at - expires), 0);
	/* At most one granule late, on the granule. */
	EXPECT_LE(p.ran_at - expires, c.gran);
	EXPECT_EQ(p.ran_at % c.gran, 0u);
	EXPECT_FALSE(timer_pending(&p.timer));
	EXPECT_EQ(p.timer.entry.next, TIMER_ENTRY_POISON);
}

INSTANTIATE_TEST_SUITE_P(Levels, WheelGranularity,
			 ::testing::Values(GranCase{ 1, 1 }, GranCase{ 2, 1 }, GranCase{ 62, 1 },
					   GranCase{ 63, 8 }, GranCase{ 100, 8 },
					   GranCase{ 503, 8 }, GranCase{ 504, 64 },
					   GranCase{ 4031, 64 }, GranCase{ 4032, 512 }));

TEST_F(Wheel, PlusOneRunsAtPlusTwo)
{
	Probe p;
	unsigned long j0 = jiffies;

	arm(p, j0 + 1);
	tick();
	EXPECT_EQ(p.runs, 0);
	tick();
	EXPECT_EQ(p.runs, 1);
	EXPECT_EQ(p.ran_at, j0 + 2);
}

TEST_F(Wheel, BucketIndexByDistance)
{
	static const struct {
		unsigned long delta;
		unsigned int level;
	} cases[] = {
		{ 0, 0 }, { 62, 0 }, { 63, 1 }, { 503, 1 }, { 504, 2 }, { 4031, 2 },
		{ 4032, 3 }, { 32255, 3 }, { 32256, 4 }, { 258047, 4 }, { 258048, 5 },
		{ 2064383, 5 }, { 2064384, 6 }, { 16515071, 6 }, { 16515072, 7 },
		{ 132120575, 7 }, { 132120576, 8 }, { 0x3f000000, 8 },
	};
	unsigned long clk = 0x12345678;

	for (const auto &c : cases)
		EXPECT_EQ(calc_wheel_index(clk + c.delta, clk) / 64, c.level) << c.delta;

	/* An expiry in the past goes to the bucket processed next. */
	EXPECT_EQ(calc_wheel_index(clk - 5, clk), clk % 64);
	/* Beyond capacity: capped at the limit, like an expiry 62 * 2^24 out. */
	EXPECT_EQ(calc_wheel_index(clk + 0x40000000, clk),
		  calc_wheel_index(clk + WHEEL_TIMEOUT_MAX, clk));
}

TEST_F(Wheel, CappedTimerKeepsItsExpiry)
{
	Probe p;
	unsigned long expires = jiffies + 0x40000000UL;

	arm(p, expires);
	EXPECT_EQ(p.timer.expires, expires);
	EXPECT_EQ(p.timer.flags >> TIMER_ARRAYSHIFT, calc_wheel_index(jiffies + WHEEL_TIMEOUT_MAX, jiffies));
}

TEST_F(Wheel, ModTimerShortcutsAndPendingOnly)
{
	Probe p;
	unsigned long j0 = jiffies;

	arm(p, j0 + 100);
	unsigned int idx = p.timer.flags >> TIMER_ARRAYSHIFT;
	/* Same expiry: pending, nothing changes. */
	EXPECT_EQ(mod_timer(&p.timer, j0 + 100), 1);
	/* Same level-1 bucket: only the expiry moves. */
	EXPECT_EQ(mod_timer(&p.timer, j0 + 101), 1);
	EXPECT_EQ(p.timer.flags >> TIMER_ARRAYSHIFT, idx);
	EXPECT_EQ(p.timer.expires, j0 + 101);

	EXPECT_EQ(del_timer(&p.timer), 1);
	EXPECT_EQ(del_timer(&p.timer), 0);
	EXPECT_EQ(mod_timer_pending(&p.timer, j0 + 5), 0);
	EXPECT_FALSE(timer_pending(&p.timer));
	EXPECT_EQ(try_to_del_timer_sync(&p.timer), 0);

	/* A deleted timer never runs; its bucket is free again. */
	for (int i = 0; i < 200; i++)
		tick();
	EXPECT_EQ(p.runs, 0);
}

TEST_F(Wheel, TwoTimersInOneBucketBothRun)
{
	Probe a, b;
	unsigned long j0 = jiffies;

	arm(a, j0 + 3);
	arm(b, j0 + 3);
	EXPECT_EQ(del_timer(&a.timer), 1);
	arm(a, j0 + 3);
	for (int i = 0; i < 5; i++)
		tick();
	EXPECT_EQ(a.runs, 1);
	EXPECT_EQ(b.runs, 1);
}

TEST_F(Wheel, LongSleepCatchesUpInOneStep)
{
	Probe p;
	unsigned long j0 = jiffies;

	arm(p, j0 + 2500);
	/* Ten seconds without a tick. */
	tick(2600);
	EXPECT_EQ(p.runs, 1);
	EXPECT_GT((long)(p.ran_at - (j0 + 2500)), 0);
	/* The wheel's clock is one past the current jiffy. */
	EXPECT_EQ(per_cpu(timer_bases[BASE_STD], 0).clk, jiffies + 1);
}

TEST_F(Wheel, NextEventInNanoseconds)
{
	Probe p;
	unsigned long j0 = jiffies;
	u64 basem = 5000000000ULL;

	/* Nothing pending: never. */
	EXPECT_EQ(get_next_timer_interrupt(j0, basem), (u64)KTIME_MAX);
	EXPECT_TRUE(per_cpu(timer_bases[BASE_STD], 0).is_idle);
	timer_clear_idle();

	/* Level 0 runs one jiffy after the expiry. */
	arm(p, j0 + 10);
	EXPECT_EQ(get_next_timer_interrupt(j0, basem), basem + 11 * 4000000ULL);
	EXPECT_TRUE(per_cpu(timer_bases[BASE_STD], 0).is_idle);

	/* Due already: now, and not idle. */
	EXPECT_EQ(get_next_timer_interrupt(j0 + 11, basem), basem);
	EXPECT_FALSE(per_cpu(timer_bases[BASE_STD], 0).is_idle);
}

TEST_F(Wheel, NextEventIncludesTheEarliestHrtimerRoundedUp)
{
	struct hrtimer t;
	u64 basem = (u64)timers_host_now;

	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	t.function = [](struct hrtimer *) { return HRTIMER_NORESTART; };
	hrtimer_start(&t, timers_host_now + 9000001, HRTIMER_MODE_ABS);
	/* 9.000001 ms: the tick at 12 ms runs it. */
	EXPECT_EQ(get_next_timer_interrupt(jiffies, basem), basem + 12000000ULL);
	hrtimer_cancel(&t);
}

TEST_F(Wheel, DeferrableTimersStayOnTheStandardWheelWithoutNohz)
{
	Probe p;

	setup_timer(&p.timer, probe_fn, (unsigned long)&p);
	p.timer.flags |= TIMER_FLAG_DEFERRABLE;
	mod_timer(&p.timer, jiffies + 2);
	tick();
	tick();
	tick();
	EXPECT_EQ(p.runs, 1);
}

} // namespace
