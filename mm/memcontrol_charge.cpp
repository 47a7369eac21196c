/* Charging and uncharging pages against memory groups, the per-CPU
 * charge stock, high-limit reclaim, page-binding locks and socket
 * memory. */
#include "memcontrol-internal.h"
#include <kovra/cgroup.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/smpboot.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/notifier.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/sock.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/swap_cgroup.h>
#include <kovra/hugetlb.h>
#include <kovra/workqueue.h>

KOVRA_BEGIN_DECLS

/* A CPU's pre-charged pages of one group. */
struct memcg_stock_pcp {
	struct mem_cgroup *cached;
	unsigned int nr_pages;
	struct work_struct work;
	unsigned long flags;
};
#define MEMCG_STOCK_FLUSHING 0

static DEFINE_PER_CPU(struct memcg_stock_pcp, memcg_stock);
DEFINE_MUTEX(percpu_charge_mutex);

static struct mem_cgroup *mem_over_limit_of(struct page_counter *counter, bool memsw)
{
	return memsw ? container_of(counter, struct mem_cgroup, memsw)
		     : container_of(counter, struct mem_cgroup, memory);
}

unsigned long mem_cgroup_margin(struct mem_cgroup *memcg)
{
	unsigned long margin = 0, count, limit;

	count = page_counter_read(&memcg->memory);
	limit = __atomic_load_n(&memcg->memory.limit, __ATOMIC_RELAXED);
	if (count < limit)
		margin = limit - count;
	if (do_memsw_account()) {
		count = page_counter_read(&memcg->memsw);
		limit = __atomic_load_n(&memcg->memsw.limit, __ATOMIC_RELAXED);
		margin = count < limit ? (margin < limit - count ? margin : limit - count) : 0;
	}
	return margin;
}

/* ============================================= the stock */

static bool consume_stock(struct mem_cgroup *memcg, unsigned int nr_pages)
{
	struct memcg_stock_pcp *stock;
	unsigned long flags;
	bool ret = false;

	if (nr_pages > MEMCG_STOCK_BATCH)
		return false;
	local_irq_save(flags);
	stock = this_cpu_ptr(&memcg_stock);
	if (memcg == stock->cached && stock->nr_pages >= nr_pages) {
		stock->nr_pages -= nr_pages;
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

static void drain_stock(struct memcg_stock_pcp *stock)
{
	struct mem_cgroup *old = stock->cached;

	if (stock->nr_pages) {
		page_counter_uncharge(&old->memory, stock->nr_pages);
		if (do_memsw_account())
			page_counter_uncharge(&old->memsw, stock->nr_pages);
		css_put_many(&old->css, stock->nr_pages);
		stock->nr_pages = 0;
	}
	stock->cached = nullptr;
}

static void drain_local_stock(struct work_struct *)
{
	struct memcg_stock_pcp *stock;
	unsigned long flags;

	local_irq_save(flags);
	stock = this_cpu_ptr(&memcg_stock);
	drain_stock(stock);
	__atomic_fetch_and(&stock->flags, ~(1UL << MEMCG_STOCK_FLUSHING), __ATOMIC_SEQ_CST);
	local_irq_restore(flags);
}

static void refill_stock(struct mem_cgroup *memcg, unsigned int nr_pages)
{
	struct memcg_stock_pcp *stock;
	unsigned long flags;

	local_irq_save(flags);
	stock = this_cpu_ptr(&memcg_stock);
	if (stock->cached != memcg) {
		drain_stock(stock);
		stock->cached = memcg;
	}
	stock->nr_pages += nr_pages;
	local_irq_restore(flags);
}

void drain_all_stock(struct mem_cgroup *root_memcg)
{
	int cpu, curcpu;

	/* Another drain is under way; its result is as good as ours. */
	if (!mutex_trylock(&percpu_charge_mutex))
		return;
	get_online_cpus();
	curcpu = get_cpu();
	for_each_online_cpu(cpu) {
		struct memcg_stock_pcp *stock = &per_cpu(memcg_stock, cpu);
		struct mem_cgroup *memcg;

		memcg = __atomic_load_n(&stock->cached, __ATOMIC_RELAXED);
		if (!memcg || !__atomic_load_n(&stock->nr_pages, __ATOMIC_RELAXED))
			continue;
		if (!mem_cgroup_is_descendant(memcg, root_memcg))
			continue;
		if (__atomic_fetch_or(&stock->flags, 1UL << MEMCG_STOCK_FLUSHING,
				      __ATOMIC_SEQ_CST) & (1UL << MEMCG_STOCK_FLUSHING))
			continue;
		if (cpu == curcpu)
			drain_local_stock(&stock->work);
		else
			schedule_work_on(cpu, &stock->work);
	}
	put_cpu();
	put_online_cpus();
	mutex_unlock(&percpu_charge_mutex);
}

static int memcg_cpu_hotplug_callback(struct notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(long)hcpu;

	if (action == CPU_DEAD || action == CPU_DEAD_FROZEN)
		drain_stock(&per_cpu(memcg_stock, cpu));
	return NOTIFY_OK;
}

static struct notifier_block memcg_cpu_notifier = { memcg_cpu_hotplug_callback, nullptr, 0 };

void memcg_stock_init(void)
{
	int cpu;

	register_cpu_notifier(&memcg_cpu_notifier);
	for_each_possible_cpu(cpu)
		INIT_WORK(&per_cpu_ptr(&memcg_stock, cpu)->work, drain_local_stock);
}

/* ============================================= high limit */

static void reclaim_high(struct mem_cgroup *memcg, unsigned int nr_pages, gfp_t gfp_mask)
{
	do {
		if (page_counter_read(&memcg->memory) <= memcg->high)
			continue;
		mem_cgroup_events(memcg, MEMCG_HIGH, 1);
		cgroup_file_notify(&memcg->events_file);
		try_to_free_mem_cgroup_pages(memcg, nr_pages, gfp_mask, true);
	} while ((memcg = parent_mem_cgroup(memcg)));
}

void high_work_func(struct work_struct *work)
{
	struct mem_cgroup *memcg = container_of(work, struct mem_cgroup, high_work);

	reclaim_high(memcg, MEMCG_STOCK_BATCH, GFP_KERNEL);
}

void mem_cgroup_handle_over_high(void)
{
	unsigned int nr_pages = current->memcg_nr_pages_over_high;
	struct mem_cgroup *memcg;

	if (likely(!nr_pages))
		return;
	memcg = get_mem_cgroup_from_mm(current->mm);
	reclaim_high(memcg, nr_pages, GFP_KERNEL);
	css_put(&memcg->css);
	current->memcg_nr_pages_over_high = 0;
}

/* ============================================= the core charge */

static int order_for_pages(unsigned int nr_pages)
{
	int order = 0;

	while ((1U << order) < nr_pages)
		order++;
	return order;
}

int try_charge(struct mem_cgroup *memcg, gfp_t gfp_mask, unsigned int nr_pages)
{
	unsigned int batch = nr_pages > MEMCG_STOCK_BATCH ? nr_pages : MEMCG_STOCK_BATCH;
	int nr_retries = MEMCG_RECLAIM_RETRY_LIMIT;
	struct mem_cgroup *mem_over_limit;
	struct page_counter *counter;
	unsigned long nr_reclaimed;
	bool may_swap = true;
	bool drained = false;

	if (mem_cgroup_is_root(memcg))
		return 0;
retry:
	if (consume_stock(memcg, nr_pages))
		return 0;

	if (!do_memsw_account() || page_counter_try_charge(&memcg->memsw, batch, &counter)) {
		if (page_counter_try_charge(&memcg->memory, batch, &counter))
			goto done_restock;
		if (do_memsw_account())
			page_counter_uncharge(&memcg->memsw, batch);
		mem_over_limit = mem_over_limit_of(counter, false);
	} else {
		mem_over_limit = mem_over_limit_of(counter, true);
		may_swap = false;
	}

	if (batch > nr_pages) {
		batch = nr_pages;
		goto retry;
	}

	/* Dying and reclaiming tasks must get on: they free memory. */
	if (unlikely(test_ti_thread_flag(&current->thread_info, TIF_MEMDIE) ||
		     fatal_signal_pending(current) || (current->flags & PF_EXITING) ||
		     (current->flags & PF_MEMALLOC)))
		goto force;

	if (unlikely(task_in_memcg_oom(current)))
		goto nomem;
	if (!gfpflags_allow_blocking(gfp_mask))
		goto nomem;

	mem_cgroup_events(mem_over_limit, MEMCG_MAX, 1);
	cgroup_file_notify(&mem_over_limit->events_file);

	nr_reclaimed = try_to_free_mem_cgroup_pages(mem_over_limit, nr_pages, gfp_mask, may_swap);
	if (mem_cgroup_margin(mem_over_limit) >= nr_pages)
		goto retry;

	if (!drained) {
		drain_all_stock(mem_over_limit);
		drained = true;
		goto retry;
	}

	if (gfp_mask & __GFP_NORETRY)
		goto nomem;
	/* Small requests are worth another go after any progress. */
	if (nr_reclaimed && nr_pages <= 8)
		goto retry;
	if (mem_cgroup_wait_acct_move(mem_over_limit))
		goto retry;
	if (nr_retries--)
		goto retry;
	if (gfp_mask & __GFP_NOFAIL)
		goto force;
	if (fatal_signal_pending(current))
		goto force;

	mem_cgroup_events(mem_over_limit, MEMCG_OOM, 1);
	cgroup_file_notify(&mem_over_limit->events_file);
	mem_cgroup_oom(mem_over_limit, gfp_mask, order_for_pages(nr_pages));
	return -ENOMEM;

nomem:
	if (!(gfp_mask & __GFP_NOFAIL))
		return -ENOMEM;
force:
	page_counter_charge(&memcg->memory, nr_pages);
	if (do_memsw_account())
		page_counter_charge(&memcg->memsw, nr_pages);
	css_get_many(&memcg->css, nr_pages);
	return 0;

done_restock:
	css_get_many(&memcg->css, batch);
	if (batch > nr_pages)
		refill_stock(memcg, batch - nr_pages);

	/* Above the high limit: reclaim on the way back to user mode, or
	 * from a worker when charging from an interrupt. */
	do {
		if (page_counter_read(&memcg->memory) > memcg->high) {
			if (in_interrupt() || in_nmi()) {
				schedule_work(&memcg->high_work);
				break;
			}
			current->memcg_nr_pages_over_high += batch;
			if (!test_and_set_ti_thread_flag(&current->thread_info, TIF_NOTIFY_RESUME))
				kick_process(current);
			break;
		}
	} while ((memcg = parent_mem_cgroup(memcg)));
	return 0;
}

void cancel_charge(struct mem_cgroup *memcg, unsigned int nr_pages)
{
	if (mem_cgroup_is_root(memcg))
		return;
	page_counter_uncharge(&memcg->memory, nr_pages);
	if (do_memsw_account())
		page_counter_uncharge(&memcg->memsw, nr_pages);
	css_put_many(&memcg->css, nr_pages);
}

/* ============================================= statistics and events */

static __always_inline void charge_statistics(struct mem_cgroup *memcg, struct page *page,
					      bool compound, int nr_pages)
{
	struct mem_cgroup_stat_cpu *stat = this_cpu_ptr(memcg->stat);

	if (PageAnon(compound_head(page)))
		stat->count[MEM_CGROUP_STAT_RSS] += nr_pages;
	else
		stat->count[MEM_CGROUP_STAT_CACHE] += nr_pages;
	if (compound)
		stat->count[MEM_CGROUP_STAT_RSS_HUGE] += nr_pages;
	if (nr_pages > 0) {
		stat->events[MEM_CGROUP_EVENTS_PGPGIN]++;
	} else {
		stat->events[MEM_CGROUP_EVENTS_PGPGOUT]++;
		nr_pages = -nr_pages;
	}
	stat->nr_page_events += (unsigned long)nr_pages;
}

void mem_cgroup_charge_statistics(struct mem_cgroup *memcg, struct page *page, bool compound,
				  int nr_pages)
{
	charge_statistics(memcg, page, compound, nr_pages);
}

static bool mem_cgroup_event_ratelimit(struct mem_cgroup *memcg,
				       enum mem_cgroup_events_target target)
{
	struct mem_cgroup_stat_cpu *stat = this_cpu_ptr(memcg->stat);
	unsigned long val = stat->nr_page_events;
	unsigned long next = stat->targets[target];

	if ((long)(next - val) < 0) {
		switch (target) {
		case MEM_CGROUP_TARGET_THRESH:
			next = val + MEMCG_THRESH_EVENT_INTERVAL;
			break;
		case MEM_CGROUP_TARGET_SOFTLIMIT:
			next = val + MEMCG_SOFTLIMIT_EVENT_INTERVAL;
			break;
		default:
			next = val + MEMCG_NUMAINFO_EVENT_INTERVAL;
			break;
		}
		stat->targets[target] = next;
		return true;
	}
	return false;
}

void memcg_check_events(struct mem_cgroup *memcg, struct page *page)
{
	if (unlikely(mem_cgroup_event_ratelimit(memcg, MEM_CGROUP_TARGET_THRESH))) {
		bool do_softlimit = mem_cgroup_event_ratelimit(memcg, MEM_CGROUP_TARGET_SOFTLIMIT);
		bool do_numainfo = mem_cgroup_event_ratelimit(memcg, MEM_CGROUP_TARGET_NUMAINFO);

		mem_cgroup_threshold(memcg);
		if (unlikely(do_softlimit))
			mem_cgroup_update_tree(memcg, page);
		if (unlikely(do_numainfo))
			memcg->numainfo_events.inc();
	}
}

/* ============================================= user pages */

static unsigned int charge_nr_pages(struct page *page, bool compound)
{
	return compound && PageHead(page) ? 512U : 1U;
}

int mem_cgroup_try_charge(struct page *page, struct mm_struct *mm, gfp_t gfp_mask,
			  struct mem_cgroup **memcgp, bool compound)
{
	struct mem_cgroup *memcg = nullptr;
	unsigned int nr_pages = charge_nr_pages(page, compound);
	int ret = 0;

	if (mem_cgroup_disabled())
		goto out;

	if (PageSwapCache(page)) {
		/* Charged already: a repeated swap fault, or swapoff meeting
		 * a page in use. */
		if (page->mem_cgroup)
			goto out;
		if (do_swap_account) {
			swp_entry_t ent = { page_private(page) };
			unsigned short id = lookup_swap_cgroup_id(ent);

			rcu_read_lock();
			memcg = mem_cgroup_from_id(id);
			if (memcg && !css_tryget_online(&memcg->css))
				memcg = nullptr;
			rcu_read_unlock();
		}
	}

	if (!memcg) {
		/* The root is never charged and its references are no-ops:
		 * a page of a root-group address space needs neither the
		 * reference nor the charge. */
		struct task_struct *owner;
		bool root;

		rcu_read_lock();
		owner = mm ? __atomic_load_n(&mm->owner, __ATOMIC_RELAXED) : nullptr;
		memcg = owner ? mem_cgroup_from_task(owner) : nullptr;
		root = !memcg || mem_cgroup_is_root(memcg);
		rcu_read_unlock();
		if (root) {
			memcg = root_mem_cgroup;
			goto out;
		}
		memcg = get_mem_cgroup_from_mm(mm);
	}

	ret = try_charge(memcg, gfp_mask, nr_pages);
	css_put(&memcg->css);
out:
	*memcgp = memcg;
	return ret;
}

/* Takes the page off its LRU list under the node's lock, so its binding
 * can change without reclaim seeing it on the wrong group's list. */
static void lock_page_lru(struct page *page, int *isolated) __no_thread_safety_analysis
{
	struct pglist_data *pgdat = page_pgdat(page);

	spin_lock_irq(&pgdat->lru_lock);
	if (PageLRU(page)) {
		struct lruvec *lruvec = mem_cgroup_page_lruvec(page, pgdat);

		ClearPageLRU(page);
		del_page_from_lru_list(page, lruvec, page_lru(page));
		*isolated = 1;
	} else {
		*isolated = 0;
	}
}

static void unlock_page_lru(struct page *page, int isolated) __no_thread_safety_analysis
{
	struct pglist_data *pgdat = page_pgdat(page);

	if (isolated) {
		struct lruvec *lruvec = mem_cgroup_page_lruvec(page, pgdat);

			SetPageLRU(page);
		add_page_to_lru_list(page, lruvec, page_lru(page));
	}
	spin_unlock_irq(&pgdat->lru_lock);
}

/* Out of line: the plain store of a new page then keeps no frame. */
static noinline void commit_charge_lrucare(struct page *page, struct mem_cgroup *memcg)
{
	int isolated;

	lock_page_lru(page, &isolated);
	__atomic_store_n(&page->mem_cgroup, memcg, __ATOMIC_RELEASE);
	unlock_page_lru(page, isolated);
}

static inline void commit_charge(struct page *page, struct mem_cgroup *memcg, bool lrucare)
{
	if (lrucare)
		commit_charge_lrucare(page, memcg);
	else
		__atomic_store_n(&page->mem_cgroup, memcg, __ATOMIC_RELEASE);
}

void mem_cgroup_commit_charge(struct page *page, struct mem_cgroup *memcg, bool lrucare,
			      bool compound)
{
	unsigned int nr_pages = charge_nr_pages(page, compound);

	if (mem_cgroup_disabled() || !memcg)
		return;
	commit_charge(page, memcg, lrucare);

	local_irq_disable();
	charge_statistics(memcg, page, compound, (int)nr_pages);
	/* The checks run once in 128 page events: test that inline. */
	if (unlikely((long)(this_cpu_ptr(memcg->stat)->targets[MEM_CGROUP_TARGET_THRESH] -
			    this_cpu_ptr(memcg->stat)->nr_page_events) < 0))
		memcg_check_events(memcg, page);
	local_irq_enable();

	/* The page now carries the memory-plus-swap charge its swap slot
	 * held. */
	if (do_memsw_account() && PageSwapCache(page)) {
		swp_entry_t entry = { page_private(page) };

		mem_cgroup_uncharge_swap(entry);
	}
}

void mem_cgroup_cancel_charge(struct page *page, struct mem_cgroup *memcg, bool compound)
{
	if (mem_cgroup_disabled() || !memcg)
		return;
	cancel_charge(memcg, charge_nr_pages(page, compound));
}

/* One run of consecutive pages of the same group, uncharged at once. */
struct uncharge_run {
	struct mem_cgroup *memcg;
	unsigned long pgpgout;
	unsigned long nr_anon;
	unsigned long nr_file;
	unsigned long nr_kmem;
	unsigned long nr_huge;
};

static void uncharge_batch(struct uncharge_run *r, struct page *dummy_page)
{
	struct mem_cgroup *memcg = r->memcg;
	unsigned long nr_pages = r->nr_anon + r->nr_file + r->nr_kmem;
	unsigned long flags;

	if (!mem_cgroup_is_root(memcg)) {
		page_counter_uncharge(&memcg->memory, nr_pages);
		if (do_memsw_account())
			page_counter_uncharge(&memcg->memsw, nr_pages);
		if (!memcg_on_dfl() && r->nr_kmem)
			page_counter_uncharge(&memcg->kmem, r->nr_kmem);
		memcg_oom_recover(memcg);
	}

	local_irq_save(flags);
	struct mem_cgroup_stat_cpu *stat = this_cpu_ptr(memcg->stat);

	stat->count[MEM_CGROUP_STAT_RSS] -= (long)r->nr_anon;
	stat->count[MEM_CGROUP_STAT_CACHE] -= (long)r->nr_file;
	stat->count[MEM_CGROUP_STAT_RSS_HUGE] -= (long)r->nr_huge;
	stat->events[MEM_CGROUP_EVENTS_PGPGOUT] += r->pgpgout;
	stat->nr_page_events += nr_pages;
	memcg_check_events(memcg, dummy_page);
	local_irq_restore(flags);

	if (!mem_cgroup_is_root(memcg))
		css_put_many(&memcg->css, nr_pages);
}

/* The marker that the kernel-memory charge leaves in _mapcount. */
#define KMEM_MAPCOUNT_VALUE (-512)

static void uncharge_list(struct list_head *page_list)
{
	struct uncharge_run r = {};
	struct list_head *next = page_list->next;
	struct page *page = nullptr;

	do {
		page = list_entry(next, struct page, lru);
		next = page->lru.next;

		if (!page->mem_cgroup)
			continue;
		if (r.memcg != page->mem_cgroup) {
			if (r.memcg)
				uncharge_batch(&r, page);
			r = {};
			r.memcg = page->mem_cgroup;
		}

		if (page->_mapcount.read() == KMEM_MAPCOUNT_VALUE) {
			r.nr_kmem += 1UL << compound_order(page);
			page->_mapcount.set(-1);
		} else {
			unsigned long nr = 1;

			if (PageTransHuge(page)) {
				nr = 1UL << compound_order(page);
				r.nr_huge += nr;
			}
			if (PageAnon(page))
				r.nr_anon += nr;
			else
				r.nr_file += nr;
		}
		page->mem_cgroup = nullptr;
		r.pgpgout++;
	} while (next != page_list);

	if (r.memcg)
		uncharge_batch(&r, page);
}

void mem_cgroup_uncharge(struct page *page)
{
	if (mem_cgroup_disabled())
		return;
	if (!page->mem_cgroup)
		return;
	INIT_LIST_HEAD(&page->lru);
	uncharge_list(&page->lru);
}

void mem_cgroup_uncharge_list(struct list_head *page_list)
{
	if (mem_cgroup_disabled())
		return;
	if (!list_empty(page_list))
		uncharge_list(page_list);
}

void mem_cgroup_migrate(struct page *oldpage, struct page *newpage)
{
	struct mem_cgroup *memcg;
	unsigned int nr_pages;
	bool compound;
	unsigned long flags;

	if (mem_cgroup_disabled())
		return;
	if (newpage->mem_cgroup)
		return;
	memcg = oldpage->mem_cgroup;
	if (!memcg)
		return;

	compound = PageTransHuge(newpage);
	nr_pages = compound ? 512U : 1U;
	page_counter_charge(&memcg->memory, nr_pages);
	if (do_memsw_account())
		page_counter_charge(&memcg->memsw, nr_pages);
	css_get_many(&memcg->css, nr_pages);
	commit_charge(newpage, memcg, false);

	local_irq_save(flags);
	mem_cgroup_charge_statistics(memcg, newpage, compound, (int)nr_pages);
	memcg_check_events(memcg, newpage);
	local_irq_restore(flags);
}

void mem_cgroup_split_huge_fixup(struct page *head)
{
	if (mem_cgroup_disabled())
		return;
	for (int i = 1; i < 512; i++)
		head[i].mem_cgroup = head->mem_cgroup;
	this_cpu_ptr(head->mem_cgroup->stat)->count[MEM_CGROUP_STAT_RSS_HUGE] -= 512;
}

/* ============================================= page-binding locks */

void lock_page_memcg(struct page *page) __no_thread_safety_analysis
{
	struct mem_cgroup *memcg;
	unsigned long flags;

	/* The section lets a charge mover's grace period see every
	 * statistics update that began before its move. */
	rcu_read_lock();
	if (mem_cgroup_disabled())
		return;
again:
	memcg = __atomic_load_n(&page->mem_cgroup, __ATOMIC_ACQUIRE);
	if (unlikely(!memcg))
		return;
	if (memcg->moving_account.read() <= 0)
		return;

	spin_lock_irqsave(&memcg->move_lock, flags);
	if (memcg != page->mem_cgroup) {
		spin_unlock_irqrestore(&memcg->move_lock, flags);
		goto again;
	}
	memcg->move_lock_task = current;
	memcg->move_lock_flags = flags;
}
EXPORT_SYMBOL(lock_page_memcg);

void unlock_page_memcg(struct page *page) __no_thread_safety_analysis
{
	struct mem_cgroup *memcg = page->mem_cgroup;

	if (memcg && memcg->move_lock_task == current) {
		unsigned long flags = memcg->move_lock_flags;

		memcg->move_lock_task = nullptr;
		memcg->move_lock_flags = 0;
		spin_unlock_irqrestore(&memcg->move_lock, flags);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(unlock_page_memcg);

void mem_cgroup_update_page_stat(struct page *page, enum mem_cgroup_stat_index idx, int val)
{
	struct mem_cgroup *memcg = page->mem_cgroup;

	unsigned long flags;

	if (mem_cgroup_disabled() || !memcg)
		return;
	local_irq_save(flags);
	this_cpu_ptr(memcg->stat)->count[idx] += val;
	local_irq_restore(flags);
}

/* ============================================= socket memory */

static void memcg_mod_stat(struct mem_cgroup *memcg, enum mem_cgroup_stat_index idx, long val)
{
	unsigned long flags;

	local_irq_save(flags);
	this_cpu_ptr(memcg->stat)->count[idx] += val;
	local_irq_restore(flags);
}

void mem_cgroup_sk_alloc(struct sock *sk)
{
	struct mem_cgroup *memcg;

	if (!static_key_enabled(&memcg_sockets_enabled_key))
		return;
	/* A clone shares its parent's group. */
	if (sk->sk_memcg) {
		css_get(&sk->sk_memcg->css);
		return;
	}
	rcu_read_lock();
	memcg = mem_cgroup_from_task(current);
	if (memcg == root_mem_cgroup)
		goto out;
	if (!memcg_on_dfl() && !memcg->tcpmem_active)
		goto out;
	if (css_tryget_online(&memcg->css))
		sk->sk_memcg = memcg;
out:
	rcu_read_unlock();
}

void mem_cgroup_sk_free(struct sock *sk)
{
	if (sk->sk_memcg)
		css_put(&sk->sk_memcg->css);
}

bool mem_cgroup_charge_skmem(struct mem_cgroup *memcg, unsigned int nr_pages)
{
	gfp_t gfp_mask = GFP_KERNEL;

	if (!memcg_on_dfl()) {
		struct page_counter *fail;

		if (page_counter_try_charge(&memcg->tcpmem, nr_pages, &fail)) {
			memcg->tcpmem_pressure = 0;
			return true;
		}
		page_counter_charge(&memcg->tcpmem, nr_pages);
		memcg->tcpmem_pressure = 1;
		return false;
	}

	memcg_mod_stat(memcg, MEMCG_SOCK, (long)nr_pages);
	if (in_softirq())
		gfp_mask = GFP_NOWAIT;
	if (try_charge(memcg, gfp_mask, nr_pages) == 0)
		return true;
	/* A charge that must not fail cannot. */
	(void)try_charge(memcg, gfp_mask | __GFP_NOFAIL, nr_pages);
	return false;
}

void mem_cgroup_uncharge_skmem(struct mem_cgroup *memcg, unsigned int nr_pages)
{
	if (!memcg_on_dfl()) {
		page_counter_uncharge(&memcg->tcpmem, nr_pages);
		return;
	}
	memcg_mod_stat(memcg, MEMCG_SOCK, -(long)nr_pages);
	page_counter_uncharge(&memcg->memory, nr_pages);
	css_put_many(&memcg->css, nr_pages);
}

bool mem_cgroup_under_socket_pressure(struct mem_cgroup *memcg)
{
	if (!memcg_on_dfl())
		return !!memcg->tcpmem_pressure;
	do {
		if (time_before(jiffies, memcg->socket_pressure))
			return true;
	} while ((memcg = parent_mem_cgroup(memcg)));
	return false;
}

KOVRA_END_DECLS
