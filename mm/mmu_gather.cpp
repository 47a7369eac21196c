/*
 * The TLB gather.  Pages and table pages an unmap releases are held until
 * the flush of their range has finished on every CPU that may cache it;
 * the first 8 need no allocation, further batches are whole pages taken
 * without sleeping, and failing to get one only forces an earlier flush.
 */
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmu_gather.h>
#include <kovra/mmu_notifier.h>
#include <kovra/sched.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

static void __tlb_reset_range(struct mmu_gather *tlb)
{
	if (tlb->fullmm) {
		tlb->start = tlb->end = ~0UL;
	} else {
		tlb->start = TASK_SIZE;
		tlb->end = 0;
	}
}

void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, unsigned long start,
		    unsigned long end)
{
	tlb->mm = mm;
	tlb->fullmm = !(start | (end + 1));
	tlb->need_flush_all = 0;
	tlb->local.next = nullptr;
	tlb->local.nr = 0;
	tlb->local.max = ARRAY_SIZE(tlb->__pages);
	tlb->active = &tlb->local;
	tlb->batch_count = 0;
	tlb->page_size = 0;
	__tlb_reset_range(tlb);
}

static bool tlb_next_batch(struct mmu_gather *tlb)
{
	struct mmu_gather_batch *batch = tlb->active->next;

	if (batch) {
		tlb->active = batch;
		return true;
	}
	if (tlb->batch_count == MAX_GATHER_BATCH_COUNT)
		return false;

	batch = (struct mmu_gather_batch *)__get_free_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
	if (!batch)
		return false;
	tlb->batch_count++;
	batch->next = nullptr;
	batch->nr = 0;
	batch->max = MAX_GATHER_BATCH;
	tlb->active->next = batch;
	tlb->active = batch;
	return true;
}

void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb)
{
	if (!tlb->end)
		return;
	if (tlb->fullmm || tlb->need_flush_all)
		flush_tlb_mm_range(tlb->mm, 0, TLB_FLUSH_ALL, 0);
	else
		flush_tlb_mm_range(tlb->mm, tlb->start, tlb->end, 0);
	mmu_notifier_invalidate_range(tlb->mm, tlb->start, tlb->end);
	__tlb_reset_range(tlb);
}

void tlb_flush_mmu_free(struct mmu_gather *tlb)
{
	for (struct mmu_gather_batch *batch = &tlb->local; batch && batch->nr; batch = batch->next) {
		free_pages_and_swap_cache(batch->pages, (int)batch->nr);
		batch->nr = 0;
	}
	tlb->active = &tlb->local;
}

void tlb_flush_mmu(struct mmu_gather *tlb)
{
	tlb_flush_mmu_tlbonly(tlb);
	tlb_flush_mmu_free(tlb);
}

void tlb_finish_mmu(struct mmu_gather *tlb, unsigned long start, unsigned long end)
{
	struct mmu_gather_batch *batch, *next;

	tlb_flush_mmu(tlb);
	for (batch = tlb->local.next; batch; batch = next) {
		next = batch->next;
		free_pages((unsigned long)batch, 0);
	}
	tlb->local.next = nullptr;
}

bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size)
{
	struct mmu_gather_batch *batch;

	if (!tlb->page_size)
		tlb->page_size = page_size;
	else if (page_size != tlb->page_size)
		return true;

	batch = tlb->active;
	if (batch->nr == batch->max) {
		if (!tlb_next_batch(tlb))
			return true;
		batch = tlb->active;
	}
	batch->pages[batch->nr++] = page;
	return false;
}

void ___pte_free_tlb(struct mmu_gather *tlb, struct page *pte)
{
	pte->mapping = nullptr;
	dec_zone_page_state(pte, NR_PAGETABLE);
	paravirt_release_pte(page_to_pfn(pte));
	tlb_remove_page_size(tlb, pte, PAGE_SIZE);
}

void ___pmd_free_tlb(struct mmu_gather *tlb, pmd_t *pmd)
{
	struct page *page = virt_to_page(pmd);

	paravirt_release_pmd(page_to_pfn(page));
	tlb_remove_page_size(tlb, page, PAGE_SIZE);
}

void ___pud_free_tlb(struct mmu_gather *tlb, pud_t *pud)
{
	struct page *page = virt_to_page(pud);

	paravirt_release_pud(page_to_pfn(page));
	tlb_remove_page_size(tlb, page, PAGE_SIZE);
}

KOVRA_END_DECLS
