/*
 * Memory online and offline: a memory block's pages handed to the page
 * allocator in a chosen zone, or taken back from it after everything
 * movable was migrated out.  The caller holds the memory-hotplug lock
 * exclusively and the block's device lock.
 */
#include <kovra/bug.h>
#include <kovra/compaction.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/hugetlb.h>
#include <kovra/ioport.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/meminfo.h>
#include <kovra/notifier.h>
#include <kovra/page-isolation.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <kovra/writeback.h>
#include "internal.h"
#include "memory_hotplug_internal.h"

KOVRA_BEGIN_DECLS

/* Migration takes this many pages per round. */
#define NR_OFFLINE_AT_ONCE_PAGES	256
/* The one-zone test looks at one page in this many. */
#define ZONE_TEST_STEP_PAGES		(1UL << (MAX_ORDER - 1))
/* Failed rounds before offlining gives up. */
#define OFFLINE_MAX_FAILED_ROUNDS	5
/* The whole offlining must finish within this many seconds. */
#define OFFLINE_TIMEOUT_SECS		120

/* ------------------------------------------------------------ zone moves */

/* Whether [pfn, pfn + nr_pages) could be moved into zone target: only at
 * the edge of its zone that faces target, and only over zones that were
 * never set up. */
bool zone_can_shift(unsigned long pfn, unsigned long nr_pages, int target, int *zone_shift)
{
	struct zone *zone = page_zone(pfn_to_page(pfn));
	int idx = zone_idx(zone);

	*zone_shift = 0;
	if (idx < target) {
		if (zone_end_pfn(zone) != pfn + nr_pages)
			return false;
		for (int i = idx + 1; i < target; i++)
			if (zone->zone_pgdat->node_zones[i].initialized)
				return false;
	}
	if (target < idx) {
		if (zone->zone_start_pfn != pfn)
			return false;
		for (int i = target + 1; i < idx; i++)
			if (zone->zone_pgdat->node_zones[i].initialized)
				return false;
	}
	*zone_shift = target - idx;
	return true;
}

static void resize_zone(struct zone *zone, unsigned long start_pfn, unsigned long end_pfn)
{
	zone_span_writelock(zone);
	if (end_pfn > start_pfn) {
		zone->zone_start_pfn = start_pfn;
		zone->spanned_pages = end_pfn - start_pfn;
	} else {
		zone->zone_start_pfn = 0;
		zone->spanned_pages = 0;
	}
	zone_span_writeunlock(zone);
}

static void fix_zone_id(struct zone *zone, unsigned long start_pfn, unsigned long end_pfn)
{
	int zid = zone_idx(zone);
	int nid = zone_to_nid(zone);

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++)
		if (pfn_valid(pfn))
			set_page_links(pfn_to_page(pfn), (unsigned long)zid, (unsigned long)nid);
}

static int ensure_zone_is_initialized(struct zone *zone, unsigned long start_pfn,
				      unsigned long nr_pages)
{
	if (zone->initialized)
		return 0;
	return init_currently_empty_zone(zone, start_pfn, nr_pages);
}

/* The range leaves the top of z1 for the zone above it. */
static int move_pfn_range_right(struct zone *z1, struct zone *z2, unsigned long start_pfn,
				unsigned long end_pfn)
{
	unsigned long flags, z2_end;
	int ret = ensure_zone_is_initialized(z2, start_pfn, end_pfn - start_pfn);

	if (ret)
		return ret;
	pgdat_resize_lock(z1->zone_pgdat, &flags);
	if (start_pfn < z1->zone_start_pfn || end_pfn < zone_end_pfn(z1) ||
	    start_pfn >= zone_end_pfn(z1)) {
		pgdat_resize_unlock(z1->zone_pgdat, &flags);
		return -EINVAL;
	}
	z2_end = zone_is_empty(z2) ? end_pfn : zone_end_pfn(z2);
	resize_zone(z1, z1->zone_start_pfn, start_pfn);
	resize_zone(z2, start_pfn, z2_end);
	pgdat_resize_unlock(z1->zone_pgdat, &flags);
	fix_zone_id(z2, start_pfn, end_pfn);
	return 0;
}

/* The range leaves the bottom of z2 for the zone below it. */
static int move_pfn_range_left(struct zone *z1, struct zone *z2, unsigned long start_pfn,
			       unsigned long end_pfn)
{
	unsigned long flags, z1_start;
	int ret = ensure_zone_is_initialized(z1, start_pfn, end_pfn - start_pfn);

	if (ret)
		return ret;
	pgdat_resize_lock(z1->zone_pgdat, &flags);
	if (end_pfn > zone_end_pfn(z2) || start_pfn > z2->zone_start_pfn ||
	    end_pfn <= z2->zone_start_pfn) {
		pgdat_resize_unlock(z1->zone_pgdat, &flags);
		return -EINVAL;
	}
	z1_start = zone_is_empty(z1) ? start_pfn : z1->zone_start_pfn;
	resize_zone(z1, z1_start, end_pfn);
	resize_zone(z2, end_pfn, zone_end_pfn(z2));
	pgdat_resize_unlock(z1->zone_pgdat, &flags);
	fix_zone_id(z1, start_pfn, end_pfn);
	return 0;
}

/* Moves the range zone_shift zones up (positive) or down; the zone that
 * receives it afterwards. */
static struct zone *move_pfn_range(int zone_shift, unsigned long start_pfn, unsigned long end_pfn,
				   int *err)
{
	struct zone *zone = page_zone(pfn_to_page(start_pfn));

	*err = 0;
	if (zone_shift < 0)
		*err = move_pfn_range_left(zone + zone_shift, zone, start_pfn, end_pfn);
	else if (zone_shift)
		*err = move_pfn_range_right(zone, zone + zone_shift, start_pfn, end_pfn);
	return *err ? zone : zone + zone_shift;
}

/* ------------------------------------------------------------ onlining */

/* Hands the reserved pages of one System RAM part to the allocator. */
static int online_pages_range(unsigned long start_pfn, unsigned long nr_pages, void *arg)
{
	unsigned long onlined = 0;

	if (PageReserved(pfn_to_page(start_pfn))) {
		for (unsigned long i = 0; i < nr_pages; i++) {
			online_page_callback(pfn_to_page(start_pfn + i));
			onlined++;
		}
	}
	*(unsigned long *)arg += onlined;
	return 0;
}

/* With one node-state set here, normal, high and any memory change
 * together; a node gains normal memory only from zones up to movable. */
static void node_states_check_changes_online(unsigned long nr_pages, struct zone *zone,
					     struct memory_notify *arg)
{
	int nid = zone_to_nid(zone);

	arg->status_change_nid_normal = -1;
	arg->status_change_nid_high = -1;
	arg->status_change_nid = -1;
	if (zone_idx(zone) <= ZONE_MOVABLE && !node_state(nid, N_NORMAL_MEMORY)) {
		arg->status_change_nid_normal = nid;
		arg->status_change_nid_high = nid;
	}
	if (!node_state(nid, N_MEMORY))
		arg->status_change_nid = nid;
}

int online_pages(unsigned long pfn, unsigned long nr_pages, int online_type)
{
	unsigned long onlined_pages = 0;
	unsigned long flags;
	struct memory_notify arg;
	struct zone *zone;
	bool need_zonelists_rebuild = false;
	int nid, ret, zone_shift = 0;

	zone = page_zone(pfn_to_page(pfn));
	nid = zone_to_nid(zone);

	/* Movable memory needs normal memory on its node for the pages that
	 * describe it. */
	if ((zone_idx(zone) > ZONE_NORMAL || online_type == MMOP_ONLINE_MOVABLE) &&
	    !node_state(nid, N_NORMAL_MEMORY))
		return -EINVAL;

	if (online_type == MMOP_ONLINE_KERNEL) {
		if (!zone_can_shift(pfn, nr_pages, ZONE_NORMAL, &zone_shift))
			return -EINVAL;
	} else if (online_type == MMOP_ONLINE_MOVABLE) {
		if (!zone_can_shift(pfn, nr_pages, ZONE_MOVABLE, &zone_shift))
			return -EINVAL;
	}
	zone = move_pfn_range(zone_shift, pfn, pfn + nr_pages, &ret);
	if (ret)
		return ret;

	arg.start_pfn = pfn;
	arg.nr_pages = nr_pages;
	node_states_check_changes_online(nr_pages, zone, &arg);

	ret = notifier_to_errno(memory_notify(MEM_GOING_ONLINE, &arg));
	if (ret)
		goto failed_addition;

	mutex_lock(&zonelists_mutex);
	/* A zone that had no pages is in no zone list yet. */
	if (!populated_zone(zone)) {
		need_zonelists_rebuild = true;
		build_all_zonelists(nullptr, zone);
	}
	ret = walk_system_ram_range(pfn, nr_pages, &onlined_pages, online_pages_range);
	if (ret) {
		if (need_zonelists_rebuild)
			zone_pcp_reset(zone);
		mutex_unlock(&zonelists_mutex);
		goto failed_addition;
	}

	zone->present_pages += onlined_pages;
	pgdat_resize_lock(zone->zone_pgdat, &flags);
	zone->zone_pgdat->node_present_pages += onlined_pages;
	pgdat_resize_unlock(zone->zone_pgdat, &flags);

	if (onlined_pages) {
		node_set_state(nid, N_MEMORY);
		if (need_zonelists_rebuild)
			build_all_zonelists(nullptr, nullptr);
		else
			zone_pcp_update(zone);
	}
	mutex_unlock(&zonelists_mutex);

	init_per_zone_wmark_min();
	if (onlined_pages) {
		kswapd_run(nid);
		kcompactd_run(nid);
	}
	vm_total_pages = nr_free_pagecache_pages();
	writeback_set_ratelimit();

	if (onlined_pages)
		memory_notify(MEM_ONLINE, &arg);
	return 0;

failed_addition:
	pr_debug("online_pages [mem %#010llx-%#010llx] failed\n",
		 (unsigned long long)pfn << PAGE_SHIFT,
		 (((unsigned long long)pfn + nr_pages) << PAGE_SHIFT) - 1);
	memory_notify(MEM_CANCEL_ONLINE, &arg);
	return ret;
}

/* ------------------------------------------------------------ offlining */

int test_pages_in_a_zone(unsigned long start_pfn, unsigned long end_pfn,
			 unsigned long *valid_start, unsigned long *valid_end)
{
	struct zone *zone = nullptr;
	unsigned long start = 0, end = 0;

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += PAGES_PER_SECTION) {
		unsigned long sec_end = min(pfn + PAGES_PER_SECTION, end_pfn);

		if (!present_section_nr(pfn_to_section_nr(pfn)))
			continue;
		for (unsigned long step = pfn; step < sec_end; step += ZONE_TEST_STEP_PAGES) {
			if (!pfn_valid(step))
				continue;
			struct zone *z = page_zone(pfn_to_page(step));

			if (zone && z != zone)
				return 0;
			if (!zone)
				start = step;
			zone = z;
			end = step + ZONE_TEST_STEP_PAGES;
		}
	}
	if (!zone)
		return 0;
	*valid_start = start;
	*valid_end = end;
	return 1;
}

/* The first frame from start on that migration could empty: a page on an
 * LRU list or an active huge page.  0 when there is none (frame 0 never
 * goes offline: it is in the first block). */
static unsigned long scan_movable_pages(unsigned long start, unsigned long end)
{
	for (unsigned long pfn = start; pfn < end; pfn++) {
		if (!pfn_valid(pfn))
			continue;
		struct page *page = pfn_to_page(pfn);

		if (PageLRU(page))
			return pfn;
		if (PageHuge(page)) {
			struct page *head = compound_head(page);

			if (page_huge_active(head))
				return pfn;
			pfn = page_to_pfn(head) + (1UL << compound_order(head)) - 1;
		}
	}
	return 0;
}

/* A new home for a page leaving the range: another node with memory
 * first, then anything the page's node can reach. */
static struct page *new_node_page(struct page *page, unsigned long private_, int **result)
{
	gfp_t gfp_mask = GFP_USER | __GFP_MOVABLE;
	int nid = page_to_nid(page);
	nodemask_t nmask = node_states[N_MEMORY];
	struct page *new_page = nullptr;

	if (PageHuge(page)) {
		int next = next_node_in(nid, node_states[N_MEMORY]);

		return alloc_huge_page_node(page_hstate(compound_head(page)),
					    next < MAX_NUMNODES ? next : nid);
	}
	if (page_zonenum(page) == ZONE_MOVABLE)
		gfp_mask |= __GFP_HIGHMEM;

	node_clear(nid, nmask);
	if (nodes_weight(nmask))
		new_page = __alloc_pages_nodemask(gfp_mask, 0, node_zonelist(nid, gfp_mask),
						  &nmask);
	if (!new_page)
		new_page = __alloc_pages(gfp_mask, 0, node_zonelist(nid, gfp_mask));
	return new_page;
}

/* One round: isolates up to NR_OFFLINE_AT_ONCE_PAGES pages from start_pfn
 * and migrates them; 0, the number left behind, or an error. */
static int do_migrate_range(unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long pfn;
	int move_pages = NR_OFFLINE_AT_ONCE_PAGES;
	int not_managed = 0;
	int ret = 0;
	LIST_HEAD(source);

	for (pfn = start_pfn; pfn < end_pfn && move_pages > 0; pfn++) {
		if (!pfn_valid(pfn))
			continue;
		struct page *page = pfn_to_page(pfn);

		if (PageHuge(page)) {
			struct page *head = compound_head(page);

			pfn = page_to_pfn(head) + (1UL << compound_order(head)) - 1;
			if (compound_order(head) > PFN_SECTION_SHIFT) {
				ret = -EBUSY;
				break;
			}
			if (isolate_huge_page(head, &source))
				move_pages -= 1 << compound_order(head);
			continue;
		}

		if (!get_page_unless_zero(page))
			continue;	/* free, or on its way there */
		ret = isolate_lru_page(page);
		if (!ret) {
			put_page(page);
			list_add_tail(&page->lru, &source);
			move_pages--;
			inc_node_page_state(page, page_is_file_cache(page) ? NR_ISOLATED_FILE :
									     NR_ISOLATED_ANON);
		} else {
			put_page(page);
			/* Still in use by someone who will not let go of it. */
			if (page_count(page)) {
				not_managed++;
				ret = -EBUSY;
				break;
			}
		}
	}
	if (!list_empty(&source)) {
		if (not_managed) {
			putback_movable_pages(&source);
			return -EBUSY;
		}
		ret = migrate_pages(&source, new_node_page, nullptr, 0, MIGRATE_SYNC,
				    MR_MEMORY_HOTPLUG);
		if (ret)
			putback_movable_pages(&source);
	}
	return ret;
}

static int offline_isolated_pages_cb(unsigned long start, unsigned long nr_pages, void *data)
{
	__offline_isolated_pages(start, start + nr_pages);
	return 0;
}

static int check_pages_isolated_cb(unsigned long start_pfn, unsigned long nr_pages, void *data)
{
	int ret = test_pages_isolated(start_pfn, start_pfn + nr_pages, true);

	*(long *)data += (long)nr_pages;
	return ret;
}

/* The node loses its last normal memory, or all of it, when the range
 * covers every present page it has up to the movable zone. */
static void node_states_check_changes_offline(unsigned long nr_pages, struct zone *zone,
					      struct memory_notify *arg)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	unsigned long present_pages = 0;

	for (int zt = 0; zt <= ZONE_MOVABLE; zt++)
		present_pages += pgdat->node_zones[zt].present_pages;

	arg->status_change_nid_normal = -1;
	arg->status_change_nid_high = -1;
	arg->status_change_nid = -1;
	if (nr_pages >= present_pages) {
		if (zone_idx(zone) <= ZONE_MOVABLE) {
			arg->status_change_nid_normal = zone_to_nid(zone);
			arg->status_change_nid_high = zone_to_nid(zone);
		}
		arg->status_change_nid = zone_to_nid(zone);
	}
}

static void node_states_clear_node(int node, struct memory_notify *arg)
{
	if (arg->status_change_nid_normal >= 0)
		node_clear_state(node, N_NORMAL_MEMORY);
	if (arg->status_change_nid >= 0)
		node_clear_state(node, N_MEMORY);
}

/* Normal memory goes last: pages of the movable zone may need it for
 * their descriptors and for the kernel's own data about them. */
static bool can_offline_normal(struct zone *zone, unsigned long nr_pages)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	unsigned long present_pages = 0;

	for (int zt = 0; zt <= ZONE_NORMAL; zt++)
		present_pages += pgdat->node_zones[zt].present_pages;
	if (present_pages > nr_pages)
		return true;
	return !populated_zone(&pgdat->node_zones[ZONE_MOVABLE]);
}

static int __offline_pages(unsigned long start_pfn, unsigned long end_pfn, unsigned long timeout)
{
	unsigned long pfn, nr_pages, expire, flags;
	long offlined_pages = 0;
	int ret, drain, retry_max, node;
	unsigned long valid_start, valid_end;
	struct zone *zone;
	struct memory_notify arg;

	if (!IS_ALIGNED(start_pfn, pageblock_nr_pages) || !IS_ALIGNED(end_pfn, pageblock_nr_pages))
		return -EINVAL;
	if (!test_pages_in_a_zone(start_pfn, end_pfn, &valid_start, &valid_end))
		return -EINVAL;

	zone = page_zone(pfn_to_page(valid_start));
	node = zone_to_nid(zone);
	nr_pages = end_pfn - start_pfn;

	if (zone_idx(zone) <= ZONE_NORMAL && !can_offline_normal(zone, nr_pages))
		return -EINVAL;

	ret = start_isolate_page_range(start_pfn, end_pfn, MIGRATE_MOVABLE, true);
	if (ret)
		return ret;

	arg.start_pfn = start_pfn;
	arg.nr_pages = nr_pages;
	node_states_check_changes_offline(nr_pages, zone, &arg);

	ret = notifier_to_errno(memory_notify(MEM_GOING_OFFLINE, &arg));
	if (ret)
		goto failed_removal;

	pfn = start_pfn;
	expire = jiffies + timeout;
	drain = 0;
	retry_max = OFFLINE_MAX_FAILED_ROUNDS;
	for (;;) {
		ret = -EAGAIN;
		if (time_after(jiffies, expire))
			goto failed_removal;
		ret = -EINTR;
		if (signal_pending(current))
			goto failed_removal;
		ret = 0;
		if (drain) {
			lru_add_drain_all();
			cond_resched();
			drain_all_pages(zone);
		}

		pfn = scan_movable_pages(start_pfn, end_pfn);
		if (!pfn)
			break;
		ret = do_migrate_range(pfn, end_pfn);
		if (!ret) {
			drain = 1;
			continue;
		}
		if (ret < 0 && --retry_max == 0)
			goto failed_removal;
		yield();
		drain = 1;
	}

	lru_add_drain_all();
	yield();
	drain_all_pages(zone);
	ret = dissolve_free_huge_pages(start_pfn, end_pfn);
	if (ret)
		goto failed_removal;

	ret = walk_system_ram_range(start_pfn, end_pfn - start_pfn, &offlined_pages,
				    check_pages_isolated_cb);
	if (ret) {
		ret = -EBUSY;
		goto failed_removal;
	}
	pr_info("Offlined Pages %ld\n", offlined_pages);

	walk_system_ram_range(start_pfn, end_pfn - start_pfn, nullptr, offline_isolated_pages_cb);
	undo_isolate_page_range(start_pfn, end_pfn, MIGRATE_MOVABLE);
	adjust_managed_page_count(pfn_to_page(valid_start), -offlined_pages);
	zone->present_pages -= (unsigned long)offlined_pages;
	pgdat_resize_lock(zone->zone_pgdat, &flags);
	zone->zone_pgdat->node_present_pages -= (unsigned long)offlined_pages;
	pgdat_resize_unlock(zone->zone_pgdat, &flags);

	init_per_zone_wmark_min();

	if (!populated_zone(zone)) {
		zone_pcp_reset(zone);
		mutex_lock(&zonelists_mutex);
		build_all_zonelists(nullptr, nullptr);
		mutex_unlock(&zonelists_mutex);
	} else {
		zone_pcp_update(zone);
	}

	node_states_clear_node(node, &arg);
	if (arg.status_change_nid >= 0) {
		kswapd_stop(node);
		kcompactd_stop(node);
	}

	vm_total_pages = nr_free_pagecache_pages();
	writeback_set_ratelimit();

	memory_notify(MEM_OFFLINE, &arg);
	return 0;

failed_removal:
	pr_debug("memory offlining [mem %#010llx-%#010llx] failed\n",
		 (unsigned long long)start_pfn << PAGE_SHIFT,
		 ((unsigned long long)end_pfn << PAGE_SHIFT) - 1);
	memory_notify(MEM_CANCEL_OFFLINE, &arg);
	undo_isolate_page_range(start_pfn, end_pfn, MIGRATE_MOVABLE);
	return ret;
}

int offline_pages(unsigned long start_pfn, unsigned long nr_pages)
{
	return __offline_pages(start_pfn, start_pfn + nr_pages, OFFLINE_TIMEOUT_SECS * HZ);
}

/* ------------------------------------------------------------ removability */

static bool is_pageblock_removable(struct page *page)
{
	return is_pageblock_removable_nolock(page);
}

/* A free block of a whole page block or more lets the walk jump over it. */
static struct page *next_active_pageblock(struct page *page)
{
	if (PageBuddy(page) && page_order(page) >= pageblock_order)
		return page + (1UL << page_order(page));
	return page + pageblock_nr_pages;
}

bool is_mem_section_removable(unsigned long start_pfn, unsigned long nr_pages)
{
	struct page *page = pfn_to_page(start_pfn);
	struct page *end_page = page + nr_pages;

	BUG_ON(!IS_ALIGNED(start_pfn, pageblock_nr_pages));
	for (; page < end_page; page = next_active_pageblock(page)) {
		if (!is_pageblock_removable(page))
			return false;
		cond_resched();
	}
	return true;
}

KOVRA_END_DECLS
