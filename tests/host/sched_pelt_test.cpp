/* Load tracking: the decay and series arithmetic against a floating-point
 * reference, the lazy update's period split, convergence of a task that
 * always runs, the idle decay to zero, a new task's starting utilisation,
 * and a migration that removes the load from the old queue and attaches it
 * to the new one without aging, keeping the task's place in virtual time. */
#include <gtest/gtest.h>
#include <cmath>
#include <kovra/sched.h>
#include "../../kernel/sched/sched.h"
#include "../../kernel/sched/pelt.h"

namespace kovra {
extern struct task_struct *sched_host_current;
}

using namespace kovra;

namespace {

constexpr u64 kPeriodNs = 1024 * 1024;	/* one period of 1024 units of 1024 ns */

double y_pow(double n)
{
	return std::pow(0.5, n / 32.0);
}

TEST(PeltArithmetic, DecayFollowsTheHalfLife)
{
	const u64 val = 1ULL << 40;

	EXPECT_EQ(decay_load(val, 0), val);
	for (u64 n : { 1, 7, 31, 32, 33, 64, 100, 345, 1000, 2016 }) {
		double want = (double)val * y_pow((double)n);
		EXPECT_NEAR((double)decay_load(val, n), want, want * 1e-6 + 2) << n;
	}
	/* Past 63 half-lives everything is gone, whatever the value. */
	EXPECT_EQ(decay_load(~0ULL, 2017), 0u);
	EXPECT_EQ(decay_load(~0ULL, 1ULL << 40), 0u);
	EXPECT_NE(decay_load(~0ULL, 2000), 0u);
}

TEST(PeltArithmetic, SeriesMatchesTheSumAndSaturates)
{
	u32 prev = 0;

	for (u64 n = 0; n < LOAD_AVG_MAX_N; n++) {
		double want = 0;
		for (u64 k = 1; k <= n; k++)
			want += 1024 * y_pow((double)k);
		u32 got = __compute_runnable_contrib(n);
		/* Each table entry and each decay step truncates. */
		EXPECT_NEAR((double)got, want, 30) << n;
		EXPECT_GE(got, prev) << n;
		prev = got;
	}
	/* From there on the series is taken as full, the current period
	 * included. */
	EXPECT_EQ(__compute_runnable_contrib(LOAD_AVG_MAX_N), (u32)LOAD_AVG_MAX);
	EXPECT_EQ(__compute_runnable_contrib(1ULL << 50), (u32)LOAD_AVG_MAX);
	EXPECT_EQ(__compute_runnable_contrib(32), 23371u);
}

TEST(PeltUpdate, LessThanOneUnitChangesNothing)
{
	sched_avg sa{};
	sa.last_update_time = 5000000;
	sa.period_contrib = 100;
	sa.load_sum = 777;
	sa.util_sum = 888;

	sched_avg before = sa;
	EXPECT_EQ(__update_load_avg(5000000 + 1023, 0, &sa, 1024, 1, nullptr), 0);
	EXPECT_EQ(memcmp(&sa, &before, sizeof(sa)), 0);
}

TEST(PeltUpdate, ClockGoingBackResetsTheStamp)
{
	sched_avg sa{};
	sa.last_update_time = 5000000;
	sa.load_sum = 777;

	EXPECT_EQ(__update_load_avg(4000000, 0, &sa, 1024, 1, nullptr), 0);
	EXPECT_EQ(sa.last_update_time, 4000000u);
	EXPECT_EQ(sa.load_sum, 777u);
	/* Time counts from the new stamp on. */
	EXPECT_EQ(__update_load_avg(4000000 + 2048, 0, &sa, 1024, 1, nullptr), 0);
	EXPECT_EQ(sa.load_sum, 777u + 2 * 1024);
}

TEST(PeltUpdate, PartialPeriodAccumulatesUntilTheBoundary)
{
	sched_avg sa{};
	cfs_rq q{};

	/* 1000 units: still the first period, no averages yet. */
	EXPECT_EQ(__update_load_avg(1000 * 1024, 0, &sa, 2, 1, &q), 0);
	EXPECT_EQ(sa.period_contrib, 1000u);
	EXPECT_EQ(sa.load_sum, 2000u);
	EXPECT_EQ(q.runnable_load_sum, 2000u);
	EXPECT_EQ(sa.util_sum, 1000u * 1024);
	EXPECT_EQ(sa.load_avg, 0u);
	/* 30 more: the period closes (24 units), is decayed once, and 6 open
	 * the next one. */
	EXPECT_EQ(__update_load_avg(1030 * 1024, 0, &sa, 2, 1, &q), 1);
	EXPECT_EQ(sa.period_contrib, 6u);
	EXPECT_EQ(sa.load_sum, decay_load(2048, 1) + 12);
	EXPECT_EQ(q.runnable_load_sum, sa.load_sum);
	EXPECT_EQ(sa.load_avg, sa.load_sum / LOAD_AVG_MAX);
	EXPECT_EQ(q.runnable_load_avg, sa.load_avg);
}

/* A nice-0 task that always runs converges to full scale.  The averages
 * are recomputed when a period closes, and the period just opened counts
 * only with what it has so far: sampled at the end of each period (a new
 * entity's first update completes a period, and one update per period
 * keeps that phase) they reach 1024; at another phase they sit lower by at
 * most one period's share, 1024 * 1024 / 47742. */
TEST(PeltUpdate, AlwaysRunningConvergesToFullScale)
{
	struct {
		u64 step;
		unsigned long min_avg;
	} cases[] = {
		{ kPeriodNs, 1023 },	/* every period, at its end */
		{ 4000000, 1001 },	/* the tick */
		{ 1000000, 1001 },
		{ 333333, 1001 },
	};
	for (auto &c : cases) {
		sched_entity se{};
		u64 now = 0;

		se.load.weight = NICE_0_LOAD;
		init_entity_runnable_average(&se);
		while (now < 2000000000ULL) {
			now += c.step;
			__update_load_avg(now, 0, &se.avg, scale_load_down(se.load.weight), 1, nullptr);
		}
		EXPECT_GE(se.avg.util_avg, c.min_avg) << c.step;
		EXPECT_LE(se.avg.util_avg, 1024u) << c.step;
		EXPECT_GE(se.avg.load_avg, c.min_avg) << c.step;
		EXPECT_LE(se.avg.load_avg, 1024u) << c.step;
		if (c.min_avg == 1023)
			EXPECT_EQ(se.avg.load_avg, 1024u);
	}
}

TEST(PeltUpdate, LongIdleClearsEverySum)
{
	sched_avg sa{};
	cfs_rq q{};
	u64 now = 0;

	for (int i = 0; i < 500; i++) {
		now += 4000000;
		__update_load_avg(now, 0, &sa, 1024, 1, &q);
	}
	ASSERT_GT(sa.util_sum, 0u);
	ASSERT_GT(q.runnable_load_sum, 0u);

	/* 2017 full idle periods, whatever the phase within a period. */
	__update_load_avg(now + 2017 * kPeriodNs + 1024 * (1024 - sa.period_contrib), 0, &sa, 0, 0,
			  &q);
	EXPECT_EQ(sa.load_sum, 0u);
	EXPECT_EQ(sa.util_sum, 0u);
	EXPECT_EQ(q.runnable_load_sum, 0u);
	EXPECT_EQ(sa.load_avg, 0u);
	EXPECT_EQ(sa.util_avg, 0u);
	EXPECT_EQ(q.runnable_load_avg, 0u);
}

/* Entities on fair queues of hand-made run queues. */
struct PeltRq : ::testing::Test {
	struct rq *rq = &runqueues;
	struct rq remote{};
	task_struct idle{};

	void init_rq(struct rq *r)
	{
		memset(r, 0, sizeof(*r));
		init_cfs_rq(&r->cfs);
		r->cfs.rq = r;
		r->cfs.tg = &root_task_group;
		r->cpu_capacity = r->cpu_capacity_orig = SCHED_CAPACITY_SCALE;
		INIT_LIST_HEAD(&r->cfs_tasks);
		INIT_LIST_HEAD(&r->leaf_cfs_rq_list);
		r->curr = r->idle = &idle;
	}

	void SetUp() override
	{
		init_rq(rq);
		init_rq(&remote);
		remote.cpu = 1;
		idle.sched_class = &idle_sched_class;
		sched_host_current = &idle;
	}

	void make(task_struct *p, struct rq *r)
	{
		memset((void *)p, 0, sizeof(*p));
		p->static_prio = p->prio = p->normal_prio = NICE_TO_PRIO(0);
		set_load_weight(p);
		p->sched_class = &fair_sched_class;
		p->se.cfs_rq = &r->cfs;
		INIT_LIST_HEAD(&p->se.group_node);
		init_entity_runnable_average(&p->se);
	}

	void advance(struct rq *r, u64 ns)
	{
		r->clock += ns;
		r->clock_task += ns;
	}
};

TEST_F(PeltRq, NewTasksStartWithHalfOfWhatIsLeft)
{
	task_struct a, b;

	advance(rq, 10 * kPeriodNs);
	make(&a, rq);
	EXPECT_EQ(a.se.avg.load_avg, 1024u);
	EXPECT_EQ(a.se.avg.util_avg, 0u);

	/* An idle CPU: half of the full capacity. */
	post_init_entity_util_avg(&a.se);
	EXPECT_EQ(a.se.avg.util_avg, 512u);
	EXPECT_EQ(a.se.avg.util_sum, 512u * LOAD_AVG_MAX);
	EXPECT_EQ(rq->cfs.avg.util_avg, 512u);
	EXPECT_EQ(rq->cfs.avg.load_avg, 1024u);
	EXPECT_EQ(a.se.avg.last_update_time, rq->cfs.avg.last_update_time);

	/* The next one gets half of the rest. */
	make(&b, rq);
	post_init_entity_util_avg(&b.se);
	EXPECT_EQ(b.se.avg.util_avg, 256u);
	EXPECT_EQ(rq->cfs.avg.util_avg, 768u);
}

TEST_F(PeltRq, ATaskOfAnotherClassIsOnlyStamped)
{
	task_struct a;

	advance(rq, 10 * kPeriodNs);
	make(&a, rq);
	a.sched_class = &idle_sched_class;
	post_init_entity_util_avg(&a.se);
	EXPECT_EQ(a.se.avg.util_avg, 512u);
	EXPECT_EQ(a.se.avg.last_update_time, rq->clock_task);
	EXPECT_EQ(rq->cfs.avg.util_avg, 0u);
	EXPECT_EQ(rq->cfs.avg.load_avg, 0u);
}

/* A task that ran on one queue wakes on another: the new queue takes its
 * averages as they are, the old one drops them at its next update. */
TEST_F(PeltRq, MigrationMovesTheContribution)
{
	task_struct a;

	advance(rq, 10 * kPeriodNs);
	advance(&remote, 3 * kPeriodNs);	/* another CPU's clock */
	make(&a, rq);
	post_init_entity_util_avg(&a.se);
	fair_sched_class.enqueue_task(rq, &a, 0);
	a.on_rq = TASK_ON_RQ_QUEUED;
	for (int i = 0; i < 50; i++) {
		advance(rq, 4000000);
		update_load_avg(&a.se, 1);
	}
	fair_sched_class.dequeue_task(rq, &a, DEQUEUE_SLEEP);
	a.on_rq = 0;
	a.state = TASK_WAKING;
	const sched_avg moved_before = a.se.avg;
	/* A sleeper's vruntime is absolute on its old queue; the queues'
	 * floors differ widely. */
	remote.cfs.min_vruntime = rq->cfs.min_vruntime + 1000000000ULL;
	const u64 lead = a.se.vruntime - rq->cfs.min_vruntime;
	ASSERT_GT(rq->cfs.avg.load_avg, 0u);
	ASSERT_EQ(rq->cfs.runnable_load_avg, 0u);

	fair_sched_class.migrate_task_rq(&a);
	EXPECT_EQ(a.se.avg.last_update_time, 0u);
	EXPECT_EQ(a.se.exec_start, 0u);
	/* Aged to the old queue's stamp, which it already had: unchanged. */
	EXPECT_EQ(a.se.avg.load_avg, moved_before.load_avg);
	EXPECT_EQ((unsigned long)rq->cfs.removed_load_avg.read(), a.se.avg.load_avg);
	EXPECT_EQ((unsigned long)rq->cfs.removed_util_avg.read(), a.se.avg.util_avg);

	a.se.cfs_rq = &remote.cfs;
	a.state = TASK_RUNNING;
	fair_sched_class.enqueue_task(&remote, &a, ENQUEUE_WAKEUP | ENQUEUE_MIGRATED);
	a.on_rq = TASK_ON_RQ_QUEUED;
	EXPECT_EQ(a.se.avg.load_avg, moved_before.load_avg);
	EXPECT_EQ(a.se.avg.util_avg, moved_before.util_avg);
	EXPECT_EQ(remote.cfs.avg.load_avg, a.se.avg.load_avg);
	EXPECT_EQ(remote.cfs.avg.util_avg, a.se.avg.util_avg);
	EXPECT_EQ(remote.cfs.runnable_load_avg, a.se.avg.load_avg);
	EXPECT_EQ(a.se.avg.last_update_time, remote.cfs.avg.last_update_time);
	/* It keeps its place relative to the floor of the queue it joins. */
	EXPECT_EQ(a.se.vruntime - remote.cfs.min_vruntime, lead);

	/* The old queue's next update subtracts what left it. */
	advance(rq, 2048);
	update_cfs_rq_load_avg(rq->clock_task, &rq->cfs, false);
	EXPECT_EQ(rq->cfs.removed_load_avg.read(), 0);
	EXPECT_EQ(rq->cfs.removed_util_avg.read(), 0);
	EXPECT_EQ(rq->cfs.avg.load_avg, 0u);
	EXPECT_EQ(rq->cfs.avg.util_avg, 0u);
}

/* An idle queue's blocked load keeps decaying through the balancer's
 * update until it is gone. */
TEST_F(PeltRq, BlockedAveragesDecayOnAnIdleQueue)
{
	task_struct a;

	advance(rq, 10 * kPeriodNs);
	make(&a, rq);
	post_init_entity_util_avg(&a.se);
	fair_sched_class.enqueue_task(rq, &a, 0);
	a.on_rq = TASK_ON_RQ_QUEUED;
	advance(rq, 20 * kPeriodNs);
	fair_sched_class.dequeue_task(rq, &a, DEQUEUE_SLEEP);
	a.on_rq = 0;
	unsigned long blocked = rq->cfs.avg.load_avg;
	ASSERT_GT(blocked, 500u);

	advance(rq, 32 * kPeriodNs);
	update_blocked_averages(0);
	EXPECT_NEAR((double)rq->cfs.avg.load_avg, blocked / 2.0, blocked * 0.05);
	advance(rq, 2100 * kPeriodNs);
	update_blocked_averages(0);
	EXPECT_EQ(rq->cfs.avg.load_avg, 0u);
	EXPECT_EQ(rq->cfs.avg.util_avg, 0u);
}

} // namespace
