/* The firmware memory map handed to memblock, the resource tree and
 * hibernation, run against the stand-ins of those subsystems (which are
 * real code of their own and are checked here too). */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <stdlib.h>
#include <sys/mman.h>
#include <string.h>

#include <kovra/errno.h>
#include <kovra/ioport.h>
#include <kovra/memblock.h>
#include <asm/e820.h>
#include <asm/setup.h>
#include <asm/x86_init.h>

namespace kovra {
extern std::string host_log;
extern unsigned long dma_reserve;

/* What the map's core reads of the rest of start-up. */
struct boot_params boot_params;
unsigned long max_pfn;
struct x86_init_ops x86_init;
void *early_memremap(u64 phys_addr, unsigned long size) { return (void *)phys_addr; }
void early_memunmap(void *addr, unsigned long size) {}

/* The direct mapping: physical 0 is the start of a host arena, so that
 * boot allocations below ARENA_SIZE land in it. */
unsigned long page_offset_base;
unsigned long phys_base;
} // namespace kovra

using namespace kovra;

namespace {

constexpr u32 RAM = E820_RAM, RSV = E820_RESERVED, ACPI = E820_ACPI, NVS = E820_NVS,
	      PRAM = E820_PRAM, PMEM = E820_PMEM, KERN = E820_RESERVED_KERN;
constexpr u64 K = 1ULL << 10, M = 1ULL << 20, G = 1ULL << 30;

struct Span {
	u64 base, size;
	bool operator==(const Span &o) const { return base == o.base && size == o.size; }
};

std::ostream &operator<<(std::ostream &os, const Span &s)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "[%#llx+%#llx]", (unsigned long long)s.base,
		 (unsigned long long)s.size);
	return os << buf;
}

std::vector<Span> spans(const struct memblock_type *t)
{
	std::vector<Span> v;
	for (unsigned long i = 0; i < t->cnt; i++)
		v.push_back({ t->regions[i].base, t->regions[i].size });
	return v;
}

void load(struct e820map *m, std::initializer_list<e820entry> v)
{
	m->nr_map = 0;
	for (auto &e : v)
		__e820_add_region(m, e.addr, e.size, e.type);
}

/* Records that the code under test allocated go back to the allocator. */
void release_children(struct resource *r)
{
	struct resource *c = r->child;
	while (c) {
		struct resource *next = c->sibling;
		release_children(c);
		if (!strcmp(c->name, "RAM buffer") || !strcmp(c->name, "split"))
			free(c);
		c = next;
	}
	r->child = nullptr;
}

std::string tree(const struct resource *r, int depth = 0)
{
	std::string s;
	char buf[160];
	for (const struct resource *c = r->child; c; c = c->sibling) {
		snprintf(buf, sizeof(buf), "%*s%llx-%llx %s%s\n", depth * 2, "",
			 (unsigned long long)c->start, (unsigned long long)c->end, c->name,
			 c->flags & RESF_BUSY ? " busy" : "");
		s += buf;
		s += tree(c, depth + 1);
	}
	return s;
}

constexpr size_t ARENA_SIZE = 64 << 20;

/* Both sets empty again: one placeholder region of size 0 each. */
void reset_memblock()
{
	for (struct memblock_type *t : { &kovra::memblock.memory, &kovra::memblock.reserved }) {
		t->cnt = 1;
		t->total_size = 0;
		t->regions[0] = {};
	}
	kovra::memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
}

/* Usable memory in the arena for the allocations of the code under test. */
void add_arena_memory()
{
	memblock_add(16 * M, 16 * M);
}

struct Glue : ::testing::Test {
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

	void SetUp() override
	{
		reset_memblock();
		e820->nr_map = e820_saved->nr_map = 0;
		iomem_resource.child = nullptr;
		iomem_resource.end = ~(resource_size_t)0;
		host_log.clear();
	}
	void TearDown() override
	{
		release_children(&iomem_resource);
	}
};

/* ----------------------------------------------------------- memblock */

TEST_F(Glue, MemblockMergesAndSplits)
{
	EXPECT_EQ(memblock_add(0x3000, 0x1000), 0);
	EXPECT_EQ(memblock_add(0x1000, 0x1000), 0);
	EXPECT_EQ(memblock_add(0x2000, 0x1000), 0);	/* touches both: one range */
	EXPECT_EQ(memblock_add(0x10000, 0x1000), 0);
	EXPECT_EQ(memblock_add(0x800, 0x10000), 0);	/* swallows everything */
	EXPECT_EQ(spans(&kovra::memblock.memory), (std::vector<Span>{ { 0x800, 0x10800 } }));
	EXPECT_EQ(memblock_phys_mem_size(), 0x10800u);

	memblock_remove(0x2000, 0x1000);
	memblock_remove(0x10000, ~0ULL);
	memblock_remove(0, 0x1000);
	EXPECT_EQ(spans(&kovra::memblock.memory), (std::vector<Span>{ { 0x1000, 0x1000 }, { 0x3000, 0xd000 } }));

	memblock_reserve(0x4000, 0x2000);
	memblock_free(0x4800, 0x800);
	EXPECT_EQ(spans(&kovra::memblock.reserved), (std::vector<Span>{ { 0x4000, 0x800 }, { 0x5000, 0x1000 } }));
}

TEST_F(Glue, MemblockFindsTopDownAroundReservations)
{
	memblock_add(M, 15 * M);
	memblock_add(32 * M, 32 * M);
	memblock_reserve(63 * M, M);
	memblock_reserve(40 * M, 8 * M);

	/* Highest aligned fit below the limit. */
	EXPECT_EQ(memblock_find_in_range(0, MEMBLOCK_ALLOC_ANYWHERE, 0x3000, 0x1000), 63 * M - 0x3000);
	EXPECT_EQ(memblock_find_in_range(0, 48 * M, 4 * M, 2 * M), 36 * M);
	/* Nothing between the reservations is big enough: the next region. */
	EXPECT_EQ(memblock_find_in_range(0, 40 * M, 9 * M, 0x1000), 7 * M);
	EXPECT_EQ(memblock_find_in_range(0, 40 * M, 20 * M, 0x1000), 0u);
	/* The accessible limit. */
	memblock_set_current_limit(8 * M);
	EXPECT_EQ(memblock_find_in_range(0, MEMBLOCK_ALLOC_ACCESSIBLE, M, M), 7 * M);
	EXPECT_EQ(__memblock_alloc_base(M, M, MEMBLOCK_ALLOC_ACCESSIBLE), 7 * M);
	EXPECT_EQ(__memblock_alloc_base(M, M, MEMBLOCK_ALLOC_ACCESSIBLE), 6 * M);
	EXPECT_EQ(spans(&kovra::memblock.reserved),
		  (std::vector<Span>{ { 6 * M, 2 * M }, { 40 * M, 8 * M }, { 63 * M, M } }));
	/* Page 0 is never handed out. */
	reset_memblock();
	memblock_add(0, 0x2000);
	EXPECT_EQ(memblock_find_in_range(0, 0x2000, 0x1000, 0x1000), 0x1000u);
	EXPECT_EQ(memblock_find_in_range(0, 0x2000, 0x2000, 0x1000), 0u);
}

TEST_F(Glue, MemblockFreeRangesAndPageSizes)
{
	memblock_add(0x1000, 0x9e000);
	memblock_add(M, 31 * M);
	memblock_reserve(0, 0x1800);
	memblock_reserve(0x9e800, 0x800);
	memblock_reserve(M, M);

	std::vector<Span> free_ranges;
	phys_addr_t start, end;
	u64 i;
	for_each_mem_range(i, &kovra::memblock.memory, &kovra::memblock.reserved, NUMA_NO_NODE,
			   MEMBLOCK_NONE, &start, &end, nullptr)
		free_ranges.push_back({ start, end - start });
	EXPECT_EQ(free_ranges, (std::vector<Span>{ { 0x1800, 0x9e800 - 0x1800 }, { 2 * M, 30 * M } }));

	EXPECT_EQ(memblock_mem_size(16 * M >> 12), 0x9e000 + 15 * M);
}

/* ------------------------------------------------------- to memblock */

TEST_F(Glue, FillTakesUsableEntriesAndWholePages)
{
	load(e820, { { 0x500, 0x9f700, RAM }, { 0x9fc00, 0x400, RSV }, { M, 15 * M, RAM },
		     { 16 * M, M, KERN }, { 17 * M, 0x10800, RAM }, { 32 * M, M, ACPI } });
	memblock_x86_fill();
	EXPECT_EQ(spans(&kovra::memblock.memory),
		  (std::vector<Span>{ { 0x1000, 0x9e000 }, { M, 16 * M + 0x10000 } }));
}

TEST_F(Glue, DmaReserveCountsUsedPagesBelow16M)
{
	memblock_add(0x1000, 0x9e000);
	memblock_add(M, 31 * M);
	memblock_reserve(0x9e800, 0x800);	/* one page touched */
	memblock_reserve(M, M);			/* 256 pages */
	memblock_reserve(20 * M, M);		/* above the zone */
	memblock_find_dma_reserve();
	EXPECT_EQ(dma_reserve, 257u);
}

TEST_F(Glue, EarlyReserveMarksTheSavedMap)
{
	load(e820, { { 0, 0x9fc00, RAM }, { M, 63 * M, RAM } });
	load(e820_saved, { { 0, 0x9fc00, RAM }, { M, 63 * M, RAM } });
	memblock_x86_fill();
	memblock_set_current_limit(32 * M);

	EXPECT_EQ(early_reserve_e820(0x2000, 0x1000), 32 * M - 0x2000);
	EXPECT_EQ(e820_saved->nr_map, 4u);
	EXPECT_EQ(e820_saved->map[2].addr, 32 * M - 0x2000);
	EXPECT_EQ(e820_saved->map[2].size, 0x2000u);
	EXPECT_EQ(e820_saved->map[2].type, RSV);
	EXPECT_EQ(e820->nr_map, 2u);
	EXPECT_NE(host_log.find("e820: update e820_saved for early_reserve_e820\n"), std::string::npos);

	memblock_set_current_limit(0x1000);
	EXPECT_EQ(early_reserve_e820(0x2000, 0x1000), 0u);
}

/* ---------------------------------------------------------- resources */

TEST_F(Glue, ResourcesFromTheMap)
{
	static struct resource code = { 0x1000000, 0x1ffffff, "Kernel code", RESF_BUSY | RESF_MEM };
	code.parent = code.sibling = code.child = nullptr;
	ASSERT_EQ(insert_resource(&iomem_resource, &code), 0);

	load(e820, { { 0, 0x9fc00, RAM }, { 0xf0000, 0x10000, RSV }, { M, G - M, RAM },
		     { G, 64 * K, ACPI }, { G + 64 * K, 64 * K, NVS },
		     { 0xfec00000, 0x1000, RSV }, { 4 * G, G, PRAM }, { 5 * G, G, PMEM } });
	load(e820_saved, { { 0, 0x9fc00, RAM } });
	add_arena_memory();
	e820_reserve_resources();

	EXPECT_EQ(tree(&iomem_resource),
		  "0-9fbff System RAM busy\n"
		  "f0000-fffff reserved busy\n"
		  "100000-3fffffff System RAM busy\n"
		  "  1000000-1ffffff Kernel code busy\n"
		  "40000000-4000ffff ACPI Tables busy\n"
		  "40010000-4001ffff ACPI Non-volatile Storage busy\n");
	const struct resource *ram = iomem_resource.child;
	EXPECT_EQ(ram->flags, RESF_BUSY | RESF_SYSTEM_RAM | RESF_MEM);
	EXPECT_EQ(ram->desc, (unsigned long)IORES_DESC_NONE);
	const struct resource *acpi = ram->sibling->sibling->sibling;
	EXPECT_EQ(acpi->flags, RESF_BUSY | RESF_MEM);
	EXPECT_EQ(acpi->desc, (unsigned long)IORES_DESC_ACPI_TABLES);
	EXPECT_EQ(acpi->sibling->desc, (unsigned long)IORES_DESC_ACPI_NV_STORAGE);

	/* The late pass enters the rest and pads RAM to a boundary. */
	e820_reserve_resources_late();
	EXPECT_EQ(tree(&iomem_resource),
		  "0-9fbff System RAM busy\n"
		  "9fc00-9ffff RAM buffer busy\n"
		  "f0000-fffff reserved busy\n"
		  "100000-3fffffff System RAM busy\n"
		  "  1000000-1ffffff Kernel code busy\n"
		  "40000000-4000ffff ACPI Tables busy\n"
		  "40010000-4001ffff ACPI Non-volatile Storage busy\n"
		  "fec00000-fec00fff reserved\n"
		  "100000000-13fffffff Persistent Memory (legacy)\n"
		  "140000000-17fffffff Persistent Memory\n");
	EXPECT_NE(host_log.find("e820: reserve RAM buffer [mem 0x0009fc00-0x0009ffff]\n"),
		  std::string::npos);
}

TEST_F(Glue, RamBufferAlignments)
{
	struct {
		u64 end;		/* of a RAM entry starting at 1 MiB */
		u64 buffer_end;		/* 0: none */
	} cases[] = {
		{ 0x9fc00, 0x9ffff },		/* first MiB: 64 KiB */
		{ 0x0a0000, 0 },		/* already aligned */
		{ 0xe80000, 0xefffff },		/* below 16 MiB: 1 MiB */
		{ 0x40123000, 0x43ffffff },	/* above: 64 MiB */
	};
	for (auto &c : cases) {
		SetUp();
		u64 start = c.end < M ? 0 : M;
		load(e820, { { start, c.end - start, RAM } });
		add_arena_memory();
		e820_reserve_resources();
		e820_reserve_resources_late();
		const struct resource *buf = iomem_resource.child->sibling;
		if (c.buffer_end) {
			ASSERT_NE(buf, nullptr) << std::hex << c.end;
			EXPECT_STREQ(buf->name, "RAM buffer");
			EXPECT_EQ(buf->start, c.end);
			EXPECT_EQ(buf->end, c.buffer_end);
		} else {
			EXPECT_EQ(buf, nullptr) << std::hex << c.end;
		}
		TearDown();
	}
}

TEST_F(Glue, ResourceInsertionRules)
{
	struct resource win = { 0x1000, 0x8fff, "window", RESF_MEM };
	struct resource a = { 0x2000, 0x2fff, "a", RESF_MEM };
	struct resource b = { 0x5000, 0x5fff, "b", RESF_MEM };
	struct resource inner = { 0x2100, 0x21ff, "inner", RESF_MEM };
	struct resource partial = { 0x2800, 0x37ff, "partial", RESF_MEM };
	struct resource same = { 0x5000, 0x5fff, "same", RESF_MEM };
	struct resource wide = { 0x500, 0x9000, "wide", RESF_MEM };

	ASSERT_EQ(request_resource(&iomem_resource, &a), 0);
	ASSERT_EQ(request_resource(&iomem_resource, &b), 0);
	EXPECT_EQ(request_resource(&iomem_resource, &win), -EBUSY);
	/* A wider node adopts what it covers. */
	ASSERT_EQ(insert_resource(&iomem_resource, &win), 0);
	/* A narrower one descends. */
	ASSERT_EQ(insert_resource(&iomem_resource, &inner), 0);
	EXPECT_EQ(insert_resource(&iomem_resource, &partial), -EBUSY);
	/* Identical ranges: the new one goes above. */
	ASSERT_EQ(insert_resource(&iomem_resource, &same), 0);
	EXPECT_EQ(tree(&iomem_resource),
		  "1000-8fff window\n"
		  "  2000-2fff a\n"
		  "    2100-21ff inner\n"
		  "  5000-5fff same\n"
		  "    5000-5fff b\n");

	/* Growing over a partial overlap. */
	insert_resource_expand_to_fit(&iomem_resource, &wide);
	EXPECT_EQ(wide.start, 0x500u);
	EXPECT_EQ(wide.end, 0x9000u);
	EXPECT_EQ(iomem_resource.child, &wide);
	EXPECT_EQ(wide.child, &win);

	struct resource late = { 0x8500, 0x9800, "late", RESF_MEM };
	insert_resource_expand_to_fit(&iomem_resource, &late);
	EXPECT_EQ(late.start, 0x500u);
	EXPECT_EQ(late.end, 0x9800u);
	EXPECT_NE(host_log.find("Expanded resource late due to conflict with wide\n"),
		  std::string::npos);
	iomem_resource.child = nullptr;
}

TEST_F(Glue, SplitReservationFillsOnlyFreeStretches)
{
	struct resource a = { 0x2000, 0x2fff, "a", RESF_MEM };
	struct resource b = { 0x5000, 0x5fff, "b", RESF_MEM };

	ASSERT_EQ(request_resource(&iomem_resource, &a), 0);
	ASSERT_EQ(request_resource(&iomem_resource, &b), 0);
	reserve_region_with_split(&iomem_resource, 0x1000, 0x6fff, "split");
	reserve_region_with_split(&iomem_resource, 0x2000, 0x2fff, "split");
	EXPECT_EQ(tree(&iomem_resource),
		  "1000-1fff split busy\n"
		  "2000-2fff a\n"
		  "3000-4fff split busy\n"
		  "5000-5fff b\n"
		  "6000-6fff split busy\n");

	iomem_resource.end = 0xffff;
	reserve_region_with_split(&iomem_resource, 0xf000, 0x1ffff, "split");
	EXPECT_NE(host_log.find("resource: fixing request to [0xf000-0xffff]\n"),
		  std::string::npos);
	reserve_region_with_split(&iomem_resource, 0x20000, 0x2ffff, "split");
	EXPECT_EQ(iomem_resource.child->sibling->sibling->sibling->sibling->sibling->start, 0xf000u);
	EXPECT_EQ(iomem_resource.child->sibling->sibling->sibling->sibling->sibling->sibling, nullptr);
	release_children(&iomem_resource);
}

/* --------------------------------------------------------- hibernation */

TEST_F(Glue, NosaveRegionsAreHolesAndNonRam)
{
	load(e820, { { 0, 0x9fc00, RAM }, { 0xf0000, 0x10000, RSV }, { M, 63 * M, RAM },
		     { 64 * M, 64 * K, ACPI }, { 65 * M, 63 * M, RAM }, { 128 * M, M, RSV },
		     { 200 * M, M, RSV } });
	e820_mark_nosave_regions((128 * M) >> 12);
	EXPECT_EQ(host_log,
		  "\0016PM: Registered nosave memory: [mem 0x0009f000-0x000effff]\n"
		  "\0016PM: Registered nosave memory: [mem 0x000f0000-0x000fffff]\n"
		  "\0016PM: Registered nosave memory: [mem 0x04000000-0x0400ffff]\n"
		  "\0016PM: Registered nosave memory: [mem 0x04010000-0x040fffff]\n");
}

TEST_F(Glue, BootAllocationsAreZeroedAndReserved)
{
	add_arena_memory();
	memblock_set_current_limit(24 * M);
	char *p = (char *)memblock_virt_alloc(100, 0);
	EXPECT_EQ((unsigned long)p - page_offset_base, 24 * M - 128);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(p[i], 0);
	memset(p, 0x5a, 100);
	char *q = (char *)memblock_virt_alloc(0x1000, 0x1000);
	EXPECT_EQ((unsigned long)q - page_offset_base, 24 * M - 0x2000);
	EXPECT_EQ(q[0], 0);
	EXPECT_EQ(spans(&kovra::memblock.reserved), (std::vector<Span>{ { 24 * M - 0x2000, 0x1000 }, { 24 * M - 128, 100 } }));

	memblock_set_current_limit(16 * M);
	EXPECT_DEATH(memblock_virt_alloc(1, 0), "memblock_virt_alloc_try_nid: Failed to allocate 1 bytes align=0x0 nid=-1 from=0x0 max_addr=0x0");
}

TEST_F(Glue, NvsMemoryIsRegistered)
{
	load(e820, { { 0, 0x9fc00, RAM }, { G, 64 * K, NVS } });
	EXPECT_EQ(e820_mark_nvs_memory(), 0);
}

} // namespace
