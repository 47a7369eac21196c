/* NUMA discovery without firmware tables: the block table's clean-up
 * (trimming, joining, overlaps), adding blocks, and the fall-back that
 * makes one node of all memory, over the real boot allocator.  Physical
 * addresses below ARENA_SIZE are backed by a host arena. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <sys/mman.h>

#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/memblock.h>
#include <kovra/memremap.h>
#include <kovra/mmzone.h>
#include <asm/numa.h>
#include <asm/page.h>
#include <asm/setup.h>

namespace kovra {
extern std::string host_log;
extern int memblock_can_resize;

unsigned long page_offset_base;
unsigned long phys_base;
unsigned long max_pfn;
int nr_cpu_ids = 4;
struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
static u16 host_apicids[NR_CPUS];
u16 *x86_cpu_to_apicid_early_ptr = host_apicids;
DEFINE_PER_CPU(u16, x86_cpu_to_apicid);
/* What the zone set-up of a node without memory reads: no sections. */
struct mem_section *mem_section[NR_SECTION_ROOTS];
unsigned long vmemmap_base = 0xffffea0000000000UL;
volatile unsigned long jiffies;
struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start) { return nullptr; }
void memory_present(int nid, unsigned long start, unsigned long end) {}
void initmem_init(void);
void init_cpu_to_node(void);
} // namespace kovra

using namespace kovra;
using kovra::memblock;

namespace {

constexpr u64 M = 1ULL << 20, G = 1ULL << 30;
constexpr size_t ARENA_SIZE = 64 << 20;

struct Blk {
	u64 start, end;
	int nid;
	bool operator==(const Blk &o) const
	{
		return start == o.start && end == o.end && nid == o.nid;
	}
};

std::ostream &operator<<(std::ostream &os, const Blk &b)
{
	char buf[80];
	snprintf(buf, sizeof(buf), "[%#llx-%#llx) n%d", (unsigned long long)b.start,
		 (unsigned long long)b.end, b.nid);
	return os << buf;
}

std::vector<Blk> blocks(const struct numa_meminfo *mi)
{
	std::vector<Blk> v;
	for (int i = 0; i < mi->nr_blks; i++)
		v.push_back({ mi->blk[i].start, mi->blk[i].end, mi->blk[i].nid });
	return v;
}

struct Numa : ::testing::Test {
	static void SetUpTestSuite()
	{
		void *arena = mmap(nullptr, ARENA_SIZE, PROT_READ | PROT_WRITE,
				   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		ASSERT_NE(arena, MAP_FAILED);
		page_offset_base = (unsigned long)arena;
	}

	/* RAM as the firmware left it: [0, end) with a hole at 640K-1M. */
	void memory(u64 end)
	{
		memset(memblock_memory_init_regions, 0, sizeof(memblock_memory_init_regions));
		memset(memblock_reserved_init_regions, 0, sizeof(memblock_reserved_init_regions));
		memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
		memblock.memory = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions };
		memblock.reserved = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_reserved_init_regions };
		memblock_add(0x1000, 0x9f000 - 0x1000);
		memblock_add(M, end - M);
		memblock_reserve(0, 0x10000);
		max_pfn = end >> PAGE_SHIFT;
	}

	void SetUp() override
	{
		memory(ARENA_SIZE);
		memset(&numa_meminfo, 0, sizeof(numa_meminfo));
		host_log.clear();
		numa_off = 0;
	}
};

struct CleanupCase {
	const char *name;
	std::vector<Blk> in, out;
};

TEST_F(Numa, CleanupTrimsAndJoins)
{
	memory(60 * M);
	/* Sizes scaled down from GiB to MiB, so that all of them are RAM. */
	const CleanupCase cases[] = {
		{ "another node between: not joined",
		  { { 0, 10 * M, 0 }, { 20 * M, 30 * M, 0 }, { 10 * M, 20 * M, 1 } },
		  { { 0, 10 * M, 0 }, { 20 * M, 30 * M, 0 }, { 10 * M, 20 * M, 1 } } },
		{ "other node elsewhere: joined",
		  { { 0, 10 * M, 0 }, { 20 * M, 30 * M, 0 }, { 30 * M, 40 * M, 1 } },
		  { { 0, 30 * M, 0 }, { 30 * M, 40 * M, 1 } } },
		{ "clipped at the end of RAM, empty ones dropped",
		  { { 0, 50 * M, 0 }, { 50 * M, 100 * M, 1 }, { 70 * M, 80 * M, 2 } },
		  { { 0, 50 * M, 0 }, { 50 * M, 60 * M, 1 } } },
		{ "no memory under the block: dropped",
		  { { 0xa0000, 0xf0000, 3 }, { M, 2 * M, 0 } },
		  { { M, 2 * M, 0 } } },
		{ "overlapping itself: joined",
		  { { 0, 20 * M, 0 }, { 10 * M, 30 * M, 0 } },
		  { { 0, 30 * M, 0 } } },
	};
	for (const auto &c : cases) {
		struct numa_meminfo mi = {};
		for (const auto &b : c.in)
			mi.blk[mi.nr_blks++] = { b.start, b.end, b.nid };
		EXPECT_EQ(numa_cleanup_meminfo(&mi), 0) << c.name;
		EXPECT_EQ(blocks(&mi), c.out) << c.name;
		/* The unused rest is cleared. */
		EXPECT_EQ(mi.blk[mi.nr_blks].nid, NUMA_NO_NODE) << c.name;
	}
	EXPECT_NE(host_log.find("NUMA: Node 0 [mem 0x00000000-0x009fffff] + [mem 0x01400000-0x01dfffff] -> [mem 0x00000000-0x01dfffff]\n"),
		  std::string::npos) << host_log;
	EXPECT_NE(host_log.find("overlaps with itself"), std::string::npos);
}

TEST_F(Numa, CleanupRefusesOverlappingNodes)
{
	struct numa_meminfo mi = {};
	mi.blk[mi.nr_blks++] = { 0, 20 * M, 0 };
	mi.blk[mi.nr_blks++] = { 10 * M, 30 * M, 1 };
	EXPECT_EQ(numa_cleanup_meminfo(&mi), -EINVAL);
	EXPECT_NE(host_log.find("NUMA: node 0 [mem 0x00000000-0x013fffff] overlaps with node 1 [mem 0x00a00000-0x01dfffff]\n"),
		  std::string::npos) << host_log;
}

TEST_F(Numa, AddingBlocks)
{
	EXPECT_EQ(numa_add_memblk(0, 5 * M, 5 * M), 0);
	EXPECT_EQ(numa_add_memblk(0, 6 * M, 5 * M), 0);
	EXPECT_EQ(numa_add_memblk(64, 0, 5 * M), 0);
	EXPECT_EQ(numa_meminfo.nr_blks, 0);
	EXPECT_NE(host_log.find("NUMA: Warning: invalid memblk node 64 [mem 0x00000000-0x004fffff]\n"),
		  std::string::npos) << host_log;

	for (int i = 0; i < NR_NODE_MEMBLKS; i++)
		ASSERT_EQ(numa_add_memblk(i % MAX_NUMNODES, i * M, (i + 1) * M), 0);
	EXPECT_EQ(numa_add_memblk(0, 200 * M, 201 * M), -EINVAL);
	EXPECT_NE(host_log.find("NUMA: too many memblk ranges\n"), std::string::npos);
}

TEST_F(Numa, OneNodeOverAllMemory)
{
	numa_off = 1;
	for (int cpu = 0; cpu < 4; cpu++)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
	for (auto &id : host_apicids)
		id = BAD_APICID;

	initmem_init();

	EXPECT_NE(host_log.find("NUMA turned off\n"), std::string::npos);
	EXPECT_NE(host_log.find("Faking a node at [mem 0x0000000000000000-0x0000000003ffffff]\n"),
		  std::string::npos) << host_log;
	EXPECT_EQ(blocks(&numa_meminfo), (std::vector<Blk>{ { 0, ARENA_SIZE, 0 } }));
	EXPECT_TRUE(node_online(0));
	EXPECT_EQ(nr_online_nodes, 1);
	EXPECT_EQ(nodes_weight(node_possible_map), 1);
	ASSERT_NE(NODE_DATA(0), nullptr);
	EXPECT_EQ(NODE_DATA(0)->node_present_pages, 0UL);
	/* Node data lies in RAM and is reserved. */
	phys_addr_t nd = __pa(NODE_DATA(0));
	EXPECT_TRUE(memblock_is_reserved(nd));
	EXPECT_TRUE(memblock_is_memory(nd));

	/* Every memory region is on node 0 now, and so is what was
	 * reserved before (the kernel's node). */
	for (unsigned long i = 0; i < memblock.memory.cnt; i++)
		EXPECT_EQ(memblock.memory.regions[i].nid, 0);
	EXPECT_EQ(memblock.reserved.regions[0].base, 0ULL);
	EXPECT_EQ(memblock.reserved.regions[0].nid, 0);

	/* CPUs without a node take the online nodes in turn. */
	for (int cpu = 0; cpu < 4; cpu++)
		EXPECT_EQ(early_cpu_to_node(cpu), 0);

	/* A CPU whose APIC id names an offline node brings that node up
	 * without memory. */
	host_apicids[2] = 7;
	__apicid_to_node[7] = 3;
	init_cpu_to_node();
	EXPECT_EQ(early_cpu_to_node(2), 3);
	EXPECT_TRUE(node_online(3));
	EXPECT_EQ(nr_online_nodes, 2);
	/* Its zones are set up, and empty. */
	ASSERT_NE(NODE_DATA(3), nullptr);
	EXPECT_EQ(NODE_DATA(3)->node_id, 3);
	EXPECT_EQ(NODE_DATA(3)->node_present_pages, 0UL);
	EXPECT_STREQ(NODE_DATA(3)->node_zones[ZONE_NORMAL].name, "Normal");
	EXPECT_NE(host_log.find("Initmem setup node 3 [mem 0x0000000000000000-0x0000000000000000]\n"),
		  std::string::npos) << host_log;

	EXPECT_EQ(__node_distance(3, 3), 10);
	EXPECT_EQ(__node_distance(0, 3), 20);
}

} // namespace
