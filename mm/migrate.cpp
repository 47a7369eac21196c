/*
 * Page migration: moving the contents of in-use pages to other frames
 * while every user keeps seeing the same data.
 *
 * A page's user mappings are replaced by migration entries (a fault on
 * one waits for the page lock), its page-cache slot is switched to the
 * new page while the old page's reference count is frozen at zero, the
 * contents and state are copied, and the mappings are rebuilt on the new
 * page.  Until the freeze every step can be undone and the page stays
 * where it was.
 */
#include <kovra/kernel.h>
#include <kovra/backing-dev.h>
#include <kovra/buffer_head.h>
#include <kovra/compaction.h>
#include <kovra/capability.h>
#include <kovra/cpuset.h>
#include <kovra/cred.h>
#include <kovra/gup.h>
#include <kovra/huge_mm.h>
#include <kovra/mmu_notifier.h>
#include <asm/tlbflush.h>
#include <kovra/jiffies.h>
#include <kovra/pid.h>
#include <kovra/rcupdate.h>
#include <kovra/sched_mm.h>
#include <kovra/security.h>
#include <kovra/err.h>
#include <asm/uaccess.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/hugetlb.h>
#include <kovra/ksm.h>
#include <kovra/list.h>
#include <kovra/memcontrol.h>
#include <kovra/mempolicy.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/mm_util.h>
#include <kovra/pagemap.h>
#include <kovra/radix-tree.h>
#include <kovra/rmap.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <kovra/vmstat.h>
#include <kovra/trace_events.h>
#include <kovra/writeback.h>
#include "memory_internal.h"
#include "internal.h"

KOVRA_BEGIN_DECLS

/* The commitment point: a count frozen at zero makes speculative
 * page-cache lookups back off and retry. */
static inline bool page_ref_freeze(struct page *page, int count)
{
	int old = count;

	return page->_refcount.try_cmpxchg_acq_rel(&old, 0);
}

static inline void page_ref_unfreeze(struct page *page, int count)
{
	page->_refcount.set_release(count);
}

static inline enum node_stat_item isolated_item(struct page *page)
{
	return (enum node_stat_item)(NR_ISOLATED_ANON + page_is_file_cache(page));
}

int migrate_prep(void)
{
	lru_add_drain_all();
	return 0;
}

int migrate_prep_local(void)
{
	lru_add_drain();
	return 0;
}

void putback_movable_page(struct page *page)
{
	struct address_space *mapping = page_movable_mapping(page);

	mapping->a_ops->putback_page(page);
	ClearPageIsolated(page);
}

bool isolate_movable_page(struct page *page, int mode)
{
	struct address_space *mapping;

	/* A count of zero: the page is being freed. */
	if (!get_page_unless_zero(page))
		return false;
	if (!__PageMovable(page))
		goto out_put;
	if (!trylock_page(page))
		goto out_put;
	if (!PageMovable(page) || PageIsolated(page))
		goto out_unlock;
	mapping = page_movable_mapping(page);
	if (!mapping->a_ops->isolate_page(page, mode))
		goto out_unlock;
	/* The driver must leave the flag to us. */
	WARN_ON_ONCE(PageIsolated(page));
	SetPageIsolated(page);
	unlock_page(page);
	return true;

out_unlock:
	unlock_page(page);
out_put:
	put_page(page);
	return false;
}

/* Returns a driver's page to it, or only clears the mark when the driver
 * let go of the page meanwhile; drops the isolation reference. */
static void putback_movable_page_unlocked(struct page *page)
{
	lock_page(page);
	if (PageMovable(page))
		putback_movable_page(page);
	else
		ClearPageIsolated(page);
	unlock_page(page);
	put_page(page);
}

void putback_movable_pages(struct list_head *l)
{
	struct page *page, *page2;

	list_for_each_entry_safe(page, page2, l, lru) {
		if (unlikely(PageHuge(page))) {
			putback_active_hugepage(page);
			continue;
		}
		list_del(&page->lru);
		if (unlikely(__PageMovable(page))) {
			putback_movable_page_unlocked(page);
		} else {
			/* Counted down first: the put-back may free the page. */
			dec_node_page_state(page, isolated_item(page));
			putback_lru_page(page);
		}
	}
}

/* ---- migration entries ---- */

static int remove_migration_pte(struct page *new_, struct vm_area_struct *vma, unsigned long addr,
				void *old) __no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pte_t *ptep, pte;
	swp_entry_t entry;
	pmd_t *pmd = mm_find_pmd(mm, addr);

	if (!pmd)
		return SWAP_AGAIN;
	ptep = pte_offset_map_lock(mm, pmd, addr, &ptl);
	pte = *ptep;
	if (!is_swap_pte(pte))
		goto unlock;
	entry = pte_to_swp_entry(pte);
	if (!is_migration_entry(entry) || migration_entry_to_page(entry) != old)
		goto unlock;

	get_page(new_);
	pte = pte_mkold(mk_pte(new_, vma->vm_page_prot));
	if (pte_swp_soft_dirty(*ptep))
		pte = pte_mksoft_dirty(pte);
	if (is_write_migration_entry(entry))
		pte = maybe_mkwrite(pte, vma);
	set_pte_at(mm, addr, ptep, pte);
	if (PageAnon(new_))
		page_add_anon_rmap(new_, vma, addr, false);
	else
		page_add_file_rmap(new_, false);
	if ((vma->vm_flags & VM_LOCKED) && !PageTransCompound(new_))
		mlock_vma_page(new_);
unlock:
	pte_unmap_unlock(ptep, ptl);
	return SWAP_AGAIN;
}

void remove_migration_ptes(struct page *old, struct page *new_, bool locked)
{
	struct rmap_walk_control rwc = {};

	rwc.rmap_one = remove_migration_pte;
	rwc.arg = old;
	if (locked)
		rmap_walk_locked(new_, &rwc);
	else
		rmap_walk(new_, &rwc);
}

void __migration_entry_wait(struct mm_struct *mm, pte_t *ptep, spinlock_t *ptl)
	__no_thread_safety_analysis
{
	pte_t pte;
	swp_entry_t entry;
	struct page *page;

	spin_lock(ptl);
	pte = *ptep;
	if (!is_swap_pte(pte))
		goto out;
	entry = pte_to_swp_entry(pte);
	if (!is_migration_entry(entry))
		goto out;
	page = migration_entry_to_page(entry);
	/* A count of zero: the page is being freed; the fault repeats. */
	if (!get_page_unless_zero(page))
		goto out;
	pte_unmap_unlock(ptep, ptl);
	wait_on_page_locked(page);
	put_page(page);
	return;
out:
	pte_unmap_unlock(ptep, ptl);
}

void migration_entry_wait(struct mm_struct *mm, pmd_t *pmd, unsigned long address)
{
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	pte_t *ptep = pte_offset_map(pmd, address);

	__migration_entry_wait(mm, ptep, ptl);
}

/* ---- moving the mapping and the contents ---- */

static bool mapping_accounts_dirty(struct address_space *mapping)
{
	return mapping->host && bdi_cap_account_dirty(inode_to_bdi(mapping->host));
}

int migrate_page_move_mapping(struct address_space *mapping, struct page *newpage,
			      struct page *page, struct buffer_head *head, int mode,
			      int extra_count) __no_thread_safety_analysis
{
	struct zone *oldzone, *newzone;
	int dirty;
	int expected_count = 1 + extra_count;
	void **pslot;

	if (!mapping) {
		/* An anonymous page outside the swap cache has no slot. */
		if (page_count(page) != expected_count)
			return -EAGAIN;
		newpage->index = page->index;
		newpage->mapping = page->mapping;
		if (PageSwapBacked(page))
			__SetPageSwapBacked(newpage);
		return 0;
	}

	oldzone = page_zone(page);
	newzone = page_zone(newpage);

	spin_lock_irq(&mapping->tree_lock);
	unsigned long index = PageSwapCache(page) ? swp_offset((swp_entry_t){ page_private(page) })
					    : page->index;
	pslot = radix_tree_lookup_slot(&mapping->page_tree, index);

	expected_count += 1 + page_has_private(page);
	if (page_count(page) != expected_count || !pslot ||
	    radix_tree_deref_slot_protected(pslot) != page) {
		spin_unlock_irq(&mapping->tree_lock);
		return -EAGAIN;
	}
	if (!page_ref_freeze(page, expected_count)) {
		spin_unlock_irq(&mapping->tree_lock);
		return -EAGAIN;
	}

	/* No file system here attaches buffer heads to its pages, so there
	 * are no buffers to try-lock before the point of no return. */
	BUG_ON(head);

	/* No turning back from here. */
	newpage->index = page->index;
	newpage->mapping = page->mapping;
	if (PageSwapBacked(page))
		__SetPageSwapBacked(newpage);
	get_page(newpage);	/* the page cache's reference */
	if (PageSwapCache(page)) {
		SetPageSwapCache(newpage);
		set_page_private(newpage, page_private(page));
	}
	dirty = PageDirty(page);
	if (dirty) {
		ClearPageDirty(page);
		SetPageDirty(newpage);
	}
	radix_tree_replace_slot(pslot, newpage);

	/* The cache's reference moved to the new page; the caller's stays. */
	page_ref_unfreeze(page, expected_count - 1);

	spin_unlock(&mapping->tree_lock);
	/* Interrupts stay off: the statistics below are updated unlocked. */

	if (newzone != oldzone) {
		__dec_node_state(oldzone->zone_pgdat, NR_FILE_PAGES);
		__inc_node_state(newzone->zone_pgdat, NR_FILE_PAGES);
		if (PageSwapBacked(page) && !PageSwapCache(page)) {
			__dec_node_state(oldzone->zone_pgdat, NR_SHMEM);
			__inc_node_state(newzone->zone_pgdat, NR_SHMEM);
		}
		if (dirty && mapping_accounts_dirty(mapping)) {
			__dec_node_state(oldzone->zone_pgdat, NR_FILE_DIRTY);
			__dec_zone_state(oldzone, NR_ZONE_WRITE_PENDING);
			__inc_node_state(newzone->zone_pgdat, NR_FILE_DIRTY);
			__inc_zone_state(newzone, NR_ZONE_WRITE_PENDING);
		}
	}
	local_irq_enable();
	return 0;
}
EXPORT_SYMBOL(migrate_page_move_mapping);

void migrate_page_copy(struct page *newpage, struct page *page)
{
	int cpupid;

	/* A transparent huge page moves whole. */
	if (PageTransHuge(page)) {
		for (int i = 0; i < HPAGE_PMD_NR; i++)
			copy_page(page_address(newpage + i), page_address(page + i));
	} else {
		copy_page(page_address(newpage), page_address(page));
	}

	if (PageError(page))
		SetPageError(newpage);
	if (PageReferenced(page))
		SetPageReferenced(newpage);
	if (PageUptodate(page))
		SetPageUptodate(newpage);
	if (TestClearPageActive(page))
		SetPageActive(newpage);
	else if (TestClearPageUnevictable(page))
		SetPageUnevictable(newpage);
	if (PageChecked(page))
		SetPageChecked(newpage);
	if (PageMappedToDisk(page))
		SetPageMappedToDisk(newpage);
	/* A file page's dirty bit moved with its slot; an anonymous one's
	 * moves here. */
	if (PageDirty(page))
		SetPageDirty(newpage);

	cpupid = page_cpupid_xchg_last(page, -1);
	page_cpupid_xchg_last(newpage, cpupid);

	/* A KSM page's stable node follows it to its new frame. */
	ksm_migrate_page(newpage, page);

	ClearPageSwapCache(page);
	ClearPagePrivate(page);
	set_page_private(page, 0);

	/* Whoever waits for the new page's writeback is woken. */
	if (PageWriteback(newpage))
		end_page_writeback(newpage);

	mem_cgroup_migrate(page, newpage);
}
EXPORT_SYMBOL(migrate_page_copy);

int migrate_page(struct address_space *mapping, struct page *newpage, struct page *page, int mode)
{
	int rc;

	BUG_ON(PageWriteback(page));	/* the callers wait for it */
	rc = migrate_page_move_mapping(mapping, newpage, page, nullptr, mode, 0);
	if (rc)
		return rc;
	migrate_page_copy(newpage, page);
	return 0;
}
EXPORT_SYMBOL(migrate_page);

/* A dirty page of a mapping that cannot migrate it: write it out, so that
 * a later pass finds it clean. */
static int writeout(struct address_space *mapping, struct page *page)
{
	struct writeback_control wbc = {};
	int rc;

	wbc.sync_mode = WB_SYNC_NONE;
	wbc.nr_to_write = 1;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	wbc.for_reclaim = 1;

	if (!mapping->a_ops->writepage)
		return -EINVAL;
	if (!clear_page_dirty_for_io(page))
		return -EAGAIN;	/* someone else is writing it */

	/* The page's own entries come back before the write: writepage
	 * unlocks the page, and a fault must not wait for it for ever. */
	remove_migration_ptes(page, page, false);

	rc = mapping->a_ops->writepage(page, &wbc);
	if (rc != AOP_WRITEPAGE_ACTIVATE)
		lock_page(page);	/* the caller unlocks it */
	return (rc < 0) ? -EIO : -EAGAIN;
}

static int fallback_migrate_page(struct address_space *mapping, struct page *newpage,
				 struct page *page, int mode)
{
	if (PageDirty(page)) {
		if (mode != MIGRATE_SYNC)
			return -EBUSY;
		return writeout(mapping, page);
	}
	if (page_has_private(page) && !try_to_release_page(page, GFP_KERNEL))
		return -EAGAIN;
	return migrate_page(mapping, newpage, page, mode);
}

static int move_to_new_page(struct page *newpage, struct page *page, int mode)
{
	struct address_space *mapping;
	int rc;
	bool is_lru = !__PageMovable(page);

	if (likely(is_lru)) {
		mapping = page_mapping(page);
		if (!mapping)
			rc = migrate_page(nullptr, newpage, page, mode);
		else if (mapping->a_ops->migratepage)
			rc = mapping->a_ops->migratepage(mapping, newpage, page, mode);
		else
			rc = fallback_migrate_page(mapping, newpage, page, mode);
	} else {
		/* The driver released the page meanwhile: nothing to move. */
		if (!PageMovable(page)) {
			ClearPageIsolated(page);
			rc = 0;
			goto out;
		}
		mapping = page_movable_mapping(page);
		rc = mapping->a_ops->migratepage(mapping, newpage, page, mode);
		WARN_ON_ONCE(rc == 0 && !PageIsolated(page));
	}
out:
	if (rc == 0) {
		if (__PageMovable(page))
			ClearPageIsolated(page);
		if (!((unsigned long)page->mapping & PAGE_MAPPING_FLAGS))
			page->mapping = nullptr;
	}
	return rc;
}

static int __unmap_and_move(struct page *page, struct page *newpage, int force, int mode)
{
	int rc = -EAGAIN;
	bool page_was_mapped = false;
	struct anon_vma *anon_vma = nullptr;
	bool is_lru = !__PageMovable(page);

	if (!trylock_page(page)) {
		if (!force || mode == MIGRATE_ASYNC)
			goto out;
		/* Reclaim may hold the lock of a page it waits on. */
		if (get_current()->flags & PF_MEMALLOC)
			goto out;
		lock_page(page);
	}

	if (PageWriteback(page)) {
		if (mode != MIGRATE_SYNC) {
			rc = -EBUSY;
			goto out_unlock;
		}
		if (!force)
			goto out_unlock;
		wait_on_page_writeback(page);
	}

	/* The reverse map must stay walkable while the page is unmapped. */
	if (PageAnon(page) && !PageKsm(page))
		anon_vma = page_get_anon_vma(page);

	if (unlikely(!trylock_page(newpage)))
		goto out_unlock;

	if (unlikely(!is_lru)) {
		rc = move_to_new_page(newpage, page, mode);
		goto out_unlock_both;
	}

	if (!page->mapping) {
		/* Buffers left over after truncation. */
		if (page_has_private(page)) {
			try_to_free_buffers(page);
			goto out_unlock_both;
		}
	} else if (page_mapped(page)) {
		try_to_unmap(page, (enum ttu_flags)(TTU_MIGRATION | TTU_IGNORE_MLOCK | TTU_IGNORE_ACCESS));
		page_was_mapped = true;
	}

	if (!page_mapped(page))
		rc = move_to_new_page(newpage, page, mode);

	/* A failed move restores the old page's own mappings. */
	if (page_was_mapped)
		remove_migration_ptes(page, rc == 0 ? newpage : page, false);

out_unlock_both:
	unlock_page(newpage);
out_unlock:
	if (anon_vma)
		put_anon_vma(anon_vma);
	unlock_page(page);
out:
	if (rc == 0) {
		if (unlikely(__PageMovable(newpage)))
			put_page(newpage);
		else
			putback_lru_page(newpage);
	}
	return rc;
}

static int unmap_and_move(new_page_t get_new_page, free_page_t put_new_page, unsigned long private_,
			  struct page *page, int force, int mode, int reason)
{
	int rc = 0;
	int *result = nullptr;
	struct page *newpage = get_new_page(page, private_, &result);

	if (!newpage)
		return -ENOMEM;

	if (page_count(page) == 1) {
		/* Freed by its owner since it was isolated. */
		ClearPageActive(page);
		ClearPageUnevictable(page);
		if (unlikely(__PageMovable(page))) {
			lock_page(page);
			if (!PageMovable(page))
				ClearPageIsolated(page);
			unlock_page(page);
		}
		if (put_new_page)
			put_new_page(newpage, private_);
		else
			put_page(newpage);
		goto out;
	}

	if (unlikely(PageTransHuge(page))) {
		lock_page(page);
		rc = split_huge_page(page);
		unlock_page(page);
		if (rc)
			goto out;
	}

	rc = __unmap_and_move(page, newpage, force, mode);

out:
	if (rc != -EAGAIN) {
		list_del(&page->lru);
		if (likely(!__PageMovable(page)))
			dec_node_page_state(page, isolated_item(page));
	}

	if (rc == 0) {
		/* Normally the last reference: the old frame is freed. */
		put_page(page);
		if (reason == MR_MEMORY_FAILURE && !TestSetPageHWPoison(page))
			num_poisoned_pages_add(1);
	} else {
		if (rc != -EAGAIN) {
			if (likely(!__PageMovable(page)))
				putback_lru_page(page);
			else
				putback_movable_page_unlocked(page);
		}
		if (put_new_page)
			put_new_page(newpage, private_);
		else
			put_page(newpage);
	}

	if (result) {
		if (rc)
			*result = rc;
		else
			*result = page_to_nid(newpage);
	}
	return rc;
}

int migrate_pages(struct list_head *from, new_page_t get_new_page, free_page_t put_new_page,
		  unsigned long private_, int mode, int reason)
{
	int retry = 1;
	int nr_failed = 0;
	int nr_succeeded = 0;
	int pass;
	struct page *page, *page2;
	struct task_struct *tsk = get_current();
	bool swapwrite = tsk->flags & PF_SWAPWRITE;
	int rc;

	if (!swapwrite)
		tsk->flags |= PF_SWAPWRITE;

	for (pass = 0; pass < 10 && retry; pass++) {
		retry = 0;
		list_for_each_entry_safe(page, page2, from, lru) {
			cond_resched();
			if (PageHuge(page))
				rc = -ENOSYS;	/* pool pages stay where they are */
			else
				rc = unmap_and_move(get_new_page, put_new_page, private_, page, pass > 2,
						    mode, reason);
			switch (rc) {
			case -ENOMEM:
				nr_failed++;
				goto out;
			case -EAGAIN:
				retry++;
				break;
			case 0:
				nr_succeeded++;
				break;
			default:
				nr_failed++;
				break;
			}
		}
	}
	nr_failed += retry;
	rc = nr_failed;
out:
	if (nr_succeeded)
		count_vm_events(PGMIGRATE_SUCCESS, nr_succeeded);
	if (nr_failed)
		count_vm_events(PGMIGRATE_FAIL, nr_failed);
	if (!swapwrite)
		tsk->flags &= ~PF_SWAPWRITE;
	return rc;
}

/* ---- pages placed on nodes by system call ---- */

/* move_pages flags: the pages mapped by this process alone, or all. */
static constexpr int MOVE_PAGES_MOVE = 2;
static constexpr int MOVE_PAGES_MOVE_ALL = 4;

/* One page of a move_pages chunk; the record after the last one used has
 * node MAX_NUMNODES. */
struct page_to_node {
	unsigned long addr;
	struct page *page;
	int node;
	int status;
};

/* Pages the lookup has no business moving or reporting. */
static bool special_page(struct page *page)
{
	return is_zero_pfn(page_to_pfn(page)) || is_huge_zero_page(page);
}

static struct page *new_page_node(struct page *p, unsigned long private_, int **result)
{
	struct page_to_node *pm = (struct page_to_node *)private_;

	while (pm->node != MAX_NUMNODES && pm->page != p)
		pm++;
	if (pm->node == MAX_NUMNODES)
		return nullptr;

	*result = &pm->status;
	if (PageHuge(p))
		return alloc_huge_page_node(page_hstate(compound_head(p)), pm->node);
	return __alloc_pages_node(pm->node, GFP_HIGHUSER_MOVABLE | __GFP_THISNODE, 0);
}

/* Isolates the pages of one chunk and moves them; each record's status
 * ends as the page's node or an error.  Negative only when migration ran
 * out of target pages. */
static int do_move_page_to_node_array(struct mm_struct *mm, struct page_to_node *pm,
				      bool migrate_all)
{
	struct page_to_node *pp;
	LIST_HEAD(pagelist);
	int err;

	down_read(&mm->mmap_sem);
	for (pp = pm; pp->node != MAX_NUMNODES; pp++) {
		struct vm_area_struct *vma;
		struct page *page;
		unsigned int page_mask;

		pp->page = nullptr;
		err = -EFAULT;
		vma = find_vma(mm, pp->addr);
		if (!vma || pp->addr < vma->vm_start || !vma_migratable(vma))
			goto set_status;

		page = follow_page_mask(vma, pp->addr, GUP_GET | GUP_SPLIT, &page_mask);
		err = (int)PTR_ERR(page);
		if (IS_ERR(page))
			goto set_status;
		err = -ENOENT;
		if (!page)
			goto set_status;
		if (special_page(page))
			goto put_and_set;

		pp->page = page;
		err = page_to_nid(page);
		if (err == pp->node)
			goto put_and_set;

		err = -EACCES;
		if (page_mapcount(page) > 1 && !migrate_all)
			goto put_and_set;

		if (PageHuge(page)) {
			/* Stays -EACCES unless its migration reports. */
			if (PageHead(page))
				isolate_huge_page(page, &pagelist);
			goto put_and_set;
		}

		err = isolate_lru_page(page);
		if (!err) {
			list_add_tail(&page->lru, &pagelist);
			inc_node_page_state(page, isolated_item(page));
		}
put_and_set:
		/* The isolation, if any, holds its own reference. */
		put_page(page);
set_status:
		pp->status = err;
	}

	err = 0;
	if (!list_empty(&pagelist)) {
		err = migrate_pages(&pagelist, new_page_node, nullptr, (unsigned long)pm, MIGRATE_SYNC,
				    MR_SYSCALL);
		if (err)
			putback_movable_pages(&pagelist);
	}

	up_read(&mm->mmap_sem);
	return err;
}

/* The i-th address of a user array of native or 32-bit pointers. */
static int get_page_addr(const void __user *pages, unsigned long i, bool compat,
			 unsigned long *addr)
{
	if (compat) {
		u32 a;

		if (get_user(a, (const u32 __user *)pages + i))
			return -EFAULT;
		*addr = a;
		return 0;
	}
	return get_user(*addr, (const unsigned long __user *)pages + i) ? -EFAULT : 0;
}

static int do_pages_move(struct mm_struct *mm, nodemask_t task_nodes, unsigned long nr_pages,
			 const void __user *pages, const int __user *nodes, int __user *status,
			 int flags, bool compat)
{
	const unsigned long chunk_max = PAGE_SIZE / sizeof(struct page_to_node) - 1;
	struct page_to_node *pm;
	unsigned long chunk_start;
	int err;

	pm = (struct page_to_node *)__get_free_page(GFP_KERNEL);
	if (!pm)
		return -ENOMEM;

	migrate_prep();

	for (chunk_start = 0; chunk_start < nr_pages; chunk_start += chunk_max) {
		unsigned long chunk_nr = min(chunk_max, nr_pages - chunk_start);
		unsigned long j;

		for (j = 0; j < chunk_nr; j++) {
			int node;

			err = get_page_addr(pages, chunk_start + j, compat, &pm[j].addr);
			if (err)
				goto out_pm;
			err = -EFAULT;
			if (get_user(node, nodes + chunk_start + j))
				goto out_pm;

			err = -ENODEV;
			if (node < 0 || node >= MAX_NUMNODES)
				goto out_pm;
			if (!node_state(node, N_MEMORY))
				goto out_pm;

			err = -EACCES;
			if (!node_isset(node, task_nodes))
				goto out_pm;

			pm[j].node = node;
		}
		pm[chunk_nr].node = MAX_NUMNODES;

		err = do_move_page_to_node_array(mm, pm, flags & MOVE_PAGES_MOVE_ALL);
		if (err < 0)
			goto out_pm;

		for (j = 0; j < chunk_nr; j++) {
			if (put_user(pm[j].status, status + chunk_start + j)) {
				err = -EFAULT;
				goto out_pm;
			}
		}
	}
	err = 0;

out_pm:
	free_page((unsigned long)pm);
	return err;
}

/* The node of each page, without moving any. */
static void do_pages_stat_array(struct mm_struct *mm, unsigned long nr_pages,
				const unsigned long *addrs, int *status)
{
	down_read(&mm->mmap_sem);
	for (unsigned long i = 0; i < nr_pages; i++) {
		unsigned long addr = addrs[i];
		struct vm_area_struct *vma;
		struct page *page;
		unsigned int page_mask;
		int err = -EFAULT;

		vma = find_vma(mm, addr);
		if (!vma || addr < vma->vm_start)
			goto set_status;

		page = follow_page_mask(vma, addr, 0, &page_mask);
		err = (int)PTR_ERR(page);
		if (IS_ERR(page))
			goto set_status;
		err = page && !special_page(page) ? page_to_nid(page) : -ENOENT;
set_status:
		status[i] = err;
	}
	up_read(&mm->mmap_sem);
}

static int do_pages_stat(struct mm_struct *mm, unsigned long nr_pages, const void __user *pages,
			 int __user *status, bool compat)
{
	static constexpr unsigned long CHUNK_NR = 16;
	unsigned long chunk_addrs[CHUNK_NR];
	int chunk_status[CHUNK_NR];
	unsigned long done = 0;

	while (done < nr_pages) {
		unsigned long chunk_nr = min(nr_pages - done, CHUNK_NR);
		unsigned long i;

		for (i = 0; i < chunk_nr; i++)
			if (get_page_addr(pages, done + i, compat, &chunk_addrs[i]))
				break;
		if (i < chunk_nr)
			break;

		do_pages_stat_array(mm, chunk_nr, chunk_addrs, chunk_status);

		if (copy_to_user(status + done, chunk_status, chunk_nr * sizeof(*status)))
			break;
		done += chunk_nr;
	}
	return done < nr_pages ? -EFAULT : 0;
}

struct task_struct *find_placement_task(int pid)
{
	const struct cred *cred = current_cred(), *tcred;
	struct task_struct *task;

	rcu_read_lock();
	task = pid ? find_task_by_vpid(pid) : current;
	if (!task) {
		rcu_read_unlock();
		return (struct task_struct *)ERR_PTR(-ESRCH);
	}
	/* Either of the caller's ids must match the owner's saved or real
	 * id, unless the caller may place anyone's memory. */
	tcred = rcu_dereference(task->real_cred);
	if (!uid_eq(cred->euid, tcred->suid) && !uid_eq(cred->euid, tcred->uid) &&
	    !uid_eq(cred->uid, tcred->suid) && !uid_eq(cred->uid, tcred->uid) &&
	    !capable(CAP_SYS_NICE)) {
		rcu_read_unlock();
		return (struct task_struct *)ERR_PTR(-EPERM);
	}
	get_task_struct(task);
	rcu_read_unlock();
	return task;
}

static long kernel_move_pages(int pid, unsigned long nr_pages, const void __user *pages,
			      const int __user *nodes, int __user *status, int flags, bool compat)
{
	struct task_struct *task;
	struct mm_struct *mm;
	nodemask_t task_nodes;
	int err;

	if (flags & ~(MOVE_PAGES_MOVE | MOVE_PAGES_MOVE_ALL))
		return -EINVAL;
	if ((flags & MOVE_PAGES_MOVE_ALL) && !capable(CAP_SYS_NICE))
		return -EPERM;

	task = find_placement_task(pid);
	if (IS_ERR(task))
		return PTR_ERR(task);

	err = security_task_movememory(task);
	if (err)
		goto out;

	task_nodes = cpuset_mems_allowed(task);
	mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -EINVAL;

	if (nodes)
		err = do_pages_move(mm, task_nodes, nr_pages, pages, nodes, status, flags, compat);
	else
		err = do_pages_stat(mm, nr_pages, pages, status, compat);

	mmput(mm);
	return err;

out:
	put_task_struct(task);
	return err;
}

long sys_move_pages(int pid, unsigned long nr_pages, const void __user *__user *pages,
		    const int __user *nodes, int __user *status, int flags)
{
	return kernel_move_pages(pid, nr_pages, pages, nodes, status, flags, false);
}

long compat_sys_move_pages(int pid, u32 nr_pages, u32 __user *pages, const int __user *nodes,
			   int __user *status, int flags)
{
	return kernel_move_pages(pid, nr_pages, pages, nodes, status, flags, true);
}

/* ---- NUMA balancing: misplaced pages ---- */

/* At most this many pages move to one node in one window. */
static const unsigned int migrate_interval_millisecs = 100;
static const unsigned int ratelimit_pages = 128 << (20 - PAGE_SHIFT);

/* Whether the node has taken its share of pages for this window. */
bool numamigrate_update_ratelimit(struct pglist_data *pgdat, unsigned long nr_pages)
{
	if (time_after(jiffies, pgdat->numabalancing_migrate_next_window)) {
		spin_lock(&pgdat->numabalancing_migrate_lock);
		pgdat->numabalancing_migrate_nr_pages = 0;
		pgdat->numabalancing_migrate_next_window =
			jiffies + msecs_to_jiffies(migrate_interval_millisecs);
		spin_unlock(&pgdat->numabalancing_migrate_lock);
	}
	if (pgdat->numabalancing_migrate_nr_pages > ratelimit_pages) {
		trace_mm_numa_migrate_ratelimit(current, pgdat->node_id, nr_pages);
		return true;
	}
	/* Unlocked: a lost update only lets a few more pages through. */
	pgdat->numabalancing_migrate_nr_pages += nr_pages;
	return false;
}

/* Moving must never push the target below its high watermark, so that
 * it never wakes the target's kswapd. */
static bool migrate_balanced_pgdat(struct pglist_data *pgdat, unsigned long nr_migrate_pages)
{
	for (int z = pgdat->nr_zones - 1; z >= 0; z--) {
		struct zone *zone = pgdat->node_zones + z;

		if (!populated_zone(zone))
			continue;
		if (!zone_watermark_ok(zone, 0, high_wmark_pages(zone) + nr_migrate_pages, 0, 0))
			continue;
		return true;
	}
	return false;
}

static struct page *alloc_misplaced_dst_page(struct page *page, unsigned long data, int **result)
{
	int nid = (int)data;

	return __alloc_pages_node(nid, (GFP_HIGHUSER_MOVABLE & ~__GFP_RECLAIM) | __GFP_THISNODE |
					       __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN,
				  0);
}

static int numamigrate_isolate_page(struct pglist_data *pgdat, struct page *page)
{
	int page_lru;

	if (!pgdat_reclaimable(pgdat) || !migrate_balanced_pgdat(pgdat, 1UL << compound_order(page)))
		return 0;

	if (isolate_lru_page(page))
		return 0;

	/* Mapped, the caller's and the isolation's: anything else pins it. */
	if (PageTransHuge(page) && page_count(page) != 3) {
		putback_lru_page(page);
		return 0;
	}

	page_lru = page_is_file_cache(page);
	mod_node_page_state(page_pgdat(page), (enum node_stat_item)(NR_ISOLATED_ANON + page_lru),
			    hpage_nr_pages(page));

	/* The isolation's reference keeps the page. */
	put_page(page);
	return 1;
}

int migrate_misplaced_page(struct page *page, struct vm_area_struct *vma, int node)
{
	struct pglist_data *pgdat = NODE_DATA(node);
	int isolated;
	int nr_remaining;
	LIST_HEAD(migratepages);

	/* Probably a shared library: every mapper would fight over it. */
	if (page_mapcount(page) != 1 && page_is_file_cache(page) && (vma->vm_flags & VM_EXEC))
		goto out;

	if (numamigrate_update_ratelimit(pgdat, 1))
		goto out;

	isolated = numamigrate_isolate_page(pgdat, page);
	if (!isolated)
		goto out;

	list_add(&page->lru, &migratepages);
	nr_remaining = migrate_pages(&migratepages, alloc_misplaced_dst_page, nullptr,
				     (unsigned long)node, MIGRATE_ASYNC, MR_NUMA_MISPLACED);
	if (nr_remaining) {
		if (!list_empty(&migratepages)) {
			list_del(&page->lru);
			dec_node_page_state(page, (enum node_stat_item)(NR_ISOLATED_ANON +
									 page_is_file_cache(page)));
			putback_lru_page(page);
		}
		isolated = 0;
	} else {
		count_vm_event(NUMA_PAGE_MIGRATE);
	}
	return isolated;

out:
	put_page(page);
	return 0;
}

/* The mlock count follows a page to its new home. */
static void mlock_migrate_page(struct page *newpage, struct page *page)
{
	long nr;

	if (!TestClearPageMlocked(page))
		return;
	nr = hpage_nr_pages(page);
	mod_zone_page_state(page_zone(page), NR_MLOCK, -nr);
	SetPageMlocked(newpage);
	mod_zone_page_state(page_zone(newpage), NR_MLOCK, nr);
}

/* The page-middle-directory lock is taken and dropped on several paths:
 * not analysed. */
int migrate_misplaced_transhuge_page(struct mm_struct *mm, struct vm_area_struct *vma, pmd_t *pmd,
				     pmd_t entry, unsigned long address, struct page *page, int node)
	__no_thread_safety_analysis
{
	struct pglist_data *pgdat = NODE_DATA(node);
	unsigned long start = address & HPAGE_PMD_MASK;
	unsigned long end = start + HPAGE_PMD_SIZE;
	int page_lru = page_is_file_cache(page);
	struct page *new_page;
	spinlock_t *ptl;
	pmd_t orig_entry;

	if (numamigrate_update_ratelimit(pgdat, HPAGE_PMD_NR))
		goto out_dropref;

	new_page = alloc_pages_node(node, GFP_TRANSHUGE_LIGHT | __GFP_THISNODE, HPAGE_PMD_ORDER);
	if (!new_page)
		goto out_fail;
	prep_transhuge_page(new_page);

	if (!numamigrate_isolate_page(pgdat, page)) {
		put_page(new_page);
		goto out_fail;
	}

	/* A protection change still batched must reach every TLB before the
	 * contents are read: a stale writable entry could change them
	 * behind the copy. */
	if (__atomic_load_n(&mm->tlb_flush_pending, __ATOMIC_ACQUIRE))
		flush_tlb_mm_range(mm, start, end, VM_NONE);

	__SetPageLocked(new_page);
	__SetPageSwapBacked(new_page);
	new_page->mapping = page->mapping;
	new_page->index = page->index;
	migrate_page_copy(new_page, page);
	WARN_ON(PageLRU(new_page));

	mmu_notifier_invalidate_range_start(mm, start, end);
	ptl = pmd_lockptr(mm, pmd);
	spin_lock(ptl);
	/* Someone else changed the entry or holds the page: give up. */
	if (unlikely(pmd_val(*pmd) != pmd_val(entry) || page_count(page) != 2))
		goto fail_putback;

	orig_entry = *pmd;
	entry = maybe_pmd_mkwrite(pmd_mkdirty(mk_huge_pmd(new_page, vma->vm_page_prot)), vma);
	page_add_anon_rmap(new_page, vma, start, true);
	pmdp_huge_clear_flush(vma, start, pmd);
	mmu_notifier_invalidate_range(mm, start, end);
	set_pmd(pmd, entry);

	/* A pin taken while the entry was being replaced (a lookup does not
	 * need the lock): put the old entry back. */
	if (page_count(page) != 2) {
		set_pmd(pmd, orig_entry);
		flush_tlb_mm_range(mm, start, end, VM_HUGETLB);
		mmu_notifier_invalidate_range(mm, start, end);
		page_remove_rmap(new_page, true);
		goto fail_putback;
	}

	mlock_migrate_page(new_page, page);
	page_remove_rmap(page, true);
	spin_unlock(ptl);
	mmu_notifier_invalidate_range_end(mm, start, end);

	/* The LRU takes a reference of its own. */
	get_page(new_page);
	putback_lru_page(new_page);

	unlock_page(new_page);
	unlock_page(page);
	put_page(page);		/* the mapping's */
	put_page(page);		/* the isolation's */

	count_vm_events(PGMIGRATE_SUCCESS, HPAGE_PMD_NR);
	count_vm_events(NUMA_PAGE_MIGRATE, HPAGE_PMD_NR);
	mod_node_page_state(page_pgdat(page), (enum node_stat_item)(NR_ISOLATED_ANON + page_lru),
			    -HPAGE_PMD_NR);
	return 1;

fail_putback:
	spin_unlock(ptl);
	mmu_notifier_invalidate_range_end(mm, start, end);

	/* Undo what the copy moved over. */
	if (TestClearPageActive(new_page))
		SetPageActive(page);
	if (TestClearPageUnevictable(new_page))
		SetPageUnevictable(page);
	unlock_page(new_page);
	put_page(new_page);

	/* Back to the caller's reference, and the page back on its list. */
	get_page(page);
	putback_lru_page(page);
	mod_node_page_state(page_pgdat(page), (enum node_stat_item)(NR_ISOLATED_ANON + page_lru),
			    -HPAGE_PMD_NR);
	goto out_unlock;

out_fail:
	count_vm_events(PGMIGRATE_FAIL, HPAGE_PMD_NR);
out_dropref:
	/* Accessible again: the hinting entry must not fault forever. */
	ptl = pmd_lockptr(mm, pmd);
	spin_lock(ptl);
	if (pmd_val(*pmd) == pmd_val(entry)) {
		entry = pmd_modify(entry, vma->vm_page_prot);
		set_pmd(pmd, entry);
	}
	spin_unlock(ptl);
out_unlock:
	unlock_page(page);
	put_page(page);
	return 0;
}

KOVRA_END_DECLS
