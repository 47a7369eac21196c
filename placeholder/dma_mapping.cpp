/* Coherent DMA memory, until the DMA mapping layer exists: without an
 * IOMMU the device address is the physical address, so the memory comes
 * from the page allocator in the zone the device's coherent mask can
 * reach, and a block that still ends above the mask is refused.  A
 * device whose mask is 0 cannot do DMA; without a device, the 24-bit ISA
 * limit applies. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/dma-mapping.h>
#include <kovra/gfp.h>
#include <kovra/irqflags.h>
#include <kovra/mm.h>
#include <kovra/nodemask.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

static unsigned int coherent_order(size_t size)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

void *dma_alloc_coherent(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp)
{
	u64 mask = dev ? dev->coherent_dma_mask : DMA_BIT_MASK(24);
	unsigned int order = coherent_order(size);
	struct page *page;
	phys_addr_t phys;

	if (!mask || !size || order >= MAX_ORDER)
		return nullptr;
	gfp &= ~(__GFP_DMA | __GFP_DMA32 | __GFP_HIGHMEM | __GFP_MOVABLE | __GFP_COMP);
	if (mask <= DMA_BIT_MASK(24))
		gfp |= __GFP_DMA;
	else if (mask <= DMA_BIT_MASK(32))
		gfp |= __GFP_DMA32;

	page = alloc_pages_node(dev ? dev_to_node(dev) : NUMA_NO_NODE, gfp | __GFP_ZERO, order);
	if (!page)
		return nullptr;
	phys = PFN_PHYS(page_to_pfn(page));
	if (phys + size - 1 > mask) {
		__free_pages(page, order);
		return nullptr;
	}
	*handle = phys;
	return page_address(page);
}

void dma_free_coherent(struct device *dev, size_t size, void *vaddr, dma_addr_t handle)
{
	/* Start-up runs with interrupts off; afterwards releasing coherent
	 * memory with them off is a caller's mistake. */
	WARN_ON(irqs_disabled() && system_state == SYSTEM_RUNNING);
	if (vaddr)
		__free_pages(virt_to_page(vaddr), coherent_order(size));
}

KOVRA_END_DECLS
