/* A walker over a range of user addresses that calls the caller's
 * callbacks at the pmd level, at each pte, for huge-page entries and for
 * holes.  Every callback returns 0 to go on, or a value that stops the walk
 * and is returned. */
#ifndef KOVRA_PAGEWALK_H
#define KOVRA_PAGEWALK_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

struct mm_struct;
struct vm_area_struct;

struct mm_walk {
	int (*pmd_entry)(pmd_t *pmd, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pte_entry)(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pte_hole)(unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*hugetlb_entry)(pte_t *pte, unsigned long hmask, unsigned long addr,
			     unsigned long next, struct mm_walk *walk);
	/* Whether to walk an area: 0 yes, positive skip, negative stop. */
	int (*test_walk)(unsigned long addr, unsigned long next, struct mm_walk *walk);
	struct mm_struct *mm;
	struct vm_area_struct *vma;	/* null in gaps */
	void *private_;
};

KOVRA_BEGIN_DECLS
/* The caller holds mmap_sem. */
int walk_page_range(unsigned long start, unsigned long end, struct mm_walk *walk);
int walk_page_vma(struct vm_area_struct *vma, struct mm_walk *walk);
KOVRA_END_DECLS

#endif
