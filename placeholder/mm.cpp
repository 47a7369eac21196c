/* Boot-time device-memory mappings: not built yet.  Without mapping slots
 * every request is refused, so callers fall back or give up cleanly. */
#include <kovra/kernel.h>
#include <asm/early_ioremap.h>

KOVRA_BEGIN_DECLS

void *early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	return nullptr;
}

void early_iounmap(void *addr, unsigned long size) {}

KOVRA_END_DECLS
