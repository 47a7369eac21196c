/* The RCU tree's shape for the CPU ids present and the leaf fan-out. */
#include <gtest/gtest.h>

#include <kovra/rcutree.h>

using namespace kovra;

namespace {

TEST(RcuGeometry, LevelsAndNodes)
{
	struct {
		int cpus, leaf;
		bool ok;
		int nlvls, lvl0, lvl1, nodes;
	} cases[] = {
		{ 512, 64, true, 2, 1, 8, 9 },	/* built in: left as it is */
		{ 1, 64, true, 1, 1, 0, 1 },
		{ 2, 64, true, 1, 1, 0, 1 },
		{ 64, 64, true, 1, 1, 0, 1 },
		{ 65, 64, true, 2, 1, 2, 3 },
		{ 8, 2, true, 2, 1, 4, 5 },
		{ 128, 2, true, 2, 1, 64, 65 },
		{ 129, 2, false, 0, 0, 0, 0 },	/* more than 2 x 64 */
		{ 4, 1, false, 0, 0, 0, 0 },	/* below 2: back to 64 */
		{ 4, 65, false, 0, 0, 0, 0 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.cpus << " CPUs, leaf " << c.leaf);
		int nlvls = 2, levelcnt[2] = { 1, 8 }, nodes = 9;
		ASSERT_EQ(rcu_compute_geometry(c.cpus, c.leaf, &nlvls, levelcnt, &nodes), c.ok);
		if (!c.ok) {
			EXPECT_EQ(nlvls, 2);
			EXPECT_EQ(nodes, 9);
			continue;
		}
		EXPECT_EQ(nlvls, c.nlvls);
		EXPECT_EQ(levelcnt[0], c.lvl0);
		if (c.nlvls == 2)
			EXPECT_EQ(levelcnt[1], c.lvl1);
		EXPECT_EQ(nodes, c.nodes);
	}
}

/* Balanced spreads share the children evenly; exact ones use the
 * fan-outs as given. */
TEST(RcuGeometry, LevelSpread)
{
	int spread[2];
	int cnt2[2] = { 1, 2 };
	rcu_init_levelspread(spread, cnt2, 2, 100, 64, false);
	EXPECT_EQ(spread[1], 50);	/* 100 CPUs over 2 leaves */
	EXPECT_EQ(spread[0], 2);
	rcu_init_levelspread(spread, cnt2, 2, 100, 64, true);
	EXPECT_EQ(spread[1], 64);
	EXPECT_EQ(spread[0], 64);

	int cnt1[1] = { 1 };
	rcu_init_levelspread(spread, cnt1, 1, 3, 64, false);
	EXPECT_EQ(spread[0], 3);
}

} // namespace
