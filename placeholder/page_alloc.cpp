/* The page allocator and the boot memory test: not built yet.  Nothing
 * asks the page allocator for pages before it exists, since its users
 * check that boot memory is over first; should one ask, it gets the
 * allocator's documented failure.  The memory test runs only when asked
 * for on the command line, which nothing can parse yet. */
#include <kovra/kernel.h>
#include <kovra/gfp.h>

KOVRA_BEGIN_DECLS

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	return 0;
}

unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return 0;
}

void early_memtest(phys_addr_t start, phys_addr_t end) {}

/* Zones of a node: a node that comes up without memory keeps the zeroed
 * node data it was given, which describes no pages. */
void free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
			 unsigned long *zholes_size) {}

KOVRA_END_DECLS
