/*
 * Memory compaction.
 *
 * In one zone two scanners run towards each other: the migration scanner
 * collects movable in-use pages from the low end, the free scanner free
 * pages from the high end, and the first are migrated into the second, so
 * that free space gathers at the bottom and merges into large blocks.
 * Per zone the scanners' positions, the blocks that recently yielded
 * nothing (skip bits) and recent failures per order (deferral) are kept,
 * so that repeated attempts cost little.
 *
 * Runs start from a failing allocation (direct compaction), from the
 * per-node kcompactd threads kswapd wakes, and from
 * /proc/sys/vm/compact_memory.
 *
 * The movable-page protocol lives here too: a driver's page whose mapping
 * word carries the movable mark can be isolated, migrated and put back
 * through the operations of that mapping, like an LRU page.
 */
#include <kovra/kernel.h>
#include <kovra/backing-dev.h>
#include <kovra/bug.h>
#include <kovra/compaction.h>
#include <kovra/device.h>
#include <kovra/node.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/freezer.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kthread.h>
#include <kovra/memcontrol.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/mmzone.h>
#include <kovra/notifier.h>
#include <kovra/pagemap.h>
#include <kovra/preempt.h>
#include <kovra/smp.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/wait.h>
#include "internal.h"
#include "vmscan.h"

KOVRA_BEGIN_DECLS

/* ---- the movable-page protocol ---- */

bool PageMovable(struct page *page)
{
	struct address_space *mapping;

	if (!__PageMovable(page))
		return false;
	mapping = page_movable_mapping(page);
	return mapping && mapping->a_ops && mapping->a_ops->isolate_page;
}
EXPORT_SYMBOL(PageMovable);

void __SetPageMovable(struct page *page, struct address_space *mapping)
{
	page->mapping = (struct address_space *)((unsigned long)mapping | PAGE_MAPPING_MOVABLE);
}
EXPORT_SYMBOL(__SetPageMovable);

void __ClearPageMovable(struct page *page)
{
	/* The page stays recognisably movable, without a driver. */
	page->mapping = (struct address_space *)((unsigned long)page->mapping & PAGE_MAPPING_MOVABLE);
}
EXPORT_SYMBOL(__ClearPageMovable);

/* ---- settings ---- */

int sysctl_compact_memory;
int sysctl_extfrag_threshold = 500;
int sysctl_compact_unevictable_allowed = 1;

#define COMPACT_CLUSTER_MAX SWAP_CLUSTER_MAX
/* Deferral skips at most 63 requests in a row. */
#define COMPACT_MAX_DEFER_SHIFT 6

static inline bool is_via_compact_memory(int order)
{
	return order == -1;
}

static inline unsigned long pageblock_start_pfn(unsigned long pfn)
{
	return pfn & ~(pageblock_nr_pages - 1);
}

static inline unsigned long pageblock_end_pfn(unsigned long pfn)
{
	return ALIGN(pfn + 1, pageblock_nr_pages);
}

static inline unsigned long block_start_pfn(unsigned long pfn, unsigned int order)
{
	return pfn & ~((1UL << order) - 1);
}

static inline unsigned long block_end_pfn(unsigned long pfn, unsigned int order)
{
	return ALIGN(pfn + 1, 1UL << order);
}

/* Free pages needed beyond the watermark to migrate into. */
static inline unsigned long compact_gap(unsigned int order)
{
	return 2UL << order;
}

static inline void count_compact_events(enum vm_event_item item, long delta)
{
	count_vm_events(item, delta);
}

static struct page *pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn,
					  struct zone *zone)
{
	if (zone->contiguous)
		return pfn_to_page(start_pfn);
	return __pageblock_pfn_to_page(start_pfn, end_pfn, zone);
}

static unsigned long release_freepages(struct list_head *freelist)
{
	struct page *page, *next;
	unsigned long high_pfn = 0;

	list_for_each_entry_safe(page, next, freelist, lru) {
		unsigned long pfn = page_to_pfn(page);

		list_del(&page->lru);
		__free_page(page);
		if (pfn > high_pfn)
			high_pfn = pfn;
	}
	return high_pfn;
}

/* Isolated free blocks become order-0 pages ready for use. */
static void map_pages(struct list_head *list)
{
	struct page *page, *next;
	LIST_HEAD(tmp_list);

	list_for_each_entry_safe(page, next, list, lru) {
		unsigned int order = (unsigned int)page_private(page);
		unsigned long nr_pages = 1UL << order;

		list_del(&page->lru);
		post_alloc_hook(page, order, __GFP_MOVABLE);
		if (order)
			split_page(page, order);
		for (unsigned long i = 0; i < nr_pages; i++) {
			list_add(&page->lru, &tmp_list);
			page++;
		}
	}
	list_splice(&tmp_list, list);
}

/* ---- deferral ---- */

void defer_compaction(struct zone *zone, int order)
{
	zone->compact_considered = 0;
	zone->compact_defer_shift++;
	if (order < zone->compact_order_failed)
		zone->compact_order_failed = order;
	if (zone->compact_defer_shift > COMPACT_MAX_DEFER_SHIFT)
		zone->compact_defer_shift = COMPACT_MAX_DEFER_SHIFT;
}

bool compaction_deferred(struct zone *zone, int order)
{
	unsigned long defer_limit = 1UL << zone->compact_defer_shift;

	if (order < zone->compact_order_failed)
		return false;
	if (++zone->compact_considered > defer_limit)
		zone->compact_considered = (unsigned int)defer_limit;
	return zone->compact_considered < defer_limit;
}

void compaction_defer_reset(struct zone *zone, int order, bool alloc_success)
{
	if (alloc_success) {
		zone->compact_considered = 0;
		zone->compact_defer_shift = 0;
	}
	if (order >= zone->compact_order_failed)
		zone->compact_order_failed = order + 1;
}

bool compaction_restarting(struct zone *zone, int order)
{
	if (order < zone->compact_order_failed)
		return false;
	return zone->compact_defer_shift == COMPACT_MAX_DEFER_SHIFT &&
	       zone->compact_considered >= 1UL << COMPACT_MAX_DEFER_SHIFT;
}

/* ---- skip bits and cached positions ---- */

static inline bool get_pageblock_skip(struct page *page)
{
	return __get_pfnblock_flags_mask(page_to_pfn(page), PB_migrate_skip, 1);
}

static inline void set_pageblock_skip(struct page *page, bool skip)
{
	set_pfnblock_flags_mask(page, skip, page_to_pfn(page), PB_migrate_skip, 1);
}

static inline bool isolation_suitable(struct compact_control *cc, struct page *page)
{
	return cc->ignore_skip_hint || !get_pageblock_skip(page);
}

static void reset_cached_positions(struct zone *zone)
{
	zone->compact_cached_migrate_pfn[0] = zone->zone_start_pfn;
	zone->compact_cached_migrate_pfn[1] = zone->zone_start_pfn;
	zone->compact_cached_free_pfn = pageblock_start_pfn(zone_end_pfn(zone) - 1);
}

static void __reset_isolation_suitable(struct zone *zone)
{
	unsigned long end_pfn = zone_end_pfn(zone);

	zone->compact_blockskip_flush = false;
	for (unsigned long pfn = zone->zone_start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		struct page *page;

		cond_resched();
		if (!pfn_valid(pfn))
			continue;
		page = pfn_to_page(pfn);
		if (zone != page_zone(page))
			continue;
		set_pageblock_skip(page, false);
	}
	reset_cached_positions(zone);
}

void reset_isolation_suitable(pg_data_t *pgdat)
{
	for (int zoneid = 0; zoneid < MAX_NR_ZONES; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];

		if (!populated_zone(zone))
			continue;
		if (zone->compact_blockskip_flush)
			__reset_isolation_suitable(zone);
	}
}

/* A block that yielded nothing is skipped until the hints are reset. */
static void update_pageblock_skip(struct compact_control *cc, struct page *page,
				  unsigned long nr_isolated, bool migrate_scanner)
{
	struct zone *zone = cc->zone;
	unsigned long pfn;

	if (cc->ignore_skip_hint || !page || nr_isolated)
		return;
	set_pageblock_skip(page, true);
	pfn = page_to_pfn(page);
	if (migrate_scanner) {
		if (pfn > zone->compact_cached_migrate_pfn[0])
			zone->compact_cached_migrate_pfn[0] = pfn;
		if (cc->mode != MIGRATE_ASYNC && pfn > zone->compact_cached_migrate_pfn[1])
			zone->compact_cached_migrate_pfn[1] = pfn;
	} else if (pfn < zone->compact_cached_free_pfn) {
		zone->compact_cached_free_pfn = pfn;
	}
}

/* ---- locking: async runs only try, and give up on contention ---- */

static bool compact_trylock_irqsave(spinlock_t *lock, unsigned long *flags,
				    struct compact_control *cc) __no_thread_safety_analysis
{
	if (cc->mode == MIGRATE_ASYNC) {
		if (!spin_trylock_irqsave(lock, *flags)) {
			cc->contended = true;
			return false;
		}
	} else {
		spin_lock_irqsave(lock, *flags);
	}
	return true;
}

static bool compact_should_abort(struct compact_control *cc)
{
	if (need_resched()) {
		if (cc->mode == MIGRATE_ASYNC) {
			cc->contended = true;
			return true;
		}
		cond_resched();
	}
	return false;
}

static bool compact_unlock_should_abort(spinlock_t *lock, unsigned long flags, bool *locked,
					struct compact_control *cc) __no_thread_safety_analysis
{
	if (*locked) {
		spin_unlock_irqrestore(lock, flags);
		*locked = false;
	}
	if (fatal_signal_pending(get_current())) {
		cc->contended = true;
		return true;
	}
	return compact_should_abort(cc);
}

/* ---- the scanners ---- */

/* The end of one block's scan: a block scanned whole that yielded nothing
 * is skipped next time. */
static void finish_block_scan(struct compact_control *cc, struct page *valid_page, bool whole,
			      unsigned long nr_scanned, unsigned long nr_isolated, bool migrate_scanner)
{
	if (whole)
		update_pageblock_skip(cc, valid_page, nr_isolated, migrate_scanner);
	count_compact_events(migrate_scanner ? COMPACTMIGRATE_SCANNED : COMPACTFREE_SCANNED,
			     (long)nr_scanned);
	if (nr_isolated)
		count_compact_events(COMPACTISOLATED, (long)nr_isolated);
}

static unsigned long isolate_freepages_block(struct compact_control *cc, unsigned long *start_pfn,
					     unsigned long end_pfn, struct list_head *freelist,
					     bool strict) __no_thread_safety_analysis
{
	unsigned long nr_scanned = 0, total_isolated = 0;
	struct page *valid_page = nullptr;
	unsigned long flags = 0;
	bool locked = false;
	unsigned long blockpfn = *start_pfn;

	for (; blockpfn < end_pfn; blockpfn++) {
		struct page *page;
		unsigned long isolated;
		unsigned int order;

		if (!(blockpfn % COMPACT_CLUSTER_MAX) &&
		    compact_unlock_should_abort(&cc->zone->lock, flags, &locked, cc))
			break;
		nr_scanned++;
		page = pfn_to_page(blockpfn);
		if (!valid_page)
			valid_page = page;

		if (PageCompound(page)) {
			unsigned int comp_order = compound_order(page);

			if (comp_order < MAX_ORDER)
				blockpfn += (1UL << comp_order) - 1;
			goto isolate_fail;
		}
		if (!PageBuddy(page))
			goto isolate_fail;
		if (!locked) {
			locked = compact_trylock_irqsave(&cc->zone->lock, &flags, cc);
			if (!locked)
				break;
			if (!PageBuddy(page))
				goto isolate_fail;
		}
		order = page_order(page);
		isolated = (unsigned long)__isolate_free_page(page, order);
		if (!isolated)
			break;
		set_page_private(page, order);
		total_isolated += isolated;
		cc->nr_freepages += isolated;
		list_add_tail(&page->lru, freelist);
		if (!strict && cc->nr_migratepages <= cc->nr_freepages) {
			blockpfn += isolated;
			break;
		}
		blockpfn += isolated - 1;
		continue;
isolate_fail:
		if (strict)
			break;
	}

	if (locked)
		spin_unlock_irqrestore(&cc->zone->lock, flags);
	if (blockpfn > end_pfn)
		blockpfn = end_pfn;
	*start_pfn = blockpfn;
	if (strict && blockpfn < end_pfn)
		total_isolated = 0;
	finish_block_scan(cc, valid_page, blockpfn == end_pfn, nr_scanned, total_isolated, false);
	return total_isolated;
}

unsigned long isolate_freepages_range(struct compact_control *cc, unsigned long start_pfn,
				      unsigned long end_pfn)
{
	unsigned long isolated, pfn, block_start, block_end;
	LIST_HEAD(freelist);

	pfn = start_pfn;
	block_start = pageblock_start_pfn(pfn);
	if (block_start < cc->zone->zone_start_pfn)
		block_start = cc->zone->zone_start_pfn;
	block_end = pageblock_end_pfn(pfn);

	for (; pfn < end_pfn;
	     pfn += isolated, block_start = block_end, block_end += pageblock_nr_pages) {
		unsigned long isolate_start_pfn = pfn;

		block_end = min(block_end, end_pfn);
		/* A large buddy carried pfn past this block. */
		if (pfn >= block_end) {
			block_start = pageblock_start_pfn(pfn);
			block_end = min(pageblock_end_pfn(pfn), end_pfn);
		}
		if (!pageblock_pfn_to_page(block_start, block_end, cc->zone))
			break;
		isolated = isolate_freepages_block(cc, &isolate_start_pfn, block_end, &freelist, true);
		if (!isolated)
			break;
	}

	map_pages(&freelist);
	if (pfn < end_pfn) {
		release_freepages(&freelist);
		return 0;
	}
	return pfn;
}

static bool suitable_migration_target(struct compact_control *cc, struct page *page)
{
	if (cc->ignore_block_suitable)
		return true;
	/* A whole free block is worth more as it is. */
	if (PageBuddy(page) && READ_ONCE(page->private_) >= pageblock_order)
		return false;
	return get_pageblock_migratetype(page) == MIGRATE_MOVABLE;
}

static void isolate_freepages(struct compact_control *cc)
{
	struct zone *zone = cc->zone;
	struct list_head *freelist = &cc->freepages;
	unsigned long isolate_start_pfn = cc->free_pfn;
	unsigned long block_start = pageblock_start_pfn(cc->free_pfn);
	unsigned long block_end = min(block_start + pageblock_nr_pages, zone_end_pfn(zone));
	unsigned long low_pfn = pageblock_end_pfn(cc->migrate_pfn);

	for (; block_start >= low_pfn; block_end = block_start, block_start -= pageblock_nr_pages,
				       isolate_start_pfn = block_start) {
		struct page *page;

		if (!(block_start % (COMPACT_CLUSTER_MAX * pageblock_nr_pages)) &&
		    compact_should_abort(cc))
			break;
		page = pageblock_pfn_to_page(block_start, block_end, zone);
		if (!page)
			continue;
		if (!suitable_migration_target(cc, page))
			continue;
		if (!isolation_suitable(cc, page))
			continue;

		isolate_freepages_block(cc, &isolate_start_pfn, block_end, freelist, false);

		if (cc->nr_freepages >= cc->nr_migratepages || cc->contended) {
			/* Resume at the block below when this one is done. */
			if (isolate_start_pfn >= block_end)
				isolate_start_pfn = block_start - pageblock_nr_pages;
			break;
		} else if (isolate_start_pfn < block_end) {
			/* The scan stopped early: the lock was contended. */
			break;
		}
	}
	map_pages(freelist);
	cc->free_pfn = isolate_start_pfn;
}

static struct page *compaction_alloc(struct page *migratepage, unsigned long data, int **result)
{
	struct compact_control *cc = (struct compact_control *)data;
	struct page *freepage;

	if (list_empty(&cc->freepages)) {
		if (!cc->contended)
			isolate_freepages(cc);
		if (list_empty(&cc->freepages))
			return nullptr;
	}
	freepage = list_entry(cc->freepages.next, struct page, lru);
	list_del(&freepage->lru);
	cc->nr_freepages--;
	return freepage;
}

static void compaction_free(struct page *page, unsigned long data)
{
	struct compact_control *cc = (struct compact_control *)data;

	list_add(&page->lru, &cc->freepages);
	cc->nr_freepages++;
}

/* ---- the migration scanner ---- */

static bool too_many_isolated(struct zone *zone)
{
	pg_data_t *pgdat = zone->zone_pgdat;
	unsigned long active = node_page_state(pgdat, NR_ACTIVE_FILE) + node_page_state(pgdat, NR_ACTIVE_ANON);
	unsigned long inactive = node_page_state(pgdat, NR_INACTIVE_FILE) +
				 node_page_state(pgdat, NR_INACTIVE_ANON);
	unsigned long isolated = node_page_state(pgdat, NR_ISOLATED_FILE) +
				 node_page_state(pgdat, NR_ISOLATED_ANON);

	return isolated > (inactive + active) / 2;
}

static unsigned long isolate_migratepages_block(struct compact_control *cc, unsigned long low_pfn,
						unsigned long end_pfn, isolate_mode_t isolate_mode)
	__no_thread_safety_analysis
{
	struct zone *zone = cc->zone;
	spinlock_t *lru_lock = &zone->zone_pgdat->lru_lock;
	unsigned long nr_scanned = 0, nr_isolated = 0;
	unsigned long flags = 0;
	bool locked = false;
	struct page *page = nullptr, *valid_page = nullptr;
	bool skip_on_failure = false;
	unsigned long next_skip_pfn = 0;

	while (too_many_isolated(zone)) {
		if (cc->mode == MIGRATE_ASYNC)
			return 0;
		congestion_wait(BLK_RW_ASYNC, HZ / 10);
		if (fatal_signal_pending(get_current()))
			return 0;
	}
	if (compact_should_abort(cc))
		return 0;

	/* Async direct compaction abandons an order-aligned chunk at its
	 * first failure: the rest of it cannot become free. */
	if (cc->direct_compaction && cc->mode == MIGRATE_ASYNC) {
		skip_on_failure = true;
		next_skip_pfn = block_end_pfn(low_pfn, (unsigned int)cc->order);
	}

	for (; low_pfn < end_pfn; low_pfn++) {
		if (skip_on_failure && low_pfn >= next_skip_pfn) {
			if (nr_isolated)
				break;
			next_skip_pfn = block_end_pfn(low_pfn, (unsigned int)cc->order);
		}
		if (!(low_pfn % COMPACT_CLUSTER_MAX) &&
		    compact_unlock_should_abort(lru_lock, flags, &locked, cc))
			break;
		nr_scanned++;
		page = pfn_to_page(low_pfn);
		if (!valid_page)
			valid_page = page;

		if (PageBuddy(page)) {
			/* Read without the lock: only a sane order is used. */
			unsigned long freepage_order = READ_ONCE(page->private_);

			if (freepage_order > 0 && freepage_order < MAX_ORDER)
				low_pfn += (1UL << freepage_order) - 1;
			continue;
		}
		if (PageCompound(page)) {
			unsigned int comp_order = compound_order(page);

			if (comp_order < MAX_ORDER)
				low_pfn += (1UL << comp_order) - 1;
			goto isolate_fail;
		}
		if (!PageLRU(page)) {
			if (__PageMovable(page) && !PageIsolated(page)) {
				if (locked) {
					spin_unlock_irqrestore(lru_lock, flags);
					locked = false;
				}
				if (isolate_movable_page(page, (int)isolate_mode))
					goto isolate_success;
			}
			goto isolate_fail;
		}
		/* Pinned: more references than mappings, and no cache. */
		if (!page_mapping(page) && page_count(page) > page_mapcount(page))
			goto isolate_fail;

		if (!locked) {
			locked = compact_trylock_irqsave(lru_lock, &flags, cc);
			if (!locked)
				break;
			if (!PageLRU(page))
				goto isolate_fail;
			if (PageCompound(page)) {
				low_pfn += (1UL << compound_order(page)) - 1;
				goto isolate_fail;
			}
		}
		if (__isolate_lru_page(page, isolate_mode) != 0)
			goto isolate_fail;
		del_page_from_lru_list(page, mem_cgroup_page_lruvec(page, zone->zone_pgdat), page_lru(page));
		inc_node_page_state(page, (enum node_stat_item)(NR_ISOLATED_ANON + page_is_file_cache(page)));

isolate_success:
		list_add(&page->lru, &cc->migratepages);
		cc->nr_migratepages++;
		nr_isolated++;
		if (!cc->last_migrated_pfn)
			cc->last_migrated_pfn = low_pfn;
		if (cc->nr_migratepages == COMPACT_CLUSTER_MAX) {
			++low_pfn;
			break;
		}
		continue;
isolate_fail:
		if (!skip_on_failure)
			continue;
		if (nr_isolated) {
			if (locked) {
				spin_unlock_irqrestore(lru_lock, flags);
				locked = false;
			}
			putback_movable_pages(&cc->migratepages);
			cc->nr_migratepages = 0;
			cc->last_migrated_pfn = 0;
			nr_isolated = 0;
		}
		if (low_pfn < next_skip_pfn) {
			low_pfn = next_skip_pfn - 1;
			next_skip_pfn += 1UL << cc->order;
		}
	}

	if (low_pfn > end_pfn)
		low_pfn = end_pfn;
	if (locked)
		spin_unlock_irqrestore(lru_lock, flags);
	finish_block_scan(cc, valid_page, low_pfn == end_pfn, nr_scanned, nr_isolated, true);
	return low_pfn;
}

unsigned long isolate_migratepages_range(struct compact_control *cc, unsigned long start_pfn,
					 unsigned long end_pfn)
{
	unsigned long pfn = start_pfn;
	unsigned long block_start = pageblock_start_pfn(pfn);
	unsigned long block_end = pageblock_end_pfn(pfn);

	if (block_start < cc->zone->zone_start_pfn)
		block_start = cc->zone->zone_start_pfn;
	for (; pfn < end_pfn;
	     pfn = block_end, block_start = block_end, block_end += pageblock_nr_pages) {
		block_end = min(block_end, end_pfn);
		if (!pageblock_pfn_to_page(block_start, block_end, cc->zone))
			continue;
		pfn = isolate_migratepages_block(cc, pfn, block_end, ISOLATE_UNEVICTABLE);
		if (!pfn)
			break;
		if (cc->nr_migratepages == COMPACT_CLUSTER_MAX)
			break;
	}
	return pfn;
}

enum isolate_migrate_t {
	ISOLATE_ABORT,
	ISOLATE_NONE,
	ISOLATE_SUCCESS,
};

static enum isolate_migrate_t isolate_migratepages(struct zone *zone, struct compact_control *cc)
{
	isolate_mode_t isolate_mode =
		(sysctl_compact_unevictable_allowed ? ISOLATE_UNEVICTABLE : 0) |
		(cc->mode != MIGRATE_SYNC ? ISOLATE_ASYNC_MIGRATE : 0);
	unsigned long low_pfn = cc->migrate_pfn;
	unsigned long block_start = pageblock_start_pfn(low_pfn);
	unsigned long block_end = pageblock_end_pfn(low_pfn);

	if (block_start < zone->zone_start_pfn)
		block_start = zone->zone_start_pfn;
	for (; block_end <= cc->free_pfn;
	     low_pfn = block_end, block_start = block_end, block_end += pageblock_nr_pages) {
		struct page *page;

		if (!(low_pfn % (COMPACT_CLUSTER_MAX * pageblock_nr_pages)) && compact_should_abort(cc))
			break;
		page = pageblock_pfn_to_page(block_start, block_end, zone);
		if (!page)
			continue;
		if (!isolation_suitable(cc, page))
			continue;
		/* Async runs look at movable blocks only. */
		if (cc->mode == MIGRATE_ASYNC && get_pageblock_migratetype(page) != MIGRATE_MOVABLE)
			continue;
		low_pfn = isolate_migratepages_block(cc, low_pfn, block_end, isolate_mode);
		if (!low_pfn || cc->contended)
			return ISOLATE_ABORT;
		break;
	}
	cc->migrate_pfn = low_pfn;
	return cc->nr_migratepages ? ISOLATE_SUCCESS : ISOLATE_NONE;
}

/* ---- one zone ---- */

static inline bool compact_scanners_met(struct compact_control *cc)
{
	return (cc->free_pfn >> pageblock_order) <= (cc->migrate_pfn >> pageblock_order);
}

static enum compact_result __compact_finished(struct zone *zone, struct compact_control *cc,
					      int migratetype) __no_thread_safety_analysis
{
	unsigned long watermark;

	if (cc->contended || fatal_signal_pending(get_current()))
		return COMPACT_CONTENDED;
	if (compact_scanners_met(cc)) {
		reset_cached_positions(zone);
		/* kswapd clears the skip bits when it next sleeps. */
		if (cc->direct_compaction)
			zone->compact_blockskip_flush = true;
		return cc->whole_zone ? COMPACT_COMPLETE : COMPACT_PARTIAL_SKIPPED;
	}
	if (is_via_compact_memory(cc->order))
		return COMPACT_CONTINUE;

	watermark = zone->watermark[cc->alloc_flags & ALLOCF_WMARK_MASK];
	if (!zone_watermark_ok(zone, (unsigned int)cc->order, watermark, cc->classzone_idx,
			       cc->alloc_flags))
		return COMPACT_CONTINUE;

	for (unsigned int order = (unsigned int)cc->order; order < MAX_ORDER; order++) {
		struct free_area *area = &zone->free_area[order];
		bool can_steal;

		if (!list_empty(&area->free_list[migratetype]))
			return COMPACT_SUCCESS;
		if (find_suitable_fallback(area, order, migratetype, true, &can_steal) != -1)
			return COMPACT_SUCCESS;
	}
	return COMPACT_NO_SUITABLE_PAGE;
}

static enum compact_result compact_finished(struct zone *zone, struct compact_control *cc,
					    int migratetype)
{
	enum compact_result ret = __compact_finished(zone, cc, migratetype);

	return ret == COMPACT_NO_SUITABLE_PAGE ? COMPACT_CONTINUE : ret;
}

static enum compact_result __compaction_suitable(struct zone *zone, int order,
						 unsigned int alloc_flags, int classzone_idx,
						 unsigned long wmark_target)
{
	unsigned long watermark;

	if (is_via_compact_memory(order))
		return COMPACT_CONTINUE;
	watermark = zone->watermark[alloc_flags & ALLOCF_WMARK_MASK];
	if (zone_watermark_ok(zone, (unsigned int)order, watermark, classzone_idx, alloc_flags))
		return COMPACT_SUCCESS;

	/* Room to migrate into: above the watermark by twice the request. */
	watermark = (order > PAGE_ALLOC_COSTLY_ORDER) ? low_wmark_pages(zone) : min_wmark_pages(zone);
	watermark += compact_gap((unsigned int)order);
	if (!__zone_watermark_ok(zone, 0, watermark, classzone_idx, 0, (long)wmark_target))
		return COMPACT_SKIPPED;
	return COMPACT_CONTINUE;
}

enum compact_result compaction_suitable(struct zone *zone, int order, unsigned int alloc_flags,
					int classzone_idx)
{
	enum compact_result ret;

	ret = __compaction_suitable(zone, order, alloc_flags, classzone_idx,
				    zone_page_state(zone, NR_FREE_PAGES));
	/* A low index means the failure comes from a lack of memory, which
	 * compaction cannot mend. */
	if (ret == COMPACT_CONTINUE && order > PAGE_ALLOC_COSTLY_ORDER) {
		int fragindex = fragmentation_index(zone, (unsigned int)order);

		if (fragindex >= 0 && fragindex <= sysctl_extfrag_threshold)
			ret = COMPACT_NOT_SUITABLE_ZONE;
	}
	if (ret == COMPACT_NOT_SUITABLE_ZONE)
		ret = COMPACT_SKIPPED;
	return ret;
}

bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags)
{
	struct zone *zone;
	struct zoneref *z;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->high_zoneidx, ac->nodemask) {
		unsigned long available;

		available = zone_reclaimable_pages(zone) / order;
		available += zone_page_state_snapshot(zone, NR_FREE_PAGES);
		if (__compaction_suitable(zone, order, (unsigned int)alloc_flags, ac_classzone_idx(ac),
					  available) != COMPACT_SKIPPED)
			return true;
	}
	return false;
}

enum compact_result compact_zone(struct zone *zone, struct compact_control *cc)
{
	enum compact_result ret;
	unsigned long start_pfn = zone->zone_start_pfn;
	unsigned long end_pfn = zone_end_pfn(zone);
	const int migratetype = gfpflags_to_migratetype(cc->gfp_mask);
	const bool sync = cc->mode != MIGRATE_ASYNC;

	ret = compaction_suitable(zone, cc->order, cc->alloc_flags, cc->classzone_idx);
	if (ret == COMPACT_SUCCESS || ret == COMPACT_SKIPPED)
		return ret;

	/* The longest deferral has run out: start over with clean hints. */
	if (compaction_restarting(zone, cc->order))
		__reset_isolation_suitable(zone);

	if (cc->whole_zone) {
		cc->migrate_pfn = start_pfn;
		cc->free_pfn = pageblock_start_pfn(end_pfn - 1);
	} else {
		cc->migrate_pfn = zone->compact_cached_migrate_pfn[sync];
		cc->free_pfn = zone->compact_cached_free_pfn;
		if (cc->free_pfn < start_pfn || cc->free_pfn >= end_pfn) {
			cc->free_pfn = pageblock_start_pfn(end_pfn - 1);
			zone->compact_cached_free_pfn = cc->free_pfn;
		}
		if (cc->migrate_pfn < start_pfn || cc->migrate_pfn >= end_pfn) {
			cc->migrate_pfn = start_pfn;
			zone->compact_cached_migrate_pfn[0] = cc->migrate_pfn;
			zone->compact_cached_migrate_pfn[1] = cc->migrate_pfn;
		}
		if (cc->migrate_pfn == start_pfn)
			cc->whole_zone = true;
	}
	cc->last_migrated_pfn = 0;
	migrate_prep_local();

	while ((ret = compact_finished(zone, cc, migratetype)) == COMPACT_CONTINUE) {
		int err;

		switch (isolate_migratepages(zone, cc)) {
		case ISOLATE_ABORT:
			ret = COMPACT_CONTENDED;
			putback_movable_pages(&cc->migratepages);
			cc->nr_migratepages = 0;
			goto out;
		case ISOLATE_NONE:
			goto check_drain;
		case ISOLATE_SUCCESS:
			break;
		}

		err = migrate_pages(&cc->migratepages, compaction_alloc, compaction_free,
				    (unsigned long)cc, cc->mode, MR_COMPACTION);
		cc->nr_migratepages = 0;
		if (err) {
			putback_movable_pages(&cc->migratepages);
			/* No free page found although the scanners have not met. */
			if (err == -ENOMEM && !compact_scanners_met(cc)) {
				ret = COMPACT_CONTENDED;
				goto out;
			}
			if (cc->direct_compaction && cc->mode == MIGRATE_ASYNC) {
				cc->migrate_pfn = block_end_pfn(cc->migrate_pfn - 1, (unsigned int)cc->order);
				cc->last_migrated_pfn = 0;
			}
		}
check_drain:
		/* Once the scanner has left an order-aligned block, the pages
		 * freed there merge only after the per-CPU lists give them
		 * back. */
		if (cc->order > 0 && cc->last_migrated_pfn) {
			unsigned long current_block_start =
				block_start_pfn(cc->migrate_pfn, (unsigned int)cc->order);

			if (cc->last_migrated_pfn < current_block_start) {
				preempt_disable();
				lru_add_drain_cpu((int)smp_processor_id());
				drain_local_pages(zone);
				preempt_enable();
				cc->last_migrated_pfn = 0;
			}
		}
	}

out:
	if (cc->nr_freepages > 0) {
		unsigned long free_pfn = release_freepages(&cc->freepages);

		cc->nr_freepages = 0;
		free_pfn = pageblock_start_pfn(free_pfn);
		/* Only ever backwards in scan terms. */
		if (free_pfn > zone->compact_cached_free_pfn)
			zone->compact_cached_free_pfn = free_pfn;
	}
	return ret;
}

/* ---- direct compaction ---- */

static enum compact_result compact_zone_order(struct zone *zone, int order, gfp_t gfp_mask,
					      enum compact_priority prio, unsigned int alloc_flags,
					      int classzone_idx)
{
	struct compact_control cc = {};
	enum compact_result ret;

	cc.order = order;
	cc.gfp_mask = gfp_mask;
	cc.zone = zone;
	cc.mode = (prio == COMPACT_PRIO_ASYNC) ? MIGRATE_ASYNC : MIGRATE_SYNC_LIGHT;
	cc.alloc_flags = alloc_flags;
	cc.classzone_idx = classzone_idx;
	cc.direct_compaction = true;
	cc.whole_zone = (prio == MIN_COMPACT_PRIORITY);
	cc.ignore_skip_hint = (prio == MIN_COMPACT_PRIORITY);
	cc.ignore_block_suitable = (prio == MIN_COMPACT_PRIORITY);
	INIT_LIST_HEAD(&cc.freepages);
	INIT_LIST_HEAD(&cc.migratepages);

	ret = compact_zone(zone, &cc);
	BUG_ON(!list_empty(&cc.freepages));
	BUG_ON(!list_empty(&cc.migratepages));
	return ret;
}

enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order,
					 unsigned int alloc_flags, const struct alloc_context *ac,
					 enum compact_priority prio)
{
	struct zoneref *z;
	struct zone *zone;
	enum compact_result rc = COMPACT_SKIPPED;

	/* Migration may need to write pages out. */
	if (!(gfp_mask & __GFP_FS) || !(gfp_mask & __GFP_IO))
		return COMPACT_SKIPPED;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->high_zoneidx, ac->nodemask) {
		enum compact_result status;

		if (prio > MIN_COMPACT_PRIORITY && compaction_deferred(zone, (int)order)) {
			rc = max(rc, COMPACT_DEFERRED);
			continue;
		}
		status = compact_zone_order(zone, (int)order, gfp_mask, prio, alloc_flags,
					    ac_classzone_idx(ac));
		rc = max(status, rc);
		if (status == COMPACT_SUCCESS) {
			/* Reset when the allocation really succeeds. */
			compaction_defer_reset(zone, (int)order, false);
			break;
		}
		if (prio != COMPACT_PRIO_ASYNC &&
		    (status == COMPACT_COMPLETE || status == COMPACT_PARTIAL_SKIPPED))
			defer_compaction(zone, (int)order);
		if ((prio == COMPACT_PRIO_ASYNC && need_resched()) ||
		    fatal_signal_pending(get_current()))
			break;
	}
	return rc;
}

/* ---- whole nodes, on demand ---- */

static void compact_node(int nid)
{
	pg_data_t *pgdat = NODE_DATA(nid);

	for (int zoneid = 0; zoneid < MAX_NR_ZONES; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];
		struct compact_control cc = {};

		if (!populated_zone(zone))
			continue;
		cc.order = -1;
		cc.mode = MIGRATE_SYNC;
		cc.ignore_skip_hint = true;
		cc.whole_zone = true;
		cc.zone = zone;
		INIT_LIST_HEAD(&cc.freepages);
		INIT_LIST_HEAD(&cc.migratepages);
		compact_zone(zone, &cc);
		BUG_ON(!list_empty(&cc.freepages));
		BUG_ON(!list_empty(&cc.migratepages));
	}
}

static void compact_nodes(void)
{
	int nid;

	lru_add_drain_all();
	for_each_online_node(nid)
		compact_node(nid);
}

/* The value written is ignored: any write compacts everything. */
int sysctl_compaction_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			      loff_t *ppos)
{
	if (write)
		compact_nodes();
	return 0;
}

/* A node device's "compact": any write compacts that node. */
static ssize_t sysfs_compact_node(struct device *dev, struct device_attribute *attr, const char *buf,
				  size_t count)
{
	int nid = (int)dev->id;

	if (nid >= 0 && nid < nr_node_ids && node_online(nid)) {
		lru_add_drain_all();
		compact_node(nid);
	}
	return (ssize_t)count;
}
static DEVICE_ATTR(compact, 0200, nullptr, sysfs_compact_node);

int compaction_register_node(struct node *node)
{
	return device_create_file(&node->dev, &dev_attr_compact);
}

void compaction_unregister_node(struct node *node)
{
	device_remove_file(&node->dev, &dev_attr_compact);
}

int sysctl_extfrag_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

/* ---- kcompactd ---- */

static bool kcompactd_work_requested(pg_data_t *pgdat)
{
	return pgdat->kcompactd_max_order > 0 || kthread_should_stop();
}

static bool kcompactd_node_suitable(pg_data_t *pgdat)
{
	for (int zoneid = 0; zoneid <= (int)pgdat->kcompactd_classzone_idx; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];

		if (!populated_zone(zone))
			continue;
		if (compaction_suitable(zone, pgdat->kcompactd_max_order, 0,
					(int)pgdat->kcompactd_classzone_idx) == COMPACT_CONTINUE)
			return true;
	}
	return false;
}

static void kcompactd_do_work(pg_data_t *pgdat)
{
	struct compact_control cc = {};
	enum compact_result status;

	cc.order = pgdat->kcompactd_max_order;
	cc.classzone_idx = (int)pgdat->kcompactd_classzone_idx;
	cc.mode = MIGRATE_SYNC_LIGHT;
	cc.ignore_skip_hint = true;
	count_vm_event(KCOMPACTD_WAKE);

	for (int zoneid = 0; zoneid <= cc.classzone_idx; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];

		if (!populated_zone(zone))
			continue;
		if (compaction_deferred(zone, cc.order))
			continue;
		if (compaction_suitable(zone, cc.order, 0, zoneid) != COMPACT_CONTINUE)
			continue;

		cc.nr_freepages = 0;
		cc.nr_migratepages = 0;
		cc.zone = zone;
		INIT_LIST_HEAD(&cc.freepages);
		INIT_LIST_HEAD(&cc.migratepages);

		if (kthread_should_stop())
			return;
		status = compact_zone(zone, &cc);
		if (status == COMPACT_SUCCESS)
			compaction_defer_reset(zone, cc.order, false);
		else if (status == COMPACT_PARTIAL_SKIPPED || status == COMPACT_COMPLETE)
			defer_compaction(zone, cc.order);
		BUG_ON(!list_empty(&cc.freepages));
		BUG_ON(!list_empty(&cc.migratepages));
	}

	/* A tighter request that came in meanwhile survives. */
	if (pgdat->kcompactd_max_order <= cc.order)
		pgdat->kcompactd_max_order = 0;
	if ((int)pgdat->kcompactd_classzone_idx >= cc.classzone_idx)
		pgdat->kcompactd_classzone_idx = (enum zone_type)(MAX_NR_ZONES - 1);
}

void wakeup_kcompactd(pg_data_t *pgdat, int order, int classzone_idx)
{
	if (!order)
		return;
	if (pgdat->kcompactd_max_order < order)
		pgdat->kcompactd_max_order = order;
	if ((int)pgdat->kcompactd_classzone_idx > classzone_idx)
		pgdat->kcompactd_classzone_idx = (enum zone_type)classzone_idx;
	if (!waitqueue_active(&pgdat->kcompactd_wait))
		return;
	if (!kcompactd_node_suitable(pgdat))
		return;
	wake_up_interruptible(&pgdat->kcompactd_wait);
}

static int kcompactd(void *p)
{
	pg_data_t *pgdat = (pg_data_t *)p;
	struct task_struct *tsk = get_current();
	const struct cpumask *cpumask = cpumask_of_node(pgdat->node_id);

	if (!cpumask_empty(cpumask))
		set_cpus_allowed_ptr(tsk, cpumask);
	set_freezable();

	pgdat->kcompactd_max_order = 0;
	pgdat->kcompactd_classzone_idx = (enum zone_type)(MAX_NR_ZONES - 1);

	while (!kthread_should_stop()) {
		wait_event_interruptible(pgdat->kcompactd_wait,
					 kcompactd_work_requested(pgdat) || freezing(tsk));
		if (try_to_freeze() || kthread_should_stop())
			continue;
		if (pgdat->kcompactd_max_order > 0)
			kcompactd_do_work(pgdat);
	}
	return 0;
}

int kcompactd_run(int nid)
{
	pg_data_t *pgdat = NODE_DATA(nid);
	int ret = 0;

	if (pgdat->kcompactd)
		return 0;
	pgdat->kcompactd = kthread_run(kcompactd, pgdat, "kcompactd%d", nid);
	if (IS_ERR(pgdat->kcompactd)) {
		pr_err("Failed to start kcompactd on node %d\n", nid);
		ret = (int)PTR_ERR(pgdat->kcompactd);
		pgdat->kcompactd = nullptr;
	}
	return ret;
}

void kcompactd_stop(int nid)
{
	struct task_struct *kcompactd = NODE_DATA(nid)->kcompactd;

	if (kcompactd) {
		kthread_stop(kcompactd);
		NODE_DATA(nid)->kcompactd = nullptr;
	}
}

static int kcompactd_cpu_callback(struct notifier_block *nfb, unsigned long action, void *hcpu)
{
	int nid;

	if (action == CPU_ONLINE || action == (CPU_ONLINE | CPU_TASKS_FROZEN)) {
		for_each_node_state(nid, N_MEMORY) {
			pg_data_t *pgdat = NODE_DATA(nid);
			const struct cpumask *mask = cpumask_of_node(pgdat->node_id);

			if (cpumask_any_and(cpu_online_mask, mask) < (unsigned int)nr_cpu_ids &&
			    pgdat->kcompactd)
				set_cpus_allowed_ptr(pgdat->kcompactd, mask);
		}
	}
	return NOTIFY_OK;
}

static struct notifier_block kcompactd_cpu_nb = { kcompactd_cpu_callback, nullptr, 0 };

int __init kcompactd_init(void)
{
	int nid;

	for_each_node_state(nid, N_MEMORY)
		kcompactd_run(nid);
	register_cpu_notifier(&kcompactd_cpu_nb);
	return 0;
}
subsys_initcall(kcompactd_init);

KOVRA_END_DECLS
