/* Page poisoning and the extension records it lives in.  The default boot
 * has poisoning off: no record exists and a freed page keeps its bytes;
 * the "page_poison=1" boot fills every freed page with 0xaa. */
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/page_ext.h>
#include <kovra/page_poison.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static bool page_filled(const void *addr, unsigned char byte)
{
	const unsigned char *p = (const unsigned char *)addr;

	for (unsigned long i = 0; i < PAGE_SIZE; i++)
		if (p[i] != byte)
			return false;
	return true;
}

KSELFTEST(page_poison_freed_page)
{
	struct page *page = alloc_page(GFP_KERNEL);
	unsigned long flags;
	bool filled, marked;

	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	void *addr = page_address(page);
	memset(addr, 0x11, PAGE_SIZE);
	/* With interrupts off this CPU keeps the page on its own list until
	 * it has been looked at. */
	local_irq_save(flags);
	__free_page(page);
	filled = page_filled(addr, page_poisoning_enabled() ? 0xaa : 0x11);
	marked = page_is_poisoned(page);
	local_irq_restore(flags);

	KT_EXPECT(filled);
	KT_EXPECT_EQ(marked, page_poisoning_enabled());
	if (!page_poisoning_enabled())
		KT_EXPECT(lookup_page_ext(page) == nullptr);
}

KSELFTEST(page_poison_reallocated_page)
{
	/* A freed page is poisoned, and one taken again from the free pages
	 * must come back zeroed and unmarked.  This CPU's list usually hands
	 * back the page just freed; near a zone's watermark the request may be
	 * served from another free page, which was poisoned all the same. */
	struct page *page = alloc_page(GFP_KERNEL), *again;
	unsigned long flags;

	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	memset(page_address(page), 0x22, PAGE_SIZE);
	local_irq_save(flags);
	__free_page(page);
	again = alloc_page(GFP_ATOMIC | __GFP_ZERO);
	local_irq_restore(flags);

	KT_EXPECT(again != nullptr);
	if (!again)
		return;
	KT_EXPECT(page_filled(page_address(again), 0));
	KT_EXPECT(!page_is_poisoned(again));
	__free_page(again);
}

KOVRA_END_DECLS
