/* Huge pages and same-page merging: the parts that are not built yet.
 *
 * Huge pages: not built yet. No page is ever made a huge page, so their
 * destructors only ever see compound pages, which go back whole; no pool
 * exists to report.
 *
 * Huge pages as address spaces meet them: no huge-page area, huge pmd or
 * huge-page file exists, so nothing is ever copied, split, zapped,
 * re-protected or collapsed; no pool of any size exists, so an anonymous huge-page mapping
 * is refused as for a size without a pool; no address space registers for
 * collapsing. */
#include <kovra/kernel.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/page-flags.h>
#include <kovra/ksm.h>

KOVRA_BEGIN_DECLS

void free_huge_page(struct page *page)
{
	free_compound_page(page);
}

void free_transhuge_page(struct page *page)
{
	free_compound_page(page);
}

void hugetlb_show_meminfo(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

unsigned long hugetlb_total_pages(void)
{
	return 0;
}

unsigned long vma_kernel_pagesize(struct vm_area_struct *vma)
{
	return PAGE_SIZE;
}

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

void reset_vma_resv_huge_pages(struct vm_area_struct *vma) {}

/* A huge-page pool page is a compound page with the pool's destructor. */
bool PageHuge(struct page *page)
{
	if (!PageCompound(page))
		return false;
	page = compound_head(page);
	return page[1].compound_dtor == HUGETLB_PAGE_DTOR;
}

bool is_file_hugepages(struct file *file)
{
	return false;
}

struct hstate *hstate_file(struct file *file)
{
	return nullptr;
}

unsigned long huge_page_size(struct hstate *h)
{
	return PAGE_SIZE;
}

struct hstate *hstate_sizelog(int page_size_log)
{
	return nullptr;
}

struct file *hugetlb_file_setup(const char *name, size_t size, unsigned long acctflag,
				int page_size_log)
{
	return (struct file *)ERR_PTR(-EINVAL);
}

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

unsigned long hugetlb_change_protection(struct vm_area_struct *vma, unsigned long address,
					unsigned long end, pgprot_t newprot)
{
	return 0;
}

int zap_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
		 unsigned long addr)
{
	return 0;
}

int copy_hugetlb_page_range(struct mm_struct *dst, struct mm_struct *src,
			    struct vm_area_struct *vma)
{
	return 0;
}

void hugetlb_free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end,
			    unsigned long floor, unsigned long ceiling)
{
}

pte_t *huge_pte_offset(struct mm_struct *mm, unsigned long addr)
{
	return nullptr;
}

int ksm_fork(struct mm_struct *mm, struct mm_struct *oldmm)
{
	return 0;
}

void ksm_exit(struct mm_struct *mm) {}

KOVRA_END_DECLS
