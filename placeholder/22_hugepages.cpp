/* Huge pages and same-page merging: the parts that are not built yet.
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
