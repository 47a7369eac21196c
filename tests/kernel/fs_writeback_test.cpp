/* Self-tests of inode writeback: where dirtying puts an inode on its
 * context's lists, and what the flusher, an integrity sync and writing one
 * inode do with it.  The inodes are hashed inodes of a ramfs instance put
 * on a device of the test's own, with a writepage and a write_inode that
 * count. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/backing-dev.h>
#include <kovra/fs.h>
#include <kovra/writeback.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/rwsem.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/sched.h>
#include <uapi/kovra/stat.h>
#include "pagecache_fixture.h"
#include "sched_tasks.h"

namespace {

struct kt_iwb {
	struct kpc t;
	struct backing_dev_info *bdi;
	struct backing_dev_info *old_bdi;
	const struct super_operations *old_sop;
	struct super_operations sop;
	struct address_space_operations aops;
	struct inode *a, *b;
	int pages_written;
	int inodes_written;
};

struct kt_iwb *kt_iwb_cur;

int kt_iwb_writepage(struct page *page, struct writeback_control *wbc)
{
	set_page_writeback(page);
	unlock_page(page);
	end_page_writeback(page);
	__atomic_fetch_add(&kt_iwb_cur->pages_written, 1, __ATOMIC_RELAXED);
	return 0;
}

int kt_iwb_write_inode(struct inode *inode, struct writeback_control *wbc)
{
	__atomic_fetch_add(&kt_iwb_cur->inodes_written, 1, __ATOMIC_RELAXED);
	return 0;
}

struct inode *kt_iwb_inode(struct kt_iwb *w)
{
	struct inode *inode = new_inode(w->t.inode->i_sb);

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode->i_mode = S_IFREG | 0644;
	inode->i_mapping->a_ops = &w->aops;
	insert_inode_hash(inode);
	return inode;
}

void kt_iwb_close(struct kt_iwb *w)
{
	/* Evicted while the test's device is still theirs. */
	struct inode *inodes[] = { w->a, w->b };

	for (struct inode *inode : inodes) {
		if (inode) {
			truncate_inode_pages(inode->i_mapping, 0);
			iput(inode);
		}
	}
	w->t.inode->i_sb->s_bdi = w->old_bdi;
	w->t.inode->i_sb->s_op = w->old_sop;
	kpc_close(&w->t);
	bdi_destroy(w->bdi);
	kfree(w->bdi);
	kt_iwb_cur = nullptr;
}

/* registered: a device whose flusher runs; otherwise one that takes no
 * writeback, whose lists only hold inodes. */
bool kt_iwb_open(struct kt_iwb *w, bool registered)
{
	memset(w, 0, sizeof(*w));
	if (!kpc_open(&w->t))
		return false;
	w->bdi = (struct backing_dev_info *)kzalloc(sizeof(*w->bdi), GFP_KERNEL);
	if (!w->bdi || (registered ? bdi_setup_and_register(w->bdi, "kt_iwb") : bdi_init(w->bdi))) {
		kfree(w->bdi);
		kpc_close(&w->t);
		return false;
	}
	if (!registered)
		w->bdi->capabilities = BDI_CAP_NO_WRITEBACK;
	w->old_bdi = w->t.inode->i_sb->s_bdi;
	w->t.inode->i_sb->s_bdi = w->bdi;
	w->old_sop = w->t.inode->i_sb->s_op;
	w->sop = *w->old_sop;
	w->sop.write_inode = kt_iwb_write_inode;
	w->t.inode->i_sb->s_op = &w->sop;
	w->aops = *w->t.mapping->a_ops;
	w->aops.writepage = kt_iwb_writepage;
	w->aops.writepages = nullptr;
	w->aops.set_page_dirty = __set_page_dirty_nobuffers;
	kt_iwb_cur = w;
	w->a = kt_iwb_inode(w);
	w->b = kt_iwb_inode(w);
	if (w->a && w->b)
		return true;
	kt_iwb_close(w);
	return false;
}

/* 1-based position on the list from its head, 0 if absent. */
int kt_pos(struct list_head *list, struct inode *inode)
{
	int n = 0;
	struct inode *i;

	list_for_each_entry(i, list, i_io_list) {
		n++;
		if (i == inode)
			return n;
	}
	return 0;
}

unsigned long kt_state(struct inode *inode) __no_thread_safety_analysis
{
	return READ_ONCE(inode->i_state);
}

bool kt_dirty_page(struct inode *inode, unsigned long index)
{
	struct page *page = find_or_create_page(inode->i_mapping, index, GFP_KERNEL);

	if (!page)
		return false;
	SetPageUptodate(page);
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
	if (i_size_read(inode) < (loff_t)((index + 1) * PAGE_SIZE))
		i_size_write(inode, (loff_t)((index + 1) * PAGE_SIZE));
	return true;
}

/* Waits up to 5 s of guest time for the count to reach want. */
bool kt_wait_count(int *count, int want)
{
	unsigned long end = jiffies + 5 * HZ;

	while (__atomic_load_n(count, __ATOMIC_RELAXED) < want && time_before(jiffies, end))
		schedule_timeout_uninterruptible(1);
	return __atomic_load_n(count, __ATOMIC_RELAXED) >= want;
}

} // namespace

KOVRA_BEGIN_DECLS

KST_IN_TASK(writeback_inode_lists)
{
	struct kt_iwb *w = (struct kt_iwb *)kzalloc(sizeof(*w), GFP_KERNEL);
	struct bdi_writeback *wb;
	unsigned long t0;

	if (!w || !kt_iwb_open(w, false)) {
		kfree(w);
		KT_SKIP("no test instance");
		return;
	}
	wb = &w->bdi->wb;

	/* Time stamps alone: the separate list, which is not dirty I/O. */
	__mark_inode_dirty(w->a, INODE_DIRTY_TIME);
	KT_EXPECT_EQ(kt_pos(&wb->b_dirty_time, w->a), 1);
	KT_EXPECT_EQ(kt_pos(&wb->b_dirty, w->a), 0);
	KT_EXPECT(!test_bit(WB_has_dirty_io, &wb->state));
	KT_EXPECT_EQ(kt_state(w->a) & INODE_DIRTY_ALL, INODE_DIRTY_TIME);

	/* b is dirtied first, then a's pages: a goes to the head of b_dirty
	 * with a fresh time, keeping its time-stamp dirt. */
	__mark_inode_dirty(w->b, INODE_DIRTY_PAGES);
	schedule_timeout_uninterruptible(2);
	t0 = jiffies;
	KT_EXPECT(kt_dirty_page(w->a, 0));
	KT_EXPECT_EQ(kt_pos(&wb->b_dirty, w->a), 1);
	KT_EXPECT_EQ(kt_pos(&wb->b_dirty, w->b), 2);
	KT_EXPECT_EQ(kt_pos(&wb->b_dirty_time, w->a), 0);
	KT_EXPECT(!time_before(w->a->dirtied_when, t0));
	KT_EXPECT(time_before(w->b->dirtied_when, w->a->dirtied_when));
	KT_EXPECT_EQ(kt_state(w->a) & INODE_DIRTY_ALL, INODE_DIRTY_PAGES | INODE_DIRTY_TIME);
	KT_EXPECT(test_bit(WB_has_dirty_io, &wb->state));

	/* More dirt keeps the place and the time of first dirtying. */
	t0 = w->b->dirtied_when;
	__mark_inode_dirty(w->b, INODE_DIRTY_SYNC);
	KT_EXPECT_EQ(kt_pos(&wb->b_dirty, w->b), 2);
	KT_EXPECT_EQ(w->b->dirtied_when, t0);
	/* Time stamps of an inode with inode dirt: nothing to add. */
	__mark_inode_dirty(w->b, INODE_DIRTY_TIME);
	KT_EXPECT_EQ(kt_state(w->b) & INODE_DIRTY_ALL, INODE_DIRTY_PAGES | INODE_DIRTY_SYNC);
	/* Inode dirt replaces time-stamp dirt. */
	__mark_inode_dirty(w->a, INODE_DIRTY_SYNC);
	KT_EXPECT_EQ(kt_state(w->a) & INODE_DIRTY_ALL, INODE_DIRTY_PAGES | INODE_DIRTY_SYNC);

	/* Off the lists: the context has no dirty I/O left. */
	inode_io_list_del(w->a);
	inode_io_list_del(w->b);
	KT_EXPECT(list_empty(&wb->b_dirty));
	KT_EXPECT(!test_bit(WB_has_dirty_io, &wb->state));

	/* Dirtied while a writer holds it (I_SYNC), a clean inode stays
	 * off the lists: the writer requeues it. */
	spin_lock(&w->a->i_lock);
	w->a->i_state &= ~INODE_DIRTY_ALL;
	w->a->i_state |= INODE_SYNC;
	spin_unlock(&w->a->i_lock);
	__mark_inode_dirty(w->a, INODE_DIRTY_SYNC);
	KT_EXPECT(list_empty(&w->a->i_io_list));
	KT_EXPECT(kt_state(w->a) & INODE_DIRTY_SYNC);
	spin_lock(&w->a->i_lock);
	w->a->i_state &= ~(INODE_SYNC | INODE_DIRTY_ALL);
	spin_unlock(&w->a->i_lock);
	spin_lock(&w->b->i_lock);
	w->b->i_state &= ~INODE_DIRTY_ALL;
	spin_unlock(&w->b->i_lock);
	kt_iwb_close(w);
	kfree(w);
}

KST_IN_TASK(writeback_flusher_and_syncs)
{
	struct kt_iwb *w = (struct kt_iwb *)kzalloc(sizeof(*w), GFP_KERNEL);
	struct super_block *sb;
	struct bdi_writeback *wb;

	if (!w || !kt_iwb_open(w, true)) {
		kfree(w);
		KT_SKIP("no test instance");
		return;
	}
	sb = w->t.inode->i_sb;
	wb = &w->bdi->wb;

	/* An integrity sync writes every dirty page and the inode, and a
	 * time-stamp-only inode whatever its age. */
	KT_EXPECT(kt_dirty_page(w->a, 0));
	KT_EXPECT(kt_dirty_page(w->a, 1));
	__mark_inode_dirty(w->b, INODE_DIRTY_TIME);
	down_read(&sb->s_umount);
	sync_inodes_sb(sb);
	up_read(&sb->s_umount);
	KT_EXPECT_EQ(w->pages_written, 2);
	KT_EXPECT_EQ(w->inodes_written, 1);	/* only b had more than pages */
	KT_EXPECT_EQ(kt_state(w->a) & INODE_DIRTY_ALL, 0);
	KT_EXPECT_EQ(kt_state(w->b) & INODE_DIRTY_ALL, 0);
	KT_EXPECT(list_empty(&w->a->i_io_list) && list_empty(&w->b->i_io_list));
	KT_EXPECT(!test_bit(WB_has_dirty_io, &wb->state));
	KT_EXPECT(list_empty(&sb->s_inodes_wb));

	/* A wake-up of the flushers writes the pages without waiting. */
	KT_EXPECT(kt_dirty_page(w->b, 3));
	wakeup_flusher_threads(0, WB_REASON_SYNC);
	KT_EXPECT(kt_wait_count(&w->pages_written, 3));

	/* Writing one inode now: its pages and the inode, off the lists. */
	KT_EXPECT(kt_dirty_page(w->a, 2));
	__mark_inode_dirty(w->a, INODE_DIRTY_DATASYNC);
	KT_EXPECT_EQ(write_inode_now(w->a, 1), 0);
	KT_EXPECT_EQ(w->pages_written, 4);
	KT_EXPECT_EQ(w->inodes_written, 2);
	KT_EXPECT(list_empty(&w->a->i_io_list));
	/* Metadata alone leaves dirty pages to the flusher. */
	KT_EXPECT(kt_dirty_page(w->a, 5));
	__mark_inode_dirty(w->a, INODE_DIRTY_SYNC);
	KT_EXPECT_EQ(sync_inode_metadata(w->a, 1), 0);
	KT_EXPECT_EQ(w->inodes_written, 3);
	KT_EXPECT_EQ(kt_state(w->a) & INODE_DIRTY_ALL, INODE_DIRTY_PAGES);
	KT_EXPECT(!list_empty(&w->a->i_io_list));
	down_read(&sb->s_umount);
	sync_inodes_sb(sb);
	up_read(&sb->s_umount);
	KT_EXPECT_EQ(w->pages_written, 5);
	kt_iwb_close(w);
	kfree(w);
}

KOVRA_END_DECLS
