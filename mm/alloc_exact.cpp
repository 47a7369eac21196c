/*
 * Exact-size allocations: the next power-of-two block is split into
 * single pages and the pages past the requested size go back at once, so
 * a table of 3 pages and a bit costs 4 pages, not 8.
 */
#include <kovra/alloc_exact.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS

/* The smallest order whose block holds size bytes. */
static unsigned int exact_order(size_t size)
{
	unsigned int order = 0;

	while (order < MAX_ORDER && (PAGE_SIZE << order) < size)
		order++;
	return order;
}

void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size)
{
	if (addr) {
		unsigned long alloc_end = addr + (PAGE_SIZE << order);
		unsigned long used = addr + PAGE_ALIGN(size);

		split_page(virt_to_page((void *)addr), order);
		while (used < alloc_end) {
			free_page(used);
			used += PAGE_SIZE;
		}
	}
	return (void *)addr;
}

/*
 * A compound block cannot be split into single pages, so __GFP_COMP is
 * dropped (with a warning) rather than letting the tail pages be freed
 * out of a compound page.  A size of 0 asks for nothing and gets nothing.
 */
static bool exact_request_ok(size_t size, gfp_t *gfp_mask, unsigned int *order)
{
	if (WARN_ON_ONCE(*gfp_mask & __GFP_COMP))
		*gfp_mask &= ~__GFP_COMP;
	if (!size)
		return false;
	*order = exact_order(size);
	return *order < MAX_ORDER;
}

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	unsigned int order;

	if (!exact_request_ok(size, &gfp_mask, &order))
		return nullptr;
	return make_alloc_exact(__get_free_pages(gfp_mask, order), order, size);
}
EXPORT_SYMBOL(alloc_pages_exact);

void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp_mask)
{
	unsigned int order;
	struct page *p;

	if (!exact_request_ok(size, &gfp_mask, &order))
		return nullptr;
	p = alloc_pages_node(nid, gfp_mask, order);
	if (!p)
		return nullptr;
	return make_alloc_exact((unsigned long)page_address(p), order, size);
}

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = (unsigned long)virt;
	unsigned long end = addr + PAGE_ALIGN(size);

	while (addr < end) {
		free_page(addr);
		addr += PAGE_SIZE;
	}
}
EXPORT_SYMBOL(free_pages_exact);

KOVRA_END_DECLS
