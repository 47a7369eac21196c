/*
 * Node and zone set-up at boot: the node masks and counts, where each
 * zone begins and ends (with the movable zone that "kernelcore=" and
 * "movablecore=" carve out), the size of every zone of every node, and a
 * page descriptor for every present frame, so that the boot allocator can
 * later hand its pages over.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cmdline.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/list.h>
#include <kovra/memblock.h>
#include <kovra/memremap.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <asm/page.h>
#include <asm/setup.h>

KOVRA_BEGIN_DECLS

nodemask_t node_states[NR_NODE_STATES] = {
	NODE_MASK_ALL,		/* possible */
	{ { 1UL } },		/* online */
	{ { 1UL } },		/* with memory */
	{ { 1UL } },		/* with processors */
};
int nr_node_ids = MAX_NUMNODES;
int nr_online_nodes = 1;
DEFINE_PER_CPU(int, numa_node);

void setup_nr_node_ids(void)
{
	unsigned int highest = 0;
	int node;

	for_each_node_mask(node, node_possible_map)
		highest = node;
	nr_node_ids = highest + 1;
}

/* Frames of [start_pfn, end_pfn) that no memory range of the node covers
 * (MAX_NUMNODES: of any node). */
unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn,
				      unsigned long range_end_pfn)
{
	unsigned long nr_absent = range_end_pfn - range_start_pfn;
	unsigned long start_pfn, end_pfn;
	int i;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
		start_pfn = clamp(start_pfn, range_start_pfn, range_end_pfn);
		end_pfn = clamp(end_pfn, range_start_pfn, range_end_pfn);
		nr_absent -= end_pfn - start_pfn;
	}
	return nr_absent;
}

unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return __absent_pages_in_range(MAX_NUMNODES, start_pfn, end_pfn);
}

/* The range and node of the last look-up, since callers walk frames in
 * order. */
struct mminit_pfnnid_cache {
	unsigned long last_start;
	unsigned long last_end;
	int last_nid;
};

static struct mminit_pfnnid_cache early_pfnnid_cache;
static DEFINE_SPINLOCK(early_pfn_lock);

int __early_pfn_to_nid(unsigned long pfn, struct mminit_pfnnid_cache *state)
{
	unsigned long start_pfn, end_pfn;
	int nid;

	if (state->last_start <= pfn && pfn < state->last_end)
		return state->last_nid;

	nid = memblock_search_pfn_nid(pfn, &start_pfn, &end_pfn);
	if (nid != -1) {
		state->last_start = start_pfn;
		state->last_end = end_pfn;
		state->last_nid = nid;
	}
	return nid;
}

int early_pfn_to_nid(unsigned long pfn)
{
	int nid;

	spin_lock(&early_pfn_lock);
	nid = __early_pfn_to_nid(pfn, &early_pfnnid_cache);
	if (nid < 0)
		nid = first_node(node_online_map);
	spin_unlock(&early_pfn_lock);
	return nid;
}

/* ---------------------------------------------------- zone limits */

const char *const zone_names[MAX_NR_ZONES] = { "DMA", "DMA32", "Normal", "Movable", "Device" };

static unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
static unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
unsigned long zone_movable_pfn[MAX_NUMNODES];
unsigned long required_kernelcore;
unsigned long required_movablecore;
bool mirrored_kernelcore;
int movable_zone;
unsigned long dma_reserve;
unsigned long nr_kernel_pages;
unsigned long nr_all_pages;
unsigned long highest_memmap_pfn;
int page_group_by_mobility_disabled;
/* Until the per-CPU sets exist every zone points here. */
DECLARE_PER_CPU(struct per_cpu_pageset, boot_pageset);

#define MAX_ORDER_NR_PAGES (1UL << (MAX_ORDER - 1))

void set_dma_reserve(unsigned long new_dma_reserve)
{
	dma_reserve = new_dma_reserve;
}

static int __init cmdline_parse_core(char *p, unsigned long *core)
{
	unsigned long long coremem;

	if (!p)
		return -EINVAL;
	coremem = memparse(p, &p);
	*core = coremem >> PAGE_SHIFT;
	return 0;
}

static int __init cmdline_parse_kernelcore(char *p)
{
	if (p && !strcmp(p, "mirror")) {
		mirrored_kernelcore = true;
		return 0;
	}
	return cmdline_parse_core(p, &required_kernelcore);
}
early_param("kernelcore", cmdline_parse_kernelcore);

static int __init cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &required_movablecore);
}
early_param("movablecore", cmdline_parse_movablecore);

/* ---------------------------------------------------- page blocks */

static unsigned long *get_pageblock_bitmap(unsigned long pfn)
{
	return __pfn_to_section(pfn)->pageblock_flags;
}

unsigned long get_pfnblock_flags_mask(struct page *page, unsigned long pfn, unsigned long end_bitidx,
				      unsigned long mask)
{
	return __get_pfnblock_flags_mask(pfn, end_bitidx, mask);
}

void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn,
			     unsigned long end_bitidx, unsigned long mask)
{
	unsigned long *bitmap = get_pageblock_bitmap(pfn);
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long *word_p = &bitmap[bitidx / 64];
	unsigned long word;

	bitidx = (bitidx & 63) + end_bitidx;
	mask <<= 64 - bitidx - 1;
	flags <<= 64 - bitidx - 1;

	/* Other blocks of the word change without a lock. */
	word = __atomic_load_n(word_p, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n(word_p, &word, (word & ~mask) | flags, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		;
}

void set_pageblock_migratetype(struct page *page, int migratetype)
{
	if (page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES)
		migratetype = MIGRATE_UNMOVABLE;
	set_pfnblock_flags_mask(page, migratetype, page_to_pfn(page), 2, 7);
}

/* ---------------------------------------------------- node ranges */

void sparse_memory_present_with_active_regions(int nid);

void __init sparse_memory_present_with_active_regions(int nid)
{
	unsigned long start_pfn, end_pfn;
	int i, this_nid;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, &this_nid)
		memory_present(this_nid, start_pfn, end_pfn);
}

void __init free_bootmem_with_active_regions(int nid, unsigned long max_low_pfn)
{
	unsigned long start_pfn, end_pfn;
	int i, this_nid;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, &this_nid) {
		start_pfn = min(start_pfn, max_low_pfn);
		end_pfn = min(end_pfn, max_low_pfn);
		if (start_pfn < end_pfn)
			__memblock_free_early(PFN_PHYS(start_pfn), PFN_PHYS(end_pfn - start_pfn));
	}
}

void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long this_start_pfn, this_end_pfn;
	int i;

	*start_pfn = -1UL;
	*end_pfn = 0;
	for_each_mem_pfn_range(i, nid, &this_start_pfn, &this_end_pfn, nullptr) {
		*start_pfn = min(*start_pfn, this_start_pfn);
		*end_pfn = max(*end_pfn, this_end_pfn);
	}
	if (*start_pfn == -1UL)
		*start_pfn = 0;
}

static unsigned long __init find_min_pfn_for_node(int nid)
{
	unsigned long min_pfn = -1UL, start_pfn;
	int i;

	for_each_mem_pfn_range(i, nid, &start_pfn, nullptr, nullptr)
		min_pfn = min(min_pfn, start_pfn);

	if (min_pfn == -1UL) {
		pr_warn("Could not find start_pfn for node %d\n", nid);
		return 0;
	}
	return min_pfn;
}

unsigned long __init find_min_pfn_with_active_regions(void)
{
	return find_min_pfn_for_node(MAX_NUMNODES);
}

/* The largest power-of-two granularity that separates the nodes (0 when
 * no boundary between two nodes exists). */
unsigned long __init node_map_pfn_alignment(void)
{
	unsigned long accl_mask = 0, last_end = 0;
	unsigned long start, end, mask;
	int last_nid = -1;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid) {
		if (!start || last_nid < 0 || last_nid == nid) {
			last_nid = nid;
			last_end = end;
			continue;
		}

		/* Start with a mask granular enough to pin-point to the
		 * start pfn, and widen it while it separates the nodes. */
		mask = ~((1UL << __builtin_ctzl(start)) - 1);
		while (mask && last_end <= (start & (mask << 1)))
			mask <<= 1;
		accl_mask |= mask;
	}
	return ~accl_mask + 1;
}

/* ---------------------------------------------------- the movable zone */

static unsigned long __init early_calculate_totalpages(void)
{
	unsigned long totalpages = 0, start_pfn, end_pfn;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid) {
		unsigned long pages = end_pfn - start_pfn;

		totalpages += pages;
		if (pages)
			node_set_state(nid, N_MEMORY);
	}
	return totalpages;
}

/* The zone ZONE_MOVABLE is taken from: the highest one with memory. */
static void __init find_usable_zone_for_movable(void)
{
	int zone_index;

	for (zone_index = MAX_NR_ZONES - 1; zone_index >= 0; zone_index--) {
		if (zone_index == ZONE_MOVABLE)
			continue;
		if (arch_zone_highest_possible_pfn[zone_index] >
		    arch_zone_lowest_possible_pfn[zone_index])
			break;
	}
	BUG_ON(zone_index < 0);
	movable_zone = zone_index;
}

/*
 * Where ZONE_MOVABLE starts on each node: the kernel's share of memory is
 * spread as evenly as possible over the nodes, and what lies above it in
 * the highest zone is movable.
 */
static void __init find_zone_movable_pfns_for_nodes(void)
{
	nodemask_t saved_node_state = node_states[N_MEMORY];
	unsigned long totalpages = early_calculate_totalpages();
	int usable_nodes = nodes_weight(node_states[N_MEMORY]);
	unsigned long usable_startpfn, kernelcore_node, kernelcore_remaining;
	struct memblock_region *r;
	int nid;

	find_usable_zone_for_movable();

	if (mirrored_kernelcore) {
		bool mem_below_4gb_not_mirrored = false;

		for_each_memblock(memory, r) {
			if (memblock_is_mirror(r))
				continue;
			nid = r->nid;
			usable_startpfn = PFN_DOWN(r->base);
			if (usable_startpfn < 0x100000) {
				mem_below_4gb_not_mirrored = true;
				continue;
			}
			zone_movable_pfn[nid] = zone_movable_pfn[nid] ?
				min(usable_startpfn, zone_movable_pfn[nid]) : usable_startpfn;
		}
		if (mem_below_4gb_not_mirrored)
			pr_warn("This configuration results in unmirrored kernel memory.");
		goto out2;
	}

	if (required_movablecore) {
		unsigned long corepages;

		required_movablecore = round_up(required_movablecore, MAX_ORDER_NR_PAGES);
		required_movablecore = min(totalpages, required_movablecore);
		corepages = totalpages - required_movablecore;
		required_kernelcore = max(required_kernelcore, corepages);
	}

	if (!required_kernelcore || required_kernelcore >= totalpages)
		goto out;

	usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];

restart:
	kernelcore_node = required_kernelcore / usable_nodes;
	for_each_node_state(nid, N_MEMORY) {
		unsigned long start_pfn, end_pfn;
		int i;

		if (required_kernelcore < kernelcore_node)
			kernelcore_node = required_kernelcore / usable_nodes;

		kernelcore_remaining = kernelcore_node;

		for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
			unsigned long size_pages;

			start_pfn = max(start_pfn, zone_movable_pfn[nid]);
			if (start_pfn >= end_pfn)
				continue;

			/* Memory below the movable zone's zone is kernel's. */
			if (start_pfn < usable_startpfn) {
				unsigned long kernel_pages = min(end_pfn, usable_startpfn) - start_pfn;

				kernelcore_remaining -= min(kernel_pages, kernelcore_remaining);
				required_kernelcore -= min(kernel_pages, required_kernelcore);

				if (end_pfn <= usable_startpfn) {
					/* Never counted twice on a second pass. */
					zone_movable_pfn[nid] = end_pfn;
					continue;
				}
				start_pfn = usable_startpfn;
			}

			size_pages = min(end_pfn - start_pfn, kernelcore_remaining);
			zone_movable_pfn[nid] = start_pfn + size_pages;

			required_kernelcore -= min(required_kernelcore, size_pages);
			kernelcore_remaining -= size_pages;
			if (!kernelcore_remaining)
				break;
		}
	}

	/* What is still wanted goes to the nodes that have memory left. */
	usable_nodes--;
	if (usable_nodes && required_kernelcore > (unsigned long)usable_nodes)
		goto restart;

out2:
	for (nid = 0; nid < MAX_NUMNODES; nid++)
		zone_movable_pfn[nid] = round_up(zone_movable_pfn[nid], MAX_ORDER_NR_PAGES);
out:
	node_states[N_MEMORY] = saved_node_state;
}

/* ---------------------------------------------------- zone sizes */

static void adjust_zone_range_for_zone_movable(int nid, unsigned long zone_type,
					       unsigned long node_start_pfn,
					       unsigned long node_end_pfn,
					       unsigned long *zone_start_pfn,
					       unsigned long *zone_end_pfn)
{
	if (!zone_movable_pfn[nid])
		return;
	if (zone_type == ZONE_MOVABLE) {
		*zone_start_pfn = zone_movable_pfn[nid];
		*zone_end_pfn = min(node_end_pfn, arch_zone_highest_possible_pfn[movable_zone]);
	} else if (!mirrored_kernelcore && *zone_start_pfn < zone_movable_pfn[nid] &&
		   *zone_end_pfn > zone_movable_pfn[nid]) {
		*zone_end_pfn = zone_movable_pfn[nid];
	} else if (*zone_start_pfn >= zone_movable_pfn[nid]) {
		*zone_start_pfn = *zone_end_pfn;
	}
}

static unsigned long zone_spanned_pages_in_node(int nid, unsigned long zone_type,
						unsigned long node_start_pfn,
						unsigned long node_end_pfn,
						unsigned long *zone_start_pfn,
						unsigned long *zone_end_pfn)
{
	/* A node brought up without memory has empty zones. */
	if (!node_start_pfn && !node_end_pfn)
		return 0;

	*zone_start_pfn = arch_zone_lowest_possible_pfn[zone_type];
	*zone_end_pfn = arch_zone_highest_possible_pfn[zone_type];
	adjust_zone_range_for_zone_movable(nid, zone_type, node_start_pfn, node_end_pfn,
					   zone_start_pfn, zone_end_pfn);

	if (*zone_end_pfn < node_start_pfn || *zone_start_pfn > node_end_pfn)
		return 0;

	*zone_end_pfn = min(*zone_end_pfn, node_end_pfn);
	*zone_start_pfn = max(*zone_start_pfn, node_start_pfn);
	return *zone_end_pfn - *zone_start_pfn;
}

static unsigned long zone_absent_pages_in_node(int nid, unsigned long zone_type,
					       unsigned long node_start_pfn,
					       unsigned long node_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];
	unsigned long zone_start_pfn, zone_end_pfn, nr_absent;

	if (!node_start_pfn && !node_end_pfn)
		return 0;

	zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);

	adjust_zone_range_for_zone_movable(nid, zone_type, node_start_pfn, node_end_pfn,
					   &zone_start_pfn, &zone_end_pfn);
	nr_absent = __absent_pages_in_range(nid, zone_start_pfn, zone_end_pfn);

	/* With mirrored kernel memory, mirrored memory in the movable zone
	 * and unmirrored memory in the normal zone belong to the other. */
	if (mirrored_kernelcore && zone_movable_pfn[nid]) {
		struct memblock_region *r;

		for_each_memblock(memory, r) {
			unsigned long start_pfn = clamp((unsigned long)PFN_DOWN(r->base), zone_start_pfn,
							zone_end_pfn);
			unsigned long end_pfn = clamp((unsigned long)PFN_DOWN(r->base + r->size),
						      zone_start_pfn, zone_end_pfn);

			if (zone_type == ZONE_MOVABLE && memblock_is_mirror(r))
				nr_absent += end_pfn - start_pfn;
			if (zone_type == ZONE_NORMAL && !memblock_is_mirror(r))
				nr_absent += end_pfn - start_pfn;
		}
	}
	return nr_absent;
}

static void calculate_node_totalpages(struct pglist_data *pgdat, unsigned long node_start_pfn,
				      unsigned long node_end_pfn)
{
	unsigned long realtotalpages = 0, totalpages = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->node_zones + i;
		unsigned long zone_start_pfn = 0, zone_end_pfn = 0, size, real_size;

		size = zone_spanned_pages_in_node(pgdat->node_id, i, node_start_pfn, node_end_pfn,
						  &zone_start_pfn, &zone_end_pfn);
		real_size = size - zone_absent_pages_in_node(pgdat->node_id, i, node_start_pfn,
							     node_end_pfn);
		zone->zone_start_pfn = size ? zone_start_pfn : 0;
		zone->spanned_pages = size;
		zone->present_pages = real_size;

		totalpages += size;
		realtotalpages += real_size;
	}

	pgdat->node_spanned_pages = totalpages;
	pgdat->node_present_pages = realtotalpages;
	printk(KERN_DEBUG "On node %d totalpages: %lu\n", pgdat->node_id, realtotalpages);
}

/* Descriptor pages a zone needs: by present pages when holes take more
 * than a sixteenth of its span. */
static unsigned long calc_memmap_size(unsigned long spanned_pages, unsigned long present_pages)
{
	unsigned long pages = spanned_pages;

	if (spanned_pages > present_pages + (present_pages >> 4))
		pages = present_pages;
	return PAGE_ALIGN(pages * sizeof(struct page)) >> PAGE_SHIFT;
}

/* The batch of the per-CPU lists the zone will get. */
static int zone_batchsize(struct zone *zone)
{
	long batch = zone->managed_pages / 1024;

	if (batch * PAGE_SIZE > 512 * 1024)
		batch = (512 * 1024) / PAGE_SIZE;
	batch /= 4;
	if (batch < 1)
		batch = 1;
	batch += batch / 2;
	while (batch & (batch - 1))
		batch &= batch - 1;
	return (int)batch - 1;
}

/* The zone is not in use yet: nothing to lock against. */
static void zone_init_free_lists(struct zone *zone) __no_thread_safety_analysis
{
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		for (unsigned int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&zone->free_area[order].free_list[t]);
		zone->free_area[order].nr_free = 0;
	}
}

int init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size)
{
	struct pglist_data *pgdat = zone->zone_pgdat;

	pgdat->nr_zones = (int)(zone - pgdat->node_zones) + 1;
	zone->zone_start_pfn = zone_start_pfn;
	zone_init_free_lists(zone);
	zone->initialized = 1;
	return 0;
}

static struct mminit_pfnnid_cache memmap_pfnnid_cache;

static void __init_single_page(struct page *page, unsigned long zone, int nid)
{
	set_page_links(page, zone, nid);
	page->_refcount.set_relaxed(1);
	page->_mapcount.set_relaxed(-1);
	page_cpupid_reset_last(page);
	INIT_LIST_HEAD(&page->lru);
}

/* Initialises size descriptors from start_pfn; every page block starts
 * out movable. */
void memmap_init_zone(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		      int context)
{
	struct vmem_altmap *altmap = to_vmem_altmap((unsigned long)pfn_to_page(start_pfn));
	unsigned long end_pfn = start_pfn + size;
	struct memblock_region *r = nullptr;

	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;
	if (altmap && start_pfn == altmap->base_pfn)
		start_pfn += altmap->reserve;

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		if (context == MEMMAP_EARLY) {
			int pfn_nid;

			if (!pfn_valid(pfn))
				continue;
			pfn_nid = __early_pfn_to_nid(pfn, &memmap_pfnnid_cache);
			if (pfn_nid >= 0 && pfn_nid != nid)
				continue;

			/* Mirrored memory was set up as Normal already. */
			if (mirrored_kernelcore && zone == ZONE_MOVABLE) {
				if (!r || pfn >= PFN_DOWN(r->base + r->size)) {
					for_each_memblock(memory, r)
						if (pfn < PFN_DOWN(r->base + r->size))
							break;
				}
				if (r < memblock.memory.regions + memblock.memory.cnt &&
				    pfn >= PFN_DOWN(r->base) && memblock_is_mirror(r)) {
					pfn = PFN_DOWN(r->base + r->size) - 1;
					continue;
				}
			}
		}

		struct page *page = pfn_to_page(pfn);

		__init_single_page(page, zone, nid);
		if (!(pfn & (pageblock_nr_pages - 1)))
			set_pageblock_migratetype(page, MIGRATE_MOVABLE);
	}
}

static void init_wait_head(wait_queue_head_t *q)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

static void free_area_init_core(struct pglist_data *pgdat)
{
	int nid = pgdat->node_id;

	spin_lock_init(&pgdat->node_size_lock);
	spin_lock_init(&pgdat->numabalancing_migrate_lock);
	pgdat->numabalancing_migrate_nr_pages = 0;
	pgdat->numabalancing_migrate_next_window = jiffies;
	spin_lock_init(&pgdat->split_queue_lock);
	INIT_LIST_HEAD(&pgdat->split_queue);
	pgdat->split_queue_len = 0;
	init_wait_head(&pgdat->kswapd_wait);
	init_wait_head(&pgdat->pfmemalloc_wait);
	init_wait_head(&pgdat->kcompactd_wait);
	spin_lock_init(&pgdat->lru_lock);
	for (auto &l : pgdat->lruvec.lists)
		INIT_LIST_HEAD(&l);
	pgdat->lruvec.reclaim_stat = {};
	pgdat->lruvec.inactive_age.set(0);
	pgdat->lruvec.pgdat = pgdat;

	for (int j = 0; j < MAX_NR_ZONES; j++) {
		struct zone *zone = pgdat->node_zones + j;
		unsigned long size = zone->spanned_pages;
		unsigned long freesize = zone->present_pages;
		unsigned long memmap_pages = calc_memmap_size(size, freesize);

		if (freesize >= memmap_pages) {
			freesize -= memmap_pages;
			if (memmap_pages)
				printk(KERN_DEBUG "  %s zone: %lu pages used for memmap\n", zone_names[j],
				       memmap_pages);
		} else {
			pr_warn("  %s zone: %lu pages exceeds freesize %lu\n", zone_names[j],
				memmap_pages, freesize);
		}

		/* Pages of the lowest zone the boot code already uses. */
		if (j == 0 && freesize > dma_reserve) {
			freesize -= dma_reserve;
			printk(KERN_DEBUG "  %s zone: %lu pages reserved\n", zone_names[0], dma_reserve);
		}

		nr_kernel_pages += freesize;
		nr_all_pages += freesize;

		/* An estimate until the boot allocator hands pages over. */
		zone->managed_pages = freesize;
		zone->node = nid;
		zone->name = zone_names[j];
		zone->zone_pgdat = pgdat;
		spin_lock_init(&zone->lock);
		spin_lock_init(&zone->span_seqlock);
		zone->span_seqcount = 0;
		zone->pageset = &boot_pageset;
		if (zone->present_pages)
			printk(KERN_DEBUG "  %s zone: %lu pages, LIFO batch:%u\n", zone->name,
			       zone->present_pages, zone_batchsize(zone));

		if (!size)
			continue;
		BUG_ON(init_currently_empty_zone(zone, zone->zone_start_pfn, size));
		memmap_init_zone(size, nid, j, zone->zone_start_pfn, MEMMAP_EARLY);
	}
}

void free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
			 unsigned long *zholes_size)
{
	pg_data_t *pgdat = NODE_DATA(nid);
	unsigned long start_pfn = 0, end_pfn = 0;

	/* The structure must arrive zeroed. */
	WARN_ON(pgdat->nr_zones || pgdat->kswapd_classzone_idx);

	pgdat->node_id = nid;
	pgdat->node_start_pfn = node_start_pfn;
	pgdat->per_cpu_nodestats = nullptr;
	get_pfn_range_for_nid(nid, &start_pfn, &end_pfn);
	pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", nid,
		(unsigned long long)start_pfn << PAGE_SHIFT,
		end_pfn ? ((unsigned long long)end_pfn << PAGE_SHIFT) - 1 : 0);
	calculate_node_totalpages(pgdat, start_pfn, end_pfn);
	free_area_init_core(pgdat);
}

void __init free_area_init_nodes(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn, end_pfn;
	int i, nid;

	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));
	start_pfn = find_min_pfn_with_active_regions();
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		end_pfn = max(max_zone_pfn[i], start_pfn);
		arch_zone_lowest_possible_pfn[i] = start_pfn;
		arch_zone_highest_possible_pfn[i] = end_pfn;
		start_pfn = end_pfn;
	}

	memset(zone_movable_pfn, 0, sizeof(zone_movable_pfn));
	find_zone_movable_pfns_for_nodes();

	pr_info("Zone ranges:\n");
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		pr_info("  %-8s ", zone_names[i]);
		if (arch_zone_lowest_possible_pfn[i] == arch_zone_highest_possible_pfn[i])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n",
				(unsigned long long)arch_zone_lowest_possible_pfn[i] << PAGE_SHIFT,
				((unsigned long long)arch_zone_highest_possible_pfn[i] << PAGE_SHIFT) - 1);
	}

	pr_info("Movable zone start for each node\n");
	for (i = 0; i < MAX_NUMNODES; i++)
		if (zone_movable_pfn[i])
			pr_info("  Node %d: %#018Lx\n", i,
				(unsigned long long)zone_movable_pfn[i] << PAGE_SHIFT);

	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid)
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", nid,
			(unsigned long long)start_pfn << PAGE_SHIFT,
			((unsigned long long)end_pfn << PAGE_SHIFT) - 1);

	setup_nr_node_ids();
	for_each_online_node(nid) {
		pg_data_t *pgdat = NODE_DATA(nid);

		free_area_init_node(nid, nullptr, find_min_pfn_for_node(nid), nullptr);
		if (pgdat->node_present_pages)
			node_set_state(nid, N_MEMORY);
	}
}

/* ---------------------------------------------------- hand-over helpers */

/* Frames of [start, end) keep out of the buddy allocator. */
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_DOWN(start);
	unsigned long end_pfn = PFN_UP(end);

	for (; start_pfn < end_pfn; start_pfn++) {
		if (pfn_valid(start_pfn)) {
			struct page *page = pfn_to_page(start_pfn);

			/* Never taken for a tail page later. */
			INIT_LIST_HEAD(&page->lru);
			SetPageReserved(page);
		}
	}
}

/* The first page of a block when both ends of the block are valid and
 * in the zone, else null. */
struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn,
				     struct zone *zone)
{
	struct page *start_page, *end_page;

	end_pfn--;
	if (!pfn_valid(start_pfn) || !pfn_valid(end_pfn))
		return nullptr;
	start_page = pfn_to_page(start_pfn);
	if (&NODE_DATA(page_to_nid(start_page))->node_zones[page_zonenum(start_page)] != zone)
		return nullptr;
	end_page = pfn_to_page(end_pfn);
	if (page_zonenum(start_page) != page_zonenum(end_page) ||
	    page_to_nid(start_page) != page_to_nid(end_page))
		return nullptr;
	return start_page;
}

void set_zone_contiguous(struct zone *zone)
{
	unsigned long block_start_pfn = zone->zone_start_pfn;
	unsigned long zone_end_pfn = zone->zone_start_pfn + zone->spanned_pages;
	unsigned long block_end_pfn = ALIGN(block_start_pfn + 1, pageblock_nr_pages);

	for (; block_start_pfn < zone_end_pfn;
	     block_start_pfn = block_end_pfn, block_end_pfn += pageblock_nr_pages) {
		block_end_pfn = min(block_end_pfn, zone_end_pfn);
		if (!__pageblock_pfn_to_page(block_start_pfn, block_end_pfn, zone))
			return;
	}
	zone->contiguous = true;
}

void clear_zone_contiguous(struct zone *zone)
{
	zone->contiguous = false;
}

KOVRA_END_DECLS
