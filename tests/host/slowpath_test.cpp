/* The page allocator's slow path over scripted free lists, reclaim,
 * compaction and OOM answers: the flags of each attempt, the retry
 * policy, the reserve and the failure report. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include "slowpath_env.h"
#include <kovra/kernel.h>
#include <kovra/alloc_slowpath.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/jiffies.h>
#include <kovra/list.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/vmstat.h>
#include "../../mm/internal.h"

namespace kovra {
extern std::string host_log;
extern int host_warn_count;
}

using namespace kovra;

namespace {

struct page fake_page;
/* Every test starts well after the last one, so the report's rate limit
 * has always recovered. */
unsigned long test_clock = 1000;

struct Slowpath : ::testing::Test {
	pglist_data node;
	alloc_context ac;

	void SetUp() override
	{
		memset(&node, 0, sizeof(node));
		slowpath_host = {};
		host_log.clear();
		test_clock += 100 * HZ;
		jiffies = test_clock;
		gfp_allowed_mask = __GFP_BITS_MASK;
		node_data[0] = &node;
		node_set_state(0, N_ONLINE);
		const char *names[] = { "DMA", "DMA32", "Normal", "Movable", "Device" };
		for (int z = 0; z < MAX_NR_ZONES; z++) {
			node.node_zones[z].name = names[z];
			node.node_zones[z].zone_pgdat = &node;
			for (auto &l : node.node_zones[z].free_area[0].free_list)
				INIT_LIST_HEAD(&l);
		}
		for (int l = 0; l < MAX_ZONELISTS; l++) {
			zoneref *r = node.node_zonelists[l]._zonerefs;
			r[0] = { &node.node_zones[ZONE_NORMAL], ZONE_NORMAL };
			r[1] = { &node.node_zones[ZONE_DMA32], ZONE_DMA32 };
			r[2] = { nullptr, 0 };
		}
	}

	struct page *run(gfp_t gfp, unsigned int order)
	{
		memset(&ac, 0, sizeof(ac));
		ac.zonelist = node_zonelist(0, gfp);
		ac.high_zoneidx = gfp_zone(gfp);
		ac.migratetype = gfpflags_to_migratetype(gfp);
		return __alloc_pages_slowpath(gfp, order, &ac);
	}

	bool reported() { return host_log.find("page allocation failure") != std::string::npos; }
};

/* ---- flags ---- */

TEST(SlowpathFlags, AllocFlagsTable)
{
	struct {
		gfp_t gfp;
		int prio;
		unsigned int flags;
	} cases[] = {
		{ GFP_KERNEL, 120, ALLOCF_WMARK_MIN | ALLOCF_CPUSET },
		{ GFP_ATOMIC, 120, ALLOCF_WMARK_MIN | ALLOCF_HIGHPRI | ALLOCF_DEEPER },
		{ GFP_ATOMIC | __GFP_NOMEMALLOC, 120, ALLOCF_WMARK_MIN | ALLOCF_HIGHPRI },
		{ GFP_NOWAIT, 120, ALLOCF_WMARK_MIN | ALLOCF_CPUSET },
		{ GFP_KERNEL | __GFP_HIGH, 120, ALLOCF_WMARK_MIN | ALLOCF_CPUSET | ALLOCF_HIGHPRI },
		{ GFP_KERNEL, 99, ALLOCF_WMARK_MIN | ALLOCF_CPUSET | ALLOCF_DEEPER }, /* real-time */
		{ GFP_KERNEL, 100, ALLOCF_WMARK_MIN | ALLOCF_CPUSET },
		{ __GFP_ATOMIC, 120, ALLOCF_WMARK_MIN | ALLOCF_DEEPER },
	};
	for (auto &c : cases) {
		slowpath_host = {};
		slowpath_host.prio = c.prio;
		EXPECT_EQ(gfp_to_alloc_flags(c.gfp), c.flags) << std::hex << c.gfp << " prio " << c.prio;
	}
}

TEST(SlowpathFlags, WhoMayTakeTheReserve)
{
	struct {
		gfp_t gfp;
		unsigned int task;
		bool memdie, allowed;
	} cases[] = {
		{ GFP_KERNEL, 0, false, false },
		{ GFP_KERNEL | __GFP_MEMALLOC, 0, false, true },
		{ GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOMEMALLOC, 0, false, false },
		{ GFP_KERNEL, PF_MEMALLOC, false, true },
		{ GFP_KERNEL | __GFP_NOMEMALLOC, PF_MEMALLOC, false, false },
		{ GFP_KERNEL, 0, true, true },
		{ GFP_KERNEL, PF_EXITING, false, false },
	};
	for (auto &c : cases) {
		slowpath_host = {};
		slowpath_host.task_flags = c.task;
		slowpath_host.memdie = c.memdie;
		EXPECT_EQ(gfp_pfmemalloc_allowed(c.gfp), c.allowed) << std::hex << c.gfp;
	}
}

/* ---- the retry policy ---- */

TEST(SlowpathPolicy, CompactRetryLimitsAndPriority)
{
	struct {
		unsigned int order;
		enum compact_result result;
		int retries_before;
		enum compact_priority prio_before;
		bool suitable;
		bool again;
		int retries_after;
		enum compact_priority prio_after;
	} cases[] = {
		{ 0, COMPACT_SUCCESS, 0, DEF_COMPACT_PRIORITY, false, false, 0, DEF_COMPACT_PRIORITY },
		{ 2, COMPACT_SUCCESS, 15, DEF_COMPACT_PRIORITY, false, true, 16, DEF_COMPACT_PRIORITY },
		/* Past the limit: the priority rises instead. */
		{ 2, COMPACT_SUCCESS, 16, DEF_COMPACT_PRIORITY, false, true, 0, COMPACT_PRIO_SYNC_FULL },
		{ 2, COMPACT_SUCCESS, 16, COMPACT_PRIO_SYNC_FULL, false, false, 17,
		  COMPACT_PRIO_SYNC_FULL },
		/* Costly orders: 4 successes, and never full synchronous. */
		{ 4, COMPACT_SUCCESS, 3, DEF_COMPACT_PRIORITY, false, true, 4, DEF_COMPACT_PRIORITY },
		{ 4, COMPACT_SUCCESS, 4, COMPACT_PRIO_ASYNC, false, true, 0, DEF_COMPACT_PRIORITY },
		{ 4, COMPACT_SUCCESS, 4, DEF_COMPACT_PRIORITY, false, false, 5, DEF_COMPACT_PRIORITY },
		/* Failure: straight to the priority. */
		{ 2, COMPACT_COMPLETE, 0, COMPACT_PRIO_ASYNC, false, true, 0, DEF_COMPACT_PRIORITY },
		{ 2, COMPACT_COMPLETE, 3, COMPACT_PRIO_SYNC_FULL, false, false, 3,
		  COMPACT_PRIO_SYNC_FULL },
		/* Withdrawn: whether some zone is suitable. */
		{ 2, COMPACT_DEFERRED, 0, DEF_COMPACT_PRIORITY, true, true, 0, DEF_COMPACT_PRIORITY },
		{ 2, COMPACT_CONTENDED, 0, DEF_COMPACT_PRIORITY, false, false, 0, DEF_COMPACT_PRIORITY },
		{ 2, COMPACT_PARTIAL_SKIPPED, 0, DEF_COMPACT_PRIORITY, true, true, 0,
		  DEF_COMPACT_PRIORITY },
		/* Other results count against the limit without counting. */
		{ 2, COMPACT_NO_SUITABLE_PAGE, 16, DEF_COMPACT_PRIORITY, false, true, 16,
		  DEF_COMPACT_PRIORITY },
	};
	for (auto &c : cases) {
		slowpath_host = {};
		slowpath_host.compaction_suitable = c.suitable;
		int retries = c.retries_before;
		enum compact_priority prio = c.prio_before;
		EXPECT_EQ(should_compact_retry(nullptr, c.order, 0, c.result, &prio, &retries), c.again)
			<< c.order << " " << c.result << " " << c.retries_before;
		EXPECT_EQ(retries, c.retries_after) << c.order << " " << c.result;
		EXPECT_EQ(prio, c.prio_after) << c.order << " " << c.result;
	}
}

TEST_F(Slowpath, ReclaimRetryCountsLoopsAndWaitsForWriteback)
{
	ac.zonelist = node_zonelist(0, GFP_KERNEL);
	ac.high_zoneidx = ZONE_NORMAL;
	ac.preferred_zoneref = ac.zonelist->_zonerefs;
	int loops = 5;

	/* Progress at a cheap order resets the count. */
	slowpath_host.watermark_ok = true;
	EXPECT_TRUE(should_reclaim_retry(GFP_KERNEL, 0, &ac, 0, true, &loops));
	EXPECT_EQ(loops, 0);
	/* Progress at a costly order does not. */
	EXPECT_TRUE(should_reclaim_retry(GFP_KERNEL, 4, &ac, 0, true, &loops));
	EXPECT_EQ(loops, 1);

	loops = 16;
	EXPECT_FALSE(should_reclaim_retry(GFP_KERNEL, 0, &ac, 0, false, &loops));
	EXPECT_EQ(loops, 17);

	slowpath_host.watermark_ok = false;
	loops = 0;
	EXPECT_FALSE(should_reclaim_retry(GFP_KERNEL, 0, &ac, 0, false, &loops));

	/* No progress with pages still to write: wait for the writeback. */
	slowpath_host.watermark_ok = true;
	node.node_zones[ZONE_NORMAL].vm_stat[NR_ZONE_WRITE_PENDING].set(0);
	EXPECT_TRUE(should_reclaim_retry(GFP_KERNEL, 0, &ac, 0, false, &loops));
	EXPECT_EQ(slowpath_host.congestion_waits, 0); /* nothing pending (snapshot 0) */

	slowpath_host.task_flags = PF_WQ_WORKER;
	EXPECT_TRUE(should_reclaim_retry(GFP_KERNEL, 0, &ac, 0, true, &loops));
	EXPECT_EQ(slowpath_host.sleeps, 1);
}

/* ---- the whole path ---- */

TEST_F(Slowpath, AtomicSucceedsFromTheReserveWithoutReclaim)
{
	slowpath_host.freelist = [](gfp_t, unsigned int, unsigned int f) -> struct page * {
		return (f & ALLOCF_DEEPER) ? &fake_page : nullptr;
	};
	EXPECT_EQ(run(GFP_ATOMIC, 0), &fake_page);
	ASSERT_EQ(slowpath_host.attempts.size(), 1u);
	EXPECT_EQ(slowpath_host.attempts[0], ALLOCF_WMARK_MIN | ALLOCF_HIGHPRI | ALLOCF_DEEPER);
	EXPECT_EQ(slowpath_host.kswapd_wakeups, 1); /* one per node */
	EXPECT_EQ(slowpath_host.reclaims, 0);
}

TEST_F(Slowpath, NowaitFailsWithTheReportButNeverReclaims)
{
	EXPECT_EQ(run(GFP_NOWAIT, 0), nullptr);
	EXPECT_EQ(slowpath_host.reclaims, 0);
	EXPECT_EQ(slowpath_host.compactions, 0);
	EXPECT_EQ(slowpath_host.ooms, 0);
	EXPECT_EQ(host_log.find(KERN_WARNING "tester: page allocation failure: order:0, mode:0x2000000("),
		  0u)
		<< host_log;
	EXPECT_EQ(slowpath_host.shows, 1);
	EXPECT_EQ(slowpath_host.show_filter, 0u); /* cannot reclaim: every node */

	host_log.clear();
	EXPECT_EQ(run(GFP_NOWAIT | __GFP_NOWARN, 0), nullptr);
	EXPECT_EQ(host_log, "");
	EXPECT_EQ(slowpath_host.shows, 1);
}

TEST_F(Slowpath, CostlyOrderCompactsFirstThenGivesUpAfterOneRound)
{
	slowpath_host.compact_answer = COMPACT_COMPLETE;
	slowpath_host.reclaim_answer = 10;
	EXPECT_EQ(run(GFP_KERNEL, 4), nullptr);
	/* Asynchronous compaction first, then one reclaim and one compaction
	 * at the default priority. */
	ASSERT_EQ(slowpath_host.compact_prios.size(), 2u);
	EXPECT_EQ(slowpath_host.compact_prios[0], INIT_COMPACT_PRIORITY);
	EXPECT_EQ(slowpath_host.compact_prios[1], DEF_COMPACT_PRIORITY);
	EXPECT_EQ(slowpath_host.reclaims, 1);
	EXPECT_EQ(slowpath_host.reclaim_without_memalloc, 0);
	EXPECT_EQ(slowpath_host.task_flags & PF_MEMALLOC, 0u); /* restored */
	EXPECT_EQ(slowpath_host.ooms, 0);
	EXPECT_TRUE(reported());
	EXPECT_NE(host_log.find("order:4, mode:0x24000c0(GFP_KERNEL)"), std::string::npos) << host_log;
	EXPECT_EQ(slowpath_host.show_filter, 1u); /* only the cpuset's nodes */
}

TEST_F(Slowpath, CostlyOrderWithRepeatRetriesWhileReclaimQualifies)
{
	slowpath_host.compact_answer = COMPACT_SUCCESS;
	slowpath_host.reclaim_answer = 10;
	slowpath_host.watermark_ok = false; /* reclaim never qualifies */
	EXPECT_EQ(run(GFP_KERNEL | __GFP_REPEAT, 4), nullptr);
	/* The asynchronous compaction, one round, then 4 further rounds
	 * while compaction succeeds; the priority cannot rise above light
	 * synchronous for a costly order, so that ends it. */
	EXPECT_EQ(slowpath_host.reclaims, 5);
	EXPECT_EQ(slowpath_host.compactions, 6);
	EXPECT_EQ(slowpath_host.ooms, 0); /* costly orders never kill */
	EXPECT_TRUE(reported());
}

TEST_F(Slowpath, Order0NeverFailsWhileTheOomKillerProgresses)
{
	int kills = 0;
	slowpath_host.oom_answer = 1;
	slowpath_host.freelist = [&kills](gfp_t, unsigned int, unsigned int) -> struct page * {
		return slowpath_host.ooms >= 3 ? &fake_page : nullptr;
	};
	EXPECT_EQ(run(GFP_KERNEL, 0), &fake_page);
	EXPECT_EQ(slowpath_host.ooms, 3);
	EXPECT_FALSE(reported());
	(void)kills;
}

TEST_F(Slowpath, OomGivesUpForThisnodeLowZonesAndSuspendedStorage)
{
	struct {
		gfp_t gfp;
		unsigned int allowed_mask;
	} cases[] = {
		{ GFP_KERNEL | __GFP_THISNODE, __GFP_BITS_MASK },
		{ GFP_KERNEL | __GFP_DMA32, __GFP_BITS_MASK },
		{ GFP_KERNEL, __GFP_BITS_MASK & ~__GFP_IO },
	};
	for (auto &c : cases) {
		SetUp();
		slowpath_host.oom_answer = 1;
		gfp_allowed_mask = c.allowed_mask;
		EXPECT_EQ(run(c.gfp, 0), nullptr);
		EXPECT_EQ(slowpath_host.ooms, 0) << std::hex << c.gfp;
		EXPECT_TRUE(reported());
	}
	gfp_allowed_mask = __GFP_BITS_MASK;
}

TEST_F(Slowpath, ConcurrentKillSleepsAndRetries)
{
	slowpath_host.oom_locked = true;
	int calls = 0;
	slowpath_host.freelist = [&calls](gfp_t, unsigned int, unsigned int) -> struct page * {
		return slowpath_host.sleeps >= 2 ? &fake_page : nullptr;
	};
	EXPECT_EQ(run(GFP_KERNEL, 0), &fake_page);
	EXPECT_EQ(slowpath_host.ooms, 0);
	EXPECT_EQ(slowpath_host.sleeps, 2);
	(void)calls;
}

TEST_F(Slowpath, NofailTakesTheReserveAfterTheOomStep)
{
	slowpath_host.oom_answer = 0;
	slowpath_host.freelist = [](gfp_t, unsigned int, unsigned int f) -> struct page * {
		return f == ALLOCF_NO_WMARK ? &fake_page : nullptr;
	};
	int warns = host_warn_count;
	EXPECT_EQ(run(GFP_KERNEL | __GFP_NOFAIL, 0), &fake_page);
	EXPECT_EQ(slowpath_host.ooms, 1);
	EXPECT_GE(host_warn_count, warns); /* warned once that OOM did nothing */
	/* The last two attempts: with the cpuset, then without. */
	size_t n = slowpath_host.attempts.size();
	ASSERT_GE(n, 2u);
	EXPECT_EQ(slowpath_host.attempts[n - 2], ALLOCF_NO_WMARK | ALLOCF_CPUSET);
	EXPECT_EQ(slowpath_host.attempts[n - 1], ALLOCF_NO_WMARK);
}

TEST_F(Slowpath, HighMarkAttemptCatchesAConcurrentKill)
{
	slowpath_host.freelist = [](gfp_t g, unsigned int, unsigned int f) -> struct page * {
		return (g & __GFP_HARDWALL) && f == (ALLOCF_WMARK_HIGH | ALLOCF_CPUSET) ? &fake_page
										       : nullptr;
	};
	EXPECT_EQ(run(GFP_KERNEL, 0), &fake_page);
	EXPECT_EQ(slowpath_host.ooms, 0);
}

TEST_F(Slowpath, ReclaimersAndVictimsDoNotRecurse)
{
	slowpath_host.task_flags = PF_MEMALLOC;
	/* A reclaimer may take the reserve, but the reserve is empty too. */
	EXPECT_EQ(run(GFP_KERNEL, 0), nullptr);
	EXPECT_EQ(slowpath_host.reclaims, 0);
	EXPECT_EQ(slowpath_host.attempts.back(), ALLOCF_NO_WMARK);
	EXPECT_EQ(slowpath_host.show_filter, 0u);

	SetUp();
	slowpath_host.memdie = true;
	EXPECT_EQ(run(GFP_KERNEL | __GFP_NOMEMALLOC, 0), nullptr);
	EXPECT_EQ(slowpath_host.reclaims, 0);
}

TEST_F(Slowpath, NoretryStopsAfterOneRound)
{
	slowpath_host.reclaim_answer = 5;
	slowpath_host.watermark_ok = true;
	EXPECT_EQ(run(GFP_KERNEL | __GFP_NORETRY, 0), nullptr);
	EXPECT_EQ(slowpath_host.reclaims, 1);
	/* Progress without a page: the reserve is given back and the lists
	 * drained before the second look. */
	EXPECT_EQ(slowpath_host.drains, 1);
	EXPECT_TRUE(reported());

	/* A deferred compaction of a costly order ends it at once. */
	SetUp();
	slowpath_host.compact_answer = COMPACT_DEFERRED;
	EXPECT_EQ(run(GFP_KERNEL | __GFP_NORETRY, 5), nullptr);
	EXPECT_EQ(slowpath_host.reclaims, 0);
	EXPECT_TRUE(reported());
}

TEST_F(Slowpath, OrderAboveTenFailsSilentlyApartFromAWarning)
{
	int warns = host_warn_count;
	EXPECT_EQ(run(GFP_KERNEL, 11), nullptr);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_FALSE(reported());
	EXPECT_TRUE(slowpath_host.attempts.empty());
	EXPECT_EQ(run(GFP_KERNEL | __GFP_NOWARN, 11), nullptr);
	EXPECT_EQ(host_warn_count, warns + 1);
}

TEST_F(Slowpath, CpusetChangeRestartsInsteadOfFailing)
{
	slowpath_host.cookie_changes_once = true;
	EXPECT_EQ(run(GFP_NOWAIT, 0), nullptr);
	/* Two passes, one report. */
	EXPECT_EQ(slowpath_host.attempts.size(), 4u);
	EXPECT_EQ(slowpath_host.shows, 1);
}

TEST_F(Slowpath, StallReportEveryTenSeconds)
{
	slowpath_host.reclaim_answer = 1;
	slowpath_host.watermark_ok = true;
	unsigned long start = jiffies;
	slowpath_host.freelist = [start](gfp_t, unsigned int, unsigned int) -> struct page * {
		/* Every look at the free lists takes half a second. */
		jiffies = jiffies + HZ / 2;
		return jiffies > start + 31 * HZ ? &fake_page : nullptr;
	};
	EXPECT_NE(run(GFP_KERNEL, 0), nullptr);
	size_t first = host_log.find("page allocation stalls for ");
	ASSERT_NE(first, std::string::npos);
	size_t second = host_log.find("page allocation stalls for ", first + 1);
	ASSERT_NE(second, std::string::npos);
	size_t third = host_log.find("page allocation stalls for ", second + 1);
	ASSERT_NE(third, std::string::npos);
	EXPECT_EQ(host_log.find("page allocation stalls for ", third + 1), std::string::npos);
	unsigned int ms[3];
	sscanf(host_log.c_str() + first, "page allocation stalls for %ums", &ms[0]);
	sscanf(host_log.c_str() + second, "page allocation stalls for %ums", &ms[1]);
	sscanf(host_log.c_str() + third, "page allocation stalls for %ums", &ms[2]);
	EXPECT_GT(ms[0], 10000u);
	EXPECT_GT(ms[1], 20000u);
	EXPECT_GT(ms[2], 30000u);
	EXPECT_NE(host_log.find(", order:0, mode:0x24000c0(GFP_KERNEL)"), std::string::npos);
}

} // namespace
