/* Page migration as the fault path meets it. */
#ifndef KOVRA_MIGRATE_H
#define KOVRA_MIGRATE_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

struct mm_struct;
struct address_space;
struct page;
struct vm_area_struct;

KOVRA_BEGIN_DECLS
/* Waits until the migration entry at the address has been replaced. */
void migration_entry_wait(struct mm_struct *mm, pmd_t *pmd, unsigned long address);
/* The migratepage operation of mappings without private data: 0 or an
 * error. */
int migrate_page(struct address_space *mapping, struct page *newpage, struct page *page, int mode);
/* Moves a page mapped once to the node: 1 on success, else 0; the
 * caller's reference is consumed either way. */
int migrate_misplaced_page(struct page *page, struct vm_area_struct *vma, int node);
KOVRA_END_DECLS

#endif
