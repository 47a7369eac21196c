/* khugepaged: the thread that walks registered address spaces and replaces
 * 2 MiB ranges of base pages (anonymous or tmpfs) by transparent huge
 * pages, its registry of address spaces and its tunables.
 *
 * The decisions over one range are pure functions over a description of
 * its entries, so that they can be checked without a machine. */
#ifndef KOVRA_KHUGEPAGED_H
#define KOVRA_KHUGEPAGED_H

#include <kovra/types.h>

struct mm_struct;
struct vm_area_struct;
struct page;
struct address_space;
struct attribute_group;

/* Why a scan or collapse of one range stopped (numbered as the trace
 * events print them). */
enum scan_result {
	SCAN_FAIL,
	SCAN_SUCCEED,
	SCAN_PMD_NULL,
	SCAN_EXCEED_NONE_PTE,
	SCAN_PTE_NON_PRESENT,
	SCAN_PAGE_RO,
	SCAN_LACK_REFERENCED_PAGE,
	SCAN_PAGE_NULL,
	SCAN_SCAN_ABORT,
	SCAN_PAGE_COUNT,
	SCAN_PAGE_LRU,
	SCAN_PAGE_LOCK,
	SCAN_PAGE_ANON,
	SCAN_PAGE_COMPOUND,
	SCAN_ANY_PROCESS,
	SCAN_VMA_NULL,
	SCAN_VMA_CHECK,
	SCAN_ADDRESS_RANGE,
	SCAN_SWAP_CACHE_PAGE,
	SCAN_DEL_PAGE_LRU,
	SCAN_ALLOC_HUGE_PAGE_FAIL,
	SCAN_CGROUP_CHARGE_FAIL,
	SCAN_EXCEED_SWAP_PTE,
	SCAN_TRUNCATED,
};

/* The kind of one base entry of an anonymous range. */
enum khugepaged_pte_kind {
	KHUGEPAGED_PTE_NONE,	/* empty, or the zero page */
	KHUGEPAGED_PTE_SWAP,	/* swapped out */
	KHUGEPAGED_PTE_PRESENT,
};

/* What the scan found at one base entry.  The page tests are filled in
 * order and only as far as the first that fails. */
struct khugepaged_pte_info {
	u8 kind;
	bool writable;
	bool page_null;		/* no normal page behind the entry */
	bool compound;
	bool scan_abort;	/* its node is too far from the others */
	bool not_lru;
	bool locked;
	bool not_anon;
	bool bad_count;		/* pinned beyond the mapping (and swap cache) */
	bool referenced;
};

/* Running counts of one anonymous range scan. */
struct khugepaged_scan_state {
	unsigned int none_or_zero;
	unsigned int unmapped;
	unsigned int writable;
	unsigned int referenced;
};

/* What the scan found at one slot of a tmpfs file's page tree. */
struct khugepaged_slot_info {
	bool swap;
	bool compound;
	bool scan_abort;
	bool not_lru;
	bool bad_count;		/* references beyond the cache's and the mappings' */
};

struct khugepaged_shmem_state {
	unsigned int present;
	unsigned int swap;
};

KOVRA_BEGIN_DECLS

/* Tunables and counters (the files of the "khugepaged" directory). */
extern unsigned int khugepaged_pages_to_scan;
extern unsigned int khugepaged_scan_sleep_millisecs;
extern unsigned int khugepaged_alloc_sleep_millisecs;
extern unsigned int khugepaged_max_ptes_none;
extern unsigned int khugepaged_max_ptes_swap;
extern unsigned int khugepaged_pages_collapsed;
extern unsigned int khugepaged_full_scans;

/* ------------------------------------------------ pure decisions */

/* A tunable store: an unsigned decimal within [min, max]; the byte count
 * or -EINVAL. */
ssize_t khugepaged_tunable_store(unsigned int *var, const char *buf, size_t count,
				 unsigned long long min, unsigned long long max);
/* One entry of an anonymous range: SCAN_SUCCEED to go on, else the
 * reason to stop.  uffd_armed: the area takes user-fault events. */
int khugepaged_scan_pte(struct khugepaged_scan_state *s, const struct khugepaged_pte_info *pte,
			bool uffd_armed, unsigned int max_ptes_none, unsigned int max_ptes_swap);
/* After all 512 entries. */
int khugepaged_scan_verdict(const struct khugepaged_scan_state *s);
/* One slot of a tmpfs range, and the verdict over the whole range. */
int khugepaged_shmem_slot(struct khugepaged_shmem_state *s, const struct khugepaged_slot_info *slot,
			  unsigned int max_ptes_swap);
int khugepaged_shmem_verdict(const struct khugepaged_shmem_state *s, unsigned int max_ptes_none);
/* Round robin among the most loaded nodes: the node to allocate on.
 * *last is the previous choice (-1 at first). */
int khugepaged_pick_node(const int *load, int nr_nodes, int *last);

/* ------------------------------------------------ registry and thread */

/* Registers the address space with the collapsing thread: 0 or -ENOMEM. */
int __khugepaged_enter(struct mm_struct *mm);
/* Unregisters it at its teardown. */
void __khugepaged_exit(struct mm_struct *mm);
/* Registers the address space when huge pages apply to an area with
 * these flags by the policy and its advice: 0 or -ENOMEM. */
int khugepaged_enter(struct vm_area_struct *vma, unsigned long vm_flags);
/* Registers the address space after a merge, a growth or huge-page
 * advice, when the area qualifies: 0 or -ENOMEM. */
int khugepaged_enter_vma_merge(struct vm_area_struct *vma, unsigned long vm_flags);
/* Fork registers the child when the parent is registered. */
int khugepaged_fork(struct mm_struct *mm, struct mm_struct *oldmm);
void khugepaged_exit(struct mm_struct *mm);
/* Huge-page advice: sets or clears VM_HUGEPAGE/VM_NOHUGEPAGE in *vm_flags
 * and registers the address space: 0 or -ENOMEM. */
int hugepage_madvise(struct vm_area_struct *vma, unsigned long *vm_flags, int advice);
/* Whether the thread may collapse ranges in the area. */
bool hugepage_vma_check(struct vm_area_struct *vma);

/* Start-up and teardown of the thread's state, and its start or stop
 * after a change of the policy: 0 or an error. */
int khugepaged_init(void);
void khugepaged_destroy(void);
int start_stop_khugepaged(void);
extern const struct attribute_group khugepaged_attr_group;

/* ------------------------------------------------ helpers of the collapses */

/* Base pages of the range being scanned, per node. */
extern int khugepaged_node_load[];
/* The order-9 target on node, or null with -ENOMEM stored in *hpage. */
struct page *khugepaged_alloc_page(struct page **hpage, gfp_t gfp, int node);
gfp_t khugepaged_gfp(void);
int khugepaged_find_target_node(void);
bool khugepaged_scan_abort(int node);
/* 0 when the area at address still allows a collapse of address's 2 MiB
 * block (stored in *vmap), else the reason it does not. */
int hugepage_vma_revalidate(struct mm_struct *mm, unsigned long address,
			    struct vm_area_struct **vmap);
/* Scans one 2 MiB anonymous range with mmap_sem held for reading: 1 when
 * it tried a collapse (mmap_sem then released), else 0. */
int khugepaged_scan_pmd(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
			struct page **hpage);
/* Scans 512 pages of a tmpfs file from start, without mmap_sem; the
 * result code. */
int khugepaged_scan_shmem(struct mm_struct *mm, struct address_space *mapping, unsigned long start,
			  struct page **hpage);
/* Replaces 512 pages of a tmpfs file from start by one huge page (or
 * leaves everything as it was): the result code. */
int collapse_shmem(struct mm_struct *mm, struct address_space *mapping, unsigned long start,
		   struct page **hpage, int node);

KOVRA_END_DECLS

#endif
