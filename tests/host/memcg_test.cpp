/* Memory groups: page counters on a three-level tree, the parser of
 * limit texts, pressure levels, the boot option, the notification
 * registration line and the growth of cache-ID arrays. */
#include <gtest/gtest.h>
#include <string>
#include <kovra/page_counter.h>
#include <kovra/vmpressure.h>
#include <kovra/errno.h>
#include "../../mm/memcontrol_args.h"

using namespace kovra;

namespace kovra {
extern int host_warn_count;
}

namespace {

/* root <- mid <- leaf, limits 100, 50 and 20 pages. */
struct Tree {
	page_counter root{}, mid{}, leaf{};

	Tree()
	{
		page_counter_init(&root, nullptr);
		page_counter_init(&mid, &root);
		page_counter_init(&leaf, &mid);
		root.limit = 100;
		mid.limit = 50;
		leaf.limit = 20;
	}
	void expect_counts(long r, long m, long l)
	{
		EXPECT_EQ(root.count.read(), r);
		EXPECT_EQ(mid.count.read(), m);
		EXPECT_EQ(leaf.count.read(), l);
	}
};

TEST(PageCounter, ChargeUpToLimitPassesAndOneMoreFailsAtTheRefusingLevelOnly)
{
	Tree t;
	page_counter *fail = nullptr;

	ASSERT_TRUE(page_counter_try_charge(&t.leaf, 20, &fail));
	t.expect_counts(20, 20, 20);
	EXPECT_EQ(t.leaf.watermark, 20u);

	EXPECT_FALSE(page_counter_try_charge(&t.leaf, 1, &fail));
	EXPECT_EQ(fail, &t.leaf);
	t.expect_counts(20, 20, 20);
	EXPECT_EQ(t.leaf.failcnt, 1u);
	EXPECT_EQ(t.mid.failcnt, 0u);
	EXPECT_EQ(t.root.failcnt, 0u);
}

TEST(PageCounter, RefusalHigherUpLeavesEveryLevelAsItWas)
{
	Tree t;
	page_counter *fail = nullptr;
	page_counter sibling{};

	page_counter_init(&sibling, &t.mid);
	ASSERT_TRUE(page_counter_try_charge(&sibling, 45, &fail));
	ASSERT_TRUE(page_counter_try_charge(&t.leaf, 5, &fail));

	/* The leaf has room, the middle level does not. */
	EXPECT_FALSE(page_counter_try_charge(&t.leaf, 1, &fail));
	EXPECT_EQ(fail, &t.mid);
	t.expect_counts(50, 50, 5);
	EXPECT_EQ(t.mid.failcnt, 1u);
	EXPECT_EQ(t.leaf.failcnt, 0u);
	/* The leaf's maximum saw the charge in flight: a statistic only. */
	EXPECT_EQ(t.leaf.watermark, 6u);

	t.root.limit = 50;
	EXPECT_FALSE(page_counter_try_charge(&t.leaf, 1, &fail));
	EXPECT_EQ(fail, &t.mid);
}

TEST(PageCounter, UnconditionalChargeGoesOverTheLimitAndUnchargeWalksUp)
{
	Tree t;

	page_counter_charge(&t.leaf, 30);
	t.expect_counts(30, 30, 30);
	EXPECT_EQ(t.leaf.watermark, 30u);
	page_counter_uncharge(&t.leaf, 30);
	t.expect_counts(0, 0, 0);
	EXPECT_EQ(t.root.watermark, 30u);
}

TEST(PageCounter, LimitBelowUsageIsBusyAndEqualIsAllowed)
{
	Tree t;

	page_counter_charge(&t.leaf, 10);
	EXPECT_EQ(page_counter_limit(&t.leaf, 9), -EBUSY);
	EXPECT_EQ(t.leaf.limit, 20u);
	EXPECT_EQ(page_counter_limit(&t.leaf, 10), 0);
	EXPECT_EQ(t.leaf.limit, 10u);
}

TEST(PageCounter, OverUnchargeStaysNegativeAndWarnsOnce)
{
	page_counter c{};
	int warned = host_warn_count;

	page_counter_init(&c, nullptr);
	page_counter_uncharge(&c, 2);
	EXPECT_EQ(c.count.read(), -2);
	page_counter_cancel(&c, 1);
	EXPECT_EQ(c.count.read(), -3);
	EXPECT_EQ(host_warn_count, warned + 1);
}

struct ParseCase {
	const char *text;
	const char *keyword;
	int ret;
	unsigned long pages;
};

TEST(PageCounter, Memparse)
{
	const ParseCase cases[] = {
		{ "max", "max", 0, PAGE_COUNTER_UNLIMITED },
		{ "-1", "-1", 0, PAGE_COUNTER_UNLIMITED },
		{ "1G", "max", 0, 262144 },
		{ "100M", "max", 0, 25600 },
		{ "4095", "max", 0, 0 },
		{ "4097", "max", 0, 1 },
		{ "0x2000", "max", 0, 2 },
		{ "12abc", "max", -EINVAL, 77 },
		{ "1Gb", "max", -EINVAL, 77 },
		{ "max", "-1", -EINVAL, 77 },
		{ "9E", "max", 0, PAGE_COUNTER_UNLIMITED },
		{ "9223372036854775807", "max", 0, PAGE_COUNTER_UNLIMITED },
	};
	for (const ParseCase &c : cases) {
		unsigned long pages = 77;

		EXPECT_EQ(page_counter_memparse(c.text, c.keyword, &pages), c.ret) << c.text;
		EXPECT_EQ(pages, c.pages) << c.text;
	}
	/* The unlimited count in bytes, as the legacy files show it. */
	EXPECT_EQ(PAGE_COUNTER_UNLIMITED * 4096, 9223372036854771712UL);
}

struct PressureCase {
	unsigned long scanned, reclaimed, pressure;
	int level;
};

TEST(Vmpressure, PressureAndLevel)
{
	const PressureCase cases[] = {
		{ 512, 0, 100, VMPRESSURE_CRITICAL },
		{ 512, 512, 0, VMPRESSURE_LOW },
		{ 512, 256, 50, VMPRESSURE_LOW },
		{ 512, 100, 80, VMPRESSURE_MEDIUM },
		{ 512, 25, 95, VMPRESSURE_CRITICAL },
		{ 512, 26, 94, VMPRESSURE_MEDIUM },
		{ 512, 204, 60, VMPRESSURE_MEDIUM },
		{ 512, 205, 59, VMPRESSURE_LOW },
		/* Slab freed beside the scan: no pressure, not a wrap-around. */
		{ 512, 600, 0, VMPRESSURE_LOW },
	};
	for (const PressureCase &c : cases) {
		unsigned long p = vmpressure_calc_pressure(c.scanned, c.reclaimed);

		EXPECT_EQ(p, c.pressure) << c.scanned << "/" << c.reclaimed;
		EXPECT_EQ(vmpressure_level(p), c.level) << c.scanned << "/" << c.reclaimed;
	}
}

TEST(MemcgArgs, BootOptionSetsBothFlagsAcrossAnEmptyItem)
{
	char text[] = "nosocket,,nokmem,bogus";

	cgroup_memory_nosocket = cgroup_memory_nokmem = false;
	EXPECT_EQ(cgroup_memory(text), 0);
	EXPECT_TRUE(cgroup_memory_nosocket);
	EXPECT_TRUE(cgroup_memory_nokmem);

	char only[] = "nokmem";
	cgroup_memory_nosocket = cgroup_memory_nokmem = false;
	EXPECT_EQ(cgroup_memory(only), 0);
	EXPECT_FALSE(cgroup_memory_nosocket);
	EXPECT_TRUE(cgroup_memory_nokmem);
}

struct EventLineCase {
	const char *line;
	int ret;
	unsigned int efd, cfd;
	const char *args;
};

TEST(MemcgArgs, EventControlLine)
{
	const EventLineCase cases[] = {
		{ "3 4 8M", 0, 3, 4, "8M" },
		{ "3 4", 0, 3, 4, "" },
		{ "12 5 critical", 0, 12, 5, "critical" },
		{ "3 4 a b", 0, 3, 4, "a b" },
		{ "3", -EINVAL, 0, 0, nullptr },
		{ "3,4 x", -EINVAL, 0, 0, nullptr },
		{ "3 4x", -EINVAL, 0, 0, nullptr },
	};
	for (const EventLineCase &c : cases) {
		std::string buf = c.line;
		unsigned int efd = 0, cfd = 0;
		char *args = nullptr;

		EXPECT_EQ(memcg_parse_event_control(buf.data(), &efd, &cfd, &args), c.ret) << c.line;
		if (c.ret)
			continue;
		EXPECT_EQ(efd, c.efd) << c.line;
		EXPECT_EQ(cfd, c.cfd) << c.line;
		EXPECT_STREQ(args, c.args) << c.line;
	}
}

TEST(MemcgArgs, CacheIdArraysGrowByDoublingWithinBounds)
{
	EXPECT_EQ(memcg_cache_id_array_size(0), 4);
	EXPECT_EQ(memcg_cache_id_array_size(4), 10);
	EXPECT_EQ(memcg_cache_id_array_size(40000), 65535);
}

} // namespace
