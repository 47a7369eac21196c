/* Host stand-ins for the memory-report tests: two online nodes whose
 * zones the test fills, counters read straight from the node, zone and
 * global arrays, the walks over nodes, zones and zone lists, the cpuset's
 * allowed nodes, and the reclaim, huge-page and swap summaries as marker
 * lines. */
#include <pools_report_env.h>
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/cpuset.h>
#include <kovra/gfp.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/vmstat.h>

namespace kovra {

struct pglist_data *node_data[MAX_NUMNODES];
nodemask_t node_states[NR_NODE_STATES];
struct cpumask __cpu_online_mask;
int nr_cpu_ids = 1;
int numa_node;
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
unsigned long totalram_pages;
unsigned long totalreserve_pages;
static nodemask_t shim_mems_allowed;
nodemask_t *cpuset_current_mems(void)
{
	return &shim_mems_allowed;
}
report_host_state report_host;

static unsigned long clamp0(long v)
{
	return v < 0 ? 0 : (unsigned long)v;
}

unsigned long global_page_state(enum zone_stat_item item)
{
	return clamp0(vm_zone_stat[item].read());
}

unsigned long global_node_page_state(enum node_stat_item item)
{
	return clamp0(vm_node_stat[item].read());
}

unsigned long sum_zone_node_page_state(int node, enum zone_stat_item item)
{
	unsigned long sum = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++)
		sum += zone_page_state(&NODE_DATA(node)->node_zones[i], item);
	return sum;
}

struct pglist_data *first_online_pgdat(void)
{
	return NODE_DATA(first_node(node_states[N_ONLINE]));
}

struct pglist_data *next_online_pgdat(struct pglist_data *pgdat)
{
	int nid = next_node(pgdat->node_id, node_states[N_ONLINE]);

	return nid == MAX_NUMNODES ? nullptr : NODE_DATA(nid);
}

struct zone *next_zone(struct zone *zone)
{
	struct pglist_data *pgdat = zone->zone_pgdat;

	if (zone < pgdat->node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	pgdat = next_online_pgdat(pgdat);
	return pgdat ? pgdat->node_zones : nullptr;
}

struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
				      nodemask_t *nodes)
{
	while (z->zone && (z->zone_idx > (int)highest_zoneidx ||
			   (nodes && !node_isset(z->zone->node, *nodes))))
		z++;
	return z;
}


unsigned int read_mems_allowed_begin(void)
{
	return 0;
}

bool read_mems_allowed_retry(unsigned int seq)
{
	return false;
}

bool pgdat_reclaimable(struct pglist_data *pgdat)
{
	return pgdat->node_id != report_host.unreclaimable_node;
}

void hugetlb_show_meminfo(void)
{
	printk("[huge pages]\n");
}

void show_swap_cache_info(void)
{
	printk("[swap cache]\n");
}

unsigned long nr_blockdev_pages(void)
{
	return report_host.blockdev_pages;
}

} // namespace kovra
