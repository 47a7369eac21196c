/* Flow-control estimators: dynamic queue limits growing on starvation,
 * shrinking by the slack after the hold time, and staying within their
 * bounds; windowed running maxima and minima. */
#include <gtest/gtest.h>
#include <kovra/dynamic_queue_limits.h>
#include <kovra/win_minmax.h>
#include <kovra/jiffies.h>

namespace kovra {
volatile unsigned long jiffies;
}

using namespace kovra;

namespace {

TEST(Dql, InitAndReset)
{
	struct dql d;
	jiffies = 1000;
	EXPECT_EQ(dql_init(&d, 250), 0);
	EXPECT_EQ(d.max_limit, 0x70000000u);
	EXPECT_EQ(d.min_limit, 0u);
	EXPECT_EQ(d.limit, 0u);
	EXPECT_EQ(d.lowest_slack, 0xffffffffu);
	EXPECT_EQ(d.slack_start_time, 1000u);
	EXPECT_EQ(d.slack_hold_time, 250u);
	EXPECT_EQ(dql_avail(&d), 0);
}

TEST(Dql, StarvedQueueGrows)
{
	struct dql d;
	jiffies = 0;
	dql_init(&d, 250);
	/* over the limit of 0 and now empty: grows by what was queued and
	 * completed (all of it), with no earlier excess */
	dql_queued(&d, 1000);
	dql_completed(&d, 1000);
	EXPECT_EQ(d.limit, 1000u);
	EXPECT_EQ(d.adj_limit, 2000u);
	EXPECT_EQ(dql_avail(&d), 1000);
	EXPECT_EQ(d.prev_ovlimit, 0u);	/* the limit changed */

	/* Over the limit by 500 at completion time, with some left. */
	dql_queued(&d, 1500);
	dql_completed(&d, 700);
	EXPECT_EQ(d.limit, 1000u);
	EXPECT_EQ(d.prev_ovlimit, 500u);
	/* everything of the previous interval completes: grows by the bytes
	 * queued and completed since (0) plus the excess */
	dql_completed(&d, 800);
	EXPECT_EQ(d.limit, 1500u);
	EXPECT_EQ(d.num_completed, 2500u);
}

TEST(Dql, BusyQueueShrinksBySlackAfterHoldTime)
{
	struct dql d;
	jiffies = 0;
	dql_init(&d, 10);
	d.limit = 10000;
	d.adj_limit = 10000;
	/* keep it busy: small completions with plenty queued */
	dql_queued(&d, 3000);
	dql_completed(&d, 100);		/* first interval: no previous one */
	dql_queued(&d, 100);
	dql_completed(&d, 100);
	/* slack = limit - 2 * 100 = 9800 */
	EXPECT_EQ(d.lowest_slack, 9800u);
	EXPECT_EQ(d.limit, 10000u);
	jiffies = 11;
	dql_queued(&d, 100);
	dql_completed(&d, 100);
	EXPECT_EQ(d.limit, 200u);
	EXPECT_EQ(d.lowest_slack, 0xffffffffu);
	EXPECT_EQ(d.slack_start_time, 11u);
}

TEST(Dql, LimitStaysInBounds)
{
	struct dql d;
	jiffies = 0;
	dql_init(&d, 10);
	d.min_limit = 300;
	d.max_limit = 800;
	dql_queued(&d, 5000);
	dql_completed(&d, 5000);
	EXPECT_EQ(d.limit, 800u);
	dql_reset(&d);
	EXPECT_EQ(d.limit, 300u);
	EXPECT_DEATH(dql_queued(&d, 0x10000000), "BUG");
	dql_queued(&d, 10);
	EXPECT_DEATH(dql_completed(&d, 11), "BUG");
}

TEST(Dql, CountersWrap)
{
	struct dql d;
	jiffies = 0;
	dql_init(&d, 10);
	d.num_queued = d.num_completed = d.prev_num_queued = 0xfffffff0u;
	d.adj_limit = 0xfffffff0u;
	dql_queued(&d, 0x40);
	dql_completed(&d, 0x40);
	EXPECT_EQ(d.num_completed, 0x30u);
	EXPECT_EQ(d.limit, 0x40u);
	EXPECT_EQ(dql_avail(&d), 0x40);
}

TEST(Minmax, RunningMaxKeepsBestInWindow)
{
	struct minmax m;
	minmax_reset(&m, 0, 0);
	struct { u32 t, v, want; } steps[] = {
		{ 0, 5, 5 }, { 10, 3, 5 }, { 20, 4, 5 },
		{ 150, 1, 1 },	/* everything expired: reset */
		{ 160, 2, 2 }, { 170, 1, 2 }, { 200, 1, 2 },
		{ 265, 1, 1 },	/* 2 at 160 left the window; the later choices were 1s */
	};
	for (auto s : steps)
		EXPECT_EQ(minmax_running_max(&m, 100, s.t, s.v), s.want) << s.t;
}

TEST(Minmax, SecondChoiceTakesOver)
{
	struct minmax m;
	minmax_reset(&m, 0, 0);
	EXPECT_EQ(minmax_running_max(&m, 100, 0, 10), 10u);
	EXPECT_EQ(minmax_running_max(&m, 100, 30, 8), 10u);	/* second choice */
	EXPECT_EQ(minmax_running_max(&m, 100, 60, 6), 10u);	/* third */
	EXPECT_EQ(minmax_running_max(&m, 100, 101, 1), 8u);	/* 10 expired */
	EXPECT_EQ(minmax_running_max(&m, 100, 131, 1), 6u);
}

TEST(Minmax, RunningMinAndWrappingTime)
{
	struct minmax m;
	minmax_reset(&m, 0xffffff00u, 50);
	EXPECT_EQ(minmax_running_min(&m, 1000, 0xffffff10u, 60), 50u);
	EXPECT_EQ(minmax_running_min(&m, 1000, 0x10, 40), 40u);	/* across the wrap */
	EXPECT_EQ(minmax_running_min(&m, 1000, 0x20, 45), 40u);
	EXPECT_EQ(minmax_running_min(&m, 1000, 0x2000, 70), 70u);	/* all expired */
}

} // namespace
