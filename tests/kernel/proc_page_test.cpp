/* Self-tests of the kpageflags bits of kernel pages: a frame without a
 * descriptor, the image, slab, compound and zero pages, and flags of a
 * page of the test's own. */
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/kernel-page-flags.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/slab.h>
#include <asm/pgtable.h>
#include <asm/sections.h>

KOVRA_BEGIN_DECLS

#define KPF(bit) (1ULL << (KPF_##bit))

KSELFTEST(kpageflags_of_kernel_pages)
{
	void *obj = kmalloc(64, GFP_KERNEL);
	struct page *page;
	u64 f;

	KT_EXPECT_EQ(stable_page_flags(nullptr), KPF(NOPAGE));

	f = stable_page_flags(virt_to_page(_text));
	KT_EXPECT(f & KPF(RESERVED));
	KT_EXPECT(!(f & (KPF(NOPAGE) | KPF(BUDDY) | KPF(MMAP) | KPF(SLAB))));

	KT_EXPECT(obj != nullptr);
	if (obj) {
		f = stable_page_flags(virt_to_page(obj));
		KT_EXPECT(f & KPF(SLAB));
		KT_EXPECT(!(f & (KPF(MMAP) | KPF(BUDDY) | KPF(ANON))));
		kfree(obj);
	}

	f = stable_page_flags(virt_to_page(empty_zero_page));
	KT_EXPECT(f & KPF(ZERO_PAGE));

	/* Flags of the descriptor show in their own bits. */
	page = alloc_page(GFP_KERNEL);
	KT_EXPECT(page != nullptr);
	if (page) {
		f = stable_page_flags(page);
		KT_EXPECT(!(f & (KPF(BUDDY) | KPF(SLAB) | KPF(NOPAGE) | KPF(DIRTY) | KPF(ZERO_PAGE))));
		SetPageDirty(page);
		SetPageMlocked(page);
		f = stable_page_flags(page);
		KT_EXPECT((f & (KPF(DIRTY) | KPF(MLOCKED))) == (KPF(DIRTY) | KPF(MLOCKED)));
		ClearPageMlocked(page);
		ClearPageDirty(page);
		__free_page(page);
	}

	/* A compound page that is no huge page: head and tails, no THP. */
	page = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	KT_EXPECT(page != nullptr);
	if (page) {
		KT_EXPECT((stable_page_flags(page) & (KPF(COMPOUND_HEAD) | KPF(COMPOUND_TAIL) | KPF(THP))) ==
			  KPF(COMPOUND_HEAD));
		KT_EXPECT((stable_page_flags(page + 3) & (KPF(COMPOUND_HEAD) | KPF(COMPOUND_TAIL) | KPF(THP))) ==
			  KPF(COMPOUND_TAIL));
		__free_pages(page, 2);
	}
}

KOVRA_END_DECLS
