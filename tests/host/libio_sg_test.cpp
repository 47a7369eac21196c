/* Scatter-gather tables: chained allocation and freeing, runs of pages,
 * the page and mapping iterators and the buffer copies built on them,
 * and the pool-backed chained tables. */
#include <gtest/gtest.h>
#include <vector>
#include <sg_env.h>
#include <pools_pages.h>
#include <kovra/scatterlist.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <kovra/errno.h>
#include <string.h>

using namespace kovra;

namespace {

struct Sg : ::testing::Test {
	unsigned long free_before;
	void SetUp() override
	{
		sg_host_reset();
		free_before = fake_pages.free_pages;
	}
	void TearDown() override
	{
		EXPECT_EQ(sg_host.pagefault_depth, 0);
		EXPECT_EQ(fake_pages.free_pages, free_before);
		for (auto &o : sg_host.out)
			EXPECT_EQ(o.second, 0) << o.first;
	}
};

/* Data elements reached by sg_next, and chunk boundaries seen. */
unsigned walk_count(struct scatterlist *sg)
{
	return sg_nents(sg);
}

TEST_F(Sg, AllocTableChunksAndChains)
{
	struct { unsigned nents, pages_used; } cases[] = {
		{ 1, 0 }, { 127, 0 }, { 128, 1 }, { 129, 1 }, { 254, 1 }, { 255, 2 }, { 1000, 7 },
	};
	for (auto c : cases) {
		struct sg_table t;
		unsigned long before = fake_pages.free_pages;

		ASSERT_EQ(sg_alloc_table(&t, c.nents, GFP_KERNEL), 0);
		EXPECT_EQ(t.orig_nents, c.nents);
		EXPECT_EQ(t.nents, c.nents);
		EXPECT_EQ(walk_count(t.sgl), (int)c.nents) << c.nents;
		EXPECT_EQ(before - fake_pages.free_pages, c.pages_used) << c.nents;
		EXPECT_TRUE(sg_is_last(sg_last(t.sgl, c.nents)));
		sg_free_table(&t);
		EXPECT_EQ(t.sgl, nullptr);
	}

	/* 129: a full page (127 data + chain) and a 2-element chunk. */
	struct sg_table t;
	ASSERT_EQ(sg_alloc_table(&t, 129, GFP_KERNEL), 0);
	EXPECT_TRUE(sg_is_chain(&t.sgl[127]));
	struct scatterlist *second = sg_chain_ptr(&t.sgl[127]);
	EXPECT_EQ(sg_next(&t.sgl[126]), second);
	EXPECT_TRUE(sg_is_last(&second[1]));
	EXPECT_EQ(sg_last(t.sgl, 129), &second[1]);
	sg_free_table(&t);

	EXPECT_EQ(sg_alloc_table(&t, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(t.sgl, nullptr);
	EXPECT_EQ(sg_last(t.sgl, 0), nullptr);
}

/* Without pages only small tables can be built; nothing is left over. */
TEST_F(Sg, AllocFailureReleasesEverything)
{
	struct sg_table t;

	fake_pages.fail_orders = 1;
	EXPECT_EQ(sg_alloc_table(&t, 400, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(t.sgl, nullptr);
	ASSERT_EQ(sg_alloc_table(&t, 100, GFP_KERNEL), 0);
	sg_free_table(&t);
	fake_pages.fail_orders = 0;
}

/* A custom allocator that fails on the n-th chunk: the chunks before it
 * are all given back, each with its own size. */
static int chunks_left;
static std::vector<unsigned> freed_sizes;
static struct scatterlist *test_alloc(unsigned n, gfp_t)
{
	if (!chunks_left--)
		return nullptr;
	return new struct scatterlist[n];
}
static void test_free(struct scatterlist *sgl, unsigned n)
{
	freed_sizes.push_back(n);
	delete[] sgl;
}

TEST_F(Sg, GenericBuilderFailureCountsChainSlot)
{
	struct sg_table t;

	chunks_left = 2;
	freed_sizes.clear();
	EXPECT_EQ(__sg_alloc_table(&t, 20, 8, nullptr, GFP_KERNEL, test_alloc), -ENOMEM);
	/* two chunks of 7 data + chain, counted with the second's chain */
	EXPECT_EQ(t.orig_nents, 15u);
	__sg_free_table(&t, 8, false, test_free);
	EXPECT_EQ(freed_sizes, (std::vector<unsigned>{ 8, 8 }));

	chunks_left = 1;
	freed_sizes.clear();
	struct scatterlist first[8];
	ASSERT_EQ(__sg_alloc_table(&t, 10, 8, first, GFP_KERNEL, test_alloc), 0);
	EXPECT_EQ(t.sgl, first);
	EXPECT_EQ(t.orig_nents, 10u);
	__sg_free_table(&t, 8, true, test_free);
	EXPECT_EQ(freed_sizes, (std::vector<unsigned>{ 3 }));
}

TEST_F(Sg, NentsForLen)
{
	struct scatterlist sg[2];

	sg_init_table(sg, 2);
	sg[0].length = 100;
	sg[1].length = 100;
	struct { u64 len; int want; } cases[] = { { 0, 0 }, { 1, 1 }, { 100, 1 }, { 150, 2 }, { 200, 2 }, { 250, -EINVAL } };
	for (auto c : cases)
		EXPECT_EQ(sg_nents_for_len(sg, c.len), c.want) << c.len;
	EXPECT_EQ(sg_nents(sg), 2);
}

TEST_F(Sg, FromPagesOneElementPerRun)
{
	struct page *pages[3] = { fake_page(5), fake_page(6), fake_page(8) };
	struct sg_table t;

	ASSERT_EQ(sg_alloc_table_from_pages(&t, pages, 3, 100, 10000, GFP_KERNEL), 0);
	ASSERT_EQ(t.nents, 2u);
	EXPECT_EQ(sg_page(&t.sgl[0]), pages[0]);
	EXPECT_EQ(t.sgl[0].offset, 100u);
	EXPECT_EQ(t.sgl[0].length, 8092u);
	EXPECT_EQ(sg_page(&t.sgl[1]), pages[2]);
	EXPECT_EQ(t.sgl[1].offset, 0u);
	EXPECT_EQ(t.sgl[1].length, 1908u);
	sg_free_table(&t);
}

/* A list over pages of the stand-in allocator, with given (offset,
 * length) per element. */
struct PageList {
	std::vector<struct page *> blocks;
	struct scatterlist sg[4];
	unsigned n;
	PageList(std::vector<std::pair<unsigned, unsigned>> els) : n(els.size())
	{
		sg_init_table(sg, n);
		for (unsigned k = 0; k < n; k++) {
			/* two pages each, so an element may cross a page */
			struct page *p = alloc_pages(GFP_KERNEL, 1);
			memset(page_address(p), 0, 8192);
			blocks.push_back(p);
			sg_set_page(&sg[k], p, els[k].second, els[k].first);
		}
	}
	~PageList()
	{
		for (auto p : blocks)
			__free_pages(p, 1);
	}
	char *at(unsigned k) { return (char *)page_address(blocks[k]) + sg[k].offset; }
};

TEST_F(Sg, PageIteratorVisitsEveryPage)
{
	PageList l({ { 4000, 200 }, { 0, 4096 }, { 10, 1 } });
	struct sg_page_iter it;
	std::vector<std::pair<unsigned, unsigned>> seen; /* element, page */

	__sg_page_iter_start(&it, l.sg, 3, 0);
	while (__sg_page_iter_next(&it))
		seen.push_back({ (unsigned)(it.sg - l.sg), it.sg_pgoffset });
	std::vector<std::pair<unsigned, unsigned>> want = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 2, 0 } };
	EXPECT_EQ(seen, want);

	/* Starting two pages in, over only two elements. */
	seen.clear();
	__sg_page_iter_start(&it, l.sg, 2, 2);
	while (__sg_page_iter_next(&it))
		seen.push_back({ (unsigned)(it.sg - l.sg), it.sg_pgoffset });
	EXPECT_EQ(seen, (std::vector<std::pair<unsigned, unsigned>>{ { 1, 0 } }));
}

TEST_F(Sg, CopiesThroughMappingIterator)
{
	PageList l({ { 4000, 200 }, { 0, 4096 }, { 10, 50 } });
	std::vector<char> src(5000), back(5000);
	for (size_t k = 0; k < src.size(); k++)
		src[k] = (char)(k * 11 + 1);

	EXPECT_EQ(sg_copy_from_buffer(l.sg, 3, src.data(), 5000), 4346u);
	EXPECT_EQ(memcmp(l.at(0), src.data(), 200), 0);
	EXPECT_EQ(memcmp(l.at(1), src.data() + 200, 4096), 0);
	EXPECT_EQ(memcmp(l.at(2), src.data() + 4296, 50), 0);

	EXPECT_EQ(sg_pcopy_to_buffer(l.sg, 3, back.data(), 100, 150), 100u);
	EXPECT_EQ(memcmp(back.data(), src.data() + 150, 100), 0);
	EXPECT_EQ(sg_copy_to_buffer(l.sg, 3, back.data(), 10), 10u);
	EXPECT_EQ(memcmp(back.data(), src.data(), 10), 0);

	/* Only the first nents elements count. */
	EXPECT_EQ(sg_pcopy_from_buffer(l.sg, 1, src.data(), 5000, 0), 200u);
	/* A skip past the end copies nothing. */
	EXPECT_EQ(sg_pcopy_to_buffer(l.sg, 3, back.data(), 100, 4346), 0u);
	EXPECT_EQ(sg_pcopy_to_buffer(l.sg, 3, back.data(), 100, 5000), 0u);
	EXPECT_EQ(host_warn_count, 0);
}

TEST_F(Sg, MappingIteratorPiecesAndOverConsumption)
{
	PageList l({ { 4000, 200 } });
	struct sg_mapping_iter m;

	sg_miter_start(&m, l.sg, 1, SG_MITER_ATOMIC | SG_MITER_FROM_SG);
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 96u);
	EXPECT_EQ(m.addr, (void *)l.at(0));
	EXPECT_EQ(sg_host.pagefault_depth, 1);
	m.consumed = 40;	/* the rest of this page comes again */
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 56u);
	EXPECT_EQ(m.addr, (void *)(l.at(0) + 40));
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 104u);
	m.consumed = 105;
	sg_miter_stop(&m);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(sg_host.pagefault_depth, 0);
	EXPECT_FALSE(sg_miter_next(&m));

	sg_miter_start(&m, l.sg, 1, 0);
	EXPECT_TRUE(sg_miter_skip(&m, 100));
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 100u);
	EXPECT_EQ(sg_host.pagefault_depth, 0);
	EXPECT_FALSE(sg_miter_skip(&m, 101));
	sg_miter_stop(&m);
}

TEST_F(Sg, InitOneDescribesKernelBuffer)
{
	struct page *p = alloc_page(GFP_KERNEL);
	char *buf = (char *)page_address(p) + 300;
	struct scatterlist sg;

	sg_init_one(&sg, buf, 77);
	EXPECT_EQ(sg_page(&sg), p);
	EXPECT_EQ(sg.offset, 300u);
	EXPECT_EQ(sg.length, 77u);
	EXPECT_TRUE(sg_is_last(&sg));
	EXPECT_EQ(sg_next(&sg), nullptr);
	__free_page(p);
}

struct SgPool : Sg {
	void SetUp() override
	{
		Sg::SetUp();
		ASSERT_EQ(sg_pool_init(), 0);
	}
	void TearDown() override
	{
		sg_pool_exit();
		EXPECT_EQ(sg_host.caches, 0);
		EXPECT_EQ(sg_host.pools, 0);
		Sg::TearDown();
	}
};

TEST_F(SgPool, ChainedTablesUseTheBigPoolAtomically)
{
	struct scatterlist first[SG_CHUNK_SIZE];
	struct sg_table t;

	/* With a first chunk and up to 128 elements nothing is allocated. */
	t.sgl = first;
	ASSERT_EQ(sg_alloc_table_chained(&t, 128, first), 0);
	EXPECT_EQ(t.orig_nents, 128u);
	EXPECT_TRUE(sg_is_last(&first[127]));
	EXPECT_EQ(sg_host.out["sgpool-128"], 0);
	sg_free_table_chained(&t, true);

	t.sgl = first;
	ASSERT_EQ(sg_alloc_table_chained(&t, 129, first), 0);
	EXPECT_EQ(t.sgl, first);
	EXPECT_EQ(sg_host.out["sgpool-8"], 1);	/* the 2-element tail */
	EXPECT_EQ(sg_host.last_gfp, GFP_ATOMIC);
	EXPECT_EQ(sg_nents(t.sgl), 129);
	sg_free_table_chained(&t, true);

	ASSERT_EQ(sg_alloc_table_chained(&t, 300, nullptr), 0);
	EXPECT_EQ(sg_host.out["sgpool-128"], 2);
	EXPECT_EQ(sg_host.out["sgpool-64"], 1);	/* 300 - 127 - 127 = 46 */
	sg_free_table_chained(&t, false);

	/* A failing pool releases the partial table. */
	sg_host.pool_allocs_left = 1;
	EXPECT_EQ(sg_alloc_table_chained(&t, 300, nullptr), -ENOMEM);
	sg_host.pool_allocs_left = -1;

	EXPECT_DEATH(sg_alloc_table_chained(&t, 0, nullptr), "BUG");
}

TEST_F(SgPool, PoolIndexByChunkSize)
{
	struct { int n; const char *pool; } cases[] = {
		{ 1, "sgpool-8" }, { 8, "sgpool-8" }, { 9, "sgpool-16" }, { 16, "sgpool-16" },
		{ 17, "sgpool-32" }, { 33, "sgpool-64" }, { 65, "sgpool-128" }, { 127, "sgpool-128" },
	};
	for (auto c : cases) {
		struct sg_table t;
		ASSERT_EQ(sg_alloc_table_chained(&t, c.n, nullptr), 0);
		EXPECT_EQ(sg_host.out[c.pool], 1) << c.n;
		sg_free_table_chained(&t, false);
	}
}

TEST(SgPoolInit, FailureReportsAndUndoes)
{
	sg_host_reset();
	sg_host.fail_pool = "sgpool-32";
	EXPECT_EQ(sg_pool_init(), -ENOMEM);
	EXPECT_NE(host_log.find("SG_POOL: can't init sg mempool sgpool-32\n"), std::string::npos);
	EXPECT_EQ(sg_host.caches, 0);
	EXPECT_EQ(sg_host.pools, 0);

	sg_host_reset();
	sg_host.fail_cache = "sgpool-8";
	EXPECT_EQ(sg_pool_init(), -ENOMEM);
	EXPECT_NE(host_log.find("SG_POOL: can't init sg slab sgpool-8\n"), std::string::npos);
	EXPECT_EQ(sg_host.caches, 0);
}

} // namespace
