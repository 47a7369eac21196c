/* DMA pools over coherent memory from the host heap: parameter checks,
 * block placement against boundaries, the free chain, the "pools" file,
 * error reports and device-managed pools. */
#include <gtest/gtest.h>
#include <set>
#include <pools_env.h>
#include <kovra/dmapool.h>
#include <kovra/device.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <string.h>

using namespace kovra;

namespace kovra {
extern struct device_attribute dev_attr_pools;
}

namespace {

class DmaPool : public ::testing::Test {
protected:
	void SetUp() override
	{
		pools_host_reset();
		dev.init_name = "dev0";
		dev.numa_node = -1;
		dev.coherent_dma_mask = ~0ULL;
		INIT_LIST_HEAD(&dev.dma_pools);
		spin_lock_init(&dev.devres_lock);
		INIT_LIST_HEAD(&dev.devres_head);
	}
	void TearDown() override { pools_host_release_coherent(); }

	std::string show()
	{
		char buf[4096];
		ssize_t n = dev_attr_pools.show(&dev, &dev_attr_pools, buf);

		EXPECT_GE(n, 0);
		EXPECT_LT(n, 4096);
		return std::string(buf, (size_t)n);
	}

	/* Takes every block of the pool's first page: their offsets. */
	std::vector<unsigned long> fill_first_page(struct dma_pool *pool, std::vector<void *> *blocks)
	{
		std::vector<unsigned long> offsets;
		dma_addr_t dma;
		void *first = dma_pool_alloc(pool, GFP_KERNEL, &dma);
		void *base = first;
		dma_addr_t base_dma = dma;

		EXPECT_EQ(pools_host.coherent.size(), 1u);
		base = pools_host.coherent.begin()->second;
		base_dma = pools_host.coherent.begin()->first;
		for (void *b = first; pools_host.coherent.size() == 1; b = dma_pool_alloc(pool, GFP_KERNEL, &dma)) {
			unsigned long off = (unsigned long)((char *)b - (char *)base);
			EXPECT_EQ(dma, base_dma + off) << "device and kernel addresses disagree";
			offsets.push_back(off);
			blocks->push_back(b);
		}
		return offsets;
	}

	struct device dev {};
};

struct create_case {
	size_t size, align, boundary;
	bool ok;
	size_t want_size, want_allocation, want_boundary;
};

TEST_F(DmaPool, CreationRoundsAndChecks)
{
	const create_case cases[] = {
		{ 3, 0, 0, true, 4, 4096, 4096 },
		{ 24, 16, 0, true, 32, 4096, 4096 },
		{ 24, 12, 0, false },
		{ 32, 0, 16, false },		/* boundary below the block size */
		{ 64, 8, 100, false },		/* boundary not a power of two */
		{ 0, 0, 0, false },
		{ 64, 64, 1024, true, 64, 4096, 1024 },
		{ 8192, 0, 0, true, 8192, 8192, 8192 },
		{ 100, 4, 65536, true, 100, 4096, 65536 },
	};

	for (const auto &c : cases) {
		struct dma_pool *pool = dma_pool_create("t", &dev, c.size, c.align, c.boundary);

		SCOPED_TRACE(testing::Message() << c.size << "/" << c.align << "/" << c.boundary);
		EXPECT_EQ(pool != nullptr, c.ok);
		if (!pool)
			continue;
		EXPECT_EQ(pool->size, c.want_size);
		EXPECT_EQ(pool->allocation, c.want_allocation);
		EXPECT_EQ(pool->boundary, c.want_boundary);
		dma_pool_destroy(pool);
	}
	EXPECT_TRUE(list_empty(&dev.dma_pools));
}

TEST_F(DmaPool, NameIsCopiedAndTruncated)
{
	char name[64];

	memset(name, 'n', sizeof(name) - 1);
	name[63] = 0;
	struct dma_pool *pool = dma_pool_create(name, &dev, 8, 0, 0);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(strlen(pool->name), 31u);
	dma_pool_destroy(pool);
}

struct layout_case {
	size_t size, boundary;
	std::vector<unsigned long> offsets;
};

TEST_F(DmaPool, BlocksSkipToTheBoundary)
{
	const layout_case cases[] = {
		{ 1024, 2048, { 0, 2048 } },
		{ 1000, 2048, { 0, 1000, 2048, 3048 } },
		/* A block that would end exactly at a boundary moves past it. */
		{ 1024, 0, { 0, 1024, 2048 } },
		{ 4096, 0, { 0 } },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.size << "/" << c.boundary);
		pools_host_reset();
		struct dma_pool *pool = dma_pool_create("t", &dev, c.size, 0, c.boundary);
		std::vector<void *> blocks;

		ASSERT_NE(pool, nullptr);
		EXPECT_EQ(fill_first_page(pool, &blocks), c.offsets);
		dma_pool_destroy(pool);	/* busy: reported, memory left */
	}
}

TEST_F(DmaPool, NoBlockCrossesABoundaryOrThePageEnd)
{
	const size_t sizes[] = { 4, 24, 100, 512, 1000, 3000, 4096, 5000 };
	const size_t aligns[] = { 0, 8, 64 };
	const size_t boundaries[] = { 0, 64, 256, 1024, 4096, 8192, 65536 };

	for (size_t size : sizes)
		for (size_t align : aligns)
			for (size_t boundary : boundaries) {
				pools_host_reset();
				struct dma_pool *pool = dma_pool_create("t", &dev, size, align, boundary);
				if (!pool)
					continue;
				SCOPED_TRACE(testing::Message() << size << "/" << align << "/" << boundary);
				std::vector<void *> blocks;
				auto offsets = fill_first_page(pool, &blocks);
				size_t b = pool->boundary;

				EXPECT_FALSE(offsets.empty());
				for (size_t i = 0; i < offsets.size(); i++) {
					unsigned long start = offsets[i], end = start + pool->size;
					EXPECT_LE(end, pool->allocation) << "block past the page";
					EXPECT_EQ(start / b, (end - 1) / b) << "block crosses a boundary";
					if (align)
						EXPECT_EQ(start % align, 0u);
					if (i)
						EXPECT_GE(start, offsets[i - 1] + pool->size);
				}
				for (void *blk : blocks)
					memset(blk, 0, pool->size);	/* ASan checks the extent */
				dma_pool_destroy(pool);
			}
	pools_host_reset();
}

TEST_F(DmaPool, FreedBlocksAreReusedLastFirst)
{
	struct dma_pool *pool = dma_pool_create("t", &dev, 64, 0, 0);
	dma_addr_t d1, d2, d3;
	void *b1 = dma_pool_alloc(pool, GFP_KERNEL, &d1);
	void *b2 = dma_pool_alloc(pool, GFP_KERNEL, &d2);

	EXPECT_EQ((char *)b2 - (char *)b1, 64);
	dma_pool_free(pool, b1, d1);
	void *b3 = dma_pool_alloc(pool, GFP_KERNEL, &d3);
	EXPECT_EQ(b3, b1);
	EXPECT_EQ(d3, d1);
	struct dma_page *page = list_first_entry(&pool->page_list, struct dma_page, page_list);
	EXPECT_EQ(page->in_use, 2u);
	dma_pool_free(pool, b2, d2);
	dma_pool_free(pool, b3, d3);
	EXPECT_EQ(page->in_use, 0u);

	/* Empty pages stay until the pool goes. */
	EXPECT_EQ(pools_host.coherent_frees, 0);
	dma_pool_destroy(pool);
	EXPECT_EQ(pools_host.coherent_frees, 1);
	EXPECT_TRUE(pools_host.coherent.empty());
	EXPECT_EQ(host_log, "");
}

TEST_F(DmaPool, ZeroingFlagClearsTheBlockButNotThePage)
{
	struct dma_pool *pool = dma_pool_create("t", &dev, 100, 0, 0);
	dma_addr_t d;
	unsigned char *b = (unsigned char *)dma_pool_alloc(pool, GFP_KERNEL | __GFP_ZERO, &d);

	ASSERT_NE(b, nullptr);
	ASSERT_EQ(pools_host.coherent_gfp.size(), 1u);
	EXPECT_EQ(pools_host.coherent_gfp[0], GFP_KERNEL);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(b[i], 0) << i;
	EXPECT_EQ(b[100 + 4], 0xa5) << "the next block was cleared too";
	dma_pool_free(pool, b, d);
	dma_pool_destroy(pool);
}

TEST_F(DmaPool, CoherentFailureFailsTheAllocation)
{
	struct dma_pool *pool = dma_pool_create("t", &dev, 32, 0, 0);
	dma_addr_t d = 0;

	pools_host.fail_coherent = true;
	EXPECT_EQ(dma_pool_alloc(pool, GFP_ATOMIC, &d), nullptr);
	EXPECT_TRUE(list_empty(&pool->page_list));
	pools_host.fail_coherent = false;
	void *b = dma_pool_alloc(pool, GFP_ATOMIC, &d);
	ASSERT_NE(b, nullptr);
	dma_pool_free(pool, b, d);
	dma_pool_destroy(pool);
}

TEST_F(DmaPool, BadDmaIsReportedAndChangesNothing)
{
	struct dma_pool *pool = dma_pool_create("buffers", &dev, 32, 0, 0);
	dma_addr_t d;
	void *b = dma_pool_alloc(pool, GFP_KERNEL, &d);
	struct dma_page *page = list_first_entry(&pool->page_list, struct dma_page, page_list);
	unsigned int offset = page->offset;

	/* One byte past the page and one below it. */
	dma_pool_free(pool, b, page->dma + 4096);
	dma_pool_free(pool, b, page->dma - 1);
	EXPECT_EQ(page->in_use, 1u);
	EXPECT_EQ(page->offset, offset);
	char want[128];
	kovra::snprintf(want, sizeof(want), "drv dev0: dma_pool_free buffers, %p/%lx (bad dma)\n", b,
		 (unsigned long)(page->dma + 4096));
	EXPECT_NE(host_log.find(std::string("\0013") + want), std::string::npos) << host_log;

	dma_pool_free(pool, b, d);
	dma_pool_destroy(pool);
}

TEST_F(DmaPool, DestroyingABusyPoolLeavesItsMemory)
{
	struct dma_pool *pool = dma_pool_create("busy", &dev, 2048, 0, 0);
	dma_addr_t d1, d2, d3;

	void *b1 = dma_pool_alloc(pool, GFP_KERNEL, &d1);
	void *b2 = dma_pool_alloc(pool, GFP_KERNEL, &d2);
	(void)b2;
	/* Two blocks of 2048 cannot share one 4096-byte page (the second
	 * would end at the boundary), so this is a second page. */
	void *b3 = dma_pool_alloc(pool, GFP_KERNEL, &d3);
	EXPECT_EQ(pools_host.coherent.size(), 3u);
	dma_pool_free(pool, b1, d1);
	dma_pool_free(pool, b3, d3);

	void *busy_vaddr = pools_host.coherent[d2];
	dma_pool_destroy(pool);
	EXPECT_EQ(pools_host.coherent_frees, 2);
	ASSERT_EQ(pools_host.coherent.size(), 1u);
	EXPECT_EQ(pools_host.coherent.begin()->second, busy_vaddr);
	char want[128];
	kovra::snprintf(want, sizeof(want), "\0013drv dev0: dma_pool_destroy busy, %p busy\n", busy_vaddr);
	EXPECT_EQ(host_log, want);
}

TEST_F(DmaPool, PoolsFileFollowsTheFirstAndLastPool)
{
	struct dma_pool *a = dma_pool_create("alpha", &dev, 64, 0, 0);

	EXPECT_EQ(pools_host.file_creates, 1);
	ASSERT_EQ(pools_host.last_file, &dev_attr_pools);
	EXPECT_STREQ(dev_attr_pools.attr.name, "pools");
	EXPECT_EQ(dev_attr_pools.attr.mode, 0444);
	EXPECT_EQ(dev_attr_pools.store, nullptr);

	struct dma_pool *b = dma_pool_create("beta-with-a-long-name", &dev, 1000, 8, 2048);
	EXPECT_EQ(pools_host.file_creates, 1);

	EXPECT_EQ(show(), "poolinfo - 0.1\n"
			  "beta-with-a-long-name    0    0 1000  0\n"
			  "alpha               0    0   64  0\n");

	dma_addr_t d[70];
	void *blk[70];
	for (int i = 0; i < 70; i++)
		blk[i] = dma_pool_alloc(a, GFP_KERNEL, &d[i]);
	dma_addr_t bd;
	void *bb = dma_pool_alloc(b, GFP_KERNEL, &bd);
	/* alpha: 2 pages of 64 blocks; beta counts 4 blocks a page even
	 * though its boundary leaves room for fewer. */
	EXPECT_EQ(show(), "poolinfo - 0.1\n"
			  "beta-with-a-long-name    1    4 1000  1\n"
			  "alpha              70  128   64  2\n");

	for (int i = 0; i < 70; i++)
		dma_pool_free(a, blk[i], d[i]);
	dma_pool_free(b, bb, bd);
	dma_pool_destroy(b);
	EXPECT_EQ(pools_host.file_removes, 0);
	EXPECT_EQ(show(), "poolinfo - 0.1\n"
			  "alpha               0  128   64  2\n");
	dma_pool_destroy(a);
	EXPECT_EQ(pools_host.file_removes, 1);
	EXPECT_TRUE(list_empty(&dev.dma_pools));
	EXPECT_EQ(show(), "poolinfo - 0.1\n");
}

TEST_F(DmaPool, PoolsFileOutputStopsAtOnePage)
{
	std::vector<struct dma_pool *> pools;

	for (int i = 0; i < 120; i++)
		pools.push_back(dma_pool_create("many", &dev, 16, 0, 0));
	std::string s = show();
	EXPECT_EQ(s.size(), 4095u);
	for (auto *p : pools)
		dma_pool_destroy(p);
}

TEST_F(DmaPool, FailingFileCreationFailsTheFirstPool)
{
	pools_host.fail_file_create = -12;
	EXPECT_EQ(dma_pool_create("t", &dev, 64, 0, 0), nullptr);
	EXPECT_TRUE(list_empty(&dev.dma_pools));
	pools_host.fail_file_create = 0;
}

TEST_F(DmaPool, PoolWithoutDevice)
{
	struct dma_pool *pool = dma_pool_create("nodev", nullptr, 32, 0, 0);
	dma_addr_t d;

	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pools_host.file_creates, 0);
	void *b = dma_pool_alloc(pool, GFP_KERNEL, &d);
	ASSERT_NE(b, nullptr);
	dma_pool_free(pool, b, d + 8192);
	char want[128];
	kovra::snprintf(want, sizeof(want), "\0013dma_pool_free nodev, %p/%lx (bad dma)\n", b,
		 (unsigned long)(d + 8192));
	EXPECT_EQ(host_log, want);
	dma_pool_free(pool, b, d);
	dma_pool_destroy(pool);
	EXPECT_EQ(pools_host.file_removes, 0);
	EXPECT_TRUE(pools_host.coherent.empty());
}

TEST_F(DmaPool, ManagedPools)
{
	struct dma_pool *pool = dmam_pool_create("managed", &dev, 64, 0, 0);

	ASSERT_NE(pool, nullptr);
	EXPECT_FALSE(list_empty(&dev.devres_head));
	dma_addr_t d;
	void *b = dma_pool_alloc(pool, GFP_KERNEL, &d);
	dma_pool_free(pool, b, d);
	dmam_pool_destroy(pool);
	EXPECT_TRUE(list_empty(&dev.devres_head));
	EXPECT_TRUE(list_empty(&dev.dma_pools));
	EXPECT_EQ(pools_host.coherent_frees, 1);
	EXPECT_EQ(host_warn_count, 0);

	/* A failed creation leaves no resource behind. */
	EXPECT_EQ(dmam_pool_create("bad", &dev, 24, 12, 0), nullptr);
	EXPECT_TRUE(list_empty(&dev.devres_head));

	/* An unmanaged pool is not destroyed this way: a warning. */
	struct dma_pool *plain = dma_pool_create("plain", &dev, 64, 0, 0);
	dmam_pool_destroy(plain);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_FALSE(list_empty(&dev.dma_pools));
	dma_pool_destroy(plain);
}

} // namespace
