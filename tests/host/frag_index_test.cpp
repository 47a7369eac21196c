/* The fragmentation and unusable-space indices over free-block counts. */
#include <gtest/gtest.h>
#include "../../mm/frag_index.h"

namespace {

struct contig_page_info summary(std::initializer_list<unsigned long> counts, unsigned int order)
{
	unsigned long nr_free[11] = {};
	unsigned int i = 0;
	struct contig_page_info info;

	for (unsigned long c : counts)
		nr_free[i++] = c;
	contig_info_from_counts(nr_free, 11, order, &info);
	return info;
}

TEST(FragIndex, ZoneWithoutFreePages)
{
	for (unsigned int order = 0; order <= 10; order++) {
		struct contig_page_info info = summary({}, order);
		EXPECT_EQ(1000, unusable_free_index(order, &info));
		EXPECT_EQ(0, __fragmentation_index(order, &info));
	}
}

TEST(FragIndex, SuitableBlockMeansSuccess)
{
	struct contig_page_info info = summary({ 10, 0, 0, 0, 1 }, 4);
	EXPECT_EQ(26u, info.free_pages);
	EXPECT_EQ(11u, info.free_blocks_total);
	EXPECT_EQ(1u, info.free_blocks_suitable);
	EXPECT_EQ(-1000, __fragmentation_index(4, &info));
	/* 10 of 26 pages cannot serve an order-4 request. */
	EXPECT_EQ(384, unusable_free_index(4, &info));
	info = summary({ 10, 0, 0, 0, 1 }, 2);
	EXPECT_EQ(4u, info.free_blocks_suitable);	/* one order-4 block is four order-2 units */
}

TEST(FragIndex, ScatteredPagesReadAsFragmentation)
{
	/* 512 single pages: plenty of memory, none of it contiguous. */
	struct contig_page_info info = summary({ 512 }, 4);
	EXPECT_EQ(1000 - (1000 + 512 * 1000 / 16) / 512, __fragmentation_index(4, &info));
	EXPECT_GT(__fragmentation_index(4, &info), 900);
	EXPECT_EQ(1000, unusable_free_index(4, &info));
	/* Two pages: the failure is for lack of memory, below the default
	 * threshold of 500. */
	info = summary({ 2 }, 4);
	EXPECT_EQ(438, __fragmentation_index(4, &info));
}

} // namespace
