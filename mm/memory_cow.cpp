/*
 * Copy-on-write and swap-in: a write to a present entry that is not
 * writable either reuses the page in place (this mapping is its only
 * user) or gives the writer a private copy; an access to a swap-type
 * entry brings the page back from the swap cache or the swap area, or
 * waits for a migration to end.  Both decide under the pte lock, after
 * checking the entry against the value first read.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/delayacct.h>
#include <kovra/gfp.h>
#include <kovra/ksm.h>
#include <kovra/memcontrol.h>
#include <kovra/mempolicy.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmu_notifier.h>
#include <kovra/pagemap.h>
#include <kovra/rmap.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <kovra/uaccess.h>
#include <kovra/vmstat.h>
#include <asm/pgtable.h>
#include <asm/uaccess.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

static inline bool pte_same(pte_t a, pte_t b)
{
	return pte_val(a) == pte_val(b);
}

/* ------------------------------------------------------- reuse in place */

/*
 * Retakes the pte lock after sleeping with the page locked and referenced:
 * true when the entry is unchanged; otherwise another thread resolved the
 * fault, and the page's lock and reference and the pte lock are dropped.
; not checked. */
static bool relock_unchanged(struct fault_env *fe, pte_t orig_pte, struct page *page)
	__no_thread_safety_analysis
{
	fe->pte = pte_offset_map_lock(fe->vma->vm_mm, fe->pmd, fe->address, &fe->ptl);
	if (pte_same(*fe->pte, orig_pte))
		return true;
	unlock_page(page);
	pte_unmap_unlock(fe->pte, fe->ptl);
	put_page(page);
	return false;
}

/* Makes the entry writable (if the area is) without a copy; drops the
 * pte lock. */
/* The page-table lock is chosen at run time: not checked. */
static void wp_page_reuse_entry(struct fault_env *fe, pte_t orig_pte, struct page *page)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	pte_t entry;

	/* A page written here is this task's: its NUMA history starts over. */
	if (page)
		page_cpupid_reset_last(page);
	entry = pte_mkyoung(orig_pte);
	entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	ptep_set_access_flags(vma, fe->address, fe->pte, entry, 1);
	pte_unmap_unlock(fe->pte, fe->ptl);
}

/* Reuse of a page of a writable shared area: dirty it for writeback and
 * let the writer be throttled; drops the pte lock and the reference. */
/* The page-table lock is chosen at run time: not checked. */
static int wp_page_reuse_shared(struct fault_env *fe, pte_t orig_pte, struct page *page,
				int page_mkwrite)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct address_space *mapping;
	int dirtied;

	wp_page_reuse_entry(fe, orig_pte, page);
	if (!page_mkwrite)
		lock_page(page);
	dirtied = set_page_dirty(page);
	mapping = page_rmapping(page) ? page_mapping(page) : nullptr;
	unlock_page(page);
	put_page(page);

	if ((dirtied || page_mkwrite) && mapping)
		balance_dirty_pages_ratelimited(mapping);
	if (!page_mkwrite)
		vma_do_file_update_time(vma);
	return VMF_WRITE;
}

/* A raw frame in a writable shared area: its owner may want to know. */
/* Takes or releases fe->ptl on some paths only: not checked. */
static int wp_pfn_shared(struct fault_env *fe, pte_t orig_pte)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;

	if (vma->vm_ops && vma->vm_ops->pfn_mkwrite) {
		struct vm_fault vmf = {};
		int ret;

		vmf.page = nullptr;
		vmf.pgoff = ((fe->address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
		vmf.virtual_address = (void __user *)(fe->address & PAGE_MASK);
		vmf.flags = FF_WRITE | FF_MKWRITE;

		pte_unmap_unlock(fe->pte, fe->ptl);
		ret = vma->vm_ops->pfn_mkwrite(vma, &vmf);
		if (ret & VMF_ERROR)
			return ret;
		fe->pte = pte_offset_map_lock(vma->vm_mm, fe->pmd, fe->address, &fe->ptl);
		if (!pte_same(*fe->pte, orig_pte)) {
			pte_unmap_unlock(fe->pte, fe->ptl);
			return 0;
		}
	}
	wp_page_reuse_entry(fe, orig_pte, nullptr);
	return VMF_WRITE;
}

/* The page-table lock is chosen at run time: not checked. */
static int wp_page_shared(struct fault_env *fe, pte_t orig_pte, struct page *old_page)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	int page_mkwrite = 0;

	get_page(old_page);
	if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
		int tmp;

		pte_unmap_unlock(fe->pte, fe->ptl);
		tmp = do_page_mkwrite(vma, old_page, fe->address);
		if (unlikely(!tmp || (tmp & (VMF_ERROR | VMF_NOPAGE)))) {
			put_page(old_page);
			return tmp;
		}
		/* The entry may have changed while the owner ran. */
		if (!relock_unchanged(fe, orig_pte, old_page))
			return 0;
		page_mkwrite = 1;
	}
	return wp_page_reuse_shared(fe, orig_pte, old_page, page_mkwrite);
}

/* ------------------------------------------------------- the copy */

/* Copies a page without a descriptor from the user address itself; a
 * copy that faults leaves the new page zeroed. */
static void cow_user_page(struct page *dst, struct page *src, unsigned long va)
{
	void *kaddr = page_address(dst);

	if (src) {
		memcpy(kaddr, page_address(src), PAGE_SIZE);
		return;
	}
	pagefault_disable();
	if (__copy_from_user_inatomic(kaddr, (void __user *)(va & PAGE_MASK), PAGE_SIZE))
		memset(kaddr, 0, PAGE_SIZE);
	pagefault_enable();
}

int wp_page_copy(struct fault_env *fe, pte_t orig_pte, struct page *old_page)
{
	struct vm_area_struct *vma = fe->vma;
	struct mm_struct *mm = vma->vm_mm;
	const unsigned long mmun_start = fe->address & PAGE_MASK;
	const unsigned long mmun_end = mmun_start + PAGE_SIZE;
	struct page *new_page;
	struct mem_cgroup *memcg;
	int page_copied = 0;
	pte_t entry;

	if (unlikely(anon_vma_prepare(vma)))
		goto oom;

	if (is_zero_pfn(pte_pfn(orig_pte))) {
		new_page = alloc_page_vma(GFP_HIGHUSER_MOVABLE | __GFP_ZERO, vma, fe->address);
		if (!new_page)
			goto oom;
	} else {
		new_page = alloc_page_vma(GFP_HIGHUSER_MOVABLE, vma, fe->address);
		if (!new_page)
			goto oom;
		cow_user_page(new_page, old_page, fe->address);
	}

	if (mem_cgroup_try_charge(new_page, mm, GFP_KERNEL, &memcg, false))
		goto oom_free_new;
	__SetPageUptodate(new_page);

	mmu_notifier_invalidate_range_start(mm, mmun_start, mmun_end);

	fe->pte = pte_offset_map_lock(mm, fe->pmd, fe->address, &fe->ptl);
	if (likely(pte_same(*fe->pte, orig_pte))) {
		if (old_page) {
			if (!PageAnon(old_page)) {
				add_mm_counter_fast(mm, mm_counter_file(old_page), -1);
				add_mm_counter_fast(mm, MM_ANONPAGES, 1);
			}
		} else {
			add_mm_counter_fast(mm, MM_ANONPAGES, 1);
		}
		entry = mk_pte(new_page, vma->vm_page_prot);
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);
		/*
		 * Clear the old entry and flush it before the new one goes in:
		 * no CPU may write through the old translation once another
		 * process can decide to reuse the old page in place.
		 */
		ptep_clear_flush(vma, fe->address, fe->pte);
		mmu_notifier_invalidate_range(mm, mmun_start, mmun_end);
		page_add_new_anon_rmap(new_page, vma, fe->address, false);
		mem_cgroup_commit_charge(new_page, memcg, false, false);
		lru_cache_add_active_or_unevictable(new_page, vma);
		set_pte_at(mm, fe->address, fe->pte, entry);
		mmu_notifier_change_pte(mm, fe->address, entry);
		/* Only now: a reuse check elsewhere must see the new mapping
		 * counted before this one goes. */
		if (old_page)
			page_remove_rmap(old_page, false);

		/* The old page is the one to release. */
		new_page = old_page;
		page_copied = 1;
	} else {
		mem_cgroup_cancel_charge(new_page, memcg, false);
	}

	if (new_page)
		put_page(new_page);
	pte_unmap_unlock(fe->pte, fe->ptl);
	mmu_notifier_invalidate_range_end(mm, mmun_start, mmun_end);

	if (old_page) {
		/* A locked area keeps only its copy locked. */
		if (page_copied && (vma->vm_flags & VM_LOCKED)) {
			lock_page(old_page);
			if (PageMlocked(old_page))
				munlock_vma_page(old_page);
			unlock_page(old_page);
		}
		put_page(old_page);
	}
	return page_copied ? VMF_WRITE : 0;

oom_free_new:
	put_page(new_page);
oom:
	if (old_page)
		put_page(old_page);
	return VMF_OOM;
}

/* ------------------------------------------------------- write faults */

/* The page-table lock is chosen at run time: not checked. */
int do_wp_page(struct fault_env *fe, pte_t orig_pte)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct page *old_page;

	old_page = vm_normal_page(vma, fe->address, orig_pte);
	if (!old_page) {
		/* A raw frame, or the zero page. */
		if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
			return wp_pfn_shared(fe, orig_pte);
		pte_unmap_unlock(fe->pte, fe->ptl);
		return wp_page_copy(fe, orig_pte, old_page);
	}

	if (PageAnon(old_page) && !PageKsm(old_page)) {
		int total_mapcount;

		if (!trylock_page(old_page)) {
			get_page(old_page);
			pte_unmap_unlock(fe->pte, fe->ptl);
			lock_page(old_page);
			if (!relock_unchanged(fe, orig_pte, old_page))
				return 0;
			put_page(old_page);
		}
		if (reuse_swap_page(old_page, &total_mapcount)) {
			/* The only mapping left: the page becomes this area's
			 * own, so that walks need not search the family. */
			if (total_mapcount == 1)
				page_move_anon_rmap(old_page, vma);
			unlock_page(old_page);
			wp_page_reuse_entry(fe, orig_pte, old_page);
			return VMF_WRITE;
		}
		unlock_page(old_page);
	} else if (unlikely((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))) {
		return wp_page_shared(fe, orig_pte, old_page);
	}

	/* File pages of private mappings, merged pages, shared anonymous pages. */
	get_page(old_page);
	pte_unmap_unlock(fe->pte, fe->ptl);
	return wp_page_copy(fe, orig_pte, old_page);
}

/* ------------------------------------------------------- swap-in */

/* Takes or releases fe->ptl on some paths only: not checked. */
int do_swap_page(struct fault_env *fe, pte_t orig_pte)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct page *page, *swapcache;
	struct mem_cgroup *memcg;
	swp_entry_t entry;
	pte_t pte;
	int locked;
	int exclusive = 0;
	int ret = 0;

	entry = pte_to_swp_entry(orig_pte);
	if (unlikely(non_swap_entry(entry))) {
		if (is_migration_entry(entry)) {
			migration_entry_wait(vma->vm_mm, fe->pmd, fe->address);
		} else if (is_hwpoison_entry(entry)) {
			ret = VMF_HWPOISON;
		} else {
			print_bad_pte(vma, fe->address, orig_pte, nullptr);
			ret = VMF_SIGBUS;
		}
		return ret;
	}

	delayacct_set_flag(DELAYACCT_PF_SWAPIN);
	page = lookup_swap_cache(entry);
	if (!page) {
		page = swapin_readahead(entry, GFP_HIGHUSER_MOVABLE, vma, fe->address);
		if (!page) {
			/* Unless another thread resolved it meanwhile. */
			fe->pte = pte_offset_map_lock(vma->vm_mm, fe->pmd, fe->address, &fe->ptl);
			if (likely(pte_same(*fe->pte, orig_pte)))
				ret = VMF_OOM;
			delayacct_clear_flag(DELAYACCT_PF_SWAPIN);
			pte_unmap_unlock(fe->pte, fe->ptl);
			return ret;
		}
		ret = VMF_MAJOR;
		count_vm_event(PGMAJFAULT);
		mem_cgroup_count_vm_event(vma->vm_mm, PGMAJFAULT);
	} else if (PageHWPoison(page)) {
		delayacct_clear_flag(DELAYACCT_PF_SWAPIN);
		put_page(page);
		return VMF_HWPOISON;
	}

	swapcache = page;
	locked = lock_page_or_retry(page, vma->vm_mm, fe->flags);
	delayacct_clear_flag(DELAYACCT_PF_SWAPIN);
	if (!locked) {
		put_page(swapcache);
		return ret | VMF_RETRY;
	}

	/* Swapoff or a reuse of the slot raced with us: fault again. */
	if (unlikely(!PageSwapCache(page) || page_private(page) != entry.val))
		goto out_page;

	page = ksm_might_need_to_copy(page, vma, fe->address);
	if (unlikely(!page)) {
		ret = VMF_OOM;
		page = swapcache;
		goto out_page;
	}

	if (mem_cgroup_try_charge(page, vma->vm_mm, GFP_KERNEL, &memcg, false)) {
		ret = VMF_OOM;
		goto out_page;
	}

	fe->pte = pte_offset_map_lock(vma->vm_mm, fe->pmd, fe->address, &fe->ptl);
	if (unlikely(!pte_same(*fe->pte, orig_pte)))
		goto out_nomap;
	if (unlikely(!PageUptodate(page))) {
		ret = VMF_SIGBUS;
		goto out_nomap;
	}

	add_mm_counter_fast(vma->vm_mm, MM_ANONPAGES, 1);
	add_mm_counter_fast(vma->vm_mm, MM_SWAPENTS, -1);
	pte = mk_pte(page, vma->vm_page_prot);
	if ((fe->flags & FF_WRITE) && reuse_swap_page(page, nullptr)) {
		pte = maybe_mkwrite(pte_mkdirty(pte), vma);
		fe->flags &= ~FF_WRITE;
		ret |= VMF_WRITE;
		exclusive = RMAP_EXCLUSIVE;
	}
	if (pte_swp_soft_dirty(orig_pte))
		pte = pte_mksoft_dirty(pte);
	set_pte_at(vma->vm_mm, fe->address, fe->pte, pte);
	if (page == swapcache) {
		do_page_add_anon_rmap(page, vma, fe->address, exclusive);
		mem_cgroup_commit_charge(page, memcg, true, false);
		activate_page(page);
	} else {
		/* A private copy of a merged page. */
		page_add_new_anon_rmap(page, vma, fe->address, false);
		mem_cgroup_commit_charge(page, memcg, false, false);
		lru_cache_add_active_or_unevictable(page, vma);
	}

	swap_free(entry);
	if (mem_cgroup_swap_full(page) || (vma->vm_flags & VM_LOCKED) || PageMlocked(page))
		try_to_free_swap(page);
	unlock_page(page);
	if (page != swapcache) {
		/* Held locked until the slot's reference was dropped, so that
		 * nothing could reuse the slot while the copy was made. */
		unlock_page(swapcache);
		put_page(swapcache);
	}

	if (fe->flags & FF_WRITE) {
		ret |= do_wp_page(fe, pte);
		if (ret & VMF_ERROR)
			ret &= VMF_ERROR;
		return ret;
	}
	pte_unmap_unlock(fe->pte, fe->ptl);
	return ret;

out_nomap:
	mem_cgroup_cancel_charge(page, memcg, false);
	pte_unmap_unlock(fe->pte, fe->ptl);
out_page:
	unlock_page(page);
	put_page(page);
	if (page != swapcache) {
		unlock_page(swapcache);
		put_page(swapcache);
	}
	return ret;
}

KOVRA_END_DECLS
