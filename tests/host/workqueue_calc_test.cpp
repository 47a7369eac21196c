/* Workqueue arithmetic that needs no pool or thread. */
#include <gtest/gtest.h>
#include "../../kernel/workqueue_calc.h"
#include <string>

using namespace kovra;

namespace {

TEST(WorkqueueCalc, ColoursWrapAfterFourteen)
{
	EXPECT_EQ(WORK_NR_COLORS, 15);
	EXPECT_EQ(work_next_color(0), 1);
	EXPECT_EQ(work_next_color(13), 14);
	EXPECT_EQ(work_next_color(14), 0);
}

/* The flusher bookkeeping of flush_workqueue: from an idle workqueue,
 * every flusher that has to wait takes the current work colour, which then
 * advances; the fifteenth finds no colour and overflows until the first
 * flush ends. */
TEST(WorkqueueCalc, FifteenthFlusherOverflows)
{
	int work_color = 0, flush_color = 0;
	int taken[14];

	for (int i = 0; i < 14; i++) {
		ASSERT_FALSE(wq_colors_full(work_color, flush_color)) << "flusher " << i;
		taken[i] = work_color;
		work_color = work_next_color(work_color);
	}
	for (int i = 0; i < 14; i++)
		EXPECT_EQ(taken[i], i);
	EXPECT_EQ(work_color, 14);
	EXPECT_TRUE(wq_colors_full(work_color, flush_color));

	/* The first flush ends: its colour is free again, and the overflowed
	 * flusher gets the current work colour. */
	flush_color = work_next_color(flush_color);
	EXPECT_FALSE(wq_colors_full(work_color, flush_color));
	EXPECT_EQ(work_color, 14);
	work_color = work_next_color(work_color);
	EXPECT_EQ(work_color, 0);
	EXPECT_TRUE(wq_colors_full(work_color, flush_color));
}

TEST(WorkqueueCalc, MaxActiveLimits)
{
	const struct {
		unsigned int flags, cpus;
		int requested, limit, clamped;
	} cases[] = {
		{ 0, 4, 1000, 512, 512 },		/* bound: 512 whatever the CPUs */
		{ 0, 300, 1000, 512, 512 },
		{ WQ_UNBOUND, 4, 1000, 512, 512 },	/* unbound: at least 512 */
		{ WQ_UNBOUND, 300, 1000, 1200, 1000 },	/* 4 per CPU above that */
		{ WQ_UNBOUND, 128, 513, 512, 512 },
		{ WQ_UNBOUND, 129, 513, 516, 513 },
		{ 0, 1, -5, 512, 1 },
		{ 0, 1, 1, 512, 1 },
		{ 0, 1, WQ_DFL_ACTIVE, 512, 256 },
	};
	for (auto &c : cases) {
		int lim = wq_max_active_limit(c.flags, c.cpus);

		EXPECT_EQ(lim, c.limit) << c.flags << "/" << c.cpus;
		EXPECT_EQ(wq_clamp_active(c.requested, lim), c.clamped) << c.requested;
	}
}

TEST(WorkqueueCalc, IdleWorkersTrimmed)
{
	const struct {
		int nr_idle, nr_busy;
		bool managing, too_many;
	} cases[] = {
		{ 10, 30, false, true },	/* (10 - 2) * 4 = 32 >= 30 */
		{ 9, 30, false, false },	/* 28 < 30 */
		{ 10, 30, true, true },		/* the manager counts as idle */
		{ 2, 0, false, false },		/* two idle workers are always kept */
		{ 3, 4, false, true },
		{ 3, 5, false, false },
	};
	for (auto &c : cases) {
		/* A managing worker is one of the workers but not on the idle list. */
		int nr_workers = c.nr_idle + c.nr_busy;

		EXPECT_EQ(wq_too_many_workers(c.managing ? c.nr_idle - 1 : c.nr_idle, nr_workers,
					      c.managing),
			  c.too_many)
			<< c.nr_idle << " idle, " << c.nr_busy << " busy";
	}
}

TEST(WorkqueueCalc, WorkerNames)
{
	const struct {
		int cpu, pool_id, worker_id;
		bool highpri;
		const char *name;
	} cases[] = {
		{ 3, 7, 0, true, "3:0H" },
		{ 3, 6, 1, false, "3:1" },
		{ -1, 12, 5, false, "u12:5" },
		{ -1, 16, 2, true, "u16:2" },	/* unbound names carry no H */
		{ 511, 1023, 99999, true, "511:99999H" },
	};
	for (auto &c : cases) {
		char buf[16];

		wq_worker_name(buf, sizeof(buf), c.cpu, c.pool_id, c.worker_id, c.highpri);
		EXPECT_STREQ(buf, c.name);
		EXPECT_LE(std::string("kworker/").size() + strlen(buf), 19u);
	}
	/* A name that does not fit is cut, never overrun. */
	char small[6];
	wq_worker_name(small, sizeof(small), 123, 0, 4567, true);
	EXPECT_STREQ(small, "123:4");
}

TEST(WorkqueueCalc, HashBuckets)
{
	/* The busy hash takes the top bits of the address times the 64-bit
	 * golden-ratio constant. */
	EXPECT_EQ(wq_busy_hash((void *)0x1000, 6),
		  (unsigned int)((0x1000ULL * 0x61C8864680B583EBULL) >> 58));
	for (unsigned long a = 0; a < 1 << 16; a += 64)
		ASSERT_LT(wq_busy_hash((void *)(0xffff888000000000UL + a), 6), 64u);
	EXPECT_EQ(wq_attrs_bucket(1, 6), 0x61C88647U >> 26);
	EXPECT_EQ(wq_attrs_bucket(0, 6), 0u);
	EXPECT_LT(wq_attrs_bucket(0xffffffffU, 6), 64u);
}

} // namespace
