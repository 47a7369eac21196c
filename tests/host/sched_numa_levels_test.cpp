/* Node distances into scheduling-domain levels and the machine's shape,
 * over tables of distances. */
#include <gtest/gtest.h>
#include <vector>
#include "../../kernel/sched/numa_levels.h"

namespace {

using Matrix = std::vector<std::vector<int>>;

std::vector<int> levels(const Matrix &m)
{
	std::vector<int> dist(m.size());
	auto d = [&](int a, int b) { return m[(size_t)a][(size_t)b]; };
	int n = sched_numa_row_levels((int)m.size(), d, dist.data());

	dist.resize((size_t)n);
	return dist;
}

int shape(const Matrix &m, int max, std::vector<bool> online = {})
{
	if (online.empty())
		online.assign(m.size(), true);
	return sched_numa_far_shape(
		(int)m.size(), max, [&](int a, int b) { return m[(size_t)a][(size_t)b]; },
		[&](int n) { return (bool)online[(size_t)n]; });
}

TEST(SchedNumaLevels, DistancesGiveOneLevelEach)
{
	struct Case {
		Matrix m;
		std::vector<int> want;
	} cases[] = {
		{{{10}}, {}},
		{{{10, 10}, {10, 10}}, {}},                   /* halves of one node */
		{{{10, 21}, {21, 10}}, {21}},
		{{{10, 20, 20, 30}, {20, 10, 30, 20}, {20, 30, 10, 20}, {30, 20, 20, 10}}, {20, 30}},
		/* Repeated and unordered distances still give each once, ascending. */
		{{{10, 40, 20, 40}, {40, 10, 40, 20}, {20, 40, 10, 40}, {40, 20, 40, 10}}, {20, 40}},
	};

	for (const auto &c : cases)
		EXPECT_EQ(levels(c.m), c.want) << c.m.size() << " nodes";
}

TEST(SchedNumaLevels, FarthestPairsTellMeshFromBackplane)
{
	/* A ring of four: 0 and 3 are two hops apart, node 1 is near both. */
	Matrix ring = {{10, 20, 20, 30}, {20, 10, 30, 20}, {20, 30, 10, 20}, {30, 20, 20, 10}};
	/* Two boards of two: across the backplane no node is nearer to both. */
	Matrix boards = {{10, 15, 30, 30}, {15, 10, 30, 30}, {30, 30, 10, 15}, {30, 30, 15, 10}};

	EXPECT_EQ(shape(ring, 30), 1);
	EXPECT_EQ(shape(boards, 30), 2);
	EXPECT_EQ(shape(ring, 40), 0);
	/* The node between them offline: the mesh is no longer seen. */
	EXPECT_EQ(shape(ring, 30, {true, false, false, true}), 2);
}

} // namespace
