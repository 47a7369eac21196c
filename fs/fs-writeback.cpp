/* Inode writeback: dirty inodes queued on their writeback context in the
 * order they were first dirtied, the flusher that writes them (requests,
 * periodic write-out of old data, background write-out above the
 * threshold), writing one inode, integrity syncs of a super block and the
 * inodes whose only dirt is their time stamps.
 *
 * Lock order: a context's list_lock, then an inode's i_lock, then the
 * mapping's tree_lock.  I_SYNC (set and cleared under i_lock) makes one
 * writer of an inode at a time; waiters sleep on its bit. */
#include <kovra/fs.h>
#include <kovra/writeback.h>
#include <kovra/backing-dev.h>
#include <kovra/blkdev.h>
#include <kovra/dcache.h>
#include <kovra/device.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/mutex.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/trace_events.h>
#include <kovra/vmstat.h>
#include <kovra/wait_bit.h>
#include <kovra/workqueue.h>
#include <kovra/bug.h>

/* Writes are batched in chunks of at least this many pages (4 MiB). */
#define MIN_WRITEBACK_PAGES 1024L
/* A pass returns to its caller this often once it made progress. */
#define WB_PASS_SLICE (HZ / 10)

static_assert(INODE_SYNC == 1UL << INODE_SYNC_BIT && INODE_DIRTY_TIME_EXPIRED == 0x1000);
static_assert(WB_REASON_FORKER_THREAD == 7 && MIN_WRITEBACK_PAGES == 1024);

KOVRA_BEGIN_DECLS

unsigned int dirtytime_expire_interval = 12 * 60 * 60;

KOVRA_END_DECLS

namespace {

/* The lists hold inodes through i_io_list, newest at the head. */
struct inode *wb_inode(struct list_head *head)
{
	return list_entry(head, struct inode, i_io_list);
}

/* i_state read where the caller holds i_lock, or where a stale value is
 * re-checked under it. */
unsigned long istate(const struct inode *inode) __no_thread_safety_analysis
{
	return READ_ONCE(inode->i_state);
}

void istate_set(struct inode *inode, unsigned long bits) __must_hold(inode->i_lock)
{
	inode->i_state |= bits;
}

void istate_clear(struct inode *inode, unsigned long bits) __must_hold(inode->i_lock)
{
	inode->i_state &= ~bits;
}

/* Moves the inode to the head of head; whether the context's lists went
 * from empty to populated. */
bool inode_io_list_move_locked(struct inode *inode, struct bdi_writeback *wb,
			       struct list_head *head) __must_hold(wb->list_lock)
{
	list_move(&inode->i_io_list, head);
	if (head != &wb->b_dirty_time)
		return wb_io_lists_populated(wb);
	wb_io_lists_depopulated(wb);
	return false;
}

void inode_io_list_del_locked(struct inode *inode, struct bdi_writeback *wb)
	__must_hold(wb->list_lock)
{
	list_del_init(&inode->i_io_list);
	wb_io_lists_depopulated(wb);
}

/* Back to b_dirty, keeping it ordered by dirtied_when: an inode older
 * than the newest there counts as dirtied now. */
void redirty_tail(struct inode *inode, struct bdi_writeback *wb) __must_hold(wb->list_lock)
{
	if (!list_empty(&wb->b_dirty)) {
		struct inode *tail = wb_inode(wb->b_dirty.next);

		if (time_before(inode->dirtied_when, tail->dirtied_when))
			inode->dirtied_when = jiffies;
	}
	inode_io_list_move_locked(inode, wb, &wb->b_dirty);
}

void requeue_io(struct inode *inode, struct bdi_writeback *wb) __must_hold(wb->list_lock)
{
	inode_io_list_move_locked(inode, wb, &wb->b_more_io);
}

/* The end of a writer's hold: an unused inode may go on the LRU now, and
 * waiters for I_SYNC are woken. */
void inode_sync_complete(struct inode *inode) __must_hold(inode->i_lock)
{
	istate_clear(inode, INODE_SYNC);
	inode_add_lru(inode);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(&inode->i_state, INODE_SYNC_BIT);
}

/* Sleeps while I_SYNC is set, dropping i_lock around each sleep. */
void __inode_wait_for_writeback(struct inode *inode) __must_hold(inode->i_lock)
{
	struct wait_bit_queue wq;
	wait_queue_head_t *wqh = bit_waitqueue(&inode->i_state, INODE_SYNC_BIT);

	init_wait_bit_queue(&wq, &inode->i_state, INODE_SYNC_BIT, wake_bit_function);
	while (istate(inode) & INODE_SYNC) {
		spin_unlock(&inode->i_lock);
		__wait_on_bit(wqh, &wq, bit_wait, TASK_UNINTERRUPTIBLE);
		spin_lock(&inode->i_lock);
	}
}

/* Entered with i_lock held, returns without it: one sleep if I_SYNC is
 * set, for a caller that re-checks its own conditions afterwards. */
void inode_sleep_on_writeback(struct inode *inode) __releases(inode->i_lock)
{
	DEFINE_WAIT(wait);
	wait_queue_head_t *wqh = bit_waitqueue(&inode->i_state, INODE_SYNC_BIT);
	bool sleep;

	prepare_to_wait(wqh, &wait, TASK_UNINTERRUPTIBLE);
	sleep = istate(inode) & INODE_SYNC;
	spin_unlock(&inode->i_lock);
	if (sleep)
		schedule();
	finish_wait(wqh, &wait);
}

void finish_writeback_work(struct bdi_writeback *wb, struct wb_writeback_work *work)
{
	struct wb_completion *done = work->done;

	if (work->auto_free)
		kfree(work);
	if (done && done->cnt.dec_and_test())
		wake_up_all(&wb->bdi->wb_waitq);
}

/* Waits until every item counted in done has run. */
void wb_wait_for_completion(struct backing_dev_info *bdi, struct wb_completion *done)
{
	done->cnt.dec();
	wait_event(bdi->wb_waitq, !done->cnt.read());
}

/* An inode of the block-device file system: the page cache of a disk.
 * Such inodes are never hashed but are written back all the same. */
bool inode_is_blockdev(struct inode *inode)
{
	return !strcmp(inode->i_sb->s_id, "bdev");
}

/* Moves the inodes of delaying_queue dirtied at or before the work's age
 * limit to the head of dispatch_queue, grouped by super block; returns
 * how many moved. */
int move_expired_inodes(struct list_head *delaying_queue, struct list_head *dispatch_queue,
			bool dirty_time, struct wb_writeback_work *work)
	__no_thread_safety_analysis	/* the caller holds the lists' list_lock */
{
	unsigned long *older_than_this = nullptr;
	unsigned long expire_time;
	LIST_HEAD(tmp);
	struct list_head *pos, *node;
	struct super_block *sb = nullptr;
	struct inode *inode;
	int do_sb_sort = 0;
	int moved = 0;

	if (!dirty_time) {
		older_than_this = work->older_than_this;
	} else if (!work->for_sync) {
		expire_time = jiffies - (unsigned long)dirtytime_expire_interval * HZ;
		older_than_this = &expire_time;
	}
	while (!list_empty(delaying_queue)) {
		inode = wb_inode(delaying_queue->prev);
		if (older_than_this && time_after(inode->dirtied_when, *older_than_this))
			break;
		list_move(&inode->i_io_list, &tmp);
		moved++;
		if (dirty_time) {
			spin_lock(&inode->i_lock);
			istate_set(inode, INODE_DIRTY_TIME_EXPIRED);
			spin_unlock(&inode->i_lock);
		}
		if (inode_is_blockdev(inode))
			continue;
		if (sb && sb != inode->i_sb)
			do_sb_sort = 1;
		sb = inode->i_sb;
	}

	if (!do_sb_sort) {
		list_splice(&tmp, dispatch_queue);
		return moved;
	}
	/* Several instances: one after the other, so that each is written
	 * under one hold of its s_umount. */
	while (!list_empty(&tmp)) {
		sb = wb_inode(tmp.prev)->i_sb;
		list_for_each_prev_safe(pos, node, &tmp) {
			inode = wb_inode(pos);
			if (inode->i_sb == sb)
				list_move(&inode->i_io_list, dispatch_queue);
		}
	}
	return moved;
}

void queue_io(struct bdi_writeback *wb, struct wb_writeback_work *work) __must_hold(wb->list_lock)
{
	int moved;

	list_splice_init(&wb->b_more_io, &wb->b_io);
	moved = move_expired_inodes(&wb->b_dirty, &wb->b_io, false, work);
	moved += move_expired_inodes(&wb->b_dirty_time, &wb->b_io, true, work);
	if (moved)
		wb_io_lists_populated(wb);
	trace_writeback_queue_io(wb, work, moved);
}

int write_inode(struct inode *inode, struct writeback_control *wbc)
{
	int ret;

	if (inode->i_sb->s_op->write_inode && !is_bad_inode(inode)) {
		trace_writeback_write_inode_start(inode, wbc);
		ret = inode->i_sb->s_op->write_inode(inode, wbc);
		trace_writeback_write_inode(inode, wbc);
		return ret;
	}
	return 0;
}

/* Writes the inode's pages, then the inode if it has dirt beyond its
 * pages.  The caller set I_SYNC; the first error is returned. */
int __writeback_single_inode(struct inode *inode, struct writeback_control *wbc)
{
	struct address_space *mapping = inode->i_mapping;
	long nr_to_write = wbc->nr_to_write;
	unsigned long dirty;
	bool expire;
	int ret;

	WARN_ON(!(istate(inode) & INODE_SYNC));
	trace_writeback_single_inode_start(inode, wbc, (unsigned long)nr_to_write);
	ret = do_writepages(mapping, wbc);

	/* An integrity pass of a sync waits for all pages at the end,
	 * per instance; any other one waits here. */
	if (wbc->sync_mode == WB_SYNC_ALL && !wbc->for_sync) {
		int err = filemap_fdatawait(mapping);

		if (ret == 0)
			ret = err;
	}

	/* Expired time stamps become inode dirt the file system writes.
	 * The file system hears of it before the dirt is taken off the
	 * inode: marking it afterwards would leave the inode dirty, to be
	 * written again, and a sync would not leave it clean. */
	spin_lock(&inode->i_lock);
	expire = (inode->i_state & INODE_DIRTY_TIME) &&
		 ((inode->i_state & INODE_DIRTY_INODE) || wbc->sync_mode == WB_SYNC_ALL ||
		  (inode->i_state & INODE_DIRTY_TIME_EXPIRED) ||
		  time_after(jiffies, inode->dirtied_time_when +
				      (unsigned long)dirtytime_expire_interval * HZ));
	spin_unlock(&inode->i_lock);
	if (expire) {
		trace_writeback_lazytime(inode);
		__mark_inode_dirty(inode, INODE_DIRTY_SYNC);
	}

	spin_lock(&inode->i_lock);
	dirty = inode->i_state & INODE_DIRTY;
	if (expire)
		dirty |= INODE_DIRTY_TIME | INODE_DIRTY_TIME_EXPIRED;
	if (!(inode->i_state & INODE_DIRTY_TIME))
		istate_clear(inode, INODE_DIRTY_TIME_EXPIRED);
	istate_clear(inode, dirty);
	/* Pairs with the barrier of __mark_inode_dirty: either it sees the
	 * dirt still set, or this sees the page it tagged. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (mapping_tagged(mapping, PAGECACHE_TAG_DIRTY))
		istate_set(inode, INODE_DIRTY_PAGES);
	spin_unlock(&inode->i_lock);

	if (dirty & ~INODE_DIRTY_PAGES) {
		int err = write_inode(inode, wbc);

		if (ret == 0)
			ret = err;
	}
	trace_writeback_single_inode(inode, wbc, (unsigned long)nr_to_write);
	return ret;
}

/* Puts an inode the flusher has written where its remaining dirt says;
 * list_lock and i_lock held. */
void requeue_inode(struct inode *inode, struct bdi_writeback *wb, struct writeback_control *wbc)
	__must_hold(wb->list_lock) __must_hold(inode->i_lock)
{
	if (inode->i_state & INODE_FREEING)
		return;
	/* The same sync must not come back to it. */
	if ((inode->i_state & INODE_DIRTY) && (wbc->sync_mode == WB_SYNC_ALL || wbc->tagged_writepages))
		inode->dirtied_when = jiffies;

	if (wbc->pages_skipped) {
		redirty_tail(inode, wb);
		return;
	}
	if (mapping_tagged(inode->i_mapping, PAGECACHE_TAG_DIRTY)) {
		if (wbc->nr_to_write <= 0)
			requeue_io(inode, wb);	/* its slice is used up */
		else
			redirty_tail(inode, wb);	/* blocked: later */
	} else if (inode->i_state & INODE_DIRTY) {
		redirty_tail(inode, wb);
	} else if (inode->i_state & INODE_DIRTY_TIME) {
		inode->dirtied_when = jiffies;
		inode_io_list_move_locked(inode, wb, &wb->b_dirty_time);
	} else {
		inode_io_list_del_locked(inode, wb);
	}
}

/* Once it wrote something, a pass returns when its slice of time or its
 * pages are used up, so that background work re-checks its threshold and
 * other requests get their turn. */
bool pass_done(struct wb_writeback_work *work, long wrote, unsigned long start_time)
{
	return wrote && (time_after(jiffies, start_time + WB_PASS_SLICE) || work->nr_pages <= 0);
}

long writeback_chunk_size(struct bdi_writeback *wb, struct wb_writeback_work *work)
{
	long pages;

	if (work->sync_mode == WB_SYNC_ALL || work->tagged_writepages)
		return LONG_MAX;
	pages = (long)min(wb->avg_write_bandwidth / 2, global_wb_domain.dirty_limit / 8);
	pages = min(pages, work->nr_pages);
	return (pages + MIN_WRITEBACK_PAGES) / MIN_WRITEBACK_PAGES * MIN_WRITEBACK_PAGES;
}

/* Writes the inodes of sb at the end of b_io (all of b_io's head inodes
 * when the work names no instance stop at the first of another one);
 * returns pages and inodes written. */
long writeback_sb_inodes(struct super_block *sb, struct bdi_writeback *wb,
			 struct wb_writeback_work *work)
	__no_thread_safety_analysis	/* list_lock held on entry and exit, dropped inside */
{
	struct writeback_control wbc = {};
	unsigned long start_time = jiffies;
	long write_chunk;
	long wrote = 0;

	wbc.sync_mode = work->sync_mode;
	wbc.tagged_writepages = work->tagged_writepages;
	wbc.for_kupdate = work->for_kupdate;
	wbc.for_background = work->for_background;
	wbc.for_sync = work->for_sync;
	wbc.range_cyclic = work->range_cyclic;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;

	while (!list_empty(&wb->b_io)) {
		struct inode *inode = wb_inode(wb->b_io.prev);
		struct bdi_writeback *tmp_wb;

		if (inode->i_sb != sb) {
			if (work->sb) {
				/* Only this instance's inodes are wanted. */
				redirty_tail(inode, wb);
				continue;
			}
			/* The caller moves on to the next instance. */
			break;
		}

		spin_lock(&inode->i_lock);
		if (inode->i_state & (INODE_NEW | INODE_FREEING | INODE_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			redirty_tail(inode, wb);
			continue;
		}
		if ((inode->i_state & INODE_SYNC) && wbc.sync_mode != WB_SYNC_ALL) {
			/* Someone else writes it; an integrity pass needs it
			 * again afterwards. */
			spin_unlock(&inode->i_lock);
			requeue_io(inode, wb);
			trace_writeback_sb_inodes_requeue(inode);
			continue;
		}
		spin_unlock(&wb->list_lock);

		if (inode->i_state & INODE_SYNC) {
			/* Once I_SYNC clears the inode may be evicted and
			 * freed: sleep without touching it afterwards, and
			 * look at the list afresh. */
			inode_sleep_on_writeback(inode);
			spin_lock(&wb->list_lock);
			continue;
		}
		inode->i_state |= INODE_SYNC;
		wbc_attach_and_unlock_inode(&wbc, inode);

		write_chunk = writeback_chunk_size(wb, work);
		wbc.nr_to_write = write_chunk;
		wbc.pages_skipped = 0;

		__writeback_single_inode(inode, &wbc);

		wbc_detach_inode(&wbc);
		work->nr_pages -= write_chunk - wbc.nr_to_write;
		wrote += write_chunk - wbc.nr_to_write;

		if (need_resched()) {
			if (current->plug)
				blk_schedule_flush_plug(current);
			cond_resched();
		}

		/* The inode's context may have changed meanwhile. */
		tmp_wb = inode_to_wb_and_lock_list(inode);
		spin_lock(&inode->i_lock);
		if (!(inode->i_state & INODE_DIRTY_ALL))
			wrote++;
		requeue_inode(inode, tmp_wb, &wbc);
		inode_sync_complete(inode);
		spin_unlock(&inode->i_lock);
		if (tmp_wb != wb) {
			spin_unlock(&tmp_wb->list_lock);
			spin_lock(&wb->list_lock);
		}

		if (pass_done(work, wrote, start_time))
			break;
	}
	return wrote;
}

/* One pass over b_io for every instance found there. */
long __writeback_inodes_wb(struct bdi_writeback *wb, struct wb_writeback_work *work)
	__no_thread_safety_analysis	/* list_lock held on entry and exit */
{
	unsigned long start_time = jiffies;
	long wrote = 0;

	while (!list_empty(&wb->b_io)) {
		struct inode *inode = wb_inode(wb->b_io.prev);
		struct super_block *sb = inode->i_sb;

		if (!trylock_super(sb)) {
			/* Being mounted or unmounted: later. */
			redirty_tail(inode, wb);
			continue;
		}
		wrote += writeback_sb_inodes(sb, wb, work);
		up_read(&sb->s_umount);

		if (pass_done(work, wrote, start_time))
			break;
	}
	return wrote;
}

/* The rescuer's fallback: a bounded cyclic pass. */
long writeback_inodes_wb(struct bdi_writeback *wb, long nr_pages, enum wb_reason reason)
{
	struct wb_writeback_work work = {};
	struct blk_plug plug;

	work.nr_pages = nr_pages;
	work.sync_mode = WB_SYNC_NONE;
	work.range_cyclic = 1;
	work.reason = reason;

	blk_start_plug(&plug);
	spin_lock(&wb->list_lock);
	if (list_empty(&wb->b_io))
		queue_io(wb, &work);
	__writeback_inodes_wb(wb, &work);
	spin_unlock(&wb->list_lock);
	blk_finish_plug(&plug);
	return nr_pages - work.nr_pages;
}

/* Runs one request (or the periodic or background write-out) in passes;
 * returns the pages written. */
long wb_writeback(struct bdi_writeback *wb, struct wb_writeback_work *work)
	__no_thread_safety_analysis	/* inode_sleep_on_writeback drops i_lock */
{
	unsigned long wb_start = jiffies;
	long nr_pages = work->nr_pages;
	unsigned long oldest_jif;
	struct inode *inode;
	long progress;
	struct blk_plug plug;

	oldest_jif = jiffies;
	work->older_than_this = &oldest_jif;

	blk_start_plug(&plug);
	spin_lock(&wb->list_lock);
	for (;;) {
		if (work->nr_pages <= 0)
			break;
		/* Background and periodic write-out give way to any request;
		 * the flusher comes back to them. */
		if ((work->for_background || work->for_kupdate) && !list_empty(&wb->work_list))
			break;
		if (work->for_background && !wb_over_bg_thresh(wb))
			break;

		if (work->for_kupdate) {
			oldest_jif = jiffies - msecs_to_jiffies((unsigned int)dirty_expire_interval * 10);
		} else if (work->for_background) {
			oldest_jif = jiffies;
		}

		trace_writeback_start(wb, work);
		if (list_empty(&wb->b_io))
			queue_io(wb, work);
		if (work->sb)
			progress = writeback_sb_inodes(work->sb, wb, work);
		else
			progress = __writeback_inodes_wb(wb, work);
		trace_writeback_written(wb, work);

		wb_update_bandwidth(wb, wb_start);

		if (progress)
			continue;
		if (list_empty(&wb->b_more_io))
			break;
		/* Nothing written, but inodes wait for another writer of
		 * theirs: wait for one, so as not to spin. */
		trace_writeback_wait(wb, work);
		inode = wb_inode(wb->b_more_io.prev);
		spin_lock(&inode->i_lock);
		spin_unlock(&wb->list_lock);
		inode_sleep_on_writeback(inode);
		spin_lock(&wb->list_lock);
	}
	spin_unlock(&wb->list_lock);
	blk_finish_plug(&plug);
	return nr_pages - work->nr_pages;
}

struct wb_writeback_work *get_next_work_item(struct bdi_writeback *wb)
{
	struct wb_writeback_work *work = nullptr;

	spin_lock_bh(&wb->work_lock);
	if (!list_empty(&wb->work_list)) {
		work = list_entry(wb->work_list.next, struct wb_writeback_work, list);
		list_del_init(&work->list);
	}
	spin_unlock_bh(&wb->work_lock);
	return work;
}

/* One periodic or background pass, which the flusher starts itself. */
long wb_writeback_own(struct bdi_writeback *wb, long nr_pages, bool periodic)
{
	struct wb_writeback_work work = {};

	work.nr_pages = nr_pages;
	work.sync_mode = WB_SYNC_NONE;
	work.for_kupdate = periodic;
	work.for_background = !periodic;
	work.range_cyclic = 1;
	work.reason = periodic ? WB_REASON_PERIODIC : WB_REASON_BACKGROUND;
	return wb_writeback(wb, &work);
}

long wb_check_background_flush(struct bdi_writeback *wb)
{
	if (wb_over_bg_thresh(wb))
		return wb_writeback_own(wb, LONG_MAX, false);
	return 0;
}

long wb_check_old_data_flush(struct bdi_writeback *wb)
{
	unsigned long expired;
	long nr_pages;

	if (!dirty_writeback_interval)
		return 0;
	expired = wb->last_old_flush + msecs_to_jiffies((unsigned int)dirty_writeback_interval * 10);
	if (time_before(jiffies, expired))
		return 0;
	wb->last_old_flush = jiffies;
	nr_pages = (long)get_nr_dirty_pages();
	if (nr_pages)
		return wb_writeback_own(wb, nr_pages, true);
	return 0;
}

/* Runs every queued request, then the periodic and background checks. */
long wb_do_writeback(struct bdi_writeback *wb)
{
	struct wb_writeback_work *work;
	long wrote = 0;

	set_bit(WB_writeback_running, &wb->state);
	while ((work = get_next_work_item(wb)) != nullptr) {
		trace_writeback_exec(wb, work);
		wrote += wb_writeback(wb, work);
		finish_writeback_work(wb, work);
	}
	wrote += wb_check_old_data_flush(wb);
	wrote += wb_check_background_flush(wb);
	clear_bit(WB_writeback_running, &wb->state);
	return wrote;
}

/* Queues a copy of work for the device, or the work itself where the
 * caller cannot do without it; used by the super-block requests. */
void queue_sb_work_and_wait(struct super_block *sb, struct wb_writeback_work *work, bool skip_if_busy)
{
	struct backing_dev_info *bdi = sb->s_bdi;
	struct wb_completion done;

	done.cnt.set(1);
	work->done = &done;
	bdi_split_work_to_wbs(bdi, work, skip_if_busy);
	wb_wait_for_completion(bdi, &done);
}

void __writeback_inodes_sb_nr(struct super_block *sb, unsigned long nr, enum wb_reason reason,
			      bool skip_if_busy)
{
	struct wb_writeback_work work = {};

	work.sb = sb;
	work.sync_mode = WB_SYNC_NONE;
	work.tagged_writepages = 1;
	work.nr_pages = (long)nr;
	work.reason = reason;
	if (!bdi_has_dirty_io(sb->s_bdi) || sb->s_bdi == &noop_backing_dev_info)
		return;
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	queue_sb_work_and_wait(sb, &work, skip_if_busy);
}

/* Waits for every page under writeback of the instance, leaving errors
 * recorded for whoever fsyncs the file later. */
void wait_sb_inodes(struct super_block *sb) __no_thread_safety_analysis
{
	LIST_HEAD(sync_list);

	mutex_lock(&sb->s_sync_lock);
	rcu_read_lock();
	spin_lock_irq(&sb->s_inode_wblist_lock);
	list_splice_init(&sb->s_inodes_wb, &sync_list);

	while (!list_empty(&sync_list)) {
		struct inode *inode = list_first_entry(&sync_list, struct inode, i_wb_list);
		struct address_space *mapping = inode->i_mapping;

		/* Back on the instance's list: writeback completion takes it
		 * off when its last page is done. */
		list_move_tail(&inode->i_wb_list, &sb->s_inodes_wb);
		if (!mapping_tagged(mapping, PAGECACHE_TAG_WRITEBACK))
			continue;
		spin_unlock_irq(&sb->s_inode_wblist_lock);

		spin_lock(&inode->i_lock);
		if (inode->i_state & (INODE_FREEING | INODE_WILL_FREE | INODE_NEW)) {
			spin_unlock(&inode->i_lock);
			spin_lock_irq(&sb->s_inode_wblist_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		rcu_read_unlock();

		filemap_fdatawait_keep_errors(mapping);
		cond_resched();
		iput(inode);

		rcu_read_lock();
		spin_lock_irq(&sb->s_inode_wblist_lock);
	}
	spin_unlock_irq(&sb->s_inode_wblist_lock);
	rcu_read_unlock();
	mutex_unlock(&sb->s_sync_lock);
}

/* A block_dump line for an inode dirtied while it was clean.  Takes the
 * alias's d_lock only when there is one: not checked. */
void block_dump___mark_inode_dirty(struct inode *inode) __no_thread_safety_analysis
{
	if (inode->i_ino || strcmp(inode->i_sb->s_id, "bdev")) {
		struct dentry *dentry = d_find_alias(inode);
		const char *name = "?";

		if (dentry) {
			spin_lock(&dentry->d_lock);
			name = (const char *)dentry->d_name.name;
		}
		printk(KERN_DEBUG "%s(%d): dirtied inode %lu (%s) on %s\n", current->comm,
		       current->pid, inode->i_ino, name, inode->i_sb->s_id);
		if (dentry) {
			spin_unlock(&dentry->d_lock);
			dput(dentry);
		}
	}
}

/* Wakes every flusher with time-stamp-only inodes, which then writes
 * those that expired. */
void wakeup_dirtytime_writeback(struct work_struct *w)
{
	struct backing_dev_info *bdi;

	rcu_read_lock();
	list_for_each_entry_rcu(bdi, &bdi_list, bdi_list) {
		struct bdi_writeback *wb;

		list_for_each_entry_rcu(wb, &bdi->wb_list, bdi_node)
			if (!list_empty(&wb->b_dirty_time))
				wb_wakeup(wb);
	}
	rcu_read_unlock();
	schedule_delayed_work(to_delayed_work(w), (unsigned long)dirtytime_expire_interval * HZ);
}

DECLARE_DELAYED_WORK(dirtytime_work, wakeup_dirtytime_writeback);

} // namespace

KOVRA_BEGIN_DECLS

unsigned long get_nr_dirty_pages(void)
{
	return global_node_page_state(NR_FILE_DIRTY) + global_node_page_state(NR_UNSTABLE_NFS) +
	       (unsigned long)get_nr_dirty_inodes();
}

void wb_queue_work(struct bdi_writeback *wb, struct wb_writeback_work *work)
{
	trace_writeback_queue(wb, work);

	spin_lock_bh(&wb->work_lock);
	if (!test_bit(WB_registered, &wb->state)) {
		/* Nobody counts it, so nobody waits for it. */
		if (work->auto_free)
			kfree(work);
		spin_unlock_bh(&wb->work_lock);
		return;
	}
	if (work->done)
		work->done->cnt.inc();
	list_add_tail(&work->list, &wb->work_list);
	mod_delayed_work(bdi_wq, &wb->dwork, 0);
	spin_unlock_bh(&wb->work_lock);
}

void wb_start_writeback(struct bdi_writeback *wb, long nr_pages, bool range_cyclic,
			enum wb_reason reason)
{
	struct wb_writeback_work *work;

	if (!test_bit(WB_has_dirty_io, &wb->state))
		return;
	work = (struct wb_writeback_work *)kzalloc(sizeof(*work),
						   GFP_NOWAIT | __GFP_NOMEMALLOC | __GFP_NOWARN);
	if (!work) {
		/* The flusher's own checks write something at least. */
		trace_writeback_nowork(wb);
		wb_wakeup(wb);
		return;
	}
	work->sync_mode = WB_SYNC_NONE;
	work->nr_pages = nr_pages;
	work->range_cyclic = range_cyclic;
	work->reason = reason;
	work->auto_free = 1;
	wb_queue_work(wb, work);
}

void wb_start_background_writeback(struct bdi_writeback *wb)
{
	trace_writeback_wake_background(wb);
	wb_wakeup(wb);
}

void wb_workfn(struct work_struct *work)
{
	struct bdi_writeback *wb = container_of(to_delayed_work(work), struct bdi_writeback, dwork);
	long pages_written;

	set_worker_desc("flush-%s", wb->bdi->dev ? dev_name(wb->bdi->dev) : "?");
	current->flags |= PF_SWAPWRITE;

	if (likely(!current_is_workqueue_rescuer() || !test_bit(WB_registered, &wb->state))) {
		/* Once the context is shut down this drains its queue. */
		do {
			pages_written = wb_do_writeback(wb);
			trace_writeback_pages_written(pages_written);
		} while (!list_empty(&wb->work_list));
	} else {
		/* The workqueue is starved: a bounded write keeps things
		 * moving. */
		pages_written = writeback_inodes_wb(wb, MIN_WRITEBACK_PAGES, WB_REASON_FORKER_THREAD);
		trace_writeback_pages_written(pages_written);
	}

	if (!list_empty(&wb->work_list))
		wb_wakeup(wb);
	else if (test_bit(WB_has_dirty_io, &wb->state) && dirty_writeback_interval)
		wb_wakeup_delayed(wb);

	current->flags &= ~PF_SWAPWRITE;
}

void wakeup_flusher_threads(long nr_pages, enum wb_reason reason)
{
	struct backing_dev_info *bdi;

	if (current->plug)
		blk_schedule_flush_plug(current);
	if (!nr_pages)
		nr_pages = (long)get_nr_dirty_pages();

	rcu_read_lock();
	list_for_each_entry_rcu(bdi, &bdi_list, bdi_list) {
		struct bdi_writeback *wb;
		long tot = bdi->tot_write_bandwidth.read();

		if (!tot)
			continue;
		list_for_each_entry_rcu(wb, &bdi->wb_list, bdi_node) {
			long share = nr_pages;

			if (nr_pages != LONG_MAX && (unsigned long)tot > wb->avg_write_bandwidth)
				share = (long)DIV_ROUND_UP((u64)nr_pages * wb->avg_write_bandwidth,
							       (u64)tot);
			wb_start_writeback(wb, share, false, reason);
		}
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(wakeup_flusher_threads);

/* Takes or releases i_lock and list_lock on some paths only: not checked. */
void __mark_inode_dirty(struct inode *inode, int flags)
	__no_thread_safety_analysis
{
	struct super_block *sb = inode->i_sb;
	unsigned long uflags = (unsigned long)flags;
	bool dirtytime;

	trace_writeback_mark_inode_dirty(inode, flags);

	/* The file system hears of inode dirt first; it may add to it. */
	if (uflags & (INODE_DIRTY_INODE | INODE_DIRTY_TIME)) {
		trace_writeback_dirty_inode_start(inode, flags);
		if (sb->s_op->dirty_inode)
			sb->s_op->dirty_inode(inode, flags);
		trace_writeback_dirty_inode(inode, flags);
	}
	if (uflags & INODE_DIRTY_INODE)
		uflags &= ~INODE_DIRTY_TIME;
	dirtytime = uflags & INODE_DIRTY_TIME;

	/* Pairs with the barrier of __writeback_single_inode. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (((istate(inode) & uflags) == uflags) ||
	    (dirtytime && (istate(inode) & INODE_DIRTY_INODE)))
		return;

	if (unlikely(block_dump))
		block_dump___mark_inode_dirty(inode);

	spin_lock(&inode->i_lock);
	if (dirtytime && (inode->i_state & INODE_DIRTY_INODE))
		goto out_unlock_inode;
	if ((inode->i_state & uflags) != uflags) {
		const bool was_dirty = inode->i_state & INODE_DIRTY;

		__inode_attach_wb(inode, nullptr);

		if (uflags & INODE_DIRTY_INODE)
			inode->i_state &= ~INODE_DIRTY_TIME;
		inode->i_state |= uflags;

		/* The writer requeues it once it is done with it. */
		if (inode->i_state & INODE_SYNC)
			goto out_unlock_inode;
		/* Only hashed inodes are written back, and those of the
		 * block devices. */
		if (!inode_is_blockdev(inode) && inode_unhashed(inode))
			goto out_unlock_inode;
		if (inode->i_state & INODE_FREEING)
			goto out_unlock_inode;

		/* Already on a list, it keeps its place: b_dirty stays in
		 * the order of first dirtying. */
		if (!was_dirty) {
			struct bdi_writeback *wb;
			struct list_head *dirty_list;
			bool wakeup_bdi = false;

			wb = locked_inode_to_wb_and_lock_list(inode);

			WARN(bdi_cap_writeback_dirty(wb->bdi) && !test_bit(WB_registered, &wb->state),
			     "bdi-%s not registered\n", wb->bdi->name);

			inode->dirtied_when = jiffies;
			if (dirtytime)
				inode->dirtied_time_when = jiffies;

			if (istate(inode) & INODE_DIRTY)
				dirty_list = &wb->b_dirty;
			else
				dirty_list = &wb->b_dirty_time;

			wakeup_bdi = inode_io_list_move_locked(inode, wb, dirty_list);

			spin_unlock(&wb->list_lock);
			trace_writeback_dirty_inode_enqueue(inode);

			/* The first dirty inode of the context starts the
			 * periodic write-out. */
			if (bdi_cap_writeback_dirty(wb->bdi) && wakeup_bdi)
				wb_wakeup_delayed(wb);
			return;
		}
	}
out_unlock_inode:
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(__mark_inode_dirty);

/* The lock comes from inode_to_wb_and_lock_list: not checked. */
void inode_io_list_del(struct inode *inode) __no_thread_safety_analysis
{
	struct bdi_writeback *wb = inode_to_wb_and_lock_list(inode);

	inode_io_list_del_locked(inode, wb);
	spin_unlock(&wb->list_lock);
}

void inode_wait_for_writeback(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	__inode_wait_for_writeback(inode);
	spin_unlock(&inode->i_lock);
}

/* Takes or releases i_lock and list_lock on some paths only: not checked. */
static int writeback_single_inode(struct inode *inode, struct writeback_control *wbc)
	__no_thread_safety_analysis
{
	struct bdi_writeback *wb;
	int ret = 0;

	spin_lock(&inode->i_lock);
	if (!inode->i_count.read())
		WARN_ON(!(inode->i_state & (INODE_WILL_FREE | INODE_FREEING)));
	else
		WARN_ON(inode->i_state & INODE_WILL_FREE);

	if (inode->i_state & INODE_SYNC) {
		if (wbc->sync_mode != WB_SYNC_ALL)
			goto out;
		/* An integrity write must wait for the writer before it:
		 * that one may have started before the data it must see. */
		__inode_wait_for_writeback(inode);
	}
	WARN_ON(inode->i_state & INODE_SYNC);
	/* Clean, and for an integrity write nothing under writeback either:
	 * nothing to do, and the lists are left alone. */
	if (!(inode->i_state & INODE_DIRTY_ALL) &&
	    (wbc->sync_mode != WB_SYNC_ALL || !mapping_tagged(inode->i_mapping, PAGECACHE_TAG_WRITEBACK)))
		goto out;
	inode->i_state |= INODE_SYNC;
	wbc_attach_and_unlock_inode(wbc, inode);

	ret = __writeback_single_inode(inode, wbc);

	wbc_detach_inode(wbc);

	wb = inode_to_wb_and_lock_list(inode);
	spin_lock(&inode->i_lock);
	/* Still dirty, it stays where it is for the flusher. */
	if (!(inode->i_state & INODE_DIRTY_ALL))
		inode_io_list_del_locked(inode, wb);
	spin_unlock(&wb->list_lock);
	inode_sync_complete(inode);
out:
	spin_unlock(&inode->i_lock);
	return ret;
}

int write_inode_now(struct inode *inode, int sync)
{
	struct writeback_control wbc = {};

	wbc.nr_to_write = LONG_MAX;
	wbc.sync_mode = sync ? WB_SYNC_ALL : WB_SYNC_NONE;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	if (!bdi_cap_writeback_dirty(inode_to_bdi(inode)))
		wbc.nr_to_write = 0;
	cond_resched();
	return writeback_single_inode(inode, &wbc);
}
EXPORT_SYMBOL(write_inode_now);

int sync_inode(struct inode *inode, struct writeback_control *wbc)
{
	return writeback_single_inode(inode, wbc);
}
EXPORT_SYMBOL(sync_inode);

int sync_inode_metadata(struct inode *inode, int wait)
{
	struct writeback_control wbc = {};

	wbc.sync_mode = wait ? WB_SYNC_ALL : WB_SYNC_NONE;
	wbc.nr_to_write = 0;	/* the inode alone */
	return sync_inode(inode, &wbc);
}
EXPORT_SYMBOL(sync_inode_metadata);

void writeback_inodes_sb_nr(struct super_block *sb, unsigned long nr, enum wb_reason reason)
{
	__writeback_inodes_sb_nr(sb, nr, reason, false);
}
EXPORT_SYMBOL(writeback_inodes_sb_nr);

void writeback_inodes_sb(struct super_block *sb, enum wb_reason reason)
{
	writeback_inodes_sb_nr(sb, get_nr_dirty_pages(), reason);
}
EXPORT_SYMBOL(writeback_inodes_sb);

/* Takes s_umount only when it is free: not checked. */
bool try_to_writeback_inodes_sb_nr(struct super_block *sb, unsigned long nr, enum wb_reason reason)
	__no_thread_safety_analysis
{
	if (!down_read_trylock(&sb->s_umount))
		return false;
	__writeback_inodes_sb_nr(sb, nr, reason, true);
	up_read(&sb->s_umount);
	return true;
}
EXPORT_SYMBOL(try_to_writeback_inodes_sb_nr);

bool try_to_writeback_inodes_sb(struct super_block *sb, enum wb_reason reason)
{
	return try_to_writeback_inodes_sb_nr(sb, get_nr_dirty_pages(), reason);
}
EXPORT_SYMBOL(try_to_writeback_inodes_sb);

void sync_inodes_sb(struct super_block *sb)
{
	struct wb_writeback_work work = {};

	/* Nothing of a device without writeback is ever written. */
	if (sb->s_bdi == &noop_backing_dev_info)
		return;
	/* Even without dirty inodes, pages under writeback and time-stamp
	 * dirt must be seen to. */
	work.sb = sb;
	work.sync_mode = WB_SYNC_ALL;
	work.nr_pages = LONG_MAX;
	work.range_cyclic = 0;
	work.for_sync = 1;
	work.reason = WB_REASON_SYNC;
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	queue_sb_work_and_wait(sb, &work, false);
	wait_sb_inodes(sb);
}
EXPORT_SYMBOL(sync_inodes_sb);

void sb_mark_inode_writeback(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned long flags;

	if (list_empty(&inode->i_wb_list)) {
		spin_lock_irqsave(&sb->s_inode_wblist_lock, flags);
		if (list_empty(&inode->i_wb_list)) {
			list_add_tail(&inode->i_wb_list, &sb->s_inodes_wb);
			trace_sb_mark_inode_writeback(inode);
		}
		spin_unlock_irqrestore(&sb->s_inode_wblist_lock, flags);
	}
}

void sb_clear_inode_writeback(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned long flags;

	if (!list_empty(&inode->i_wb_list)) {
		spin_lock_irqsave(&sb->s_inode_wblist_lock, flags);
		if (!list_empty(&inode->i_wb_list)) {
			list_del_init(&inode->i_wb_list);
			trace_sb_clear_inode_writeback(inode);
		}
		spin_unlock_irqrestore(&sb->s_inode_wblist_lock, flags);
	}
}

static int __init start_dirtytime_writeback(void)
{
	schedule_delayed_work(&dirtytime_work, (unsigned long)dirtytime_expire_interval * HZ);
	return 0;
}
device_initcall(start_dirtytime_writeback);

int dirtytime_interval_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			       loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);

	if (ret == 0 && write)
		mod_delayed_work(system_wq, &dirtytime_work, 0);
	return ret;
}

KOVRA_END_DECLS
