/* Page reclaim: taking pages from the tails of the inactive lists and
 * deciding for each whether it can go; scanning the lists in the balance
 * that swappiness and recent use set; direct reclaim by allocating tasks;
 * and the per-node kswapd thread that keeps the zones above their high
 * watermarks. */
#include <kovra/swap.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/pagevec.h>
#include <kovra/memcontrol.h>
#include <kovra/rmap.h>
#include <kovra/hugetlb.h>
#include <kovra/writeback.h>
#include <kovra/backing-dev.h>
#include <kovra/buffer_head.h>
#include <kovra/compaction.h>
#include <kovra/shrinker.h>
#include <kovra/oom.h>
#include <kovra/fs.h>
#include <kovra/sched.h>
#include <kovra/kthread.h>
#include <kovra/freezer.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/wait.h>
#include <kovra/jiffies.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/err.h>
#include <kovra/blkdev.h>
#include <kovra/start.h>
#include <kovra/cpuhotplug.h>
#include <kovra/watermark.h>
#include "internal.h"
#include "vmscan.h"
#include "reclaim_math.h"
#include <kovra/vmpressure.h>
#include <kovra/cgroup.h>

KOVRA_BEGIN_DECLS

int vm_swappiness = 60;

static inline bool current_is_kswapd(void)
{
	return current->flags & PF_KSWAPD;
}

static inline bool global_reclaim(struct scan_control *sc)
{
	return !sc->target_mem_cgroup;
}

/* Dirty-page throttling works for global reclaim; groups have none. */
static inline bool sane_reclaim(struct scan_control *sc)
{
	return global_reclaim(sc);
}

static inline gfp_t current_gfp_context(gfp_t flags)
{
	if (unlikely(current->flags & PF_MEMALLOC_NOIO))
		flags &= ~(__GFP_IO | __GFP_FS);
	return flags;
}

/* ============================================= per-page decisions */

bool page_evictable(struct page *page)
{
	struct address_space *mapping = page_mapping(page);

	if (mapping && mapping_unevictable(mapping))
		return false;
	return !PageMlocked(compound_head(page));
}

void putback_lru_page(struct page *page)
{
	bool is_unevictable;
	int was_unevictable = PageUnevictable(page);

redo:
	ClearPageUnevictable(page);
	if (page_evictable(page)) {
		is_unevictable = false;
		lru_cache_add(page);
	} else {
		is_unevictable = true;
		add_page_to_unevictable_list(page);
		/* Whoever made it evictable meanwhile found it off the list. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
	}
	if (is_unevictable && page_evictable(page)) {
		if (!isolate_lru_page(page)) {
			put_page(page);
			goto redo;
		}
	}
	if (was_unevictable && !is_unevictable)
		count_vm_event(UNEVICTABLE_PGRESCUED);
	else if (!was_unevictable && is_unevictable)
		count_vm_event(UNEVICTABLE_PGCULLED);
	put_page(page);
}

/* Takes and drops the LRU lock of each page's node as the pages go by,
 * which the lock analysis cannot follow. */
void check_move_unevictable_pages(struct page **pages, int nr_pages) __no_thread_safety_analysis
{
	struct pglist_data *pgdat = nullptr;
	int pgscanned = 0, pgrescued = 0;

	for (int i = 0; i < nr_pages; i++) {
		struct page *page = pages[i];
		struct pglist_data *pagepgdat = page_pgdat(page);

		pgscanned++;
		if (pagepgdat != pgdat) {
			if (pgdat)
				spin_unlock_irq(&pgdat->lru_lock);
			pgdat = pagepgdat;
			spin_lock_irq(&pgdat->lru_lock);
		}
		struct lruvec *lruvec = mem_cgroup_page_lruvec(page, pgdat);

		if (!PageLRU(page) || !PageUnevictable(page))
			continue;
		if (page_evictable(page)) {
			enum lru_list lru = page_lru_base_type(page);

			ClearPageUnevictable(page);
			del_page_from_lru_list(page, lruvec, LRU_UNEVICTABLE);
			add_page_to_lru_list(page, lruvec, lru);
			pgrescued++;
		}
	}
	if (pgdat) {
		__count_vm_events(UNEVICTABLE_PGRESCUED, pgrescued);
		__count_vm_events(UNEVICTABLE_PGSCANNED, pgscanned);
		spin_unlock_irq(&pgdat->lru_lock);
	}
}

/* Detaches a locked page from its cache when the cache and the caller
 * hold its only references; freezing the count at 0 keeps a lock-free
 * lookup from taking a new one meanwhile. */
static int __remove_mapping(struct address_space *mapping, struct page *page, bool reclaimed)
{
	unsigned long flags;
	int expected = 2;

	BUG_ON(!PageLocked(page));
	BUG_ON(mapping != page_mapping(page));

	spin_lock_irqsave(&mapping->tree_lock, flags);
	if (!page->_refcount.try_cmpxchg_acquire(&expected, 0))
		goto cannot_free;
	if (unlikely(PageDirty(page))) {
		page->_refcount.set_release(2);
		goto cannot_free;
	}
	if (PageSwapCache(page)) {
		swp_entry_t swap = { .val = page_private(page) };

		mem_cgroup_swapout(page, swap);
		__delete_from_swap_cache(page);
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
		swapcache_free(swap);
	} else {
		void (*freepage)(struct page *) = mapping->a_ops->freepage;
		void *shadow = nullptr;

		if (reclaimed && page_is_file_cache(page) && !mapping_exiting(mapping) &&
		    !dax_mapping(mapping))
			shadow = workingset_eviction(mapping, page);
		__delete_from_page_cache(page, shadow);
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
		if (freepage)
			freepage(page);
	}
	return 1;

cannot_free:
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
	return 0;
}

int remove_mapping(struct address_space *mapping, struct page *page)
{
	if (__remove_mapping(mapping, page, false)) {
		/* The caller keeps the reference it came with. */
		page->_refcount.set_release(1);
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(remove_mapping);

static bool may_write_to_inode(struct inode *inode)
{
	if (current->flags & PF_SWAPWRITE)
		return true;
	return !inode_write_congested(inode);
}

static void handle_write_error(struct address_space *mapping, struct page *page, int error)
{
	lock_page(page);
	if (page_mapping(page) == mapping)
		mapping_set_error(mapping, error);
	unlock_page(page);
}

static inline int is_page_cache_freeable(struct page *page)
{
	return page_count(page) - (page_has_private(page) ? 1 : 0) == 2;
}

enum pageout_t pageout(struct page *page, struct address_space *mapping, struct scan_control *sc)
{
	if (!is_page_cache_freeable(page))
		return PAGE_KEEP;
	if (!mapping) {
		if (page_has_private(page) && try_to_free_buffers(page)) {
			ClearPageDirty(page);
			pr_info("vmscan: %s: orphaned page\n", "pageout");
			return PAGE_CLEAN;
		}
		return PAGE_KEEP;
	}
	if (!mapping->a_ops->writepage)
		return PAGE_ACTIVATE;
	if (!may_write_to_inode(mapping->host))
		return PAGE_KEEP;

	if (clear_page_dirty_for_io(page)) {
		struct writeback_control wbc = {};
		int res;

		wbc.sync_mode = WB_SYNC_NONE;
		wbc.nr_to_write = SWAP_CLUSTER_MAX;
		wbc.range_start = 0;
		wbc.range_end = LLONG_MAX;
		wbc.for_reclaim = 1;

		SetPageReclaim(page);
		res = mapping->a_ops->writepage(page, &wbc);
		if (res < 0) {
			cond_resched();
			handle_write_error(mapping, page, res);
		}
		if (res == AOP_WRITEPAGE_ACTIVATE) {
			ClearPageReclaim(page);
			return PAGE_ACTIVATE;
		}
		if (!PageWriteback(page))
			ClearPageReclaim(page);
		inc_node_page_state(page, NR_VMSCAN_WRITE);
		return PAGE_SUCCESS;
	}
	return PAGE_CLEAN;
}

enum page_references page_check_references(struct page *page, struct scan_control *sc)
{
	unsigned long vm_flags = 0;
	int referenced_ptes = page_referenced(page, 1, sc->target_mem_cgroup, &vm_flags);
	bool referenced_page = TestClearPageReferenced(page);

	/* try_to_unmap moves a page of a locked area to the unevictable list. */
	if (vm_flags & VM_LOCKED)
		return PAGEREF_RECLAIM;
	if (referenced_ptes) {
		if (PageSwapBacked(page))
			return PAGEREF_ACTIVATE;
		/* Mapped file pages are given one more round: a page touched
		 * once through a mapping is kept, a second time activated. */
		SetPageReferenced(page);
		if (referenced_page || referenced_ptes > 1)
			return PAGEREF_ACTIVATE;
		if (vm_flags & VM_EXEC)
			return PAGEREF_ACTIVATE;
		return PAGEREF_KEEP;
	}
	if (referenced_page && !PageSwapBacked(page))
		return PAGEREF_RECLAIM_CLEAN;
	return PAGEREF_RECLAIM;
}

static void page_check_dirty_writeback(struct page *page, bool *dirty, bool *writeback)
{
	if (!page_is_file_cache(page)) {
		*dirty = false;
		*writeback = false;
		return;
	}
	*dirty = PageDirty(page);
	*writeback = PageWriteback(page);
	if (!page_has_private(page))
		return;
	struct address_space *mapping = page_mapping(page);
	if (mapping && mapping->a_ops->is_dirty_writeback)
		mapping->a_ops->is_dirty_writeback(page, dirty, writeback);
}

unsigned long shrink_page_list(struct list_head *page_list, struct pglist_data *pgdat,
			       struct scan_control *sc, enum ttu_flags ttu_flags,
			       unsigned long *ret_nr_dirty, unsigned long *ret_nr_unqueued_dirty,
			       unsigned long *ret_nr_congested, unsigned long *ret_nr_writeback,
			       unsigned long *ret_nr_immediate, bool force_reclaim)
{
	LIST_HEAD(ret_pages);
	LIST_HEAD(free_pages);
	int pgactivate = 0;
	unsigned long nr_unqueued_dirty = 0, nr_dirty = 0, nr_congested = 0;
	unsigned long nr_reclaimed = 0, nr_writeback = 0, nr_immediate = 0;

	cond_resched();

	while (!list_empty(page_list)) {
		struct address_space *mapping;
		struct page *page;
		int may_enter_fs;
		enum page_references references = PAGEREF_RECLAIM_CLEAN;
		bool dirty, writeback;
		bool lazyfree = false;
		int ret = SWAP_SUCCESS;

		cond_resched();

		page = list_entry(page_list->prev, struct page, lru);
		list_del(&page->lru);

		if (!trylock_page(page))
			goto keep;

		sc->nr_scanned++;

		if (unlikely(!page_evictable(page)))
			goto cull_mlocked;

		if (!sc->may_unmap && page_mapped(page))
			goto keep_locked;

		/* Mapped and swap-cache pages cost double to reclaim. */
		if (page_mapped(page) || PageSwapCache(page))
			sc->nr_scanned++;

		may_enter_fs = (sc->gfp_mask & __GFP_FS) ||
			       (PageSwapCache(page) && (sc->gfp_mask & __GFP_IO));

		page_check_dirty_writeback(page, &dirty, &writeback);
		if (dirty || writeback)
			nr_dirty++;
		if (dirty && !writeback)
			nr_unqueued_dirty++;

		mapping = page_mapping(page);
		if (((dirty || writeback) && mapping && mapping->host &&
		     inode_write_congested(mapping->host)) ||
		    (writeback && PageReclaim(page)))
			nr_congested++;

		if (PageWriteback(page)) {
			if (current_is_kswapd() && PageReclaim(page) &&
			    test_bit(PGDAT_WRITEBACK, &pgdat->flags)) {
				nr_immediate++;
				goto keep_locked;
			} else if (sane_reclaim(sc) || !PageReclaim(page) || !may_enter_fs) {
				SetPageReclaim(page);
				nr_writeback++;
				goto keep_locked;
			} else {
				unlock_page(page);
				wait_on_page_writeback(page);
				list_add_tail(&page->lru, page_list);
				continue;
			}
		}

		if (!force_reclaim)
			references = page_check_references(page, sc);

		switch (references) {
		case PAGEREF_ACTIVATE:
			goto activate_locked;
		case PAGEREF_KEEP:
			goto keep_locked;
		case PAGEREF_RECLAIM:
		case PAGEREF_RECLAIM_CLEAN:
			break;
		}

		if (PageAnon(page) && !PageSwapCache(page)) {
			if (!(sc->gfp_mask & __GFP_IO))
				goto keep_locked;
			if (!add_to_swap(page, page_list))
				goto activate_locked;
			lazyfree = true;
			may_enter_fs = 1;
			mapping = page_mapping(page);
		} else if (unlikely(PageTransHuge(page))) {
			if (split_huge_page(page))
				goto keep_locked;
		}

		if (page_mapped(page) && mapping) {
			switch (ret = try_to_unmap(page, (enum ttu_flags)(
					lazyfree ? (ttu_flags | TTU_BATCH_FLUSH | TTU_LZFREE)
						 : (ttu_flags | TTU_BATCH_FLUSH)))) {
			case SWAP_FAIL:
				goto activate_locked;
			case SWAP_AGAIN:
				goto keep_locked;
			case SWAP_MLOCK:
				goto cull_mlocked;
			case SWAP_LZFREE:
				goto lazyfree;
			case SWAP_SUCCESS:
				break;
			}
		}

		if (PageDirty(page)) {
			/* Writing is the flusher threads' job; only kswapd, once
			 * the node is full of dirty pages nobody queued, writes
			 * file pages itself. */
			if (page_is_file_cache(page) &&
			    (!current_is_kswapd() || !test_bit(PGDAT_DIRTY, &pgdat->flags))) {
				inc_node_page_state(page, NR_VMSCAN_IMMEDIATE);
				SetPageReclaim(page);
				goto keep_locked;
			}
			if (references == PAGEREF_RECLAIM_CLEAN)
				goto keep_locked;
			if (!may_enter_fs)
				goto keep_locked;
			if (!sc->may_writepage)
				goto keep_locked;

			try_to_unmap_flush_dirty();
			switch (pageout(page, mapping, sc)) {
			case PAGE_KEEP:
				goto keep_locked;
			case PAGE_ACTIVATE:
				goto activate_locked;
			case PAGE_SUCCESS:
				if (PageWriteback(page))
					goto keep;
				if (PageDirty(page))
					goto keep;
				/* A synchronous write: the page may be clean now. */
				if (!trylock_page(page))
					goto keep;
				if (PageDirty(page) || PageWriteback(page))
					goto keep_locked;
				mapping = page_mapping(page);
				break;
			case PAGE_CLEAN:
				break;
			}
		}

		if (page_has_private(page)) {
			if (!try_to_release_page(page, sc->gfp_mask))
				goto activate_locked;
			if (!mapping && page_count(page) == 1) {
				unlock_page(page);
				if (put_page_testzero(page))
					goto free_it;
				/* A speculative holder frees it when it lets go. */
				nr_reclaimed++;
				continue;
			}
		}

lazyfree:
		if (!mapping || !__remove_mapping(mapping, page, true))
			goto keep_locked;

		/* Nobody else can see the page now. */
		__ClearPageLocked(page);
free_it:
		if (ret == SWAP_LZFREE)
			count_vm_event(PGLAZYFREED);
		nr_reclaimed++;
		list_add(&page->lru, &free_pages);
		continue;

cull_mlocked:
		if (PageSwapCache(page))
			try_to_free_swap(page);
		unlock_page(page);
		list_add(&page->lru, &ret_pages);
		continue;

activate_locked:
		if (PageSwapCache(page) && mem_cgroup_swap_full(page))
			try_to_free_swap(page);
		SetPageActive(page);
		pgactivate++;
keep_locked:
		unlock_page(page);
keep:
		list_add(&page->lru, &ret_pages);
	}

	mem_cgroup_uncharge_list(&free_pages);
	try_to_unmap_flush();
	free_hot_cold_page_list(&free_pages, true);

	list_splice(&ret_pages, page_list);
	count_vm_events(PGACTIVATE, pgactivate);

	*ret_nr_dirty += nr_dirty;
	*ret_nr_congested += nr_congested;
	*ret_nr_unqueued_dirty += nr_unqueued_dirty;
	*ret_nr_writeback += nr_writeback;
	*ret_nr_immediate += nr_immediate;
	return nr_reclaimed;
}

unsigned long reclaim_clean_pages_from_list(struct zone *zone, struct list_head *page_list)
{
	struct scan_control sc = {};
	unsigned long ret, dummy1 = 0, dummy2 = 0, dummy3 = 0, dummy4 = 0, dummy5 = 0;
	struct page *page, *next;
	LIST_HEAD(clean_pages);

	sc.gfp_mask = GFP_KERNEL;
	sc.priority = DEF_PRIORITY;
	sc.may_unmap = 1;

	list_for_each_entry_safe(page, next, page_list, lru) {
		/* Movable pages off the LRU lists do not exist here. */
		if (page_is_file_cache(page) && !PageDirty(page)) {
			ClearPageActive(page);
			list_move(&page->lru, &clean_pages);
		}
	}
	ret = shrink_page_list(&clean_pages, zone->zone_pgdat, &sc,
			       (enum ttu_flags)(TTU_UNMAP | TTU_IGNORE_ACCESS), &dummy1, &dummy2,
			       &dummy3, &dummy4, &dummy5, true);
	list_splice(&clean_pages, page_list);
	mod_node_page_state(zone->zone_pgdat, NR_ISOLATED_FILE, -(long)ret);
	return ret;
}

/* ============================================= isolation */

int __isolate_lru_page(struct page *page, isolate_mode_t mode)
{
	if (!PageLRU(page))
		return -EINVAL;
	if (PageUnevictable(page) && !(mode & ISOLATE_UNEVICTABLE))
		return -EINVAL;

	if (mode & (ISOLATE_CLEAN | ISOLATE_ASYNC_MIGRATE)) {
		if (PageWriteback(page))
			return -EBUSY;
		if (PageDirty(page)) {
			if (mode & ISOLATE_CLEAN)
				return -EBUSY;
			struct address_space *mapping = page_mapping(page);
			if (mapping && !mapping->a_ops->migratepage)
				return -EBUSY;
		}
	}
	if ((mode & ISOLATE_UNMAPPED) && page_mapped(page))
		return -EBUSY;

	if (likely(get_page_unless_zero(page))) {
		ClearPageLRU(page);
		return 0;
	}
	return -EBUSY;
}

static unsigned long isolate_lru_pages(unsigned long nr_to_scan, struct lruvec *lruvec,
				       struct list_head *dst, unsigned long *nr_scanned,
				       struct scan_control *sc, isolate_mode_t mode,
				       enum lru_list lru)
{
	struct list_head *src = &lruvec->lists[lru];
	unsigned long nr_taken = 0;
	unsigned long nr_zone_taken[MAX_NR_ZONES] = {};
	unsigned long nr_skipped[MAX_NR_ZONES] = {};
	unsigned long scan = 0, total_skipped = 0;
	LIST_HEAD(pages_skipped);

	while (scan < nr_to_scan && nr_taken < nr_to_scan && !list_empty(src)) {
		struct page *page = list_entry(src->prev, struct page, lru);

		if (page_zonenum(page) > (int)sc->reclaim_idx) {
			list_move(&page->lru, &pages_skipped);
			nr_skipped[page_zonenum(page)]++;
			continue;
		}
		scan++;
		switch (__isolate_lru_page(page, mode)) {
		case 0: {
			int nr_pages = hpage_nr_pages(page);

			nr_taken += nr_pages;
			nr_zone_taken[page_zonenum(page)] += nr_pages;
			list_move(&page->lru, dst);
			break;
		}
		case -EBUSY:
			list_move(&page->lru, src);
			continue;
		default:
			BUG();
		}
	}

	if (!list_empty(&pages_skipped)) {
		for (int zid = 0; zid < MAX_NR_ZONES; zid++) {
			if (!nr_skipped[zid])
				continue;
			__count_zid_vm_events(PGSCAN_SKIP, zid, nr_skipped[zid]);
			total_skipped += nr_skipped[zid];
		}
		/* Skipped pages count a little, so that a list full of them
		 * still ends the scan; all of them once the list is empty. */
		scan += list_empty(src) ? total_skipped : total_skipped >> 2;
		list_splice(&pages_skipped, src);
	}
	*nr_scanned = scan;
	for (int zid = 0; zid < MAX_NR_ZONES; zid++)
		if (nr_zone_taken[zid])
			update_lru_size(lruvec, lru, (enum zone_type)zid, -(int)nr_zone_taken[zid]);
	return nr_taken;
}

int isolate_lru_page(struct page *page)
{
	int ret = -EBUSY;

	if (PageTail(page) && printk_ratelimit())
		pr_warn("trying to isolate tail page\n");

	if (PageLRU(page)) {
		struct pglist_data *pgdat = page_pgdat(page);

		spin_lock_irq(&pgdat->lru_lock);
		struct lruvec *lruvec = mem_cgroup_page_lruvec(page, pgdat);
		if (PageLRU(page)) {
			enum lru_list lru = page_lru(page);

			get_page(page);
			ClearPageLRU(page);
			del_page_from_lru_list(page, lruvec, lru);
			ret = 0;
		}
		spin_unlock_irq(&pgdat->lru_lock);
	}
	return ret;
}

static bool too_many_isolated(struct pglist_data *pgdat, int file, struct scan_control *sc)
{
	unsigned long inactive, isolated;

	if (current_is_kswapd())
		return false;
	if (!sane_reclaim(sc))
		return false;

	if (file) {
		inactive = node_page_state(pgdat, NR_INACTIVE_FILE);
		isolated = node_page_state(pgdat, NR_ISOLATED_FILE);
	} else {
		inactive = node_page_state(pgdat, NR_INACTIVE_ANON);
		isolated = node_page_state(pgdat, NR_ISOLATED_ANON);
	}
	/* Callers that cannot do I/O or enter file systems may isolate more,
	 * so that they do not wait behind callers that can. */
	if ((sc->gfp_mask & (__GFP_IO | __GFP_FS)) == (__GFP_IO | __GFP_FS))
		inactive >>= 3;
	return isolated > inactive;
}

/* Drops the isolation's reference of a page just put back on its list:
 * a page whose last reference that was comes off the list again, a huge
 * one freed at once (its destructor may not run under the lock), any
 * other collected for one free after the lock. */
static void drop_putback_reference(struct page *page, struct lruvec *lruvec, enum lru_list lru,
				   struct list_head *pages_to_free) __no_thread_safety_analysis
{
	struct pglist_data *pgdat = lruvec->pgdat;

	if (!put_page_testzero(page))
		return;
	__ClearPageLRU(page);
	__ClearPageActive(page);
	del_page_from_lru_list(page, lruvec, lru);
	if (unlikely(PageCompound(page))) {
		spin_unlock_irq(&pgdat->lru_lock);
		mem_cgroup_uncharge(page);
		get_compound_page_dtor(page)(page);
		spin_lock_irq(&pgdat->lru_lock);
	} else {
		list_add(&page->lru, pages_to_free);
	}
}

/* Frees what lost its last reference while isolated; everything else
 * goes back to the list its flags name.  Called with the LRU lock held,
 * which it drops and retakes around each page it frees: the lock analysis
 * cannot follow that. */
static void putback_inactive_pages(struct lruvec *lruvec, struct list_head *page_list) __no_thread_safety_analysis
{
	struct zone_reclaim_stat *reclaim_stat = &lruvec->reclaim_stat;
	struct pglist_data *pgdat = lruvec->pgdat;
	LIST_HEAD(pages_to_free);

	while (!list_empty(page_list)) {
		struct page *page = list_entry(page_list->prev, struct page, lru);

		list_del(&page->lru);
		if (unlikely(!page_evictable(page))) {
			spin_unlock_irq(&pgdat->lru_lock);
			putback_lru_page(page);
			spin_lock_irq(&pgdat->lru_lock);
			continue;
		}
		lruvec = mem_cgroup_page_lruvec(page, pgdat);
		SetPageLRU(page);
		enum lru_list lru = page_lru(page);
		add_page_to_lru_list(page, lruvec, lru);
		if (is_active_lru(lru)) {
			int file = is_file_lru(lru);

			reclaim_stat->recent_rotated[file] += hpage_nr_pages(page);
		}
		drop_putback_reference(page, lruvec, lru, &pages_to_free);
	}
	list_splice(&pages_to_free, page_list);
}

/* Only tasks that write for others on an uncongested device escape the
 * throttling of reclaim. */
static bool current_may_throttle(void)
{
	return !(current->flags & PF_LESS_THROTTLE);
}

static bool inactive_list_has_pages(struct pglist_data *pgdat, struct scan_control *sc,
				    enum lru_list lru)
{
	for (int zid = (int)sc->reclaim_idx; zid >= 0; zid--) {
		struct zone *zone = &pgdat->node_zones[zid];

		if (!managed_zone(zone))
			continue;
		if (zone_page_state_snapshot(zone, (enum zone_stat_item)(NR_ZONE_LRU_BASE + (int)lru)) >=
		    SWAP_CLUSTER_MAX)
			return true;
	}
	return false;
}

unsigned long shrink_inactive_list(unsigned long nr_to_scan, struct lruvec *lruvec,
				   struct scan_control *sc, enum lru_list lru)
{
	LIST_HEAD(page_list);
	unsigned long nr_scanned, nr_reclaimed = 0, nr_taken;
	unsigned long nr_dirty = 0, nr_congested = 0, nr_unqueued_dirty = 0;
	unsigned long nr_writeback = 0, nr_immediate = 0;
	isolate_mode_t isolate_mode = 0;
	int file = is_file_lru(lru);
	struct pglist_data *pgdat = lruvec->pgdat;
	struct zone_reclaim_stat *reclaim_stat = &lruvec->reclaim_stat;

	if (global_reclaim(sc) && !inactive_list_has_pages(pgdat, sc, lru))
		return 0;

	while (unlikely(too_many_isolated(pgdat, file, sc))) {
		congestion_wait(BLK_RW_ASYNC, HZ / 10);
		/* A killed task has its memory freed soon enough. */
		if (fatal_signal_pending(current))
			return SWAP_CLUSTER_MAX;
	}

	lru_add_drain();
	if (!sc->may_unmap)
		isolate_mode |= ISOLATE_UNMAPPED;
	if (!sc->may_writepage)
		isolate_mode |= ISOLATE_CLEAN;

	spin_lock_irq(&pgdat->lru_lock);
	nr_taken = isolate_lru_pages(nr_to_scan, lruvec, &page_list, &nr_scanned, sc,
				     isolate_mode, lru);
	__mod_node_page_state(pgdat, (enum node_stat_item)(NR_ISOLATED_ANON + file),
			      (long)nr_taken);
	reclaim_stat->recent_scanned[file] += nr_taken;
	if (global_reclaim(sc)) {
		__mod_node_page_state(pgdat, NR_PAGES_SCANNED, (long)nr_scanned);
		if (current_is_kswapd())
			__count_vm_events(PGSCAN_KSWAPD, (long)nr_scanned);
		else
			__count_vm_events(PGSCAN_DIRECT, (long)nr_scanned);
	}
	spin_unlock_irq(&pgdat->lru_lock);

	if (nr_taken == 0)
		return 0;

	nr_reclaimed = shrink_page_list(&page_list, pgdat, sc, TTU_UNMAP, &nr_dirty,
					&nr_unqueued_dirty, &nr_congested, &nr_writeback,
					&nr_immediate, false);

	spin_lock_irq(&pgdat->lru_lock);
	if (global_reclaim(sc)) {
		if (current_is_kswapd())
			__count_vm_events(PGSTEAL_KSWAPD, (long)nr_reclaimed);
		else
			__count_vm_events(PGSTEAL_DIRECT, (long)nr_reclaimed);
	}
	putback_inactive_pages(lruvec, &page_list);
	__mod_node_page_state(pgdat, (enum node_stat_item)(NR_ISOLATED_ANON + file),
			      -(long)nr_taken);
	spin_unlock_irq(&pgdat->lru_lock);

	mem_cgroup_uncharge_list(&page_list);
	free_hot_cold_page_list(&page_list, true);

	if (nr_writeback && nr_writeback == nr_taken)
		set_bit(PGDAT_WRITEBACK, &pgdat->flags);

	if (sane_reclaim(sc)) {
		if (nr_dirty && nr_dirty == nr_congested)
			set_bit(PGDAT_CONGESTED, &pgdat->flags);
		if (nr_unqueued_dirty == nr_taken)
			set_bit(PGDAT_DIRTY, &pgdat->flags);
		if (nr_immediate && current_may_throttle())
			congestion_wait(BLK_RW_ASYNC, HZ / 10);
	}

	if (!sc->hibernation_mode && !current_is_kswapd() && current_may_throttle())
		wait_iff_congested(pgdat, BLK_RW_ASYNC, HZ / 10);

	return nr_reclaimed;
}

/* Called with the LRU lock held; drops and retakes it around each page
 * it frees, which the lock analysis cannot follow. */
static void move_active_pages_to_lru(struct lruvec *lruvec, struct list_head *list,
				     struct list_head *pages_to_free, enum lru_list lru) __no_thread_safety_analysis
{
	struct pglist_data *pgdat = lruvec->pgdat;
	unsigned long pgmoved = 0;

	while (!list_empty(list)) {
		struct page *page = list_entry(list->prev, struct page, lru);

		lruvec = mem_cgroup_page_lruvec(page, pgdat);
		SetPageLRU(page);
		int nr_pages = hpage_nr_pages(page);
		update_lru_size(lruvec, lru, (enum zone_type)page_zonenum(page), nr_pages);
		list_move(&page->lru, &lruvec->lists[lru]);
		pgmoved += nr_pages;

		drop_putback_reference(page, lruvec, lru, pages_to_free);
	}
	if (!is_active_lru(lru))
		__count_vm_events(PGDEACTIVATE, (long)pgmoved);
}

void shrink_active_list(unsigned long nr_to_scan, struct lruvec *lruvec, struct scan_control *sc,
			enum lru_list lru)
{
	unsigned long nr_taken, nr_scanned, vm_flags;
	LIST_HEAD(l_hold);
	LIST_HEAD(l_active);
	LIST_HEAD(l_inactive);
	struct zone_reclaim_stat *reclaim_stat = &lruvec->reclaim_stat;
	unsigned long nr_rotated = 0;
	isolate_mode_t isolate_mode = 0;
	int file = is_file_lru(lru);
	struct pglist_data *pgdat = lruvec->pgdat;

	lru_add_drain();
	if (!sc->may_unmap)
		isolate_mode |= ISOLATE_UNMAPPED;
	if (!sc->may_writepage)
		isolate_mode |= ISOLATE_CLEAN;

	spin_lock_irq(&pgdat->lru_lock);
	nr_taken = isolate_lru_pages(nr_to_scan, lruvec, &l_hold, &nr_scanned, sc, isolate_mode,
				     lru);
	__mod_node_page_state(pgdat, (enum node_stat_item)(NR_ISOLATED_ANON + file),
			      (long)nr_taken);
	reclaim_stat->recent_scanned[file] += nr_taken;
	if (global_reclaim(sc))
		__mod_node_page_state(pgdat, NR_PAGES_SCANNED, (long)nr_scanned);
	__count_vm_events(PGREFILL, (long)nr_scanned);
	spin_unlock_irq(&pgdat->lru_lock);

	while (!list_empty(&l_hold)) {
		cond_resched();
		struct page *page = list_entry(l_hold.prev, struct page, lru);

		list_del(&page->lru);
		if (unlikely(!page_evictable(page))) {
			putback_lru_page(page);
			continue;
		}
		if (page_referenced(page, 0, sc->target_mem_cgroup, &vm_flags)) {
			nr_rotated += hpage_nr_pages(page);
			/* Executable file pages stay active: they are few, and
			 * losing them costs most. */
			if ((vm_flags & VM_EXEC) && page_is_file_cache(page)) {
				list_add(&page->lru, &l_active);
				continue;
			}
		}
		ClearPageActive(page);
		list_add(&page->lru, &l_inactive);
	}

	spin_lock_irq(&pgdat->lru_lock);
	reclaim_stat->recent_rotated[file] += nr_rotated;
	move_active_pages_to_lru(lruvec, &l_active, &l_hold, lru);
	move_active_pages_to_lru(lruvec, &l_inactive, &l_hold, (enum lru_list)(lru - LRU_ACTIVE));
	__mod_node_page_state(pgdat, (enum node_stat_item)(NR_ISOLATED_ANON + file),
			      -(long)nr_taken);
	spin_unlock_irq(&pgdat->lru_lock);

	mem_cgroup_uncharge_list(&l_hold);
	free_hot_cold_page_list(&l_hold, true);
}

/* ============================================= list balance */

unsigned long lruvec_lru_size(struct lruvec *lruvec, enum lru_list lru)
{
	if (lruvec_is_memcg(lruvec))
		return mem_cgroup_lruvec_lru_size(lruvec, lru, -1);
	return node_page_state(lruvec->pgdat, (enum node_stat_item)(NR_LRU_BASE + (int)lru));
}

static unsigned long lruvec_zone_lru_size(struct lruvec *lruvec, enum lru_list lru, int zone_idx)
{
	if (lruvec_is_memcg(lruvec))
		return mem_cgroup_lruvec_lru_size(lruvec, lru, zone_idx);
	return zone_page_state(&lruvec->pgdat->node_zones[zone_idx],
			       (enum zone_stat_item)(NR_ZONE_LRU_BASE + (int)lru));
}

bool inactive_list_is_low(struct lruvec *lruvec, bool file, struct scan_control *sc)
{
	enum lru_list active_lru = file ? LRU_ACTIVE_FILE : LRU_ACTIVE_ANON;
	enum lru_list inactive_lru = file ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON;

	/* Aging anonymous pages is pointless when they cannot be swapped. */
	if (!file && !total_swap_pages)
		return false;

	unsigned long inactive = lruvec_lru_size(lruvec, inactive_lru);
	unsigned long active = lruvec_lru_size(lruvec, active_lru);

	for (int zid = (int)sc->reclaim_idx + 1; zid < MAX_NR_ZONES; zid++) {
		struct zone *zone = &lruvec->pgdat->node_zones[zid];

		if (!managed_zone(zone))
			continue;
		unsigned long inactive_zone = lruvec_zone_lru_size(lruvec, inactive_lru, zid);
		unsigned long active_zone = lruvec_zone_lru_size(lruvec, active_lru, zid);

		inactive -= inactive_zone < inactive ? inactive_zone : inactive;
		active -= active_zone < active ? active_zone : active;
	}
	return inactive * lru_inactive_ratio(inactive + active) < active;
}

static unsigned long shrink_list(enum lru_list lru, unsigned long nr_to_scan,
				 struct lruvec *lruvec, struct scan_control *sc)
{
	if (is_active_lru(lru)) {
		if (inactive_list_is_low(lruvec, is_file_lru(lru), sc))
			shrink_active_list(nr_to_scan, lruvec, sc, lru);
		return 0;
	}
	return shrink_inactive_list(nr_to_scan, lruvec, sc, lru);
}

enum scan_balance {
	SCAN_EQUAL,
	SCAN_FRACT,
	SCAN_ANON,
	SCAN_FILE,
};

static bool pgdat_lru_inactive_file_low_or_empty(struct lruvec *lruvec, struct scan_control *sc)
{
	return inactive_list_is_low(lruvec, true, sc) ||
	       !(lruvec_lru_size(lruvec, LRU_INACTIVE_FILE) >> sc->priority);
}

static void get_scan_count(struct lruvec *lruvec, struct mem_cgroup *memcg, struct scan_control *sc,
			   unsigned long *nr, unsigned long *lru_pages)
{
	int swappiness = memcg ? mem_cgroup_swappiness(memcg) : vm_swappiness;
	struct zone_reclaim_stat *reclaim_stat = &lruvec->reclaim_stat;
	u64 fraction[2];
	u64 denominator = 0;
	struct pglist_data *pgdat = lruvec->pgdat;
	enum scan_balance scan_balance;
	unsigned long anon, file;
	bool force_scan = false;
	unsigned long ap, fp;

	if (current_is_kswapd()) {
		if (!pgdat_reclaimable(pgdat))
			force_scan = true;
	}
	if (!global_reclaim(sc))
		force_scan = true;

	if (!sc->may_swap || mem_cgroup_get_nr_swap_pages(memcg) <= 0) {
		scan_balance = SCAN_FILE;
		goto out;
	}
	if (!global_reclaim(sc) && !swappiness) {
		scan_balance = SCAN_FILE;
		goto out;
	}
	if (!sc->priority && swappiness) {
		scan_balance = SCAN_EQUAL;
		goto out;
	}
	if (global_reclaim(sc)) {
		unsigned long pgdatfile, pgdatfree = 0, total_high_wmark = 0;

		for (int z = 0; z < MAX_NR_ZONES; z++) {
			struct zone *zone = &pgdat->node_zones[z];

			if (!managed_zone(zone))
				continue;
			pgdatfree += zone_page_state(zone, NR_FREE_PAGES);
			total_high_wmark += high_wmark_pages(zone);
		}
		pgdatfile = node_page_state(pgdat, NR_ACTIVE_FILE) +
			    node_page_state(pgdat, NR_INACTIVE_FILE);
		if (unlikely(pgdatfile + pgdatfree <= total_high_wmark)) {
			scan_balance = SCAN_ANON;
			goto out;
		}
	}
	if (!pgdat_lru_inactive_file_low_or_empty(lruvec, sc)) {
		scan_balance = SCAN_FILE;
		goto out;
	}

	scan_balance = SCAN_FRACT;
	{
		unsigned long anon_prio = (unsigned long)swappiness;
		unsigned long file_prio = 200 - anon_prio;

		anon = lruvec_lru_size(lruvec, LRU_ACTIVE_ANON) +
		       lruvec_lru_size(lruvec, LRU_INACTIVE_ANON);
		file = lruvec_lru_size(lruvec, LRU_ACTIVE_FILE) +
		       lruvec_lru_size(lruvec, LRU_INACTIVE_FILE);

		spin_lock_irq(&pgdat->lru_lock);
		if (unlikely(reclaim_stat->recent_scanned[0] > anon / 4)) {
			reclaim_stat->recent_scanned[0] /= 2;
			reclaim_stat->recent_rotated[0] /= 2;
		}
		if (unlikely(reclaim_stat->recent_scanned[1] > file / 4)) {
			reclaim_stat->recent_scanned[1] /= 2;
			reclaim_stat->recent_rotated[1] /= 2;
		}
		ap = anon_prio * (reclaim_stat->recent_scanned[0] + 1);
		ap /= reclaim_stat->recent_rotated[0] + 1;
		fp = file_prio * (reclaim_stat->recent_scanned[1] + 1);
		fp /= reclaim_stat->recent_rotated[1] + 1;
		spin_unlock_irq(&pgdat->lru_lock);

		fraction[0] = ap;
		fraction[1] = fp;
		denominator = ap + fp + 1;
	}
out:
	bool some_scanned = false;
	for (int pass = 0; !some_scanned && pass < 2; pass++) {
		*lru_pages = 0;
		for (int l = 0; l < LRU_UNEVICTABLE; l++) {
			enum lru_list lru = (enum lru_list)l;
			int file_lru = is_file_lru(lru);
			unsigned long size = lruvec_lru_size(lruvec, lru);
			unsigned long scan = size >> sc->priority;

			if (!scan && pass && force_scan)
				scan = size < SWAP_CLUSTER_MAX ? size : SWAP_CLUSTER_MAX;

			switch (scan_balance) {
			case SCAN_EQUAL:
				break;
			case SCAN_FRACT:
				scan = (unsigned long)((u64)scan * fraction[file_lru] / denominator);
				break;
			case SCAN_FILE:
			case SCAN_ANON:
				if ((scan_balance == SCAN_FILE) != file_lru) {
					size = 0;
					scan = 0;
				}
				break;
			}
			*lru_pages += size;
			nr[lru] = scan;
			some_scanned |= !!scan;
		}
	}
}

void shrink_node_memcg(struct pglist_data *pgdat, struct mem_cgroup *memcg,
		       struct scan_control *sc, unsigned long *lru_pages)
{
	struct lruvec *lruvec = mem_cgroup_lruvec(pgdat, memcg);
	unsigned long nr[NR_LRU_LISTS];
	unsigned long targets[NR_LRU_LISTS];
	unsigned long nr_reclaimed = 0;
	unsigned long nr_to_reclaim = sc->nr_to_reclaim;
	bool scan_adjusted;

	if (!lruvec->pgdat)
		lruvec->pgdat = pgdat;
	get_scan_count(lruvec, memcg, sc, nr, lru_pages);
	for (int i = 0; i < NR_LRU_LISTS; i++)
		targets[i] = nr[i];

	/* Direct reclaim at the first priority does its full batch; later
	 * priorities stop once the target is met. */
	scan_adjusted = global_reclaim(sc) && !current_is_kswapd() &&
			sc->priority == DEF_PRIORITY;

	struct blk_plug plug;
	blk_start_plug(&plug);
	while (nr[LRU_INACTIVE_ANON] || nr[LRU_ACTIVE_FILE] || nr[LRU_INACTIVE_FILE]) {
		unsigned long nr_anon, nr_file, percentage, nr_scanned;

		for (int l = 0; l < LRU_UNEVICTABLE; l++) {
			enum lru_list lru = (enum lru_list)l;

			if (nr[lru]) {
				unsigned long nr_to_scan =
					nr[lru] < SWAP_CLUSTER_MAX ? nr[lru] : SWAP_CLUSTER_MAX;

				nr[lru] -= nr_to_scan;
				nr_reclaimed += shrink_list(lru, nr_to_scan, lruvec, sc);
			}
		}
		cond_resched();

		if (nr_reclaimed < nr_to_reclaim || scan_adjusted)
			continue;

		nr_file = nr[LRU_INACTIVE_FILE] + nr[LRU_ACTIVE_FILE];
		nr_anon = nr[LRU_INACTIVE_ANON] + nr[LRU_ACTIVE_ANON];
		if (!nr_file || !nr_anon)
			break;

		/* The target is met: finish the other side only in the
		 * proportion that the smaller side got through. */
		enum lru_list lru;
		if (nr_file > nr_anon) {
			unsigned long scan_target =
				targets[LRU_INACTIVE_ANON] + targets[LRU_ACTIVE_ANON] + 1;
			lru = LRU_INACTIVE_ANON;
			percentage = nr_anon * 100 / scan_target;
		} else {
			unsigned long scan_target =
				targets[LRU_INACTIVE_FILE] + targets[LRU_ACTIVE_FILE] + 1;
			lru = LRU_INACTIVE_FILE;
			percentage = nr_file * 100 / scan_target;
		}
		nr[lru] = 0;
		nr[lru + LRU_ACTIVE] = 0;

		lru = (lru == LRU_INACTIVE_FILE) ? LRU_INACTIVE_ANON : LRU_INACTIVE_FILE;
		for (int k = 0; k < 2; k++) {
			enum lru_list l2 = (enum lru_list)(lru + k);

			nr_scanned = targets[l2] - nr[l2];
			unsigned long want = targets[l2] * (100 - percentage) / 100;
			nr[l2] = want > nr_scanned ? want - nr_scanned : 0;
		}
		scan_adjusted = true;
	}
	blk_finish_plug(&plug);
	sc->nr_reclaimed += nr_reclaimed;

	if (inactive_list_is_low(lruvec, false, sc))
		shrink_active_list(SWAP_CLUSTER_MAX, lruvec, sc, LRU_ACTIVE_ANON);
}

static bool should_continue_reclaim(struct pglist_data *pgdat, unsigned long nr_reclaimed,
				    unsigned long nr_scanned, struct scan_control *sc)
{
	unsigned long pages_for_compaction, inactive_lru_pages;

	if (!sc->order || !(sc->order > PAGE_ALLOC_COSTLY_ORDER || sc->priority < DEF_PRIORITY - 2))
		return false;
	if (sc->gfp_mask & __GFP_REPEAT) {
		if (!nr_reclaimed && !nr_scanned)
			return false;
	} else {
		if (!nr_reclaimed)
			return false;
	}

	pages_for_compaction = 2UL << sc->order;
	inactive_lru_pages = node_page_state(pgdat, NR_INACTIVE_FILE);
	if (get_nr_swap_pages() > 0)
		inactive_lru_pages += node_page_state(pgdat, NR_INACTIVE_ANON);
	if (sc->nr_reclaimed < pages_for_compaction && inactive_lru_pages > pages_for_compaction)
		return true;

	for (int z = 0; z <= (int)sc->reclaim_idx; z++) {
		struct zone *zone = &pgdat->node_zones[z];

		if (!managed_zone(zone))
			continue;
		switch (compaction_suitable(zone, sc->order, 0, (int)sc->reclaim_idx)) {
		case COMPACT_SUCCESS:
		case COMPACT_CONTINUE:
			return false;
		default:
			break;
		}
	}
	return true;
}

bool shrink_node(struct pglist_data *pgdat, struct scan_control *sc)
{
	struct reclaim_state *reclaim_state = current->reclaim_state;
	unsigned long nr_reclaimed, nr_scanned;
	bool reclaimable = false;

	do {
		struct mem_cgroup *root = sc->target_mem_cgroup;
		unsigned long node_lru_pages = 0;

		nr_reclaimed = sc->nr_reclaimed;
		nr_scanned = sc->nr_scanned;

		struct mem_cgroup_reclaim_cookie reclaim = {};
		struct mem_cgroup *memcg;

		reclaim.pgdat = pgdat;
		reclaim.priority = sc->priority;
		memcg = mem_cgroup_iter(root, nullptr, &reclaim);
		if (mem_cgroup_disabled())
			memcg = nullptr;
		do {
			unsigned long lru_pages;
			unsigned long reclaimed = sc->nr_reclaimed;
			unsigned long scanned = sc->nr_scanned;

			if (memcg && mem_cgroup_low(root, memcg)) {
				if (!sc->may_thrash)
					continue;
				mem_cgroup_events(memcg, MEMCG_LOW, 1);
				cgroup_file_notify(&memcg->events_file);
			}

			shrink_node_memcg(pgdat, memcg, sc, &lru_pages);
			node_lru_pages += lru_pages;

			if (memcg)
				shrink_slab(sc->gfp_mask, pgdat->node_id, memcg,
					    sc->nr_scanned - scanned, lru_pages);
			vmpressure(sc->gfp_mask, memcg, false, sc->nr_scanned - scanned,
				   sc->nr_reclaimed - reclaimed);

			/* Limit reclaim stops once it has its target; global
			 * reclaim visits every group for fairness. */
			if (memcg && !global_reclaim(sc) && sc->nr_reclaimed >= sc->nr_to_reclaim) {
				mem_cgroup_iter_break(root, memcg);
				break;
			}
		} while (memcg && (memcg = mem_cgroup_iter(root, memcg, &reclaim)));

		if (global_reclaim(sc))
			shrink_slab(sc->gfp_mask, pgdat->node_id, nullptr,
				    sc->nr_scanned - nr_scanned, node_lru_pages);

		if (reclaim_state) {
			sc->nr_reclaimed += reclaim_state->reclaimed_slab;
			reclaim_state->reclaimed_slab = 0;
		}
		vmpressure(sc->gfp_mask, sc->target_mem_cgroup, true, sc->nr_scanned - nr_scanned,
			   sc->nr_reclaimed - nr_reclaimed);

		if (sc->nr_reclaimed - nr_reclaimed)
			reclaimable = true;
	} while (should_continue_reclaim(pgdat, sc->nr_reclaimed - nr_reclaimed,
					 sc->nr_scanned - nr_scanned, sc));
	return reclaimable;
}

/* ============================================= direct reclaim */

static bool compaction_ready(struct zone *zone, struct scan_control *sc)
{
	unsigned long watermark;
	enum compact_result suitable;

	suitable = compaction_suitable(zone, sc->order, 0, (int)sc->reclaim_idx);
	if (suitable == COMPACT_SUCCESS)
		return true;
	if (suitable == COMPACT_SKIPPED)
		return false;
	watermark = high_wmark_pages(zone) + (2UL << sc->order);
	return zone_watermark_ok_safe(zone, 0, watermark, (int)sc->reclaim_idx);
}

static void shrink_zones(struct zonelist *zonelist, struct scan_control *sc)
{
	struct zoneref *z;
	struct zone *zone;
	struct pglist_data *last_pgdat = nullptr;

	for_each_zone_zonelist_nodemask(zone, z, zonelist, sc->reclaim_idx, sc->nodemask) {
		if (global_reclaim(sc)) {
			if (sc->priority != DEF_PRIORITY && !pgdat_reclaimable(zone->zone_pgdat))
				continue;
			if (sc->order > PAGE_ALLOC_COSTLY_ORDER && compaction_ready(zone, sc)) {
				sc->compaction_ready = 1;
				continue;
			}
			if (zone->zone_pgdat == last_pgdat)
				continue;
			/* Groups furthest over their soft limits give first. */
			unsigned long nr_soft_scanned = 0;
			sc->nr_reclaimed += mem_cgroup_soft_limit_reclaim(zone->zone_pgdat, sc->order,
									  sc->gfp_mask,
									  &nr_soft_scanned);
			sc->nr_scanned += nr_soft_scanned;
		}
		if (zone->zone_pgdat == last_pgdat)
			continue;
		last_pgdat = zone->zone_pgdat;
		shrink_node(zone->zone_pgdat, sc);
	}
}

unsigned long do_try_to_free_pages(struct zonelist *zonelist, struct scan_control *sc)
{
	int initial_priority = sc->priority;
	unsigned long total_scanned;

retry:
	total_scanned = 0;
	if (global_reclaim(sc))
		__count_zid_vm_events(ALLOCSTALL, sc->reclaim_idx, 1);

	do {
		vmpressure_prio(sc->gfp_mask, sc->target_mem_cgroup, sc->priority);
		sc->nr_scanned = 0;
		shrink_zones(zonelist, sc);
		total_scanned += sc->nr_scanned;
		if (sc->nr_reclaimed >= sc->nr_to_reclaim)
			break;
		if (sc->compaction_ready)
			break;
		if (sc->priority < DEF_PRIORITY - 2)
			sc->may_writepage = 1;
		/* Much scanned and little freed: the flusher threads have to
		 * make dirty pages clean before reclaim can take them. */
		unsigned long writeback_threshold = sc->nr_to_reclaim + sc->nr_to_reclaim / 2;
		if (total_scanned > writeback_threshold) {
			wakeup_flusher_threads(laptop_mode ? 0 : (long)total_scanned,
					       WB_REASON_TRY_TO_FREE_PAGES);
			sc->may_writepage = 1;
		}
	} while (--sc->priority >= 0);

	if (sc->nr_reclaimed)
		return sc->nr_reclaimed;
	if (sc->compaction_ready)
		return 1;
	if (!sc->may_thrash) {
		sc->priority = initial_priority;
		sc->may_thrash = 1;
		goto retry;
	}
	return 0;
}

static bool pfmemalloc_watermark_ok(struct pglist_data *pgdat)
{
	unsigned long pfmemalloc_reserve = 0, free_pages = 0;
	bool wmark_ok;

	for (int i = 0; i <= ZONE_NORMAL; i++) {
		struct zone *zone = &pgdat->node_zones[i];

		if (!managed_zone(zone) || !pgdat_reclaimable_pages(pgdat))
			continue;
		pfmemalloc_reserve += min_wmark_pages(zone);
		free_pages += zone_page_state(zone, NR_FREE_PAGES);
	}
	if (!pfmemalloc_reserve)
		return true;

	wmark_ok = free_pages > pfmemalloc_reserve / 2;
	if (!wmark_ok && waitqueue_active(&pgdat->kswapd_wait)) {
		if (pgdat->kswapd_classzone_idx > ZONE_NORMAL)
			pgdat->kswapd_classzone_idx = ZONE_NORMAL;
		wake_up_interruptible(&pgdat->kswapd_wait);
	}
	return wmark_ok;
}

static bool throttle_direct_reclaim(gfp_t gfp_mask, struct zonelist *zonelist, nodemask_t *nodemask)
{
	struct zoneref *z;
	struct zone *zone;
	struct pglist_data *pgdat = nullptr;

	if (current->flags & PF_KTHREAD)
		goto out;
	if (fatal_signal_pending(current))
		goto out;

	for_each_zone_zonelist_nodemask(zone, z, zonelist, gfp_zone(gfp_mask), nodemask) {
		if (zone_idx(zone) > ZONE_NORMAL)
			continue;
		pgdat = zone->zone_pgdat;
		if (pfmemalloc_watermark_ok(pgdat))
			goto out;
		break;
	}
	if (!pgdat)
		goto out;

	count_vm_event(PGSCAN_DIRECT_THROTTLE);
	if (!(gfp_mask & __GFP_FS)) {
		wait_event_interruptible_timeout(pgdat->pfmemalloc_wait,
						 pfmemalloc_watermark_ok(pgdat), HZ);
		goto check_pending;
	}
	wait_event_killable(pgdat->pfmemalloc_wait, pfmemalloc_watermark_ok(pgdat));

check_pending:
	if (fatal_signal_pending(current))
		return true;
out:
	return false;
}

/* The bits of a caller's mask that steer reclaim itself. */
static constexpr gfp_t GFP_RECLAIM_MASK =
	__GFP_KSWAPD_RECLAIM | __GFP_DIRECT_RECLAIM | __GFP_ATOMIC | __GFP_NOMEMALLOC |
	__GFP_MEMALLOC | __GFP_NORETRY | __GFP_NOFAIL | __GFP_REPEAT | __GFP_NOWARN | __GFP_FS |
	__GFP_IO | __GFP_HIGH;
static_assert(GFP_RECLAIM_MASK == 0x2493ee0);

unsigned long try_to_free_mem_cgroup_pages(struct mem_cgroup *memcg, unsigned long nr_pages,
					   gfp_t gfp_mask, bool may_swap)
{
	struct scan_control sc = {};
	struct zonelist *zonelist;
	unsigned long nr_reclaimed;
	int nid;

	sc.nr_to_reclaim = nr_pages > SWAP_CLUSTER_MAX ? nr_pages : SWAP_CLUSTER_MAX;
	sc.gfp_mask = (current_gfp_context(gfp_mask) & GFP_RECLAIM_MASK) |
		      (__GFP_HARDWALL | __GFP_MOVABLE | __GFP_HIGHMEM);
	sc.reclaim_idx = (enum zone_type)(MAX_NR_ZONES - 1);
	sc.target_mem_cgroup = memcg;
	sc.priority = DEF_PRIORITY;
	sc.may_writepage = !laptop_mode;
	sc.may_unmap = 1;
	sc.may_swap = may_swap;

	/* Start where the group has pages; the zonelist falls back to the
	 * other nodes. */
	nid = mem_cgroup_select_victim_node(memcg);
	zonelist = &NODE_DATA(nid)->node_zonelists[ZONELIST_FALLBACK];

	current->flags |= PF_MEMALLOC;
	nr_reclaimed = do_try_to_free_pages(zonelist, &sc);
	current->flags &= ~PF_MEMALLOC;
	return nr_reclaimed;
}

/* The reclaim-behaviour bits a group's reclaim keeps from its caller's
 * mask, and what it adds: any zone, movable pages. */
#define MEMCG_RECLAIM_KEEP	0x2493ee0u
#define MEMCG_RECLAIM_ADD	0x2000au

unsigned long mem_cgroup_shrink_node(struct mem_cgroup *memcg, gfp_t gfp_mask, bool noswap,
				     struct pglist_data *pgdat, unsigned long *nr_scanned)
{
	struct scan_control sc = {};
	unsigned long lru_pages;

	sc.nr_to_reclaim = SWAP_CLUSTER_MAX;
	sc.target_mem_cgroup = memcg;
	sc.may_writepage = !laptop_mode;
	sc.may_unmap = 1;
	sc.reclaim_idx = (enum zone_type)(MAX_NR_ZONES - 1);
	sc.may_swap = !noswap;
	sc.gfp_mask = (gfp_t)((gfp_mask & MEMCG_RECLAIM_KEEP) | MEMCG_RECLAIM_ADD);
	/* Priority 0: every eligible page may be scanned. */
	sc.priority = 0;

	shrink_node_memcg(pgdat, memcg, &sc, &lru_pages);
	*nr_scanned = sc.nr_scanned;
	return sc.nr_reclaimed;
}

unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask,
				nodemask_t *nodemask)
{
	struct scan_control sc = {};

	sc.nr_to_reclaim = SWAP_CLUSTER_MAX;
	sc.gfp_mask = current_gfp_context(gfp_mask);
	sc.reclaim_idx = gfp_zone(gfp_mask);
	sc.order = order;
	sc.nodemask = nodemask;
	sc.priority = DEF_PRIORITY;
	sc.may_writepage = !laptop_mode;
	sc.may_unmap = 1;
	sc.may_swap = 1;

	if (throttle_direct_reclaim(sc.gfp_mask, zonelist, nodemask))
		return 1;
	return do_try_to_free_pages(zonelist, &sc);
}

/* ============================================= kswapd */

unsigned long pgdat_reclaimable_pages(struct pglist_data *pgdat)
{
	unsigned long nr;

	nr = node_page_state_snapshot(pgdat, NR_ACTIVE_FILE) +
	     node_page_state_snapshot(pgdat, NR_INACTIVE_FILE) +
	     node_page_state_snapshot(pgdat, NR_ISOLATED_FILE);
	if (get_nr_swap_pages() > 0)
		nr += node_page_state_snapshot(pgdat, NR_ACTIVE_ANON) +
		      node_page_state_snapshot(pgdat, NR_INACTIVE_ANON) +
		      node_page_state_snapshot(pgdat, NR_ISOLATED_ANON);
	return nr;
}

bool pgdat_reclaimable(struct pglist_data *pgdat)
{
	return node_page_state_snapshot(pgdat, NR_PAGES_SCANNED) <
	       pgdat_reclaimable_pages(pgdat) * 6;
}

unsigned long zone_reclaimable_pages(struct zone *zone)
{
	unsigned long nr;

	nr = zone_page_state_snapshot(zone, NR_ZONE_INACTIVE_FILE) +
	     zone_page_state_snapshot(zone, NR_ZONE_ACTIVE_FILE);
	if (get_nr_swap_pages() > 0)
		nr += zone_page_state_snapshot(zone, NR_ZONE_INACTIVE_ANON) +
		      zone_page_state_snapshot(zone, NR_ZONE_ACTIVE_ANON);
	return nr;
}

static bool zone_balanced(struct zone *zone, int order, int classzone_idx)
{
	if (!zone_watermark_ok_safe(zone, (unsigned int)order, high_wmark_pages(zone), classzone_idx))
		return false;
	clear_bit(PGDAT_CONGESTED, &zone->zone_pgdat->flags);
	clear_bit(PGDAT_DIRTY, &zone->zone_pgdat->flags);
	return true;
}

static bool prepare_kswapd_sleep(struct pglist_data *pgdat, int order, int classzone_idx)
{
	if (waitqueue_active(&pgdat->pfmemalloc_wait))
		wake_up_all(&pgdat->pfmemalloc_wait);

	for (int i = 0; i <= classzone_idx; i++) {
		struct zone *zone = pgdat->node_zones + i;

		if (!managed_zone(zone))
			continue;
		if (!zone_balanced(zone, order, classzone_idx))
			return false;
	}
	return true;
}

static bool kswapd_shrink_node(struct pglist_data *pgdat, struct scan_control *sc)
{
	sc->nr_to_reclaim = 0;
	for (int z = 0; z <= (int)sc->reclaim_idx; z++) {
		struct zone *zone = pgdat->node_zones + z;

		if (!managed_zone(zone))
			continue;
		sc->nr_to_reclaim += high_wmark_pages(zone) > SWAP_CLUSTER_MAX
					     ? high_wmark_pages(zone)
					     : SWAP_CLUSTER_MAX;
	}
	shrink_node(pgdat, sc);

	/* Order-0 balance is what matters once enough was freed for the
	 * high-order request: compaction does the rest. */
	if (sc->order && sc->nr_reclaimed >= 2UL << sc->order)
		sc->order = 0;
	return sc->nr_scanned >= sc->nr_to_reclaim;
}

/* Keeps every group's anonymous lists aged so swap candidates exist. */
static void age_active_anon(struct pglist_data *pgdat, struct scan_control *sc)
{
	struct mem_cgroup *memcg = mem_cgroup_iter(nullptr, nullptr, nullptr);

	if (mem_cgroup_disabled())
		memcg = nullptr;
	do {
		struct lruvec *lruvec = mem_cgroup_lruvec(pgdat, memcg);

		if (inactive_list_is_low(lruvec, false, sc))
			shrink_active_list(SWAP_CLUSTER_MAX, lruvec, sc, LRU_ACTIVE_ANON);
	} while (memcg && (memcg = mem_cgroup_iter(nullptr, memcg, nullptr)));
}

static int balance_pgdat(struct pglist_data *pgdat, int order, int classzone_idx)
{
	struct scan_control sc = {};

	sc.gfp_mask = GFP_KERNEL;
	sc.order = order;
	sc.priority = DEF_PRIORITY;
	sc.may_writepage = !laptop_mode;
	sc.may_unmap = 1;
	sc.may_swap = 1;
	count_vm_event(PAGEOUTRUN);

	do {
		bool raise_priority = true;

		sc.nr_reclaimed = 0;
		sc.reclaim_idx = (enum zone_type)classzone_idx;

		bool balanced = false;
		for (int i = classzone_idx; i >= 0; i--) {
			struct zone *zone = pgdat->node_zones + i;

			if (!managed_zone(zone))
				continue;
			if (zone_balanced(zone, sc.order, classzone_idx)) {
				balanced = true;
				break;
			}
		}
		if (balanced)
			break;

		if (total_swap_pages)
			age_active_anon(pgdat, &sc);

		if (sc.priority < DEF_PRIORITY - 2 || !pgdat_reclaimable(pgdat))
			sc.may_writepage = 1;

		sc.nr_scanned = 0;
		unsigned long nr_soft_scanned = 0;
		sc.nr_reclaimed += mem_cgroup_soft_limit_reclaim(pgdat, sc.order, GFP_KERNEL,
								 &nr_soft_scanned);
		if (kswapd_shrink_node(pgdat, &sc))
			raise_priority = false;

		if (waitqueue_active(&pgdat->pfmemalloc_wait) && pfmemalloc_watermark_ok(pgdat))
			wake_up_all(&pgdat->pfmemalloc_wait);

		if (try_to_freeze() || kthread_should_stop())
			break;

		if (raise_priority || !sc.nr_reclaimed)
			sc.priority--;
	} while (sc.priority >= 1);

	return sc.order;
}

static void kswapd_try_to_sleep(struct pglist_data *pgdat, int alloc_order, int reclaim_order,
				int classzone_idx)
{
	long remaining = 0;
	DEFINE_WAIT(wait);

	if (freezing(current) || kthread_should_stop())
		return;

	prepare_to_wait(&pgdat->kswapd_wait, &wait, TASK_INTERRUPTIBLE);

	if (prepare_kswapd_sleep(pgdat, reclaim_order, classzone_idx)) {
		reset_isolation_suitable(pgdat);
		wakeup_kcompactd(pgdat, alloc_order, classzone_idx);

		remaining = schedule_timeout(HZ / 10);
		if (remaining) {
			if ((int)pgdat->kswapd_classzone_idx < classzone_idx)
				pgdat->kswapd_classzone_idx = (enum zone_type)classzone_idx;
			if (pgdat->kswapd_order < reclaim_order)
				pgdat->kswapd_order = reclaim_order;
		}
		finish_wait(&pgdat->kswapd_wait, &wait);
		prepare_to_wait(&pgdat->kswapd_wait, &wait, TASK_INTERRUPTIBLE);
	}

	if (!remaining && prepare_kswapd_sleep(pgdat, reclaim_order, classzone_idx)) {
		set_pgdat_percpu_threshold(pgdat, calculate_normal_threshold);
		if (!kthread_should_stop())
			schedule();
		set_pgdat_percpu_threshold(pgdat, calculate_pressure_threshold);
	} else {
		if (remaining)
			count_vm_event(KSWAPD_LOW_WMARK_HIT_QUICKLY);
		else
			count_vm_event(KSWAPD_HIGH_WMARK_HIT_QUICKLY);
	}
	finish_wait(&pgdat->kswapd_wait, &wait);
}

static int kswapd(void *p)
{
	int alloc_order, reclaim_order, classzone_idx;
	struct pglist_data *pgdat = (struct pglist_data *)p;
	struct task_struct *tsk = current;
	struct reclaim_state reclaim_state = { .reclaimed_slab = 0 };
	const struct cpumask *cpumask = cpumask_of_node(pgdat->node_id);

	if (!cpumask_empty(cpumask))
		set_cpus_allowed_ptr(tsk, cpumask);
	current->reclaim_state = &reclaim_state;
	tsk->flags |= PF_MEMALLOC | PF_SWAPWRITE | PF_KSWAPD;
	set_freezable();

	pgdat->kswapd_order = alloc_order = reclaim_order = 0;
	pgdat->kswapd_classzone_idx = (enum zone_type)(classzone_idx = 0);
	for (;;) {
		bool ret;

kswapd_try_sleep:
		kswapd_try_to_sleep(pgdat, alloc_order, reclaim_order, classzone_idx);

		alloc_order = reclaim_order = pgdat->kswapd_order;
		classzone_idx = (int)pgdat->kswapd_classzone_idx;
		pgdat->kswapd_order = 0;
		pgdat->kswapd_classzone_idx = (enum zone_type)0;

		ret = try_to_freeze();
		if (kthread_should_stop())
			break;
		if (ret)
			continue;

		reclaim_order = balance_pgdat(pgdat, alloc_order, classzone_idx);
		if (reclaim_order < alloc_order)
			goto kswapd_try_sleep;

		alloc_order = reclaim_order = pgdat->kswapd_order;
		classzone_idx = (int)pgdat->kswapd_classzone_idx;
	}

	tsk->flags &= ~(PF_MEMALLOC | PF_SWAPWRITE | PF_KSWAPD);
	current->reclaim_state = nullptr;
	return 0;
}

void wakeup_kswapd(struct zone *zone, int order, int classzone_idx)
{
	struct pglist_data *pgdat;

	if (!managed_zone(zone))
		return;
	pgdat = zone->zone_pgdat;
	if ((int)pgdat->kswapd_classzone_idx < classzone_idx)
		pgdat->kswapd_classzone_idx = (enum zone_type)classzone_idx;
	if (pgdat->kswapd_order < order)
		pgdat->kswapd_order = order;
	if (!waitqueue_active(&pgdat->kswapd_wait))
		return;

	for (int z = 0; z <= classzone_idx; z++) {
		zone = pgdat->node_zones + z;
		if (!managed_zone(zone))
			continue;
		if (zone_balanced(zone, order, classzone_idx))
			return;
	}
	wake_up_interruptible(&pgdat->kswapd_wait);
}

int kswapd_run(int nid)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	int ret = 0;

	if (pgdat->kswapd)
		return 0;
	pgdat->kswapd = kthread_run(kswapd, pgdat, "kswapd%d", nid);
	if (IS_ERR(pgdat->kswapd)) {
		BUG_ON(system_state == SYSTEM_BOOTING);
		pr_err("vmscan: Failed to start kswapd on node %d\n", nid);
		ret = (int)PTR_ERR(pgdat->kswapd);
		pgdat->kswapd = nullptr;
	}
	return ret;
}

void kswapd_stop(int nid)
{
	struct task_struct *kswapd = NODE_DATA(nid)->kswapd;

	if (kswapd) {
		kthread_stop(kswapd);
		NODE_DATA(nid)->kswapd = nullptr;
	}
}

static int cpu_callback(struct notifier_block *nfb, unsigned long action, void *hcpu)
{
	int nid;

	if (action == CPU_ONLINE || action == (CPU_ONLINE | CPU_TASKS_FROZEN)) {
		for_each_node_state(nid, N_MEMORY) {
			struct pglist_data *pgdat = NODE_DATA(nid);
			const struct cpumask *mask = cpumask_of_node(pgdat->node_id);

			if (cpumask_any_and(cpu_online_mask, mask) < (unsigned int)nr_cpu_ids && pgdat->kswapd)
				set_cpus_allowed_ptr(pgdat->kswapd, mask);
		}
	}
	return NOTIFY_OK;
}

static struct notifier_block kswapd_cpu_nb = { cpu_callback, nullptr, 0 };

static int __init kswapd_init(void)
{
	int nid;

	swap_setup();
	for_each_node_state(nid, N_MEMORY)
		kswapd_run(nid);
	register_cpu_notifier(&kswapd_cpu_nb);
	return 0;
}
module_init(kswapd_init);

/* ============================================= node reclaim */

int node_reclaim_mode;

#define RECLAIM_WRITE (1 << 1)
#define RECLAIM_UNMAP (1 << 2)

static unsigned long node_unmapped_file_pages(struct pglist_data *pgdat)
{
	unsigned long file_mapped = node_page_state(pgdat, NR_FILE_MAPPED);
	unsigned long file_lru = node_page_state(pgdat, NR_INACTIVE_FILE) +
				 node_page_state(pgdat, NR_ACTIVE_FILE);

	return file_lru > file_mapped ? file_lru - file_mapped : 0;
}

static unsigned long node_pagecache_reclaimable(struct pglist_data *pgdat)
{
	unsigned long nr_pagecache_reclaimable;
	unsigned long delta = 0;

	if (node_reclaim_mode & RECLAIM_UNMAP)
		nr_pagecache_reclaimable = node_page_state(pgdat, NR_FILE_PAGES);
	else
		nr_pagecache_reclaimable = node_unmapped_file_pages(pgdat);
	if (!(node_reclaim_mode & RECLAIM_WRITE))
		delta += node_page_state(pgdat, NR_FILE_DIRTY);
	if (unlikely(delta > nr_pagecache_reclaimable))
		delta = nr_pagecache_reclaimable;
	return nr_pagecache_reclaimable - delta;
}

static int __node_reclaim(struct pglist_data *pgdat, gfp_t gfp_mask, unsigned int order)
{
	const unsigned long nr_pages = 1UL << order;
	struct task_struct *p = current;
	struct reclaim_state reclaim_state = { .reclaimed_slab = 0 };
	struct scan_control sc = {};

	sc.nr_to_reclaim = nr_pages > SWAP_CLUSTER_MAX ? nr_pages : SWAP_CLUSTER_MAX;
	sc.gfp_mask = current_gfp_context(gfp_mask);
	sc.order = (int)order;
	sc.priority = NODE_RECLAIM_PRIORITY;
	sc.may_writepage = !!(node_reclaim_mode & RECLAIM_WRITE);
	sc.may_unmap = !!(node_reclaim_mode & RECLAIM_UNMAP);
	sc.may_swap = 1;
	sc.reclaim_idx = gfp_zone(gfp_mask);

	cond_resched();
	p->flags |= PF_MEMALLOC | PF_SWAPWRITE;
	p->reclaim_state = &reclaim_state;

	if (node_pagecache_reclaimable(pgdat) > pgdat->min_unmapped_pages) {
		do {
			shrink_node(pgdat, &sc);
		} while (sc.nr_reclaimed < nr_pages && --sc.priority >= 0);
	}

	p->reclaim_state = nullptr;
	current->flags &= ~(PF_MEMALLOC | PF_SWAPWRITE);
	return sc.nr_reclaimed >= nr_pages;
}

int node_reclaim(struct pglist_data *pgdat, gfp_t gfp_mask, unsigned int order)
{
	int ret;

	if (node_pagecache_reclaimable(pgdat) <= pgdat->min_unmapped_pages &&
	    sum_zone_node_page_state(pgdat->node_id, NR_SLAB_RECLAIMABLE) <= pgdat->min_slab_pages)
		return NODE_RECLAIM_FULL;
	if (!pgdat_reclaimable(pgdat))
		return NODE_RECLAIM_FULL;

	if (!gfpflags_allow_blocking(gfp_mask) || (current->flags & PF_MEMALLOC))
		return NODE_RECLAIM_NOSCAN;

	/* Only the local node, or a node without processors, is reclaimed
	 * here: remote reclaim costs more than a remote allocation. */
	if (node_state(pgdat->node_id, N_CPU) && pgdat->node_id != numa_node_id())
		return NODE_RECLAIM_NOSCAN;

	if (test_and_set_bit(PGDAT_RECLAIM_LOCKED, &pgdat->flags))
		return NODE_RECLAIM_NOSCAN;

	ret = __node_reclaim(pgdat, gfp_mask, order);
	clear_bit(PGDAT_RECLAIM_LOCKED, &pgdat->flags);

	if (!ret)
		count_vm_event(PGSCAN_ZONE_RECLAIM_FAILED);
	return ret;
}

/* ============================================= hibernation */

unsigned long shrink_all_memory(unsigned long nr_to_reclaim)
{
	struct reclaim_state reclaim_state;
	struct scan_control sc = {};
	struct task_struct *p = current;
	unsigned long nr_reclaimed;

	sc.nr_to_reclaim = nr_to_reclaim;
	sc.gfp_mask = GFP_HIGHUSER_MOVABLE;
	sc.reclaim_idx = (enum zone_type)MAX_NR_ZONES - 1 < (enum zone_type)4
				 ? (enum zone_type)(MAX_NR_ZONES - 1)
				 : (enum zone_type)4;
	sc.priority = DEF_PRIORITY;
	sc.may_writepage = 1;
	sc.may_unmap = 1;
	sc.may_swap = 1;
	sc.hibernation_mode = 1;

	struct zonelist *zonelist = node_zonelist(numa_node_id(), sc.gfp_mask);

	p->flags |= PF_MEMALLOC;
	reclaim_state.reclaimed_slab = 0;
	p->reclaim_state = &reclaim_state;
	nr_reclaimed = do_try_to_free_pages(zonelist, &sc);
	p->reclaim_state = nullptr;
	p->flags &= ~PF_MEMALLOC;
	return nr_reclaimed;
}

KOVRA_END_DECLS
