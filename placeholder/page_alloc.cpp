/* The page allocator, device-memory page maps and the boot memory test:
 * not built yet.  An allocation gets the allocator's documented failure
 * (no page), so no page can come back to be freed; boot-time users take
 * memblock memory instead.  No device memory is registered.  The memory
 * test runs only when asked for on the command line, which nothing can
 * parse yet. */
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
