/* Swap, memory cgroups and working-set detection: the parts that are not
 * built yet.
 *
 * Memory cgroups: the controller is disabled.  No cgroup exists, so no
 * cache has cgroup children, nothing is charged or redirected, every page
 * lives on its node's own LRU lists, no group limits swap and none is
 * ever in an OOM.  The kernel-memory id-space read lock is only counted,
 * since nothing changes the ids.
 *
 * Swap accounting: no group counts swap.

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

/* No group limits swap: a page's group is as full as swap itself. */
bool mem_cgroup_swap_full(struct page *page)
{
	return vm_swap_full();
}

void mem_cgroup_uncharge_swap(swp_entry_t entry) {}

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

/* The controller is disabled: no group has an id or lists of its own. */
bool mem_cgroup_disabled(void)
{
	return true;
}

struct mem_cgroup *mem_cgroup_from_id(unsigned short id)
{
	return nullptr;
}

struct lruvec *mem_cgroup_lruvec(struct pglist_data *pgdat, struct mem_cgroup *memcg)
{
	return &pgdat->lruvec;
}

unsigned long mem_cgroup_node_nr_lru_pages(struct mem_cgroup *memcg, int nid,
					   unsigned int lru_mask)
{
	return 0;
}

void mem_cgroup_migrate(struct page *oldpage, struct page *newpage) {}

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

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The settings of reclaim, swap read-ahead and the OOM killer, kept for
 * when they exist. */

/* Memory cgroups as /proc/kpagecgroup meets them: no group exists, so no
 * page is charged to one. */
unsigned long page_cgroup_ino(struct page *page)
{
	return 0;
}

/* The LRU lists as memory groups meet them: the controller is disabled,
 * so every page is on its node's own lists and nothing is charged. */
struct lruvec *mem_cgroup_page_lruvec(struct page *page, struct pglist_data *pgdat)
{
	return &pgdat->lruvec;
}

void mem_cgroup_uncharge(struct page *page) {}

void mem_cgroup_uncharge_list(struct list_head *page_list) {}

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

/* No group exists besides the root, which holds every task and is never
 * limited, so no group OOM happens. */
bool task_in_mem_cgroup(struct task_struct *task, struct mem_cgroup *memcg)
{
	return true;
}

unsigned long mem_cgroup_get_limit(struct mem_cgroup *memcg)
{
	return 0;
}

int mem_cgroup_scan_tasks(struct mem_cgroup *memcg, int (*fn)(struct task_struct *, void *),
			  void *arg)
{
	return 0;
}

void mem_cgroup_print_oom_info(struct mem_cgroup *memcg, struct task_struct *p) {}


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

#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/slab.h>
#include <kovra/err.h>

/* The memory controller: not built yet.  Its descriptor only makes and
 * frees empty per-group records. */
KOVRA_BEGIN_DECLS

static struct cgroup_subsys_state *memory_css_alloc(struct cgroup_subsys_state *parent)
{
	void *css = kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL);

	return css ? (struct cgroup_subsys_state *)css : (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void memory_css_free(struct cgroup_subsys_state *css)
{
	kfree(css);
}

/* It has files on the default hierarchy, none of them built yet. */
static struct cftype memory_files[] = {
	{},
};

struct cgroup_subsys memory_cgrp_subsys = {
	.css_alloc = memory_css_alloc,
	.css_free = memory_css_free,
	.dfl_cftypes = memory_files,
	.legacy_cftypes = memory_files,
};

KOVRA_END_DECLS
