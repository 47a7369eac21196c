/* CFQ's time slices and queue keys: the priority scale, the low-latency
 * shortening against the group's share of the target latency, the keys of
 * idle-class queues and of overrun slices, and the workload type chosen on
 * equal keys. */
#include <gtest/gtest.h>

#include <kovra/kernel.h>
#include "../../block/cfq-iosched.h"
#include "shim/cfq_slice_env.h"

using namespace kovra;

namespace {

constexpr u64 MS = 1000000ULL;

/* One group holding the whole device, with its trees empty, and the
 * tunables at their defaults. */
class CfqSlice : public ::testing::Test {
protected:
	struct cfq_data cfqd = {};
	struct cfq_group cfqg = {};
	struct cfq_queue qs[4] = {};

	void SetUp() override
	{
		cfq_host_now = 1000 * MS;
		cfq_host_group_adds = 0;
		cfqd.cfq_slice[0] = CFQ_DEF_SLICE_ASYNC;
		cfqd.cfq_slice[1] = CFQ_DEF_SLICE_SYNC;
		cfqd.cfq_slice_idle = CFQ_DEF_SLICE_IDLE;
		cfqd.cfq_group_idle = CFQ_DEF_GROUP_IDLE;
		cfqd.cfq_target_latency = CFQ_DEF_TARGET_LATENCY;
		cfqd.cfq_latency = 1;
		cfqg.vfraction = CFQ_WEIGHT_SCALE;
		for (auto &row : cfqg.service_trees)
			for (auto &st : row)
				st.rb = RB_ROOT;
		cfqg.service_tree_idle.rb = RB_ROOT;
		for (auto &q : qs) {
			RB_CLEAR_NODE(&q.rb_node);
			RB_CLEAR_NODE(&q.p_node);
			q.sort_list = RB_ROOT;
			q.cfqd = &cfqd;
			q.cfqg = &cfqg;
			q.ioprio = 4;
			q.ioprio_class = 2; /* best effort */
		}
	}

	struct cfq_queue *sync_queue(int i)
	{
		cfq_mark_cfqq_sync(&qs[i]);
		cfq_mark_cfqq_idle_window(&qs[i]);
		return &qs[i];
	}
};

TEST_F(CfqSlice, LevelsScaleByAFifthOfTheBase)
{
	static const u64 sync_ms[8] = { 180, 160, 140, 120, 100, 80, 60, 40 };
	static const u64 async_ms[8] = { 72, 64, 56, 48, 40, 32, 24, 16 };

	for (unsigned short prio = 0; prio < 8; prio++) {
		EXPECT_EQ(cfq_prio_slice(&cfqd, true, prio), sync_ms[prio] * MS) << prio;
		EXPECT_EQ(cfq_prio_slice(&cfqd, false, prio), async_ms[prio] * MS) << prio;
	}
}

TEST_F(CfqSlice, WithoutLowLatencyASyncLevel4GetsTheBase)
{
	struct cfq_queue *q = sync_queue(0);

	cfqd.cfq_latency = 0;
	/* However many compete. */
	cfqg.service_trees[BE_WORKLOAD][SYNC_WORKLOAD].count = 50;
	cfqg.busy_queues_avg[BE_WORKLOAD] = 50;
	EXPECT_EQ(cfq_scaled_cfqq_slice(&cfqd, q), cfqd.cfq_slice[1]);
}

/* Busy average, slice granted: the expected latency against the 300 ms
 * target, floored at two idle periods scaled to the level. */
TEST_F(CfqSlice, LowLatencyShortensByTheExpectedLatency)
{
	static const struct {
		unsigned int busy;
		u64 slice_ms;
	} cases[] = { { 1, 100 }, { 3, 100 }, { 5, 60 }, { 10, 30 }, { 50, 16 } };

	for (const auto &c : cases) {
		struct cfq_queue *q = sync_queue(0);

		cfqg.service_trees[BE_WORKLOAD][SYNC_WORKLOAD].count = c.busy;
		cfqg.busy_queues_avg[BE_WORKLOAD] = c.busy;
		EXPECT_EQ(cfq_scaled_cfqq_slice(&cfqd, q), c.slice_ms * MS) << c.busy;
		/* The average was steady: it stays. */
		EXPECT_EQ(cfqg.busy_queues_avg[BE_WORKLOAD], c.busy);
	}
}

TEST_F(CfqSlice, BusyAverageRisesFastAndFallsSlowly)
{
	struct cfq_queue *q = sync_queue(0);

	cfqg.service_trees[BE_WORKLOAD][SYNC_WORKLOAD].count = 8;
	cfq_scaled_cfqq_slice(&cfqd, q);
	EXPECT_EQ(cfqg.busy_queues_avg[BE_WORKLOAD], (3 * 8 + 0 + 2) / 4u);
	cfqg.service_trees[BE_WORKLOAD][SYNC_WORKLOAD].count = 0;
	cfq_scaled_cfqq_slice(&cfqd, q);
	EXPECT_EQ(cfqg.busy_queues_avg[BE_WORKLOAD], (3 * 6 + 0 + 2) / 4u);
}

TEST_F(CfqSlice, SliceBoundsRunFromNow)
{
	struct cfq_queue *q = sync_queue(0);

	cfqd.cfq_latency = 0;
	cfq_set_prio_slice(&cfqd, q);
	EXPECT_EQ(q->slice_start, cfq_host_now);
	EXPECT_EQ(q->slice_end, cfq_host_now + 100 * MS);
	EXPECT_EQ(q->allocated_slice, 100 * MS);
	EXPECT_FALSE(cfq_slice_used(q));
	cfq_host_now += 100 * MS;
	EXPECT_TRUE(cfq_slice_used(q));
	cfq_mark_cfqq_slice_new(q);
	EXPECT_FALSE(cfq_slice_used(q));
}

TEST_F(CfqSlice, IdleClassQueuesQueueUp200MsApart)
{
	struct cfq_rb_root *st = &cfqg.service_tree_idle;

	qs[0].ioprio_class = qs[1].ioprio_class = 3;
	cfq_service_tree_add(&cfqd, &qs[0], false);
	EXPECT_EQ(qs[0].rb_key, cfq_host_now + 200 * MS);
	cfq_host_now += 5 * MS;
	cfq_service_tree_add(&cfqd, &qs[1], false);
	EXPECT_EQ(qs[1].rb_key, qs[0].rb_key + 200 * MS);
	EXPECT_EQ(st->count, 2u);
	EXPECT_EQ(cfq_host_group_adds, 2);
	EXPECT_EQ(qs[0].service_tree, st);
}

TEST_F(CfqSlice, OverrunSlicePushesTheQueueBack)
{
	struct cfq_queue *a = sync_queue(0), *b = sync_queue(1);

	cfq_service_tree_add(&cfqd, a, false);
	b->slice_resid = -(s64)(20 * MS);
	cfq_service_tree_add(&cfqd, b, false);
	/* The offset counts the group's busy queues before this one joins,
	 * less one: a, the first, lands 180 - 100 ms early, b has none. */
	EXPECT_EQ(a->rb_key, cfq_host_now - 80 * MS);
	EXPECT_EQ(b->rb_key, cfq_host_now + 20 * MS);
	EXPECT_EQ(b->slice_resid, 0);
	/* Re-keying to the same place changes nothing; the front goes a
	 * second before the first member. */
	cfq_service_tree_add(&cfqd, b, true);
	EXPECT_EQ(b->rb_key, a->rb_key - 1000 * MS);
	EXPECT_EQ(cfq_host_group_adds, 2);
}

TEST_F(CfqSlice, LowerLevelsLandFurtherBackWhileOthersAreBusy)
{
	struct cfq_queue *a = sync_queue(0), *c = sync_queue(1), *b = sync_queue(2);

	c->ioprio = 0;
	b->ioprio = 7;
	cfq_service_tree_add(&cfqd, a, false);
	cfq_service_tree_add(&cfqd, c, false);
	cfq_service_tree_add(&cfqd, b, false);
	/* b joins a group with two busy queues: (2 - 1) * (180 - 40) ms. */
	EXPECT_EQ(b->rb_key, cfq_host_now + 140 * MS);
	/* Level 0 never lands behind. */
	EXPECT_EQ(c->rb_key, cfq_host_now);
}

TEST_F(CfqSlice, EqualFirstKeysChooseTheAsyncWorkload)
{
	struct cfq_queue *s = sync_queue(0), *as = &qs[1];

	cfq_service_tree_add(&cfqd, s, false);
	cfq_service_tree_add(&cfqd, as, false);
	/* Both joined at the same time with the same offset? The second
	 * joined a group with one busy queue: put it level with the first. */
	as->rb_key = s->rb_key;
	EXPECT_EQ(cfq_choose_wl_type(&cfqd, &cfqg, BE_WORKLOAD), ASYNC_WORKLOAD);
	as->rb_key = s->rb_key + 1;
	EXPECT_EQ(cfq_choose_wl_type(&cfqd, &cfqg, BE_WORKLOAD), SYNC_WORKLOAD);
	EXPECT_EQ(cfq_choose_wl_type(&cfqd, &cfqg, RT_WORKLOAD), SYNC_NOIDLE_WORKLOAD);
}

} // namespace
