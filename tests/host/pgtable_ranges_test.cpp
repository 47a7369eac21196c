/* How a direct-mapping request is cut into pieces of one page size, with
 * and without 1 GiB pages, before the page allocator (when big pages may
 * round out over RAM) and after; and the record of mapped frames. */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <kovra/memblock.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include "../../arch/x86/mm/mm_internal.h"

namespace kovra {
unsigned long max_pfn_mapped;

/* The boot allocator's memory regions, as the promotion test sees them. */
std::vector<std::pair<phys_addr_t, phys_addr_t>> host_regions;

bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	for (auto &r : host_regions)
		if (base >= r.first && base < r.second)
			return base + size <= r.second;
	return false;
}
} // namespace kovra

using namespace kovra;

namespace {

constexpr unsigned long K = 1UL << 10, M = 1UL << 20, G = 1UL << 30;
constexpr unsigned int M2 = 1U << PG_LEVEL_2M, G1 = 1U << PG_LEVEL_1G;

struct Piece {
	unsigned long start, end;
	unsigned int mask;
	bool operator==(const Piece &o) const
	{
		return start == o.start && end == o.end && mask == o.mask;
	}
};

std::ostream &operator<<(std::ostream &os, const Piece &p)
{
	char buf[80];
	snprintf(buf, sizeof(buf), "[%#lx-%#lx) mask %#x", p.start, p.end, p.mask);
	return os << buf;
}

std::vector<Piece> split(unsigned long start, unsigned long end)
{
	struct map_range mr[NR_RANGE_MR] = {};
	int n = split_mem_range(mr, 0, start, end);
	std::vector<Piece> v;
	for (int i = 0; i < n; i++)
		v.push_back({ mr[i].start, mr[i].end, mr[i].page_size_mask });
	return v;
}

class PgtableRanges : public ::testing::Test {
protected:
	void SetUp() override
	{
		page_size_mask = M2 | G1;
		after_bootmem = 1;
		host_regions.clear();
		memset(pfn_mapped, 0, sizeof(pfn_mapped));
		nr_pfn_mapped = 0;
		max_pfn_mapped = 0;
		max_low_pfn_mapped = 0;
	}
};

struct SplitCase {
	const char *name;
	unsigned int cpu_mask;
	unsigned long start, end;
	std::vector<Piece> want;
};

TEST_F(PgtableRanges, SplitsByAlignment)
{
	const SplitCase cases[] = {
		{ "1G pages, 4k tail", M2 | G1, 1 * M, 3 * G + 4 * K,
		  { { 1 * M, 2 * M, 0 }, { 2 * M, 1 * G, M2 }, { 1 * G, 3 * G, M2 | G1 },
		    { 3 * G, 3 * G + 4 * K, 0 } } },
		{ "all five kinds", M2 | G1, 4 * K, 3 * G + 2 * M + 4 * K,
		  { { 4 * K, 2 * M, 0 }, { 2 * M, 1 * G, M2 }, { 1 * G, 3 * G, M2 | G1 },
		    { 3 * G, 3 * G + 2 * M, M2 }, { 3 * G + 2 * M, 3 * G + 2 * M + 4 * K, 0 } } },
		/* Without 1 GiB pages the 2 MiB runs around the boundary merge. */
		{ "2M only", M2, 4 * K, 3 * G + 2 * M + 4 * K,
		  { { 4 * K, 2 * M, 0 }, { 2 * M, 3 * G + 2 * M, M2 },
		    { 3 * G + 2 * M, 3 * G + 2 * M + 4 * K, 0 } } },
		{ "no big pages", 0, 4 * K, 3 * G + 2 * M + 4 * K,
		  { { 4 * K, 3 * G + 2 * M + 4 * K, 0 } } },
		{ "inside one 2M page", M2 | G1, 1 * M, 1 * M + 8 * K, { { 1 * M, 1 * M + 8 * K, 0 } } },
		{ "aligned 1G", M2 | G1, 1 * G, 2 * G, { { 1 * G, 2 * G, M2 | G1 } } },
		{ "ISA range", M2 | G1, 0, 1 * M, { { 0, 1 * M, 0 } } },
		{ "empty", M2 | G1, 2 * M, 2 * M, {} },
	};
	for (const auto &c : cases) {
		page_size_mask = c.cpu_mask;
		EXPECT_EQ(split(c.start, c.end), c.want) << c.name;
	}
}

TEST_F(PgtableRanges, BeforeThePageAllocatorBigPagesRoundOutOverRam)
{
	after_bootmem = 0;
	host_regions = { { 0, 4 * G } };
	/* Every piece is promoted to 2 MiB and 1 GiB, so all merge. */
	EXPECT_EQ(split(1 * M, 3 * G + 4 * K), (std::vector<Piece>{ { 1 * M, 3 * G + 4 * K, M2 | G1 } }));

	/* RAM that does not reach the next boundary keeps the small pages:
	 * a 1 GiB machine's RAM ends just below 1 GiB, its low part is a
	 * region of its own. */
	host_regions = { { 4 * K, 0x9f000 }, { 1 * M, 0x3ffdf000 } };
	EXPECT_EQ(split(1 * M, 0x3ffdf000),
		  (std::vector<Piece>{ { 1 * M, 2 * M, 0 }, { 2 * M, 0x3fe00000, M2 },
				       { 0x3fe00000, 0x3ffdf000, 0 } }));

	/* Promotion only adds sizes the processor has. */
	page_size_mask = M2;
	host_regions = { { 0, 4 * G } };
	EXPECT_EQ(split(1 * M, 3 * G + 4 * K), (std::vector<Piece>{ { 1 * M, 3 * G + 4 * K, M2 } }));
}

TEST_F(PgtableRanges, ASixthPieceStopsTheKernel)
{
	struct map_range mr[NR_RANGE_MR + 1] = {};
	/* Room for one piece less than a five-piece request needs. */
	EXPECT_DEATH(split_mem_range(mr, 1, 4 * K, 3 * G + 2 * M + 4 * K),
		     "run out of range for init_memory_mapping");
}

TEST_F(PgtableRanges, MappedFramesMergeAndOnlyGrow)
{
	add_pfn_range_mapped(0, 256);
	add_pfn_range_mapped(512, 1024);
	EXPECT_TRUE(pfn_range_is_mapped(0, 256));
	EXPECT_TRUE(pfn_range_is_mapped(600, 700));
	/* Across the hole. */
	EXPECT_FALSE(pfn_range_is_mapped(200, 600));
	EXPECT_EQ(nr_pfn_mapped, 2);

	/* Filling the hole makes one range. */
	add_pfn_range_mapped(256, 512);
	EXPECT_EQ(nr_pfn_mapped, 1);
	EXPECT_TRUE(pfn_range_is_mapped(0, 1024));
	EXPECT_FALSE(pfn_range_is_mapped(0, 1025));
	EXPECT_EQ(max_pfn_mapped, 1024UL);
	EXPECT_EQ(max_low_pfn_mapped, 1024UL);

	/* The low mark stops at 4 GiB, the high one does not. */
	add_pfn_range_mapped(0xf0000, 0x180000);
	EXPECT_EQ(max_pfn_mapped, 0x180000UL);
	EXPECT_EQ(max_low_pfn_mapped, 0x100000UL);
	add_pfn_range_mapped(0x200000, 0x280000);
	EXPECT_EQ(max_low_pfn_mapped, 0x100000UL);
	EXPECT_EQ(max_pfn_mapped, 0x280000UL);
	/* A range mapped again changes nothing. */
	add_pfn_range_mapped(0, 256);
	EXPECT_EQ(nr_pfn_mapped, 3);
}

} // namespace
