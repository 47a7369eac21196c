/*
 * Kernel memory of memory cgroups.
 *
 * Whole pages asked for with __GFP_ACCOUNT are charged to the group of the
 * allocating task's address space; slab objects are charged through a copy
 * of their cache that belongs to the group and whose pages are charged as
 * the copy grows.  A group's cache id indexes the copies of every cache and
 * the group lists of every list_lru.  Interrupts, kernel threads and tasks
 * without an address space charge nothing, and neither does the root.
 */
#include <kovra/swap_cgroup.h>
#include <kovra/memcontrol.h>
#include <kovra/kernfs.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/page-flags.h>
#include <kovra/page_counter.h>
#include <kovra/sched.h>
#include <kovra/preempt.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/slab.h>
#include <kovra/workqueue.h>
#include <kovra/list_lru.h>
#include <kovra/cgroup.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include "slab.h"
#include "memcontrol-internal.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- cache ids */

/* Whether any group accounts kernel memory: the allocators' fast check. */
bool memcg_kmem_enabled(void)
{
	return static_branch_unlikely(&memcg_kmem_enabled_key);
}

int memcg_cache_id(struct mem_cgroup *memcg)
{
	return memcg ? memcg->kmemcg_id : -1;
}

bool memcg_kmem_online(struct mem_cgroup *memcg)
{
	return memcg->kmem_state == KMEM_ONLINE;
}

u64 memcg_css_serial_nr(struct mem_cgroup *memcg)
{
	return memcg->css.serial_nr;
}

int memcg_cgroup_name(struct mem_cgroup *memcg, char *buf, size_t buflen)
{
	return kernfs_name(memcg->css.cgroup->kn, buf, buflen);
}

/* Users that size arrays by memcg_nr_cache_ids hold the id space still,
 * across calls: the lock is taken here and released in the next. */
void memcg_get_cache_ids(void) __no_thread_safety_analysis
{
	down_read(&memcg_cache_ids_sem);
}

void memcg_put_cache_ids(void) __no_thread_safety_analysis
{
	up_read(&memcg_cache_ids_sem);
}

void memcg_kmem_update_page_stat(struct mem_cgroup *memcg, int idx, long val)
{
	unsigned long flags;

	local_irq_save(flags);
	this_cpu_ptr(memcg->stat)->count[idx] += val;
	local_irq_restore(flags);
}

/* ------------------------------------------------------- cache copies */

struct memcg_kmem_cache_create_work {
	struct mem_cgroup *memcg;
	struct kmem_cache *cachep;
	struct work_struct work;
};

/* Creating a copy takes the slab allocator's mutex, which the allocating
 * task may hold: it is done by a worker, one copy at a time. */
static void memcg_kmem_cache_create_func(struct work_struct *w)
{
	struct memcg_kmem_cache_create_work *cw =
		container_of(w, struct memcg_kmem_cache_create_work, work);
	struct mem_cgroup *memcg = cw->memcg;

	memcg_create_kmem_cache(memcg, cw->cachep);
	css_put(&memcg->css);
	kfree(cw);
}

static void __memcg_schedule_kmem_cache_create(struct mem_cgroup *memcg,
					       struct kmem_cache *cachep)
{
	struct memcg_kmem_cache_create_work *cw;

	/* No waiting in an allocation path: without the item the group
	 * goes on using the root cache and a later allocation asks again. */
	cw = (struct memcg_kmem_cache_create_work *)kmalloc(sizeof(*cw), GFP_NOWAIT);
	if (!cw)
		return;
	css_get(&memcg->css);
	cw->memcg = memcg;
	cw->cachep = cachep;
	INIT_WORK(&cw->work, memcg_kmem_cache_create_func);
	queue_work(memcg_kmem_cache_create_wq, &cw->work);
}

static void memcg_schedule_kmem_cache_create(struct mem_cgroup *memcg, struct kmem_cache *cachep)
{
	/* The work item's own allocation must not come back here. */
	current->memcg_kmem_skip_account = 1;
	__memcg_schedule_kmem_cache_create(memcg, cachep);
	current->memcg_kmem_skip_account = 0;
}

static bool memcg_kmem_bypass(void)
{
	return in_interrupt() || !current->mm || (current->flags & PF_KTHREAD);
}

static struct kmem_cache *cache_from_memcg_idx(struct kmem_cache *s, int idx)
{
	struct memcg_cache_array *arr;
	struct kmem_cache *cachep = nullptr;

	rcu_read_lock();
	arr = rcu_dereference(s->memcg_params.memcg_caches);
	/* The array may still be shorter than the id space while it grows. */
	if (arr && idx < memcg_nr_cache_ids)
		cachep = READ_ONCE(arr->entries[idx]);
	rcu_read_unlock();
	return cachep;
}

struct kmem_cache *memcg_kmem_get_cache(struct kmem_cache *cachep, gfp_t gfp)
{
	struct mem_cgroup *memcg;
	struct kmem_cache *memcg_cachep;
	int kmemcg_id;

	if (memcg_kmem_bypass() || current->memcg_kmem_skip_account)
		return cachep;

	memcg = get_mem_cgroup_from_mm(current->mm);
	kmemcg_id = READ_ONCE(memcg->kmemcg_id);
	if (kmemcg_id < 0)
		goto out;

	memcg_cachep = cache_from_memcg_idx(cachep, kmemcg_id);
	/* The reference goes with the copy, to memcg_kmem_put_cache. */
	if (likely(memcg_cachep))
		return memcg_cachep;

	memcg_schedule_kmem_cache_create(memcg, cachep);
out:
	css_put(&memcg->css);
	return cachep;
}

void memcg_kmem_put_cache(struct kmem_cache *cachep)
{
	if (!is_root_cache(cachep))
		css_put(&cachep->memcg_params.memcg->css);
}

/* ------------------------------------------------------- pages */

int memcg_kmem_charge_memcg(struct page *page, gfp_t gfp, int order, struct mem_cgroup *memcg)
{
	unsigned int nr_pages = 1U << order;
	struct page_counter *counter;
	int ret;

	ret = try_charge(memcg, gfp, nr_pages);
	if (ret)
		return ret;

	/* The legacy kmem limit refuses after memory took the charge: give
	 * memory its pages back. */
	if (!memcg_on_dfl() && !page_counter_try_charge(&memcg->kmem, nr_pages, &counter)) {
		cancel_charge(memcg, nr_pages);
		return -ENOMEM;
	}

	page->mem_cgroup = memcg;
	return 0;
}

int memcg_kmem_charge(struct page *page, gfp_t gfp, int order)
{
	struct mem_cgroup *memcg;
	int ret = 0;

	if (memcg_kmem_bypass())
		return 0;

	memcg = get_mem_cgroup_from_mm(current->mm);
	if (!mem_cgroup_is_root(memcg)) {
		ret = memcg_kmem_charge_memcg(page, gfp, order, memcg);
		if (!ret)
			__SetPageKmemcg(page);
	}
	css_put(&memcg->css);
	return ret;
}

void memcg_kmem_uncharge(struct page *page, int order)
{
	struct mem_cgroup *memcg = page->mem_cgroup;
	unsigned int nr_pages = 1U << order;

	if (!memcg)
		return;

	if (!memcg_on_dfl())
		page_counter_uncharge(&memcg->kmem, nr_pages);
	page_counter_uncharge(&memcg->memory, nr_pages);
	if (do_memsw_account())
		page_counter_uncharge(&memcg->memsw, nr_pages);

	page->mem_cgroup = nullptr;
	if (PageKmemcg(page))
		__ClearPageKmemcg(page);
	css_put_many(&memcg->css, nr_pages);
}

/* ------------------------------------------------------- offline */

void memcg_offline_kmem(struct mem_cgroup *memcg)
{
	struct cgroup_subsys_state *css;
	struct mem_cgroup *parent, *child;
	int kmemcg_id;

	memcg->kmem_state = KMEM_ALLOCATED;
	memcg_deactivate_kmem_caches(memcg);

	kmemcg_id = memcg->kmemcg_id;
	BUG_ON(kmemcg_id < 0);

	parent = parent_mem_cgroup(memcg);
	if (!parent)
		parent = root_mem_cgroup;

	/* Descendants offline before their parent, so those still sharing
	 * the id follow it to the heir: objects freed into the old id's
	 * lists and new allocations below go to the heir from now on. */
	rcu_read_lock();
	for (css = css_next_descendant_pre(nullptr, &memcg->css); css;
	     css = css_next_descendant_pre(css, &memcg->css)) {
		child = mem_cgroup_from_css(css);
		BUG_ON(child->kmemcg_id != kmemcg_id);
		child->kmemcg_id = parent->kmemcg_id;
		if (!memcg->use_hierarchy)
			break;
	}
	rcu_read_unlock();

	memcg_drain_all_list_lrus(kmemcg_id, parent->kmemcg_id);
	memcg_free_cache_id(kmemcg_id);
}

KOVRA_END_DECLS
