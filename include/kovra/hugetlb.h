/* Huge-page pools. */
#ifndef KOVRA_HUGETLB_H
#define KOVRA_HUGETLB_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>
#include <kovra/page-flags.h>

struct page;

struct vm_area_struct;
struct file;
struct hstate;
struct mm_struct;
struct seq_file;
struct mmu_gather;

struct fault_env;
struct ctl_table;

#define HPAGE_PMD_NR ((int)(PMD_SIZE / PAGE_SIZE))

KOVRA_BEGIN_DECLS
/* vm.hugepages_treat_as_movable: fresh pages of every pool are movable. */
extern int hugepages_treat_as_movable;
/* vm.hugetlb_shm_group: the group allowed huge-page shared memory without
 * the locking capability. */
extern int sysctl_hugetlb_shm_group;
/* The default pool's size (vm.nr_hugepages, for all nodes or the writer's
 * policy nodes) and its overcommit limit (vm.nr_overcommit_hugepages). */
int hugetlb_sysctl_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int hugetlb_mempolicy_sysctl_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int hugetlb_overcommit_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
/* Fault handlers at the huge level: VMF_* bits, VMF_FALLBACK to retry
 * with ptes. */
int hugetlb_fault(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
		  unsigned int flags);
int do_huge_pmd_anonymous_page(struct fault_env *fe);
int do_huge_pmd_wp_page(struct fault_env *fe, pmd_t orig_pmd);
int do_huge_pmd_numa_page(struct fault_env *fe, pmd_t orig_pmd);
void huge_pmd_set_accessed(struct fault_env *fe, pmd_t orig_pmd);
/* Maps a huge page-cache page with one pmd. */
int do_set_pmd(struct fault_env *fe, struct page *page);
/* Whether faults in the area should try a transparent huge page. */
bool transparent_hugepage_enabled(struct vm_area_struct *vma);
/* The HugetlbPages line of the status file. */
void hugetlb_report_usage(struct seq_file *m, struct mm_struct *mm);
/* The huge-page pool lines of /proc/meminfo. */
void hugetlb_report_meminfo(struct seq_file *m);
/* Page offset of an address in a huge-page area, in huge pages. */
unsigned long linear_hugepage_index(struct vm_area_struct *vma, unsigned long address);
void split_huge_pmd_address(struct vm_area_struct *vma, unsigned long address, bool freeze,
			    struct page *page);
/* Queues a partly unmapped huge page for splitting later. */
void deferred_split_huge_page(struct page *page);
/* The page shift of the huge-page size with this index. */
unsigned int hstate_index_to_shift(unsigned int index);
/* All mappings of a (huge) page. */
int total_mapcount(struct page *page);
/* The per-node pool lines of the free-memory dump. */
void hugetlb_show_meminfo(void);
void free_huge_page(struct page *page);
void free_transhuge_page(struct page *page);

/* Pages held by all huge-page pools. */
unsigned long hugetlb_total_pages(void);
/* The page size that backs an area: the huge page size of a huge-page
 * area, else the base page size. */
unsigned long vma_kernel_pagesize(struct vm_area_struct *vma);
/* Splits transparent huge pages that straddle an area's new boundaries. */
void vma_adjust_trans_huge(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			   long adjust_next);
/* Registers the address space with the collapse thread when the area
 * qualifies. */
int khugepaged_enter_vma_merge(struct vm_area_struct *vma, unsigned long vm_flags);

/* The collapse thread's and the huge zero page's hold on an address space. */
int khugepaged_fork(struct mm_struct *mm, struct mm_struct *oldmm);
void khugepaged_exit(struct mm_struct *mm);
void mm_put_huge_zero_page(struct mm_struct *mm);
/* A forked copy of a huge-page area keeps no reservation of the parent's. */
void reset_vma_resv_huge_pages(struct vm_area_struct *vma);
/* The huge entry that maps addr, or null. */
pte_t *huge_pte_offset(struct mm_struct *mm, unsigned long addr);
/* A page of a persistent huge-page pool. */
bool PageHuge(struct page *page);
/* The file index of a base page in base-page units, also inside a pool
 * page. */
unsigned long __basepage_index(struct page *page);
/* Transparent huge pages mapped by one pmd. */
#define HPAGE_PMD_SIZE PMD_SIZE
/* Part of a huge page (of either kind). */
static inline bool PageTransCompound(struct page *page)
{
	return PageCompound(page);
}
/* The head of a transparent huge page, and one of its tails. */
static inline bool PageTransHuge(struct page *page)
{
	return PageHead(page) && !PageHuge(page);
}
static inline bool PageTransTail(struct page *page)
{
	return PageTail(page);
}
/* 0 when copied, -ENOMEM, or another error to fall back to ptes. */
int copy_huge_pmd(struct mm_struct *dst_mm, struct mm_struct *src_mm, pmd_t *dst_pmd,
		  pmd_t *src_pmd, unsigned long addr, struct vm_area_struct *vma);
void __split_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long address,
		      bool freeze, struct page *page);
/* New rights for a transparent huge entry covering a whole 2 MiB step:
 * 512 when changed, another non-zero value when nothing needed changing,
 * 0 when the caller must split it and go on entry by entry. */
int change_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
		    pgprot_t newprot, int prot_numa);
/* New rights for the entries of a huge-page area; base pages changed. */
unsigned long hugetlb_change_protection(struct vm_area_struct *vma, unsigned long address,
					unsigned long end, pgprot_t newprot);
/* The page a huge entry maps at an address, with the GUP_* lookup
 * flags; null when there is none. */
struct page *follow_huge_pud(struct mm_struct *mm, unsigned long address, pud_t *pud,
			     unsigned int flags);
struct page *follow_huge_pmd(struct mm_struct *mm, unsigned long address, pmd_t *pmd,
			     unsigned int flags);
struct page *follow_devmap_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
			       unsigned int flags);
/* Under the pmd lock. */
struct page *follow_trans_huge_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
				   unsigned int flags);
bool is_huge_zero_page(struct page *page);
/* Splits a locked transparent huge page into base pages: 0 or an error. */
int split_huge_page(struct page *page);
/* Pins the pages of a huge-page area from *position: the new count, with
 * *position and *nr_pages advanced. */
long follow_hugetlb_page(struct mm_struct *mm, struct vm_area_struct *vma, struct page **pages,
			 struct vm_area_struct **vmas, unsigned long *position,
			 unsigned long *nr_pages, long i, unsigned int flags);
/* 1 when it removed the huge pmd. */
int zap_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
		 unsigned long addr);
int copy_hugetlb_page_range(struct mm_struct *dst, struct mm_struct *src,
			    struct vm_area_struct *vma);
void hugetlb_free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end,
			    unsigned long floor, unsigned long ceiling);
/* A file of the huge-page file system or a huge-page shared-memory segment. */
bool is_file_hugepages(struct file *file);
struct hstate *hstate_file(struct file *file);
unsigned long huge_page_size(struct hstate *h);
/* The pool of 2^page_size_log-byte pages (0: the default size), or null. */
struct hstate *hstate_sizelog(int page_size_log);
/* An unlinked huge-page file of size bytes, or an error pointer. */
struct file *hugetlb_file_setup(const char *name, size_t size, unsigned long acctflag,
				int page_size_log);
KOVRA_END_DECLS

#endif
