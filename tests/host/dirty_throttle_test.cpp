/* The dirty throttle's arithmetic with the figures of its settings: the
 * thresholds from ratios and bytes, the boost of real-time writers, the
 * position ratio at its fixed points, the poll interval and the pauses,
 * the per-CPU rate limit; and the pages that file access advice drops. */
#include <gtest/gtest.h>
#include <kovra/fadvise.h>
#include "../../mm/dirty_throttle.h"

using namespace kovra;

namespace {

const dirty_settings defaults = { 20, 0, 10, 0 };

TEST(DirtyThrottle, DefaultRatiosOfAMillionPages)
{
	unsigned long thresh, bg;

	dirty_thresholds(&defaults, 1000000, 0, false, 0, &thresh, &bg);
	/* 20% and 10% are 819 and 409 parts per 4096. */
	EXPECT_EQ(thresh, 199951ul);
	EXPECT_EQ(bg, 99853ul);
}

TEST(DirtyThrottle, BackgroundAboveDirtyIsHalfTheThreshold)
{
	dirty_settings s = defaults;
	unsigned long thresh, bg;

	s.background_ratio = 30;
	dirty_thresholds(&s, 1000000, 0, false, 0, &thresh, &bg);
	EXPECT_EQ(thresh, 199951ul);
	EXPECT_EQ(bg, thresh / 2);
}

TEST(DirtyThrottle, BytesRoundUpAndWin)
{
	dirty_settings s = defaults;
	unsigned long thresh, bg;

	s.dirty_bytes = 10000000;
	dirty_thresholds(&s, 1000000, 0, false, 0, &thresh, &bg);
	EXPECT_EQ(thresh, 2442ul);
	/* The ratio's background threshold is above it: halved. */
	EXPECT_EQ(bg, 1221ul);
}

TEST(DirtyThrottle, CgroupDomainTakesBytesAsShareOfGlobal)
{
	dirty_settings s = defaults;
	unsigned long thresh, bg;

	/* 8 MiB of a global 1000000 pages: 3 parts per 4096 (rounded up). */
	s.dirty_bytes = 8 << 20;
	dirty_thresholds(&s, 4096, 1000000, false, 0, &thresh, &bg);
	EXPECT_EQ(thresh, 9ul);
}

TEST(DirtyThrottle, RealTimeWritersGetAQuarterAndADomainShare)
{
	unsigned long thresh, bg, t0, bg0;

	dirty_thresholds(&defaults, 1000000, 0, false, 0, &t0, &bg0);
	dirty_thresholds(&defaults, 1000000, 0, true, 320000, &thresh, &bg);
	EXPECT_EQ(thresh, t0 + t0 / 4 + 320000 / 32);
	EXPECT_EQ(bg, bg0 + bg0 / 4 + 320000 / 32);
}

TEST(DirtyThrottle, CubicCurveFixedPoints)
{
	/* Set point 2000, limit 3023: the divisor 1023 is odd already, so
	 * freerun (977) and the limit land exactly. */
	EXPECT_EQ(pos_ratio_polynom(2000, 2000, 3023), 1024);
	EXPECT_EQ(pos_ratio_polynom(2000, 3023, 3023), 0);
	EXPECT_EQ(pos_ratio_polynom(2000, 977, 3023), 2048);
	EXPECT_EQ(pos_ratio_polynom(2000, 0, 3023), 2048);	/* clamped */
	EXPECT_GT(pos_ratio_polynom(2000, 1500, 3023), 1024);
	EXPECT_LT(pos_ratio_polynom(2000, 2500, 3023), 1024);
}

TEST(DirtyThrottle, PositionRatioIsZeroAtTheLimit)
{
	dirty_position p = {};

	p.thresh = 2000;
	p.bg_thresh = 1000;
	p.limit = 2000;
	p.dirty = 2000;
	p.wb_thresh = 2000;
	p.wb_dirty = 1000;
	p.avg_write_bandwidth = 25600;
	EXPECT_EQ(dirty_position_ratio(&p), 0ul);
	p.dirty = 2500;
	EXPECT_EQ(dirty_position_ratio(&p), 0ul);
	p.dirty = 1999;
	EXPECT_GT(dirty_position_ratio(&p), 0ul);
}

TEST(DirtyThrottle, StrictLimitDoublesForANearlyCleanDevice)
{
	dirty_position p = {};

	p.thresh = 4000;
	p.bg_thresh = 2000;
	p.limit = 4000;
	p.dirty = 3500;	/* the set point: (3000 + 4000) / 2 */
	p.strictlimit = true;
	p.wb_thresh = 100;
	p.wb_bg_thresh = 50;
	p.wb_dirty = 7;
	EXPECT_EQ(dirty_position_ratio(&p), 2048ul);	/* 2 x 1024 */
	p.dirty = 3800;
	long long g = pos_ratio_polynom(3500, 3800, 4000);
	EXPECT_EQ(dirty_position_ratio(&p), (unsigned long)(2 * g));
	p.wb_dirty = 100;	/* at its own threshold */
	EXPECT_EQ(dirty_position_ratio(&p), 0ul);
}

TEST(DirtyThrottle, PollIntervalIsRootOfTheDistance)
{
	EXPECT_EQ(dirty_poll_interval(0, 1024), 32ul);
	EXPECT_EQ(dirty_poll_interval(1000, 1016), 4ul);	/* log2 16 = 4 */
	EXPECT_EQ(dirty_poll_interval(1000, 1000), 1ul);
	EXPECT_EQ(dirty_poll_interval(2000, 1000), 1ul);
}

TEST(DirtyThrottle, PausesStayWithinBounds)
{
	int pause_pages = 0;

	EXPECT_EQ(wb_max_pause(25600, 0), 1);
	EXPECT_EQ(wb_max_pause(25600, 1 << 30), MAX_PAUSE);
	EXPECT_EQ(wb_max_pause(31, 40), 41);
	/* A rate of 0 waits the whole maximum and checks after 0 pages. */
	EXPECT_EQ(wb_min_pause(25600, 25600, MAX_PAUSE, 0, &pause_pages), MAX_PAUSE);
	EXPECT_EQ(pause_pages, 0);
	long t = wb_min_pause(25600, 25600, MAX_PAUSE, 25600, &pause_pages);
	EXPECT_GE(t, 1);
	EXPECT_LE(t, MAX_PAUSE);
	EXPECT_GE(pause_pages, DIRTY_POLL_THRESH);
}

TEST(DirtyThrottle, BandwidthFollowsAndAverages)
{
	unsigned long avg = 25600;

	/* Over the whole period: the plain rate. */
	EXPECT_EQ(write_bandwidth_update(2048, 2048, 25600, &avg), 250ul);
	EXPECT_EQ(avg, 250ul);
	/* An idle stretch within the period lowers the estimate slowly. */
	avg = 25600;
	unsigned long bw = write_bandwidth_update(0, 50, 25600, &avg);
	EXPECT_LT(bw, 25600ul);
	EXPECT_GT(bw, 24000ul);
	EXPECT_EQ(avg, 25600ul);
}

TEST(DirtyThrottle, RatelimitMovesTowardsBalance)
{
	unsigned long balanced;
	/* Writers at twice the device's speed, below the set point: the
	 * balanced rate halves and the base rate steps down towards it. */
	unsigned long rate = dirty_ratelimit_update(10000, 1024, 10000, 20000, 100, 200, 5000,
						    &balanced);
	EXPECT_NEAR((double)balanced, 5000.0, 2.0);
	EXPECT_LE(rate, 10000ul);
	EXPECT_GE(dirty_ratelimit_update(1, 0, 1, 1 << 20, 300, 200, 1, &balanced), 1ul);
}

TEST(DirtyThrottle, RatelimitPagesHasAFloor)
{
	EXPECT_EQ(ratelimit_pages_for(0, 8), 16);
	EXPECT_EQ(ratelimit_pages_for(199951, 2), 199951 / 64);
	EXPECT_EQ(ratelimit_pages_for(1000, 64), 16);
}

TEST(DirtyThrottle, NodeShare)
{
	dirty_settings s = defaults;

	EXPECT_EQ(node_dirty_limit_for(&s, 500000, 1000000, false), 100000ul);
	EXPECT_EQ(node_dirty_limit_for(&s, 500000, 1000000, true), 125000ul);
	s.dirty_bytes = 4096 * 1000;
	EXPECT_EQ(node_dirty_limit_for(&s, 500000, 1000000, false), 500ul);
}

struct DropCase {
	loff_t offset, len;
	bool any;
	unsigned long start, end;
};

TEST(Fadvise, DontNeedDropsWholePagesOnly)
{
	static const DropCase cases[] = {
		{ 0, 4096, true, 0, 0 },	/* [0, 4095]: page 0 */
		{ 0, 4095, false, 0, 0 },	/* [0, 4094]: nothing */
		{ 100, 8092, true, 1, 1 },	/* [100, 8191]: page 1 */
		{ 4096, 8192, true, 1, 2 },
		{ 4097, 4096, false, 0, 0 },	/* inside pages 1 and 2 */
		{ 0, 0, true, 0, ~0UL >> 12 },	/* to the end */
	};

	for (const DropCase &c : cases) {
		unsigned long start = 77, end = 77;
		bool any = fadvise_dontneed_pages(c.offset, fadvise_endbyte(c.offset, c.len), &start, &end);

		EXPECT_EQ(any, c.any) << c.offset << "+" << c.len;
		if (c.any && any) {
			EXPECT_EQ(start, c.start) << c.offset << "+" << c.len;
			EXPECT_EQ(end, c.end) << c.offset << "+" << c.len;
		}
	}
}

TEST(Fadvise, EndByteOfOverflowingRangeIsTheLargest)
{
	EXPECT_EQ(fadvise_endbyte(100, 0), -1);
	EXPECT_EQ(fadvise_endbyte(0x7fffffffffff0000LL, 0x100000), -1);
	EXPECT_EQ(fadvise_endbyte(100, 8092), 8191);
}

} // namespace
