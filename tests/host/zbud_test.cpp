/* The two-buddy allocator: which sizes fit, where objects go (best fit,
 * first and last buddy, the unbuddied list by free chunks), pages freed
 * when empty, and eviction from the LRU tail that moves on past a page
 * whose callback fails; and the zpool registry that keeps a driver with
 * pools registered. */
#include <gtest/gtest.h>
#include <vector>
#include <zbud_env.h>
#include <kovra/zbud.h>
#include <kovra/zpool.h>
#include <kovra/gfp.h>
#include <kovra/errno.h>

using namespace kovra;

namespace {

unsigned long page_of(unsigned long handle) { return handle & ~(ZBUD_PAGE_SIZE - 1); }

/* The page whose header starts the unbuddied list i, or 0. */
unsigned long unbuddied_page(struct zbud_pool *pool, unsigned int i)
{
	if (list_empty(&pool->unbuddied[i]))
		return 0;
	return (unsigned long)list_first_entry(&pool->unbuddied[i], struct zbud_header, buddy);
}

struct ZbudTest : ::testing::Test {
	struct zbud_pool *pool = nullptr;
	long pages_before = host_pages_in_use;

	void SetUp() override { pool = zbud_create_pool(GFP_KERNEL, nullptr); }
	void TearDown() override
	{
		EXPECT_EQ(zbud_get_pool_size(pool), 0u) << "objects left in the pool";
		zbud_destroy_pool(pool);
		EXPECT_EQ(host_pages_in_use, pages_before);
	}
	unsigned long alloc(size_t size)
	{
		unsigned long handle = 0;
		EXPECT_EQ(zbud_alloc(pool, size, GFP_KERNEL, &handle), 0) << size;
		return handle;
	}
};

TEST_F(ZbudTest, SizeLimits)
{
	struct {
		size_t size;
		gfp_t gfp;
		int want;
	} cases[] = {
		{ 3968, GFP_KERNEL, 0 },		/* 62 chunks: the largest */
		{ 3969, GFP_KERNEL, -ENOSPC },
		{ 0, GFP_KERNEL, -EINVAL },
		{ 64, GFP_KERNEL | __GFP_HIGHMEM, -EINVAL },
	};
	for (auto &c : cases) {
		unsigned long handle = 0;
		int ret = zbud_alloc(pool, c.size, c.gfp, &handle);

		EXPECT_EQ(ret, c.want) << c.size;
		if (ret == 0) {
			/* Alone on its page, as the first buddy. */
			EXPECT_EQ(handle - page_of(handle), ZBUD_HEADER_SPACE);
			EXPECT_EQ(unbuddied_page(pool, 63 - 62), page_of(handle));
			zbud_free(pool, handle);
		}
	}
}

TEST_F(ZbudTest, BuddiesShareAPageOnlyWhenBothFit)
{
	/* 32 + 32 chunks exceed the 63 a page holds. */
	unsigned long a = alloc(2000), b = alloc(2000);

	EXPECT_NE(page_of(a), page_of(b));
	EXPECT_EQ(zbud_get_pool_size(pool), 2u);
	EXPECT_EQ(host_pages_in_use, pages_before + 2);

	/* 31 chunks fit beside 32, packed against the page's end. */
	unsigned long c = alloc(1984);
	EXPECT_EQ(zbud_get_pool_size(pool), 2u);
	EXPECT_TRUE(page_of(c) == page_of(a) || page_of(c) == page_of(b));
	EXPECT_EQ(c, page_of(c) + ZBUD_PAGE_SIZE - 31 * ZBUD_CHUNK);
	struct zbud_header *full = (struct zbud_header *)page_of(c);
	EXPECT_EQ(pool->buddied.next, &full->buddy);

	/* Freeing the first object files the page by the room left: 63 - 31. */
	unsigned long first = page_of(a) == page_of(c) ? a : b;
	unsigned long other = first == a ? b : a;
	zbud_free(pool, first);
	EXPECT_TRUE(list_empty(&pool->buddied));
	EXPECT_EQ(unbuddied_page(pool, 63 - 31), page_of(c));
	EXPECT_EQ(zbud_get_pool_size(pool), 2u);

	/* 32 chunks fit only there (the other page has 31 free), and go to
	 * the free first slot. */
	unsigned long d = alloc(2048);
	EXPECT_EQ(d, page_of(c) + ZBUD_HEADER_SPACE);

	zbud_free(pool, c);
	zbud_free(pool, d);
	zbud_free(pool, other);
}

TEST_F(ZbudTest, BestFitTakesTheFullestPageThatFits)
{
	unsigned long big = alloc(3000);	/* 47 chunks: 16 left */
	unsigned long mid = alloc(2000);	/* 32 chunks: 31 left */
	unsigned long small = alloc(900);	/* 15 chunks: fits beside both */

	EXPECT_EQ(page_of(small), page_of(big));
	zbud_free(pool, small);
	zbud_free(pool, mid);
	zbud_free(pool, big);
}

/* Eviction records the handles it is asked for; the handles in fail are
 * refused, every other one is freed as a real user would. */
std::vector<unsigned long> evicted;
std::vector<unsigned long> refuse;

int record_evict(struct zbud_pool *pool, unsigned long handle)
{
	evicted.push_back(handle);
	for (unsigned long h : refuse)
		if (h == handle)
			return -EBUSY;
	zbud_free(pool, handle);
	return 0;
}

const struct zbud_ops record_ops = { record_evict };

TEST_F(ZbudTest, EvictionMovesOnPastAFailedPage)
{
	unsigned long old1, old2, new1;

	EXPECT_EQ(zbud_reclaim_page(pool, 8), -EINVAL) << "no eviction callback";
	pool->ops = &record_ops;
	EXPECT_EQ(zbud_reclaim_page(pool, 8), -EINVAL) << "nothing on the LRU";

	old1 = alloc(2000);
	old2 = alloc(1900);	/* beside old1: the LRU's tail page has two */
	new1 = alloc(2500);	/* a page of its own, at the LRU's front */
	ASSERT_EQ(page_of(old1), page_of(old2));
	ASSERT_NE(page_of(new1), page_of(old1));
	EXPECT_EQ(zbud_reclaim_page(pool, 0), -EINVAL);

	/* The tail page's first object refuses: its last is not asked, and
	 * the next page from the tail goes. */
	evicted.clear();
	refuse = { old1 };
	EXPECT_EQ(zbud_reclaim_page(pool, 8), 0);
	EXPECT_EQ(evicted, (std::vector<unsigned long>{ old1, new1 }));
	EXPECT_EQ(zbud_get_pool_size(pool), 1u);

	/* The refused page went back to the LRU's front, both objects kept;
	 * with every try refused the result is -EAGAIN. */
	evicted.clear();
	EXPECT_EQ(zbud_reclaim_page(pool, 3), -EAGAIN);
	EXPECT_EQ(evicted, (std::vector<unsigned long>{ old1, old1, old1 }));
	EXPECT_EQ(pool->buddied.next, &((struct zbud_header *)page_of(old1))->buddy);

	refuse.clear();
	evicted.clear();
	EXPECT_EQ(zbud_reclaim_page(pool, 1), 0);
	EXPECT_EQ(evicted, (std::vector<unsigned long>{ old1, old2 }));
	EXPECT_EQ(zbud_get_pool_size(pool), 0u);
	pool->ops = nullptr;
}

/* ------------------------------------------------ zpool */

int fake_pools;
void *fake_create(const char *name, gfp_t gfp, const struct zpool_ops *ops, struct zpool *zpool)
{
	fake_pools++;
	return &fake_pools;
}
void fake_destroy(void *pool) { fake_pools--; }
u64 fake_total(void *pool) { return 3 * 4096; }

char fake_type[] = "kst-fake";

TEST(Zpool, DriverWithPoolsStaysRegistered)
{
	struct zpool_driver driver = {};

	driver.type = fake_type;
	driver.create = fake_create;
	driver.destroy = fake_destroy;
	driver.total_size = fake_total;
	zpool_register_driver(&driver);
	EXPECT_TRUE(zpool_has_pool(fake_type));

	struct zpool *zp = zpool_create_pool("kst-fake", "kst0", GFP_KERNEL, nullptr);
	ASSERT_NE(zp, nullptr);
	EXPECT_EQ(fake_pools, 1);
	EXPECT_STREQ(zpool_get_type(zp), "kst-fake");
	EXPECT_EQ(zpool_get_total_size(zp), 3u * 4096);
	EXPECT_EQ(driver.refcount.read(), 1);
	EXPECT_EQ(zpool_unregister_driver(&driver), -EBUSY);

	zpool_destroy_pool(zp);
	EXPECT_EQ(fake_pools, 0);
	EXPECT_EQ(driver.refcount.read(), 0);
	EXPECT_EQ(zpool_unregister_driver(&driver), 0);

	/* Gone: no pool of that type, and the request is logged. */
	host_log.clear();
	char none[] = "kst-fake";
	EXPECT_FALSE(zpool_has_pool(none));
	EXPECT_EQ(zpool_create_pool("kst-fake", "kst1", GFP_KERNEL, nullptr), nullptr);
	EXPECT_NE(host_log.find("zpool: no driver for type kst-fake"), std::string::npos) << host_log;
}

} // namespace
