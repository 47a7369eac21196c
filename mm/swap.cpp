/* The LRU lists' membership: pages enter, move between the inactive and
 * active lists, and leave when their last reference goes.  Every move of
 * the hot paths goes through a small per-CPU batch so that a node's
 * lru_lock is taken once per batch rather than once per page. */
#include <kovra/swap.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/mm_util.h>
#include <kovra/pagevec.h>
#include <kovra/pagemap.h>
#include <kovra/radix-tree.h>
#include <kovra/memcontrol.h>
#include <kovra/hugetlb.h>
#include <kovra/percpu.h>
#include <kovra/spinlock.h>
#include <kovra/mutex.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/workqueue.h>
#include <kovra/init.h>
#include <kovra/smp.h>
#include <kovra/irqflags.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/uio.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/watermark.h>

KOVRA_BEGIN_DECLS

int page_cluster;

static DEFINE_PER_CPU(struct pagevec, lru_add_pvec);
static DEFINE_PER_CPU(struct pagevec, lru_rotate_pvecs);
static DEFINE_PER_CPU(struct pagevec, lru_deactivate_file_pvecs);
static DEFINE_PER_CPU(struct pagevec, lru_deactivate_pvecs);
static DEFINE_PER_CPU(struct pagevec, activate_page_pvecs);
static DEFINE_PER_CPU(struct work_struct, lru_add_drain_work);
static struct workqueue_struct *lru_add_drain_wq;

/* ------------------------------------------------------ releasing */

static void __page_cache_release(struct page *page)
{
	if (PageLRU(page)) {
		struct pglist_data *pgdat = page_pgdat(page);
		unsigned long flags;

		spin_lock_irqsave(&pgdat->lru_lock, flags);
		struct lruvec *lruvec = mem_cgroup_page_lruvec(page, pgdat);
		__ClearPageLRU(page);
		del_page_from_lru_list(page, lruvec, page_off_lru(page));
		spin_unlock_irqrestore(&pgdat->lru_lock, flags);
	}
	mem_cgroup_uncharge(page);
}

static void __put_single_page(struct page *page)
{
	__page_cache_release(page);
	free_hot_cold_page(page, false);
}

static void __put_compound_page(struct page *page)
{
	/* Persistent huge pages never sit on an LRU list. */
	if (!PageHuge(page))
		__page_cache_release(page);
	get_compound_page_dtor(page)(page);
}

void __put_page(struct page *page)
{
	if (unlikely(PageCompound(page)))
		__put_compound_page(page);
	else
		__put_single_page(page);
}
EXPORT_SYMBOL(__put_page);

void put_pages_list(struct list_head *pages)
{
	while (!list_empty(pages)) {
		struct page *victim = list_entry(pages->prev, struct page, lru);

		list_del(&victim->lru);
		put_page(victim);
	}
}
EXPORT_SYMBOL(put_pages_list);

/* The lock is held with interrupts off for at most this many pages of
 * one node. */
#define SWAP_CLUSTER_MAX_LOCKED 32

/* Takes and drops the LRU lock of each page's node as the pages go by,
 * which the lock analysis cannot follow. */
void release_pages(struct page **pages, int nr, bool cold) __no_thread_safety_analysis
{
	LIST_HEAD(pages_to_free);
	struct pglist_data *locked_pgdat = nullptr;
	unsigned long flags = 0;
	unsigned int lock_batch = 0;

	for (int i = 0; i < nr; i++) {
		struct page *page = pages[i];

		if (locked_pgdat && ++lock_batch == SWAP_CLUSTER_MAX_LOCKED) {
			spin_unlock_irqrestore(&locked_pgdat->lru_lock, flags);
			locked_pgdat = nullptr;
		}
		if (is_huge_zero_page(page))
			continue;
		page = compound_head(page);
		if (!put_page_testzero(page))
			continue;
		if (PageCompound(page)) {
			if (locked_pgdat) {
				spin_unlock_irqrestore(&locked_pgdat->lru_lock, flags);
				locked_pgdat = nullptr;
			}
			__put_compound_page(page);
			continue;
		}
		if (PageLRU(page)) {
			struct pglist_data *pgdat = page_pgdat(page);

			if (pgdat != locked_pgdat) {
				if (locked_pgdat)
					spin_unlock_irqrestore(&locked_pgdat->lru_lock, flags);
				lock_batch = 0;
				locked_pgdat = pgdat;
				spin_lock_irqsave(&locked_pgdat->lru_lock, flags);
			}
			struct lruvec *lruvec = mem_cgroup_page_lruvec(page, locked_pgdat);
			__ClearPageLRU(page);
			del_page_from_lru_list(page, lruvec, page_off_lru(page));
		}
		__ClearPageActive(page);
		list_add(&page->lru, &pages_to_free);
	}
	if (locked_pgdat)
		spin_unlock_irqrestore(&locked_pgdat->lru_lock, flags);
	mem_cgroup_uncharge_list(&pages_to_free);
	free_hot_cold_page_list(&pages_to_free, cold);
}
EXPORT_SYMBOL(release_pages);

void __pagevec_release(struct pagevec *pvec)
{
	lru_add_drain();
	release_pages(pvec->pages, (int)pagevec_count(pvec), pvec->cold);
	pagevec_init(pvec, pvec->cold);
}
EXPORT_SYMBOL(__pagevec_release);

/* ------------------------------------------------------ batch moves */

typedef void (*lru_move_fn)(struct page *page, struct lruvec *lruvec, void *arg);

/* Takes and drops the LRU lock of each page's node as the pages go by,
 * which the lock analysis cannot follow. */
static void pagevec_lru_move_fn(struct pagevec *pvec, lru_move_fn move_fn, void *arg) __no_thread_safety_analysis
{
	struct pglist_data *pgdat = nullptr;
	unsigned long flags = 0;

	for (unsigned int i = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		struct pglist_data *pagepgdat = page_pgdat(page);

		if (pagepgdat != pgdat) {
			if (pgdat)
				spin_unlock_irqrestore(&pgdat->lru_lock, flags);
			pgdat = pagepgdat;
			spin_lock_irqsave(&pgdat->lru_lock, flags);
		}
		move_fn(page, mem_cgroup_page_lruvec(page, pgdat), arg);
	}
	if (pgdat)
		spin_unlock_irqrestore(&pgdat->lru_lock, flags);
	release_pages(pvec->pages, (int)pvec->nr, pvec->cold);
	pagevec_init(pvec, pvec->cold);
}

static void pagevec_move_tail_fn(struct page *page, struct lruvec *lruvec, void *arg)
{
	int *pgmoved = (int *)arg;

	if (PageLRU(page) && !PageActive(page) && !PageUnevictable(page)) {
		enum lru_list lru = page_lru_base_type(page);

		list_move_tail(&page->lru, &lruvec->lists[lru]);
		(*pgmoved)++;
	}
}

static void pagevec_move_tail(struct pagevec *pvec)
{
	int pgmoved = 0;

	pagevec_lru_move_fn(pvec, pagevec_move_tail_fn, &pgmoved);
	__count_vm_events(PGROTATED, pgmoved);
}

static void __pagevec_lru_add_fn(struct page *page, struct lruvec *lruvec, void *arg)
{
	int file = page_is_file_cache(page);
	int active = PageActive(page);
	enum lru_list lru = page_lru(page);

	BUG_ON(PageLRU(page));
	SetPageLRU(page);
	add_page_to_lru_list(page, lruvec, lru);
	update_page_reclaim_stat(lruvec, file, active);
}

void __pagevec_lru_add(struct pagevec *pvec)
{
	pagevec_lru_move_fn(pvec, __pagevec_lru_add_fn, nullptr);
}
EXPORT_SYMBOL(__pagevec_lru_add);

static void __activate_page(struct page *page, struct lruvec *lruvec, void *arg)
{
	if (PageLRU(page) && !PageActive(page) && !PageUnevictable(page)) {
		int file = page_is_file_cache(page);
		enum lru_list lru = page_lru_base_type(page);

		del_page_from_lru_list(page, lruvec, lru);
		SetPageActive(page);
		add_page_to_lru_list(page, lruvec, (enum lru_list)(lru + LRU_ACTIVE));
		__count_vm_event(PGACTIVATE);
		update_page_reclaim_stat(lruvec, file, 1);
	}
}

/* A file page whose invalidation failed: to the inactive list, at its
 * tail when clean so that reclaim meets it first, otherwise marked so
 * that the end of its writeback puts it there. */
static void lru_deactivate_file_fn(struct page *page, struct lruvec *lruvec, void *arg)
{
	if (!PageLRU(page) || PageUnevictable(page) || page_mapped(page))
		return;

	bool active = PageActive(page);
	int file = page_is_file_cache(page);
	enum lru_list lru = page_lru_base_type(page);

	del_page_from_lru_list(page, lruvec, (enum lru_list)(lru + (active ? LRU_ACTIVE : 0)));
	ClearPageActive(page);
	ClearPageReferenced(page);
	add_page_to_lru_list(page, lruvec, lru);

	if (PageWriteback(page) || PageDirty(page)) {
		SetPageReclaim(page);
	} else {
		list_move_tail(&page->lru, &lruvec->lists[lru]);
		__count_vm_event(PGROTATED);
	}
	if (active)
		__count_vm_event(PGDEACTIVATE);
	update_page_reclaim_stat(lruvec, file, 0);
}

static void lru_deactivate_fn(struct page *page, struct lruvec *lruvec, void *arg)
{
	if (PageLRU(page) && PageActive(page) && !PageUnevictable(page)) {
		int file = page_is_file_cache(page);
		enum lru_list lru = page_lru_base_type(page);

		del_page_from_lru_list(page, lruvec, (enum lru_list)(lru + LRU_ACTIVE));
		ClearPageActive(page);
		ClearPageReferenced(page);
		add_page_to_lru_list(page, lruvec, lru);
		__count_vm_event(PGDEACTIVATE);
		update_page_reclaim_stat(lruvec, file, 0);
	}
}

/* Takes the batch's reference and reports whether the batch must be
 * moved now: when full, and for a compound page, which never waits. */
static bool pagevec_queue(struct pagevec *pvec, struct page *page)
{
	get_page(page);
	pvec->pages[pvec->nr++] = page;
	return pvec->nr == PAGEVEC_SIZE || PageCompound(page);
}

/* ------------------------------------------------------ adding */

void __lru_cache_add(struct page *page)
{
	struct pagevec *pvec = this_cpu_ptr(&lru_add_pvec);

	if (pagevec_queue(pvec, page))
		__pagevec_lru_add(pvec);
}

void lru_cache_add(struct page *page)
{
	WARN_ON_ONCE(PageActive(page) && PageUnevictable(page));
	BUG_ON(PageLRU(page));
	__lru_cache_add(page);
}
EXPORT_SYMBOL(lru_cache_add);

void lru_cache_add_anon(struct page *page)
{
	if (PageActive(page))
		ClearPageActive(page);
	__lru_cache_add(page);
}

void lru_cache_add_file(struct page *page)
{
	if (PageActive(page))
		ClearPageActive(page);
	__lru_cache_add(page);
}
EXPORT_SYMBOL(lru_cache_add_file);

void add_page_to_unevictable_list(struct page *page)
{
	struct pglist_data *pgdat = page_pgdat(page);

	spin_lock_irq(&pgdat->lru_lock);
	struct lruvec *lruvec = mem_cgroup_page_lruvec(page, pgdat);
	ClearPageActive(page);
	SetPageUnevictable(page);
	SetPageLRU(page);
	add_page_to_lru_list(page, lruvec, LRU_UNEVICTABLE);
	spin_unlock_irq(&pgdat->lru_lock);
}

void lru_cache_add_active_or_unevictable(struct page *page, struct vm_area_struct *vma)
{
	BUG_ON(PageLRU(page));
	if (likely((vma->vm_flags & (VM_LOCKED | VM_SPECIAL)) != VM_LOCKED)) {
		SetPageActive(page);
		lru_cache_add(page);
		return;
	}
	if (!TestSetPageMlocked(page)) {
		mod_zone_page_state(page_zone(page), NR_MLOCK, hpage_nr_pages(page));
		count_vm_event(UNEVICTABLE_PGMLOCKED);
	}
	add_page_to_unevictable_list(page);
}

/* Splitting a huge page puts each tail next to its head. */
void lru_add_page_tail(struct page *page, struct page *page_tail, struct lruvec *lruvec,
		       struct list_head *list)
{
	if (!list)
		SetPageLRU(page_tail);

	if (likely(PageLRU(page))) {
		list_add_tail(&page_tail->lru, &page->lru);
	} else if (list) {
		get_page(page_tail);
		list_add_tail(&page_tail->lru, list);
	} else {
		enum lru_list lru = page_lru(page_tail);

		add_page_to_lru_list(page_tail, lruvec, lru);
		list_move_tail(&page_tail->lru, &lruvec->lists[lru]);
	}
	if (!PageUnevictable(page))
		update_page_reclaim_stat(lruvec, 0, PageActive(page_tail));
}

/* ------------------------------------------------------ moving */

static void activate_page_drain(int cpu)
{
	struct pagevec *pvec = &per_cpu(activate_page_pvecs, cpu);

	if (pagevec_count(pvec))
		pagevec_lru_move_fn(pvec, __activate_page, nullptr);
}

void activate_page(struct page *page)
{
	page = compound_head(page);
	if (PageLRU(page) && !PageActive(page) && !PageUnevictable(page)) {
		struct pagevec *pvec = this_cpu_ptr(&activate_page_pvecs);

		if (pagevec_queue(pvec, page))
			pagevec_lru_move_fn(pvec, __activate_page, nullptr);
	}
}

/* The page may still wait in this CPU's add batch: marking it active
 * there puts it straight on the active list. */
static void __lru_cache_activate_page(struct page *page)
{
	struct pagevec *pvec = this_cpu_ptr(&lru_add_pvec);

	for (int i = (int)pagevec_count(pvec) - 1; i >= 0; i--) {
		if (pvec->pages[i] == page) {
			SetPageActive(page);
			break;
		}
	}
}

/* The first access marks a page referenced, the second activates it. */
void mark_page_accessed(struct page *page)
{
	page = compound_head(page);
	if (!PageActive(page) && !PageUnevictable(page) && PageReferenced(page)) {
		if (PageLRU(page))
			activate_page(page);
		else
			__lru_cache_activate_page(page);
		ClearPageReferenced(page);
		if (page_is_file_cache(page))
			workingset_activation(page);
	} else if (!PageReferenced(page)) {
		SetPageReferenced(page);
	}
}
EXPORT_SYMBOL(mark_page_accessed);

void rotate_reclaimable_page(struct page *page)
{
	if (!PageLocked(page) && !PageDirty(page) && !PageActive(page) &&
	    !PageUnevictable(page) && PageLRU(page)) {
		unsigned long flags;

		get_page(page);
		local_irq_save(flags);
		struct pagevec *pvec = this_cpu_ptr(&lru_rotate_pvecs);
		pvec->pages[pvec->nr++] = page;
		if (pvec->nr == PAGEVEC_SIZE || PageCompound(page))
			pagevec_move_tail(pvec);
		local_irq_restore(flags);
	}
}

void deactivate_file_page(struct page *page)
{
	if (PageUnevictable(page))
		return;
	if (likely(get_page_unless_zero(page))) {
		struct pagevec *pvec = this_cpu_ptr(&lru_deactivate_file_pvecs);

		pvec->pages[pvec->nr++] = page;
		if (pvec->nr == PAGEVEC_SIZE || PageCompound(page))
			pagevec_lru_move_fn(pvec, lru_deactivate_file_fn, nullptr);
	}
}

void deactivate_page(struct page *page)
{
	if (PageLRU(page) && PageActive(page) && !PageUnevictable(page)) {
		struct pagevec *pvec = this_cpu_ptr(&lru_deactivate_pvecs);

		if (pagevec_queue(pvec, page))
			pagevec_lru_move_fn(pvec, lru_deactivate_fn, nullptr);
	}
}

/* ------------------------------------------------------ draining */

void lru_add_drain_cpu(int cpu)
{
	struct pagevec *pvec = &per_cpu(lru_add_pvec, cpu);

	if (pagevec_count(pvec))
		__pagevec_lru_add(pvec);

	pvec = &per_cpu(lru_rotate_pvecs, cpu);
	if (pagevec_count(pvec)) {
		unsigned long flags;

		local_irq_save(flags);
		pagevec_move_tail(pvec);
		local_irq_restore(flags);
	}

	pvec = &per_cpu(lru_deactivate_file_pvecs, cpu);
	if (pagevec_count(pvec))
		pagevec_lru_move_fn(pvec, lru_deactivate_file_fn, nullptr);

	pvec = &per_cpu(lru_deactivate_pvecs, cpu);
	if (pagevec_count(pvec))
		pagevec_lru_move_fn(pvec, lru_deactivate_fn, nullptr);

	activate_page_drain(cpu);
}

void lru_add_drain(void)
{
	lru_add_drain_cpu(raw_smp_processor_id());
}

static void lru_add_drain_per_cpu(struct work_struct *dummy)
{
	lru_add_drain();
}

static bool cpu_has_lru_batches(int cpu)
{
	return pagevec_count(&per_cpu(lru_add_pvec, cpu)) ||
	       pagevec_count(&per_cpu(lru_rotate_pvecs, cpu)) ||
	       pagevec_count(&per_cpu(lru_deactivate_file_pvecs, cpu)) ||
	       pagevec_count(&per_cpu(lru_deactivate_pvecs, cpu)) ||
	       pagevec_count(&per_cpu(activate_page_pvecs, cpu));
}

void lru_add_drain_all(void)
{
	static DEFINE_MUTEX(lock);
	static struct cpumask has_work;
	int cpu;

	/* Before the workqueue exists only the boot CPU has batches. */
	if (!lru_add_drain_wq) {
		lru_add_drain();
		return;
	}
	mutex_lock(&lock);
	get_online_cpus();
	cpumask_clear(&has_work);
	for_each_online_cpu(cpu) {
		struct work_struct *work = &per_cpu(lru_add_drain_work, cpu);

		if (cpu_has_lru_batches(cpu)) {
			INIT_WORK(work, lru_add_drain_per_cpu);
			queue_work_on(cpu, lru_add_drain_wq, work);
			cpumask_set_cpu((unsigned int)cpu, &has_work);
		}
	}
	for_each_cpu(cpu, &has_work)
		flush_work(&per_cpu(lru_add_drain_work, cpu));
	put_online_cpus();
	mutex_unlock(&lock);
}

/* ------------------------------------------------------ lookups */

unsigned int pagevec_lookup(struct pagevec *pvec, struct address_space *mapping,
			    unsigned long start, unsigned int nr_pages)
{
	pvec->nr = find_get_pages(mapping, start, nr_pages, pvec->pages);
	return pagevec_count(pvec);
}
EXPORT_SYMBOL(pagevec_lookup);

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
EXPORT_SYMBOL(pagevec_lookup_tag);

/* ------------------------------------------------------ kernel pages */

int get_kernel_pages(const struct kvec *kiov, int nr_segs, int write, struct page **pages)
{
	int seg;

	for (seg = 0; seg < nr_segs; seg++) {
		if (WARN_ON(kiov[seg].iov_len != PAGE_SIZE))
			return seg;
		pages[seg] = virt_to_page(kiov[seg].iov_base);
		get_page(pages[seg]);
	}
	return seg;
}
EXPORT_SYMBOL_GPL(get_kernel_pages);

int get_kernel_page(unsigned long start, int write, struct page **pages)
{
	const struct kvec kiov = { .iov_base = (void *)start, .iov_len = PAGE_SIZE };

	return get_kernel_pages(&kiov, 1, write, pages);
}
EXPORT_SYMBOL_GPL(get_kernel_page);

/* ------------------------------------------------------ start-up */

static int __init lru_init(void)
{
	lru_add_drain_wq = alloc_workqueue("lru-add-drain", WQ_MEM_RECLAIM, 0);
	if (WARN(!lru_add_drain_wq, "Failed to create workqueue lru_add_drain_wq"))
		return -ENOMEM;
	return 0;
}
postcore_initcall(lru_init);

/* Swap read-ahead reads fewer pages at once on a very small machine. */
void __init swap_setup(void)
{
	unsigned long megs = totalram_pages >> (20 - PAGE_SHIFT);

	swap_cache_init();
	page_cluster = megs < 16 ? 2 : 3;
}

KOVRA_END_DECLS
