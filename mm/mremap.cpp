/* Moving page-table entries from one range of an address space to another:
 * the pages stay where they are, only the entries that map them move. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmu_notifier.h>
#include <kovra/rmap.h>
#include <kovra/spinlock.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

static pmd_t *get_old_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud;
	pmd_t *pmd;

	if (pgd_none_or_clear_bad(pgd))
		return nullptr;
	pud = pud_offset(pgd, addr);
	if (pud_none_or_clear_bad(pud))
		return nullptr;
	pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	return pmd;
}

static pmd_t *alloc_new_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_alloc(mm, pgd, addr);

	if (!pud)
		return nullptr;
	return pmd_alloc(mm, pud, addr);
}

/* The entries of [old_addr, old_end), all under one old and one new pte
 * table.  Moving downwards in ascending order never lands on an entry that
 * is still to be moved, so overlapping ranges are fine. */
static void move_ptes(struct vm_area_struct *vma, pmd_t *old_pmd, unsigned long old_addr,
		      unsigned long old_end, struct vm_area_struct *new_vma, pmd_t *new_pmd,
		      unsigned long new_addr)
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *old_ptl, *new_ptl;
	pte_t *old_pte, *new_pte;
	bool moved = false;
	unsigned long start = old_addr;

	old_pte = pte_offset_map_lock(mm, old_pmd, old_addr, &old_ptl);
	new_pte = pte_offset_map(new_pmd, new_addr);
	new_ptl = pte_lockptr(mm, new_pmd);
	if (new_ptl != old_ptl)
		spin_lock(new_ptl);
	for (; old_addr < old_end; old_pte++, old_addr += PAGE_SIZE, new_pte++, new_addr += PAGE_SIZE) {
		pte_t pte;

		if (pte_none(*old_pte))
			continue;
		pte = ptep_get_and_clear(mm, old_addr, old_pte);
		set_pte_at(mm, new_addr, new_pte, pte);
		moved = true;
	}
	if (moved)
		flush_tlb_mm_range(mm, start, old_end, vma->vm_flags);
	if (new_ptl != old_ptl)
		spin_unlock(new_ptl);
	pte_unmap_unlock(old_pte - 1, old_ptl);
}

unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr,
			       struct vm_area_struct *new_vma, unsigned long new_addr,
			       unsigned long len, bool need_rmap_locks)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long extent, next, old_end = old_addr + len;
	struct anon_vma *anon_vma = need_rmap_locks ? vma->anon_vma : nullptr;

	mmu_notifier_invalidate_range_start(mm, old_addr, old_end);
	/* A reverse-map walk must not see a page between its two places. */
	if (anon_vma)
		anon_vma_lock_write(anon_vma);
	for (; old_addr < old_end; old_addr += extent, new_addr += extent) {
		pmd_t *old_pmd, *new_pmd;

		next = (old_addr + PMD_SIZE) & PMD_MASK;
		extent = next - old_addr;
		if (extent > old_end - old_addr)
			extent = old_end - old_addr;
		old_pmd = get_old_pmd(mm, old_addr);
		if (!old_pmd)
			continue;
		/* Huge entries are not split here: the move stops short. */
		if (pmd_trans_huge(*old_pmd))
			break;
		new_pmd = alloc_new_pmd(mm, new_addr);
		if (!new_pmd || pte_alloc(mm, new_pmd, new_addr))
			break;
		next = (new_addr + PMD_SIZE) & PMD_MASK;
		if (extent > next - new_addr)
			extent = next - new_addr;
		move_ptes(vma, old_pmd, old_addr, old_addr + extent, new_vma, new_pmd, new_addr);
	}
	if (anon_vma)
		anon_vma_unlock_write(anon_vma);
	mmu_notifier_invalidate_range_end(mm, old_end - len, old_end);
	return len + old_addr - old_end;
}

KOVRA_END_DECLS
