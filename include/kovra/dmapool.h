/*
 * DMA pools: small fixed-size blocks of coherent DMA memory, each with a
 * kernel address and a device address, carved from whole coherent
 * allocations.  Blocks never cross a power-of-two boundary the device
 * cannot cross.
 */
#ifndef KOVRA_DMAPOOL_H
#define KOVRA_DMAPOOL_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/spinlock_types.h>

struct device;
struct device_attribute;

struct dma_pool {
	struct list_head page_list;	/* its dma_page records, newest first */
	spinlock_t lock;
	size_t size;			/* block size after rounding */
	struct device *dev;
	size_t allocation;		/* size of each coherent allocation */
	size_t boundary;		/* no block crosses a multiple of it */
	char name[32];
	struct list_head pools;		/* link in the device's pools */
};

/* One coherent allocation.  Free blocks are chained through their first
 * four bytes, which hold the offset of the next free block; an offset at
 * or past the allocation's end ends the chain. */
struct dma_page {
	struct list_head page_list;
	void *vaddr;
	dma_addr_t dma;
	unsigned int in_use;		/* blocks handed out */
	unsigned int offset;		/* first free block */
};

KOVRA_BEGIN_DECLS
struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align,
				 size_t boundary);
void dma_pool_destroy(struct dma_pool *pool);
void *dma_pool_alloc(struct dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle);
void dma_pool_free(struct dma_pool *pool, void *vaddr, dma_addr_t dma);
/* Destroyed with the device (or by dmam_pool_destroy). */
struct dma_pool *dmam_pool_create(const char *name, struct device *dev, size_t size, size_t align,
				  size_t allocation);
void dmam_pool_destroy(struct dma_pool *pool);
/* The "pools" file of every device that has DMA pools. */
extern struct device_attribute dev_attr_pools;
KOVRA_END_DECLS

#endif
