/* Sections of the sparse memory model and the zones of a node, over the
 * real boot allocator: marking sections present, giving them usemaps and
 * descriptors (the architecture's mapping stubbed), the device-memory
 * block allocator, the model's limits, and the zone ranges with the
 * movable zone that "movablecore=" and "kernelcore=" carve out.  Physical
 * addresses below ARENA_SIZE are backed by a host arena. */
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <string>
#include <sys/mman.h>

#include <kovra/errno.h>
#include <kovra/memblock.h>
#include <kovra/memremap.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <asm/page.h>
#include <asm/setup.h>

namespace kovra {
extern std::string host_log;
extern int host_warn_count;
extern unsigned long required_kernelcore, required_movablecore;
extern unsigned long zone_movable_pfn[MAX_NUMNODES];

unsigned long page_offset_base;
unsigned long vmemmap_base = 0xffffea0000000000UL;
unsigned long phys_base;
unsigned long max_pfn;
volatile unsigned long jiffies;
struct pglist_data *node_data[MAX_NUMNODES];

/* The architecture's mapping of descriptor slots: recorded, failing for
 * one chosen section. */
std::set<unsigned long> host_populated;
unsigned long host_fail_section = ~0UL;
int vmemmap_populate(unsigned long start, unsigned long end, int node)
{
	unsigned long section = ((start - vmemmap_base) / sizeof(struct page)) >> PFN_SECTION_SHIFT;

	if (section == host_fail_section)
		return -ENOMEM;
	host_populated.insert(section);
	return 0;
}
void vmemmap_populate_print_last(void) {}
/* Hot-remove unmaps a section's slot again. */
void vmemmap_free(unsigned long start, unsigned long end)
{
	host_populated.erase(((start - vmemmap_base) / sizeof(struct page)) >> PFN_SECTION_SHIFT);
}
struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start) { return nullptr; }
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order) { return 0; }
int __node_distance(int from, int to) { return from == to ? 10 : 20; }

void memory_present(int nid, unsigned long start, unsigned long end);
void sparse_init(void);
unsigned long __section_nr(struct mem_section *ms);
struct page *sparse_decode_mem_map(unsigned long coded_mem_map, unsigned long pnum);
void mminit_validate_memmodel_limits(unsigned long *start_pfn, unsigned long *end_pfn);
void free_area_init_nodes(unsigned long *max_zone_pfn);
} // namespace kovra

using namespace kovra;
using kovra::memblock;

namespace {

constexpr unsigned long M = 1UL << 20, G = 1UL << 30;
constexpr size_t ARENA_SIZE = 64 << 20;

struct Sparse : ::testing::Test {
	static void SetUpTestSuite()
	{
		void *arena = mmap(nullptr, ARENA_SIZE, PROT_READ | PROT_WRITE,
				   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		ASSERT_NE(arena, MAP_FAILED);
		page_offset_base = (unsigned long)arena;
	}

	/* RAM [4K, 640K) and [1M, end), the allocator's memory inside the
	 * arena. */
	void memory(unsigned long end)
	{
		memset(memblock_memory_init_regions, 0, sizeof(memblock_memory_init_regions));
		memset(memblock_reserved_init_regions, 0, sizeof(memblock_reserved_init_regions));
		memblock.current_limit = ARENA_SIZE;
		memblock.memory = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions };
		memblock.reserved = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_reserved_init_regions };
		memblock_add_node(0x1000, 0x9f000 - 0x1000, 0);
		memblock_add_node(M, end - M, 0);
		memblock_reserve(0, 0x10000);
		max_pfn = end >> PAGE_SHIFT;
	}

	void SetUp() override
	{
		memory(4 * G);
		for (auto &root : mem_section)
			root = nullptr;
		host_populated.clear();
		host_fail_section = ~0UL;
		host_log.clear();
		node_data[0] = (pg_data_t *)memblock_virt_alloc(sizeof(pg_data_t), 64);
		nodes_clear(node_states[N_ONLINE]);
		node_set(0, node_states[N_ONLINE]);
		node_set(0, node_states[N_MEMORY]);
		required_kernelcore = required_movablecore = 0;
	}
};

TEST_F(Sparse, SectionsMarkedPresentKeepTheirFirstNode)
{
	memory_present(1, 0x8100, 0x18000);
	/* The start is rounded down to its section. */
	EXPECT_FALSE(present_section_nr(0));
	for (unsigned long nr : { 1UL, 2UL }) {
		ASSERT_TRUE(present_section_nr(nr));
		EXPECT_EQ(__nr_to_section(nr)->section_mem_map, (1UL << 2) | SECTION_MARKED_PRESENT);
		EXPECT_FALSE(valid_section(__nr_to_section(nr)));
	}
	EXPECT_FALSE(present_section_nr(3));

	memory_present(2, 0x8000, 0x10000);
	EXPECT_EQ(__nr_to_section(1)->section_mem_map >> 2, 1UL);

	/* Records of one root share a page; root 3 starts at section 384. */
	memory_present(0, 384UL << PFN_SECTION_SHIFT, (384UL << PFN_SECTION_SHIFT) + 1);
	EXPECT_EQ(__section_nr(&mem_section[3][0]), 384UL);
	EXPECT_EQ(__section_nr(__nr_to_section(2)), 2UL);
}

TEST_F(Sparse, LimitsOfTheModel)
{
	const unsigned long max = 1UL << 34;
	unsigned long start = 5, end = max + 7;
	int warns = host_warn_count;

	mminit_validate_memmodel_limits(&start, &end);
	EXPECT_EQ(start, 5UL);
	EXPECT_EQ(end, max);
	start = max + 1;
	end = max + 9;
	mminit_validate_memmodel_limits(&start, &end);
	EXPECT_EQ(start, max);
	EXPECT_EQ(end, max);
	/* One warning for each case, however often it happens. */
	EXPECT_EQ(host_warn_count, warns + 2);
	mminit_validate_memmodel_limits(&start, &end);
	start = 5;
	end = max + 7;
	mminit_validate_memmodel_limits(&start, &end);
	EXPECT_EQ(host_warn_count, warns + 2);
}

TEST_F(Sparse, SectionsGetUsemapsAndDescriptors)
{
	memory_present(0, 0, 3 * PAGES_PER_SECTION);
	host_fail_section = 1;
	phys_addr_t reserved = memblock_reserved_size();

	sparse_init();

	/* Section 1 could not be mapped: it is gone, with a message. */
	EXPECT_FALSE(present_section_nr(1));
	EXPECT_NE(host_log.find("sparse_mem_maps_populate_node: sparsemem memory map backing failed some memory will not be available\n"),
		  std::string::npos) << host_log;
	for (unsigned long nr : { 0UL, 2UL }) {
		struct mem_section *ms = __nr_to_section(nr);

		ASSERT_TRUE(valid_section(ms)) << nr;
		EXPECT_TRUE(ms->section_mem_map & SECTION_MARKED_PRESENT);
		EXPECT_EQ(sparse_decode_mem_map(ms->section_mem_map, nr), pfn_to_page(nr << PFN_SECTION_SHIFT));
		ASSERT_NE(ms->pageblock_flags, nullptr);
		EXPECT_TRUE(memblock_is_reserved(__pa(ms->pageblock_flags)));
	}
	/* The usemaps of one node are consecutive 32-byte pieces. */
	EXPECT_EQ((char *)__nr_to_section(2)->pageblock_flags - (char *)__nr_to_section(0)->pageblock_flags,
		  64);
	EXPECT_TRUE(pfn_valid(5));
	EXPECT_FALSE(pfn_valid(PAGES_PER_SECTION + 5));
	EXPECT_FALSE(pfn_valid(3 * PAGES_PER_SECTION));
	EXPECT_FALSE(pfn_valid(NR_MEM_SECTIONS << PFN_SECTION_SHIFT));

	/* What remains reserved: the usemaps and the 2 MiB descriptor
	 * buffer's used part is returned (the stub maps nothing), and the two
	 * pointer arrays are freed. */
	EXPECT_LT(memblock_reserved_size() - reserved, (phys_addr_t)PAGE_SIZE);
}

/* Sections past roots that were never allocated: the walks skip those
 * roots whole and still find every present section, in order. */
TEST_F(Sparse, SectionsBeyondEmptyRootsAreFound)
{
	const unsigned long far = 5 * SECTIONS_PER_ROOT + 3;

	memory_present(0, 0, PAGES_PER_SECTION);
	memory_present(0, far << PFN_SECTION_SHIFT, (far + 1) << PFN_SECTION_SHIFT);
	EXPECT_EQ(mem_section[1], nullptr);
	EXPECT_EQ(next_present_section_nr(0), 0UL);
	EXPECT_EQ(next_present_section_nr(1), far);
	EXPECT_EQ(next_present_section_nr(far), far);
	EXPECT_EQ(next_present_section_nr(far + 1), NR_MEM_SECTIONS);

	sparse_init();

	for (unsigned long nr : { 0UL, far }) {
		struct mem_section *ms = __nr_to_section(nr);

		ASSERT_TRUE(valid_section(ms)) << nr;
		EXPECT_EQ(sparse_decode_mem_map(ms->section_mem_map, nr), pfn_to_page(nr << PFN_SECTION_SHIFT));
		ASSERT_NE(ms->pageblock_flags, nullptr);
	}
	/* One run of one node: consecutive usemaps. */
	EXPECT_EQ((char *)__nr_to_section(far)->pageblock_flags - (char *)__nr_to_section(0)->pageblock_flags,
		  32);
}

TEST_F(Sparse, DeviceMemoryBlocks)
{
	struct vmem_altmap a = { 0x100, 0, 1000, 0, 0 };
	int warns = host_warn_count;

	/* 512 frames aligned to 512: 0x100 frames of padding first. */
	EXPECT_EQ(altmap_alloc_block_buf(2 * M, &a), __va(0x200UL << PAGE_SHIFT));
	EXPECT_EQ(a.alloc, 512UL);
	EXPECT_EQ(a.align, 0x100UL);
	/* 1000 - 768 = 232 frames left. */
	EXPECT_EQ(altmap_alloc_block_buf(2 * M, &a), nullptr);
	EXPECT_EQ(altmap_alloc_block_buf(PAGE_SIZE, &a), __va(0x400UL << PAGE_SHIFT));
	EXPECT_EQ(altmap_alloc_block_buf(100, &a), nullptr);
	EXPECT_EQ(altmap_alloc_block_buf(100, &a), nullptr);
	EXPECT_EQ(std::count(host_log.begin(), host_log.end(), '\n'), 1) << host_log;
	EXPECT_EQ(host_warn_count, warns);
}

struct ZoneWant {
	unsigned long start, spanned, present;
};

void expect_zones(const ZoneWant (&want)[MAX_NR_ZONES])
{
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &NODE_DATA(0)->node_zones[z];
		EXPECT_EQ(zone->zone_start_pfn, want[z].start) << z;
		EXPECT_EQ(zone->spanned_pages, want[z].spanned) << z;
		EXPECT_EQ(zone->present_pages, want[z].present) << z;
	}
}

TEST_F(Sparse, ZonesOfOneNode)
{
	unsigned long max_zone_pfn[MAX_NR_ZONES] = { 0x1000, 0x100000, 0x100000 };

	free_area_init_nodes(max_zone_pfn);

	/* DMA from the first frame of RAM; the 640K-1M hole is absent. */
	expect_zones({ { 1, 0xfff, 0xfff - 0x61 }, { 0x1000, 0xff000, 0xff000 }, { 0, 0, 0 },
		       { 0, 0, 0 }, { 0, 0, 0 } });
	EXPECT_EQ(NODE_DATA(0)->node_present_pages, 0x100000UL - 1 - 0x61);
	EXPECT_EQ(NODE_DATA(0)->nr_zones, 2);
	/* Descriptors are charged against the zone's pages. */
	EXPECT_EQ(NODE_DATA(0)->node_zones[0].managed_pages, 0xfffUL - 0x61 - 64);
	EXPECT_NE(host_log.find("Zone ranges:\n"), std::string::npos);
	EXPECT_NE(host_log.find("  Normal   empty\n"), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("  DMA32    [mem 0x0000000001000000-0x00000000ffffffff]\n"),
		  std::string::npos) << host_log;
}

TEST_F(Sparse, MovablecoreCarvesTheTopOfTheHighestZone)
{
	unsigned long max_zone_pfn[MAX_NR_ZONES] = { 0x1000, 0x100000, 0x100000 };

	/* 1000 MiB = 256000 pages, already a multiple of 1024. */
	required_movablecore = (1000 * M) >> PAGE_SHIFT;
	free_area_init_nodes(max_zone_pfn);

	EXPECT_EQ(zone_movable_pfn[0], 792576UL);
	expect_zones({ { 1, 0xfff, 0xfff - 0x61 }, { 0x1000, 792576 - 0x1000, 792576 - 0x1000 },
		       { 0, 0, 0 }, { 792576, 256000, 256000 }, { 0, 0, 0 } });
	EXPECT_NE(host_log.find("  Node 0: 0x00000000c1800000\n"), std::string::npos) << host_log;
}

TEST_F(Sparse, TheLargerKernelCoreWins)
{
	unsigned long max_zone_pfn[MAX_NR_ZONES] = { 0x1000, 0x100000, 0x100000 };

	/* kernelcore asks for more than movablecore leaves. */
	required_movablecore = (1000 * M) >> PAGE_SHIFT;
	required_kernelcore = 900000;
	free_area_init_nodes(max_zone_pfn);
	/* 900000 pages of kernel: 158 + 3840 below DMA32, the rest above its
	 * start, rounded up to 1024 pages. */
	unsigned long want = 0x1000 + (900000 - 158 - 3840);
	want = (want + 1023) & ~1023UL;
	EXPECT_EQ(zone_movable_pfn[0], want);
	EXPECT_EQ(NODE_DATA(0)->node_zones[ZONE_MOVABLE].present_pages, 0x100000 - want);
}

} // namespace
