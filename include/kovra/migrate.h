/* Page migration as the fault path meets it. */
#ifndef KOVRA_MIGRATE_H
#define KOVRA_MIGRATE_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>
#include <kovra/spinlock_types.h>

struct mm_struct;
struct address_space;
struct page;
struct vm_area_struct;
struct list_head;
struct buffer_head;
struct pglist_data;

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

/* Hands out a target for a page, and may point *result at the page's
 * status (the target's node on success, else the error); disposes of an
 * unused target. */
typedef struct page *(*new_page_t)(struct page *page, unsigned long private_, int **result);
typedef void (*free_page_t)(struct page *page, unsigned long private_);

KOVRA_BEGIN_DECLS
/* Moves the isolated pages of the list (linked through lru): 0, the
 * number not moved, or -ENOMEM.  What stays on the list is the caller's
 * to put back. */
int migrate_pages(struct list_head *from, new_page_t get_new_page, free_page_t put_new_page,
		  unsigned long private_, int mode, int reason);
/* Returns every page of the list to its owner. */
void putback_movable_pages(struct list_head *l);
void putback_movable_page(struct page *page);
/* Takes a driver's movable page for migration: true when isolated. */
bool isolate_movable_page(struct page *page, int mode);
/* Drain the LRU add batches of every CPU, or of this one; 0. */
int migrate_prep(void);
int migrate_prep_local(void);
/* Building blocks of migratepage operations. */
int migrate_page_move_mapping(struct address_space *mapping, struct page *newpage,
			      struct page *page, struct buffer_head *head, int mode,
			      int extra_count);
void migrate_page_copy(struct page *newpage, struct page *page);
/* Rebuilds the mappings that migration entries naming old hold, on new. */
void remove_migration_ptes(struct page *old, struct page *new_, bool locked);
void __migration_entry_wait(struct mm_struct *mm, pte_t *ptep, spinlock_t *ptl);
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
/* The same for a transparent huge page mapped by the huge entry at pmd
 * (whose value was entry) and locked by the caller: 1 on success, else 0;
 * returns with the page unlocked, the caller's reference consumed and the
 * entry accessible again. */
int migrate_misplaced_transhuge_page(struct mm_struct *mm, struct vm_area_struct *vma, pmd_t *pmd,
				     pmd_t entry, unsigned long address, struct page *page, int node);
/* Counts nr_pages towards the node's NUMA-balancing window: true when the
 * node already took its share and the pages must stay. */
bool numamigrate_update_ratelimit(struct pglist_data *pgdat, unsigned long nr_pages);
/* Moves the listed pages of a process to the given nodes, or (without
 * nodes) reports where they are. */
/* The task named by pid (0: the caller), referenced, if the caller may
 * place its pages; ERR_PTR(-ESRCH) or ERR_PTR(-EPERM) otherwise. */
struct task_struct *find_placement_task(int pid);
long sys_move_pages(int pid, unsigned long nr_pages, const void __user *__user *pages,
		    const int __user *nodes, int __user *status, int flags);
long compat_sys_move_pages(int pid, u32 nr_pages, u32 __user *pages, const int __user *nodes,
			   int __user *status, int flags);
KOVRA_END_DECLS

#endif
