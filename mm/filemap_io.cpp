/*
 * Generic file I/O over the page cache: the buffered read loop, the write
 * checks and the page-by-page copy loop of writes, the direct-I/O entry
 * points with their cache coherence steps, the fault operations of file
 * mappings, and reading one page through a filler.
 *
 * A page is filled by exactly one task: the one that inserted it locked,
 * or the one that locked a page that was not up to date.  Everybody else
 * waits for the unlock and looks at PG_uptodate again.  Reads take no
 * inode lock; they read the size only once a page is known to be up to
 * date, and the fault path checks it again under the page lock.
 */
#include <kovra/pagemap.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/gfp.h>
#include <kovra/kernel.h>
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/swap.h>
#include <kovra/uio.h>
#include <kovra/vmstat.h>
#include <kovra/writeback.h>
#include <asm/pgtable.h>
#include <uapi/kovra/resource.h>

/* Mapped misses after which read-around stops, and the cap of the count. */
#define MMAP_LOTSAMISS	100
#define MMAP_MISS_MAX	1000
/* The largest size of a file opened without O_LARGEFILE. */
#define MAX_NON_LFS	((loff_t)0x7fffffff)

KOVRA_BEGIN_DECLS

/* A read error shrinks the file's read-ahead window. */
static void shrink_readahead_size_eio(struct file *filp, struct file_ra_state *ra)
{
	ra->ra_pages /= 4;
}

/* ------------------------------------------------------- reading */

/*
 * The buffered read loop.  Each page is found (or read), its size checked
 * once it is up to date, and copied; the position and the read-ahead
 * record are stored once at the end.
 */
static ssize_t do_generic_file_read(struct file *filp, loff_t *ppos, struct iov_iter *iter,
				    ssize_t written)
{
	struct address_space *mapping = filp->f_mapping;
	struct inode *inode = mapping->host;
	struct file_ra_state *ra = &filp->f_ra;
	unsigned long index, last_index, prev_index, offset;
	unsigned int prev_offset;
	int error = 0;

	if (unlikely(*ppos >= inode->i_sb->s_maxbytes))
		return 0;
	iov_iter_truncate(iter, (u64)(inode->i_sb->s_maxbytes - *ppos));

	index = (unsigned long)(*ppos >> PAGE_SHIFT);
	prev_index = (unsigned long)(ra->prev_pos >> PAGE_SHIFT);
	prev_offset = (unsigned int)(ra->prev_pos & (PAGE_SIZE - 1));
	last_index = (unsigned long)((*ppos + (loff_t)iov_iter_count(iter) + PAGE_SIZE - 1) >>
				     PAGE_SHIFT);
	offset = (unsigned long)(*ppos & ~PAGE_MASK);

	for (;;) {
		struct page *page;
		unsigned long end_index;
		loff_t isize;
		unsigned long nr, ret;

		cond_resched();
find_page:
		if (fatal_signal_pending(current)) {
			error = -EINTR;
			goto out;
		}

		page = find_get_page(mapping, index);
		if (!page) {
			page_cache_sync_readahead(mapping, ra, filp, index, last_index - index);
			page = find_get_page(mapping, index);
			if (unlikely(page == nullptr))
				goto no_cached_page;
		}
		if (PageReadahead(page))
			page_cache_async_readahead(mapping, ra, filp, page, index,
						   last_index - index);
		if (!PageUptodate(page)) {
			/* Someone may be filling it: wait for that first. */
			error = wait_on_page_locked_killable(page);
			if (unlikely(error))
				goto readpage_error;
			if (PageUptodate(page))
				goto page_ok;

			if (inode->i_blkbits == PAGE_SHIFT || !mapping->a_ops->is_partially_uptodate)
				goto page_not_up_to_date;
			if (unlikely(iter->type & ITER_PIPE))
				goto page_not_up_to_date;
			if (!trylock_page(page))
				goto page_not_up_to_date;
			/* Truncated meanwhile: the locked path sorts it out. */
			if (!page->mapping)
				goto page_not_up_to_date_locked;
			if (!mapping->a_ops->is_partially_uptodate(page, offset, iter->count))
				goto page_not_up_to_date_locked;
			unlock_page(page);
		}
page_ok:
		/* The size is read only now that the page is up to date: a
		 * truncation racing with the read then either shows in the
		 * size or had not begun when the data was read. */
		isize = i_size_read(inode);
		end_index = (unsigned long)((isize - 1) >> PAGE_SHIFT);
		if (unlikely(!isize || index > end_index)) {
			put_page(page);
			goto out;
		}

		nr = PAGE_SIZE;
		if (index == end_index) {
			nr = (unsigned long)(((isize - 1) & ~PAGE_MASK) + 1);
			if (nr <= offset) {
				put_page(page);
				goto out;
			}
		}
		nr = nr - offset;

		/* A sequential reader touching one page in several reads
		 * marks it accessed once. */
		if (prev_index != index || offset != prev_offset)
			mark_page_accessed(page);
		prev_index = index;

		ret = copy_page_to_iter(page, offset, nr, iter);
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= ~PAGE_MASK;
		prev_offset = (unsigned int)offset;

		put_page(page);
		written += (ssize_t)ret;
		if (!iov_iter_count(iter))
			goto out;
		if (ret < nr) {
			error = -EFAULT;
			goto out;
		}
		continue;

page_not_up_to_date:
		error = lock_page_killable(page);
		if (unlikely(error))
			goto readpage_error;

page_not_up_to_date_locked:
		/* Truncated or invalidated while we waited for the lock. */
		if (!page->mapping) {
			unlock_page(page);
			put_page(page);
			continue;
		}
		if (PageUptodate(page)) {
			unlock_page(page);
			goto page_ok;
		}

readpage:
		/* A failed earlier read left PG_error: this is a new try. */
		ClearPageError(page);
		error = mapping->a_ops->readpage(filp, page);

		if (unlikely(error)) {
			if (error == AOP_TRUNCATED_PAGE) {
				put_page(page);
				error = 0;
				goto find_page;
			}
			goto readpage_error;
		}

		if (!PageUptodate(page)) {
			error = lock_page_killable(page);
			if (unlikely(error))
				goto readpage_error;
			if (!PageUptodate(page)) {
				if (page->mapping == nullptr) {
					/* Invalidated by someone else. */
					unlock_page(page);
					put_page(page);
					goto find_page;
				}
				unlock_page(page);
				shrink_readahead_size_eio(filp, ra);
				error = -EIO;
				goto readpage_error;
			}
			unlock_page(page);
		}
		goto page_ok;

readpage_error:
		put_page(page);
		goto out;

no_cached_page:
		page = page_cache_alloc_cold(mapping);
		if (!page) {
			error = -ENOMEM;
			goto out;
		}
		error = add_to_page_cache_lru(page, mapping, index,
					      mapping_gfp_constraint(mapping, GFP_KERNEL));
		if (error) {
			put_page(page);
			if (error == -EEXIST) {
				error = 0;
				goto find_page;
			}
			goto out;
		}
		goto readpage;
	}

out:
	ra->prev_pos = (loff_t)prev_index << PAGE_SHIFT;
	ra->prev_pos |= prev_offset;

	*ppos = ((loff_t)index << PAGE_SHIFT) + (loff_t)offset;
	file_accessed(filp);
	return written ? written : error;
}

ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct file *file = iocb->ki_filp;
	size_t count = iov_iter_count(iter);
	ssize_t retval = 0;

	if (!count)
		return 0;

	if (iocb->ki_flags & IOCB_DIRECT) {
		struct address_space *mapping = file->f_mapping;
		struct inode *inode = mapping->host;
		struct iov_iter data = *iter;
		loff_t size = i_size_read(inode);

		retval = filemap_write_and_wait_range(mapping, iocb->ki_pos,
						      iocb->ki_pos + (loff_t)count - 1);
		if (retval < 0)
			return retval;

		file_accessed(file);
		retval = mapping->a_ops->direct_IO(iocb, &data);
		if (retval >= 0) {
			iocb->ki_pos += retval;
			iov_iter_advance(iter, (size_t)retval);
		}

		/* What direct I/O could not read (a hole past what the file
		 * system maps, say) is read through the cache, unless the
		 * end of the file was reached. */
		if (retval < 0 || !iov_iter_count(iter) || iocb->ki_pos >= size || IS_DAX(inode))
			return retval;
	}

	return do_generic_file_read(file, &iocb->ki_pos, iter, retval);
}
EXPORT_SYMBOL(generic_file_read_iter);

/* ------------------------------------------------------- writing */

ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	unsigned long limit = rlimit(RLIMIT_FSIZE);
	loff_t pos;

	if (!iov_iter_count(from))
		return 0;

	if (iocb->ki_flags & IOCB_APPEND)
		iocb->ki_pos = i_size_read(inode);

	pos = iocb->ki_pos;

	if (limit != RLIM_INFINITY) {
		if ((unsigned long long)pos >= limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		iov_iter_truncate(from, limit - (unsigned long)pos);
	}

	if (unlikely(pos + (loff_t)iov_iter_count(from) > MAX_NON_LFS &&
		     !(file->f_flags & O_LARGEFILE))) {
		if (pos >= MAX_NON_LFS)
			return -EFBIG;
		iov_iter_truncate(from, (u64)(MAX_NON_LFS - pos));
	}

	if (unlikely(pos >= inode->i_sb->s_maxbytes))
		return -EFBIG;

	iov_iter_truncate(from, (u64)(inode->i_sb->s_maxbytes - pos));
	return (ssize_t)iov_iter_count(from);
}
EXPORT_SYMBOL(generic_write_checks);

ssize_t generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos)
{
	struct address_space *mapping = file->f_mapping;
	const struct address_space_operations *a_ops = mapping->a_ops;
	ssize_t written = 0;
	unsigned int flags = 0;
	long status = 0;

	/* A kernel source cannot fault, so the write need not be
	 * interruptible. */
	if (!iter_is_iovec(i))
		flags |= WRITE_BEGIN_UNINTERRUPTIBLE;

	do {
		struct page *page;
		unsigned long offset = (unsigned long)(pos & (PAGE_SIZE - 1));
		unsigned long bytes = min(PAGE_SIZE - offset, iov_iter_count(i));
		size_t copied;
		void *fsdata;

again:
		/* Touch the source before the destination page is locked:
		 * the copy below runs with faults disabled, and the source
		 * may be this very page. */
		if (unlikely(iov_iter_fault_in_readable(i, bytes))) {
			status = -EFAULT;
			break;
		}
		if (fatal_signal_pending(current)) {
			status = -EINTR;
			break;
		}

		status = a_ops->write_begin(file, mapping, pos, (unsigned int)bytes, flags, &page,
					    &fsdata);
		if (unlikely(status < 0))
			break;

		copied = iov_iter_copy_from_user_atomic(page, i, offset, bytes);

		status = a_ops->write_end(file, mapping, pos, (unsigned int)bytes,
					  (unsigned int)copied, page, fsdata);
		if (unlikely(status < 0))
			break;
		copied = (size_t)status;

		cond_resched();

		iov_iter_advance(i, copied);
		if (unlikely(copied == 0)) {
			/* A copy over several segments may never succeed at
			 * once when a later one faults: narrow it to the
			 * current segment. */
			bytes = min(PAGE_SIZE - offset, iov_iter_single_seg_count(i));
			goto again;
		}
		pos += (loff_t)copied;
		written += (ssize_t)copied;

		balance_dirty_pages_ratelimited(mapping);
	} while (iov_iter_count(i));

	return written ? written : status;
}
EXPORT_SYMBOL(generic_perform_write);

ssize_t generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	loff_t pos = iocb->ki_pos;
	size_t write_len = iov_iter_count(from);
	unsigned long end = (unsigned long)((pos + (loff_t)write_len - 1) >> PAGE_SHIFT);
	struct iov_iter data;
	ssize_t written;

	written = filemap_write_and_wait_range(mapping, pos, pos + (loff_t)write_len - 1);
	if (written)
		return written;

	/* Stale cached pages would hide what the device now holds. */
	if (mapping_nrpages(mapping)) {
		written = invalidate_inode_pages2_range(mapping, (unsigned long)(pos >> PAGE_SHIFT),
							end);
		/* A page that cannot go: let the caller write buffered. */
		if (written) {
			if (written == -EBUSY)
				return 0;
			return written;
		}
	}

	data = *from;
	written = mapping->a_ops->direct_IO(iocb, &data);

	/* Read-ahead, or get_user_pages on a mapping of this very file, may
	 * have brought pages in during the write. */
	if (mapping_nrpages(mapping))
		invalidate_inode_pages2_range(mapping, (unsigned long)(pos >> PAGE_SHIFT), end);

	if (written > 0) {
		pos += written;
		iov_iter_advance(from, (size_t)written);
		if (pos > i_size_read(inode) && !S_ISBLK(inode->i_mode)) {
			i_size_write(inode, pos);
			__mark_inode_dirty(inode, INODE_DIRTY);
		}
		iocb->ki_pos = pos;
	}
	return written;
}
EXPORT_SYMBOL(generic_file_direct_write);

ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	ssize_t written = 0;
	ssize_t err;
	ssize_t status;

	err = file_remove_privs(file);
	if (err)
		goto out;

	err = file_update_time(file);
	if (err)
		goto out;

	/* A write that starts past the end brings the old end's page inside
	 * the file. */
	pagecache_zero_past_eof(inode, i_size_read(inode), iocb->ki_pos);

	if (iocb->ki_flags & IOCB_DIRECT) {
		loff_t pos, endbyte;

		written = generic_file_direct_write(iocb, from);
		/* Done, failed, or a direct-access inode, which has no
		 * buffered path to fall back to. */
		if (written < 0 || !iov_iter_count(from) || IS_DAX(inode))
			goto out;

		status = generic_perform_write(file, from, pos = iocb->ki_pos);
		if (unlikely(status < 0)) {
			err = status;
			goto out;
		}
		/* Write the buffered part back and drop it from the cache,
		 * so that the file keeps the semantics of direct I/O. */
		endbyte = pos + status - 1;
		err = filemap_write_and_wait_range(mapping, pos, endbyte);
		if (err == 0) {
			iocb->ki_pos = endbyte + 1;
			written += status;
			invalidate_mapping_pages(mapping, (unsigned long)(pos >> PAGE_SHIFT),
						 (unsigned long)(endbyte >> PAGE_SHIFT));
		}
		/* A failed write-back reports only what went directly. */
	} else {
		written = generic_perform_write(file, from, iocb->ki_pos);
		if (likely(written > 0))
			iocb->ki_pos += written;
	}
out:
	return written ? written : err;
}
EXPORT_SYMBOL(__generic_file_write_iter);

ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	ssize_t ret;

	inode_lock(inode);
	ret = generic_write_checks(iocb, from);
	if (ret > 0)
		ret = __generic_file_write_iter(iocb, from);
	inode_unlock(inode);

	if (ret > 0 && (iocb->ki_flags & IOCB_DSYNC)) {
		int err = vfs_fsync_range(file, iocb->ki_pos - ret, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);

		if (err < 0)
			ret = err;
	}
	return ret;
}
EXPORT_SYMBOL(generic_file_write_iter);

/* ------------------------------------------------------- mapping faults */

/* On a miss: read around the fault unless the file misses far more often
 * than it hits. */
static void do_sync_mmap_readahead(struct vm_area_struct *vma, struct file_ra_state *ra,
				   struct file *file, unsigned long offset)
{
	struct address_space *mapping = file->f_mapping;

	if (vma->vm_flags & VM_RAND_READ)
		return;
	if (!ra->ra_pages)
		return;

	if (vma->vm_flags & VM_SEQ_READ) {
		page_cache_sync_readahead(mapping, ra, file, offset, ra->ra_pages);
		return;
	}

	if (ra->mmap_miss < MMAP_MISS_MAX)
		ra->mmap_miss++;
	if (ra->mmap_miss > MMAP_LOTSAMISS)
		return;

	ra->start = offset > ra->ra_pages / 2 ? offset - ra->ra_pages / 2 : 0;
	ra->size = ra->ra_pages;
	ra->async_size = ra->ra_pages / 4;
	__do_page_cache_readahead(mapping, file, ra->start, ra->size, ra->async_size);
}

static void do_async_mmap_readahead(struct vm_area_struct *vma, struct file_ra_state *ra,
				    struct file *file, struct page *page, unsigned long offset)
{
	struct address_space *mapping = file->f_mapping;

	if (vma->vm_flags & VM_RAND_READ)
		return;
	if (ra->mmap_miss > 0)
		ra->mmap_miss--;
	if (PageReadahead(page))
		page_cache_async_readahead(mapping, ra, file, page, offset, ra->ra_pages);
}

/* Reads a page that is not cached yet: 0 (or -EEXIST seen as success),
 * or an error. */
static int page_cache_read(struct file *file, unsigned long offset, gfp_t gfp_mask)
{
	struct address_space *mapping = file->f_mapping;
	struct page *page;
	int ret;

	do {
		page = __page_cache_alloc(gfp_mask | __GFP_COLD);
		if (!page)
			return -ENOMEM;

		ret = add_to_page_cache_lru(page, mapping, offset, gfp_mask & GFP_KERNEL);
		if (ret == 0)
			ret = mapping->a_ops->readpage(file, page);
		else if (ret == -EEXIST)
			ret = 0;

		put_page(page);
	} while (ret == AOP_TRUNCATED_PAGE);

	return ret;
}

int filemap_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	struct file *file = vma->vm_file;
	struct address_space *mapping = file->f_mapping;
	struct file_ra_state *ra = &file->f_ra;
	struct inode *inode = mapping->host;
	unsigned long offset = vmf->pgoff;
	struct page *page;
	loff_t size;
	int ret = 0;
	int error;

	size = round_up(i_size_read(inode), (loff_t)PAGE_SIZE);
	if (offset >= (unsigned long)(size >> PAGE_SHIFT))
		return VMF_SIGBUS;

	page = find_get_page(mapping, offset);
	if (likely(page) && !(vmf->flags & FF_TRIED)) {
		do_async_mmap_readahead(vma, ra, file, page, offset);
	} else if (!page) {
		do_sync_mmap_readahead(vma, ra, file, offset);
		count_vm_event(PGMAJFAULT);
		mem_cgroup_count_vm_event(vma->vm_mm, PGMAJFAULT);
		ret = VMF_MAJOR;
retry_find:
		page = find_get_page(mapping, offset);
		if (!page)
			goto no_cached_page;
	}

	if (!lock_page_or_retry(page, vma->vm_mm, vmf->flags)) {
		put_page(page);
		return ret | VMF_RETRY;
	}

	/* Truncated while we waited for the lock. */
	if (unlikely(page->mapping != mapping)) {
		unlock_page(page);
		put_page(page);
		goto retry_find;
	}

	if (unlikely(!PageUptodate(page)))
		goto page_not_uptodate;

	/* The size again, under the page lock: truncation removes pages
	 * only while holding their lock. */
	size = round_up(i_size_read(inode), (loff_t)PAGE_SIZE);
	if (unlikely(offset >= (unsigned long)(size >> PAGE_SHIFT))) {
		unlock_page(page);
		put_page(page);
		return VMF_SIGBUS;
	}

	vmf->page = page;
	return ret | VMF_LOCKED;

no_cached_page:
	error = page_cache_read(file, offset, vmf->gfp_mask);
	if (error >= 0)
		goto retry_find;
	if (error == -ENOMEM)
		return VMF_OOM;
	return VMF_SIGBUS;

page_not_uptodate:
	/* An earlier read failed: try once more, synchronously. */
	ClearPageError(page);
	error = mapping->a_ops->readpage(file, page);
	if (!error) {
		wait_on_page_locked(page);
		if (!PageUptodate(page))
			error = -EIO;
	}
	put_page(page);

	if (!error || error == AOP_TRUNCATED_PAGE)
		goto retry_find;

	shrink_readahead_size_eio(file, ra);
	return VMF_SIGBUS;
}
EXPORT_SYMBOL(filemap_fault);

void filemap_map_pages(struct fault_env *fe, unsigned long start_pgoff, unsigned long end_pgoff)
{
	struct file *file = fe->vma->vm_file;
	struct address_space *mapping = file->f_mapping;
	unsigned long last_pgoff = start_pgoff;
	struct radix_tree_iter iter;
	struct page *head, *page;
	loff_t size;
	void **slot;

	rcu_read_lock();
	radix_tree_for_each_slot(slot, &mapping->page_tree, &iter, start_pgoff) {
		if (iter.index > end_pgoff)
			break;
repeat:
		page = (struct page *)radix_tree_deref_slot(slot);
		if (unlikely(!page))
			goto next;
		if (radix_tree_exception(page)) {
			if (radix_tree_deref_retry(page)) {
				slot = radix_tree_iter_retry(&iter);
				continue;
			}
			goto next;
		}

		head = compound_head(page);
		if (!page_cache_get_speculative(head))
			goto repeat;
		if (compound_head(page) != head || page != *slot) {
			put_page(head);
			goto repeat;
		}

		/* Only what is ready: no I/O and no sleeping here. */
		if (!PageUptodate(page) || PageReadahead(page) || PageHWPoison(page))
			goto skip;
		if (!trylock_page(page))
			goto skip;

		if (page->mapping != mapping || !PageUptodate(page))
			goto unlock;

		size = round_up(i_size_read(mapping->host), (loff_t)PAGE_SIZE);
		if (page->index >= (unsigned long)(size >> PAGE_SHIFT))
			goto unlock;

		if (file->f_ra.mmap_miss > 0)
			file->f_ra.mmap_miss--;

		fe->address += (iter.index - last_pgoff) << PAGE_SHIFT;
		if (fe->pte)
			fe->pte += iter.index - last_pgoff;
		last_pgoff = iter.index;
		if (alloc_set_pte(fe, nullptr, page))
			goto unlock;
		/* Mapped: the reference now belongs to the entry. */
		unlock_page(page);
		goto next;
unlock:
		unlock_page(page);
skip:
		put_page(page);
next:
		if (pmd_trans_huge(*fe->pmd))
			break;
		if (iter.index == end_pgoff)
			break;
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(filemap_map_pages);

int filemap_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	struct page *page = vmf->page;
	struct inode *inode = file_inode(vma->vm_file);
	int ret = VMF_LOCKED;

	sb_start_pagefault(inode->i_sb);
	vma_do_file_update_time(vma);
	lock_page(page);
	if (page->mapping != inode->i_mapping) {
		unlock_page(page);
		ret = VMF_NOPAGE;
		goto out;
	}
	/* Dirtied inside the freeze section, so that a freeze in progress
	 * sees the page and write-protects it. */
	set_page_dirty(page);
	wait_for_stable_page(page);
out:
	sb_end_pagefault(inode->i_sb);
	return ret;
}
EXPORT_SYMBOL(filemap_page_mkwrite);

const struct vm_operations_struct generic_file_vm_ops = {
	.fault = filemap_fault,
	.map_pages = filemap_map_pages,
	.page_mkwrite = filemap_page_mkwrite,
};

int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct address_space *mapping = file->f_mapping;

	if (!mapping->a_ops->readpage)
		return -ENOEXEC;
	file_accessed(file);
	vma->vm_ops = &generic_file_vm_ops;
	return 0;
}
EXPORT_SYMBOL(generic_file_mmap);

int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma)
{
	if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(file, vma);
}
EXPORT_SYMBOL(generic_file_readonly_mmap);

/* ------------------------------------------------------- reading one page */

static struct page *do_read_cache_page(struct address_space *mapping, unsigned long index,
				       filler_t *filler, void *data, gfp_t gfp)
{
	struct page *page;
	int err;

repeat:
	page = find_get_page(mapping, index);
	if (!page) {
		page = __page_cache_alloc(gfp | __GFP_COLD);
		if (!page)
			return (struct page *)ERR_PTR(-ENOMEM);
		err = add_to_page_cache_lru(page, mapping, index, gfp);
		if (unlikely(err)) {
			put_page(page);
			if (err == -EEXIST)
				goto repeat;
			return (struct page *)ERR_PTR(err);
		}
filler:
		err = filler(data, page);
		if (err < 0) {
			put_page(page);
			return (struct page *)ERR_PTR(err);
		}
		wait_on_page_locked(page);
		if (!PageUptodate(page)) {
			put_page(page);
			return (struct page *)ERR_PTR(-EIO);
		}
		goto out;
	}
	if (PageUptodate(page))
		goto out;

	/* It may be being filled: wait without taking the lock first. */
	wait_on_page_locked(page);
	if (PageUptodate(page))
		goto out;

	lock_page(page);
	if (!page->mapping) {
		/* Truncated or reclaimed meanwhile. */
		unlock_page(page);
		put_page(page);
		goto repeat;
	}
	if (PageUptodate(page)) {
		unlock_page(page);
		goto out;
	}
	goto filler;

out:
	mark_page_accessed(page);
	return page;
}

struct page *read_cache_page(struct address_space *mapping, unsigned long index,
			     filler_t *filler, void *data)
{
	return do_read_cache_page(mapping, index, filler, data, mapping_gfp_mask(mapping));
}
EXPORT_SYMBOL(read_cache_page);

/* The mapping's own readpage as a filler: data is the file, or null. */
static int readpage_filler(void *data, struct page *page)
{
	return page->mapping->a_ops->readpage((struct file *)data, page);
}

struct page *read_cache_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return do_read_cache_page(mapping, index, readpage_filler, nullptr, gfp);
}
EXPORT_SYMBOL(read_cache_page_gfp);

struct page *read_mapping_page(struct address_space *mapping, unsigned long index, void *data)
{
	return read_cache_page(mapping, index, readpage_filler, data);
}
EXPORT_SYMBOL(read_mapping_page);

KOVRA_END_DECLS
