/* Memory that is not the page allocator's: mappings of physical ranges
 * described as memory, and device memory given page descriptors (in
 * ZONE_DEVICE) so that the rest of the system can take references to its
 * pages.  Such a range may hold its own descriptors at its start (the
 * alternative map). */
#ifndef KOVRA_MEMREMAP_H
#define KOVRA_MEMREMAP_H

#include <kovra/types.h>
#include <kovra/mm_types.h>

struct device;
struct page;
struct percpu_ref;
struct resource;

struct vmem_altmap {
	unsigned long base_pfn;	/* first frame of the device memory */
	unsigned long reserve;	/* frames at the start kept for the driver */
	unsigned long free;	/* frames the descriptors may use */
	unsigned long align;	/* frames skipped to align allocations */
	unsigned long alloc;	/* frames handed out */
};

/* What each page of a device range points to. */
struct dev_pagemap {
	struct vmem_altmap *altmap;	/* where the descriptors live, or null */
	const struct resource *res;	/* the device range */
	struct percpu_ref *ref;		/* the device's live page references */
	struct device *dev;		/* the owner */
};

/* Caching types memremap may use, tried in this order. */
enum {
	MEMREMAP_WB = 1 << 0,	/* write-back; the direct map serves RAM */
	MEMREMAP_WT = 1 << 1,	/* write-through */
	MEMREMAP_WC = 1 << 2,	/* write-combining */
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

/* A kernel address for [offset, offset + size), or null.  RAM is never
 * given a second, differently cached alias. */
void *memremap(resource_size_t offset, size_t size, unsigned long flags);
void memunmap(void *addr);
/* As memremap, undone when dev goes away: an error pointer on failure. */
void *devm_memremap(struct device *dev, resource_size_t offset, size_t size,
		    unsigned long flags);
void devm_memunmap(struct device *dev, void *addr);

/* Gives res page descriptors in ZONE_DEVICE, owned by dev until it goes
 * away; references to its pages are counted in ref, which the owner kills
 * before then.  The range's direct-map address, or an error pointer. */
void *devm_memremap_pages(struct device *dev, struct resource *res, struct percpu_ref *ref,
			  struct vmem_altmap *altmap);
/* The map covering phys, or null; the caller holds the RCU read lock. */
struct dev_pagemap *find_dev_pagemap(resource_size_t phys);
void get_zone_device_page(struct page *page);
void put_zone_device_page(struct page *page);
KOVRA_END_DECLS

/* A ZONE_DEVICE page is on no list: the first word of its list link holds
 * its map instead (the second stays poisoned). */
static inline struct dev_pagemap *page_pgmap(const struct page *page)
{
	return (struct dev_pagemap *)page->lru.next;
}

static inline void set_page_pgmap(struct page *page, struct dev_pagemap *pgmap)
{
	page->lru.next = (struct list_head *)pgmap;
}

#endif
