/*
 * Page-block isolation and contiguous ranges.
 *
 * Taking a range of frames away from the allocator starts by marking its
 * 512-page blocks MIGRATE_ISOLATE: their free pages move to the isolate
 * lists, where no allocation looks, and pages freed later land there too.
 * Used pages are then migrated away, the range is checked to be entirely
 * free, and the pages are taken.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/compaction.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/hugetlb.h>
#include <kovra/memory.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/notifier.h>
#include <kovra/page-isolation.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

/* Contiguous ranges are widened to whole largest buddies, so that no merge
 * joins an isolated block with a non-isolated one. */
#define CONTIG_ALIGN (1UL << (MAX_ORDER - 1))

bool has_unmovable_pages(struct zone *zone, struct page *page, int count,
			 bool skip_hwpoisoned_pages)
{
	unsigned long pfn, iter, found;
	int mt;

	if (zone_idx(zone) == ZONE_MOVABLE)
		return false;
	mt = get_pageblock_migratetype(page);
	if (mt == MIGRATE_MOVABLE)
		return false;

	pfn = page_to_pfn(page);
	for (found = 0, iter = 0; iter < pageblock_nr_pages; iter++) {
		unsigned long check = pfn + iter;
		struct page *cur = pfn_to_page(check);

		/* A pool huge page can be migrated: skip it whole. */
		if (PageHead(cur) && PageHuge(cur)) {
			iter = round_up(iter + 1, 1UL << compound_order(cur)) - 1;
			continue;
		}
		if (!page_ref_count(cur)) {
			if (PageBuddy(cur))
				iter += (1UL << page_order(cur)) - 1;
			continue;
		}
		if (skip_hwpoisoned_pages && PageHWPoison(cur))
			continue;
		if (PageLRU(compound_head(cur)))
			continue;
		if (++found > (unsigned long)count)
			return true;
	}
	return false;
}

bool is_pageblock_removable_nolock(struct page *page)
{
	struct zone *zone;
	unsigned long pfn;

	if (!node_online(page_to_nid(page)))
		return false;
	zone = page_zone(page);
	pfn = page_to_pfn(page);
	if (!zone_spans_pfn(zone, pfn))
		return false;
	return !has_unmovable_pages(zone, page, 0, true);
}

static int set_migratetype_isolate(struct page *page, bool skip_hwpoisoned_pages)
	__no_thread_safety_analysis
{
	struct zone *zone = page_zone(page);
	struct memory_isolate_notify arg;
	unsigned long flags, pfn;
	int notifier_ret;
	int ret = -EBUSY;

	spin_lock_irqsave(&zone->lock, flags);
	pfn = page_to_pfn(page);
	arg.start_pfn = pfn;
	arg.nr_pages = pageblock_nr_pages;
	arg.pages_found = 0;

	/* A balloon driver may own pages of the block it can give up. */
	notifier_ret = memory_isolate_notify(MEM_ISOLATE_COUNT, &arg);
	notifier_ret = notifier_to_errno(notifier_ret);
	if (notifier_ret)
		goto out;
	if (!has_unmovable_pages(zone, page, (int)arg.pages_found, skip_hwpoisoned_pages))
		ret = 0;
out:
	if (!ret) {
		int nr_pages;

		set_pageblock_migratetype(page, MIGRATE_ISOLATE);
		zone->nr_isolate_pageblock++;
		nr_pages = move_freepages_block(zone, page, MIGRATE_ISOLATE);
		__mod_zone_page_state(zone, NR_FREE_PAGES, -nr_pages);
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	if (!ret)
		drain_all_pages(zone);
	return ret;
}

static void unset_migratetype_isolate(struct page *page, int migratetype)
	__no_thread_safety_analysis
{
	struct zone *zone = page_zone(page);
	unsigned long flags;
	struct page *isolated_page = nullptr;
	unsigned int order = 0;

	spin_lock_irqsave(&zone->lock, flags);
	if (!is_migrate_isolate(get_pageblock_migratetype(page)))
		goto out;

	/* Isolated blocks do not merge: a free block of order 9 or more may
	 * sit unmerged beside a free buddy.  Take it out and free it again
	 * once the block is back in normal use, so that it merges. */
	if (PageBuddy(page)) {
		order = page_order(page);
		if (order >= pageblock_order) {
			unsigned long pfn = page_to_pfn(page);
			unsigned long buddy_idx = __find_buddy_index(pfn, order);
			struct page *buddy = page + (buddy_idx - pfn);

			if (pfn_valid(page_to_pfn(buddy)) &&
			    !is_migrate_isolate(get_pageblock_migratetype(buddy))) {
				__isolate_free_page(page, order);
				isolated_page = page;
			}
		}
	}
	if (!isolated_page) {
		int nr_pages = move_freepages_block(zone, page, migratetype);

		__mod_zone_page_state(zone, NR_FREE_PAGES, nr_pages);
	}
	set_pageblock_migratetype(page, migratetype);
	zone->nr_isolate_pageblock--;
out:
	spin_unlock_irqrestore(&zone->lock, flags);
	if (isolated_page) {
		post_alloc_hook(page, order, __GFP_MOVABLE);
		__free_pages(page, order);
	}
}

/* The first valid page of [pfn, pfn + nr_pages). */
static struct page *__first_valid_page(unsigned long pfn, unsigned long nr_pages)
{
	for (unsigned long i = 0; i < nr_pages; i++)
		if (pfn_valid(pfn + i))
			return pfn_to_page(pfn + i);
	return nullptr;
}

int start_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn, int migratetype,
			     bool skip_hwpoisoned_pages)
{
	unsigned long pfn, undo_pfn;
	struct page *page;

	BUG_ON(start_pfn & (pageblock_nr_pages - 1));
	BUG_ON(end_pfn & (pageblock_nr_pages - 1));

	for (pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		page = __first_valid_page(pfn, pageblock_nr_pages);
		if (page && set_migratetype_isolate(page, skip_hwpoisoned_pages)) {
			undo_pfn = pfn;
			goto undo;
		}
	}
	return 0;
undo:
	for (pfn = start_pfn; pfn < undo_pfn; pfn += pageblock_nr_pages) {
		page = __first_valid_page(pfn, pageblock_nr_pages);
		if (page)
			unset_migratetype_isolate(page, migratetype);
	}
	return -EBUSY;
}

int undo_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn, int migratetype)
{
	BUG_ON(start_pfn & (pageblock_nr_pages - 1));
	BUG_ON(end_pfn & (pageblock_nr_pages - 1));

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		struct page *page = __first_valid_page(pfn, pageblock_nr_pages);

		if (!page || !is_migrate_isolate(get_pageblock_migratetype(page)))
			continue;
		unset_migratetype_isolate(page, migratetype);
	}
	return 0;
}

/* How far the range is free: the frame where the walk stopped. */
static unsigned long __test_page_isolated_in_pageblock(unsigned long pfn, unsigned long end_pfn,
						       bool skip_hwpoisoned_pages)
{
	while (pfn < end_pfn) {
		struct page *page;

		if (!pfn_valid(pfn)) {
			pfn++;
			continue;
		}
		page = pfn_to_page(pfn);
		if (PageBuddy(page))
			pfn += 1UL << page_order(page);
		else if (skip_hwpoisoned_pages && PageHWPoison(page))
			pfn++;
		else
			break;
	}
	return pfn;
}

int test_pages_isolated(unsigned long start_pfn, unsigned long end_pfn, bool skip_hwpoisoned_pages)
	__no_thread_safety_analysis
{
	unsigned long pfn, flags;
	struct page *page;
	struct zone *zone;

	/* Every block must be isolated, and the range must not be empty. */
	for (pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		page = __first_valid_page(pfn, pageblock_nr_pages);
		if (page && !is_migrate_isolate(get_pageblock_migratetype(page)))
			break;
	}
	page = __first_valid_page(start_pfn, end_pfn - start_pfn);
	if (start_pfn >= end_pfn || pfn < end_pfn || !page)
		return -EBUSY;

	zone = page_zone(page);
	spin_lock_irqsave(&zone->lock, flags);
	pfn = __test_page_isolated_in_pageblock(start_pfn, end_pfn, skip_hwpoisoned_pages);
	spin_unlock_irqrestore(&zone->lock, flags);
	return pfn < end_pfn ? -EBUSY : 0;
}

struct page *alloc_migrate_target(struct page *page, unsigned long private_, int **resultp)
{
	/* Pool huge pages have no allocator to move into yet: they stay. */
	if (PageHuge(page))
		return nullptr;
	return alloc_page(GFP_USER | __GFP_MOVABLE);
}

/* Moves the used pages of [start, end) elsewhere. */
static int __alloc_contig_migrate_range(struct compact_control *cc, unsigned long start,
					unsigned long end)
{
	unsigned long nr_reclaimed;
	unsigned long pfn = start;
	unsigned int tries = 0;
	int ret = 0;

	migrate_prep();

	while (pfn < end || !list_empty(&cc->migratepages)) {
		if (fatal_signal_pending(get_current())) {
			ret = -EINTR;
			break;
		}
		if (list_empty(&cc->migratepages)) {
			cc->nr_migratepages = 0;
			pfn = isolate_migratepages_range(cc, pfn, end);
			if (!pfn) {
				ret = -EINTR;
				break;
			}
			tries = 0;
		} else if (++tries == 5) {
			ret = ret < 0 ? ret : -EBUSY;
			break;
		}

		nr_reclaimed = reclaim_clean_pages_from_list(cc->zone, &cc->migratepages);
		cc->nr_migratepages -= nr_reclaimed;

		ret = migrate_pages(&cc->migratepages, alloc_migrate_target, nullptr, 0, cc->mode,
				    MR_CMA);
	}
	if (ret < 0) {
		putback_movable_pages(&cc->migratepages);
		return ret;
	}
	return 0;
}

int alloc_contig_range(unsigned long start, unsigned long end, int migratetype)
{
	unsigned long outer_start, outer_end;
	unsigned int order;
	int ret = 0;
	struct compact_control cc = {};

	cc.nr_migratepages = 0;
	cc.order = -1;
	cc.zone = page_zone(pfn_to_page(start));
	cc.mode = MIGRATE_SYNC;
	cc.ignore_skip_hint = true;
	INIT_LIST_HEAD(&cc.migratepages);
	INIT_LIST_HEAD(&cc.freepages);

	ret = start_isolate_page_range(round_down(start, CONTIG_ALIGN), round_up(end, CONTIG_ALIGN),
				       migratetype, false);
	if (ret)
		return ret;

	/* A busy page is reported by the check below. */
	ret = __alloc_contig_migrate_range(&cc, start, end);
	if (ret && ret != -EBUSY)
		goto done;

	lru_add_drain_all();
	drain_all_pages(cc.zone);

	/* The free block holding start may begin below it. */
	order = 0;
	outer_start = start;
	while (!PageBuddy(pfn_to_page(outer_start))) {
		if (++order >= MAX_ORDER) {
			outer_start = start;
			break;
		}
		outer_start &= ~0UL << order;
	}
	if (outer_start != start) {
		order = page_order(pfn_to_page(outer_start));
		/* A buddy that ends at or before start does not cover it. */
		if (outer_start + (1UL << order) <= start)
			outer_start = start;
	}

	if (test_pages_isolated(outer_start, end, false)) {
		pr_info("%s: [%lx, %lx) PFNs busy\n", "alloc_contig_range", outer_start, end);
		ret = -EBUSY;
		goto done;
	}

	outer_end = isolate_freepages_range(&cc, outer_start, end);
	if (!outer_end) {
		ret = -EBUSY;
		goto done;
	}
	ret = 0;

	if (start != outer_start)
		free_contig_range(outer_start, start - outer_start);
	if (end != outer_end)
		free_contig_range(end, outer_end - end);

done:
	undo_isolate_page_range(round_down(start, CONTIG_ALIGN), round_up(end, CONTIG_ALIGN),
				migratetype);
	return ret;
}

void free_contig_range(unsigned long pfn, unsigned long nr_pages)
{
	unsigned long count = 0;

	for (; nr_pages--; pfn++) {
		struct page *page = pfn_to_page(pfn);

		count += page_count(page) != 1;
		__free_page(page);
	}
	WARN(count != 0, "%lu pages are still in use!\n", count);
}

void __offline_isolated_pages(unsigned long start_pfn, unsigned long end_pfn)
	__no_thread_safety_analysis
{
	struct page *page;
	struct zone *zone;
	unsigned long pfn, flags;

	for (pfn = start_pfn; pfn < end_pfn; pfn++)
		if (pfn_valid(pfn))
			break;
	if (pfn == end_pfn)
		return;
	zone = page_zone(pfn_to_page(pfn));
	spin_lock_irqsave(&zone->lock, flags);
	while (pfn < end_pfn) {
		unsigned int order;

		if (!pfn_valid(pfn)) {
			pfn++;
			continue;
		}
		page = pfn_to_page(pfn);
		/* A poisoned page left behind is never handed out again. */
		if (!PageBuddy(page) && PageHWPoison(page)) {
			pfn++;
			SetPageReserved(page);
			continue;
		}
		BUG_ON(page_count(page));
		BUG_ON(!PageBuddy(page));
		order = page_order(page);
		list_del(&page->lru);
		rmv_page_order(page);
		zone->free_area[order].nr_free--;
		for (unsigned long i = 0; i < (1UL << order); i++)
			SetPageReserved(page + i);
		pfn += 1UL << order;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

KOVRA_END_DECLS
