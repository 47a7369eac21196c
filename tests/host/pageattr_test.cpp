/*
 * The page-attribute engine over fake kernel tables: look-ups, the static
 * protections, keeping and splitting large pages with the direct-map
 * counts, aliases in the direct map and the image mapping, the wrappers
 * with their memory-type reservations, and the flush chosen afterwards.
 *
 * The fake direct map covers 2 GiB: [0, 1 GiB) with 2 MiB leaves (one
 * 2 MiB hole at 64 MiB) and [1 GiB, 2 GiB) with one 1 GiB leaf.  The image
 * is mapped with 2 MiB leaves at physical 16 MiB.
 */
#include <gtest/gtest.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/mm.h>
#include <asm/pgtable.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include <string.h>
#include <string>
#include "../../arch/x86/mm/mm_internal.h"
#include "shim/pageattr_env.h"

namespace kovra {
extern int host_warn_count;
extern char host_last_warning[512];
extern std::string host_seq_text;
} // namespace kovra

using namespace kovra;

namespace {

constexpr pteval_t LARGE = 0x80000000000001e3UL;	/* P RW A D PSE G NX */
constexpr pteval_t LARGE_EXEC = 0x1e3UL;
constexpr pteval_t KERN4K = 0x8000000000000163UL;	/* P RW A D G NX */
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

struct entry_info {
	unsigned int level;
	pteval_t val;
};

entry_info entry(unsigned long va)
{
	unsigned int level;
	pte_t *p = lookup_address(va, &level);
	return { p ? level : (unsigned int)PG_LEVEL_NONE, p ? pte_val(*p) : 0 };
}

class PageAttr : public ::testing::Test {
protected:
	unsigned long B = 0;	/* direct-map address of physical 0 */
	unsigned long img = 0;	/* the image's first byte */
	unsigned long V = 0;	/* a "vmalloc" page, mapped to physical 200 MiB */

	void SetUp() override
	{
		if (!host_pa_setup())
			GTEST_SKIP() << "no 4 GiB of address space for the fake direct map";
		img = (unsigned long)host_image;
		if (img & (SZ2M - 1))
			GTEST_SKIP() << "the image array is not 2 MiB aligned";
		B = page_offset_base;
		if (pgd_index(B) != pgd_index(B + 2 * SZ1G - 1))
			GTEST_SKIP() << "the fake direct map crosses a top-level slot";
		V = B + 3 * SZ1G + 0x7000;

		memset(init_level4_pgt, 0, sizeof(pgd_t) * PTRS_PER_PGD);
		memset(direct_pages_count, 0, sizeof(direct_pages_count));
		kernel_set_to_readonly = 0;
		__supported_pte_mask = ~0UL;
		direct_gbpages = 1;
		host_warn_count = 0;
		host_seq_text.clear();

		for (unsigned long pa = 0; pa < SZ1G; pa += SZ2M) {
			if (pa == HOST_HOLE)
				continue;
			set_pmd(pmd_for(B + pa), __pmd(pa | LARGE));
			direct_pages_count[PG_LEVEL_2M]++;
		}
		set_pud(pud_for(B + SZ1G), __pud(SZ1G | LARGE));
		direct_pages_count[PG_LEVEL_1G]++;

		for (unsigned long off = 0; off < HOST_IMAGE_SIZE; off += SZ2M)
			set_pmd(pmd_for(img + off), __pmd((HOST_IMAGE_PHYS + off) | LARGE_EXEC));

		set_pte(pte_for(V), __pte((200UL << 20) | KERN4K));

		/* Only what the requests do is counted from here on. */
		host_pa_clear_counts();
	}
};

/* ------------------------------------------------------ look-ups */

TEST_F(PageAttr, LookupReportsTheLevelOfEachEntry)
{
	unsigned long v4k = B + 3 * SZ1G + 0x9000;
	set_pte(pte_for(v4k), __pte((300UL << 20) | KERN4K));
	/* Not present and not large: still the 2 MiB entry. */
	unsigned long np2m = B + 3 * SZ1G + 4 * SZ2M;
	set_pmd(pmd_for(np2m), __pmd((400UL << 20) | 0x62));

	struct {
		unsigned long va;
		unsigned int level;
		pteval_t val;
	} cases[] = {
		{ B + 4 * SZ2M + 0x123, PG_LEVEL_2M, (8UL << 20) | LARGE },
		{ B + SZ1G + 0x12345, PG_LEVEL_1G, SZ1G | LARGE },
		{ img + 0x1000, PG_LEVEL_2M, HOST_IMAGE_PHYS | LARGE_EXEC },
		{ v4k + 8, PG_LEVEL_4K, (300UL << 20) | KERN4K },
		{ np2m + 0x5000, PG_LEVEL_2M, (400UL << 20) | 0x62 },
		{ B + HOST_HOLE + 0x1000, PG_LEVEL_NONE, 0 },	/* empty pmd */
		{ B + 3 * SZ1G + 8 * SZ2M, PG_LEVEL_NONE, 0 },	/* empty pte table slot */
		{ 0x0000100000000000UL, PG_LEVEL_NONE, 0 },	/* empty top level */
	};
	for (auto &c : cases) {
		entry_info e = entry(c.va);
		EXPECT_EQ(e.level, c.level) << std::hex << c.va;
		EXPECT_EQ(e.val, c.val) << std::hex << c.va;
	}
}

TEST_F(PageAttr, LookupLeavesLevelAtOneGigWhenThePmdIsEmpty)
{
	unsigned int level = 99;
	EXPECT_EQ(lookup_address(B + HOST_HOLE, &level), nullptr);
	EXPECT_EQ(level, (unsigned int)PG_LEVEL_1G);
	EXPECT_EQ(lookup_address(0x0000100000000000UL, &level), nullptr);
	EXPECT_EQ(level, (unsigned int)PG_LEVEL_NONE);
}

TEST_F(PageAttr, LookupPmdAddressOnlyBelowTableEntries)
{
	pmd_t *pmd = lookup_pmd_address(B + 4 * SZ2M + 0x10);
	ASSERT_NE(pmd, nullptr);
	EXPECT_EQ(pmd_val(*pmd), (8UL << 20) | LARGE);
	EXPECT_EQ(lookup_pmd_address(B + SZ1G + 0x10), nullptr);	/* 1 GiB leaf */
	EXPECT_EQ(lookup_pmd_address(0x0000100000000000UL), nullptr);	/* empty top level */
	EXPECT_EQ(lookup_pmd_address(B + 5 * SZ1G), nullptr);		/* empty pud */
}

TEST_F(PageAttr, SlowVirtToPhysAddsTheOffsetOfEachLevel)
{
	EXPECT_EQ(slow_virt_to_phys((void *)(B + 4 * SZ2M + 0x1234)), (8UL << 20) + 0x1234);
	EXPECT_EQ(slow_virt_to_phys((void *)(B + SZ1G + 0x123456)), SZ1G + 0x123456);
	EXPECT_EQ(slow_virt_to_phys((void *)(img + 0x3005)), HOST_IMAGE_PHYS + 0x3005);
	EXPECT_EQ(slow_virt_to_phys((void *)(V + 7)), (200UL << 20) + 7);
}

TEST_F(PageAttr, SlowVirtToPhysOfAnUnmappedAddressIsFatal)
{
	EXPECT_DEATH(slow_virt_to_phys((void *)0x0000100000000000UL), "kernel BUG");
}

/* ------------------------------------------------------ static protections */

TEST_F(PageAttr, StaticProtectionsTable)
{
	const unsigned long ro_pfn = (HOST_IMAGE_PHYS + 0x200000) >> PAGE_SHIFT;
	const unsigned long ro_end_pfn = (HOST_IMAGE_PHYS + 0x280000) >> PAGE_SHIFT;
	const pgprotval_t all = _PAGE_PRESENT | _PAGE_RW | _PAGE_NX;
	struct {
		unsigned long address, pfn;
		int sealed;
		pgprotval_t expect;
	} cases[] = {
		{ img, 0x10, 0, all & ~_PAGE_NX },			/* text: executable */
		{ img + 0xfffff, 0x10, 0, all & ~_PAGE_NX },
		{ img + 0x100000, 0x10, 0, all },			/* _etext excluded */
		{ B + 0x1000, ro_pfn, 0, all & ~_PAGE_RW },		/* read-only frame */
		{ B + 0x1000, ro_end_pfn - 1, 0, all & ~_PAGE_RW },
		{ B + 0x1000, ro_end_pfn, 0, all },
		{ B + 0x1000, ro_pfn - 1, 0, all },
		{ img + 0x300000, 0x10, 0, all },			/* not sealed yet */
		{ img + 0x300000, 0x10, 1, all & ~_PAGE_RW },		/* sealed, 2 MiB leaf */
		{ img + 0x3ff000, 0x10, 1, all & ~_PAGE_RW },
		{ img + 0x400000, 0x10, 1, all },			/* past the rounded end */
		{ img + 0x1000, 0x10, 1, all & ~(_PAGE_NX | _PAGE_RW) },
	};
	for (auto &c : cases) {
		kernel_set_to_readonly = c.sealed;
		EXPECT_EQ(static_protections(all, c.address, c.pfn), c.expect)
			<< std::hex << c.address << " pfn " << c.pfn << " sealed " << c.sealed;
	}
}

/* ------------------------------------------------------ splitting and keeping */

TEST_F(PageAttr, OneUncachedPageSplitsItsTwoMegPage)
{
	unsigned long base = B + (100UL << 20);
	unsigned long addr = base + 5 * PAGE_SIZE;

	ASSERT_EQ(set_memory_uc(addr, 1), 0);

	for (unsigned long i = 0; i < 512; i++) {
		entry_info e = entry(base + i * PAGE_SIZE);
		pteval_t want = ((100UL << 20) + i * PAGE_SIZE) | KERN4K | (i == 5 ? _PAGE_PCD : 0);
		ASSERT_EQ(e.level, (unsigned int)PG_LEVEL_4K) << i;
		ASSERT_EQ(e.val, want) << i;
	}
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 510UL);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], 512UL);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_1G], 1UL);
	EXPECT_EQ(host_pa.pages_allocated, 1);
	EXPECT_EQ(host_pa.flush_local, 1);
	EXPECT_EQ(host_pa.flush_tlb_all, 1);
	EXPECT_EQ(host_pa.unmap_aliases, 1);
	EXPECT_EQ(host_pa.reserved, 1);
	EXPECT_EQ(host_pa.last_reserve_mode, _PAGE_CACHE_MODE_UC_MINUS);
	EXPECT_EQ(host_pa.freed, 0);
	/* Caching changed: lines flushed over the request. */
	EXPECT_EQ(host_pa.flush_range, 1);
	EXPECT_EQ(host_pa.last_start, addr);
	EXPECT_EQ(host_pa.last_numpages, 1);
	EXPECT_EQ(host_pa.last_cache, 1);
	/* The neighbouring 2 MiB pages stay whole. */
	EXPECT_EQ(entry(base - PAGE_SIZE).level, (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(entry(base + SZ2M).level, (unsigned int)PG_LEVEL_2M);
}

TEST_F(PageAttr, WholeAlignedTwoMegPageChangesWithOneEntry)
{
	unsigned long base = B + (100UL << 20);

	ASSERT_EQ(set_memory_ro(base, 512), 0);
	entry_info e = entry(base + 0x1000);
	EXPECT_EQ(e.level, (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(e.val, (100UL << 20) | (LARGE & ~_PAGE_RW));
	EXPECT_EQ(host_pa.pages_allocated, 0);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 511UL);
	EXPECT_EQ(host_pa.flush_range, 1);
	EXPECT_EQ(host_pa.last_cache, 0);
}

TEST_F(PageAttr, UnalignedSpanSplitsBothPagesItTouches)
{
	unsigned long base = B + (100UL << 20);

	ASSERT_EQ(set_memory_ro(base + PAGE_SIZE, 512), 0);
	EXPECT_EQ(host_pa.pages_allocated, 2);
	EXPECT_EQ(entry(base).val & _PAGE_RW, _PAGE_RW);
	EXPECT_EQ(entry(base + PAGE_SIZE).val & _PAGE_RW, 0UL);
	EXPECT_EQ(entry(base + SZ2M).val & _PAGE_RW, 0UL);
	EXPECT_EQ(entry(base + SZ2M + PAGE_SIZE).val & _PAGE_RW, _PAGE_RW);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 509UL);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], 1024UL);
}

TEST_F(PageAttr, NothingToChangeKeepsTheLargePageAndFlushesNothing)
{
	ASSERT_EQ(set_memory_rw(B + (100UL << 20) + PAGE_SIZE, 1), 0);
	EXPECT_EQ(entry(B + (100UL << 20)).level, (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(host_pa.pages_allocated, 0);
	EXPECT_EQ(host_pa.flush_range + host_pa.flush_all + host_pa.flush_array, 0);
}

TEST_F(PageAttr, OneGigPageSplitsTwice)
{
	unsigned long addr = B + SZ1G + (300UL << 20) + 3 * PAGE_SIZE;

	ASSERT_EQ(_set_memory_uc(addr, 1), 0);
	entry_info e = entry(addr);
	EXPECT_EQ(e.level, (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(e.val, (SZ1G + (300UL << 20) + 3 * PAGE_SIZE) | KERN4K | _PAGE_PCD);
	e = entry(B + SZ1G + 0x1000);
	EXPECT_EQ(e.level, (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(e.val, SZ1G | LARGE);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_1G], 0UL);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 511UL + 511UL);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], 512UL);
	EXPECT_EQ(host_pa.pages_allocated, 2);
}

TEST_F(PageAttr, ForcedSplitCountsOnlyTheDirectMap)
{
	ASSERT_EQ(set_memory_4k(img + 0x1000, 1), 0);
	/* The image page and its direct-map alias are both split ... */
	EXPECT_EQ(entry(img + 0x1000).level, (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(entry(B + HOST_IMAGE_PHYS + 0x1000).level, (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(host_pa.pages_allocated, 2);
	/* ... with their attributes, and only the alias is counted. */
	EXPECT_EQ(entry(img + 0x2000).val, (HOST_IMAGE_PHYS + 0x2000) | (LARGE_EXEC & ~_PAGE_PSE));
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 510UL);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], 512UL);
	/* Nothing changed, so no flush was asked for. */
	EXPECT_EQ(host_pa.flush_range + host_pa.flush_all, 0);
}

TEST_F(PageAttr, AllocationFailureStopsWithEnomemAndFlushesAll)
{
	unsigned long base = B + (100UL << 20);

	ASSERT_EQ(set_memory_4k(base, 1), 0);
	host_pa.fail_alloc = true;
	/* The first page is a 4 KiB entry now, the second needs a split. */
	EXPECT_EQ(set_memory_ro(base + SZ2M - PAGE_SIZE, 2), -ENOMEM);
	EXPECT_EQ(entry(base + SZ2M - PAGE_SIZE).val & _PAGE_RW, 0UL);
	EXPECT_EQ(entry(base + SZ2M).level, (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(entry(base + SZ2M).val, ((102UL << 20)) | LARGE);
	EXPECT_EQ(host_pa.flush_all, 1);
	EXPECT_EQ(host_pa.flush_range, 0);
}

/* ------------------------------------------------------ static protections in use */

TEST_F(PageAttr, ReadOnlyDataFrameNeverBecomesWritable)
{
	unsigned long d = B + HOST_IMAGE_PHYS + 0x200000;	/* first read-only frame */
	unsigned long h = img + 0x200000;			/* its image mapping */

	ASSERT_EQ(set_memory_ro(d, 1), 0);
	EXPECT_EQ(entry(d).val & _PAGE_RW, 0UL);
	EXPECT_EQ(entry(h).val & _PAGE_RW, 0UL);
	EXPECT_EQ(entry(h).level, (unsigned int)PG_LEVEL_4K);

	ASSERT_EQ(set_memory_rw(d, 1), 0);
	EXPECT_EQ(entry(d).val & _PAGE_RW, 0UL);
	EXPECT_EQ(entry(h).val & _PAGE_RW, 0UL);

	/* A frame past the read-only data follows the request. */
	unsigned long d2 = B + HOST_IMAGE_PHYS + 0x280000;
	ASSERT_EQ(set_memory_ro(d2, 1), 0);
	EXPECT_EQ(entry(d2).val & _PAGE_RW, 0UL);
	ASSERT_EQ(set_memory_rw(d2, 1), 0);
	EXPECT_EQ(entry(d2).val & _PAGE_RW, _PAGE_RW);
}

/* The read-only data end inside a large page of the direct map: the page
 * cannot become writable whole, the frames after the data can. */
TEST_F(PageAttr, LargePageAcrossTheEndOfReadOnlyDataSplits)
{
	unsigned long d = B + HOST_IMAGE_PHYS + 0x200000;	/* 2 MiB page, data up to +0x80000 */

	ASSERT_EQ(entry(d).level, (unsigned int)PG_LEVEL_2M);
	ASSERT_EQ(set_memory_ro(d, 512), 0);
	ASSERT_EQ(set_memory_rw(d, 512), 0);
	EXPECT_EQ(entry(d).level, (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(entry(d + 0x7f000).val & _PAGE_RW, 0UL);
	EXPECT_EQ(entry(d + 0x80000).val & _PAGE_RW, _PAGE_RW);
	EXPECT_EQ(entry(d + 0x1ff000).val & _PAGE_RW, _PAGE_RW);
}

TEST_F(PageAttr, TextStaysExecutable)
{
	ASSERT_EQ(set_memory_nx(img, 512), 0);
	EXPECT_EQ(entry(img).level, (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(entry(img).val & _PAGE_NX, 0UL);
	EXPECT_EQ(entry(img + 0xff000).val & _PAGE_NX, 0UL);
	EXPECT_EQ(entry(img + 0x100000).val & _PAGE_NX, _PAGE_NX);
	/* An NX-only change leaves the aliases alone. */
	EXPECT_EQ(entry(B + HOST_IMAGE_PHYS).level, (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(host_pa.pages_allocated, 1);
}

TEST_F(PageAttr, SealedLargeTextPagesStayReadOnly)
{
	ASSERT_EQ(set_memory_ro(img, 1024), 0);
	EXPECT_EQ(host_pa.pages_allocated, 0);
	kernel_set_to_readonly = 1;

	ASSERT_EQ(set_memory_rw(img + 0x3000, 1), 0);
	entry_info e = entry(img + 0x3000);
	EXPECT_EQ(e.level, (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(e.val & _PAGE_RW, 0UL);

	/* Split to 4 KiB, the page may be made writable. */
	ASSERT_EQ(set_memory_4k(img + 0x3000, 1), 0);
	ASSERT_EQ(set_memory_rw(img + 0x3000, 1), 0);
	EXPECT_EQ(entry(img + 0x3000).level, (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(entry(img + 0x3000).val & _PAGE_RW, _PAGE_RW);
	EXPECT_EQ(entry(img + 0x4000).val & _PAGE_RW, 0UL);
}

/* ------------------------------------------------------ aliases */

TEST_F(PageAttr, VmallocCachingChangeReachesTheDirectMap)
{
	ASSERT_EQ(_set_memory_uc(V, 1), 0);
	EXPECT_EQ(entry(V).val, (200UL << 20) | KERN4K | _PAGE_PCD);
	entry_info d = entry(B + (200UL << 20));
	EXPECT_EQ(d.level, (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(d.val, (200UL << 20) | KERN4K | _PAGE_PCD);
	EXPECT_EQ(entry(B + (200UL << 20) + PAGE_SIZE).val & _PAGE_PCD, 0UL);
}

/* The page itself may already be as asked while its direct-map alias is
 * not: the change of the alias alone must still be flushed, or stale
 * translations keep the old attributes (a writable alias of text). */
TEST_F(PageAttr, ChangeOfOnlyTheAliasIsFlushed)
{
	struct {
		pteval_t already;
		int (*change)(unsigned long addr, int numpages);
		pteval_t want_set, want_clear;
	} cases[] = {
		{ _PAGE_PCD, _set_memory_uc, _PAGE_PCD, 0 },
		{ 0, set_memory_ro, 0, _PAGE_RW },
	};

	for (auto &c : cases) {
		SetUp();
		pteval_t v = ((200UL << 20) | KERN4K | c.already) & ~c.want_clear;
		set_pte(pte_for(V), __pte(v));
		host_pa_clear_counts();
		ASSERT_EQ(c.change(V, 1), 0);
		EXPECT_EQ(entry(V).val, v);
		pteval_t alias = entry(B + (200UL << 20)).val;
		EXPECT_EQ(alias & (c.want_set | c.want_clear), c.want_set);
		EXPECT_GE(host_pa.flush_range + host_pa.flush_all + host_pa.flush_array, 1);
	}
}

TEST_F(PageAttr, NxOnlyChangeSkipsTheAliases)
{
	ASSERT_EQ(set_memory_x(V, 1), 0);
	EXPECT_EQ(entry(V).val & _PAGE_NX, 0UL);
	EXPECT_EQ(entry(B + (200UL << 20)).level, (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(host_pa.pages_allocated, 0);
}

TEST_F(PageAttr, ImageFrameChangeReachesTheImageMapping)
{
	unsigned long off = 0x300000;

	ASSERT_EQ(_set_memory_uc(B + HOST_IMAGE_PHYS + off, 1), 0);
	entry_info h = entry(img + off);
	EXPECT_EQ(h.level, (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(h.val & _PAGE_PCD, _PAGE_PCD);
	EXPECT_EQ(entry(img + off + PAGE_SIZE).val & _PAGE_PCD, 0UL);
	EXPECT_EQ(entry(B + HOST_IMAGE_PHYS + off).val & _PAGE_PCD, _PAGE_PCD);
}

TEST_F(PageAttr, DirectMapHoleCountsAsOnePageEach)
{
	ASSERT_EQ(set_memory_uc(B + HOST_HOLE, 3), 0);
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_EQ(host_pa.flush_range + host_pa.flush_all, 0);
}

TEST_F(PageAttr, UnmappedAddressOutsideTheDirectMapFails)
{
	unsigned long va = B + 3 * SZ1G + 0x40000;

	EXPECT_EQ(_set_memory_uc(va, 1), -EFAULT);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(strstr(host_last_warning, "CPA: called for zero pte. vaddr = "), nullptr)
		<< host_last_warning;
}

TEST_F(PageAttr, ExecutableWithoutNxSupportIsANoOp)
{
	__supported_pte_mask &= ~_PAGE_NX;
	EXPECT_EQ(set_memory_x(V, 1), 0);
	EXPECT_EQ(set_memory_nx(V, 1), 0);
	EXPECT_EQ(entry(V).val, (200UL << 20) | KERN4K);
	EXPECT_EQ(host_pa.unmap_aliases, 0);
}

/* ------------------------------------------------------ wrappers */

TEST_F(PageAttr, WriteCombiningEndsWithOnlyTheWcBits)
{
	unsigned long addr = B + (100UL << 20) + PAGE_SIZE;

	ASSERT_EQ(set_memory_wc(addr, 1), 0);
	EXPECT_EQ(entry(addr).val & _PAGE_CACHE_MASK, 0x08UL);
	EXPECT_EQ(host_pa.reserved, 1);
	EXPECT_EQ(host_pa.last_reserve_mode, _PAGE_CACHE_MODE_WC);
	EXPECT_EQ(host_pa.freed, 0);

	ASSERT_EQ(set_memory_wb(addr, 1), 0);
	EXPECT_EQ(entry(addr).val & _PAGE_CACHE_MASK, 0UL);
	EXPECT_EQ(host_pa.freed, 1);
}

TEST_F(PageAttr, ReservationFailureChangesNothing)
{
	unsigned long addr = B + (100UL << 20) + PAGE_SIZE;

	host_pa.fail_reserve_at = 1;
	EXPECT_EQ(set_memory_wc(addr, 1), -EBUSY);
	EXPECT_EQ(entry(addr).level, (unsigned int)PG_LEVEL_2M);
	EXPECT_EQ(host_pa.pages_allocated, 0);
	EXPECT_EQ(host_pa.freed, 0);
}

TEST_F(PageAttr, FailedChangeReleasesTheReservation)
{
	host_pa.fail_alloc = true;
	EXPECT_EQ(set_memory_uc(B + (100UL << 20) + PAGE_SIZE, 1), -ENOMEM);
	EXPECT_EQ(host_pa.reserved, 1);
	EXPECT_EQ(host_pa.freed, 1);
	EXPECT_EQ(entry(B + (100UL << 20)).val, (100UL << 20) | LARGE);
}

TEST_F(PageAttr, WriteThroughUsesItsOwnBits)
{
	unsigned long addr = B + (100UL << 20) + PAGE_SIZE;

	ASSERT_EQ(set_memory_wt(addr, 1), 0);
	EXPECT_EQ(entry(addr).val & _PAGE_CACHE_MASK, 0x98UL);
	EXPECT_EQ(host_pa.last_reserve_mode, _PAGE_CACHE_MODE_WT);
}

TEST_F(PageAttr, NotPresentAndBack)
{
	unsigned long addr = B + (100UL << 20) + PAGE_SIZE;

	ASSERT_EQ(set_memory_np(addr, 1), 0);
	entry_info e = entry(addr);
	EXPECT_EQ(e.level, (unsigned int)PG_LEVEL_4K);
	EXPECT_EQ(e.val & (_PAGE_PRESENT | _PAGE_GLOBAL), 0UL);
	/* Still found, with its frame, so that it can come back. */
	EXPECT_EQ(e.val & PTE_PFN_MASK, (100UL << 20) + PAGE_SIZE);
	ASSERT_EQ(change_page_attr_set_clr(&addr, 1, __pgprot(_PAGE_PRESENT), __pgprot(0), 0, 0, nullptr), 0);
	EXPECT_EQ(entry(B + (100UL << 20) + PAGE_SIZE).val, ((100UL << 20) + PAGE_SIZE) | KERN4K);
}

TEST_F(PageAttr, UnalignedStartIsRoundedDownWithOneWarning)
{
	unsigned long page = B + (100UL << 20) + PAGE_SIZE;

	ASSERT_EQ(set_memory_ro(page + 5, 1), 0);
	EXPECT_EQ(entry(page).val & _PAGE_RW, 0UL);
	EXPECT_EQ(host_pa.last_start, page);
	int warnings = host_warn_count;
	EXPECT_LE(warnings, 1);
	ASSERT_EQ(set_memory_rw(page + 7, 1), 0);
	EXPECT_EQ(host_warn_count, warnings);
}

TEST_F(PageAttr, NoMasksAndNoSplitDoNothing)
{
	unsigned long addr = B + (100UL << 20);

	EXPECT_EQ(change_page_attr_set_clr(&addr, 1, __pgprot(0), __pgprot(0), 0, 0, nullptr), 0);
	EXPECT_EQ(host_pa.unmap_aliases, 0);
}

TEST_F(PageAttr, WithoutClflushTheCachingFlushIsWhole)
{
	host_pa.has_clflush = false;
	ASSERT_EQ(set_memory_uc(B + (100UL << 20), 1), 0);
	EXPECT_EQ(host_pa.flush_all, 1);
	EXPECT_EQ(host_pa.last_cache, 1);
	EXPECT_EQ(host_pa.flush_range, 0);
}

TEST_F(PageAttr, AddressArrayForms)
{
	unsigned long addrs[3] = { B + (100UL << 20) + PAGE_SIZE, B + (300UL << 20) + 3, V };

	ASSERT_EQ(set_memory_array_uc(addrs, 3), 0);
	EXPECT_EQ(addrs[1], B + (300UL << 20));	/* rounded down in place */
	for (unsigned long a : addrs)
		EXPECT_EQ(entry(a).val & _PAGE_CACHE_MASK, (unsigned long)_PAGE_PCD) << std::hex << a;
	EXPECT_EQ(host_pa.reserved, 3);
	EXPECT_EQ(host_pa.flush_array, 1);
	EXPECT_EQ(host_pa.last_numpages, 3);
	EXPECT_EQ(host_pa.last_in_flags & CPA_ADDR_ARRAY, CPA_ADDR_ARRAY);
	EXPECT_EQ(host_pa.last_cache, 1);

	ASSERT_EQ(set_memory_array_wb(addrs, 3), 0);
	for (unsigned long a : addrs)
		EXPECT_EQ(entry(a).val & _PAGE_CACHE_MASK, 0UL);
	EXPECT_EQ(host_pa.freed, 3);
}

TEST_F(PageAttr, AddressArrayReservationFailureUndoesTheOthers)
{
	unsigned long addrs[3] = { B + (100UL << 20), B + (110UL << 20), B + (120UL << 20) };

	host_pa.fail_reserve_at = 3;
	EXPECT_EQ(set_memory_array_wc(addrs, 3), -EBUSY);
	EXPECT_EQ(host_pa.freed, 2);
	EXPECT_EQ(host_pa.pages_allocated, 0);
}

TEST_F(PageAttr, PageArrayForms)
{
	static struct page pages[2];
	const unsigned long pfn0 = (200UL << 20) >> PAGE_SHIFT;
	struct page *list[2] = { &pages[0], &pages[1] };

	vmemmap_base = (unsigned long)pages - pfn0 * sizeof(struct page);
	ASSERT_EQ(page_to_pfn(&pages[1]), pfn0 + 1);

	ASSERT_EQ(set_pages_array_wc(list, 2), 0);
	EXPECT_EQ(entry(B + (200UL << 20)).val & _PAGE_CACHE_MASK, 0x08UL);
	EXPECT_EQ(entry(B + (200UL << 20) + PAGE_SIZE).val & _PAGE_CACHE_MASK, 0x08UL);
	EXPECT_EQ(host_pa.reserved, 2);
	EXPECT_EQ(host_pa.last_in_flags & CPA_PAGE_ARRAY, CPA_PAGE_ARRAY);

	ASSERT_EQ(set_pages_array_wb(list, 2), 0);
	EXPECT_EQ(entry(B + (200UL << 20)).val & _PAGE_CACHE_MASK, 0UL);
	EXPECT_EQ(host_pa.freed, 2);

	/* A failure of any kind is EINVAL, and the reservations go again. */
	host_pa_clear_counts();
	host_pa.fail_reserve_at = 2;
	EXPECT_EQ(set_pages_array_uc(list, 2), -EINVAL);
	EXPECT_EQ(host_pa.freed, 1);
}

/* ------------------------------------------------------ statistics */

TEST_F(PageAttr, MeminfoLines)
{
	direct_pages_count[PG_LEVEL_4K] = 3;
	direct_pages_count[PG_LEVEL_2M] = 2;
	direct_pages_count[PG_LEVEL_1G] = 1;
	arch_report_meminfo(nullptr);
	EXPECT_EQ(host_seq_text, "DirectMap4k:          12 kB\n"
				 "DirectMap2M:        4096 kB\n"
				 "DirectMap1G:     1048576 kB\n");

	host_seq_text.clear();
	direct_gbpages = 0;
	arch_report_meminfo(nullptr);
	EXPECT_EQ(host_seq_text, "DirectMap4k:          12 kB\n"
				 "DirectMap2M:        4096 kB\n");
}

TEST_F(PageAttr, UpdatePageCountIsSigned)
{
	update_page_count(PG_LEVEL_2M, -3);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 508UL);
	update_page_count(PG_LEVEL_4K, 7);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], 7UL);
}

} // namespace
