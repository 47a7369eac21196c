/* Memory pools over an element allocator the tests can make fail: the
 * reserve covers failures and is refilled by frees, sleeping callers wait
 * for an element, resizing frees or refills the reserve. */
#include <gtest/gtest.h>
#include <set>
#include <pools_env.h>
#include <pools_pages.h>
#include <kovra/mempool.h>
#include <kovra/mm_types.h>
#include <kovra/jiffies.h>
#include <kovra/wait.h>
#include <stdlib.h>

using namespace kovra;

namespace {

/* The element allocator: counts, flags seen, and a switch to fail. */
struct test_alloc {
	bool fail;
	int allocs;
	int frees;
	std::vector<gfp_t> gfp;
	std::set<void *> live;
};

void *t_alloc(gfp_t gfp, void *data)
{
	auto *a = (test_alloc *)data;

	a->gfp.push_back(gfp);
	if (a->fail)
		return nullptr;
	void *p = ::malloc(16);
	a->allocs++;
	a->live.insert(p);
	return p;
}

void t_free(void *element, void *data)
{
	auto *a = (test_alloc *)data;

	ASSERT_EQ(a->live.erase(element), 1u) << "freed an element that was not allocated";
	a->frees++;
	::free(element);
}

/* Fails after a given number of successes. */
struct test_alloc_after : test_alloc {
	int left;
};

void *t_alloc_after(gfp_t gfp, void *data)
{
	auto *a = (test_alloc_after *)data;

	a->fail = a->left-- <= 0;
	return t_alloc(gfp, data);
}

const gfp_t POOL_EXTRA = __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;

class Mempool : public ::testing::Test {
protected:
	void SetUp() override { pools_host_reset(); }
	void TearDown() override { EXPECT_TRUE(a.live.empty()) << "elements leaked"; }

	mempool_t *create(int min_nr)
	{
		return mempool_create(min_nr, t_alloc, t_free, &a);
	}

	test_alloc a{};
};

TEST_F(Mempool, CreationFillsTheReserve)
{
	mempool_t *pool = create(3);

	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pool->min_nr, 3);
	EXPECT_EQ(pool->curr_nr, 3);
	EXPECT_EQ(a.allocs, 3);
	for (gfp_t g : a.gfp)
		EXPECT_EQ(g, GFP_KERNEL);
	mempool_destroy(pool);
	EXPECT_EQ(a.frees, 3);
}

TEST_F(Mempool, CreationFailsWhenTheReserveCannotBeFilled)
{
	a.fail = true;
	EXPECT_EQ(create(2), nullptr);

	/* Partly filled: what was allocated goes back. */
	test_alloc_after b{};
	b.left = 1;
	EXPECT_EQ(mempool_create(3, t_alloc_after, t_free, &b), nullptr);
	EXPECT_EQ(b.allocs, 1);
	EXPECT_EQ(b.frees, 1);
	EXPECT_TRUE(b.live.empty());
}

TEST_F(Mempool, AllocatorFirstReserveOnlyOnFailure)
{
	mempool_t *pool = create(2);
	void *e = mempool_alloc(pool, GFP_ATOMIC);

	ASSERT_NE(e, nullptr);
	EXPECT_EQ(pool->curr_nr, 2) << "the reserve was used while the allocator worked";
	/* A free with a full reserve goes to the allocator. */
	mempool_free(e, pool);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(a.frees, 1);
	mempool_destroy(pool);
}

TEST_F(Mempool, ReserveCoversFailuresAndNonSleepingCallersGetNull)
{
	mempool_t *pool = create(2);
	void *r0 = pool->elements[0], *r1 = pool->elements[1];

	a.fail = true;
	void *e1 = mempool_alloc(pool, GFP_ATOMIC);
	void *e2 = mempool_alloc(pool, GFP_NOWAIT);
	EXPECT_EQ(e1, r1) << "the reserve is a stack";
	EXPECT_EQ(e2, r0);
	EXPECT_EQ(pool->curr_nr, 0);

	a.gfp.clear();
	EXPECT_EQ(mempool_alloc(pool, GFP_ATOMIC), nullptr);
	EXPECT_TRUE(pools_host.sleeps.empty());
	/* Without reclaim or I/O to drop, the allocator is asked once. */
	ASSERT_EQ(a.gfp.size(), 1u);
	EXPECT_EQ(a.gfp[0], GFP_ATOMIC | POOL_EXTRA);

	/* Frees refill the reserve before anything goes to the allocator. */
	mempool_free(e1, pool);
	EXPECT_EQ(pool->curr_nr, 1);
	EXPECT_EQ(pools_host.wakeups, 1);
	mempool_free(e2, pool);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(a.frees, 0);
	mempool_destroy(pool);
	EXPECT_EQ(a.frees, 2);
}

TEST_F(Mempool, SleepingCallerTriesReducedThenFullFlagsThenWaitsForAFree)
{
	mempool_t *pool = create(2);

	a.fail = true;
	void *e1 = mempool_alloc(pool, GFP_KERNEL);
	void *e2 = mempool_alloc(pool, GFP_KERNEL);
	ASSERT_TRUE(e1 && e2);
	a.gfp.clear();

	bool queued = false;
	pools_host.sleep_hook = [&] {
		/* Another task returns an element while this one sleeps. */
		queued = waitqueue_active(&pool->wait);
		mempool_free(e2, pool);
		pools_host.sleep_hook = nullptr;
	};
	void *e3 = mempool_alloc(pool, GFP_KERNEL);

	EXPECT_EQ(e3, e2);
	EXPECT_TRUE(queued) << "the sleeper was not on the pool's wait queue";
	EXPECT_FALSE(waitqueue_active(&pool->wait)) << "the sleeper stayed queued";
	ASSERT_EQ(pools_host.sleeps.size(), 1u);
	EXPECT_EQ(pools_host.sleeps[0], 5 * HZ);
	EXPECT_GE(pools_host.resched_points, 1);
	/* Reduced flags, full flags, sleep, full flags again. */
	const gfp_t full = GFP_KERNEL | POOL_EXTRA;
	ASSERT_EQ(a.gfp.size(), 3u);
	EXPECT_EQ(a.gfp[0], full & ~(__GFP_DIRECT_RECLAIM | __GFP_IO));
	EXPECT_EQ(a.gfp[1], full);
	EXPECT_EQ(a.gfp[2], full);

	mempool_free(e1, pool);
	mempool_free(e3, pool);
	mempool_destroy(pool);
}

TEST_F(Mempool, SleeperRetriesTheAllocatorAfterTheTimeout)
{
	mempool_t *pool = create(1);

	a.fail = true;
	void *e1 = mempool_alloc(pool, GFP_NOIO);
	int rounds = 0;
	pools_host.sleep_hook = [&] {
		if (++rounds == 3)
			a.fail = false;	/* memory came back, no element did */
	};
	void *e2 = mempool_alloc(pool, GFP_NOIO);

	ASSERT_NE(e2, nullptr);
	EXPECT_NE(e2, e1);
	EXPECT_EQ(pools_host.sleeps.size(), 3u);
	EXPECT_EQ(pool->curr_nr, 0);
	mempool_free(e2, pool);
	mempool_free(e1, pool);
	EXPECT_EQ(pool->curr_nr, 1);
	EXPECT_EQ(a.frees, 1);
	mempool_destroy(pool);
}

TEST_F(Mempool, ResizeShrinksAndGrows)
{
	mempool_t *pool = create(4);

	ASSERT_EQ(mempool_resize(pool, 2), 0);
	EXPECT_EQ(pool->min_nr, 2);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(a.frees, 2);

	/* Growing with a failing allocator: the bigger guarantee stands, the
	 * reserve stays short. */
	a.fail = true;
	ASSERT_EQ(mempool_resize(pool, 4), 0);
	EXPECT_EQ(pool->min_nr, 4);
	EXPECT_EQ(pool->curr_nr, 2);

	/* Short reserves take frees; a later grow fills up. */
	a.fail = false;
	ASSERT_EQ(mempool_resize(pool, 6), 0);
	EXPECT_EQ(pool->min_nr, 6);
	EXPECT_EQ(pool->curr_nr, 6);
	EXPECT_EQ(a.allocs, 8);

	/* The reserve survives the array swap: every element is still there. */
	a.fail = true;
	std::set<void *> got;
	for (int i = 0; i < 6; i++)
		got.insert(mempool_alloc(pool, GFP_ATOMIC));
	EXPECT_EQ(got.size(), 6u);
	EXPECT_EQ(got.count(nullptr), 0u);
	for (void *e : got)
		mempool_free(e, pool);
	mempool_destroy(pool);
	EXPECT_EQ(a.frees, 8);
}

TEST_F(Mempool, ResizeToNothingIsFatal)
{
	mempool_t *pool = create(1);

	EXPECT_DEATH((void)mempool_resize(pool, 0), "kernel BUG");
	mempool_destroy(pool);
}

TEST_F(Mempool, NullPoolAndNullElementAreIgnored)
{
	mempool_t *pool = create(1);

	mempool_destroy(nullptr);
	mempool_free(nullptr, pool);
	EXPECT_EQ(pool->curr_nr, 1);
	EXPECT_EQ(a.frees, 0);
	mempool_destroy(pool);
}

TEST(MempoolBackEnds, SlabKmallocAndPages)
{
	pools_host_reset();
	struct kmem_cache cache = { 48, 0, 0 };
	mempool_t *pool = mempool_create(2, mempool_alloc_slab, mempool_free_slab, &cache);

	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(cache.allocs, 2);
	void *e = mempool_alloc(pool, GFP_KERNEL);
	EXPECT_EQ(cache.allocs, 3);
	mempool_free(e, pool);
	mempool_destroy(pool);
	EXPECT_EQ(cache.frees, 3);

	pool = mempool_create(1, mempool_kmalloc, mempool_kfree, (void *)(size_t)100);
	ASSERT_NE(pool, nullptr);
	char *k = (char *)mempool_alloc(pool, GFP_KERNEL);
	k[99] = 1;	/* the whole size is usable */
	mempool_free(k, pool);
	mempool_destroy(pool);

	fake_pages_reset();
	pool = mempool_create(1, mempool_alloc_pages, mempool_free_pages, (void *)2UL);
	ASSERT_NE(pool, nullptr);
	ASSERT_EQ(fake_pages.requests.size(), 1u);
	EXPECT_EQ(fake_pages.requests[0].second, 2u);
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES - 4);
	mempool_destroy(pool);
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES);
}

} // namespace
