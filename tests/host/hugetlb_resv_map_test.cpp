/* The huge-page reservation map: counting, two-step adds, splitting
 * deletes, placeholders, and allocation failures that leave it unchanged. */
#include <gtest/gtest.h>
#include <limits.h>
#include <utility>
#include <vector>
#include <kovra/hugetlb_resv.h>
#include <kovra/errno.h>

namespace kovra {
extern long libds_alloc_fail_after;
extern long libds_alloc_live;
}

using namespace kovra;

namespace {

using Ranges = std::vector<std::pair<long, long>>;

class ResvMap : public ::testing::Test {
protected:
	struct resv_map *map = nullptr;

	void SetUp() override
	{
		libds_alloc_fail_after = -1;
		libds_alloc_live = 0;
		map = resv_map_alloc();
		ASSERT_NE(map, nullptr);
	}
	void TearDown() override
	{
		libds_alloc_fail_after = -1;
		resv_map_release(&map->refs);
		EXPECT_EQ(libds_alloc_live, 0) << "descriptors leaked or freed twice";
	}

	/* Regions that record pages (placeholders left out). */
	Ranges regions()
	{
		Ranges r;
		struct file_region *rg;

		list_for_each_entry(rg, &map->regions, link)
			if (rg->from != rg->to)
				r.emplace_back(rg->from, rg->to);
		return r;
	}

	void add(long f, long t)
	{
		ASSERT_GE(region_chg(map, f, t), 0);
		region_add(map, f, t);
	}

	void check_invariant()
	{
		EXPECT_GE(map->region_cache_count, map->adds_in_progress);
	}
};

TEST_F(ResvMap, ChangeCountsOnlyUncoveredPages)
{
	add(0, 4);
	add(8, 12);
	struct Case {
		long f, t, want;
	} cases[] = {
		{ 1, 3, 0 },   /* inside one region */
		{ 0, 4, 0 },   /* exactly one region */
		{ 2, 10, 4 },  /* across two regions: the gap 4..8 */
		{ 4, 8, 4 },   /* the gap alone */
		{ 12, 15, 3 }, /* after everything */
		{ 0, 20, 12 }, /* over everything */
	};
	for (const auto &c : cases) {
		long chg = region_chg(map, c.f, c.t);
		EXPECT_EQ(chg, c.want) << c.f << ".." << c.t;
		region_abort(map, c.f, c.t);
		check_invariant();
	}
	EXPECT_EQ(map->adds_in_progress, 0);
	EXPECT_EQ(regions(), (Ranges{ { 0, 4 }, { 8, 12 } }));
}

TEST_F(ResvMap, AddMergesAndReportsWhatItAdded)
{
	add(0, 4);
	add(8, 12);
	ASSERT_EQ(region_chg(map, 2, 10), 4);
	EXPECT_EQ(region_add(map, 2, 10), 4);
	EXPECT_EQ(regions(), (Ranges{ { 0, 12 } }));
	EXPECT_EQ(region_count(map, 0, 100), 12);
}

TEST_F(ResvMap, RacingAddLeavesLessToAdd)
{
	/* Two tasks prepare the same range; the second to add finds it done. */
	ASSERT_EQ(region_chg(map, 5, 7), 2);
	ASSERT_EQ(region_chg(map, 5, 7), 2);
	EXPECT_EQ(region_add(map, 5, 7), 2);
	EXPECT_EQ(region_add(map, 5, 7), 0);
	EXPECT_EQ(regions(), (Ranges{ { 5, 7 } }));
	check_invariant();
}

TEST_F(ResvMap, DeleteInsideSplitsTheRegion)
{
	add(0, 10);
	EXPECT_EQ(region_del(map, 3, 5), 2);
	EXPECT_EQ(regions(), (Ranges{ { 0, 3 }, { 5, 10 } }));
	EXPECT_EQ(region_count(map, 0, 10), 8);
}

TEST_F(ResvMap, DeleteTrimsEnds)
{
	add(0, 4);
	add(6, 10);
	add(12, 14);
	EXPECT_EQ(region_del(map, 2, 7), 3); /* end of one, start of another */
	EXPECT_EQ(regions(), (Ranges{ { 0, 2 }, { 7, 10 }, { 12, 14 } }));
}

TEST_F(ResvMap, DeleteToTheEndEmptiesTheMapWithoutAllocating)
{
	add(0, 4);
	add(6, 10);
	libds_alloc_fail_after = 0;
	EXPECT_EQ(region_del(map, 0, LONG_MAX), 8);
	EXPECT_TRUE(map->regions.next == &map->regions);
}

TEST_F(ResvMap, AbortedChangeLeavesAPlaceholderThatDeleteRemoves)
{
	ASSERT_EQ(region_chg(map, 3, 6), 3);
	region_abort(map, 3, 6);
	EXPECT_EQ(map->adds_in_progress, 0);
	EXPECT_FALSE(map->regions.next == &map->regions);
	EXPECT_EQ(region_del(map, 3, 4), 0);
	EXPECT_TRUE(map->regions.next == &map->regions);
}

TEST_F(ResvMap, FailedAllocationsChangeNothing)
{
	add(0, 10);
	/* A prepared add owns the one cached descriptor, so a split must
	 * allocate its own. */
	ASSERT_EQ(region_chg(map, 3, 5), 0);
	ASSERT_EQ(map->region_cache_count, map->adds_in_progress);
	libds_alloc_fail_after = 0;
	EXPECT_EQ(region_del(map, 3, 5), -ENOMEM);
	EXPECT_EQ(regions(), (Ranges{ { 0, 10 } }));
	EXPECT_EQ(region_chg(map, 30, 31), -ENOMEM);
	EXPECT_EQ(map->adds_in_progress, 1);
	libds_alloc_fail_after = -1;
	region_abort(map, 3, 5);
	EXPECT_EQ(region_del(map, 3, 5), 2);
	EXPECT_EQ(regions(), (Ranges{ { 0, 3 }, { 5, 10 } }));
}

} // namespace
