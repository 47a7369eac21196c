/* Boot-time physical memory: the ranges that exist ("memory") and the
 * ranges in use ("reserved"), kept as two sorted arrays; free memory is
 * what is in the first and not in the second.  It is also the allocator of
 * start-up, until the page allocator takes over. */
#ifndef KOVRA_MEMBLOCK_H
#define KOVRA_MEMBLOCK_H

#include <kovra/types.h>
#include <kovra/nodemask.h>

#define INIT_MEMBLOCK_REGIONS 128

/* Upper bounds of a search: anywhere, or below the current limit. */
#define MEMBLOCK_ALLOC_ANYWHERE   (~(phys_addr_t)0)
#define MEMBLOCK_ALLOC_ACCESSIBLE 0

/* Bounds of the virtual allocators: no lower bound, below the limit. */
#define BOOTMEM_LOW_LIMIT        0
#define BOOTMEM_ALLOC_ACCESSIBLE 0
#define BOOTMEM_ALLOC_ANYWHERE   (~(phys_addr_t)0)

/* Region attributes. */
enum {
	MEMBLOCK_NONE = 0x0,	/* no attribute */
	MEMBLOCK_HOTPLUG = 0x1,	/* hot-removable */
	MEMBLOCK_MIRROR = 0x2,	/* mirrored (reliable) memory */
	MEMBLOCK_NOMAP = 0x4,	/* neither mapped nor given to the page allocator */
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	unsigned long flags;
	int nid;		/* MAX_NUMNODES until a node is assigned */
};

/* Sorted, non-overlapping regions; an empty set holds one region of size 0. */
struct memblock_type {
	unsigned long cnt;
	unsigned long max;
	phys_addr_t total_size;
	struct memblock_region *regions;
};

struct memblock {
	bool bottom_up;		/* always false: every search runs top-down */
	phys_addr_t current_limit;
	struct memblock_type memory;
	struct memblock_type reserved;
};

KOVRA_BEGIN_DECLS
extern struct memblock memblock;
extern int memblock_debug;
extern struct memblock_region memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS];
extern struct memblock_region memblock_reserved_init_regions[INIT_MEMBLOCK_REGIONS];

/* The region sets (they stay after start-up, for memory hotplug). */
int memblock_add_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size,
		       int nid, unsigned long flags);
int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid);
int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_free(phys_addr_t base, phys_addr_t size);
int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_mark_mirror(phys_addr_t base, phys_addr_t size);
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size);
int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_type *type, int nid);
unsigned long choose_memblock_flags(void);

phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					phys_addr_t end, int nid, unsigned long flags);
phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				   phys_addr_t align);

bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_map_memory(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
bool memblock_is_reserved(phys_addr_t addr);
int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn);

phys_addr_t memblock_phys_mem_size(void);
phys_addr_t memblock_reserved_size(void);
phys_addr_t memblock_mem_size(unsigned long limit_pfn);
phys_addr_t memblock_start_of_DRAM(void);
phys_addr_t memblock_end_of_DRAM(void);
void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_get_current_limit(void);
void memblock_trim_memory(phys_addr_t align);
void memblock_enforce_memory_limit(phys_addr_t limit);
void memblock_mem_limit_remove_map(phys_addr_t limit);
void __memblock_dump_all(void);
phys_addr_t get_allocated_memblock_memory_regions_info(phys_addr_t *addr);
phys_addr_t get_allocated_memblock_reserved_regions_info(phys_addr_t *addr);

/* Start-up allocation: physical addresses, 0 when nothing fits. */
void memblock_allow_resize(void);
phys_addr_t memblock_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				 phys_addr_t end, unsigned long flags);
phys_addr_t memblock_alloc_nid(phys_addr_t size, phys_addr_t align, int nid);
phys_addr_t __memblock_alloc_base(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr);
/* These stop the system instead of failing. */
phys_addr_t memblock_alloc_base(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr);
phys_addr_t memblock_alloc(phys_addr_t size, phys_addr_t align);
phys_addr_t memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);

/* Start-up allocation of zeroed memory, returned as its direct-map address. */
void *memblock_virt_alloc_try_nid_nopanic(phys_addr_t size, phys_addr_t align,
					  phys_addr_t min_addr, phys_addr_t max_addr, int nid);
void *memblock_virt_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				  phys_addr_t max_addr, int nid);
/* Any node, below the current limit; stops the system when nothing fits. */
void *memblock_virt_alloc(phys_addr_t size, phys_addr_t align);
void __memblock_free_early(phys_addr_t base, phys_addr_t size);

/* Iterators: the ranges of type_a, minus those of type_b when given. */
void __next_mem_range(u64 *idx, int nid, unsigned long flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start,
		      phys_addr_t *out_end, int *out_nid);
void __next_mem_range_rev(u64 *idx, int nid, unsigned long flags, struct memblock_type *type_a,
			  struct memblock_type *type_b, phys_addr_t *out_start,
			  phys_addr_t *out_end, int *out_nid);
void __next_reserved_mem_region(u64 *idx, phys_addr_t *out_start, phys_addr_t *out_end);
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid);

/* The page allocator's count of pages of the lowest zone already in use. */
void set_dma_reserve(unsigned long new_dma_reserve);

static inline void memblock_dump_all(void)
{
	if (memblock_debug)
		__memblock_dump_all();
}

static inline bool memblock_is_hotpluggable(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_HOTPLUG;
}

static inline bool memblock_is_mirror(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_MIRROR;
}

static inline bool memblock_is_nomap(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_NOMAP;
}
KOVRA_END_DECLS

#define for_each_mem_range(i, type_a, type_b, nid, flags, p_start, p_end, p_nid)    \
	for (i = 0, __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid); \
	     i != (u64)-1ULL;                                                      \
	     __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))

#define for_each_mem_range_rev(i, type_a, type_b, nid, flags, p_start, p_end, p_nid) \
	for (i = (u64)-1ULL,                                                        \
	     __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid); \
	     i != (u64)-1ULL;                                                       \
	     __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))

/* Every range that exists and is not reserved. */
#define for_each_free_mem_range(i, nid, flags, p_start, p_end, p_nid) \
	for_each_mem_range(i, &memblock.memory, &memblock.reserved, nid, flags, p_start, p_end, p_nid)

#define for_each_free_mem_range_reverse(i, nid, flags, p_start, p_end, p_nid)        \
	for_each_mem_range_rev(i, &memblock.memory, &memblock.reserved, nid, flags, \
			       p_start, p_end, p_nid)

/* Every reserved range; the end is inclusive. */
#define for_each_reserved_mem_region(i, p_start, p_end)                 \
	for (i = 0UL, __next_reserved_mem_region(&i, p_start, p_end);  \
	     i != (u64)-1ULL;                                             \
	     __next_reserved_mem_region(&i, p_start, p_end))

/* Every memory range as whole page frames. */
#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)             \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); \
	     i >= 0; __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))

/* Every region of one set. */
#define for_each_memblock(memblock_type, region)                                 \
	for (region = memblock.memblock_type.regions;                            \
	     region < (memblock.memblock_type.regions + memblock.memblock_type.cnt); \
	     region++)

#endif
