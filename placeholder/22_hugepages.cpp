/* Huge pages and same-page merging: the parts that are not built yet.
 *
 * Transparent huge pages as address spaces meet them: no huge pmd exists,
 * so nothing is ever copied, split, zapped, re-protected or collapsed; no
 * address space registers for collapsing.
 *
 * Transparent huge pages and merged pages as faults meet them: transparent
 * huge pages are off, so every fault falls back to small pages and no huge
 * pmd is ever found; no page is merged, so a swapped-in page is always its
 * own and no merged page needs a walk.
 *
 * Huge pages and merging as advice meets them: merging advice changes
 * nothing, huge-page advice only sets its area flag, and no huge pmd exists
 * to free lazily.
 */
#include <kovra/ksm.h>
#include <kovra/mm.h>
#include <kovra/rmap.h>
#include <kovra/kernel.h>
#include <kovra/hugetlb.h>
#include <kovra/sysctl.h>
#include <kovra/seq_file.h>
#include <kovra/mm_types.h>
#include <kovra/mm.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/page-flags.h>
#include <kovra/ksm.h>
#include <kovra/huge_mm.h>
#include <asm/cpufeature.h>
#include <uapi/kovra/mman.h>

KOVRA_BEGIN_DECLS

void free_transhuge_page(struct page *page)
{
	free_compound_page(page);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void vma_adjust_trans_huge(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			   long adjust_next)
{
}

int khugepaged_enter_vma_merge(struct vm_area_struct *vma, unsigned long vm_flags)
{
	return 0;
}

int khugepaged_fork(struct mm_struct *mm, struct mm_struct *oldmm)
{
	return 0;
}

void khugepaged_exit(struct mm_struct *mm) {}

void mm_put_huge_zero_page(struct mm_struct *mm) {}

int copy_huge_pmd(struct mm_struct *dst_mm, struct mm_struct *src_mm, pmd_t *dst_pmd,
		  pmd_t *src_pmd, unsigned long addr, struct vm_area_struct *vma)
{
	return -EAGAIN;
}

void __split_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long address,
		      bool freeze, struct page *page)
{
}

int change_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
		    pgprot_t newprot, int prot_numa)
{
	return 0;
}

int zap_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
		 unsigned long addr)
{
	return 0;
}

int ksm_fork(struct mm_struct *mm, struct mm_struct *oldmm)
{
	return 0;
}

void ksm_exit(struct mm_struct *mm) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int do_huge_pmd_anonymous_page(struct fault_env *fe)
{
	return VMF_FALLBACK;
}

int do_huge_pmd_wp_page(struct fault_env *fe, pmd_t orig_pmd)
{
	return VMF_FALLBACK;
}

int do_huge_pmd_numa_page(struct fault_env *fe, pmd_t orig_pmd)
{
	return 0;
}

void huge_pmd_set_accessed(struct fault_env *fe, pmd_t orig_pmd) {}

int do_set_pmd(struct fault_env *fe, struct page *page)
{
	return VMF_FALLBACK;
}

bool transparent_hugepage_enabled(struct vm_area_struct *vma)
{
	return false;
}

void split_huge_pmd_address(struct vm_area_struct *vma, unsigned long address, bool freeze,
			    struct page *page)
{
}

void deferred_split_huge_page(struct page *page) {}

/* Whole mappings of the head plus the entry mappings of each subpage. */
int total_mapcount(struct page *page)
{
	int ret;

	if (!PageCompound(page))
		return page_mapcount_raw(page) + 1;
	page = compound_head(page);
	ret = compound_mapcount_ptr(page)->read_relaxed() + 1;
	if (PageHuge(page))
		return ret;
	for (unsigned int i = 0; i < (1U << compound_order(page)); i++)
		ret += page_mapcount_raw(page + i) + 1;
	/* A doubly mapped page counts every subpage once more for the
	 * whole mapping. */
	if (PageDoubleMap(page))
		ret -= 1 << compound_order(page);
	return ret;
}

struct page *ksm_might_need_to_copy(struct page *page, struct vm_area_struct *vma,
				    unsigned long address)
{
	return page;
}

int rmap_walk_ksm(struct page *page, struct rmap_walk_control *rwc)
{
	return SWAP_AGAIN;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct page *follow_devmap_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
			       unsigned int flags)
{
	return nullptr;
}

struct page *follow_trans_huge_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
				   unsigned int flags)
{
	return nullptr;
}

bool is_huge_zero_page(struct page *page)
{
	return false;
}

/* Splitting is not built: a huge page stays whole, as a pinned one would. */
int split_huge_page(struct page *page)
{
	return -EBUSY;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The page cache may hold 2 MiB pages wherever the processor could map
 * them; until they are mapped whole they are mapped page by page. */
bool has_transparent_hugepage(void)
{
	return boot_cpu_has(X86_FEATURE_PSE);
}

/* A transparent huge page goes back whole, as any compound page. */
void prep_transhuge_page(struct page *page)
{
	set_compound_page_dtor(page, TRANSHUGE_PAGE_DTOR);
}

/* No collapsing thread runs, so there is nothing to register with. */
int __khugepaged_enter(struct mm_struct *mm)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No page is ever merged: merging advice changes nothing. */
int ksm_madvise(struct vm_area_struct *vma, unsigned long start, unsigned long end, int advice,
		unsigned long *vm_flags)
{
	return 0;
}

/* Transparent huge pages are off: the advice is only recorded. */
int hugepage_madvise(struct vm_area_struct *vma, unsigned long *vm_flags, int advice)
{
	if (advice == MADV_HUGEPAGE)
		*vm_flags = (*vm_flags & ~VM_NOHUGEPAGE) | VM_HUGEPAGE;
	else if (advice == MADV_NOHUGEPAGE)
		*vm_flags = (*vm_flags & ~VM_HUGEPAGE) | VM_NOHUGEPAGE;
	return 0;
}

/* No huge pmd exists. */
int madvise_free_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
			  unsigned long addr, unsigned long next)
{
	return 0;
}

KOVRA_END_DECLS
