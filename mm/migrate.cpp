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
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/hugetlb.h>
#include <kovra/ksm.h>
#include <kovra/list.h>
#include <kovra/memcontrol.h>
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
#include <kovra/writeback.h>
#include "memory_internal.h"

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

	copy_page(page_address(newpage), page_address(page));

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
		if (reason == MR_MEMORY_FAILURE)
			SetPageHWPoison(page);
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

KOVRA_END_DECLS
