/* The page allocator and the boot memory test: not built yet.  Nothing
 * asks the page allocator for pages before it exists, since its users
 * check that boot memory is over first; should one ask, it gets the
 * allocator's documented failure.  The memory test runs only when asked
 * for on the command line, which nothing can parse yet. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/memremap.h>

KOVRA_BEGIN_DECLS

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	return 0;
}

unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return 0;
}

/* No page can have come from the page allocator yet. */
void free_pages(unsigned long addr, unsigned int order)
{
	BUG_ON(addr);
}

void early_memtest(phys_addr_t start, phys_addr_t end) {}

/* Device memory with page descriptors: none is registered, so no
 * descriptor lives in an alternative map. */
struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start)
{
	return nullptr;
}

KOVRA_END_DECLS
