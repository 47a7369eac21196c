/* Huge-page pools. */
#ifndef KOVRA_HUGETLB_H
#define KOVRA_HUGETLB_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>
#include <kovra/page-flags.h>
#include <kovra/list.h>
#include <kovra/nodemask.h>
#include <kovra/spinlock_types.h>
#include <kovra/hugetlb_resv.h>
#include <kovra/huge_mm.h>

struct page;

struct vm_area_struct;
struct file;
struct file_operations;
struct address_space;
struct user_struct;
struct hstate;
struct mm_struct;
struct seq_file;
struct mmu_gather;

struct fault_env;
struct ctl_table;

struct inode;
struct kref;
struct mutex;

/* 2 MiB and, with 1 GiB-page processors, 1 GiB. */
#define HUGE_MAX_HSTATE 2
#define HSTATE_NAME_LEN 32
/* Orders the buddy allocator cannot hand out. */
#define HUGETLB_GIGANTIC_ORDER 11

/* One huge-page pool: all counters and lists under hugetlb_lock. */
struct hstate {
	int next_nid_to_alloc;
	int next_nid_to_free;
	unsigned int order;
	unsigned long mask;
	unsigned long max_huge_pages;
	unsigned long nr_huge_pages;
	unsigned long free_huge_pages;
	unsigned long resv_huge_pages;
	unsigned long surplus_huge_pages;
	unsigned long nr_overcommit_huge_pages;
	struct list_head hugepage_activelist;
	struct list_head hugepage_freelists[MAX_NUMNODES];
	unsigned int nr_huge_pages_node[MAX_NUMNODES];
	unsigned int free_huge_pages_node[MAX_NUMNODES];
	unsigned int surplus_huge_pages_node[MAX_NUMNODES];
	char name[HSTATE_NAME_LEN];
};

/* A mounted huge-page file system's share of a pool: a maximum and a
 * minimum (-1: none). */
struct hugepage_subpool {
	spinlock_t lock;
	long count;
	long max_hpages;
	long used_hpages;
	struct hstate *hstate;
	long min_hpages;
	long rsv_hpages;
};
static_assert(sizeof(struct hugepage_subpool) == 56);

/* The per-super-block state of a huge-page file system that the
 * reservations need: its pool and its subpool (null: no limits). */
struct hugetlbfs_sb_info {
	long max_inodes;
	long free_inodes;
	spinlock_t stat_lock;
	struct hstate *hstate;
	struct hugepage_subpool *spool;
};

enum vma_resv_mode {
	VMA_NEEDS_RESV = 0,
	VMA_COMMIT_RESV = 1,
	VMA_END_RESV = 2,
	VMA_ADD_RESV = 3,
};

/* Flag bits in the low bits of a private area's vm_private_data. */
#define HPAGE_RESV_OWNER	(1UL << 0)
#define HPAGE_RESV_UNMAPPED	(1UL << 1)
#define HPAGE_RESV_MASK		(HPAGE_RESV_OWNER | HPAGE_RESV_UNMAPPED)

KOVRA_BEGIN_DECLS
extern struct hstate hstates[HUGE_MAX_HSTATE];
extern int hugetlb_max_hstate;
extern int default_hstate_idx;
extern unsigned int minimum_order;
extern spinlock_t hugetlb_lock;
extern struct mutex *hugetlb_fault_mutex_table;
extern int num_fault_mutexes;

#define default_hstate (hstates[default_hstate_idx])
#define for_each_hstate(h) for ((h) = hstates; (h) < &hstates[hugetlb_max_hstate]; (h)++)

static inline bool hstate_is_gigantic(const struct hstate *h)
{
	return h->order >= HUGETLB_GIGANTIC_ORDER;
}
static inline unsigned int pages_per_huge_page(const struct hstate *h)
{
	return 1U << h->order;
}
static inline unsigned int huge_page_shift(const struct hstate *h)
{
	return h->order + PAGE_SHIFT;
}
static inline int hstate_index(const struct hstate *h)
{
	return (int)(h - hstates);
}
static inline unsigned long persistent_huge_pages(const struct hstate *h)
{
	return h->nr_huge_pages - h->surplus_huge_pages;
}

/* Pool mechanics. */
bool PageHeadHuge(struct page *page);
bool page_huge_active(struct page *page);
void set_page_huge_active(struct page *page);
struct hstate *size_to_hstate(unsigned long size);
struct hstate *page_hstate(struct page *page);
/* 1 when a fresh page joined the pool's free list. */
int alloc_fresh_huge_page(struct hstate *h, nodemask_t *nodes_allowed);
void prep_new_huge_page(struct hstate *h, struct page *page, int nid);
void prep_compound_gigantic_page(struct page *page, unsigned int order);
struct page *__alloc_buddy_huge_page(struct hstate *h, struct vm_area_struct *vma,
				     unsigned long addr, int nid);
struct page *dequeue_huge_page_node(struct hstate *h, int nid);
/* The page allocator's flags for a page of the pool. */
gfp_t htlb_alloc_mask(struct hstate *h);
/* Under hugetlb_lock. */
void update_and_free_page(struct hstate *h, struct page *page);
int free_pool_huge_page(struct hstate *h, nodemask_t *nodes_allowed, bool acct_surplus);
void return_unused_surplus_pages(struct hstate *h, unsigned long unused_resv_pages);
/* Commits (delta > 0) or releases reserved pages: 0 or -ENOMEM. */
int hugetlb_acct_memory(struct hstate *h, long delta);
/* The persistent size reached. */
unsigned long set_max_huge_pages(struct hstate *h, unsigned long count, nodemask_t *nodes_allowed);
/* A gigantic page from a contiguous range of the allowed nodes. */
bool alloc_fresh_gigantic_page(struct hstate *h, nodemask_t *nodes_allowed);
int dissolve_free_huge_pages(unsigned long start_pfn, unsigned long end_pfn);
bool isolate_huge_page(struct page *page, struct list_head *list);
void putback_active_hugepage(struct page *page);
int dequeue_hwpoisoned_huge_page(struct page *page);

/* Reservations and subpools. */
struct hugepage_subpool *hugepage_new_subpool(struct hstate *h, long max_hpages, long min_hpages);
void hugepage_put_subpool(struct hugepage_subpool *spool);
long hugepage_subpool_get_pages(struct hugepage_subpool *spool, long delta);
long hugepage_subpool_put_pages(struct hugepage_subpool *spool, long delta);
unsigned long vma_hugecache_offset(struct hstate *h, struct vm_area_struct *vma,
				   unsigned long address);
long __vma_reservation_common(struct hstate *h, struct vm_area_struct *vma,
			      unsigned long addr, enum vma_resv_mode mode);
long vma_needs_reservation(struct hstate *h, struct vm_area_struct *vma, unsigned long addr);
long vma_commit_reservation(struct hstate *h, struct vm_area_struct *vma, unsigned long addr);
void vma_end_reservation(struct hstate *h, struct vm_area_struct *vma, unsigned long addr);
long vma_add_reservation(struct hstate *h, struct vm_area_struct *vma, unsigned long addr);
bool vma_has_reserves(struct vm_area_struct *vma, long chg);
void restore_reserve_on_error(struct hstate *h, struct vm_area_struct *vma,
			      unsigned long address, struct page *page);
int hugetlb_reserve_pages(struct inode *inode, long from, long to, struct vm_area_struct *vma,
			  unsigned long vm_flags);
long hugetlb_unreserve_pages(struct inode *inode, long start, long end, long freed);
void hugetlb_fix_reserve_counts(struct inode *inode);
extern const struct vm_operations_struct hugetlb_vm_ops;

/* Pool set-up and reports. */
int hugetlb_report_node_meminfo(int nid, char *buf);

/* vm.hugepages_treat_as_movable: fresh pages of every pool are movable. */
extern int hugepages_treat_as_movable;
/* vm.hugetlb_shm_group: the group allowed huge-page shared memory without
 * the locking capability. */
extern int sysctl_hugetlb_shm_group;
/* The default pool's size (vm.nr_hugepages, for all nodes or the writer's
 * policy nodes) and its overcommit limit (vm.nr_overcommit_hugepages). */
int hugetlb_sysctl_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int hugetlb_mempolicy_sysctl_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int hugetlb_overcommit_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
/* Fault handlers at the huge level: VMF_* bits, VMF_FALLBACK to retry
 * with ptes. */
int hugetlb_fault(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
		  unsigned int flags);
/* The HugetlbPages line of the status file. */
void hugetlb_report_usage(struct seq_file *m, struct mm_struct *mm);
/* The huge-page pool lines of /proc/meminfo. */
void hugetlb_report_meminfo(struct seq_file *m);
/* Page offset of an address in a huge-page area, in huge pages. */
unsigned long linear_hugepage_index(struct vm_area_struct *vma, unsigned long address);
/* The page shift of the huge-page size with this index. */
unsigned int hstate_index_to_shift(unsigned int index);
/* The per-node pool lines of the free-memory dump. */
void hugetlb_show_meminfo(void);
void free_huge_page(struct page *page);

/* Pages held by all huge-page pools. */
unsigned long hugetlb_total_pages(void);
/* The page size that backs an area: the huge page size of a huge-page
 * area, else the base page size. */
unsigned long vma_kernel_pagesize(struct vm_area_struct *vma);

/* A forked copy of a huge-page area keeps no reservation of the parent's. */
void reset_vma_resv_huge_pages(struct vm_area_struct *vma);
/* The huge entry that maps addr, or null. */
pte_t *huge_pte_offset(struct mm_struct *mm, unsigned long addr);
/* A page of a persistent huge-page pool. */
bool PageHuge(struct page *page);
/* The file index of a base page in base-page units, also inside a pool
 * page. */
unsigned long __basepage_index(struct page *page);
/* Part of a huge page (of either kind). */
static inline bool PageTransCompound(struct page *page)
{
	return PageCompound(page);
}
/* The head of a transparent huge page, and one of its tails. */
static inline bool PageTransHuge(struct page *page)
{
	return PageHead(page) && !PageHuge(page);
}
static inline bool PageTransTail(struct page *page)
{
	return PageTail(page);
}
/* New rights for the entries of a huge-page area; base pages changed. */
unsigned long hugetlb_change_protection(struct vm_area_struct *vma, unsigned long address,
					unsigned long end, pgprot_t newprot);
/* The page a huge entry maps at an address, with the GUP_* lookup
 * flags; null when there is none. */
struct page *follow_huge_pud(struct mm_struct *mm, unsigned long address, pud_t *pud,
			     unsigned int flags);
struct page *follow_huge_pmd(struct mm_struct *mm, unsigned long address, pmd_t *pmd,
			     unsigned int flags);
/* Pins the pages of a huge-page area from *position: the new count, with
 * *position and *nr_pages advanced. */
long follow_hugetlb_page(struct mm_struct *mm, struct vm_area_struct *vma, struct page **pages,
			 struct vm_area_struct **vmas, unsigned long *position,
			 unsigned long *nr_pages, long i, unsigned int flags);
int copy_hugetlb_page_range(struct mm_struct *dst, struct mm_struct *src,
			    struct vm_area_struct *vma);
void hugetlb_free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end,
			    unsigned long floor, unsigned long ceiling);
/* A file of the huge-page file system or a huge-page shared-memory segment. */
bool is_file_hugepages(struct file *file);
struct hstate *hstate_file(struct file *file);
unsigned long huge_page_size(struct hstate *h);
/* The pool of 2^page_size_log-byte pages (0: the default size), or null. */
struct hstate *hstate_sizelog(int page_size_log);
/* An unlinked huge-page file of size bytes, or an error pointer; *user
 * receives the user charged for locked memory (segments only), or null. */
struct file *hugetlb_file_setup(const char *name, size_t size, unsigned long acctflag,
				struct user_struct **user, int creat_flags, int page_size_log);
/* creat_flags of hugetlb_file_setup. */
#define HUGETLB_SHMFS_INODE	1
#define HUGETLB_ANONHUGE_INODE	2

/* ------------------------------------------------- faults and page tables */

/* Fault results beyond the VMF_* bits that only huge pages give: the
 * pool's index sits above bit 12 of a poisoned-page result. */
#define VMF_HWPOISON_LARGE_MASK_SHIFT 12
#define VM_FAULT_SET_HINDEX(x) ((unsigned int)(x) << VMF_HWPOISON_LARGE_MASK_SHIFT)

struct hstate *hstate_inode(struct inode *inode);
struct hstate *hstate_vma(struct vm_area_struct *vma);
static inline unsigned long huge_page_mask(const struct hstate *h)
{
	return h->mask;
}
/* The page-table lock that guards a huge entry of pool h. */
spinlock_t *huge_pte_lockptr(struct hstate *h, struct mm_struct *mm, pte_t *pte);
/* An entry with nothing in it but possibly the accessed and dirty bits. */
static inline bool huge_pte_none(pte_t pte)
{
	return !(pte.pte & ~(pteval_t)(_PAGE_ACCESSED | _PAGE_DIRTY));
}
pte_t *huge_pte_alloc(struct mm_struct *mm, unsigned long addr, unsigned long sz);
pte_t *huge_pmd_share(struct mm_struct *mm, unsigned long addr, pud_t *pud);
/* 1 when the pmd page was shared and this address space let go of it;
 * *addr then moves to the last huge page below the next 1 GiB. */
int huge_pmd_unshare(struct mm_struct *mm, unsigned long *addr, pte_t *ptep);
u32 hugetlb_fault_mutex_hash(struct hstate *h, struct mm_struct *mm, struct vm_area_struct *vma,
			     struct address_space *mapping, unsigned long idx,
			     unsigned long address);
unsigned long hugetlb_get_unmapped_area(struct file *file, unsigned long addr,
					unsigned long len, unsigned long pgoff,
					unsigned long flags);
bool pmd_huge(pmd_t pmd);
bool pud_huge(pud_t pud);
unsigned long vma_mmu_pagesize(struct vm_area_struct *vma);
pte_t make_huge_pte(struct vm_area_struct *vma, struct page *page, int writable);
/* A pool page with one reference for a fault at addr, or ERR_PTR(-ENOMEM
 * or -ENOSPC). */
struct page *alloc_huge_page(struct vm_area_struct *vma, unsigned long addr, int avoid_reserve);
struct page *alloc_huge_page_noerr(struct vm_area_struct *vma, unsigned long addr,
				   int avoid_reserve);
struct page *alloc_huge_page_node(struct hstate *h, int nid);
int huge_add_to_page_cache(struct page *page, struct address_space *mapping, unsigned long idx);

/* ------------------------------------------------- mapping operations */

void __unmap_hugepage_range(struct mmu_gather *tlb, struct vm_area_struct *vma,
			    unsigned long start, unsigned long end, struct page *ref_page);
/* The area is going away; the caller holds the file's i_mmap_rwsem. */
void __unmap_hugepage_range_final(struct mmu_gather *tlb, struct vm_area_struct *vma,
				  unsigned long start, unsigned long end, struct page *ref_page);
void unmap_hugepage_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			  struct page *ref_page);
struct page *follow_huge_addr(struct mm_struct *mm, unsigned long address, int write);
bool is_hugetlb_entry_migration(pte_t pte);
bool is_hugetlb_entry_hwpoisoned(pte_t pte);

/* ------------------------------------------------- the file system */

#define HUGETLBFS_MAGIC 0x958458f6
extern const struct file_operations hugetlbfs_file_operations;
KOVRA_END_DECLS

#endif
