/*
 * The free-memory dump printed on allocation failures, OOM kills and the
 * SysRq memory key.  It runs in any context, interrupts included, and
 * allocates nothing; counters are read without locks, and only each
 * zone's per-order free counts are taken under the zone lock so that its
 * buddy line is consistent in itself.
 */
#include <kovra/meminfo.h>
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/cpuset.h>
#include <kovra/hugetlb.h>
#include <kovra/list.h>
#include <kovra/mmzone.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

/* Pages to KiB. */
#define K(x) ((x) << (PAGE_SHIFT - 10))
/* Pages in a 2 MiB huge page. */
#define SHOW_HPAGE_PMD_NR 512UL

bool skip_free_areas_node(unsigned int flags, int nid)
{
	unsigned int cookie;
	bool ret;

	if (!(flags & SHOW_MEM_FILTER_NODES))
		return false;

	do {
		cookie = read_mems_allowed_begin();
		ret = !node_isset(nid, cpuset_current_mems_allowed);
	} while (read_mems_allowed_retry(cookie));
	return ret;
}

static unsigned long zone_free_pcp(struct zone *zone)
{
	unsigned long sum = 0;
	int cpu;

	for_each_online_cpu(cpu)
		sum += (unsigned long)per_cpu_ptr(zone->pageset, cpu)->pcp.count;
	return sum;
}

/* One letter per migrate type with free blocks at an order. */
static void show_migration_types(unsigned char type)
{
	static const char types[MIGRATE_TYPES] = { 'U', 'M', 'E', 'H', 'I' };
	char tmp[MIGRATE_TYPES + 1];
	char *p = tmp;

	for (int i = 0; i < MIGRATE_TYPES; i++)
		if (type & (1 << i))
			*p++ = types[i];
	*p = '\0';
	printk(KERN_CONT "(%s) ", tmp);
}

static void show_node(struct zone *zone)
{
	printk("Node %d ", zone->node);
}

void show_free_areas(unsigned int filter)
{
	unsigned long free_pcp = 0;
	struct pglist_data *pgdat;
	struct zone *zone;

	for_each_populated_zone(zone) {
		if (skip_free_areas_node(filter, zone->node))
			continue;
		free_pcp += zone_free_pcp(zone);
	}

	printk("active_anon:%lu inactive_anon:%lu isolated_anon:%lu\n"
	       " active_file:%lu inactive_file:%lu isolated_file:%lu\n"
	       " unevictable:%lu dirty:%lu writeback:%lu unstable:%lu\n"
	       " slab_reclaimable:%lu slab_unreclaimable:%lu\n"
	       " mapped:%lu shmem:%lu pagetables:%lu bounce:%lu\n"
	       " free:%lu free_pcp:%lu free_cma:%lu\n",
	       global_node_page_state(NR_ACTIVE_ANON), global_node_page_state(NR_INACTIVE_ANON),
	       global_node_page_state(NR_ISOLATED_ANON), global_node_page_state(NR_ACTIVE_FILE),
	       global_node_page_state(NR_INACTIVE_FILE), global_node_page_state(NR_ISOLATED_FILE),
	       global_node_page_state(NR_UNEVICTABLE), global_node_page_state(NR_FILE_DIRTY),
	       global_node_page_state(NR_WRITEBACK), global_node_page_state(NR_UNSTABLE_NFS),
	       global_page_state(NR_SLAB_RECLAIMABLE), global_page_state(NR_SLAB_UNRECLAIMABLE),
	       global_node_page_state(NR_FILE_MAPPED), global_node_page_state(NR_SHMEM),
	       global_page_state(NR_PAGETABLE), global_page_state(NR_BOUNCE),
	       global_page_state(NR_FREE_PAGES), free_pcp, global_page_state(NR_FREE_CMA_PAGES));

	/* Every online node: the filter does not apply here. */
	for_each_online_pgdat(pgdat) {
		printk("Node %d active_anon:%lukB inactive_anon:%lukB active_file:%lukB"
		       " inactive_file:%lukB unevictable:%lukB isolated(anon):%lukB"
		       " isolated(file):%lukB mapped:%lukB dirty:%lukB writeback:%lukB shmem:%lukB"
		       " shmem_thp: %lukB shmem_pmdmapped: %lukB anon_thp: %lukB"
		       " writeback_tmp:%lukB unstable:%lukB pages_scanned:%lu"
		       " all_unreclaimable? %s\n",
		       pgdat->node_id, K(node_page_state(pgdat, NR_ACTIVE_ANON)),
		       K(node_page_state(pgdat, NR_INACTIVE_ANON)),
		       K(node_page_state(pgdat, NR_ACTIVE_FILE)),
		       K(node_page_state(pgdat, NR_INACTIVE_FILE)),
		       K(node_page_state(pgdat, NR_UNEVICTABLE)),
		       K(node_page_state(pgdat, NR_ISOLATED_ANON)),
		       K(node_page_state(pgdat, NR_ISOLATED_FILE)),
		       K(node_page_state(pgdat, NR_FILE_MAPPED)),
		       K(node_page_state(pgdat, NR_FILE_DIRTY)),
		       K(node_page_state(pgdat, NR_WRITEBACK)), K(node_page_state(pgdat, NR_SHMEM)),
		       K(node_page_state(pgdat, NR_SHMEM_THPS) * SHOW_HPAGE_PMD_NR),
		       K(node_page_state(pgdat, NR_SHMEM_PMDMAPPED) * SHOW_HPAGE_PMD_NR),
		       K(node_page_state(pgdat, NR_ANON_THPS) * SHOW_HPAGE_PMD_NR),
		       K(node_page_state(pgdat, NR_WRITEBACK_TEMP)),
		       K(node_page_state(pgdat, NR_UNSTABLE_NFS)),
		       node_page_state(pgdat, NR_PAGES_SCANNED),
		       !pgdat_reclaimable(pgdat) ? "yes" : "no");
	}

	for_each_populated_zone(zone) {
		if (skip_free_areas_node(filter, zone->node))
			continue;

		free_pcp = zone_free_pcp(zone);
		show_node(zone);
		printk(KERN_CONT "%s free:%lukB min:%lukB low:%lukB high:%lukB active_anon:%lukB"
		       " inactive_anon:%lukB active_file:%lukB inactive_file:%lukB"
		       " unevictable:%lukB writepending:%lukB present:%lukB managed:%lukB"
		       " mlocked:%lukB slab_reclaimable:%lukB slab_unreclaimable:%lukB"
		       " kernel_stack:%lukB pagetables:%lukB bounce:%lukB free_pcp:%lukB"
		       " local_pcp:%ukB free_cma:%lukB\n",
		       zone->name, K(zone_page_state(zone, NR_FREE_PAGES)),
		       K(zone->watermark[WMARK_MIN]), K(zone->watermark[WMARK_LOW]),
		       K(zone->watermark[WMARK_HIGH]), K(zone_page_state(zone, NR_ZONE_ACTIVE_ANON)),
		       K(zone_page_state(zone, NR_ZONE_INACTIVE_ANON)),
		       K(zone_page_state(zone, NR_ZONE_ACTIVE_FILE)),
		       K(zone_page_state(zone, NR_ZONE_INACTIVE_FILE)),
		       K(zone_page_state(zone, NR_ZONE_UNEVICTABLE)),
		       K(zone_page_state(zone, NR_ZONE_WRITE_PENDING)), K(zone->present_pages),
		       K(zone->managed_pages), K(zone_page_state(zone, NR_MLOCK)),
		       K(zone_page_state(zone, NR_SLAB_RECLAIMABLE)),
		       K(zone_page_state(zone, NR_SLAB_UNRECLAIMABLE)),
		       zone_page_state(zone, NR_KERNEL_STACK_KB),
		       K(zone_page_state(zone, NR_PAGETABLE)), K(zone_page_state(zone, NR_BOUNCE)),
		       K(free_pcp), K((unsigned int)this_cpu_ptr(zone->pageset)->pcp.count),
		       K(zone_page_state(zone, NR_FREE_CMA_PAGES)));
		printk("lowmem_reserve[]:");
		for (int i = 0; i < MAX_NR_ZONES; i++)
			printk(KERN_CONT " %ld", zone->lowmem_reserve[i]);
		printk(KERN_CONT "\n");
	}

	for_each_populated_zone(zone) {
		unsigned long nr[MAX_ORDER], flags, total = 0;
		unsigned char types[MAX_ORDER];

		if (skip_free_areas_node(filter, zone->node))
			continue;
		show_node(zone);
		printk(KERN_CONT "%s: ", zone->name);

		spin_lock_irqsave(&zone->lock, flags);
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			struct free_area *area = &zone->free_area[order];

			nr[order] = area->nr_free;
			total += nr[order] << order;
			types[order] = 0;
			for (int type = 0; type < MIGRATE_TYPES; type++)
				if (!list_empty(&area->free_list[type]))
					types[order] |= 1 << type;
		}
		spin_unlock_irqrestore(&zone->lock, flags);

		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			printk(KERN_CONT "%lu*%lukB ", nr[order], K(1UL) << order);
			if (nr[order])
				show_migration_types(types[order]);
		}
		printk(KERN_CONT "= %lukB\n", K(total));
	}

	hugetlb_show_meminfo();
	printk("%ld total pagecache pages\n", (long)global_node_page_state(NR_FILE_PAGES));
	show_swap_cache_info();
}

void show_mem(unsigned int filter)
{
	unsigned long total = 0, reserved = 0, movable = 0;
	struct pglist_data *pgdat;

	printk("Mem-Info:\n");
	show_free_areas(filter);

	for_each_online_pgdat(pgdat) {
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = &pgdat->node_zones[i];

			if (!populated_zone(zone))
				continue;
			total += zone->present_pages;
			reserved += zone->present_pages - zone->managed_pages;
			if (i == ZONE_MOVABLE)
				movable += zone->present_pages;
		}
	}

	printk("%lu pages RAM\n", total);
	printk("%lu pages HighMem/MovableOnly\n", movable);
	printk("%lu pages reserved\n", reserved);
	printk("%lu pages cma reserved\n", totalcma_pages);
}

KOVRA_END_DECLS
