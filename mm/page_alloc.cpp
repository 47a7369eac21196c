/*
 * The buddy page allocator: free blocks of 2^order frames on per-order,
 * per-migrate-type lists of each zone, merged with their free buddies on
 * free; order-0 pages pass through small per-CPU lists so that the common
 * single-page allocation and free take no zone lock.  An allocation that
 * finds its own migrate type empty steals from the others, converting
 * whole page blocks when that is worthwhile, so that unmovable and movable
 * pages stay apart.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/cpuset.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/jiffies.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/taint.h>
#include <kovra/vmstat.h>
#include <asm/page.h>
#include "internal.h"
#include <kovra/suspend.h>
#include <asm/processor.h>
#include <kovra/memcontrol.h>
#include <kovra/trace_events.h>
#include <kovra/hugetlb.h>
#include <kovra/mmdebug.h>
#include <asm/numa.h>
#include <kovra/cred.h>
#include <kovra/module.h>
#include <kovra/backing-dev.h>
#include <kovra/swap.h>

struct notifier_block;
struct task_struct;

KOVRA_BEGIN_DECLS
/* Reclaim and memory cgroups. */
/* Huge-page destructors. */
/* Page poisoning and page dumps. */
/* System sleep. */
/* Cross-CPU calls. */
/* Runtime services. */
/* Trace events. */

/* No node reclaim for zones this far away. */
#define RECLAIM_DISTANCE 30

/* ---------------------------------------------------- the data model */

gfp_t gfp_allowed_mask = GFP_BOOT_MASK;

struct tracepoint __tracepoint_mm_page_alloc = { "mm_page_alloc", STATIC_KEY_INIT_FALSE };
struct tracepoint __tracepoint_mm_page_free = { "mm_page_free", STATIC_KEY_INIT_FALSE };
static gfp_t saved_gfp_mask;

const char *const migratetype_names[MIGRATE_TYPES] = {
	"Unmovable", "Movable", "Reclaimable", "HighAtomic", "Isolate",
};

compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS] = {
	nullptr,
	free_compound_page,
	free_huge_page,
	free_transhuge_page,
};

/* Where each migrate type steals from, in order of preference. */
static const int fallbacks[MIGRATE_TYPES][3] = {
	[MIGRATE_UNMOVABLE] = { MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE, MIGRATE_TYPES },
	[MIGRATE_MOVABLE] = { MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE, MIGRATE_TYPES },
	[MIGRATE_RECLAIMABLE] = { MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, MIGRATE_TYPES },
	[MIGRATE_HIGHATOMIC] = { MIGRATE_TYPES },
	[MIGRATE_ISOLATE] = { MIGRATE_TYPES },
};

/* The pcp migrate type of a page travelling through a per-CPU list. */
static inline int get_pcppage_migratetype(struct page *page)
{
	return (int)page->index;
}
static inline void set_pcppage_migratetype(struct page *page, int migratetype)
{
	page->index = (unsigned long)migratetype;
}

/* A task in a no-I/O scope (under a lock that I/O completion needs)
 * must not start I/O or file-system work from its allocations. */
static inline gfp_t memalloc_noio_flags(gfp_t flags)
{
	if (unlikely(task_flags(get_current()) & PF_MEMALLOC_NOIO))
		flags &= ~(__GFP_IO | __GFP_FS);
	return flags;
}

/* Free pages count unless they sit in isolated blocks. */
static inline void __mod_zone_freepage_state(struct zone *zone, long nr_pages, int migratetype)
{
	if (!is_migrate_isolate(migratetype))
		__mod_zone_page_state(zone, NR_FREE_PAGES, nr_pages);
}

void pm_restrict_gfp_mask(void)
{
	WARN_ON(!mutex_is_locked(&pm_mutex));
	WARN_ON(saved_gfp_mask);
	saved_gfp_mask = gfp_allowed_mask;
	gfp_allowed_mask &= ~(__GFP_IO | __GFP_FS);
}

void pm_restore_gfp_mask(void)
{
	WARN_ON(!mutex_is_locked(&pm_mutex));
	if (saved_gfp_mask) {
		gfp_allowed_mask = saved_gfp_mask;
		saved_gfp_mask = 0;
	}
}

bool pm_suspended_storage(void)
{
	return (gfp_allowed_mask & (__GFP_IO | __GFP_FS)) != (__GFP_IO | __GFP_FS);
}

/* ---------------------------------------------------- bad pages */

/*
 * A burst of 60 reports, then quiet until a minute after the burst's
 * first report.  The page is taken out of circulation in every case.
 */
void bad_page(struct page *page, const char *reason, unsigned long bad_flags)
{
	static unsigned long resume;
	static unsigned long nr_shown;
	static unsigned long nr_unshown;

	if (nr_shown == 60) {
		if ((long)(jiffies - resume) < 0) {
			nr_unshown++;
			goto out;
		}
		if (nr_unshown) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = jiffies + 60 * HZ;

	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", task_comm(get_current()),
		 page_to_pfn(page));
	__dump_page(page, reason);
	bad_flags &= page->flags;
	if (bad_flags)
		pr_alert("bad because of flags: %#lx(%pGp)\n", bad_flags, &bad_flags);
	print_modules();
	dump_stack();
out:
	/* No longer PageBuddy, so nobody merges with it. */
	page_mapcount_reset(page);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

static noinline void free_pages_check_bad(struct page *page)
{
	const char *bad_reason = nullptr;
	unsigned long bad_flags = 0;

	if (page_mapcount_raw(page) != -1)
		bad_reason = "nonzero mapcount";
	if (page->mapping)
		bad_reason = "non-NULL mapping";
	if (page_ref_count(page) != 0)
		bad_reason = "nonzero _refcount";
	if (page->flags & PAGE_FLAGS_CHECK_AT_FREE) {
		bad_reason = "PAGE_FLAGS_CHECK_AT_FREE flag(s) set";
		bad_flags = PAGE_FLAGS_CHECK_AT_FREE;
	}
	if (page->mem_cgroup)
		bad_reason = "page still charged to cgroup";
	bad_page(page, bad_reason, bad_flags);
}

/*
 * The state of a page entering or leaving the free lists: map count -1,
 * no mapping, no reference, none of bad_flags, no cgroup.  Tested as one
 * combined word, so that the common case costs a few loads and one branch
 * per page; the reports find out which test failed.
 */
static_assert(__builtin_offsetof(struct page, _refcount) ==
	      __builtin_offsetof(struct page, _mapcount) + 4);

static __always_inline bool page_state_ok(const struct page *page, unsigned long bad_flags)
{
	/* The map count (-1) and the reference count (0) side by side:
	 * one word, 0x00000000ffffffff when both are right. */
	u64 counts;
	unsigned long bad;

	__builtin_memcpy(&counts, &page->_mapcount, sizeof(counts));
	bad = (counts ^ 0xffffffffUL) | (unsigned long)page->mapping |
	      (page->flags & bad_flags) | (unsigned long)page->mem_cgroup;
	return likely(bad == 0);
}

/* True when the page may not be freed. */
static __always_inline bool free_pages_check(struct page *page)
{
	if (page_state_ok(page, PAGE_FLAGS_CHECK_AT_FREE))
		return false;
	free_pages_check_bad(page);
	return true;
}

void check_new_page_bad(struct page *page)
{
	const char *bad_reason = nullptr;
	unsigned long bad_flags = 0;

	if (page_mapcount_raw(page) != -1)
		bad_reason = "nonzero mapcount";
	if (page->mapping)
		bad_reason = "non-NULL mapping";
	if (page_ref_count(page) != 0)
		bad_reason = "nonzero _count";
	if (unlikely(page->flags & (1UL << PG_hwpoison))) {
		/* Poisoned memory leaves quietly: it was reported when found. */
		page_mapcount_reset(page);
		return;
	}
	if (page->flags & PAGE_FLAGS_CHECK_AT_PREP) {
		bad_reason = "PAGE_FLAGS_CHECK_AT_PREP flag set";
		bad_flags = PAGE_FLAGS_CHECK_AT_PREP;
	}
	if (page->mem_cgroup)
		bad_reason = "page still charged to cgroup";
	bad_page(page, bad_reason, bad_flags);
}

/* True when the page may not be handed out. */
static __always_inline bool check_new_page(struct page *page)
{
	if (page_state_ok(page, PAGE_FLAGS_MASK))
		return false;
	check_new_page_bad(page);
	return true;
}

static __always_inline bool check_new_pages(struct page *page, unsigned int order)
{
	for (struct page *end = page + (1UL << order); page < end; page++)
		if (unlikely(check_new_page(page)))
			return true;
	return false;
}

/* ---------------------------------------------------- freeing */

/*
 * Merges the block with its free buddies as far as possible and puts the
 * result on the free list of its order.  Zone lock held.
 *
 * Each step keeps the block, its frame number, its order and its free
 * area in registers: the buddy differs from the block in bit "order" of
 * the frame number, so it lies one block below or above, and the merged
 * block starts at the lower of the two.
 */
static __always_inline void __free_one_page_inline(struct page *page, unsigned long pfn,
						   struct zone *zone, unsigned int order,
						   int migratetype)
	__must_hold(zone->lock)
{
	const unsigned long zone_id = page_zone_id(page);
	unsigned int max_order = pageblock_order;
	struct free_area *area = &zone->free_area[order];
	struct page *buddy;
	unsigned long bit;

	__mod_zone_freepage_state(zone, 1L << order, migratetype);

continue_merging:
	while (order < max_order) {
		bit = 1UL << order;
		buddy = (pfn & bit) ? page - bit : page + bit;
		if (!PageBuddy(buddy) || page_order(buddy) != order ||
		    page_zone_id(buddy) != zone_id)
			goto done_merging;
		list_del_checked(&buddy->lru);
		area->nr_free--;
		rmv_page_order(buddy);
		if (pfn & bit)
			page = buddy;
		pfn &= ~bit;
		order++;
		area++;
	}
	if (max_order < MAX_ORDER - 1) {
		/* A whole page block: never merge an isolated block with one
		 * that is not, or isolation would lose track of its pages. */
		if (unlikely(has_isolate_pageblock(zone))) {
			int buddy_mt;

			bit = 1UL << order;
			buddy = (pfn & bit) ? page - bit : page + bit;
			buddy_mt = get_pageblock_migratetype(buddy);
			if (migratetype != buddy_mt &&
			    (is_migrate_isolate(migratetype) || is_migrate_isolate(buddy_mt)))
				goto done_merging;
		}
		max_order++;
		goto continue_merging;
	}

done_merging:
	set_page_order(page, order);

	/*
	 * When the buddy of this block is not free but the block one level
	 * up could merge once it is, keep this block at the tail, so that
	 * it is not handed out before the larger merge can happen.
	 */
	if (order < MAX_ORDER - 2) {
		struct page *higher_page, *higher_buddy;
		unsigned long higher_bit = 2UL << order;

		bit = 1UL << order;
		higher_page = (pfn & bit) ? page - bit : page;
		higher_buddy = (pfn & higher_bit) ? higher_page - higher_bit : higher_page + higher_bit;
		if (PageBuddy(higher_buddy) && page_order(higher_buddy) == order + 1 &&
		    page_zone_id(higher_buddy) == zone_id) {
			list_add_tail_checked(&page->lru, &area->free_list[migratetype]);
			goto out;
		}
	}
	list_add_checked(&page->lru, &area->free_list[migratetype]);
out:
	area->nr_free++;
}

void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
		     int migratetype)
	__must_hold(zone->lock)
{
	__free_one_page_inline(page, pfn, zone, order, migratetype);
}

/* Every free is progress for reclaim. */
static inline void reset_pages_scanned(struct zone *zone)
{
	unsigned long nr_scanned = node_page_state(zone->zone_pgdat, NR_PAGES_SCANNED);

	if (nr_scanned)
		__mod_node_page_state(zone->zone_pgdat, NR_PAGES_SCANNED, -(long)nr_scanned);
}

/*
 * Moves count pages of a per-CPU set to the free lists, taking from its
 * lists in turn.  Interrupts are off.
 */
void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp)
{
	int migratetype = 0;
	int batch_free = 0;
	bool isolated_pageblocks;

	spin_lock(&zone->lock);
	isolated_pageblocks = has_isolate_pageblock(zone);
	reset_pages_scanned(zone);

	while (count > 0) {
		struct list_head *list;
		int tries = 0;

		/* The next list with pages; a list visited counts for one
		 * more page to take from the list found. */
		do {
			batch_free++;
			if (++migratetype == MIGRATE_PCPTYPES)
				migratetype = 0;
			list = &pcp->lists[migratetype];
		} while (list_empty(list) && ++tries < MIGRATE_PCPTYPES);
		if (list_empty(list))
			break;	/* asked for more than the set holds */

		/* Only one list has pages: take them all from it. */
		if (batch_free == MIGRATE_PCPTYPES)
			batch_free = count;

		do {
			struct page *page = list_last_entry(list, struct page, lru);
			int mt;

			list_del_checked(&page->lru);
			mt = get_pcppage_migratetype(page);
			if (unlikely(isolated_pageblocks))
				mt = get_pageblock_migratetype(page);
			if (unlikely(free_pages_check(page)))
				continue;
			__free_one_page(page, page_to_pfn(page), zone, 0, mt);
			trace_mm_page_pcpu_drain(page, 0, mt);
		} while (--count && --batch_free && !list_empty(list));
	}
	spin_unlock(&zone->lock);
}

static __always_inline void free_one_page_inline(struct zone *zone, struct page *page,
						 unsigned long pfn, unsigned int order,
						 int migratetype)
{
	spin_lock(&zone->lock);
	reset_pages_scanned(zone);
	if (unlikely(has_isolate_pageblock(zone) || is_migrate_isolate(migratetype)))
		migratetype = get_pfnblock_migratetype(page, pfn);
	__free_one_page_inline(page, pfn, zone, order, migratetype);
	spin_unlock(&zone->lock);
}

void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order,
		   int migratetype)
{
	free_one_page_inline(zone, page, pfn, order, migratetype);
}

/* A tail page that fails its check keeps its flags and counts as one
 * failure. */
static __always_inline int free_tail_page_prepare(struct page *tail)
{
	if (unlikely(free_pages_check(tail)))
		return 1;
	tail->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	return 0;
}

/*
 * Readies a block for the free lists.  False when a page of it failed
 * its check: the block then stays out of circulation.
 */
static __always_inline bool free_pages_prepare(struct page *page, unsigned int order,
					       bool check_free)
{
	int bad = 0;

	if (static_key_false(&__tracepoint_mm_page_free.key))
		trace_mm_page_free(page, order);

	if (order) {
		struct page *end = page + (1UL << order);

		if (PageCompound(page)) {
			ClearPageDoubleMap(page);
			for (struct page *tail = page + 1; tail < end; tail++) {
				tail->mapping = nullptr;
				clear_compound_head(tail);
				bad += free_tail_page_prepare(tail);
			}
		} else {
			for (struct page *tail = page + 1; tail < end; tail++)
				bad += free_tail_page_prepare(tail);
		}
	}
	if ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS)
		page->mapping = nullptr;
	if (PageKmemcg(page) && memcg_kmem_enabled()) {
		memcg_kmem_uncharge(page, (int)order);
		__ClearPageKmemcg(page);
	}
	if (check_free)
		bad += free_pages_check(page);
	if (bad)
		return false;

	page_cpupid_reset_last(page);
	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	if (unlikely(__page_poisoning_enabled))
		kernel_poison_pages(page, 1 << order, 0);
	return true;
}

void __free_pages_ok(struct page *page, unsigned int order)
{
	unsigned long flags;
	unsigned long pfn = page_to_pfn(page);
	int migratetype;

	if (!free_pages_prepare(page, order, true))
		return;

	migratetype = get_pfnblock_migratetype(page, pfn);
	local_irq_save(flags);
	__count_vm_events(PGFREE, 1L << order);
	free_one_page_inline(page_zone(page), page, pfn, order, migratetype);
	local_irq_restore(flags);
}

/*
 * Frees one order-0 page through this CPU's lists; the state check is
 * made when it leaves them.  Inline in __free_pages too, where most
 * single pages come back.
 */
static __always_inline void __free_hot_cold_page(struct page *page, bool cold)
{
	struct zone *zone;
	struct per_cpu_pages *pcp;
	unsigned long flags;
	unsigned long pfn;
	int migratetype;

	if (!free_pages_prepare(page, 0, false))
		return;

	zone = page_zone(page);
	pfn = page_to_pfn(page);
	migratetype = get_pfnblock_migratetype(page, pfn);
	set_pcppage_migratetype(page, migratetype);
	local_irq_save(flags);
	__count_vm_event(PGFREE);

	/*
	 * Isolated pages go straight back.  High-atomic pages wait on the
	 * movable list; their recorded type returns them to their own free
	 * list later.
	 */
	if (unlikely(migratetype >= MIGRATE_PCPTYPES)) {
		if (unlikely(is_migrate_isolate(migratetype))) {
			free_one_page(zone, page, pfn, 0, migratetype);
			goto out;
		}
		migratetype = MIGRATE_MOVABLE;
	}

	pcp = &this_cpu_ptr(zone->pageset)->pcp;
	if (!cold)
		list_add_checked(&page->lru, &pcp->lists[migratetype]);
	else
		list_add_tail_checked(&page->lru, &pcp->lists[migratetype]);
	pcp->count++;
	if (pcp->count >= pcp->high) {
		int batch = min(READ_ONCE(pcp->batch), pcp->count);

		free_pcppages_bulk(zone, batch, pcp);
		pcp->count -= batch;
	}
out:
	local_irq_restore(flags);
}

void free_hot_cold_page(struct page *page, bool cold)
{
	__free_hot_cold_page(page, cold);
}

void free_hot_cold_page_list(struct list_head *list, bool cold)
{
	struct page *page, *next;

	list_for_each_entry_safe(page, next, list, lru)
		free_hot_cold_page(page, cold);
}

void __free_pages(struct page *page, unsigned int order)
{
	if (put_page_testzero(page)) {
		if (order == 0)
			__free_hot_cold_page(page, false);
		else
			__free_pages_ok(page, order);
	}
}
EXPORT_SYMBOL(__free_pages);

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr != 0)
		__free_pages(virt_to_page((void *)addr), order);
}
EXPORT_SYMBOL(free_pages);

void free_compound_page(struct page *page)
{
	__free_pages_ok(page, compound_order(page));
}

/*
 * A block from the boot allocator: its pages lose PG_reserved, the zone
 * manages them from now on, and the first page is freed with a reference
 * of one.
 */
void __free_pages_bootmem(struct page *page, unsigned long pfn, unsigned int order)
{
	unsigned int nr_pages = 1U << order;

	for (unsigned int i = 0; i < nr_pages; i++) {
		__ClearPageReserved(page + i);
		set_page_count(page + i, 0);
	}
	page_zone(page)->managed_pages += nr_pages;
	set_page_count(page, 1);
	__free_pages(page, order);
}

/* ---------------------------------------------------- taking blocks */

/* Splits a block of order high down to order low, putting the upper
 * halves on the lists of migratetype; the lowest part is kept. */
static inline void expand(struct zone *zone, struct page *page, unsigned int low,
			  unsigned int high, struct free_area *area, int migratetype)
	__must_hold(zone->lock)
{
	unsigned long size = 1UL << high;

	while (high > low) {
		area--;
		high--;
		size >>= 1;
		list_add_checked(&page[size].lru, &area->free_list[migratetype]);
		area->nr_free++;
		set_page_order(&page[size], high);
	}
}

/* The smallest block of this type that fits, split down.  Zone lock
 * held. */
static __always_inline struct page *__rmqueue_smallest_inline(struct zone *zone, unsigned int order,
							       int migratetype)
	__must_hold(zone->lock)
{
	for (unsigned int current_order = order; current_order < MAX_ORDER; ++current_order) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page;

		if (list_empty(&area->free_list[migratetype]))
			continue;
		page = list_first_entry(&area->free_list[migratetype], struct page, lru);
		list_del_checked(&page->lru);
		rmv_page_order(page);
		area->nr_free--;
		expand(zone, page, order, current_order, area, migratetype);
		set_pcppage_migratetype(page, migratetype);
		return page;
	}
	return nullptr;
}

struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype)
	__must_hold(zone->lock)
{
	return __rmqueue_smallest_inline(zone, order, migratetype);
}

/* Moves the free blocks starting in [start_page, end_page] to the lists of
 * migratetype.  Zone lock held. */
int move_freepages(struct zone *zone, struct page *start_page, struct page *end_page,
		   int migratetype)
	__must_hold(zone->lock)
{
	int pages_moved = 0;

	for (struct page *page = start_page; page <= end_page;) {
		unsigned int order;

		if (!PageBuddy(page)) {
			page++;
			continue;
		}
		order = page_order(page);
		list_move(&page->lru, &zone->free_area[order].free_list[migratetype]);
		page += 1UL << order;
		pages_moved += 1 << order;
	}
	return pages_moved;
}

int move_freepages_block(struct zone *zone, struct page *page, int migratetype)
	__must_hold(zone->lock)
{
	unsigned long start_pfn = page_to_pfn(page) & ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;
	struct page *start_page = pfn_to_page(start_pfn);
	struct page *end_page = start_page + pageblock_nr_pages - 1;

	/* Only the part of the block inside the zone. */
	if (!zone_spans_pfn(zone, start_pfn))
		start_page = page;
	if (!zone_spans_pfn(zone, end_pfn))
		return 0;
	return move_freepages(zone, start_page, end_page, migratetype);
}

static void change_pageblock_range(struct page *pageblock_page, unsigned int start_order,
				   int migratetype)
{
	unsigned long nr_pageblocks = 1UL << (start_order - pageblock_order);

	while (nr_pageblocks--) {
		set_pageblock_migratetype(pageblock_page, migratetype);
		pageblock_page += pageblock_nr_pages;
	}
}

/* Whether a fallback of this order should take the whole page block. */
static bool can_steal_fallback(unsigned int order, int start_mt)
{
	if (order >= pageblock_order)
		return true;
	if (order >= pageblock_order / 2 || start_mt == MIGRATE_RECLAIMABLE ||
	    start_mt == MIGRATE_UNMOVABLE || page_group_by_mobility_disabled)
		return true;
	return false;
}

/* Claims the block of page for start_type: whole blocks always, a part of
 * one when at least half of it was free. */
static void steal_suitable_fallback(struct zone *zone, struct page *page, int start_type)
	__must_hold(zone->lock)
{
	unsigned int current_order = page_order(page);
	int pages;

	if (current_order >= pageblock_order) {
		change_pageblock_range(page, current_order, start_type);
		return;
	}
	pages = move_freepages_block(zone, page, start_type);
	if (pages >= (1 << (pageblock_order - 1)) || page_group_by_mobility_disabled)
		set_pageblock_migratetype(page, start_type);
}

int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype,
			   bool only_stealable, bool *can_steal)
{
	if (area->nr_free == 0)
		return -1;

	*can_steal = false;
	for (int i = 0;; i++) {
		int fallback_mt = fallbacks[migratetype][i];

		if (fallback_mt == MIGRATE_TYPES)
			break;
		if (list_empty(&area->free_list[fallback_mt]))
			continue;
		if (can_steal_fallback(order, migratetype))
			*can_steal = true;
		if (!only_stealable)
			return fallback_mt;
		if (*can_steal)
			return fallback_mt;
	}
	return -1;
}

/* Takes the largest block of another type, so that one steal serves many
 * later requests from the same block. */
static noinline struct page *__rmqueue_fallback(struct zone *zone, unsigned int order,
						int start_migratetype)
	__must_hold(zone->lock)
{
	for (int current_order = MAX_ORDER - 1; current_order >= (int)order; --current_order) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page;
		bool can_steal;
		int fallback_mt;

		fallback_mt = find_suitable_fallback(area, current_order, start_migratetype, false,
						     &can_steal);
		if (fallback_mt == -1)
			continue;

		page = list_first_entry(&area->free_list[fallback_mt], struct page, lru);
		if (can_steal)
			steal_suitable_fallback(zone, page, start_migratetype);

		area->nr_free--;
		list_del(&page->lru);
		rmv_page_order(page);
		expand(zone, page, order, current_order, area, start_migratetype);
		set_pcppage_migratetype(page, start_migratetype);
		trace_mm_page_alloc_extfrag(page, order, current_order, start_migratetype, fallback_mt);
		return page;
	}
	return nullptr;
}

static __always_inline struct page *__rmqueue(struct zone *zone, unsigned int order,
					       int migratetype)
	__must_hold(zone->lock)
{
	struct page *page = __rmqueue_smallest_inline(zone, order, migratetype);

	if (unlikely(!page))
		page = __rmqueue_fallback(zone, order, migratetype);
	return page;
}

/*
 * Fills a per-CPU list with up to count order-0 pages.  Each page goes
 * after the one before it, so that taking from the matching end hands
 * them out in the physical order they were split off.
 */
static int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count,
			struct list_head *list, int migratetype, bool cold)
{
	unsigned long i;
	int alloced = 0;

	spin_lock(&zone->lock);
	for (i = 0; i < count; ++i) {
		struct page *page = __rmqueue(zone, order, migratetype);

		if (unlikely(!page))
			break;
		if (unlikely(check_new_pages(page, order)))
			continue;
		if (likely(!cold))
			list_add_checked(&page->lru, list);
		else
			list_add_tail_checked(&page->lru, list);
		list = &page->lru;
		alloced++;
		set_pcppage_migratetype(page, migratetype);
	}
	__mod_zone_page_state(zone, NR_FREE_PAGES, -(long)(i << order));
	spin_unlock(&zone->lock);
	return alloced;
}

/* Keeps blocks for high-order atomic requests, up to about one percent of
 * the zone. */
static void reserve_highatomic_pageblock(struct page *page, struct zone *zone, unsigned int order)
{
	unsigned long max_managed = zone->managed_pages / 100 + pageblock_nr_pages;
	unsigned long flags;
	int mt;

	if (zone->nr_reserved_highatomic >= max_managed)
		return;

	spin_lock_irqsave(&zone->lock, flags);
	if (zone->nr_reserved_highatomic >= max_managed)
		goto out_unlock;
	mt = get_pageblock_migratetype(page);
	if (mt != MIGRATE_HIGHATOMIC && !is_migrate_isolate(mt)) {
		zone->nr_reserved_highatomic += pageblock_nr_pages;
		set_pageblock_migratetype(page, MIGRATE_HIGHATOMIC);
		move_freepages_block(zone, page, MIGRATE_HIGHATOMIC);
	}
out_unlock:
	spin_unlock_irqrestore(&zone->lock, flags);
}

/* A block of order > 0 from the zone's free lists.  Interrupts are off. */
static __always_inline struct page *rmqueue_locked(struct zone *zone, unsigned int order, gfp_t gfp_flags,
					    unsigned int alloc_flags, int migratetype)
{
	struct page *page;

	if (gfp_flags & __GFP_NOFAIL)
		WARN_ON_ONCE(order > 1);

	spin_lock(&zone->lock);
	for (;;) {
		page = nullptr;
		if (alloc_flags & ALLOCF_DEEPER) {
			page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
			if (page)
				trace_mm_page_alloc_zone_locked(page, order, migratetype);
		}
		if (!page)
			page = __rmqueue(zone, order, migratetype);
		if (!page || !check_new_pages(page, order))
			break;
		/* The abandoned block left the free lists: it no longer
		 * counts as free. */
		__mod_zone_freepage_state(zone, -(1L << order), get_pcppage_migratetype(page));
	}
	spin_unlock(&zone->lock);
	if (page)
		__mod_zone_freepage_state(zone, -(1L << order), get_pcppage_migratetype(page));
	return page;
}

/* An order-0 page from this CPU's list, refilled from the zone when it is
 * empty.  Interrupts are off. */
static __always_inline struct page *rmqueue_pcplist(struct zone *zone, int migratetype, bool cold)
{
	struct per_cpu_pages *pcp = &this_cpu_ptr(zone->pageset)->pcp;
	struct list_head *list = &pcp->lists[migratetype];
	struct page *page;

	do {
		if (unlikely(list_empty(list))) {
			pcp->count += rmqueue_bulk(zone, 0, READ_ONCE(pcp->batch), list, migratetype,
						   cold);
			if (unlikely(list_empty(list)))
				return nullptr;
		}
		if (cold)
			page = list_last_entry(list, struct page, lru);
		else
			page = list_first_entry(list, struct page, lru);
		list_del_checked(&page->lru);
		pcp->count--;
		/* A frame retired as it came back (soft offlining marks the
		 * old frame once it is freed) stays out of circulation. */
	} while (unlikely(PageHWPoison(page)));
	return page;
}

/* Takes one block from the zone: order 0 from this CPU's list, larger
 * ones from the free lists. */
static __always_inline struct page *buffered_rmqueue(struct zone *preferred_zone, struct zone *zone,
						     unsigned int order, gfp_t gfp_flags,
						     unsigned int alloc_flags, int migratetype)
{
	unsigned long flags;
	struct page *page;

	local_irq_save(flags);
	if (likely(order == 0))
		page = rmqueue_pcplist(zone, migratetype, (gfp_flags & __GFP_COLD) != 0);
	else
		page = rmqueue_locked(zone, order, gfp_flags, alloc_flags, migratetype);
	if (likely(page)) {
		__count_zid_vm_events(PGALLOC, page_zonenum(page), 1L << order);
		zone_statistics(preferred_zone, zone, gfp_flags);
	}
	local_irq_restore(flags);
	return page;
}

/* ---------------------------------------------------- watermarks */

/*
 * Whether the zone has enough free pages above the mark, with the
 * allowances of the request, and a free block of at least this order of
 * a type the request may use.
 */
static __always_inline bool zone_watermark_test(struct zone *z, unsigned int order,
						 unsigned long mark, int classzone_idx,
						 unsigned int alloc_flags, long free_pages)
{
	long min = (long)mark;
	const bool alloc_harder = alloc_flags & ALLOCF_DEEPER;

	free_pages -= (1L << order) - 1;
	if (alloc_flags & ALLOCF_HIGHPRI)
		min -= min / 2;
	if (likely(!alloc_harder))
		free_pages -= (long)z->nr_reserved_highatomic;
	else
		min -= min / 4;

	if (free_pages <= min + z->lowmem_reserve[classzone_idx])
		return false;
	if (!order)
		return true;

	for (unsigned int o = order; o < MAX_ORDER; o++) {
		struct free_area *area = &z->free_area[o];

		if (!area->nr_free)
			continue;
		if (alloc_harder)
			return true;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!list_empty(&area->free_list[mt]))
				return true;
	}
	return false;
}

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark,
			 int classzone_idx, unsigned int alloc_flags, long free_pages)
{
	return zone_watermark_test(z, order, mark, classzone_idx, alloc_flags, free_pages);
}

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx,
		       unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, classzone_idx, alloc_flags,
				   (long)zone_page_state(z, NR_FREE_PAGES));
}

/* Order 0 rarely needs the scan over the free areas. */
static inline bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark,
				       int classzone_idx, unsigned int alloc_flags)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	if (!order && free_pages > (long)mark + z->lowmem_reserve[classzone_idx])
		return true;
	return zone_watermark_test(z, order, mark, classzone_idx, alloc_flags, free_pages);
}

/* With the exact count when the cheap one may be too far off. */
bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark,
			    int classzone_idx)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	if (z->percpu_drift_mark && (unsigned long)free_pages < z->percpu_drift_mark)
		free_pages = (long)zone_page_state_snapshot(z, NR_FREE_PAGES);
	return __zone_watermark_ok(z, order, mark, classzone_idx, 0, free_pages);
}

/* ---------------------------------------------------- allocation */

void prep_compound_page(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	set_compound_page_dtor(page, COMPOUND_PAGE_DTOR);
	set_compound_order(page, order);
	__SetPageHead(page);
	for (unsigned long i = 1; i < nr_pages; i++) {
		struct page *p = page + i;

		set_page_count(p, 0);
		p->mapping = TAIL_MAPPING;
		set_compound_head(p, page);
	}
	compound_mapcount_ptr(page)->set_relaxed(-1);
}

static __always_inline void __post_alloc_hook(struct page *page, unsigned int order)
{
	set_page_private(page, 0);
	init_page_count(page);
	if (unlikely(__page_poisoning_enabled))
		kernel_poison_pages(page, 1 << order, 1);
}

void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	__post_alloc_hook(page, order);
}

static __always_inline void __prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags,
					    unsigned int alloc_flags)
{
	__post_alloc_hook(page, order);

	if (gfp_flags & __GFP_ZERO)
		for (unsigned long i = 0; i < (1UL << order); i++)
			memset(page_address(page + i), 0, PAGE_SIZE);

	if (order && (gfp_flags & __GFP_COMP))
		prep_compound_page(page, order);

	/* Pages from the emergency reserve carry a mark their user checks. */
	page->index = (alloc_flags & ALLOCF_NO_WMARK) ? ~0UL : 0;
}

void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	__prep_new_page(page, order, gfp_flags, alloc_flags);
}

static bool zone_allows_reclaim(struct zone *local_zone, struct zone *zone)
{
	return __node_distance(zone_to_nid(local_zone), zone_to_nid(zone)) < RECLAIM_DISTANCE;
}

/* A zone below its mark: reclaim on its node when that is allowed and
 * close enough, then whether it passes now.  Out of line, so that the
 * common pass keeps its registers. */
static noinline bool zone_reclaim_and_recheck(struct zone *zone, struct zone *preferred_zone,
					      gfp_t gfp_mask, unsigned int order, unsigned long mark,
					      int classzone_idx, int alloc_flags)
{
	int ret;

	if (node_reclaim_mode == 0 || !zone_allows_reclaim(preferred_zone, zone))
		return false;
	ret = node_reclaim(zone->zone_pgdat, gfp_mask, order);
	if (ret == NODE_RECLAIM_NOSCAN || ret == NODE_RECLAIM_FULL)
		return false;
	return zone_watermark_ok(zone, order, mark, classzone_idx, (unsigned int)alloc_flags);
}

/* Takes a block from a zone that passed its watermark test and readies
 * it. */
static __always_inline struct page *zone_take_block(struct zone *preferred_zone, struct zone *zone,
						    unsigned int order, gfp_t gfp_mask,
						    int alloc_flags, int migratetype)
{
	struct page *page = buffered_rmqueue(preferred_zone, zone, order, gfp_mask,
					     (unsigned int)alloc_flags, migratetype);

	if (page) {
		__prep_new_page(page, order, gfp_mask, (unsigned int)alloc_flags);
		if (unlikely(order && (alloc_flags & ALLOCF_DEEPER)))
			reserve_highatomic_pageblock(page, zone, order);
	}
	return page;
}

/* One pass over the zone list from z, an entry within the request's
 * zones and nodes. */
static noinline struct page *zonelist_pass(gfp_t gfp_mask, unsigned int order, int alloc_flags,
					   const struct alloc_context *ac, struct zoneref *z)
{
	struct pglist_data *last_pgdat_dirty_limit = nullptr;
	struct zone *zone;

	for_next_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->high_zoneidx, ac->nodemask) {
		struct page *page;
		unsigned long mark;

		if ((alloc_flags & ALLOCF_CPUSET) && cpusets_enabled() &&
		    !__cpuset_node_allowed(zone_to_nid(zone), gfp_mask))
			continue;

		/* Spread pages about to be dirtied over the nodes below
		 * their dirty limits. */
		if (ac->spread_dirty_pages) {
			if (last_pgdat_dirty_limit == zone->zone_pgdat)
				continue;
			if (!node_dirty_ok(zone->zone_pgdat)) {
				last_pgdat_dirty_limit = zone->zone_pgdat;
				continue;
			}
		}

		mark = zone->watermark[alloc_flags & ALLOCF_WMARK_MASK];
		if (!zone_watermark_fast(zone, order, mark, ac_classzone_idx(ac),
					 (unsigned int)alloc_flags) &&
		    !(alloc_flags & ALLOCF_NO_WMARK) &&
		    !zone_reclaim_and_recheck(zone, ac->preferred_zoneref->zone, gfp_mask, order, mark,
					      ac_classzone_idx(ac), alloc_flags))
			continue;

		page = zone_take_block(ac->preferred_zoneref->zone, zone, order, gfp_mask, alloc_flags,
				       ac->migratetype);
		if (page)
			return page;
	}
	return nullptr;
}

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac)
{
	return zonelist_pass(gfp_mask, order, alloc_flags, ac, ac->preferred_zoneref);
}

/* What every allocation does last: charge the page to the memory cgroup
 * when the request asks for it, and trace. */
static __always_inline struct page *alloc_pages_finish(struct page *page, gfp_t gfp_mask,
						       unsigned int order, gfp_t alloc_mask,
						       int migratetype)
{
	if ((gfp_mask & __GFP_ACCOUNT) && page && memcg_kmem_enabled() &&
	    unlikely(memcg_kmem_charge(page, gfp_mask, (int)order) != 0)) {
		__free_pages(page, order);
		page = nullptr;
	}
	if (static_key_false(&__tracepoint_mm_page_alloc.key))
		trace_mm_page_alloc(page, order, alloc_mask, migratetype);
	return page;
}

/* The node mask of the first attempt: under cpusets, a request without
 * one keeps to the task's allowed memory nodes. */
static __always_inline nodemask_t *first_attempt_nodemask(nodemask_t *nodemask,
							  unsigned int alloc_flags)
{
	if ((alloc_flags & ALLOCF_CPUSET) && !nodemask)
		return &cpuset_current_mems_allowed;
	return nodemask;
}

/*
 * The rest of an allocation whose quick try of the first zone did not give
 * a page: the rest of the first pass (from the first zone when it was not
 * tried, else from the next), then the slow path with the masked flags
 * and the caller's node mask.  The context is rebuilt here from what the
 * quick try used, so that the quick try keeps few values alive.
 */
static noinline struct page *alloc_pages_rest(gfp_t gfp_mask, gfp_t alloc_mask, unsigned int order,
					      unsigned int alloc_flags, struct zonelist *zonelist,
					      nodemask_t *nodemask, int migratetype,
					      bool first_zone_tried)
{
	struct alloc_context ac = {};
	struct page *page = nullptr;

	ac.zonelist = zonelist;
	ac.nodemask = first_attempt_nodemask(nodemask, alloc_flags);
	ac.migratetype = migratetype;
	ac.high_zoneidx = gfp_zone(alloc_mask);
	ac.spread_dirty_pages = (gfp_mask & __GFP_WRITE) != 0;
	ac.preferred_zoneref = first_zones_zonelist(zonelist, ac.high_zoneidx, ac.nodemask);
	if (ac.preferred_zoneref->zone) {
		struct zoneref *z = ac.preferred_zoneref;

		if (first_zone_tried)
			z = next_zones_zonelist(z + 1, ac.high_zoneidx, ac.nodemask);
		page = zonelist_pass(alloc_mask, order, (int)alloc_flags, &ac, z);
	}
	if (likely(page))
		return alloc_pages_finish(page, gfp_mask, order, alloc_mask, migratetype);

	alloc_mask = memalloc_noio_flags(gfp_mask);
	ac.spread_dirty_pages = false;
	ac.nodemask = nodemask;
	page = __alloc_pages_slowpath(alloc_mask, order, &ac);
	return alloc_pages_finish(page, gfp_mask, order, alloc_mask, ac.migratetype);
}

static __always_inline struct page *alloc_pages_first(gfp_t gfp_mask, unsigned int order,
						      struct zonelist *zonelist, nodemask_t *nodemask)
{
	struct page *page;
	unsigned int alloc_flags = ALLOCF_WMARK_LOW;
	gfp_t alloc_mask = gfp_mask;	/* what the first attempt uses */
	enum zone_type high_zoneidx;
	struct zoneref *z;
	struct zone *zone;
	int migratetype;

	if (unlikely(order >= MAX_ORDER)) {
		WARN_ON_ONCE(!(gfp_mask & __GFP_NOWARN));
		return nullptr;
	}

	high_zoneidx = gfp_zone(gfp_mask);
	migratetype = gfpflags_to_migratetype(gfp_mask);

	if (cpusets_enabled()) {
		alloc_mask |= __GFP_HARDWALL;
		alloc_flags |= ALLOCF_CPUSET;
	}

	gfp_mask &= gfp_allowed_mask;
	if (gfp_mask & __GFP_DIRECT_RECLAIM)
		cond_resched();

	/* A __GFP_THISNODE request on a node without memory. */
	if (unlikely(!zonelist->_zonerefs->zone))
		return nullptr;

	/* The common case, straight through: the first zone, no cpuset and
	 * no dirty-page spreading to consult, above its watermark.  Anything
	 * else takes the full pass. */
	if (unlikely((alloc_flags & ALLOCF_CPUSET) || (gfp_mask & __GFP_WRITE)))
		goto rest;
	z = first_zones_zonelist(zonelist, high_zoneidx, nodemask);
	zone = z->zone;
	if (unlikely(!zone))
		goto rest;
	if (unlikely(!zone_watermark_fast(zone, order, zone->watermark[alloc_flags & ALLOCF_WMARK_MASK],
					  zonelist_zone_idx(z), alloc_flags)))
		goto rest;
	page = zone_take_block(zone, zone, order, alloc_mask, (int)alloc_flags, migratetype);
	if (unlikely(!page))
		return alloc_pages_rest(gfp_mask, alloc_mask, order, alloc_flags, zonelist, nodemask,
					migratetype, true);
	return alloc_pages_finish(page, gfp_mask, order, alloc_mask, migratetype);
rest:
	return alloc_pages_rest(gfp_mask, alloc_mask, order, alloc_flags, zonelist, nodemask,
				migratetype, false);
}

struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist,
				    nodemask_t *nodemask)
{
	/* Single pages are most requests: a copy of the pass for them
	 * alone, with the order known. */
	if (likely(order == 0))
		return alloc_pages_first(gfp_mask, 0, zonelist, nodemask);
	return alloc_pages_first(gfp_mask, order, zonelist, nodemask);
}
EXPORT_SYMBOL(__alloc_pages_nodemask);

struct page *__alloc_pages(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist)
{
	return __alloc_pages_nodemask(gfp_mask, order, zonelist, nullptr);
}
EXPORT_SYMBOL(__alloc_pages);

struct page *__alloc_pages_node(int nid, gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages(gfp_mask, order, node_zonelist(nid, gfp_mask));
}
EXPORT_SYMBOL(__alloc_pages_node);

struct page *alloc_pages_node(int nid, gfp_t gfp_mask, unsigned int order)
{
	if (nid == NUMA_NO_NODE)
		nid = numa_mem_id();
	return __alloc_pages_node(nid, gfp_mask, order);
}
EXPORT_SYMBOL(alloc_pages_node);

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = alloc_pages(gfp_mask, order);

	if (!page)
		return 0;
	return (unsigned long)page_address(page);
}
EXPORT_SYMBOL(__get_free_pages);

unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return __get_free_pages(gfp_mask | __GFP_ZERO, 0);
}
EXPORT_SYMBOL(get_zeroed_page);

/* Turns a non-compound block into independent order-0 pages. */
void split_page(struct page *page, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_count(page + i, 1);
}
EXPORT_SYMBOL(split_page);

/* ---------------------------------------------------- per-CPU draining */

/* Frees up to a batch of a per-CPU set; the statistics worker uses it for
 * remote zones. */
void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp)
{
	unsigned long flags;
	int to_drain, batch;

	local_irq_save(flags);
	batch = READ_ONCE(pcp->batch);
	to_drain = min(pcp->count, batch);
	if (to_drain > 0) {
		free_pcppages_bulk(zone, to_drain, pcp);
		pcp->count -= to_drain;
	}
	local_irq_restore(flags);
}

void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	struct per_cpu_pageset *pset;
	struct per_cpu_pages *pcp;
	unsigned long flags;

	local_irq_save(flags);
	pset = per_cpu_ptr(zone->pageset, cpu);
	pcp = &pset->pcp;
	if (pcp->count) {
		free_pcppages_bulk(zone, pcp->count, pcp);
		pcp->count = 0;
	}
	local_irq_restore(flags);
}

void drain_pages(unsigned int cpu)
{
	struct zone *zone;

	for_each_populated_zone(zone)
		drain_pages_zone(cpu, zone);
}

void drain_local_pages(struct zone *zone)
{
	int cpu = smp_processor_id();

	if (zone)
		drain_pages_zone(cpu, zone);
	else
		drain_pages(cpu);
}

static void drain_local_pages_fn(void *info)
{
	drain_local_pages((struct zone *)info);
}

/*
 * Empties the per-CPU lists of every CPU that holds pages of the zone
 * (any populated zone when zone is null).  The mask is static, so this
 * allocates nothing and can run from reclaim.
 */
void drain_all_pages(struct zone *zone)
{
	static struct cpumask cpus_with_pcps;
	static DEFINE_MUTEX(pcpu_drain_mutex);
	unsigned int cpu;

	/* Concurrent drains would only repeat each other's work. */
	if (!mutex_trylock(&pcpu_drain_mutex)) {
		if (!zone)
			return;
		mutex_lock(&pcpu_drain_mutex);
	}

	for_each_online_cpu(cpu) {
		bool has_pcps = false;

		if (zone) {
			if (per_cpu_ptr(zone->pageset, cpu)->pcp.count)
				has_pcps = true;
		} else {
			struct zone *z;

			for_each_populated_zone(z) {
				if (per_cpu_ptr(z->pageset, cpu)->pcp.count) {
					has_pcps = true;
					break;
				}
			}
		}
		if (has_pcps)
			cpumask_set_cpu(cpu, &cpus_with_pcps);
		else
			cpumask_clear_cpu(cpu, &cpus_with_pcps);
	}
	on_each_cpu_mask(&cpus_with_pcps, drain_local_pages_fn, zone, 1);
	mutex_unlock(&pcpu_drain_mutex);
}

/* A dead CPU's cached pages and counts go back. */
int page_alloc_cpu_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	int cpu = (int)(unsigned long)hcpu;

	if ((action & ~0x10UL) == 7) {
		lru_add_drain_cpu(cpu);
		drain_pages(cpu);
		vm_events_fold_cpu(cpu);
		cpu_vm_stats_fold(cpu);
	}
	return 1;	/* NOTIFY_OK */
}

/* ---------------------------------------------------- compaction and hibernation */

/*
 * Takes a free block off its list for compaction or a contiguous range.
 * Returns the number of pages taken, 0 when that would leave the zone
 * below its minimum.  Zone lock held; the page is PageBuddy.
 */
/* The caller holds the page's zone lock, which the analysis cannot name
 * from the page. */
int __isolate_free_page(struct page *page, unsigned int order) __no_thread_safety_analysis
{
	struct zone *zone = page_zone(page);
	int mt = get_pageblock_migratetype(page);

	BUG_ON(!PageBuddy(page));

	if (!is_migrate_isolate(mt)) {
		unsigned long watermark = zone->watermark[WMARK_MIN] + (1UL << order);

		if (!zone_watermark_ok(zone, 0, watermark, 0, 0))
			return 0;
		__mod_zone_freepage_state(zone, -(1L << order), mt);
	}

	list_del(&page->lru);
	zone->free_area[order].nr_free--;
	rmv_page_order(page);

	/* Whole blocks taken become movable, where they are not isolated. */
	if (order >= pageblock_order - 1) {
		unsigned long pfn = page_to_pfn(page);
		unsigned long end = pfn + (1UL << order);

		for (pfn = ALIGN(pfn, pageblock_nr_pages); pfn < end; pfn += pageblock_nr_pages) {
			struct page *p = pfn_to_page(pfn);

			if (!is_migrate_isolate(get_pageblock_migratetype(p)))
				set_pageblock_migratetype(p, MIGRATE_MOVABLE);
		}
	}
	return 1 << order;
}

/* Marks every page on the zone's free lists for the hibernation image. */
void mark_free_pages(struct zone *zone)
{
	unsigned long pfn, max_zone_pfn;
	unsigned long flags;
	unsigned int order, t;
	struct page *page;

	if (zone_is_empty(zone))
		return;

	spin_lock_irqsave(&zone->lock, flags);
	max_zone_pfn = zone_end_pfn(zone);
	for (pfn = zone->zone_start_pfn; pfn < max_zone_pfn; pfn++) {
		if (!pfn_valid(pfn))
			continue;
		page = pfn_to_page(pfn);
		if (page_zone(page) != zone)
			continue;
		if (!swsusp_page_is_forbidden(page))
			swsusp_unset_page_free(page);
	}

	for_each_migratetype_order(order, t) {
		list_for_each_entry(page, &zone->free_area[order].free_list[t], lru) {
			pfn = page_to_pfn(page);
			for (unsigned long i = 0; i < (1UL << order); i++)
				swsusp_set_page_free(pfn_to_page(pfn + i));
		}
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

/* A free block is marked on its first page only: look for a marked head
 * of each order that would contain the page. */
bool is_free_buddy_page(struct page *page)
{
	struct zone *zone = page_zone(page);
	unsigned long pfn = page_to_pfn(page);
	unsigned long flags;
	unsigned int order;

	spin_lock_irqsave(&zone->lock, flags);
	for (order = 0; order < MAX_ORDER; order++) {
		struct page *page_head = page - (pfn & ((1UL << order) - 1));

		if (PageBuddy(page_head) && page_order(page_head) >= order)
			break;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	return order < MAX_ORDER;
}

KOVRA_END_DECLS
