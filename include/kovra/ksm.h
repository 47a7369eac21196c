/* Same-page merging as an address space's life meets it. */
#ifndef KOVRA_KSM_H
#define KOVRA_KSM_H

#include <kovra/types.h>

#include <kovra/page-flags.h>

struct mm_struct;
struct vm_area_struct;
struct rmap_walk_control;

KOVRA_BEGIN_DECLS
/* A merged page: both low bits of its mapping are set. */
static inline bool PageKsm(const struct page *page)
{
	page = compound_head(page);
	return ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_FLAGS;
}
/* The page itself, a private copy for this area, or null when a copy
 * could not be made. */
struct page *ksm_might_need_to_copy(struct page *page, struct vm_area_struct *vma,
				    unsigned long address);
int rmap_walk_ksm(struct page *page, struct rmap_walk_control *rwc);
/* A forked copy is registered when its parent was: 0 or -ENOMEM. */
int ksm_fork(struct mm_struct *mm, struct mm_struct *oldmm);
void ksm_exit(struct mm_struct *mm);
/* Merging advice on [start, end) of an area: sets VM_MERGEABLE in
 * *vm_flags and registers the address space, or unmerges the range and
 * clears it; 0 or an error (-ENOMEM, -EINTR). */
int ksm_madvise(struct vm_area_struct *vma, unsigned long start, unsigned long end, int advice,
		unsigned long *vm_flags);
KOVRA_END_DECLS

#endif
