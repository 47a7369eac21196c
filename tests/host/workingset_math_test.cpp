/* Shadow entries, refault distances and the shadow-node limit against
 * worked figures. */
#include <gtest/gtest.h>
#include "../../mm/workingset_math.h"
#include <kovra/swap_cgroup.h>

using namespace kovra;

namespace {

TEST(Workingset, ShadowRoundTripsEveryField)
{
	const struct { int memcgid, nid; unsigned long eviction; unsigned int bucket_order; } cases[] = {
		{ 0, 0, 0, 0 },
		{ 1, 0, 1, 0 },
		{ 65535, 63, (1UL << 40) - 1, 0 },
		{ 42, 5, 123456789, 0 },
		/* The dropped bucket bits come back as zeros. */
		{ 7, 1, (0xabcdeUL << 2) | 3, 2 },
	};
	for (const auto &c : cases) {
		unsigned long e = pack_shadow(c.memcgid, c.nid, c.eviction, c.bucket_order);
		struct shadow_fields f = unpack_shadow(e, c.bucket_order);

		/* Bit 1 set, bit 0 clear: an exceptional entry, never a page. */
		EXPECT_EQ(e & 3, 2UL);
		EXPECT_EQ(f.memcgid, c.memcgid);
		EXPECT_EQ(f.nid, c.nid);
		EXPECT_EQ(f.eviction, c.eviction & ~((1UL << c.bucket_order) - 1));
	}
}

TEST(Workingset, ShadowLayout)
{
	/* Node in bits 2-7, group in 8-23, clock from bit 24. */
	EXPECT_EQ(pack_shadow(0, 1, 0, 0), 0x6UL);
	EXPECT_EQ(pack_shadow(1, 0, 0, 0), 0x102UL);
	EXPECT_EQ(pack_shadow(0, 0, 1, 0), 0x1000002UL);
}

TEST(Workingset, RefaultDistance)
{
	const unsigned long top = (1UL << 40) - 1;
	const struct { unsigned long now, eviction, distance; } cases[] = {
		/* Read straight back: nothing happened in between. */
		{ 100, 100, 0 },
		{ 150, 100, 50 },
		/* The clock wrapped past the 40 bits the shadow keeps. */
		{ 5, top - 4, 10 },
		{ (1UL << 40) + 5, top - 4, 10 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(refault_distance(c.now, c.eviction & top), c.distance) << c.now;
}

TEST(Workingset, ClockResolution)
{
	const struct { unsigned long pages; unsigned int max_order, bucket_order; } cases[] = {
		{ 1, 0, 0 },
		{ 2, 1, 0 },
		/* 4 GiB of 4 KiB pages. */
		{ 1UL << 20, 20, 0 },
		{ (1UL << 20) + 1, 21, 0 },
		{ 1UL << 40, 40, 0 },
		{ 1UL << 42, 42, 2 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(workingset_max_order(c.pages), c.max_order) << c.pages;
		EXPECT_EQ(workingset_bucket_order(workingset_max_order(c.pages)), c.bucket_order)
			<< c.pages;
	}
}

TEST(Workingset, ShadowNodesBeyondOnePerSixteenFilePagesAreFreeable)
{
	EXPECT_EQ(shadow_nodes_freeable(1600, 20000), 350UL);
	EXPECT_EQ(shadow_nodes_freeable(1250, 20000), 0UL);
	EXPECT_EQ(shadow_nodes_freeable(1251, 20000), 1UL);
	EXPECT_EQ(shadow_nodes_freeable(10, 0), 10UL);
}

TEST(SwapCgroup, TablePagesPerArea)
{
	const struct { unsigned long slots, pages; } cases[] = {
		{ 0, 0 }, { 1, 1 }, { 2048, 1 }, { 2049, 2 }, { 4096, 2 }, { 4097, 3 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(swap_cgroup_map_length(c.slots), c.pages) << c.slots;
}

} // namespace
