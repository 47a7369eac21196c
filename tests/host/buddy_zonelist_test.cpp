/* Zone lists over NUMA distance tables: node and zone order, the spread
 * among nodes at equal distance, zones without managed pages, the policy
 * zone, the mobility-grouping decision, the order option, and the walks
 * over zones and zone lists. */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <kovra/sysctl.h>
#include <kovra/mmzone.h>
#include <buddy_node.h>

namespace kovra {
int setup_numa_zonelist_order(char *s);
extern int host_warn_count;
} // namespace kovra

using namespace kovra;

namespace {

struct Zonelists : ::testing::Test {
	static inline pg_data_t nodes[4];

	/* n nodes, each with DMA32 and Normal; node 0 also has DMA.
	 * dist(a, b) gives the distance table. */
	template <typename Dist>
	void build(int n, Dist dist, unsigned long pages = 100000)
	{
		::memset((void *)nodes, 0, sizeof(nodes));
		for (int i = 0; i < MAX_NUMNODES; i++)
			node_data[i] = i < n ? &nodes[i] : nullptr;
		nodes_clear(node_states[N_ONLINE]);
		nodes_clear(node_states[N_MEMORY]);
		for (int i = 0; i < n; i++) {
			node_set(i, node_states[N_ONLINE]);
			node_set(i, node_states[N_MEMORY]);
			nodes[i].node_id = i;
			for (int j = 0; j < MAX_NR_ZONES; j++) {
				struct zone *z = &nodes[i].node_zones[j];

				z->node = i;
				z->zone_pgdat = &nodes[i];
				z->name = zone_names[j];
			}
			nodes[i].node_zones[ZONE_DMA32].managed_pages = pages;
			nodes[i].node_zones[ZONE_NORMAL].managed_pages = pages;
			for (int k = 0; k < n; k++)
				buddy_host_distance[i][k] = dist(i, k);
		}
		nodes[0].node_zones[ZONE_DMA].managed_pages = pages / 10;
		nr_online_nodes = n;
		system_state = SYSTEM_BOOTING;
		policy_zone = ZONE_DMA;
		host_log.clear();
		build_all_zonelists(nullptr, nullptr);
	}

	/* "node:zone" for every entry of a list. */
	static std::vector<std::string> names(int nid, int list = ZONELIST_FALLBACK)
	{
		std::vector<std::string> v;

		for (struct zoneref *z = nodes[nid].node_zonelists[list]._zonerefs; z->zone; z++)
			v.push_back(std::to_string(zone_to_nid(z->zone)) + ":" + z->zone->name);
		return v;
	}

	static int second_node(int nid)
	{
		for (struct zoneref *z = nodes[nid].node_zonelists[ZONELIST_FALLBACK]._zonerefs; z->zone; z++)
			if (zone_to_nid(z->zone) != nid)
				return zone_to_nid(z->zone);
		return -1;
	}

	void TearDown() override
	{
		char def[] = "default";
		setup_numa_zonelist_order(def);
		buddy_host::FakeNode::build();
	}
};

TEST_F(Zonelists, TwoNodesNearestFirst)
{
	build(2, [](int a, int b) { return a == b ? 10 : 20; });
	EXPECT_EQ(names(0), (std::vector<std::string>{ "0:Normal", "0:DMA32", "0:DMA", "1:Normal", "1:DMA32" }));
	EXPECT_EQ(names(1), (std::vector<std::string>{ "1:Normal", "1:DMA32", "0:Normal", "0:DMA32", "0:DMA" }));
	EXPECT_EQ(names(1, ZONELIST_NOFALLBACK), (std::vector<std::string>{ "1:Normal", "1:DMA32" }));
	EXPECT_NE(host_log.find("Built 2 zonelists in Node order, mobility grouping on.  Total pages: "),
		  std::string::npos);
	EXPECT_NE(host_log.find("Policy zone: Normal\n"), std::string::npos);
	EXPECT_EQ(policy_zone, ZONE_NORMAL);
}

TEST_F(Zonelists, ZoneOrderTakesEachZoneTypeOverAllNodes)
{
	char zone_order[] = "Zone";
	ASSERT_EQ(setup_numa_zonelist_order(zone_order), 0);
	EXPECT_STREQ(numa_zonelist_order, "Zone");
	build(2, [](int a, int b) { return a == b ? 10 : 20; });
	EXPECT_EQ(names(0), (std::vector<std::string>{ "0:Normal", "1:Normal", "0:DMA32", "1:DMA32", "0:DMA" }));
	EXPECT_EQ(names(1), (std::vector<std::string>{ "1:Normal", "0:Normal", "1:DMA32", "0:DMA32", "0:DMA" }));
	EXPECT_NE(host_log.find("in Zone order"), std::string::npos);
}

TEST_F(Zonelists, InvalidOrderIsRefusedAndKept)
{
	char zone_order[] = "z", bad[] = "xyz";
	ASSERT_EQ(setup_numa_zonelist_order(zone_order), 0);
	host_log.clear();
	EXPECT_EQ(setup_numa_zonelist_order(bad), -EINVAL);
	EXPECT_NE(host_log.find("Ignoring invalid numa_zonelist_order value:  xyz\n"), std::string::npos);
	EXPECT_STREQ(numa_zonelist_order, "z");
	EXPECT_EQ(setup_numa_zonelist_order(nullptr), 0);
}

TEST_F(Zonelists, SysctlRebuildsOnlyWhenTheOrderChanges)
{
	struct ctl_table table = { "numa_zonelist_order", numa_zonelist_order, 16, 0644, nullptr,
				   numa_zonelist_order_handler };
	auto write = [&](const char *text) {
		size_t len = ::strlen(text);
		loff_t pos = 0;
		return table.proc_handler(&table, 1, (void *)text, &len, &pos);
	};
	auto builds = [] {
		size_t n = 0;
		for (size_t at = 0; (at = host_log.find("Built ", at)) != std::string::npos; at++)
			n++;
		return n;
	};

	build(2, [](int a, int b) { return a == b ? 10 : 20; });
	system_state = SYSTEM_RUNNING;
	host_log.clear();
	EXPECT_EQ(write("zone\n"), 0);
	EXPECT_EQ(builds(), 1u);
	EXPECT_STREQ(numa_zonelist_order, "zone");
	EXPECT_EQ(names(0)[1], "1:Normal");
	EXPECT_EQ(write("Zone"), 0);
	EXPECT_EQ(builds(), 1u);
	EXPECT_EQ(write("xyz"), -EINVAL);
	EXPECT_NE(host_log.find("Ignoring invalid numa_zonelist_order value:  xyz\n"), std::string::npos);
	EXPECT_STREQ(numa_zonelist_order, "Zone");
	EXPECT_EQ(builds(), 1u);
	EXPECT_EQ(write("node"), 0);
	EXPECT_EQ(builds(), 2u);
	EXPECT_EQ(names(0)[1], "0:DMA32");

	char out[32] = {};
	size_t len = sizeof(out);
	loff_t pos = 0;
	EXPECT_EQ(table.proc_handler(&table, 0, out, &len, &pos), 0);
	EXPECT_STREQ(out, "node");
	system_state = SYSTEM_BOOTING;
}

TEST_F(Zonelists, EqualDistancesSpreadOverTheGroup)
{
	/* Every remote node at 20. */
	build(4, [](int a, int b) { return a == b ? 10 : 20; });
	std::vector<int> seconds;
	for (int nid = 0; nid < 4; nid++) {
		EXPECT_EQ(zone_to_nid(nodes[nid].node_zonelists[ZONELIST_FALLBACK]._zonerefs[0].zone), nid);
		seconds.push_back(second_node(nid));
	}
	/* Each node starts its remote part with a different node. */
	EXPECT_EQ(seconds, (std::vector<int>{ 1, 2, 3, 0 }));
	for (int nid = 0; nid < 4; nid++)
		EXPECT_EQ(names(nid).size(), 9u);
}

TEST_F(Zonelists, FourNodesByDistance)
{
	/* Two pairs: 0-1 and 2-3 at 15, across at 30. */
	static const int d[4][4] = { { 10, 15, 30, 30 }, { 15, 10, 30, 30 }, { 30, 30, 10, 15 }, { 30, 30, 15, 10 } };
	build(4, [](int a, int b) { return d[a][b]; });
	auto order = [](int nid) {
		std::vector<int> v;
		for (struct zoneref *z = nodes[nid].node_zonelists[ZONELIST_FALLBACK]._zonerefs; z->zone; z++)
			if (v.empty() || v.back() != zone_to_nid(z->zone))
				v.push_back(zone_to_nid(z->zone));
		return v;
	};
	EXPECT_EQ(order(0), (std::vector<int>{ 0, 1, 2, 3 }));
	/* Node 0 went first for node 1, so node 1 takes node 3 before 2
	 * in the far group; the near partner always comes second. */
	EXPECT_EQ(order(1), (std::vector<int>{ 1, 0, 3, 2 }));
	EXPECT_EQ(order(2), (std::vector<int>{ 2, 3, 0, 1 }));
	EXPECT_EQ(order(3), (std::vector<int>{ 3, 2, 0, 1 }));
}

TEST_F(Zonelists, ZonesWithoutManagedPagesAreLeftOut)
{
	build(2, [](int a, int b) { return a == b ? 10 : 20; }, 0);
	/* Only node 0's DMA (pages / 10 = 0 as well): nothing at all. */
	EXPECT_TRUE(names(0).empty());
	nodes[1].node_zones[ZONE_NORMAL].present_pages = 500;
	nodes[1].node_zones[ZONE_DMA32].managed_pages = 500;
	build_all_zonelists(nullptr, nullptr);
	EXPECT_EQ(names(0), std::vector<std::string>{ "1:DMA32" });
	EXPECT_EQ(policy_zone, ZONE_DMA32);
	/* Too little memory to group by mobility. */
	EXPECT_EQ(page_group_by_mobility_disabled, 1);
	EXPECT_NE(host_log.find("mobility grouping off"), std::string::npos);
	EXPECT_EQ(gfpflags_to_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_UNMOVABLE);
}

TEST_F(Zonelists, MovableZoneIsNoPolicyZone)
{
	build(1, [](int a, int b) { return 10; });
	nodes[0].node_zones[ZONE_MOVABLE].managed_pages = 1000;
	build_all_zonelists(nullptr, nullptr);
	EXPECT_EQ(names(0), (std::vector<std::string>{ "0:Movable", "0:Normal", "0:DMA32", "0:DMA" }));
	EXPECT_EQ(policy_zone, ZONE_NORMAL);
}

TEST_F(Zonelists, WalkingZoneLists)
{
	build(2, [](int a, int b) { return a == b ? 10 : 20; });
	struct zonelist *zl = &nodes[0].node_zonelists[ZONELIST_FALLBACK];

	/* Highest zone DMA over Normal, DMA32, DMA: the DMA entry. */
	struct zoneref *z = first_zones_zonelist(zl, ZONE_DMA, nullptr);
	ASSERT_NE(z->zone, nullptr);
	EXPECT_EQ(z->zone, &nodes[0].node_zones[ZONE_DMA]);

	/* A node mask skips the other nodes' zones. */
	nodemask_t only1 = nodemask_of_node(1);
	std::vector<struct zone *> seen;
	struct zone *zone;
	for_each_zone_zonelist_nodemask(zone, z, zl, ZONE_NORMAL, &only1)
		seen.push_back(zone);
	EXPECT_EQ(seen, (std::vector<struct zone *>{ &nodes[1].node_zones[ZONE_NORMAL],
						     &nodes[1].node_zones[ZONE_DMA32] }));
	nodemask_t none = NODE_MASK_NONE;
	EXPECT_EQ(first_zones_zonelist(zl, ZONE_NORMAL, &none)->zone, nullptr);

	/* Every zone of every online node, then none. */
	int n = 0;
	for_each_zone(zone)
		n++;
	EXPECT_EQ(n, 2 * MAX_NR_ZONES);
	EXPECT_EQ(next_zone(&nodes[1].node_zones[MAX_NR_ZONES - 1]), nullptr);
	EXPECT_EQ(next_zone(&nodes[0].node_zones[MAX_NR_ZONES - 1]), &nodes[1].node_zones[0]);
}

} // namespace
