/* Splitting: a huge pmd entry into a table of 512 base entries (the page
 * stays whole), and a huge page into 512 independent pages (every mapping
 * is first replaced by a migration entry, so that no one can map or pin
 * the page while its reference count is checked).  Huge pages that became
 * partly unmapped wait on their node's deferred-split queue until memory
 * runs short.
 *
 * Lock order of a page split: the page lock, the anonymous root's write
 * lock or the mapping's i_mmap_rwsem, the node's lru_lock (interrupts
 * off), the mapping's tree_lock, the node's split_queue_lock. */
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mm_util.h>
#include <kovra/mmzone.h>
#include <kovra/bug.h>
#include <kovra/debugfs.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/list.h>
#include <kovra/memcontrol.h>
#include <kovra/migrate.h>
#include <kovra/mmu_notifier.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/radix-tree.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/shmem_fs.h>
#include <kovra/shrinker.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <kovra/vmstat.h>
#include <asm/pgtable.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

/* The deferred-split list head of a huge page: its second tail's mapping
 * and index words. */
static struct list_head *page_deferred_list(struct page *head)
{
	return (struct list_head *)&head[2].mapping;
}

static struct page *deferred_list_page(struct list_head *pos)
{
	return (struct page *)((char *)pos - offsetof(struct page, mapping)) - 2;
}

/* ------------------------------------------------------------ pmd split */

static void __split_huge_zero_page_pmd(struct vm_area_struct *vma, unsigned long haddr,
				       pmd_t *pmd)
{
	struct mm_struct *mm = vma->vm_mm;
	struct page *pgtable;
	pte_t *table;

	pmdp_huge_clear_flush(vma, haddr, pmd);
	mmu_notifier_invalidate_range(mm, haddr, haddr + HPAGE_PMD_SIZE);
	pgtable = pgtable_trans_huge_withdraw(mm, pmd);
	table = (pte_t *)page_address(pgtable);
	for (int i = 0; i < HPAGE_PMD_NR; i++) {
		pte_t entry = pte_mkspecial(pfn_pte(zero_pfn, vma->vm_page_prot));

		BUG_ON(!pte_none(table[i]));
		set_pte(&table[i], entry);
	}
	__atomic_thread_fence(__ATOMIC_RELEASE);
	pmd_populate(pmd, pgtable);
}

static void __split_huge_pmd_locked(struct vm_area_struct *vma, pmd_t *pmd, unsigned long haddr,
				    bool freeze)
{
	struct mm_struct *mm = vma->vm_mm;
	struct page *page, *pgtable;
	bool write, young, dirty, soft_dirty;
	pte_t *table;
	int i;

	count_vm_event(THP_SPLIT_PMD);

	if (!vma_is_anonymous(vma)) {
		pmd_t old = pmdp_huge_clear_flush(vma, haddr, pmd);

		mmu_notifier_invalidate_range(mm, haddr, haddr + HPAGE_PMD_SIZE);
		/* Later faults map the range afresh, page by page. */
		if (vma_is_dax(vma))
			return;
		page = pmd_page(old);
		if (!PageReferenced(page) && pmd_young(old))
			SetPageReferenced(page);
		page_remove_rmap(page, true);
		put_page(page);
		add_mm_counter(mm, MM_FILEPAGES, -HPAGE_PMD_NR);
		return;
	}
	if (is_huge_zero_pmd(*pmd)) {
		__split_huge_zero_page_pmd(vma, haddr, pmd);
		return;
	}

	page = pmd_page(*pmd);
	/* One reference per base mapping; the huge entry's becomes page 0's. */
	page_ref_add(page, HPAGE_PMD_NR - 1);
	write = pmd_write(*pmd);
	young = pmd_young(*pmd);
	dirty = pmd_dirty(*pmd);
	soft_dirty = pmd_soft_dirty(*pmd);

	pgtable = pgtable_trans_huge_withdraw(mm, pmd);
	table = (pte_t *)page_address(pgtable);
	for (i = 0; i < HPAGE_PMD_NR; i++) {
		pte_t entry;

		if (freeze) {
			entry = swp_entry_to_pte(swp_entry(write ? SWP_MIGRATION_WRITE :
							   SWP_MIGRATION_READ,
							   page_to_pfn(page + i)));
			if (soft_dirty)
				entry = pte_swp_mksoft_dirty(entry);
		} else {
			entry = maybe_mkwrite(mk_pte(page + i, vma->vm_page_prot), vma);
			if (!write)
				entry = pte_wrprotect(entry);
			if (!young)
				entry = pte_mkold(entry);
			if (soft_dirty)
				entry = pte_mksoft_dirty(entry);
		}
		if (dirty)
			SetPageDirty(page + i);
		BUG_ON(!pte_none(table[i]));
		set_pte(&table[i], entry);
		page[i]._mapcount.inc();
	}

	/* Other huge mappings remain: each base page now counts one more
	 * that stands for them. */
	if (compound_mapcount_ptr(page)->read() + 1 > 1 && !TestSetPagePrivate2(&page[1])) {
		for (i = 0; i < HPAGE_PMD_NR; i++)
			page[i]._mapcount.inc();
	}
	if (compound_mapcount_ptr(page)->add_negative(-1)) {
		/* The last huge mapping went. */
		__dec_node_page_state(page, NR_ANON_THPS);
		if (TestClearPagePrivate2(&page[1])) {
			for (i = 0; i < HPAGE_PMD_NR; i++)
				page[i]._mapcount.dec();
		}
	}

	/* Never both translations loadable at once: the huge one goes (and
	 * is flushed) before the table appears. */
	pmdp_invalidate(vma, haddr, pmd);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	pmd_populate(pmd, pgtable);

	if (freeze) {
		for (i = 0; i < HPAGE_PMD_NR; i++) {
			page_remove_rmap(page + i, false);
			put_page(page + i);
		}
	}
}

void __split_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long address,
		      bool freeze, struct page *page)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long haddr = address & HPAGE_PMD_MASK;
	spinlock_t *ptl;

	mmu_notifier_invalidate_range_start(mm, haddr, haddr + HPAGE_PMD_SIZE);
	ptl = pmd_lockptr(mm, pmd);
	spin_lock(ptl);
	if (pmd_trans_huge(*pmd)) {
		struct page *huge = pmd_page(*pmd);

		if (page && page != huge)
			goto out;
		if (PageMlocked(huge))
			clear_page_mlock(huge);
	} else if (!pmd_devmap(*pmd) || page) {
		goto out;
	}
	__split_huge_pmd_locked(vma, pmd, haddr, freeze);
out:
	spin_unlock(ptl);
	mmu_notifier_invalidate_range_end(mm, haddr, haddr + HPAGE_PMD_SIZE);
}

void split_huge_pmd_address(struct vm_area_struct *vma, unsigned long address, bool freeze,
			    struct page *page)
{
	pgd_t *pgd = pgd_offset(vma->vm_mm, address);
	pud_t *pud;
	pmd_t *pmd;

	if (!pgd_present(*pgd))
		return;
	pud = pud_offset(pgd, address);
	if (!pud_present(*pud))
		return;
	pmd = pmd_offset(pud, address);
	__split_huge_pmd(vma, pmd, address, freeze, page);
}

/* ------------------------------------------------------------ page split */

/* Replaces every mapping of the page by a migration entry (anonymous) or
 * removes it (file). */
static void freeze_page(struct page *page)
{
	enum ttu_flags ttu_flags = (enum ttu_flags)(TTU_IGNORE_MLOCK | TTU_IGNORE_ACCESS |
						    TTU_RMAP_LOCKED);
	int ret;

	if (PageAnon(page))
		ttu_flags = (enum ttu_flags)(ttu_flags | TTU_MIGRATION);

	ret = try_to_unmap(page, (enum ttu_flags)(ttu_flags | TTU_SPLIT_HUGE_PMD));
	for (int i = 1; !ret && i < HPAGE_PMD_NR; i++) {
		/* Only the caller's reference left: nothing maps the rest. */
		if (page_ref_count(page) == 1)
			break;
		ret = try_to_unmap(page + i, ttu_flags);
	}
}

static void unfreeze_page(struct page *head)
{
	for (int i = 0; i < HPAGE_PMD_NR; i++)
		remove_migration_ptes(head + i, head + i, true);
}

/* The flags a tail takes over from its head. */
#define TAIL_FLAGS_FROM_HEAD                                                           \
	(1UL << PG_locked | 1UL << PG_referenced | 1UL << PG_uptodate | 1UL << PG_dirty | \
	 1UL << PG_active | 1UL << PG_swapbacked | 1UL << PG_unevictable | 1UL << PG_mlocked)
static_assert(TAIL_FLAGS_FROM_HEAD == 0x1c005dUL);

static void __split_huge_page_tail(struct page *head, int tail, struct lruvec *lruvec,
				   struct list_head *list)
{
	struct page *page_tail = head + tail;

	BUG_ON(page_tail->_mapcount.read() != -1);
	/* Increments, not stores: a speculative get_page_unless_zero may be
	 * looking at the tail's count. */
	if (PageAnon(head)) {
		page_ref_inc(page_tail);
	} else {
		page_ref_inc(page_tail);
		page_ref_inc(page_tail);
	}
	page_tail->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	page_tail->flags |= head->flags & TAIL_FLAGS_FROM_HEAD;
	/* The flags are visible before the page stops being a tail. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	clear_compound_head(page_tail);
	page_tail->mapping = head->mapping;
	page_tail->index = head->index + tail;
	page_cpupid_xchg_last(page_tail, page_cpupid_last(head));
	lru_add_page_tail(head, page_tail, lruvec, list);
}

static void __split_huge_page(struct page *page, struct list_head *list, unsigned long flags)
	__no_thread_safety_analysis
{
	struct page *head = compound_head(page);
	struct pglist_data *pgdat = page_pgdat(head);
	struct lruvec *lruvec = mem_cgroup_page_lruvec(head, pgdat);
	unsigned long end = ~0UL;
	int i;

	mem_cgroup_split_huge_fixup(head);
	if (!PageAnon(head))
		end = DIV_ROUND_UP(i_size_read(head->mapping->host), PAGE_SIZE);

	for (i = HPAGE_PMD_NR - 1; i >= 1; i--) {
		__split_huge_page_tail(head, i, lruvec, list);
		/* Beyond the end of the file: truncated while whole. */
		if (head[i].index >= end) {
			__ClearPageDirty(head + i);
			__delete_from_page_cache(head + i, nullptr);
			if (PageSwapBacked(head))
				shmem_uncharge(head->mapping->host, 1);
			put_page(head + i);
		}
	}

	__ClearPageHead(head);
	if (PageAnon(head)) {
		page_ref_inc(head);
	} else {
		page_ref_inc(head);
		page_ref_inc(head);
		spin_unlock(&head->mapping->tree_lock);
	}
	spin_unlock_irqrestore(&pgdat->lru_lock, flags);

	unfreeze_page(head);

	for (i = 0; i < HPAGE_PMD_NR; i++) {
		struct page *subpage = head + i;

		if (subpage == page)
			continue;
		unlock_page(subpage);
		/* A page nothing maps or references any more goes free here. */
		put_page(subpage);
	}
}

/* Freezes the count at zero when it is exactly count. */
static bool page_ref_freeze(struct page *page, int count)
{
	return page->_refcount.try_cmpxchg(&count, 0);
}

int split_huge_page_to_list(struct page *page, struct list_head *list)
	__no_thread_safety_analysis
{
	struct page *head = compound_head(page);
	struct pglist_data *pgdata = NODE_DATA(page_to_nid(head));
	struct anon_vma *anon_vma = nullptr;
	struct address_space *mapping = nullptr;
	int mapcount, extra_pins, ret;
	bool mlocked;
	unsigned long flags;

	BUG_ON(is_huge_zero_page(page));
	/* A tail page is locked through its head (lock_page). */
	BUG_ON(!PageLocked(head));
	BUG_ON(!PageCompound(page));

	if (PageAnon(head)) {
		/* The root stays ours while the page is unlocked in the
		 * middle of the split. */
		anon_vma = page_get_anon_vma(head);
		if (!anon_vma) {
			ret = -EBUSY;
			goto out;
		}
		extra_pins = 0;
		anon_vma_lock_write(anon_vma);
	} else {
		mapping = head->mapping;
		if (!mapping) {
			ret = -EBUSY;
			goto out;
		}
		/* The page cache's references. */
		extra_pins = HPAGE_PMD_NR;
		down_read(&mapping->i_mmap_rwsem);
	}

	/* Refuse early, before anything changes, when someone pins it. */
	if (total_mapcount(head) != page_count(head) - extra_pins - 1) {
		ret = -EBUSY;
		goto out_unlock;
	}

	mlocked = PageMlocked(page);
	freeze_page(head);

	/* A per-CPU batch may hold a reference of its own. */
	if (mlocked)
		lru_add_drain();

	spin_lock_irqsave(&pgdata->lru_lock, flags);

	if (mapping) {
		spin_lock(&mapping->tree_lock);
		if (radix_tree_lookup(&mapping->page_tree, head->index) != head)
			goto fail;
	}

	spin_lock(&pgdata->split_queue_lock);
	mapcount = total_mapcount(head);
	if (!mapcount && page_ref_freeze(head, 1 + extra_pins)) {
		if (!list_empty(page_deferred_list(head))) {
			pgdata->split_queue_len--;
			list_del_init(page_deferred_list(head));
		}
		if (mapping)
			__dec_node_page_state(page, NR_SHMEM_THPS);
		spin_unlock(&pgdata->split_queue_lock);
		__split_huge_page(page, list, flags);
		ret = 0;
	} else {
		spin_unlock(&pgdata->split_queue_lock);
fail:
		if (mapping)
			spin_unlock(&mapping->tree_lock);
		spin_unlock_irqrestore(&pgdata->lru_lock, flags);
		unfreeze_page(head);
		ret = -EBUSY;
	}

out_unlock:
	if (anon_vma) {
		anon_vma_unlock_write(anon_vma);
		put_anon_vma(anon_vma);
	}
	if (mapping)
		up_read(&mapping->i_mmap_rwsem);
out:
	count_vm_event(!ret ? THP_SPLIT_PAGE : THP_SPLIT_PAGE_FAILED);
	return ret;
}

int split_huge_page(struct page *page)
{
	return split_huge_page_to_list(page, nullptr);
}

/* ------------------------------------------------------------ deferred split */

void deferred_split_huge_page(struct page *page)
{
	struct pglist_data *pgdata = NODE_DATA(page_to_nid(page));
	unsigned long flags;

	BUG_ON(!PageTransHuge(page));
	spin_lock_irqsave(&pgdata->split_queue_lock, flags);
	if (list_empty(page_deferred_list(page))) {
		count_vm_event(THP_DEFERRED_SPLIT_PAGE);
		list_add_tail(page_deferred_list(page), &pgdata->split_queue);
		pgdata->split_queue_len++;
	}
	spin_unlock_irqrestore(&pgdata->split_queue_lock, flags);
}

unsigned long deferred_split_count(struct shrinker *shrink, struct shrink_control *sc)
{
	struct pglist_data *pgdata = NODE_DATA(sc->nid);

	return READ_ONCE(pgdata->split_queue_len);
}

unsigned long deferred_split_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	struct pglist_data *pgdata = NODE_DATA(sc->nid);
	unsigned long flags;
	LIST_HEAD(list);
	struct list_head *pos, *next;
	struct page *page;
	unsigned long split = 0;

	spin_lock_irqsave(&pgdata->split_queue_lock, flags);
	list_for_each_safe(pos, next, &pgdata->split_queue) {
		page = deferred_list_page(pos);
		if (get_page_unless_zero(page)) {
			list_move(page_deferred_list(page), &list);
		} else {
			/* Being freed: the destructor must not find it queued. */
			list_del_init(page_deferred_list(page));
			pgdata->split_queue_len--;
		}
		if (!--sc->nr_to_scan)
			break;
	}
	spin_unlock_irqrestore(&pgdata->split_queue_lock, flags);

	list_for_each_safe(pos, next, &list) {
		page = deferred_list_page(pos);
		lock_page(page);
		/* A successful split takes it off the private list. */
		if (!split_huge_page(page))
			split++;
		unlock_page(page);
		put_page(page);
	}

	spin_lock_irqsave(&pgdata->split_queue_lock, flags);
	list_splice_tail(&list, &pgdata->split_queue);
	spin_unlock_irqrestore(&pgdata->split_queue_lock, flags);

	/* Nothing split and nothing left to try: stop asking. */
	if (!split && list_empty(&pgdata->split_queue))
		return SHRINK_STOP;
	return split;
}

struct shrinker deferred_split_shrinker = {
	.count_objects = deferred_split_count,
	.scan_objects = deferred_split_scan,
	.seeks = DEFAULT_SEEKS,
	.batch = 0,
	.flags = SHRINKER_NUMA_AWARE,
	.list = {},
	.nr_deferred = nullptr,
};

/* ------------------------------------------------------------ debugfs */

int split_huge_pages_set(void *data, u64 val)
{
	struct zone *zone;
	unsigned long pfn, max_zone_pfn;
	unsigned long total = 0, split = 0;

	if (val != 1)
		return -EINVAL;

	for_each_populated_zone(zone) {
		max_zone_pfn = zone_end_pfn(zone);
		for (pfn = zone->zone_start_pfn; pfn < max_zone_pfn; pfn++) {
			struct page *page;

			if (!pfn_valid(pfn))
				continue;
			page = pfn_to_page(pfn);
			if (!get_page_unless_zero(page))
				continue;
			if (zone != page_zone(page))
				goto next;
			if (!PageHead(page) || PageHuge(page) || !PageLRU(page))
				goto next;
			total++;
			lock_page(page);
			if (!split_huge_page(page))
				split++;
			unlock_page(page);
next:
			put_page(page);
		}
	}
	pr_info("huge_memory: %lu of %lu THP split\n", split, total);
	return 0;
}

static int split_huge_pages_open(struct inode *inode, struct file *file)
{
	return simple_attr_open(inode, file, nullptr, split_huge_pages_set, "%llu\n");
}

static const struct file_operations split_huge_pages_fops = {
	.owner = nullptr,
	.llseek = generic_file_llseek,
	.read = simple_attr_read,
	.write = simple_attr_write,
	.open = split_huge_pages_open,
	.release = simple_attr_release,
};

static int __init split_huge_pages_debugfs(void)
{
	struct dentry *ret = debugfs_create_file("split_huge_pages", 0200, nullptr, nullptr,
						 &split_huge_pages_fops);

	if (!ret)
		pr_warn("huge_memory: Failed to create split_huge_pages in debugfs");
	return 0;
}
late_initcall(split_huge_pages_debugfs);

KOVRA_END_DECLS
