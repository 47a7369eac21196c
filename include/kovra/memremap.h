/* Device memory with page descriptors: the reserved part of such memory
 * from which its own descriptors are allocated. */
#ifndef KOVRA_MEMREMAP_H
#define KOVRA_MEMREMAP_H

#include <kovra/types.h>

struct vmem_altmap {
	unsigned long base_pfn;	/* first frame of the device memory */
	unsigned long reserve;	/* frames at the start kept for the driver */
	unsigned long free;	/* frames the descriptors may use */
	unsigned long align;	/* frames skipped to align allocations */
	unsigned long alloc;	/* frames handed out */
};

KOVRA_BEGIN_DECLS
/* The alternative map that holds the descriptors at memmap_start, or
 * null. */
struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start);
void *altmap_alloc_block_buf(unsigned long size, struct vmem_altmap *altmap);
/* Frames from base_pfn to the first one the range's users may have. */
unsigned long vmem_altmap_offset(struct vmem_altmap *altmap);
/* Gives back frames that held descriptors. */
void vmem_altmap_free(struct vmem_altmap *altmap, unsigned long nr_pfns);
KOVRA_END_DECLS

#endif
