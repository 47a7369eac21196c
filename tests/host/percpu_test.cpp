/* The per-CPU allocator on the host: the first-chunk layout for several
 * CPU counts, node layouts, atoms and dynamic sizes; its dump; the
 * embedded first chunk over a memblock arena; the area maps with their
 * alignment, fragmentation and merging; allocation and freeing across the
 * first chunk and dynamic chunks (whose back end is host memory), with
 * population, atomic requests, background balancing and failure reports;
 * and a randomised run checked against a model after every step. */
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/gfp.h>
#include <kovra/list.h>
#include <kovra/memblock.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/bitmap.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <percpu_env.h>
#include "../../mm/percpu-internal.h"

namespace kovra {
extern std::string host_log;
extern int host_warn_count;
extern char host_last_warning[512];
extern bool memblock_host_slab_available;
extern int memblock_can_resize;
extern int memblock_memory_in_slab;
extern int memblock_reserved_in_slab;
extern int pcpu_alloc_warn_limit;
} // namespace kovra

using namespace kovra;
/* The variable, not the structure tag of the same name. */
using kovra::memblock;

namespace {

constexpr size_t K = 1 << 10, M = 1 << 20;
constexpr size_t ARENA_SIZE = 64 * M;
constexpr size_t STATIC = PERCPU_HOST_STATIC_SIZE;

/* The node of each CPU, for the distance callback. */
int test_node[NR_CPUS];

int test_distance(unsigned int from, unsigned int to)
{
	return test_node[from] == test_node[to] ? 10 : 20;
}

struct FcCall {
	unsigned int cpu;
	size_t size, align;
};
std::vector<FcCall> fc_calls;
int fc_fail_at = -1;	/* the call (from 0) that fails, or -1 */

void *test_fc_alloc(unsigned int cpu, size_t size, size_t align)
{
	int n = (int)fc_calls.size();

	fc_calls.push_back({ cpu, size, align });
	if (n == fc_fail_at)
		return nullptr;
	return memblock_virt_alloc_try_nid_nopanic(size, align, 0, BOOTMEM_ALLOC_ACCESSIBLE,
						   NUMA_NO_NODE);
}

void test_fc_free(void *ptr, size_t size)
{
	memblock_free(__pa(ptr), size);
}

uintptr_t cpu_addr(const void *ptr, int cpu)
{
	return (uintptr_t)ptr + __per_cpu_offset[cpu];
}

phys_addr_t reserved_total()
{
	return memblock.reserved.total_size;
}

/* Whether every byte of [addr, addr + size) is reserved / none is. */
bool all_reserved(uintptr_t addr, size_t size)
{
	phys_addr_t base = __pa(addr), end = base + size;

	for (unsigned long i = 0; i < memblock.reserved.cnt; i++) {
		const struct memblock_region *r = &memblock.reserved.regions[i];

		if (r->base <= base && r->base + r->size > base)
			base = r->base + r->size;
	}
	return base >= end;
}

bool none_reserved(uintptr_t addr, size_t size)
{
	return !memblock_is_region_reserved(__pa(addr), size);
}

struct Percpu : ::testing::Test {
	static void SetUpTestSuite()
	{
		void *arena = mmap(nullptr, ARENA_SIZE, PROT_READ | PROT_WRITE,
				   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		ASSERT_NE(arena, MAP_FAILED);
		page_offset_base = (unsigned long)arena;
		for (size_t i = 0; i < STATIC; i++)
			host_percpu_section[i] = (char)(i * 7 + 3);
	}
	static void TearDownTestSuite()
	{
		munmap((void *)page_offset_base, ARENA_SIZE);
	}

	void SetUp() override
	{
		memset(memblock_memory_init_regions, 0, sizeof(memblock_memory_init_regions));
		memset(memblock_reserved_init_regions, 0, sizeof(memblock_reserved_init_regions));
		memblock.bottom_up = false;
		memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
		memblock.memory = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions };
		memblock.reserved = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_reserved_init_regions };
		memblock_can_resize = memblock_memory_in_slab = memblock_reserved_in_slab = 0;
		memblock_host_slab_available = false;
		ASSERT_EQ(memblock_add(M, ARENA_SIZE - M), 0);

		pcpu_first_chunk = pcpu_reserved_chunk = nullptr;
		pcpu_reserved_chunk_limit = 0;
		pcpu_nr_empty_pop_pages = 0;
		INIT_LIST_HEAD(&pcpu_map_extend_chunks);
		pcpu_async_enabled = true;
		pcpu_atomic_alloc_failed = false;
		pcpu_alloc_warn_limit = PCPU_WARN_LIMIT;
		pcpu_alloc_mutex.count.set(1);
		percpu_host = {};
		fc_calls.clear();
		fc_fail_at = -1;
		memset(test_node, 0, sizeof(test_node));
		set_possible(4);
		host_log.clear();
		host_warn_count = 0;
	}

	void TearDown() override
	{
		/* The back end keeps no record of what it gave the core's
		 * chunks: free them here, then check nothing else leaked. */
		if (pcpu_slot) {
			for (int s = 0; s < pcpu_nr_slots; s++) {
				struct pcpu_chunk *c, *n;

				list_for_each_entry_safe(c, n, &pcpu_slot[s], list) {
					list_del_init(&c->list);
					if (!c->immutable)
						pcpu_free_chunk(c);
				}
			}
		}
		if (booted_maps) {
			pcpu_mem_free(pcpu_first_chunk->map);
			if (pcpu_reserved_chunk)
				pcpu_mem_free(pcpu_reserved_chunk->map);
		}
		percpu_host_forget_chunks();
		pcpu_slot = nullptr;
		EXPECT_EQ(percpu_host.mem_live, 0);
	}

	static void set_possible(int n)
	{
		cpumask_clear(&__cpu_possible_mask);
		for (int cpu = 0; cpu < n; cpu++)
			cpumask_set_cpu(cpu, &__cpu_possible_mask);
		nr_cpu_ids = n;
	}

	/* What start-up does: the embedded first chunk, the offsets, the
	 * boot maps moved once the slab allocator works. */
	void boot(size_t reserved = 8 * K, size_t dyn = 28 * K, size_t atom = 2 * M)
	{
		int cpu;

		ASSERT_EQ(pcpu_embed_first_chunk(reserved, dyn, atom, test_distance, test_fc_alloc,
						 test_fc_free), 0);
		for_each_possible_cpu(cpu)
			__per_cpu_offset[cpu] = (unsigned long)pcpu_base_addr -
						(unsigned long)__per_cpu_start + pcpu_unit_offsets[cpu];
		percpu_host.slab_available = true;
		percpu_init_late();
		booted_maps = true;
	}
	bool booted_maps = false;
};

/* ------------------------------------------------------- layout */

struct LayoutCase {
	const char *name;
	int cpus;
	std::vector<int> nodes;		/* node per CPU; empty: all 0 */
	bool distance;
	size_t reserved, dyn, atom;
	/* expectations */
	size_t dyn_size, unit_size, alloc_size;
	std::vector<std::vector<int>> groups;	/* CPU per unit, -1 unused */
};

const LayoutCase layout_cases[] = {
	{ "8 CPUs, one node: 256 KiB units, 8 per 2 MiB", 8, {}, true, 8 * K, 28 * K, 2 * M,
	  28 * K, 256 * K, 2 * M, { { 0, 1, 2, 3, 4, 5, 6, 7 } } },
	{ "8 CPUs on two nodes: two groups of 4", 8, { 0, 0, 0, 0, 1, 1, 1, 1 }, true, 8 * K,
	  28 * K, 2 * M, 28 * K, 512 * K, 2 * M, { { 0, 1, 2, 3 }, { 4, 5, 6, 7 } } },
	{ "interleaved nodes group by node", 4, { 0, 1, 0, 1 }, true, 8 * K, 28 * K, 2 * M, 28 * K,
	  1 * M, 2 * M, { { 0, 2 }, { 1, 3 } } },
	{ "nodes ignored without a distance callback", 4, { 0, 1, 0, 1 }, false, 8 * K, 28 * K,
	  2 * M, 28 * K, 512 * K, 2 * M, { { 0, 1, 2, 3 } } },
	{ "3 CPUs: one unit of 4 unused", 3, {}, true, 8 * K, 28 * K, 2 * M, 28 * K, 512 * K, 2 * M,
	  { { 0, 1, 2, -1 } } },
	{ "5 CPUs: a third wasted at most", 5, {}, true, 8 * K, 28 * K, 2 * M, 28 * K, 1 * M, 2 * M,
	  { { 0, 1, 2, 3, 4, -1 } } },
	{ "one CPU gets the whole atom", 1, {}, true, 8 * K, 28 * K, 2 * M, 28 * K, 2 * M, 2 * M,
	  { { 0 } } },
	{ "12 CPUs: 8 per allocation", 12, {}, true, 8 * K, 28 * K, 2 * M, 28 * K, 256 * K, 2 * M,
	  { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1 } } },
	{ "dynamic size below 12 KiB is raised", 2, {}, true, 8 * K, 4 * K, 2 * M, 12 * K, 1 * M,
	  2 * M, { { 0, 1 } } },
	{ "no dynamic size at all is raised", 2, {}, true, 0, 0, 2 * M, 12 * K, 1 * M, 2 * M,
	  { { 0, 1 } } },
	{ "dynamic size rounds the sum up to a page", 2, {}, true, 8 * K, 28 * K + 100, 2 * M,
	  32 * K, 1 * M, 2 * M, { { 0, 1 } } },
	{ "page atom: one unit per CPU, one group", 4, { 0, 1, 0, 1 }, false, 8 * K, 0, 4 * K,
	  12 * K, 120 * K, 120 * K, { { 0, 1, 2, 3 } } },
	{ "sum above the atom: allocations of two atoms", 2, {}, true, 2 * M, 28 * K, 2 * M,
	  28 * K, 4 * M, 4 * M, { { 0, 1 } } },
};

class Layout : public Percpu, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, Builds)
{
	const LayoutCase &c = GetParam();

	set_possible(c.cpus);
	for (size_t i = 0; i < c.nodes.size(); i++)
		test_node[i] = c.nodes[i];
	phys_addr_t before = reserved_total();

	struct pcpu_alloc_info *ai =
		pcpu_build_alloc_info(c.reserved, c.dyn, c.atom, c.distance ? test_distance : nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(ai));
	EXPECT_EQ(ai->static_size, STATIC);
	EXPECT_EQ(ai->reserved_size, c.reserved);
	EXPECT_EQ(ai->dyn_size, c.dyn_size);
	EXPECT_EQ(ai->unit_size, c.unit_size);
	EXPECT_EQ(ai->alloc_size, c.alloc_size);
	EXPECT_EQ(ai->atom_size, c.atom);
	EXPECT_EQ(ai->unit_size % PAGE_SIZE, 0u);
	EXPECT_EQ(ai->alloc_size % ai->atom_size, 0u);
	EXPECT_GE(ai->unit_size, ai->static_size + ai->reserved_size + ai->dyn_size);
	ASSERT_EQ(ai->nr_groups, (int)c.groups.size());

	unsigned long offset = 0;
	for (int g = 0; g < ai->nr_groups; g++) {
		const struct pcpu_group_info *gi = &ai->groups[g];
		std::vector<int> got;

		for (int u = 0; u < gi->nr_units; u++)
			got.push_back(gi->cpu_map[u] == PCPU_UNIT_UNUSED ? -1 : (int)gi->cpu_map[u]);
		EXPECT_EQ(got, c.groups[g]) << "group " << g;
		EXPECT_EQ(gi->base_offset, offset) << "group " << g;
		EXPECT_EQ(gi->nr_units % (ai->alloc_size / ai->unit_size), 0u);
		offset += gi->nr_units * ai->unit_size;
	}
	EXPECT_EQ(ai->__ai_size % PAGE_SIZE, 0u);
	EXPECT_EQ(reserved_total(), before + ai->__ai_size);
	pcpu_free_alloc_info(ai);
	EXPECT_EQ(reserved_total(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, Layout, ::testing::ValuesIn(layout_cases),
			 [](const ::testing::TestParamInfo<LayoutCase> &i) {
				 return "case" + std::to_string(i.index);
			 });

TEST_F(Percpu, LayoutFailsWithoutBootMemory)
{
	memblock.memory.cnt = 1;
	memblock.memory.regions[0].size = 0;
	memblock.memory.total_size = 0;
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8 * K, 28 * K, 2 * M, test_distance);
	EXPECT_EQ(ai, ERR_PTR(-ENOMEM));
}

/* ------------------------------------------------------- dump */

TEST_F(Percpu, DumpMarksUnusedUnits)
{
	set_possible(3);
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8 * K, 28 * K, 2 * M, test_distance);
	ASSERT_FALSE(IS_ERR(ai));
	host_log.clear();
	pcpu_dump_alloc_info(KERN_DEBUG, ai);
	EXPECT_EQ(host_log, "\0017pcpu-alloc: s102400 r8192 d28672 u524288 alloc=1*2097152\n"
			    "\0017pcpu-alloc: [0] 0 1 2 - \n");
	pcpu_free_alloc_info(ai);
}

TEST_F(Percpu, DumpWidthsAndLines)
{
	/* Two-digit CPU numbers, two allocations per line. */
	set_possible(12);
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8 * K, 28 * K, 2 * M, test_distance);
	ASSERT_FALSE(IS_ERR(ai));
	host_log.clear();
	pcpu_dump_alloc_info(KERN_INFO, ai);
	EXPECT_EQ(host_log, "\0016pcpu-alloc: s102400 r8192 d28672 u262144 alloc=1*2097152\n"
			    "\0016pcpu-alloc: [0] 00 01 02 03 04 05 06 07 "
			    "[0] 08 09 10 11 -- -- -- -- \n");
	pcpu_free_alloc_info(ai);

	/* Page-sized units: one per allocation, as many per line as fit. */
	set_possible(10);
	for (int cpu = 0; cpu < 10; cpu++)
		test_node[cpu] = cpu / 5;
	ai = pcpu_build_alloc_info(8 * K, 28 * K, PAGE_SIZE, test_distance);
	ASSERT_FALSE(IS_ERR(ai));
	host_log.clear();
	pcpu_dump_alloc_info(KERN_INFO, ai);
	EXPECT_EQ(host_log, "\0016pcpu-alloc: s102400 r8192 d28672 u139264 alloc=34*4096\n"
			    "\0016pcpu-alloc: [0] 00 [0] 01 [0] 02 [0] 03 [0] 04 [1] 05 [1] 06 [1] 07 \n"
			    "\0016pcpu-alloc: [1] 08 [1] 09 \n");
	pcpu_free_alloc_info(ai);
}

/* ------------------------------------------------------- embedding */

TEST_F(Percpu, EmbedCopiesStaticAndReturnsTails)
{
	set_possible(3);
	phys_addr_t before = reserved_total();
	boot();

	EXPECT_EQ((unsigned long)pcpu_base_addr % (2 * M), 0u);
	ASSERT_EQ(fc_calls.size(), 1u);
	EXPECT_EQ(fc_calls[0].cpu, 0u);
	EXPECT_EQ(fc_calls[0].size, 4 * 512 * K);
	EXPECT_EQ(fc_calls[0].align, 2 * M);
	EXPECT_NE(host_log.find("percpu: Embedded 34 pages/cpu @"), std::string::npos);
	EXPECT_NE(host_log.find(" s102400 r8192 d28672 u524288\n"), std::string::npos);

	const size_t size_sum = STATIC + 8 * K + 28 * K;
	for (int cpu = 0; cpu < 3; cpu++) {
		uintptr_t unit = (uintptr_t)pcpu_base_addr + pcpu_unit_offsets[cpu];

		EXPECT_EQ(pcpu_unit_offsets[cpu], cpu * 512 * K);
		EXPECT_EQ(memcmp((void *)unit, host_percpu_section, STATIC), 0) << cpu;
		EXPECT_TRUE(all_reserved(unit, size_sum)) << cpu;
		EXPECT_TRUE(none_reserved(unit + size_sum, 512 * K - size_sum)) << cpu;
		/* The CPU's copy of a static variable is where its offset says. */
		EXPECT_EQ(*(char *)cpu_addr(__per_cpu_start + 1000, cpu), host_percpu_section[1000]);
	}
	/* The fourth unit has no CPU: all of it went back. */
	EXPECT_TRUE(none_reserved((uintptr_t)pcpu_base_addr + 3 * 512 * K, 512 * K));
	/* What stays: three units' used parts and the geometry records; the
	 * layout record and the group array are gone. */
	EXPECT_LT(reserved_total() - before, 3 * size_sum + 3 * PAGE_SIZE);
	EXPECT_GE(reserved_total() - before, 3 * size_sum);
}

TEST_F(Percpu, EmbedAllocatesEachGroupNearItsNode)
{
	set_possible(8);
	for (int cpu = 0; cpu < 8; cpu++)
		test_node[cpu] = cpu % 2;
	boot();
	ASSERT_EQ(fc_calls.size(), 2u);
	EXPECT_EQ(fc_calls[0].cpu, 0u);
	EXPECT_EQ(fc_calls[1].cpu, 1u);
	EXPECT_EQ(pcpu_nr_groups, 2);
	/* Group offsets are the real distances of the two blocks. */
	for (int cpu = 0; cpu < 8; cpu++) {
		int group = cpu % 2, index = cpu / 2;

		EXPECT_EQ(pcpu_unit_offsets[cpu], pcpu_group_offsets[group] + index * 512 * K);
		EXPECT_EQ(memcmp((void *)cpu_addr(__per_cpu_start, cpu), host_percpu_section, STATIC),
			  0);
	}
	EXPECT_EQ(pcpu_group_sizes[0], 2 * M);
	EXPECT_TRUE(pcpu_group_offsets[0] == 0 || pcpu_group_offsets[1] == 0);
}

TEST_F(Percpu, EmbedFailureReturnsEverything)
{
	set_possible(8);
	for (int cpu = 0; cpu < 8; cpu++)
		test_node[cpu] = cpu / 4;
	phys_addr_t before = reserved_total();
	fc_fail_at = 1;
	EXPECT_EQ(pcpu_embed_first_chunk(8 * K, 28 * K, 2 * M, test_distance, test_fc_alloc,
					 test_fc_free), -ENOMEM);
	EXPECT_EQ(reserved_total(), before);
	EXPECT_EQ(pcpu_first_chunk, nullptr);
}

/* Groups too far apart for the vmalloc window: the page form must be used
 * instead.  The blocks are never touched before the check. */
std::vector<std::pair<uintptr_t, size_t>> far_freed;

void *far_alloc(unsigned int cpu, size_t size, size_t align)
{
	return (void *)(uintptr_t)(cpu ? (25ULL << 40) : (1ULL << 40));
}

void far_free(void *ptr, size_t size)
{
	far_freed.push_back({ (uintptr_t)ptr, size });
}

TEST_F(Percpu, EmbedRefusesGroupsTooFarApart)
{
	set_possible(2);
	test_node[1] = 1;
	far_freed.clear();
	phys_addr_t before = reserved_total();
	EXPECT_EQ(pcpu_embed_first_chunk(8 * K, 28 * K, 2 * M, test_distance, far_alloc, far_free),
		  -EINVAL);
	EXPECT_NE(host_log.find("percpu: max_distance=0x180000200000 too large for vmalloc space "
				"0x1fffffffffff\n"),
		  std::string::npos)
		<< host_log;
	ASSERT_EQ(far_freed.size(), 2u);
	EXPECT_EQ(far_freed[0].first, 1ULL << 40);
	EXPECT_EQ(far_freed[1].first, 25ULL << 40);
	EXPECT_EQ(far_freed[0].second, 2 * M);
	EXPECT_EQ(reserved_total(), before);
}

/* ------------------------------------------------------- first chunk */

TEST_F(Percpu, FirstChunkWithReservedArea)
{
	boot();
	ASSERT_NE(pcpu_reserved_chunk, nullptr);
	ASSERT_NE(pcpu_first_chunk, pcpu_reserved_chunk);
	EXPECT_EQ(pcpu_reserved_chunk_limit, (int)(STATIC + 8 * K));

	struct pcpu_chunk *r = pcpu_reserved_chunk, *d = pcpu_first_chunk;
	EXPECT_EQ(r->map_used, 2);
	EXPECT_EQ(r->map[0], 1);
	EXPECT_EQ(r->map[1], (int)STATIC);
	EXPECT_EQ(r->map[2], (int)(STATIC + 8 * K) | 1);
	EXPECT_EQ(r->free_size, (int)(8 * K));
	EXPECT_TRUE(list_empty(&r->list));

	EXPECT_EQ(d->map_used, 2);
	EXPECT_EQ(d->map[1], (int)(STATIC + 8 * K));
	EXPECT_EQ(d->map[2], (int)(STATIC + 36 * K) | 1);
	EXPECT_EQ(d->free_size, (int)(28 * K));
	EXPECT_EQ(d->contig_hint, (int)(28 * K));
	EXPECT_TRUE(d->immutable);
	EXPECT_EQ(d->nr_populated, pcpu_unit_pages);
	/* The dynamic area is 7 whole pages. */
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 7);
	EXPECT_EQ(pcpu_unit_size, (int)(512 * K));
	/* fls(512 KiB) - 3, plus slot 0 and the wholly free slot. */
	EXPECT_EQ(pcpu_nr_slots, 19);
	EXPECT_EQ(d->list.prev, &pcpu_slot[pcpu_chunk_slot(d)]);
	/* The boot maps were moved out of start-up memory. */
	EXPECT_EQ(percpu_host.mem_live, 2);
}

TEST_F(Percpu, FirstChunkWithoutReservedArea)
{
	set_possible(8);
	boot(0, 28 * K);
	EXPECT_EQ(pcpu_reserved_chunk, nullptr);
	struct pcpu_chunk *s = pcpu_first_chunk;
	EXPECT_EQ(s->map_used, 2);
	EXPECT_EQ(s->map[1], (int)STATIC);
	EXPECT_EQ(s->map[2], (int)(STATIC + 28 * K) | 1);
	/* 100 KiB to 128 KiB: the seven pages from 25 to 31. */
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 7);
	/* Reserved requests fall back to the normal chunks. */
	void *p = __alloc_reserved_percpu(16, 8);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((uintptr_t)p - (uintptr_t)__per_cpu_start, STATIC);
	EXPECT_EQ(percpu_host.mem_live, 1);
}

TEST_F(Percpu, FirstChunkChecksStopTheSystem)
{
	set_possible(2);
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8 * K, 28 * K, 2 * M, test_distance);
	ASSERT_FALSE(IS_ERR(ai));
	void *base = (void *)(page_offset_base + 8 * M);

	EXPECT_DEATH(pcpu_setup_first_chunk(ai, (char *)base + 64), "kernel BUG");
	ai->dyn_size = 8 * K;
	EXPECT_DEATH(pcpu_setup_first_chunk(ai, base), "kernel BUG");
	ai->dyn_size = 28 * K;
	ai->groups[0].cpu_map[1] = 0;	/* CPU 0 twice, CPU 1 missing */
	EXPECT_DEATH(pcpu_setup_first_chunk(ai, base), "kernel BUG");
	ai->groups[0].cpu_map[1] = 1;
	set_possible(3);		/* CPU 2 has no unit */
	EXPECT_DEATH(pcpu_setup_first_chunk(ai, base), "kernel BUG");
	pcpu_free_alloc_info(ai);
}

/* ------------------------------------------------------- area maps */

struct AreaMap : Percpu {
	struct pcpu_chunk *c = nullptr;

	void SetUp() override
	{
		Percpu::SetUp();
		boot();
		c = pcpu_alloc_chunk();
		ASSERT_NE(c, nullptr);
		/* Every page populated, as an allocation would leave it. */
		bitmap_fill(c->populated, pcpu_unit_pages);
		c->nr_populated = pcpu_unit_pages;
		c->map_alloc = PCPU_DFL_MAP_ALLOC;
		spin_lock_irq(&pcpu_lock);
		pcpu_chunk_relocate(c, -1);
		spin_unlock_irq(&pcpu_lock);
	}

	void TearDown() override
	{
		list_del_init(&c->list);
		pcpu_free_chunk(c);
		Percpu::TearDown();
	}

	int alloc(int size, int align, bool pop_only = false)
	{
		int occ = -1;

		spin_lock_irq(&pcpu_lock);
		int off = pcpu_alloc_area(c, size, align, pop_only, &occ);
		spin_unlock_irq(&pcpu_lock);
		last_occ = occ;
		return off;
	}

	void release(int off)
	{
		int occ = -1;

		spin_lock_irq(&pcpu_lock);
		pcpu_free_area(c, off, &occ);
		spin_unlock_irq(&pcpu_lock);
		last_occ = occ;
	}

	std::vector<int> map() const
	{
		return std::vector<int>(c->map, c->map + c->map_used + 1);
	}

	int last_occ = -1;
};

TEST_F(AreaMap, TwoSmallAreasAndMerge)
{
	const int U = pcpu_unit_size;

	EXPECT_EQ(alloc(2, 2), 0);
	EXPECT_EQ(alloc(2, 2), 2);
	EXPECT_EQ(map(), (std::vector<int>{ 1, 3, 4, U | 1 }));
	EXPECT_EQ(c->free_size, U - 4);
	release(0);
	EXPECT_EQ(map(), (std::vector<int>{ 0, 3, 4, U | 1 }));
	EXPECT_EQ(c->first_free, 0);
	release(2);
	EXPECT_EQ(map(), (std::vector<int>{ 0, U | 1 }));
	EXPECT_EQ(c->free_size, U);
	EXPECT_EQ(c->contig_hint, U);
	/* Wholly free again: back in the last slot. */
	EXPECT_EQ(pcpu_chunk_slot(c), pcpu_nr_slots - 1);
}

TEST_F(AreaMap, AlignedAfterSmallKeepsHeadAsArea)
{
	const int U = pcpu_unit_size;

	EXPECT_EQ(alloc(2, 2), 0);
	EXPECT_EQ(alloc(8, 64), 64);
	EXPECT_EQ(map(), (std::vector<int>{ 1, 2, 65, 72, U | 1 }));
	EXPECT_EQ(c->free_size, U - 10);
	/* The 62-byte head serves the next small request. */
	EXPECT_EQ(alloc(30, 2), 2);
	EXPECT_EQ(map(), (std::vector<int>{ 1, 3, 32, 65, 72, U | 1 }));
}

TEST_F(AreaMap, TinyHeadJoinsUsedAreaAndIsLost)
{
	const int U = pcpu_unit_size;

	EXPECT_EQ(alloc(2, 2), 0);
	EXPECT_EQ(alloc(8, 4), 4);
	EXPECT_EQ(map(), (std::vector<int>{ 1, 5, 12, U | 1 }));
	EXPECT_EQ(c->free_size, U - 12);
	/* Freeing the first area gives the lost bytes back. */
	release(0);
	EXPECT_EQ(c->free_size, U - 8);
	EXPECT_EQ(map(), (std::vector<int>{ 0, 5, 12, U | 1 }));
}

TEST_F(AreaMap, TinyTailIsTakenAlong)
{
	const int U = pcpu_unit_size;

	EXPECT_EQ(alloc(8, 2), 0);
	EXPECT_EQ(alloc(8, 2), 8);
	EXPECT_EQ(alloc(8, 2), 16);
	release(8);
	/* 6 bytes in an 8-byte hole: the 2-byte tail goes with them. */
	EXPECT_EQ(alloc(6, 2), 8);
	EXPECT_EQ(map(), (std::vector<int>{ 1, 9, 17, 24, U | 1 }));
	EXPECT_EQ(c->free_size, U - 24);
}

/* The tail left in an 8-byte hole: below the minimum area size it goes
 * with the request, at exactly the minimum it stays a free area. */
TEST_F(AreaMap, TailOfExactlyTheMinimumStaysAnArea)
{
	const int U = pcpu_unit_size;
	struct {
		int size;
		std::vector<int> map;
		int free_size;
	} cases[] = {
		{ 8 - PCPU_SLOT_MIN_SIZE + 2, { 1, 9, 17, 24, U | 1 }, U - 24 },
		{ 8 - PCPU_SLOT_MIN_SIZE, { 1, 9, 8 + 8 - PCPU_SLOT_MIN_SIZE, 17, 24, U | 1 },
		  U - 24 + PCPU_SLOT_MIN_SIZE },
		{ 2, { 1, 9, 10, 17, 24, U | 1 }, U - 18 },
	};
	static_assert(PCPU_SLOT_MIN_SIZE == 4, "the table assumes 4-byte minimum areas");

	for (auto &t : cases) {
		TearDown();
		SetUp();
		ASSERT_EQ(alloc(8, 2), 0);
		ASSERT_EQ(alloc(8, 2), 8);
		ASSERT_EQ(alloc(8, 2), 16);
		release(8);
		EXPECT_EQ(alloc(t.size, 2), 8) << t.size;
		EXPECT_EQ(map(), t.map) << t.size;
		EXPECT_EQ(c->free_size, t.free_size) << t.size;
		/* Given back, the hole is whole again. */
		release(8);
		EXPECT_EQ(map(), (std::vector<int>{ 1, 8, 17, 24, U | 1 })) << t.size;
	}
}

TEST_F(AreaMap, NothingFitsUpdatesHint)
{
	const int U = pcpu_unit_size;

	EXPECT_EQ(alloc(U - 4096, 2), 0);
	EXPECT_EQ(alloc(4096, 4096), U - 4096);
	EXPECT_EQ(c->free_size, 0);
	EXPECT_EQ(pcpu_chunk_slot(c), 0);
	release(0);
	EXPECT_EQ(alloc(U - 2048, 2), -1);
	EXPECT_EQ(c->contig_hint, U - 4096);
	EXPECT_EQ(alloc(U - 4096, 4096), 0);
}

/* Occupied pages: pages that turn between wholly free and not. */
TEST_F(AreaMap, OccupiedPagesTable)
{
	struct {
		int off_align, size, occ;
	} cases[] = {
		{ 4096, 4096, 1 },	/* exactly one page */
		{ 4096, 8192, 2 },
		{ 4096, 100, 1 },	/* the rest of the page is free and joins */
		{ 4096, 3 * 4096 + 8, 4 },
	};
	for (auto &t : cases) {
		int off = alloc(t.size, t.off_align);
		ASSERT_GE(off, 0);
		EXPECT_EQ(last_occ, t.occ) << t.size;
		release(off);
		EXPECT_EQ(last_occ, t.occ) << t.size;
	}
	/* Inside a partly used page nothing changes. */
	EXPECT_EQ(alloc(8, 4096), 0);
	EXPECT_EQ(alloc(8, 2), 8);
	EXPECT_EQ(last_occ, 0);
	/* Spanning into the next page, whose rest is free: that page. */
	EXPECT_EQ(alloc(4096, 2), 16);
	EXPECT_EQ(last_occ, 1);
}

TEST_F(AreaMap, FreeOfUnknownOffsetIsFatal)
{
	EXPECT_EQ(alloc(16, 2), 0);
	EXPECT_DEATH(release(8), "kernel BUG");
	EXPECT_DEATH(release(16), "kernel BUG");
}

TEST_F(AreaMap, PopulatedOnlySkipsUnpopulatedPages)
{
	bitmap_clear(c->populated, 0, pcpu_unit_pages);
	c->nr_populated = 0;
	bitmap_set(c->populated, 3, 2);
	c->nr_populated = 2;
	/* Pages 3 and 4 are the only backed ones. */
	EXPECT_EQ(alloc(16, 2, true), 3 * 4096);
	EXPECT_EQ(alloc(4096, 2, true), 3 * 4096 + 16);
	EXPECT_EQ(alloc(4096, 2, true), -1);
	EXPECT_EQ(alloc(4096, 2, false), 0);
}

/* ------------------------------------------------------- allocation */

/* Checks of the allocator's whole state against its own records. */
void check_invariants()
{
	int empty_pop = 0;

	for (int s = 0; s < pcpu_nr_slots; s++) {
		struct pcpu_chunk *c;

		list_for_each_entry(c, &pcpu_slot[s], list) {
			ASSERT_EQ(pcpu_chunk_slot(c), s);
			ASSERT_NE(c, pcpu_reserved_chunk);
			int free_sum = 0, largest = 0;
			ASSERT_EQ(c->map[c->map_used] & 1, 1);
			ASSERT_LE(c->map_used + 1, c->map_alloc);
			for (int i = 0; i < c->map_used; i++) {
				int start = c->map[i] & ~1, end = c->map[i + 1] & ~1;

				ASSERT_LT(start, end) << "area " << i;
				if (c->map[i] & 1)
					continue;
				ASSERT_GE(i, c->first_free);
				ASSERT_TRUE(i == 0 || (c->map[i - 1] & 1)) << "unmerged free areas";
				free_sum += end - start;
				largest = end - start > largest ? end - start : largest;
				for (int p = DIV_ROUND_UP(start, 4096); p < end / 4096; p++)
					empty_pop += test_bit(p, c->populated);
			}
			ASSERT_EQ(c->free_size, free_sum);
			ASSERT_GE(c->contig_hint, largest);
			ASSERT_EQ(c->nr_populated, (int)bitmap_weight(c->populated, pcpu_unit_pages));
		}
	}
	ASSERT_EQ(pcpu_nr_empty_pop_pages, empty_pop);
	ASSERT_EQ(pcpu_alloc_mutex.count.read(), 1);
}

TEST_F(Percpu, IllegalRequestsWarn)
{
	boot();
	struct {
		size_t size, align;
	} bad[] = { { 0, 4 }, { 32770, 2 }, { 64, 8192 }, { 32769, 2 } };
	for (auto &b : bad) {
		host_warn_count = 0;
		EXPECT_EQ(__alloc_percpu(b.size, b.align), nullptr) << b.size << " " << b.align;
		EXPECT_EQ(host_warn_count, 1);
		EXPECT_NE(strstr(host_last_warning, "for percpu allocation"), nullptr);
	}
	/* The largest legal request. */
	percpu_host.slab_available = true;
	void *p = __alloc_percpu(32768, 4096);
	EXPECT_NE(p, nullptr);
	free_percpu(p);
	check_invariants();
}

TEST_F(Percpu, OneByteIsTwo)
{
	boot();
	char *a = (char *)__alloc_percpu(1, 1);
	char *b = (char *)__alloc_percpu(1, 1);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b - a, 2);
	check_invariants();
}

TEST_F(Percpu, ZeroedInEveryCopyAndReused)
{
	set_possible(4);
	boot();
	struct {
		size_t size, align;
	} sizes[] = { { 8, 8 }, { 24, 8 }, { 64, 64 }, { 200, 16 }, { 1000, 128 }, { 4096, 4096 } };

	for (auto &s : sizes) {
		void *p = __alloc_percpu(s.size, s.align);
		ASSERT_NE(p, nullptr) << s.size;
		for (int cpu = 0; cpu < 4; cpu++) {
			EXPECT_EQ(cpu_addr(p, cpu) % s.align, 0u);
			for (size_t i = 0; i < s.size; i++)
				ASSERT_EQ(((char *)cpu_addr(p, cpu))[i], 0);
			memset((void *)cpu_addr(p, cpu), 0x40 + cpu, s.size);
		}
		/* Each CPU has its own copy. */
		for (int cpu = 0; cpu < 4; cpu++)
			EXPECT_EQ(((char *)cpu_addr(p, cpu))[s.size - 1], 0x40 + cpu);
		free_percpu(p);
		void *q = __alloc_percpu(s.size, s.align);
		EXPECT_EQ(q, p) << "freed space is reused";
		for (int cpu = 0; cpu < 4; cpu++)
			for (size_t i = 0; i < s.size; i++)
				ASSERT_EQ(((char *)cpu_addr(q, cpu))[i], 0);
		free_percpu(q);
		check_invariants();
	}
}

TEST_F(Percpu, ReservedChunk)
{
	boot();
	void *a = __alloc_reserved_percpu(4096, 8);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ((uintptr_t)a - (uintptr_t)__per_cpu_start, STATIC);
	void *b = __alloc_reserved_percpu(4096, 8);
	ASSERT_NE(b, nullptr);
	/* The reserved area is full; normal allocations do not touch it. */
	EXPECT_EQ(__alloc_reserved_percpu(8, 8), nullptr);
	EXPECT_NE(host_log.find("percpu: allocation failed, size=8 align=8 atomic=0, "
				"alloc from reserved chunk failed\n"),
		  std::string::npos);
	void *n = __alloc_percpu(8, 8);
	EXPECT_EQ((uintptr_t)n - (uintptr_t)__per_cpu_start, STATIC + 8 * K);
	free_percpu(a);
	EXPECT_EQ(__alloc_reserved_percpu(4000, 8), a);
	check_invariants();
}

TEST_F(Percpu, NewChunkWhenFirstIsFull)
{
	boot();
	std::vector<void *> ptrs;

	/* 28 KiB of dynamic space: seven pages, then a new chunk. */
	for (int i = 0; i < 7; i++)
		ptrs.push_back(__alloc_percpu(4096, 4096));
	EXPECT_EQ(percpu_host.chunks_created, 0);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 0);
	void *p = __alloc_percpu(100, 8);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(percpu_host.chunks_created, 1);
	/* Only the page the object touches was backed. */
	EXPECT_EQ(percpu_host.pages_populated, 1);
	uintptr_t addr = (uintptr_t)p - (uintptr_t)__per_cpu_start + (uintptr_t)pcpu_base_addr;
	EXPECT_FALSE(addr >= (uintptr_t)pcpu_base_addr &&
		     addr < (uintptr_t)pcpu_base_addr + pcpu_unit_size);
	for (int cpu = 0; cpu < 4; cpu++)
		memset((void *)cpu_addr(p, cpu), cpu, 100);
	check_invariants();
	free_percpu(p);
	check_invariants();
	for (void *q : ptrs)
		free_percpu(q);
	check_invariants();
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 7 + 1);
}

TEST_F(Percpu, PopulationFailureFreesArea)
{
	boot();
	for (int i = 0; i < 7; i++)
		ASSERT_NE(__alloc_percpu(4096, 4096), nullptr);
	percpu_host.fail_populate = true;
	EXPECT_EQ(__alloc_percpu(64, 8), nullptr);
	EXPECT_NE(host_log.find("atomic=0, failed to populate\n"), std::string::npos);
	EXPECT_EQ(percpu_host.stack_dumps, 1);
	check_invariants();
	/* The new chunk is wholly free again. */
	EXPECT_FALSE(list_empty(&pcpu_slot[pcpu_nr_slots - 1]));
	percpu_host.fail_populate = false;
	EXPECT_NE(__alloc_percpu(64, 8), nullptr);
	EXPECT_EQ(percpu_host.chunks_created, 1);
	check_invariants();
}

TEST_F(Percpu, ChunkCreationFailure)
{
	boot();
	for (int i = 0; i < 7; i++)
		ASSERT_NE(__alloc_percpu(4096, 4096), nullptr);
	percpu_host.fail_create = true;
	EXPECT_EQ(__alloc_percpu(64, 8), nullptr);
	EXPECT_NE(host_log.find("atomic=0, failed to allocate new chunk\n"), std::string::npos);
	check_invariants();
}

TEST_F(Percpu, FailureReportsAreLimited)
{
	boot();
	for (int i = 0; i < 7; i++)
		ASSERT_NE(__alloc_percpu(4096, 4096), nullptr);
	percpu_host.fail_create = true;
	for (int i = 0; i < 11; i++) {
		host_log.clear();
		EXPECT_EQ(__alloc_percpu(64, 8), nullptr);
		if (i < 9)
			EXPECT_EQ(host_log, "\0014percpu: allocation failed, size=64 align=8 atomic=0, "
					    "failed to allocate new chunk\n");
		else if (i == 9)
			EXPECT_EQ(host_log, "\0014percpu: allocation failed, size=64 align=8 atomic=0, "
					    "failed to allocate new chunk\n"
					    "\0016percpu: limit reached, disable warning\n");
		else
			EXPECT_EQ(host_log, "");
	}
	EXPECT_EQ(percpu_host.stack_dumps, 10);
}

TEST_F(Percpu, AtomicNeedsPopulatedPages)
{
	boot();
	for (int i = 0; i < 7; i++)
		ASSERT_NE(__alloc_percpu(4096, 4096), nullptr);
	/* No populated free page anywhere: the atomic request fails quietly
	 * and asks the background work for the maximum. */
	percpu_host.work_queued = 0;
	EXPECT_EQ(__alloc_percpu_gfp(64, 8, GFP_NOWAIT), nullptr);
	EXPECT_TRUE(pcpu_atomic_alloc_failed);
	EXPECT_GE(percpu_host.work_queued, 1);
	EXPECT_EQ(percpu_host.stack_dumps, 0);
	EXPECT_EQ(host_log.find("allocation failed"), std::string::npos);

	pcpu_balance_workfn(nullptr);
	EXPECT_FALSE(pcpu_atomic_alloc_failed);
	EXPECT_EQ(percpu_host.chunks_created, 1);
	EXPECT_EQ(percpu_host.pages_populated, 4);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 4);
	check_invariants();

	/* Now the atomic request is served from the populated pages. */
	void *p = __alloc_percpu_gfp(64, 8, GFP_NOWAIT);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(percpu_host.pages_populated, 4);
	check_invariants();
}

TEST_F(Percpu, AtomicStopsAtUnpopulatedPage)
{
	boot();
	for (int i = 0; i < 7; i++)
		ASSERT_NE(__alloc_percpu(4096, 4096), nullptr);
	/* A new chunk with only its first page backed. */
	void *p = __alloc_percpu(8, 8);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(percpu_host.pages_populated, 1);
	/* Fits in page 0: fine.  Would cross into page 1: fails. */
	EXPECT_NE(__alloc_percpu_gfp(2048, 8, GFP_ATOMIC), nullptr);
	EXPECT_EQ(__alloc_percpu_gfp(4096, 8, GFP_ATOMIC), nullptr);
	EXPECT_EQ(percpu_host.pages_populated, 1);
	check_invariants();
}

std::vector<struct pcpu_chunk *> dynamic_chunks()
{
	std::vector<struct pcpu_chunk *> v;

	for (int s = 0; s < pcpu_nr_slots; s++) {
		struct pcpu_chunk *pos;

		list_for_each_entry(pos, &pcpu_slot[s], list)
			if (!pos->immutable)
				v.push_back(pos);
	}
	return v;
}

int wholly_free_chunks()
{
	int n = 0;
	struct pcpu_chunk *pos;

	list_for_each_entry(pos, &pcpu_slot[pcpu_nr_slots - 1], list)
		n++;
	return n;
}

TEST_F(Percpu, BackgroundWorkReapsSurplusFreeChunks)
{
	boot();
	for (int i = 0; i < 7; i++)
		ASSERT_NE(__alloc_percpu(4096, 4096), nullptr);
	/* Sixteen 32 KiB objects fill one 512 KiB chunk; one more opens a
	 * second. */
	std::vector<void *> a;
	for (int i = 0; i < 16; i++)
		a.push_back(__alloc_percpu(32768, 4096));
	EXPECT_EQ(percpu_host.chunks_created, 1);
	void *b = __alloc_percpu(32768, 4096);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(percpu_host.chunks_created, 2);
	EXPECT_EQ(percpu_host.pages_populated, 128 + 8);

	percpu_host.work_queued = 0;
	for (void *p : a)
		free_percpu(p);
	/* One wholly free chunk is kept without asking for work. */
	EXPECT_EQ(wholly_free_chunks(), 1);
	EXPECT_EQ(percpu_host.work_queued, 0);
	free_percpu(b);
	EXPECT_EQ(wholly_free_chunks(), 2);
	EXPECT_EQ(percpu_host.work_queued, 1);
	check_invariants();

	pcpu_balance_workfn(nullptr);
	EXPECT_EQ(wholly_free_chunks(), 1);
	EXPECT_EQ(percpu_host.chunks_destroyed, 1);
	/* The chunk freed last is kept: the one with 128 pages went. */
	EXPECT_EQ(percpu_host.pages_depopulated, 128);
	/* The first chunk is still full: only the kept chunk's pages. */
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 8);
	EXPECT_EQ(dynamic_chunks().size(), 1u);
	check_invariants();
}

TEST_F(Percpu, MapsGrowForSleepingAndAtomicRequests)
{
	boot();
	for (int i = 0; i < 7; i++)
		ASSERT_NE(__alloc_percpu(4096, 4096), nullptr);
	/* 200 small objects in a new chunk that started with 16 entries. */
	for (int i = 0; i < 200; i++)
		ASSERT_NE(__alloc_percpu(8, 8), nullptr);
	ASSERT_EQ(dynamic_chunks().size(), 1u);
	struct pcpu_chunk *dyn = dynamic_chunks()[0];
	EXPECT_EQ(dyn->map_used, 201);
	EXPECT_EQ(dyn->map_alloc, 512);
	check_invariants();

	/* Atomic requests use the small margin and ask for growth. */
	int before = dyn->map_alloc;
	while (list_empty(&dyn->map_extend_list))
		ASSERT_NE(__alloc_percpu_gfp(2, 2, GFP_ATOMIC), nullptr);
	EXPECT_EQ(dyn->map_alloc, before);
	EXPECT_EQ(dyn->map_alloc - dyn->map_used, PCPU_ATOMIC_MAP_MARGIN_LOW - 2);
	while (dyn->map_alloc >= dyn->map_used + PCPU_ATOMIC_MAP_MARGIN_MIN)
		ASSERT_NE(__alloc_percpu_gfp(2, 2, GFP_ATOMIC), nullptr);
	/* Below the atomic margin the chunk is skipped: the request fails
	 * rather than grow the map without sleeping. */
	EXPECT_EQ(__alloc_percpu_gfp(2, 2, GFP_ATOMIC), nullptr);
	EXPECT_EQ(dyn->map_alloc, before);

	pcpu_balance_workfn(nullptr);
	EXPECT_TRUE(list_empty(&dyn->map_extend_list));
	EXPECT_GE(dyn->map_alloc, dyn->map_used + PCPU_ATOMIC_MAP_MARGIN_HIGH);
	EXPECT_NE(__alloc_percpu_gfp(2, 2, GFP_ATOMIC), nullptr);
	check_invariants();
}

TEST_F(Percpu, KernelPercpuAddress)
{
	boot();
	for (int cpu = 0; cpu < 4; cpu++) {
		uintptr_t start = cpu_addr(__per_cpu_start, cpu);

		EXPECT_TRUE(is_kernel_percpu_address(start));
		EXPECT_TRUE(is_kernel_percpu_address(start + STATIC - 1));
		EXPECT_FALSE(is_kernel_percpu_address(start + STATIC));
		EXPECT_FALSE(is_kernel_percpu_address(start - 1));
	}
	void *p = __alloc_percpu(8, 8);
	EXPECT_FALSE(is_kernel_percpu_address(cpu_addr(p, 1)));
}

/* ------------------------------------------------------- random run */

TEST_F(Percpu, RandomAgainstModel)
{
	set_possible(5);
	test_node[3] = test_node[4] = 1;
	boot();
	std::mt19937 rng(1234);
	struct Obj {
		void *p;
		size_t size;
		unsigned char tag;
	};
	std::vector<Obj> live;
	unsigned char tag = 1;

	for (int step = 0; step < 3000; step++) {
		bool do_alloc = live.empty() || rng() % 100 < 58;
		if (step % 500 == 499)
			pcpu_balance_workfn(nullptr);
		if (do_alloc) {
			static const size_t aligns[] = { 1, 2, 4, 8, 16, 64, 256, 4096 };
			size_t size = rng() % 4 ? 1 + rng() % 300 : 1 + rng() % 20000;
			size_t align = aligns[rng() % 8];
			bool atomic = rng() % 5 == 0;
			void *p = atomic ? __alloc_percpu_gfp(size, align, GFP_NOWAIT)
					 : __alloc_percpu(size, align);
			if (!p) {
				ASSERT_TRUE(atomic) << "sleeping request failed: " << host_log;
				continue;
			}
			for (int cpu = 0; cpu < 5; cpu++) {
				unsigned char *a = (unsigned char *)cpu_addr(p, cpu);

				ASSERT_EQ((uintptr_t)a % (align < 2 ? 2 : align), 0u);
				for (size_t i = 0; i < size; i++)
					ASSERT_EQ(a[i], 0) << "not zeroed";
				memset(a, tag ^ cpu, size);
			}
			live.push_back({ p, size, tag++ });
		} else {
			size_t i = rng() % live.size();
			Obj o = live[i];

			/* Nothing else wrote over this object. */
			for (int cpu = 0; cpu < 5; cpu++) {
				unsigned char *a = (unsigned char *)cpu_addr(o.p, cpu);

				for (size_t j = 0; j < o.size; j++)
					ASSERT_EQ(a[j], (unsigned char)(o.tag ^ cpu)) << "overlap";
			}
			free_percpu(o.p);
			live[i] = live.back();
			live.pop_back();
		}
		check_invariants();
		if (HasFatalFailure())
			return;
	}
	for (auto &o : live)
		free_percpu(o.p);
	check_invariants();
	pcpu_balance_workfn(nullptr);
	check_invariants();
}

} // namespace
