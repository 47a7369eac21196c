/* What the rest of memory management does to huge pmd entries: fork,
 * unmapping, mremap, mprotect, lazy freeing, user-page lookups, area
 * boundaries, device entries, and the map counts of a huge page.
 *
 * Every change of an entry is made under its pmd lock, taken through
 * __pmd_trans_huge_lock after an unlocked look at the entry; entries are
 * cleared with an atomic exchange, whose old value is the one used. */
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gup.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/rmap.h>
#include <kovra/swap.h>
#include <kovra/pagemap.h>
#include <kovra/mmu_gather.h>
#include <kovra/mmu_notifier.h>
#include <kovra/export.h>
#include <asm/pgtable.h>
#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <asm/pat.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

static pmd_t pmdp_xchg(pmd_t *pmd, pmd_t v)
{
	return __pmd(__atomic_exchange_n(&pmd->pmd, pmd_val(v), __ATOMIC_SEQ_CST));
}

/* ------------------------------------------------------------ locking */

spinlock_t *__pmd_trans_huge_lock(pmd_t *pmd, struct vm_area_struct *vma)
	__no_thread_safety_analysis
{
	spinlock_t *ptl = pmd_lockptr(vma->vm_mm, pmd);

	spin_lock(ptl);
	if (likely(pmd_trans_huge(*pmd) || pmd_devmap(*pmd)))
		return ptl;
	spin_unlock(ptl);
	return nullptr;
}

void touch_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd, unsigned int flags)
{
	pmd_t entry = pmd_mkyoung(*pmd);

	if (flags & GUP_WRITE)
		entry = pmd_mkdirty(entry);
	pmdp_set_access_flags(vma, addr & HPAGE_PMD_MASK, pmd, entry, flags & GUP_WRITE);
}

/* ------------------------------------------------------------ fork */

int copy_huge_pmd(struct mm_struct *dst_mm, struct mm_struct *src_mm, pmd_t *dst_pmd,
		  pmd_t *src_pmd, unsigned long addr, struct vm_area_struct *vma)
	__no_thread_safety_analysis
{
	spinlock_t *dst_ptl, *src_ptl;
	struct page *src_page, *pgtable;
	pmd_t pmd;
	int ret;

	/* A file or device range is refaulted by the child. */
	if (!vma_is_anonymous(vma))
		return 0;

	pgtable = pte_alloc_one(dst_mm, addr);
	if (unlikely(!pgtable))
		return -ENOMEM;

	dst_ptl = pmd_lockptr(dst_mm, dst_pmd);
	src_ptl = pmd_lockptr(src_mm, src_pmd);
	spin_lock(dst_ptl);
	spin_lock(src_ptl);

	ret = -EAGAIN;
	pmd = *src_pmd;
	if (unlikely(!pmd_trans_huge(pmd))) {
		pte_free(dst_mm, pgtable);
		goto out_unlock;
	}
	if (is_huge_zero_pmd(pmd)) {
		struct page *zero_page = mm_get_huge_zero_page(dst_mm);

		/* The parent's entry holds a reference of the parent's, so the
		 * page exists; the child's is taken here. */
		BUG_ON(!zero_page);
		if (pmd_none(*dst_pmd))
			set_huge_zero_page(pgtable, dst_mm, vma, addr & HPAGE_PMD_MASK, dst_pmd,
					   zero_page);
		else
			pte_free(dst_mm, pgtable);
		ret = 0;
		goto out_unlock;
	}

	src_page = pmd_page(pmd);
	get_page(src_page);
	page_dup_rmap(src_page, true);
	add_mm_counter(dst_mm, MM_ANONPAGES, HPAGE_PMD_NR);
	dst_mm->nr_ptes.inc_relaxed();
	pgtable_trans_huge_deposit(dst_mm, dst_pmd, pgtable);

	__atomic_fetch_and(&src_pmd->pmd, ~(pmdval_t)_PAGE_RW, __ATOMIC_SEQ_CST);
	pmd = pmd_mkold(pmd_wrprotect(pmd));
	set_pmd(dst_pmd, pmd);
	ret = 0;
out_unlock:
	spin_unlock(src_ptl);
	spin_unlock(dst_ptl);
	return ret;
}

/* ------------------------------------------------------------ unmapping */

static void zap_deposited_table(struct mm_struct *mm, pmd_t *pmd)
{
	struct page *pgtable = pgtable_trans_huge_withdraw(mm, pmd);

	pte_free(mm, pgtable);
	mm->nr_ptes.dec_relaxed();
}

int zap_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
		 unsigned long addr)
	__no_thread_safety_analysis
{
	spinlock_t *ptl = __pmd_trans_huge_lock(pmd, vma);
	pmd_t orig_pmd;

	if (!ptl)
		return 0;
	orig_pmd = pmdp_xchg(pmd, __pmd(0));
	__tlb_adjust_range(tlb, addr);

	if (vma_is_dax(vma)) {
		spin_unlock(ptl);
		if (is_huge_zero_pmd(orig_pmd))
			tlb_remove_page_size(tlb, pmd_page(orig_pmd), PAGE_SIZE);
	} else if (is_huge_zero_pmd(orig_pmd)) {
		zap_deposited_table(tlb->mm, pmd);
		spin_unlock(ptl);
		tlb_remove_page_size(tlb, pmd_page(orig_pmd), PAGE_SIZE);
	} else {
		struct page *page = pmd_page(orig_pmd);

		page_remove_rmap(page, true);
		BUG_ON(page_mapcount(page) < 0);
		if (PageAnon(page)) {
			zap_deposited_table(tlb->mm, pmd);
			add_mm_counter(tlb->mm, MM_ANONPAGES, -HPAGE_PMD_NR);
		} else {
			add_mm_counter(tlb->mm, MM_FILEPAGES, -HPAGE_PMD_NR);
		}
		spin_unlock(ptl);
		tlb_remove_page_size(tlb, page, HPAGE_PMD_SIZE);
	}
	return 1;
}

/* ------------------------------------------------------------ mremap */

bool move_huge_pmd(struct vm_area_struct *vma, unsigned long old_addr, unsigned long new_addr,
		   unsigned long old_end, pmd_t *old_pmd, pmd_t *new_pmd, bool *need_flush)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *old_ptl, *new_ptl;
	bool force_flush = false;
	pmd_t pmd;

	if ((old_addr & ~HPAGE_PMD_MASK) || (new_addr & ~HPAGE_PMD_MASK) ||
	    old_end - old_addr < HPAGE_PMD_SIZE)
		return false;

	/* The caller made the new range empty: anything else is a fault of
	 * its own, and the old entry stays. */
	if (WARN_ON(!pmd_none(*new_pmd)))
		return false;

	old_ptl = __pmd_trans_huge_lock(old_pmd, vma);
	if (!old_ptl)
		return false;
	new_ptl = pmd_lockptr(mm, new_pmd);
	if (new_ptl != old_ptl)
		spin_lock(new_ptl);
	pmd = pmdp_xchg(old_pmd, __pmd(0));
	if (pmd_present(pmd) && pmd_dirty(pmd))
		force_flush = true;
	if (new_ptl != old_ptl && vma_is_anonymous(vma)) {
		struct page *pgtable = pgtable_trans_huge_withdraw(mm, old_pmd);

		pgtable_trans_huge_deposit(mm, new_pmd, pgtable);
	}
	set_pmd(new_pmd, __pmd(pmd_val(pmd) | _PAGE_SOFT_DIRTY));
	if (new_ptl != old_ptl)
		spin_unlock(new_ptl);
	if (force_flush)
		flush_tlb_mm_range(mm, old_addr, old_addr + HPAGE_PMD_SIZE, vma->vm_flags);
	else
		*need_flush = true;
	spin_unlock(old_ptl);
	return true;
}

/* ------------------------------------------------------------ mprotect */

int change_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
		    pgprot_t newprot, int prot_numa)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl = __pmd_trans_huge_lock(pmd, vma);
	bool preserve_write = false;
	pmd_t entry;

	if (!ptl)
		return 0;
	if (prot_numa) {
		if (is_huge_zero_pmd(*pmd) || pmd_protnone(*pmd)) {
			spin_unlock(ptl);
			return 1;
		}
		preserve_write = pmd_write(*pmd);
	}
	entry = pmdp_xchg(pmd, __pmd(0));
	mmu_notifier_invalidate_range(mm, addr & HPAGE_PMD_MASK,
				      (addr & HPAGE_PMD_MASK) + HPAGE_PMD_SIZE);
	entry = pmd_modify(entry, newprot);
	if (preserve_write)
		entry = pmd_mkwrite(entry);
	set_pmd(pmd, entry);
	BUG_ON(vma_is_anonymous(vma) && !preserve_write && pmd_write(entry));
	spin_unlock(ptl);
	return HPAGE_PMD_NR;
}

/* ------------------------------------------------------------ lazy free */

int madvise_free_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
			  unsigned long addr, unsigned long next)
	__no_thread_safety_analysis
{
	spinlock_t *ptl;
	struct page *page;
	pmd_t orig_pmd;
	int ret = 0;

	if (!pmd_trans_huge(*pmd) && !pmd_devmap(*pmd))
		return 0;
	ptl = __pmd_trans_huge_lock(pmd, vma);
	if (!ptl)
		return 0;

	orig_pmd = *pmd;
	if (is_huge_zero_pmd(orig_pmd))
		goto out;
	page = pmd_page(orig_pmd);
	/* Only a page this mapping owns alone may be freed lazily. */
	if (page_mapcount(page) != 1)
		goto out;
	if (!trylock_page(page))
		goto out;

	if (next - addr != HPAGE_PMD_SIZE) {
		/* Part of the page: split it, the caller frees base pages. */
		get_page(page);
		spin_unlock(ptl);
		split_huge_page(page);
		put_page(page);
		unlock_page(page);
		return 0;
	}

	if (PageDirty(page))
		ClearPageDirty(page);
	unlock_page(page);
	if (PageActive(page))
		deactivate_page(page);

	if (pmd_young(orig_pmd) || pmd_dirty(orig_pmd)) {
		orig_pmd = pmdp_xchg(pmd, __pmd(0));
		orig_pmd = pmd_mkclean(pmd_mkold(orig_pmd));
		set_pmd(pmd, orig_pmd);
		__tlb_adjust_range(tlb, addr);
	}
	ret = 1;
out:
	spin_unlock(ptl);
	return ret;
}

/* ------------------------------------------------------------ lookups */

struct page *follow_trans_huge_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
				   unsigned int flags)
{
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;

	BUG_ON(!spin_is_locked(pmd_lockptr(mm, pmd)));

	if ((flags & GUP_WRITE) && !pmd_write(*pmd) &&
	    !((flags & GUP_FORCE) && (flags & GUP_COW) && pmd_dirty(*pmd)))
		return nullptr;
	if ((flags & GUP_DUMP) && is_huge_zero_pmd(*pmd))
		return (struct page *)ERR_PTR(-EFAULT);
	if ((flags & GUP_NUMA) && pmd_protnone(*pmd))
		return nullptr;

	page = pmd_page(*pmd);
	if (flags & GUP_TOUCH)
		touch_pmd(vma, addr, pmd, flags);
	if ((flags & GUP_MLOCK) && (vma->vm_flags & VM_LOCKED)) {
		/* Lock only a page that this entry alone maps whole: a page
		 * mapped by base entries as well is locked, if at all, by
		 * those. */
		if (PageAnon(page) && compound_mapcount_ptr(page)->read() != 0)
			goto skip_mlock;
		if (PageDoubleMap(page) || !page->mapping)
			goto skip_mlock;
		if (!trylock_page(page))
			goto skip_mlock;
		lru_add_drain();
		if (page->mapping && !PageDoubleMap(page))
			mlock_vma_page(page);
		unlock_page(page);
	}
skip_mlock:
	page += (addr & ~HPAGE_PMD_MASK) >> PAGE_SHIFT;
	if (flags & GUP_GET)
		get_page(page);
	return page;
}

struct page *follow_devmap_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
			       unsigned int flags)
{
	if (flags & GUP_COW)
		WARN_ONCE(1, "mm: In follow_devmap_pmd with FOLL_COW set");
	if ((flags & GUP_WRITE) && !pmd_write(*pmd))
		return nullptr;
	if (pmd_present(*pmd) && pmd_devmap(*pmd))
		;	/* ours */
	else
		return nullptr;
	if (flags & GUP_TOUCH)
		touch_pmd(vma, addr, pmd, flags);
	if (!(flags & GUP_GET))
		return (struct page *)ERR_PTR(-EEXIST);
	/* Device pages are handed out only with a live reference on their
	 * page map, and no device registers one here. */
	return (struct page *)ERR_PTR(-EFAULT);
}

/* ------------------------------------------------------------ device entries */

int vmf_insert_pfn_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
		       unsigned long pfn, bool write)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	pgprot_t pgprot = vma->vm_page_prot;
	unsigned long frame = pfn & ~PFN_FLAGS_MASK;
	spinlock_t *ptl;
	pmd_t entry;

	BUG_ON(!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)));
	BUG_ON((vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) == (VM_PFNMAP | VM_MIXEDMAP));
	BUG_ON((vma->vm_flags & VM_PFNMAP) && is_cow_mapping(vma->vm_flags));
	BUG_ON((pfn & (PFN_DEV | PFN_MAP)) != (PFN_DEV | PFN_MAP));

	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VMF_SIGBUS;
	if (track_pfn_insert(vma, &pgprot, frame))
		return VMF_SIGBUS;

	ptl = pmd_lockptr(mm, pmd);
	spin_lock(ptl);
	entry = pmd_mkdevmap(pmd_mkhuge(pfn_pmd(frame, pgprot)));
	if (write)
		entry = maybe_pmd_mkwrite(pmd_mkdirty(pmd_mkyoung(entry)), vma);
	set_pmd(pmd, entry);
	spin_unlock(ptl);
	return VMF_NOPAGE;
}
EXPORT_SYMBOL_GPL(vmf_insert_pfn_pmd);

/* ------------------------------------------------------------ area boundaries */

static void split_huge_pmd_boundary(struct vm_area_struct *vma, unsigned long address)
{
	if ((address & ~HPAGE_PMD_MASK) &&
	    (address & HPAGE_PMD_MASK) >= vma->vm_start &&
	    (address & HPAGE_PMD_MASK) + HPAGE_PMD_SIZE <= vma->vm_end)
		split_huge_pmd_address(vma, address, false, nullptr);
}

void vma_adjust_trans_huge(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			   long adjust_next)
{
	split_huge_pmd_boundary(vma, start);
	split_huge_pmd_boundary(vma, end);
	if (adjust_next > 0) {
		struct vm_area_struct *next = vma->vm_next;

		split_huge_pmd_boundary(next, next->vm_start + (adjust_next << PAGE_SHIFT));
	}
}

/* ------------------------------------------------------------ map counts */

int page_trans_huge_mapcount(struct page *page, int *total)
{
	int i, ret, _total, mapcount;

	if (likely(!PageTransCompound(page))) {
		mapcount = page_mapcount_raw(page) + 1;
		if (total)
			*total = mapcount;
		return mapcount;
	}
	page = compound_head(page);
	_total = 0;
	ret = -1;
	for (i = 0; i < HPAGE_PMD_NR; i++) {
		mapcount = page_mapcount_raw(page + i) + 1;
		ret = max(ret, mapcount);
		_total += mapcount;
	}
	if (PageDoubleMap(page)) {
		ret -= 1;
		_total -= HPAGE_PMD_NR;
	}
	mapcount = compound_mapcount_ptr(page)->read() + 1;
	ret += mapcount;
	_total += mapcount;
	if (total)
		*total = _total;
	return ret;
}

int total_mapcount(struct page *page)
{
	int i, compound, ret;

	if (likely(!PageCompound(page)))
		return page_mapcount_raw(page) + 1;
	page = compound_head(page);
	compound = compound_mapcount_ptr(page)->read() + 1;
	if (PageHuge(page))
		return compound;
	ret = compound;
	for (i = 0; i < HPAGE_PMD_NR; i++)
		ret += page_mapcount_raw(page + i) + 1;
	/* A file page counts its whole mappings in every base page too. */
	if (!PageAnon(page))
		return ret - compound * HPAGE_PMD_NR;
	if (PageDoubleMap(page))
		ret -= HPAGE_PMD_NR;
	return ret;
}

KOVRA_END_DECLS
