/* Host stand-ins for the compressed-object pools: page-aligned host
 * memory as pages (counted, so that tests see pages come and go), and
 * built-in drivers that need no module reference. */
#include <zbud_env.h>
#include <kovra/gfp.h>
#include <kovra/module.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

long host_pages_in_use;

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	size_t size = 4096UL << order;
	void *p = ::aligned_alloc(4096, size);

	if (!p)
		return 0;
	if (gfp_mask & __GFP_ZERO)
		::memset(p, 0, size);
	host_pages_in_use += 1L << order;
	return (unsigned long)p;
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (!addr)
		return;
	host_pages_in_use -= 1L << order;
	::free((void *)addr);
}

bool try_module_get(struct module *module) { return true; }
void module_put(struct module *module) {}

} // namespace kovra
