/* Huge-page pools on the default 2 MiB pool: shrinking below the pages in
 * use, committing reservations beyond the overcommit limit, and subpool
 * minimums.  Each test leaves the pool empty, as start-up left it. */
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/hugetlb.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/spinlock.h>
#include <asm/cpufeature.h>

KOVRA_BEGIN_DECLS

struct hugetlb_counts {
	unsigned long nr, free, resv, surplus;
};

static struct hugetlb_counts hugetlb_snapshot(struct hstate *h)
{
	struct hugetlb_counts c;

	spin_lock(&hugetlb_lock);
	c = { h->nr_huge_pages, h->free_huge_pages, h->resv_huge_pages, h->surplus_huge_pages };
	spin_unlock(&hugetlb_lock);
	return c;
}

static struct hstate *hugetlb_test_pool(void)
{
	if (!boot_cpu_has(X86_FEATURE_PSE) || !hugetlb_max_hstate)
		return nullptr;
	return size_to_hstate(PMD_SIZE);
}

/* Sets the persistent size and says whether all of it could be had. */
static bool hugetlb_test_resize(struct hstate *h, unsigned long count)
{
	h->max_huge_pages = set_max_huge_pages(h, count, &node_states[N_MEMORY]);
	return h->max_huge_pages == count;
}

KSELFTEST(hugetlb_shrink_below_in_use_makes_surplus)
{
	struct hstate *h = hugetlb_test_pool();
	struct page *page;
	struct hugetlb_counts c;

	if (!h) {
		KT_SKIP("no 2 MiB pool");
		return;
	}
	if (!hugetlb_test_resize(h, 3)) {
		KT_SKIP("three 2 MiB pages are not free");
		return;
	}
	c = hugetlb_snapshot(h);
	KT_EXPECT_EQ(c.nr, 3UL);
	KT_EXPECT_EQ(c.free, 3UL);

	spin_lock(&hugetlb_lock);
	page = dequeue_huge_page_node(h, first_node(node_states[N_MEMORY]));
	spin_unlock(&hugetlb_lock);
	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	KT_EXPECT(PageHuge(page) && PageHeadHuge(page));
	KT_EXPECT_EQ(page_count(page), 1);

	/* The free pages go; the one in use stays as surplus. */
	KT_EXPECT_EQ(set_max_huge_pages(h, 0, &node_states[N_MEMORY]), 0UL);
	h->max_huge_pages = 0;
	c = hugetlb_snapshot(h);
	KT_EXPECT_EQ(c.nr, 1UL);
	KT_EXPECT_EQ(c.free, 0UL);
	KT_EXPECT_EQ(c.surplus, 1UL);

	/* Growing again turns it back into a persistent page first. */
	KT_EXPECT_EQ(set_max_huge_pages(h, 1, &node_states[N_MEMORY]), 1UL);
	c = hugetlb_snapshot(h);
	KT_EXPECT_EQ(c.nr, 1UL);
	KT_EXPECT_EQ(c.surplus, 0UL);
	KT_EXPECT_EQ(set_max_huge_pages(h, 0, &node_states[N_MEMORY]), 0UL);

	/* Freed as surplus, it leaves the pool. */
	put_page(page);
	c = hugetlb_snapshot(h);
	KT_EXPECT_EQ(c.nr, 0UL);
	KT_EXPECT_EQ(c.surplus, 0UL);
	KT_EXPECT_EQ(c.free, 0UL);
}

KSELFTEST(hugetlb_acct_memory_beyond_overcommit)
{
	struct hstate *h = hugetlb_test_pool();
	unsigned long overcommit;
	struct hugetlb_counts before, c;

	if (!h) {
		KT_SKIP("no 2 MiB pool");
		return;
	}
	if (!hugetlb_test_resize(h, 1)) {
		KT_SKIP("a 2 MiB page is not free");
		return;
	}
	overcommit = h->nr_overcommit_huge_pages;
	h->nr_overcommit_huge_pages = 1;

	/* Two surplus pages would be needed, one is allowed. */
	before = hugetlb_snapshot(h);
	KT_EXPECT_EQ(hugetlb_acct_memory(h, 3), -ENOMEM);
	c = hugetlb_snapshot(h);
	KT_EXPECT_EQ(c.nr, before.nr);
	KT_EXPECT_EQ(c.free, before.free);
	KT_EXPECT_EQ(c.resv, before.resv);
	KT_EXPECT_EQ(c.surplus, before.surplus);

	/* Within the limit the surplus page is gathered and reserved... */
	if (hugetlb_acct_memory(h, 2) == 0) {
		c = hugetlb_snapshot(h);
		KT_EXPECT_EQ(c.nr, 2UL);
		KT_EXPECT_EQ(c.free, 2UL);
		KT_EXPECT_EQ(c.resv, 2UL);
		KT_EXPECT_EQ(c.surplus, 1UL);
		/* ...and released with the reservation. */
		KT_EXPECT_EQ(hugetlb_acct_memory(h, -2), 0);
		c = hugetlb_snapshot(h);
		KT_EXPECT_EQ(c.nr, 1UL);
		KT_EXPECT_EQ(c.resv, 0UL);
		KT_EXPECT_EQ(c.surplus, 0UL);
	}
	h->nr_overcommit_huge_pages = overcommit;
	hugetlb_test_resize(h, 0);
	KT_EXPECT_EQ(hugetlb_snapshot(h).nr, 0UL);
}

KSELFTEST(hugetlb_subpool_minimum_reserved_up_front)
{
	struct hstate *h = hugetlb_test_pool();
	struct hugepage_subpool *spool;

	if (!h) {
		KT_SKIP("no 2 MiB pool");
		return;
	}
	if (!hugetlb_test_resize(h, 10)) {
		KT_SKIP("ten 2 MiB pages are not free");
		return;
	}

	spool = hugepage_new_subpool(h, -1, 10);
	KT_EXPECT(spool != nullptr);
	if (!spool)
		return;
	KT_EXPECT_EQ(hugetlb_snapshot(h).resv, 10UL);
	/* A minimum larger than the pool cannot be reserved. */
	KT_EXPECT(hugepage_new_subpool(h, -1, 1) == nullptr);

	/* The first ten pages come out of the minimum. */
	KT_EXPECT_EQ(hugepage_subpool_get_pages(spool, 4), 0L);
	KT_EXPECT_EQ(hugepage_subpool_get_pages(spool, 6), 0L);
	KT_EXPECT_EQ(hugepage_subpool_get_pages(spool, 3), 3L);
	/* Returned pages refill the minimum before the pool is released. */
	KT_EXPECT_EQ(hugepage_subpool_put_pages(spool, 5), 0L);
	KT_EXPECT_EQ(hugepage_subpool_put_pages(spool, 8), 3L);
	KT_EXPECT_EQ(spool->rsv_hpages, 10L);

	/* The last reference gives the minimum back. */
	hugepage_put_subpool(spool);
	KT_EXPECT_EQ(hugetlb_snapshot(h).resv, 0UL);
	hugetlb_test_resize(h, 0);
	KT_EXPECT_EQ(hugetlb_snapshot(h).nr, 0UL);
}

KOVRA_END_DECLS
