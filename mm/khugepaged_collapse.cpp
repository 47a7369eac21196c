/* khugepaged's collapse of anonymous ranges: the scan of one 2 MiB range
 * under mmap_sem held for reading, and the collapse that copies its base
 * pages into a new huge page and installs one huge entry.
 *
 * The collapse allocates and charges before it takes mmap_sem for writing,
 * then takes the range out of the page tables (clearing the pmd with a TLB
 * flush, which also shuts out lock-free page pinning) before it isolates
 * the base pages.  Until the isolation succeeds nothing is changed: a
 * failure puts the page table back as it was. */
#include <kovra/khugepaged.h>
#include <kovra/huge_mm.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/sched_mm.h>
#include <kovra/sched.h>
#include <kovra/gfp.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/rmap.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <kovra/pagemap.h>
#include <kovra/highmem.h>
#include <kovra/string.h>
#include <kovra/memcontrol.h>
#include <kovra/mmu_notifier.h>
#include <kovra/rwsem.h>
#include <kovra/vmstat.h>
#include <kovra/trace_events.h>
#include <asm/pgtable.h>
#include <asm/pgalloc.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

/* The area takes user-fault events for missing pages or write protection:
 * its handler must see every empty entry itself. */
static bool userfaultfd_armed(struct vm_area_struct *vma)
{
	return vma->vm_flags & (VM_UFFD_MISSING | VM_UFFD_WP);
}

static bool is_none_or_zero(pte_t pteval)
{
	return pte_none(pteval) || (pte_present(pteval) && is_zero_pfn(pte_pfn(pteval)));
}

/* The references a mapped anonymous page has when nothing else holds it:
 * the mapping's, and the swap cache's. */
static bool page_count_ok(struct page *page)
{
	return page_count(page) == 1 + (PageSwapCache(page) ? 1 : 0);
}

static bool pte_referenced(struct mm_struct *mm, unsigned long address, pte_t pteval,
			   struct page *page)
{
	return pte_young(pteval) || PageReferenced(page) || mmu_notifier_test_young(mm, address);
}

int hugepage_vma_revalidate(struct mm_struct *mm, unsigned long address,
			    struct vm_area_struct **vmap)
{
	struct vm_area_struct *vma;
	unsigned long hstart, hend;

	if (unlikely(mm->mm_users.read() == 0))
		return SCAN_ANY_PROCESS;
	*vmap = vma = find_vma(mm, address);
	if (!vma)
		return SCAN_VMA_NULL;
	hstart = (vma->vm_start + ~HPAGE_PMD_MASK) & HPAGE_PMD_MASK;
	hend = vma->vm_end & HPAGE_PMD_MASK;
	if (address < hstart || address + HPAGE_PMD_SIZE > hend)
		return SCAN_ADDRESS_RANGE;
	if (!hugepage_vma_check(vma))
		return SCAN_VMA_CHECK;
	return 0;
}

static void release_pte_page(struct page *page)
{
	dec_node_page_state(page, NR_ISOLATED_ANON);
	unlock_page(page);
	putback_lru_page(page);
}

static void release_pte_pages(pte_t *pte, pte_t *_pte)
{
	while (--_pte >= pte) {
		pte_t pteval = *_pte;

		if (!is_none_or_zero(pteval))
			release_pte_page(pfn_to_page(pte_pfn(pteval)));
	}
}

static int __collapse_huge_page_isolate(struct vm_area_struct *vma, unsigned long address,
					pte_t *pte, int *resultp)
{
	struct page *page = nullptr;
	pte_t *_pte;
	int none_or_zero = 0, result = 0, referenced = 0;
	bool writable = false;

	for (_pte = pte; _pte < pte + HPAGE_PMD_NR; _pte++, address += PAGE_SIZE) {
		pte_t pteval = *_pte;

		if (is_none_or_zero(pteval)) {
			if (!userfaultfd_armed(vma) &&
			    ++none_or_zero <= (int)READ_ONCE(khugepaged_max_ptes_none))
				continue;
			result = SCAN_EXCEED_NONE_PTE;
			goto out;
		}
		if (!pte_present(pteval)) {
			result = SCAN_PTE_NON_PRESENT;
			goto out;
		}
		page = vm_normal_page(vma, address, pteval);
		if (unlikely(!page)) {
			result = SCAN_PAGE_NULL;
			goto out;
		}
		/* Someone else working on the page: never wait for it. */
		if (!trylock_page(page)) {
			result = SCAN_PAGE_LOCK;
			goto out;
		}
		if (!page_count_ok(page)) {
			unlock_page(page);
			result = SCAN_PAGE_COUNT;
			goto out;
		}
		if (pte_write(pteval)) {
			writable = true;
		} else if (PageSwapCache(page) && !reuse_swap_page(page, nullptr)) {
			unlock_page(page);
			result = SCAN_SWAP_CACHE_PAGE;
			goto out;
		}
		if (isolate_lru_page(page)) {
			unlock_page(page);
			result = SCAN_DEL_PAGE_LRU;
			goto out;
		}
		inc_node_page_state(page, NR_ISOLATED_ANON);
		if (pte_referenced(vma->vm_mm, address, pteval, page))
			referenced++;
	}
	if (likely(writable)) {
		if (likely(referenced)) {
			*resultp = SCAN_SUCCEED;
			trace_mm_collapse_huge_page_isolate(page, none_or_zero, referenced, writable,
							    SCAN_SUCCEED);
			return 1;
		}
		result = SCAN_FAIL;
	} else {
		result = SCAN_PAGE_RO;
	}
out:
	release_pte_pages(pte, _pte);
	*resultp = result;
	trace_mm_collapse_huge_page_isolate(page, none_or_zero, referenced, writable, result);
	return 0;
}

static void __collapse_huge_page_copy(pte_t *pte, struct page *page, struct vm_area_struct *vma,
				      unsigned long address, spinlock_t *ptl)
	__no_thread_safety_analysis
{
	pte_t *_pte;

	for (_pte = pte; _pte < pte + HPAGE_PMD_NR; _pte++, page++, address += PAGE_SIZE) {
		pte_t pteval = *_pte;
		struct page *src_page;

		if (is_none_or_zero(pteval)) {
			clear_highpage(page);
			add_mm_counter(vma->vm_mm, MM_ANONPAGES, 1);
			if (!pte_none(pteval)) {
				/* The zero page holds no reference of ours. */
				spin_lock(ptl);
				pte_clear(_pte);
				spin_unlock(ptl);
			}
			continue;
		}
		src_page = pfn_to_page(pte_pfn(pteval));
		copy_page(page_address(page), page_address(src_page));
		release_pte_page(src_page);
		spin_lock(ptl);
		pte_clear(_pte);
		page_remove_rmap(src_page, false);
		spin_unlock(ptl);
		free_page_and_swap_cache(src_page);
	}
}

/* Brings the swapped-out entries of the range back: false ends the
 * collapse.  mmap_sem is held for reading on return when true, and
 * released when false. */
static bool __collapse_huge_page_swapin(struct mm_struct *mm, struct vm_area_struct *vma,
					unsigned long address, pmd_t *pmd, int referenced)
	__no_thread_safety_analysis
{
	int swapped_in = 0, ret = 0;
	struct fault_env fe = {
		.vma = vma,
		.address = address,
		.flags = FF_ALLOW_RETRY,
		.pmd = pmd,
		.pte = nullptr,
		.ptl = nullptr,
		.prealloc_pte = nullptr,
	};

	/* A range used this little is not worth the copy. */
	if (referenced < HPAGE_PMD_NR / 2) {
		trace_mm_collapse_huge_page_swapin(mm, swapped_in, referenced, 0);
		up_read(&mm->mmap_sem);
		return false;
	}
	fe.pte = pte_offset_map(pmd, address);
	for (; fe.address < address + HPAGE_PMD_NR * PAGE_SIZE; fe.pte++, fe.address += PAGE_SIZE) {
		pte_t pteval = *fe.pte;

		if (pte_none(pteval) || pte_present(pteval))
			continue;
		swapped_in++;
		ret = do_swap_page(&fe, pteval);

		if (ret & VMF_RETRY) {
			/* mmap_sem was dropped: the area and the table may be
			 * gone. */
			down_read(&mm->mmap_sem);
			if (hugepage_vma_revalidate(mm, address, &fe.vma) ||
			    mm_find_pmd(mm, address) != pmd) {
				trace_mm_collapse_huge_page_swapin(mm, swapped_in, referenced, 0);
				up_read(&mm->mmap_sem);
				return false;
			}
		}
		if (ret & VMF_ERROR) {
			trace_mm_collapse_huge_page_swapin(mm, swapped_in, referenced, 0);
			up_read(&mm->mmap_sem);
			return false;
		}
		/* The swap fault unmapped the table. */
		fe.pte = pte_offset_map(pmd, fe.address);
	}
	trace_mm_collapse_huge_page_swapin(mm, swapped_in, referenced, 1);
	return true;
}

static void collapse_huge_page(struct mm_struct *mm, unsigned long address, struct page **hpage,
			       int node, int referenced)
	__no_thread_safety_analysis
{
	pmd_t *pmd, _pmd, entry;
	pte_t *pte;
	struct page *pgtable;
	struct page *new_page;
	spinlock_t *pmd_ptl, *pte_ptl;
	int isolated = 0, result = 0;
	struct mem_cgroup *memcg;
	struct vm_area_struct *vma;
	gfp_t gfp = khugepaged_gfp();

	/* The allocation may reclaim and compact: not under mmap_sem. */
	up_read(&mm->mmap_sem);
	new_page = khugepaged_alloc_page(hpage, gfp, node);
	if (!new_page) {
		result = SCAN_ALLOC_HUGE_PAGE_FAIL;
		goto out_nolock;
	}
	if (unlikely(mem_cgroup_try_charge(new_page, mm, gfp, &memcg, true))) {
		result = SCAN_CGROUP_CHARGE_FAIL;
		goto out_nolock;
	}

	down_read(&mm->mmap_sem);
	result = hugepage_vma_revalidate(mm, address, &vma);
	if (result) {
		mem_cgroup_cancel_charge(new_page, memcg, true);
		up_read(&mm->mmap_sem);
		goto out_nolock;
	}
	pmd = mm_find_pmd(mm, address);
	if (!pmd) {
		result = SCAN_PMD_NULL;
		mem_cgroup_cancel_charge(new_page, memcg, true);
		up_read(&mm->mmap_sem);
		goto out_nolock;
	}
	if (!__collapse_huge_page_swapin(mm, vma, address, pmd, referenced)) {
		result = SCAN_FAIL;
		mem_cgroup_cancel_charge(new_page, memcg, true);
		goto out_nolock;
	}
	up_read(&mm->mmap_sem);

	/* Page faults and every other change of the page tables wait. */
	down_write(&mm->mmap_sem);
	result = hugepage_vma_revalidate(mm, address, &vma);
	if (result)
		goto out;
	/* The same table is still there (its entry's accessed bit may have
	 * changed meanwhile: the value is not compared). */
	if (mm_find_pmd(mm, address) != pmd) {
		result = SCAN_FAIL;
		goto out;
	}

	anon_vma_lock_write(vma->anon_vma);

	pte = pte_offset_map(pmd, address);
	pte_ptl = pte_lockptr(mm, pmd);

	mmu_notifier_invalidate_range_start(mm, address, address + HPAGE_PMD_SIZE);
	pmd_ptl = pmd_lockptr(mm, pmd);
	spin_lock(pmd_ptl);
	/* Lock-free walkers (fast user-page pinning) see nothing from here. */
	_pmd = pmdp_collapse_flush(vma, address, pmd);
	spin_unlock(pmd_ptl);
	mmu_notifier_invalidate_range_end(mm, address, address + HPAGE_PMD_SIZE);

	spin_lock(pte_ptl);
	isolated = __collapse_huge_page_isolate(vma, address, pte, &result);
	spin_unlock(pte_ptl);

	if (unlikely(!isolated)) {
		spin_lock(pmd_ptl);
		BUG_ON(!pmd_none(*pmd));
		/* The old table goes back as it was. */
		pmd_populate(pmd, pmd_page(_pmd));
		spin_unlock(pmd_ptl);
		anon_vma_unlock_write(vma->anon_vma);
		goto out;
	}

	/* The pages are isolated and locked: nobody else can reach them. */
	anon_vma_unlock_write(vma->anon_vma);

	__collapse_huge_page_copy(pte, new_page, vma, address, pte_ptl);
	__SetPageUptodate(new_page);
	pgtable = pmd_page(_pmd);

	entry = pmd_mkhuge(pfn_pmd(page_to_pfn(new_page), vma->vm_page_prot));

	entry = pmd_set_flags(pmd_mkdirty(entry), _PAGE_SOFT_DIRTY);
	entry = maybe_pmd_mkwrite(entry, vma);

	/* The copies are complete before the entry makes them visible. */
	__atomic_thread_fence(__ATOMIC_RELEASE);

	spin_lock(pmd_ptl);
	BUG_ON(!pmd_none(*pmd));
	page_add_new_anon_rmap(new_page, vma, address, true);
	mem_cgroup_commit_charge(new_page, memcg, false, true);
	lru_cache_add_active_or_unevictable(new_page, vma);
	pgtable_trans_huge_deposit(mm, pmd, pgtable);
	set_pmd(pmd, entry);
	spin_unlock(pmd_ptl);

	*hpage = nullptr;
	__atomic_fetch_add(&khugepaged_pages_collapsed, 1U, __ATOMIC_RELAXED);
	result = SCAN_SUCCEED;
out_up_write:
	up_write(&mm->mmap_sem);
out_nolock:
	trace_mm_collapse_huge_page(mm, isolated, result);
	return;
out:
	mem_cgroup_cancel_charge(new_page, memcg, true);
	goto out_up_write;
}

int khugepaged_scan_pmd(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
			struct page **hpage)
	__no_thread_safety_analysis
{
	struct khugepaged_scan_state st = {};
	struct khugepaged_pte_info info;
	unsigned int max_none = READ_ONCE(khugepaged_max_ptes_none);
	unsigned int max_swap = READ_ONCE(khugepaged_max_ptes_swap);
	bool armed = userfaultfd_armed(vma);
	struct page *page = nullptr;
	unsigned long _address;
	pmd_t *pmd;
	pte_t *pte, *_pte;
	spinlock_t *ptl;
	int result, ret = 0;
	int node;

	pmd = mm_find_pmd(mm, address);
	if (!pmd) {
		result = SCAN_PMD_NULL;
		goto out;
	}

	__builtin_memset(khugepaged_node_load, 0, sizeof(int) * MAX_NUMNODES);
	pte = pte_offset_map_lock(mm, pmd, address, &ptl);
	result = SCAN_SUCCEED;
	for (_address = address, _pte = pte; _pte < pte + HPAGE_PMD_NR;
	     _pte++, _address += PAGE_SIZE) {
		pte_t pteval = *_pte;

		__builtin_memset(&info, 0, sizeof(info));
		if (is_none_or_zero(pteval)) {
			info.kind = KHUGEPAGED_PTE_NONE;
		} else if (!pte_present(pteval)) {
			info.kind = KHUGEPAGED_PTE_SWAP;
		} else {
			info.kind = KHUGEPAGED_PTE_PRESENT;
			info.writable = pte_write(pteval);
			page = vm_normal_page(vma, _address, pteval);
			if (!page) {
				info.page_null = true;
			} else if (PageCompound(page)) {
				info.compound = true;
			} else {
				node = page_to_nid(page);
				if (khugepaged_scan_abort(node)) {
					info.scan_abort = true;
				} else {
					khugepaged_node_load[node]++;
					info.not_lru = !PageLRU(page);
					info.locked = PageLocked(page);
					info.not_anon = !PageAnon(page);
					info.bad_count = !page_count_ok(page);
					info.referenced = pte_referenced(mm, _address, pteval, page);
				}
			}
		}
		result = khugepaged_scan_pte(&st, &info, armed, max_none, max_swap);
		if (result != SCAN_SUCCEED)
			break;
	}
	if (result == SCAN_SUCCEED)
		result = khugepaged_scan_verdict(&st);
	pte_unmap_unlock(pte, ptl);
	if (result == SCAN_SUCCEED) {
		node = khugepaged_find_target_node();
		/* collapse_huge_page releases mmap_sem. */
		collapse_huge_page(mm, address, hpage, node, (int)st.referenced);
		ret = 1;
	}
out:
	trace_mm_khugepaged_scan_pmd(mm, page, st.writable, st.referenced, st.none_or_zero, result,
				     st.unmapped);
	return ret;
}

KOVRA_END_DECLS
