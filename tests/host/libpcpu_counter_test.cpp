/* Per-CPU counters: folding at the batch, exact sums, comparisons that
 * trust the rough value only when it is far enough away, the batch that
 * follows the online CPUs, and a dead CPU's delta folded in. */
#include <gtest/gtest.h>
#include <pcpu_count_env.h>
#include <kovra/percpu_counter.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/errno.h>

using namespace kovra;

namespace {

/* One possible and online CPU: the host's per-CPU areas are single blocks. */
const int one_cpu = (nr_cpu_ids = 1, __cpu_possible_mask.bits[0] = 1, __cpu_online_mask.bits[0] = 1, 0);

constexpr unsigned long cpu_dead = 0x0007, cpu_dead_frozen = 0x0017, cpu_online = 0x0002;

struct Counter : ::testing::Test {
	struct percpu_counter fbc = {};
	void SetUp() override { ASSERT_EQ(percpu_counter_init(&fbc, 0, GFP_KERNEL), 0); }
	void TearDown() override { percpu_counter_destroy(&fbc); }
	s32 delta() { return *fbc.counters; }
};

TEST_F(Counter, AddFoldsTheWholeDeltaAtTheBatch)
{
	struct { s32 start; s64 add; s64 want_count; s32 want_delta; } cases[] = {
		{ 31, 1, 32, 0 },	/* reaches the batch: all of it moves */
		{ -31, -1, -32, 0 },
		{ 5, 3, 0, 8 },		/* stays local */
		{ 30, -63, -33, 0 },	/* crossing to the other side */
		{ 30, -61, 0, -31 },
		{ 0, 1000, 1000, 0 },
		{ 31, 0, 0, 31 },
	};
	for (auto c : cases) {
		percpu_counter_set(&fbc, 0);
		*fbc.counters = c.start;
		__percpu_counter_add(&fbc, c.add, 32);
		EXPECT_EQ(fbc.count, c.want_count) << c.start << " + " << c.add;
		EXPECT_EQ(delta(), c.want_delta) << c.start << " + " << c.add;
		EXPECT_EQ(percpu_counter_sum(&fbc), c.start + c.add);
	}
}

TEST_F(Counter, SetClearsTheDeltas)
{
	percpu_counter_add(&fbc, 7);
	percpu_counter_set(&fbc, -5);
	EXPECT_EQ(delta(), 0);
	EXPECT_EQ(percpu_counter_sum(&fbc), -5);
	EXPECT_EQ(percpu_counter_read_positive(&fbc), 0);
	EXPECT_EQ(percpu_counter_sum_positive(&fbc), 0);
}

TEST_F(Counter, CompareUsesTheRoughValueOnlyFarAway)
{
	/* the rough value is 100 but the delta says the truth is 70 */
	percpu_counter_set(&fbc, 100);
	*fbc.counters = -30;
	struct { s64 rhs; s32 batch; int want; } cases[] = {
		{ 0, 32, 1 },		/* 100 is more than 32 away: rough answer */
		{ 80, 32, -1 },		/* close: exact 70 < 80 */
		{ 70, 32, 0 },
		{ 69, 32, 1 },
		{ 90, 5, 1 },		/* rough answer, though 70 < 90 */
	};
	for (auto c : cases)
		EXPECT_EQ(__percpu_counter_compare(&fbc, c.rhs, c.batch), c.want) << c.rhs;
}

TEST_F(Counter, BatchFollowsTheOnlineCpus)
{
	struct { int cpus; int want; } cases[] = { { 1, 32 }, { 4, 32 }, { 16, 32 }, { 20, 40 }, { 64, 128 } };
	for (auto c : cases) {
		cpumask_clear(&__cpu_online_mask);
		for (int i = 0; i < c.cpus; i++)
			cpumask_set_cpu(i, &__cpu_online_mask);
		EXPECT_EQ(percpu_counter_hotcpu_callback(nullptr, cpu_online, (void *)1UL), NOTIFY_OK);
		EXPECT_EQ(percpu_counter_batch, c.want) << c.cpus;
	}
	cpumask_clear(&__cpu_online_mask);
	cpumask_set_cpu(0, &__cpu_online_mask);
	percpu_counter_hotcpu_callback(nullptr, cpu_online, nullptr);
	EXPECT_EQ(percpu_counter_batch, 32);
}

TEST_F(Counter, DeadCpuDeltaIsFoldedIntoEveryCounter)
{
	struct percpu_counter other = {};
	ASSERT_EQ(percpu_counter_init(&other, 10, GFP_KERNEL), 0);
	for (unsigned long action : { cpu_online, cpu_dead, cpu_dead_frozen }) {
		percpu_counter_set(&fbc, 0);
		percpu_counter_set(&other, 10);
		__percpu_counter_add(&fbc, 9, 32);
		__percpu_counter_add(&other, -4, 32);
		percpu_counter_hotcpu_callback(nullptr, action, nullptr);
		bool folds = action != cpu_online;
		EXPECT_EQ(fbc.count, folds ? 9 : 0) << action;
		EXPECT_EQ(other.count, folds ? 6 : 10) << action;
		EXPECT_EQ(delta(), folds ? 0 : 9) << action;
		EXPECT_EQ(percpu_counter_sum(&other), 6);
	}
	percpu_counter_destroy(&other);
	/* a destroyed counter is off the list: folding does not touch it */
	percpu_counter_hotcpu_callback(nullptr, cpu_dead, nullptr);
	EXPECT_FALSE(percpu_counter_initialized(&other));
}

TEST(CounterInit, FailedAllocationLeavesNothing)
{
	struct percpu_counter fbc = {};
	pcpu_host_fail_allocs = 1;
	EXPECT_EQ(percpu_counter_init(&fbc, 3, GFP_KERNEL), -ENOMEM);
	EXPECT_FALSE(percpu_counter_initialized(&fbc));
	percpu_counter_destroy(&fbc);	/* nothing to free, no list to leave */
	percpu_counter_hotcpu_callback(nullptr, cpu_dead, nullptr);
}

} // namespace
