/*
 * Memory totals: the sysinfo figures, the "MemAvailable" estimate, the
 * free pages that size caches and dirty limits, and the boot-time
 * "Memory:" line.
 */
#include <kovra/meminfo.h>
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <asm/page.h>
#include <asm/sections.h>

KOVRA_BEGIN_DECLS

unsigned long totalcma_pages;

void si_meminfo(struct sysinfo *val)
{
	val->totalram = totalram_pages;
	val->sharedram = global_node_page_state(NR_SHMEM);
	val->freeram = global_page_state(NR_FREE_PAGES);
	val->bufferram = nr_blockdev_pages();
	val->totalhigh = 0;
	val->freehigh = 0;
	val->mem_unit = PAGE_SIZE;
}
EXPORT_SYMBOL(si_meminfo);

void si_meminfo_node(struct sysinfo *val, int nid)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	unsigned long managed_pages = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++)
		managed_pages += pgdat->node_zones[i].managed_pages;
	val->totalram = managed_pages;
	val->sharedram = node_page_state(pgdat, NR_SHMEM);
	val->freeram = sum_zone_node_page_state(nid, NR_FREE_PAGES);
	val->totalhigh = 0;
	val->freehigh = 0;
	val->mem_unit = PAGE_SIZE;
}

/*
 * What could be allocated without swapping: free pages above the
 * reserves, plus the page cache and reclaimable slab that reclaim could
 * give back, less what the low watermarks keep (at most half of each).
 */
long si_mem_available(void)
{
	unsigned long pagecache, slab, wmark_low = 0;
	struct zone *zone;
	long available;

	for_each_zone(zone)
		wmark_low += zone->watermark[WMARK_LOW];

	available = (long)global_page_state(NR_FREE_PAGES) - (long)totalreserve_pages;

	pagecache = global_node_page_state(NR_ACTIVE_FILE) + global_node_page_state(NR_INACTIVE_FILE);
	available += (long)(pagecache - min(pagecache / 2, wmark_low));

	slab = global_page_state(NR_SLAB_RECLAIMABLE);
	available += (long)(slab - min(slab / 2, wmark_low));

	if (available < 0)
		available = 0;
	return available;
}
EXPORT_SYMBOL(si_mem_available);

/* Managed pages above the high watermark in the zones up to offset of
 * this CPU's node's fallback list. */
unsigned long nr_free_zone_pages(int offset)
{
	struct zonelist *zonelist = node_zonelist(numa_node_id(), GFP_KERNEL);
	unsigned long sum = 0;
	struct zoneref *z;
	struct zone *zone;

	for_each_zone_zonelist(zone, z, zonelist, (enum zone_type)offset) {
		unsigned long size = zone->managed_pages;
		unsigned long high = zone->watermark[WMARK_HIGH];

		if (size > high)
			sum += size - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages(void)
{
	return nr_free_zone_pages(ZONE_NORMAL);
}
EXPORT_SYMBOL(nr_free_buffer_pages);

unsigned long nr_free_pagecache_pages(void)
{
	return nr_free_zone_pages(ZONE_MOVABLE);
}

/* Takes the part of an image section that lies inside another out of
 * the other's size, so that nothing is counted twice. */
static void adj_init_size(const char *start, const char *end, unsigned long *size,
			  const char *pos, unsigned long adj)
{
	if (start <= pos && pos < end && *size > adj)
		*size -= adj;
}

void __init mem_init_print_info(const char *str)
{
	unsigned long physpages = 0, codesize, datasize, rosize, bss_size;
	unsigned long init_code_size, init_data_size;
	int nid;

	for_each_online_node(nid)
		physpages += NODE_DATA(nid)->node_present_pages;

	codesize = (unsigned long)(_etext - _stext);
	datasize = (unsigned long)(_edata - _sdata);
	rosize = (unsigned long)(__end_rodata - __start_rodata);
	bss_size = (unsigned long)(__bss_stop - __bss_start);
	init_data_size = (unsigned long)(__init_end - __init_begin);
	init_code_size = (unsigned long)(_einittext - _sinittext);

	adj_init_size(__init_begin, __init_end, &init_data_size, _sinittext, init_code_size);
	adj_init_size(_stext, _etext, &codesize, _sinittext, init_code_size);
	adj_init_size(_sdata, _edata, &datasize, __init_begin, init_data_size);
	adj_init_size(_stext, _etext, &codesize, __start_rodata, rosize);
	adj_init_size(_sdata, _edata, &datasize, __start_rodata, rosize);

	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init,"
		" %luK bss, %luK reserved, %luK cma-reserved%s%s)\n",
		global_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10),
		codesize >> 10, datasize >> 10, rosize >> 10, (init_data_size + init_code_size) >> 10,
		bss_size >> 10, (physpages - totalram_pages - totalcma_pages) << (PAGE_SHIFT - 10),
		totalcma_pages << (PAGE_SHIFT - 10), str ? ", " : "", str ? str : "");
}

KOVRA_END_DECLS
