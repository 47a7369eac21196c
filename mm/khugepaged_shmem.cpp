/* khugepaged's collapse of tmpfs file ranges: 512 consecutive page-cache
 * pages (holes and swapped-out pages allowed) become one huge page in the
 * page cache, and the page tables that mapped the range are taken away so
 * that later faults map the huge page with one entry.
 *
 * No mmap_sem of the scanned address space is held.  The new page enters
 * the page cache locked with its count frozen at zero, so that lookups of
 * the range wait for the outcome; each old page is frozen (its count
 * exchanged for zero) before its slot is given to the new page.  A
 * failure puts every old page back in its slot and takes the filled holes
 * out again, so the file is as it was, accounting included. */
#include <kovra/khugepaged.h>
#include <kovra/huge_mm.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/gfp.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/fs.h>
#include <kovra/rcupdate.h>
#include <kovra/radix-tree.h>
#include <kovra/rmap.h>
#include <kovra/swap.h>
#include <kovra/pagemap.h>
#include <kovra/highmem.h>
#include <kovra/memcontrol.h>
#include <kovra/shmem_fs.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/irqflags.h>
#include <kovra/vmstat.h>
#include <asm/pgtable.h>
#include <asm/pgalloc.h>

KOVRA_BEGIN_DECLS

/* Takes the page's count from exactly count to zero: nobody can take a
 * new reference while it is zero. */
static bool page_ref_freeze(struct page *page, int count)
{
	return page->_refcount.try_cmpxchg_acq_rel(&count, 0);
}

static void page_ref_unfreeze(struct page *page, int count)
{
	page->_refcount.set_release(count);
}

/* Takes the emptied page tables of the range from every address space that
 * maps it whole, so that its next fault maps the huge page with one entry.
 * An address space that is busy keeps its (empty) table. */
static void retract_page_tables(struct address_space *mapping, unsigned long pgoff)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma;

	down_write(&mapping->i_mmap_rwsem);
	for (vma = vma_interval_tree_iter_first(&mapping->i_mmap, pgoff, pgoff); vma;
	     vma = vma_interval_tree_iter_next(vma, pgoff, pgoff)) {
		struct mm_struct *mm = vma->vm_mm;
		unsigned long addr;
		pmd_t *pmd, _pmd;

		/* Private copies of pages may live in the table. */
		if (vma->anon_vma)
			continue;
		addr = vma->vm_start + ((pgoff - vma->vm_pgoff) << PAGE_SHIFT);
		if (addr & ~HPAGE_PMD_MASK)
			continue;
		if (vma->vm_end < addr + HPAGE_PMD_SIZE)
			continue;
		pmd = mm_find_pmd(mm, addr);
		if (!pmd)
			continue;
		/* The lock order forbids waiting for mmap_sem here. */
		if (down_write_trylock(&mm->mmap_sem)) {
			spinlock_t *ptl = pmd_lockptr(mm, pmd);

			spin_lock(ptl);
			_pmd = pmdp_collapse_flush(vma, addr, pmd);
			spin_unlock(ptl);
			up_write(&mm->mmap_sem);
			mm->nr_ptes.dec_relaxed();
			pte_free(mm, pmd_page(_pmd));
		}
	}
	up_write(&mapping->i_mmap_rwsem);
}

/* Gives back n charged hole blocks that were never inserted. */
static void uncharge_unused_holes(struct inode *inode, struct address_space *mapping, long n)
{
	if (!n)
		return;
	shmem_uncharge(inode, n);
	spin_lock_irq(&mapping->tree_lock);
	mapping->nrpages -= (unsigned long)n;
	spin_unlock_irq(&mapping->tree_lock);
}

int collapse_shmem(struct mm_struct *mm, struct address_space *mapping, unsigned long start,
		   struct page **hpage, int node)
	__no_thread_safety_analysis
{
	gfp_t gfp = khugepaged_gfp();
	struct inode *inode = mapping->host;
	struct page *page, *new_page, *tmp;
	struct mem_cgroup *memcg;
	unsigned long index, end = start + HPAGE_PMD_NR;
	LIST_HEAD(pagelist);
	long nr_none = 0;
	int result = SCAN_SUCCEED;
	void **slot;

	new_page = khugepaged_alloc_page(hpage, gfp, node);
	if (!new_page)
		return SCAN_ALLOC_HUGE_PAGE_FAIL;
	if (unlikely(mem_cgroup_try_charge(new_page, mm, gfp, &memcg, true)))
		return SCAN_CGROUP_CHARGE_FAIL;

	new_page->index = start;
	new_page->mapping = mapping;
	__SetPageSwapBacked(new_page);
	__SetPageLocked(new_page);
	BUG_ON(!page_ref_freeze(new_page, 1));

	spin_lock_irq(&mapping->tree_lock);
	for (index = start; index < end; index++) {
		slot = radix_tree_lookup_slot(&mapping->page_tree, index);
		page = slot ? (struct page *)radix_tree_deref_slot_protected(slot) : nullptr;

		if (!page) {
			/* A run of holes: charged at once, filled one by one. */
			unsigned long gap = 1, i;

			while (index + gap < end &&
			       !radix_tree_lookup_slot(&mapping->page_tree, index + gap))
				gap++;
			spin_unlock_irq(&mapping->tree_lock);
			if (!shmem_charge(inode, (long)gap)) {
				result = SCAN_FAIL;
				spin_lock_irq(&mapping->tree_lock);
				break;
			}
			spin_lock_irq(&mapping->tree_lock);
			for (i = 0; i < gap; i++) {
				/* A page may have come while the lock was free. */
				if (radix_tree_insert(&mapping->page_tree, index + i,
						      new_page + ((index + i) % HPAGE_PMD_NR))) {
					result = SCAN_FAIL;
					break;
				}
				nr_none++;
			}
			if (result != SCAN_SUCCEED) {
				spin_unlock_irq(&mapping->tree_lock);
				uncharge_unused_holes(inode, mapping, (long)(gap - i));
				spin_lock_irq(&mapping->tree_lock);
				break;
			}
			index += gap - 1;
			continue;
		}

		if (radix_tree_exceptional_entry(page) || !PageUptodate(page)) {
			spin_unlock_irq(&mapping->tree_lock);
			/* Swapped out or not read yet: bring it in as a small
			 * page. */
			if (shmem_getpage(inode, index, &page, SGP_NOHUGE)) {
				result = SCAN_FAIL;
				spin_lock_irq(&mapping->tree_lock);
				break;
			}
			spin_lock_irq(&mapping->tree_lock);
		} else if (trylock_page(page)) {
			get_page(page);
		} else {
			result = SCAN_PAGE_LOCK;
			break;
		}

		/* Locked and referenced from here. */
		if (page_mapping(page) != mapping) {
			result = SCAN_TRUNCATED;
			goto out_unlock;
		}
		if (PageCompound(page)) {
			result = SCAN_PAGE_COMPOUND;
			goto out_unlock;
		}
		spin_unlock_irq(&mapping->tree_lock);

		if (isolate_lru_page(page)) {
			result = SCAN_DEL_PAGE_LRU;
			goto out_isolate_failed;
		}
		if (page_mapped(page))
			unmap_mapping_range(mapping, (loff_t)index << PAGE_SHIFT, PAGE_SIZE, 0);

		spin_lock_irq(&mapping->tree_lock);
		slot = radix_tree_lookup_slot(&mapping->page_tree, index);
		BUG_ON(!slot || page != radix_tree_deref_slot_protected(slot));

		/* Ours, the page cache's and the isolation's: any other holder
		 * could still reach the old page. */
		if (!page_ref_freeze(page, 3)) {
			result = SCAN_PAGE_COUNT;
			goto out_lru;
		}
		list_add_tail(&page->lru, &pagelist);
		radix_tree_replace_slot(slot, new_page + (index % HPAGE_PMD_NR));
		continue;
out_lru:
		spin_unlock_irq(&mapping->tree_lock);
		putback_lru_page(page);
out_isolate_failed:
		unlock_page(page);
		put_page(page);
		spin_lock_irq(&mapping->tree_lock);
		break;
out_unlock:
		unlock_page(page);
		put_page(page);
		break;
	}
	spin_unlock_irq(&mapping->tree_lock);

	if (result == SCAN_SUCCEED) {
		unsigned long flags;

		/* Every base page of the new page is written before it is up
		 * to date: copies of the old pages, zeroes at the holes. */
		index = start;
		list_for_each_entry_safe(page, tmp, &pagelist, lru) {
			while (index < page->index) {
				clear_highpage(new_page + (index % HPAGE_PMD_NR));
				index++;
			}
			copy_page(page_address(new_page + (page->index % HPAGE_PMD_NR)),
				  page_address(page));
			list_del(&page->lru);
			unlock_page(page);
			page_ref_unfreeze(page, 1);
			page->mapping = nullptr;
			ClearPageActive(page);
			ClearPageUnevictable(page);
			put_page(page);
			index++;
		}
		while (index < end) {
			clear_highpage(new_page + (index % HPAGE_PMD_NR));
			index++;
		}

		local_irq_save(flags);
		__inc_node_page_state(new_page, NR_SHMEM_THPS);
		if (nr_none) {
			__mod_node_page_state(page_pgdat(new_page), NR_FILE_PAGES, nr_none);
			__mod_node_page_state(page_pgdat(new_page), NR_SHMEM, nr_none);
		}
		local_irq_restore(flags);

		retract_page_tables(mapping, start);

		set_page_dirty(new_page);
		SetPageUptodate(new_page);
		/* The page cache's references, one per base page. */
		page_ref_unfreeze(new_page, HPAGE_PMD_NR);
		mem_cgroup_commit_charge(new_page, memcg, false, true);
		lru_cache_add_anon(new_page);
		unlock_page(new_page);
		*hpage = nullptr;
		return result;
	}

	/* Roll back: the holes out again, the old pages back in place. */
	shmem_uncharge(inode, nr_none);
	spin_lock_irq(&mapping->tree_lock);
	for (index = start; index < end; index++) {
		page = list_first_entry_or_null(&pagelist, struct page, lru);
		if (!page || index < page->index) {
			if (!nr_none)
				break;
			radix_tree_delete(&mapping->page_tree, index);
			nr_none--;
			mapping->nrpages--;
			continue;
		}
		BUG_ON(index != page->index);
		slot = radix_tree_lookup_slot(&mapping->page_tree, index);
		BUG_ON(!slot);
		list_del(&page->lru);
		/* The page cache's, and the one the LRU takes back. */
		page_ref_unfreeze(page, 2);
		radix_tree_replace_slot(slot, page);
		spin_unlock_irq(&mapping->tree_lock);
		putback_lru_page(page);
		unlock_page(page);
		spin_lock_irq(&mapping->tree_lock);
	}
	BUG_ON(nr_none);
	spin_unlock_irq(&mapping->tree_lock);

	page_ref_unfreeze(new_page, 1);
	mem_cgroup_cancel_charge(new_page, memcg, true);
	unlock_page(new_page);
	new_page->mapping = nullptr;
	return result;
}

int khugepaged_scan_shmem(struct mm_struct *mm, struct address_space *mapping, unsigned long start,
			  struct page **hpage)
{
	struct khugepaged_shmem_state st = {};
	struct khugepaged_slot_info info;
	unsigned int max_swap = READ_ONCE(khugepaged_max_ptes_swap);
	struct radix_tree_iter iter;
	void **slot;
	int result = SCAN_SUCCEED;

	__builtin_memset(khugepaged_node_load, 0, sizeof(int) * MAX_NUMNODES);
	rcu_read_lock();
	radix_tree_for_each_slot(slot, &mapping->page_tree, &iter, start) {
		struct page *page;

		if (iter.index >= start + HPAGE_PMD_NR)
			break;
		page = (struct page *)radix_tree_deref_slot(slot);
		if (radix_tree_deref_retry(page)) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}

		__builtin_memset(&info, 0, sizeof(info));
		if (radix_tree_exception(page)) {
			info.swap = true;
		} else if (PageCompound(page)) {
			info.compound = true;
		} else {
			int node = page_to_nid(page);

			if (khugepaged_scan_abort(node)) {
				info.scan_abort = true;
			} else {
				khugepaged_node_load[node]++;
				info.not_lru = !PageLRU(page);
				info.bad_count = page_count(page) != 1 + page_mapcount(page);
			}
		}
		result = khugepaged_shmem_slot(&st, &info, max_swap);
		if (result != SCAN_SUCCEED)
			break;

		if (need_resched()) {
			slot = radix_tree_iter_next(&iter);
			rcu_read_unlock();
			cond_resched();
			rcu_read_lock();
		}
	}
	rcu_read_unlock();

	if (result == SCAN_SUCCEED) {
		result = khugepaged_shmem_verdict(&st, READ_ONCE(khugepaged_max_ptes_none));
		if (result == SCAN_SUCCEED)
			result = collapse_shmem(mm, mapping, start, hpage,
						khugepaged_find_target_node());
	}
	return result;
}

KOVRA_END_DECLS
