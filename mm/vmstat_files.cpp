/*
 * The text files that report the allocator: /proc/vmstat, /proc/zoneinfo,
 * /proc/buddyinfo, /proc/pagetypeinfo and debugfs extfrag/, and the
 * fragmentation index compaction asks before it starts.
 *
 * Each zone is printed under its own lock, so the counts of one zone agree
 * with each other; nothing holds different zones still together.
 */
#include <kovra/kernel.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/debugfs.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/percpu.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include <kovra/writeback.h>
#include "frag_index.h"

KOVRA_BEGIN_DECLS

/* ---- walking nodes and zones ---- */

static void *frag_start(struct seq_file *m, loff_t *pos)
{
	pg_data_t *pgdat;
	loff_t node = *pos;

	for (pgdat = first_online_pgdat(); pgdat && node; pgdat = next_online_pgdat(pgdat))
		--node;
	return pgdat;
}

static void *frag_next(struct seq_file *m, void *arg, loff_t *pos)
{
	(*pos)++;
	return next_online_pgdat((pg_data_t *)arg);
}

static void frag_stop(struct seq_file *m, void *arg) {}

typedef void (*zone_print_fn)(struct seq_file *m, pg_data_t *pgdat, struct zone *zone);

static void walk_zones_in_node(struct seq_file *m, pg_data_t *pgdat, zone_print_fn print)
	__no_thread_safety_analysis
{
	for (struct zone *zone = pgdat->node_zones; zone - pgdat->node_zones < MAX_NR_ZONES; ++zone) {
		unsigned long flags;

		if (!populated_zone(zone))
			continue;
		spin_lock_irqsave(&zone->lock, flags);
		print(m, pgdat, zone);
		spin_unlock_irqrestore(&zone->lock, flags);
	}
}

/* ---- /proc/buddyinfo ---- */

static void frag_show_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
	__no_thread_safety_analysis
{
	seq_printf(m, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (int order = 0; order < MAX_ORDER; ++order)
		seq_printf(m, "%6lu ", zone->free_area[order].nr_free);
	seq_putc(m, '\n');
}

static int frag_show(struct seq_file *m, void *arg)
{
	walk_zones_in_node(m, (pg_data_t *)arg, frag_show_print);
	return 0;
}

static const struct seq_operations fragmentation_op = {
	frag_start, frag_stop, frag_next, frag_show,
};

static int fragmentation_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &fragmentation_op);
}

static const struct file_operations fragmentation_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fragmentation_open,
	.release = seq_release,
};

/* ---- /proc/pagetypeinfo ---- */

static void pagetypeinfo_showfree_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
	__no_thread_safety_analysis
{
	for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++) {
		seq_printf(m, "Node %4d, zone %8s, type %12s ", pgdat->node_id, zone->name,
			   migratetype_names[mtype]);
		for (int order = 0; order < MAX_ORDER; ++order) {
			unsigned long freecount = 0;
			struct list_head *curr;

			list_for_each(curr, &zone->free_area[order].free_list[mtype])
				freecount++;
			seq_printf(m, "%6lu ", freecount);
		}
		seq_putc(m, '\n');
	}
}

static void pagetypeinfo_showblockcount_print(struct seq_file *m, pg_data_t *pgdat,
					      struct zone *zone)
{
	unsigned long count[MIGRATE_TYPES] = {};
	unsigned long start_pfn = zone->zone_start_pfn;
	unsigned long end_pfn = start_pfn + zone->spanned_pages;

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		struct page *page;
		int mtype;

		if (!pfn_valid(pfn))
			continue;
		page = pfn_to_page(pfn);
		if (page_zone(page) != zone)
			continue;
		mtype = get_pageblock_migratetype(page);
		if (mtype < MIGRATE_TYPES)
			count[mtype]++;
	}

	seq_printf(m, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
		seq_printf(m, "%12lu ", count[mtype]);
	seq_putc(m, '\n');
}

static int pagetypeinfo_show(struct seq_file *m, void *arg)
{
	pg_data_t *pgdat = (pg_data_t *)arg;

	if (!node_state(pgdat->node_id, N_MEMORY))
		return 0;

	seq_printf(m, "Page block order: %d\n", pageblock_order);
	seq_printf(m, "Pages per block:  %lu\n", pageblock_nr_pages);
	seq_putc(m, '\n');

	seq_printf(m, "%-43s ", "Free pages count per migrate type at order");
	for (int order = 0; order < MAX_ORDER; ++order)
		seq_printf(m, "%6d ", order);
	seq_putc(m, '\n');
	walk_zones_in_node(m, pgdat, pagetypeinfo_showfree_print);

	seq_printf(m, "\n%-23s", "Number of blocks type ");
	for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
		seq_printf(m, "%12s ", migratetype_names[mtype]);
	seq_putc(m, '\n');
	walk_zones_in_node(m, pgdat, pagetypeinfo_showblockcount_print);
	return 0;
}

static const struct seq_operations pagetypeinfo_op = {
	frag_start, frag_stop, frag_next, pagetypeinfo_show,
};

static int pagetypeinfo_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &pagetypeinfo_op);
}

static const struct file_operations pagetypeinfo_file_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = pagetypeinfo_open,
	.release = seq_release,
};

/* ---- /proc/zoneinfo ---- */

static bool is_zone_first_populated(pg_data_t *pgdat, struct zone *zone)
{
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *compare = &pgdat->node_zones[i];

		if (populated_zone(compare))
			return zone == compare;
	}
	return false;
}

static void zoneinfo_show_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
{
	int i, cpu;

	seq_printf(m, "Node %d, zone %8s", pgdat->node_id, zone->name);
	if (is_zone_first_populated(pgdat, zone)) {
		seq_printf(m, "\n  per-node stats");
		for (i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
			seq_printf(m, "\n      %-12s %lu", vmstat_text[i + NR_VM_ZONE_STAT_ITEMS],
				   node_page_state(pgdat, (enum node_stat_item)i));
	}
	seq_printf(m,
		   "\n  pages free     %lu"
		   "\n        min      %lu"
		   "\n        low      %lu"
		   "\n        high     %lu"
		   "\n   node_scanned  %lu"
		   "\n        spanned  %lu"
		   "\n        present  %lu"
		   "\n        managed  %lu",
		   zone_page_state(zone, NR_FREE_PAGES), min_wmark_pages(zone), low_wmark_pages(zone),
		   high_wmark_pages(zone), node_page_state(zone->zone_pgdat, NR_PAGES_SCANNED),
		   zone->spanned_pages, zone->present_pages, zone->managed_pages);

	for (i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		seq_printf(m, "\n      %-12s %lu", vmstat_text[i],
			   zone_page_state(zone, (enum zone_stat_item)i));

	seq_printf(m, "\n        protection: (%ld", zone->lowmem_reserve[0]);
	for (i = 1; i < MAX_NR_ZONES; i++)
		seq_printf(m, ", %ld", zone->lowmem_reserve[i]);
	seq_printf(m, ")\n  pagesets");
	for_each_online_cpu(cpu) {
		struct per_cpu_pageset *pageset = per_cpu_ptr(zone->pageset, cpu);

		seq_printf(m,
			   "\n    cpu: %i"
			   "\n              count: %i"
			   "\n              high:  %i"
			   "\n              batch: %i",
			   cpu, pageset->pcp.count, pageset->pcp.high, pageset->pcp.batch);
		seq_printf(m, "\n  vm stats threshold: %d", pageset->stat_threshold);
	}
	seq_printf(m,
		   "\n  node_unreclaimable:  %u"
		   "\n  start_pfn:           %lu"
		   "\n  node_inactive_ratio: %u",
		   !pgdat_reclaimable(zone->zone_pgdat), zone->zone_start_pfn,
		   zone->zone_pgdat->inactive_ratio);
	seq_putc(m, '\n');
}

static int zoneinfo_show(struct seq_file *m, void *arg)
{
	walk_zones_in_node(m, (pg_data_t *)arg, zoneinfo_show_print);
	return 0;
}

static const struct seq_operations zoneinfo_op = {
	frag_start, frag_stop, frag_next, zoneinfo_show,
};

static int zoneinfo_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &zoneinfo_op);
}

static const struct file_operations proc_zoneinfo_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = zoneinfo_open,
	.release = seq_release,
};

/* ---- /proc/vmstat ---- */

#define NR_VMSTAT_EVENTS_START (NR_VM_ZONE_STAT_ITEMS + NR_VM_NODE_STAT_ITEMS + 2)

static void *vmstat_start(struct seq_file *m, loff_t *pos)
{
	unsigned long *v;
	int i;

	if (*pos >= NR_VMSTAT_TEXT)
		return nullptr;
	v = (unsigned long *)kmalloc(NR_VMSTAT_TEXT * sizeof(unsigned long), GFP_KERNEL);
	m->private_ = v;
	if (!v)
		return ERR_PTR(-ENOMEM);
	for (i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		v[i] = global_page_state((enum zone_stat_item)i);
	v += NR_VM_ZONE_STAT_ITEMS;
	for (i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		v[i] = global_node_page_state((enum node_stat_item)i);
	v += NR_VM_NODE_STAT_ITEMS;
	global_dirty_limits(v + 1, v);
	v += 2;

	get_online_cpus();
	sum_vm_events(v);
	put_online_cpus();
	/* Counted in 512-byte sectors, shown in kilobytes. */
	v[PGPGIN] /= 2;
	v[PGPGOUT] /= 2;
	return (unsigned long *)m->private_ + *pos;
}

static void *vmstat_next(struct seq_file *m, void *arg, loff_t *pos)
{
	(*pos)++;
	if (*pos >= NR_VMSTAT_TEXT)
		return nullptr;
	return (unsigned long *)m->private_ + *pos;
}

static int vmstat_show(struct seq_file *m, void *arg)
{
	unsigned long *l = (unsigned long *)arg;
	unsigned long off = (unsigned long)(l - (unsigned long *)m->private_);

	seq_puts(m, vmstat_text[off]);
	seq_printf(m, " %lu\n", *l);
	return 0;
}

static void vmstat_stop(struct seq_file *m, void *arg)
{
	kfree(m->private_);
	m->private_ = nullptr;
}

static const struct seq_operations vmstat_op = {
	vmstat_start, vmstat_stop, vmstat_next, vmstat_show,
};

static int vmstat_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &vmstat_op);
}

static const struct file_operations proc_vmstat_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vmstat_open,
	.release = seq_release,
};

void __init vmstat_proc_init(void)
{
	proc_create("buddyinfo", 0444, nullptr, &fragmentation_file_operations);
	proc_create("pagetypeinfo", 0444, nullptr, &pagetypeinfo_file_ops);
	proc_create("vmstat", 0444, nullptr, &proc_vmstat_file_operations);
	proc_create("zoneinfo", 0444, nullptr, &proc_zoneinfo_file_operations);
}

/* ---- fragmentation ---- */

void fill_contig_page_info(struct zone *zone, unsigned int suitable_order,
			   struct contig_page_info *info) __no_thread_safety_analysis
{
	unsigned long nr_free[MAX_ORDER];

	for (int order = 0; order < MAX_ORDER; order++)
		nr_free[order] = zone->free_area[order].nr_free;
	contig_info_from_counts(nr_free, MAX_ORDER, suitable_order, info);
}

int fragmentation_index(struct zone *zone, unsigned int order)
{
	struct contig_page_info info;

	fill_contig_page_info(zone, order, &info);
	return __fragmentation_index(order, &info);
}

static void print_index_row(struct seq_file *m, pg_data_t *pgdat, struct zone *zone, bool extfrag)
{
	struct contig_page_info info;

	seq_printf(m, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (unsigned int order = 0; order < MAX_ORDER; ++order) {
		int index;

		fill_contig_page_info(zone, order, &info);
		index = extfrag ? __fragmentation_index(order, &info) : unusable_free_index(order, &info);
		seq_printf(m, "%d.%03d ", index / 1000, index % 1000);
	}
	seq_putc(m, '\n');
}

static void unusable_show_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
{
	print_index_row(m, pgdat, zone, false);
}

static int unusable_show(struct seq_file *m, void *arg)
{
	pg_data_t *pgdat = (pg_data_t *)arg;

	if (!node_state(pgdat->node_id, N_MEMORY))
		return 0;
	walk_zones_in_node(m, pgdat, unusable_show_print);
	return 0;
}

static const struct seq_operations unusable_op = {
	frag_start, frag_stop, frag_next, unusable_show,
};

static int unusable_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &unusable_op);
}

static const struct file_operations unusable_file_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = unusable_open,
	.release = seq_release,
};

static void extfrag_show_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
{
	print_index_row(m, pgdat, zone, true);
}

static int extfrag_show(struct seq_file *m, void *arg)
{
	walk_zones_in_node(m, (pg_data_t *)arg, extfrag_show_print);
	return 0;
}

static const struct seq_operations extfrag_op = {
	frag_start, frag_stop, frag_next, extfrag_show,
};

static int extfrag_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &extfrag_op);
}

static const struct file_operations extfrag_file_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = extfrag_open,
	.release = seq_release,
};

int __init extfrag_debug_init(void)
{
	struct dentry *extfrag_debug_root = debugfs_create_dir("extfrag", nullptr);

	if (IS_ERR_OR_NULL(extfrag_debug_root))
		return -ENOMEM;
	if (IS_ERR_OR_NULL(debugfs_create_file("unusable_index", 0444, extfrag_debug_root, nullptr,
					       &unusable_file_ops)) ||
	    IS_ERR_OR_NULL(debugfs_create_file("extfrag_index", 0444, extfrag_debug_root, nullptr,
					       &extfrag_file_ops))) {
		debugfs_remove_recursive(extfrag_debug_root);
		return -ENOMEM;
	}
	return 0;
}
device_initcall(extfrag_debug_init);

KOVRA_END_DECLS
