/* Address spaces for the self-tests: a fresh one with a program's layout,
 * borrowed by the current task, and the count of free pages that its
 * teardown must give back. */
#ifndef TESTS_KERNEL_KST_MM_H
#define TESTS_KERNEL_KST_MM_H

#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmu_notifier.h>
#include <kovra/mmzone.h>
#include <kovra/rcupdate.h>
#include <kovra/sched_mm.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/vmstat.h>
#include <asm/pgalloc.h>
#include "log_capture.h"
#include "sched_tasks.h"

/* legacy selects the bottom-up layout. */
static inline struct mm_struct *kst_borrow_mm(bool legacy)
{
	int saved = sysctl_legacy_va_layout;
	struct mm_struct *mm = mm_alloc();

	if (!mm)
		return nullptr;
	sysctl_legacy_va_layout = legacy;
	arch_pick_mmap_layout(mm);
	sysctl_legacy_va_layout = saved;
	use_mm(mm);
	return mm;
}

static inline void kst_return_mm(struct mm_struct *mm)
{
	unuse_mm(mm);
	mmput(mm);
}

/* The middle-directory slot for addr in mm's tables, or null when no
 * upper table holds it. */
static inline pmd_t *kst_pmd_slot(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud;

	if (pgd_none(*pgd))
		return nullptr;
	pud = pud_offset(pgd, addr);
	if (pud_none(*pud))
		return nullptr;
	return pmd_offset(pud, addr);
}

/* The entry slot for addr in mm's tables, or null when no table holds it. */
static inline pte_t *kst_pte_slot(struct mm_struct *mm, unsigned long addr)
{
	pmd_t *pmd = kst_pmd_slot(mm, addr);

	if (!pmd || pmd_none(*pmd))
		return nullptr;
	return pte_offset_map(pmd, addr);
}

/* The entry that maps addr, or an empty one. */
static inline pte_t kst_pte(struct mm_struct *mm, unsigned long addr)
{
	pte_t *slot = kst_pte_slot(mm, addr);

	return slot ? *slot : __pte(0);
}

/* Maps page at addr by hand with prot, as a fault will, allocating the
 * tables on the way; false (the page left to the caller) without memory. */
static inline bool kst_install_page(struct mm_struct *mm, unsigned long addr, struct page *page,
				    pgprot_t prot)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_alloc(mm, pgd, addr);
	pmd_t *pmd = pud ? pmd_alloc(mm, pud, addr) : nullptr;

	if (!pmd || pte_alloc(mm, pmd, addr))
		return false;
	page->_mapcount.set_relaxed(0);
	set_pte_at(mm, addr, pte_offset_map(pmd, addr), pfn_pte(page_to_pfn(page), prot));
	add_mm_counter(mm, MM_FILEPAGES, 1);
	return true;
}

/* Pages on the free lists, with every CPU's cached pages given back. */
static inline unsigned long kst_free_pages(void)
{
	struct zone *zone;
	unsigned long sum = 0;

	drain_all_pages(nullptr);
	for_each_populated_zone(zone)
		sum += zone_page_state_snapshot(zone, NR_FREE_PAGES);
	return sum;
}

/* Objects freed after a grace period (anon_vmas among them) give their
 * slab pages back only then: waits for every pending callback. */
static inline void kst_settle_rcu(struct kselftest_ctx *ctx)
{
	rcu_barrier();
}

/* Runs round (in a task) and checks that a later run gives back every page
 * it took and logged no bad counter or page; the first run leaves the slab
 * caches warm.  The free count is global: a worker thread started or ended
 * meanwhile moves it by a stack's pages, so a round is judged up to three
 * times, and a round that leaks fails every one. */
static inline void kst_expect_rounds_free_all(struct kselftest_ctx *__kst_ctx,
					      void (*round)(struct kselftest_ctx *ctx))
{
	unsigned long before = 0, after = 0;

	KT_EXPECT(kst_run_in_task(round, __kst_ctx));
	KT_EXPECT(kst_run_in_task(kst_settle_rcu, __kst_ctx));
	kt_capture(true);
	for (int tries = 0; tries < 3; tries++) {
		before = kst_free_pages();
		KT_EXPECT(kst_run_in_task(round, __kst_ctx));
		KT_EXPECT(kst_run_in_task(kst_settle_rcu, __kst_ctx));
		after = kst_free_pages();
		if (after == before)
			break;
	}
	kt_capture(false);
	KT_EXPECT_EQ(after, before);
	KT_EXPECT(!strstr(kt_log_text, "BUG: Bad rss-counter"));
	KT_EXPECT(!strstr(kt_log_text, "BUG: non-zero nr_"));
	KT_EXPECT(!strstr(kt_log_text, "Bad page"));
	kt_log_clear();
}

#endif
