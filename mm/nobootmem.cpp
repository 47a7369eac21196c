/*
 * The boot allocator's front end over the boot-time memory map, and the
 * hand-over of its free memory to the page allocator: reserved ranges are
 * marked in the page descriptors, every free range goes to the buddy
 * allocator in the largest aligned blocks.
 */
#include <kovra/kernel.h>
#include <kovra/bootmem.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/memblock.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <asm/page.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

/* Set once every zone's managed count has been reset for the hand-over. */
static int reset_managed_pages_done;

#define BOOTMEM_DEFAULT_ALIGN 64
#define BOOTMEM_LOW_LIMIT_4G 0xffffffffUL

static void *__init __alloc_memory_core_early(int nid, u64 size, u64 align, u64 goal, u64 limit)
{
	unsigned long flags = choose_memblock_flags();
	phys_addr_t addr;
	void *ptr;

	if (!align)
		align = BOOTMEM_DEFAULT_ALIGN;
	if (limit > memblock.current_limit)
		limit = memblock.current_limit;
again:
	addr = memblock_find_in_range_node(size, align, goal, limit, nid, flags);
	if (!addr && (flags & MEMBLOCK_MIRROR)) {
		flags &= ~MEMBLOCK_MIRROR;
		pr_warn("Could not allocate %pap bytes of mirrored memory\n", &size);
		goto again;
	}
	if (!addr)
		return nullptr;
	if (memblock_reserve(addr, size))
		return nullptr;

	ptr = __va(addr);
	memset(ptr, 0, size);
	return ptr;
}

/* Once the slab allocator runs, boot-time callers get its memory. */
static void *slab_fallback(bool *warned, unsigned long size, int nid)
{
	if (!*warned) {
		*warned = true;
		WARN_ON(1);
	}
	return kzalloc_node(size, GFP_NOWAIT, nid);
}

static bool any_node_warned;

static void *__init ___alloc_bootmem_nopanic(unsigned long size, unsigned long align,
					     unsigned long goal, unsigned long limit)
{
	void *ptr;

	if (slab_is_available())
		return slab_fallback(&any_node_warned, size, NUMA_NO_NODE);
restart:
	ptr = __alloc_memory_core_early(NUMA_NO_NODE, size, align, goal, limit);
	if (ptr)
		return ptr;
	if (goal != 0) {
		goal = 0;
		goto restart;
	}
	return nullptr;
}

static void *__init ___alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal,
				     unsigned long limit)
{
	void *mem = ___alloc_bootmem_nopanic(size, align, goal, limit);

	if (mem)
		return mem;
	pr_alert("bootmem alloc of %lu bytes failed!\n", size);
	panic("Out of memory");
	return nullptr;
}

void *__init __alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long goal)
{
	return ___alloc_bootmem_nopanic(size, align, goal, BOOTMEM_ALLOC_ACCESSIBLE);
}

void *__init __alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal)
{
	return ___alloc_bootmem(size, align, goal, BOOTMEM_ALLOC_ACCESSIBLE);
}

void *__init __alloc_bootmem_low(unsigned long size, unsigned long align, unsigned long goal)
{
	return ___alloc_bootmem(size, align, goal, BOOTMEM_LOW_LIMIT_4G);
}

void *__init __alloc_bootmem_low_nopanic(unsigned long size, unsigned long align,
					 unsigned long goal)
{
	return ___alloc_bootmem_nopanic(size, align, goal, BOOTMEM_LOW_LIMIT_4G);
}

/* The node first, then any node; then the same without the goal. */
static void *__init ___alloc_bootmem_node_nopanic(pg_data_t *pgdat, unsigned long size,
						  unsigned long align, unsigned long goal,
						  unsigned long limit)
{
	void *ptr;

again:
	ptr = __alloc_memory_core_early(pgdat->node_id, size, align, goal, limit);
	if (ptr)
		return ptr;
	ptr = __alloc_memory_core_early(NUMA_NO_NODE, size, align, goal, limit);
	if (ptr)
		return ptr;
	if (goal) {
		goal = 0;
		goto again;
	}
	return nullptr;
}

void *__init __alloc_bootmem_node_nopanic(pg_data_t *pgdat, unsigned long size,
					  unsigned long align, unsigned long goal)
{
	static bool warned;

	if (slab_is_available())
		return slab_fallback(&warned, size, pgdat->node_id);
	return ___alloc_bootmem_node_nopanic(pgdat, size, align, goal, 0);
}

static void *__init ___alloc_bootmem_node(pg_data_t *pgdat, unsigned long size,
					  unsigned long align, unsigned long goal,
					  unsigned long limit)
{
	void *ptr = ___alloc_bootmem_node_nopanic(pgdat, size, align, goal, limit);

	if (ptr)
		return ptr;
	pr_alert("bootmem alloc of %lu bytes failed!\n", size);
	panic("Out of memory");
	return nullptr;
}

void *__init __alloc_bootmem_node(pg_data_t *pgdat, unsigned long size, unsigned long align,
				  unsigned long goal)
{
	static bool warned;

	if (slab_is_available())
		return slab_fallback(&warned, size, pgdat->node_id);
	return ___alloc_bootmem_node(pgdat, size, align, goal, 0);
}

void *__init __alloc_bootmem_node_high(pg_data_t *pgdat, unsigned long size, unsigned long align,
				       unsigned long goal)
{
	return __alloc_bootmem_node(pgdat, size, align, goal);
}

void *__init __alloc_bootmem_low_node(pg_data_t *pgdat, unsigned long size, unsigned long align,
				      unsigned long goal)
{
	static bool warned;

	if (slab_is_available())
		return slab_fallback(&warned, size, pgdat->node_id);
	return ___alloc_bootmem_node(pgdat, size, align, goal, BOOTMEM_LOW_LIMIT_4G);
}

void __init free_bootmem(unsigned long addr, unsigned long size)
{
	memblock_free(addr, size);
}

void __init free_bootmem_node(pg_data_t *pgdat, unsigned long physaddr, unsigned long size)
{
	memblock_free(physaddr, size);
}

/* ---------------------------------------------------- hand-over */

/* Returns firmware memory to the page allocator after the hand-over. */
void __init free_bootmem_late(unsigned long addr, unsigned long size)
{
	unsigned long cursor = PFN_UP(addr);
	unsigned long end = PFN_DOWN(addr + size);

	for (; cursor < end; cursor++) {
		__free_pages_bootmem(pfn_to_page(cursor), cursor, 0);
		totalram_pages++;
	}
}

/* Gives [start, end) to the buddy allocator in the largest aligned
 * blocks, up to order 10. */
static void __init __free_pages_memory(unsigned long start, unsigned long end)
{
	while (start < end) {
		unsigned int order = min((unsigned int)(MAX_ORDER - 1),
					 start ? (unsigned int)__builtin_ctzl(start) : MAX_ORDER - 1U);

		while (start + (1UL << order) > end)
			order--;
		__free_pages_bootmem(pfn_to_page(start), start, order);
		start += 1UL << order;
	}
}

static unsigned long __init __free_memory_core(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_UP(start);
	unsigned long end_pfn = min(PFN_DOWN(end), max_low_pfn);

	if (start_pfn >= end_pfn)
		return 0;
	__free_pages_memory(start_pfn, end_pfn);
	return end_pfn - start_pfn;
}

/*
 * The boot map stays readable after the hand-over (the direct-map code
 * and memory hotplug still consult it), so an allocated region array is
 * released only once its regions are back in the static array.
 */
static bool __init move_regions_home(struct memblock_type *type, struct memblock_region *init)
{
	if (type->cnt > INIT_MEMBLOCK_REGIONS)
		return false;
	memcpy(init, type->regions, type->cnt * sizeof(*init));
	type->regions = init;
	type->max = INIT_MEMBLOCK_REGIONS;
	return true;
}

static unsigned long __init free_low_memory_core_early(void)
{
	unsigned long count = 0;
	phys_addr_t start, end, size;
	u64 i;

	memblock_clear_hotplug(0, -1);

	/* The end is inclusive; an empty set holds one empty region. */
	for_each_reserved_mem_region(i, &start, &end)
		if (end + 1 != start)
			reserve_bootmem_region(start, end);

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr)
		count += __free_memory_core(start, end);

	/* The region arrays themselves, where they were allocated. */
	size = get_allocated_memblock_reserved_regions_info(&start);
	if (size && move_regions_home(&memblock.reserved, memblock_reserved_init_regions))
		count += __free_memory_core(start, start + size);
	size = get_allocated_memblock_memory_regions_info(&start);
	if (size && move_regions_home(&memblock.memory, memblock_memory_init_regions))
		count += __free_memory_core(start, start + size);

	return count;
}

void reset_node_managed_pages(pg_data_t *pgdat)
{
	for (struct zone *z = pgdat->node_zones; z < pgdat->node_zones + MAX_NR_ZONES; z++)
		z->managed_pages = 0;
}

static void __init reset_all_zones_managed_pages(void)
{
	struct pglist_data *pgdat;

	if (reset_managed_pages_done)
		return;
	for_each_online_pgdat(pgdat)
		reset_node_managed_pages(pgdat);
	reset_managed_pages_done = 1;
}

unsigned long __init free_all_bootmem(void)
{
	unsigned long pages;

	reset_all_zones_managed_pages();
	pages = free_low_memory_core_early();
	totalram_pages += pages;
	return pages;
}

KOVRA_END_DECLS
