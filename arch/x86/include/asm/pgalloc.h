/* Page-table pages of the kernel's tables: allocated outside any lock,
 * installed under init_mm's page-table lock, freed when another CPU
 * installed one first. */
#ifndef ASM_X86_PGALLOC_H
#define ASM_X86_PGALLOC_H

#include <kovra/types.h>
#include <kovra/mm_types.h>
#include <asm/pgtable.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS
pte_t *pte_alloc_one_kernel(struct mm_struct *mm, unsigned long address);
[[nodiscard]] int __pte_alloc_kernel(pmd_t *pmd, unsigned long address);
[[nodiscard]] int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
[[nodiscard]] int __pud_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address);
/* A zeroed user pte table with its lock made, or null. */
struct page *pte_alloc_one(struct mm_struct *mm, unsigned long address);
void pte_free(struct mm_struct *mm, struct page *pte);
[[nodiscard]] int __pte_alloc(struct mm_struct *mm, pmd_t *pmd, unsigned long address);
/* A new root table sharing the kernel half, listed on pgd_list; or null. */
pgd_t *pgd_alloc(struct mm_struct *mm);
void pgd_free(struct mm_struct *mm, pgd_t *pgd);
struct mm_struct *pgd_page_get_mm(struct page *page);

/* The tables below an entry, allocated when the entry is empty; null when
 * memory ran out. */
static inline pud_t *pud_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address)
{
	return (unlikely(pgd_none(*pgd)) && __pud_alloc(mm, pgd, address)) ? nullptr
									: pud_offset(pgd, address);
}

static inline pmd_t *pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	return (unlikely(pud_none(*pud)) && __pmd_alloc(mm, pud, address)) ? nullptr
									: pmd_offset(pud, address);
}

static inline int pte_alloc(struct mm_struct *mm, pmd_t *pmd, unsigned long address)
{
	return unlikely(pmd_none(*pmd)) && __pte_alloc(mm, pmd, address);
}

/* Allocates the pte table when missing, then maps the entry and takes its
 * lock; null when memory ran out; not checked. */
static inline pte_t *pte_alloc_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long address,
					spinlock_t **ptlp)
	__no_thread_safety_analysis
{
	return pte_alloc(mm, pmd, address) ? nullptr : pte_offset_map_lock(mm, pmd, address, ptlp);
}

static inline pte_t *pte_alloc_kernel(pmd_t *pmd, unsigned long address)
{
	return (unlikely(pmd_none(*pmd)) && __pte_alloc_kernel(pmd, address)) ? nullptr
									  : pte_offset_kernel(pmd, address);
}
KOVRA_END_DECLS

#endif
