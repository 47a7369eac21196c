/* Page operations of block-mapped files, built on a page's buffers and the
 * file system's block mapping: whole-page reads and writeback, partial
 * up-to-date tests, invalidation, and the buffered-write preparation and
 * commit. */
#include <kovra/buffer_head.h>
#include <kovra/bio.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/highmem.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/string.h>
#include <kovra/writeback.h>
#include <kovra/mpage.h>
#include <kovra/file.h>
#include <kovra/mm_types.h>
#include <kovra/sched.h>
#include <kovra/fs_iomap.h>
#include "buffer_internal.h"

KOVRA_BEGIN_DECLS

static struct buffer_head *create_page_buffers(struct page *page, struct inode *inode,
					       unsigned int b_state)
{
	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		create_empty_buffers(page, 1UL << inode->i_blkbits, b_state);
	return page_buffers(page);
}

/* Reading a page. */

static void end_buffer_async_read(struct buffer_head *bh, int uptodate)
{
	unsigned long flags;
	struct buffer_head *first, *tmp;
	struct page *page;
	int page_uptodate = 1;

	BUG_ON(!buffer_async_read(bh));
	page = bh->b_page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		clear_buffer_uptodate(bh);
		buffer_io_error(bh, ", async page read");
		SetPageError(page);
	}

	first = page_buffers(page);
	flags = bh_uptodate_lock(first);
	clear_buffer_async_read(bh);
	unlock_buffer(bh);
	tmp = bh;
	do {
		if (!buffer_uptodate(tmp))
			page_uptodate = 0;
		if (buffer_async_read(tmp)) {
			BUG_ON(!buffer_locked(tmp));
			bh_uptodate_unlock(first, flags);
			return;
		}
		tmp = tmp->b_this_page;
	} while (tmp != bh);
	bh_uptodate_unlock(first, flags);

	if (page_uptodate && !PageError(page))
		SetPageUptodate(page);
	unlock_page(page);
}

static void mark_buffer_async_read(struct buffer_head *bh)
{
	bh->b_end_io = end_buffer_async_read;
	set_buffer_async_read(bh);
}

int block_read_full_page(struct page *page, get_block_t *get_block)
{
	struct inode *inode = page->mapping->host;
	sector_t iblock, lblock;
	struct buffer_head *bh, *head, *arr[PAGE_SIZE / 512];
	unsigned int blocksize, bbits;
	int nr, i;
	int fully_mapped = 1;

	head = create_page_buffers(page, inode, 0);
	blocksize = (unsigned int)head->b_size;
	bbits = (unsigned int)__builtin_ctz(blocksize);

	iblock = (sector_t)page->index << (PAGE_SHIFT - bbits);
	lblock = (sector_t)(i_size_read(inode) + blocksize - 1) >> bbits;
	bh = head;
	nr = 0;
	i = 0;

	do {
		if (buffer_uptodate(bh))
			continue;

		if (!buffer_mapped(bh)) {
			int err = 0;

			fully_mapped = 0;
			if (iblock < lblock) {
				WARN_ON(bh->b_size != blocksize);
				err = get_block(inode, iblock, bh, 0);
				if (err)
					SetPageError(page);
			}
			if (!buffer_mapped(bh)) {
				zero_user(page, i * blocksize, blocksize);
				if (!err)
					set_buffer_uptodate(bh);
				continue;
			}
			/* The mapping function may have read the block itself. */
			if (buffer_uptodate(bh))
				continue;
		}
		arr[nr++] = bh;
	} while (i++, iblock++, (bh = bh->b_this_page) != head);

	if (fully_mapped)
		SetPageMappedToDisk(page);

	if (!nr) {
		/* Every block was a hole or already valid. */
		if (!PageError(page))
			SetPageUptodate(page);
		unlock_page(page);
		return 0;
	}

	/* All are locked and marked before the first goes out, so an early
	 * completion finds the others still marked. */
	for (i = 0; i < nr; i++) {
		bh = arr[i];
		lock_buffer(bh);
		mark_buffer_async_read(bh);
	}
	for (i = 0; i < nr; i++) {
		bh = arr[i];
		if (buffer_uptodate(bh))
			end_buffer_async_read(bh, 1);
		else
			submit_bh(REQ_OP_READ, 0, bh);
	}
	return 0;
}
EXPORT_SYMBOL(block_read_full_page);

/* Writing a page back. */

void end_buffer_async_write(struct buffer_head *bh, int uptodate)
{
	unsigned long flags;
	struct buffer_head *first, *tmp;
	struct page *page;

	BUG_ON(!buffer_async_write(bh));
	page = bh->b_page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		buffer_io_error(bh, ", lost async page write");
		set_bit(AS_EIO, &page->mapping->flags);
		set_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
		SetPageError(page);
	}

	first = page_buffers(page);
	flags = bh_uptodate_lock(first);
	clear_buffer_async_write(bh);
	unlock_buffer(bh);
	tmp = bh->b_this_page;
	while (tmp != bh) {
		if (buffer_async_write(tmp)) {
			BUG_ON(!buffer_locked(tmp));
			bh_uptodate_unlock(first, flags);
			return;
		}
		tmp = tmp->b_this_page;
	}
	bh_uptodate_unlock(first, flags);
	end_page_writeback(page);
}
EXPORT_SYMBOL(end_buffer_async_write);

static void mark_buffer_async_write_endio(struct buffer_head *bh, bh_end_io_t *handler)
{
	bh->b_end_io = handler;
	set_buffer_async_write(bh);
}

void mark_buffer_async_write(struct buffer_head *bh)
{
	mark_buffer_async_write_endio(bh, end_buffer_async_write);
}
EXPORT_SYMBOL(mark_buffer_async_write);

/* Submits the marked buffers of the ring; the successor is read before a
 * buffer goes out, since its completion may free the page's ring. */
static int submit_marked_buffers(struct buffer_head *head, int write_flags,
				 struct writeback_control *wbc)
{
	struct buffer_head *bh = head;
	int nr_underway = 0;

	do {
		struct buffer_head *next = bh->b_this_page;

		if (buffer_async_write(bh)) {
			clear_buffer_dirty(bh);
			submit_bh_wbc(REQ_OP_WRITE, write_flags, bh, 0, wbc);
			nr_underway++;
		}
		bh = next;
	} while (bh != head);
	return nr_underway;
}

int __block_write_full_page(struct inode *inode, struct page *page, get_block_t *get_block,
			    struct writeback_control *wbc, bh_end_io_t *handler)
{
	int err;
	sector_t block, last_block;
	struct buffer_head *bh, *head;
	unsigned int blocksize, bbits;
	int nr_underway;
	int write_flags = wbc->sync_mode == WB_SYNC_ALL ? REQ_SYNC : 0;

	head = create_page_buffers(page, inode, (1UL << BH_Dirty) | (1UL << BH_Uptodate));
	bh = head;
	blocksize = (unsigned int)bh->b_size;
	bbits = (unsigned int)__builtin_ctz(blocksize);
	block = (sector_t)page->index << (PAGE_SHIFT - bbits);
	last_block = (sector_t)(i_size_read(inode) - 1) >> bbits;

	do {
		if (block > last_block) {
			/* Past the end of the file: nothing to write. */
			clear_buffer_dirty(bh);
			set_buffer_uptodate(bh);
		} else if ((!buffer_mapped(bh) || buffer_delay(bh)) && buffer_dirty(bh)) {
			WARN_ON(bh->b_size != blocksize);
			err = get_block(inode, block, bh, 1);
			if (err)
				goto recover;
			clear_buffer_delay(bh);
			/* A block just allocated has no device alias cached
			 * until the device's buffer lookup exists. */
			if (buffer_new(bh))
				clear_buffer_new(bh);
		}
		bh = bh->b_this_page;
		block++;
	} while (bh != head);

	do {
		if (!buffer_mapped(bh))
			continue;
		if (wbc->sync_mode != WB_SYNC_NONE) {
			lock_buffer(bh);
		} else if (!trylock_buffer(bh)) {
			redirty_page_for_writepage(wbc, page);
			continue;
		}
		if (test_clear_buffer_dirty(bh))
			mark_buffer_async_write_endio(bh, handler);
		else
			unlock_buffer(bh);
	} while ((bh = bh->b_this_page) != head);

	BUG_ON(PageWriteback(page));
	set_page_writeback(page);
	nr_underway = 0;
	do {
		struct buffer_head *next = bh->b_this_page;

		if (buffer_async_write(bh)) {
			submit_bh_wbc(REQ_OP_WRITE, write_flags, bh, 0, wbc);
			nr_underway++;
		}
		bh = next;
	} while (bh != head);
	unlock_page(page);

	if (nr_underway == 0)
		end_page_writeback(page);
	return 0;

recover:
	/* The buffers already mapped still go out; the rest stay unwritten. */
	bh = head;
	do {
		if (buffer_mapped(bh) && buffer_dirty(bh) && !buffer_delay(bh)) {
			lock_buffer(bh);
			mark_buffer_async_write_endio(bh, handler);
		} else {
			clear_buffer_dirty(bh);
		}
	} while ((bh = bh->b_this_page) != head);
	SetPageError(page);
	BUG_ON(PageWriteback(page));
	mapping_set_error(page->mapping, err);
	set_page_writeback(page);
	nr_underway = submit_marked_buffers(head, write_flags, wbc);
	unlock_page(page);
	if (nr_underway == 0)
		end_page_writeback(page);
	return err;
}
EXPORT_SYMBOL(__block_write_full_page);

int block_write_full_page(struct page *page, get_block_t *get_block,
			  struct writeback_control *wbc)
{
	struct inode *const inode = page->mapping->host;
	loff_t i_size = i_size_read(inode);
	const unsigned long end_index = (unsigned long)(i_size >> PAGE_SHIFT);
	unsigned offset;

	if (page->index < end_index)
		return __block_write_full_page(inode, page, get_block, wbc, end_buffer_async_write);

	offset = (unsigned)(i_size & (PAGE_SIZE - 1));
	if (page->index >= end_index + 1 || !offset) {
		/* Wholly beyond the end: truncation is under way. */
		do_invalidatepage(page, 0, PAGE_SIZE);
		unlock_page(page);
		return 0;
	}
	zero_user_segment(page, offset, PAGE_SIZE);
	return __block_write_full_page(inode, page, get_block, wbc, end_buffer_async_write);
}
EXPORT_SYMBOL(block_write_full_page);

int block_is_partially_uptodate(struct page *page, unsigned long from, unsigned long count)
{
	unsigned block_start, block_end, blocksize;
	unsigned to;
	struct buffer_head *bh, *head;
	int ret = 1;

	if (!page_has_buffers(page))
		return 0;
	head = page_buffers(page);
	blocksize = (unsigned)head->b_size;
	to = (unsigned)(from + min_t(unsigned long, PAGE_SIZE - from, count));
	if (from < blocksize && to > PAGE_SIZE - blocksize)
		return 0;

	bh = head;
	block_start = 0;
	do {
		block_end = block_start + blocksize;
		if (block_end > from && block_start < to) {
			if (!buffer_uptodate(bh)) {
				ret = 0;
				break;
			}
			if (block_end >= to)
				break;
		}
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
	return ret;
}
EXPORT_SYMBOL(block_is_partially_uptodate);

static void discard_buffer(struct buffer_head *bh)
{
	unsigned long b_state, b_state_old;

	lock_buffer(bh);
	clear_buffer_dirty(bh);
	bh->b_bdev = nullptr;
	b_state = __atomic_load_n(&bh->b_state, __ATOMIC_RELAXED);
	do {
		b_state_old = b_state;
		b_state &= ~((1UL << BH_Mapped) | (1UL << BH_Req) | (1UL << BH_New) |
			     (1UL << BH_Delay) | (1UL << BH_Unwritten));
	} while (!__atomic_compare_exchange_n(&bh->b_state, &b_state_old, b_state, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED) &&
		 ((b_state = b_state_old), true));
	unlock_buffer(bh);
}

void block_invalidatepage(struct page *page, unsigned int offset, unsigned int length)
{
	struct buffer_head *head, *bh, *next;
	unsigned int curr_off = 0;
	unsigned int stop = length + offset;

	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		return;
	BUG_ON(stop > PAGE_SIZE || stop < length);

	head = page_buffers(page);
	bh = head;
	do {
		unsigned int next_off = curr_off + (unsigned int)bh->b_size;

		next = bh->b_this_page;
		/* Buffers beyond the range stay, and so does the ring. */
		if (next_off > stop)
			return;
		if (offset <= curr_off)
			discard_buffer(bh);
		curr_off = next_off;
		bh = next;
	} while (bh != head);

	if (offset == 0)
		try_to_release_page(page, 0);
}
EXPORT_SYMBOL(block_invalidatepage);

sector_t generic_block_bmap(struct address_space *mapping, sector_t block, get_block_t *get_block)
{
	struct inode *inode = mapping->host;
	struct buffer_head tmp = {};

	tmp.b_size = 1UL << inode->i_blkbits;
	(void)get_block(inode, block, &tmp, 0);
	return tmp.b_blocknr;
}
EXPORT_SYMBOL(generic_block_bmap);

/* Buffered writes. */

void page_zero_new_buffers(struct page *page, unsigned from, unsigned to)
{
	unsigned int block_start, block_end;
	struct buffer_head *head, *bh;

	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		return;
	bh = head = page_buffers(page);
	block_start = 0;
	do {
		block_end = block_start + (unsigned)bh->b_size;
		if (buffer_new(bh)) {
			if (block_end > from && block_start < to) {
				if (!PageUptodate(page)) {
					unsigned start = max(from, block_start);
					unsigned size = min(to, block_end) - start;

					zero_user(page, start, size);
					set_buffer_uptodate(bh);
				}
				clear_buffer_new(bh);
				mark_buffer_dirty(bh);
			}
		}
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
}
EXPORT_SYMBOL(page_zero_new_buffers);

/* Maps one buffer from the extent that covers its block. */
static void iomap_to_bh(struct inode *inode, sector_t block, struct buffer_head *bh,
			const struct iomap *iomap)
{
	loff_t offset = (loff_t)block << inode->i_blkbits;

	bh->b_bdev = iomap->bdev;
	BUG_ON(offset >= iomap->offset + (loff_t)iomap->length);

	switch (iomap->type) {
	case EXTENT_HOLE:
		/* Stays unmapped; a fresh page must not show stale bytes. */
		if (!buffer_uptodate(bh) || offset >= i_size_read(inode))
			set_buffer_new(bh);
		break;
	case EXTENT_DELALLOC:
		if (!buffer_uptodate(bh) || offset >= i_size_read(inode))
			set_buffer_new(bh);
		set_buffer_uptodate(bh);
		set_buffer_mapped(bh);
		set_buffer_delay(bh);
		break;
	case EXTENT_UNWRITTEN:
		set_buffer_new(bh);
		set_buffer_unwritten(bh);
		[[fallthrough]];
	case EXTENT_MAPPED:
		if (offset >= i_size_read(inode))
			set_buffer_new(bh);
		bh->b_blocknr = (iomap->blkno >> (inode->i_blkbits - 9)) +
				(sector_t)((offset - iomap->offset) >> inode->i_blkbits);
		set_buffer_mapped(bh);
		break;
	default:
		break;
	}
}

int __block_write_begin_int(struct page *page, loff_t pos, unsigned len, get_block_t *get_block,
			    const struct iomap *iomap)
{
	unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
	unsigned to = from + len;
	struct inode *inode = page->mapping->host;
	unsigned block_start, block_end;
	sector_t block;
	int err = 0;
	unsigned blocksize, bbits;
	struct buffer_head *bh, *head, *wait[2], **wait_bh = wait;

	BUG_ON(!PageLocked(page));
	BUG_ON(from > PAGE_SIZE);
	BUG_ON(to > PAGE_SIZE);
	BUG_ON(from > to);

	head = create_page_buffers(page, inode, 0);
	blocksize = (unsigned)head->b_size;
	bbits = (unsigned)__builtin_ctz(blocksize);
	block = (sector_t)page->index << (PAGE_SHIFT - bbits);

	for (bh = head, block_start = 0; bh != head || !block_start;
	     block++, block_start = block_end, bh = bh->b_this_page) {
		block_end = block_start + blocksize;
		if (block_end <= from || block_start >= to) {
			if (PageUptodate(page) && !buffer_uptodate(bh))
				set_buffer_uptodate(bh);
			continue;
		}
		if (buffer_new(bh))
			clear_buffer_new(bh);
		if (!buffer_mapped(bh)) {
			WARN_ON(bh->b_size != blocksize);
			if (get_block) {
				err = get_block(inode, block, bh, 1);
				if (err)
					break;
			} else {
				iomap_to_bh(inode, block, bh, iomap);
			}
			if (buffer_new(bh)) {
				/* A stale copy of a fresh block in the device's
				 * own cache must not be written over it later. */
				if (buffer_mapped(bh))
					unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
				if (PageUptodate(page)) {
					clear_buffer_new(bh);
					set_buffer_uptodate(bh);
					mark_buffer_dirty(bh);
					continue;
				}
				if (block_end > to || block_start < from)
					zero_user_segments(page, to, block_end, block_start, from);
				continue;
			}
		}
		if (PageUptodate(page)) {
			if (!buffer_uptodate(bh))
				set_buffer_uptodate(bh);
			continue;
		}
		if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh) &&
		    (block_start < from || block_end > to)) {
			ll_rw_block(REQ_OP_READ, 0, 1, &bh);
			*wait_bh++ = bh;
		}
	}
	/* The last block read is waited for first. */
	while (wait_bh > wait) {
		wait_on_buffer(*--wait_bh);
		if (!buffer_uptodate(*wait_bh))
			err = -EIO;
	}
	if (unlikely(err))
		page_zero_new_buffers(page, from, to);
	return err;
}

int __block_write_begin(struct page *page, loff_t pos, unsigned len, get_block_t *get_block)
{
	return __block_write_begin_int(page, pos, len, get_block, nullptr);
}
EXPORT_SYMBOL(__block_write_begin);

static int __block_commit_write(struct inode *inode, struct page *page, unsigned from,
				unsigned to)
{
	unsigned block_start, block_end;
	int partial = 0;
	unsigned blocksize;
	struct buffer_head *bh, *head;

	bh = head = page_buffers(page);
	blocksize = (unsigned)bh->b_size;
	block_start = 0;
	do {
		block_end = block_start + blocksize;
		if (block_end <= from || block_start >= to) {
			if (!buffer_uptodate(bh))
				partial = 1;
		} else {
			set_buffer_uptodate(bh);
			mark_buffer_dirty(bh);
		}
		clear_buffer_new(bh);
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);

	/* Every buffer is valid now: the page needs no read. */
	if (!partial)
		SetPageUptodate(page);
	return 0;
}

int block_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		      struct page **pagep, get_block_t *get_block)
{
	unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
	struct page *page;
	int status;

	page = grab_cache_page_write_begin(mapping, index, flags);
	if (!page)
		return -ENOMEM;
	status = __block_write_begin(page, pos, len, get_block);
	if (unlikely(status)) {
		unlock_page(page);
		put_page(page);
		page = nullptr;
	}
	*pagep = page;
	return status;
}
EXPORT_SYMBOL(block_write_begin);

int block_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		    unsigned copied, struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;
	unsigned start = (unsigned)(pos & (PAGE_SIZE - 1));

	if (unlikely(copied < len)) {
		/* Buffers not brought up to date would expose stale data:
		 * the caller retries the whole range. */
		if (!PageUptodate(page))
			copied = 0;
		page_zero_new_buffers(page, start + copied, start + len);
	}
	__block_commit_write(inode, page, start, start + copied);
	return (int)copied;
}
EXPORT_SYMBOL(block_write_end);

int generic_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		      unsigned copied, struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;
	loff_t old_size = inode->i_size;
	bool i_size_changed = false;

	copied = (unsigned)block_write_end(file, mapping, pos, len, copied, page, fsdata);

	/* The size moves while the page is locked, so that writeback never
	 * sees data beyond it. */
	if (pos + copied > inode->i_size) {
		i_size_write(inode, pos + copied);
		i_size_changed = true;
	}
	unlock_page(page);
	put_page(page);

	if (old_size < pos)
		pagecache_isize_extended(inode, old_size, pos);
	if (i_size_changed)
		__mark_inode_dirty(inode, INODE_DIRTY_SYNC | INODE_DIRTY_DATASYNC | INODE_DIRTY_PAGES);
	return (int)copied;
}
EXPORT_SYMBOL(generic_write_end);

int block_commit_write(struct page *page, unsigned from, unsigned to)
{
	struct inode *inode = page->mapping->host;

	__block_commit_write(inode, page, from, to);
	return 0;
}
EXPORT_SYMBOL(block_commit_write);

/* The block that holds the new end of a file, for the two truncate paths:
 * nullptr when the end falls on a block boundary (nothing to zero), else
 * the locked page, with the offset and length to zero and the first block
 * of the page; ERR_PTR(-ENOMEM) when the page cannot be had. */
static struct page *truncate_tail_page(struct address_space *mapping, loff_t from,
				       unsigned *offset, unsigned *length, sector_t *iblock)
{
	unsigned long index = (unsigned long)(from >> PAGE_SHIFT);
	struct inode *inode = mapping->host;
	unsigned blocksize = 1U << inode->i_blkbits;
	struct page *page;

	*offset = (unsigned)(from & (PAGE_SIZE - 1));
	*length = *offset & (blocksize - 1);
	if (!*length)
		return nullptr;
	*length = blocksize - *length;
	*iblock = (sector_t)index << (PAGE_SHIFT - inode->i_blkbits);
	page = pagecache_get_page(mapping, index,
				  CACHE_GET_LOCK | CACHE_GET_ACCESSED | CACHE_GET_CREATE,
				  mapping_gfp_mask(mapping));
	return page ? page : (struct page *)ERR_PTR(-ENOMEM);
}

int block_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block)
{
	unsigned offset, length, pos;
	struct inode *inode = mapping->host;
	unsigned blocksize = 1U << inode->i_blkbits;
	sector_t iblock;
	struct page *page;
	struct buffer_head *bh;
	int err;

	page = truncate_tail_page(mapping, from, &offset, &length, &iblock);
	if (IS_ERR_OR_NULL(page))
		return PTR_ERR_OR_ZERO(page);
	if (!page_has_buffers(page))
		create_empty_buffers(page, blocksize, 0);

	bh = page_buffers(page);
	pos = blocksize;
	while (offset >= pos) {
		bh = bh->b_this_page;
		iblock++;
		pos += blocksize;
	}

	err = 0;
	if (!buffer_mapped(bh)) {
		WARN_ON(bh->b_size != blocksize);
		err = get_block(inode, iblock, bh, 0);
		if (err)
			goto unlock;
		/* A hole reads as zeros already. */
		if (!buffer_mapped(bh))
			goto unlock;
	}
	if (PageUptodate(page))
		set_buffer_uptodate(bh);
	if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh)) {
		err = -EIO;
		ll_rw_block(REQ_OP_READ, 0, 1, &bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			goto unlock;
	}
	zero_user(page, offset, length);
	mark_buffer_dirty(bh);
	err = 0;
unlock:
	unlock_page(page);
	put_page(page);
	return err;
}
EXPORT_SYMBOL(block_truncate_page);

/* Zero len bytes of the page at pos (zerofrom within it) through the file
 * system's own write steps, so that it maps and accounts them. */
static int cont_zero_through_cache(struct file *file, struct address_space *mapping,
				   loff_t pos, unsigned zerofrom, unsigned len)
{
	struct page *page;
	void *fsdata;
	int err;

	err = pagecache_write_begin(file, mapping, pos, len, WRITE_BEGIN_UNINTERRUPTIBLE, &page,
				    &fsdata);
	if (err)
		return err;
	zero_user(page, zerofrom, len);
	err = pagecache_write_end(file, mapping, pos, len, len, page, fsdata);
	if (err < 0)
		return err;
	BUG_ON(err != (int)len);
	return 0;
}

/* Zero-extension for files that cannot hold holes: *bytes counts the
 * initialised bytes and advances as the file system maps and commits. */
static int cont_expand_zero(struct file *file, struct address_space *mapping, loff_t pos,
			    loff_t *bytes)
{
	struct inode *inode = mapping->host;
	unsigned int blocksize = 1U << inode->i_blkbits;
	unsigned long index, curidx;
	loff_t curpos;
	unsigned zerofrom, offset, len;
	int err = 0;

	index = (unsigned long)(pos >> PAGE_SHIFT);
	offset = (unsigned)(pos & (PAGE_SIZE - 1));

	while (index > (curidx = (unsigned long)((curpos = *bytes) >> PAGE_SHIFT))) {
		zerofrom = (unsigned)(curpos & (PAGE_SIZE - 1));
		if (zerofrom & (blocksize - 1)) {
			*bytes |= (blocksize - 1);
			(*bytes)++;
		}
		len = (unsigned)PAGE_SIZE - zerofrom;

		err = cont_zero_through_cache(file, mapping, curpos, zerofrom, len);
		if (err)
			goto out;

		balance_dirty_pages_ratelimited(mapping);
		if (unlikely(fatal_signal_pending(current))) {
			err = -EINTR;
			goto out;
		}
	}

	/* The write starts in the page of *bytes, after it. */
	if (index == curidx) {
		zerofrom = (unsigned)(curpos & (PAGE_SIZE - 1));
		if (offset <= zerofrom)
			goto out;
		if (zerofrom & (blocksize - 1)) {
			*bytes |= (blocksize - 1);
			(*bytes)++;
		}
		len = offset - zerofrom;

		err = cont_zero_through_cache(file, mapping, curpos, zerofrom, len);
		if (err)
			goto out;
	}
out:
	return err;
}

int cont_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		     unsigned flags, struct page **pagep, void **fsdata, get_block_t *get_block,
		     loff_t *bytes)
{
	struct inode *inode = mapping->host;
	unsigned int blocksize = 1U << inode->i_blkbits;
	unsigned int zerofrom;
	int err;

	err = cont_expand_zero(file, mapping, pos, bytes);
	if (err)
		return err;

	zerofrom = (unsigned)(*bytes & (PAGE_SIZE - 1));
	if (pos + len > *bytes && zerofrom & (blocksize - 1)) {
		*bytes |= (blocksize - 1);
		(*bytes)++;
	}
	return block_write_begin(mapping, pos, len, flags, pagep, get_block);
}
EXPORT_SYMBOL(cont_write_begin);

int generic_cont_expand_simple(struct inode *inode, loff_t size)
{
	struct address_space *mapping = inode->i_mapping;
	struct page *page;
	void *fsdata;
	int err;

	err = inode_newsize_ok(inode, size);
	if (err)
		return err;

	err = pagecache_write_begin(nullptr, mapping, size, 0,
				    WRITE_BEGIN_UNINTERRUPTIBLE | WRITE_BEGIN_CONT_EXPAND, &page,
				    &fsdata);
	if (err)
		return err;
	err = pagecache_write_end(nullptr, mapping, size, 0, 0, page, fsdata);
	BUG_ON(err > 0);
	return err;
}
EXPORT_SYMBOL(generic_cont_expand_simple);

int block_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf, get_block_t *get_block)
{
	struct page *page = vmf->page;
	struct inode *inode = file_inode(vma->vm_file);
	unsigned long end;
	loff_t size;
	int ret;

	lock_page(page);
	size = i_size_read(inode);
	if (page->mapping != inode->i_mapping || ((loff_t)page->index << PAGE_SHIFT) > size) {
		/* Truncated under the fault: the caller retries it. */
		ret = -EFAULT;
		goto out_unlock;
	}

	if (((unsigned long)(size >> PAGE_SHIFT)) == page->index)
		end = (unsigned long)(size & ~PAGE_MASK);
	else
		end = PAGE_SIZE;

	ret = __block_write_begin(page, 0, (unsigned)end, get_block);
	if (!ret)
		ret = block_commit_write(page, 0, (unsigned)end);
	if (unlikely(ret < 0))
		goto out_unlock;
	set_page_dirty(page);
	wait_for_stable_page(page);
	return 0;
out_unlock:
	unlock_page(page);
	return ret;
}
EXPORT_SYMBOL(block_page_mkwrite);

/* The no-buffer family: pages that are fully mapped keep no buffers. */

static void end_buffer_read_nobh(struct buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
}

static void attach_nobh_buffers(struct page *page, struct buffer_head *head)
{
	struct buffer_head *bh;

	BUG_ON(!PageLocked(page));
	spin_lock(&page->mapping->private_lock);
	bh = head;
	do {
		if (PageDirty(page))
			set_buffer_dirty(bh);
		if (!bh->b_this_page)
			bh->b_this_page = head;
		bh = bh->b_this_page;
	} while (bh != head);
	attach_page_buffers(page, head);
	spin_unlock(&page->mapping->private_lock);
}

int nobh_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_t *get_block)
{
	struct inode *inode = mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocksize = 1U << blkbits;
	struct buffer_head *head, *bh;
	struct page *page;
	unsigned long index;
	unsigned from, to;
	unsigned block_in_page;
	unsigned block_start, block_end;
	sector_t block_in_file;
	int nr_reads = 0;
	int ret = 0;
	int is_mapped_to_disk = 1;

	index = (unsigned long)(pos >> PAGE_SHIFT);
	from = (unsigned)(pos & (PAGE_SIZE - 1));
	to = from + len;

	page = grab_cache_page_write_begin(mapping, index, flags);
	if (!page)
		return -ENOMEM;
	*pagep = page;
	*fsdata = nullptr;

	if (page_has_buffers(page)) {
		ret = __block_write_begin(page, pos, len, get_block);
		if (unlikely(ret))
			goto out_release;
		return ret;
	}

	if (PageMappedToDisk(page))
		return 0;

	head = alloc_page_buffers(page, blocksize, 0);
	if (!head) {
		ret = -ENOMEM;
		goto out_release;
	}

	block_in_file = (sector_t)page->index << (PAGE_SHIFT - blkbits);

	for (block_start = 0, block_in_page = 0, bh = head; block_start < PAGE_SIZE;
	     block_in_page++, block_start += blocksize, bh = bh->b_this_page) {
		int create;

		block_end = block_start + blocksize;
		bh->b_state = 0;
		create = 1;
		if (block_start >= to)
			create = 0;
		ret = get_block(inode, block_in_file + block_in_page, bh, create);
		if (ret)
			goto failed;
		if (!buffer_mapped(bh))
			is_mapped_to_disk = 0;
		/* A fresh block has no device alias cached until the device's
		 * buffer lookup exists. */
		if (PageUptodate(page)) {
			set_buffer_uptodate(bh);
			continue;
		}
		if (buffer_new(bh) || !buffer_mapped(bh)) {
			zero_user_segments(page, block_start, from, to, block_end);
			continue;
		}
		if (buffer_uptodate(bh))
			continue;
		if (block_start < from || block_end > to) {
			lock_buffer(bh);
			bh->b_end_io = end_buffer_read_nobh;
			submit_bh(REQ_OP_READ, 0, bh);
			nr_reads++;
		}
	}

	if (nr_reads) {
		for (bh = head; bh; bh = bh->b_this_page) {
			wait_on_buffer(bh);
			if (!buffer_uptodate(bh))
				ret = -EIO;
		}
		if (ret)
			goto failed;
	}

	if (is_mapped_to_disk)
		SetPageMappedToDisk(page);
	*fsdata = head;
	return 0;

failed:
	BUG_ON(!ret);
	/* The buffers go on the page so that the new ones in range are
	 * zeroed and dirtied like any others. */
	attach_nobh_buffers(page, head);
	page_zero_new_buffers(page, from, to);
out_release:
	unlock_page(page);
	put_page(page);
	*pagep = nullptr;
	return ret;
}
EXPORT_SYMBOL(nobh_write_begin);

int nobh_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		   unsigned copied, struct page *page, void *fsdata)
{
	struct inode *inode = page->mapping->host;
	struct buffer_head *head = (struct buffer_head *)fsdata;
	struct buffer_head *bh;

	BUG_ON(fsdata != nullptr && page_has_buffers(page));

	if (unlikely(copied < len) && head)
		attach_nobh_buffers(page, head);
	if (page_has_buffers(page))
		return generic_write_end(file, mapping, pos, len, copied, page, fsdata);

	SetPageUptodate(page);
	set_page_dirty(page);
	if (pos + copied > inode->i_size) {
		i_size_write(inode, pos + copied);
		__mark_inode_dirty(inode, INODE_DIRTY_SYNC | INODE_DIRTY_DATASYNC | INODE_DIRTY_PAGES);
	}
	unlock_page(page);
	put_page(page);

	while (head) {
		bh = head;
		head = head->b_this_page;
		free_buffer_head(bh);
	}
	return (int)copied;
}
EXPORT_SYMBOL(nobh_write_end);

int nobh_writepage(struct page *page, get_block_t *get_block, struct writeback_control *wbc)
{
	struct inode *const inode = page->mapping->host;
	loff_t i_size = i_size_read(inode);
	const unsigned long end_index = (unsigned long)(i_size >> PAGE_SHIFT);
	unsigned offset;
	int ret;

	if (page->index < end_index)
		goto is_wholly_inside;

	offset = (unsigned)(i_size & (PAGE_SIZE - 1));
	if (page->index >= end_index + 1 || !offset) {
		/* Beyond the end: left to truncation, not invalidated here. */
		unlock_page(page);
		return 0;
	}
	zero_user_segment(page, offset, PAGE_SIZE);
is_wholly_inside:
	ret = mpage_writepage(page, get_block, wbc);
	if (ret == -EAGAIN)
		ret = __block_write_full_page(inode, page, get_block, wbc, end_buffer_async_write);
	return ret;
}
EXPORT_SYMBOL(nobh_writepage);

int nobh_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block)
{
	unsigned offset, length, pos;
	struct inode *inode = mapping->host;
	unsigned blocksize = 1U << inode->i_blkbits;
	sector_t iblock;
	struct page *page;
	struct buffer_head map_bh_rec = {};
	int err;

	page = truncate_tail_page(mapping, from, &offset, &length, &iblock);
	if (IS_ERR_OR_NULL(page))
		return PTR_ERR_OR_ZERO(page);

	if (page_has_buffers(page)) {
has_buffers:
		unlock_page(page);
		put_page(page);
		return block_truncate_page(mapping, from, get_block);
	}

	pos = blocksize;
	while (offset >= pos) {
		iblock++;
		pos += blocksize;
	}

	map_bh_rec.b_size = blocksize;
	map_bh_rec.b_state = 0;
	err = get_block(inode, iblock, &map_bh_rec, 0);
	if (err)
		goto unlock;
	/* A hole reads as zeros already. */
	if (!buffer_mapped(&map_bh_rec))
		goto unlock;

	if (!PageUptodate(page)) {
		err = mapping->a_ops->readpage(nullptr, page);
		if (err) {
			put_page(page);
			goto out;
		}
		lock_page(page);
		if (!PageUptodate(page)) {
			err = -EIO;
			goto unlock;
		}
		if (page_has_buffers(page))
			goto has_buffers;
	}
	zero_user(page, offset, length);
	set_page_dirty(page);
	err = 0;
unlock:
	unlock_page(page);
	put_page(page);
out:
	return err;
}
EXPORT_SYMBOL(nobh_truncate_page);

KOVRA_END_DECLS
