/* The fair class on one host run queue: the nice tables, the weighted
 * delta against exact 128-bit arithmetic, wrap-safe virtual times, picking
 * in virtual-runtime order with a monotonic floor, slices and periods,
 * sleeper placement, tick preemption, the tunables' handler and the load
 * average. */
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>
#include <kovra/sched.h>
#include <kovra/jiffies.h>
#include <kovra/errno.h>
#include "../../kernel/sched/sched.h"

namespace kovra {
extern int sched_host_resched;
extern struct task_struct *sched_host_current;
}

using namespace kovra;

namespace {

struct FairRq : ::testing::Test {
	struct rq *rq = &runqueues;
	std::vector<std::unique_ptr<task_struct>> tasks;
	task_struct idle{};
	struct root_domain rd{};	/* every run queue belongs to one */

	void SetUp() override
	{
		memset(rq, 0, sizeof(*rq));
		rq->rd = &rd;
		init_cfs_rq(&rq->cfs);
		rq->cfs.rq = rq;
		rq->cfs.tg = &root_task_group;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		idle.sched_class = &idle_sched_class;
		rq->curr = rq->idle = &idle;
		sched_host_current = &idle;
		sched_host_resched = 0;
		sysctl_sched_latency = 6000000;
		sysctl_sched_min_granularity = 750000;
		sysctl_sched_wakeup_granularity = 1000000;
		ASSERT_EQ(sched_proc_update_handler(1, 6000000, 750000, 1000000, 1), 0);
	}

	task_struct *make(int nice, u64 vruntime, int policy = SCHED_NORMAL)
	{
		tasks.push_back(std::make_unique<task_struct>());
		task_struct *p = tasks.back().get();
		memset((void *)p, 0, sizeof(*p));
		p->policy = (unsigned int)policy;
		p->static_prio = NICE_TO_PRIO(nice);
		p->prio = p->normal_prio = p->static_prio;
		set_load_weight(p);
		p->sched_class = &fair_sched_class;
		p->se.cfs_rq = &rq->cfs;
		INIT_LIST_HEAD(&p->se.group_node);
		p->se.vruntime = vruntime;
		return p;
	}

	/* Queues p as a new or migrated task: its vruntime is relative. */
	void enqueue(task_struct *p, int flags = 0)
	{
		fair_sched_class.enqueue_task(rq, p, flags);
		p->on_rq = TASK_ON_RQ_QUEUED;
	}

	task_struct *pick(task_struct *prev)
	{
		task_struct *p = fair_sched_class.pick_next_task(rq, prev, pin_cookie{});
		if (p)
			rq->curr = p;
		return p;
	}
};

TEST(SchedTables, WeightsAndInversesAgree)
{
	EXPECT_EQ(sched_prio_to_weight[20], 1024);
	EXPECT_EQ(sched_prio_to_wmult[20], 4194304u);
	for (int i = 0; i < 40; i++) {
		double prod = (double)sched_prio_to_weight[i] * sched_prio_to_wmult[i];
		EXPECT_NEAR(prod / 4294967296.0, 1.0, 2e-4) << i;
		if (i < 39) {
			double ratio = (double)sched_prio_to_weight[i] / sched_prio_to_weight[i + 1];
			EXPECT_GT(ratio, 1.15) << i;
			EXPECT_LT(ratio, 1.35) << i;
		}
	}
}

TEST(SchedTables, LoadWeightFollowsPolicyAndNice)
{
	struct {
		int policy, nice;
		unsigned long weight;
		u32 inv;
	} cases[] = {
		{ SCHED_NORMAL, 0, 1048576, 4194304 },
		{ SCHED_NORMAL, -20, 88761UL << 10, 48388 },
		{ SCHED_BATCH, 19, 15UL << 10, 286331153 },
		{ SCHED_IDLE, 0, 3072, 0x55555555 },
		{ SCHED_IDLE, -20, 3072, 0x55555555 },
	};
	for (auto &c : cases) {
		task_struct t{};
		t.policy = (unsigned int)c.policy;
		t.static_prio = NICE_TO_PRIO(c.nice);
		set_load_weight(&t);
		EXPECT_EQ(t.se.load.weight, c.weight) << c.policy << " " << c.nice;
		EXPECT_EQ(t.se.load.inv_weight, c.inv) << c.policy << " " << c.nice;
	}
}

TEST(SchedTables, PrioritiesFromPolicy)
{
	task_struct t{};
	t.policy = SCHED_FIFO;
	t.rt_priority = 10;
	EXPECT_EQ(normal_prio(&t), 89);
	t.policy = SCHED_DEADLINE;
	EXPECT_EQ(normal_prio(&t), -1);
	t.policy = SCHED_NORMAL;
	t.static_prio = 125;
	EXPECT_EQ(normal_prio(&t), 125);
	/* A boosted real-time priority survives; a normal one follows. */
	t.prio = 50;
	EXPECT_EQ(effective_prio(&t), 50);
	t.prio = 110;
	EXPECT_EQ(effective_prio(&t), 125);
	t.prio = 130;
	EXPECT_EQ(task_prio(&t), 30);
}

TEST(SchedCalcDelta, MatchesExactArithmetic)
{
	std::mt19937_64 rng(7);
	for (int i = 0; i < 20000; i++) {
		u64 delta = rng() >> (24 + rng() % 24);
		unsigned long weight = (unsigned long)sched_prio_to_weight[rng() % 40] << 10;
		load_weight lw{};
		int n = 1 + (int)(rng() % 8);
		for (int k = 0; k < n; k++)
			lw.weight += (unsigned long)sched_prio_to_weight[rng() % 40] << 10;
		unsigned __int128 exact = (unsigned __int128)delta * weight / lw.weight;
		u64 got = __calc_delta(delta, weight, &lw);
		/* The cached inverse is 2^32 / w rounded down: the error is
		 * relative, below 1 part in 2^(32 - log2 w). */
		double err = (double)exact - (double)got;
		EXPECT_LE(err < 0 ? -err : err, (double)exact * 1e-4 + 2.0)
			<< delta << " " << weight << " " << lw.weight;
		EXPECT_NE(lw.inv_weight, 0u);
	}
	/* The zero and huge weight corners of the inverse. */
	load_weight zero{};
	EXPECT_EQ(__calc_delta(1000, 1024, &zero), (u64)(((unsigned __int128)1000 * 0xFFFFFFFFULL) >> 32));
	EXPECT_EQ(zero.inv_weight, 0xFFFFFFFFu);
}

TEST(SchedTime, ComparisonsWrap)
{
	u64 near_end = ~0ULL - 100;
	EXPECT_EQ(max_vruntime(near_end, 50), 50u);	/* 50 is 151 later */
	EXPECT_EQ(min_vruntime(near_end, 50), near_end);
	EXPECT_TRUE(time64_before(near_end, 50));
	EXPECT_FALSE(time64_before(50, near_end));
	EXPECT_TRUE(time_after(5UL, ~0UL - 5));
	EXPECT_TRUE(time_before_eq(~0UL, 0UL));
}

TEST_F(FairRq, InitialFloorIsNearTheWrap)
{
	EXPECT_EQ(rq->cfs.min_vruntime, (u64)(-(1LL << 20)));
}

TEST_F(FairRq, PicksInVirtualRuntimeOrderAndTheFloorNeverFalls)
{
	/* Relative times straddling the 2^64 wrap of the initial floor. */
	const u64 rel[] = { 5000000, 100, 3000000, 2000000, 100, 1500000, 4000000, 0 };
	for (u64 v : rel)
		enqueue(make(0, v));
	ASSERT_EQ(rq->cfs.nr_running, 8u);
	ASSERT_EQ(rq->nr_running, 8u);

	std::vector<u64> seen;
	std::vector<task_struct *> order;
	u64 floor = rq->cfs.min_vruntime;
	task_struct *prev = &idle;
	for (int i = 0; i < 8; i++) {
		task_struct *p = pick(prev);
		ASSERT_NE(p, nullptr);
		seen.push_back(p->se.vruntime - (u64)(-(1LL << 20)));
		order.push_back(p);
		fair_sched_class.dequeue_task(rq, p, DEQUEUE_SLEEP);
		p->on_rq = 0;
		EXPECT_GE((s64)(rq->cfs.min_vruntime - floor), 0);
		floor = rq->cfs.min_vruntime;
		prev = p;
	}
	EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
	/* Equal keys leave in the order they came. */
	EXPECT_EQ(order[1], tasks[1].get());
	EXPECT_EQ(order[2], tasks[4].get());
	EXPECT_EQ(pick(prev), nullptr);
	EXPECT_EQ(rq->nr_running, 0u);
}

/* The floor follows the earlier of the running entity and the leftmost
 * queued one, whichever of the two that is. */
TEST_F(FairRq, FloorFollowsTheSmallerOfCurrentAndLeftmost)
{
	const struct {
		u64 curr, queued, want;
	} cases[] = {
		{ 5000, 9000, 5000 },	/* the running one is behind */
		{ 9000, 5000, 5000 },	/* the queued one is behind */
	};
	for (const auto &c : cases) {
		SetUp();
		task_struct *a = make(0, 0), *b = make(0, 0);
		enqueue(a);
		enqueue(b);
		task_struct *running = pick(&idle);
		ASSERT_NE(running, nullptr);
		task_struct *queued = running == a ? b : a;
		ASSERT_EQ(rq->cfs.curr, &running->se);
		ASSERT_EQ(rq->cfs.rb_leftmost, &queued->se.run_node);

		/* The queued entity is alone in the tree: its key may move. */
		const u64 floor = rq->cfs.min_vruntime;
		running->se.vruntime = floor + c.curr;
		queued->se.vruntime = floor + c.queued;
		update_min_vruntime(&rq->cfs);
		EXPECT_EQ(rq->cfs.min_vruntime - floor, c.want)
			<< "curr " << c.curr << ", leftmost " << c.queued;
	}
}

TEST_F(FairRq, PeriodStretchesBeyondTheLatencyCount)
{
	EXPECT_EQ(__sched_period(1), 6000000u);
	EXPECT_EQ(__sched_period(8), 6000000u);
	EXPECT_EQ(__sched_period(9), 9u * 750000);

	for (int i = 0; i < 8; i++)
		enqueue(make(0, 0));
	/* The cached inverse weight rounds down by a few nanoseconds. */
	EXPECT_NEAR((double)sched_slice(&rq->cfs, &tasks[0]->se), 750000.0, 4.0);
	/* A ninth that is not queued yet counts in its own slice. */
	task_struct *p = make(0, 0);
	EXPECT_NEAR((double)sched_slice(&rq->cfs, &p->se), 750000.0, 4.0);
	enqueue(p);
	EXPECT_NEAR((double)sched_slice(&rq->cfs, &p->se), 750000.0, 4.0);
	EXPECT_EQ(__sched_period(rq->cfs.nr_running), 9u * 750000);

	/* A heavier entity gets the larger share of the same period. */
	task_struct *heavy = make(-5, 0);
	enqueue(heavy);
	u64 period = __sched_period(10);
	u64 expect = period * 3121 / (9 * 1024 + 3121);
	u64 got = sched_slice(&rq->cfs, &heavy->se);
	EXPECT_NEAR((double)got, (double)expect, expect * 1e-4 + 2);
}

TEST_F(FairRq, SleepersArePlacedHalfALatencyBackAtMost)
{
	task_struct *runner = make(0, 10000000);
	enqueue(runner);
	pick(&idle);
	u64 floor = rq->cfs.min_vruntime;

	/* A long sleeper (vruntime far behind) comes back at the credit. */
	task_struct *sleeper = make(0, floor - 100000000);
	enqueue(sleeper, ENQUEUE_WAKEUP);
	EXPECT_EQ(sleeper->se.vruntime, floor - 3000000);

	/* A short sleeper keeps its own, later time. */
	task_struct *recent = make(0, floor + 500);
	enqueue(recent, ENQUEUE_WAKEUP);
	EXPECT_EQ(recent->se.vruntime, floor + 500);
}

TEST_F(FairRq, TickPreemptsAfterTheSlice)
{
	task_struct *a = make(0, 0), *b = make(0, 0);
	enqueue(a);
	enqueue(b);
	task_struct *curr = pick(&idle);
	sched_host_current = curr;

	rq->clock_task += 1000000;	/* within 3 ms slices: keeps running */
	fair_sched_class.task_tick(rq, curr, 0);
	EXPECT_EQ(sched_host_resched, 0);
	rq->clock_task += 2500000;	/* past its slice */
	fair_sched_class.task_tick(rq, curr, 0);
	EXPECT_EQ(sched_host_resched, 1);
	EXPECT_EQ(curr->se.sum_exec_runtime, 3500000u);
	/* Nice 0 runs virtual time at real time. */
	EXPECT_EQ(curr->se.vruntime - (u64)(-(1LL << 20)), 3500000u);
}

TEST_F(FairRq, HeavierTasksAgeSlower)
{
	task_struct *light = make(5, 0), *heavy = make(-5, 0);
	enqueue(light);
	enqueue(heavy);
	task_struct *first = pick(&idle);
	u64 v0 = first->se.vruntime;
	rq->clock_task += 1000000;
	fair_sched_class.update_curr(rq);
	u64 dv = first->se.vruntime - v0;
	u64 expect = (u64)1000000 * 1024 / (unsigned)sched_prio_to_weight[20 + (first == light ? 5 : -5)];
	EXPECT_NEAR((double)dv, (double)expect, expect * 1e-3 + 2);
}

TEST_F(FairRq, TunablesDeriveTheLatencyCount)
{
	ASSERT_EQ(sched_proc_update_handler(1, 10000000, 3000000, 1000000, 1), 0);
	EXPECT_EQ(__sched_period(4), 10000000u);
	EXPECT_EQ(__sched_period(5), 15000000u);
	EXPECT_EQ(sched_proc_update_handler(1, 99999, 3000000, 1000000, 1), -EINVAL);
	EXPECT_EQ(sched_proc_update_handler(1, 10000000, 3000000, 1000000, 3), -EINVAL);
}

TEST(SchedLoadavg, OneSampleOfOneTask)
{
	EXPECT_EQ(calc_load(0, EXP_1, FIXED_1), 164u);
	/* No period at all leaves the average as it was. */
	EXPECT_EQ(calc_load_n(500, EXP_1, FIXED_1, 0), 500u);
}

TEST(SchedLoadavg, TwoConstantTasksConvergeToTwo)
{
	unsigned long loads[3];

	avenrun[0] = avenrun[1] = avenrun[2] = 0;
	calc_load_tasks.set(2);
	jiffies = 1000;
	calc_load_update = jiffies;
	unsigned long prev = 0;
	for (int i = 0; i < 12 * 60; i++) {	/* one hour of samples */
		jiffies = calc_load_update + 10;
		calc_global_load(0);
		EXPECT_GE(avenrun[0], prev);
		prev = avenrun[0];
	}
	get_avenrun(loads, 0, 0);
	for (unsigned long l : loads)
		EXPECT_NEAR((double)l / FIXED_1, 2.0, 0.01);
	/* Too early for the next sample: nothing changes. */
	jiffies = calc_load_update + 9;
	calc_global_load(0);
	EXPECT_EQ(avenrun[0], prev);
}

TEST(SchedLoadavg, LateSampleCatchesUpEveryMissedPeriod)
{
	avenrun[0] = avenrun[1] = avenrun[2] = 0;
	calc_load_tasks.set(1);
	jiffies = 5000;
	calc_load_update = jiffies;
	unsigned long start = calc_load_update;
	jiffies = calc_load_update + 10 + 15000;
	calc_global_load(0);
	EXPECT_EQ(calc_load_update, start + 12 * LOAD_FREQ);

	/* Twelve single samples reach about the same average. */
	unsigned long step = 0;
	for (int i = 0; i < 12; i++)
		step = calc_load(step, EXP_1, FIXED_1);
	EXPECT_NEAR((double)avenrun[0], (double)step, 4.0);
}

TEST(SchedLoadavg, RunQueuesFoldTheirChange)
{
	struct rq rq{};
	rq.nr_running = 3;
	rq.nr_uninterruptible = 2;
	EXPECT_EQ(calc_load_fold_active(&rq, 0), 5);
	EXPECT_EQ(calc_load_fold_active(&rq, 0), 0);
	rq.nr_uninterruptible = (unsigned long)-1;	/* woke elsewhere: may wrap */
	EXPECT_EQ(calc_load_fold_active(&rq, 1), -4);
}

/* The weight of a CPU's group entity follows that CPU's part of the
 * group's load: all of it gives the full shares, none gives the minimum 2,
 * and this CPU's stale published load is replaced by its current weight. */
TEST(SchedGroupShares, DivideByLoad)
{
	static const struct {
		long load_avg;
		unsigned long contrib, weight;
		long want;
	} cases[] = {
		{ 1024, 1024, 1048576, 1048576 },	/* all the load here */
		{ 1024, 0, 0, 2 },			/* an idle CPU of a busy group */
		{ 2048, 1024, 1048576, 524288 },	/* half of it here */
		{ 0, 0, 1048576, 1048576 },		/* a fresh group */
		{ 0, 5000, 1048576, 1048576 },		/* negative quotient: all */
		{ 3072, 0, 1048576, 262144 },		/* stale zero replaced */
		{ 1000000, 0, 1024, 2 },		/* tiny part: the minimum */
	};
	for (const auto &c : cases) {
		struct task_group tg{};
		struct cfs_rq q{};

		tg.shares = NICE_0_LOAD;
		tg.load_avg.set_relaxed(c.load_avg);
		q.tg_load_avg_contrib = c.contrib;
		q.load.weight = c.weight;
		EXPECT_EQ(calc_cfs_shares(&q, &tg), c.want)
			<< "load_avg " << c.load_avg << " contrib " << c.contrib << " weight " << c.weight;
	}
}

} // namespace
