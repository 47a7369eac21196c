/* Memory totals: until the pools helper's code lands.  The pages usable
 * for buffers are the managed pages above the high watermark of every
 * zone up to Normal. */
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/mmzone.h>

KOVRA_BEGIN_DECLS

unsigned long nr_free_buffer_pages(void)
{
	unsigned long sum = 0;
	int nid;

	for_each_online_node(nid) {
		for (int i = 0; i <= ZONE_NORMAL; i++) {
			struct zone *zone = &NODE_DATA(nid)->node_zones[i];
			unsigned long size = zone->managed_pages;
			unsigned long high = zone->watermark[WMARK_HIGH];

			if (size > high)
				sum += size - high;
		}
	}
	return sum;
}

/* The page-cache pages: the managed pages above the high watermark of
 * every zone an allocation of user pages may use, over the local node's
 * zone list. */
unsigned long nr_free_pagecache_pages(void)
{
	struct zonelist *zonelist = node_zonelist(numa_node_id(), GFP_KERNEL);
	unsigned long sum = 0;
	struct zoneref *z;
	struct zone *zone;

	for_each_zone_zonelist(zone, z, zonelist, gfp_zone(GFP_HIGHUSER_MOVABLE)) {
		unsigned long size = zone->managed_pages;
		unsigned long high = zone->watermark[WMARK_HIGH];

		if (size > high)
			sum += size - high;
	}
	return sum;
}

/* Until the free-memory report lands: nothing is shown. */
void show_mem(unsigned int filter) {}

KOVRA_END_DECLS
