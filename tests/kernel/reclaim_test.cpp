/*
 * Self-tests of the LRU lists and page reclaim: the per-CPU add batch,
 * two-step activation, a shrinker asked by direct reclaim, a dirty file
 * page that direct reclaim leaves to the flusher, and page cache read
 * through a mapping larger than memory, which reclaim must keep freeing.
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/sched.h>
#include <kovra/shrinker.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/pagevec.h>
#include <kovra/writeback.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <kovra/highmem.h>
#include "../../mm/vmscan.h"
#include "pagecache_fixture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------ the add batch */

KSELFTEST(lru_add_batch_fills_at_fourteen)
{
	struct page *pages[PAGEVEC_SIZE];
	int n;

	for (n = 0; n < PAGEVEC_SIZE; n++) {
		pages[n] = alloc_page(GFP_KERNEL);
		if (!pages[n])
			break;
	}
	if (n < PAGEVEC_SIZE) {
		while (n--)
			__free_page(pages[n]);
		KT_SKIP("no memory for the pages");
		return;
	}
	/* The runner alone uses this CPU's batches. */
	lru_add_drain();
	for (int i = 0; i < PAGEVEC_SIZE - 1; i++)
		lru_cache_add(pages[i]);
	bool none = true;
	for (int i = 0; i < PAGEVEC_SIZE - 1; i++)
		none = none && !PageLRU(pages[i]);
	KT_EXPECT(none);
	lru_cache_add(pages[PAGEVEC_SIZE - 1]);
	bool all = true;
	for (int i = 0; i < PAGEVEC_SIZE; i++)
		all = all && PageLRU(pages[i]) && !PageActive(pages[i]) && page_count(pages[i]) == 1;
	KT_EXPECT(all);

	/* The last reference takes each page off its list. */
	unsigned long before = node_page_state(page_pgdat(pages[0]), NR_INACTIVE_FILE);
	for (int i = 0; i < PAGEVEC_SIZE; i++)
		put_page(pages[i]);
	KT_EXPECT(node_page_state(page_pgdat(pages[0]), NR_INACTIVE_FILE) <= before);
}

/* ------------------------------------------------ activation */

KSELFTEST(lru_mark_accessed_activates_on_second_access)
{
	struct page *listed = alloc_page(GFP_KERNEL);
	struct page *batched = alloc_page(GFP_KERNEL);

	if (!listed || !batched) {
		if (listed)
			__free_page(listed);
		if (batched)
			__free_page(batched);
		KT_SKIP("no memory for the pages");
		return;
	}
	lru_add_drain();
	lru_cache_add(listed);
	lru_add_drain();
	KT_EXPECT(PageLRU(listed));

	mark_page_accessed(listed);
	KT_EXPECT(PageReferenced(listed) && !PageActive(listed));
	mark_page_accessed(listed);
	lru_add_drain();
	KT_EXPECT(PageActive(listed) && !PageReferenced(listed));
	/* An active page already referenced is left alone. */
	mark_page_accessed(listed);
	mark_page_accessed(listed);
	KT_EXPECT(PageActive(listed) && PageReferenced(listed));

	/* Still waiting in the add batch: marked active there, so that the
	 * drain puts it straight on the active list. */
	lru_cache_add(batched);
	mark_page_accessed(batched);
	mark_page_accessed(batched);
	KT_EXPECT(!PageLRU(batched) && PageActive(batched));
	lru_add_drain();
	KT_EXPECT(PageLRU(batched) && PageActive(batched));

	put_page(listed);
	put_page(batched);
}

/* ------------------------------------------------ shrinkers */

static unsigned long kr_scanned;

static unsigned long kr_count(struct shrinker *s, struct shrink_control *sc)
{
	return 1UL << 20;
}

static unsigned long kr_scan(struct shrinker *s, struct shrink_control *sc)
{
	kr_scanned += sc->nr_to_scan;
	return 0;
}

static struct shrinker kr_shrinker = {
	.count_objects = kr_count,
	.scan_objects = kr_scan,
	.seeks = 1,
	.batch = 0,
	.flags = 0,
	.list = {},
	.nr_deferred = nullptr,
};

static void kr_free_pages_body(struct kselftest_ctx *__kst_ctx)
{
	struct zonelist *zl = node_zonelist(numa_node_id(), GFP_KERNEL);

	try_to_free_pages(zl, 0, GFP_KERNEL, nullptr);
}

KSELFTEST(shrinker_scanned_by_direct_reclaim)
{
	if (register_shrinker(&kr_shrinker)) {
		KT_SKIP("no memory for the deferred counts");
		return;
	}
	kr_scanned = 0;
	KT_EXPECT(kst_run_in_task(kr_free_pages_body, __kst_ctx));
	KT_EXPECT(kr_scanned > 0);
	unregister_shrinker(&kr_shrinker);

	/* Gone from the list: a later pass does not call it. */
	unsigned long was = kr_scanned;
	KT_EXPECT(kst_run_in_task(kr_free_pages_body, __kst_ctx));
	KT_EXPECT_EQ(kr_scanned, was);
}

/* A shrinker of 100 objects after a pass that scanned 32 of 1000 pages
 * owes 6 scans: fewer than a batch and than the cache, so none is done
 * and all 6 are deferred.  A shrinker that cannot work now gets all it
 * owed back. */
static unsigned long kr_freeable, kr_calls;
static bool kr_stop;

static unsigned long kr_fig_count(struct shrinker *s, struct shrink_control *sc)
{
	return kr_freeable;
}

static unsigned long kr_fig_scan(struct shrinker *s, struct shrink_control *sc)
{
	kr_calls++;
	return kr_stop ? SHRINK_STOP : sc->nr_to_scan;
}

KSELFTEST(shrinker_defers_what_it_could_not_scan)
{
	struct shrinker s = {};
	struct shrink_control sc = {};

	s.count_objects = kr_fig_count;
	s.scan_objects = kr_fig_scan;
	s.seeks = 2;
	if (register_shrinker(&s)) {
		KT_SKIP("no memory for the deferred counts");
		return;
	}
	sc.gfp_mask = GFP_KERNEL;
	kr_freeable = 100;
	kr_calls = 0;
	kr_stop = false;
	KT_EXPECT_EQ(do_shrink_slab(&sc, &s, 32, 1000), 0);
	KT_EXPECT_EQ(kr_calls, 0);
	KT_EXPECT_EQ(s.nr_deferred[0].read(), 6);

	/* The deferred work is taken and, refused, handed back in full. */
	kr_freeable = 1000;
	kr_stop = true;
	KT_EXPECT_EQ(do_shrink_slab(&sc, &s, 1000, 1000), 0);
	KT_EXPECT_EQ(kr_calls, 1);
	KT_EXPECT_EQ(s.nr_deferred[0].read(), 6 + 1998);

	/* Nothing to free: nothing asked, nothing deferred. */
	kr_freeable = 0;
	KT_EXPECT_EQ(do_shrink_slab(&sc, &s, 1000, 1000), 0);
	KT_EXPECT_EQ(s.nr_deferred[0].read(), 6 + 1998);
	unregister_shrinker(&s);
}

/* ------------------------------------------------ per-page decisions */

static struct kpc kr_file;
static struct page *kr_dirty;
static unsigned long kr_kept;

static void kr_shrink_dirty_body(struct kselftest_ctx *__kst_ctx)
{
	struct scan_control sc = {};
	unsigned long a = 0, b = 0, c = 0, d = 0, e = 0;
	LIST_HEAD(list);

	sc.gfp_mask = GFP_KERNEL;
	sc.priority = DEF_PRIORITY;
	sc.reclaim_idx = (enum zone_type)(MAX_NR_ZONES - 1);
	sc.may_writepage = 1;
	sc.may_unmap = 1;
	sc.may_swap = 1;
	sc.nr_to_reclaim = SWAP_CLUSTER_MAX;

	lru_add_drain();
	KT_EXPECT_EQ(isolate_lru_page(kr_dirty), 0);
	list_add(&kr_dirty->lru, &list);
	kr_kept = 1 - shrink_page_list(&list, page_pgdat(kr_dirty), &sc, TTU_UNMAP, &a, &b, &c,
				       &d, &e, false);
	KT_EXPECT(list_empty(&list) || list_is_singular(&list));
	if (!list_empty(&list)) {
		list_del(&kr_dirty->lru);
		putback_lru_page(kr_dirty);
	}
}

KSELFTEST(reclaim_keeps_dirty_file_page_for_flusher)
{
	if (!kpc_open(&kr_file)) {
		KT_SKIP("no ramfs instance");
		return;
	}
	/* A mapping reclaim may take pages from, unlike ramfs's own. */
	mapping_clear_unevictable(kr_file.mapping);
	struct page *page = find_or_create_page(kr_file.mapping, 0, GFP_KERNEL);
	if (!page) {
		kpc_close(&kr_file);
		KT_SKIP("no memory for the page");
		return;
	}
	SetPageUptodate(page);
	set_page_dirty(page);
	unlock_page(page);
	kr_dirty = page;

	unsigned long before = node_page_state_snapshot(page_pgdat(page), NR_VMSCAN_IMMEDIATE);
	KT_EXPECT(kst_run_in_task(kr_shrink_dirty_body, __kst_ctx));
	KT_EXPECT_EQ(kr_kept, 1);
	KT_EXPECT(PageDirty(page) && PageReclaim(page));
	KT_EXPECT_EQ(node_page_state_snapshot(page_pgdat(page), NR_VMSCAN_IMMEDIATE), before + 1);
	struct page *found = find_get_page(kr_file.mapping, 0);
	KT_EXPECT(found == page);
	if (found)
		put_page(found);

	/* Clean, unmapped and unreferenced, the same page goes: only the
	 * cache holds it now. */
	lock_page(page);
	ClearPageReclaim(page);
	clear_page_dirty_for_io(page);
	unlock_page(page);
	put_page(page);
	KT_EXPECT(kst_run_in_task(kr_shrink_dirty_body, __kst_ctx));
	KT_EXPECT_EQ(kr_kept, 0);
	struct page *again = find_get_page(kr_file.mapping, 0);
	KT_EXPECT(!again);
	if (again)
		put_page(again);
	kpc_close(&kr_file);
}

/* ------------------------------------------------ more cache than memory */

static struct address_space_operations kr_aops;
static unsigned long kr_reads, kr_bad;
static unsigned long kr_span;

static int kr_readpage(struct file *file, struct page *page)
{
	unsigned long *p = (unsigned long *)page_address(page);

	for (unsigned int i = 0; i < PAGE_SIZE / sizeof(long); i++)
		p[i] = page->index * 7919 + i;
	kr_reads++;
	SetPageUptodate(page);
	unlock_page(page);
	return 0;
}

static bool kr_page_ok(struct page *page)
{
	const unsigned long *p = (const unsigned long *)page_address(page);

	return p[0] == page->index * 7919 && p[PAGE_SIZE / sizeof(long) - 1] ==
	       page->index * 7919 + PAGE_SIZE / sizeof(long) - 1;
}

static void kr_read_all_body(struct kselftest_ctx *__kst_ctx)
{
	for (int pass = 0; pass < 2; pass++) {
		for (unsigned long i = 0; i < kr_span; i++) {
			struct page *page = read_mapping_page(kr_file.mapping, i, nullptr);

			if (IS_ERR(page)) {
				kr_bad++;
				return;
			}
			if (!kr_page_ok(page))
				kr_bad++;
			/* Touched once per pass: the second pass must not keep
			 * the whole file active. */
			put_page(page);
			if (!(i & 255))
				cond_resched();
		}
	}
}

KSELFTEST(reclaim_frees_page_cache_larger_than_memory)
{
	if (!kpc_open(&kr_file)) {
		KT_SKIP("no ramfs instance");
		return;
	}
	mapping_clear_unevictable(kr_file.mapping);
	kr_aops = *kr_file.mapping->a_ops;
	kr_aops.readpage = kr_readpage;
	const struct address_space_operations *saved = kr_file.mapping->a_ops;
	kr_file.mapping->a_ops = &kr_aops;

	kr_span = totalram_pages + totalram_pages / 4;
	kr_reads = kr_bad = 0;
	struct pglist_data *pgdat = NODE_DATA(numa_node_id());

	KT_EXPECT(pgdat->kswapd != nullptr);
	KT_EXPECT(kst_run_in_task(kr_read_all_body, __kst_ctx));
	KT_EXPECT_EQ(kr_bad, 0);
	/* The first pass alone reads more than memory holds; the second
	 * finds the start of the file evicted and reads it again. */
	KT_EXPECT(kr_reads > kr_span);
	KT_EXPECT(mapping_nrpages(kr_file.mapping) < totalram_pages);

	kr_file.mapping->a_ops = saved;
	kpc_close(&kr_file);
}

KOVRA_END_DECLS
