/* Throttling budgets at HZ 250 with 25-jiffy slices: a fresh group with
 * a bytes-per-second limit lets through what the first slice allows, an
 * I/Os-per-second limit makes the next bio wait its exact share, and the
 * slice is extended, trimmed and restarted as the clock moves. */
#include <gtest/gtest.h>

#include "../../block/blk-throttle.h"

using namespace kovra;

namespace {

/* A group without limits, idle since long before now. */
struct throtl_grp fresh_group()
{
	struct throtl_grp tg = {};

	tg.bps[0] = tg.bps[1] = U64_MAX;
	tg.iops[0] = tg.iops[1] = UINT_MAX;
	return tg;
}

/* How many of n bios of size bytes, issued together at now, pass at once
 * (each charged as it passes, like the submission path does). */
unsigned int pass_at_once(struct throtl_grp *tg, int rw, unsigned int n, unsigned int size,
			  unsigned long now, unsigned long *first_wait)
{
	unsigned int passed = 0;
	unsigned long wait = 0;

	while (passed < n && throtl_may_dispatch_at(tg, rw, size, false, now, &wait)) {
		throtl_charge(tg, rw, size);
		throtl_trim_slice_at(tg, rw, now);
		passed++;
	}
	*first_wait = wait;
	return passed;
}

TEST(ThrotlBudget, BpsFirstWindowLets25Of256ReadsThrough)
{
	struct throtl_grp tg = fresh_group();
	unsigned long wait;
	const unsigned long now = 100000;

	tg.bps[0] = 1048576;
	/* 1048576 * 25 / 250 = 104857 bytes: 25 reads of 4 KiB fit, 26 do not. */
	EXPECT_EQ(pass_at_once(&tg, 0, 256, 4096, now, &wait), 25u);
	EXPECT_EQ(tg.bytes_disp[0], 25u * 4096);
	/* 106496 - 104857 = 1639 bytes over: 1639 * 250 / 1048576 = 0, at
	 * least 1, plus the 25 jiffies left of the rounded first window. */
	EXPECT_EQ(wait, 26u);
	EXPECT_EQ(tg.slice_start[0], now);
	EXPECT_FALSE(tg.slice_end[0] < now + wait);
	/* Writes are not limited and are not held by the reads' budget. */
	EXPECT_EQ(pass_at_once(&tg, 1, 256, 4096, now, &wait), 256u);
}

TEST(ThrotlBudget, BpsReleasesAboutOneMiBPerSecond)
{
	struct throtl_grp tg = fresh_group();
	unsigned long now = 5000, wait;
	unsigned int done = 0;

	tg.bps[0] = 1048576;
	/* Issue 256 reads of 4 KiB one after another, each at the earliest
	 * jiffy it may leave: the last leaves about a second later. */
	while (done < 256) {
		if (throtl_may_dispatch_at(&tg, 0, 4096, false, now, &wait)) {
			throtl_charge(&tg, 0, 4096);
			throtl_trim_slice_at(&tg, 0, now);
			done++;
		} else {
			ASSERT_GT(wait, 0u);
			now += wait;
		}
	}
	/* 1 MiB minus the first window at 1 MiB/s: 225 jiffies, plus what the
	 * rounding of waits to whole windows adds (one second, about). */
	EXPECT_GE(now - 5000, 220u);
	EXPECT_LE(now - 5000, 260u);
}

TEST(ThrotlBudget, IopsSecondReadWaits51Jiffies)
{
	struct throtl_grp tg = fresh_group();
	unsigned long wait;
	const unsigned long now = 7777;

	tg.iops[0] = 10;
	/* 10 * 25 / 250 = 1 I/O in the first window. */
	EXPECT_EQ(pass_at_once(&tg, 0, 2, 4096, now, &wait), 1u);
	/* (1 + 1) * 250 / 10 + 1 = 51, nothing elapsed yet. */
	EXPECT_EQ(wait, 51u);
	/* The slice now reaches past the wait, rounded to whole slices. */
	EXPECT_EQ(tg.slice_end[0] % THROTL_SLICE, 0u);
	EXPECT_GE(tg.slice_end[0], now + 51);
	/* At that time the second read may go. */
	EXPECT_TRUE(throtl_may_dispatch_at(&tg, 0, 4096, true, now + 51, &wait));
}

TEST(ThrotlBudget, UnlimitedPassesWithoutTouchingTheSlice)
{
	struct throtl_grp tg = fresh_group();
	unsigned long wait = 99;

	EXPECT_TRUE(throtl_may_dispatch_at(&tg, 0, 1 << 20, false, 1000, &wait));
	EXPECT_EQ(wait, 0u);
	EXPECT_EQ(tg.slice_start[0], 0u);
	EXPECT_EQ(tg.slice_end[0], 0u);
}

TEST(ThrotlBudget, IopsOnlyLimitIgnoresBytes)
{
	struct throtl_grp tg = fresh_group();
	unsigned long wait;

	tg.iops[1] = 250;	/* 25 per slice */
	EXPECT_EQ(pass_at_once(&tg, 1, 100, 1 << 20, 300, &wait), 25u);
	EXPECT_GT(wait, 0u);
}

TEST(ThrotlSlice, TrimDropsWholeElapsedSlices)
{
	struct throtl_grp tg = fresh_group();
	const unsigned long start = 1000;

	tg.bps[0] = 250 * 1000;	/* 25000 bytes per slice */
	tg.iops[0] = 250;	/* 25 per slice */
	throtl_start_new_slice(&tg, 0, start);
	tg.bytes_disp[0] = 60000;
	tg.io_disp[0] = 30;

	/* Inside the first slice nothing is trimmed, the slice is extended. */
	throtl_trim_slice_at(&tg, 0, start + 10);
	EXPECT_EQ(tg.bytes_disp[0], 60000u);
	EXPECT_EQ(tg.slice_start[0], start);
	EXPECT_EQ(tg.slice_end[0], start + 50);	/* 1035 rounded up to 1050 */

	/* Two whole slices later: 2 x 25000 bytes and 2 x 25 I/Os go. */
	throtl_trim_slice_at(&tg, 0, start + 50);
	EXPECT_EQ(tg.bytes_disp[0], 10000u);
	EXPECT_EQ(tg.io_disp[0], 0u);	/* not below zero */
	EXPECT_EQ(tg.slice_start[0], start + 50);

	/* A used slice is left alone. */
	struct throtl_grp old = tg;
	throtl_trim_slice_at(&tg, 0, tg.slice_end[0] + 1);
	EXPECT_EQ(tg.bytes_disp[0], old.bytes_disp[0]);
	EXPECT_EQ(tg.slice_start[0], old.slice_start[0]);
}

TEST(ThrotlSlice, CreditKeepsTheOlderStart)
{
	struct throtl_grp tg = fresh_group();

	throtl_start_new_slice(&tg, 0, 500);
	tg.bytes_disp[0] = 7;
	throtl_start_new_slice_with_credit(&tg, 0, 400, 600);
	EXPECT_EQ(tg.slice_start[0], 500u);
	EXPECT_EQ(tg.slice_end[0], 625u);
	EXPECT_EQ(tg.bytes_disp[0], 0u);
	throtl_start_new_slice_with_credit(&tg, 0, 550, 600);
	EXPECT_EQ(tg.slice_start[0], 550u);
}

TEST(ThrotlSlice, UsedOutsideItsBounds)
{
	struct throtl_grp tg = fresh_group();

	throtl_start_new_slice(&tg, 1, 100);
	EXPECT_TRUE(throtl_slice_used(&tg, 1, 99));
	EXPECT_FALSE(throtl_slice_used(&tg, 1, 100));
	EXPECT_FALSE(throtl_slice_used(&tg, 1, 125));
	EXPECT_TRUE(throtl_slice_used(&tg, 1, 126));
}

} // namespace
