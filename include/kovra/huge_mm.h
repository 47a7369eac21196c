/* Transparent huge pages as the page cache meets them. */
#ifndef KOVRA_HUGE_MM_H
#define KOVRA_HUGE_MM_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

struct page;
struct mm_struct;
struct mmu_gather;
struct vm_area_struct;

KOVRA_BEGIN_DECLS
/* Whether the processor can map 2 MiB pages. */
bool has_transparent_hugepage(void);
/* Makes a new compound page a transparent huge page. */
void prep_transhuge_page(struct page *page);
/* Registers the address space with the collapsing thread: 0 or -ENOMEM. */
int __khugepaged_enter(struct mm_struct *mm);
/* Huge-page advice: sets or clears VM_HUGEPAGE/VM_NOHUGEPAGE in
 * *vm_flags; 0 or -EINVAL. */
int hugepage_madvise(struct vm_area_struct *vma, unsigned long *vm_flags, int advice);
/* Lazy freeing of a huge pmd: 1 when the entry was handled. */
int madvise_free_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
			  unsigned long addr, unsigned long next);
KOVRA_END_DECLS

#endif
