/*
 * The records of memory management: the descriptor of a page frame, an
 * address space and its memory areas.
 */
#ifndef KOVRA_MM_TYPES_H
#define KOVRA_MM_TYPES_H

#include <kovra/types.h>
#include <kovra/cpumask.h>
#include <kovra/spinlock_types.h>
#include <asm/mmu.h>
#include <asm/pgtable_types.h>
#include <kovra/rbtree.h>
#include <kovra/mm_types_task.h>
#include <kovra/rwsem.h>
#include <kovra/workqueue.h>

struct address_space;
struct kmem_cache;
struct mem_cgroup;

/* One per page frame, in one array indexed by frame number. */
struct page {
	unsigned long flags;		/* page flags, zone and node */
	union {
		struct address_space *mapping;
		void *s_mem;			/* slab: the first object */
	};
	union {
		unsigned long index;
		void *freelist;			/* slab: its free-object indices */
	};
	union {
		atomic_t _mapcount;		/* -1 when unmapped */
		unsigned int active;		/* slab: objects in use */
	};
	atomic_t _refcount;		/* 0 when free */
	union {
		struct list_head lru;
		struct rcu_head rcu_head;	/* slab: pages freed after a grace period */
		struct {		/* tail pages of a compound page */
			unsigned long compound_head;	/* head | 1 */
			unsigned int compound_dtor;
			unsigned int compound_order;
		};
		struct {		/* a pmd table page */
			unsigned long _pt_pad_1;
			struct page *pmd_huge_pte;	/* deposited pte tables */
		};
	};
	union {
		unsigned long private_;		/* the order of a free block */
		spinlock_t ptl;			/* a pte or pmd table page's lock */
		struct kmem_cache *slab_cache;	/* slab: the owning cache */
	};
	struct mem_cgroup *mem_cgroup;
};
static_assert(sizeof(struct page) == 64);
static_assert(__builtin_offsetof(struct page, s_mem) == __builtin_offsetof(struct page, mapping));
static_assert(__builtin_offsetof(struct page, freelist) == __builtin_offsetof(struct page, index));
static_assert(__builtin_offsetof(struct page, active) == __builtin_offsetof(struct page, _mapcount));
static_assert(__builtin_offsetof(struct page, slab_cache) == __builtin_offsetof(struct page, private_));

struct vm_area_struct;
struct vm_operations_struct;
struct file;
struct anon_vma;
struct mempolicy;
struct mmu_notifier_mm;
struct kovra_binfmt;
struct core_state;
struct user_namespace;
struct task_struct;
struct userfaultfd_ctx;
struct vm_fault;

struct mm_rss_stat {
	atomic_long_t count[NR_MM_COUNTERS];
};

struct vm_userfaultfd_ctx {
	struct userfaultfd_ctx *ctx;
};

/* One mapping: a page-aligned half-open range of user addresses with one
 * set of flags, one protection and at most one backing file. */
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct vm_area_struct *vm_next, *vm_prev;
	struct rb_node vm_rb;
	/* The largest free gap below any area of this node's subtree. */
	unsigned long rb_subtree_gap;
	struct mm_struct *vm_mm;
	pgprot_t vm_page_prot;
	unsigned long vm_flags;
	struct {
		struct rb_node rb;
		unsigned long rb_subtree_last;
	} shared;			/* node in the file's i_mmap tree */
	struct list_head anon_vma_chain;
	struct anon_vma *anon_vma;
	const struct vm_operations_struct *vm_ops;
	unsigned long vm_pgoff;		/* offset in pages */
	struct file *vm_file;
	struct file *vm_prfile;		/* the file user space sees, when stacked */
	void *vm_private_data;
	struct mempolicy *vm_policy;
	struct vm_userfaultfd_ctx vm_userfaultfd_ctx;
};

/* A link between an area and one anonymous reverse-map root. */
struct anon_vma_chain {
	struct vm_area_struct *vma;
	struct anon_vma *anon_vma;
	struct list_head same_vma;
	struct rb_node rb;
	unsigned long rb_subtree_last;
};

/* The pages of a mapping the kernel installs itself (the vDSO and such). */
struct vm_special_mapping {
	const char *name;
	struct page **pages;
	int (*fault)(const struct vm_special_mapping *sm, struct vm_area_struct *vma,
		     struct vm_fault *vmf);
	int (*mremap)(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
};

struct uprobes_state {
	struct xol_area *xol_area;
};

/* Words of the saved auxiliary vector: pairs, ending with a null pair. */
#define AT_VECTOR_SIZE 46

typedef unsigned long (*get_unmapped_area_fn)(struct file *filp, unsigned long addr,
					      unsigned long len, unsigned long pgoff,
					      unsigned long flags);

/* The user mappings of a process. */
struct mm_struct {
	struct vm_area_struct *mmap;	/* areas by address, lowest first */
	struct rb_root mm_rb;
	u32 vmacache_seqnum;		/* bumped whenever an area is unlinked */
	get_unmapped_area_fn get_unmapped_area;
	unsigned long mmap_base;
	unsigned long mmap_legacy_base;
	unsigned long task_size;
	unsigned long highest_vm_end;	/* vm_end of the last area, 0 when none */
	pgd_t *pgd;			/* the top-level table */
	atomic_t mm_users;		/* tasks and temporary users */
	atomic_t mm_count;		/* references to the record itself */
	atomic_long_t nr_ptes;		/* page-table pages in use */
	atomic_long_t nr_pmds;
	int map_count;			/* number of areas */
	spinlock_t page_table_lock;	/* installation of table pages */
	struct rw_semaphore mmap_sem;
	struct list_head mmlist;	/* address spaces that may hold swap entries */
	unsigned long hiwater_rss;
	unsigned long hiwater_vm;
	unsigned long total_vm;		/* pages mapped by all areas */
	unsigned long locked_vm;
	unsigned long pinned_vm;
	unsigned long data_vm;		/* private writable, not stack */
	unsigned long exec_vm;		/* executable, not writable, not stack */
	unsigned long stack_vm;
	unsigned long def_flags;	/* added to every new area */
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	unsigned long saved_auxv[AT_VECTOR_SIZE];
	struct mm_rss_stat rss_stat;
	struct kovra_binfmt *binfmt;
	struct cpumask cpu_vm_mask_var;	/* CPUs that may cache translations */
	mm_context_t context;
	unsigned long flags;
	struct core_state *core_state;
	spinlock_t ioctx_lock;
	struct kioctx_table *ioctx_table;
	struct task_struct *owner;
	struct user_namespace *user_ns;
	struct file *exe_file;
	struct mmu_notifier_mm *mmu_notifier_mm;
	unsigned long numa_next_scan;
	unsigned long numa_scan_offset;
	int numa_scan_seq;
	bool tlb_flush_pending;		/* a batched protection change is in flight */
	struct uprobes_state uprobes_state;
	void __user *bd_addr;		/* the MPX bounds directory */
	atomic_long_t hugetlb_usage;
	struct work_struct async_put_work;
};

KOVRA_BEGIN_DECLS
/* The kernel's own address space: its tables are init_level4_pgt. */
extern struct mm_struct init_mm;

static inline struct cpumask *mm_cpumask(struct mm_struct *mm)
{
	return &mm->cpu_vm_mask_var;
}
/* Frees an address space after its last mm_count reference. */
void __mmdrop(struct mm_struct *mm);

static inline void mmdrop(struct mm_struct *mm)
{
	if (mm->mm_count.dec_and_test_acq_rel())
		__mmdrop(mm);
}
KOVRA_END_DECLS

#endif
