/* Huge pages and same-page merging: the parts that are not built yet.
 *
 * The collapsing thread does not exist: no address space registers with
 * it, there is nothing to start, stop or tear down, and huge-page advice
 * only sets its area flag.
 *
 * No page is ever merged: merging advice changes nothing, a swapped-in
 * page is always its own and no merged page needs a walk.
 */
#include <kovra/ksm.h>
#include <kovra/mm.h>
#include <kovra/rmap.h>
#include <kovra/kernel.h>
#include <kovra/hugetlb.h>
#include <kovra/huge_mm.h>
#include <kovra/mm_types.h>
#include <kovra/errno.h>
#include <uapi/kovra/mman.h>

KOVRA_BEGIN_DECLS

int khugepaged_enter_vma_merge(struct vm_area_struct *vma, unsigned long vm_flags)
{
	return 0;
}

int khugepaged_fork(struct mm_struct *mm, struct mm_struct *oldmm)
{
	return 0;
}

void khugepaged_exit(struct mm_struct *mm) {}

/* No collapsing thread runs, so there is nothing to register with. */
int __khugepaged_enter(struct mm_struct *mm)
{
	return 0;
}

/* The thread's state needs no set-up, and no thread is started. */
int khugepaged_init(void)
{
	return 0;
}

void khugepaged_destroy(void) {}

int start_stop_khugepaged(void)
{
	return 0;
}

/* Transparent huge pages are applied by the policy word alone: the
 * advice is only recorded. */
int hugepage_madvise(struct vm_area_struct *vma, unsigned long *vm_flags, int advice)
{
	if (advice == MADV_HUGEPAGE)
		*vm_flags = (*vm_flags & ~VM_NOHUGEPAGE) | VM_HUGEPAGE;
	else if (advice == MADV_NOHUGEPAGE)
		*vm_flags = (*vm_flags & ~VM_HUGEPAGE) | VM_NOHUGEPAGE;
	return 0;
}

int ksm_fork(struct mm_struct *mm, struct mm_struct *oldmm)
{
	return 0;
}

void ksm_exit(struct mm_struct *mm) {}

struct page *ksm_might_need_to_copy(struct page *page, struct vm_area_struct *vma,
				    unsigned long address)
{
	return page;
}

int rmap_walk_ksm(struct page *page, struct rmap_walk_control *rwc)
{
	return SWAP_AGAIN;
}

/* No page is ever merged: merging advice changes nothing. */
int ksm_madvise(struct vm_area_struct *vma, unsigned long start, unsigned long end, int advice,
		unsigned long *vm_flags)
{
	return 0;
}

KOVRA_END_DECLS
