/* Arrays of address ranges. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kovra/range.h>
#include <kovra/printk.h>

namespace kovra {
extern int libds_printk_count;
extern char libds_last_printk[512];
}

using namespace kovra;

namespace {

using ranges = std::vector<std::pair<u64, u64>>;

ranges contents(const struct range *r, int n)
{
	ranges out;
	for (int i = 0; i < n; i++)
		out.push_back({ r[i].start, r[i].end });
	return out;
}

TEST(Range, AddRefusesEmptyRangesAndAFullArray)
{
	struct range r[2] = {};
	int nr = add_range(r, 2, 0, 10, 10);
	EXPECT_EQ(nr, 0);
	nr = add_range(r, 2, nr, 20, 10);
	EXPECT_EQ(nr, 0);
	nr = add_range(r, 2, nr, 0, 5);
	nr = add_range(r, 2, nr, 7, 9);
	EXPECT_EQ(nr, 2);
	EXPECT_EQ(add_range(r, 2, nr, 100, 200), 2);
	EXPECT_EQ(contents(r, 2), (ranges{ { 0, 5 }, { 7, 9 } }));
}

TEST(Range, MergeAbsorbsOverlappingAndTouchingRanges)
{
	struct range r[4] = {};
	int nr = add_range(r, 4, 0, 0, 10);
	nr = add_range(r, 4, nr, 20, 30);
	nr = add_range(r, 4, nr, 40, 50);
	nr = add_range_with_merge(r, 4, nr, 10, 20);
	EXPECT_EQ(nr, 2);
	EXPECT_EQ(contents(r, 4), (ranges{ { 40, 50 }, { 0, 30 }, { 0, 0 }, { 0, 0 } }));

	nr = add_range_with_merge(r, 4, nr, 45, 60);
	EXPECT_EQ(contents(r, nr), (ranges{ { 0, 30 }, { 40, 60 } }));
	nr = add_range_with_merge(r, 4, nr, 31, 39);
	EXPECT_EQ(contents(r, nr), (ranges{ { 0, 30 }, { 40, 60 }, { 31, 39 } }));
	EXPECT_EQ(add_range_with_merge(r, 4, nr, 5, 5), nr);
	nr = add_range_with_merge(r, 4, nr, 0, 100);
	EXPECT_EQ(contents(r, nr), (ranges{ { 0, 100 } }));
}

TEST(Range, SubtractCutsCoversAndSplits)
{
	struct range r[4] = { { 0, 10 }, { 20, 30 }, { 40, 50 }, { 0, 0 } };
	subtract_range(r, 4, 5, 25);
	EXPECT_EQ(contents(r, 4), (ranges{ { 0, 5 }, { 25, 30 }, { 40, 50 }, { 0, 0 } }));
	subtract_range(r, 4, 40, 50);
	EXPECT_EQ(contents(r, 4), (ranges{ { 0, 5 }, { 25, 30 }, { 0, 0 }, { 0, 0 } }));
	subtract_range(r, 4, 26, 28);
	EXPECT_EQ(contents(r, 4), (ranges{ { 0, 5 }, { 25, 26 }, { 28, 30 }, { 0, 0 } }));
	subtract_range(r, 4, 9, 3);
	EXPECT_EQ(contents(r, 4), (ranges{ { 0, 5 }, { 25, 26 }, { 28, 30 }, { 0, 0 } }));
}

TEST(Range, SplitInAFullArrayLosesTheUpperPartAndSaysSo)
{
	struct range r[2] = { { 10, 20 }, { 30, 40 } };
	int before = libds_printk_count;
	subtract_range(r, 2, 15, 16);
	EXPECT_EQ(contents(r, 2), (ranges{ { 10, 15 }, { 30, 40 } }));
	EXPECT_EQ(libds_printk_count, before + 1);
	EXPECT_EQ(std::string(libds_last_printk), KERN_ERR "subtract_range: run out of slot in ranges\n");
}

TEST(Range, CleanSortCompactsAndSorts)
{
	struct range r[6] = { { 50, 60 }, { 0, 0 }, { 10, 20 }, { 0, 0 }, { 30, 35 }, { 1, 2 } };
	EXPECT_EQ(clean_sort_range(r, 6), 4);
	EXPECT_EQ(contents(r, 6), (ranges{ { 1, 2 }, { 10, 20 }, { 30, 35 }, { 50, 60 }, { 0, 0 }, { 0, 0 } }));

	struct range big[2] = { { 0xffffffff00000000ULL, ~0ULL }, { 5, 6 } };
	sort_range(big, 2);
	EXPECT_EQ(big[0].start, 5ULL);

	struct range none[3] = {};
	EXPECT_EQ(clean_sort_range(none, 3), 0);
}

} // namespace
