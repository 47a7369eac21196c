/*
 * Page fragments.
 *
 * A refill takes one 32 KiB compound page (without warning, retry or the
 * emergency reserve, so that a fragment cache never pushes the system
 * into reclaim for the large size), or else one 4 KiB page, and adds
 * size - 1 references to it at once: the cache then owns size references
 * and hands one to each fragment by decrementing pagecnt_bias.  When the
 * page is used up the cache drops what it still holds; if that was the
 * last reference every fragment is gone and the page is reused in place.
 */
#include <kovra/page_frag.h>
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/nodemask.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

static struct page *__page_frag_refill(struct page_frag_cache *nc, gfp_t gfp_mask)
{
	gfp_t gfp = gfp_mask;
	struct page *page;

	gfp_mask |= __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC;
	page = alloc_pages_node(NUMA_NO_NODE, gfp_mask, PAGE_FRAG_CACHE_MAX_ORDER);
	nc->size = page ? PAGE_FRAG_CACHE_MAX_SIZE : PAGE_SIZE;
	if (unlikely(!page))
		page = alloc_pages_node(NUMA_NO_NODE, gfp, 0);
	nc->va = page ? page_address(page) : nullptr;
	return page;
}

void *__alloc_page_frag(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask)
{
	unsigned int size;
	struct page *page;
	long offset;

	if (unlikely(!nc->va)) {
refill:
		page = __page_frag_refill(nc, gfp_mask);
		if (!page)
			return nullptr;
		size = nc->size;
		/* Added, not set: others may hold references to the page
		 * already (speculative lookups). */
		page->_refcount.add_relaxed((int)size - 1);
		nc->pfmemalloc = page_is_pfmemalloc(page);
		nc->pagecnt_bias = size;
		nc->offset = (u16)size;	/* 32768 fits: the field is a u16 */
	}

	offset = (long)nc->offset - (long)fragsz;
	if (unlikely(offset < 0)) {
		page = virt_to_page(nc->va);
		if (page->_refcount.sub_return_acq_rel((int)nc->pagecnt_bias) != 0)
			goto refill;	/* fragments still use it */

		/* Every fragment came back: reuse the page. */
		size = nc->size;
		set_page_count(page, (int)size);
		nc->pagecnt_bias = size;
		offset = (long)size - (long)fragsz;
		/* Larger than the page the cache could get: keep the page for
		 * smaller requests rather than hand out memory before it. */
		if (unlikely(offset < 0))
			return nullptr;
	}

	nc->pagecnt_bias--;
	nc->offset = (u16)offset;
	return (char *)nc->va + offset;
}
EXPORT_SYMBOL(__alloc_page_frag);

void __free_page_frag(void *addr)
{
	struct page *page = virt_to_head_page(addr);

	if (unlikely(put_page_testzero(page)))
		__free_pages_ok(page, compound_order(page));
}
EXPORT_SYMBOL(__free_page_frag);

KOVRA_END_DECLS
