/* Same-page merging: the ksmd thread finds anonymous pages with identical
 * contents in areas marked mergeable and maps one write-protected copy, the
 * KSM page, in place of all of them; a write gets a private copy again. */
#ifndef KOVRA_KSM_H
#define KOVRA_KSM_H

#include <kovra/types.h>

#include <kovra/page-flags.h>

struct mm_struct;
struct vm_area_struct;
struct rmap_walk_control;
struct stable_node;
struct mutex;

/* The run value ("run" in /sys/kernel/mm/ksm); OFFLINE is added while
 * memory is being taken offline. */
#define KSM_RUN_STOP	0
#define KSM_RUN_MERGE	1
#define KSM_RUN_UNMERGE	2
#define KSM_RUN_OFFLINE	4

KOVRA_BEGIN_DECLS
/* A merged page: both low bits of its mapping are set. */
static inline bool PageKsm(const struct page *page)
{
	page = compound_head(page);
	return ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_FLAGS;
}

/* The stable-tree node of a KSM page (null when it has none yet). */
static inline struct stable_node *page_stable_node(const struct page *page)
{
	return PageKsm(page) ? (struct stable_node *)((unsigned long)page->mapping &
						      ~PAGE_MAPPING_FLAGS)
			     : nullptr;
}

/* Settings and counters (the files of /sys/kernel/mm/ksm). */
extern unsigned long ksm_run;
extern unsigned int ksm_thread_pages_to_scan;
extern unsigned int ksm_thread_sleep_millisecs;
extern unsigned int ksm_merge_across_nodes;
extern unsigned long ksm_pages_shared;
extern unsigned long ksm_pages_sharing;
extern unsigned long ksm_pages_unshared;
extern unsigned long ksm_rmap_items;

/* The page itself, a private copy for this area, or null when a copy
 * could not be made. */
struct page *ksm_might_need_to_copy(struct page *page, struct vm_area_struct *vma,
				    unsigned long address);
/* Visits the areas of a locked KSM page: those of the address spaces that
 * were merged first, then those forked since. */
int rmap_walk_ksm(struct page *page, struct rmap_walk_control *rwc);
/* Migration moved a KSM page's state from old to new (both locked). */
void ksm_migrate_page(struct page *newpage, struct page *oldpage);
/* A forked copy is registered when its parent was: 0 or -ENOMEM. */
int ksm_fork(struct mm_struct *mm, struct mm_struct *oldmm);
void ksm_exit(struct mm_struct *mm);
/* Registers an address space with ksmd: 0 or -ENOMEM. */
int __ksm_enter(struct mm_struct *mm);
void __ksm_exit(struct mm_struct *mm);
/* Merging advice on [start, end) of an area: sets VM_MERGEABLE in
 * *vm_flags and registers the address space, or unmerges the range and
 * clears it; 0 or an error (-ENOMEM, -ERESTARTSYS). */
int ksm_madvise(struct vm_area_struct *vma, unsigned long start, unsigned long end, int advice,
		unsigned long *vm_flags);
/* Breaks every merged page of [start, end): 0, -ENOMEM or -ERESTARTSYS. */
int unmerge_ksm_pages(struct vm_area_struct *vma, unsigned long start, unsigned long end);

/* The merge primitive ksmd uses, open to the self-tests: maps kpage in
 * place of page, or with a null kpage turns page itself into a KSM page
 * without a node; 0 or -EFAULT.  The caller holds mmap_sem and a
 * reference on page. */
int try_to_merge_one_page(struct vm_area_struct *vma, struct page *page, struct page *kpage);
/* Serialises the scan with every setting change and the unmerge pass. */
extern struct mutex ksm_thread_mutex;
/* Runs n steps of the scan as ksmd does, with ksm_thread_mutex held (the
 * self-tests drive it while ksmd is stopped). */
void ksm_do_scan(unsigned int scan_npages);
KOVRA_END_DECLS

#endif
