/* The boot allocator's front end and hand-over, and the early memory test,
 * over the real boot-time memory map with the fake node's frames. */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <kovra/bootmem.h>
#include <kovra/memblock.h>
#include <kovra/slab.h>
#include <buddy_node.h>

namespace kovra {
extern unsigned long totalram_pages;
extern unsigned int memtest_pattern;
extern bool pgtable_host_slab_available;
extern int host_warn_count;
void memtest_check_words(u64 pattern, phys_addr_t phys, const volatile u64 *words,
			 unsigned long nr_words);
} // namespace kovra

using namespace kovra;
using buddy_host::FakeNode;

namespace {

constexpr phys_addr_t K = 1024, M = K * K;

struct Bootmem : ::testing::Test, FakeNode {
	void SetUp() override
	{
		build();
		max_low_pfn = max_pfn = buddy_host::NR_PFNS;
		totalram_pages = 0;
		memtest_pattern = 0;
		pgtable_host_slab_available = false;
		host_log.clear();
	}

	static std::vector<std::pair<phys_addr_t, phys_addr_t>> reserved()
	{
		std::vector<std::pair<phys_addr_t, phys_addr_t>> v;
		for (unsigned long i = 0; i < kovra::memblock.reserved.cnt; i++)
			if (kovra::memblock.reserved.regions[i].size)
				v.push_back({ kovra::memblock.reserved.regions[i].base, kovra::memblock.reserved.regions[i].size });
		return v;
	}
};

TEST_F(Bootmem, HandOverInLargestAlignedBlocks)
{
	ASSERT_EQ(memblock_add_node(0x1000, 0x8000, 0), 0);
	EXPECT_EQ(free_all_bootmem(), 8u);
	EXPECT_EQ(totalram_pages, 8u);
	EXPECT_EQ(zone(ZONE_DMA)->managed_pages, 8u);
	EXPECT_EQ(blocks(ZONE_DMA, 0, MIGRATE_MOVABLE), (std::vector<unsigned long>{ 8, 1 }));
	EXPECT_EQ(blocks(ZONE_DMA, 1, MIGRATE_MOVABLE), std::vector<unsigned long>{ 2 });
	EXPECT_EQ(blocks(ZONE_DMA, 2, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4 });
	EXPECT_EQ(free_count(ZONE_DMA), 8);
	EXPECT_EQ(buddy_host_bad_pages, 0);
}

TEST_F(Bootmem, ReservedRangesStayOutAndAreMarked)
{
	ASSERT_EQ(memblock_add_node(0x1000, 0x8000, 0), 0);
	ASSERT_EQ(memblock_reserve(0x5000, 0x800), 0);	/* part of frame 5 */
	/* Frames beyond the low limit stay with the boot allocator. */
	ASSERT_EQ(memblock_add_node(0x100000, 0x10000, 0), 0);
	max_low_pfn = 0x108;

	EXPECT_EQ(free_all_bootmem(), 7u + 8u);
	EXPECT_TRUE(PageReserved(pg(5)));
	EXPECT_EQ(page_ref_count(pg(5)), 1);
	for (unsigned long pfn : { 1, 2, 4, 6, 8, 0x100 })
		EXPECT_FALSE(PageReserved(pg(pfn))) << pfn;
	EXPECT_EQ(blocks(ZONE_DMA, 3, MIGRATE_MOVABLE), std::vector<unsigned long>{ 0x100 });
	EXPECT_EQ(page_ref_count(pg(0x108)), 1);
	EXPECT_FALSE(PageBuddy(pg(0x108)));
	EXPECT_EQ(totalram_pages, 15u);
}

TEST_F(Bootmem, LateFreeGivesWholePagesOneByOne)
{
	free_bootmem_late(0x10000 + 100, 3 * 4096);
	/* Frames 0x11 and 0x12: the partial ones at both ends stay out. */
	EXPECT_EQ(totalram_pages, 2u);
	EXPECT_EQ(blocks(ZONE_DMA, 0, MIGRATE_MOVABLE), (std::vector<unsigned long>{ 0x12, 0x11 }));
	EXPECT_FALSE(PageBuddy(pg(0x10)));
	EXPECT_FALSE(PageBuddy(pg(0x13)));
}

TEST_F(Bootmem, NodeAllocationFallsBackToAnyNodeThenBelowTheGoal)
{
	pg_data_t other = {};
	other.node_id = 1;
	ASSERT_EQ(memblock_add_node(1 * M, 1 * M, 0), 0);
	ASSERT_EQ(memblock_add_node(2 * M, 1 * M, 1), 0);
	ASSERT_EQ(memblock_reserve(2 * M, 1 * M), 0);	/* node 1 is full */

	void *p = __alloc_bootmem_node(&other, 4096, 4096, 0);
	ASSERT_NE(p, nullptr);
	phys_addr_t pa = __pa(p);
	EXPECT_GE(pa, 1 * M);
	EXPECT_LT(pa, 2 * M);
	EXPECT_EQ(pa % 4096, 0u);

	/* Nothing free above the goal: below it. */
	ASSERT_EQ(memblock_reserve(1 * M + 512 * K, 512 * K), 0);
	((char *)__va(1 * M + 4096))[17] = 0x5a;
	p = __alloc_bootmem_node(&node, 8192, 0, 1 * M + 600 * K);
	ASSERT_NE(p, nullptr);
	EXPECT_LT(__pa(p), 1 * M + 512 * K);
	for (int i = 0; i < 8192; i++)
		ASSERT_EQ(((char *)p)[i], 0);
	EXPECT_EQ(__pa(p) % 64, 0u);

	EXPECT_EQ(__alloc_bootmem_nopanic(4 * M, 0, 0), nullptr);
	EXPECT_EQ(__alloc_bootmem_node_nopanic(&other, 4 * M, 0, 0), nullptr);
	EXPECT_DEATH(__alloc_bootmem(4 * M, 0, 0), "Out of memory");
}

TEST_F(Bootmem, LowAllocationsStayBelowFourGiB)
{
	ASSERT_EQ(memblock_add_node(1 * M, 1 * M, 0), 0);
	ASSERT_EQ(memblock_add_node(0x100000000ULL, 1 * M, 0), 0);
	void *p = __alloc_bootmem_low(4096, 0, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_LT(__pa(p), 0x100000000ULL);
}

TEST_F(Bootmem, AfterSlabTheGeneralAllocatorServesWithOneWarning)
{
	pgtable_host_slab_available = true;
	int warns = host_warn_count;

	void *a = __alloc_bootmem(100, 0, 0);
	void *b = __alloc_bootmem_low(100, 0, 0);
	void *c = __alloc_bootmem_nopanic(100, 0, 0);
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(((char *)a)[99], 0);
	EXPECT_EQ(host_warn_count, warns + 1);
	void *d = __alloc_bootmem_node(&node, 100, 0, 0);
	void *e = __alloc_bootmem_node(&node, 100, 0, 0);
	ASSERT_TRUE(d && e);
	EXPECT_EQ(host_warn_count, warns + 2);
	for (void *x : { a, b, c, d, e })
		kfree(x);
	EXPECT_EQ(memblock_reserved_size(), 0u);
}

/* ------------------------------------------------ memory test */

TEST_F(Bootmem, BadWordsFormRunsThatAreReserved)
{
	static u64 words[32];
	const u64 pattern = 0x5555555555555555ULL;

	for (auto &w : words)
		w = pattern;
	words[1] = words[2] = 0;	/* adjacent: one run of 16 bytes */
	words[8] = words[10] = 1;	/* a good word between: two runs */
	words[31] = 2;			/* the last word closes its run */
	int warns = host_warn_count;
	memtest_check_words(pattern, 0x20000, words, 32);

	EXPECT_EQ(reserved(), (std::vector<std::pair<phys_addr_t, phys_addr_t>>{
				      { 0x20008, 16 }, { 0x20040, 8 }, { 0x20050, 8 }, { 0x200f8, 8 } }));
	EXPECT_NE(host_log.find("  5555555555555555 bad mem addr 0x0000000000020008 - 0x0000000000020018 reserved\n"),
		  std::string::npos);
	/* The hint to test the memory is given once a boot. */
	EXPECT_LE(host_warn_count, warns + 1);
	memtest_check_words(pattern, 0x30000, words, 4);
	EXPECT_LE(host_warn_count, warns + 1);
}

/* The patterns of the passes, from the log. */
static std::vector<std::string> passes()
{
	std::vector<std::string> v;
	for (size_t at = 0; (at = host_log.find(" pattern ", at)) != std::string::npos; at++)
		v.push_back(host_log.substr(at + 9, 16));
	return v;
}

TEST_F(Bootmem, PassesRunFromTheLastPatternDown)
{
	ASSERT_EQ(memblock_add_node(1 * M, 64 * K, 0), 0);
	memtest_pattern = 3;
	early_memtest(0, 64 * M);
	EXPECT_NE(host_log.find("early_memtest: # of tests: 3\n"), std::string::npos);
	EXPECT_EQ(passes(), (std::vector<std::string>{ "5555555555555555", "ffffffffffffffff",
						       "0000000000000000" }));
	EXPECT_EQ(*(u64 *)__va(1 * M + 32 * K), 0u);
	EXPECT_TRUE(reserved().empty());

	host_log.clear();
	memtest_pattern = 20;
	early_memtest(0, 64 * M);
	std::vector<std::string> p = passes();
	ASSERT_EQ(p.size(), 20u);
	EXPECT_EQ(p[0], "5555555555555555");
	EXPECT_EQ(p[2], "0000000000000000");
	EXPECT_EQ(p[3], "4b4f565241726c7a");	/* "KOVRArlz" in memory order */
	EXPECT_EQ(p[4], "eeeeeeeeeeeeeeee");
	EXPECT_EQ(p[19], "0000000000000000");

	/* Without passes nothing is touched or printed. */
	host_log.clear();
	memtest_pattern = 0;
	*(u64 *)__va(1 * M) = 42;
	early_memtest(0, 64 * M);
	EXPECT_TRUE(host_log.empty());
	EXPECT_EQ(*(u64 *)__va(1 * M), 42u);
}

TEST_F(Bootmem, OnlyWholeAlignedWordsInsideTheRangeAreTested)
{
	ASSERT_EQ(memblock_add_node(1 * M + 3, 4096 - 8, 0), 0);
	unsigned char *base = (unsigned char *)__va(1 * M);
	::memset(base, 0xab, 4096 + 16);
	memtest_pattern = 2;	/* all ones, then all zeros */
	early_memtest(1 * M, 2 * M);

	for (int i = 0; i < 8; i++)
		EXPECT_EQ(base[i], 0xab) << i;
	EXPECT_EQ(*(u64 *)(base + 8), 0u);
	EXPECT_EQ(*(u64 *)(base + 4096 - 16), 0u);
	/* The range ends at 4091: the word at 4088 is not whole. */
	for (int i = 4088; i < 4096 + 16; i++)
		EXPECT_EQ(base[i], 0xab) << i;
	/* Clamped to [start, end): nothing outside is written. */
	::memset(base, 0xab, 16);
	early_memtest(1 * M + 4096, 2 * M);
	EXPECT_EQ(base[8], 0xab);
}

} // namespace
