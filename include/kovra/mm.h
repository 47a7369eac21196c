/*
 * Page descriptors and the memory they describe.  Descriptors live in one
 * virtually contiguous array at the page-descriptor map (vmemmap), indexed
 * by frame number, so converting between a frame, its descriptor and its
 * direct-map address is arithmetic.
 */
#ifndef KOVRA_MM_H
#define KOVRA_MM_H

#include <kovra/types.h>
#include <kovra/mm_types.h>
#include <kovra/page-flags.h>
#include <kovra/mmzone.h>
#include <asm/page.h>
#include <asm/pgtable_64_types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable.h>
#include <kovra/spinlock.h>

#define vmemmap ((struct page *)VMEMMAP_START)

/* Where a page's flags word keeps its last CPU and pid, zone and node. */
#define LAST_CPUPID_PGSHIFT	38
#define LAST_CPUPID_WIDTH	17
#define ZONES_PGSHIFT		55
#define ZONES_WIDTH		3
#define NODES_PGSHIFT		58
#define NODES_WIDTH		6
#define LAST_CPUPID_MASK	((1UL << LAST_CPUPID_WIDTH) - 1)
#define ZONES_MASK		((1UL << ZONES_WIDTH) - 1)
#define NODES_MASK		((1UL << NODES_WIDTH) - 1)
static_assert(__NR_PAGEFLAGS <= LAST_CPUPID_PGSHIFT);
static_assert(LAST_CPUPID_PGSHIFT + LAST_CPUPID_WIDTH == ZONES_PGSHIFT);
static_assert(ZONES_PGSHIFT + ZONES_WIDTH == NODES_PGSHIFT && NODES_PGSHIFT + NODES_WIDTH == 64);

struct vmem_altmap;

struct task_struct;

struct page;

struct mm_struct;

struct zone;

struct notifier_block;

struct ctl_table;
struct mmu_gather;
struct address_space;
struct file;
struct user_struct;
struct inode;
struct anon_vma;
struct mem_cgroup;

/* Fault flags (FF_*): what kind of access faulted and what the handler
 * may do about it. */
#define FF_WRITE	0x01	/* a write */
#define FF_MKWRITE	0x02	/* making a present page writable */
#define FF_ALLOW_RETRY	0x04	/* may drop mmap_sem and answer VMF_RETRY */
#define FF_RETRY_NOWAIT	0x08	/* ... but neither drop it nor wait */
#define FF_KILLABLE	0x10	/* waits end on a fatal signal */
#define FF_TRIED	0x20	/* the second attempt */
#define FF_USER		0x40	/* from user mode */
#define FF_REMOTE	0x80	/* in another process's address space */
#define FF_INSTRUCTION	0x100	/* an instruction fetch */

/* Fault results (VMF_*): sets of bits, never error numbers. */
#define VMF_OOM			0x0001
#define VMF_SIGBUS		0x0002
#define VMF_MAJOR		0x0004	/* I/O was needed */
#define VMF_WRITE		0x0008	/* copy-on-write was broken */
#define VMF_HWPOISON		0x0010
#define VMF_HWPOISON_LARGE	0x0020	/* size index in bits 12-15 */
#define VMF_SIGSEGV		0x0040
#define VMF_NOPAGE		0x0100	/* the handler installed the entry */
#define VMF_LOCKED		0x0200	/* the returned page is locked */
#define VMF_RETRY		0x0400
#define VMF_FALLBACK		0x0800	/* no huge page: retry with ptes */
#define VMF_DAX_LOCKED		0x1000	/* a direct-access entry is locked */
#define VMF_HWPOISON_LARGE_MASK	0xf000
#define VMF_ERROR	(VMF_OOM | VMF_SIGBUS | VMF_SIGSEGV | VMF_HWPOISON | VMF_HWPOISON_LARGE | \
			 VMF_FALLBACK)
static_assert(VMF_ERROR == 0x873);
#define VMF_GET_HINDEX(x)	(((x) >> 12) & 0xf)

/* What an area's fault, page_mkwrite and pfn_mkwrite operations are
 * handed, and what they hand back. */
struct vm_fault {
	unsigned int flags;
	gfp_t gfp_mask;			/* for allocating page-cache pages */
	unsigned long pgoff;		/* offset of the address in the object, in pages */
	void __user *virtual_address;	/* rounded down to a page */
	struct page *cow_page;		/* a private write's copy, to be filled */
	struct page *page;		/* out: the page behind the address */
	void *entry;			/* out: the locked direct-access entry */
};

/* One fault while it descends the tables (on the faulting stack). */
struct fault_env {
	struct vm_area_struct *vma;
	unsigned long address;
	unsigned int flags;
	pmd_t *pmd;
	pte_t *pte;			/* mapped pte, or null */
	spinlock_t *ptl;		/* the lock taken for pte */
	struct page *prealloc_pte;	/* a pte table made before any lock */
};

struct mempolicy;

/* What an area's owner does on the events of its life. */
struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
	int (*mremap)(struct vm_area_struct *area);
	int (*fault)(struct vm_area_struct *vma, struct vm_fault *vmf);
	int (*pmd_fault)(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd,
			 unsigned int flags);
	void (*map_pages)(struct fault_env *fe, unsigned long start_pgoff, unsigned long end_pgoff);
	int (*page_mkwrite)(struct vm_area_struct *vma, struct vm_fault *vmf);
	int (*pfn_mkwrite)(struct vm_area_struct *vma, struct vm_fault *vmf);
	int (*access)(struct vm_area_struct *vma, unsigned long addr, void *buf, int len,
		      int write);
	const char *(*name)(struct vm_area_struct *vma);
	int (*set_policy)(struct vm_area_struct *vma, struct mempolicy *new_);
	struct mempolicy *(*get_policy)(struct vm_area_struct *vma, unsigned long addr);
	struct page *(*find_special_page)(struct vm_area_struct *vma, unsigned long addr);
};

/* A request for a free range of user addresses. */
struct vm_unmapped_area_info {
#define VM_UNMAPPED_AREA_TOPDOWN 1
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
};

/* Which pages an unmap removes. */
struct zap_details {
	struct address_space *check_mapping;	/* only pages mapped from here */
	unsigned long first_index;
	unsigned long last_index;
	bool ignore_dirty;
	bool check_swap_entries;
};

KOVRA_BEGIN_DECLS
/* 0: no address-space randomisation; 1: stack, mmap and vDSO; 2: the heap too. */
extern int randomize_va_space;

static inline int page_zonenum(const struct page *page)
{
	return (page->flags >> ZONES_PGSHIFT) & ZONES_MASK;
}
static inline int page_to_nid(const struct page *page)
{
	return (page->flags >> NODES_PGSHIFT) & NODES_MASK;
}
static inline void set_page_links(struct page *page, unsigned long zone, unsigned long node)
{
	page->flags &= ~((ZONES_MASK << ZONES_PGSHIFT) | (NODES_MASK << NODES_PGSHIFT));
	page->flags |= (zone & ZONES_MASK) << ZONES_PGSHIFT | (node & NODES_MASK) << NODES_PGSHIFT;
}
static inline int page_cpupid_last(const struct page *page)
{
	return (page->flags >> LAST_CPUPID_PGSHIFT) & LAST_CPUPID_MASK;
}
static inline void page_cpupid_reset_last(struct page *page)
{
	page->flags |= LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT;
}
/* A last-CPU/pid value: 9 bits of CPU above 8 bits of pid; all ones
 * means no task has touched the page since it was allocated. */
#define LAST__PID_SHIFT		8
#define LAST__PID_MASK		((1 << LAST__PID_SHIFT) - 1)
#define LAST__CPU_MASK		((1 << (LAST_CPUPID_WIDTH - LAST__PID_SHIFT)) - 1)
static inline int cpu_pid_to_cpupid(int cpu, int pid)
{
	return ((cpu & LAST__CPU_MASK) << LAST__PID_SHIFT) | (pid & LAST__PID_MASK);
}
static inline int cpupid_to_pid(int cpupid) { return cpupid & LAST__PID_MASK; }
static inline int cpupid_to_cpu(int cpupid) { return (cpupid >> LAST__PID_SHIFT) & LAST__CPU_MASK; }
static inline bool cpupid_pid_unset(int cpupid)
{
	return cpupid_to_pid(cpupid) == (-1 & LAST__PID_MASK);
}
static inline bool cpupid_match_pid(int pid, int cpupid)
{
	return (pid & LAST__PID_MASK) == cpupid_to_pid(cpupid);
}

static inline unsigned long page_to_pfn(const struct page *page)
{
	return (unsigned long)(page - vmemmap);
}
static inline struct page *pfn_to_page(unsigned long pfn) { return vmemmap + pfn; }
static inline void *page_address(const struct page *page)
{
	return __va((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT);
}
static inline struct page *virt_to_page(const void *addr)
{
	return pfn_to_page(__pa(addr) >> PAGE_SHIFT);
}

/* ---------------------------------------------------- memory areas */

/* Area flags (vm_flags). */
#define VM_NONE		0x00000000UL
#define VM_READ		0x00000001UL
#define VM_WRITE	0x00000002UL
#define VM_EXEC		0x00000004UL
#define VM_SHARED	0x00000008UL
#define VM_MAYREAD	0x00000010UL	/* what mprotect may grant */
#define VM_MAYWRITE	0x00000020UL
#define VM_MAYEXEC	0x00000040UL
#define VM_MAYSHARE	0x00000080UL
#define VM_GROWSDOWN	0x00000100UL
#define VM_UFFD_MISSING	0x00000200UL
#define VM_PFNMAP	0x00000400UL	/* raw frames without page descriptors */
#define VM_DENYWRITE	0x00000800UL
#define VM_UFFD_WP	0x00001000UL
#define VM_LOCKED	0x00002000UL
#define VM_IO		0x00004000UL
#define VM_SEQ_READ	0x00008000UL
#define VM_RAND_READ	0x00010000UL
#define VM_DONTCOPY	0x00020000UL	/* not copied at fork */
#define VM_DONTEXPAND	0x00040000UL
#define VM_LOCKONFAULT	0x00080000UL
#define VM_ACCOUNT	0x00100000UL	/* charged to the commitment counter */
#define VM_NORESERVE	0x00200000UL
#define VM_HUGETLB	0x00400000UL
#define VM_PAT		0x01000000UL
#define VM_MPX		0x02000000UL
#define VM_DONTDUMP	0x04000000UL
#define VM_SOFTDIRTY	0x08000000UL
#define VM_MIXEDMAP	0x10000000UL
#define VM_HUGEPAGE	0x20000000UL
#define VM_NOHUGEPAGE	0x40000000UL
#define VM_MERGEABLE	0x80000000UL
#define VM_PKEY_SHIFT	32
#define VM_PKEY_BIT0	(1UL << 32)
#define VM_PKEY_BIT1	(1UL << 33)
#define VM_PKEY_BIT2	(1UL << 34)
#define VM_PKEY_BIT3	(1UL << 35)

/* Never merged with a neighbour, never counted as locked. */
#define VM_SPECIAL	(VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP)
static_assert(VM_SPECIAL == 0x10044400UL);
#define VM_LOCKED_CLEAR_MASK	(~(VM_LOCKED | VM_LOCKONFAULT))
#define VM_STACK_DEFAULT_FLAGS	(VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC)
/* A process stack: grows down and is charged; while exec is still
 * building it the two read hints mark it so the page-out code skips it. */
#define VM_STACK_FLAGS	(VM_GROWSDOWN | VM_STACK_DEFAULT_FLAGS | VM_ACCOUNT)
#define VM_STACK_INCOMPLETE_SETUP	(VM_RAND_READ | VM_SEQ_READ)

/* Largest number of areas an address space may have, by default. */
#define DEFAULT_MAX_MAP_COUNT	65530


static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}

/* The area is anonymous: no file, no owner operations. */
static inline bool vma_is_anonymous(const struct vm_area_struct *vma)
{
	return !vma->vm_ops;
}

/* The invalidation at every unlink: one increment, a walk over the
 * threads only when the number wraps. */
void vmacache_flush_all(struct mm_struct *mm);
static inline void vmacache_invalidate(struct mm_struct *mm)
{
	mm->vmacache_seqnum++;
	if (unlikely(mm->vmacache_seqnum == 0))
		vmacache_flush_all(mm);
}


/* The user address-space size of the current task, and where bottom-up
 * placement starts. */
#define TASK_SIZE		task_size_of(current)
#define TASK_UNMAPPED_BASE	PAGE_ALIGN(TASK_SIZE / 3)
/* The first user address and the ceiling of user page tables (0: none). */
#define FIRST_USER_ADDRESS	0UL
#define USER_PGTABLES_CEILING	0UL

pgprot_t vm_get_page_prot(unsigned long vm_flags);
void vma_set_page_prot(struct vm_area_struct *vma);
int vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot);

extern int sysctl_max_map_count;
extern int sysctl_legacy_va_layout;

/* Lookups; the caller holds mmap_sem. */
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr,
				     struct vm_area_struct **pprev);
struct vm_area_struct *find_extend_vma(struct mm_struct *mm, unsigned long addr);
/* The first area overlapping [start_addr, end_addr), or null. */
struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr,
					     unsigned long end_addr);
struct vm_area_struct *vmacache_find(struct mm_struct *mm, unsigned long addr);
void vmacache_update(unsigned long addr, struct vm_area_struct *newvma);

/* The area tree: links and the free-gap augmentation. */
void vma_gap_update(struct vm_area_struct *vma);
void __vma_link_list(struct mm_struct *mm, struct vm_area_struct *vma,
		     struct vm_area_struct *prev, struct rb_node *rb_parent);
/* Takes one area out of the list and the tree, keeping the gaps and
 * highest_vm_end right and invalidating the lookup caches. */
void __vma_unlink(struct mm_struct *mm, struct vm_area_struct *vma);
void __vma_link_rb(struct mm_struct *mm, struct vm_area_struct *vma,
		   struct rb_node **rb_link, struct rb_node *rb_parent);
void __vma_rb_erase(struct vm_area_struct *vma, struct rb_root *root);
/* Where an area of [addr, end) would be linked; -ENOMEM when it would
 * overlap an existing area. */
int find_vma_links(struct mm_struct *mm, unsigned long addr, unsigned long end,
		   struct vm_area_struct **pprev, struct rb_node ***rb_link,
		   struct rb_node **rb_parent);
void vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
	      struct rb_node **rb_link, struct rb_node *rb_parent);
void unlink_file_vma(struct vm_area_struct *vma);

/* The free-range searches over the gap-augmented tree. */
unsigned long unmapped_area(struct vm_unmapped_area_info *info);
unsigned long unmapped_area_topdown(struct vm_unmapped_area_info *info);
unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				unsigned long pgoff, unsigned long flags);

/* Interval trees of file areas and of anonymous links. */
void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root *root);
void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
				    struct rb_root *root);
void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root *root);
struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root *root, unsigned long start,
						    unsigned long last);
struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node,
						   unsigned long start, unsigned long last);
void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root *root);
void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root *root);
struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root *root,
							 unsigned long start, unsigned long last);
struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node,
							unsigned long start, unsigned long last);

/* Counters of an address space. */
void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages);
bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages);
extern bool ignore_rlimit_data;

/* Creating and removing mappings; the do_ forms expect mmap_sem held for
 * writing. */
unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len,
		      unsigned long prot, unsigned long flags, unsigned long vm_flags,
		      unsigned long pgoff, unsigned long *populate);
unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len,
			  unsigned long vm_flags, unsigned long pgoff);
unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len,
			    unsigned long prot, unsigned long flag, unsigned long pgoff);
unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len,
		      unsigned long prot, unsigned long flag, unsigned long offset);
int do_munmap(struct mm_struct *mm, unsigned long start, size_t len);
int vm_munmap(unsigned long start, size_t len);
int do_brk(unsigned long addr, unsigned long request);
int vm_brk(unsigned long addr, unsigned long len);
long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot,
		    unsigned long flags, unsigned long fd, unsigned long pgoff);
long sys_munmap(unsigned long addr, size_t len);
long sys_brk(unsigned long brk);
long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot,
			  unsigned long pgoff, unsigned long flags);
void unmap_region(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
		  unsigned long start, unsigned long end);
struct vm_area_struct *remove_vma(struct vm_area_struct *vma);
/* Faults the range in (locking the pages of locked areas): 0 or the first
 * error unless errors are ignored. */
int __mm_populate(unsigned long addr, unsigned long len, int ignore_errors);
static inline void mm_populate(unsigned long addr, unsigned long len)
{
	(void)__mm_populate(addr, len, 1);
}

/* Merging, splitting and growing areas. */
struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev,
				 unsigned long addr, unsigned long end, unsigned long vm_flags,
				 struct anon_vma *anon_vma, struct file *file, unsigned long pgoff,
				 struct mempolicy *policy, struct vm_userfaultfd_ctx vm_userfaultfd_ctx);
int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end,
		 unsigned long pgoff, struct vm_area_struct *insert, struct vm_area_struct *expand);
static inline int vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			     unsigned long pgoff, struct vm_area_struct *insert)
{
	return __vma_adjust(vma, start, end, pgoff, insert, nullptr);
}
int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr,
		int new_below);
int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr,
	      int new_below);
/* Makes [start, end) of *vma an area of its own, merged with a neighbour
 * whose flags would then equal newflags or split off; *vma becomes that
 * area (flags not yet stored) and *prev the merged one or *vma. */
int vma_modify_flags(struct vm_area_struct **vma, struct vm_area_struct **prev,
		     unsigned long start, unsigned long end, unsigned long newflags);
/* The same for a range that also changes its userfault context (the
 * caller stores it with the flags). */
int vma_modify_flags_uffd(struct vm_area_struct **vma, struct vm_area_struct **prev,
			  unsigned long start, unsigned long end, unsigned long newflags,
			  struct vm_userfaultfd_ctx uctx);
int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma);
struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr,
				unsigned long len, unsigned long pgoff, bool *need_rmap_locks);
int expand_stack(struct vm_area_struct *vma, unsigned long address);
/* Shrinks, grows or moves the mapping at addr: the (new) address or an
 * error. */
long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len,
		unsigned long flags, unsigned long new_addr);
/* Moves the entries of len bytes at old_addr in vma to new_addr in
 * new_vma: the number of bytes moved (fewer when a table could not be
 * had). */
unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr,
			       struct vm_area_struct *new_vma, unsigned long new_addr,
			       unsigned long len, bool need_rmap_locks);
int expand_downwards(struct vm_area_struct *vma, unsigned long address);
void exit_mmap(struct mm_struct *mm);
int mm_take_all_locks(struct mm_struct *mm);
void mm_drop_all_locks(struct mm_struct *mm);

/* Special mappings. */
struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr,
						unsigned long len, unsigned long vm_flags,
						const struct vm_special_mapping *spec);
int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
			    unsigned long vm_flags, struct page **pages);
bool vma_is_special_mapping(const struct vm_area_struct *vma,
			    const struct vm_special_mapping *sm);

/* Both files of an area: the lower one and the one user space sees. */
void vma_do_get_file(struct vm_area_struct *vma);
void vma_do_fput(struct vm_area_struct *vma);
void vma_do_file_update_time(struct vm_area_struct *vma);
struct file *vma_do_pr_or_file(struct vm_area_struct *vma);

/* The slab cache of areas. */
extern struct kmem_cache *vm_area_cachep;

/* Overcommit accounting. */
#define OVERCOMMIT_GUESS	0
#define OVERCOMMIT_ALWAYS	1
#define OVERCOMMIT_NEVER	2
extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern unsigned long sysctl_overcommit_kbytes;
extern unsigned long sysctl_user_reserve_kbytes;
extern unsigned long sysctl_admin_reserve_kbytes;
int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin);
unsigned long vm_commit_limit(void);
unsigned long vm_memory_committed(void);
/* Pages taken out of use after a hardware memory error. */
unsigned long num_poisoned_pages(void);
void num_poisoned_pages_add(long n);
void num_poisoned_pages_sub(long n);
void vm_acct_memory(long pages);
static inline void vm_unacct_memory(long pages)
{
	vm_acct_memory(-pages);
}
void mmap_init(void);
int overcommit_ratio_handler(struct ctl_table *table, int write, void __user *buffer,
			     size_t *lenp, loff_t *ppos);
int overcommit_kbytes_handler(struct ctl_table *table, int write, void __user *buffer,
			      size_t *lenp, loff_t *ppos);
int init_user_reserve(void);
int init_admin_reserve(void);
int init_reserve_notifier(void);
int reserve_mem_notifier(struct notifier_block *nb, unsigned long action, void *data);
bool vma_is_stack_for_current(struct vm_area_struct *vma);

/* The layout of a new program's address space, and the architecture's
 * choosers of free ranges. */
void arch_pick_mmap_layout(struct mm_struct *mm);
unsigned long arch_mmap_rnd(void);
const char *arch_vma_name(struct vm_area_struct *vma);
unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags);
unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr,
					     unsigned long len, unsigned long pgoff,
					     unsigned long flags);
extern int mmap_rnd_bits;
extern int mmap_rnd_compat_bits;
extern const int mmap_rnd_bits_min, mmap_rnd_bits_max;
extern const int mmap_rnd_compat_bits_min, mmap_rnd_compat_bits_max;

#define offset_in_page(p)	((unsigned long)(p) & ~PAGE_MASK)

/* Default flags of a data mapping (the heap). */
#define VM_DATA_DEFAULT_FLAGS	(VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC)

/* ---------------------------------------------------- resident counters */

static inline unsigned long get_mm_counter(struct mm_struct *mm, int member)
{
	long val = mm->rss_stat.count[member].read_relaxed();

	/* Per-task caches fold late: a transient negative reads as 0. */
	return val < 0 ? 0 : (unsigned long)val;
}

static inline void add_mm_counter(struct mm_struct *mm, int member, long value)
{
	mm->rss_stat.count[member].add_relaxed(value);
}

static inline unsigned long get_mm_rss(struct mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
	       get_mm_counter(mm, MM_SHMEMPAGES);
}

static inline void update_hiwater_rss(struct mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);

	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

static inline void update_hiwater_vm(struct mm_struct *mm)
{
	if (mm->hiwater_vm < mm->total_vm)
		mm->hiwater_vm = mm->total_vm;
}

/* Marks a page's data dirty for its owner's writeback: 1 when it was clean. */
int set_page_dirty(struct page *page);
/* Sets an inode's size and drops the cached pages beyond it. */
void truncate_setsize(struct inode *inode, loff_t newsize);
/* Marks a page dirty for a caller that does not hold its lock. */
int set_page_dirty_lock(struct page *page);
/* The reverse-map owner of a page: its mapping or anon_vma, untagged. */
void *page_rmapping(struct page *page);
/* The file mapping of a page (the swap space's for a swap-cache page), or
 * null for anonymous and slab pages. */
struct address_space *page_mapping(struct page *page);
bool page_mapped(struct page *page);
/* Whether the page lies in a free block of the buddy allocator. */
bool is_free_buddy_page(struct page *page);
int __page_mapcount(struct page *page);
void sync_mm_rss(struct mm_struct *mm);
void add_mm_counter_fast(struct mm_struct *mm, int member, int value);

/* Locking of areas' pages in memory. */
bool can_do_mlock(void);
long sys_mlock(unsigned long start, size_t len);
/* flags: MLOCK_ONFAULT. */
long sys_mlock2(unsigned long start, size_t len, int flags);
long sys_munlock(unsigned long start, size_t len);
long sys_mlockall(int flags);
long sys_munlockall(void);
/* Charges size bytes of locked shared memory to the user's allowance:
 * false when over the limit without the privilege. */
bool user_shm_lock(size_t size, struct user_struct *user);
void user_shm_unlock(size_t size, struct user_struct *user);
void munlock_vma_pages_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
static inline void munlock_vma_pages_all(struct vm_area_struct *vma)
{
	munlock_vma_pages_range(vma, vma->vm_start, vma->vm_end);
}
/* Faults in [start, end) of the area; pages faulted, or an error. */
long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			     int *nonblocking);

/* Copying and tearing down mappings. */
struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
struct page *vm_normal_page_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t pmd);
void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page);
int copy_page_range(struct mm_struct *dst_mm, struct mm_struct *src_mm,
		    struct vm_area_struct *vma);
void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr,
		      unsigned long end, struct zap_details *details);
void unmap_vmas(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr);
void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size,
		    struct zap_details *details);
void zap_page_range_single(struct vm_area_struct *vma, unsigned long address,
			   unsigned long size, struct zap_details *details);
int zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size);
void unmap_mapping_range(struct address_space *mapping, loff_t holebegin, loff_t holelen,
			 int even_cows);
void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end,
		    unsigned long floor, unsigned long ceiling);
void free_pgtables(struct mmu_gather *tlb, struct vm_area_struct *start_vma,
		   unsigned long floor, unsigned long ceiling);
/* The largest frame number with a page descriptor. */
extern unsigned long highest_memmap_pfn;

static inline unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info)
{
	if (info->flags & VM_UNMAPPED_AREA_TOPDOWN)
		return unmapped_area_topdown(info);
	return unmapped_area(info);
}

/* The first tail page of a compound page keeps the count of mappings of
 * the whole page, less one, in its mapping word. */
static inline atomic_t *compound_mapcount_ptr(struct page *page)
{
	return (atomic_t *)&page[1].mapping;
}

/* ---------------------------------------------------- user page tables */

/* The lock of a pmd table (its page's), and of the pte table behind an entry. */
static inline spinlock_t *pmd_lockptr(struct mm_struct *mm, pmd_t *pmd)
{
	return &virt_to_page(pmd)->ptl;
}

/* The table page behind a pmd entry, which carries the pte table's lock. */
static inline struct page *pmd_page(pmd_t pmd)
{
	return pfn_to_page((pmd_val(pmd) & PTE_PFN_MASK) >> PAGE_SHIFT);
}
static inline void pmd_populate(pmd_t *pmd, struct page *pte)
{
	set_pmd(pmd, __pmd(_PAGE_TABLE | ((phys_addr_t)page_to_pfn(pte) << PAGE_SHIFT)));
}
static inline spinlock_t *pte_lockptr(struct mm_struct *mm, pmd_t *pmd)
{
	return &pmd_page(*pmd)->ptl;
}

static inline pte_t *pte_offset_map(pmd_t *pmd, unsigned long address)
{
	return pte_offset_kernel(pmd, address);
}

/* The entry with its table's lock taken; pte_unmap_unlock releases it.
 * The lock is chosen at run time and handed back through ptlp, which the
 * analysis cannot name: page-table locks are not checked. */
static inline pte_t *pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long address,
					 spinlock_t **ptlp) __no_thread_safety_analysis
	__no_thread_safety_analysis
{
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	pte_t *pte = pte_offset_map(pmd, address);

	*ptlp = ptl;
	spin_lock(ptl);
	return pte;
}

static inline void pte_unmap_unlock(pte_t *pte, spinlock_t *ptl) __no_thread_safety_analysis
{
	spin_unlock(ptl);
}

/* How often the page is mapped by entries, compound mappings included. */
static inline int page_mapcount(struct page *page)
{
	if (unlikely(PageCompound(page)))
		return __page_mapcount(page);
	return page_mapcount_raw(page) + 1;
}

/* ---------------------------------------------------- faults */

/* The frame of the shared zero page. */
extern unsigned long zero_pfn;
static inline bool is_zero_pfn(unsigned long pfn)
{
	return pfn == zero_pfn;
}
/* Bytes around a read fault that cached file pages are mapped in. */
extern unsigned long fault_around_bytes;

/* Resolves a fault at a user address of the area; the caller holds
 * mmap_sem for reading (released when VMF_RETRY is answered). */
int handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags);
int __do_fault(struct fault_env *fe, unsigned long pgoff, struct page *cow_page,
	       struct page **page, void **entry);
int do_page_mkwrite(struct vm_area_struct *vma, struct page *page, unsigned long address);
int alloc_set_pte(struct fault_env *fe, struct mem_cgroup *memcg, struct page *page);

/* Memory errors: a page reported failed (or asked to be retired) is
 * taken out of use.  MF_COUNT_INCREASED: the caller holds a reference,
 * which the call consumes. */
#define MF_COUNT_INCREASED	0x1
/* The current task touched the bad data and cannot go on. */
#define MF_ACTION_REQUIRED	0x2
/* Kill the page's users even when the page is clean. */
#define MF_MUST_KILL		0x4
/* A queued request to retire the page rather than recover it. */
#define MF_SOFT_OFFLINE		0x8
int memory_failure(unsigned long pfn, int trapno, int flags);
/* As memory_failure, from any context: run later by this CPU's worker. */
void memory_failure_queue(unsigned long pfn, int trapno, int flags);
/* vm.memory_failure_early_kill and vm.memory_failure_recovery (0 or 1). */
extern int sysctl_memory_failure_early_kill;
extern int sysctl_memory_failure_recovery;
int soft_offline_page(struct page *page, int flags);
/* Clears a frame's poison again, for tests of injected errors. */
int unpoison_memory(unsigned long pfn);
/* 1 when a reference on the page's head was taken, else 0. */
int get_hwpoison_page(struct page *page);
/* Pushes a page onto the LRU lists or back to the free lists. */
void shake_page(struct page *page, int access);
/* Which pages error injection may handle: 0 or -EINVAL. */
int hwpoison_filter(struct page *page);
extern u32 hwpoison_filter_enable;
extern u32 hwpoison_filter_dev_major;
extern u32 hwpoison_filter_dev_minor;
extern u64 hwpoison_filter_flags_mask;
extern u64 hwpoison_filter_flags_value;
extern u64 hwpoison_filter_memcg;

/* Locked areas' pages. */
void mlock_vma_page(struct page *page);
unsigned int munlock_vma_page(struct page *page);
void clear_page_mlock(struct page *page);

/* ---------------------------------------------------- zones of pages */

static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
}
static inline pg_data_t *page_pgdat(const struct page *page)
{
	return NODE_DATA(page_to_nid(page));
}
/* Node and zone together: blocks merge only within one. */
static inline unsigned long page_zone_id(const struct page *page)
{
	return page->flags >> ZONES_PGSHIFT;
}
static inline void set_page_zone(struct page *page, enum zone_type zone)
{
	page->flags &= ~(ZONES_MASK << ZONES_PGSHIFT);
	page->flags |= (unsigned long)(zone & ZONES_MASK) << ZONES_PGSHIFT;
}
static inline void set_page_node(struct page *page, unsigned long node)
{
	page->flags &= ~(NODES_MASK << NODES_PGSHIFT);
	page->flags |= (node & NODES_MASK) << NODES_PGSHIFT;
}

static inline unsigned long page_private(const struct page *page)
{
	return page->private_;
}
static inline void set_page_private(struct page *page, unsigned long priv)
{
	page->private_ = priv;
}

/* The page allocator marks a page taken from the emergency reserves with
 * an index of all ones. */
static inline bool page_is_pfmemalloc(const struct page *page)
{
	return page->index == ~0UL;
}

static inline struct page *virt_to_head_page(const void *x)
{
	return compound_head(virt_to_page(x));
}

/* ---------------------------------------------------- compound pages */

enum compound_dtor_id {
	NULL_COMPOUND_DTOR,
	COMPOUND_PAGE_DTOR,
	HUGETLB_PAGE_DTOR,
	TRANSHUGE_PAGE_DTOR,
	NR_COMPOUND_DTORS,
};
typedef void compound_page_dtor(struct page *);
extern compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS];

static inline void set_compound_page_dtor(struct page *page, enum compound_dtor_id dtor)
{
	page[1].compound_dtor = dtor;
}
static inline compound_page_dtor *get_compound_page_dtor(struct page *page)
{
	return compound_page_dtors[page[1].compound_dtor];
}

void prep_compound_page(struct page *page, unsigned int order);
void free_compound_page(struct page *page);

/* ---------------------------------------------------- references */

static inline void get_page(struct page *page)
{
	page_ref_inc(compound_head(page));
}

/* Frees the page on the last reference. */
void __put_page(struct page *page);

static inline void put_page(struct page *page)
{
	page = compound_head(page);
	if (put_page_testzero(page))
		__put_page(page);
}

pgd_t *vmemmap_pgd_populate(unsigned long addr, int node);
pud_t *vmemmap_pud_populate(pgd_t *pgd, unsigned long addr, int node);
int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node);
void *__vmemmap_alloc_block_buf(unsigned long size, int node, struct vmem_altmap *altmap);
void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end);
void sparse_memory_present_with_active_regions(int nid);
void sparse_init(void);
/* The mem_map of section pnum from its coded section entry. */
struct page *sparse_decode_mem_map(unsigned long coded_mem_map, unsigned long pnum);
/* The number of a section record. */
unsigned long __section_nr(struct mem_section *ms);
/* Descriptors and page-block flags of one hot-added section: 1, -EEXIST
 * when it has them already, or -ENOMEM. */
int sparse_add_one_section(struct zone *zone, unsigned long start_pfn);
/* Detaches and frees a section's descriptors and page-block flags. */
void sparse_remove_one_section(struct zone *zone, struct mem_section *ms, unsigned long map_offset);
/* Where each node's movable zone starts ("kernelcore=", "movablecore="), 0 for none. */
extern unsigned long zone_movable_pfn[MAX_NUMNODES];
void free_area_init_nodes(unsigned long *max_zone_pfn);
unsigned long __absent_pages_in_range(int nid, unsigned long start_pfn, unsigned long end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
int early_pfn_to_nid(unsigned long pfn);
void setup_nr_node_ids(void);
/* Sets up an empty zone starting at zone_start_pfn: 0 or an error. */
int init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size);
/* Page descriptors of [start_pfn, start_pfn + size) for one zone and node,
 * at start-up (holes and other nodes' frames skipped) or for hot-added
 * memory. */
#define MEMMAP_EARLY 0
#define MEMMAP_HOTPLUG 1
void memmap_init_zone(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		      int context);
void free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
			 unsigned long *zholes_size);
/* Provided by the memory-management and file-system code. */
int get_cmdline(struct task_struct *task, char *buffer, int buflen);
void kernel_poison_pages(struct page *page, int numpages, int enable);
/* On when "page_poison" asked for poisoning: the switch the allocator's
 * hot paths test before they call kernel_poison_pages. */
extern bool __page_poisoning_enabled;
void memory_present(int nid, unsigned long start, unsigned long end);
int vmemmap_populate(unsigned long start, unsigned long end, int node);
struct page *sparse_mem_map_populate(unsigned long pnum, int nid);
void sparse_mem_maps_populate_node(struct page **map_map, unsigned long pnum_begin,
				   unsigned long pnum_end, unsigned long map_count, int nodeid);
void vmemmap_populate_print_last(void);
/* The table page an entry lies in, as the walker hands it over. */
typedef struct page *pgtable_t;
typedef int (*pte_fn_t)(pte_t *pte, pgtable_t token, unsigned long addr, void *data);
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size,
			pte_fn_t fn, void *data);
void set_zone_contiguous(struct zone *zone);
void clear_zone_contiguous(struct zone *zone);
/* The first page of a block when both ends are valid and in the zone. */
struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn,
				     struct zone *zone);
/* Pins up to nr_pages user pages from the page-aligned start (for writing
 * when `write`); the number pinned, or a negative error. */
int get_user_pages_fast(unsigned long start, int nr_pages, int write, struct page **pages);
int page_alloc_cpu_notify(struct notifier_block *self, unsigned long action, void *hcpu);
KOVRA_END_DECLS

#endif
