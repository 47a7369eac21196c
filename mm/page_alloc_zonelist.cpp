/*
 * Zone lists: for every node, the zones an allocation may use in order of
 * preference.  The fallback list covers every node with memory, nearest
 * first, either node by node or zone type by zone type; the no-fallback
 * list covers the node itself.  Nodes at equal distance are taken in
 * turn from node to node so that their load spreads.  Also the walks over
 * zones and zone lists.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/export.h>
#include <kovra/watermark.h>
#include "internal.h"
#include <kovra/mm_util.h>
#include <kovra/meminfo.h>
#include <kovra/cpuset.h>
#include <asm/numa.h>
#include <kovra/cpu.h>
#include <kovra/stop_machine.h>

KOVRA_BEGIN_DECLS

#define ZONELIST_ORDER_DEFAULT 0
#define ZONELIST_ORDER_NODE 1
#define ZONELIST_ORDER_ZONE 2

static int current_zonelist_order = ZONELIST_ORDER_DEFAULT;
static int user_zonelist_order = ZONELIST_ORDER_DEFAULT;
static const char zonelist_order_name[3][8] = { "Default", "Node", "Zone" };
char numa_zonelist_order[NUMA_ZONELIST_ORDER_LEN] = "default";

static int node_load[MAX_NUMNODES];
static int node_order[MAX_NUMNODES];

enum zone_type policy_zone = ZONE_DMA;
unsigned long vm_total_pages;
DEFINE_MUTEX(zonelists_mutex);
EXPORT_SYMBOL_GPL(zonelists_mutex);

/* ---------------------------------------------------- walking zones */

struct zone *next_zone(struct zone *zone)
{
	pg_data_t *pgdat = zone->zone_pgdat;

	if (zone < pgdat->node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	pgdat = next_online_pgdat(pgdat);
	return pgdat ? pgdat->node_zones : nullptr;
}

static inline bool zref_in_nodemask(struct zoneref *zref, nodemask_t *nodes)
{
	return node_isset(zonelist_node_idx(zref), *nodes);
}

struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
				      nodemask_t *nodes)
{
	/* The terminating entry has zone index 0 and a null zone, so both
	 * walks stop there. */
	if (!nodes)
		while (zonelist_zone_idx(z) > (int)highest_zoneidx)
			z++;
	else
		while (zonelist_zone_idx(z) > (int)highest_zoneidx ||
		       (z->zone && !zref_in_nodemask(z, nodes)))
			z++;
	return z;
}

/* ---------------------------------------------------- the order policy */

/* Only the first letter counts. */
int __parse_numa_zonelist_order(char *s)
{
	if (*s == 'd' || *s == 'D') {
		user_zonelist_order = ZONELIST_ORDER_DEFAULT;
	} else if (*s == 'n' || *s == 'N') {
		user_zonelist_order = ZONELIST_ORDER_NODE;
	} else if (*s == 'z' || *s == 'Z') {
		user_zonelist_order = ZONELIST_ORDER_ZONE;
	} else {
		pr_warn("Ignoring invalid numa_zonelist_order value:  %s\n", s);
		return -EINVAL;
	}
	return 0;
}

int __init setup_numa_zonelist_order(char *s)
{
	int ret;

	if (!s)
		return 0;
	ret = __parse_numa_zonelist_order(s);
	if (ret == 0)
		strlcpy(numa_zonelist_order, s, NUMA_ZONELIST_ORDER_LEN);
	return ret;
}
early_param("numa_zonelist_order", setup_numa_zonelist_order);

/* vm.numa_zonelist_order: an invalid value leaves string and order as
 * they were; a changed order rebuilds the lists. */
int numa_zonelist_order_handler(struct ctl_table *table, int write, void __user *buffer,
				size_t *length, loff_t *ppos)
{
	static DEFINE_MUTEX(zl_order_mutex);
	char saved_string[NUMA_ZONELIST_ORDER_LEN];
	int ret;

	mutex_lock(&zl_order_mutex);
	if (write) {
		if (strnlen((char *)table->data, NUMA_ZONELIST_ORDER_LEN) >= NUMA_ZONELIST_ORDER_LEN) {
			ret = -EINVAL;
			goto out;
		}
		strcpy(saved_string, (char *)table->data);
	}
	ret = proc_dostring(table, write, buffer, length, ppos);
	if (ret)
		goto out;
	if (write) {
		int oldval = user_zonelist_order;

		ret = __parse_numa_zonelist_order((char *)table->data);
		if (ret) {
			strlcpy((char *)table->data, saved_string, NUMA_ZONELIST_ORDER_LEN);
			user_zonelist_order = oldval;
		} else if (oldval != user_zonelist_order) {
			mutex_lock(&zonelists_mutex);
			build_all_zonelists(nullptr, nullptr);
			mutex_unlock(&zonelists_mutex);
		}
	}
out:
	mutex_unlock(&zl_order_mutex);
	return ret;
}

/* ---------------------------------------------------- building */

static void zoneref_set_zone(struct zone *zone, struct zoneref *zoneref)
{
	zoneref->zone = zone;
	zoneref->zone_idx = zone_idx(zone);
}

static void zoneref_terminate(struct zoneref *zoneref)
{
	zoneref->zone = nullptr;
	zoneref->zone_idx = 0;
}

static void check_highest_zone(enum zone_type k)
{
	if (k > policy_zone && k != ZONE_MOVABLE)
		policy_zone = k;
}

/* Appends the node's zones with managed pages, highest type first. */
static int build_zonelists_node(pg_data_t *pgdat, struct zonelist *zonelist, int nr_zones)
{
	int zone_type = MAX_NR_ZONES;

	do {
		struct zone *zone;

		zone_type--;
		zone = pgdat->node_zones + zone_type;
		if (managed_zone(zone)) {
			zoneref_set_zone(zone, &zonelist->_zonerefs[nr_zones++]);
			check_highest_zone((enum zone_type)zone_type);
		}
	} while (zone_type);
	return nr_zones;
}

/*
 * The nearest node not used yet: distance first, then lower ids after
 * the local node, nodes without CPUs, and the load penalty of nodes
 * already chosen first by other nodes at this distance.
 */
static int find_next_best_node(int node, nodemask_t *used_node_mask)
{
	int min_val = INT_MAX;
	int best_node = NUMA_NO_NODE;
	int n;

	if (!node_isset(node, *used_node_mask)) {
		node_set(node, *used_node_mask);
		return node;
	}

	for_each_node_state(n, N_MEMORY) {
		int val;

		if (node_isset(n, *used_node_mask))
			continue;
		val = __node_distance(node, n);
		val += (n < node);
		if (!cpumask_empty(cpumask_of_node(n)))
			val += 1;
		val *= nr_online_nodes * MAX_NUMNODES;
		val += node_load[n];
		if (val < min_val) {
			min_val = val;
			best_node = n;
		}
	}
	if (best_node >= 0)
		node_set(best_node, *used_node_mask);
	return best_node;
}

static void build_zonelists_in_node_order(pg_data_t *pgdat, int node)
{
	struct zonelist *zonelist = &pgdat->node_zonelists[ZONELIST_FALLBACK];
	int j;

	for (j = 0; zonelist->_zonerefs[j].zone; j++)
		;
	j = build_zonelists_node(NODE_DATA(node), zonelist, j);
	zoneref_terminate(&zonelist->_zonerefs[j]);
}

static void build_zonelists_in_zone_order(pg_data_t *pgdat, int nr_nodes)
{
	struct zonelist *zonelist = &pgdat->node_zonelists[ZONELIST_FALLBACK];
	int pos = 0;

	for (int zone_type = MAX_NR_ZONES - 1; zone_type >= 0; zone_type--) {
		for (int j = 0; j < nr_nodes; j++) {
			struct zone *z = &NODE_DATA(node_order[j])->node_zones[zone_type];

			if (managed_zone(z)) {
				zoneref_set_zone(z, &zonelist->_zonerefs[pos++]);
				check_highest_zone((enum zone_type)zone_type);
			}
		}
	}
	zoneref_terminate(&zonelist->_zonerefs[pos]);
}

static void build_thisnode_zonelists(pg_data_t *pgdat)
{
	struct zonelist *zonelist = &pgdat->node_zonelists[ZONELIST_NOFALLBACK];
	int j = build_zonelists_node(pgdat, zonelist, 0);

	zoneref_terminate(&zonelist->_zonerefs[j]);
}

static void build_zonelists(pg_data_t *pgdat)
{
	int local_node = pgdat->node_id;
	int load = nr_online_nodes;
	int prev_node = local_node;
	nodemask_t used_mask = NODE_MASK_NONE;
	int node, i = 0;

	for (int z = 0; z < MAX_ZONELISTS; z++)
		zoneref_terminate(&pgdat->node_zonelists[z]._zonerefs[0]);
	memset(node_order, 0, sizeof(node_order));

	while ((node = find_next_best_node(local_node, &used_mask)) >= 0) {
		/* The first node of each distance group is penalised, so
		 * that the next node built starts that group elsewhere. */
		if (__node_distance(local_node, node) != __node_distance(local_node, prev_node))
			node_load[node] = load;
		prev_node = node;
		load--;
		if (current_zonelist_order == ZONELIST_ORDER_NODE)
			build_zonelists_in_node_order(pgdat, node);
		else
			node_order[i++] = node;
	}
	if (current_zonelist_order == ZONELIST_ORDER_ZONE)
		build_zonelists_in_zone_order(pgdat, i);
	build_thisnode_zonelists(pgdat);
}

int __build_all_zonelists(void *data)
{
	pg_data_t *self = (pg_data_t *)data;
	int nid;
	unsigned int cpu;

	memset(node_load, 0, sizeof(node_load));
	if (self && !node_online(self->node_id))
		build_zonelists(self);
	for_each_online_node(nid)
		build_zonelists(NODE_DATA(nid));

	/* A CPU brought up later needs these before its own sets exist:
	 * nothing is kept, every free reaches the free lists. */
	for_each_possible_cpu(cpu)
		setup_pageset(&per_cpu(boot_pageset, cpu), 0);
	return 0;
}

static void __init build_all_zonelists_init(void)
{
	__build_all_zonelists(nullptr);
	mminit_verify_zonelist();
	cpuset_init_current_mems_allowed();
}

void build_all_zonelists(pg_data_t *pgdat, struct zone *zone)
{
	current_zonelist_order = user_zonelist_order == ZONELIST_ORDER_DEFAULT ?
		ZONELIST_ORDER_NODE : user_zonelist_order;

	if (system_state == SYSTEM_BOOTING) {
		build_all_zonelists_init();
	} else {
		if (zone)
			setup_zone_pageset(zone);
		/* No allocation may walk a list while it is rewritten. */
		stop_machine(__build_all_zonelists, pgdat, nullptr);
	}

	/* Grouping by mobility needs a few blocks of every type. */
	vm_total_pages = nr_free_pagecache_pages();
	page_group_by_mobility_disabled = vm_total_pages < pageblock_nr_pages * MIGRATE_TYPES;

	pr_info("Built %i zonelists in %s order, mobility grouping %s.  Total pages: %ld\n",
		nr_online_nodes, zonelist_order_name[current_zonelist_order],
		page_group_by_mobility_disabled ? "off" : "on", (long)vm_total_pages);
	pr_info("Policy zone: %s\n", zone_names[policy_zone]);
}

KOVRA_END_DECLS
