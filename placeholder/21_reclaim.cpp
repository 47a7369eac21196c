/* Reclaim, swap, memory cgroup and OOM killer: the parts that are not built
 * yet.
 *
 * Kernel-memory accounting by memory cgroups: not built yet. No cgroup
 * exists, so no cache has cgroup children, the child arrays have no slots,
 * and no allocation is ever redirected or charged. The id-space read lock is
 * only counted, since nothing changes the ids.
 *
 * Reclaim, compaction, the OOM killer and write congestion: not built yet.
 * Reclaim and compaction find nothing to do (no progress, nothing tried), the
 * OOM killer can do nothing, and no device is congested, so an allocation
 * that the free lists cannot satisfy fails cleanly. Every node counts as
 * reclaimable, and there is no swap cache to report.
 *
 * Reclaim, writeback limits and memory cgroups: not built yet. Node reclaim
 * is off (so it is never asked), no node is over its dirty limit, no per-CPU
 * LRU batches exist, and kernel memory is not charged. The last reference to
 * a page frees it.
 *
 * Object lists of reclaim and shrinkers: not built yet.  Each list is one
 * plain locked list (one node, no memory groups) walked as reclaim will
 * walk it; shrinkers are kept on a list that nothing calls yet.
 *
 * Swap and the LRU lists as unmapping meets them: no swap area exists, so
 * no swap entry can be found, duplicated or freed; pages released by an
 * unmap drop their references at once, as they will once the swap cache
 * exists.
 *
 * Memory cgroups, the LRU lists and swap as the fault path meets them: no
 * group exists, so charges always succeed and bind nothing, no group is
 * ever in an OOM; no page goes on an LRU list (the last reference frees
 * it); no swap entry exists, so none is found, read or freed, and a page
 * may be reused in place exactly when no other entry maps it.  The OOM
 * killer cannot act on a user fault that ran out of memory, which is
 * retried, and it counts no task as a candidate (badness 0).
 *
 * Page vectors, the LRU lists and the working set as the page cache meets
 * them: batches are filled from the cache's own lookups and released
 * page by page; no page goes on an LRU list, so none is deactivated or
 * rotated; no shadow entry is ever planted, so none refaults and no node
 * keeps only shadows.  A page is removed from its mapping when the cache
 * and the caller hold its only references, as reclaim will.
 *
 * The LRU lists as memory locking and advice meet them: no page is on a
 * list, so none can be isolated or deactivated; a page put back or added
 * in a batch only loses the reference it came with; a page is evictable
 * unless it is locked.  No swap area exists, so there is nothing to read
 * into the swap cache.
 */
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/string.h>
#include <kovra/backing-dev.h>
#include <kovra/compaction.h>
#include <kovra/mutex.h>
#include <kovra/oom.h>
#include <kovra/swap.h>
#include <kovra/mm.h>
#include <kovra/memcontrol.h>
#include <kovra/spinlock.h>
#include <kovra/smp.h>

struct kmem_cache;

struct mem_cgroup;

struct page;
KOVRA_BEGIN_DECLS

int memcg_nr_cache_ids;

static int memcg_cache_ids_readers;

struct kmem_cache *memcg_kmem_get_cache(struct kmem_cache *cachep, gfp_t gfp)
{
	return cachep;
}

void memcg_kmem_put_cache(struct kmem_cache *cachep) {}

int memcg_kmem_charge_memcg(struct page *page, gfp_t gfp, int order, struct mem_cgroup *memcg)
{
	return 0;
}

void memcg_kmem_update_page_stat(struct mem_cgroup *memcg, int idx, long val) {}

void memcg_get_cache_ids(void)
{
	__atomic_fetch_add(&memcg_cache_ids_readers, 1, __ATOMIC_ACQUIRE);
}

void memcg_put_cache_ids(void)
{
	__atomic_fetch_sub(&memcg_cache_ids_readers, 1, __ATOMIC_RELEASE);
}

/* No cgroup has a kmem id or is online for kernel memory. */
int memcg_cache_id(struct mem_cgroup *memcg)
{
	return -1;
}

bool memcg_kmem_online(struct mem_cgroup *memcg)
{
	return false;
}

u64 memcg_css_serial_nr(struct mem_cgroup *memcg)
{
	return 0;
}

int memcg_cgroup_name(struct mem_cgroup *memcg, char *buf, size_t buflen)
{
	if (buflen)
		buf[0] = '\0';
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void wakeup_kswapd(struct zone *zone, int order, int classzone_idx) {}

unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask,
				nodemask_t *nodemask)
{
	return 0;
}

unsigned long zone_reclaimable_pages(struct zone *zone)
{
	return 0;
}

/* Nothing has scanned a node in vain yet. */
bool pgdat_reclaimable(struct pglist_data *pgdat)
{
	return true;
}

/* No swap area and no swap cache: nothing to summarise. */
void show_swap_cache_info(void) {}

DEFINE_MUTEX(oom_lock);

bool out_of_memory(struct oom_control *oc)
{
	return false;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int node_reclaim_mode;

/* Did not scan. */
int node_reclaim(struct pglist_data *pgdat, gfp_t gfp_mask, unsigned int order)
{
	return -2;
}

void lru_add_drain_cpu(int cpu) {}

bool memcg_kmem_enabled(void)
{
	return false;
}

int memcg_kmem_charge(struct page *page, gfp_t gfp, int order)
{
	return 0;
}

void memcg_kmem_uncharge(struct page *page, int order) {}

/* No page is on an LRU list yet: a compound page goes through its
 * destructor, any other back to the allocator. */
void __put_page(struct page *page)
{
	if (PageCompound(page))
		get_compound_page_dtor(page)(page);
	else
		free_hot_cold_page(page, false);
}

KOVRA_END_DECLS

#include <kovra/list.h>
#include <kovra/list_lru.h>
#include <kovra/shrinker.h>

KOVRA_BEGIN_DECLS

int __list_lru_init(struct list_lru *lru, bool memcg_aware, void *key)
{
	spin_lock_init(&lru->lock);
	INIT_LIST_HEAD(&lru->one.list);
	lru->one.nr_items = 0;
	lru->ready = true;
	return 0;
}

void list_lru_destroy(struct list_lru *lru)
{
	lru->ready = false;
}

bool list_lru_add(struct list_lru *lru, struct list_head *item)
{
	bool added = false;

	spin_lock(&lru->lock);
	if (list_empty(item)) {
		list_add_tail(item, &lru->one.list);
		lru->one.nr_items++;
		added = true;
	}
	spin_unlock(&lru->lock);
	return added;
}

bool list_lru_del(struct list_lru *lru, struct list_head *item)
{
	bool removed = false;

	spin_lock(&lru->lock);
	if (!list_empty(item)) {
		list_del_init(item);
		lru->one.nr_items--;
		removed = true;
	}
	spin_unlock(&lru->lock);
	return removed;
}

unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg)
{
	return READ_ONCE(lru->one.nr_items);
}

unsigned long list_lru_count_node(struct list_lru *lru, int nid)
{
	return READ_ONCE(lru->one.nr_items);
}

void list_lru_isolate(struct list_lru_one *list, struct list_head *item)
{
	list_del_init(item);
	list->nr_items--;
}

void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item,
			   struct list_head *head)
{
	list_move(item, head);
	list->nr_items--;
}

unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg,
				list_lru_walk_cb isolate, void *cb_arg, unsigned long *nr_to_walk)
{
	struct list_head *item, *n;
	unsigned long isolated = 0;

	spin_lock(&lru->lock);
restart:
	list_for_each_safe(item, n, &lru->one.list) {
		if (!*nr_to_walk)
			break;
		--*nr_to_walk;
		switch (isolate(item, &lru->one, &lru->lock, cb_arg)) {
		case LRU_REMOVED_RETRY:
			isolated++;
			goto restart;
		case LRU_REMOVED:
			isolated++;
			break;
		case LRU_ROTATE:
			list_move_tail(item, &lru->one.list);
			break;
		case LRU_SKIP:
			break;
		case LRU_RETRY:
			goto restart;
		}
	}
	spin_unlock(&lru->lock);
	return isolated;
}

unsigned long list_lru_walk_node(struct list_lru *lru, int nid, list_lru_walk_cb isolate,
				 void *cb_arg, unsigned long *nr_to_walk)
{
	return list_lru_walk_one(lru, nid, nullptr, isolate, cb_arg, nr_to_walk);
}

static DEFINE_SPINLOCK(shrinker_lock);
static LIST_HEAD(shrinker_list);

int register_shrinker(struct shrinker *shrinker)
{
	spin_lock(&shrinker_lock);
	list_add_tail(&shrinker->list, &shrinker_list);
	spin_unlock(&shrinker_lock);
	return 0;
}

void drop_slab(void) {}

void unregister_shrinker(struct shrinker *shrinker)
{
	spin_lock(&shrinker_lock);
	list_del(&shrinker->list);
	spin_unlock(&shrinker_lock);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

atomic_long_t nr_swap_pages;
long total_swap_pages;
DEFINE_SPINLOCK(mmlist_lock);

void lru_add_drain_all(void) {}

void lru_add_drain(void)
{
	lru_add_drain_cpu(raw_smp_processor_id());
}

void free_pages_and_swap_cache(struct page **pages, int nr)
{
	for (int i = 0; i < nr; i++)
		put_page(pages[i]);
}

int swap_duplicate(swp_entry_t entry)
{
	return 0;
}

int add_swap_count_continuation(swp_entry_t entry, gfp_t gfp_mask)
{
	return 0;
}

int free_swap_and_cache(swp_entry_t entry)
{
	return 0;
}

void mark_page_accessed(struct page *page) {}

struct address_space *swap_address_space(swp_entry_t entry)
{
	return nullptr;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int mem_cgroup_try_charge(struct page *page, struct mm_struct *mm, gfp_t gfp_mask,
			  struct mem_cgroup **memcgp, bool compound)
{
	*memcgp = nullptr;
	return 0;
}

void mem_cgroup_commit_charge(struct page *page, struct mem_cgroup *memcg, bool lrucare,
			      bool compound)
{
}

void mem_cgroup_cancel_charge(struct page *page, struct mem_cgroup *memcg, bool compound) {}

void mem_cgroup_count_vm_event(struct mm_struct *mm, enum vm_event_item idx) {}

void lock_page_memcg(struct page *page) {}

void unlock_page_memcg(struct page *page) {}

void mem_cgroup_update_page_stat(struct page *page, enum mem_cgroup_stat_index idx, int val) {}

bool mm_match_cgroup(struct mm_struct *mm, struct mem_cgroup *memcg)
{
	return memcg == nullptr;
}

void mem_cgroup_oom_enable(void) {}

void mem_cgroup_oom_disable(void) {}

bool task_in_memcg_oom(struct task_struct *p)
{
	return false;
}

bool mem_cgroup_oom_synchronize(bool handle)
{
	return false;
}

bool mem_cgroup_swap_full(struct page *page)
{
	return false;
}

void lru_cache_add_active_or_unevictable(struct page *page, struct vm_area_struct *vma) {}

void activate_page(struct page *page) {}

void swap_free(swp_entry_t entry) {}

struct page *lookup_swap_cache(swp_entry_t entry)
{
	return nullptr;
}

struct page *swapin_readahead(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma,
			      unsigned long addr)
{
	return nullptr;
}

bool reuse_swap_page(struct page *page, int *total_mapcount)
{
	int count = page_mapcount(page);

	if (total_mapcount)
		*total_mapcount = count;
	return count <= 1;
}

int try_to_free_swap(struct page *page)
{
	return 0;
}

void pagefault_out_of_memory(void) {}

/* Without the killer no task is ever its candidate. */
unsigned long oom_badness(struct task_struct *p, struct mem_cgroup *memcg,
			  const nodemask_t *nodemask, unsigned long totalpages)
{
	return 0;
}

KOVRA_END_DECLS

#include <kovra/memcontrol.h>

KOVRA_BEGIN_DECLS

/* No group has a high limit. */
void mem_cgroup_handle_over_high(void) {}

KOVRA_END_DECLS

#include <kovra/pagevec.h>
#include <kovra/init.h>
#include <kovra/list_lru.h>
#include <kovra/pagemap.h>
#include <kovra/radix-tree.h>

KOVRA_BEGIN_DECLS

unsigned int pagevec_lookup_entries(struct pagevec *pvec, struct address_space *mapping,
				    unsigned long start, unsigned int nr_entries,
				    unsigned long *indices)
{
	pvec->nr = find_get_entries(mapping, start, nr_entries, (void **)pvec->pages, indices);
	return pagevec_count(pvec);
}

void pagevec_remove_exceptionals(struct pagevec *pvec)
{
	unsigned int i, j;

	for (i = 0, j = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];

		if (!radix_tree_exceptional_entry(page))
			pvec->pages[j++] = page;
	}
	pvec->nr = j;
}

unsigned int pagevec_lookup_tag(struct pagevec *pvec, struct address_space *mapping,
				unsigned long *index, int tag, unsigned int nr_pages)
{
	pvec->nr = find_get_pages_tag(mapping, index, tag, nr_pages, pvec->pages);
	return pagevec_count(pvec);
}

void __pagevec_release(struct pagevec *pvec)
{
	for (unsigned int i = 0; i < pagevec_count(pvec); i++)
		put_page(pvec->pages[i]);
	pvec->nr = 0;
}

void lru_cache_add(struct page *page) {}

void deactivate_file_page(struct page *page) {}

void rotate_reclaimable_page(struct page *page) {}

/* The cache's reference and the caller's are the only ones: freezing the
 * count at 0 keeps a lock-free lookup from taking a new one meanwhile. */
int remove_mapping(struct address_space *mapping, struct page *page)
{
	unsigned long flags;
	int expected = 2;

	BUG_ON(!PageLocked(page));
	spin_lock_irqsave(&mapping->tree_lock, flags);
	if (!page->_refcount.try_cmpxchg_acquire(&expected, 0))
		goto cannot_free;
	if (unlikely(PageDirty(page))) {
		page->_refcount.set_release(2);
		goto cannot_free;
	}
	__delete_from_page_cache(page, nullptr);
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
	if (mapping->a_ops->freepage)
		mapping->a_ops->freepage(page);
	page->_refcount.set_release(1);
	return 1;
cannot_free:
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
	return 0;
}

bool workingset_refault(void *shadow)
{
	return false;
}

void workingset_activation(struct page *page) {}

struct list_lru workingset_shadow_nodes;

static int __init workingset_init(void)
{
	return __list_lru_init(&workingset_shadow_nodes, false, nullptr);
}
core_initcall(workingset_init);

void mem_cgroup_migrate(struct page *oldpage, struct page *newpage) {}

KOVRA_END_DECLS

#include <kovra/errno.h>
#include <kovra/pagevec.h>
#include <kovra/swap.h>
#include <kovra/meminfo.h>

KOVRA_BEGIN_DECLS

/* Swap areas: not built yet.  There is no swap space. */
void si_swapinfo(struct sysinfo *val)
{
	val->totalswap = 0;
	val->freeswap = 0;
}

/* Nothing is ever swapped, so the swap cache stays empty. */
unsigned long total_swapcache_pages(void) { return 0; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Swap as tmpfs meets it: no swap area exists (total_swap_pages is 0), so
 * no slot is ever handed out; a page could never reach the swap cache. */
swp_entry_t get_swap_page(void)
{
	return (swp_entry_t){ 0 };
}

void swapcache_free(swp_entry_t entry) {}

void swap_shmem_alloc(swp_entry_t entry) {}

int add_to_swap_cache(struct page *page, swp_entry_t entry, gfp_t gfp_mask)
{
	return -ENOMEM;
}

void delete_from_swap_cache(struct page *page) {}

int swap_writepage(struct page *page, struct writeback_control *wbc)
{
	unlock_page(page);
	return 0;
}

/* No page is ever on an unevictable list. */
void check_move_unevictable_pages(struct page **pages, int nr_pages) {}

int mem_cgroup_try_charge_swap(struct page *page, swp_entry_t entry)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The LRU lists as locking meets them: no page is ever on a list, so none
 * can be isolated or deactivated; a page put back, or added in a batch,
 * only loses the reference it came with.  With no swap area there is
 * nothing to read ahead. */
int isolate_lru_page(struct page *page)
{
	return -EBUSY;
}

void putback_lru_page(struct page *page)
{
	put_page(page);
}

void __pagevec_lru_add(struct pagevec *pvec)
{
	pagevec_release(pvec);
}

bool page_evictable(struct page *page)
{
	return !PageMlocked(page);
}

void deactivate_page(struct page *page) {}

struct page *read_swap_cache_async(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma,
				   unsigned long addr)
{
	return nullptr;
}

/* The settings of reclaim, swap read-ahead and the OOM killer, kept for
 * when they exist. */
int vm_swappiness = 60;
int page_cluster = 3;
int sysctl_panic_on_oom;
int sysctl_oom_kill_allocating_task;
int sysctl_oom_dump_tasks = 1;

/* Memory cgroups as /proc/kpagecgroup meets them: no group exists, so no
 * page is charged to one. */
unsigned long page_cgroup_ino(struct page *page)
{
	return 0;
}

/* Sockets and memory cgroups: no group exists, so a socket is charged to
 * none and never under a group's pressure. */
void mem_cgroup_sk_alloc(struct sock *sk) {}
void mem_cgroup_sk_free(struct sock *sk) {}
bool mem_cgroup_charge_skmem(struct mem_cgroup *memcg, unsigned int nr_pages)
{
	return true;
}
void mem_cgroup_uncharge_skmem(struct mem_cgroup *memcg, unsigned int nr_pages) {}
bool mem_cgroup_under_socket_pressure(struct mem_cgroup *memcg)
{
	return false;
}

KOVRA_END_DECLS
