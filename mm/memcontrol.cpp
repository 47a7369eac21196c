/* The memory controller: group records and their life, memory IDs, the
 * hierarchy walk shared by reclaimers, the per-node LRU vectors, the
 * statistics readers, the boot option and start-up. */
#include "memcontrol-internal.h"
#include "slab.h"
#include "memcontrol_args.h"
#include <kovra/cgroup.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/idr.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/list_lru.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/mmzone.h>
#include <kovra/oom.h>
#include <kovra/percpu.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/task_lock.h>
#include <kovra/vmpressure.h>
#include <kovra/workqueue.h>
#include <kovra/writeback.h>

KOVRA_BEGIN_DECLS

struct mem_cgroup *root_mem_cgroup;
EXPORT_SYMBOL(root_mem_cgroup);

static DEFINE_IDR(mem_cgroup_idr);

/* Kernel-memory cache IDs and the length of every array they index. */
static DEFINE_IDA(memcg_cache_ida);
int memcg_nr_cache_ids;
DECLARE_RWSEM(memcg_cache_ids_sem);

DEFINE_STATIC_KEY_FALSE(memcg_kmem_enabled_key);
EXPORT_SYMBOL(memcg_kmem_enabled_key);
DEFINE_STATIC_KEY_FALSE(memcg_sockets_enabled_key);
EXPORT_SYMBOL(memcg_sockets_enabled_key);

struct workqueue_struct *memcg_kmem_cache_create_wq;

/* Swap accounting in force; the swap side turns it on at start-up. */
int do_swap_account;

/* The soft-limit tree heads, one per possible node. */
struct mem_cgroup_tree soft_limit_tree;

/* ============================================= statistics */

unsigned long mem_cgroup_read_stat(struct mem_cgroup *memcg, enum mem_cgroup_stat_index idx)
{
	long val = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		val += per_cpu_ptr(memcg->stat, cpu)->count[idx];
	/* Counts move between CPUs, so a racy sum can dip below zero. */
	return val < 0 ? 0 : (unsigned long)val;
}

unsigned long mem_cgroup_read_events(struct mem_cgroup *memcg, enum mem_cgroup_events_index idx)
{
	unsigned long val = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		val += per_cpu_ptr(memcg->stat, cpu)->events[idx];
	return val;
}

void mem_cgroup_events(struct mem_cgroup *memcg, enum mem_cgroup_events_index idx,
		       unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	this_cpu_ptr(memcg->stat)->events[idx] += nr;
	local_irq_restore(flags);
}

unsigned long mem_cgroup_node_nr_lru_pages(struct mem_cgroup *memcg, int nid,
					   unsigned int lru_mask)
{
	struct mem_cgroup_per_node *mz = mem_cgroup_nodeinfo(memcg, nid);
	unsigned long nr = 0;

	for (int zid = 0; zid < MEMCG_NR_ZONES; zid++)
		for (int lru = 0; lru < NR_LRU_LISTS; lru++)
			if (lru_mask & (1U << lru))
				nr += mz->lru_zone_size[zid][lru];
	return nr;
}

unsigned long mem_cgroup_nr_lru_pages(struct mem_cgroup *memcg, unsigned int lru_mask)
{
	unsigned long nr = 0;
	int nid;

	for_each_node_state(nid, N_MEMORY)
		nr += mem_cgroup_node_nr_lru_pages(memcg, nid, lru_mask);
	return nr;
}

unsigned long mem_cgroup_usage(struct mem_cgroup *memcg, bool swap)
{
	unsigned long val = 0;

	if (mem_cgroup_is_root(memcg)) {
		/* The root is never charged: its usage is what its tree holds. */
		for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
		     iter = mem_cgroup_iter(memcg, iter, nullptr)) {
			val += mem_cgroup_read_stat(iter, MEM_CGROUP_STAT_CACHE);
			val += mem_cgroup_read_stat(iter, MEM_CGROUP_STAT_RSS);
			if (swap)
				val += mem_cgroup_read_stat(iter, MEM_CGROUP_STAT_SWAP);
		}
		return val;
	}
	return page_counter_read(swap ? &memcg->memsw : &memcg->memory);
}

int mem_cgroup_swappiness(struct mem_cgroup *memcg)
{
	if (memcg_on_dfl())
		return vm_swappiness;
	if (mem_cgroup_disabled() || !memcg->css.parent)
		return vm_swappiness;
	return memcg->swappiness;
}

unsigned long mem_cgroup_get_limit(struct mem_cgroup *memcg)
{
	unsigned long limit = memcg->memory.limit;

	if (mem_cgroup_swappiness(memcg)) {
		unsigned long swap_limit = memcg->swap.limit;
		unsigned long total = total_swap_pages > 0 ? (unsigned long)total_swap_pages : 0;

		limit += swap_limit < total ? swap_limit : total;
		if (limit > memcg->memsw.limit)
			limit = memcg->memsw.limit;
	}
	return limit;
}

/* ============================================= lookups */

struct mem_cgroup *mem_cgroup_from_task(struct task_struct *p)
{
	if (unlikely(!p))
		return nullptr;
	return mem_cgroup_from_css(task_css(p, memory_cgrp_id));
}
EXPORT_SYMBOL(mem_cgroup_from_task);

struct mem_cgroup *get_mem_cgroup_from_mm(struct mm_struct *mm)
{
	struct mem_cgroup *memcg = nullptr;

	rcu_read_lock();
	do {
		if (unlikely(!mm) || !mm->owner) {
			memcg = root_mem_cgroup;
		} else {
			memcg = mem_cgroup_from_task(__atomic_load_n(&mm->owner, __ATOMIC_RELAXED));
			if (unlikely(!memcg))
				memcg = root_mem_cgroup;
		}
	} while (!css_tryget_online(&memcg->css));
	rcu_read_unlock();
	return memcg;
}

bool mem_cgroup_is_descendant(struct mem_cgroup *memcg, struct mem_cgroup *root)
{
	if (memcg == root)
		return true;
	if (!root->use_hierarchy)
		return false;
	return cgroup_is_descendant(memcg->css.cgroup, root->css.cgroup);
}

bool task_in_mem_cgroup(struct task_struct *task, struct mem_cgroup *memcg) __no_thread_safety_analysis
{
	struct mem_cgroup *task_memcg;
	struct task_struct *p;
	bool ret;

	p = find_lock_task_mm(task);
	if (p) {
		task_memcg = get_mem_cgroup_from_mm(p->mm);
		task_unlock(p);
	} else {
		/* All threads have let go of their address space: use the
		 * task's own binding. */
		rcu_read_lock();
		task_memcg = mem_cgroup_from_task(task);
		css_get(&task_memcg->css);
		rcu_read_unlock();
	}
	ret = mem_cgroup_is_descendant(task_memcg, memcg);
	css_put(&task_memcg->css);
	return ret;
}

bool mm_match_cgroup(struct mm_struct *mm, struct mem_cgroup *memcg)
{
	struct mem_cgroup *task_memcg;
	bool match = false;

	if (mem_cgroup_disabled())
		return memcg == nullptr;
	if (!memcg)
		return true;
	rcu_read_lock();
	task_memcg = mm && mm->owner ? mem_cgroup_from_task(mm->owner) : root_mem_cgroup;
	if (task_memcg)
		match = mem_cgroup_is_descendant(task_memcg, memcg);
	rcu_read_unlock();
	return match;
}

struct cgroup_subsys_state *mem_cgroup_css_from_page(struct page *page)
{
	struct mem_cgroup *memcg = page->mem_cgroup;

	if (!memcg || !memcg_on_dfl())
		memcg = root_mem_cgroup;
	return &memcg->css;
}

unsigned long page_cgroup_ino(struct page *page)
{
	struct mem_cgroup *memcg;
	unsigned long ino = 0;

	rcu_read_lock();
	memcg = __atomic_load_n(&page->mem_cgroup, __ATOMIC_RELAXED);
	while (memcg && !mem_cgroup_online(memcg))
		memcg = parent_mem_cgroup(memcg);
	if (memcg && memcg->css.cgroup->kn)
		ino = memcg->css.cgroup->kn->ino;
	rcu_read_unlock();
	return ino;
}

struct vmpressure *memcg_to_vmpressure(struct mem_cgroup *memcg)
{
	if (!memcg)
		memcg = root_mem_cgroup;
	return &memcg->vmpressure;
}

struct cgroup_subsys_state *vmpressure_to_css(struct vmpressure *vmpr)
{
	return &container_of(vmpr, struct mem_cgroup, vmpressure)->css;
}

void mem_cgroup_count_vm_event(struct mm_struct *mm, enum vm_event_item idx)
{
	struct mem_cgroup *memcg;

	if (mem_cgroup_disabled() || !mm)
		return;
	rcu_read_lock();
	memcg = mm->owner ? mem_cgroup_from_task(mm->owner) : nullptr;
	if (likely(memcg)) {
		if (idx == PGFAULT)
			mem_cgroup_events(memcg, MEM_CGROUP_EVENTS_PGFAULT, 1);
		else if (idx == PGMAJFAULT)
			mem_cgroup_events(memcg, MEM_CGROUP_EVENTS_PGMAJFAULT, 1);
	}
	rcu_read_unlock();
}

/* ============================================= IDs */

struct mem_cgroup *mem_cgroup_from_id(unsigned short id)
{
	return (struct mem_cgroup *)idr_find(&mem_cgroup_idr, id);
}

static void mem_cgroup_id_remove(struct mem_cgroup *memcg)
{
	if (memcg->id.id > 0) {
		idr_remove(&mem_cgroup_idr, memcg->id.id);
		memcg->id.id = 0;
	}
}

void mem_cgroup_id_get_many(struct mem_cgroup *memcg, unsigned int n)
{
	memcg->id.ref.add((int)n);
}

void mem_cgroup_id_put_many(struct mem_cgroup *memcg, unsigned int n)
{
	if (memcg->id.ref.sub_and_test((int)n)) {
		mem_cgroup_id_remove(memcg);
		/* The ID held one reference on the record. */
		css_put(&memcg->css);
	}
}

void mem_cgroup_id_put(struct mem_cgroup *memcg)
{
	mem_cgroup_id_put_many(memcg, 1);
}

static bool id_ref_inc_not_zero(atomic_t *ref)
{
	int c = ref->read();

	while (c) {
		if (ref->try_cmpxchg(&c, c + 1))
			return true;
	}
	return false;
}

struct mem_cgroup *mem_cgroup_id_get_online(struct mem_cgroup *memcg)
{
	while (!id_ref_inc_not_zero(&memcg->id.ref)) {
		/* The root's ID is never released; if it were, a swap
		 * record could name nothing at all. */
		if (WARN_ON_ONCE(memcg == root_mem_cgroup))
			break;
		memcg = parent_mem_cgroup(memcg);
		if (!memcg)
			memcg = root_mem_cgroup;
	}
	return memcg;
}

/* ============================================= the hierarchy walk */

static struct mem_cgroup_per_node *mem_cgroup_iter_node(struct mem_cgroup *memcg,
							struct pglist_data *pgdat)
{
	return memcg->nodeinfo[pgdat->node_id];
}

struct mem_cgroup *mem_cgroup_iter(struct mem_cgroup *root, struct mem_cgroup *prev,
				   struct mem_cgroup_reclaim_cookie *reclaim)
{
	struct mem_cgroup_reclaim_iter *iter = nullptr;
	struct cgroup_subsys_state *css = nullptr;
	struct mem_cgroup *memcg = nullptr;
	struct mem_cgroup *pos = nullptr;

	if (mem_cgroup_disabled())
		return nullptr;
	if (!root)
		root = root_mem_cgroup;
	if (prev && !reclaim)
		pos = prev;

	if (!root->use_hierarchy && root != root_mem_cgroup) {
		if (prev)
			goto out;
		return root;
	}

	rcu_read_lock();
	if (reclaim) {
		struct mem_cgroup_per_node *mz = mem_cgroup_iter_node(root, reclaim->pgdat);

		iter = &mz->iter[reclaim->priority];
		if (prev && reclaim->generation != iter->generation)
			goto out_unlock;

		for (;;) {
			pos = __atomic_load_n(&iter->position, __ATOMIC_ACQUIRE);
			if (!pos || css_tryget(&pos->css))
				break;
			/* A dying group at the shared position: clear it so no
			 * walker resumes from there. */
			struct mem_cgroup *expected = pos;

			__atomic_compare_exchange_n(&iter->position, &expected, nullptr, false,
						    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
		}
	}

	if (pos)
		css = &pos->css;

	for (;;) {
		css = css_next_descendant_pre(css, &root->css);
		if (!css) {
			/* A walk that starts always returns something: go
			 * round once more from the top. */
			if (!prev)
				continue;
			break;
		}
		memcg = mem_cgroup_from_css(css);
		if (css == &root->css)
			break;
		if (css_tryget(css))
			break;
		memcg = nullptr;
	}

	if (reclaim) {
		struct mem_cgroup *expected = pos;

		__atomic_compare_exchange_n(&iter->position, &expected, memcg, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
		if (pos)
			css_put(&pos->css);
		if (!memcg)
			iter->generation++;
		else if (!prev)
			reclaim->generation = iter->generation;
	}

out_unlock:
	rcu_read_unlock();
out:
	if (prev && prev != root)
		css_put(&prev->css);
	return memcg;
}

void mem_cgroup_iter_break(struct mem_cgroup *root, struct mem_cgroup *prev)
{
	if (!root)
		root = root_mem_cgroup;
	if (prev && prev != root)
		css_put(&prev->css);
}

int mem_cgroup_count_children(struct mem_cgroup *memcg)
{
	int num = 0;

	for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
	     iter = mem_cgroup_iter(memcg, iter, nullptr))
		num++;
	return num;
}

static void invalidate_reclaim_iterators(struct mem_cgroup *dead_memcg)
{
	for (struct mem_cgroup *memcg = dead_memcg; memcg; memcg = parent_mem_cgroup(memcg)) {
		int nid;

		for_each_node(nid) {
			struct mem_cgroup_per_node *mz = memcg->nodeinfo[nid];

			for (int i = 0; i < MEMCG_NR_PRIORITIES; i++) {
				struct mem_cgroup *expected = dead_memcg;

				__atomic_compare_exchange_n(&mz->iter[i].position, &expected,
							    nullptr, false, __ATOMIC_SEQ_CST,
							    __ATOMIC_SEQ_CST);
			}
		}
	}
}

bool mem_cgroup_low(struct mem_cgroup *root, struct mem_cgroup *memcg)
{
	if (mem_cgroup_disabled())
		return false;
	if (!root)
		root = root_mem_cgroup;
	if (memcg == root_mem_cgroup)
		return false;
	if (page_counter_read(&memcg->memory) >= memcg->low)
		return false;

	while (memcg != root) {
		memcg = parent_mem_cgroup(memcg);
		if (!memcg || memcg == root_mem_cgroup)
			return true;
		if (page_counter_read(&memcg->memory) >= memcg->low)
			return false;
	}
	return true;
}

/* ============================================= LRU vectors */

struct lruvec *mem_cgroup_lruvec(struct pglist_data *pgdat, struct mem_cgroup *memcg)
{
	struct lruvec *lruvec;

	if (mem_cgroup_disabled()) {
		lruvec = &pgdat->lruvec;
		goto out;
	}
	if (!memcg)
		memcg = root_mem_cgroup;
	lruvec = &memcg->nodeinfo[pgdat->node_id]->lruvec;
out:
	/* A vector made before its node came online learns it here. */
	if (unlikely(lruvec->pgdat != pgdat))
		lruvec->pgdat = pgdat;
	return lruvec;
}

struct lruvec *mem_cgroup_page_lruvec(struct page *page, struct pglist_data *pgdat)
{
	struct mem_cgroup *memcg;
	struct lruvec *lruvec;

	if (mem_cgroup_disabled()) {
		lruvec = &pgdat->lruvec;
		goto out;
	}
	memcg = page->mem_cgroup;
	/* Swap read-ahead pages reach the LRU before they are charged. */
	if (!memcg)
		memcg = root_mem_cgroup;
	lruvec = &memcg->nodeinfo[page_to_nid(page)]->lruvec;
out:
	if (unlikely(lruvec->pgdat != pgdat))
		lruvec->pgdat = pgdat;
	return lruvec;
}

bool lruvec_is_memcg(struct lruvec *lruvec)
{
	return !mem_cgroup_disabled() && lruvec != &lruvec->pgdat->lruvec;
}

void mem_cgroup_update_lru_size(struct lruvec *lruvec, enum lru_list lru, int zid, int nr_pages)
{
	struct mem_cgroup_per_node *mz;
	unsigned long *lru_size;
	long size;

	if (mem_cgroup_disabled() || !lruvec_is_memcg(lruvec))
		return;
	mz = container_of(lruvec, struct mem_cgroup_per_node, lruvec);
	lru_size = &mz->lru_zone_size[zid][lru];
	if (nr_pages < 0)
		*lru_size += (unsigned long)(long)nr_pages;
	size = (long)*lru_size;
	if (WARN_ONCE(size < 0, "%s(%p, %d, %d): lru_size %ld\n", __func__, lruvec, (int)lru,
		      nr_pages, size)) {
		*lru_size = 0;
	}
	if (nr_pages > 0)
		*lru_size += (unsigned long)nr_pages;
}

unsigned long mem_cgroup_lruvec_lru_size(struct lruvec *lruvec, enum lru_list lru, int zid)
{
	struct mem_cgroup_per_node *mz = container_of(lruvec, struct mem_cgroup_per_node, lruvec);

	if (zid >= 0)
		return mz->lru_zone_size[zid][lru];
	unsigned long nr = 0;

	for (int z = 0; z < MEMCG_NR_ZONES; z++)
		nr += mz->lru_zone_size[z][lru];
	return nr;
}

/* ============================================= writeback domain */

void memcg_wb_domain_size_changed(struct mem_cgroup *memcg)
{
	struct wb_domain *dom = &memcg->cgwb_domain;
	unsigned long flags;

	spin_lock_irqsave(&dom->lock, flags);
	dom->dirty_limit_tstamp = jiffies;
	dom->dirty_limit = 0;
	spin_unlock_irqrestore(&dom->lock, flags);
}

/* ============================================= kernel-memory cache IDs */

static int memcg_alloc_cache_id(void)
{
	int id, size;
	int err;

	id = ida_simple_get(&memcg_cache_ida, 0, MEMCG_CACHES_MAX_SIZE, GFP_KERNEL);
	if (id < 0)
		return id;
	if (id < memcg_nr_cache_ids)
		return id;

	/* Every per-group array indexed by cache ID grows before the ID is
	 * handed out. */
	down_write(&memcg_cache_ids_sem);
	size = memcg_cache_id_array_size(id);
	err = memcg_update_all_caches(size);
	if (!err)
		err = memcg_update_all_list_lrus(size);
	if (!err)
		memcg_nr_cache_ids = size;
	up_write(&memcg_cache_ids_sem);

	if (err) {
		ida_simple_remove(&memcg_cache_ida, (unsigned int)id);
		return err;
	}
	return id;
}

void memcg_free_cache_id(int id)
{
	ida_simple_remove(&memcg_cache_ida, (unsigned int)id);
}

static int memcg_online_kmem(struct mem_cgroup *memcg)
{
	int memcg_id;

	if (cgroup_memory_nokmem)
		return 0;
	BUG_ON(memcg->kmemcg_id >= 0);
	BUG_ON(memcg->kmem_state != KMEM_NONE);

	memcg_id = memcg_alloc_cache_id();
	if (memcg_id < 0)
		return memcg_id;
	static_branch_inc(&memcg_kmem_enabled_key);
	memcg->kmemcg_id = memcg_id;
	memcg->kmem_state = KMEM_ONLINE;
	return 0;
}

static void memcg_free_kmem(struct mem_cgroup *memcg)
{
	static bool warned;

	if (memcg->kmem_state == KMEM_ONLINE)
		memcg_offline_kmem(memcg);
	if (memcg->kmem_state == KMEM_ALLOCATED) {
		memcg_destroy_kmem_caches(memcg);
		static_branch_dec(&memcg_kmem_enabled_key);
		if (page_counter_read(&memcg->kmem) && !warned) {
			warned = true;
			warn_slowpath_null("mm/memcontrol", 2910);
		}
	}
}

/* ============================================= life cycle */

static void mem_cgroup_free(struct mem_cgroup *memcg)
{
	int node;

	wb_domain_exit(&memcg->cgwb_domain);
	for_each_node(node)
		kfree(memcg->nodeinfo[node]);
	free_percpu(memcg->stat);
	kfree(memcg);
}

static int alloc_mem_cgroup_per_node_info(struct mem_cgroup *memcg, int node)
{
	struct mem_cgroup_per_node *pn;
	int tmp = node;

	/* A node without normal memory keeps its record elsewhere. */
	if (!node_state(node, N_NORMAL_MEMORY))
		tmp = -1;
	pn = (struct mem_cgroup_per_node *)kzalloc_node(sizeof(*pn), GFP_KERNEL, tmp);
	if (!pn)
		return 1;
	lruvec_init(&pn->lruvec);
	pn->usage_in_excess = 0;
	pn->on_tree = false;
	pn->memcg = memcg;
	memcg->nodeinfo[node] = pn;
	return 0;
}

static struct mem_cgroup *mem_cgroup_alloc(void)
{
	struct mem_cgroup *memcg;
	size_t size = sizeof(*memcg) + (size_t)nr_node_ids * sizeof(struct mem_cgroup_per_node *);
	int node;

	memcg = (struct mem_cgroup *)kzalloc(size, GFP_KERNEL);
	if (!memcg)
		return nullptr;

	memcg->id.id = idr_alloc(&mem_cgroup_idr, nullptr, 1, MEM_CGROUP_ID_MAX, GFP_KERNEL);
	if (memcg->id.id < 0)
		goto fail;

	memcg->stat = alloc_percpu(struct mem_cgroup_stat_cpu);
	if (!memcg->stat)
		goto fail;

	for_each_node(node)
		if (alloc_mem_cgroup_per_node_info(memcg, node))
			goto fail;

	if (wb_domain_init(&memcg->cgwb_domain, GFP_KERNEL))
		goto fail;

	INIT_WORK(&memcg->high_work, high_work_func);
	memcg->last_scanned_node = MAX_NUMNODES;
	INIT_LIST_HEAD(&memcg->oom_notify);
	mutex_init(&memcg->thresholds_lock);
	spin_lock_init(&memcg->move_lock);
	vmpressure_init(&memcg->vmpressure);
	INIT_LIST_HEAD(&memcg->event_list);
	spin_lock_init(&memcg->event_list_lock);
	memcg->kmemcg_id = -1;
	memcg->socket_pressure = jiffies;
	INIT_LIST_HEAD(&memcg->cgwb_list);
	idr_replace(&mem_cgroup_idr, memcg, memcg->id.id);
	return memcg;

fail:
	if (memcg->id.id > 0)
		idr_remove(&mem_cgroup_idr, memcg->id.id);
	for_each_node(node)
		kfree(memcg->nodeinfo[node]);
	if (memcg->stat)
		free_percpu(memcg->stat);
	kfree(memcg);
	return nullptr;
}

static struct cgroup_subsys_state *mem_cgroup_css_alloc(struct cgroup_subsys_state *parent_css)
{
	struct mem_cgroup *parent = mem_cgroup_from_css(parent_css);
	struct mem_cgroup *memcg;

	memcg = mem_cgroup_alloc();
	if (!memcg)
		return (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);

	memcg->high = PAGE_COUNTER_UNLIMITED;
	memcg->soft_limit = PAGE_COUNTER_UNLIMITED;
	if (parent) {
		memcg->swappiness = mem_cgroup_swappiness(parent);
		memcg->oom_kill_disable = parent->oom_kill_disable;
	}
	if (parent && parent->use_hierarchy) {
		memcg->use_hierarchy = true;
		page_counter_init(&memcg->memory, &parent->memory);
		page_counter_init(&memcg->swap, &parent->swap);
		page_counter_init(&memcg->memsw, &parent->memsw);
		page_counter_init(&memcg->kmem, &parent->kmem);
		page_counter_init(&memcg->tcpmem, &parent->tcpmem);
	} else {
		page_counter_init(&memcg->memory, nullptr);
		page_counter_init(&memcg->swap, nullptr);
		page_counter_init(&memcg->memsw, nullptr);
		page_counter_init(&memcg->kmem, nullptr);
		page_counter_init(&memcg->tcpmem, nullptr);
		/* Independent counters below a real parent: the framework
		 * warns that the hierarchy is flat. */
		if (parent && parent != root_mem_cgroup)
			memory_cgrp_subsys.broken_hierarchy = true;
	}

	if (!parent) {
		root_mem_cgroup = memcg;
		return &memcg->css;
	}

	if (memcg_online_kmem(memcg)) {
		mem_cgroup_id_remove(memcg);
		mem_cgroup_free(memcg);
		return (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
	}
	/* Sockets are not charged to groups yet, so the socket key stays
	 * off on the default hierarchy too. */
	return &memcg->css;
}

static int mem_cgroup_css_online(struct cgroup_subsys_state *css)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(css);

	memcg->id.ref.set(1);
	css_get(css);
	return 0;
}

static void mem_cgroup_css_offline(struct cgroup_subsys_state *css)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(css);

	memcg_cancel_events(memcg);
	if (memcg->kmem_state == KMEM_ONLINE)
		memcg_offline_kmem(memcg);
	mem_cgroup_id_put(memcg);
}

static void mem_cgroup_css_released(struct cgroup_subsys_state *css)
{
	invalidate_reclaim_iterators(mem_cgroup_from_css(css));
}

static void mem_cgroup_css_free(struct cgroup_subsys_state *css)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(css);

	if (!memcg_on_dfl() && memcg->tcpmem_active)
		static_branch_dec(&memcg_sockets_enabled_key);
	vmpressure_cleanup(&memcg->vmpressure);
	cancel_work_sync(&memcg->high_work);
	mem_cgroup_remove_from_trees(memcg);
	memcg_free_kmem(memcg);
	mem_cgroup_free(memcg);
}

static void mem_cgroup_css_reset(struct cgroup_subsys_state *css)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(css);

	/* Raising a limit to unlimited cannot be refused. */
	(void)page_counter_limit(&memcg->memory, PAGE_COUNTER_UNLIMITED);
	(void)page_counter_limit(&memcg->swap, PAGE_COUNTER_UNLIMITED);
	(void)page_counter_limit(&memcg->memsw, PAGE_COUNTER_UNLIMITED);
	(void)page_counter_limit(&memcg->kmem, PAGE_COUNTER_UNLIMITED);
	(void)page_counter_limit(&memcg->tcpmem, PAGE_COUNTER_UNLIMITED);
	memcg->low = 0;
	memcg->high = PAGE_COUNTER_UNLIMITED;
	memcg->soft_limit = PAGE_COUNTER_UNLIMITED;
	memcg_wb_domain_size_changed(memcg);
}

static void mem_cgroup_bind(struct cgroup_subsys_state *root_css)
{
	/* The default hierarchy is always hierarchical; the legacy one
	 * starts flat. */
	if (root_mem_cgroup)
		root_mem_cgroup->use_hierarchy = memcg_on_dfl();
}

struct cgroup_subsys memory_cgrp_subsys = {
	.css_alloc = mem_cgroup_css_alloc,
	.css_online = mem_cgroup_css_online,
	.css_offline = mem_cgroup_css_offline,
	.css_released = mem_cgroup_css_released,
	.css_free = mem_cgroup_css_free,
	.css_reset = mem_cgroup_css_reset,
	.can_attach = mem_cgroup_can_attach,
	.cancel_attach = mem_cgroup_cancel_attach,
	.post_attach = mem_cgroup_move_task,
	.bind = mem_cgroup_bind,
	.early_init = false,
	.dfl_cftypes = memory_files,
	.legacy_cftypes = mem_cgroup_legacy_files,
};
EXPORT_SYMBOL(memory_cgrp_subsys);

/* ============================================= start-up */

static int __init mem_cgroup_init(void)
{
	int node;

	memcg_kmem_cache_create_wq = alloc_ordered_workqueue("memcg_kmem_cache_create", 0);
	BUG_ON(!memcg_kmem_cache_create_wq);

	memcg_stock_init();

	for_each_node(node) {
		struct mem_cgroup_tree_per_node *rtpn;

		rtpn = (struct mem_cgroup_tree_per_node *)kzalloc_node(
			sizeof(*rtpn), GFP_KERNEL, node_online(node) ? node : -1);
		BUG_ON(!rtpn);
		rtpn->rb_root = RB_ROOT;
		spin_lock_init(&rtpn->lock);
		soft_limit_tree.rb_tree_per_node[node] = rtpn;
	}
	return 0;
}
subsys_initcall(mem_cgroup_init);

KOVRA_END_DECLS
