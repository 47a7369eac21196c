/* The address-space walks that huge-page areas cannot share with the
 * ordinary page-table code: the copy at fork, unmapping, protection
 * changes and the lookups of get_user_pages and follow_page.  Entries are
 * cleared before their pages are released, and the pages go only after
 * the TLB flush, so no processor can reach a freed page through a stale
 * translation. */
#include <kovra/hugetlb.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/gup.h>
#include <kovra/kernel.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmu_gather.h>
#include <kovra/mmu_notifier.h>
#include <kovra/pagemap.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/swapops.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

/* Swap-format huge entries keep the soft-dirty marker in bit 7, where a
 * present entry has its page-size bit. */
static swp_entry_t huge_pte_to_swp_entry(pte_t pte)
{
	return pte_to_swp_entry(__pte(pte.pte & ~(pteval_t)_PAGE_SWP_SOFT_DIRTY));
}

bool is_hugetlb_entry_migration(pte_t pte)
{
	if (huge_pte_none(pte) || pte_present(pte))
		return false;
	return is_migration_entry(huge_pte_to_swp_entry(pte));
}

bool is_hugetlb_entry_hwpoisoned(pte_t pte)
{
	if (huge_pte_none(pte) || pte_present(pte))
		return false;
	return is_hwpoison_entry(huge_pte_to_swp_entry(pte));
}

static struct page *huge_pte_page(pte_t pte)
{
	return pfn_to_page(pte_pfn(pte));
}

/* ----------------------------------------------------------------- fork */

int copy_hugetlb_page_range(struct mm_struct *dst, struct mm_struct *src,
			    struct vm_area_struct *vma) __no_thread_safety_analysis
{
	struct hstate *h = hstate_vma(vma);
	unsigned long sz = huge_page_size(h);
	unsigned long mmun_start = vma->vm_start;
	unsigned long mmun_end = vma->vm_end;
	bool cow = (vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
	int ret = 0;

	if (cow)
		mmu_notifier_invalidate_range_start(src, mmun_start, mmun_end);

	for (unsigned long addr = vma->vm_start; addr < vma->vm_end; addr += sz) {
		spinlock_t *src_ptl, *dst_ptl;
		pte_t *src_pte, *dst_pte;
		pte_t entry;

		src_pte = huge_pte_offset(src, addr);
		if (!src_pte)
			continue;
		dst_pte = huge_pte_alloc(dst, addr, sz);
		if (!dst_pte) {
			ret = -ENOMEM;
			break;
		}
		/* The child was attached to the parent's shared pmd page. */
		if (dst_pte == src_pte)
			continue;

		dst_ptl = huge_pte_lockptr(h, dst, dst_pte);
		src_ptl = huge_pte_lockptr(h, src, src_pte);
		spin_lock(dst_ptl);
		if (src_ptl != dst_ptl)
			spin_lock(src_ptl);
		entry = *src_pte;
		if (huge_pte_none(entry)) {
			/* nothing */
		} else if (is_hugetlb_entry_migration(entry) ||
			   is_hugetlb_entry_hwpoisoned(entry)) {
			swp_entry_t swp_entry = huge_pte_to_swp_entry(entry);

			if (is_write_migration_entry(swp_entry) && cow) {
				/* Both sides must find the page read-only once it
				 * has moved. */
				make_migration_entry_read(&swp_entry);
				entry = swp_entry_to_pte(swp_entry);
				set_pte_at(src, addr, src_pte, entry);
			}
			set_pte_at(dst, addr, dst_pte, entry);
		} else {
			struct page *ptepage;

			if (cow) {
				ptep_set_wrprotect(src, addr, src_pte);
				mmu_notifier_invalidate_range(src, mmun_start, mmun_end);
			}
			entry = *src_pte;
			ptepage = huge_pte_page(entry);
			get_page(ptepage);
			page_dup_rmap(ptepage, true);
			set_pte_at(dst, addr, dst_pte, entry);
			dst->hugetlb_usage.add_relaxed(pages_per_huge_page(h));
		}
		if (src_ptl != dst_ptl)
			spin_unlock(src_ptl);
		spin_unlock(dst_ptl);
	}

	if (cow)
		mmu_notifier_invalidate_range_end(src, mmun_start, mmun_end);
	return ret;
}

/* ----------------------------------------------------------------- unmap */

void __unmap_hugepage_range(struct mmu_gather *tlb, struct vm_area_struct *vma,
			    unsigned long start, unsigned long end, struct page *ref_page)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	struct hstate *h = hstate_vma(vma);
	unsigned long sz = huge_page_size(h);
	const unsigned long mmun_start = start;
	const unsigned long mmun_end = end;

	WARN_ON(!(vma->vm_flags & VM_HUGETLB));
	BUG_ON(start & ~huge_page_mask(h));
	BUG_ON(end & ~huge_page_mask(h));

	mmu_notifier_invalidate_range_start(mm, mmun_start, mmun_end);
	for (unsigned long address = start; address < end; address += sz) {
		spinlock_t *ptl;
		struct page *page;
		pte_t *ptep;
		pte_t pte;

		ptep = huge_pte_offset(mm, address);
		if (!ptep)
			continue;

		ptl = huge_pte_lockptr(h, mm, ptep);
		spin_lock(ptl);
		if (huge_pmd_unshare(mm, &address, ptep)) {
			/* The other sharers keep the table; this address space
			 * must not keep a translation through it. */
			__tlb_adjust_range(tlb, address + sz - PUD_SIZE);
			__tlb_adjust_range(tlb, address + sz - PAGE_SIZE);
			spin_unlock(ptl);
			continue;
		}

		pte = *ptep;
		if (huge_pte_none(pte)) {
			spin_unlock(ptl);
			continue;
		}
		/* Migration or poison: the page's mapping is already gone. */
		if (unlikely(!pte_present(pte))) {
			pte_clear(ptep);
			spin_unlock(ptl);
			continue;
		}

		page = huge_pte_page(pte);
		if (ref_page) {
			if (page != ref_page) {
				spin_unlock(ptl);
				continue;
			}
			/* The owner took the page away: a later fault here
			 * must fail rather than map another. */
			vma->vm_private_data =
				(void *)((unsigned long)vma->vm_private_data | HPAGE_RESV_UNMAPPED);
		}

		pte = ptep_get_and_clear(mm, address, ptep);
		__tlb_adjust_range(tlb, address);
		if (pte_dirty(pte))
			set_page_dirty(page);
		mm->hugetlb_usage.sub_relaxed(pages_per_huge_page(h));
		page_remove_rmap(page, true);
		spin_unlock(ptl);

		if (__tlb_remove_page_size(tlb, page, (int)sz)) {
			tlb_flush_mmu(tlb);
			tlb->page_size = (int)sz;
			__tlb_adjust_range(tlb, address);
			__tlb_remove_page_size(tlb, page, (int)sz);
		}
		if (ref_page)
			break;
	}
	mmu_notifier_invalidate_range_end(mm, mmun_start, mmun_end);
}

void __unmap_hugepage_range_final(struct mmu_gather *tlb, struct vm_area_struct *vma,
				  unsigned long start, unsigned long end, struct page *ref_page)
{
	__unmap_hugepage_range(tlb, vma, start, end, ref_page);
	/* An area being torn down must not be chosen for sharing its
	 * tables any more. */
	vma->vm_flags &= ~VM_MAYSHARE;
}

void unmap_hugepage_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			  struct page *ref_page)
{
	struct mmu_gather tlb;

	tlb_gather_mmu(&tlb, vma->vm_mm, start, end);
	__unmap_hugepage_range(&tlb, vma, start, end, ref_page);
	tlb_finish_mmu(&tlb, start, end);
}

/* ----------------------------------------------------------- protection */

unsigned long hugetlb_change_protection(struct vm_area_struct *vma, unsigned long address,
					unsigned long end, pgprot_t newprot)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	struct hstate *h = hstate_vma(vma);
	struct address_space *mapping = vma->vm_file->f_mapping;
	unsigned long start = address;
	unsigned long pages = 0;

	BUG_ON(address >= end);
	mmu_notifier_invalidate_range_start(mm, start, end);
	down_write(&mapping->i_mmap_rwsem);
	for (; address < end; address += huge_page_size(h)) {
		spinlock_t *ptl;
		pte_t *ptep;
		pte_t pte;

		ptep = huge_pte_offset(mm, address);
		if (!ptep)
			continue;
		ptl = huge_pte_lockptr(h, mm, ptep);
		spin_lock(ptl);
		if (huge_pmd_unshare(mm, &address, ptep)) {
			pages++;
			spin_unlock(ptl);
			continue;
		}
		pte = *ptep;
		if (unlikely(is_hugetlb_entry_hwpoisoned(pte))) {
			spin_unlock(ptl);
			continue;
		}
		if (unlikely(is_hugetlb_entry_migration(pte))) {
			swp_entry_t entry = huge_pte_to_swp_entry(pte);

			if (is_write_migration_entry(entry)) {
				make_migration_entry_read(&entry);
				set_pte_at(mm, address, ptep, swp_entry_to_pte(entry));
				pages++;
			}
			spin_unlock(ptl);
			continue;
		}
		if (!huge_pte_none(pte)) {
			pte = ptep_get_and_clear(mm, address, ptep);
			pte = pte_mkhuge(pte_modify(pte, newprot));
			set_pte_at(mm, address, ptep, pte);
			pages++;
		}
		spin_unlock(ptl);
	}
	/* Before the rwsem goes: an unshared table page may be freed and
	 * reused as soon as it does. */
	flush_tlb_mm_range(mm, start, end, vma->vm_flags);
	mmu_notifier_invalidate_range(mm, start, end);
	up_write(&mapping->i_mmap_rwsem);
	mmu_notifier_invalidate_range_end(mm, start, end);
	return pages << h->order;
}

/* ----------------------------------------------------------------- lookups */

long follow_hugetlb_page(struct mm_struct *mm, struct vm_area_struct *vma, struct page **pages,
			 struct vm_area_struct **vmas, unsigned long *position,
			 unsigned long *nr_pages, long i, unsigned int flags)
	__no_thread_safety_analysis
{
	struct hstate *h = hstate_vma(vma);
	unsigned long vaddr = *position;
	unsigned long remainder = *nr_pages;

	while (vaddr < vma->vm_end && remainder) {
		unsigned long pfn_offset;
		spinlock_t *ptl = nullptr;
		struct page *page;
		pte_t *pte;
		bool absent;

		if (unlikely(fatal_signal_pending(current))) {
			remainder = 0;
			break;
		}

		pte = huge_pte_offset(mm, vaddr & huge_page_mask(h));
		if (pte) {
			ptl = huge_pte_lockptr(h, mm, pte);
			spin_lock(ptl);
		}
		absent = !pte || huge_pte_none(*pte);

		/* A core dump does not fill holes of the file. */
		if (absent && (flags & GUP_DUMP)) {
			struct page *cached = find_get_page(vma->vm_file->f_mapping,
							    vma_hugecache_offset(h, vma, vaddr));

			if (!cached) {
				if (pte)
					spin_unlock(ptl);
				remainder = 0;
				break;
			}
			put_page(cached);
		}

		if (absent || !pte_present(*pte) ||
		    ((flags & GUP_WRITE) && !pte_write(*pte))) {
			int ret;

			if (pte)
				spin_unlock(ptl);
			ret = hugetlb_fault(mm, vma, vaddr, (flags & GUP_WRITE) ? FF_WRITE : 0);
			if (!(ret & VMF_ERROR))
				continue;
			remainder = 0;
			break;
		}

		pfn_offset = (vaddr & ~huge_page_mask(h)) >> PAGE_SHIFT;
		page = huge_pte_page(*pte);
		do {
			if (pages) {
				pages[i] = pfn_to_page(page_to_pfn(page) + pfn_offset);
				get_page(pages[i]);
			}
			if (vmas)
				vmas[i] = vma;
			vaddr += PAGE_SIZE;
			++pfn_offset;
			--remainder;
			++i;
		} while (vaddr < vma->vm_end && remainder &&
			 pfn_offset < pages_per_huge_page(h));
		spin_unlock(ptl);
	}
	*nr_pages = remainder;
	*position = vaddr;
	return i ? i : -EFAULT;
}

struct page *follow_huge_pmd(struct mm_struct *mm, unsigned long address, pmd_t *pmd,
			     unsigned int flags) __no_thread_safety_analysis
{
	struct page *page = nullptr;
	spinlock_t *ptl;

retry:
	ptl = pmd_lockptr(mm, pmd);
	spin_lock(ptl);
	if (!pmd_huge(*pmd))
		goto out;
	if (pmd->pmd & (_PAGE_PRESENT | _PAGE_PROTNONE | _PAGE_PSE)) {
		page = pfn_to_page(pmd_pfn(*pmd) + ((address & ~PMD_MASK) >> PAGE_SHIFT));
		if (flags & GUP_GET)
			get_page(page);
	} else if (is_hugetlb_entry_migration(__pte(pmd->pmd))) {
		spin_unlock(ptl);
		__migration_entry_wait(mm, (pte_t *)pmd, ptl);
		goto retry;
	}
	/* A poison entry: no page, as for a missing table. */
out:
	spin_unlock(ptl);
	return page;
}

struct page *follow_huge_pud(struct mm_struct *mm, unsigned long address, pud_t *pud,
			     unsigned int flags)
{
	/* References on 1 GiB pages are not taken this way. */
	if (flags & GUP_GET)
		return nullptr;
	return pfn_to_page(pud_pfn(*pud) + ((address & ~PUD_MASK) >> PAGE_SHIFT));
}

/* This processor has no address-based huge lookup. */
struct page *follow_huge_addr(struct mm_struct *mm, unsigned long address, int write)
{
	return (struct page *)ERR_PTR(-EINVAL);
}

KOVRA_END_DECLS
