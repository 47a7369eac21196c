/*
 * The records of memory management: the descriptor of a page frame and an
 * address space.  Only the fields that the code built so far uses are
 * here; each grows with the subsystems that use it.
 */
#ifndef KOVRA_MM_TYPES_H
#define KOVRA_MM_TYPES_H

#include <kovra/types.h>
#include <kovra/cpumask.h>
#include <kovra/spinlock_types.h>
#include <asm/mmu.h>
#include <asm/pgtable_types.h>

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

struct mm_struct {
	pgd_t *pgd;			/* the top-level table */
	atomic_t mm_users;
	atomic_t mm_count;
	atomic_long_t nr_ptes;		/* page-table pages in use */
	atomic_long_t nr_pmds;
	spinlock_t page_table_lock;	/* installation of table pages */
	struct cpumask cpu_vm_mask_var;	/* CPUs that may cache translations */
	mm_context_t context;
	bool tlb_flush_pending;		/* a batched protection change is in flight */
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
	if (__atomic_sub_fetch(&mm->mm_count.counter, 1, __ATOMIC_ACQ_REL) == 0)
		__mmdrop(mm);
}
KOVRA_END_DECLS

#endif
