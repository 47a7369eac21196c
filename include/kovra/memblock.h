/* Boot-time physical memory: the usable ranges and the reserved ranges,
 * and allocation from what is usable and not reserved, before the page
 * allocator takes over. */
#ifndef KOVRA_MEMBLOCK_H
#define KOVRA_MEMBLOCK_H

#include <kovra/types.h>
#include <kovra/nodemask.h>

/* Upper bounds of a search: anywhere, or below the current limit. */
#define MEMBLOCK_ALLOC_ANYWHERE   (~(phys_addr_t)0)
#define MEMBLOCK_ALLOC_ACCESSIBLE 0

enum {
	MEMBLOCK_NONE = 0x0,
	MEMBLOCK_HOTPLUG = 0x1,
	MEMBLOCK_MIRROR = 0x2,
	MEMBLOCK_NOMAP = 0x4,
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	unsigned long flags;
};

/* A sorted array of disjoint, non-adjacent ranges. */
struct memblock_type {
	unsigned long cnt;
	unsigned long max;
	phys_addr_t total_size;
	struct memblock_region *regions;
	const char *name;
};

struct memblock {
	bool bottom_up;
	phys_addr_t current_limit;
	struct memblock_type memory;
	struct memblock_type reserved;
};

KOVRA_BEGIN_DECLS
extern struct memblock memblock;
extern int memblock_debug;

int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_free(phys_addr_t base, phys_addr_t size);
void memblock_allow_resize(void);
void memblock_trim_memory(phys_addr_t align);
void memblock_set_current_limit(phys_addr_t limit);

phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				   phys_addr_t align);
phys_addr_t __memblock_alloc_base(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr);
phys_addr_t memblock_alloc(phys_addr_t size, phys_addr_t align);
void *memblock_virt_alloc(phys_addr_t size, phys_addr_t align);

phys_addr_t memblock_phys_mem_size(void);
phys_addr_t memblock_mem_size(unsigned long limit_pfn);

void __memblock_dump_all(void);

/* Iterators: the ranges of type_a, minus those of type_b when given. */
void __next_mem_range(u64 *idx, int nid, unsigned long flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start,
		      phys_addr_t *out_end, int *out_nid);
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid);

/* The page allocator's count of pages of the lowest zone already in use. */
void set_dma_reserve(unsigned long new_dma_reserve);

static inline void memblock_dump_all(void)
{
	if (memblock_debug)
		__memblock_dump_all();
}
KOVRA_END_DECLS

#define for_each_mem_range(i, type_a, type_b, nid, flags, p_start, p_end, p_nid)    \
	for (i = 0, __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid); \
	     i != (u64)-1ULL;                                                      \
	     __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))

/* Every range that is usable and not reserved. */
#define for_each_free_mem_range(i, nid, flags, p_start, p_end, p_nid) \
	for_each_mem_range(i, &memblock.memory, &memblock.reserved, nid, flags, p_start, p_end, p_nid)

/* Every usable range as whole page frames. */
#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)             \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); \
	     i >= 0; __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))

#endif
