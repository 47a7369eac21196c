/* The buddy allocator on a fake node: merging, list placement, migrate-type
 * fallback and stealing, per-CPU refills, the high-atomic reserve, the
 * new-page and free checks, the bad-page rate limit and the allocation
 * flags. */
#include <gtest/gtest.h>
#include <string>

#include <kovra/mutex.h>
#include <buddy_node.h>

namespace kovra {
extern volatile unsigned long jiffies;
extern struct mutex pm_mutex;
void bad_page(struct page *page, const char *reason, unsigned long bad_flags);
} // namespace kovra

using namespace kovra;
using buddy_host::FakeNode;
using buddy_host::NR_PFNS;

namespace {

constexpr gfp_t MOVABLE = GFP_HIGHUSER_MOVABLE & ~__GFP_RECLAIM;
constexpr gfp_t UNMOVABLE = GFP_KERNEL & ~__GFP_RECLAIM;

struct Buddy : ::testing::Test, FakeNode {
	void SetUp() override
	{
		build();
		buddy_host_bad_pages = 0;
		buddy_host_last_reason = nullptr;
	}
};

/* The two halves of an order-1 block, freed in either order. */
class BuddyMerge : public Buddy, public ::testing::WithParamInterface<bool> {};

TEST_P(BuddyMerge, HalvesBecomeOneBlock)
{
	unsigned long first = GetParam() ? 4100 : 4101, second = GetParam() ? 4101 : 4100;

	__free_pages(pg(first), 0);
	EXPECT_EQ(blocks(ZONE_DMA32, 0, MIGRATE_MOVABLE), std::vector<unsigned long>{ first });
	__free_pages(pg(second), 0);

	EXPECT_TRUE(blocks(ZONE_DMA32, 0, MIGRATE_MOVABLE).empty());
	EXPECT_EQ(blocks(ZONE_DMA32, 1, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4100 });
	EXPECT_TRUE(PageBuddy(pg(4100)));
	EXPECT_EQ(page_order(pg(4100)), 1u);
	EXPECT_FALSE(PageBuddy(pg(4101)));
	EXPECT_EQ(zone(ZONE_DMA32)->free_area[0].nr_free, 0u);
	EXPECT_EQ(zone(ZONE_DMA32)->free_area[1].nr_free, 1u);
	EXPECT_EQ(free_count(ZONE_DMA32), 2);
	/* The boot per-CPU set keeps nothing. */
	EXPECT_EQ(boot_pageset.pcp.count, 0);
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, BuddyMerge, ::testing::Bool());

TEST_F(Buddy, NeverMergesAcrossZones)
{
	/* DMA ends at 4101, so 4100 and 4101 are buddies of two zones. */
	build(4101);
	__free_pages(pg(4100), 0);
	__free_pages(pg(4101), 0);
	EXPECT_EQ(blocks(ZONE_DMA, 0, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4100 });
	EXPECT_EQ(blocks(ZONE_DMA32, 0, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4101 });
	EXPECT_EQ(free_count(ZONE_DMA), 1);
	EXPECT_EQ(free_count(ZONE_DMA32), 1);
}

TEST_F(Buddy, MergesUpToOrderTenAndNoFurther)
{
	give(4096, 8192);
	EXPECT_EQ(blocks(ZONE_DMA32, 10, MIGRATE_MOVABLE).size(), 4u);
	for (unsigned int o = 0; o < 10; o++)
		EXPECT_EQ(zone(ZONE_DMA32)->free_area[o].nr_free, 0u) << o;
	EXPECT_EQ(zone(ZONE_DMA32)->managed_pages, 4096u);
	EXPECT_EQ(free_count(ZONE_DMA32), 4096);
}

TEST_F(Buddy, BlockThatWillMergeSoonGoesToTheTail)
{
	__free_pages(pg(4102), 0);
	__free_pages(pg(4103), 0);	/* order 1 at 4102 */
	__free_pages(pg(4200), 0);	/* unrelated, at the head */
	/* 4101 is in use; the order-1 block next to 4100/4101 is free. */
	__free_pages(pg(4100), 0);
	EXPECT_EQ(blocks(ZONE_DMA32, 0, MIGRATE_MOVABLE), (std::vector<unsigned long>{ 4200, 4100 }));
	/* Once 4101 comes back, everything merges into one order-2 block. */
	__free_pages(pg(4101), 0);
	EXPECT_EQ(blocks(ZONE_DMA32, 2, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4100 });
}

TEST_F(Buddy, UnmovableStealsAWholeMovableOrderTenBlock)
{
	give(4096, NR_PFNS);
	ASSERT_EQ(blocks(ZONE_DMA32, 10, MIGRATE_MOVABLE).size(), 12u);
	unsigned long top = blocks(ZONE_DMA32, 10, MIGRATE_MOVABLE).front();

	struct page *page = alloc_pages(UNMOVABLE, 0);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(page_to_pfn(page), top);
	EXPECT_EQ(block_type(top), MIGRATE_UNMOVABLE);
	EXPECT_EQ(block_type(top + 512), MIGRATE_UNMOVABLE);
	EXPECT_EQ(blocks(ZONE_DMA32, 10, MIGRATE_MOVABLE).size(), 11u);
	/* The other 1023 pages: one block of each order 0..9, unmovable. */
	for (unsigned int o = 0; o < 10; o++) {
		EXPECT_EQ(blocks(ZONE_DMA32, o, MIGRATE_UNMOVABLE), std::vector<unsigned long>{ top + (1UL << o) })
			<< o;
		EXPECT_TRUE(blocks(ZONE_DMA32, o, MIGRATE_MOVABLE).empty()) << o;
	}
	EXPECT_EQ(free_count(ZONE_DMA32), (long)(NR_PFNS - 4096 - 1));
	EXPECT_EQ(page_ref_count(page), 1);
	EXPECT_GT(vm_event_states.event[PGALLOC_DMA32], 0u);
}

/* A steal claims the rest of a page block when at least half of it is
 * free: exactly half is enough, one page less is not. */
TEST_F(Buddy, StealClaimsTheBlockFromExactlyHalfFree)
{
	struct {
		unsigned long free;
		bool claimed;
	} cases[] = { { 255, false }, { 256, true }, { 257, true } };

	for (auto &c : cases) {
		build();
		ASSERT_EQ(block_type(4608), MIGRATE_MOVABLE);
		give(4608, 4608 + c.free);
		struct page *page = alloc_pages(UNMOVABLE, 0);
		ASSERT_NE(page, nullptr) << c.free;
		EXPECT_GE(page_to_pfn(page), 4608u) << c.free;
		EXPECT_LT(page_to_pfn(page), 4608u + c.free) << c.free;
		EXPECT_EQ(block_type(4608), c.claimed ? MIGRATE_UNMOVABLE : MIGRATE_MOVABLE) << c.free;
		EXPECT_EQ(free_count(ZONE_DMA32), (long)c.free - 1) << c.free;
	}
}

TEST_F(Buddy, MovableTakesASmallUnmovableBlockWithoutClaimingIt)
{
	set_pageblock_migratetype(pg(4608), MIGRATE_UNMOVABLE);
	give(4608, 4616);
	struct page *page = alloc_pages(MOVABLE, 0);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(page_to_pfn(page), 4608u);
	EXPECT_EQ(block_type(4608), MIGRATE_UNMOVABLE);
	EXPECT_EQ(blocks(ZONE_DMA32, 0, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4609 });
	EXPECT_EQ(blocks(ZONE_DMA32, 1, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4610 });
	EXPECT_EQ(blocks(ZONE_DMA32, 2, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4612 });
}

TEST_F(Buddy, MovableMovesAnOrderFourBlockButClaimsOnlyAHalfFreeBlock)
{
	set_pageblock_migratetype(pg(4608), MIGRATE_UNMOVABLE);
	give(4608, 4624);	/* order 4: 16 of 512 pages free */
	ASSERT_NE(alloc_pages(MOVABLE, 0), nullptr);
	EXPECT_EQ(block_type(4608), MIGRATE_UNMOVABLE);
	for (unsigned int o = 0; o < 4; o++)
		EXPECT_EQ(blocks(ZONE_DMA32, o, MIGRATE_MOVABLE).size(), 1u) << o;

	build();
	set_pageblock_migratetype(pg(4608), MIGRATE_UNMOVABLE);
	give(4608, 4624);
	give(4864, 5120);	/* order 8: 272 pages free in the block */
	struct page *page = alloc_pages(MOVABLE, 0);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(page_to_pfn(page), 4864u);	/* largest first */
	EXPECT_EQ(block_type(4608), MIGRATE_MOVABLE);
	/* The order-4 block moved over; the other came from the split. */
	EXPECT_EQ(blocks(ZONE_DMA32, 4, MIGRATE_MOVABLE), (std::vector<unsigned long>{ 4880, 4608 }));
	EXPECT_TRUE(blocks(ZONE_DMA32, 4, MIGRATE_UNMOVABLE).empty());
}

/* A per-CPU set that keeps pages. */
struct BuddyPcp : Buddy {
	struct per_cpu_pageset pset;

	void SetUp() override
	{
		Buddy::SetUp();
		pset = {};
		for (auto &l : pset.pcp.lists)
			INIT_LIST_HEAD(&l);
		pset.pcp.high = 8;
		pset.pcp.batch = 4;
		zone(ZONE_DMA32)->pageset = &pset;
	}
};

TEST_F(BuddyPcp, RefillsHandOutPagesInPhysicalOrderHotOrCold)
{
	for (gfp_t cold : { 0u, (unsigned)__GFP_COLD }) {
		std::vector<unsigned long> got;

		build();
		SetUp();
		give(4100, 4104);
		/* Pages on per-CPU lists are not free by the count: more
		 * free memory keeps the zone above its (zero) mark. */
		give(8192, 9216);
		for (int i = 0; i < 4; i++) {
			struct page *page = alloc_pages(MOVABLE | cold, 0);
			ASSERT_NE(page, nullptr);
			got.push_back(page_to_pfn(page));
			if (i == 0) {
				/* One refill took the whole block. */
				EXPECT_EQ(pset.pcp.count, 3);
				EXPECT_EQ(free_count(ZONE_DMA32), 1024);
			}
		}
		EXPECT_EQ(got, (std::vector<unsigned long>{ 4100, 4101, 4102, 4103 })) << cold;
	}
}

TEST_F(BuddyPcp, FreesCollectUntilHighThenABatchGoesBack)
{
	unsigned long pfn = 5000;

	for (int i = 0; i < 7; i++)
		__free_pages(pg(pfn + i), 0);
	EXPECT_EQ(pset.pcp.count, 7);
	EXPECT_EQ(free_count(ZONE_DMA32), 0);
	/* Hot frees go to the head, cold ones to the tail. */
	EXPECT_EQ(page_to_pfn(list_first_entry(&pset.pcp.lists[MIGRATE_MOVABLE], struct page, lru)), pfn + 6);
	__free_pages(pg(pfn + 7), 0);
	EXPECT_EQ(pset.pcp.count, 4);
	EXPECT_EQ(free_count(ZONE_DMA32), 4);

	drain_local_pages(nullptr);
	EXPECT_EQ(pset.pcp.count, 0);
	for (auto &l : pset.pcp.lists)
		EXPECT_TRUE(list_empty(&l));
	EXPECT_EQ(free_count(ZONE_DMA32), 8);
	EXPECT_EQ(blocks(ZONE_DMA32, 3, MIGRATE_MOVABLE), std::vector<unsigned long>{ pfn });
}

TEST_F(Buddy, AtomicHighOrderSuccessReservesAHighAtomicBlock)
{
	give(4096, NR_PFNS);
	for (auto &z : node.node_zones)
		z.managed_pages = z.present_pages;

	struct alloc_context ac = {};
	ac.zonelist = node_zonelist(0, GFP_ATOMIC);
	ac.high_zoneidx = gfp_zone(GFP_ATOMIC);
	ac.migratetype = MIGRATE_UNMOVABLE;
	ac.preferred_zoneref = first_zones_zonelist(ac.zonelist, ac.high_zoneidx, nullptr);
	const int flags = ALLOCF_WMARK_MIN | ALLOCF_DEEPER | ALLOCF_HIGHPRI;

	struct page *page = get_page_from_freelist(GFP_ATOMIC, 3, flags, &ac);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(block_type(page_to_pfn(page)), MIGRATE_HIGHATOMIC);
	EXPECT_EQ(zone(ZONE_DMA32)->nr_reserved_highatomic, 512u);
	/* The next one is served from the reserve itself. */
	struct page *again = get_page_from_freelist(GFP_ATOMIC, 3, flags, &ac);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(page_to_pfn(again) & ~511UL, page_to_pfn(page) & ~511UL);
	EXPECT_EQ(zone(ZONE_DMA32)->nr_reserved_highatomic, 512u);

	/* At the limit (1% of the zone + one block) nothing more is kept. */
	build();
	give(4096, NR_PFNS);
	for (auto &z : node.node_zones)
		z.managed_pages = z.present_pages;
	unsigned long limit = zone(ZONE_DMA32)->managed_pages / 100 + 512;
	zone(ZONE_DMA32)->nr_reserved_highatomic = limit;
	page = get_page_from_freelist(GFP_ATOMIC, 3, flags, &ac);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(block_type(page_to_pfn(page)), MIGRATE_UNMOVABLE);
	EXPECT_EQ(zone(ZONE_DMA32)->nr_reserved_highatomic, limit);
}

TEST_F(Buddy, WatermarkTest)
{
	give(4096, 4096 + 1024);
	struct zone *z = zone(ZONE_DMA32);

	EXPECT_TRUE(__zone_watermark_ok(z, 0, 1000, ZONE_NORMAL, 0, 1024));
	EXPECT_FALSE(__zone_watermark_ok(z, 0, 1024, ZONE_NORMAL, 0, 1024));
	/* High priority goes to half the mark, deeper a quarter further. */
	EXPECT_TRUE(__zone_watermark_ok(z, 0, 2000, ZONE_NORMAL, ALLOCF_HIGHPRI, 1024));
	EXPECT_FALSE(__zone_watermark_ok(z, 0, 2100, ZONE_NORMAL, ALLOCF_HIGHPRI, 1024));
	EXPECT_TRUE(__zone_watermark_ok(z, 0, 2100, ZONE_NORMAL, ALLOCF_HIGHPRI | ALLOCF_DEEPER, 1024));
	/* The reserve of lower zones counts against the mark. */
	z->lowmem_reserve[ZONE_NORMAL] = 100;
	EXPECT_FALSE(__zone_watermark_ok(z, 0, 1000, ZONE_NORMAL, 0, 1024));
	EXPECT_TRUE(__zone_watermark_ok(z, 0, 1000, ZONE_DMA32, 0, 1024));
	/* High orders need a free block at least that large. */
	EXPECT_TRUE(__zone_watermark_ok(z, 10, 0, ZONE_DMA32, 0, 2048));
	struct page *page = alloc_pages(MOVABLE, 0);
	ASSERT_NE(page, nullptr);
	EXPECT_FALSE(__zone_watermark_ok(z, 10, 0, ZONE_DMA32, 0, 2048));
	EXPECT_TRUE(__zone_watermark_ok(z, 9, 0, ZONE_DMA32, 0, 2048));
	EXPECT_FALSE(__zone_watermark_ok(z, 11, 0, ZONE_DMA32, 0, 1L << 20));
}

TEST_F(Buddy, FailedFastPathGoesToTheSlowPath)
{
	int calls = buddy_host_slowpath_calls;

	EXPECT_EQ(alloc_pages(MOVABLE, 0), nullptr);
	EXPECT_EQ(buddy_host_slowpath_calls, calls + 1);
	EXPECT_EQ(alloc_pages(MOVABLE, MAX_ORDER), nullptr);
	EXPECT_EQ(buddy_host_slowpath_calls, calls + 1);
}

/* The quick try of the first zone and the pass behind it: a first zone
 * below its mark, one whose lists come up empty although its count says
 * otherwise (tried once, then the next zone), and requests that skip the
 * quick try all end in the next zone, without the slow path. */
TEST_F(Buddy, FirstZoneFailsAndTheNextOneServes)
{
	struct {
		const char *what;
		gfp_t gfp;
		unsigned int order;
		bool phantom_free;
	} cases[] = {
		{ "first zone empty, order 0", UNMOVABLE, 0, false },
		{ "first zone empty, order 2", UNMOVABLE, 2, false },
		{ "first zone's lists empty, order 0", UNMOVABLE, 0, true },
		{ "first zone's lists empty, order 2", UNMOVABLE, 2, true },
		{ "pages to be dirtied", UNMOVABLE | __GFP_WRITE, 0, false },
	};

	for (auto &c : cases) {
		build();
		SetUp();
		give(1024, 2048);
		if (c.phantom_free)
			zone(ZONE_DMA32)->vm_stat[NR_FREE_PAGES].set(4096);
		int calls = buddy_host_slowpath_calls;
		struct page *page = alloc_pages(c.gfp, c.order);
		ASSERT_NE(page, nullptr) << c.what;
		EXPECT_EQ(page_zonenum(page), ZONE_DMA) << c.what;
		EXPECT_EQ(free_count(ZONE_DMA), 1024 - (1L << c.order)) << c.what;
		EXPECT_EQ(buddy_host_slowpath_calls, calls) << c.what;
	}
}

TEST_F(Buddy, GfpChoosesTheZone)
{
	give(1024, 2048);
	give(8192, 9216);
	struct page *dma = alloc_pages(UNMOVABLE | GFP_DMA, 2);
	struct page *dma32 = alloc_pages(UNMOVABLE | GFP_DMA32, 2);

	ASSERT_NE(dma, nullptr);
	ASSERT_NE(dma32, nullptr);
	EXPECT_EQ(page_zonenum(dma), ZONE_DMA);
	EXPECT_EQ(page_zonenum(dma32), ZONE_DMA32);
	/* A DMA request never falls back upwards. */
	while (struct page *p = alloc_pages(UNMOVABLE | GFP_DMA, 0))
		EXPECT_EQ(page_zonenum(p), ZONE_DMA);
	EXPECT_GT(free_count(ZONE_DMA32), 0);
}

TEST_F(Buddy, CompoundPagesAndTheirDestructor)
{
	give(4096, 4096 + 16);
	struct page *page = alloc_pages(MOVABLE | __GFP_COMP | __GFP_ZERO, 3);

	ASSERT_NE(page, nullptr);
	EXPECT_TRUE(PageHead(page));
	EXPECT_EQ(compound_order(page), 3u);
	EXPECT_EQ(page[1].compound_dtor, (unsigned)COMPOUND_PAGE_DTOR);
	for (int i = 1; i < 8; i++) {
		EXPECT_TRUE(PageTail(page + i));
		EXPECT_EQ(compound_head(page + i), page);
		EXPECT_EQ(page_ref_count(page + i), 0);
		EXPECT_EQ(page[i].mapping, i == 1 ? page[1].mapping : TAIL_MAPPING);
	}
	EXPECT_EQ(__atomic_load_n((int *)&page[1].mapping, __ATOMIC_RELAXED), -1);
	for (unsigned long i = 0; i < 8 * PAGE_SIZE / sizeof(long); i++)
		ASSERT_EQ(((unsigned long *)page_address(page))[i], 0UL);

	get_page(page + 3);
	put_page(page + 3);
	EXPECT_EQ(free_count(ZONE_DMA32), 8);
	put_page(page + 5);
	EXPECT_EQ(free_count(ZONE_DMA32), 16);
	EXPECT_EQ(buddy_host_bad_pages, 0);
	for (int i = 0; i < 8; i++)
		EXPECT_FALSE(PageCompound(page + i)) << i;
	EXPECT_EQ(blocks(ZONE_DMA32, 4, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4096 });
}

TEST_F(Buddy, SplitPagesGoBackOneByOne)
{
	give(4096, 4100);
	struct page *page = alloc_pages(MOVABLE, 2);
	ASSERT_NE(page, nullptr);
	split_page(page, 2);
	for (int i : { 3, 0, 2, 1 })
		__free_pages(page + i, 0);
	EXPECT_EQ(blocks(ZONE_DMA32, 2, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4096 });
	EXPECT_EQ(buddy_host_bad_pages, 0);
	free_pages(0, 3);
}

TEST_F(Buddy, PoisonedPageOnAFreeListLeavesQuietly)
{
	give(4096, 4098);
	SetPageHWPoison(pg(4096));
	/* The refill of one page found only the poisoned one: it is dropped
	 * without a report, and the next refill finds its buddy. */
	EXPECT_EQ(alloc_pages(MOVABLE, 0), nullptr);
	EXPECT_EQ(buddy_host_bad_pages, 0);
	EXPECT_FALSE(PageBuddy(pg(4096)));
	EXPECT_EQ(pg(4096)->_mapcount.read(), -1);
	struct page *page = alloc_pages(MOVABLE, 0);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(page_to_pfn(page), 4097u);
	EXPECT_EQ(alloc_pages(MOVABLE, 0), nullptr);
	EXPECT_EQ(free_count(ZONE_DMA32), 0);
}

TEST_F(Buddy, FreeCheckKeepsABadBlockOutOfCirculation)
{
	give(4096, 4104);
	struct page *page = alloc_pages(MOVABLE, 2);
	ASSERT_NE(page, nullptr);
	__SetPageSlab(page + 1);
	long before = free_count(ZONE_DMA32);
	__free_pages(page, 2);
	EXPECT_EQ(free_count(ZONE_DMA32), before);
	EXPECT_EQ(buddy_host_bad_pages, 1);
	EXPECT_STREQ(buddy_host_last_reason, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set");

	/* A page that is still mapped. */
	page = alloc_pages(MOVABLE, 0);
	ASSERT_NE(page, nullptr);
	page->_mapcount.set(0);
	__free_pages(page, 0);
	drain_local_pages(nullptr);
	EXPECT_EQ(buddy_host_bad_pages, 2);
	EXPECT_STREQ(buddy_host_last_reason, "nonzero mapcount");
	EXPECT_EQ(page->_mapcount.read(), -1);
}

TEST_F(Buddy, BadPageReportsAreRateLimited)
{
	struct page *page = pg(5000);
	auto shown = [] {
		size_t n = 0;
		for (size_t at = 0; (at = host_log.find("BUG: Bad page state in process", at)) != std::string::npos; at++)
			n++;
		return n;
	};

	/* End whatever burst earlier reports began. */
	for (int i = 0; i < 70; i++)
		bad_page(page, "test", 0);
	jiffies += 60 * 250 + 1;
	host_log.clear();

	bad_page(page, "test", 0);
	EXPECT_NE(host_log.find("BUG: Bad page state: "), std::string::npos);
	EXPECT_NE(host_log.find("BUG: Bad page state in process host  pfn:01388"), std::string::npos);
	host_log.clear();
	for (int i = 0; i < 59; i++)
		bad_page(page, "test", 0);
	EXPECT_EQ(shown(), 59u);
	host_log.clear();
	bad_page(page, "test", 0);
	bad_page(page, "test", 0);
	EXPECT_EQ(shown(), 0u);
	EXPECT_EQ(page->_mapcount.read(), -1);

	jiffies += 60 * 250;
	bad_page(page, "test", 0);
	EXPECT_NE(host_log.find("BUG: Bad page state: 2 messages suppressed\n"), std::string::npos);
	EXPECT_EQ(shown(), 1u);
}

TEST_F(Buddy, IsolatingAFreeBlockForCompaction)
{
	give(4096, 8192);
	for (auto &z : node.node_zones)
		z.managed_pages = z.present_pages;
	struct page *page = pg(4096);
	set_pageblock_migratetype(page, MIGRATE_UNMOVABLE);
	set_pageblock_migratetype(page + 512, MIGRATE_UNMOVABLE);
	ASSERT_TRUE(PageBuddy(page));
	zone(ZONE_DMA32)->watermark[WMARK_MIN] = 100;

	spin_lock(&zone(ZONE_DMA32)->lock);
	EXPECT_EQ(__isolate_free_page(page, 10), 1024);
	spin_unlock(&zone(ZONE_DMA32)->lock);
	EXPECT_FALSE(PageBuddy(page));
	EXPECT_EQ(free_count(ZONE_DMA32), 3072);
	EXPECT_EQ(block_type(4096), MIGRATE_MOVABLE);
	EXPECT_EQ(block_type(4608), MIGRATE_MOVABLE);

	/* Below the minimum plus the block, nothing is taken. */
	zone(ZONE_DMA32)->watermark[WMARK_MIN] = 2100;
	spin_lock(&zone(ZONE_DMA32)->lock);
	EXPECT_EQ(__isolate_free_page(pg(5120), 10), 0);
	spin_unlock(&zone(ZONE_DMA32)->lock);
	EXPECT_TRUE(PageBuddy(pg(5120)));
}

TEST_F(Buddy, MoveFreepagesBlockStaysInsideTheZone)
{
	build(4096 + 100);
	give(4096 + 104, 4096 + 112);	/* order 3 in DMA32 */
	give(4096 + 96, 4096 + 100);	/* order 2 in DMA, same page block */
	spin_lock(&zone(ZONE_DMA32)->lock);
	/* The block starts outside DMA32: counting starts at the page. */
	EXPECT_EQ(move_freepages_block(zone(ZONE_DMA32), pg(4096 + 104), MIGRATE_RECLAIMABLE), 8);
	spin_unlock(&zone(ZONE_DMA32)->lock);
	EXPECT_EQ(blocks(ZONE_DMA32, 3, MIGRATE_RECLAIMABLE), std::vector<unsigned long>{ 4096 + 104 });
	EXPECT_EQ(blocks(ZONE_DMA, 2, MIGRATE_MOVABLE), std::vector<unsigned long>{ 4096 + 96 });
	/* The block's end lies outside DMA: nothing moves. */
	EXPECT_EQ(move_freepages_block(zone(ZONE_DMA), pg(4096 + 96), MIGRATE_RECLAIMABLE), 0);
	EXPECT_EQ(move_freepages(zone(ZONE_DMA32), pg(5000), pg(4999), MIGRATE_RECLAIMABLE), 0);
}

/* ------------------------------------------------ the flags */

TEST(BuddyGfp, ZoneTable)
{
	static const struct {
		gfp_t flags;
		enum zone_type zone;
	} cases[] = {
		{ 0, ZONE_NORMAL },
		{ __GFP_DMA, ZONE_DMA },
		{ __GFP_HIGHMEM, ZONE_NORMAL },
		{ __GFP_DMA32, ZONE_DMA32 },
		{ __GFP_MOVABLE, ZONE_NORMAL },
		{ __GFP_MOVABLE | __GFP_DMA, ZONE_DMA },
		{ __GFP_MOVABLE | __GFP_HIGHMEM, ZONE_MOVABLE },
		{ __GFP_MOVABLE | __GFP_DMA32, ZONE_DMA32 },
		{ GFP_KERNEL, ZONE_NORMAL },
		{ GFP_HIGHUSER_MOVABLE, ZONE_MOVABLE },
		/* Invalid combinations. */
		{ __GFP_DMA | __GFP_DMA32, ZONE_DMA },
		{ __GFP_DMA | __GFP_HIGHMEM, ZONE_DMA },
		{ __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE, ZONE_DMA },
	};
	for (const auto &c : cases)
		EXPECT_EQ(gfp_zone(c.flags), c.zone) << std::hex << c.flags;
}

TEST(BuddyGfp, MigrateTypeAndBlocking)
{
	page_group_by_mobility_disabled = 0;
	EXPECT_EQ(gfpflags_to_migratetype(GFP_KERNEL), MIGRATE_UNMOVABLE);
	EXPECT_EQ(gfpflags_to_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_MOVABLE);
	EXPECT_EQ(gfpflags_to_migratetype(GFP_TEMPORARY), MIGRATE_RECLAIMABLE);
	page_group_by_mobility_disabled = 1;
	EXPECT_EQ(gfpflags_to_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_UNMOVABLE);
	page_group_by_mobility_disabled = 0;
	EXPECT_TRUE(gfpflags_allow_blocking(GFP_KERNEL));
	EXPECT_FALSE(gfpflags_allow_blocking(GFP_ATOMIC));
	EXPECT_FALSE(gfpflags_allow_blocking(GFP_NOWAIT));
}

TEST(BuddyGfp, SleepNarrowsTheMask)
{
	gfp_t before = gfp_allowed_mask;

	gfp_allowed_mask = __GFP_BITS_MASK;
	mutex_lock(&pm_mutex);
	EXPECT_FALSE(pm_suspended_storage());
	pm_restrict_gfp_mask();
	EXPECT_EQ(gfp_allowed_mask, __GFP_BITS_MASK & ~(__GFP_IO | __GFP_FS));
	EXPECT_TRUE(pm_suspended_storage());
	pm_restore_gfp_mask();
	EXPECT_EQ(gfp_allowed_mask, __GFP_BITS_MASK);
	/* Nothing saved: nothing restored. */
	gfp_allowed_mask = GFP_BOOT_MASK;
	pm_restore_gfp_mask();
	EXPECT_EQ(gfp_allowed_mask, GFP_BOOT_MASK);
	mutex_unlock(&pm_mutex);
	gfp_allowed_mask = before;
}

} // namespace
