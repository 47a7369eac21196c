/* Page reclaim as the allocator sees it: waking the per-node reclaim
 * threads, reclaiming directly, and how much a zone could give back. */
#ifndef KOVRA_SWAP_H
#define KOVRA_SWAP_H

#include <kovra/types.h>
#include <kovra/nodemask.h>
#include <kovra/spinlock_types.h>
#include <kovra/gfp.h>
#include <kovra/swapops.h>

struct zone;
struct lruvec;
struct zonelist;
struct pglist_data;

/* A task's record of what reclaim freed besides LRU pages. */
struct reclaim_state {
	unsigned long reclaimed_slab;
};

struct page;
struct address_space;
struct list_lru;
struct shrinker;

struct list_lru;

struct vm_area_struct;
struct pagevec;

struct sysinfo;
struct writeback_control;

struct list_head;
struct kvec;
struct swap_info_struct;
struct bio;
struct block_device;

struct mem_cgroup;

KOVRA_BEGIN_DECLS
/* Drops a reference on each page, freeing those that lose their last. */
void release_pages(struct page **pages, int nr, bool cold);
/* Drops the reference of every page of a list linked through lru. */
void put_pages_list(struct list_head *pages);
void __lru_cache_add(struct page *page);
/* Queue a new page for its inactive list. */
void lru_cache_add_anon(struct page *page);
void lru_cache_add_file(struct page *page);
/* Puts a page straight on its node's unevictable list. */
void add_page_to_unevictable_list(struct page *page);
/* Puts a tail of a huge page being split next to its head (lru_lock
 * held); onto list when the head is isolated. */
void lru_add_page_tail(struct page *page, struct page *page_tail, struct lruvec *lruvec,
		       struct list_head *list);
/* Pins the pages behind page-sized kernel segments: the count pinned. */
int get_kernel_pages(const struct kvec *kiov, int nr_segs, int write, struct page **pages);
int get_kernel_page(unsigned long start, int write, struct page **pages);
/* Sets the swap read-ahead cluster from the size of memory. */
void swap_setup(void);
/* Reclaim counts of a node: pages that could still be freed, and whether
 * scanning has not yet given up on it. */
unsigned long pgdat_reclaimable_pages(struct pglist_data *pgdat);
/* Starts and stops a node's kswapd thread. */
int kswapd_run(int nid);
void kswapd_stop(int nid);
/* Frees up to nr_to_reclaim pages for a hibernation image. */
unsigned long shrink_all_memory(unsigned long nr_to_reclaim);
/* Frees the clean file pages of an isolated list: the count. */
unsigned long reclaim_clean_pages_from_list(struct zone *zone, struct list_head *page_list);
/* Moves a locked anonymous page into the swap cache: false when no slot
 * is free. */
bool add_to_swap(struct page *page, struct list_head *list);
/* Takes a page out of the swap cache (the mapping's tree lock held). */
void __delete_from_swap_cache(struct page *page);
/* A page is evicted from its file: the shadow entry to leave in its slot. */
void *workingset_eviction(struct address_space *mapping, struct page *page);
/* Wakes the zone's node's reclaim thread for an allocation of order. */
void wakeup_kswapd(struct zone *zone, int order, int classzone_idx);
/* Direct reclaim over the zone list; pages reclaimed (0: no progress). */
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask,
				nodemask_t *nodemask);
/* Reclaims from one memory group and its subtree: pages freed. */
unsigned long try_to_free_mem_cgroup_pages(struct mem_cgroup *memcg, unsigned long nr_pages,
					   gfp_t gfp_mask, bool may_swap);
/* Reclaims from one group on one node for soft-limit reclaim: the pages
 * freed, and the pages scanned in *nr_scanned. */
unsigned long mem_cgroup_shrink_node(struct mem_cgroup *memcg, gfp_t gfp_mask, bool noswap,
				     struct pglist_data *pgdat, unsigned long *nr_scanned);
/* Pages reclaim could free in the zone. */
unsigned long zone_reclaimable_pages(struct zone *zone);
/* Whether reclaim may still make progress on the node. */
bool pgdat_reclaimable(struct pglist_data *pgdat);
/* The swap-cache summary of the free-memory dump. */
void show_swap_cache_info(void);
/* The swap totals, in pages, into the record. */
void si_swapinfo(struct sysinfo *val);
/* Pages in the swap cache. */
unsigned long total_swapcache_pages(void);
extern int node_reclaim_mode;
/* vm.swappiness: how readily reclaim swaps anonymous memory (0..100). */
extern int vm_swappiness;
/* vm.page-cluster: log2 of the pages one swap read-ahead reads. */
extern int page_cluster;
int node_reclaim(struct pglist_data *pgdat, gfp_t gfp_mask, unsigned int order);
/* Results of node_reclaim: the first two leave the zone unused. */
#define NODE_RECLAIM_NOSCAN (-2)
#define NODE_RECLAIM_FULL (-1)
#define NODE_RECLAIM_SOME 0
#define NODE_RECLAIM_SUCCESS 1
void lru_add_drain_cpu(int cpu);
/* Runs every shrinker until they free (almost) nothing. */
void drop_slab(void);
/* Moves this CPU's pending LRU additions to the lists. */
void lru_add_drain(void);
/* The same on every CPU, waiting for them. */
void lru_add_drain_all(void);
/* Drops a reference on each page of a batch, freeing swap-cache copies
 * of pages no longer mapped. */
void free_pages_and_swap_cache(struct page **pages, int nr);
/* Free and total swap pages. */
extern atomic_long_t nr_swap_pages;
/* More than half of swap is in use. */
bool vm_swap_full(void);
/* Swap pages left to use. */
static inline long get_nr_swap_pages(void)
{
	return nr_swap_pages.read();
}
/* Guards the list of address spaces that may hold swap entries. */
extern spinlock_t mmlist_lock;
/* Raises a swap slot's count: 0, or -ENOMEM when a continuation page is
 * needed. */
int swap_duplicate(swp_entry_t entry);
int add_swap_count_continuation(swp_entry_t entry, gfp_t gfp_mask);
/* Drops one reference of a swap entry; 0 for an invalid one. */
int free_swap_and_cache(swp_entry_t entry);
void mark_page_accessed(struct page *page);
/* The swap cache's mapping for the entry's swap type. */
struct address_space *swap_address_space(swp_entry_t entry);
extern long total_swap_pages;
/* A new page of an area: the active list, or the unevictable one for a
 * locked area. */
void lru_cache_add_active_or_unevictable(struct page *page, struct vm_area_struct *vma);
void activate_page(struct page *page);
/* Queues a new page for its LRU list. */
void lru_cache_add(struct page *page);
/* Moves a page that invalidation could not drop towards the inactive
 * list. */
void deactivate_file_page(struct page *page);
/* Ends writeback-wanted reclaim of a page: it goes to the inactive tail. */
void rotate_reclaimable_page(struct page *page);
/* Removes a locked page from its mapping when the cache and the caller
 * hold its only references: 1 when it did (the caller's reference stays). */
int remove_mapping(struct address_space *mapping, struct page *page);
/* Whether a page refaulting over its shadow entry was evicted so recently
 * that it belongs on the active list. */
bool workingset_refault(void *shadow);
void workingset_activation(struct page *page);
/* Radix-tree nodes of page caches that hold only shadow entries. */
extern struct list_lru workingset_shadow_nodes;
/* Trims that list back to one node per sixteen file pages. */
extern struct shrinker workingset_shadow_shrinker;
/* Drops one reference of a swap slot. */
void swap_free(swp_entry_t entry);
/* The swap-cache page of the entry with a reference, or null. */
struct page *lookup_swap_cache(swp_entry_t entry);
/* Reads the entry's page and its neighbours; the page with a reference,
 * or null. */
struct page *swapin_readahead(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma,
			      unsigned long addr);
/* True when this is the only user of the page and of its swap copy (a
 * copy is freed when it can be); *total_mapcount receives all mappings. */
bool reuse_swap_page(struct page *page, int *total_mapcount);
/* A free swap slot (entry 0 when none is left). */
swp_entry_t get_swap_page(void);
/* Gives back a slot that never got its page. */
void swapcache_free(swp_entry_t entry);
/* Marks a slot as held by shared memory, which keeps it in its own tree
 * and counts no map references on it. */
void swap_shmem_alloc(swp_entry_t entry);
/* Puts a locked page into the swap cache under entry: 0 or an error. */
int add_to_swap_cache(struct page *page, swp_entry_t entry, gfp_t gfp_mask);
/* Takes a locked page out of the swap cache. */
void delete_from_swap_cache(struct page *page);
/* Starts writing a swap-cache page to its slot; the page is unlocked
 * when the write is done. */
int swap_writepage(struct page *page, struct writeback_control *wbc);
/* Moves pages of a mapping that is evictable again back to the
 * evictable lists. */
void check_move_unevictable_pages(struct page **pages, int nr_pages);
/* Frees the swap copy of a locked page no one else needs: 1 when it did. */
int try_to_free_swap(struct page *page);
/* Takes a page off its LRU list with an extra reference: 0, or -EBUSY
 * when it is on none. */
int isolate_lru_page(struct page *page);
/* Puts an isolated page back on the list it belongs to now (the
 * unevictable one while it is locked) and drops the isolation reference. */
void putback_lru_page(struct page *page);
/* Adds the batch's pages to their LRU lists and drops its references. */
void __pagevec_lru_add(struct pagevec *pvec);
/* False for pages of unevictable mappings and for locked pages. */
bool page_evictable(struct page *page);
/* Moves an active page towards the inactive list. */
void deactivate_page(struct page *page);
/* Starts reading the entry's page into the swap cache: the page with a
 * reference, or null. */
struct page *read_swap_cache_async(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma,
				   unsigned long addr);
/* Claims the swap-cache bit of a used slot: 0, -EEXIST when a cache page
 * exists, -ENOENT when no user is left, -EINVAL for a bad entry. */
int swapcache_prepare(swp_entry_t entry);
/* A slot with count 1 in one given area (hibernation), or entry 0. */
swp_entry_t get_swap_page_of_type(int type);
/* The count of a swap-cache page's slot, continuations left out. */
int page_swapcount(struct page *page);
/* The whole count of a slot, continuation digits included. */
int swp_swapcount(swp_entry_t entry);
/* The area and slot offset of a swap-cache page. */
struct swap_info_struct *page_swap_info(struct page *page);
unsigned long __page_file_index(struct page *page);
/* The swap cache of every swap type, keyed by slot offset. */
extern struct address_space swapper_spaces[];
/* Sets up the swap-cache mappings at boot. */
void swap_cache_init(void);
/* Inserts a locked page under an entry whose cache bit the caller owns. */
int __add_to_swap_cache(struct page *page, swp_entry_t entry);
/* Finds or creates the entry's cache page; *new_page_allocated tells a
 * new, locked page not read yet. */
struct page *__read_swap_cache_async(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma,
				     unsigned long addr, bool *new_page_allocated);
/* Drops a page reference, freeing the slot of a swap-cache page that
 * nothing maps any more. */
void free_page_and_swap_cache(struct page *page);
/* Starts reading a locked, new swap-cache page from its slot; the page
 * is unlocked when the read completes. */
int swap_readpage(struct page *page);
/* Dirties a swap-cache page. */
int swap_set_page_dirty(struct page *page);
/* The device write of a swap-cache page, end_write_func completing it. */
int __swap_writepage(struct page *page, struct writeback_control *wbc,
		     void (*end_write_func)(struct bio *));
/* A one-page bio aimed at the page's slot, or null. */
struct bio *get_swap_bio(gfp_t gfp_flags, struct page *page, void (*end_io)(struct bio *));
void end_swap_bio_write(struct bio *bio);
void end_swap_bio_read(struct bio *bio);
/* Lets an in-memory swap device drop its copy of a page just read. */
void swap_slot_free_notify(struct page *page);
/* The device page holding an entry's slot (a swap-cache page's), with the
 * area's device in *bdev. */
u64 map_swap_entry(swp_entry_t entry, struct block_device **bdev);
u64 map_swap_page(struct page *page, struct block_device **bdev);
/* Usable slots of an enabled area, or its free ones. */
unsigned int count_swap_pages(int type, int free);
KOVRA_END_DECLS

#endif
