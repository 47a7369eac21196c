/* Extent-mapped file I/O.  One iomap_begin/iomap_end pair covers a whole
 * extent, however many pages the actor then works through, so the file
 * system's allocation and reservation work is paid once per extent.  No
 * file system of the image uses this; loadable ones do. */
#include <kovra/fs_iomap.h>
#include <kovra/buffer_head.h>
#include <kovra/bug.h>
#include <kovra/dax.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/highmem.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/sched.h>
#include <kovra/swap.h>
#include <kovra/uio.h>
#include <kovra/writeback.h>
#include <uapi/kovra/fiemap.h>

KOVRA_BEGIN_DECLS

loff_t iomap_apply(struct inode *inode, loff_t pos, loff_t length, unsigned flags,
		   const struct iomap_ops *ops, void *data, iomap_actor_t actor)
{
	struct iomap iomap = {};
	loff_t written = 0, ret;

	ret = ops->iomap_begin(inode, pos, length, flags, &iomap);
	if (ret)
		return ret;
	/* An extent that starts after pos cannot describe it. */
	if (WARN_ON(iomap.offset > pos))
		return -EIO;
	if (iomap.offset + (loff_t)iomap.length < pos + length)
		length = iomap.offset + (loff_t)iomap.length - pos;

	written = actor(inode, pos, length, data, &iomap);

	if (ops->iomap_end)
		ret = ops->iomap_end(inode, pos, length, written > 0 ? written : 0, flags, &iomap);
	return written ? written : ret;
}

/* Pages beyond the end of file whose blocks were never written must not
 * stay cached. */
static void iomap_write_failed(struct inode *inode, loff_t pos, unsigned len)
{
	loff_t i_size = i_size_read(inode);

	if (pos + len > i_size)
		truncate_pagecache_range(inode, max(pos, i_size), pos + len);
}

static int iomap_write_begin(struct inode *inode, loff_t pos, unsigned len, unsigned flags,
			     struct page **pagep, struct iomap *iomap)
{
	unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
	struct page *page;
	int status;

	BUG_ON(pos + len > iomap->offset + (loff_t)iomap->length);
	if (fatal_signal_pending(current))
		return -EINTR;

	page = grab_cache_page_write_begin(inode->i_mapping, index, flags);
	if (!page)
		return -ENOMEM;

	status = __block_write_begin_int(page, pos, len, nullptr, iomap);
	if (unlikely(status)) {
		unlock_page(page);
		put_page(page);
		page = nullptr;
		iomap_write_failed(inode, pos, len);
	}
	*pagep = page;
	return status;
}

static int iomap_write_end(struct inode *inode, loff_t pos, unsigned len, unsigned copied,
			   struct page *page)
{
	int ret = generic_write_end(nullptr, inode->i_mapping, pos, len, copied, page, nullptr);

	if (ret < (int)len)
		iomap_write_failed(inode, pos, len);
	return ret;
}

static loff_t iomap_write_actor(struct inode *inode, loff_t pos, loff_t length, void *data,
				struct iomap *iomap)
{
	struct iov_iter *i = (struct iov_iter *)data;
	long status = 0;
	ssize_t written = 0;
	unsigned int flags = WRITE_BEGIN_NOFS;

	if (!iter_is_iovec(i))
		flags |= WRITE_BEGIN_UNINTERRUPTIBLE;

	do {
		struct page *page;
		unsigned long offset = (unsigned long)(pos & (PAGE_SIZE - 1));
		unsigned long bytes = min_t(unsigned long, PAGE_SIZE - offset, iov_iter_count(i));
		size_t copied;

		bytes = min_t(unsigned long, bytes, (unsigned long)length);
again:
		/* Faulting the source in with the page locked could deadlock
		 * when the source is a mapping of this very page. */
		if (unlikely(iov_iter_fault_in_readable(i, bytes))) {
			status = -EFAULT;
			break;
		}

		status = iomap_write_begin(inode, pos, (unsigned)bytes, flags, &page, iomap);
		if (unlikely(status))
			break;

		copied = iov_iter_copy_from_user_atomic(page, i, offset, bytes);

		status = iomap_write_end(inode, pos, (unsigned)bytes, (unsigned)copied, page);
		if (unlikely(status < 0))
			break;
		copied = (size_t)status;

		cond_resched();

		iov_iter_advance(i, copied);
		if (unlikely(copied == 0)) {
			/* The atomic copy hit a fault: retry with no more
			 * than the current segment, which was faulted in. */
			bytes = min_t(unsigned long, PAGE_SIZE - offset, iov_iter_single_seg_count(i));
			bytes = min_t(unsigned long, bytes, (unsigned long)length);
			goto again;
		}
		pos += (loff_t)copied;
		written += (ssize_t)copied;
		length -= (loff_t)copied;

		balance_dirty_pages_ratelimited(inode->i_mapping);
	} while (iov_iter_count(i) && length);

	return written ? written : status;
}

ssize_t iomap_file_buffered_write(struct kiocb *iocb, struct iov_iter *iter,
				  const struct iomap_ops *ops)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	loff_t pos = iocb->ki_pos, ret = 0, written = 0;

	while (iov_iter_count(iter)) {
		ret = iomap_apply(inode, pos, (loff_t)iov_iter_count(iter), MAP_FOR_WRITE, ops, iter,
				  iomap_write_actor);
		if (ret <= 0)
			break;
		pos += ret;
		written += ret;
	}
	return written ? written : ret;
}
EXPORT_SYMBOL_GPL(iomap_file_buffered_write);

static loff_t iomap_dirty_actor(struct inode *inode, loff_t pos, loff_t length, void *data,
				struct iomap *iomap)
{
	long status = 0;
	ssize_t written = 0;

	do {
		struct page *page, *rpage;
		unsigned long offset = (unsigned long)(pos & (PAGE_SIZE - 1));
		unsigned long bytes = min_t(unsigned long, PAGE_SIZE - offset, (unsigned long)length);

		rpage = read_mapping_page(inode->i_mapping, (unsigned long)(pos >> PAGE_SHIFT),
					  nullptr);
		if (IS_ERR(rpage))
			return PTR_ERR(rpage);
		if (!PageUptodate(rpage)) {
			put_page(rpage);
			return -EIO;
		}

		status = iomap_write_begin(inode, pos, (unsigned)bytes,
					   WRITE_BEGIN_NOFS | WRITE_BEGIN_UNINTERRUPTIBLE, &page, iomap);
		put_page(rpage);
		if (unlikely(status))
			return status;

		WARN_ON_ONCE(!PageUptodate(page));

		status = iomap_write_end(inode, pos, (unsigned)bytes, (unsigned)bytes, page);
		if (unlikely(status <= 0)) {
			if (WARN_ON_ONCE(status == 0))
				return -EIO;
			return status;
		}

		cond_resched();

		pos += status;
		written += status;
		length -= status;

		balance_dirty_pages_ratelimited(inode->i_mapping);
	} while (length);

	return written;
}

int iomap_file_dirty(struct inode *inode, loff_t pos, loff_t len, const struct iomap_ops *ops)
{
	loff_t ret;

	while (len) {
		ret = iomap_apply(inode, pos, len, MAP_FOR_WRITE, ops, nullptr, iomap_dirty_actor);
		if (ret <= 0)
			return (int)ret;
		pos += ret;
		len -= ret;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(iomap_file_dirty);

static int iomap_zero(struct inode *inode, loff_t pos, unsigned offset, unsigned bytes,
		      struct iomap *iomap)
{
	struct page *page;
	int status;

	status = iomap_write_begin(inode, pos, bytes,
				   WRITE_BEGIN_UNINTERRUPTIBLE | WRITE_BEGIN_NOFS, &page, iomap);
	if (status)
		return status;

	zero_user(page, offset, bytes);
	mark_page_accessed(page);

	return iomap_write_end(inode, pos, bytes, bytes, page);
}

static int iomap_dax_zero(loff_t pos, unsigned offset, unsigned bytes, struct iomap *iomap)
{
	sector_t sector = iomap->blkno + (sector_t)(((pos & ~(loff_t)(PAGE_SIZE - 1)) -
						     iomap->offset) >> 9);

	return __dax_zero_page_range(iomap->bdev, sector, offset, bytes);
}

static loff_t iomap_zero_range_actor(struct inode *inode, loff_t pos, loff_t count, void *data,
				     struct iomap *iomap)
{
	bool *did_zero = (bool *)data;
	loff_t written = 0;
	int status;

	/* Already zeroed?  We're done. */
	if (iomap->type == EXTENT_HOLE || iomap->type == EXTENT_UNWRITTEN)
		return count;

	do {
		unsigned offset = (unsigned)(pos & (PAGE_SIZE - 1));
		unsigned bytes = (unsigned)min_t(loff_t, (loff_t)PAGE_SIZE - offset, count);

		if (IS_DAX(inode))
			status = iomap_dax_zero(pos, offset, bytes, iomap);
		else
			status = iomap_zero(inode, pos, offset, bytes, iomap);
		if (status < 0)
			return status;

		pos += bytes;
		count -= bytes;
		written += bytes;
		if (did_zero)
			*did_zero = true;
	} while (count > 0);

	return written;
}

int iomap_zero_range(struct inode *inode, loff_t pos, loff_t len, bool *did_zero,
		     const struct iomap_ops *ops)
{
	loff_t ret;

	while (len > 0) {
		ret = iomap_apply(inode, pos, len, MAP_FOR_ZERO, ops, did_zero,
				  iomap_zero_range_actor);
		if (ret <= 0)
			return (int)ret;
		pos += ret;
		len -= ret;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(iomap_zero_range);

int iomap_truncate_page(struct inode *inode, loff_t pos, bool *did_zero,
			const struct iomap_ops *ops)
{
	unsigned blocksize = 1U << inode->i_blkbits;
	unsigned off = (unsigned)(pos & (blocksize - 1));

	/* Block boundary?  Nothing to do. */
	if (!off)
		return 0;
	return iomap_zero_range(inode, pos, blocksize - off, did_zero, ops);
}
EXPORT_SYMBOL_GPL(iomap_truncate_page);

static loff_t iomap_page_mkwrite_actor(struct inode *inode, loff_t pos, loff_t length,
				       void *data, struct iomap *iomap)
{
	struct page *page = (struct page *)data;
	int ret;

	ret = __block_write_begin_int(page, pos, (unsigned)length, nullptr, iomap);
	if (ret)
		return ret;
	block_commit_write(page, 0, (unsigned)length);
	return length;
}

int iomap_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf,
		       const struct iomap_ops *ops)
{
	struct page *page = vmf->page;
	struct inode *inode = file_inode(vma->vm_file);
	unsigned long length;
	loff_t offset, size;
	loff_t ret;

	lock_page(page);
	size = i_size_read(inode);
	if (page->mapping != inode->i_mapping || ((loff_t)page->index << PAGE_SHIFT) > size) {
		/* Truncated meanwhile: the caller tells the fault code. */
		ret = -EFAULT;
		goto out_unlock;
	}

	/* The page holding the end of file is prepared only up to it. */
	if (((loff_t)(page->index + 1) << PAGE_SHIFT) > size)
		length = (unsigned long)(size & (PAGE_SIZE - 1));
	else
		length = PAGE_SIZE;

	offset = ((loff_t)page->index << PAGE_SHIFT);
	while (length > 0) {
		ret = iomap_apply(inode, offset, (loff_t)length, MAP_FOR_WRITE, ops, page,
				  iomap_page_mkwrite_actor);
		if (unlikely(ret <= 0))
			goto out_unlock;
		offset += ret;
		length -= (unsigned long)ret;
	}

	set_page_dirty(page);
	wait_for_stable_page(page);
	return 0;
out_unlock:
	unlock_page(page);
	return (int)ret;
}
EXPORT_SYMBOL_GPL(iomap_page_mkwrite);

struct fiemap_ctx {
	struct fiemap_extent_info *fi;
	struct iomap prev;
};

static int iomap_to_fiemap(struct fiemap_extent_info *fi, const struct iomap *iomap, u32 flags)
{
	switch (iomap->type) {
	case EXTENT_HOLE:
		/* Skip holes. */
		return 0;
	case EXTENT_DELALLOC:
		flags |= FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN;
		break;
	case EXTENT_UNWRITTEN:
		flags |= FIEMAP_EXTENT_UNWRITTEN;
		break;
	case EXTENT_MAPPED:
		break;
	}

	if (iomap->flags & EXTENT_MERGED)
		flags |= FIEMAP_EXTENT_MERGED;
	if (iomap->flags & EXTENT_SHARED)
		flags |= FIEMAP_EXTENT_SHARED;

	return fiemap_fill_next_extent(fi, (u64)iomap->offset,
				       iomap->blkno != IOMAP_NULL_BLOCK ? iomap->blkno << 9 : 0,
				       iomap->length, flags);
}

static loff_t iomap_fiemap_actor(struct inode *inode, loff_t pos, loff_t length, void *data,
				 struct iomap *iomap)
{
	struct fiemap_ctx *ctx = (struct fiemap_ctx *)data;
	loff_t ret = length;

	if (iomap->type == EXTENT_HOLE)
		return length;

	/* Reporting one extent behind lets the last one carry the flag. */
	ret = iomap_to_fiemap(ctx->fi, &ctx->prev, 0);
	ctx->prev = *iomap;
	switch (ret) {
	case 0:		/* success */
		return length;
	case 1:		/* the user's array is full */
		return 0;
	default:
		return ret;
	}
}

int iomap_fiemap(struct inode *inode, struct fiemap_extent_info *fi, loff_t start, loff_t len,
		 const struct iomap_ops *ops)
{
	struct fiemap_ctx ctx = {};
	loff_t ret;

	ctx.fi = fi;
	ctx.prev.type = EXTENT_HOLE;

	ret = fiemap_check_flags(fi, FIEMAP_FLAG_SYNC);
	if (ret)
		return (int)ret;

	if (fi->fi_flags & FIEMAP_FLAG_SYNC) {
		ret = filemap_write_and_wait(inode->i_mapping);
		if (ret)
			return (int)ret;
	}

	while (len > 0) {
		ret = iomap_apply(inode, start, len, MAP_FOR_REPORT, ops, &ctx, iomap_fiemap_actor);
		/* No such mapping (an attribute fork, say): what was found
		 * is the answer. */
		if (ret == -ENOENT)
			break;
		if (ret < 0)
			return (int)ret;
		if (ret == 0)
			break;
		start += ret;
		len -= ret;
	}

	if (ctx.prev.type != EXTENT_HOLE) {
		ret = iomap_to_fiemap(fi, &ctx.prev, FIEMAP_EXTENT_LAST);
		if (ret < 0)
			return (int)ret;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(iomap_fiemap);

KOVRA_END_DECLS
