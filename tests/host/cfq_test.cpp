/* CFQ's arithmetic: a group's share of the device down the weight
 * hierarchy, where a group enters the group tree, the virtual time a
 * charge costs, and the tunables' files with their units and minimums. */
#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include <kovra/blk-cgroup.h>
#include <kovra/elevator.h>
#include "../../block/cfq-iosched.h"
#include "cfq_env.h"

using namespace kovra;

namespace {

/* Block groups with CFQ's data, linked as the control-group policy
 * links them; [0] is the root. */
class CfqGroups : public ::testing::Test {
protected:
	struct grp {
		struct blkcg_gq blkg;
		struct cfq_group cfqg;
	};
	struct cfq_data cfqd = {};
	grp g[4] = {};

	void SetUp() override
	{
		cfq_host_now = 1000000000;
		blkcg_policy_cfq.plid = 1;
		cfq_init_rb_root(&cfqd.grp_service_tree, cfq_host_now);
		cfq_init_tunables(&cfqd, cfq_host_now);
		for (int i = 0; i < 4; i++) {
			g[i].blkg.parent = i ? &g[0].blkg : nullptr;
			g[i].blkg.refcnt.set(1);
			g[i].blkg.pd[1] = &g[i].cfqg.pd;
			g[i].cfqg.pd.blkg = &g[i].blkg;
			cfq_init_cfqg_base(&g[i].cfqg, cfq_host_now);
			g[i].cfqg.weight = g[i].cfqg.leaf_weight = 100;
		}
	}

	struct cfq_group *cg(int i) { return &g[i].cfqg; }
};

TEST_F(CfqGroups, AloneHoldsTheWholeDevice)
{
	cfq_group_notify_queue_add(&cfqd, cg(0));
	EXPECT_EQ(cg(0)->vfraction, 4096U);
	EXPECT_EQ(cfq_group_slice(&cfqd, cg(0)), 300000000ULL);

	/* A child of an otherwise idle root too. */
	cfq_group_notify_queue_del(&cfqd, cg(0));
	cfq_group_notify_queue_add(&cfqd, cg(1));
	EXPECT_EQ(cg(1)->vfraction, 4096U);
	EXPECT_EQ(cg(0)->vfraction, 0U);
	EXPECT_EQ(cg(0)->nr_active, 1);
}

TEST_F(CfqGroups, SiblingsShareByWeight)
{
	cg(1)->weight = 100;
	cg(2)->weight = 200;
	cfq_group_notify_queue_add(&cfqd, cg(1));
	cfq_group_notify_queue_add(&cfqd, cg(2));
	/* The first one's share is recomputed at its next insertion. */
	cfq_group_service_tree_del(&cfqd.grp_service_tree, cg(1));
	cfq_group_service_tree_add(&cfqd.grp_service_tree, cg(1));
	EXPECT_EQ(cg(1)->vfraction, 1365U);
	EXPECT_EQ(cg(2)->vfraction, 2730U);
	EXPECT_EQ(cg(0)->children_weight, 300U);

	EXPECT_EQ(cfqg_scale_charge(10000000, cg(1)->vfraction), 122910007326ULL);
	EXPECT_EQ(cfqg_scale_charge(10000000, cg(2)->vfraction), 61455003663ULL);

	/* With the root's own queues busy too, its leaf weight competes. */
	cfq_group_notify_queue_add(&cfqd, cg(0));
	EXPECT_EQ(cg(0)->children_weight, 400U);
	EXPECT_EQ(cg(0)->vfraction, 4096U * 100 / 400);
}

TEST_F(CfqGroups, PlacementAndFloor)
{
	cfqd.grp_service_tree.min_vdisktime = 5000;
	cfq_group_notify_queue_add(&cfqd, cg(1));
	EXPECT_EQ(cg(1)->vdisktime, 5000ULL);
	cfq_group_notify_queue_add(&cfqd, cg(2));
	EXPECT_EQ(cg(2)->vdisktime, 5000ULL + 200000000);
	cfq_group_notify_queue_add(&cfqd, cg(3));
	EXPECT_EQ(cg(3)->vdisktime, 5000ULL + 400000000);
	/* Another busy queue of an active group changes nothing. */
	cfq_group_notify_queue_add(&cfqd, cg(2));
	EXPECT_EQ(cg(2)->nr_cfqq, 2);
	EXPECT_EQ(cfqd.grp_service_tree.count, 3U);

	EXPECT_EQ(cfq_get_next_cfqg(&cfqd), cg(1));
	/* The floor follows the leftmost group up, never down. */
	cg(1)->vdisktime = 9000;
	cfq_group_service_tree_del(&cfqd.grp_service_tree, cg(1));
	cfq_group_service_tree_add(&cfqd.grp_service_tree, cg(1));
	EXPECT_EQ(cfq_get_next_cfqg(&cfqd), cg(1));
	EXPECT_EQ(cfqd.grp_service_tree.min_vdisktime, 9000ULL);
	cg(1)->vdisktime = 7000;
	cfq_group_service_tree_del(&cfqd.grp_service_tree, cg(1));
	cfq_group_service_tree_add(&cfqd.grp_service_tree, cg(1));
	EXPECT_EQ(cfq_get_next_cfqg(&cfqd), cg(1));
	EXPECT_EQ(cfqd.grp_service_tree.min_vdisktime, 9000ULL);

	/* The last busy queue takes the group out, saved workload and all. */
	cg(3)->saved_wl_slice = 123;
	cfq_group_notify_queue_del(&cfqd, cg(3));
	EXPECT_EQ(cfqd.grp_service_tree.count, 2U);
	EXPECT_EQ(cg(3)->saved_wl_slice, 0ULL);
	EXPECT_EQ(cg(3)->vfraction, 0U);
}

TEST_F(CfqGroups, ChargeForms)
{
	struct cfq_queue q = {};

	cg(1)->weight = 100;
	cg(2)->weight = 200;
	cfq_group_notify_queue_add(&cfqd, cg(2));
	cfq_group_notify_queue_add(&cfqd, cg(1));
	ASSERT_EQ(cg(1)->vfraction, 1365U);
	q.cfqd = &cfqd;
	q.cfqg = cg(1);

	static const struct {
		const char *name;
		u64 slice_idle;
		bool sync;
		unsigned int async_members;
		u64 slice_start_ago;	/* 0: no completion yet */
		u64 dispatch_ago;
		u64 want_charge;
	} cases[] = {
		{ "time used since the first completion", CFQ_DEF_SLICE_IDLE, true, 0, 30000000, 50000000,
		  30000000 },
		{ "capped at the allocated slice", CFQ_DEF_SLICE_IDLE, true, 0, 90000000, 90000000,
		  60000000 },
		{ "no completion yet: at least a tick", CFQ_DEF_SLICE_IDLE, true, 0, 0, 1000000,
		  4000000 },
		{ "no completion yet: time since activation", CFQ_DEF_SLICE_IDLE, true, 0, 0, 7000000,
		  7000000 },
		{ "async alone pays its whole slice", CFQ_DEF_SLICE_IDLE, false, 1, 10000000, 10000000,
		  60000000 },
		{ "async beside sync pays its use", CFQ_DEF_SLICE_IDLE, false, 0, 10000000, 10000000,
		  10000000 },
		{ "request count without idling", 0, true, 0, 10000000, 10000000, 3 },
	};

	for (const auto &c : cases) {
		cfqd.cfq_slice_idle = c.slice_idle;
		q.flags = c.sync ? 1U << CFQ_CFQQ_FLAG_sync : 0;
		q.allocated_slice = 60000000;
		q.slice_dispatch = 3;
		q.slice_start = c.slice_start_ago ? cfq_host_now - c.slice_start_ago : 0;
		q.dispatch_start = cfq_host_now - c.dispatch_ago;
		cg(1)->service_trees[BE_WORKLOAD][ASYNC_WORKLOAD].count = c.async_members;
		u64 vt = cg(1)->vdisktime;

		cfq_group_served(&cfqd, cg(1), &q);
		cg(1)->service_trees[BE_WORKLOAD][ASYNC_WORKLOAD].count = 0;
		EXPECT_EQ(cg(1)->vdisktime - vt, (c.want_charge << 24) / 1365) << c.name;
		EXPECT_EQ(cg(1)->vfraction, 1365U) << c.name;
	}

	/* A weight written while active waits for the next re-insertion,
	 * which the next charge is; the charge itself is at the old share. */
	cg(1)->new_weight = 200;
	EXPECT_EQ(cg(1)->vfraction, 1365U);
	cfqd.cfq_slice_idle = CFQ_DEF_SLICE_IDLE;
	q.slice_start = cfq_host_now - 90000000;
	u64 vt = cg(1)->vdisktime;
	cfq_group_served(&cfqd, cg(1), &q);
	EXPECT_EQ(cg(1)->vdisktime - vt, (60000000ULL << 24) / 1365);
	EXPECT_EQ(cg(1)->weight, 200U);
	EXPECT_EQ(cg(1)->new_weight, 0U);
	EXPECT_EQ(cg(1)->vfraction, 2048U);
}

/* The "iosched" files on a fresh cfq_data. */
class CfqTunables : public ::testing::Test {
protected:
	struct cfq_data cfqd = {};
	struct elevator_queue eq = {};
	char page[64];

	void SetUp() override
	{
		cfq_init_tunables(&cfqd, 1000000000);
		eq.elevator_data = &cfqd;
	}

	struct elv_fs_entry *attr(const char *name)
	{
		for (struct elv_fs_entry *e = cfq_attrs; e->attr.name; e++)
			if (!strcmp(e->attr.name, name))
				return e;
		ADD_FAILURE() << name;
		return nullptr;
	}

	std::string show(const char *name)
	{
		ssize_t n = attr(name)->show(&eq, page);

		return std::string(page, n > 0 ? (size_t)n : 0);
	}

	void store(const char *name, const char *text)
	{
		size_t len = strlen(text);

		EXPECT_EQ(attr(name)->store(&eq, text, len), (ssize_t)len) << name;
	}
};

TEST_F(CfqTunables, Defaults)
{
	static const struct {
		const char *name, *text;
	} cases[] = {
		{ "quantum", "8\n" },		{ "fifo_expire_sync", "125\n" },
		{ "fifo_expire_async", "250\n" }, { "back_seek_max", "16384\n" },
		{ "back_seek_penalty", "2\n" },	{ "slice_sync", "100\n" },
		{ "slice_sync_us", "100000\n" },	{ "slice_async", "40\n" },
		{ "slice_async_us", "40000\n" },	{ "slice_async_rq", "2\n" },
		{ "slice_idle", "8\n" },		{ "slice_idle_us", "8000\n" },
		{ "group_idle", "8\n" },		{ "group_idle_us", "8000\n" },
		{ "low_latency", "1\n" },	{ "target_latency", "300\n" },
		{ "target_latency_us", "300000\n" },
	};
	int n = 0;

	for (struct elv_fs_entry *e = cfq_attrs; e->attr.name; e++) {
		EXPECT_EQ(e->attr.mode, 0644) << e->attr.name;
		n++;
	}
	EXPECT_EQ(n, 17);
	for (const auto &c : cases)
		EXPECT_EQ(show(c.name), c.text) << c.name;
	EXPECT_EQ(cfqd.cfq_fifo_expire[0], 250000000ULL);
	EXPECT_EQ(cfqd.cfq_slice[1], 100000000ULL);
	EXPECT_EQ(cfqd.hw_tag, -1);
	EXPECT_EQ(cfqd.last_delayed_sync, 0ULL);
}

TEST_F(CfqTunables, WritesRespectUnitsAndMinimums)
{
	static const struct {
		const char *file, *write, *read_file, *read;
	} cases[] = {
		{ "quantum", "0", "quantum", "1\n" },
		{ "slice_idle", "0", "slice_idle_us", "0\n" },
		{ "low_latency", "5", "low_latency", "1\n" },
		{ "low_latency", "0", "low_latency", "0\n" },
		{ "slice_sync_us", "1500", "slice_sync", "1\n" },
		{ "slice_sync", "7", "slice_sync_us", "7000\n" },
		{ "back_seek_max", "0", "back_seek_max", "0\n" },
		{ "fifo_expire_async", "abc", "fifo_expire_async", "1\n" },
		{ "group_idle", "12xyz", "group_idle_us", "12000\n" },
		{ "target_latency", "4294967297", "target_latency", "1\n" },
	};

	for (const auto &c : cases) {
		store(c.file, c.write);
		EXPECT_EQ(show(c.read_file), c.read) << c.file << " <- " << c.write;
	}
	EXPECT_EQ(cfqd.cfq_slice_idle, 0ULL);
	EXPECT_EQ(cfqd.cfq_quantum, 1U);
}

} // namespace
