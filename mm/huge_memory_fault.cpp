/* Faults on huge pmd entries: the first fault of an anonymous 2 MiB range,
 * write faults on a shared or zero huge entry, accessed-bit updates, NUMA
 * hinting, and the mapping of a shared-memory huge page with one entry.
 *
 * Long work (allocating, zeroing, copying) runs without the pmd lock;
 * every handler then retakes the lock and checks that the entry is still
 * the one it started from, undoing its work otherwise. */
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/gfp.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/rmap.h>
#include <kovra/swap.h>
#include <kovra/slab.h>
#include <kovra/memcontrol.h>
#include <kovra/mempolicy.h>
#include <kovra/memory_remap.h>
#include <kovra/mmu_notifier.h>
#include <kovra/userfaultfd_k.h>
#include <kovra/pagemap.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/string.h>
#include <kovra/mmzone.h>
#include <kovra/vmstat.h>
#include <kovra/migrate.h>
#include <asm/pgtable.h>
#include <asm/pgalloc.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

pmd_t maybe_pmd_mkwrite(pmd_t pmd, struct vm_area_struct *vma)
{
	if (likely(vma->vm_flags & VM_WRITE))
		pmd = pmd_mkwrite(pmd);
	return pmd;
}

pmd_t mk_huge_pmd(struct page *page, pgprot_t prot)
{
	return pmd_mkhuge(pfn_pmd(page_to_pfn(page), prot));
}

/* A fresh private huge entry: dirty, so that reclaim never takes the
 * zeroed or copied contents for clean ones. */
static pmd_t mk_anon_huge_pmd(struct page *page, struct vm_area_struct *vma)
{
	return maybe_pmd_mkwrite(pmd_mkdirty(mk_huge_pmd(page, vma->vm_page_prot)), vma);
}

static bool pmd_same(pmd_t a, pmd_t b)
{
	return pmd_val(a) == pmd_val(b);
}

int do_huge_pmd_anonymous_page(struct fault_env *fe)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct mm_struct *mm = vma->vm_mm;
	unsigned long haddr = fe->address & HPAGE_PMD_MASK;
	struct mem_cgroup *memcg;
	struct page *page, *pgtable;
	gfp_t gfp;

	if (haddr < vma->vm_start || haddr + HPAGE_PMD_SIZE > vma->vm_end)
		return VMF_FALLBACK;
	if (unlikely(anon_vma_prepare(vma)))
		return VMF_OOM;
	if (!test_bit(MMF_VM_HUGEPAGE, &mm->flags) && transparent_hugepage_wanted(vma) &&
	    unlikely(__khugepaged_enter(mm)))
		return VMF_OOM;

	if (!(fe->flags & FF_WRITE) &&
	    test_bit(TRANSPARENT_HUGEPAGE_USE_ZERO_PAGE_FLAG, &transparent_hugepage_flags)) {
		struct page *zero_page;
		int ret = 0;

		pgtable = pte_alloc_one(mm, haddr);
		if (unlikely(!pgtable))
			return VMF_OOM;
		zero_page = mm_get_huge_zero_page(mm);
		if (unlikely(!zero_page)) {
			pte_free(mm, pgtable);
			count_vm_event(THP_FAULT_FALLBACK);
			return VMF_FALLBACK;
		}
		fe->ptl = pmd_lockptr(mm, fe->pmd);
		spin_lock(fe->ptl);
		if (!pmd_none(*fe->pmd)) {
			spin_unlock(fe->ptl);
			pte_free(mm, pgtable);
			return 0;
		}
		if (vma->vm_flags & VM_UFFD_MISSING) {
			spin_unlock(fe->ptl);
			pte_free(mm, pgtable);
			return handle_userfault(fe, VM_UFFD_MISSING);
		}
		set_huge_zero_page(pgtable, mm, vma, haddr, fe->pmd, zero_page);
		spin_unlock(fe->ptl);
		return ret;
	}

	gfp = alloc_hugepage_direct_gfpmask(vma);
	page = alloc_pages_vma(gfp, HPAGE_PMD_ORDER, vma, haddr, numa_node_id(), true);
	if (unlikely(!page)) {
		count_vm_event(THP_FAULT_FALLBACK);
		return VMF_FALLBACK;
	}
	prep_transhuge_page(page);
	if (mem_cgroup_try_charge(page, mm, gfp, &memcg, true)) {
		put_page(page);
		count_vm_event(THP_FAULT_FALLBACK);
		return VMF_FALLBACK;
	}
	pgtable = pte_alloc_one(mm, haddr);
	if (unlikely(!pgtable)) {
		mem_cgroup_cancel_charge(page, memcg, true);
		put_page(page);
		return VMF_OOM;
	}
	clear_huge_page(page, haddr, HPAGE_PMD_NR);
	/* The zeroes are visible before any entry maps the page. */
	__SetPageUptodate(page);

	fe->ptl = pmd_lockptr(mm, fe->pmd);
	spin_lock(fe->ptl);
	if (unlikely(!pmd_none(*fe->pmd))) {
		spin_unlock(fe->ptl);
		mem_cgroup_cancel_charge(page, memcg, true);
		put_page(page);
		pte_free(mm, pgtable);
		return 0;
	}
	if (vma->vm_flags & VM_UFFD_MISSING) {
		spin_unlock(fe->ptl);
		mem_cgroup_cancel_charge(page, memcg, true);
		put_page(page);
		pte_free(mm, pgtable);
		return handle_userfault(fe, VM_UFFD_MISSING);
	}
	pmd_t entry = mk_anon_huge_pmd(page, vma);

	page_add_new_anon_rmap(page, vma, haddr, true);
	mem_cgroup_commit_charge(page, memcg, false, true);
	lru_cache_add_active_or_unevictable(page, vma);
	pgtable_trans_huge_deposit(mm, fe->pmd, pgtable);
	set_pmd(fe->pmd, entry);
	add_mm_counter(mm, MM_ANONPAGES, HPAGE_PMD_NR);
	mm->nr_ptes.inc_relaxed();
	spin_unlock(fe->ptl);
	count_vm_event(THP_FAULT_ALLOC);
	return 0;
}

void huge_pmd_set_accessed(struct fault_env *fe, pmd_t orig_pmd)
	__no_thread_safety_analysis
{
	bool write = fe->flags & FF_WRITE;
	unsigned long haddr = fe->address & HPAGE_PMD_MASK;
	pmd_t entry;

	fe->ptl = pmd_lockptr(fe->vma->vm_mm, fe->pmd);
	spin_lock(fe->ptl);
	if (unlikely(!pmd_same(*fe->pmd, orig_pmd)))
		goto unlock;
	entry = pmd_mkyoung(orig_pmd);
	if (write)
		entry = pmd_mkdirty(entry);
	/* A read stores nothing: the processor set Accessed itself. */
	pmdp_set_access_flags(fe->vma, haddr, fe->pmd, entry, write);
unlock:
	spin_unlock(fe->ptl);
}

/* The base-page copy of a huge page shared after fork when no new huge
 * page can be had: 512 private pages replace the huge entry. */
static int do_huge_pmd_wp_page_fallback(struct fault_env *fe, pmd_t orig_pmd, struct page *page)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct mm_struct *mm = vma->vm_mm;
	unsigned long haddr = fe->address & HPAGE_PMD_MASK;
	struct page **pages;
	struct page *pgtable;
	int i, ret = 0;

	pages = (struct page **)kmalloc(sizeof(struct page *) * HPAGE_PMD_NR, GFP_KERNEL);
	if (unlikely(!pages))
		return VMF_OOM;

	for (i = 0; i < HPAGE_PMD_NR; i++) {
		struct mem_cgroup *memcg;

		pages[i] = alloc_pages_vma(GFP_HIGHUSER_MOVABLE | __GFP_OTHER_NODE, 0, vma,
					   fe->address, page_to_nid(page), false);
		if (unlikely(!pages[i] ||
			     mem_cgroup_try_charge(pages[i], mm, GFP_KERNEL, &memcg, false))) {
			if (pages[i])
				put_page(pages[i]);
			while (--i >= 0) {
				memcg = (struct mem_cgroup *)page_private(pages[i]);
				set_page_private(pages[i], 0);
				mem_cgroup_cancel_charge(pages[i], memcg, false);
				put_page(pages[i]);
			}
			kfree(pages);
			return VMF_OOM;
		}
		set_page_private(pages[i], (unsigned long)memcg);
	}

	for (i = 0; i < HPAGE_PMD_NR; i++) {
		copy_page(page_address(pages[i]), page_address(page + i));
		__SetPageUptodate(pages[i]);
		cond_resched();
	}

	mmu_notifier_invalidate_range_start(mm, haddr, haddr + HPAGE_PMD_SIZE);
	fe->ptl = pmd_lockptr(mm, fe->pmd);
	spin_lock(fe->ptl);
	if (unlikely(!pmd_same(*fe->pmd, orig_pmd)))
		goto out_free_pages;

	pmdp_huge_clear_flush(vma, haddr, fe->pmd);
	mmu_notifier_invalidate_range(mm, haddr, haddr + HPAGE_PMD_SIZE);
	pgtable = pgtable_trans_huge_withdraw(mm, fe->pmd);
	for (i = 0; i < HPAGE_PMD_NR; i++) {
		unsigned long addr = haddr + i * PAGE_SIZE;
		struct mem_cgroup *memcg = (struct mem_cgroup *)page_private(pages[i]);
		pte_t *pte = (pte_t *)page_address(pgtable) + pte_index(addr);
		pte_t entry = maybe_mkwrite(pte_mkdirty(mk_pte(pages[i], vma->vm_page_prot)), vma);

		set_page_private(pages[i], 0);
		page_add_new_anon_rmap(pages[i], vma, addr, false);
		mem_cgroup_commit_charge(pages[i], memcg, false, false);
		lru_cache_add_active_or_unevictable(pages[i], vma);
		BUG_ON(!pte_none(*pte));
		set_pte(pte, entry);
	}
	kfree(pages);

	/* The table becomes reachable only once all 512 entries are in it. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	pmd_populate(fe->pmd, pgtable);
	page_remove_rmap(page, true);
	spin_unlock(fe->ptl);
	mmu_notifier_invalidate_range_end(mm, haddr, haddr + HPAGE_PMD_SIZE);

	ret |= VMF_WRITE;
	put_page(page);
	return ret;

out_free_pages:
	spin_unlock(fe->ptl);
	mmu_notifier_invalidate_range_end(mm, haddr, haddr + HPAGE_PMD_SIZE);
	for (i = 0; i < HPAGE_PMD_NR; i++) {
		struct mem_cgroup *memcg = (struct mem_cgroup *)page_private(pages[i]);

		set_page_private(pages[i], 0);
		mem_cgroup_cancel_charge(pages[i], memcg, false);
		put_page(pages[i]);
	}
	kfree(pages);
	return ret;
}

int do_huge_pmd_wp_page(struct fault_env *fe, pmd_t orig_pmd)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct mm_struct *mm = vma->vm_mm;
	unsigned long haddr = fe->address & HPAGE_PMD_MASK;
	struct page *page = nullptr, *new_page;
	struct mem_cgroup *memcg;
	gfp_t huge_gfp = 0;
	int ret = 0;

	fe->ptl = pmd_lockptr(mm, fe->pmd);
	if (!is_huge_zero_pmd(orig_pmd)) {
		spin_lock(fe->ptl);
		if (unlikely(!pmd_same(*fe->pmd, orig_pmd)))
			goto out_unlock;
		page = pmd_page(orig_pmd);
		/* Nothing else maps any part of it: write to it in place. */
		if (page_trans_huge_mapcount(page, nullptr) == 1) {
			pmd_t entry = maybe_pmd_mkwrite(pmd_mkdirty(pmd_mkyoung(orig_pmd)), vma);

			pmdp_set_access_flags(vma, haddr, fe->pmd, entry, 1);
			ret |= VMF_WRITE;
			goto out_unlock;
		}
		get_page(page);
		spin_unlock(fe->ptl);
	}

	if (transparent_hugepage_enabled(vma)) {
		huge_gfp = alloc_hugepage_direct_gfpmask(vma);
		new_page = alloc_pages_vma(huge_gfp, HPAGE_PMD_ORDER, vma, haddr, numa_node_id(),
					   true);
	} else {
		new_page = nullptr;
	}

	if (unlikely(!new_page)) {
		if (!page) {
			split_huge_pmd(vma, fe->pmd, fe->address);
			ret |= VMF_FALLBACK;
		} else {
			ret = do_huge_pmd_wp_page_fallback(fe, orig_pmd, page);
			if (ret & VMF_OOM) {
				split_huge_pmd(vma, fe->pmd, fe->address);
				ret |= VMF_FALLBACK;
			}
			put_page(page);
		}
		count_vm_event(THP_FAULT_FALLBACK);
		return ret;
	}

	prep_transhuge_page(new_page);
	if (unlikely(mem_cgroup_try_charge(new_page, mm, huge_gfp, &memcg, true))) {
		put_page(new_page);
		split_huge_pmd(vma, fe->pmd, fe->address);
		if (page)
			put_page(page);
		count_vm_event(THP_FAULT_FALLBACK);
		return VMF_FALLBACK;
	}

	count_vm_event(THP_FAULT_ALLOC);
	if (!page)
		clear_huge_page(new_page, haddr, HPAGE_PMD_NR);
	else
		copy_user_huge_page(new_page, page, haddr, vma, HPAGE_PMD_NR);
	__SetPageUptodate(new_page);

	mmu_notifier_invalidate_range_start(mm, haddr, haddr + HPAGE_PMD_SIZE);
	spin_lock(fe->ptl);
	if (page)
		put_page(page);
	if (unlikely(!pmd_same(*fe->pmd, orig_pmd))) {
		spin_unlock(fe->ptl);
		mem_cgroup_cancel_charge(new_page, memcg, true);
		put_page(new_page);
		goto out_mn;
	} else {
		pmd_t entry = mk_anon_huge_pmd(new_page, vma);

		pmdp_huge_clear_flush(vma, haddr, fe->pmd);
		mmu_notifier_invalidate_range(mm, haddr, haddr + HPAGE_PMD_SIZE);
		page_add_new_anon_rmap(new_page, vma, haddr, true);
		mem_cgroup_commit_charge(new_page, memcg, false, true);
		lru_cache_add_active_or_unevictable(new_page, vma);
		set_pmd(fe->pmd, entry);
		if (!page) {
			add_mm_counter(mm, MM_ANONPAGES, HPAGE_PMD_NR);
		} else {
			page_remove_rmap(page, true);
			put_page(page);
		}
		ret |= VMF_WRITE;
	}
	spin_unlock(fe->ptl);
out_mn:
	mmu_notifier_invalidate_range_end(mm, haddr, haddr + HPAGE_PMD_SIZE);
	return ret;
out_unlock:
	spin_unlock(fe->ptl);
	return ret;
}

int do_huge_pmd_numa_page(struct fault_env *fe, pmd_t pmd)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct anon_vma *anon_vma = nullptr;
	unsigned long haddr = fe->address & HPAGE_PMD_MASK;
	int page_nid = -1, this_nid = numa_node_id();
	int target_nid, last_cpupid = -1;
	bool page_locked, migrated = false, was_writable;
	struct page *page;
	int flags = 0;

	fe->ptl = pmd_lockptr(vma->vm_mm, fe->pmd);
	spin_lock(fe->ptl);
	if (unlikely(!pmd_same(pmd, *fe->pmd)))
		goto out_unlock;

	page = pmd_page(pmd);
	if (PageLocked(page)) {
		/* A migration of it is under way: wait for its end, with a
		 * reference so that the page cannot go meanwhile. */
		if (!get_page_unless_zero(page))
			goto out_unlock;
		spin_unlock(fe->ptl);
		wait_on_page_locked(page);
		put_page(page);
		goto out;
	}

	BUG_ON(is_huge_zero_page(page));
	page_nid = page_to_nid(page);
	last_cpupid = page_cpupid_last(page);
	count_vm_event(NUMA_HINT_FAULTS);
	if (page_nid == this_nid) {
		count_vm_event(NUMA_HINT_FAULTS_LOCAL);
		flags |= TNF_FAULT_LOCAL;
	}
	if (!pmd_write(pmd))
		flags |= TNF_NO_GROUP;

	page_locked = trylock_page(page);
	target_nid = mpol_misplaced(page, vma, haddr);
	if (target_nid == -1) {
		if (page_locked)
			goto clear_pmdnuma;
	}
	if (!page_locked) {
		page_nid = -1;
		if (!get_page_unless_zero(page))
			goto out_unlock;
		spin_unlock(fe->ptl);
		wait_on_page_locked(page);
		put_page(page);
		goto out;
	}

	get_page(page);
	spin_unlock(fe->ptl);
	anon_vma = page_lock_anon_vma_read(page);
	spin_lock(fe->ptl);
	if (unlikely(!pmd_same(pmd, *fe->pmd))) {
		unlock_page(page);
		put_page(page);
		page_nid = -1;
		goto out_unlock;
	}
	if (unlikely(!anon_vma)) {
		put_page(page);
		page_nid = -1;
		goto clear_pmdnuma;
	}
	/* The migration takes the locked page and the caller's reference
	 * and restores the entry itself. */
	spin_unlock(fe->ptl);
	migrated = migrate_misplaced_transhuge_page(vma->vm_mm, vma, fe->pmd, pmd, fe->address, page,
						    target_nid);
	if (migrated) {
		flags |= TNF_MIGRATED;
		page_nid = target_nid;
	} else {
		flags |= TNF_MIGRATE_FAIL;
	}
	goto out;

clear_pmdnuma:
	BUG_ON(!PageLocked(page));
	was_writable = pmd_write(pmd);
	pmd = pmd_modify(pmd, vma->vm_page_prot);
	pmd = pmd_mkyoung(pmd);
	if (was_writable)
		pmd = pmd_mkwrite(pmd);
	set_pmd(fe->pmd, pmd);
	unlock_page(page);
out_unlock:
	spin_unlock(fe->ptl);
out:
	if (anon_vma)
		page_unlock_anon_vma_read(anon_vma);
	if (page_nid != -1)
		task_numa_fault(last_cpupid, page_nid, HPAGE_PMD_NR,
				flags | (migrated ? TNF_MIGRATED : 0));
	return 0;
}

int do_set_pmd(struct fault_env *fe, struct page *page)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	bool write = fe->flags & FF_WRITE;
	unsigned long haddr = fe->address & HPAGE_PMD_MASK;
	pmd_t entry;
	int ret = VMF_FALLBACK;

	/* The file's 2 MiB blocks must fall on 2 MiB blocks of the area. */
	if (((vma->vm_start >> PAGE_SHIFT) & (HPAGE_PMD_NR - 1)) !=
	    (vma->vm_pgoff & (HPAGE_PMD_NR - 1)))
		return VMF_FALLBACK;
	if (haddr < vma->vm_start || haddr + HPAGE_PMD_SIZE > vma->vm_end)
		return VMF_FALLBACK;
	page = compound_head(page);
	if (!PageTransHuge(page) || compound_order(page) != HPAGE_PMD_ORDER)
		return VMF_FALLBACK;

	fe->ptl = pmd_lockptr(vma->vm_mm, fe->pmd);
	spin_lock(fe->ptl);
	if (unlikely(!pmd_none(*fe->pmd)))
		goto out;
	entry = mk_huge_pmd(page, vma->vm_page_prot);
	if (write)
		entry = maybe_pmd_mkwrite(pmd_mkdirty(entry), vma);
	add_mm_counter(vma->vm_mm, MM_FILEPAGES, HPAGE_PMD_NR);
	page_add_file_rmap(page, true);
	set_pmd(fe->pmd, entry);
	ret = 0;
	count_vm_event(THP_FILE_MAPPED);
out:
	spin_unlock(fe->ptl);
	return ret;
}

KOVRA_END_DECLS
