/* memblock on the host: the two region sets checked against a unit-by-unit
 * model, array growth before and after resizing is allowed (from memblock
 * itself and from the general allocator), the top-down search with its
 * bounds, alignment, mirror preference and no-map regions, the iterators,
 * trimming, limits, the allocators and the dump.  Physical addresses below
 * ARENA_SIZE are backed by a host arena that stands for the direct map. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <random>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <kovra/errno.h>
#include <kovra/memblock.h>
#include <kovra/slab.h>
#include <asm/page.h>

namespace kovra {
extern std::string host_log;
extern bool memblock_host_slab_available;
extern int host_warn_count;
extern int memblock_can_resize;
extern int memblock_memory_in_slab;
extern int memblock_reserved_in_slab;
extern bool system_has_some_mirror;

unsigned long page_offset_base;
unsigned long phys_base;
} // namespace kovra

using namespace kovra;

namespace {

/* The variable, not the structure tag of the same name. */
using kovra::memblock;

constexpr u64 K = 1ULL << 10, M = 1ULL << 20;
constexpr size_t ARENA_SIZE = 64 << 20;

struct R {
	u64 base, size;
	int nid;
	unsigned long flags;
	bool operator==(const R &o) const
	{
		return base == o.base && size == o.size && nid == o.nid && flags == o.flags;
	}
};

std::ostream &operator<<(std::ostream &os, const R &r)
{
	char buf[96];
	snprintf(buf, sizeof(buf), "[%#llx+%#llx n%d f%lx]", (unsigned long long)r.base,
		 (unsigned long long)r.size, r.nid, r.flags);
	return os << buf;
}

std::vector<R> regions(const struct memblock_type *t)
{
	std::vector<R> v;
	for (unsigned long i = 0; i < t->cnt; i++)
		v.push_back({ t->regions[i].base, t->regions[i].size, t->regions[i].nid,
			      t->regions[i].flags });
	return v;
}

/* Base and size only, for sets whose nodes do not matter. */
std::vector<std::pair<u64, u64>> spans(const struct memblock_type *t)
{
	std::vector<std::pair<u64, u64>> v;
	for (unsigned long i = 0; i < t->cnt; i++)
		v.push_back({ t->regions[i].base, t->regions[i].size });
	return v;
}

using Spans = std::vector<std::pair<u64, u64>>;

/* Sorted, disjoint, merged where they touch with equal attributes, and
 * summed correctly. */
::testing::AssertionResult invariants(const struct memblock_type *t)
{
	u64 sum = 0;

	if (t->cnt < 1 || t->cnt > t->max)
		return ::testing::AssertionFailure() << "cnt " << t->cnt << " max " << t->max;
	for (unsigned long i = 0; i < t->cnt; i++) {
		const struct memblock_region *r = &t->regions[i];
		sum += r->size;
		if (i + 1 == t->cnt)
			continue;
		const struct memblock_region *n = r + 1;
		if (r->base + r->size > n->base)
			return ::testing::AssertionFailure() << "overlap at " << i;
		if (r->base + r->size == n->base && r->nid == n->nid && r->flags == n->flags)
			return ::testing::AssertionFailure() << "unmerged at " << i;
	}
	if (t->cnt == 1 && t->regions[0].size == 0 && t->total_size != 0)
		return ::testing::AssertionFailure() << "empty set with a size";
	if (sum != t->total_size)
		return ::testing::AssertionFailure() << "total " << t->total_size << " != " << sum;
	return ::testing::AssertionSuccess();
}

std::vector<std::pair<u64, u64>> free_ranges(int nid, unsigned long flags, bool reverse)
{
	std::vector<std::pair<u64, u64>> v;
	phys_addr_t start, end;
	u64 i;

	if (reverse) {
		for_each_free_mem_range_reverse(i, nid, flags, &start, &end, nullptr)
			v.push_back({ start, end });
	} else {
		for_each_free_mem_range(i, nid, flags, &start, &end, nullptr)
			v.push_back({ start, end });
	}
	return v;
}

struct Memblock : ::testing::Test {
	static void SetUpTestSuite()
	{
		void *arena = mmap(nullptr, ARENA_SIZE, PROT_READ | PROT_WRITE,
				   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		ASSERT_NE(arena, MAP_FAILED);
		page_offset_base = (unsigned long)arena;
	}
	static void TearDownTestSuite()
	{
		munmap((void *)page_offset_base, ARENA_SIZE);
	}

	/* The state before any code runs. */
	static void reset()
	{
		if (memblock_memory_in_slab)
			kfree(memblock.memory.regions);
		if (memblock_reserved_in_slab)
			kfree(memblock.reserved.regions);
		memset(memblock_memory_init_regions, 0, sizeof(memblock_memory_init_regions));
		memset(memblock_reserved_init_regions, 0, sizeof(memblock_reserved_init_regions));
		memblock.bottom_up = false;
		memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
		memblock.memory = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions };
		memblock.reserved = { 1, INIT_MEMBLOCK_REGIONS, 0,
					     memblock_reserved_init_regions };
		memblock_can_resize = memblock_memory_in_slab = memblock_reserved_in_slab = 0;
		system_has_some_mirror = false;
		memblock_debug = 0;
		memblock_host_slab_available = false;
		host_log.clear();
	}

	void SetUp() override { reset(); }
	void TearDown() override
	{
		EXPECT_TRUE(invariants(&memblock.memory));
		EXPECT_TRUE(invariants(&memblock.reserved));
		reset();
	}

	static struct memblock_type *mem() { return &memblock.memory; }
	static struct memblock_type *rsv() { return &memblock.reserved; }
};

/* ------------------------------------------------------------ adding */

TEST_F(Memblock, AddMergesBridgesAndKeepsCoveredParts)
{
	EXPECT_EQ(memblock_add(0x1000, 0x1000), 0);
	EXPECT_EQ(memblock_add(0x4000, 0x1000), 0);
	EXPECT_EQ(spans(mem()), (Spans{ { 0x1000, 0x1000 }, { 0x4000, 0x1000 } }));
	EXPECT_EQ(mem()->regions[0].nid, MAX_NUMNODES);

	/* Wholly inside: nothing changes. */
	EXPECT_EQ(memblock_add(0x1400, 0x800), 0);
	EXPECT_EQ(spans(mem()), (Spans{ { 0x1000, 0x1000 }, { 0x4000, 0x1000 } }));

	/* The bridge fills the gap exactly: one region. */
	EXPECT_EQ(memblock_add(0x2000, 0x2000), 0);
	EXPECT_EQ(spans(mem()), (Spans{ { 0x1000, 0x4000 } }));
	EXPECT_EQ(memblock_phys_mem_size(), 0x4000u);

	/* Overhanging both ends. */
	EXPECT_EQ(memblock_add(0x800, 0x5000), 0);
	EXPECT_EQ(spans(mem()), (Spans{ { 0x800, 0x5000 } }));
	EXPECT_EQ(memblock_phys_mem_size(), 0x5000u);
}

TEST_F(Memblock, AddedGapsTakeTheCallersNodeCoveredPartsKeepTheirs)
{
	int warns = host_warn_count;

	ASSERT_EQ(memblock_add_node(0x2000, 0x1000, 1), 0);
	ASSERT_EQ(memblock_add_node(0x5000, 0x1000, 1), 0);
	/* Touching but on another node: separate. */
	ASSERT_EQ(memblock_add_node(0x3000, 0x1000, 2), 0);
	EXPECT_EQ(host_warn_count, warns);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x2000, 0x1000, 1, 0 }, { 0x3000, 0x1000, 2, 0 },
						   { 0x5000, 0x1000, 1, 0 } }));

	/* Node 2 over [0x1000, 0x7000): the gaps become node 2 and the regions
	 * after the gaps that are on node 1 are warned about. */
	ASSERT_EQ(memblock_add_node(0x1000, 0x6000, 2), 0);
	/* Both walks warn, the counting one and the inserting one. */
	EXPECT_EQ(host_warn_count, warns + 4);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x1000, 0x1000, 2, 0 }, { 0x2000, 0x1000, 1, 0 },
						   { 0x3000, 0x2000, 2, 0 }, { 0x5000, 0x1000, 1, 0 },
						   { 0x6000, 0x1000, 2, 0 } }));
}

TEST_F(Memblock, SizesAreCappedAtTheTopOfTheSpace)
{
	const u64 top = ~0ULL;

	EXPECT_EQ(memblock_add(top - 0xfff, 0x2000), 0);
	EXPECT_EQ(spans(mem()), (Spans{ { top - 0xfff, 0xfff } }));
	EXPECT_EQ(memblock_add(0x1000, 0), 0);
	EXPECT_EQ(memblock_remove(top - 0xff, ~0ULL), 0);
	EXPECT_EQ(spans(mem()), (Spans{ { top - 0xfff, 0xf00 } }));
	EXPECT_TRUE(memblock_is_region_reserved(0, 0) == false);
}

TEST_F(Memblock, RemovalSplitsAndTheLastRemovalLeavesThePlaceholder)
{
	memblock_add(0x1000, 0x8000);
	memblock_add(0xa000, 0x2000);
	EXPECT_EQ(memblock_remove(0x3000, 0x1000), 0);
	EXPECT_EQ(spans(mem()), (Spans{ { 0x1000, 0x2000 }, { 0x4000, 0x5000 }, { 0xa000, 0x2000 } }));
	/* Across two regions: the ends stay, nothing merges. */
	EXPECT_EQ(memblock_remove(0x8000, 0x3000), 0);
	EXPECT_EQ(spans(mem()), (Spans{ { 0x1000, 0x2000 }, { 0x4000, 0x4000 }, { 0xb000, 0x1000 } }));
	EXPECT_EQ(memblock_phys_mem_size(), 0x7000u);

	EXPECT_EQ(memblock_remove(0, 0x100000), 0);
	EXPECT_EQ(mem()->cnt, 1u);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0, 0, MAX_NUMNODES, 0 } }));
	EXPECT_EQ(memblock_phys_mem_size(), 0u);

	/* The next add fills the placeholder. */
	EXPECT_EQ(memblock_add_node(0x5000, 0x1000, 3), 0);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x5000, 0x1000, 3, 0 } }));
}

TEST_F(Memblock, ReserveAndFree)
{
	memblock_reserve(0x4000, 0x2000);
	memblock_reserve(0x6000, 0x1000);
	EXPECT_EQ(spans(rsv()), (Spans{ { 0x4000, 0x3000 } }));
	memblock_free(0x4800, 0x800);
	EXPECT_EQ(spans(rsv()), (Spans{ { 0x4000, 0x800 }, { 0x5000, 0x2000 } }));
	EXPECT_EQ(memblock_reserved_size(), 0x2800u);
	__memblock_free_early(0x5000, 0x2000);
	EXPECT_EQ(spans(rsv()), (Spans{ { 0x4000, 0x800 } }));
	EXPECT_TRUE(memblock_is_reserved(0x47ff));
	EXPECT_FALSE(memblock_is_reserved(0x4800));
}

/* ------------------------------------------------- growing the arrays */

/* 127 single pages with holes between them above a large region. */
void fill_memory_to_capacity()
{
	ASSERT_EQ(memblock_add(32 * M, 16 * M), 0);
	for (u64 i = 0; i < INIT_MEMBLOCK_REGIONS - 1; i++)
		ASSERT_EQ(memblock_add(M + 8 * K * i, 4 * K), 0);
	ASSERT_EQ(memblock.memory.cnt, (unsigned long)INIT_MEMBLOCK_REGIONS);
}

TEST_F(Memblock, The129thRegionFailsUntilResizeIsAllowed)
{
	fill_memory_to_capacity();
	std::vector<R> before = regions(mem());

	EXPECT_EQ(memblock_add(60 * M, 4 * K), -ENOMEM);
	EXPECT_EQ(regions(mem()), before);
	EXPECT_EQ(memblock_phys_mem_size(), 16 * M + 127 * 4 * K);
	/* Isolation needs room for two more regions as well. */
	EXPECT_EQ(memblock_remove(33 * M, 4 * K), -ENOMEM);
	EXPECT_EQ(memblock_mark_nomap(33 * M, 4 * K), -ENOMEM);
	EXPECT_EQ(regions(mem()), before);
	/* No search was made, so nothing is reported. */
	EXPECT_EQ(host_log, "");

	memblock_allow_resize();
	EXPECT_EQ(memblock_add(60 * M, 4 * K), 0);
	EXPECT_EQ(mem()->cnt, 129u);
	EXPECT_EQ(mem()->max, 256u);
	EXPECT_NE(mem()->regions, memblock_memory_init_regions);
	before.push_back({ 60 * M, 4 * K, MAX_NUMNODES, 0 });
	EXPECT_EQ(regions(mem()), before);
	EXPECT_EQ(memblock_phys_mem_size(), 16 * M + 128 * 4 * K);

	/* The new array is top-down in free memory and itself reserved. */
	phys_addr_t addr = 0;
	EXPECT_EQ(get_allocated_memblock_memory_regions_info(&addr), 8 * K);
	EXPECT_EQ(addr, 48 * M - 8 * K);
	EXPECT_EQ((unsigned long)mem()->regions, page_offset_base + 48 * M - 8 * K);
	EXPECT_EQ(spans(rsv()), (Spans{ { 48 * M - 8 * K, 8 * K } }));
	EXPECT_EQ(get_allocated_memblock_reserved_regions_info(&addr), 0u);
	EXPECT_EQ(memblock_memory_in_slab, 0);
}

TEST_F(Memblock, AGrowingMemoryArrayMaySitAnywhereInFreeMemory)
{
	fill_memory_to_capacity();
	memblock_allow_resize();
	/* Only [48M, 64M) of this is new; the array still goes to the top of
	 * what is free now, not below the range being added. */
	EXPECT_EQ(memblock_add(40 * M, 24 * M), 0);
	EXPECT_EQ(mem()->max, 256u);
	EXPECT_EQ(mem()->cnt, (unsigned long)INIT_MEMBLOCK_REGIONS);
	EXPECT_EQ((unsigned long)mem()->regions, page_offset_base + 48 * M - 8 * K);
	EXPECT_EQ(mem()->regions[mem()->cnt - 1].base, 32 * M);
	EXPECT_EQ(mem()->regions[mem()->cnt - 1].size, 32 * M);
}

TEST_F(Memblock, ADoubledArrayIsReleasedWhenItDoublesAgain)
{
	fill_memory_to_capacity();
	memblock_allow_resize();
	memblock_debug = 1;
	for (u64 i = 0; i < 129; i++)
		ASSERT_EQ(memblock_add(50 * M + 8 * K * i, 4 * K), 0);
	EXPECT_EQ(mem()->cnt, 257u);
	EXPECT_EQ(mem()->max, 512u);
	/* Only the second array (16 KiB, placed below the first) stays. */
	EXPECT_EQ(spans(rsv()), (Spans{ { 48 * M - 24 * K, 16 * K } }));
	EXPECT_NE(host_log.find("memblock: memory is doubled to 256 at [0x02ffe000-0x02ffffff]"),
		  std::string::npos) << host_log;
	EXPECT_NE(host_log.find("memblock: memory is doubled to 512 at [0x02ffa000-0x02ffdfff]"),
		  std::string::npos) << host_log;
	for (u64 i = 0; i < 129; i++)
		EXPECT_TRUE(memblock_is_memory(50 * M + 8 * K * i));
}

TEST_F(Memblock, AGrowingReservedArrayAvoidsTheRangeBeingReserved)
{
	ASSERT_EQ(memblock_add(32 * M, 16 * M), 0);
	for (u64 i = 0; i < INIT_MEMBLOCK_REGIONS; i++)
		ASSERT_EQ(memblock_reserve(M + 8 * K * i, 4 * K), 0);
	EXPECT_EQ(memblock_reserve(40 * M, 8 * M), -ENOMEM);
	EXPECT_EQ(rsv()->cnt, (unsigned long)INIT_MEMBLOCK_REGIONS);

	memblock_allow_resize();
	/* The top of memory is what is being reserved: the array goes below
	 * it and the two merge. */
	EXPECT_EQ(memblock_reserve(40 * M, 8 * M), 0);
	EXPECT_EQ(rsv()->max, 256u);
	EXPECT_EQ((unsigned long)rsv()->regions, page_offset_base + 40 * M - 8 * K);
	EXPECT_EQ(rsv()->regions[rsv()->cnt - 1].base, 40 * M - 8 * K);
	EXPECT_EQ(rsv()->regions[rsv()->cnt - 1].size, 8 * M + 8 * K);
	EXPECT_EQ(rsv()->cnt, 129u);
}

TEST_F(Memblock, GrowingWithTheSlabAllocatorUpUsesIt)
{
	for (u64 i = 0; i < INIT_MEMBLOCK_REGIONS; i++)
		ASSERT_EQ(memblock_reserve(M + 8 * K * i, 4 * K), 0);
	memblock_allow_resize();
	memblock_host_slab_available = true;

	ASSERT_EQ(memblock_reserve(60 * M, 4 * K), 0);
	EXPECT_EQ(memblock_reserved_in_slab, 1);
	EXPECT_EQ(rsv()->max, 256u);
	EXPECT_EQ(rsv()->cnt, 129u);	/* the array itself is not reserved */

	/* Growing again frees the first general-purpose array (the sanitizer
	 * checks that it is freed exactly once). */
	for (u64 i = 0; i < 128; i++)
		ASSERT_EQ(memblock_reserve(70 * M + 8 * K * i, 4 * K), 0);
	EXPECT_EQ(rsv()->max, 512u);
	EXPECT_EQ(rsv()->cnt, 257u);
	EXPECT_EQ(memblock_reserved_in_slab, 1);
	EXPECT_TRUE(invariants(rsv()));
}

TEST_F(Memblock, NoRoomToGrowIsReported)
{
	fill_memory_to_capacity();
	memblock_allow_resize();
	memblock_set_current_limit(M);	/* nothing free below the limit */
	std::vector<R> before = regions(mem());

	EXPECT_EQ(memblock_add(60 * M, 4 * K), -ENOMEM);
	EXPECT_EQ(regions(mem()), before);
	EXPECT_EQ(host_log, "\0013memblock: Failed to double memory array from 128 to 256 entries !\n");
}

/* ------------------------------------------- flags, nodes, isolation */

TEST_F(Memblock, FlagsSplitRegionsAndClearingMergesThemBack)
{
	memblock_add(0x10000, 0x10000);
	EXPECT_EQ(memblock_mark_nomap(0x14000, 0x1000), 0);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x10000, 0x4000, MAX_NUMNODES, 0 },
						   { 0x14000, 0x1000, MAX_NUMNODES, MEMBLOCK_NOMAP },
						   { 0x15000, 0xb000, MAX_NUMNODES, 0 } }));
	EXPECT_EQ(memblock_mark_hotplug(0x18000, 0x2000), 0);
	EXPECT_EQ(mem()->cnt, 5u);
	EXPECT_EQ(memblock_clear_hotplug(0x18000, 0x2000), 0);
	EXPECT_EQ(mem()->cnt, 3u);
	EXPECT_EQ(memblock_phys_mem_size(), 0x10000u);

	/* A node for the lot: the no-map region still keeps them apart. */
	EXPECT_EQ(memblock_set_node(0x10000, 0x10000, mem(), 1), 0);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x10000, 0x4000, 1, 0 },
						   { 0x14000, 0x1000, 1, MEMBLOCK_NOMAP },
						   { 0x15000, 0xb000, 1, 0 } }));

	EXPECT_TRUE(memblock_is_memory(0x14800));
	EXPECT_FALSE(memblock_is_map_memory(0x14800));
	EXPECT_TRUE(memblock_is_map_memory(0x13fff));
	EXPECT_FALSE(memblock_is_map_memory(0x20000));

	/* Free ranges leave the no-map region out unless asked for. */
	EXPECT_EQ(free_ranges(NUMA_NO_NODE, MEMBLOCK_NONE, false),
		  (Spans{ { 0x10000, 0x14000 }, { 0x15000, 0x20000 } }));
	EXPECT_EQ(free_ranges(NUMA_NO_NODE, MEMBLOCK_NOMAP, false),
		  (Spans{ { 0x10000, 0x14000 }, { 0x14000, 0x15000 }, { 0x15000, 0x20000 } }));
	/* And the search never lands in it. */
	memblock_reserve(0x15000, 0xb000);
	EXPECT_EQ(memblock_find_in_range(0, MEMBLOCK_ALLOC_ANYWHERE, 0x1000, 0x1000), 0x13000u);
	EXPECT_EQ(memblock_find_in_range(0, MEMBLOCK_ALLOC_ANYWHERE, 0x5000, 0x1000), 0u);
}

TEST_F(Memblock, LookupsByAddress)
{
	memblock_add_node(0x1000, 0x3000, 0);
	memblock_add_node(0x4000, 0x2000, 1);
	memblock_add_node(0x9000, 0x1800, 1);

	struct {
		u64 base, size;
		bool region_memory;
	} cases[] = {
		{ 0x1000, 0x3000, true },
		{ 0x1000, 0x3001, false },	/* the next region is another one */
		{ 0x5fff, 1, true },
		{ 0x6000, 1, false },
		{ 0x9800, 0x1000, true },
		{ 0x9800, ~0ULL, false },
		{ 0, 1, false },
	};
	for (auto &c : cases)
		EXPECT_EQ(memblock_is_region_memory(c.base, c.size), c.region_memory)
			<< std::hex << c.base << "+" << c.size;

	unsigned long s = 77, e = 77;
	EXPECT_EQ(memblock_search_pfn_nid(0x9, &s, &e), 1);
	EXPECT_EQ(s, 0x9u);
	EXPECT_EQ(e, 0xau);	/* the end page is rounded down */
	s = e = 77;
	EXPECT_EQ(memblock_search_pfn_nid(0x7, &s, &e), -1);
	EXPECT_EQ(s, 77u);
	EXPECT_EQ(e, 77u);

	EXPECT_EQ(memblock_start_of_DRAM(), 0x1000u);
	EXPECT_EQ(memblock_end_of_DRAM(), 0xa800u);

	memblock_reserve(0x2000, 0x1000);
	EXPECT_TRUE(memblock_is_region_reserved(0x1000, 0x1001));
	EXPECT_FALSE(memblock_is_region_reserved(0x1000, 0x1000));
	EXPECT_FALSE(memblock_is_region_reserved(0x3000, 0x1000));
	EXPECT_TRUE(memblock_overlaps_region(mem(), 0x5fff, 0x10));
	EXPECT_FALSE(memblock_overlaps_region(mem(), 0x6000, 0x3000));
}

/* ------------------------------------------------------------- search */

TEST_F(Memblock, FindInRangeTopDownWithBoundsAndAlignment)
{
	struct {
		const char *what;
		std::vector<std::pair<u64, u64>> memory, reserved;
		u64 start, end, size, align, expect;
	} cases[] = {
		{ "aligned below the top", { { 0x10000, 0x3800 } }, {}, 0, ~0ULL, 0x1000, 0x1000, 0x12000 },
		{ "coarser alignment", { { 0x10000, 0x3800 } }, {}, 0, ~0ULL, 0x1000, 0x4000, 0x10000 },
		{ "alignment past the start", { { 0x10000, 0x3800 } }, {}, 0, ~0ULL, 0x1000, 0x20000, 0 },
		{ "byte alignment", { { 0x10000, 0x3800 } }, {}, 0, ~0ULL, 0x123, 1, 0x136dd },
		{ "too large", { { 0x10000, 0x3800 } }, {}, 0, ~0ULL, 0x3801, 1, 0 },
		{ "exact fit", { { 0x10000, 0x3800 } }, {}, 0, ~0ULL, 0x3800, 0x800, 0x10000 },
		{ "never page 0", { { 0, 0x3000 } }, {}, 0, ~0ULL, 0x3000, 0x1000, 0 },
		{ "page 1 is fine", { { 0, 0x3000 } }, {}, 0, ~0ULL, 0x2000, 0x1000, 0x1000 },
		{ "nothing inside page 0", { { 0x100, 0x2f00 } }, {}, 0, ~0ULL, 0x2f00, 0x100, 0 },
		{ "below end", { { 0x10000, 0x30000 } }, {}, 0, 0x20000, 0x1000, 0x1000, 0x1f000 },
		{ "above start", { { 0x10000, 0x30000 } }, {}, 0x3f800, ~0ULL, 0x800, 0x800, 0x3f800 },
		{ "start above memory", { { 0x10000, 0x10000 } }, {}, 0x30000, ~0ULL, 0x1000, 0x1000, 0 },
		{ "below a reservation", { { 0x10000, 0x30000 } }, { { 0x30000, 0x10000 } }, 0, ~0ULL,
		  0x1000, 0x1000, 0x2f000 },
		{ "a free range exactly", { { 0x10000, 0x30000 } }, { { 0x30000, 0x10000 } }, 0, ~0ULL,
		  0x20000, 0x1000, 0x10000 },
		{ "between reservations", { { 0x10000, 0x30000 } },
		  { { 0x10000, 0x1000 }, { 0x14000, 0x1000 }, { 0x16000, 0x2a000 } }, 0, ~0ULL,
		  0x2000, 0x1000, 0x12000 },
		{ "not across regions of different nodes", { { 0x10000, 0x1000 }, { 0x11000, 0x1000 } },
		  {}, 0, ~0ULL, 0x2000, 0x1000, 0 },
	};

	for (auto &c : cases) {
		reset();
		int nid = 0;
		for (auto &m : c.memory)
			memblock_add_node(m.first, m.second, nid++);
		for (auto &r : c.reserved)
			memblock_reserve(r.first, r.second);
		EXPECT_EQ(memblock_find_in_range(c.start, c.end, c.size, c.align), c.expect) << c.what;
	}

	/* An upper end of 0 is the current limit. */
	reset();
	memblock_add(0x10000, 0x30000);
	memblock_set_current_limit(0x20000);
	EXPECT_EQ(memblock_find_in_range(0, MEMBLOCK_ALLOC_ACCESSIBLE, 0x1000, 0x1000), 0x1f000u);
	EXPECT_EQ(memblock_get_current_limit(), 0x20000u);
	EXPECT_EQ(memblock_find_in_range_node(0x1000, 0x1000, 0, 0x40000, 0, MEMBLOCK_NONE), 0u);
	EXPECT_EQ(memblock_find_in_range_node(0x1000, 0x1000, 0, 0x40000, MAX_NUMNODES,
					      MEMBLOCK_NONE), 0x3f000u);
}

TEST_F(Memblock, MirroredMemoryIsPreferredThenGivenUp)
{
	memblock_add(0x10000, 0x30000);
	EXPECT_EQ(choose_memblock_flags(), (unsigned long)MEMBLOCK_NONE);
	EXPECT_EQ(memblock_mark_mirror(0x10000, 0x10000), 0);
	EXPECT_EQ(choose_memblock_flags(), (unsigned long)MEMBLOCK_MIRROR);

	EXPECT_EQ(memblock_find_in_range(0, ~0ULL, 0x1000, 0x1000), 0x1f000u);
	EXPECT_EQ(host_log, "");
	/* Too large for the mirror: a warning, then ordinary memory. */
	EXPECT_EQ(memblock_find_in_range(0, ~0ULL, 0x11000, 0x1000), 0x2f000u);
	EXPECT_EQ(host_log, "\0014Could not allocate 0x0000000000011000 bytes of mirrored memory\n");
	host_log.clear();
	EXPECT_EQ(memblock_find_in_range(0, ~0ULL, 0x11000, 0x1000), 0x2f000u);
	EXPECT_EQ(host_log, "\0014Could not allocate 0x0000000000011000 bytes of mirrored memory\n");

	/* The node allocator falls back without a word. */
	host_log.clear();
	EXPECT_EQ(memblock_alloc_nid(0x12000, 0x1000, NUMA_NO_NODE), 0x2e000u);
	EXPECT_EQ(host_log, "");
	EXPECT_EQ(memblock_alloc_nid(0x1000, 0x1000, NUMA_NO_NODE), 0x1f000u);
}

/* ---------------------------------------------------------- iterators */

TEST_F(Memblock, IteratorsOverSetsAndPages)
{
	memblock_add_node(0x1800, 0x3000, 0);		/* pages 2..4 */
	memblock_add_node(0x8000, 0x800, 0);		/* no whole page */
	memblock_add_node(0x10000, 0x4000, 1);
	memblock_reserve(0x2000, 0x1000);
	memblock_reserve(0x11000, 0x1000);

	/* Without a second set the regions come whole. */
	std::vector<std::pair<u64, u64>> whole;
	phys_addr_t start, end;
	int nid;
	u64 i;
	for_each_mem_range(i, mem(), nullptr, 1, MEMBLOCK_NONE, &start, &end, &nid) {
		whole.push_back({ start, end });
		EXPECT_EQ(nid, 1);
	}
	EXPECT_EQ(whole, (Spans{ { 0x10000, 0x14000 } }));

	Spans fwd = { { 0x1800, 0x2000 }, { 0x3000, 0x4800 }, { 0x8000, 0x8800 },
		      { 0x10000, 0x11000 }, { 0x12000, 0x14000 } };
	EXPECT_EQ(free_ranges(NUMA_NO_NODE, MEMBLOCK_NONE, false), fwd);
	Spans rev(fwd.rbegin(), fwd.rend());
	EXPECT_EQ(free_ranges(NUMA_NO_NODE, MEMBLOCK_NONE, true), rev);
	EXPECT_EQ(free_ranges(1, MEMBLOCK_NONE, true),
		  (Spans{ { 0x12000, 0x14000 }, { 0x10000, 0x11000 } }));
	/* Node 64 is taken as any node, with a one-time warning. */
	int warns = host_warn_count;
	EXPECT_EQ(free_ranges(MAX_NUMNODES, MEMBLOCK_NONE, false), fwd);
	EXPECT_EQ(free_ranges(MAX_NUMNODES, MEMBLOCK_NONE, false), fwd);
	EXPECT_EQ(host_warn_count, warns + 1);

	/* Reserved regions with inclusive ends. */
	Spans res;
	for_each_reserved_mem_region(i, &start, &end)
		res.push_back({ start, end });
	EXPECT_EQ(res, (Spans{ { 0x2000, 0x2fff }, { 0x11000, 0x11fff } }));

	/* Whole pages; node 64 is any node here, without a warning. */
	std::vector<std::vector<unsigned long>> pfns;
	unsigned long spfn, epfn;
	int j;
	for_each_mem_pfn_range(j, MAX_NUMNODES, &spfn, &epfn, &nid)
		pfns.push_back({ spfn, epfn, (unsigned long)nid });
	EXPECT_EQ(pfns, (std::vector<std::vector<unsigned long>>{ { 2, 4, 0 }, { 0x10, 0x14, 1 } }));
	EXPECT_EQ(host_warn_count, warns + 1);
	pfns.clear();
	for_each_mem_pfn_range(j, 1, &spfn, &epfn, nullptr)
		pfns.push_back({ spfn, epfn });
	EXPECT_EQ(pfns, (std::vector<std::vector<unsigned long>>{ { 0x10, 0x14 } }));
	pfns.clear();
	for_each_mem_pfn_range(j, NUMA_NO_NODE, &spfn, &epfn, nullptr)
		pfns.push_back({ spfn, epfn });
	EXPECT_TRUE(pfns.empty());
}

/*
 * Random edits over 96 pages, checked after each step against a model
 * that keeps one (present, node, flags) record and one reserved bit per
 * page: the regions, the free ranges both ways, and the top-down search.
 */
TEST_F(Memblock, RandomEditsAgreeWithAPageModel)
{
	constexpr int N = 96;
	constexpr u64 P = 0x1000;
	struct Unit {
		bool present = false;
		int nid = 0;
		unsigned long flags = 0;
		bool reserved = false;
	} model[N];
	std::mt19937 rng(20240611);

	for (int step = 0; step < 3000; step++) {
		int a = rng() % N, b = rng() % N;
		if (a > b)
			std::swap(a, b);
		int n = b - a + 1;
		int nid = rng() % 3;
		switch (rng() % 8) {
		case 0:
		case 1:
			ASSERT_EQ(memblock_add_node(a * P, n * P, nid), 0);
			for (int u = a; u <= b; u++)
				if (!model[u].present)
					model[u] = { true, nid, 0, model[u].reserved };
			break;
		case 2:
			ASSERT_EQ(memblock_remove(a * P, n * P), 0);
			for (int u = a; u <= b; u++)
				model[u].present = false;
			break;
		case 3:
			ASSERT_EQ(memblock_reserve(a * P, n * P), 0);
			for (int u = a; u <= b; u++)
				model[u].reserved = true;
			break;
		case 4:
			ASSERT_EQ(memblock_free(a * P, n * P), 0);
			for (int u = a; u <= b; u++)
				model[u].reserved = false;
			break;
		case 5:
			ASSERT_EQ(memblock_mark_hotplug(a * P, n * P), 0);
			for (int u = a; u <= b; u++)
				model[u].flags |= MEMBLOCK_HOTPLUG;
			break;
		case 6:
			ASSERT_EQ(memblock_clear_hotplug(a * P, n * P), 0);
			for (int u = a; u <= b; u++)
				model[u].flags &= ~MEMBLOCK_HOTPLUG;
			break;
		case 7:
			ASSERT_EQ(memblock_set_node(a * P, n * P, mem(), nid), 0);
			for (int u = a; u <= b; u++)
				model[u].nid = nid;
			break;
		}
		ASSERT_TRUE(invariants(mem())) << "step " << step;
		ASSERT_TRUE(invariants(rsv())) << "step " << step;

		/* Expected regions: maximal runs of equal present pages. */
		std::vector<R> want;
		for (int u = 0; u < N; u++) {
			if (!model[u].present)
				continue;
			if (!want.empty() && want.back().base + want.back().size == u * P &&
			    want.back().nid == model[u].nid && want.back().flags == model[u].flags)
				want.back().size += P;
			else
				want.push_back({ u * P, P, model[u].nid, model[u].flags });
		}
		if (want.empty())
			want.push_back({ 0, 0, mem()->regions[0].nid, 0 });
		ASSERT_EQ(regions(mem()), want) << "step " << step;

		/* Free ranges: each region minus the reserved pages. */
		Spans free_want;
		for (auto &r : want) {
			for (u64 u = r.base / P; u < (r.base + r.size) / P; u++) {
				if (model[u].reserved)
					continue;
				if (!free_want.empty() && free_want.back().second == u * P &&
				    u * P != r.base)
					free_want.back().second += P;
				else
					free_want.push_back({ u * P, u * P + P });
			}
		}
		ASSERT_EQ(free_ranges(NUMA_NO_NODE, MEMBLOCK_NONE, false), free_want) << "step " << step;
		Spans rev(free_want.rbegin(), free_want.rend());
		ASSERT_EQ(free_ranges(NUMA_NO_NODE, MEMBLOCK_NONE, true), rev) << "step " << step;

		/* The search gives the highest fit inside one free range. */
		u64 size = (rng() % 4 + 1) * P - (rng() % 2) * 0x800;
		u64 align = P << (rng() % 3);
		u64 end = (rng() % (N + 8)) * P;
		u64 limit = end ? end : ~0ULL;	/* 0: the current limit */
		u64 expect = 0;
		for (auto &f : free_want) {
			u64 lo = f.first > P ? f.first : P, hi = f.second < limit ? f.second : limit;
			if (hi < lo || hi - lo < size)
				continue;
			u64 cand = (hi - size) & ~(align - 1);
			if (cand >= lo)
				expect = cand > expect ? cand : expect;
		}
		ASSERT_EQ(memblock_find_in_range(0, end, size, align), expect)
			<< "step " << step << " size " << size << " align " << align << " end " << end;
	}
}

/* ---------------------------------------------------------- trimming */

TEST_F(Memblock, TrimNarrowsToWholeUnitsAndDropsWhatVanishes)
{
	memblock_add_node(0x1800, 0x3c00, 0);	/* [0x1800, 0x5400) */
	memblock_add_node(0x6100, 0xe00, 0);	/* inside one page */
	memblock_add_node(0x7000, 0x1000, 1);	/* already whole */
	memblock_add_node(0x9fc0, 0x2040, 1);	/* [0x9fc0, 0xc000) */
	memblock_trim_memory(0x1000);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x2000, 0x3000, 0, 0 }, { 0x7000, 0x1000, 1, 0 },
						   { 0xa000, 0x2000, 1, 0 } }));
	EXPECT_EQ(memblock_phys_mem_size(), 0x6000u);

	memblock_trim_memory(0x2000);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x2000, 0x2000, 0, 0 }, { 0xa000, 0x2000, 1, 0 } }));
	EXPECT_EQ(memblock_phys_mem_size(), 0x4000u);
}

/* -------------------------------------------------------------- limits */

TEST_F(Memblock, MemorySizesAndLimits)
{
	memblock_add_node(0x1000, 0x4000, 0);
	memblock_add_node(0x6100, 0xe00, 0);	/* inside one page */
	memblock_add_node(0x8000, 0x8000, 1);
	memblock_reserve(0x9000, 0x9000);

	EXPECT_EQ(memblock_mem_size(9), 5 * 0x1000u);
	EXPECT_EQ(memblock_mem_size(0x100), 12 * 0x1000u);
	EXPECT_EQ(memblock_mem_size(0), 0u);

	std::vector<R> before = regions(mem());
	memblock_enforce_memory_limit(0);
	memblock_enforce_memory_limit(0xce01);	/* more than there is */
	EXPECT_EQ(regions(mem()), before);

	/* 0x6000 bytes: 0x4000 + 0xe00 + 0x1200 into the third region. */
	memblock_enforce_memory_limit(0x6000);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x1000, 0x4000, 0, 0 }, { 0x6100, 0xe00, 0, 0 },
						   { 0x8000, 0x1200, 1, 0 } }));
	EXPECT_EQ(spans(rsv()), (Spans{ { 0x9000, 0x200 } }));
	memblock_enforce_memory_limit(0x4000);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x1000, 0x4000, 0, 0 } }));
	EXPECT_EQ(spans(rsv()), (Spans{ { 0, 0 } }));
}

TEST_F(Memblock, RemovingMapAboveALimitKeepsNoMapRegions)
{
	memblock_add(0x1000, 0x10000);
	memblock_mark_nomap(0x9000, 0x1000);
	memblock_reserve(0x4000, 0x8000);

	memblock_mem_limit_remove_map(0x6000);
	EXPECT_EQ(regions(mem()), (std::vector<R>{ { 0x1000, 0x6000, MAX_NUMNODES, 0 },
						   { 0x9000, 0x1000, MAX_NUMNODES, MEMBLOCK_NOMAP } }));
	EXPECT_EQ(spans(rsv()), (Spans{ { 0x4000, 0x3000 } }));

	memblock_mem_limit_remove_map(0);
	memblock_mem_limit_remove_map(0x100000);
	EXPECT_EQ(mem()->cnt, 2u);
}

/* ---------------------------------------------------------- allocators */

TEST_F(Memblock, PhysicalAllocatorsReserveWhatTheyFind)
{
	memblock_add_node(16 * M, 8 * M, 1);
	memblock_set_current_limit(20 * M);

	EXPECT_EQ(memblock_alloc(0x1000, 0x1000), 20 * M - 0x1000);
	EXPECT_EQ(memblock_alloc(100, 0), 20 * M - 0x1000 - 128);	/* 64-byte default */
	EXPECT_EQ(__memblock_alloc_base(0x1000, 0x1000, 17 * M), 17 * M - 0x1000);
	EXPECT_EQ(memblock_alloc_range(0x1000, 0x1000, 18 * M, 18 * M + 0x1000, MEMBLOCK_NONE),
		  18 * M);
	EXPECT_EQ(memblock_alloc_range(0x1000, 0x1000, 18 * M, 18 * M + 0x1000, MEMBLOCK_NONE), 0u);
	EXPECT_EQ(memblock_alloc_base(0x1000, 0x1000, 24 * M), 24 * M - 0x1000);
	/* Node 1 has it; node 0 does not, so the fallback takes any node. */
	EXPECT_EQ(memblock_alloc_nid(0x1000, 0x1000, 1), 20 * M - 0x3000);
	EXPECT_EQ(memblock_alloc_nid(0x1000, 0x1000, 0), 0u);
	EXPECT_EQ(memblock_alloc_try_nid(0x1000, 0x1000, 0), 20 * M - 0x4000);
	EXPECT_EQ(spans(rsv()), (Spans{ { 17 * M - 0x1000, 0x1000 }, { 18 * M, 0x1000 },
					 { 20 * M - 0x4000, 0x2000 }, { 20 * M - 0x1000 - 128, 100 },
					 { 20 * M - 0x1000, 0x1000 }, { 24 * M - 0x1000, 0x1000 } }));

	EXPECT_DEATH(memblock_alloc_base(0x2000, 0x1000, 16 * M),
		     "ERROR: Failed to allocate 0x2000 bytes below 0x1000000.");
}

TEST_F(Memblock, VirtualAllocationsAreZeroedDirectMapMemory)
{
	memblock_add(16 * M, 16 * M);
	memblock_set_current_limit(24 * M);
	memset((void *)(page_offset_base + 16 * M), 0xa5, 16 * M);

	char *p = (char *)memblock_virt_alloc(100, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((unsigned long)p - page_offset_base, 24 * M - 128);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(p[i], 0);
	EXPECT_EQ((unsigned char)p[100], 0xa5);	/* exactly the size is cleared */
	EXPECT_TRUE(memblock_is_reserved(24 * M - 128));

	/* A lower bound above every free byte below the limit is dropped;
	 * an upper bound above the limit is cut to it. */
	void *q = memblock_virt_alloc_try_nid_nopanic(0x1000, 0x1000, 28 * M, ~0ULL, NUMA_NO_NODE);
	EXPECT_EQ((unsigned long)q - page_offset_base, 24 * M - 0x2000);
	void *r = memblock_virt_alloc_try_nid(0x1000, 0x1000, 20 * M, 30 * M, NUMA_NO_NODE);
	EXPECT_EQ((unsigned long)r - page_offset_base, 24 * M - 0x3000);

	/* Node 64 works as any node and is warned about once. */
	int warns = host_warn_count;
	EXPECT_NE(memblock_virt_alloc_try_nid(64, 0, 0, 0, MAX_NUMNODES), nullptr);
	EXPECT_NE(memblock_virt_alloc_try_nid(64, 0, 0, 0, MAX_NUMNODES), nullptr);
	EXPECT_EQ(host_warn_count, warns + 1);

	EXPECT_EQ(memblock_virt_alloc_try_nid_nopanic(9 * M, 0, 0, 0, NUMA_NO_NODE), nullptr);
	EXPECT_DEATH(memblock_virt_alloc_try_nid(9 * M, 0x1000, 0x10, 0x20000000, 2),
		     "memblock_virt_alloc_try_nid: Failed to allocate 9437184 bytes align=0x1000 "
		     "nid=2 from=0x10 max_addr=0x20000000");
}

TEST_F(Memblock, VirtualAllocationsGoToTheSlabOnceItIsUp)
{
	memblock_add(16 * M, 16 * M);
	memblock_host_slab_available = true;
	int warns = host_warn_count;

	char *p = (char *)memblock_virt_alloc(200, 0);
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < 200; i++)
		ASSERT_EQ(p[i], 0);
	EXPECT_EQ(spans(rsv()), (Spans{ { 0, 0 } }));
	EXPECT_EQ(host_warn_count, warns + 1);
	kfree(p);
	p = (char *)memblock_virt_alloc(8, 0);
	EXPECT_EQ(host_warn_count, warns + 1);
	kfree(p);
}

/* ---------------------------------------------------------------- dump */

TEST_F(Memblock, DumpAndDebugLines)
{
	memblock_add(0x1000, 0x9e000);
	memblock_add_node(M, 15 * M, 0);
	memblock_mark_hotplug(8 * M, 8 * M);
	memblock_reserve(0x2000, 0x1000);
	memblock_dump_all();
	EXPECT_EQ(host_log, "");

	memblock_debug = 1;
	memblock_dump_all();
	EXPECT_EQ(host_log,
		  "\0016MEMBLOCK configuration:\n"
		  "\0016 memory size = 0xf9e000 reserved size = 0x1000\n"
		  "\0016 memory.cnt  = 0x3\n"
		  "\0016 memory[0x0]\t[0x00000000001000-0x0000000009efff], 0x9e000 bytes flags: 0x0\n"
		  "\0016 memory[0x1]\t[0x00000000100000-0x000000007fffff], 0x700000 bytes on node 0 flags: 0x0\n"
		  "\0016 memory[0x2]\t[0x00000000800000-0x00000000ffffff], 0x800000 bytes on node 0 flags: 0x1\n"
		  "\0016 reserved.cnt  = 0x1\n"
		  "\0016 reserved[0x0]\t[0x00000000002000-0x00000000002fff], 0x1000 bytes flags: 0x0\n");

	host_log.clear();
	memblock_add(0x200000, 0x1000);
	memblock_reserve(0x3000, 0x1000);
	memblock_free(0x3000, 0x1000);
	EXPECT_EQ(host_log.rfind("\0016memblock_add: [0x00000000200000-0x00000000200fff] flags 0x0 ", 0), 0u)
		<< host_log;
	EXPECT_NE(host_log.find("\0016memblock_reserve: [0x00000000003000-0x00000000003fff] flags 0x0 "),
		  std::string::npos) << host_log;
	EXPECT_NE(host_log.find("\0016   memblock_free: [0x00000000003000-0x00000000003fff] "),
		  std::string::npos) << host_log;
}

} // namespace
