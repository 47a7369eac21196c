/* Self-tests of the page walk that writes a mapping's dirty pages: the
 * cyclic order and where it leaves off, waiting for pages under writeback
 * in integrity passes, pages dirtied during such a pass, pages a writepage
 * hands back unwritten, and the per-device accounting of dirtying and
 * writing.  The file is a ramfs file put on a device that takes writeback,
 * whose writepage records the order it sees. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/backing-dev.h>
#include <kovra/fs.h>
#include <kovra/writeback.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/percpu_counter.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/timer.h>
#include <kovra/jiffies.h>
#include "pagecache_fixture.h"
#include "sched_tasks.h"

namespace {

constexpr unsigned long KT_WB_PAGES = 8;

struct kt_wb {
	struct kpc t;
	struct backing_dev_info *bdi;
	struct backing_dev_info *old_bdi;
	const struct address_space_operations *old_aops;
	struct address_space_operations aops;
	unsigned long order[64];
	unsigned int n;
	long activate_index;		/* handed back unwritten, or -1 */
	long dirty_during_index;	/* dirtied when page 0 is written, or -1 */
	bool saw_writeback;		/* a page came in still under writeback */
};

struct kt_wb *kt_cur;

int kt_wb_writepage(struct page *page, struct writeback_control *wbc)
{
	struct kt_wb *w = kt_cur;

	if (PageWriteback(page))
		w->saw_writeback = true;
	if ((long)page->index == w->activate_index)
		return AOP_WRITEPAGE_ACTIVATE;	/* still locked */
	if (w->n < ARRAY_SIZE(w->order))
		w->order[w->n++] = page->index;
	set_page_writeback(page);
	unlock_page(page);
	end_page_writeback(page);
	if (page->index == 0 && w->dirty_during_index >= 0) {
		struct page *p = find_lock_page(w->t.mapping, (unsigned long)w->dirty_during_index);

		if (p) {
			set_page_dirty(p);
			unlock_page(p);
			put_page(p);
		}
	}
	return 0;
}

bool kt_wb_open(struct kt_wb *w)
{
	memset(w, 0, sizeof(*w));
	w->activate_index = -1;
	w->dirty_during_index = -1;
	if (!kpc_open(&w->t))
		return false;
	w->bdi = (struct backing_dev_info *)kzalloc(sizeof(*w->bdi), GFP_KERNEL);
	if (!w->bdi || bdi_init(w->bdi)) {
		kfree(w->bdi);
		w->bdi = nullptr;
		kpc_close(&w->t);
		return false;
	}
	w->old_bdi = w->t.inode->i_sb->s_bdi;
	w->t.inode->i_sb->s_bdi = w->bdi;
	w->old_aops = w->t.mapping->a_ops;
	w->aops = *w->old_aops;
	w->aops.writepage = kt_wb_writepage;
	w->aops.writepages = nullptr;
	w->aops.set_page_dirty = __set_page_dirty_nobuffers;
	w->t.mapping->a_ops = &w->aops;
	kt_cur = w;
	return true;
}

/* Every page of the file cached, up to date and dirty. */
bool kt_wb_dirty_all(struct kt_wb *w)
{
	for (unsigned long i = 0; i < KT_WB_PAGES; i++) {
		struct page *page = find_or_create_page(w->t.mapping, i, GFP_KERNEL);

		if (!page)
			return false;
		SetPageUptodate(page);
		set_page_dirty(page);
		unlock_page(page);
		put_page(page);
	}
	i_size_write(w->t.inode, (loff_t)(KT_WB_PAGES * PAGE_SIZE));
	return true;
}

void kt_wb_close(struct kt_wb *w)
{
	truncate_inode_pages(w->t.mapping, 0);
	w->t.mapping->a_ops = w->old_aops;
	w->t.inode->i_sb->s_bdi = w->old_bdi;
	kpc_close(&w->t);
	bdi_exit(w->bdi);
	kfree(w->bdi);
	kt_cur = nullptr;
}

bool kt_wb_page_dirty(struct kt_wb *w, unsigned long index)
{
	struct page *page = find_get_page(w->t.mapping, index);
	bool dirty = page && PageDirty(page);

	if (page)
		put_page(page);
	return dirty;
}

int kt_wb_pass(struct kt_wb *w, enum writeback_sync_modes mode, bool cyclic, long nr)
{
	struct writeback_control wbc = {};

	wbc.sync_mode = mode;
	wbc.nr_to_write = nr;
	wbc.range_cyclic = cyclic;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	w->n = 0;
	return do_writepages(w->t.mapping, &wbc);
}

void kt_wb_end_later(unsigned long data)
{
	end_page_writeback((struct page *)data);
}

} // namespace

KOVRA_BEGIN_DECLS

KST_IN_TASK(page_walk_cyclic_order_and_accounting)
{
	struct kt_wb *w = (struct kt_wb *)kzalloc(sizeof(*w), GFP_KERNEL);
	static const unsigned long want[] = { 5, 6, 7, 0, 1, 2, 3, 4 };

	if (!w || !kt_wb_open(w)) {
		kfree(w);
		KT_SKIP("no test file");
		return;
	}
	KT_EXPECT(kt_wb_dirty_all(w));
	KT_EXPECT_EQ(percpu_counter_sum(&w->bdi->wb.stat[WB_RECLAIMABLE]), (long)KT_WB_PAGES);
	KT_EXPECT_EQ(percpu_counter_sum(&w->bdi->wb.stat[WB_DIRTIED]), (long)KT_WB_PAGES);
	KT_EXPECT(mapping_tagged(w->t.mapping, PAGECACHE_TAG_DIRTY));

	/* From index 5: 5..7, then 0..4, and the last page looked at is
	 * where the next cyclic pass starts. */
	w->t.mapping->writeback_index = 5;
	KT_EXPECT_EQ(kt_wb_pass(w, WB_SYNC_NONE, true, LONG_MAX), 0);
	KT_EXPECT_EQ(w->n, ARRAY_SIZE(want));
	KT_EXPECT(!memcmp(w->order, want, sizeof(want)));
	KT_EXPECT_EQ(w->t.mapping->writeback_index, 4ul);
	KT_EXPECT_EQ(percpu_counter_sum(&w->bdi->wb.stat[WB_RECLAIMABLE]), 0);
	KT_EXPECT_EQ(percpu_counter_sum(&w->bdi->wb.stat[WB_WRITTEN]), (long)KT_WB_PAGES);
	KT_EXPECT_EQ(percpu_counter_sum(&w->bdi->wb.stat[WB_WRITEBACK]), 0);
	KT_EXPECT(!mapping_tagged(w->t.mapping, PAGECACHE_TAG_DIRTY));
	KT_EXPECT(!mapping_tagged(w->t.mapping, PAGECACHE_TAG_WRITEBACK));

	/* A non-integrity pass stops when its quota is used; a page handed
	 * back unwritten counts against it and is unlocked by the walk. */
	KT_EXPECT(kt_wb_dirty_all(w));
	w->activate_index = 1;
	w->t.mapping->writeback_index = 0;
	KT_EXPECT_EQ(kt_wb_pass(w, WB_SYNC_NONE, true, 3), 0);
	KT_EXPECT_EQ(w->n, 2u);
	KT_EXPECT_EQ(w->order[0], 0ul);
	KT_EXPECT_EQ(w->order[1], 2ul);
	{
		struct page *p = find_get_page(w->t.mapping, 1);

		KT_EXPECT(p && !PageLocked(p));
		if (p)
			put_page(p);
	}
	KT_EXPECT(kt_wb_page_dirty(w, 3));
	kt_wb_close(w);
	kfree(w);
}

KST_IN_TASK(page_walk_integrity_passes)
{
	struct kt_wb *w = (struct kt_wb *)kzalloc(sizeof(*w), GFP_KERNEL);
	struct timer_list timer;
	struct page *p;

	if (!w || !kt_wb_open(w)) {
		kfree(w);
		KT_SKIP("no test file");
		return;
	}
	KT_EXPECT(kt_wb_dirty_all(w));

	/* Page 3 is still being written when the pass comes to it: a
	 * non-integrity pass skips it, an integrity pass waits and writes
	 * it again. */
	p = find_lock_page(w->t.mapping, 3);
	KT_EXPECT(p != nullptr);
	if (!p) {
		kt_wb_close(w);
		kfree(w);
		return;
	}
	set_page_writeback(p);
	unlock_page(p);
	KT_EXPECT_EQ(kt_wb_pass(w, WB_SYNC_NONE, false, LONG_MAX), 0);
	KT_EXPECT_EQ(w->n, KT_WB_PAGES - 1);
	KT_EXPECT(kt_wb_page_dirty(w, 3));
	KT_EXPECT_EQ(w->t.mapping->writeback_index, KT_WB_PAGES - 1);

	setup_timer(&timer, kt_wb_end_later, (unsigned long)p);
	mod_timer(&timer, jiffies + 2);
	KT_EXPECT_EQ(kt_wb_pass(w, WB_SYNC_ALL, false, LONG_MAX), 0);
	del_timer_sync(&timer);
	KT_EXPECT_EQ(w->n, 1u);
	KT_EXPECT_EQ(w->order[0], 3ul);
	KT_EXPECT(!w->saw_writeback);
	KT_EXPECT(!kt_wb_page_dirty(w, 3));
	put_page(p);

	/* Page 7 dirtied while the integrity pass runs is not to-write
	 * tagged: the pass leaves it for the next one. */
	KT_EXPECT(kt_wb_dirty_all(w));
	/* Written on its own first, page 7 is clean and untagged. */
	p = find_lock_page(w->t.mapping, 7);
	if (p) {
		KT_EXPECT_EQ(write_one_page(p, 1), 0);
		put_page(p);
	}
	KT_EXPECT(!kt_wb_page_dirty(w, 7));
	w->dirty_during_index = 7;
	KT_EXPECT_EQ(kt_wb_pass(w, WB_SYNC_ALL, false, LONG_MAX), 0);
	KT_EXPECT_EQ(w->n, KT_WB_PAGES - 1);
	KT_EXPECT(kt_wb_page_dirty(w, 7));
	KT_EXPECT(mapping_tagged(w->t.mapping, PAGECACHE_TAG_DIRTY));
	KT_EXPECT(!mapping_tagged(w->t.mapping, PAGECACHE_TAG_TOWRITE));
	kt_wb_close(w);
	kfree(w);
}

KOVRA_END_DECLS
