/* A fake node for the page-allocator host tests: 16384 frames (64 MiB)
 * with descriptors, one memory section with its page-block flags, zones
 * DMA [0, boundary) and DMA32 [boundary, 16384) on node 0, and an arena
 * standing for the direct map of that memory.  Nothing is free until a
 * test hands frames over. */
#ifndef BUDDY_NODE_H
#define BUDDY_NODE_H

#include <vector>
#include <sys/mman.h>

#include <kovra/gfp.h>
#include <kovra/list.h>
#include <kovra/memblock.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <string>
#include <cstring>
#include <kovra/string.h>
#include <kovra/vmstat.h>
#include <buddy_env.h>
#include "../../../../mm/internal.h"

namespace kovra {
extern std::string host_log;
extern unsigned long page_offset_base, vmemmap_base;
int init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size);
void memmap_init_zone(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		      int context);
} // namespace kovra

namespace buddy_host {
using namespace kovra;

constexpr unsigned long NR_PFNS = 16384;

struct FakeNode {
	static inline struct page *descs;
	static inline void *arena;
	static inline unsigned long blockflags[4];
	static inline struct mem_section sections[SECTIONS_PER_ROOT];
	static inline pg_data_t node;

	static void map_once()
	{
		if (descs)
			return;
		descs = (struct page *)calloc(NR_PFNS, sizeof(struct page));
		arena = mmap(nullptr, NR_PFNS << PAGE_SHIFT, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	}

	/* Zones DMA [0, boundary) and DMA32 [boundary, NR_PFNS). */
	static void build(unsigned long boundary = 4096)
	{
		map_once();
		/* An empty boot memory map: every frame is node 0's. */
		::memset(memblock_memory_init_regions, 0, sizeof(memblock_memory_init_regions));
		::memset(memblock_reserved_init_regions, 0, sizeof(memblock_reserved_init_regions));
		kovra::memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
		kovra::memblock.memory = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions };
		kovra::memblock.reserved = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_reserved_init_regions };
		::memset(descs, 0, NR_PFNS * sizeof(struct page));
		::memset(blockflags, 0, sizeof(blockflags));
		::memset(sections, 0, sizeof(sections));
		::memset((void *)&node, 0, sizeof(node));
		sections[0].section_mem_map = SECTION_MARKED_PRESENT | SECTION_HAS_MEM_MAP;
		sections[0].pageblock_flags = blockflags;
		mem_section[0] = sections;
		vmemmap_base = (unsigned long)descs;
		page_offset_base = (unsigned long)arena;

		for (int i = 0; i < MAX_NUMNODES; i++)
			node_data[i] = nullptr;
		node_data[0] = &node;
		nodes_clear(node_states[N_ONLINE]);
		nodes_clear(node_states[N_MEMORY]);
		node_set(0, node_states[N_ONLINE]);
		node_set(0, node_states[N_MEMORY]);
		nr_online_nodes = 1;
		buddy_host_distance[0][0] = 10;
		page_group_by_mobility_disabled = 0;
		system_state = SYSTEM_BOOTING;

		const unsigned long start[2] = { 0, boundary }, end[2] = { boundary, NR_PFNS };
		for (int j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *z = &node.node_zones[j];

			z->node = 0;
			z->zone_pgdat = &node;
			z->name = zone_names[j];
			z->pageset = &boot_pageset;
			spin_lock_init(&z->lock);
			if (j > ZONE_DMA32)
				continue;
			z->zone_start_pfn = start[j];
			z->spanned_pages = z->present_pages = z->managed_pages = end[j] - start[j];
			init_currently_empty_zone(z, start[j], end[j] - start[j]);
			memmap_init_zone(end[j] - start[j], 0, j, start[j], 0);
		}
		build_all_zonelists(nullptr, nullptr);
		/* The hand-over counts what it gives. */
		for (auto &z : node.node_zones)
			z.managed_pages = 0;
	}

	static struct zone *zone(int j) { return &node.node_zones[j]; }
	static struct page *pg(unsigned long pfn) { return pfn_to_page(pfn); }

	/* Hands [start, end) to the allocator in the largest aligned blocks. */
	static void give(unsigned long start, unsigned long end)
	{
		while (start < end) {
			unsigned int order = start ? __builtin_ctzl(start) : MAX_ORDER - 1;

			if (order > MAX_ORDER - 1)
				order = MAX_ORDER - 1;
			while (start + (1UL << order) > end)
				order--;
			__free_pages_bootmem(pfn_to_page(start), start, order);
			start += 1UL << order;
		}
	}

	/* Frame numbers of the blocks on one free list, in list order. */
	static std::vector<unsigned long> blocks(int zone_idx, unsigned int order, int mt)
	{
		std::vector<unsigned long> v;
		struct page *page;

		list_for_each_entry(page, &zone(zone_idx)->free_area[order].free_list[mt], lru)
			v.push_back(page_to_pfn(page));
		return v;
	}

	static long free_count(int zone_idx)
	{
		return zone(zone_idx)->vm_stat[NR_FREE_PAGES].read();
	}

	static int block_type(unsigned long pfn)
	{
		return get_pageblock_migratetype(pfn_to_page(pfn));
	}
};

} // namespace buddy_host

#endif
