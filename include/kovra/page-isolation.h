/* Page-block isolation and contiguous ranges of frames. */
#ifndef KOVRA_PAGE_ISOLATION_H
#define KOVRA_PAGE_ISOLATION_H

#include <kovra/types.h>

struct page;
struct zone;

KOVRA_BEGIN_DECLS
/* Marks the 512-page blocks of [start_pfn, end_pfn) isolated: 0, or
 * -EBUSY with the blocks already marked restored.  Both bounds are block
 * aligned. */
int start_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn, int migratetype,
			     bool skip_hwpoisoned_pages);
/* Gives every isolated block of the range back its migratetype. */
int undo_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn, int migratetype);
/* 0 when every block is isolated and every frame free, else -EBUSY. */
int test_pages_isolated(unsigned long start_pfn, unsigned long end_pfn, bool skip_hwpoisoned_pages);
/* The migration target for a page leaving an isolated range. */
struct page *alloc_migrate_target(struct page *page, unsigned long private_, int **resultp);
/* Takes [start, end) out of the allocator: 0 or a negative error. */
int alloc_contig_range(unsigned long start, unsigned long end, int migratetype);
void free_contig_range(unsigned long pfn, unsigned long nr_pages);
/* Removes the free blocks of an isolated, fully free range for good. */
void __offline_isolated_pages(unsigned long start_pfn, unsigned long end_pfn);
/* Whether more than count pages of the block cannot be moved. */
bool has_unmovable_pages(struct zone *zone, struct page *page, int count,
			 bool skip_hwpoisoned_pages);
bool is_pageblock_removable_nolock(struct page *page);
KOVRA_END_DECLS

#endif
