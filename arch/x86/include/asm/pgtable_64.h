/* Entries that are not present but not empty: the swap-type entries of
 * swapped-out, migrating and poisoned pages. */
#ifndef ASM_X86_PGTABLE_64_H
#define ASM_X86_PGTABLE_64_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>
#include <kovra/spinlock_types.h>

/* The generic form of a swap entry: type and offset in one word. */
typedef struct { unsigned long val; } swp_entry_t;

KOVRA_BEGIN_DECLS

/*
 * In a pte, bits 0 (Present) and 8 (PROTNONE) are clear, bits 9-13 hold
 * the type and bits 14-63 the offset; bit 7 carries the soft-dirty mark of
 * the swapped-out page and is no part of the entry.
 */
#define SWP_TYPE_BITS		5
#define SWP_TYPE_FIRST_BIT	(_PAGE_BIT_PROTNONE + 1)
#define SWP_OFFSET_SHIFT	(SWP_TYPE_FIRST_BIT + SWP_TYPE_BITS)
static_assert(SWP_TYPE_FIRST_BIT == 9 && SWP_OFFSET_SHIFT == 14);

static inline unsigned long __swp_type(swp_entry_t e)
{
	return (e.val >> SWP_TYPE_FIRST_BIT) & ((1UL << SWP_TYPE_BITS) - 1);
}
static inline unsigned long __swp_offset(swp_entry_t e) { return e.val >> SWP_OFFSET_SHIFT; }
static inline swp_entry_t __swp_entry(unsigned long type, unsigned long offset)
{
	return (swp_entry_t){ (type << SWP_TYPE_FIRST_BIT) | (offset << SWP_OFFSET_SHIFT) };
}
static inline swp_entry_t __pte_to_swp_entry(pte_t p) { return (swp_entry_t){ p.pte }; }
static inline pte_t __swp_entry_to_pte(swp_entry_t e) { return (pte_t){ e.val }; }

static inline bool pte_swp_soft_dirty(pte_t p) { return p.pte & _PAGE_SWP_SOFT_DIRTY; }
static inline pte_t pte_swp_mksoft_dirty(pte_t p) { return (pte_t){ p.pte | _PAGE_SWP_SOFT_DIRTY }; }
static inline pte_t pte_swp_clear_soft_dirty(pte_t p) { return (pte_t){ p.pte & ~_PAGE_SWP_SOFT_DIRTY }; }

/* Every process's top-level table, for copying new kernel entries into. */
extern struct list_head pgd_list;
extern spinlock_t pgd_lock;

void sync_global_pgds(unsigned long start, unsigned long end, int removed);
void set_pte_vaddr(unsigned long vaddr, pte_t pteval);
void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte);
pmd_t *populate_extra_pmd(unsigned long vaddr);
pte_t *populate_extra_pte(unsigned long vaddr);
KOVRA_END_DECLS

#endif
