/*
 * Kernel mappings of hot-plugged memory over fake tables: adding a range,
 * tearing down direct-map and descriptor-map ranges with their tables and
 * counts, the PAGE_INUSE marking of shared descriptor pages, the boot-page
 * records of a section, the memory block size and the kernel address
 * check.
 */
#include <gtest/gtest.h>
#include <kovra/kernel.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <string.h>
#include <string>
#include "../../arch/x86/mm/mm_internal.h"
#include "shim/pageattr_env.h"
#include "shim/hotplug_env.h"

namespace kovra {
extern int host_warn_count;
extern std::string host_log;
} // namespace kovra

using namespace kovra;

namespace {

constexpr pteval_t LARGE = 0x80000000000001e3UL;
constexpr pteval_t KERN4K = 0x8000000000000163UL;
constexpr unsigned long SZ2M = 2UL << 20;
constexpr unsigned long SZ1G = 1UL << 30;

unsigned long table_page()
{
	unsigned long p = host_pa_alloc_table();
	EXPECT_NE(p, 0UL);
	return p;
}

pud_t *pud_for(unsigned long va)
{
	pgd_t *pgd = pgd_offset_k(va);
	if (pgd_none(*pgd))
		set_pgd(pgd, __pgd(__pa(table_page()) | _KERNPG_TABLE));
	return pud_offset(pgd, va);
}

pmd_t *pmd_for(unsigned long va)
{
	pud_t *pud = pud_for(va);
	if (pud_none(*pud))
		set_pud(pud, __pud(__pa(table_page()) | _KERNPG_TABLE));
	return pmd_offset(pud, va);
}

pte_t *pte_for(unsigned long va)
{
	pmd_t *pmd = pmd_for(va);
	if (pmd_none(*pmd))
		set_pmd(pmd, __pmd(__pa(table_page()) | _KERNPG_TABLE));
	return pte_offset_kernel(pmd, va);
}

unsigned int level_of(unsigned long va)
{
	unsigned int level;
	return lookup_address(va, &level) ? level : (unsigned int)PG_LEVEL_NONE;
}

class Hotplug : public ::testing::Test {
protected:
	unsigned long B = 0;

	void SetUp() override
	{
		if (!host_pa_setup())
			GTEST_SKIP() << "no address space for the fake memory";
		B = page_offset_base;
		if (pgd_index(B) != pgd_index(B + 4 * SZ1G - 1))
			GTEST_SKIP() << "the fake direct map crosses a top-level slot";
		memset(init_level4_pgt, 0, sizeof(pgd_t) * PTRS_PER_PGD);
		memset(direct_pages_count, 0, sizeof(direct_pages_count));
		host_hp_reset();
		host_warn_count = 0;
		host_log.clear();
	}

	/* [start, end) of the direct map in 2 MiB leaves, counted. */
	void map_2m(unsigned long start, unsigned long end)
	{
		for (unsigned long pa = start; pa < end; pa += SZ2M) {
			set_pmd(pmd_for(B + pa), __pmd(pa | LARGE));
			direct_pages_count[PG_LEVEL_2M]++;
		}
	}

	void map_4k(unsigned long start, unsigned long end)
	{
		for (unsigned long pa = start; pa < end; pa += PAGE_SIZE) {
			set_pte(pte_for(B + pa), __pte(pa | KERN4K));
			direct_pages_count[PG_LEVEL_4K]++;
		}
	}
};

/* ------------------------------------------------------ removing */

TEST_F(Hotplug, RemovingTwoMegLeavesClearsExactlyThose)
{
	map_2m(SZ1G, SZ1G + 8 * SZ2M);
	host_pa_clear_counts();

	remove_pagetable(B + SZ1G + 2 * SZ2M, B + SZ1G + 4 * SZ2M, true);

	EXPECT_EQ(level_of(B + SZ1G + SZ2M), (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(level_of(B + SZ1G + 2 * SZ2M), (unsigned int)PG_LEVEL_NONE);
	EXPECT_EQ(level_of(B + SZ1G + 3 * SZ2M + 0x1000), (unsigned int)PG_LEVEL_NONE);
	EXPECT_EQ(level_of(B + SZ1G + 4 * SZ2M), (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 6UL);
	/* The pmd table still holds entries: it stays. */
	EXPECT_EQ(host_pa.pages_freed, 0);
	EXPECT_GE(host_pa.flush_tlb_all, 1);
}

TEST_F(Hotplug, EmptiedTablesAreFreedButTopLevelEntriesStay)
{
	map_2m(SZ1G, SZ1G + 4 * SZ2M);
	map_4k(2 * SZ1G, 2 * SZ1G + 16 * PAGE_SIZE);
	pgd_t before = *pgd_offset_k(B);
	host_pa_clear_counts();

	/* The 4 KiB run: its pte table, then its pmd table, become empty. */
	remove_pagetable(B + 2 * SZ1G, B + 2 * SZ1G + SZ2M, true);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], 0UL);
	EXPECT_EQ(host_pa.pages_freed, 2);
	EXPECT_TRUE(pud_none(*pud_offset(pgd_offset_k(B + 2 * SZ1G), B + 2 * SZ1G)));

	/* The 2 MiB run: its pmd table becomes empty. */
	remove_pagetable(B + SZ1G, B + 2 * SZ1G, true);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 0UL);
	EXPECT_EQ(host_pa.pages_freed, 3);
	EXPECT_TRUE(pud_none(*pud_offset(pgd_offset_k(B + SZ1G), B + SZ1G)));

	EXPECT_EQ(pgd_val(*pgd_offset_k(B)), pgd_val(before));
}

TEST_F(Hotplug, OneGigLeafRemovedWhole)
{
	set_pud(pud_for(B + 3 * SZ1G), __pud(3 * SZ1G | LARGE));
	direct_pages_count[PG_LEVEL_1G] = 1;

	remove_pagetable(B + 3 * SZ1G, B + 4 * SZ1G, true);
	EXPECT_EQ(level_of(B + 3 * SZ1G), (unsigned int)PG_LEVEL_NONE);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_1G], 0UL);
}

TEST_F(Hotplug, SharedDescriptorPageGoesWhenBothHalvesAreFreed)
{
	/* A descriptor page at physical 20 MiB, mapped 1:1 in the fake map
	 * so that the PAGE_INUSE marks land in the page itself. */
	unsigned long pa = 20UL << 20, va = B + pa;
	set_pte(pte_for(va), __pte(pa | KERN4K));
	set_pte(pte_for(va + PAGE_SIZE), __pte((pa + PAGE_SIZE) | KERN4K));
	memset((void *)va, 0x11, 2 * PAGE_SIZE);
	host_pa_clear_counts();

	remove_pagetable(va, va + PAGE_SIZE / 2, false);
	EXPECT_EQ(level_of(va), (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(((unsigned char *)va)[0], 0xFD);
	EXPECT_EQ(((unsigned char *)va)[PAGE_SIZE / 2 - 1], 0xFD);
	EXPECT_EQ(((unsigned char *)va)[PAGE_SIZE / 2], 0x11);
	EXPECT_EQ(host_pa.pages_freed, 0);

	remove_pagetable(va + PAGE_SIZE / 2, va + PAGE_SIZE, false);
	EXPECT_TRUE(pte_none(*pte_for(va)));
	EXPECT_EQ(host_pa.pages_freed, 1);
	/* The neighbour keeps its mapping, and the table stays for it. */
	EXPECT_EQ(level_of(va + PAGE_SIZE), (unsigned int)PG_LEVEL_4K);
	/* Descriptor maps are not counted as direct map. */
	EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], 0UL);
}

TEST_F(Hotplug, DescriptorBootPagesDropTheirCountOrGoBackReserved)
{
	unsigned long pa = 20UL << 20, va = B + 3 * SZ1G + 10 * SZ2M;
	struct page *page = pfn_to_page(pa >> PAGE_SHIFT);

	set_pte(pte_for(va), __pte(pa | KERN4K));
	set_pte(pte_for(va + PAGE_SIZE), __pte((pa + PAGE_SIZE) | KERN4K));
	SetPageReserved(page);
	page->lru.next = (struct list_head *)SECTION_INFO;
	SetPageReserved(page + 1);
	host_pa_clear_counts();

	vmemmap_free(va, va + 2 * PAGE_SIZE);
	EXPECT_EQ(host_hp.put_bootmem, 1);
	EXPECT_EQ(host_hp.freed_reserved, 1UL);
	EXPECT_FALSE(PageReserved(page));
	/* Only the emptied pte and pmd tables went to the page allocator. */
	EXPECT_EQ(host_pa.pages_freed, 2);
}

TEST_F(Hotplug, PartOfATwoMegDescriptorBlockIsMarked)
{
	/* A 2 MiB block of descriptors at physical 22 MiB, mapped 1:1. */
	unsigned long pa = 22UL << 20, va = B + pa;
	set_pmd(pmd_for(va), __pmd(pa | LARGE));
	memset((void *)va, 0x22, SZ2M);
	host_pa_clear_counts();

	remove_pagetable(va, va + SZ2M / 4, false);
	EXPECT_EQ(level_of(va), (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(((unsigned char *)va)[SZ2M / 4 - 1], 0xFD);
	EXPECT_EQ(((unsigned char *)va)[SZ2M / 4], 0x22);

	remove_pagetable(va + SZ2M / 4, va + SZ2M, false);
	EXPECT_EQ(level_of(va), (unsigned int)PG_LEVEL_NONE);
	/* The block (one free of order 9) and the emptied pmd table. */
	EXPECT_EQ(host_pa.pages_freed, 2);
	EXPECT_TRUE(pud_none(*pud_for(va)));
}

/* ------------------------------------------------------ adding */

TEST_F(Hotplug, AddingAboveTheEndRaisesTheLimits)
{
	max_pfn = max_low_pfn = (512UL << 20) >> PAGE_SHIFT;
	ASSERT_EQ(arch_add_memory(0, 1UL << 30, 128UL << 20, false), 0);
	EXPECT_EQ(host_hp.mapped_start, 1UL << 30);
	EXPECT_EQ(host_hp.mapped_end, (1UL << 30) + (128UL << 20));
	EXPECT_EQ(host_hp.add_pfn, (1UL << 30) >> PAGE_SHIFT);
	EXPECT_EQ(host_hp.add_nr, (128UL << 20) >> PAGE_SHIFT);
	EXPECT_EQ(host_hp.add_zone, &NODE_DATA(0)->node_zones[ZONE_NORMAL]);
	EXPECT_EQ(max_pfn, ((1UL << 30) + (128UL << 20)) >> PAGE_SHIFT);
	EXPECT_EQ(max_low_pfn, max_pfn);
	EXPECT_EQ((unsigned long)high_memory, B + (1UL << 30) + (128UL << 20));

	/* Below the end nothing moves. */
	unsigned long end = max_pfn;
	ASSERT_EQ(arch_add_memory(0, 256UL << 20, 128UL << 20, false), 0);
	EXPECT_EQ(max_pfn, end);
}

TEST_F(Hotplug, AddFailureIsReturnedAndWarnedOnce)
{
	host_hp.add_result = -ENOMEM;
	int warnings = host_warn_count;
	EXPECT_EQ(arch_add_memory(0, 1UL << 30, 128UL << 20, false), -ENOMEM);
	EXPECT_EQ(arch_add_memory(0, 1UL << 30, 128UL << 20, false), -ENOMEM);
	EXPECT_LE(host_warn_count - warnings, 1);
	/* The mapping was made all the same. */
	EXPECT_EQ(host_hp.mapped_end, (1UL << 30) + (128UL << 20));
}

TEST_F(Hotplug, RemovingMemoryRemovesPagesThenTheMapping)
{
	map_2m(0, 16 * SZ2M);
	host_hp.remove_result = -EBUSY;
	EXPECT_EQ(arch_remove_memory(8 * SZ2M, 4 * SZ2M), -EBUSY);
	EXPECT_EQ(host_hp.remove_pfn, (8 * SZ2M) >> PAGE_SHIFT);
	EXPECT_EQ(host_hp.remove_nr, (4 * SZ2M) >> PAGE_SHIFT);
	/* The mapping goes even though the pages stayed. */
	EXPECT_EQ(level_of(B + 8 * SZ2M), (unsigned int)PG_LEVEL_NONE);
	EXPECT_EQ(level_of(B + 11 * SZ2M), (unsigned int)PG_LEVEL_NONE);
	EXPECT_EQ(level_of(B + 12 * SZ2M), (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 12UL);
}

/* ------------------------------------------------------ boot page records */

TEST_F(Hotplug, SectionRecordsItsTablesAndDescriptorPages)
{
	/* Two 2 MiB blocks of descriptors and one missing. */
	unsigned long va = B + 3 * SZ1G;
	set_pmd(pmd_for(va), __pmd((22UL << 20) | LARGE));
	set_pmd(pmd_for(va + 2 * SZ2M), __pmd((24UL << 20) | LARGE));

	register_page_bootmem_memmap(7, (struct page *)va, 3 * SZ2M / sizeof(struct page));
	EXPECT_EQ(host_hp.section_info, 2 * 512);
	/* pud and pmd table for each of the three steps. */
	EXPECT_EQ(host_hp.mix_section_info, 6);
	EXPECT_EQ(host_hp.last_info, 7UL);
}

TEST_F(Hotplug, WithoutPseEachPageAndItsTableAreRecorded)
{
	unsigned long va = B + 3 * SZ1G;
	boot_cpu_data.x86_capability[0] = 0;
	set_pte(pte_for(va), __pte((20UL << 20) | KERN4K));
	set_pte(pte_for(va + 2 * PAGE_SIZE), __pte((21UL << 20) | KERN4K));

	register_page_bootmem_memmap(3, (struct page *)va, 3 * PAGE_SIZE / sizeof(struct page));
	EXPECT_EQ(host_hp.section_info, 2);
	/* pud, pmd and pte table for each of the three pages. */
	EXPECT_EQ(host_hp.mix_section_info, 9);
}

/* ------------------------------------------------------ block size */

TEST_F(Hotplug, MemoryBlockSizeFollowsTheEndOfRam)
{
	struct {
		unsigned long end;
		unsigned long size;
		const char *line;
	} cases[] = {
		{ 63UL << 30, 128UL << 20, "x86/mm: Memory block size: 128MB\n" },
		{ 64UL << 30, 2UL << 30, "x86/mm: Memory block size: 2048MB\n" },
	};
	for (auto &c : cases) {
		memory_block_size_probed = 0;
		host_log.clear();
		max_pfn = c.end >> PAGE_SHIFT;
		EXPECT_EQ(memory_block_size_bytes(), c.size);
		EXPECT_NE(host_log.find(c.line), std::string::npos) << host_log;
		/* Computed and printed once. */
		max_pfn = 1;
		host_log.clear();
		EXPECT_EQ(memory_block_size_bytes(), c.size);
		EXPECT_TRUE(host_log.empty());
	}
}

/* ------------------------------------------------------ address check */

TEST_F(Hotplug, KernelAddressCheck)
{
	map_2m(0, 4 * SZ2M);
	map_4k(8 * SZ2M, 8 * SZ2M + 2 * PAGE_SIZE);
	set_pud(pud_for(B + 3 * SZ1G), __pud(3 * SZ1G | LARGE));	/* no descriptors */

	struct {
		unsigned long addr;
		int valid;
	} cases[] = {
		{ 0x0000800000000000UL, 0 },	/* not canonical */
		{ 0xffff7fffffffffffUL, 0 },
		{ B + 0x1234, 1 },
		{ B + 8 * SZ2M + PAGE_SIZE, 1 },
		{ B + 8 * SZ2M + 2 * PAGE_SIZE, 0 },	/* empty pte */
		{ B + 5 * SZ2M, 0 },			/* empty pmd */
		{ B + 3 * SZ1G + 5, 0 },			/* frame without descriptors */
		{ 0x0000100000000000UL, 0 },		/* empty top level */
	};
	for (auto &c : cases)
		EXPECT_EQ(kern_addr_valid(c.addr), c.valid) << std::hex << c.addr;
}

} // namespace
