/* The free-memory dump, the memory totals and the boot-time memory line
 * over two stand-in nodes whose zones and counters the tests fill. */
#include <gtest/gtest.h>
#include <pools_report_env.h>
#include <kovra/cpumask.h>
#include <kovra/cpuset.h>
#include <kovra/list.h>
#include <kovra/meminfo.h>
#include <kovra/mmzone.h>
#include <kovra/spinlock.h>
#include <kovra/vmstat.h>
#include <list>
#include <string.h>

using namespace kovra;

namespace kovra {
extern unsigned long totalram_pages;
extern unsigned long totalreserve_pages;
}

namespace {

const char *const names[MAX_NR_ZONES] = { "DMA", "DMA32", "Normal", "Movable", "Device" };

class Report : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(nodes, 0, sizeof(nodes));
		memset(psets, 0, sizeof(psets));
		memset(vm_zone_stat, 0, sizeof(vm_zone_stat));
		memset(vm_node_stat, 0, sizeof(vm_node_stat));
		nodes_clear(node_states[N_ONLINE]);
		for (int n = 0; n < 2; n++) {
			struct pglist_data *pgdat = &nodes[n];

			pgdat->node_id = n;
			node_data[n] = pgdat;
			node_set(n, node_states[N_ONLINE]);
			for (int z = 0; z < MAX_NR_ZONES; z++) {
				struct zone *zone = &pgdat->node_zones[z];

				zone->zone_pgdat = pgdat;
				zone->node = n;
				zone->name = names[z];
				zone->pageset = &psets[n][z];
				spin_lock_init(&zone->lock);
				for (int o = 0; o < MAX_ORDER; o++)
					for (int t = 0; t < MIGRATE_TYPES; t++)
						INIT_LIST_HEAD(&zone->free_area[o].free_list[t]);
			}
		}
		cpumask_set_cpu(0, &__cpu_online_mask);
		numa_node = 0;
		nodes_setall(cpuset_current_mems_allowed);
		report_host = {};
		report_host.unreclaimable_node = -1;
		host_log.clear();
	}

	struct zone *zone(int n, int z) { return &nodes[n].node_zones[z]; }

	/* n free blocks of an order, on the lists of the given types. */
	void free_blocks(struct zone *zn, int order, unsigned long n, std::initializer_list<int> types)
	{
		zn->free_area[order].nr_free = n;
		for (int t : types) {
			links.emplace_back();
			list_add(&links.back(), &zn->free_area[order].free_list[t]);
		}
	}

	/* The documented example zone: 3 unmovable pages, 1 movable order-2 block. */
	void example_zone(struct zone *zn)
	{
		zn->present_pages = 4000;
		zn->managed_pages = 3900;
		free_blocks(zn, 0, 3, { MIGRATE_UNMOVABLE });
		free_blocks(zn, 2, 1, { MIGRATE_MOVABLE });
	}

	struct pglist_data nodes[2];
	struct per_cpu_pageset psets[2][MAX_NR_ZONES];
	std::list<struct list_head> links;
};

const char *const example_buddy_line =
	"Node 0 DMA: 3*4kB (U) 0*8kB 1*16kB (M) 0*32kB 0*64kB 0*128kB 0*256kB 0*512kB 0*1024kB "
	"0*2048kB 0*4096kB = 28kB\n";

TEST_F(Report, BuddyLineListsEveryOrderWithItsTypes)
{
	example_zone(zone(0, ZONE_DMA));
	struct zone *z32 = zone(0, ZONE_DMA32);
	z32->present_pages = 100;
	free_blocks(z32, 1, 2,
		    { MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, MIGRATE_RECLAIMABLE, MIGRATE_HIGHATOMIC,
		      MIGRATE_ISOLATE });
	free_blocks(z32, 10, 1, { MIGRATE_RECLAIMABLE });

	show_free_areas(0);
	EXPECT_NE(host_log.find(example_buddy_line), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("Node 0 DMA32: 0*4kB 2*8kB (UMEHI) 0*16kB 0*32kB 0*64kB 0*128kB 0*256kB "
				"0*512kB 0*1024kB 0*2048kB 1*4096kB (E) = 4112kB\n"),
		  std::string::npos)
		<< host_log;
}

TEST_F(Report, WholeDumpInOrder)
{
	struct zone *dma = zone(0, ZONE_DMA);

	example_zone(dma);
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		dma->vm_stat[i].set(100 + i);
		vm_zone_stat[i].set(2000 + i);
	}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		nodes[0].vm_stat[i].set(10 + i);
		vm_node_stat[i].set(1000 + i);
	}
	dma->watermark[WMARK_MIN] = 1;
	dma->watermark[WMARK_LOW] = 2;
	dma->watermark[WMARK_HIGH] = 3;
	const long reserve[MAX_NR_ZONES] = { 0, 10, 20, 20, 20 };
	memcpy(dma->lowmem_reserve, reserve, sizeof(reserve));
	psets[0][ZONE_DMA].pcp.count = 5;
	report_host.unreclaimable_node = 1;

	show_free_areas(0);
	EXPECT_EQ(host_log,
		  std::string("active_anon:1001 inactive_anon:1000 isolated_anon:1005\n"
			      " active_file:1003 inactive_file:1002 isolated_file:1006\n"
			      " unevictable:1004 dirty:1014 writeback:1015 unstable:1021\n"
			      " slab_reclaimable:2008 slab_unreclaimable:2009\n"
			      " mapped:1012 shmem:1017 pagetables:2010 bounce:2012\n"
			      " free:2000 free_pcp:5 free_cma:2020\n"
			      "Node 0 active_anon:44kB inactive_anon:40kB active_file:52kB inactive_file:48kB "
			      "unevictable:56kB isolated(anon):60kB isolated(file):64kB mapped:88kB dirty:96kB "
			      "writeback:100kB shmem:108kB shmem_thp: 57344kB shmem_pmdmapped: 59392kB "
			      "anon_thp: 61440kB writeback_tmp:104kB unstable:124kB pages_scanned:17 "
			      "all_unreclaimable? no\n"
			      "Node 1 active_anon:0kB inactive_anon:0kB active_file:0kB inactive_file:0kB "
			      "unevictable:0kB isolated(anon):0kB isolated(file):0kB mapped:0kB dirty:0kB "
			      "writeback:0kB shmem:0kB shmem_thp: 0kB shmem_pmdmapped: 0kB anon_thp: 0kB "
			      "writeback_tmp:0kB unstable:0kB pages_scanned:0 all_unreclaimable? yes\n"
			      "Node 0 DMA free:400kB min:4kB low:8kB high:12kB active_anon:408kB "
			      "inactive_anon:404kB active_file:416kB inactive_file:412kB unevictable:420kB "
			      "writepending:424kB present:16000kB managed:15600kB mlocked:428kB "
			      "slab_reclaimable:432kB slab_unreclaimable:436kB kernel_stack:111kB "
			      "pagetables:440kB bounce:448kB free_pcp:20kB local_pcp:20kB free_cma:480kB\n"
			      "lowmem_reserve[]: 0 10 20 20 20\n") +
			  example_buddy_line +
			  "[huge pages]\n"
			  "1013 total pagecache pages\n"
			  "[swap cache]\n");
}

TEST_F(Report, NodeFilterKeepsOtherNodesZonesOut)
{
	example_zone(zone(0, ZONE_DMA));
	psets[0][ZONE_DMA].pcp.count = 5;
	struct zone *n1 = zone(1, ZONE_NORMAL);
	n1->present_pages = 1000;
	free_blocks(n1, 0, 1, { MIGRATE_MOVABLE });
	psets[1][ZONE_NORMAL].pcp.count = 7;
	nodes_clear(cpuset_current_mems_allowed);
	node_set(0, cpuset_current_mems_allowed);

	EXPECT_FALSE(skip_free_areas_node(SHOW_MEM_FILTER_NODES, 0));
	EXPECT_TRUE(skip_free_areas_node(SHOW_MEM_FILTER_NODES, 1));
	EXPECT_FALSE(skip_free_areas_node(0, 1));

	show_free_areas(SHOW_MEM_FILTER_NODES);
	EXPECT_NE(host_log.find(" free_pcp:5 "), std::string::npos);
	EXPECT_NE(host_log.find("Node 1 active_anon:"), std::string::npos) << "nodes are all listed";
	EXPECT_EQ(host_log.find("Node 1 Normal"), std::string::npos);
	EXPECT_NE(host_log.find(example_buddy_line), std::string::npos);

	host_log.clear();
	show_free_areas(0);
	EXPECT_NE(host_log.find(" free_pcp:12 "), std::string::npos);
	EXPECT_NE(host_log.find("Node 1 Normal free:"), std::string::npos);
	EXPECT_NE(host_log.find("Node 1 Normal: 1*4kB (M) "), std::string::npos);
}

TEST_F(Report, ShowMemAddsThePageTotals)
{
	example_zone(zone(0, ZONE_DMA));
	struct zone *mov = zone(1, ZONE_MOVABLE);
	mov->present_pages = 500;
	mov->managed_pages = 480;

	show_mem(0);
	EXPECT_EQ(host_log.find("Mem-Info:\nactive_anon:"), 0u);
	EXPECT_NE(host_log.find("[swap cache]\n4500 pages RAM\n500 pages HighMem/MovableOnly\n"
				"120 pages reserved\n0 pages cma reserved\n"),
		  std::string::npos)
		<< host_log;
}

TEST_F(Report, SysinfoTotals)
{
	struct sysinfo si;

	totalram_pages = 12345;
	vm_node_stat[NR_SHMEM].set(17);
	vm_zone_stat[NR_FREE_PAGES].set(2000);
	report_host.blockdev_pages = 77;
	memset(&si, 0xff, sizeof(si));
	si_meminfo(&si);
	EXPECT_EQ(si.totalram, 12345u);
	EXPECT_EQ(si.sharedram, 17u);
	EXPECT_EQ(si.freeram, 2000u);
	EXPECT_EQ(si.bufferram, 77u);
	EXPECT_EQ(si.totalhigh, 0u);
	EXPECT_EQ(si.freehigh, 0u);
	EXPECT_EQ(si.mem_unit, 4096u);

	zone(1, ZONE_DMA32)->managed_pages = 300;
	zone(1, ZONE_NORMAL)->managed_pages = 700;
	zone(1, ZONE_DMA32)->vm_stat[NR_FREE_PAGES].set(30);
	zone(1, ZONE_NORMAL)->vm_stat[NR_FREE_PAGES].set(70);
	zone(1, ZONE_NORMAL)->vm_stat[NR_FREE_PAGES].set(70);
	zone(0, ZONE_NORMAL)->vm_stat[NR_FREE_PAGES].set(999);
	nodes[1].vm_stat[NR_SHMEM].set(5);
	memset(&si, 0, sizeof(si));
	si_meminfo_node(&si, 1);
	EXPECT_EQ(si.totalram, 1000u);
	EXPECT_EQ(si.freeram, 100u);
	EXPECT_EQ(si.sharedram, 5u);
	EXPECT_EQ(si.mem_unit, 4096u);
}

TEST_F(Report, AvailableMemoryEstimate)
{
	zone(0, ZONE_DMA)->watermark[WMARK_LOW] = 200;
	zone(1, ZONE_NORMAL)->watermark[WMARK_LOW] = 300;	/* unpopulated zones count too */

	vm_zone_stat[NR_FREE_PAGES].set(10000);
	totalreserve_pages = 1000;
	vm_node_stat[NR_ACTIVE_FILE].set(2000);
	vm_node_stat[NR_INACTIVE_FILE].set(1000);
	vm_zone_stat[NR_SLAB_RECLAIMABLE].set(800);
	/* 9000 + (3000 - 500) + (800 - 400) */
	EXPECT_EQ(si_mem_available(), 11900);

	/* Below the reserves it is 0, never negative. */
	vm_zone_stat[NR_FREE_PAGES].set(100);
	vm_node_stat[NR_ACTIVE_FILE].set(0);
	vm_node_stat[NR_INACTIVE_FILE].set(0);
	vm_zone_stat[NR_SLAB_RECLAIMABLE].set(0);
	EXPECT_EQ(si_mem_available(), 0);
	/* A counter below 0 reads as 0. */
	vm_zone_stat[NR_FREE_PAGES].set(-5);
	totalreserve_pages = 0;
	EXPECT_EQ(si_mem_available(), 0);
}

TEST_F(Report, FreeZonePagesFollowTheLocalZoneList)
{
	struct zonelist *zl = &nodes[0].node_zonelists[ZONELIST_FALLBACK];
	struct {
		int n, z;
		unsigned long managed, high;
	} list[] = {
		{ 0, ZONE_MOVABLE, 5000, 100 },	/* only the page cache may use it */
		{ 0, ZONE_NORMAL, 1000, 100 },
		{ 0, ZONE_DMA32, 50, 100 },	/* below its high mark: nothing */
		{ 0, ZONE_DMA, 300, 10 },
		{ 1, ZONE_NORMAL, 2000, 0 },
	};
	int i = 0;

	for (auto &e : list) {
		struct zone *zn = zone(e.n, e.z);

		zn->managed_pages = e.managed;
		zn->watermark[WMARK_HIGH] = e.high;
		zl->_zonerefs[i].zone = zn;
		zl->_zonerefs[i].zone_idx = e.z;
		i++;
	}
	zl->_zonerefs[i].zone = nullptr;
	/* Another node's list must not be used. */
	nodes[1].node_zonelists[ZONELIST_FALLBACK]._zonerefs[0].zone = nullptr;

	EXPECT_EQ(nr_free_buffer_pages(), 900u + 290u + 2000u);
	EXPECT_EQ(nr_free_pagecache_pages(), 4900u + 900u + 290u + 2000u);
	EXPECT_EQ(nr_free_zone_pages(ZONE_DMA), 290u);
}

TEST_F(Report, MemoryLineRemovesOverlapsInOrder)
{
	nodes[0].node_present_pages = 30000;
	nodes[1].node_present_pages = 2768;
	totalram_pages = 32000;
	totalcma_pages = 0;
	vm_zone_stat[NR_FREE_PAGES].set(25000);

	mem_init_print_info(nullptr);
	/* code 12K less 2K rodata; rwdata 8K less the 2K init data left
	 * after its 1K of init code; init 2K + 1K; bss 1K. */
	EXPECT_EQ(host_log, "\0016Memory: 100000K/131072K available (10K kernel code, 6K rwdata, "
			    "2K rodata, 3K init, 1K bss, 3072K reserved, 0K cma-reserved)\n");

	host_log.clear();
	totalcma_pages = 256;
	mem_init_print_info("extra");
	EXPECT_NE(host_log.find(", 2048K reserved, 1024K cma-reserved, extra)\n"), std::string::npos)
		<< host_log;
	totalcma_pages = 0;
}

} // namespace
