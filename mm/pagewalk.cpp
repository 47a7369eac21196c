/*
 * The generic page-table walker: users such as mincore, the page maps and
 * policy checks supply callbacks only.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/pagewalk.h>
#include <asm/pgtable.h>

KOVRA_BEGIN_DECLS

static int walk_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
			  struct mm_walk *walk)
{
	pte_t *pte = pte_offset_map(pmd, addr);
	int err = 0;

	for (;;) {
		err = walk->pte_entry(pte, addr, addr + PAGE_SIZE, walk);
		if (err)
			break;
		addr += PAGE_SIZE;
		if (addr == end)
			break;
		pte++;
	}
	return err;
}

static int walk_pmd_range(pud_t *pud, unsigned long addr, unsigned long end,
			  struct mm_walk *walk)
{
	pmd_t *pmd;
	unsigned long next;
	int err = 0;

	pmd = pmd_offset(pud, addr);
	do {
again:
		next = pmd_addr_end(addr, end);
		if (pmd_none(*pmd) || !walk->vma) {
			if (walk->pte_hole)
				err = walk->pte_hole(addr, next, walk);
			if (err)
				break;
			continue;
		}
		/* pmd_entry sees huge pmds whole, before any split. */
		if (walk->pmd_entry)
			err = walk->pmd_entry(pmd, addr, next, walk);
		if (err)
			break;
		if (!walk->pte_entry)
			continue;

		if (pmd_trans_huge(*pmd) || pmd_devmap(*pmd))
			__split_huge_pmd(walk->vma, pmd, addr, false, nullptr);
		if (pmd_none(*pmd) || pmd_trans_huge(*pmd) || pmd_bad(*pmd)) {
			/* A concurrent fault or split changed it: again. */
			if (pmd_bad(*pmd) && !pmd_trans_huge(*pmd))
				pmd_clear_bad(pmd);
			goto again;
		}
		err = walk_pte_range(pmd, addr, next, walk);
		if (err)
			break;
	} while (pmd++, addr = next, addr != end);
	return err;
}

static int walk_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end,
			  struct mm_walk *walk)
{
	pud_t *pud;
	unsigned long next;
	int err = 0;

	pud = pud_offset(pgd, addr);
	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud)) {
			if (walk->pte_hole)
				err = walk->pte_hole(addr, next, walk);
			if (err)
				break;
			continue;
		}
		if (walk->pmd_entry || walk->pte_entry)
			err = walk_pmd_range(pud, addr, next, walk);
		if (err)
			break;
	} while (pud++, addr = next, addr != end);
	return err;
}

static int walk_pgd_range(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	pgd_t *pgd;
	unsigned long next;
	int err = 0;

	pgd = pgd_offset(walk->mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd)) {
			if (walk->pte_hole)
				err = walk->pte_hole(addr, next, walk);
			if (err)
				break;
			continue;
		}
		if (walk->pmd_entry || walk->pte_entry)
			err = walk_pud_range(pgd, addr, next, walk);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);
	return err;
}

static int walk_hugetlb_range(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	unsigned long sz = vma_kernel_pagesize(vma);
	unsigned long hmask = ~(sz - 1);
	unsigned long next;
	int err = 0;

	do {
		pte_t *pte;

		next = (addr & hmask) + sz;
		if (next > end)
			next = end;
		pte = huge_pte_offset(walk->mm, addr & hmask);
		/* A huge page not yet faulted in is a hole: a walker that
		 * counts pages must still see it. */
		if (pte && walk->hugetlb_entry)
			err = walk->hugetlb_entry(pte, hmask, addr, next, walk);
		else if (!pte && walk->pte_hole)
			err = walk->pte_hole(addr, next, walk);
		if (err)
			break;
	} while (addr = next, addr != end);
	return err;
}

/* 0 walks the area, a positive value skips it, a negative one stops. */
static int walk_page_test(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;

	if (walk->test_walk)
		return walk->test_walk(start, end, walk);

	/* Raw frames have no page descriptors to look at. */
	if (vma->vm_flags & VM_PFNMAP) {
		int err = 1;

		if (walk->pte_hole)
			err = walk->pte_hole(start, end, walk);
		return err ? err : 1;
	}
	return 0;
}

static int __walk_page_range(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;

	if (vma && (vma->vm_flags & VM_HUGETLB)) {
		if (walk->hugetlb_entry)
			return walk_hugetlb_range(start, end, walk);
		return 0;
	}
	return walk_pgd_range(start, end, walk);
}

int walk_page_range(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma;
	unsigned long next;
	int err = 0;

	if (start >= end)
		return -EINVAL;
	if (!walk->mm)
		return -EINVAL;

	vma = find_vma(walk->mm, start);
	do {
		if (!vma) {
			walk->vma = nullptr;
			next = end;
		} else if (start < vma->vm_start) {
			walk->vma = nullptr;
			next = min(end, vma->vm_start);
		} else {
			walk->vma = vma;
			next = min(end, vma->vm_end);
			vma = vma->vm_next;

			err = walk_page_test(start, next, walk);
			if (err > 0) {
				/* Skipped: never returned to the caller. */
				err = 0;
				continue;
			}
			if (err < 0)
				break;
		}
		if (walk->vma || walk->pte_hole)
			err = __walk_page_range(start, next, walk);
		if (err)
			break;
	} while (start = next, start < end);
	return err;
}

int walk_page_vma(struct vm_area_struct *vma, struct mm_walk *walk)
{
	int err;

	if (!walk->mm)
		return -EINVAL;
	walk->vma = vma;
	err = walk_page_test(vma->vm_start, vma->vm_end, walk);
	if (err > 0)
		return 0;
	if (err < 0)
		return err;
	return __walk_page_range(vma->vm_start, vma->vm_end, walk);
}

KOVRA_END_DECLS
