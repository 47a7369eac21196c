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
 * a page frees it. */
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
