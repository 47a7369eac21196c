/* Statistics counters, thresholds and folding; watermarks, reserves and
 * per-CPU list sizes, over a fixture of up to two nodes whose zones carry
 * per-CPU sets of their own (on the host every CPU shares one copy). */
#include <gtest/gtest.h>
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/notifier.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <kovra/workqueue.h>
#include "vmstat_env.h"
#include <stdlib.h>
#include <string.h>
#include <string>

namespace kovra {
extern std::string host_log;
extern unsigned long page_offset_base, vmemmap_base;
extern struct delayed_work vmstat_work;
extern struct ctl_table watermark_sysctl_table[];
}

using namespace kovra;

namespace {

struct Fixture : ::testing::Test {
	pglist_data nodes[2];
	per_cpu_pageset sets[2][MAX_NR_ZONES];
	per_cpu_nodestat nodestats[2];

	void SetUp() override
	{
		memset(nodes, 0, sizeof(nodes));
		memset(sets, 0, sizeof(sets));
		memset(nodestats, 0, sizeof(nodestats));
		memset(vm_zone_stat, 0, sizeof(vm_zone_stat));
		memset(vm_node_stat, 0, sizeof(vm_node_stat));
		memset(&vm_event_states, 0, sizeof(vm_event_states));
		memset(&vmstat_work, 0, sizeof(vmstat_work));
		memset(node_states, 0, sizeof(node_states));
		memset(node_data, 0, sizeof(node_data));
		memset(&boot_pageset, 0, sizeof(boot_pageset));
		vmstat_host = {};
		host_log.clear();
		min_free_kbytes = 1024;
		user_min_free_kbytes = -1;
		watermark_scale_factor = 10;
		int ratios[] = { 256, 256, 32, 0 };
		memcpy(sysctl_lowmem_reserve_ratio, ratios, sizeof(ratios));
		sysctl_min_unmapped_ratio = 1;
		sysctl_min_slab_ratio = 5;
		percpu_pagelist_fraction = 0;
		system_state = SYSTEM_BOOTING;
		set_cpus(1);
		add_node(0);
	}

	void set_cpus(int n)
	{
		cpumask_clear(&__cpu_online_mask);
		cpumask_clear(&__cpu_possible_mask);
		for (int i = 0; i < n; i++) {
			cpumask_set_cpu(i, &__cpu_online_mask);
			cpumask_set_cpu(i, &__cpu_possible_mask);
		}
	}

	void add_node(int nid)
	{
		pglist_data *pgdat = &nodes[nid];

		pgdat->node_id = nid;
		pgdat->per_cpu_nodestats = &nodestats[nid];
		for (int z = 0; z < MAX_NR_ZONES; z++) {
			zone *zone = &pgdat->node_zones[z];
			zone->node = nid;
			zone->zone_pgdat = pgdat;
			zone->pageset = &sets[nid][z];
			for (auto &l : sets[nid][z].pcp.lists)
				INIT_LIST_HEAD(&l);
		}
		node_data[nid] = pgdat;
		node_set_state(nid, N_ONLINE);
	}

	zone *Z(int nid, int z) { return &nodes[nid].node_zones[z]; }

	void populate(int nid, int z, unsigned long managed)
	{
		Z(nid, z)->managed_pages = managed;
		Z(nid, z)->present_pages = managed;
		if (nodes[nid].nr_zones < z + 1)
			nodes[nid].nr_zones = z + 1;
	}

	long zstat(zone *zone, zone_stat_item i) { return zone->vm_stat[i].read(); }
	s8 &zdiff(zone *zone, zone_stat_item i) { return zone->pageset->vm_stat_diff[i]; }
};

/* ---- counters ---- */

TEST_F(Fixture, ModFoldsOnlyPastTheThreshold)
{
	zone *z = Z(0, ZONE_NORMAL);
	z->pageset->stat_threshold = 10;

	__mod_zone_page_state(z, NR_FREE_PAGES, 10);
	EXPECT_EQ(zdiff(z, NR_FREE_PAGES), 10);
	EXPECT_EQ(zstat(z, NR_FREE_PAGES), 0);

	__mod_zone_page_state(z, NR_FREE_PAGES, 1);
	EXPECT_EQ(zdiff(z, NR_FREE_PAGES), 0);
	EXPECT_EQ(zstat(z, NR_FREE_PAGES), 11);
	EXPECT_EQ(global_page_state(NR_FREE_PAGES), 11u);

	mod_zone_page_state(z, NR_FREE_PAGES, -11);
	EXPECT_EQ(zstat(z, NR_FREE_PAGES), 0);
	EXPECT_EQ(zdiff(z, NR_FREE_PAGES), 0);
}

TEST_F(Fixture, IncrementOverstepsToTheFarSide)
{
	struct {
		int threshold, start;
		bool inc;
		long folded;
		int delta_after;
	} cases[] = {
		{ 125, 125, true, 188, -62 },   /* 126 + 62 */
		{ 125, -125, false, -188, 62 },
		{ 2, 2, true, 4, -1 },
		{ 0, 0, true, 1, 0 },           /* boot threshold: fold at once */
		{ 10, 5, true, 0, 6 },
	};
	for (auto &c : cases) {
		for (int safe = 0; safe < 2; safe++) {
			SetUp();
			zone *z = Z(0, ZONE_DMA32);
			z->pageset->stat_threshold = (s8)c.threshold;
			zdiff(z, NR_SLAB_RECLAIMABLE) = (s8)c.start;
			struct page *dummy = nullptr;
			(void)dummy;
			if (safe) {
				if (c.inc)
					inc_zone_state(z, NR_SLAB_RECLAIMABLE);
				else
					mod_zone_page_state(z, NR_SLAB_RECLAIMABLE, 0), /* no-op */
						__dec_zone_state(z, NR_SLAB_RECLAIMABLE);
			} else {
				if (c.inc)
					__inc_zone_state(z, NR_SLAB_RECLAIMABLE);
				else
					__dec_zone_state(z, NR_SLAB_RECLAIMABLE);
			}
			EXPECT_EQ(zstat(z, NR_SLAB_RECLAIMABLE), c.folded) << c.threshold << " " << c.start;
			EXPECT_EQ(vm_zone_stat[NR_SLAB_RECLAIMABLE].read(), c.folded);
			EXPECT_EQ(zdiff(z, NR_SLAB_RECLAIMABLE), c.delta_after);
		}
	}
}

TEST_F(Fixture, NodeCountersFoldLikeZoneCounters)
{
	nodestats[0].stat_threshold = 4;
	__inc_node_state(&nodes[0], NR_FILE_PAGES);
	mod_node_page_state(&nodes[0], NR_FILE_PAGES, 3);
	EXPECT_EQ(nodestats[0].vm_node_stat_diff[NR_FILE_PAGES], 4);
	EXPECT_EQ(node_page_state(&nodes[0], NR_FILE_PAGES), 0u);
	inc_node_state(&nodes[0], NR_FILE_PAGES); /* 5 > 4: 5 + 2 folded */
	EXPECT_EQ(node_page_state(&nodes[0], NR_FILE_PAGES), 7u);
	EXPECT_EQ(global_node_page_state(NR_FILE_PAGES), 7u);
	EXPECT_EQ(nodestats[0].vm_node_stat_diff[NR_FILE_PAGES], -2);
	EXPECT_EQ(node_page_state_snapshot(&nodes[0], NR_FILE_PAGES), 5u);
}

TEST_F(Fixture, NodeWithoutItsOwnDeltasFoldsAtOnce)
{
	nodes[0].per_cpu_nodestats = nullptr;
	__mod_node_page_state(&nodes[0], NR_SHMEM, 3);
	__inc_node_state(&nodes[0], NR_SHMEM);
	mod_node_page_state(&nodes[0], NR_SHMEM, -1);
	EXPECT_EQ(node_page_state(&nodes[0], NR_SHMEM), 3u);
	refresh_zone_stat_thresholds(); /* must not give the shared set a threshold */
	__inc_node_state(&nodes[0], NR_SHMEM);
	EXPECT_EQ(node_page_state(&nodes[0], NR_SHMEM), 4u);
}

TEST_F(Fixture, NegativeCountsReadAsZero)
{
	zone *z = Z(0, ZONE_NORMAL);
	populate(0, ZONE_NORMAL, 100);
	mod_zone_page_state(z, NR_BOUNCE, -5);
	mod_node_page_state(&nodes[0], NR_DIRTIED, -5);
	EXPECT_EQ(zstat(z, NR_BOUNCE), -5);
	EXPECT_EQ(zone_page_state(z, NR_BOUNCE), 0u);
	EXPECT_EQ(global_page_state(NR_BOUNCE), 0u);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_BOUNCE), 0u);
	EXPECT_EQ(sum_zone_node_page_state(0, NR_BOUNCE), 0u);
	EXPECT_EQ(node_page_state(&nodes[0], NR_DIRTIED), 0u);
	EXPECT_EQ(global_node_page_state(NR_DIRTIED), 0u);
}

TEST_F(Fixture, SnapshotAddsPendingDeltas)
{
	zone *z = Z(0, ZONE_NORMAL);
	z->pageset->stat_threshold = 50;
	__mod_zone_page_state(z, NR_FREE_PAGES, 30);
	EXPECT_EQ(zone_page_state(z, NR_FREE_PAGES), 0u);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), 30u);
}

TEST_F(Fixture, NumaStatisticsLocalRemoteAndOnBehalf)
{
	add_node(1);
	zone *local = Z(0, ZONE_NORMAL), *remote = Z(1, ZONE_NORMAL);

	zone_statistics(local, local, GFP_KERNEL);
	EXPECT_EQ(zstat(local, NUMA_HIT), 1);
	EXPECT_EQ(zstat(local, NUMA_LOCAL), 1);

	zone_statistics(local, remote, GFP_KERNEL);
	EXPECT_EQ(zstat(remote, NUMA_MISS), 1);
	EXPECT_EQ(zstat(local, NUMA_FOREIGN), 1);

	/* On behalf of node 1: its zone counts as local, as "other". */
	zone_statistics(remote, remote, GFP_KERNEL | __GFP_OTHER_NODE);
	EXPECT_EQ(zstat(remote, NUMA_HIT), 1);
	EXPECT_EQ(zstat(remote, NUMA_OTHER), 1);
	EXPECT_EQ(zstat(remote, NUMA_LOCAL), 0);
}

/* Local allocations below the threshold stay in this CPU's deltas (the
 * inline path); the increment that passes it folds with overstep, like
 * __inc_zone_state; remote and on-behalf allocations take the full path
 * even with room left. */
TEST_F(Fixture, NumaStatisticsStayPerCpuBelowTheThreshold)
{
	add_node(1);
	zone *local = Z(0, ZONE_NORMAL), *remote = Z(1, ZONE_NORMAL);
	local->pageset->stat_threshold = 4;
	remote->pageset->stat_threshold = 4;

	for (int i = 0; i < 4; i++)
		zone_statistics(local, local, GFP_KERNEL);
	EXPECT_EQ(zdiff(local, NUMA_HIT), 4);
	EXPECT_EQ(zdiff(local, NUMA_LOCAL), 4);
	EXPECT_EQ(zstat(local, NUMA_HIT), 0);
	EXPECT_EQ(global_page_state(NUMA_LOCAL), 0u);

	/* Fifth: 5 > 4 folds 5 + 2 and leaves -2. */
	zone_statistics(local, local, GFP_KERNEL);
	EXPECT_EQ(zstat(local, NUMA_HIT), 7);
	EXPECT_EQ(zstat(local, NUMA_LOCAL), 7);
	EXPECT_EQ(zdiff(local, NUMA_HIT), -2);
	EXPECT_EQ(zdiff(local, NUMA_LOCAL), -2);
	EXPECT_EQ(global_page_state(NUMA_HIT), 7u);

	zone_statistics(local, remote, GFP_KERNEL);
	EXPECT_EQ(zdiff(remote, NUMA_MISS), 1);
	EXPECT_EQ(zdiff(local, NUMA_FOREIGN), 1);
	EXPECT_EQ(zdiff(remote, NUMA_HIT), 0);

	zone_statistics(remote, remote, GFP_KERNEL | __GFP_OTHER_NODE);
	EXPECT_EQ(zdiff(remote, NUMA_HIT), 1);
	EXPECT_EQ(zdiff(remote, NUMA_OTHER), 1);
	EXPECT_EQ(zdiff(remote, NUMA_LOCAL), 0);
}

TEST_F(Fixture, EventsCountAndSum)
{
	count_vm_event(PGFREE);
	count_vm_events(PGFREE, 4);
	__count_zid_vm_events(PGALLOC, ZONE_DMA32, 3);
	unsigned long ev[NR_VM_EVENT_ITEMS];
	all_vm_events(ev);
	EXPECT_EQ(ev[PGFREE], 5u);
	EXPECT_EQ(ev[PGALLOC_DMA32], 3u);
	EXPECT_EQ(ev[PGALLOC_NORMAL], 0u);
}

TEST_F(Fixture, NamesFollowItemOrder)
{
	EXPECT_STREQ(vmstat_text[NR_FREE_PAGES], "nr_free_pages");
	EXPECT_STREQ(vmstat_text[NR_FREE_CMA_PAGES], "nr_free_cma");
	EXPECT_STREQ(vmstat_text[NR_VM_ZONE_STAT_ITEMS + NR_PAGES_SCANNED], "nr_pages_scanned");
	EXPECT_STREQ(vmstat_text[NR_VM_ZONE_STAT_ITEMS + NR_WRITTEN], "nr_written");
	const int ev = NR_VM_ZONE_STAT_ITEMS + NR_VM_NODE_STAT_ITEMS + 2;
	EXPECT_STREQ(vmstat_text[ev - 1], "nr_dirty_background_threshold");
	EXPECT_STREQ(vmstat_text[ev + PGPGIN], "pgpgin");
	EXPECT_STREQ(vmstat_text[ev + PGSCAN_SKIP_MOVABLE], "pgskip_movable");
	EXPECT_STREQ(vmstat_text[ev + KCOMPACTD_WAKE], "compact_daemon_wake");
	EXPECT_STREQ(vmstat_text[ev + BALLOON_MIGRATE], "balloon_migrate");
	for (int i = 0; i < NR_VMSTAT_TEXT; i++)
		EXPECT_NE(vmstat_text[i], nullptr) << i;
}

/* ---- thresholds ---- */

TEST_F(Fixture, NormalThresholdByCpusAndZoneSize)
{
	struct {
		int cpus;
		unsigned long managed;
		int expect;
	} cases[] = {
		{ 1, 32767, 2 },             /* < 128 MiB */
		{ 1, 32768, 4 },
		{ 8, 1048576, 56 },          /* 4 GiB: 2 x 4 x 7 */
		{ 512, 16777216, 125 },      /* 64 GiB: capped */
		{ 2, 0, 4 },
	};
	for (auto &c : cases) {
		set_cpus(c.cpus);
		Z(0, ZONE_NORMAL)->managed_pages = c.managed;
		EXPECT_EQ(calculate_normal_threshold(Z(0, ZONE_NORMAL)), c.expect)
			<< c.cpus << " cpus " << c.managed;
	}
}

TEST_F(Fixture, PressureThresholdByWatermarkGap)
{
	struct {
		int cpus;
		unsigned long min, low;
		int expect;
	} cases[] = {
		{ 4, 100, 200, 25 },
		{ 8, 100, 104, 1 },      /* gap below the CPU count */
		{ 1, 0, 1000, 125 },
		{ 2, 100, 100, 1 },
	};
	for (auto &c : cases) {
		set_cpus(c.cpus);
		Z(0, ZONE_NORMAL)->watermark[WMARK_MIN] = c.min;
		Z(0, ZONE_NORMAL)->watermark[WMARK_LOW] = c.low;
		EXPECT_EQ(calculate_pressure_threshold(Z(0, ZONE_NORMAL)), c.expect);
	}
}

TEST_F(Fixture, RefreshSetsThresholdsNodeMaximumAndDriftMark)
{
	set_cpus(4);
	populate(0, ZONE_DMA, 4000);        /* 2 x 3 x 1 = 6 */
	populate(0, ZONE_NORMAL, 1048576);  /* 2 x 3 x 7 = 42 */
	zone *n = Z(0, ZONE_NORMAL), *d = Z(0, ZONE_DMA);
	n->watermark[WMARK_MIN] = 1000;
	n->watermark[WMARK_LOW] = 1100;     /* tolerates 100 < 4 x 42 */
	n->watermark[WMARK_HIGH] = 1200;
	d->watermark[WMARK_MIN] = 10;
	d->watermark[WMARK_LOW] = 100;      /* tolerates 90 > 4 x 6 */
	d->percpu_drift_mark = 0;
	nodestats[0].stat_threshold = 99;   /* stale: reset first */

	refresh_zone_stat_thresholds();
	EXPECT_EQ(d->pageset->stat_threshold, 6);
	EXPECT_EQ(n->pageset->stat_threshold, 42);
	EXPECT_EQ(nodestats[0].stat_threshold, 42);
	EXPECT_EQ(n->percpu_drift_mark, 1200u + 4 * 42);
	EXPECT_EQ(d->percpu_drift_mark, 0u);
	/* An empty zone is left alone. */
	EXPECT_EQ(Z(0, ZONE_DMA32)->pageset->stat_threshold, 0);

	/* kswapd's pressure threshold only where a drift mark is set. */
	set_pgdat_percpu_threshold(&nodes[0], calculate_pressure_threshold);
	EXPECT_EQ(n->pageset->stat_threshold, 25);
	EXPECT_EQ(d->pageset->stat_threshold, 6);
	EXPECT_EQ(nodestats[0].stat_threshold, 42);
}

TEST_F(Fixture, ZonesOnTheBootSetKeepThresholdZero)
{
	populate(0, ZONE_NORMAL, 1048576);
	Z(0, ZONE_NORMAL)->pageset = &boot_pageset;
	refresh_zone_stat_thresholds();
	EXPECT_EQ(boot_pageset.stat_threshold, 0);
	__inc_zone_state(Z(0, ZONE_NORMAL), NR_FREE_PAGES);
	EXPECT_EQ(zstat(Z(0, ZONE_NORMAL), NR_FREE_PAGES), 1);
}

/* ---- folding ---- */

TEST_F(Fixture, RefreshFoldsEveryDeltaAndCountsItems)
{
	populate(0, ZONE_DMA32, 1000);
	populate(0, ZONE_NORMAL, 1000);
	zdiff(Z(0, ZONE_DMA32), NR_FREE_PAGES) = 5;
	zdiff(Z(0, ZONE_NORMAL), NR_FREE_PAGES) = -2;
	zdiff(Z(0, ZONE_NORMAL), NR_MLOCK) = 7;
	nodestats[0].vm_node_stat_diff[NR_ANON_MAPPED] = 9;

	EXPECT_EQ(refresh_cpu_vm_stats(false), 3); /* free pages, mlock, anon */
	EXPECT_EQ(zstat(Z(0, ZONE_DMA32), NR_FREE_PAGES), 5);
	EXPECT_EQ(zstat(Z(0, ZONE_NORMAL), NR_FREE_PAGES), -2);
	EXPECT_EQ(vm_zone_stat[NR_FREE_PAGES].read(), 3);
	EXPECT_EQ(vm_zone_stat[NR_MLOCK].read(), 7);
	EXPECT_EQ(node_page_state(&nodes[0], NR_ANON_MAPPED), 9u);
	EXPECT_EQ(global_node_page_state(NR_ANON_MAPPED), 9u);
	EXPECT_EQ(zdiff(Z(0, ZONE_DMA32), NR_FREE_PAGES), 0);
	EXPECT_EQ(nodestats[0].vm_node_stat_diff[NR_ANON_MAPPED], 0);
	EXPECT_EQ(refresh_cpu_vm_stats(false), 0);
}

TEST_F(Fixture, RemoteListsDrainAfterThreeQuietIntervals)
{
	add_node(1);
	populate(0, ZONE_NORMAL, 1000);
	populate(1, ZONE_NORMAL, 1000);
	zone *local = Z(0, ZONE_NORMAL), *remote = Z(1, ZONE_NORMAL);
	local->pageset->pcp.count = 5;
	remote->pageset->pcp.count = 5;
	zdiff(local, NR_FREE_PAGES) = 1;
	zdiff(remote, NR_FREE_PAGES) = 1;

	/* The interval that touched the deltas arms the countdown. */
	EXPECT_EQ(refresh_cpu_vm_stats(true), 1);
	EXPECT_EQ(local->pageset->expire, 0);  /* local: disarmed */
	EXPECT_EQ(remote->pageset->expire, 2);
	EXPECT_EQ(refresh_cpu_vm_stats(true), 0);
	EXPECT_EQ(vmstat_host.drained, 0);
	EXPECT_EQ(refresh_cpu_vm_stats(true), 1); /* third: drained */
	EXPECT_EQ(vmstat_host.drained, 1);
	EXPECT_EQ(vmstat_host.drained_zone, remote);
	EXPECT_EQ(refresh_cpu_vm_stats(true), 0);
	EXPECT_EQ(vmstat_host.drained, 1);
	EXPECT_EQ(local->pageset->pcp.count, 5);
}

TEST_F(Fixture, DeadCpuFoldAndZoneDrain)
{
	populate(0, ZONE_NORMAL, 1000);
	zone *z = Z(0, ZONE_NORMAL);
	zdiff(z, NR_PAGETABLE) = 3;
	nodestats[0].vm_node_stat_diff[NR_WRITTEN] = -4;
	cpu_vm_stats_fold(0);
	EXPECT_EQ(zstat(z, NR_PAGETABLE), 3);
	EXPECT_EQ(vm_zone_stat[NR_PAGETABLE].read(), 3);
	EXPECT_EQ(nodes[0].vm_stat[NR_WRITTEN].read(), -4);
	EXPECT_EQ(vm_node_stat[NR_WRITTEN].read(), -4);
	EXPECT_EQ(zdiff(z, NR_PAGETABLE), 0);

	zdiff(z, NR_BOUNCE) = -6;
	drain_zonestat(z, z->pageset);
	EXPECT_EQ(zstat(z, NR_BOUNCE), -6);
	EXPECT_EQ(vm_zone_stat[NR_BOUNCE].read(), -6);
	EXPECT_EQ(zdiff(z, NR_BOUNCE), 0);
}

/* ---- the periodic work ---- */

TEST_F(Fixture, UpdateRequeuesOnlyAfterChanges)
{
	populate(0, ZONE_NORMAL, 1000);
	sysctl_stat_interval = 250;
	vmstat_update(&vmstat_work.work);
	EXPECT_EQ(vmstat_host.queued, 0);

	zdiff(Z(0, ZONE_NORMAL), NR_FREE_PAGES) = 2;
	vmstat_update(&vmstat_work.work);
	EXPECT_EQ(vmstat_host.queued, 1);
	EXPECT_EQ(vmstat_host.last_delay, 250u);
	EXPECT_EQ(zstat(Z(0, ZONE_NORMAL), NR_FREE_PAGES), 2);
}

TEST_F(Fixture, ShepherdQueuesOnlyCpusWithZoneDeltas)
{
	populate(0, ZONE_NORMAL, 1000);
	vmstat_shepherd(nullptr);
	/* Only the shepherd itself was queued again. */
	EXPECT_EQ(vmstat_host.queued, 1);
	EXPECT_FALSE(delayed_work_pending(&vmstat_work));

	nodestats[0].vm_node_stat_diff[NR_DIRTIED] = 1; /* not looked at */
	vmstat_shepherd(nullptr);
	EXPECT_FALSE(delayed_work_pending(&vmstat_work));

	zdiff(Z(0, ZONE_NORMAL), NR_BOUNCE) = 1;
	vmstat_shepherd(nullptr);
	EXPECT_TRUE(delayed_work_pending(&vmstat_work));
	EXPECT_EQ(vmstat_host.last_delay, 0u); /* at once */
}

TEST_F(Fixture, QuietFoldsOnlyWhenRunningPendingAndNeeded)
{
	populate(0, ZONE_NORMAL, 1000);
	zdiff(Z(0, ZONE_NORMAL), NR_FREE_PAGES) = 3;
	vmstat_work.work.data = 1;

	quiet_vmstat(); /* still booting */
	EXPECT_EQ(zstat(Z(0, ZONE_NORMAL), NR_FREE_PAGES), 0);

	system_state = SYSTEM_RUNNING;
	vmstat_work.work.data = 0;
	quiet_vmstat(); /* not pending */
	EXPECT_EQ(zstat(Z(0, ZONE_NORMAL), NR_FREE_PAGES), 0);

	vmstat_work.work.data = 1;
	Z(0, ZONE_NORMAL)->pageset->pcp.count = 4;
	Z(0, ZONE_NORMAL)->pageset->expire = 1;
	quiet_vmstat();
	EXPECT_EQ(zstat(Z(0, ZONE_NORMAL), NR_FREE_PAGES), 3);
	EXPECT_EQ(vmstat_host.drained, 0);
	EXPECT_TRUE(delayed_work_pending(&vmstat_work)); /* not cancelled */
}

TEST_F(Fixture, StatRefreshReportsNegativeTotals)
{
	populate(0, ZONE_NORMAL, 1000);
	char buf[8] = "1\n";
	size_t len = 2;
	loff_t pos = 0;

	EXPECT_EQ(vmstat_refresh(nullptr, 1, buf, &len, &pos), 0);
	EXPECT_EQ(pos, 2);
	len = 8;
	pos = 0;
	EXPECT_EQ(vmstat_refresh(nullptr, 0, buf, &len, &pos), 0);
	EXPECT_EQ(len, 0u);

	/* mlock may go negative silently. */
	zdiff(Z(0, ZONE_NORMAL), NR_MLOCK) = -3;
	len = 2;
	EXPECT_EQ(vmstat_refresh(nullptr, 1, buf, &len, &pos), 0);
	EXPECT_EQ(host_log, "");

	zdiff(Z(0, ZONE_NORMAL), NR_FREE_PAGES) = -5;
	EXPECT_EQ(vmstat_refresh(nullptr, 1, buf, &len, &pos), -EINVAL);
	EXPECT_NE(host_log.find("vmstat_refresh: nr_free_pages -5\n"), std::string::npos) << host_log;
	EXPECT_EQ(host_log.find("nr_mlock"), std::string::npos);

	vmstat_host.schedule_error = -ENOMEM;
	EXPECT_EQ(vmstat_refresh(nullptr, 1, buf, &len, &pos), -ENOMEM);
}

TEST_F(Fixture, HotplugKeepsNodeCpuState)
{
	populate(0, ZONE_NORMAL, 1048576);
	cpumask_clear(node_to_cpumask_map[0]);
	cpumask_set_cpu(0, node_to_cpumask_map[0]);

	EXPECT_EQ(vmstat_cpuup_callback(nullptr, 2 /* online */, (void *)0L), NOTIFY_OK);
	EXPECT_TRUE(node_state(0, N_CPU));
	EXPECT_EQ(Z(0, ZONE_NORMAL)->pageset->stat_threshold, 2 * 1 * 7);

	vmstat_work.work.data = 1;
	EXPECT_EQ(vmstat_cpuup_callback(nullptr, 5 | 0x10 /* down-prepare, frozen */, (void *)0L),
		  NOTIFY_OK);
	EXPECT_FALSE(delayed_work_pending(&vmstat_work));

	/* The last CPU of the node went away. */
	cpumask_clear(&__cpu_online_mask);
	EXPECT_EQ(vmstat_cpuup_callback(nullptr, 7 /* dead */, (void *)0L), NOTIFY_OK);
	EXPECT_FALSE(node_state(0, N_CPU));
}

TEST_F(Fixture, StartupRegistersAndArmsTheShepherd)
{
	EXPECT_EQ(setup_vmstat(), 0);
	EXPECT_EQ(vmstat_host.cpu_notifiers, 1);
	EXPECT_TRUE(node_state(0, N_CPU));
	EXPECT_EQ(vmstat_host.queued, 1);
	EXPECT_EQ(vmstat_work.work.func, vmstat_update);
}

/* ---- per-CPU list sizes ---- */

TEST_F(Fixture, BatchSizeByZoneSize)
{
	struct {
		unsigned long managed;
		int batch;
	} cases[] = {
		{ 0, 0 },
		{ 1023, 0 },         /* under 4 MiB */
		{ 4095, 0 },
		{ 16384, 3 },        /* 64 MiB: 4 + 2 -> 4 - 1 */
		{ 65536, 15 },       /* 256 MiB */
		{ 131072, 31 },      /* 512 MiB */
		{ 4194304, 31 },     /* 16 GiB: capped at 512 KiB */
	};
	for (auto &c : cases) {
		Z(0, ZONE_NORMAL)->managed_pages = c.managed;
		EXPECT_EQ(zone_batchsize(Z(0, ZONE_NORMAL)), c.batch) << c.managed;
	}
}

TEST_F(Fixture, HighAndBatchByFraction)
{
	struct {
		int fraction;
		unsigned long managed;
		int high, batch;
	} cases[] = {
		{ 0, 131072, 186, 31 },
		{ 0, 1000, 0, 1 },            /* tiny: every free goes straight through */
		{ 8, 1048576, 131072, 96 },
		{ 8, 64, 8, 2 },
		{ 100, 200, 2, 1 },
	};
	for (auto &c : cases) {
		per_cpu_pageset p;
		setup_pageset(&p, 7);
		percpu_pagelist_fraction = c.fraction;
		Z(0, ZONE_NORMAL)->managed_pages = c.managed;
		pageset_set_high_and_batch(Z(0, ZONE_NORMAL), &p);
		EXPECT_EQ(p.pcp.high, c.high) << c.fraction << " " << c.managed;
		EXPECT_EQ(p.pcp.batch, c.batch);
	}
}

TEST_F(Fixture, BootSetKeepsNothing)
{
	setup_pageset(&boot_pageset, 0);
	EXPECT_EQ(boot_pageset.pcp.high, 0);
	EXPECT_EQ(boot_pageset.pcp.batch, 1);
	EXPECT_EQ(boot_pageset.pcp.count, 0);
	EXPECT_TRUE(list_empty(&boot_pageset.pcp.lists[MIGRATE_MOVABLE]));
}

TEST_F(Fixture, ZonesGetSetsOfTheirOwnAndGiveThemBack)
{
	for (int z = 0; z < MAX_NR_ZONES; z++)
		Z(0, z)->pageset = &boot_pageset;
	nodes[0].per_cpu_nodestats = nullptr;
	populate(0, ZONE_DMA, 1000);
	populate(0, ZONE_NORMAL, 131072);

	vmstat_host.fail_percpu = true;
	setup_per_cpu_pageset();
	EXPECT_EQ(Z(0, ZONE_NORMAL)->pageset, &boot_pageset);
	EXPECT_EQ(nodes[0].per_cpu_nodestats, nullptr);

	vmstat_host.fail_percpu = false;
	setup_per_cpu_pageset();
	zone *n = Z(0, ZONE_NORMAL);
	ASSERT_NE(n->pageset, &boot_pageset);
	EXPECT_EQ(n->pageset->pcp.high, 186);
	EXPECT_EQ(n->pageset->pcp.batch, 31);
	EXPECT_NE(Z(0, ZONE_DMA)->pageset, &boot_pageset);
	EXPECT_EQ(Z(0, ZONE_DMA32)->pageset, &boot_pageset); /* empty */
	EXPECT_NE(nodes[0].per_cpu_nodestats, nullptr);

	n->managed_pages = 1000;
	zone_pcp_update(n);
	EXPECT_EQ(n->pageset->pcp.high, 0);
	EXPECT_EQ(n->pageset->pcp.batch, 1);

	n->pageset->vm_stat_diff[NR_FREE_PAGES] = 9;
	zone_pcp_reset(n);
	EXPECT_EQ(n->pageset, &boot_pageset);
	EXPECT_EQ(zstat(n, NR_FREE_PAGES), 9);
	EXPECT_EQ(vm_zone_stat[NR_FREE_PAGES].read(), 9);
	free(Z(0, ZONE_DMA)->pageset);
	free(nodes[0].per_cpu_nodestats);
}

/* ---- watermarks and reserves ---- */

TEST_F(Fixture, WatermarksShareTheMinimumBySize)
{
	struct {
		int min_free_kbytes, scale;
		unsigned long managed[2];
		unsigned long min[2], low[2], high[2];
	} cases[] = {
		{ 4000, 10, { 0, 1000000 }, { 0, 1000 }, { 0, 2000 }, { 0, 3000 } },
		{ 4000, 1, { 0, 1000000 }, { 0, 1000 }, { 0, 1250 }, { 0, 1500 } },
		{ 4000, 10, { 250000, 750000 }, { 250, 750 }, { 500, 1500 }, { 750, 2250 } },
		{ 4000, 1000, { 9999, 0 }, { 1000, 0 }, { 1999, 0 }, { 2998, 0 } },
		/* scale share split into whole 10000s and the rest */
		{ 128, 1000, { 20005, 0 }, { 32, 0 }, { 2032, 0 }, { 4032, 0 } },
	};
	for (auto &c : cases) {
		min_free_kbytes = c.min_free_kbytes;
		watermark_scale_factor = c.scale;
		Z(0, ZONE_DMA32)->managed_pages = c.managed[0];
		Z(0, ZONE_NORMAL)->managed_pages = c.managed[1];
		setup_per_zone_wmarks();
		for (int i = 0; i < 2; i++) {
			zone *z = Z(0, ZONE_DMA32 + i);
			EXPECT_EQ(z->watermark[WMARK_MIN], c.min[i]) << i;
			EXPECT_EQ(z->watermark[WMARK_LOW], c.low[i]) << i;
			EXPECT_EQ(z->watermark[WMARK_HIGH], c.high[i]) << i;
		}
	}
}

TEST_F(Fixture, LowmemReservesAndTotalReserve)
{
	Z(0, ZONE_DMA)->managed_pages = 4000;
	Z(0, ZONE_DMA32)->managed_pages = 500000;
	Z(0, ZONE_NORMAL)->managed_pages = 1000000;
	setup_per_zone_lowmem_reserve();

	EXPECT_EQ(Z(0, ZONE_DMA)->lowmem_reserve[ZONE_DMA], 0);
	EXPECT_EQ(Z(0, ZONE_DMA)->lowmem_reserve[ZONE_DMA32], 500000 / 256);
	EXPECT_EQ(Z(0, ZONE_DMA)->lowmem_reserve[ZONE_NORMAL], 1500000 / 256);
	EXPECT_EQ(Z(0, ZONE_DMA32)->lowmem_reserve[ZONE_NORMAL], 1000000 / 256);
	EXPECT_EQ(Z(0, ZONE_NORMAL)->lowmem_reserve[ZONE_MOVABLE], 0);
	EXPECT_EQ(Z(0, ZONE_NORMAL)->lowmem_reserve[ZONE_NORMAL], 0);

	/* The largest reserve of each zone plus its high mark. */
	Z(0, ZONE_DMA)->managed_pages = 10000;
	Z(0, ZONE_NORMAL)->watermark[WMARK_HIGH] = 3000;
	Z(0, ZONE_DMA)->watermark[WMARK_HIGH] = 20;
	calculate_totalreserve_pages();
	unsigned long dma = 1500000 / 256 + 20, dma32 = 1000000 / 256, normal = 3000;
	EXPECT_EQ(totalreserve_pages, dma + dma32 + normal);
	EXPECT_EQ(nodes[0].totalreserve_pages, totalreserve_pages);

	/* Capped at the zone's own size. */
	Z(0, ZONE_DMA)->watermark[WMARK_HIGH] = 5000;
	calculate_totalreserve_pages();
	EXPECT_EQ(totalreserve_pages, 10000 + dma32 + normal);

	/* A ratio of 0 becomes 1: the zone keeps back everything above. */
	sysctl_lowmem_reserve_ratio[ZONE_DMA32] = 0;
	setup_per_zone_lowmem_reserve();
	EXPECT_EQ(sysctl_lowmem_reserve_ratio[ZONE_DMA32], 1);
	EXPECT_EQ(Z(0, ZONE_DMA32)->lowmem_reserve[ZONE_NORMAL], 1000000);
}

TEST_F(Fixture, NodeReclaimThresholds)
{
	add_node(1);
	Z(0, ZONE_DMA32)->managed_pages = 1000;
	Z(0, ZONE_NORMAL)->managed_pages = 10000;
	Z(1, ZONE_NORMAL)->managed_pages = 550;
	nodes[0].min_unmapped_pages = 77;
	setup_min_unmapped_ratio();
	setup_min_slab_ratio();
	EXPECT_EQ(nodes[0].min_unmapped_pages, 10u + 100u);
	EXPECT_EQ(nodes[1].min_unmapped_pages, 5u);
	EXPECT_EQ(nodes[0].min_slab_pages, 50u + 500u);
	EXPECT_EQ(nodes[1].min_slab_pages, 27u);
}

TEST_F(Fixture, BootMinFreeKbytesFromLowMemory)
{
	struct {
		unsigned long free_pages;
		int user, expect;
		bool warns;
	} cases[] = {
		{ 4194304, -1, 16384, false },   /* 16 GiB */
		{ 4096, -1, 512, false },        /* 16 MiB */
		{ 0, -1, 128, false },           /* clamped up */
		{ 1UL << 30, -1, 65536, false }, /* clamped down */
		{ 4194304, 20000, 1024, true },  /* the administrator's value stays */
		{ 4194304, 16383, 16384, false },
	};
	for (auto &c : cases) {
		host_log.clear();
		min_free_kbytes = 1024;
		user_min_free_kbytes = c.user;
		vmstat_host.free_buffer_pages = c.free_pages;
		EXPECT_EQ(init_per_zone_wmark_min(), 0);
		EXPECT_EQ(min_free_kbytes, c.expect) << c.free_pages;
		EXPECT_EQ(host_log.find("min_free_kbytes is not updated to 16384 because user "
					"defined value 20000 is preferred\n") != std::string::npos,
			  c.warns);
	}
}

TEST_F(Fixture, BootMinFreeKbytesSetsTheWholeChain)
{
	set_cpus(2);
	populate(0, ZONE_DMA32, 500000);
	populate(0, ZONE_NORMAL, 1000000);
	vmstat_host.free_buffer_pages = 1500000;
	init_per_zone_wmark_min();
	EXPECT_EQ(min_free_kbytes, 9797); /* sqrt(6000000 x 16) */
	EXPECT_GT(Z(0, ZONE_NORMAL)->watermark[WMARK_MIN], 0u);
	EXPECT_GT(Z(0, ZONE_NORMAL)->pageset->stat_threshold, 0);
	EXPECT_EQ(Z(0, ZONE_DMA32)->lowmem_reserve[ZONE_NORMAL], 1000000 / 256);
	EXPECT_EQ(nodes[0].min_slab_pages, 75000u);
	EXPECT_GT(totalreserve_pages, 0u);
}

/* ---- sysctls ---- */

static ctl_table *row(const char *name)
{
	for (ctl_table *t = watermark_sysctl_table; t->procname; t++)
		if (!strcmp(t->procname, name))
			return t;
	return nullptr;
}

static int write_row(const char *name, const char *text)
{
	ctl_table *t = row(name);
	char buf[64];
	size_t len = strlen(text);
	loff_t pos = 0;

	memcpy(buf, text, len);
	return t->proc_handler(t, 1, buf, &len, &pos);
}

TEST_F(Fixture, SysctlRowsAndModes)
{
	const char *names[] = { "min_free_kbytes", "watermark_scale_factor", "lowmem_reserve_ratio",
				"percpu_pagelist_fraction", "min_unmapped_ratio", "min_slab_ratio" };
	for (auto n : names) {
		ASSERT_NE(row(n), nullptr) << n;
		EXPECT_EQ(row(n)->mode, 0644);
	}
	EXPECT_EQ(row("lowmem_reserve_ratio")->maxlen, (int)(4 * sizeof(int)));
}

TEST_F(Fixture, MinFreeKbytesWriteIsRemembered)
{
	Z(0, ZONE_NORMAL)->managed_pages = 1000000;
	EXPECT_EQ(write_row("min_free_kbytes", "8000"), 0);
	EXPECT_EQ(min_free_kbytes, 8000);
	EXPECT_EQ(user_min_free_kbytes, 8000);
	EXPECT_EQ(Z(0, ZONE_NORMAL)->watermark[WMARK_MIN], 2000u);
	EXPECT_EQ(write_row("min_free_kbytes", "-1"), -EINVAL);
	EXPECT_EQ(min_free_kbytes, 8000);

	/* A later recomputation keeps it while it is not smaller. */
	vmstat_host.free_buffer_pages = 4096;
	init_per_zone_wmark_min();
	EXPECT_EQ(min_free_kbytes, 8000);
	EXPECT_NE(host_log.find("user defined value 8000 is preferred"), std::string::npos);
}

TEST_F(Fixture, ScaleFactorBoundsAndRecompute)
{
	Z(0, ZONE_NORMAL)->managed_pages = 1000000;
	min_free_kbytes = 4000;
	EXPECT_EQ(write_row("watermark_scale_factor", "0"), -EINVAL);
	EXPECT_EQ(write_row("watermark_scale_factor", "1001"), -EINVAL);
	EXPECT_EQ(watermark_scale_factor, 10);
	EXPECT_EQ(write_row("watermark_scale_factor", "100"), 0);
	EXPECT_EQ(Z(0, ZONE_NORMAL)->watermark[WMARK_LOW], 1000u + 10000u);
}

TEST_F(Fixture, LowmemReserveRatioAlwaysRecomputes)
{
	Z(0, ZONE_DMA32)->managed_pages = 1000;
	Z(0, ZONE_NORMAL)->managed_pages = 64000;
	EXPECT_EQ(write_row("lowmem_reserve_ratio", "256 128 32 0"), 0);
	EXPECT_EQ(Z(0, ZONE_DMA32)->lowmem_reserve[ZONE_NORMAL], 500);
	EXPECT_EQ(write_row("lowmem_reserve_ratio", "garbage"), 0); /* not reported */
	EXPECT_EQ(sysctl_lowmem_reserve_ratio[1], 128);

	/* A read recomputes too. */
	Z(0, ZONE_NORMAL)->managed_pages = 128000;
	ctl_table *t = row("lowmem_reserve_ratio");
	char buf[64];
	size_t len = sizeof(buf);
	loff_t pos = 0;
	EXPECT_EQ(t->proc_handler(t, 0, buf, &len, &pos), 0);
	EXPECT_EQ(Z(0, ZONE_DMA32)->lowmem_reserve[ZONE_NORMAL], 1000);
}

TEST_F(Fixture, PagelistFractionRefusesSmallValues)
{
	populate(0, ZONE_NORMAL, 1048576);
	EXPECT_EQ(write_row("percpu_pagelist_fraction", "4"), -EINVAL);
	EXPECT_EQ(percpu_pagelist_fraction, 0);
	EXPECT_EQ(write_row("percpu_pagelist_fraction", "8"), 0);
	EXPECT_EQ(Z(0, ZONE_NORMAL)->pageset->pcp.high, 131072);
	EXPECT_EQ(Z(0, ZONE_NORMAL)->pageset->pcp.batch, 96);

	/* Unchanged: nothing recomputed. */
	Z(0, ZONE_NORMAL)->pageset->pcp.high = 1;
	EXPECT_EQ(write_row("percpu_pagelist_fraction", "8"), 0);
	EXPECT_EQ(Z(0, ZONE_NORMAL)->pageset->pcp.high, 1);

	EXPECT_EQ(write_row("percpu_pagelist_fraction", "0"), 0);
	EXPECT_EQ(Z(0, ZONE_NORMAL)->pageset->pcp.high, 186);
	EXPECT_EQ(write_row("percpu_pagelist_fraction", "-3"), -EINVAL);
}

TEST_F(Fixture, ReclaimRatioHandlers)
{
	Z(0, ZONE_NORMAL)->managed_pages = 10000;
	EXPECT_EQ(write_row("min_unmapped_ratio", "10"), 0);
	EXPECT_EQ(nodes[0].min_unmapped_pages, 1000u);
	EXPECT_EQ(write_row("min_slab_ratio", "101"), -EINVAL);
	EXPECT_EQ(write_row("min_slab_ratio", "20"), 0);
	EXPECT_EQ(nodes[0].min_slab_pages, 2000u);
}

TEST_F(Fixture, ReservedAreaGoesBackInWholePages)
{
	struct page pages[4];
	unsigned char *buf = (unsigned char *)aligned_alloc(4096, 4 * 4096);
	memset(pages, 0, sizeof(pages));
	for (auto &p : pages)
		SetPageReserved(&p);
	memset(buf, 0x11, 4 * 4096);
	page_offset_base = (unsigned long)buf;
	vmemmap_base = (unsigned long)pages;
	Z(0, ZONE_DMA)->managed_pages = 10;
	totalram_pages = 10;

	/* [buf + 100, buf + 3 pages + 5) holds pages 1 and 2 whole. */
	EXPECT_EQ(free_reserved_area(buf + 100, buf + 3 * 4096 + 5, 0xab, "test"), 2u);
	EXPECT_EQ(vmstat_host.freed_pages, 2);
	EXPECT_EQ(vmstat_host.last_freed_refcount, 1);
	EXPECT_FALSE(vmstat_host.last_freed_reserved);
	EXPECT_TRUE(PageReserved(&pages[0]));
	EXPECT_FALSE(PageReserved(&pages[1]));
	EXPECT_TRUE(PageReserved(&pages[3]));
	EXPECT_EQ(buf[4095], 0x11);
	EXPECT_EQ(buf[4096], 0xab);
	EXPECT_EQ(buf[3 * 4096 - 1], 0xab);
	EXPECT_EQ(buf[3 * 4096], 0x11);
	EXPECT_EQ(Z(0, ZONE_DMA)->managed_pages, 12u);
	EXPECT_EQ(totalram_pages, 12u);
	EXPECT_NE(host_log.find(KERN_INFO "Freeing test memory: 8K ("), std::string::npos) << host_log;

	/* No poison: contents stay; no name: nothing printed. */
	host_log.clear();
	EXPECT_EQ(free_reserved_area(buf, buf + 4096, -1, nullptr), 1u);
	EXPECT_EQ(buf[0], 0x11);
	EXPECT_EQ(host_log, "");

	/* Nothing whole in the range. */
	EXPECT_EQ(free_reserved_area(buf + 1, buf + 4096, 0, "none"), 0u);
	EXPECT_EQ(free_reserved_area(buf + 4096, buf + 4096, 0, "none"), 0u);
	EXPECT_EQ(host_log, "");
	EXPECT_EQ(vmstat_host.freed_pages, 3);
	free(buf);
}

TEST_F(Fixture, LateInitMarksPopulatedZones)
{
	populate(0, ZONE_NORMAL, 10);
	page_alloc_init();
	EXPECT_EQ(vmstat_host.cpu_notifiers, 1);
	page_alloc_init_late();
	EXPECT_TRUE(Z(0, ZONE_NORMAL)->contiguous);
	EXPECT_FALSE(Z(0, ZONE_DMA)->contiguous);
}

} // namespace
