/* Page fragments and exact-size allocations over a stand-in page
 * allocator that checks every free: offsets, references, reuse and
 * refill of the fragment page, the 4 KiB fall-back, and which tail pages
 * an exact allocation keeps. */
#include <gtest/gtest.h>
#include <pools_pages.h>
#include <kovra/alloc_exact.h>
#include <kovra/mm.h>
#include <kovra/nodemask.h>
#include <kovra/page_frag.h>

using namespace kovra;

namespace kovra {
extern int host_warn_count;
}

namespace {

class PageFrag : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_pages_reset();
		host_warn_count = 0;
	}

	/* Gives back the references the cache still holds. */
	void drain()
	{
		unsigned int bias = nc.pagecnt_bias;

		for (unsigned int i = 0; nc.va && i < bias; i++)
			__free_page_frag(nc.va);
		nc = {};
	}

	struct page_frag_cache nc = {};
};

TEST_F(PageFrag, FirstFragmentComesFromTheEndOfA32KiBPage)
{
	void *f = __alloc_page_frag(&nc, 2048, GFP_ATOMIC);

	ASSERT_NE(f, nullptr);
	EXPECT_EQ((char *)f - (char *)nc.va, 30720);
	EXPECT_EQ(nc.size, 32768);
	EXPECT_EQ(nc.offset, 30720);
	EXPECT_EQ(nc.pagecnt_bias, 32767u);
	EXPECT_FALSE(nc.pfmemalloc);
	struct page *head = virt_to_page(nc.va);
	EXPECT_EQ(compound_order(head), 3u);
	EXPECT_EQ(page_ref_count(head), 32768);
	ASSERT_EQ(fake_pages.requests.size(), 1u);
	EXPECT_EQ(fake_pages.nids[0], NUMA_NO_NODE) << "from this CPU's node";
	EXPECT_EQ(fake_pages.requests[0].second, 3u);
	EXPECT_EQ(fake_pages.requests[0].first,
		  GFP_ATOMIC | __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC);
	/* A fragment deep inside the page finds the head. */
	EXPECT_EQ(virt_to_head_page((char *)nc.va + 20000), head);

	__free_page_frag(f);
	drain();
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES);
}

TEST_F(PageFrag, FallsBackToOnePageWithTheCallersFlags)
{
	fake_pages.fail_orders = 1UL << 3;
	void *f = __alloc_page_frag(&nc, 1000, GFP_KERNEL);

	ASSERT_NE(f, nullptr);
	EXPECT_EQ(nc.size, 4096);
	EXPECT_EQ((char *)f - (char *)nc.va, 3096);
	ASSERT_EQ(fake_pages.requests.size(), 2u);
	EXPECT_EQ(fake_pages.requests[1].first, GFP_KERNEL);
	EXPECT_EQ(fake_pages.requests[1].second, 0u);
	EXPECT_EQ(page_ref_count(virt_to_page(nc.va)), 4096);
	__free_page_frag(f);
	drain();
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES);
}

TEST_F(PageFrag, NoMemoryLeavesTheCacheEmpty)
{
	fake_pages.fail_orders = (1UL << 3) | 1;
	EXPECT_EQ(__alloc_page_frag(&nc, 64, GFP_ATOMIC), nullptr);
	EXPECT_EQ(nc.va, nullptr);
	fake_pages.fail_orders = 0;
	void *f = __alloc_page_frag(&nc, 64, GFP_ATOMIC);
	ASSERT_NE(f, nullptr);
	__free_page_frag(f);
	drain();
}

TEST_F(PageFrag, EmergencyPagesAreMarked)
{
	void *f = __alloc_page_frag(&nc, 64, GFP_ATOMIC | __GFP_MEMALLOC);

	EXPECT_TRUE(nc.pfmemalloc);
	__free_page_frag(f);
	drain();
}

TEST_F(PageFrag, UsedUpPageIsReusedWhenEveryFragmentCameBack)
{
	std::vector<void *> f;

	for (int i = 0; i < 8; i++)
		f.push_back(__alloc_page_frag(&nc, 4096, GFP_ATOMIC));
	EXPECT_EQ(f.back(), nc.va);
	void *va = nc.va;
	for (void *p : f)
		__free_page_frag(p);

	void *g = __alloc_page_frag(&nc, 100, GFP_ATOMIC);
	EXPECT_EQ(nc.va, va);
	EXPECT_EQ((char *)g - (char *)va, 32768 - 100);
	EXPECT_EQ(nc.pagecnt_bias, 32767u);
	EXPECT_EQ(page_ref_count(virt_to_page(va)), 32768);
	EXPECT_EQ(fake_pages.requests.size(), 1u) << "reused page must not cost an allocation";
	__free_page_frag(g);
	drain();
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES);
}

TEST_F(PageFrag, PageStillInUseIsLeftToItsFragments)
{
	void *a = __alloc_page_frag(&nc, 30000, GFP_ATOMIC);
	void *old = nc.va;
	void *b = __alloc_page_frag(&nc, 3000, GFP_ATOMIC);	/* does not fit */

	ASSERT_NE(b, nullptr);
	EXPECT_NE(nc.va, old);
	EXPECT_EQ((char *)b - (char *)nc.va, 32768 - 3000);
	/* The old page is held by its one fragment only. */
	EXPECT_EQ(page_ref_count(virt_to_page(old)), 1);
	EXPECT_TRUE(fake_page_allocated(virt_to_page(old)));
	__free_page_frag(a);
	EXPECT_FALSE(fake_page_allocated(virt_to_page(old)));
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES - 8);
	__free_page_frag(b);
	drain();
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES);
}

TEST_F(PageFrag, FragmentLargerThanThePageFailsWithoutDamage)
{
	fake_pages.fail_orders = 1UL << 3;
	void *a = __alloc_page_frag(&nc, 5000, GFP_ATOMIC);

	EXPECT_EQ(a, nullptr);
	ASSERT_NE(nc.va, nullptr) << "the cache keeps its page for smaller requests";
	EXPECT_EQ(nc.pagecnt_bias, 4096u);
	EXPECT_EQ(page_ref_count(virt_to_page(nc.va)), 4096);
	void *b = __alloc_page_frag(&nc, 96, GFP_ATOMIC);
	EXPECT_EQ((char *)b - (char *)nc.va, 4000);
	__free_page_frag(b);
	drain();
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES);
}

struct exact_case {
	size_t size;
	unsigned int order;	/* block requested */
	unsigned long kept;	/* pages kept; 0: fails */
};

TEST(AllocExact, KeepsWhatTheSizeNeedsAndFreesTheTail)
{
	const exact_case cases[] = {
		{ 1, 0, 1 },
		{ 4096, 0, 1 },
		{ 4097, 1, 2 },
		{ 3 * 4096, 2, 3 },
		{ 3 * 4096 + 1, 2, 4 },
		{ 5 * 4096, 3, 5 },
		{ 1024UL * 4096, 10, 1024 },
		{ 1023UL * 4096 + 7, 10, 1024 },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		for (int nid_form = 0; nid_form < 2; nid_form++) {
			fake_pages_reset();
			void *p = nid_form ? alloc_pages_exact_nid(NUMA_NO_NODE, c.size, GFP_KERNEL)
					   : alloc_pages_exact(c.size, GFP_KERNEL);
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(fake_pages.requests.size(), 1u);
			EXPECT_EQ(fake_pages.requests[0].second, c.order);
			EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES - c.kept);
			for (unsigned long i = 0; i < (1UL << c.order); i++) {
				struct page *pg = virt_to_page((char *)p + i * 4096);
				EXPECT_EQ(fake_page_allocated(pg), i < c.kept) << i;
				if (i < c.kept)
					EXPECT_EQ(page_ref_count(pg), 1) << i;
			}
			memset(p, 0x5a, c.size);
			free_pages_exact(p, c.size);
			EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES);
		}
	}
}

TEST(AllocExact, NothingTooBigAndNothingForZero)
{
	fake_pages_reset();
	EXPECT_EQ(alloc_pages_exact(1025UL * 4096, GFP_KERNEL), nullptr);
	EXPECT_EQ(alloc_pages_exact(0, GFP_KERNEL), nullptr);
	EXPECT_EQ(alloc_pages_exact_nid(0, 0, GFP_KERNEL), nullptr);
	fake_pages.fail_orders = ~0UL;
	EXPECT_EQ(alloc_pages_exact(4096, GFP_KERNEL), nullptr);
	EXPECT_EQ(alloc_pages_exact_nid(0, 4096, GFP_KERNEL), nullptr);
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES);
}

TEST(AllocExact, CompoundFlagIsDroppedWithAWarning)
{
	fake_pages_reset();
	host_warn_count = 0;
	void *p = alloc_pages_exact(3 * 4096, GFP_KERNEL | __GFP_COMP);

	ASSERT_NE(p, nullptr);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(fake_pages.requests[0].first, GFP_KERNEL);
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES - 3);
	free_pages_exact(p, 3 * 4096);
	EXPECT_EQ(fake_pages.free_pages, FAKE_NR_PAGES);
}

TEST(AllocExact, NodeFormPassesTheNodeFlags)
{
	fake_pages_reset();
	void *p = alloc_pages_exact_nid(0, 4096, GFP_KERNEL | __GFP_THISNODE);

	ASSERT_NE(p, nullptr);
	EXPECT_EQ(fake_pages.nids[0], 0);
	EXPECT_EQ(fake_pages.requests[0].first, GFP_KERNEL | __GFP_THISNODE);
	free_pages_exact(p, 4096);
}

} // namespace
