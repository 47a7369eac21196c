/* Device memory with page descriptors: not built yet.  No device range is
 * registered, so no alternative map ever holds descriptors (see
 * to_vmem_altmap); the accounting follows the map's fields for a caller
 * that has one. */
#include <kovra/kernel.h>
#include <kovra/memremap.h>

KOVRA_BEGIN_DECLS

unsigned long vmem_altmap_offset(struct vmem_altmap *altmap)
{
	return altmap->reserve + altmap->free;
}

void vmem_altmap_free(struct vmem_altmap *altmap, unsigned long nr_pfns)
{
	altmap->alloc -= nr_pfns;
}

KOVRA_END_DECLS
