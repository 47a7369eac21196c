/* Self-tests of the memory statistics, watermarks and per-CPU sets, the
 * allocation failure report and the duplicators on the real image. */
#include <kovra/kernel.h>
#include <kovra/alloc_slowpath.h>
#include <kovra/console.h>
#include <kovra/cpumask.h>
#include <kovra/gfp.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include "../../kernel/printk/internal.h"

KOVRA_BEGIN_DECLS

/* ---- statistics ---- */

/* With the deltas folded, the free-page counter is what the free lists
 * hold. */
static void kt_fold_this_cpu(void *unused)
{
	refresh_cpu_vm_stats(false);
}

/* One look at every zone: whether its counter is what its lists hold. */
static bool kt_free_pages_match(unsigned long *total)
{
	unsigned long flags;
	bool match = true;
	int nid;

	*total = 0;
	local_irq_save(flags);
	refresh_cpu_vm_stats(false);
	for_each_online_node(nid) {
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = &NODE_DATA(nid)->node_zones[i];
			unsigned long sum = 0;

			if (!zone->present_pages)
				continue;
			spin_lock(&zone->lock);
			for (unsigned int order = 0; order < MAX_ORDER; order++)
				sum += zone->free_area[order].nr_free << order;
			match &= zone_page_state(zone, NR_FREE_PAGES) == sum;
			spin_unlock(&zone->lock);
			*total += zone_page_state(zone, NR_FREE_PAGES);
		}
	}
	local_irq_restore(flags);
	return match;
}

/* With the deltas folded, the free-page counter is what the free lists
 * hold.  Other CPUs keep deltas of their own, folded on each of them, and
 * may allocate meanwhile: a few tries find a quiet moment. */
KSELFTEST(vmstat_free_pages_match_free_areas)
{
	unsigned long total = 0;
	bool match = false;

	for (int i = 0; i < 10 && !match; i++) {
		on_each_cpu(kt_fold_this_cpu, nullptr, 1);
		match = kt_free_pages_match(&total);
	}
	KT_EXPECT(match);
	KT_EXPECT_EQ(global_page_state(NR_FREE_PAGES), total);
	KT_EXPECT(total > 0);
}

KSELFTEST(vmstat_per_cpu_deltas_fold_through_gs)
{
	struct zone *zone = &NODE_DATA(first_node(node_online_map))->node_zones[ZONE_NORMAL];
	unsigned long flags;
	long before;
	int cpu = smp_processor_id();

	if (!zone->present_pages)
		zone = &NODE_DATA(first_node(node_online_map))->node_zones[ZONE_DMA32];
	KT_EXPECT(zone->present_pages);
	KT_EXPECT(zone->pageset != &boot_pageset);

	local_irq_save(flags);
	refresh_cpu_vm_stats(false);
	before = zone->vm_stat[NR_BOUNCE].read();
	struct per_cpu_pageset *mine = per_cpu_ptr(zone->pageset, cpu);
	int t = mine->stat_threshold;
	KT_EXPECT(t >= 2 && t <= 125);

	/* Below the threshold only this CPU's delta moves. */
	mod_zone_page_state(zone, NR_BOUNCE, 1);
	__inc_zone_state(zone, NR_BOUNCE);
	KT_EXPECT_EQ(mine->vm_stat_diff[NR_BOUNCE], 2);
	KT_EXPECT_EQ(zone->vm_stat[NR_BOUNCE].read(), before);
	KT_EXPECT_EQ(zone_page_state_snapshot(zone, NR_BOUNCE), (unsigned long)(before + 2));

	/* Past it everything is folded at once. */
	mod_zone_page_state(zone, NR_BOUNCE, t);
	KT_EXPECT_EQ(mine->vm_stat_diff[NR_BOUNCE], 0);
	KT_EXPECT_EQ(zone->vm_stat[NR_BOUNCE].read(), before + 2 + t);

	mod_zone_page_state(zone, NR_BOUNCE, -(long)(t + 2));
	KT_EXPECT_EQ(zone->vm_stat[NR_BOUNCE].read(), before);
	local_irq_restore(flags);

	unsigned long ev = per_cpu(vm_event_states, cpu).event[DROP_SLAB];
	count_vm_event(DROP_SLAB);
	count_vm_events(DROP_SLAB, 2);
	KT_EXPECT_EQ(per_cpu(vm_event_states, cpu).event[DROP_SLAB], ev + 3);
	unsigned long all[NR_VM_EVENT_ITEMS];
	all_vm_events(all);
	KT_EXPECT(all[DROP_SLAB] >= ev + 3);
	KT_EXPECT(all[PGALLOC_DMA32] + all[PGALLOC_NORMAL] > 0);
}

/* ---- watermarks and per-CPU sets ---- */

KSELFTEST(vmstat_watermarks_and_sets_in_place)
{
	int nid, cpu = smp_processor_id();

	KT_EXPECT(min_free_kbytes >= 128 && min_free_kbytes <= 65536);
	KT_EXPECT(totalreserve_pages > 0);
	KT_EXPECT(totalreserve_pages < totalram_pages);

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		KT_EXPECT(pgdat->per_cpu_nodestats != nullptr);
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = &pgdat->node_zones[i];

			if (!zone->present_pages)
				continue;
			KT_EXPECT(zone->watermark[WMARK_MIN] <= zone->watermark[WMARK_LOW]);
			KT_EXPECT(zone->watermark[WMARK_LOW] < zone->watermark[WMARK_HIGH]);
			KT_EXPECT(zone->pageset != &boot_pageset);
			struct per_cpu_pageset *p = per_cpu_ptr(zone->pageset, cpu);
			int batch = zone_batchsize(zone);
			KT_EXPECT_EQ(p->pcp.high, 6 * batch);
			KT_EXPECT_EQ(p->pcp.batch, batch > 1 ? batch : 1);
			KT_EXPECT(p->stat_threshold >= 2 && p->stat_threshold <= 125);
			KT_EXPECT(per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->stat_threshold >=
				  p->stat_threshold);
			/* Lower zones keep back part of the higher ones. */
			for (int j = i + 1; j < MAX_NR_ZONES; j++)
				if (pgdat->node_zones[j].managed_pages)
					KT_EXPECT(zone->lowmem_reserve[j] > 0);
		}
	}
	KT_EXPECT_EQ(per_cpu(boot_pageset, cpu).pcp.high, 0);
	KT_EXPECT_EQ(per_cpu(boot_pageset, cpu).pcp.batch, 1);
}

KSELFTEST(vmstat_memory_walks_and_batch)
{
	KT_EXPECT(first_online_pgdat() == NODE_DATA(first_node(node_online_map)));
	KT_EXPECT(mm_kobj != nullptr);
	KT_EXPECT(vm_committed_as_batch >= 32);
	KT_EXPECT(NODE_DATA(first_node(node_online_map))->min_slab_pages > 0);
}

/* ---- the failure report ---- */

static char vmstat_kst_log[8192];
static size_t vmstat_kst_len;

static void vmstat_kst_write(struct console *con, const char *text, unsigned int len)
{
	size_t room = sizeof(vmstat_kst_log) - 1 - vmstat_kst_len;

	if (len > room)
		len = (unsigned int)room;
	memcpy(vmstat_kst_log + vmstat_kst_len, text, len);
	vmstat_kst_len += len;
	vmstat_kst_log[vmstat_kst_len] = '\0';
}

static struct console vmstat_kst_console = {
	.name = "kstvms",
	.write = vmstat_kst_write,
	.index = -1,
};

KSELFTEST(vmstat_failed_allocation_is_reported)
{
	struct page *held[8];
	int n = 0, selected = selected_console, preferred = preferred_console;
	int saved_level = console_loglevel;

	/* Take every order-10 block the DMA zone has. */
	while (n < 8) {
		struct page *p = alloc_pages(GFP_KERNEL | GFP_DMA | __GFP_NORETRY | __GFP_NOWARN, 10);

		if (!p)
			break;
		held[n++] = p;
	}
	KT_EXPECT(n < 8);

	selected_console = -1;
	preferred_console = -1;
	register_console(&vmstat_kst_console);
	selected_console = selected;
	preferred_console = preferred;
	console_loglevel = 7;

	vmstat_kst_len = 0;
	vmstat_kst_log[0] = '\0';
	KT_EXPECT(alloc_pages(GFP_KERNEL | GFP_DMA | __GFP_NORETRY | __GFP_NOWARN, 10) == nullptr);
	KT_EXPECT(strstr(vmstat_kst_log, "page allocation failure") == nullptr);

	KT_EXPECT(alloc_pages(GFP_KERNEL | GFP_DMA | __GFP_NORETRY, 10) == nullptr);
	KT_EXPECT(strstr(vmstat_kst_log, ": page allocation failure: order:10, mode:0x24010c1(") !=
		  nullptr);

	console_loglevel = saved_level;
	unregister_console(&vmstat_kst_console);

	while (n > 0)
		__free_pages(held[--n], 10);
}

/* ---- duplicators ---- */

KSELFTEST(vmstat_duplicators)
{
	static const char literal[] = "kovra";
	const char *c = kstrdup_const(literal, GFP_KERNEL);

	KT_EXPECT(c == literal);
	kfree_const(c);

	char buf[8] = "abcdefg";
	char *d = kstrdup(buf, GFP_KERNEL);
	KT_EXPECT(d && d != buf);
	KT_EXPECT_STREQ(d, "abcdefg");
	const char *e = kstrdup_const(buf, GFP_KERNEL);
	KT_EXPECT(e && e != buf);
	kfree_const(e);
	kfree(d);

	char *n = kstrndup(buf, 3, GFP_KERNEL);
	KT_EXPECT(n != nullptr);
	KT_EXPECT_STREQ(n, "abc");
	kfree(n);

	void *m = kmemdup(buf, 4, GFP_KERNEL);
	KT_EXPECT(m && !memcmp(m, "abcd", 4));
	kvfree(m);
}

KOVRA_END_DECLS
