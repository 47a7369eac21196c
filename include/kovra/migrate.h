/* Page migration as the fault path meets it. */
#ifndef KOVRA_MIGRATE_H
#define KOVRA_MIGRATE_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

struct mm_struct;
struct address_space;
struct page;
struct vm_area_struct;

/* How much a migration may block: never, on locks, or also on writeback. */
enum migrate_mode {
	MIGRATE_ASYNC,
	MIGRATE_SYNC_LIGHT,
	MIGRATE_SYNC,
};

/* Why pages are moved, for accounting and tracing. */
enum migrate_reason {
	MR_COMPACTION,
	MR_MEMORY_FAILURE,
	MR_MEMORY_HOTPLUG,
	MR_SYSCALL,
	MR_MEMPOLICY_MBIND,
	MR_NUMA_MISPLACED,
	MR_CMA,
	MR_TYPES
};
static_assert(MIGRATE_SYNC == 2 && MR_CMA == 6);

KOVRA_BEGIN_DECLS
/* The printed names of the reasons, indexed by migrate_reason. */
extern const char *const migrate_reason_names[MR_TYPES];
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
