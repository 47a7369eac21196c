/* The balancer's arithmetic on tabulated group figures: how groups are
 * classified, when a domain counts as balanced and how much load one
 * attempt moves; the biased per-CPU loads and the capacity left after
 * real-time work. */
#include <gtest/gtest.h>
#include <kovra/sched.h>
#include <kovra/jiffies.h>
#include "../../kernel/sched/fair_balance.h"

using namespace kovra;

namespace {

/* The figures of one group as the statistics pass would gather them. */
struct GroupFig {
	unsigned long load;	/* sum of the CPUs' (biased) loads */
	unsigned int nr;	/* fair tasks */
	unsigned int weight;	/* CPUs */
	unsigned long capacity;
	unsigned long util;
	unsigned int idle_cpus;
	int imbalance_flag;	/* affinity kept load here at a lower level */
};

struct Balance : ::testing::Test {
	struct sched_domain sd {};
	struct sched_group_capacity sgc[2] {};
	struct sched_group sg[2] {};
	struct lb_env env {};
	struct sd_lb_stats sds {};

	void SetUp() override
	{
		memset(&runqueues, 0, sizeof(runqueues));
		sd.imbalance_pct = 125;
		sd.flags = SD_LOAD_BALANCE;
		for (int i = 0; i < 2; i++) {
			sg[i].sgc = &sgc[i];
			sg[i].next = &sg[1 - i];
		}
		env.sd = &sd;
		env.dst_cpu = 0;
		env.dst_rq = &runqueues;
		env.idle = CPU_NOT_IDLE;
	}

	void fill(struct sched_group *g, struct sg_lb_stats *sgs, const GroupFig &f)
	{
		memset(sgs, 0, sizeof(*sgs));
		g->sgc->imbalance = f.imbalance_flag;
		g->sgc->capacity = (unsigned int)f.capacity;
		g->group_weight = f.weight;
		sgs->group_load = f.load;
		sgs->sum_weighted_load = f.load;
		sgs->sum_nr_running = f.nr;
		sgs->group_weight = f.weight;
		sgs->group_capacity = f.capacity;
		sgs->group_util = f.util;
		sgs->idle_cpus = f.idle_cpus;
		sgs->avg_load = f.load * SCHED_CAPACITY_SCALE / f.capacity;
		if (f.nr)
			sgs->load_per_task = f.load / f.nr;
		sgs->group_no_capacity = group_is_overloaded(&env, sgs);
		sgs->group_type = group_classify(g, sgs);
	}

	/* The domain of a local and a busiest group, judged. */
	struct sched_group *judge(enum cpu_idle_type idle, const GroupFig &local,
				  const GroupFig &busiest)
	{
		env.idle = idle;
		env.imbalance = -1;
		fill(&sg[0], &sds.local_stat, local);
		fill(&sg[1], &sds.busiest_stat, busiest);
		sds.local = &sg[0];
		sds.busiest = &sg[1];
		sds.total_load = local.load + busiest.load;
		sds.total_capacity = local.capacity + busiest.capacity;
		return find_busiest_group_stats(&env, &sds);
	}
};

struct Verdict {
	const char *name;
	enum cpu_idle_type idle;
	GroupFig local, busiest;
	bool pulls;
	long imbalance;	/* -1: not checked */
};

const Verdict verdicts[] = {
	{ "local group is the busiest", CPU_NOT_IDLE,
	  { 2048, 2, 2, 2048, 1024, 0, 0 }, { 1024, 1, 2, 2048, 512, 1, 0 }, false, 0 },
	{ "idle destination two idle CPUs ahead pulls", CPU_IDLE,
	  { 0, 0, 4, 4096, 0, 4, 0 }, { 2048, 2, 4, 4096, 2048, 2, 0 }, true, 1024 },
	{ "idle destination one idle CPU ahead does not", CPU_IDLE,
	  { 1024, 1, 4, 4096, 1024, 3, 0 }, { 2048, 2, 4, 4096, 2048, 2, 0 }, false, 0 },
	{ "idle destination pulls from an overloaded group", CPU_IDLE,
	  { 1024, 1, 2, 2048, 1024, 1, 0 }, { 3072, 3, 2, 2048, 2048, 0, 0 }, true, 1024 },
	{ "busy destination within imbalance_pct", CPU_NOT_IDLE,
	  { 1000, 1, 1, 1024, 1000, 0, 0 }, { 1100, 1, 1, 1024, 1000, 0, 0 }, false, 0 },
	{ "busy destination beyond imbalance_pct", CPU_NOT_IDLE,
	  { 1024, 1, 1, 1024, 1024, 0, 0 }, { 3072, 3, 1, 1024, 1024, 0, 0 }, true, 1024 },
	{ "affinity-imbalanced group is balanced by force", CPU_NOT_IDLE,
	  { 1024, 1, 1, 1024, 1024, 0, 0 }, { 1024, 2, 1, 1024, 512, 0, 1 }, true, -1 },
	{ "newly idle with room pulls from a group without capacity", CPU_NEWLY_IDLE,
	  { 0, 0, 2, 2048, 0, 2, 0 }, { 3072, 3, 2, 2048, 2048, 0, 0 }, true, 1536 },
	{ "busiest group without tasks", CPU_IDLE,
	  { 0, 0, 2, 2048, 0, 2, 0 }, { 0, 0, 2, 2048, 0, 2, 0 }, false, 0 },
};

TEST_F(Balance, DomainVerdicts)
{
	for (const Verdict &v : verdicts) {
		SCOPED_TRACE(v.name);
		struct sched_group *g = judge(v.idle, v.local, v.busiest);

		EXPECT_EQ(g != nullptr, v.pulls);
		if (g)
			EXPECT_EQ(g, &sg[1]);
		if (v.imbalance >= 0)
			EXPECT_EQ(env.imbalance, v.imbalance);
	}
}

TEST_F(Balance, NoBusiestGroupIsBalanced)
{
	fill(&sg[0], &sds.local_stat, { 0, 0, 2, 2048, 0, 2, 0 });
	sds.local = &sg[0];
	sds.total_load = 0;
	sds.total_capacity = 2048;
	env.imbalance = 5;
	EXPECT_EQ(find_busiest_group_stats(&env, &sds), nullptr);
	EXPECT_EQ(env.imbalance, 0);
}

struct Class {
	unsigned int nr, weight;
	unsigned long capacity, util;
	int imbalance_flag;
	bool has_capacity, overloaded;
	enum group_type type;
};

/* imbalance_pct 125: a group is out of capacity once util x 1.25 passes
 * its capacity, and overloaded only with more tasks than CPUs too. */
const Class classes[] = {
	{ 1, 2, 2048, 2048, 0, true, false, group_other },	/* fewer tasks than CPUs */
	{ 2, 2, 2048, 2048, 0, false, false, group_other },	/* full, not over */
	{ 3, 2, 2048, 1000, 0, true, false, group_other },	/* many light tasks */
	{ 3, 2, 2048, 2048, 0, false, true, group_overloaded },
	{ 3, 2, 1250, 1000, 0, false, false, group_other },	/* exactly at the margin */
	{ 2, 2, 2048, 1024, 1, true, false, group_imbalanced },
	{ 3, 2, 2048, 2048, 1, false, true, group_overloaded },	/* overload outranks */
};

TEST_F(Balance, GroupClassification)
{
	for (const Class &c : classes) {
		struct sg_lb_stats sgs {};

		SCOPED_TRACE(testing::Message() << c.nr << " tasks on " << c.weight << " CPUs, capacity "
						<< c.capacity << ", util " << c.util);
		sgs.sum_nr_running = c.nr;
		sgs.group_weight = c.weight;
		sgs.group_capacity = c.capacity;
		sgs.group_util = c.util;
		sgc[0].imbalance = c.imbalance_flag;
		EXPECT_EQ(group_has_capacity(&env, &sgs), c.has_capacity);
		EXPECT_EQ(group_is_overloaded(&env, &sgs), c.overloaded);
		sgs.group_no_capacity = group_is_overloaded(&env, &sgs);
		EXPECT_EQ(group_classify(&sg[0], &sgs), c.type);
	}
}

TEST_F(Balance, PickBusiestByTypeThenLoad)
{
	struct sg_lb_stats a {}, b {};

	a.group_type = group_other;
	a.avg_load = 5000;
	sds.busiest_stat.group_type = group_overloaded;
	sds.busiest_stat.avg_load = 100;
	EXPECT_FALSE(update_sd_pick_busiest(&env, &sds, &sg[1], &a));	/* lower type loses */

	b.group_type = group_overloaded;
	b.avg_load = 100;
	EXPECT_FALSE(update_sd_pick_busiest(&env, &sds, &sg[1], &b));	/* equal load: strictly higher */
	b.avg_load = 101;
	EXPECT_TRUE(update_sd_pick_busiest(&env, &sds, &sg[1], &b));

	sds.busiest_stat.group_type = group_other;
	b.group_type = group_imbalanced;
	b.avg_load = 0;
	EXPECT_TRUE(update_sd_pick_busiest(&env, &sds, &sg[1], &b));	/* higher type wins */
}

/* Two groups one task apart: the lone task moves to the idle group, since
 * the pair then runs both CPUs. */
TEST_F(Balance, SmallImbalanceMovesOneTask)
{
	fill(&sg[0], &sds.local_stat, { 0, 0, 1, 1024, 0, 1, 0 });
	fill(&sg[1], &sds.busiest_stat, { 2048, 2, 1, 1024, 1024, 0, 0 });
	sds.avg_load = 1024;
	env.imbalance = 0;
	fix_small_imbalance(&env, &sds);
	EXPECT_EQ(env.imbalance, 1024);
}

/* A group only a fraction of a task busier than the local one, with
 * lighter tasks: moving one would not raise the pair's throughput. */
TEST_F(Balance, SmallImbalanceKeepsTasksThatGainNothing)
{
	fill(&sg[0], &sds.local_stat, { 2048, 2, 1, 1024, 1024, 0, 0 });
	fill(&sg[1], &sds.busiest_stat, { 2400, 3, 1, 1024, 1024, 0, 0 });
	env.imbalance = 0;
	fix_small_imbalance(&env, &sds);
	EXPECT_EQ(env.imbalance, 0);
}

TEST_F(Balance, BiasedLoads)
{
	runqueues.cfs.runnable_load_avg = 600;
	runqueues.cpu_load[0] = 500;
	runqueues.cpu_load[1] = 900;

	EXPECT_EQ(weighted_cpuload(&runqueues), 600UL);
	EXPECT_EQ(source_load(0, 0), 600UL);
	EXPECT_EQ(target_load(0, 0), 600UL);
	EXPECT_EQ(source_load(0, 1), 500UL);	/* the lower of history and now */
	EXPECT_EQ(target_load(0, 1), 600UL);
	EXPECT_EQ(source_load(0, 2), 600UL);
	EXPECT_EQ(target_load(0, 2), 900UL);	/* the higher */

	unsigned int saved = sysctl_sched_features;
	sysctl_sched_features &= ~(1U << __SCHED_FEAT_LB_BIAS);
	EXPECT_EQ(source_load(0, 1), 600UL);
	EXPECT_EQ(target_load(0, 2), 600UL);
	sysctl_sched_features = saved;

	runqueues.cfs.h_nr_running = 3;
	EXPECT_EQ(cpu_avg_load_per_task(0), 200UL);
	runqueues.cfs.h_nr_running = 0;
	EXPECT_EQ(cpu_avg_load_per_task(0), 0UL);
}

struct RtShare {
	u64 since_aged;	/* ns since the window was last aged */
	u64 rt_avg;
	unsigned long capacity;
};

/* The window is 500 ms plus the time since it was last aged; rt_avg is
 * time x 1024. */
const RtShare rt_shares[] = {
	{ 0, 0, 1024 },
	{ 0, 500000000ULL * 512, 512 },			/* half the window */
	{ 0, 500000000ULL * 2048, 1 },			/* more than all of it */
	{ 500000000, 500000000ULL * 512, 768 },		/* a quarter of a doubled window */
	/* A CPU that stayed idle for seconds: the window's length does not
	 * fit 32 bits (here it is exactly 2^32 ns). */
	{ (1ULL << 32) - 500000000, 0, 1024 },
	{ (1ULL << 32) - 500000000, (1ULL << 32) * 256, 768 },
	{ 20000000000ULL, 20500000000ULL * 100, 924 },
};

TEST_F(Balance, CapacityLeftAfterRealTimeWork)
{
	for (const RtShare &r : rt_shares) {
		SCOPED_TRACE(testing::Message() << r.since_aged << " ns, rt_avg " << r.rt_avg);
		runqueues.age_stamp = 1000;
		runqueues.clock = 1000 + r.since_aged;
		runqueues.rt_avg = r.rt_avg;
		EXPECT_EQ(scale_rt_capacity(0), r.capacity);
	}
}

TEST_F(Balance, ReducedCapacity)
{
	runqueues.cpu_capacity_orig = 1024;
	runqueues.cpu_capacity = 820;	/* 820 x 1.25 = 1025: not reduced */
	EXPECT_FALSE(check_cpu_capacity(&runqueues, &sd));
	runqueues.cpu_capacity = 819;
	EXPECT_TRUE(check_cpu_capacity(&runqueues, &sd));
}

} // namespace
