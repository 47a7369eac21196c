/* Swap, memory cgroups and working-set detection: the parts that are not
 * built yet.
 *
 * Memory cgroups' kernel memory: no cache has group children and no
 * kernel page is charged.  The kernel-memory id-space read lock is only
 * counted.
 *
 * Swap accounting: no group counts swap.
 *
 * Working-set detection: no shadow entry is ever planted, so none
 * refaults and no node keeps only shadows.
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
#include <kovra/mmzone.h>

struct kmem_cache;

struct mem_cgroup;

struct page;
KOVRA_BEGIN_DECLS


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


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

bool memcg_kmem_enabled(void)
{
	return false;
}

int memcg_kmem_charge(struct page *page, gfp_t gfp, int order)
{
	return 0;
}

void memcg_kmem_uncharge(struct page *page, int order) {}

KOVRA_END_DECLS

#include <kovra/list.h>
#include <kovra/list_lru.h>
#include <kovra/shrinker.h>

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS



/* No group limits swap: a page's group is as full as swap itself. */
bool mem_cgroup_swap_full(struct page *page)
{
	return vm_swap_full();
}

void mem_cgroup_uncharge_swap(swp_entry_t entry) {}

KOVRA_END_DECLS

#include <kovra/memcontrol.h>

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

#include <kovra/pagevec.h>
#include <kovra/init.h>
#include <kovra/list_lru.h>
#include <kovra/pagemap.h>
#include <kovra/radix-tree.h>

KOVRA_BEGIN_DECLS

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


KOVRA_END_DECLS

#include <kovra/errno.h>
#include <kovra/pagevec.h>
#include <kovra/swap.h>
#include <kovra/meminfo.h>
#include <kovra/swap_cgroup.h>

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int mem_cgroup_try_charge_swap(struct page *page, swp_entry_t entry)
{
	return 0;
}

/* No group counts swap, so an area needs no records. */
int swap_cgroup_swapon(int type, unsigned long max_pages)
{
	return 0;
}

void swap_cgroup_swapoff(int type) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The settings of reclaim, swap read-ahead and the OOM killer, kept for
 * when they exist. */


/* No group limits swap: what is left globally. */
long mem_cgroup_get_nr_swap_pages(struct mem_cgroup *memcg)
{
	return get_nr_swap_pages();
}

struct mem_cgroup *mem_cgroup_from_kmem(void *ptr)
{
	return nullptr;
}

void mem_cgroup_swapout(struct page *page, swp_entry_t entry) {}


/* Working-set detection: an evicted page leaves no shadow entry. */
void *workingset_eviction(struct address_space *mapping, struct page *page)
{
	return nullptr;
}


KOVRA_END_DECLS

/* Soft limits: no group is ever put on a soft-limit tree, and reclaim
 * of a group starts from the node it runs on. */
KOVRA_BEGIN_DECLS

void mem_cgroup_update_tree(struct mem_cgroup *memcg, struct page *page) {}

void mem_cgroup_remove_from_trees(struct mem_cgroup *memcg) {}

int mem_cgroup_select_victim_node(struct mem_cgroup *memcg)
{
	return numa_node_id();
}

/* Kernel memory: a group going offline gives its cache ID back; it has
 * no caches of its own to deactivate. */
void memcg_offline_kmem(struct mem_cgroup *memcg)
{
	if (memcg->kmem_state != KMEM_ONLINE)
		return;
	memcg->kmem_state = KMEM_ALLOCATED;
	memcg_free_cache_id(memcg->kmemcg_id);
	memcg->kmemcg_id = -1;
}

/* Swap accounting is off: no slot records a group. */
unsigned short lookup_swap_cgroup_id(swp_entry_t ent)
{
	return 0;
}

unsigned short swap_cgroup_cmpxchg(swp_entry_t ent, unsigned short old, unsigned short new_)
{
	return 0;
}

KOVRA_END_DECLS
