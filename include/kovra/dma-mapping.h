/* DMA mapping: memory a device can reach, with its bus address. */
#ifndef KOVRA_DMA_MAPPING_H
#define KOVRA_DMA_MAPPING_H

#include <kovra/types.h>
#include <kovra/gfp.h>

struct device;

#define DMA_BIT_MASK(n) (((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))

KOVRA_BEGIN_DECLS
/* Coherent memory of size bytes for dev: its kernel address (null on
 * failure) and, in *handle, the address the device uses. */
void *dma_alloc_coherent(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp);
void dma_free_coherent(struct device *dev, size_t size, void *vaddr, dma_addr_t handle);
void pci_iommu_alloc(void);
KOVRA_END_DECLS

#endif
