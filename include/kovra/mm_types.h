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
struct mem_cgroup;

/* One per page frame, in one array indexed by frame number. */
struct page {
	unsigned long flags;		/* page flags, zone and node */
	struct address_space *mapping;
	unsigned long index;
	atomic_t _mapcount;		/* -1 when unmapped */
	atomic_t _refcount;		/* 0 when free */
	union {
		struct list_head lru;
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
	};
	struct mem_cgroup *mem_cgroup;
};
static_assert(sizeof(struct page) == 64);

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
KOVRA_END_DECLS

#endif
