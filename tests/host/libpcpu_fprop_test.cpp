/* Flexible proportions: ageing by periods, lazy catching up of single and
 * per-CPU sources, fractions kept at most 1 over a positive denominator,
 * and the capped increment. */
#include <gtest/gtest.h>
#include <pcpu_count_env.h>
#include <kovra/flex_proportions.h>
#include <kovra/cpumask.h>

using namespace kovra;

namespace {

const int one_cpu = (nr_cpu_ids = 1, __cpu_possible_mask.bits[0] = 1, __cpu_online_mask.bits[0] = 1, 0);

struct Fprop : ::testing::Test {
	struct fprop_global p;
	void SetUp() override { ASSERT_EQ(fprop_global_init(&p, GFP_KERNEL), 0); }
	void TearDown() override { fprop_global_destroy(&p); }
	void SetGlobal(s64 v) { percpu_counter_set(&p.events, v); }
};

TEST_F(Fprop, NewPeriodHalvesOncePerPeriod)
{
	struct { s64 sum; int periods; bool ret; s64 left; unsigned period; } cases[] = {
		{ 100, 1, true, 50, 1 },
		{ 100, 2, true, 25, 2 },
		{ 101, 1, true, 50, 1 },
		{ 1, 1, false, 1, 0 },		/* nothing to age */
		{ 0, 3, false, 0, 0 },
		{ 1000, 64, true, 0, 64 },	/* everything goes */
		{ 1000, 63, true, 0, 63 },
	};
	for (auto c : cases) {
		SetGlobal(c.sum);
		p.period = 0;
		EXPECT_EQ(fprop_new_period(&p, c.periods), c.ret) << c.sum << "/" << c.periods;
		EXPECT_EQ(percpu_counter_sum(&p.events), c.left) << c.sum << "/" << c.periods;
		EXPECT_EQ(p.period, c.period) << c.sum << "/" << c.periods;
		EXPECT_EQ(p.sequence.sequence % 2, 0u);
	}
	EXPECT_EQ(percpu_counter_sum(&p.events), 0);
	fprop_global_destroy(&p);
	ASSERT_EQ(fprop_global_init(&p, GFP_KERNEL), 0);
	EXPECT_EQ(percpu_counter_sum(&p.events), 1);	/* never a period of no events */
}

TEST_F(Fprop, SingleSourceCatchesUpLazily)
{
	struct fprop_local_single pl;
	unsigned long num, den;

	EXPECT_EQ(fprop_local_init_single(&pl), 0);
	SetGlobal(0);
	for (int i = 0; i < 12; i++)
		fprop_inc_single(&p, &pl);
	EXPECT_EQ(pl.events, 12u);
	EXPECT_TRUE(fprop_new_period(&p, 1));
	EXPECT_TRUE(fprop_new_period(&p, 1));
	EXPECT_EQ(pl.events, 12u);	/* not aged until used */
	fprop_fraction_single(&p, &pl, &num, &den);
	EXPECT_EQ(pl.events, 3u);
	EXPECT_EQ(pl.period, 2u);
	EXPECT_EQ(num, 3u);
	EXPECT_EQ(den, 3u);

	/* more periods than bits: nothing is left */
	p.period += 100;
	fprop_fraction_single(&p, &pl, &num, &den);
	EXPECT_EQ(num, 0u);
	EXPECT_GE(den, 1u);
	fprop_local_destroy_single(&pl);
}

TEST_F(Fprop, FractionsStayAtMostOne)
{
	struct fprop_local_single pl;
	unsigned long num, den;

	fprop_local_init_single(&pl);
	struct { s64 global; unsigned long local; unsigned long num, den; } cases[] = {
		{ 10, 10, 10, 10 }, { 0, 0, 0, 1 }, { 5, 10, 10, 10 }, { 40, 10, 10, 40 }, { -3, 2, 2, 2 },
	};
	for (auto c : cases) {
		SetGlobal(c.global);
		pl.events = c.local;
		fprop_fraction_single(&p, &pl, &num, &den);
		EXPECT_EQ(num, c.num) << c.global << " " << c.local;
		EXPECT_EQ(den, c.den) << c.global << " " << c.local;
	}
}

TEST_F(Fprop, PerCpuSourceAgesAndCapsItsShare)
{
	struct fprop_local_percpu pl, other;
	unsigned long num, den;
	int batch = percpu_counter_batch;

	/* the global count folds at once; sources keep their own batch (8) */
	percpu_counter_batch = 1;
	ASSERT_EQ(fprop_local_init_percpu(&pl, GFP_KERNEL), 0);
	ASSERT_EQ(fprop_local_init_percpu(&other, GFP_KERNEL), 0);
	SetGlobal(0);
	for (int i = 0; i < 1600; i++)
		fprop_inc_percpu(&p, &pl);
	EXPECT_EQ(percpu_counter_sum(&pl.events), 1600);
	EXPECT_TRUE(fprop_new_period(&p, 2));
	fprop_fraction_percpu(&p, &pl, &num, &den);
	EXPECT_EQ(percpu_counter_sum(&pl.events), 400);
	EXPECT_EQ(percpu_counter_sum(&p.events), 400);
	EXPECT_EQ(den, 400u);
	EXPECT_GE(num, 400u - 8);

	/* capped at a quarter: pl (all of it) is not counted; another source
	 * is counted until it has a quarter, give or take its rough reads */
	__fprop_inc_percpu_max(&p, &pl, 256);
	EXPECT_EQ(percpu_counter_sum(&pl.events), 400);
	for (int i = 0; i < 300; i++)
		__fprop_inc_percpu_max(&p, &other, 256);
	s64 got = percpu_counter_sum(&other.events);
	EXPECT_GE(got, 133);	/* 133 / 533 is a quarter */
	EXPECT_LE(got, 133 + 8);
	EXPECT_EQ(percpu_counter_sum(&p.events), 400 + got);
	__fprop_inc_percpu_max(&p, &pl, (int)FPROP_FRAC_BASE);
	EXPECT_EQ(percpu_counter_sum(&pl.events), 401);

	p.period += 64;
	fprop_fraction_percpu(&p, &pl, &num, &den);
	EXPECT_EQ(num, 0u);
	fprop_local_destroy_percpu(&pl);
	fprop_local_destroy_percpu(&other);
	percpu_counter_batch = batch;

	pcpu_host_fail_allocs = 1;
	EXPECT_EQ(fprop_local_init_percpu(&pl, GFP_KERNEL), -ENOMEM);
}

} // namespace
