/* Page-block isolation and contiguous ranges on the live allocator: a
 * failed isolation restores the blocks it had marked, an empty range is
 * never "isolated", and a contiguous allocation inside a free order-10
 * block takes the block and gives the rest back. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/page-isolation.h>
#include <kovra/vmstat.h>

KOVRA_BEGIN_DECLS

#define KPI_ORDER 10
#define KPI_PAGES (1UL << KPI_ORDER)

KSELFTEST(page_isolation_unmovable_second_block_restores_the_first)
{
	/* Movable blocks, but not the movable zone ("movablecore="), where
	 * every page counts as movable whatever its block says. */
	struct page *page = alloc_pages(GFP_USER | __GFP_MOVABLE, KPI_ORDER);

	if (!page) {
		KT_SKIP("no free order-10 block");
		return;
	}
	/* Every page in use on its own, none on an LRU list. */
	split_page(page, KPI_ORDER);
	unsigned long pfn = page_to_pfn(page);
	struct page *second = page + pageblock_nr_pages;
	struct zone *zone = page_zone(page);
	unsigned long isolated_blocks = zone->nr_isolate_pageblock;
	int first_type = get_pageblock_migratetype(page);
	int second_type = get_pageblock_migratetype(second);

	/* The pages are in use and on no LRU list: in a block that is not
	 * movable they count as unmovable. */
	set_pageblock_migratetype(second, MIGRATE_UNMOVABLE);
	KT_EXPECT_EQ(start_isolate_page_range(pfn, pfn + KPI_PAGES, MIGRATE_MOVABLE, false), -EBUSY);
	KT_EXPECT_EQ(get_pageblock_migratetype(page), first_type);
	KT_EXPECT_EQ(get_pageblock_migratetype(second), MIGRATE_UNMOVABLE);
	KT_EXPECT_EQ(zone->nr_isolate_pageblock, isolated_blocks);

	/* The first block alone isolates, and comes back. */
	KT_EXPECT_EQ(start_isolate_page_range(pfn, pfn + pageblock_nr_pages, first_type, false), 0);
	KT_EXPECT_EQ(get_pageblock_migratetype(page), MIGRATE_ISOLATE);
	KT_EXPECT_EQ(zone->nr_isolate_pageblock, isolated_blocks + 1);
	/* In use, so not free: the check says busy. */
	KT_EXPECT_EQ(test_pages_isolated(pfn, pfn + pageblock_nr_pages, false), -EBUSY);
	KT_EXPECT_EQ(undo_isolate_page_range(pfn, pfn + pageblock_nr_pages, first_type), 0);
	KT_EXPECT_EQ(get_pageblock_migratetype(page), first_type);
	KT_EXPECT_EQ(zone->nr_isolate_pageblock, isolated_blocks);

	set_pageblock_migratetype(second, second_type);
	for (unsigned long i = 0; i < KPI_PAGES; i++)
		__free_page(page + i);
}

KSELFTEST(page_isolation_empty_range_is_busy)
{
	struct page *page = alloc_page(GFP_KERNEL);

	if (!KT_EXPECT(page))
		return;
	unsigned long pfn = page_to_pfn(page) & ~(pageblock_nr_pages - 1);

	KT_EXPECT_EQ(test_pages_isolated(pfn, pfn, false), -EBUSY);
	/* A block that is not isolated is busy too. */
	KT_EXPECT_EQ(test_pages_isolated(pfn, pfn + pageblock_nr_pages, false), -EBUSY);
	__free_page(page);
}

KSELFTEST(page_isolation_contig_range_inside_a_free_block)
{
	struct page *page = alloc_pages(GFP_HIGHUSER_MOVABLE, KPI_ORDER);

	if (!page) {
		KT_SKIP("no free order-10 block");
		return;
	}
	unsigned long base = page_to_pfn(page);
	struct zone *zone = page_zone(page);

	/* Back to the free lists as one order-10 block. */
	__free_pages(page, KPI_ORDER);
	KT_EXPECT(PageBuddy(page));

	int ret = alloc_contig_range(base + 200, base + 300, MIGRATE_MOVABLE);
	KT_EXPECT_EQ(ret, 0);
	if (ret)
		return;
	unsigned long taken = 0, free_below = 0, free_above = 0;
	for (unsigned long pfn = base; pfn < base + KPI_PAGES; pfn++) {
		struct page *p = pfn_to_page(pfn);

		if (pfn >= base + 200 && pfn < base + 300)
			taken += page_count(p) == 1 && !is_free_buddy_page(p);
		else if (pfn < base + 200)
			free_below += is_free_buddy_page(p);
		else
			free_above += is_free_buddy_page(p);
	}
	KT_EXPECT_EQ(taken, 100UL);
	KT_EXPECT_EQ(free_below, 200UL);
	KT_EXPECT_EQ(free_above, KPI_PAGES - 300);
	KT_EXPECT_EQ(get_pageblock_migratetype(page), MIGRATE_MOVABLE);
	KT_EXPECT_EQ(get_pageblock_migratetype(page + pageblock_nr_pages), MIGRATE_MOVABLE);
	KT_EXPECT_EQ(zone->nr_isolate_pageblock, 0UL);

	/* Given back, the range is free again once the per-CPU lists are. */
	free_contig_range(base + 200, 100);
	drain_all_pages(zone);
	unsigned long free_now = 0;
	for (unsigned long pfn = base; pfn < base + KPI_PAGES; pfn++)
		free_now += is_free_buddy_page(pfn_to_page(pfn));
	KT_EXPECT_EQ(free_now, KPI_PAGES);
}

KOVRA_END_DECLS
