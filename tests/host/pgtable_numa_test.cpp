/* NUMA discovery: the block table's clean-up (trimming, joining,
 * overlaps), adding blocks, the fall-back that makes one node of all
 * memory, emulated nodes and their distances, the distance table, the
 * affinity table's processor entries and the AMD northbridge, over the
 * real boot allocator.  Physical addresses below ARENA_SIZE are backed by
 * a host arena. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <sys/mman.h>

#include <map>
#include <tuple>

#include <kovra/acpi_numa.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/memblock.h>
#include <kovra/memremap.h>
#include <kovra/mmzone.h>
#include <asm/numa.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <asm/apic.h>
#include <asm/processor.h>
#include <asm/x86_init.h>

namespace kovra {
extern std::string host_log;
extern int memblock_can_resize;

unsigned long page_offset_base;
unsigned long phys_base;
unsigned long max_pfn;
unsigned long max_pfn_mapped;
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

/* The firmware-table layer: the table walk finds no table unless a test
 * says so; proximity domain d is node d, up to a limit. */
static int host_pxm_limit = MAX_NUMNODES;
static int (*host_acpi_walk)(void);
int acpi_numa_init(void) { return host_acpi_walk ? host_acpi_walk() : -ENOENT; }
int acpi_map_pxm_to_node(int pxm) { return pxm < host_pxm_limit ? pxm : NUMA_NO_NODE; }
bool srat_disabled(void) { return acpi_numa < 0; }
void bad_srat(void) { acpi_numa = -1; }

/* An APIC driver that takes ids below 0x10000, and a configuration
 * space that holds what a test put there. */
static int host_apic_id_valid(int id) { return id < 0x10000; }
static struct apic host_apic = { .apic_id_valid = host_apic_id_valid };
struct apic *apic = &host_apic;
unsigned int boot_cpu_physical_apicid;
struct cpuinfo_x86 boot_cpu_data;
static void host_get_smp_config(unsigned int early) {}
struct x86_init_ops x86_init = { .mpparse = { .get_smp_config = host_get_smp_config } };
static std::map<std::tuple<int, int, int, int>, u32> host_pci;
int early_pci_allowed(void) { return 1; }
u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset)
{
	auto it = host_pci.find({ bus, slot, func, offset });
	return it == host_pci.end() ? 0xffffffff : it->second;
}
} // namespace kovra

using namespace kovra;
using kovra::memblock;

namespace {

constexpr u64 M = 1ULL << 20, G = 1ULL << 30;
constexpr size_t ARENA_SIZE = 256 << 20;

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
		max_pfn_mapped = ARENA_SIZE >> PAGE_SHIFT;
	}

	void SetUp() override
	{
		memory(ARENA_SIZE);
		memset(&numa_meminfo, 0, sizeof(numa_meminfo));
		host_log.clear();
		numa_off = 0;
		emu_cmdline = nullptr;
		acpi_numa = 0;
		acpi_srat_revision = 1;
		host_acpi_walk = nullptr;
		host_pci.clear();
		numa_reset_distance();
		nodes_clear(numa_nodes_parsed);
		for (auto &n : __apicid_to_node)
			n = NUMA_NO_NODE;
		for (int cpu = 0; cpu < 4; cpu++)
			cpumask_set_cpu(cpu, &__cpu_possible_mask);
		for (auto &id : host_apicids)
			id = BAD_APICID;
		for (int cpu = 0; cpu < NR_CPUS; cpu++)
			x86_cpu_to_node_map_early_ptr[cpu] = NUMA_NO_NODE;
	}

	/* The distances among the first n nodes, row by row. */
	static std::vector<int> distances(int n)
	{
		std::vector<int> v;
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++)
				v.push_back(__node_distance(i, j));
		return v;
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
	EXPECT_NE(host_log.find("Faking a node at [mem 0x0000000000000000-0x000000000fffffff]\n"),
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

/* The splitting alone, over a memory map that is only described: no
 * byte of it is touched. */
struct EmuCase {
	const char *opt;
	u64 ram;
	std::vector<Blk> out;
	const char *log;
	const char *rest;
};

TEST_F(Numa, EmulationSplitsMemory)
{
	const u64 G4 = 4 * G;
	std::vector<Blk> quarters = { { 0, G, 0 }, { G, 2 * G, 1 }, { 2 * G, 3 * G, 2 }, { 3 * G, G4, 3 } };
	std::vector<Blk> sixty_four, by_size;
	for (u64 i = 0; i < 64; i++)
		sixty_four.push_back({ i * 64 * M, (i + 1) * 64 * M, (int)i });
	const EmuCase cases[] = {
		{ "4", G4, quarters, nullptr, "" },
		{ "4:10,20", G4, quarters, nullptr, "10,20" },
		{ "0x4", G4, quarters, nullptr, "" },
		{ "100", G4, sixty_four, "numa=fake=100 too large, reducing to 64\n", "" },
		/* Raised to RAM/64. */
		{ "16M", G4, sixty_four, "Fake node size 16MB too small, increasing to 64MB\n", "" },
		{ "1G", G4, quarters, nullptr, "" },
		/* 96 MiB for each of 3 nodes leaves over almost 64 MiB: one
		 * node starts 32 MiB larger, and the last takes what is left. */
		{ "3", 352 * M, { { 0, 128 * M, 0 }, { 128 * M, 224 * M, 1 }, { 224 * M, 352 * M, 2 } },
		  nullptr, "" },
		/* Not enough over for a larger one. */
		{ "3", 320 * M, { { 0, 96 * M, 0 }, { 96 * M, 192 * M, 1 }, { 192 * M, 320 * M, 2 } },
		  nullptr, "" },
		{ "0", G4, {}, nullptr, "" },
		{ "-2", G4, {}, nullptr, "" },
		{ "20", 256 * M, {}, "Not enough memory for each node.  NUMA emulation disabled.\n", "" },
	};
	for (const auto &c : cases) {
		memset(memblock_memory_init_regions, 0, sizeof(memblock_memory_init_regions));
		memblock.memory = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions };
		memblock_add(0, c.ram);
		host_log.clear();

		struct numa_meminfo pi = {}, ei;
		int to_phys[MAX_NUMNODES];
		pi.blk[pi.nr_blks++] = { 0, c.ram, 0 };
		std::string opt = c.opt;
		char *p = opt.data();
		int ret = numa_emu_split(&ei, &pi, to_phys, &p, c.ram);
		EXPECT_EQ(ret == 0, !c.out.empty()) << c.opt;
		if (!c.out.empty()) {
			EXPECT_EQ(blocks(&ei), c.out) << c.opt;
		}
		EXPECT_STREQ(p, c.rest) << c.opt;
		if (c.log) {
			EXPECT_NE(host_log.find(c.log), std::string::npos) << c.opt << host_log;
		}
		/* Every emulated node came from physical node 0. */
		for (const auto &b : c.out)
			EXPECT_EQ(to_phys[b.nid], 0) << c.opt;
	}
}

TEST_F(Numa, EmulationKeepsHolesOutOfNodeSizes)
{
	/* 1 GiB of RAM with a 256 MiB hole in the first half: the node that
	 * spans the hole grows until it holds its share. */
	memset(memblock_memory_init_regions, 0, sizeof(memblock_memory_init_regions));
	memblock.memory = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions };
	memblock_add(0, 128 * M);
	memblock_add(384 * M, 640 * M);
	struct numa_meminfo pi = {}, ei;
	int to_phys[MAX_NUMNODES];
	pi.blk[pi.nr_blks++] = { 0, 1024 * M, 0 };
	std::string opt = "2";
	char *p = opt.data();
	ASSERT_EQ(numa_emu_split(&ei, &pi, to_phys, &p, 1024 * M), 0);
	EXPECT_EQ(blocks(&ei), (std::vector<Blk>{ { 0, 640 * M, 0 }, { 640 * M, 1024 * M, 1 } }));
}

struct EmuBoot {
	const char *opt;
	std::vector<int> dist;
};

TEST_F(Numa, EmulatedNodesAtBoot)
{
	/* 256 MiB on one physical node: two emulated nodes of 128 MiB. */
	const EmuBoot cases[] = {
		{ "2:10,20,20,10,", { 10, 20, 20, 10 } },
		/* Both halves share a physical node. */
		{ "2", { 10, 10, 10, 10 } },
		/* Without a comma after it, a listed distance is not used. */
		{ "2:10,30,40", { 10, 30, 10, 10 } },
	};
	for (const auto &c : cases) {
		SetUp();
		std::string opt = c.opt;
		emu_cmdline = opt.data();
		host_apicids[0] = 0;
		__apicid_to_node[0] = 0;

		initmem_init();

		EXPECT_EQ(blocks(&numa_meminfo),
			  (std::vector<Blk>{ { 0, 128 * M, 0 }, { 128 * M, ARENA_SIZE, 1 } })) << c.opt;
		EXPECT_TRUE(node_online(0) && node_online(1)) << c.opt;
		EXPECT_EQ(nr_online_nodes, 2) << c.opt;
		EXPECT_EQ(distances(2), c.dist) << c.opt;
		EXPECT_EQ(emu_nid_to_phys[0], 0);
		EXPECT_EQ(emu_nid_to_phys[1], 0);
		EXPECT_EQ(memblock.memory.regions[memblock.memory.cnt - 1].nid, 1) << c.opt;
		/* CPUs without a node alternate over the two. */
		EXPECT_EQ(early_cpu_to_node(1), 1) << c.opt;
		EXPECT_EQ(early_cpu_to_node(2), 0) << c.opt;
		EXPECT_EQ(memory_add_physaddr_to_nid(200 * M), 1) << c.opt;
		EXPECT_EQ(memory_add_physaddr_to_nid(100 * M), 0) << c.opt;
		EXPECT_NE(host_log.find("Faking node 1 at [mem 0x0000000008000000-0x000000000fffffff] (128MB)\n"),
			  std::string::npos) << host_log;
	}
	/* Emulation off again: the identity map. */
	SetUp();
	initmem_init();
	EXPECT_EQ(emu_nid_to_phys[1], 1);
	EXPECT_EQ(nr_online_nodes, 1);
}

TEST_F(Numa, DistanceTable)
{
	/* No table: local and remote defaults. */
	EXPECT_EQ(__node_distance(3, 3), 10);
	EXPECT_EQ(__node_distance(0, 5), 20);

	node_set(0, numa_nodes_parsed);
	node_set(1, numa_nodes_parsed);
	numa_set_distance(0, 1, 10); /* created 2x2 with defaults first */
	EXPECT_EQ(numa_distance_count(), 2);
	EXPECT_EQ(distances(2), (std::vector<int>{ 10, 10, 20, 10 }));
	EXPECT_TRUE(memblock_is_reserved(__pa(numa_distance_table())));

	/* Refused, each with a one-time warning; the table is not made
	 * symmetric. */
	numa_set_distance(1, 1, 11);
	numa_set_distance(0, 1, 256);
	numa_set_distance(0, 2, 30);
	numa_set_distance(1, 0, 255);
	EXPECT_EQ(distances(2), (std::vector<int>{ 10, 10, 255, 10 }));
	EXPECT_NE(host_log.find("NUMA: Warning: invalid distance parameter, from=1 to=1 distance=11\n"),
		  std::string::npos) << host_log;
	EXPECT_EQ(host_log.find("distance=256"), std::string::npos);
	EXPECT_NE(host_log.find("NUMA: Warning: node ids are out of bound, from=0 to=2 distance=30\n"),
		  std::string::npos);
	EXPECT_EQ(__node_distance(0, 5), 20);
	EXPECT_EQ(__node_distance(5, 5), 10);

	/* Nowhere to put a table: marked failed, and no further attempt. */
	numa_reset_distance();
	max_pfn_mapped = 1; /* only the first page is mapped, and it is taken */
	numa_set_distance(0, 1, 30);
	EXPECT_NE(host_log.find("NUMA: Warning: can't allocate distance table!\n"), std::string::npos);
	max_pfn_mapped = ARENA_SIZE >> PAGE_SHIFT;
	host_log.clear();
	numa_set_distance(0, 1, 30);
	EXPECT_EQ(host_log.find("can't allocate"), std::string::npos);
	EXPECT_EQ(numa_distance_count(), 0);
	EXPECT_EQ(__node_distance(0, 1), 20);
	numa_reset_distance();
}

/* Affinity-table processor entries, and what they leave behind. */
struct SratCase {
	const char *name;
	std::vector<u8> entry;
	int revision;
	int apicid, node; /* the id looked at and the node it should have */
	bool bad;	  /* the table is no longer used */
	const char *log;
};

std::vector<u8> lapic_entry(u8 len, u8 pxm_lo, u8 apic, u32 flags, u8 hi0)
{
	std::vector<u8> e(16, 0);
	e[0] = 0; e[1] = len; e[2] = pxm_lo; e[3] = apic;
	memcpy(&e[4], &flags, 4);
	e[9] = hi0;
	return e;
}

std::vector<u8> x2apic_entry(u8 len, u32 pxm, u32 apic, u32 flags)
{
	std::vector<u8> e(24, 0);
	e[0] = 2; e[1] = len;
	memcpy(&e[4], &pxm, 4);
	memcpy(&e[8], &apic, 4);
	memcpy(&e[12], &flags, 4);
	return e;
}

TEST_F(Numa, SratProcessorEntries)
{
	const SratCase cases[] = {
		{ "local APIC", lapic_entry(16, 3, 0x21, 1, 0), 1, 0x21, 3, false,
		  "SRAT: PXM 3 -> APIC 0x21 -> Node 3\n" },
		{ "high domain bytes ignored before revision 2", lapic_entry(16, 2, 5, 1, 1), 1, 5, 2, false, nullptr },
		{ "high domain bytes from revision 2", lapic_entry(16, 2, 5, 1, 1), 2, 5, NUMA_NO_NODE, true,
		  "SRAT: Too many proximity domains 102\n" },
		{ "disabled", lapic_entry(16, 3, 6, 0, 0), 1, 6, NUMA_NO_NODE, false, nullptr },
		{ "wrong length", lapic_entry(17, 3, 6, 1, 0), 1, 6, NUMA_NO_NODE, true, nullptr },
		{ "x2APIC", x2apic_entry(24, 4, 0x300, 1), 1, 0x300, 4, false,
		  "SRAT: PXM 4 -> APIC 0x0300 -> Node 4\n" },
		{ "x2APIC longer is fine", x2apic_entry(32, 4, 0x301, 1), 1, 0x301, 4, false, nullptr },
		{ "x2APIC short", x2apic_entry(23, 4, 0x302, 1), 1, 0x302, NUMA_NO_NODE, true, nullptr },
		{ "x2APIC disabled", x2apic_entry(24, 4, 0x303, 0), 1, 0x303, NUMA_NO_NODE, false, nullptr },
		{ "x2APIC id too big", x2apic_entry(24, 4, 40000, 1), 1, 0, NUMA_NO_NODE, false,
		  "SRAT: PXM 4 -> APIC 0x9c40 -> Node 4 skipped apicid that is too big\n" },
		{ "x2APIC id the driver rejects", x2apic_entry(24, 4, 0x10000, 1), 1, 0, NUMA_NO_NODE, false,
		  "SRAT: PXM 4 -> X2APIC 0x10000 ignored\n" },
		{ "x2APIC too many domains", x2apic_entry(24, 70, 7, 1), 1, 7, NUMA_NO_NODE, true,
		  "SRAT: Too many proximity domains 46\n" },
	};
	for (const auto &c : cases) {
		SetUp();
		acpi_srat_revision = (u8)c.revision;
		std::vector<u8> e = c.entry;
		if (e[0] == 0)
			acpi_numa_processor_affinity_init((struct acpi_srat_cpu_affinity *)e.data());
		else
			acpi_numa_x2apic_affinity_init((struct acpi_srat_x2apic_cpu_affinity *)e.data());
		EXPECT_EQ(__apicid_to_node[c.apicid], c.node) << c.name;
		EXPECT_EQ(srat_disabled(), c.bad) << c.name;
		EXPECT_EQ(nodes_weight(numa_nodes_parsed), c.node == NUMA_NO_NODE ? 0 : 1) << c.name;
		if (c.log) {
			EXPECT_NE(host_log.find(c.log), std::string::npos) << c.name << host_log;
		}
		/* Once disabled, later entries change nothing. */
		if (c.bad) {
			std::vector<u8> ok = lapic_entry(16, 1, 9, 1, 0);
			acpi_numa_processor_affinity_init((struct acpi_srat_cpu_affinity *)ok.data());
			EXPECT_EQ(__apicid_to_node[9], NUMA_NO_NODE) << c.name;
		}
	}
}

/* A walk that reports two nodes whose memory overlaps. */
static int overlapping_srat(void)
{
	numa_add_memblk(0, 0, 160 * M);
	numa_add_memblk(1, 128 * M, ARENA_SIZE);
	return 0;
}

/* A walk whose blocks cover all but 1 MiB, less one page. */
static int srat_two_nodes(void)
{
	std::vector<u8> e = lapic_entry(16, 1, 2, 1, 0);
	acpi_numa_processor_affinity_init((struct acpi_srat_cpu_affinity *)e.data());
	numa_add_memblk(0, 0, 128 * M);
	numa_add_memblk(1, 128 * M, ARENA_SIZE - M + PAGE_SIZE);
	numa_set_distance(0, 1, 21);
	numa_set_distance(1, 0, 21);
	return 0;
}

static int srat_short_by_a_mib(void)
{
	numa_add_memblk(0, 0, 128 * M);
	numa_add_memblk(1, 128 * M, ARENA_SIZE - M);
	return 0;
}

/* The K8 northbridge at device 0x18 with the given DRAM ranges. */
static void northbridge(int nodes, std::vector<std::pair<u32, u32>> ranges)
{
	host_pci[{ 0, 0x18, 0, 0 }] = 0x1100U << 16 | 0x1022;
	host_pci[{ 0, 0x18, 1, 0 }] = 0x1101U << 16 | 0x1022;
	host_pci[{ 0, 0x18, 0, 0x60 }] = (u32)(nodes - 1) << 4;
	for (int i = 0; i < 8; i++) {
		auto r = i < (int)ranges.size() ? ranges[i] : std::make_pair(0U, 0U);
		host_pci[{ 0, 0x18, 1, 0x40 + 8 * i }] = r.first;
		host_pci[{ 0, 0x18, 1, 0x44 + 8 * i }] = r.second;
	}
}

/* A DRAM base or limit register for 16 MiB units. */
constexpr u32 dram_base(u64 addr) { return (u32)((addr >> 24) << 16) | 3; }
constexpr u32 dram_limit(u64 end, int node) { return (u32)((((end >> 24) - 1)) << 16) | (u32)node; }

TEST_F(Numa, DiscoveryOrder)
{
	/* Overlapping firmware nodes fail; no northbridge: one node. */
	host_acpi_walk = overlapping_srat;
	initmem_init();
	EXPECT_NE(host_log.find("overlaps with node 1"), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("No NUMA configuration found\n"), std::string::npos);
	EXPECT_EQ(nr_online_nodes, 1);

	/* The firmware's two nodes, 255 pages short of RAM: accepted, with
	 * its distances and processors. */
	SetUp();
	host_apicids[0] = 2;
	host_acpi_walk = srat_two_nodes;
	initmem_init();
	init_cpu_to_node();
	EXPECT_EQ(nr_online_nodes, 2) << host_log;
	EXPECT_EQ(distances(2), (std::vector<int>{ 10, 21, 21, 10 }));
	EXPECT_EQ(early_cpu_to_node(0), 1);
	EXPECT_EQ(host_log.find("No NUMA configuration"), std::string::npos);

	/* 256 pages short: rejected. */
	SetUp();
	host_acpi_walk = srat_short_by_a_mib;
	initmem_init();
	EXPECT_NE(host_log.find("NUMA: nodes only cover 254MB of your 255MB e820 RAM. Not used.\n"),
		  std::string::npos) << host_log;
	EXPECT_EQ(nr_online_nodes, 1);

	/* "noacpi": the walk is not trusted; the northbridge is next. */
	SetUp();
	host_acpi_walk = srat_two_nodes;
	acpi_numa = -1;
	northbridge(2, { { dram_base(0), dram_limit(96 * M, 0) },
			 { dram_base(96 * M), dram_limit(ARENA_SIZE, 1) } });
	boot_cpu_data.x86_coreid_bits = 1;
	initmem_init();
	EXPECT_NE(host_log.find("Scanning NUMA topology in Northbridge 24\n"), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("Node 1 MemBase 0000000006000000 Limit 0000000010000000\n"),
		  std::string::npos) << host_log;
	EXPECT_EQ(blocks(&numa_meminfo), (std::vector<Blk>{ { 0, 96 * M, 0 }, { 96 * M, ARENA_SIZE, 1 } }));
	EXPECT_EQ(nr_online_nodes, 2);
	/* Two cores a node. */
	EXPECT_EQ(__apicid_to_node[1], 0);
	EXPECT_EQ(__apicid_to_node[2], 1);
	EXPECT_EQ(__apicid_to_node[3], 1);
	EXPECT_EQ(__apicid_to_node[4], NUMA_NO_NODE);
	boot_cpu_data.x86_coreid_bits = 0;
}

struct NbCase {
	const char *name;
	int nodes;
	std::vector<std::pair<u32, u32>> ranges;
	std::vector<Blk> out; /* empty: the method failed */
	const char *log;
};

TEST_F(Numa, NorthbridgeRanges)
{
	const NbCase cases[] = {
		{ "one node only", 1, { { dram_base(0), dram_limit(ARENA_SIZE, 0) } }, {}, nullptr },
		{ "interleaved", 2, { { dram_base(0) | 0x100, dram_limit(ARENA_SIZE, 0) } }, {},
		  "Node 0 using interleaving mode 1/0\n" },
		{ "not sorted", 2,
		  { { dram_base(128 * M), dram_limit(ARENA_SIZE, 0) }, { dram_base(0), dram_limit(128 * M, 1) } },
		  {}, "Node map not sorted 8000000,0\n" },
		{ "disabled, excess and repeated nodes skipped", 2,
		  { { 0, 0 },
		    { dram_base(0), dram_limit(128 * M, 0) },
		    { dram_base(0), dram_limit(128 * M, 5) },
		    { dram_base(128 * M), dram_limit(ARENA_SIZE, 1) },
		    { dram_base(128 * M), dram_limit(ARENA_SIZE, 1) } },
		  { { 0, 128 * M, 0 }, { 128 * M, ARENA_SIZE, 1 } }, "Node 1 already present, skipping\n" },
		{ "limit clipped to the end of RAM", 2,
		  { { dram_base(0), dram_limit(128 * M, 0) }, { dram_base(128 * M), dram_limit(4 * G, 1) } },
		  { { 0, 128 * M, 0 }, { 128 * M, ARENA_SIZE, 1 } }, nullptr },
	};
	for (const auto &c : cases) {
		SetUp();
		northbridge(c.nodes, c.ranges);
		int ret = amd_numa_init();
		if (c.out.empty()) {
			EXPECT_LT(ret, 0) << c.name;
		} else {
			EXPECT_EQ(ret, 0) << c.name << host_log;
			EXPECT_EQ(blocks(&numa_meminfo), c.out) << c.name;
		}
		if (c.log) {
			EXPECT_NE(host_log.find(c.log), std::string::npos) << c.name << host_log;
		}
	}
	/* No northbridge at all. */
	SetUp();
	EXPECT_EQ(amd_numa_init(), -ENOENT);
}

} // namespace
