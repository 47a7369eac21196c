/* The arithmetic of reclaim's proportions against worked figures. */
#include <gtest/gtest.h>
#include "../../mm/reclaim_math.h"

using namespace kovra;

namespace {

TEST(ReclaimMath, ShrinkerShareOfAPass)
{
	const struct { unsigned long scanned; int seeks; unsigned long freeable, eligible, delta; } cases[] = {
		/* 32 of 1000 pages scanned, 100 objects, seeks 2: (128 / 2) * 100 / 1001. */
		{ 32, 2, 100, 1000, 6 },
		{ 0, 2, 100, 1000, 0 },
		/* Costlier objects are asked for less. */
		{ 32, 4, 100, 1000, 3 },
		/* Everything scanned asks for four times the cache over seeks. */
		{ 1000, 2, 100, 999, 200 },
		/* Large caches do not overflow the product. */
		{ 1UL << 20, 1, 1UL << 30, 1UL << 20, 4294963200UL },
	};
	for (const auto &c : cases)
		EXPECT_EQ(shrink_slab_delta(c.scanned, c.seeks, c.freeable, c.eligible), c.delta)
			<< c.scanned << " of " << c.eligible;
}

TEST(ReclaimMath, InactiveRatioGrowsWithTheSquareRootOfSize)
{
	const unsigned long gib = 1UL << 18;
	const struct { unsigned long pages, ratio; } cases[] = {
		{ 0, 1 }, { gib - 1, 1 }, { gib, 3 }, { 4 * gib, 6 }, { 10 * gib, 10 },
		{ 100 * gib, 31 }, { 1024 * gib, 101 }, { 10240 * gib, 320 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(lru_inactive_ratio(c.pages), c.ratio) << c.pages;
}

TEST(ReclaimMath, BadnessAdjustment)
{
	const unsigned long total = 65536;
	/* adj 1000 adds the whole constrained memory (in thousandths). */
	EXPECT_EQ(oom_badness_points(500, false, 1000, total), 500 + 1000 * (total / 1000));
	/* An eligible task never scores 0, however far it is pushed down. */
	EXPECT_EQ(oom_badness_points(500, false, -999, total), 1u);
	EXPECT_EQ(oom_badness_points(0, false, 0, total), 1u);
	/* Privilege takes 3% off before the adjustment. */
	EXPECT_EQ(oom_badness_points(1000, true, 0, total), 970u);
	EXPECT_EQ(oom_badness_points(1000, false, 0, total), 1000u);
	EXPECT_EQ(oom_badness_points(1000, false, -10, total), 1000u - 10 * 65);
}

} // namespace
