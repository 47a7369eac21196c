/* Page reclaim's own record of one pass and the steps that kswapd, direct
 * reclaim and the self-tests share. */
#ifndef KOVRA_MM_VMSCAN_H
#define KOVRA_MM_VMSCAN_H

#include <kovra/types.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/rmap.h>

struct mem_cgroup;
struct page;
struct list_head;
struct address_space;

/* Pages reclaim handles in one batch. */
#define SWAP_CLUSTER_MAX 32UL
/* The first scan depth: each list is scanned size >> priority pages. */
#define DEF_PRIORITY 12
#define NODE_RECLAIM_PRIORITY 4


typedef unsigned int isolate_mode_t;
#define ISOLATE_CLEAN ((isolate_mode_t)0x1)
#define ISOLATE_UNMAPPED ((isolate_mode_t)0x2)
#define ISOLATE_ASYNC_MIGRATE ((isolate_mode_t)0x4)
#define ISOLATE_UNEVICTABLE ((isolate_mode_t)0x8)

struct scan_control {
	unsigned long nr_to_reclaim;
	gfp_t gfp_mask;
	int order;
	nodemask_t *nodemask;
	struct mem_cgroup *target_mem_cgroup;
	int priority;
	enum zone_type reclaim_idx;
	unsigned int may_writepage : 1;
	unsigned int may_unmap : 1;
	unsigned int may_swap : 1;
	unsigned int may_thrash : 1;
	unsigned int hibernation_mode : 1;
	unsigned int compaction_ready : 1;
	unsigned long nr_scanned;
	unsigned long nr_reclaimed;
};

enum page_references {
	PAGEREF_RECLAIM = 0,
	PAGEREF_RECLAIM_CLEAN = 1,
	PAGEREF_KEEP = 2,
	PAGEREF_ACTIVATE = 3,
};

enum pageout_t {
	PAGE_KEEP = 0,
	PAGE_ACTIVATE = 1,
	PAGE_SUCCESS = 2,
	PAGE_CLEAN = 3,
};

KOVRA_BEGIN_DECLS
unsigned long shrink_page_list(struct list_head *page_list, struct pglist_data *pgdat,
			       struct scan_control *sc, enum ttu_flags ttu_flags,
			       unsigned long *ret_nr_dirty, unsigned long *ret_nr_unqueued_dirty,
			       unsigned long *ret_nr_congested, unsigned long *ret_nr_writeback,
			       unsigned long *ret_nr_immediate, bool force_reclaim);
enum pageout_t pageout(struct page *page, struct address_space *mapping, struct scan_control *sc);
enum page_references page_check_references(struct page *page, struct scan_control *sc);
/* Takes a listed page off its list for the caller (lru_lock held): 0,
 * -EINVAL when not listed, -EBUSY when the mode excludes it. */
int __isolate_lru_page(struct page *page, isolate_mode_t mode);
unsigned long shrink_inactive_list(unsigned long nr_to_scan, struct lruvec *lruvec,
				   struct scan_control *sc, enum lru_list lru);
void shrink_active_list(unsigned long nr_to_scan, struct lruvec *lruvec, struct scan_control *sc,
			enum lru_list lru);
bool inactive_list_is_low(struct lruvec *lruvec, bool file, struct scan_control *sc);
unsigned long lruvec_lru_size(struct lruvec *lruvec, enum lru_list lru);
void shrink_node_memcg(struct pglist_data *pgdat, struct mem_cgroup *memcg,
		       struct scan_control *sc, unsigned long *lru_pages);
bool shrink_node(struct pglist_data *pgdat, struct scan_control *sc);
unsigned long do_try_to_free_pages(struct zonelist *zonelist, struct scan_control *sc);
KOVRA_END_DECLS

#endif
