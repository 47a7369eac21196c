/* The special-memory pool allocator: unit rounding, the placement
 * policies, chunk lookups, misuse, and pools managed per device. */
#include <gtest/gtest.h>
#include <set>
#include <vector>
#include <kovra/genalloc.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/list.h>
#include <kovra/slab.h>
#include "../../drivers/base/base.h"

namespace kovra {
extern int host_warn_count;
void *kzalloc_node(size_t size, gfp_t flags, int node) { return kzalloc(size, flags); }
}

using namespace kovra;

namespace {

const unsigned long BASE = 0x100000;

struct Genpool : ::testing::Test {
	struct gen_pool *pool;
	void SetUp() override
	{
		host_warn_count = 0;
		pool = gen_pool_create(5, -1);	/* 32-byte units */
		ASSERT_NE(pool, nullptr);
		ASSERT_EQ(gen_pool_add_virt(pool, BASE, 0x80000000UL, 1024, -1), 0);
	}
	void TearDown() override { gen_pool_destroy(pool); }
};

TEST_F(Genpool, UnitsRoundUp)
{
	EXPECT_EQ(gen_pool_size(pool), 1024u);
	unsigned long a = gen_pool_alloc(pool, 1);
	EXPECT_EQ(a, BASE);
	EXPECT_EQ(gen_pool_avail(pool), 1024u - 32);
	unsigned long b = gen_pool_alloc(pool, 33);
	EXPECT_EQ(b, BASE + 32);
	EXPECT_EQ(gen_pool_avail(pool), 1024u - 96);
	EXPECT_EQ(gen_pool_alloc(pool, 0), 0u);
	/* more than is available: nothing */
	EXPECT_EQ(gen_pool_alloc(pool, 1024), 0u);
	gen_pool_free(pool, a, 1);
	gen_pool_free(pool, b, 33);
	EXPECT_EQ(gen_pool_avail(pool), 1024u);
	/* the whole chunk fits again */
	unsigned long all = gen_pool_alloc(pool, 1024);
	EXPECT_EQ(all, BASE);
	EXPECT_EQ(gen_pool_alloc(pool, 1), 0u);
	gen_pool_free(pool, all, 1024);
}

TEST_F(Genpool, ChunksLookupsAndPhysicalAddresses)
{
	ASSERT_EQ(gen_pool_add(pool, 0x200000, 256, -1), 0);
	EXPECT_EQ(gen_pool_size(pool), 1280u);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, BASE + 100), 0x80000064u);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, 0x200010), (unsigned long)-1 + 0x10);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, 0x300000), (unsigned long)-1);
	EXPECT_TRUE(addr_in_gen_pool(pool, BASE, 1024));
	EXPECT_FALSE(addr_in_gen_pool(pool, BASE + 1000, 100));	/* runs past the chunk */
	EXPECT_FALSE(addr_in_gen_pool(pool, 0x1fffff, 2));
	dma_addr_t dma = 0;
	/* the newest chunk is searched first */
	void *p = gen_pool_dma_alloc(pool, 64, &dma);
	EXPECT_EQ((unsigned long)p, 0x200000u);
	gen_pool_free(pool, (unsigned long)p, 64);
	gen_pool_set_algo(pool, gen_pool_first_fit, nullptr);
	EXPECT_EQ(gen_pool_dma_alloc(nullptr, 64, &dma), nullptr);
	int chunks = 0;
	gen_pool_for_each_chunk(pool, [](struct gen_pool *, struct gen_pool_chunk *, void *d) { (*(int *)d)++; }, &chunks);
	EXPECT_EQ(chunks, 2);
}

TEST_F(Genpool, PlacementPolicies)
{
	/* holes: units 0-4 free (5), 5 used, 6-7 free (2), 8 used, rest free */
	std::vector<unsigned long> used;
	for (int i = 0; i < 9; i++)
		used.push_back(gen_pool_alloc(pool, 32));
	for (int i : { 0, 1, 2, 3, 4, 6, 7 })
		gen_pool_free(pool, used[i], 32);

	gen_pool_set_algo(pool, gen_pool_best_fit, nullptr);
	EXPECT_EQ(gen_pool_alloc(pool, 64), BASE + 6 * 32);	/* the 2-unit hole */
	gen_pool_free(pool, BASE + 6 * 32, 64);

	gen_pool_set_algo(pool, nullptr, nullptr);	/* first fit */
	EXPECT_EQ(gen_pool_alloc(pool, 64), BASE);
	gen_pool_free(pool, BASE, 64);

	struct genpool_data_align al = { 128 };
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_first_fit_align, &al), BASE);
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_first_fit_align, &al), BASE + 4 * 32);
	gen_pool_free(pool, BASE, 32);
	gen_pool_free(pool, BASE + 4 * 32, 32);

	/* 3 units aligned to 4 */
	EXPECT_EQ(gen_pool_alloc_algo(pool, 96, gen_pool_first_fit_order_align, nullptr), BASE);
	EXPECT_EQ(gen_pool_alloc_algo(pool, 96, gen_pool_first_fit_order_align, nullptr), BASE + 12 * 32);
	gen_pool_free(pool, BASE, 96);
	gen_pool_free(pool, BASE + 12 * 32, 96);

	struct genpool_data_fixed fx = { 6 * 32 };
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fx), BASE + 6 * 32);
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fx), 0u);	/* taken */
	fx.offset = 8 * 32;
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fx), 0u);	/* unit 8 used */
	fx.offset = 33;
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fx), 0u);
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fx), 0u);
	EXPECT_EQ(host_warn_count, 1);	/* once */
	gen_pool_free(pool, BASE + 6 * 32, 32);
	gen_pool_free(pool, used[5], 32);
	gen_pool_free(pool, used[8], 32);
}

TEST_F(Genpool, MisuseIsFatal)
{
	unsigned long a = gen_pool_alloc(pool, 64);
	EXPECT_DEATH(gen_pool_free(pool, 0x900000, 32), "BUG");	/* no chunk */
	EXPECT_DEATH(gen_pool_free(pool, a + 64, 32), "BUG");	/* not allocated */
	EXPECT_DEATH(gen_pool_free(pool, BASE + 1000, 64), "BUG");	/* past the end */
	EXPECT_DEATH(gen_pool_destroy(pool), "BUG");	/* still in use */
	gen_pool_free(pool, a, 64);
}

TEST(GenpoolDevice, OnePoolPerNameAndDevice)
{
	struct device dev = {};
	INIT_LIST_HEAD(&dev.devres_head);
	struct gen_pool *a = devm_gen_pool_create(&dev, 3, -1, "sram");
	ASSERT_FALSE(IS_ERR_OR_NULL(a));
	EXPECT_STREQ(a->name, "sram");
	EXPECT_EQ(PTR_ERR(devm_gen_pool_create(&dev, 3, -1, "sram")), -EINVAL);
	struct gen_pool *b = devm_gen_pool_create(&dev, 3, -1, nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(b));
	EXPECT_EQ(PTR_ERR(devm_gen_pool_create(&dev, 3, -1, nullptr)), -EINVAL);
	EXPECT_EQ(gen_pool_get(&dev, "sram"), a);
	EXPECT_EQ(gen_pool_get(&dev, nullptr), b);
	EXPECT_EQ(gen_pool_get(&dev, "other"), nullptr);
	/* Detaching the driver releases every record. */
	EXPECT_EQ(devres_release_all(&dev), 2);
	EXPECT_EQ(gen_pool_get(&dev, "sram"), nullptr);
}

} // namespace
