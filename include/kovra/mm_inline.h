/* The LRU list primitives: which list a page belongs on, and moving it on
 * or off with the three size counters kept in step.  Callers hold the
 * node's lru_lock. */
#ifndef KOVRA_MM_INLINE_H
#define KOVRA_MM_INLINE_H

#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/vmstat.h>
#include <kovra/list.h>
#include <kovra/memcontrol.h>

/* Pages a list entry stands for: a huge page's head counts for all. */
static inline int hpage_nr_pages(struct page *page)
{
	return PageHead(page) ? 1 << compound_order(page) : 1;
}

/* File here means not swap-backed: shared memory counts as anonymous. */
static inline int page_is_file_cache(struct page *page)
{
	return !PageSwapBacked(page);
}

static inline bool is_file_lru(enum lru_list lru)
{
	return lru == LRU_INACTIVE_FILE || lru == LRU_ACTIVE_FILE;
}

static inline bool is_active_lru(enum lru_list lru)
{
	return lru == LRU_ACTIVE_ANON || lru == LRU_ACTIVE_FILE;
}

static inline enum lru_list page_lru_base_type(struct page *page)
{
	return page_is_file_cache(page) ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON;
}

static inline enum lru_list page_lru(struct page *page)
{
	if (PageUnevictable(page))
		return LRU_UNEVICTABLE;
	return (enum lru_list)(page_lru_base_type(page) + (PageActive(page) ? LRU_ACTIVE : 0));
}

/* As page_lru, clearing the flag that chose the list: the page is known
 * to be unreachable by anyone else. */
static inline enum lru_list page_off_lru(struct page *page)
{
	if (PageUnevictable(page)) {
		__ClearPageUnevictable(page);
		return LRU_UNEVICTABLE;
	}
	enum lru_list lru = page_lru_base_type(page);
	if (PageActive(page)) {
		__ClearPageActive(page);
		lru = (enum lru_list)(lru + LRU_ACTIVE);
	}
	return lru;
}

static inline void update_lru_size(struct lruvec *lruvec, enum lru_list lru, enum zone_type zid,
				   int nr_pages)
{
	__mod_node_page_state(lruvec->pgdat, (enum node_stat_item)(NR_LRU_BASE + (int)lru), nr_pages);
	__mod_zone_page_state(&lruvec->pgdat->node_zones[zid],
			      (enum zone_stat_item)(NR_ZONE_LRU_BASE + (int)lru), nr_pages);
	mem_cgroup_update_lru_size(lruvec, lru, (int)zid, nr_pages);
}

static inline void add_page_to_lru_list(struct page *page, struct lruvec *lruvec,
					enum lru_list lru)
{
	update_lru_size(lruvec, lru, (enum zone_type)page_zonenum(page), hpage_nr_pages(page));
	list_add(&page->lru, &lruvec->lists[lru]);
}

static inline void del_page_from_lru_list(struct page *page, struct lruvec *lruvec,
					  enum lru_list lru)
{
	list_del(&page->lru);
	update_lru_size(lruvec, lru, (enum zone_type)page_zonenum(page), -hpage_nr_pages(page));
}

static inline void update_page_reclaim_stat(struct lruvec *lruvec, int file, int rotated)
{
	lruvec->reclaim_stat.recent_scanned[file]++;
	if (rotated)
		lruvec->reclaim_stat.recent_rotated[file]++;
}

#endif
