/*
 * The SLAB allocator: building and destroying slabs, the per-node slab
 * lists, and the allocation and free paths through the per-CPU stacks,
 * including kmalloc, kfree and ksize on the size classes.
 *
 * A CPU's stack is touched only by that CPU with local interrupts off, so
 * the fast paths take no lock.  A node's slab lists, counters and shared
 * stack are guarded by its list_lock, taken plainly on these paths
 * because interrupts are already off.  Pages are allocated and freed with
 * no lock held.
 *
 * Interrupts are never switched on here while start-up still runs with
 * them off, whatever the allocation flags allow.
 */
#include "slab.h"
#include <kovra/bug.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
#include <kovra/export.h>
#include <kovra/irqflags.h>
#include <kovra/mm.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <asm/processor.h>
#include <kovra/vmstat.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

static inline struct kmem_cache_node *get_node(struct kmem_cache *s, int node)
{
	return s->node[node];
}

#define for_each_kmem_cache_node(cachep, node, n)                            \
	for ((node) = 0; (node) < nr_node_ids; (node)++)                     \
		if (((n) = get_node((cachep), (node))) == nullptr) {} else

static inline struct array_cache *cpu_cache_get(struct kmem_cache *cachep)
{
	return this_cpu_ptr(cachep->cpu_cache);
}

/* A slab built from the emergency reserve (PG_active of its head). */
static inline bool PageSlabPfmemalloc(const struct page *page)
{
	return PageActive(page);
}
static inline void SetPageSlabPfmemalloc(struct page *page)
{
	SetPageActive(page);
}
static inline void ClearPageSlabPfmemalloc(struct page *page)
{
	ClearPageActive(page);
}
static inline void __ClearPageSlabPfmemalloc(struct page *page)
{
	__ClearPageActive(page);
}

static inline struct kmem_cache *virt_to_cache(const void *obj)
{
	struct page *page = virt_to_head_page(obj);

	/* Not an object of any cache: carrying on would corrupt memory. */
	BUG_ON(!PageSlab(page));
	return page->slab_cache;
}

/* The flags of a grow that must stay on one node and fail quietly. */
static inline gfp_t gfp_exact_node(gfp_t flags)
{
	return (flags | __GFP_THISNODE | __GFP_NOWARN) & ~(__GFP_RECLAIM | __GFP_NOFAIL);
}

static inline bool cpuset_zone_allowed(struct zone *z, gfp_t flags)
{
	return !cpusets_enabled() || __cpuset_node_allowed(zone_to_nid(z), flags);
}

/* Whether a grow may switch interrupts on around the page allocation. */
static inline bool grow_may_enable_irqs(gfp_t flags)
{
	return gfpflags_allow_blocking(flags) && !early_boot_irqs_disabled;
}

/* ---------------------------------------------------- pages of a slab */

static struct page *kmem_getpages(struct kmem_cache *cachep, gfp_t flags, int nodeid)
{
	struct page *page;
	int nr_pages = 1 << cachep->gfporder;

	flags |= cachep->allocflags;
	if (cachep->flags & SLAB_RECLAIMABLE)
		flags |= __GFP_RECLAIMABLE;

	page = __alloc_pages_node(nodeid, flags | __GFP_NOTRACK, cachep->gfporder);
	if (!page)
		return nullptr;

	if (memcg_kmem_enabled() && !is_root_cache(cachep)) {
		struct mem_cgroup *memcg = cachep->memcg_params.memcg;

		if (memcg_kmem_charge_memcg(page, flags, (int)cachep->gfporder, memcg)) {
			__free_pages(page, cachep->gfporder);
			return nullptr;
		}
		memcg_kmem_update_page_stat(memcg, (cachep->flags & SLAB_RECLAIMABLE) ?
					    MEMCG_SLAB_RECLAIMABLE : MEMCG_SLAB_UNRECLAIMABLE,
					    nr_pages);
	}

	mod_zone_page_state(page_zone(page), (cachep->flags & SLAB_RECLAIMABLE) ?
			    NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE, nr_pages);
	__SetPageSlab(page);
	if (sk_memalloc_socks() && page_is_pfmemalloc(page))
		SetPageSlabPfmemalloc(page);
	return page;
}

static void kmem_freepages(struct kmem_cache *cachep, struct page *page)
{
	unsigned int order = cachep->gfporder;
	long nr_freed = 1L << order;
	struct reclaim_state *reclaim;

	mod_zone_page_state(page_zone(page), (cachep->flags & SLAB_RECLAIMABLE) ?
			    NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE, -nr_freed);
	BUG_ON(!PageSlab(page));
	__ClearPageSlabPfmemalloc(page);
	__ClearPageSlab(page);
	page->_mapcount.set_relaxed(-1);
	page->mapping = nullptr;
	/* Pages freed while the task reclaims count towards its progress. */
	reclaim = task_reclaim_state(current);
	if (reclaim)
		reclaim->reclaimed_slab += (unsigned long)nr_freed;
	if (memcg_kmem_enabled() && !is_root_cache(cachep)) {
		memcg_kmem_update_page_stat(cachep->memcg_params.memcg,
					    (cachep->flags & SLAB_RECLAIMABLE) ?
					    MEMCG_SLAB_RECLAIMABLE : MEMCG_SLAB_UNRECLAIMABLE, -nr_freed);
		memcg_kmem_uncharge(page, (int)order);
	}
	__free_pages(page, order);
}

static void kmem_rcu_free(struct rcu_head *head)
{
	struct page *page = container_of(head, struct page, rcu_head);

	kmem_freepages(page->slab_cache, page);
}

void slab_destroy(struct kmem_cache *cachep, struct page *page)
{
	void *freelist = page->freelist;

	if (cachep->flags & SLAB_RCU_DEFERRED_FREE)
		call_rcu_sched(&page->rcu_head, kmem_rcu_free);
	else
		kmem_freepages(cachep, page);
	/* The off-slab freelist is no object anybody reads after the free. */
	if (OFF_SLAB(cachep))
		kmem_cache_free(cachep->freelist_cache, freelist);
}

void slabs_destroy(struct kmem_cache *cachep, struct list_head *list)
{
	struct page *page, *n;

	list_for_each_entry_safe(page, n, list, lru) {
		list_del(&page->lru);
		slab_destroy(cachep, page);
	}
}

/* Where the slab's objects start and where its freelist lives; null for
 * an off-slab freelist that could not be allocated (and for object
 * freelists, whose storage is chosen when the objects are laid out). */
static void *alloc_slabmgmt(struct kmem_cache *cachep, struct page *page, unsigned long colour_off,
			    gfp_t local_flags, int nodeid)
{
	void *addr = page_address(page);

	page->s_mem = (char *)addr + colour_off;
	page->active = 0;
	if (cachep->flags & SLAB_OBJ_FREELIST)
		return nullptr;
	if (OFF_SLAB(cachep))
		return kmem_cache_alloc_node(cachep->freelist_cache, local_flags, nodeid);
	return (char *)addr + (4096UL << cachep->gfporder) - cachep->freelist_size;
}

/* Flags a slab's pages may not be asked with. */
#define GFP_SLAB_BUG_MASK ((gfp_t)(__GFP_DMA32 | __GFP_HIGHMEM | ~__GFP_BITS_MASK))
/* What of the caller's flags a grow keeps: how hard to try, and where. */
#define GFP_RECLAIM_MASK                                                              \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN | __GFP_REPEAT |   \
	 __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC | __GFP_ATOMIC)
#define GFP_CONSTRAINT_MASK (__GFP_HARDWALL | __GFP_THISNODE)

struct page *cache_grow_begin(struct kmem_cache *cachep, gfp_t flags, int nodeid)
{
	struct kmem_cache_node *n;
	struct page *page;
	gfp_t local_flags;
	size_t offset;
	void *freelist;
	bool irqs_on;

	if (flags & GFP_SLAB_BUG_MASK) {
		gfp_t invalid_mask = flags & GFP_SLAB_BUG_MASK;

		flags &= ~GFP_SLAB_BUG_MASK;
		pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n",
			invalid_mask, &invalid_mask, flags, &flags);
		dump_stack();
	}
	local_flags = flags & (GFP_CONSTRAINT_MASK | GFP_RECLAIM_MASK);

	irqs_on = grow_may_enable_irqs(local_flags);
	if (irqs_on)
		local_irq_enable();

	page = kmem_getpages(cachep, local_flags, nodeid);
	if (!page)
		goto failed;

	/* The colour of this slab, and the next one's. */
	n = get_node(cachep, page_to_nid(page));
	offset = 0;
	if (cachep->colour) {
		unsigned long lock_flags;
		unsigned int next;

		spin_lock_irqsave(&n->list_lock, lock_flags);
		next = n->colour_next + 1;
		if (next >= cachep->colour)
			next = 0;
		n->colour_next = next;
		spin_unlock_irqrestore(&n->list_lock, lock_flags);
		offset = (size_t)next * cachep->colour_off;
	}

	freelist = alloc_slabmgmt(cachep, page, offset, local_flags & ~GFP_CONSTRAINT_MASK,
				  page_to_nid(page));
	if (OFF_SLAB(cachep) && !freelist) {
		kmem_freepages(cachep, page);
		goto failed;
	}
	page->slab_cache = cachep;
	page->freelist = freelist;
	cache_init_objs(cachep, page);

	if (irqs_on)
		local_irq_disable();
	return page;

failed:
	if (irqs_on)
		local_irq_disable();
	return nullptr;
}

void cache_grow_end(struct kmem_cache *cachep, struct page *page)
{
	struct kmem_cache_node *n;

	if (!page)
		return;
	INIT_LIST_HEAD(&page->lru);
	n = get_node(cachep, page_to_nid(page));

	spin_lock(&n->list_lock);
	if (!page->active)
		list_add_tail(&page->lru, &n->slabs_free);
	else
		fixup_slab_list(cachep, n, page);
	n->num_slabs++;
	n->free_objects += cachep->num - page->active;
	spin_unlock(&n->list_lock);
}

/* ---------------------------------------------------- slab lists */

void fixup_slab_list(struct kmem_cache *cachep, struct kmem_cache_node *n, struct page *page)
{
	list_del(&page->lru);
	if (page->active == cachep->num) {
		list_add(&page->lru, &n->slabs_full);
		/* The last free object held the freelist and is now in use. */
		if (cachep->flags & SLAB_OBJ_FREELIST)
			page->freelist = nullptr;
	} else {
		list_add(&page->lru, &n->slabs_partial);
	}
}

/* Keeps reserve-built slabs for callers entitled to the reserves, unless
 * the node has free objects to spare. */
static struct page *get_valid_first_slab(struct kmem_cache_node *n, struct page *page,
					 bool pfmemalloc) __must_hold(n->list_lock)
{
	if (!page || pfmemalloc || !PageSlabPfmemalloc(page))
		return page;
	if (n->free_objects > n->free_limit) {
		ClearPageSlabPfmemalloc(page);
		return page;
	}
	/* To the end of its list, so that the next search is quicker. */
	list_del(&page->lru);
	if (!page->active)
		list_add_tail(&page->lru, &n->slabs_free);
	else
		list_add_tail(&page->lru, &n->slabs_partial);

	list_for_each_entry(page, &n->slabs_partial, lru) {
		if (!PageSlabPfmemalloc(page))
			return page;
	}
	n->free_touched = 1;
	list_for_each_entry(page, &n->slabs_free, lru) {
		if (!PageSlabPfmemalloc(page))
			return page;
	}
	return nullptr;
}

static inline struct page *first_slab_of(struct list_head *slabs)
{
	return list_empty(slabs) ? nullptr : list_first_entry(slabs, struct page, lru);
}

struct page *get_first_slab(struct kmem_cache_node *n, bool pfmemalloc)
{
	struct page *page = first_slab_of(&n->slabs_partial);

	if (!page) {
		n->free_touched = 1;
		page = first_slab_of(&n->slabs_free);
	}
	if (sk_memalloc_socks())
		page = get_valid_first_slab(n, page, pfmemalloc);
	return page;
}

/* Objects back to their slabs (node list_lock held); wholly free slabs
 * beyond the node's limit, oldest first, go on list for destruction.
 * The node is looked up here from its number, which the analysis cannot
 * tie to the lock the caller took: not checked. */
void free_block(struct kmem_cache *cachep, void **objpp, int nr_objects, int node,
		struct list_head *list) __no_thread_safety_analysis
{
	struct kmem_cache_node *n = get_node(cachep, node);
	struct page *page;

	n->free_objects += nr_objects;
	for (int i = 0; i < nr_objects; i++) {
		void *objp = objpp[i];

		page = virt_to_head_page(objp);
		list_del(&page->lru);
		slab_put_obj(cachep, page, objp);
		if (page->active == 0)
			list_add(&page->lru, &n->slabs_free);
		else
			list_add_tail(&page->lru, &n->slabs_partial);
	}

	while (n->free_objects > n->free_limit && !list_empty(&n->slabs_free)) {
		n->free_objects -= cachep->num;
		page = list_last_entry(&n->slabs_free, struct page, lru);
		list_move(&page->lru, list);
		n->num_slabs--;
	}
}

/* Frees up to tofree wholly free slabs of the node, oldest first. */
int drain_freelist(struct kmem_cache *cache, struct kmem_cache_node *n, int tofree)
{
	int nr_freed = 0;

	while (nr_freed < tofree && !list_empty(&n->slabs_free)) {
		struct page *page;
		unsigned long flags;

		spin_lock_irqsave(&n->list_lock, flags);
		if (list_empty(&n->slabs_free)) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			break;
		}
		page = list_last_entry(&n->slabs_free, struct page, lru);
		list_del(&page->lru);
		n->num_slabs--;
		n->free_objects -= cache->num;
		spin_unlock_irqrestore(&n->list_lock, flags);
		slab_destroy(cache, page);
		nr_freed++;
	}
	return nr_freed;
}

int __kmem_cache_shrink(struct kmem_cache *cachep, bool deactivate)
{
	struct kmem_cache_node *n;
	int ret = 0, node;

	drain_cpu_caches(cachep);
	for_each_kmem_cache_node(cachep, node, n) {
		drain_freelist(cachep, n, INT_MAX);
		ret += !list_empty(&n->slabs_full) || !list_empty(&n->slabs_partial);
	}
	return ret ? 1 : 0;
}

int __kmem_cache_shutdown(struct kmem_cache *cachep)
{
	return __kmem_cache_shrink(cachep, false);
}

void __kmem_cache_release(struct kmem_cache *cachep)
{
	struct kmem_cache_node *n;
	int i;

	cache_random_seq_destroy(cachep);
	free_kmem_cache_cpus(cachep, cachep->cpu_cache);
	cachep->cpu_cache = nullptr;
	for_each_kmem_cache_node(cachep, i, n) {
		kfree(n->shared);
		free_alien_cache(n->alien);
		kfree(n);
		cachep->node[i] = nullptr;
	}
}

/* A user copy of n bytes at ptr must stay inside one object. */
const char *__check_heap_object(const void *ptr, unsigned long n, struct page *page)
{
	struct kmem_cache *cachep = page->slab_cache;
	unsigned int objnr = obj_to_index(cachep, page, ptr);
	unsigned long offset;

	BUG_ON(objnr >= cachep->num);
	offset = (unsigned long)((const char *)ptr - (const char *)index_to_obj(cachep, page, objnr));
	if (offset <= (unsigned long)cachep->object_size &&
	    n <= (unsigned long)cachep->object_size - offset)
		return nullptr;
	return cachep->name;
}

/* ---------------------------------------------------- allocation */

/* Pushes objects of a slab onto the CPU stack; the batch left. */
static int alloc_block(struct kmem_cache *cachep, struct array_cache *ac, struct page *page,
		       int batchcount)
{
	BUG_ON(page->active >= cachep->num);
	while (page->active < cachep->num && batchcount > 0) {
		batchcount--;
		ac->entry[ac->avail++] = slab_get_obj(cachep, page);
	}
	return batchcount;
}

/* One object from a reserve-built slab, for a caller entitled to it. */
static void *cache_alloc_pfmemalloc(struct kmem_cache *cachep, struct kmem_cache_node *n,
				    gfp_t flags)
{
	struct page *page;
	void *obj;

	if (!gfp_pfmemalloc_allowed(flags))
		return nullptr;
	spin_lock(&n->list_lock);
	page = get_first_slab(n, true);
	if (!page) {
		spin_unlock(&n->list_lock);
		return nullptr;
	}
	obj = slab_get_obj(cachep, page);
	n->free_objects--;
	fixup_slab_list(cachep, n, page);
	spin_unlock(&n->list_lock);
	return obj;
}

static void *cache_alloc_refill(struct kmem_cache *cachep, gfp_t flags)
{
	int node = numa_mem_id();
	struct array_cache *ac = cpu_cache_get(cachep);
	struct kmem_cache_node *n = get_node(cachep, node);
	struct array_cache *shared;
	struct page *page;
	int batchcount = (int)refill_batchcount(ac);

	BUG_ON(ac->avail > 0 || !n);

	/* Read without the lock: a replaced shared stack is freed only after
	 * every CPU left its interrupt-disabled section. */
	shared = READ_ONCE(n->shared);
	if (!node_has_free_objects(n) && (!shared || !shared->avail))
		goto direct_grow;

	spin_lock(&n->list_lock);
	shared = READ_ONCE(n->shared);
	if (shared && transfer_objects(ac, shared, (unsigned int)batchcount)) {
		shared->touched = 1;
		goto alloc_done;
	}
	while (batchcount > 0) {
		page = get_first_slab(n, false);
		if (!page)
			break;
		batchcount = alloc_block(cachep, ac, page, batchcount);
		fixup_slab_list(cachep, n, page);
	}
	n->free_objects -= ac->avail;
alloc_done:
	spin_unlock(&n->list_lock);

direct_grow:
	if (!ac->avail) {
		if (sk_memalloc_socks()) {
			void *obj = cache_alloc_pfmemalloc(cachep, n, flags);

			if (obj)
				return obj;
		}
		page = cache_grow_begin(cachep, gfp_exact_node(flags), node);
		/* The grow may have slept and moved us, or an interrupt
		 * handler may have refilled the stack meanwhile. */
		ac = cpu_cache_get(cachep);
		if (!ac->avail && page)
			alloc_block(cachep, ac, page, batchcount);
		cache_grow_end(cachep, page);
		if (!ac->avail)
			return nullptr;
	}
	ac->touched = 1;
	return ac->entry[--ac->avail];
}

static __always_inline void *____cache_alloc(struct kmem_cache *cachep, gfp_t flags)
{
	struct array_cache *ac = cpu_cache_get(cachep);

	if (likely(ac->avail)) {
		ac->touched = 1;
		return ac->entry[--ac->avail];
	}
	return cache_alloc_refill(cachep, flags);
}

static void *fallback_alloc(struct kmem_cache *cache, gfp_t flags);

/* One object from a given node's slabs, growing one there if needed. */
static void *____cache_alloc_node(struct kmem_cache *cachep, gfp_t flags, int nodeid)
{
	struct kmem_cache_node *n = get_node(cachep, nodeid);
	struct page *page;
	void *obj = nullptr;

	BUG_ON(!n);
	spin_lock(&n->list_lock);
	page = get_first_slab(n, false);
	if (page) {
		BUG_ON(page->active == cachep->num);
		obj = slab_get_obj(cachep, page);
		n->free_objects--;
		fixup_slab_list(cachep, n, page);
		spin_unlock(&n->list_lock);
		return obj;
	}
	spin_unlock(&n->list_lock);

	page = cache_grow_begin(cachep, gfp_exact_node(flags), nodeid);
	if (page) {
		/* Not yet counted in free_objects: the slab is not on a list. */
		obj = slab_get_obj(cachep, page);
	}
	cache_grow_end(cachep, page);
	return obj ? obj : fallback_alloc(cachep, flags);
}

/* Any node the zone list, the cpuset and the flags allow. */
static void *fallback_alloc(struct kmem_cache *cache, gfp_t flags)
{
	enum zone_type high_zoneidx = gfp_zone(flags);
	struct zonelist *zonelist;
	struct zoneref *z;
	struct zone *zone;
	struct page *page;
	unsigned int cookie;
	void *obj = nullptr;
	int nid;

	if (flags & __GFP_THISNODE)
		return nullptr;

retry_cpuset:
	cookie = read_mems_allowed_begin();
	zonelist = node_zonelist(mempolicy_slab_node(), flags);
retry:
	for_each_zone_zonelist(zone, z, zonelist, high_zoneidx) {
		nid = zone_to_nid(zone);
		if (cpuset_zone_allowed(zone, flags) && get_node(cache, nid) &&
		    node_has_free_objects(get_node(cache, nid))) {
			obj = ____cache_alloc_node(cache, gfp_exact_node(flags), nid);
			if (obj)
				break;
		}
	}

	if (!obj) {
		/* Grow with the caller's flags: reclaim and fallback allowed. */
		page = cache_grow_begin(cache, flags, numa_mem_id());
		cache_grow_end(cache, page);
		if (page) {
			nid = page_to_nid(page);
			obj = ____cache_alloc_node(cache, gfp_exact_node(flags), nid);
			/* Another CPU took every object of the new slab. */
			if (!obj)
				goto retry;
		}
	}

	if (!obj && read_mems_allowed_retry(cookie))
		goto retry_cpuset;
	return obj;
}

/* The node the task's cpuset spreading or memory policy asks for. */
static void *alternate_node_alloc(struct kmem_cache *cachep, gfp_t flags)
{
	int nid_alloc, nid_here;

	if (in_interrupt() || (flags & __GFP_THISNODE))
		return nullptr;
	nid_alloc = nid_here = numa_mem_id();
	if (task_spread_slab(current) && (cachep->flags & SLAB_SPREAD_NODES))
		nid_alloc = cpuset_slab_spread_node();
	else if (task_mempolicy(current))
		nid_alloc = mempolicy_slab_node();
	if (nid_alloc != nid_here)
		return ____cache_alloc_node(cachep, flags, nid_alloc);
	return nullptr;
}

static __always_inline void *__do_cache_alloc(struct kmem_cache *cachep, gfp_t flags)
{
	void *objp;

	/* With one node online, neither a policy nor spreading can pick
	 * another. */
	if (unlikely(nr_online_nodes > 1)) {
		struct task_struct *tsk = current;

		if (task_mempolicy(tsk) || task_spread_slab(tsk)) {
			objp = alternate_node_alloc(cachep, flags);
			if (objp)
				return objp;
		}
	}
	objp = ____cache_alloc(cachep, flags);
	/* The local node is out of objects: try the others. */
	if (unlikely(!objp))
		objp = ____cache_alloc_node(cachep, flags, numa_mem_id());
	return objp;
}

/* Whether the allocation goes to the current cgroup's child of the
 * cache: the request or the cache asks for accounting, and it is on. */
static __always_inline bool slab_wants_memcg(struct kmem_cache *s, gfp_t flags)
{
	return unlikely((flags & __GFP_ACCOUNT) || (s->flags & SLAB_MEMCG_CHARGED)) &&
	       memcg_kmem_enabled();
}

/* Masks the flags and offers to reschedule; true when the allocation
 * goes through the cgroup's child cache (the reference is dropped with
 * memcg_kmem_put_cache). */
static __always_inline bool slab_pre_alloc_hook(struct kmem_cache *s, gfp_t *flags)
{
	*flags &= gfp_allowed_mask;
	if (gfpflags_allow_blocking(*flags))
		cond_resched();
	return slab_wants_memcg(s, *flags);
}

/* The cgroup redirection is out of line, so that the common allocation
 * keeps a small frame. */
static noinline void *slab_alloc_memcg(struct kmem_cache *cachep, gfp_t flags)
{
	unsigned long save_flags;
	void *objp;

	cachep = memcg_kmem_get_cache(cachep, flags);
	if (!cachep)
		return nullptr;
	local_irq_save(save_flags);
	objp = __do_cache_alloc(cachep, flags);
	local_irq_restore(save_flags);
	if (objp && (flags & __GFP_ZERO))
		memset(objp, 0, (size_t)cachep->object_size);
	memcg_kmem_put_cache(cachep);
	return objp;
}

static __always_inline void *slab_alloc(struct kmem_cache *cachep, gfp_t flags,
					unsigned long caller)
{
	unsigned long save_flags;
	void *objp;

	if (slab_pre_alloc_hook(cachep, &flags))
		return slab_alloc_memcg(cachep, flags);

	local_irq_save(save_flags);
	objp = __do_cache_alloc(cachep, flags);
	local_irq_restore(save_flags);

	if (unlikely(flags & __GFP_ZERO) && objp)
		memset(objp, 0, (size_t)cachep->object_size);
	return objp;
}

static __always_inline void *slab_alloc_node(struct kmem_cache *cachep, gfp_t flags, int nodeid,
					     unsigned long caller)
{
	unsigned long save_flags;
	int slab_node = numa_mem_id();
	bool memcg = slab_pre_alloc_hook(cachep, &flags);
	void *ptr;

	if (memcg) {
		cachep = memcg_kmem_get_cache(cachep, flags);
		if (!cachep)
			return nullptr;
	}

	local_irq_save(save_flags);
	if (nodeid == NUMA_NO_NODE)
		nodeid = slab_node;
	if (unlikely(nodeid < 0 || nodeid >= nr_node_ids || !get_node(cachep, nodeid))) {
		/* A node without its structure yet: any node will do. */
		ptr = fallback_alloc(cachep, flags);
		goto out;
	}
	if (likely(nodeid == slab_node)) {
		ptr = ____cache_alloc(cachep, flags);
		if (likely(ptr))
			goto out;
	}
	ptr = ____cache_alloc_node(cachep, flags, nodeid);
out:
	local_irq_restore(save_flags);

	if (unlikely(flags & __GFP_ZERO) && ptr)
		memset(ptr, 0, (size_t)cachep->object_size);
	if (unlikely(memcg))
		memcg_kmem_put_cache(cachep);
	return ptr;
}

void *kmem_cache_alloc(struct kmem_cache *cachep, gfp_t flags)
{
	void *ret = slab_alloc(cachep, flags, _RET_IP_);

	slab_trace(kmem_cache_alloc, _RET_IP_, ret, (size_t)cachep->object_size, cachep->size,
		   flags);
	return ret;
}
EXPORT_SYMBOL(kmem_cache_alloc);

void *kmem_cache_alloc_trace(struct kmem_cache *cachep, gfp_t flags, size_t size)
{
	void *ret = slab_alloc(cachep, flags, _RET_IP_);

	slab_trace(kmalloc, _RET_IP_, ret, size, cachep->size, flags);
	return ret;
}
EXPORT_SYMBOL(kmem_cache_alloc_trace);

void *kmem_cache_alloc_node(struct kmem_cache *cachep, gfp_t flags, int nodeid)
{
	void *ret = slab_alloc_node(cachep, flags, nodeid, _RET_IP_);

	slab_trace(kmem_cache_alloc_node, _RET_IP_, ret, (size_t)cachep->object_size,
		   cachep->size, flags, nodeid);
	return ret;
}
EXPORT_SYMBOL(kmem_cache_alloc_node);

void *kmem_cache_alloc_node_trace(struct kmem_cache *cachep, gfp_t flags, int nodeid, size_t size)
{
	void *ret = slab_alloc_node(cachep, flags, nodeid, _RET_IP_);

	slab_trace(kmalloc_node, _RET_IP_, ret, size, cachep->size, flags, nodeid);
	return ret;
}
EXPORT_SYMBOL(kmem_cache_alloc_node_trace);

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	unsigned long save_flags;
	gfp_t masked = flags;	/* for the cgroup decision only */
	bool memcg = slab_pre_alloc_hook(s, &masked);
	size_t i;

	if (memcg) {
		s = memcg_kmem_get_cache(s, masked);
		if (!s)
			return 0;
	}

	local_irq_save(save_flags);
	for (i = 0; i < size; i++) {
		void *objp = __do_cache_alloc(s, flags);

		if (!objp)
			break;
		p[i] = objp;
	}
	local_irq_restore(save_flags);

	if (i < size) {
		if (memcg)
			memcg_kmem_put_cache(s);
		__kmem_cache_free_bulk(s, i, p);
		return 0;
	}
	if (flags & __GFP_ZERO) {
		for (i = 0; i < size; i++)
			memset(p[i], 0, (size_t)s->object_size);
	}
	if (memcg)
		memcg_kmem_put_cache(s);
	return (int)size;
}
EXPORT_SYMBOL(kmem_cache_alloc_bulk);

/* ---------------------------------------------------- freeing */

/* Node list_lock held by nobody; interrupts off. */
static void cache_flusharray(struct kmem_cache *cachep, struct array_cache *ac)
{
	int node = numa_mem_id();
	struct kmem_cache_node *n = get_node(cachep, node);
	unsigned int batchcount;
	bool to_shared;
	LIST_HEAD(list);

	spin_lock(&n->list_lock);
	batchcount = cache_flush_count(ac, n->shared, &to_shared);
	if (to_shared) {
		struct array_cache *shared_array = n->shared;

		memcpy(&shared_array->entry[shared_array->avail], ac->entry,
		       sizeof(void *) * batchcount);
		shared_array->avail += batchcount;
	} else {
		free_block(cachep, ac->entry, (int)batchcount, node, &list);
	}
	spin_unlock(&n->list_lock);
	slabs_destroy(cachep, &list);
	/* The oldest objects left; the warmest stay. */
	array_shift_down(ac, batchcount);
}

void __drain_alien_cache(struct kmem_cache *cachep, struct array_cache *ac, int node,
			 struct list_head *list)
{
	struct kmem_cache_node *n = get_node(cachep, node);

	if (ac->avail) {
		spin_lock(&n->list_lock);
		if (n->shared)
			transfer_objects(n->shared, ac, ac->limit);
		free_block(cachep, ac->entry, (int)ac->avail, node, list);
		ac->avail = 0;
		spin_unlock(&n->list_lock);
	}
}

static int __cache_free_alien(struct kmem_cache *cachep, void *objp, int node, int page_node)
{
	struct kmem_cache_node *n = get_node(cachep, node);
	LIST_HEAD(list);

	if (n->alien && n->alien[page_node]) {
		struct alien_cache *alien = n->alien[page_node];
		struct array_cache *ac = &alien->ac;

		spin_lock(&alien->lock);
		if (ac->avail == ac->limit)
			__drain_alien_cache(cachep, ac, page_node, &list);
		ac->entry[ac->avail++] = objp;
		spin_unlock(&alien->lock);
	} else {
		n = get_node(cachep, page_node);
		spin_lock(&n->list_lock);
		free_block(cachep, &objp, 1, page_node, &list);
		spin_unlock(&n->list_lock);
	}
	slabs_destroy(cachep, &list);
	return 1;
}

static inline int cache_free_alien(struct kmem_cache *cachep, void *objp)
{
	int page_node = page_to_nid(virt_to_head_page(objp));
	int node = numa_mem_id();

	if (node == page_node)
		return 0;
	return __cache_free_alien(cachep, objp, node, page_node);
}

static void cache_free_pfmemalloc(struct kmem_cache *cachep, struct page *page, void *objp)
{
	int page_node = page_to_nid(page);
	struct kmem_cache_node *n = get_node(cachep, page_node);
	LIST_HEAD(list);

	spin_lock(&n->list_lock);
	free_block(cachep, &objp, 1, page_node, &list);
	spin_unlock(&n->list_lock);
	slabs_destroy(cachep, &list);
}

/* Everything but the common push: objects of other nodes, a full stack,
 * and reserve memory.  Out of line, so that the push keeps no frame. */
static noinline void cache_free_slow(struct kmem_cache *cachep, void *objp)
{
	struct array_cache *ac = cpu_cache_get(cachep);

	if (nr_online_nodes > 1 && cache_free_alien(cachep, objp))
		return;
	if (ac->avail >= ac->limit)
		cache_flusharray(cachep, ac);
	if (sk_memalloc_socks()) {
		struct page *page = virt_to_head_page(objp);

		/* Reserve memory never lingers in a CPU stack. */
		if (PageSlabPfmemalloc(page)) {
			cache_free_pfmemalloc(cachep, page, objp);
			return;
		}
	}
	ac->entry[ac->avail++] = objp;
}

/* The common case inline: one node, room on the stack, no socket using
 * the reserves; then the object goes on top of this CPU's stack. */
static __always_inline void __cache_free(struct kmem_cache *cachep, void *objp)
{
	struct array_cache *ac = cpu_cache_get(cachep);

	if (likely(nr_online_nodes <= 1 && ac->avail < ac->limit) && !sk_memalloc_socks()) {
		ac->entry[ac->avail++] = objp;
		return;
	}
	cache_free_slow(cachep, objp);
}

void ___cache_free(struct kmem_cache *cachep, void *objp, unsigned long caller)
{
	__cache_free(cachep, objp);
}

static inline bool slab_equal_or_root(struct kmem_cache *s, struct kmem_cache *p)
{
	return s == p || (!is_root_cache(s) && p == s->memcg_params.root_cache);
}

/* The object's own cache, when a cgroup child may hold it or checks are
 * asked for. */
static inline struct kmem_cache *cache_from_obj(struct kmem_cache *s, void *x)
{
	struct kmem_cache *cachep;

	if (!memcg_kmem_enabled() && !(s->flags & SLAB_DEBUG_CHECKS))
		return s;
	cachep = virt_to_cache(x);
	if (slab_equal_or_root(cachep, s))
		return cachep;
	pr_err("%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", s->name,
	       cachep->name);
	WARN_ON_ONCE(1);
	return s;
}

void kmem_cache_free(struct kmem_cache *cachep, void *objp)
{
	unsigned long flags;

	/* Like kfree, nothing to free. */
	if (!objp)
		return;
	cachep = cache_from_obj(cachep, objp);
	local_irq_save(flags);
	__cache_free(cachep, objp);
	local_irq_restore(flags);
	slab_trace(kmem_cache_free, _RET_IP_, objp);
}
EXPORT_SYMBOL(kmem_cache_free);

void kmem_cache_free_bulk(struct kmem_cache *orig_s, size_t size, void **p)
{
	unsigned long flags;

	local_irq_save(flags);
	for (size_t i = 0; i < size; i++) {
		void *objp = p[i];
		struct kmem_cache *s = orig_s ? cache_from_obj(orig_s, objp) : virt_to_cache(objp);

		___cache_free(s, objp, _RET_IP_);
	}
	local_irq_restore(flags);
}
EXPORT_SYMBOL(kmem_cache_free_bulk);

/* ---------------------------------------------------- kmalloc */

/*
 * The pop from this CPU's stack when the request needs nothing else: a
 * size class, no reschedule to offer, no cgroup accounting, one node (a
 * node-directed request names none or the local one, whose structure the
 * cache has) and no trace event.  False leaves everything untouched and
 * sends the request down the full path, which repeats every step.
 * Everything the full path would call stays out of here, so that the
 * common case keeps no frame beyond the frame pointer.
 */
static __always_inline bool kmalloc_pop(size_t size, gfp_t flags, bool node_directed, int node,
					bool traced, void **ret)
{
	struct kmem_cache *cachep;
	struct array_cache *ac;
	unsigned long irqflags;

	if (unlikely(size - 1 >= KMALLOC_MAX_SIZE))
		return false;
	cachep = kmalloc_class(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(cachep)))
		return false;
	flags &= gfp_allowed_mask;
	/* The full path offers the pending reschedule. */
	if (gfpflags_allow_blocking(flags) && unlikely(preempt_count_raw() == 0))
		return false;
	if (unlikely((flags & __GFP_ACCOUNT) || (cachep->flags & SLAB_MEMCG_CHARGED)))
		return false;
	if (unlikely(nr_online_nodes > 1 || traced))
		return false;
	if (node_directed) {
		int local = numa_mem_id();

		if (unlikely((node != NUMA_NO_NODE && node != local) || !get_node(cachep, local)))
			return false;
	}

	local_irq_save(irqflags);
	ac = cpu_cache_get(cachep);
	if (unlikely(!ac->avail)) {
		local_irq_restore(irqflags);
		return false;
	}
	ac->touched = 1;
	*ret = ac->entry[--ac->avail];
	local_irq_restore(irqflags);
	if (flags & __GFP_ZERO)
		*ret = memset(*ret, 0, (size_t)cachep->object_size);
	return true;
}

/* The full paths, out of line so that the pop above stays a leaf. */
static noinline void *kmalloc_full(size_t size, gfp_t flags, unsigned long caller)
{
	struct kmem_cache *cachep;
	void *ret;

	/* 0 and oversized requests take the full lookup. */
	if (unlikely(size - 1 >= KMALLOC_MAX_SIZE))
		cachep = kmalloc_slab(size, flags);
	else
		cachep = kmalloc_class(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(cachep)))
		return cachep;
	ret = slab_alloc(cachep, flags, caller);
	slab_trace(kmalloc, caller, ret, size, cachep->size, flags);
	return ret;
}

static __always_inline void *__do_kmalloc_node(size_t size, gfp_t flags, int node,
					       unsigned long caller)
{
	struct kmem_cache *cachep;
	void *ret;

	if (unlikely(size - 1 >= KMALLOC_MAX_SIZE))
		cachep = kmalloc_slab(size, flags);
	else
		cachep = kmalloc_class(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(cachep)))
		return cachep;
	ret = slab_alloc_node(cachep, flags, node, caller);
	slab_trace(kmalloc_node, caller, ret, size, cachep->size, flags, node);
	return ret;
}

static noinline void *kmalloc_node_full(size_t size, gfp_t flags, int node, unsigned long caller)
{
	return __do_kmalloc_node(size, flags, node, caller);
}

#define kmalloc_traced() static_key_false(&__tracepoint_kmalloc.key)
#define kmalloc_node_traced() static_key_false(&__tracepoint_kmalloc_node.key)

/* The general-purpose entry points; the node-directed ones take the pop
 * too when they name no node or the local one. */
void *kmalloc(size_t size, gfp_t flags)
{
	void *ret;

	if (likely(kmalloc_pop(size, flags, false, 0, kmalloc_traced(), &ret)))
		return ret;
	return kmalloc_full(size, flags, _RET_IP_);
}
EXPORT_SYMBOL(kmalloc);

void *kzalloc(size_t size, gfp_t flags)
{
	void *ret;

	if (likely(kmalloc_pop(size, flags | __GFP_ZERO, false, 0, kmalloc_traced(), &ret)))
		return ret;
	return kmalloc_full(size, flags | __GFP_ZERO, _RET_IP_);
}
EXPORT_SYMBOL(kzalloc);

void *__kmalloc(size_t size, gfp_t flags)
{
	void *ret;

	if (likely(kmalloc_pop(size, flags, false, 0, kmalloc_traced(), &ret)))
		return ret;
	return kmalloc_full(size, flags, _RET_IP_);
}
EXPORT_SYMBOL(__kmalloc);

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	void *ret;

	if (likely(kmalloc_pop(size, flags, false, 0, kmalloc_traced(), &ret)))
		return ret;
	return kmalloc_full(size, flags, caller);
}
EXPORT_SYMBOL(__kmalloc_track_caller);

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	void *ret;

	if (likely(kmalloc_pop(size, flags, true, node, kmalloc_node_traced(), &ret)))
		return ret;
	return kmalloc_node_full(size, flags, node, _RET_IP_);
}
EXPORT_SYMBOL(__kmalloc_node);

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	void *ret;

	if (likely(kmalloc_pop(size, flags, true, node, kmalloc_node_traced(), &ret)))
		return ret;
	return kmalloc_node_full(size, flags, node, caller);
}
EXPORT_SYMBOL(__kmalloc_node_track_caller);

void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	void *ret;

	if (likely(kmalloc_pop(size, flags, true, node, kmalloc_node_traced(), &ret)))
		return ret;
	return kmalloc_node_full(size, flags, node, _RET_IP_);
}
EXPORT_SYMBOL(kmalloc_node);

void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	void *ret;

	if (likely(kmalloc_pop(size, flags | __GFP_ZERO, true, node, kmalloc_node_traced(), &ret)))
		return ret;
	return kmalloc_node_full(size, flags | __GFP_ZERO, node, _RET_IP_);
}
EXPORT_SYMBOL(kzalloc_node);

/* Everything but the push onto this CPU's stack, and the trace. */
static noinline void kfree_full(const void *objp, unsigned long caller)
{
	unsigned long flags;

	slab_trace(kfree, caller, objp);
	if (unlikely(ZERO_OR_NULL_PTR(objp)))
		return;
	local_irq_save(flags);
	__cache_free(virt_to_cache(objp), (void *)objp);
	local_irq_restore(flags);
}

/* The push inline: one node, room on the stack, no socket on the
 * reserves and no trace; anything else goes the full way, from the
 * start. */
void kfree(const void *objp)
{
	struct kmem_cache *cachep;
	struct array_cache *ac;
	unsigned long flags;

	if (unlikely(static_key_false(&__tracepoint_kfree.key)))
		goto full;
	if (unlikely(ZERO_OR_NULL_PTR(objp)))
		return;
	cachep = virt_to_cache(objp);
	if (unlikely(nr_online_nodes > 1) || sk_memalloc_socks())
		goto full;
	local_irq_save(flags);
	ac = cpu_cache_get(cachep);
	if (likely(ac->avail < ac->limit)) {
		ac->entry[ac->avail++] = (void *)objp;
		local_irq_restore(flags);
		return;
	}
	local_irq_restore(flags);
full:
	kfree_full(objp, _RET_IP_);
}
EXPORT_SYMBOL(kfree);

size_t ksize(const void *objp)
{
	BUG_ON(!objp);
	if (objp == ZERO_SIZE_MARKER)
		return 0;
	return (size_t)virt_to_cache(objp)->object_size;
}
EXPORT_SYMBOL(ksize);

KOVRA_END_DECLS
