/* Host stand-ins for the allocations managed resources make: node-bound
 * memory and whole pages are host memory, so that AddressSanitizer sees
 * leaks and double frees of managed records. */
#include <kovra/gfp.h>
#include <kovra/slab.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return kmalloc(size, flags);
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	size_t size = (size_t)4096 << order;
	void *p = ::aligned_alloc(4096, size);

	if (p && (gfp_mask & __GFP_ZERO))
		::memset(p, 0, size);
	return (unsigned long)p;
}

void free_pages(unsigned long addr, unsigned int order)
{
	::free((void *)addr);
}

}
