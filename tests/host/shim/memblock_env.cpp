/* Host stand-ins for what memblock asks of the allocators around it:
 * whether the slab allocator is up (tests switch it) and the page
 * allocator's count of used pages in the lowest zone. */
#include <kovra/memblock.h>

namespace kovra {

bool memblock_host_slab_available;
unsigned long dma_reserve;

bool slab_is_available(void)
{
	return memblock_host_slab_available;
}

void set_dma_reserve(unsigned long new_dma_reserve)
{
	dma_reserve = new_dma_reserve;
}

} // namespace kovra
