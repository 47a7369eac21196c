/* Self-tests of poisoned-page handling on pages the test owns: a kernel
 * page the test still holds is poisoned but not recovered (its reference
 * keeps it) and comes back through unpoison only once nobody holds it; a
 * free page is only flagged and unpoisoned again; a frame outside memory
 * is refused; the per-CPU queue takes 16 requests and drops the 17th. */
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/preempt.h>
#include <kovra/string.h>
#include <kovra/workqueue.h>
#include <kovra/kernel-page-flags.h>
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

static int mf_count(const char *text)
{
	int n = 0;

	for (const char *p = kt_log_text; (p = strstr(p, text)); p++)
		n++;
	return n;
}

/* memory_failure sleeps on the page lock and drains the LRU batches. */
KST_IN_TASK(memory_failure_held_kernel_page_stays_until_released)
{
	struct page *page = alloc_page(GFP_KERNEL);
	unsigned long pfn, before = num_poisoned_pages();

	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	pfn = page_to_pfn(page);
	kt_capture(true);
	/* Not on any list the handler knows: it gives up and keeps its
	 * reference, so the frame is never used again. */
	KT_EXPECT_EQ(memory_failure(pfn, 18, 0), -EBUSY);
	KT_EXPECT(PageHWPoison(page));
	KT_EXPECT_EQ(num_poisoned_pages(), before + 1);
	KT_EXPECT_EQ(page_count(page), 2);
	KT_EXPECT(mf_count("unknown page still referenced by 1 users") == 1);
	KT_EXPECT(mf_count("recovery action for unknown page: Failed") == 1);

	/* Reported twice: nothing more happens. */
	KT_EXPECT_EQ(memory_failure(pfn, 18, 0), 0);
	KT_EXPECT(mf_count("already hardware poisoned") == 1);
	KT_EXPECT_EQ(num_poisoned_pages(), before + 1);

	/* Still held by the test: unpoison leaves it alone. */
	KT_EXPECT_EQ(unpoison_memory(pfn), 0);
	KT_EXPECT(PageHWPoison(page));
	KT_EXPECT(mf_count("Unpoison: Someone grabs the hwpoison page") == 1);

	/* With only the handler's reference left, unpoison clears the mark
	 * and frees the page. */
	put_page(page);
	KT_EXPECT_EQ(page_count(page), 1);
	KT_EXPECT_EQ(unpoison_memory(pfn), 0);
	KT_EXPECT(mf_count("Unpoison: Software-unpoisoned page") == 1);
	KT_EXPECT_EQ(num_poisoned_pages(), before);
	KT_EXPECT(!PageHWPoison(page));
	KT_EXPECT_EQ(unpoison_memory(pfn), 0);
	KT_EXPECT(mf_count("Unpoison: Page was already unpoisoned") == 1);
	kt_capture(false);
}

/* A free page is only flagged; nothing runs that could sleep, so the
 * test keeps the CPU to itself and nobody can take the page meanwhile. */
KSELFTEST(memory_failure_free_page_is_flagged_and_unpoisoned)
{
	/* Order 1 goes straight back to the buddy lists. */
	struct page *page = alloc_pages(GFP_ATOMIC, 1);
	unsigned long pfn, before = num_poisoned_pages(), flags;
	int r1, r2;
	bool poisoned, cleared;

	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	pfn = page_to_pfn(page) + 1;
	kt_capture(true);
	local_irq_save(flags);
	__free_pages(page, 1);
	r1 = memory_failure(pfn, 18, 0);
	poisoned = PageHWPoison(page + 1) && num_poisoned_pages() == before + 1;
	r2 = unpoison_memory(pfn);
	cleared = !PageHWPoison(page + 1) && num_poisoned_pages() == before;
	local_irq_restore(flags);
	KT_EXPECT_EQ(r1, 0);
	KT_EXPECT(poisoned);
	KT_EXPECT(mf_count("recovery action for free buddy page: Delayed") == 1);
	KT_EXPECT_EQ(r2, 0);
	KT_EXPECT(cleared);
	KT_EXPECT(mf_count("Unpoison: Software-unpoisoned free page") == 1);
	kt_capture(false);
}

/* With the injection filter on, a page it rejects is left as it was:
 * unmarked, uncounted and with its reference given back. */
KST_IN_TASK(memory_failure_filter_rejects_unmatched_pages)
{
	struct page *page = alloc_page(GFP_KERNEL);
	unsigned long before = num_poisoned_pages();

	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	/* Only slab pages pass; the test's page is none. */
	hwpoison_filter_flags_mask = 1ULL << KPF_SLAB;
	hwpoison_filter_flags_value = 1ULL << KPF_SLAB;
	hwpoison_filter_enable = 1;
	KT_EXPECT_EQ(hwpoison_filter(page), -EINVAL);
	KT_EXPECT_EQ(memory_failure(page_to_pfn(page), 18, 0), 0);
	hwpoison_filter_enable = 0;
	hwpoison_filter_flags_mask = 0;
	hwpoison_filter_flags_value = 0;
	KT_EXPECT(!PageHWPoison(page));
	KT_EXPECT_EQ(num_poisoned_pages(), before);
	KT_EXPECT_EQ(page_count(page), 1);
	KT_EXPECT_EQ(hwpoison_filter(page), 0);
	__free_page(page);
}

KSELFTEST(memory_failure_outside_memory_is_enxio)
{
	unsigned long pfn = 1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT);
	unsigned long before = num_poisoned_pages();

	kt_capture(true);
	KT_EXPECT_EQ(memory_failure(pfn - 1, 18, 0), -ENXIO);
	KT_EXPECT(mf_count("memory outside kernel control") == 1);
	KT_EXPECT_EQ(unpoison_memory(pfn - 1), -ENXIO);
	KT_EXPECT_EQ(num_poisoned_pages(), before);
	kt_capture(false);
}

/* Sixteen requests wait for the worker; the seventeenth is dropped.  The
 * frames lie outside memory, so the worker only refuses them. */
KST_IN_TASK(memory_failure_queue_holds_sixteen)
{
	unsigned long pfn = (1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT)) - 1;

	kt_capture(true);
	preempt_disable();
	for (int i = 0; i < 17; i++)
		memory_failure_queue(pfn, 18, 0);
	preempt_enable();
	flush_workqueue(system_wq);
	KT_EXPECT(mf_count("buffer overflow when queuing memory failure at") == 1);
	KT_EXPECT_EQ(mf_count("memory outside kernel control"), 16);
	kt_capture(false);
}

KOVRA_END_DECLS
