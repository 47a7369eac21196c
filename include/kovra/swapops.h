/* Swap entries: a swap area's type and a slot offset in one word, and
 * their place in a page-table entry that is not present.  Types below
 * MAX_SWAPFILES are swap areas; the three above mark a poisoned page and
 * the read and write migration entries. */
#ifndef KOVRA_SWAPOPS_H
#define KOVRA_SWAPOPS_H

#include <kovra/types.h>
#include <asm/pgtable.h>
#include <kovra/mm.h>
#include <kovra/radix-tree.h>

#define MAX_SWAPFILES_SHIFT	5
#define SWP_MIGRATION_NUM	2
#define SWP_HWPOISON_NUM	1
#define MAX_SWAPFILES \
	((1 << MAX_SWAPFILES_SHIFT) - SWP_MIGRATION_NUM - SWP_HWPOISON_NUM)
#define SWP_HWPOISON		MAX_SWAPFILES
#define SWP_MIGRATION_READ	(MAX_SWAPFILES + SWP_HWPOISON_NUM)
#define SWP_MIGRATION_WRITE	(MAX_SWAPFILES + SWP_HWPOISON_NUM + 1)
static_assert(MAX_SWAPFILES == 29 && SWP_HWPOISON == 29);
static_assert(SWP_MIGRATION_READ == 30 && SWP_MIGRATION_WRITE == 31);

/* The type sits from bit 57 upwards, the offset below it. */
#define SWP_TYPE_SHIFT		57
#define SWP_OFFSET_MASK		((1UL << SWP_TYPE_SHIFT) - 1)

KOVRA_BEGIN_DECLS

static inline swp_entry_t swp_entry(unsigned long type, unsigned long offset)
{
	return (swp_entry_t){ (type << SWP_TYPE_SHIFT) | (offset & SWP_OFFSET_MASK) };
}
static inline unsigned int swp_type(swp_entry_t e) { return (unsigned int)(e.val >> SWP_TYPE_SHIFT); }
static inline unsigned long swp_offset(swp_entry_t e) { return e.val & SWP_OFFSET_MASK; }

/* A pte that holds a swap-type entry. */
static inline bool is_swap_pte(pte_t p) { return !pte_none(p) && !pte_present(p); }

static inline swp_entry_t pte_to_swp_entry(pte_t p)
{
	swp_entry_t arch;

	if (pte_swp_soft_dirty(p))
		p = pte_swp_clear_soft_dirty(p);
	arch = __pte_to_swp_entry(p);
	return swp_entry(__swp_type(arch), __swp_offset(arch));
}

static inline pte_t swp_entry_to_pte(swp_entry_t e)
{
	return __swp_entry_to_pte(__swp_entry(swp_type(e), swp_offset(e)));
}

static inline bool non_swap_entry(swp_entry_t e) { return swp_type(e) >= MAX_SWAPFILES; }
static inline bool is_migration_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_MIGRATION_READ || swp_type(e) == SWP_MIGRATION_WRITE;
}
static inline bool is_write_migration_entry(swp_entry_t e) { return swp_type(e) == SWP_MIGRATION_WRITE; }
static inline bool is_hwpoison_entry(swp_entry_t e) { return swp_type(e) == SWP_HWPOISON; }


/* A migration entry keeps the frame of the page being migrated. */
static inline struct page *migration_entry_to_page(swp_entry_t entry)
{
	return pfn_to_page(swp_offset(entry));
}

static inline void make_migration_entry_read(swp_entry_t *entry)
{
	*entry = swp_entry(SWP_MIGRATION_READ, swp_offset(*entry));
}

/* Swap entries in a page tree (shared memory keeps its swapped-out pages
 * there): the swap value shifted past the exceptional-entry bit. */
static inline void *swp_to_radix_entry(swp_entry_t entry)
{
	return (void *)((entry.val << RADIX_TREE_EXCEPTIONAL_SHIFT) | RADIX_TREE_EXCEPTIONAL_ENTRY);
}

static inline swp_entry_t radix_to_swp_entry(void *arg)
{
	return (swp_entry_t){ (unsigned long)arg >> RADIX_TREE_EXCEPTIONAL_SHIFT };
}
KOVRA_END_DECLS

#endif
