/*
 * The TLB gather: pages and page-table pages that an unmap releases wait
 * here until the TLB flush of their range has finished on every CPU that
 * may still hold a translation to them.
 */
#ifndef KOVRA_MMU_GATHER_H
#define KOVRA_MMU_GATHER_H

#include <kovra/types.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>

struct mm_struct;
struct page;

struct mmu_gather_batch {
	struct mmu_gather_batch *next;
	unsigned int nr;
	unsigned int max;
	struct page *pages[0];	/* the embedded batch continues into __pages */
};

/* An extra batch fills one page. */
#define MAX_GATHER_BATCH	((PAGE_SIZE - sizeof(struct mmu_gather_batch)) / sizeof(void *))
#define MAX_GATHER_BATCH_COUNT	(10000UL / MAX_GATHER_BATCH)
#define MMU_GATHER_BUNDLE	8
static_assert(MAX_GATHER_BATCH == 510 && MAX_GATHER_BATCH_COUNT == 19);

struct mmu_gather {
	struct mm_struct *mm;
	unsigned long start;
	unsigned long end;		/* 0: nothing to flush */
	unsigned int fullmm : 1;	/* the whole address space goes */
	unsigned int need_flush_all : 1;
	struct mmu_gather_batch *active;
	struct mmu_gather_batch local;
	struct page *__pages[MMU_GATHER_BUNDLE];
	unsigned int batch_count;
	unsigned long addr;		/* the last address the range grew by */
	int page_size;
};

KOVRA_BEGIN_DECLS
void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, unsigned long start,
		    unsigned long end);
void tlb_flush_mmu(struct mmu_gather *tlb);
void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb);
void tlb_flush_mmu_free(struct mmu_gather *tlb);
void tlb_finish_mmu(struct mmu_gather *tlb, unsigned long start, unsigned long end);
/* True when the caller must flush before the page can be added. */
bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size);
void ___pte_free_tlb(struct mmu_gather *tlb, struct page *pte);
void ___pmd_free_tlb(struct mmu_gather *tlb, pmd_t *pmd);
void ___pud_free_tlb(struct mmu_gather *tlb, pud_t *pud);

static inline void __tlb_adjust_range(struct mmu_gather *tlb, unsigned long address)
{
	if (address < tlb->start)
		tlb->start = address;
	if (address + PAGE_SIZE > tlb->end)
		tlb->end = address + PAGE_SIZE;
	tlb->addr = address;
}

static inline void tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size)
{
	if (__tlb_remove_page_size(tlb, page, page_size)) {
		tlb_flush_mmu(tlb);
		tlb->page_size = page_size;
		__tlb_adjust_range(tlb, tlb->addr);
		__tlb_remove_page_size(tlb, page, page_size);
	}
}

static inline bool __tlb_remove_page(struct mmu_gather *tlb, struct page *page)
{
	return __tlb_remove_page_size(tlb, page, PAGE_SIZE);
}

static inline void tlb_remove_page(struct mmu_gather *tlb, struct page *page)
{
	tlb_remove_page_size(tlb, page, PAGE_SIZE);
}

static inline void pte_free_tlb(struct mmu_gather *tlb, struct page *ptep, unsigned long address)
{
	__tlb_adjust_range(tlb, address);
	___pte_free_tlb(tlb, ptep);
}

static inline void pmd_free_tlb(struct mmu_gather *tlb, pmd_t *pmdp, unsigned long address)
{
	__tlb_adjust_range(tlb, address);
	___pmd_free_tlb(tlb, pmdp);
}

static inline void pud_free_tlb(struct mmu_gather *tlb, pud_t *pudp, unsigned long address)
{
	__tlb_adjust_range(tlb, address);
	___pud_free_tlb(tlb, pudp);
}
KOVRA_END_DECLS

#endif
