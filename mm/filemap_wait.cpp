/*
 * Page locks and page waits, the end of page I/O, and writing a mapping's
 * range back and waiting for it.
 *
 * Every wait on a page sleeps on the head of the shared bit wait table
 * chosen by the page's address; all bits of one page share that queue,
 * and the wake function wakes only waiters of the same word and bit once
 * the bit is clear.  Wakers publish the bit change with a locked operation
 * before they look at the queue without its lock, so a waiter queues
 * itself before it tests the bit again.
 */
#include <kovra/pagemap.h>
#include <kovra/backing-dev.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/pagevec.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/swap.h>
#include <kovra/wait_bit.h>
#include <kovra/writeback.h>

KOVRA_BEGIN_DECLS

wait_queue_head_t *page_waitqueue(struct page *page)
{
	return bit_waitqueue(page, 0);
}
EXPORT_SYMBOL(page_waitqueue);

static void wake_up_page(struct page *page, int bit_nr)
{
	__wake_up_bit(page_waitqueue(page), &page->flags, bit_nr);
}

void wait_on_page_bit(struct page *page, int bit_nr)
{
	struct wait_bit_queue wait;

	init_wait_bit_queue(&wait, &page->flags, bit_nr, wake_bit_function);
	if (test_bit(bit_nr, &page->flags))
		__wait_on_bit(page_waitqueue(page), &wait, bit_wait_io, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_on_page_bit);

int wait_on_page_bit_killable(struct page *page, int bit_nr)
{
	struct wait_bit_queue wait;

	init_wait_bit_queue(&wait, &page->flags, bit_nr, wake_bit_function);
	if (!test_bit(bit_nr, &page->flags))
		return 0;
	return __wait_on_bit(page_waitqueue(page), &wait, bit_wait_io, TASK_KILLABLE);
}

int wait_on_page_bit_killable_timeout(struct page *page, int bit_nr, unsigned long timeout)
{
	struct wait_bit_queue wait;

	init_wait_bit_queue(&wait, &page->flags, bit_nr, wake_bit_function);
	wait.key.timeout = jiffies + timeout;
	if (!test_bit(bit_nr, &page->flags))
		return 0;
	return __wait_on_bit(page_waitqueue(page), &wait, bit_wait_io_timeout, TASK_KILLABLE);
}
EXPORT_SYMBOL_GPL(wait_on_page_bit_killable_timeout);

void add_page_wait_queue(struct page *page, wait_queue_t *waiter)
{
	wait_queue_head_t *q = page_waitqueue(page);
	unsigned long flags;

	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue(q, waiter);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL_GPL(add_page_wait_queue);

void __lock_page(struct page *page)
{
	struct page *head = compound_head(page);
	struct wait_bit_queue wait;

	init_wait_bit_queue(&wait, &head->flags, PG_locked, wake_bit_function);
	__wait_on_bit_lock(page_waitqueue(head), &wait, bit_wait_io, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(__lock_page);

int __lock_page_killable(struct page *page)
{
	struct page *head = compound_head(page);
	struct wait_bit_queue wait;

	init_wait_bit_queue(&wait, &head->flags, PG_locked, wake_bit_function);
	return __wait_on_bit_lock(page_waitqueue(head), &wait, bit_wait_io, TASK_KILLABLE);
}
EXPORT_SYMBOL_GPL(__lock_page_killable);

/* Takes or releases mm->mmap_sem on some paths only: not checked. */
int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags)
	__releases_shared(mm->mmap_sem)
	__no_thread_safety_analysis
{
	if (flags & FF_ALLOW_RETRY) {
		/* The caller retries the fault once the page is free. */
		if (flags & FF_RETRY_NOWAIT)
			return 0;
		up_read(&mm->mmap_sem);
		if (flags & FF_KILLABLE)
			wait_on_page_locked_killable(page);
		else
			wait_on_page_locked(page);
		return 0;
	}
	if (flags & FF_KILLABLE) {
		if (__lock_page_killable(page)) {
			up_read(&mm->mmap_sem);
			return 0;
		}
	} else {
		__lock_page(page);
	}
	return 1;
}

void unlock_page(struct page *page)
{
	page = compound_head(page);
	BUG_ON(!PageLocked(page));
	__atomic_fetch_and(&page->flags, ~(1UL << PG_locked), __ATOMIC_RELEASE);
	/* The clear is visible before the unlocked look at the queue. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_page(page, PG_locked);
}
EXPORT_SYMBOL(unlock_page);

void end_page_writeback(struct page *page)
{
	/* Reclaim wanted this page as soon as it was written: move it to
	 * where reclaim looks first. */
	if (PageReclaim(page)) {
		ClearPageReclaim(page);
		rotate_reclaimable_page(page);
	}
	if (!test_clear_page_writeback(page))
		BUG();
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_page(page, PG_writeback);
}
EXPORT_SYMBOL(end_page_writeback);

void page_endio(struct page *page, bool is_write, int err)
{
	if (!is_write) {
		if (!err) {
			SetPageUptodate(page);
		} else {
			ClearPageUptodate(page);
			SetPageError(page);
		}
		unlock_page(page);
	} else {
		if (err) {
			SetPageError(page);
			if (page->mapping)
				mapping_set_error(page->mapping, err);
		}
		end_page_writeback(page);
	}
}
EXPORT_SYMBOL_GPL(page_endio);

/* ------------------------------------------------------- write and wait */

/* Takes or releases host->i_lock on some paths only: not checked. */
int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end,
			       int sync_mode)
	__no_thread_safety_analysis
{
	struct writeback_control wbc = {};
	struct inode *host = mapping->host;
	int ret;

	if (!host || (bdi_capabilities(inode_to_bdi(host)) & BDI_CAP_NO_WRITEBACK))
		return 0;

	wbc.nr_to_write = LONG_MAX;
	wbc.range_start = start;
	wbc.range_end = end;
	wbc.sync_mode = (enum writeback_sync_modes)sync_mode;
	spin_lock(&host->i_lock);
	wbc_attach_and_unlock_inode(&wbc, host);
	ret = do_writepages(mapping, &wbc);
	wbc_detach_inode(&wbc);
	return ret;
}

int filemap_fdatawrite(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_ALL);
}
EXPORT_SYMBOL(filemap_fdatawrite);

int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end)
{
	return __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
}
EXPORT_SYMBOL(filemap_fdatawrite_range);

int filemap_flush(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_NONE);
}
EXPORT_SYMBOL(filemap_flush);

/* Waits for the pages under writeback in the range; -EIO when one of
 * them failed (its PG_error is cleared). */
static int __filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte,
				     loff_t end_byte)
{
	unsigned long index = (unsigned long)(start_byte >> PAGE_SHIFT);
	unsigned long end = (unsigned long)(end_byte >> PAGE_SHIFT);
	struct pagevec pvec;
	int ret = 0;

	if (end_byte < start_byte)
		return 0;

	pagevec_init(&pvec, false);
	while (index <= end) {
		unsigned int nr_pages =
			pagevec_lookup_tag(&pvec, mapping, &index, PAGECACHE_TAG_WRITEBACK,
					   (unsigned int)min(end - index, (unsigned long)PAGEVEC_SIZE - 1) + 1);

		if (!nr_pages)
			break;
		for (unsigned int i = 0; i < nr_pages; i++) {
			struct page *page = pvec.pages[i];

			if (page->index > end)
				continue;
			wait_on_page_writeback(page);
			if (TestClearPageError(page))
				ret = -EIO;
		}
		pagevec_release(&pvec);
		cond_resched();
		if (!index)
			break;
	}
	return ret;
}

int filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	int ret, ret2;

	ret = __filemap_fdatawait_range(mapping, start_byte, end_byte);
	ret2 = filemap_check_errors(mapping);
	if (!ret)
		ret = ret2;
	return ret;
}
EXPORT_SYMBOL(filemap_fdatawait_range);

/* Leaves the mapping's error bits for a later fsync to report. */
void filemap_fdatawait_keep_errors(struct address_space *mapping)
{
	loff_t i_size = i_size_read(mapping->host);

	if (i_size == 0)
		return;
	__filemap_fdatawait_range(mapping, 0, i_size - 1);
}

int filemap_fdatawait(struct address_space *mapping)
{
	loff_t i_size = i_size_read(mapping->host);

	if (i_size == 0)
		return 0;
	return filemap_fdatawait_range(mapping, 0, i_size - 1);
}
EXPORT_SYMBOL(filemap_fdatawait);

static bool mapping_has_data(struct address_space *mapping)
{
	return dax_mapping(mapping) ? mapping_nrexceptional(mapping) > 0 :
				      mapping_nrpages(mapping) > 0;
}

int filemap_write_and_wait(struct address_space *mapping)
{
	int err = 0;

	if (mapping_has_data(mapping)) {
		err = filemap_fdatawrite(mapping);
		/* An I/O error while starting writeback leaves nothing worth
		 * waiting for; any other error still lets the wait collect
		 * what went wrong before. */
		if (err != -EIO) {
			int err2 = filemap_fdatawait(mapping);

			if (!err)
				err = err2;
		}
	} else {
		err = filemap_check_errors(mapping);
	}
	return err;
}
EXPORT_SYMBOL(filemap_write_and_wait);

int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	int err = 0;

	if (mapping_has_data(mapping)) {
		err = __filemap_fdatawrite_range(mapping, lstart, lend, WB_SYNC_ALL);
		if (err != -EIO) {
			int err2 = filemap_fdatawait_range(mapping, lstart, lend);

			if (!err)
				err = err2;
		}
	} else {
		err = filemap_check_errors(mapping);
	}
	return err;
}
EXPORT_SYMBOL(filemap_write_and_wait_range);

KOVRA_END_DECLS
