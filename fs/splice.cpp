/* Splicing: page references travel through a pipe's buffer ring between
 * files, sockets, other pipes and user memory, so that data is copied only
 * where one end cannot take pages (the default read and write sides and
 * vmsplice into user memory).  sendfile and copy_file_range stream a file
 * through a per-task internal pipe (do_splice_direct). */
#include <kovra/splice.h>
#include <kovra/pipe_fs_i.h>
#include <asm/compat.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/highmem.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/bvec.h>
#include <kovra/uio.h>
#include <kovra/socket.h>
#include <kovra/wait.h>
#include <asm/uaccess.h>
#include <uapi/kovra/poll.h>
#include <kovra/socket.h>

static_assert(SPLICE_F_MOVE == 1 && SPLICE_F_NONBLOCK == 2 && SPLICE_F_MORE == 4 &&
	      SPLICE_F_GIFT == 8);

KOVRA_BEGIN_DECLS

static inline unsigned int ring_mask(const struct pipe_inode_info *pipe)
	__must_hold(pipe->mutex)
{
	return pipe->buffers - 1;
}

/* ------------------------------------------------------------ buffer tables */

static int page_cache_pipe_buf_confirm(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	int err = 0;

	if (PageUptodate(page))
		return 0;
	lock_page(page);
	if (!page->mapping)
		err = -ENODATA;		/* truncated under us */
	else if (!PageUptodate(page))
		err = -EIO;
	unlock_page(page);
	return err;
}

static void page_cache_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	put_page(buf->page);
	buf->flags &= ~PIPE_BUF_FLAG_LRU;
}

/* Takes a page-cache page out of its file for the consumer to keep. */
static int page_cache_pipe_buf_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	struct address_space *mapping;

	lock_page(page);
	mapping = page_mapping(page);
	if (mapping) {
		WARN_ON(!PageUptodate(page));
		wait_on_page_writeback(page);
		if (page_has_private(page) &&
		    !try_to_release_page(page, GFP_KERNEL))
			goto out_unlock;
		if (remove_mapping(mapping, page)) {
			buf->flags |= PIPE_BUF_FLAG_LRU;
			return 0;
		}
	}
out_unlock:
	unlock_page(page);
	return 1;
}

const struct pipe_buf_operations page_cache_pipe_buf_ops = {
	.can_merge = 0,
	.confirm = page_cache_pipe_buf_confirm,
	.release = page_cache_pipe_buf_release,
	.steal = page_cache_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

/* Only pages the user gave away may be stolen. */
static int user_page_pipe_buf_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	if (!(buf->flags & PIPE_BUF_FLAG_GIFT))
		return 1;
	buf->flags |= PIPE_BUF_FLAG_LRU;
	return generic_pipe_buf_steal(pipe, buf);
}

const struct pipe_buf_operations user_page_pipe_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = page_cache_pipe_buf_release,
	.steal = user_page_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

/* ------------------------------------------------------------ wake-ups */

static void wakeup_pipe_readers(struct pipe_inode_info *pipe)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (waitqueue_active(&pipe->wait))
		wake_up_interruptible(&pipe->wait);
	kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
}

static void wakeup_pipe_writers(struct pipe_inode_info *pipe)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (waitqueue_active(&pipe->wait))
		wake_up_interruptible(&pipe->wait);
	kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
}

/* ------------------------------------------------------------ into a pipe */

ssize_t splice_to_pipe(struct pipe_inode_info *pipe, struct splice_pipe_desc *spd)
	__must_hold(pipe->mutex)
{
	unsigned int spd_pages = (unsigned int)spd->nr_pages;
	unsigned int page_nr = 0;
	ssize_t ret = 0;

	if (!spd_pages)
		return 0;
	if (unlikely(!pipe->readers)) {
		send_sig(SIGPIPE, current, 0);
		ret = -EPIPE;
		goto out;
	}
	while (pipe->nrbufs < pipe->buffers) {
		unsigned int newbuf = (pipe->curbuf + pipe->nrbufs) & ring_mask(pipe);
		struct pipe_buffer *buf = pipe->bufs + newbuf;

		buf->page = spd->pages[page_nr];
		buf->offset = spd->partial[page_nr].offset;
		buf->len = spd->partial[page_nr].len;
		buf->private_ = spd->partial[page_nr].private_;
		buf->ops = spd->ops;
		buf->flags = 0;
		pipe->nrbufs++;
		page_nr++;
		ret += buf->len;
		if (!--spd->nr_pages)
			break;
	}
	if (!ret)
		ret = -EAGAIN;
out:
	while (page_nr < spd_pages)
		spd->spd_release(spd, page_nr++);
	return ret;
}
EXPORT_SYMBOL_GPL(splice_to_pipe);

ssize_t add_to_pipe(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
	__must_hold(pipe->mutex)
{
	ssize_t ret;

	if (unlikely(!pipe->readers)) {
		send_sig(SIGPIPE, current, 0);
		ret = -EPIPE;
	} else if (pipe->nrbufs == pipe->buffers) {
		ret = -EAGAIN;
	} else {
		unsigned int newbuf = (pipe->curbuf + pipe->nrbufs) & ring_mask(pipe);

		pipe->bufs[newbuf] = *buf;
		pipe->nrbufs++;
		return buf->len;
	}
	buf->ops->release(pipe, buf);
	return ret;
}
EXPORT_SYMBOL(add_to_pipe);

void spd_release_page(struct splice_pipe_desc *spd, unsigned int i)
{
	put_page(spd->pages[i]);
}

int splice_grow_spd(const struct pipe_inode_info *pipe, struct splice_pipe_desc *spd)
	__must_hold(pipe->mutex)
{
	unsigned int buffers = READ_ONCE(pipe->buffers);

	spd->nr_pages_max = buffers;
	if (buffers <= PIPE_DEF_BUFFERS)
		return 0;
	spd->pages = (struct page **)kmalloc(buffers * sizeof(struct page *), GFP_KERNEL);
	spd->partial = (struct partial_page *)kmalloc(buffers * sizeof(struct partial_page),
						      GFP_KERNEL);
	if (spd->pages && spd->partial)
		return 0;
	kfree(spd->pages);
	kfree(spd->partial);
	return -ENOMEM;
}

void splice_shrink_spd(struct splice_pipe_desc *spd)
{
	if (spd->nr_pages_max <= PIPE_DEF_BUFFERS)
		return;
	kfree(spd->pages);
	kfree(spd->partial);
}

/* Releases the buffers appended after the first keep ones. */
static void pipe_drop_from(struct pipe_inode_info *pipe, unsigned int keep)
	__must_hold(pipe->mutex)
{
	while (pipe->nrbufs > keep) {
		unsigned int last = (pipe->curbuf + pipe->nrbufs - 1) & ring_mask(pipe);

		pipe_buf_release(pipe, &pipe->bufs[last]);
		pipe->nrbufs--;
	}
}

ssize_t generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe,
				 size_t len, unsigned int flags)
	__must_hold(pipe->mutex)
{
	unsigned int had = pipe->nrbufs;
	struct iov_iter to;
	struct kiocb kiocb;
	ssize_t ret;

	iov_iter_pipe(&to, ITER_PIPE | READ, pipe, len);
	init_sync_kiocb(&kiocb, in);
	kiocb.ki_pos = *ppos;
	ret = in->f_op->read_iter(&kiocb, &to);
	if (ret > 0) {
		*ppos = kiocb.ki_pos;
		file_accessed(in);
	} else if (ret < 0) {
		/* Whatever the failed read appended goes again. */
		pipe_drop_from(pipe, had);
		if (ret == -EFAULT)
			ret = -EAGAIN;
	}
	return ret;
}
EXPORT_SYMBOL(generic_file_splice_read);

/* Files without a read side of their own: fresh pages filled by the
 * file's vectored read through the kernel's address limit. */
static ssize_t default_file_splice_read(struct file *in, loff_t *ppos,
					struct pipe_inode_info *pipe, size_t len,
					unsigned int flags)
	__must_hold(pipe->mutex)
{
	struct iovec iov_on_stack[PIPE_DEF_BUFFERS], *iov = iov_on_stack;
	struct page **pages = nullptr;
	unsigned int had = pipe->nrbufs;
	unsigned int nr_pages, i;
	size_t offset, base, copied;
	struct iov_iter to;
	mm_segment_t old_fs;
	ssize_t res;
	loff_t pos;

	if (pipe->nrbufs == pipe->buffers)
		return -EAGAIN;

	offset = (size_t)(*ppos & ~PAGE_MASK);
	iov_iter_pipe(&to, ITER_PIPE | READ, pipe, len + offset);
	res = iov_iter_get_pages_alloc(&to, &pages, len + offset, &base);
	if (res <= 0)
		return -ENOMEM;

	nr_pages = (unsigned int)DIV_ROUND_UP((size_t)res + base, PAGE_SIZE);
	if (nr_pages > PIPE_DEF_BUFFERS) {
		iov = (struct iovec *)kmalloc(nr_pages * sizeof(struct iovec), GFP_KERNEL);
		if (unlikely(!iov)) {
			res = -ENOMEM;
			goto out;
		}
	}

	/* The first buffer starts at the position's offset in its page. */
	pipe->bufs[to.idx].offset = (unsigned int)offset;
	pipe->bufs[to.idx].len -= (unsigned int)offset;

	for (i = 0, copied = 0; i < nr_pages; i++) {
		size_t this_len = min_t(size_t, len - copied, PAGE_SIZE - offset);

		iov[i].iov_base = (char __user *)page_address(pages[i]) + offset;
		iov[i].iov_len = this_len;
		copied += this_len;
		offset = 0;
	}

	/* The position advances by what was read, whatever the file does
	 * with its own copy. */
	pos = *ppos;
	old_fs = get_fs();
	set_fs(KERNEL_DS);
	res = vfs_readv(in, (const struct iovec __user *)iov, nr_pages, &pos, 0);
	set_fs(old_fs);
	if (res > 0)
		*ppos += res;
	if (iov != iov_on_stack)
		kfree(iov);
out:
	for (i = 0; i < nr_pages; i++)
		put_page(pages[i]);
	kvfree(pages);
	/* Trims the buffers to what was read; nothing read drops them all. */
	if (res > 0)
		iov_iter_advance(&to, (size_t)res);
	else
		pipe_drop_from(pipe, had);
	return res;
}

/* ------------------------------------------------------------ out of a pipe */

/* Waits for data: 1 when there is some, 0 at its end, or an error. */
static int splice_from_pipe_next(struct pipe_inode_info *pipe, struct splice_desc *sd)
	__must_hold(pipe->mutex)
{
	/* A busy pipe must stay killable. */
	if (signal_pending(current))
		return -ERESTARTSYS;
	while (!pipe->nrbufs) {
		if (!pipe->writers)
			return 0;
		if (!pipe->waiting_writers && sd->num_spliced)
			return 0;
		if (sd->flags & SPLICE_F_NONBLOCK)
			return -EAGAIN;
		if (signal_pending(current))
			return -ERESTARTSYS;
		if (sd->need_wakeup) {
			wakeup_pipe_writers(pipe);
			sd->need_wakeup = false;
		}
		pipe_wait(pipe);
	}
	return 1;
}

static int splice_from_pipe_feed(struct pipe_inode_info *pipe, struct splice_desc *sd,
				 splice_actor *actor)
	__must_hold(pipe->mutex)
{
	int ret;

	while (pipe->nrbufs) {
		struct pipe_buffer *buf = pipe->bufs + pipe->curbuf;

		sd->len = buf->len;
		if (sd->len > sd->total_len)
			sd->len = (unsigned int)sd->total_len;
		ret = pipe_buf_confirm(pipe, buf);
		if (unlikely(ret)) {
			if (ret == -ENODATA)
				ret = 0;
			return ret;
		}
		ret = actor(pipe, buf, sd);
		if (ret <= 0)
			return ret;

		buf->offset += (unsigned int)ret;
		buf->len -= (unsigned int)ret;
		sd->num_spliced += (size_t)ret;
		sd->len -= (unsigned int)ret;
		sd->pos += ret;
		sd->total_len -= (size_t)ret;

		if (!buf->len) {
			pipe_buf_release(pipe, buf);
			pipe->curbuf = (pipe->curbuf + 1) & ring_mask(pipe);
			pipe->nrbufs--;
			if (pipe->files)
				sd->need_wakeup = true;
		}
		if (!sd->total_len)
			return 0;
	}
	return 1;
}

ssize_t __splice_from_pipe(struct pipe_inode_info *pipe, struct splice_desc *sd,
			   splice_actor *actor)
	__must_hold(pipe->mutex)
{
	int ret;

	sd->num_spliced = 0;
	sd->need_wakeup = false;
	do {
		cond_resched();
		ret = splice_from_pipe_next(pipe, sd);
		if (ret > 0)
			ret = splice_from_pipe_feed(pipe, sd, actor);
	} while (ret > 0);
	if (sd->need_wakeup)
		wakeup_pipe_writers(pipe);
	return sd->num_spliced ? (ssize_t)sd->num_spliced : ret;
}
EXPORT_SYMBOL(__splice_from_pipe);

ssize_t splice_from_pipe(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos,
			 size_t len, unsigned int flags, splice_actor *actor)
{
	struct splice_desc sd = {};
	ssize_t ret;

	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.file = out;
	pipe_lock(pipe);
	ret = __splice_from_pipe(pipe, &sd, actor);
	pipe_unlock(pipe);
	/* The caller's position follows what the actor wrote. */
	*ppos = sd.pos;
	return ret;
}

/* Read without the mutex, to size an array before taking it: the writer
 * compares again under the mutex and grows the array if the ring grew. */
static inline unsigned int pipe_ring_size_hint(const struct pipe_inode_info *pipe)
	__no_thread_safety_analysis
{
	return pipe->buffers;
}

ssize_t iter_file_splice_write(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos,
			       size_t len, unsigned int flags)
{
	struct splice_desc sd = {};
	unsigned int nbufs = pipe_ring_size_hint(pipe);
	struct bio_vec *array;
	ssize_t ret;

	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.file = out;
	array = (struct bio_vec *)kcalloc(nbufs, sizeof(struct bio_vec), GFP_KERNEL);
	if (unlikely(!array))
		return -ENOMEM;

	pipe_lock(pipe);
	while (sd.total_len) {
		struct iov_iter from;
		size_t left;
		unsigned int n, idx;

		ret = splice_from_pipe_next(pipe, &sd);
		if (ret <= 0)
			break;
		if (unlikely(nbufs < pipe->buffers)) {
			kfree(array);
			nbufs = pipe->buffers;
			array = (struct bio_vec *)kcalloc(nbufs, sizeof(struct bio_vec), GFP_KERNEL);
			if (!array) {
				ret = -ENOMEM;
				break;
			}
		}

		/* The occupied buffers in ring order, up to what is wanted. */
		left = sd.total_len;
		for (n = 0, idx = pipe->curbuf; left && n < pipe->nrbufs; n++, idx++) {
			struct pipe_buffer *buf = pipe->bufs + (idx & ring_mask(pipe));
			size_t this_len = buf->len;

			if (this_len > left)
				this_len = left;
			ret = pipe_buf_confirm(pipe, buf);
			if (unlikely(ret)) {
				if (ret == -ENODATA)
					ret = 0;
				goto done;
			}
			array[n].bv_page = buf->page;
			array[n].bv_len = (unsigned int)this_len;
			array[n].bv_offset = buf->offset;
			left -= this_len;
		}

		iov_iter_bvec(&from, ITER_BVEC | WRITE, array, n, sd.total_len - left);
		ret = vfs_iter_write(out, &from, &sd.pos);
		if (ret <= 0)
			break;

		sd.num_spliced += (size_t)ret;
		sd.total_len -= (size_t)ret;
		*ppos = sd.pos;

		/* Consume what was written from the front of the ring. */
		while (ret) {
			struct pipe_buffer *buf = pipe->bufs + pipe->curbuf;

			if ((size_t)ret >= buf->len) {
				ret -= buf->len;
				buf->len = 0;
				pipe_buf_release(pipe, buf);
				pipe->curbuf = (pipe->curbuf + 1) & ring_mask(pipe);
				pipe->nrbufs--;
				if (pipe->files)
					sd.need_wakeup = true;
			} else {
				buf->offset += (unsigned int)ret;
				buf->len -= (unsigned int)ret;
				ret = 0;
			}
		}
	}
done:
	kfree(array);
	if (sd.need_wakeup)
		wakeup_pipe_writers(pipe);
	pipe_unlock(pipe);
	if (sd.num_spliced)
		ret = (ssize_t)sd.num_spliced;
	return ret;
}
EXPORT_SYMBOL(iter_file_splice_write);

static int write_pipe_buf(struct pipe_inode_info *pipe, struct pipe_buffer *buf,
			  struct splice_desc *sd)
{
	loff_t tmp = sd->pos;
	ssize_t ret;

	cond_resched();
	ret = __kernel_write(sd->u.file, (const char *)page_address(buf->page) + buf->offset,
			     sd->len, &tmp);
	return (int)ret;
}

static ssize_t default_file_splice_write(struct pipe_inode_info *pipe, struct file *out,
					 loff_t *ppos, size_t len, unsigned int flags)
{
	return splice_from_pipe(pipe, out, ppos, len, flags, write_pipe_buf);
}

static int pipe_to_sendpage(struct pipe_inode_info *pipe, struct pipe_buffer *buf,
			    struct splice_desc *sd)
	__must_hold(pipe->mutex)
{
	struct file *file = sd->u.file;
	loff_t pos = sd->pos;
	int more;

	if (!likely(file->f_op->sendpage))
		return -EINVAL;
	more = (sd->flags & SPLICE_F_MORE) ? MSG_MORE : 0;
	if (sd->len < sd->total_len && pipe->nrbufs > 1)
		more |= MSG_SENDPAGE_NOTLAST;
	return (int)file->f_op->sendpage(file, buf->page, (int)buf->offset, sd->len, &pos, more);
}

ssize_t generic_splice_sendpage(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos,
				size_t len, unsigned int flags)
{
	return splice_from_pipe(pipe, out, ppos, len, flags, pipe_to_sendpage);
}
EXPORT_SYMBOL(generic_splice_sendpage);

long do_splice_from(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
		    unsigned int flags)
{
	if (out->f_op->splice_write)
		return out->f_op->splice_write(pipe, out, ppos, len, flags);
	return default_file_splice_write(pipe, out, ppos, len, flags);
}

long do_splice_to(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
		  unsigned int flags)
	__must_hold(pipe->mutex)
{
	int ret;

	if (unlikely(!(in->f_mode & FILE_MODE_READ)))
		return -EBADF;
	ret = rw_verify_area(READ, in, ppos, len);
	if (unlikely(ret < 0))
		return ret;
	if (unlikely(len > MAX_RW_COUNT))
		len = MAX_RW_COUNT;
	if (in->f_op->splice_read)
		return in->f_op->splice_read(in, ppos, pipe, len, flags);
	return default_file_splice_read(in, ppos, pipe, len, flags);
}

/* ------------------------------------------------------------ direct splicing */

/* The task's internal pipe: no file points at it, so only this task ever
 * uses it and pipe_lock leaves its mutex alone.  Its users state the hold
 * here for the functions that require it of every other pipe. */
static inline void internal_pipe_owned(struct pipe_inode_info *pipe)
	__asserts_held(pipe->mutex) __no_thread_safety_analysis
{
}

ssize_t splice_direct_to_actor(struct file *in, struct splice_desc *sd,
			       splice_direct_actor *actor)
{
	struct pipe_inode_info *pipe;
	size_t len, bytes;
	unsigned int flags;
	umode_t i_mode;
	ssize_t ret;
	bool more;

	/* Only files keep their data when the consumer stops early; a
	 * socket's would be lost in the internal pipe. */
	i_mode = file_inode(in)->i_mode;
	if (unlikely(!S_ISREG(i_mode) && !S_ISBLK(i_mode)))
		return -EINVAL;

	pipe = current->splice_pipe;
	internal_pipe_owned(pipe);
	if (unlikely(!pipe)) {
		pipe = alloc_pipe_info();
		if (!pipe)
			return -ENOMEM;
		/* Never locked: no file points at it. */
		pipe->readers = 1;
		current->splice_pipe = pipe;
	}

	ret = 0;
	bytes = 0;
	len = sd->total_len;
	flags = sd->flags;
	/* Only the input may refuse to wait, or data would be stranded in
	 * the internal pipe. */
	sd->flags &= ~SPLICE_F_NONBLOCK;
	more = sd->flags & SPLICE_F_MORE;

	while (len) {
		size_t read_len;
		loff_t pos = sd->pos, prev_pos = pos;

		ret = do_splice_to(in, &pos, pipe, len, flags);
		if (unlikely(ret <= 0))
			goto out_release;
		read_len = (size_t)ret;
		sd->total_len = read_len;

		/* The consumer is told whether more follows this chunk. */
		if (read_len < len)
			sd->flags |= SPLICE_F_MORE;
		else if (!more)
			sd->flags &= ~SPLICE_F_MORE;

		ret = actor(pipe, sd);
		if (unlikely(ret <= 0)) {
			sd->pos = prev_pos;
			goto out_release;
		}
		bytes += (size_t)ret;
		len -= (size_t)ret;
		sd->pos = pos;
		if ((size_t)ret < read_len) {
			sd->pos = prev_pos + ret;
			goto out_release;
		}
	}

done:
	pipe->nrbufs = pipe->curbuf = 0;
	file_accessed(in);
	return (ssize_t)bytes;

out_release:
	/* Buffers the consumer left behind: their pages go back. */
	for (unsigned int i = 0; i < pipe->buffers; i++) {
		struct pipe_buffer *buf = pipe->bufs + i;

		if (buf->ops)
			pipe_buf_release(pipe, buf);
	}
	if (!bytes)
		bytes = (size_t)ret;
	goto done;
}
EXPORT_SYMBOL(splice_direct_to_actor);

static int direct_splice_actor(struct pipe_inode_info *pipe, struct splice_desc *sd)
{
	struct file *file = sd->u.file;

	return (int)do_splice_from(pipe, file, sd->opos, sd->total_len, sd->flags);
}

long do_splice_direct(struct file *in, loff_t *ppos, struct file *out, loff_t *opos, size_t len,
		      unsigned int flags)
{
	struct splice_desc sd = {};
	long ret;

	if (unlikely(!(out->f_mode & FILE_MODE_WRITE)))
		return -EBADF;
	if (unlikely(out->f_flags & O_APPEND))
		return -EINVAL;
	ret = rw_verify_area(WRITE, out, opos, len);
	if (unlikely(ret < 0))
		return ret;

	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.file = out;
	sd.opos = opos;
	ret = splice_direct_to_actor(in, &sd, direct_splice_actor);
	if (ret > 0)
		*ppos = sd.pos;
	return ret;
}
EXPORT_SYMBOL(do_splice_direct);

ssize_t kernel_write(struct file *file, const char *buf, size_t count, loff_t pos)
{
	mm_segment_t old_fs = get_fs();
	ssize_t res;

	set_fs(KERNEL_DS);
	res = vfs_write(file, (const char __user *)buf, count, &pos);
	set_fs(old_fs);
	return res;
}
EXPORT_SYMBOL(kernel_write);

/* ------------------------------------------------------------ the calls */

/* Waits for room before filling a pipe from a file or user memory. */
static int wait_for_space(struct pipe_inode_info *pipe, unsigned int flags)
	__must_hold(pipe->mutex)
{
	for (;;) {
		if (unlikely(!pipe->readers)) {
			send_sig(SIGPIPE, current, 0);
			return -EPIPE;
		}
		if (pipe->nrbufs != pipe->buffers)
			return 0;
		if (flags & SPLICE_F_NONBLOCK)
			return -EAGAIN;
		if (signal_pending(current))
			return -ERESTARTSYS;
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
}

static int splice_pipe_to_pipe(struct pipe_inode_info *ipipe, struct pipe_inode_info *opipe,
			       size_t len, unsigned int flags);

/* Where a splice on a file starts: at the caller's offset, which needs a
 * file that allows positioned I/O, or at the file's own position. */
static int splice_start_offset(struct file *file, loff_t __user *off, fmode_t positioned,
			       loff_t *offset)
{
	if (!off) {
		*offset = file->f_pos;
		return 0;
	}
	if (!(file->f_mode & positioned))
		return -EINVAL;
	if (_copy_from_user(offset, off, sizeof(loff_t)))
		return -EFAULT;
	return 0;
}

/* The position the splice reached goes back where the start came from. */
static long splice_end_offset(struct file *file, loff_t __user *off, loff_t offset, long ret)
{
	if (!off)
		file->f_pos = offset;
	else if (_copy_to_user(off, &offset, sizeof(loff_t)))
		ret = -EFAULT;
	return ret;
}

static long do_splice(struct file *in, loff_t __user *off_in, struct file *out,
		      loff_t __user *off_out, size_t len, unsigned int flags)
{
	struct pipe_inode_info *ipipe = get_pipe_info(in);
	struct pipe_inode_info *opipe = get_pipe_info(out);
	loff_t offset;
	long ret;

	if (ipipe && opipe) {
		if (off_in || off_out)
			return -ESPIPE;
		if (!(in->f_mode & FILE_MODE_READ) || !(out->f_mode & FILE_MODE_WRITE))
			return -EBADF;
		if (ipipe == opipe)
			return -EINVAL;
		return splice_pipe_to_pipe(ipipe, opipe, len, flags);
	}

	if (ipipe) {
		if (off_in)
			return -ESPIPE;
		ret = splice_start_offset(out, off_out, FILE_MODE_PWRITE, &offset);
		if (ret)
			return ret;
		if (unlikely(!(out->f_mode & FILE_MODE_WRITE)))
			return -EBADF;
		if (unlikely(out->f_flags & O_APPEND))
			return -EINVAL;
		ret = rw_verify_area(WRITE, out, &offset, len);
		if (unlikely(ret < 0))
			return ret;
		file_start_write(out);
		ret = do_splice_from(ipipe, out, &offset, len, flags);
		file_end_write(out);
		return splice_end_offset(out, off_out, offset, ret);
	}

	if (opipe) {
		if (off_out)
			return -ESPIPE;
		ret = splice_start_offset(in, off_in, FILE_MODE_PREAD, &offset);
		if (ret)
			return ret;
		pipe_lock(opipe);
		ret = wait_for_space(opipe, flags);
		if (!ret)
			ret = do_splice_to(in, &offset, opipe, len, flags);
		pipe_unlock(opipe);
		if (ret > 0)
			wakeup_pipe_readers(opipe);
		return splice_end_offset(in, off_in, offset, ret);
	}
	return -EINVAL;
}

long sys_splice(int fd_in, loff_t __user *off_in, int fd_out, loff_t __user *off_out,
		size_t len, unsigned int flags)
{
	struct fd in, out;
	long error;

	if (unlikely(!len))
		return 0;
	error = -EBADF;
	in = fdget((unsigned int)fd_in);
	if (in.file) {
		if (in.file->f_mode & FILE_MODE_READ) {
			out = fdget((unsigned int)fd_out);
			if (out.file) {
				if (out.file->f_mode & FILE_MODE_WRITE)
					error = do_splice(in.file, off_in, out.file, off_out, len,
							  flags);
				fdput(out);
			}
		}
		fdput(in);
	}
	return error;
}

/* ------------------------------------------------------------ pipe to pipe */

/* A buffer whose page another pipe's buffer also holds takes no appended
 * writes: the bytes behind its data may be the other buffer's data. */
static void pipe_buf_mark_unmergeable(struct pipe_buffer *buf)
{
	if (buf->ops == &anon_pipe_buf_ops)
		buf->ops = &packet_pipe_buf_ops;
}

/* Read without the mutex, as a fast path before waiting: a stale answer
 * only skips or adds a wait, and the transfer looks again under the lock. */
static inline bool pipe_has_data_hint(const struct pipe_inode_info *pipe)
	__no_thread_safety_analysis
{
	return pipe->nrbufs;
}

/* As pipe_has_data_hint, for room in the ring. */
static inline bool pipe_has_room_hint(const struct pipe_inode_info *pipe)
	__no_thread_safety_analysis
{
	return pipe->nrbufs < pipe->buffers;
}

static int ipipe_prep(struct pipe_inode_info *pipe, unsigned int flags)
{
	int ret;

	/* Checked once without the lock: the transfer looks again under it. */
	if (pipe_has_data_hint(pipe))
		return 0;
	ret = 0;
	pipe_lock(pipe);
	while (!pipe->nrbufs) {
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		if (!pipe->writers)
			break;
		if (!pipe->waiting_writers && (flags & SPLICE_F_NONBLOCK)) {
			ret = -EAGAIN;
			break;
		}
		pipe_wait(pipe);
	}
	pipe_unlock(pipe);
	return ret;
}

static int opipe_prep(struct pipe_inode_info *pipe, unsigned int flags)
{
	int ret;

	if (pipe_has_room_hint(pipe))
		return 0;
	ret = 0;
	pipe_lock(pipe);
	while (pipe->nrbufs >= pipe->buffers) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			ret = -EPIPE;
			break;
		}
		if (flags & SPLICE_F_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
	pipe_unlock(pipe);
	return ret;
}

static int splice_pipe_to_pipe(struct pipe_inode_info *ipipe, struct pipe_inode_info *opipe,
			       size_t len, unsigned int flags)
{
	struct pipe_buffer *ibuf, *obuf;
	int ret = 0, nbuf;
	bool input_wakeup = false;

retry:
	ret = ipipe_prep(ipipe, flags);
	if (ret)
		return ret;
	ret = opipe_prep(opipe, flags);
	if (ret)
		return ret;

	pipe_double_lock(ipipe, opipe);
	do {
		if (!opipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (!ipipe->nrbufs && !ipipe->writers)
			break;
		if (!ipipe->nrbufs || opipe->nrbufs >= opipe->buffers) {
			if (ret)
				break;
			if (flags & SPLICE_F_NONBLOCK) {
				ret = -EAGAIN;
				break;
			}
			/* Both were ready a moment ago: wait again, one at a time. */
			pipe_unlock(ipipe);
			pipe_unlock(opipe);
			goto retry;
		}

		ibuf = ipipe->bufs + ipipe->curbuf;
		nbuf = (int)((opipe->curbuf + opipe->nrbufs) & ring_mask(opipe));
		obuf = opipe->bufs + nbuf;

		if (len >= ibuf->len) {
			/* The whole buffer moves. */
			*obuf = *ibuf;
			ibuf->ops = nullptr;
			opipe->nrbufs++;
			ipipe->curbuf = (ipipe->curbuf + 1) & ring_mask(ipipe);
			ipipe->nrbufs--;
			input_wakeup = true;
		} else {
			/* Part of it: both hold the page now. */
			ibuf->ops->get(ipipe, ibuf);
			*obuf = *ibuf;
			/* A page must never be stolen twice. */
			obuf->flags &= ~PIPE_BUF_FLAG_GIFT;
			pipe_buf_mark_unmergeable(obuf);
			obuf->len = (unsigned int)len;
			opipe->nrbufs++;
			ibuf->offset += obuf->len;
			ibuf->len -= obuf->len;
		}
		ret += (int)obuf->len;
		len -= obuf->len;
	} while (len);

	pipe_unlock(ipipe);
	pipe_unlock(opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	if (input_wakeup)
		wakeup_pipe_writers(ipipe);
	return ret;
}

/* ------------------------------------------------------------ tee */

static int link_pipe(struct pipe_inode_info *ipipe, struct pipe_inode_info *opipe, size_t len,
		     unsigned int flags)
{
	struct pipe_buffer *ibuf, *obuf;
	int ret = 0, i = 0, nbuf;

	pipe_double_lock(ipipe, opipe);
	do {
		if (!opipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		/* Every input buffer seen, or no room left. */
		if (i >= (int)ipipe->nrbufs || opipe->nrbufs >= opipe->buffers)
			break;

		ibuf = ipipe->bufs + ((ipipe->curbuf + (unsigned int)i) & ring_mask(ipipe));
		nbuf = (int)((opipe->curbuf + opipe->nrbufs) & ring_mask(opipe));

		ibuf->ops->get(ipipe, ibuf);
		obuf = opipe->bufs + nbuf;
		*obuf = *ibuf;
		obuf->flags &= ~PIPE_BUF_FLAG_GIFT;
		pipe_buf_mark_unmergeable(obuf);
		if (obuf->len > len)
			obuf->len = (unsigned int)len;
		opipe->nrbufs++;
		ret += (int)obuf->len;
		len -= obuf->len;
		i++;
	} while (len);

	/* Nothing yet, but a writer is on its way: tell the caller to retry. */
	if (!ret && ipipe->waiting_writers && (flags & SPLICE_F_NONBLOCK))
		ret = -EAGAIN;

	pipe_unlock(ipipe);
	pipe_unlock(opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	return ret;
}

long sys_tee(int fdin, int fdout, size_t len, unsigned int flags)
{
	struct pipe_inode_info *ipipe, *opipe;
	struct fd in, out;
	int error;

	if (unlikely(!len))
		return 0;
	error = -EBADF;
	in = fdget((unsigned int)fdin);
	if (!in.file)
		return error;
	if (in.file->f_mode & FILE_MODE_READ) {
		out = fdget((unsigned int)fdout);
		if (out.file) {
			if (out.file->f_mode & FILE_MODE_WRITE) {
				ipipe = get_pipe_info(in.file);
				opipe = get_pipe_info(out.file);
				error = -EINVAL;
				if (ipipe && opipe && ipipe != opipe) {
					error = ipipe_prep(ipipe, flags);
					if (!error) {
						error = opipe_prep(opipe, flags);
						if (!error)
							error = link_pipe(ipipe, opipe, len, flags);
					}
				}
			}
			fdput(out);
		}
	}
	fdput(in);
	return error;
}

/* ------------------------------------------------------------ vmsplice */

/* Pins the user pages behind the iterator, 16 at a time, and appends one
 * buffer per page until the ring is full or the data ends. */
static ssize_t iter_to_pipe(struct iov_iter *from, struct pipe_inode_info *pipe,
			    unsigned int flags)
	__must_hold(pipe->mutex)
{
	struct pipe_buffer buf = {};
	ssize_t total = 0, ret = 0;
	bool failed = false;

	buf.ops = &user_page_pipe_buf_ops;
	buf.flags = (flags & SPLICE_F_GIFT) ? PIPE_BUF_FLAG_GIFT : 0;

	while (iov_iter_count(from) && !failed) {
		struct page *pages[16];
		ssize_t copied;
		size_t start;
		int n;

		copied = iov_iter_get_pages(from, pages, ~0UL, 16, &start);
		if (copied <= 0) {
			ret = copied;
			break;
		}
		for (n = 0; copied; n++, start = 0) {
			size_t size = min_t(size_t, (size_t)copied, PAGE_SIZE - start);

			if (!failed) {
				buf.page = pages[n];
				buf.offset = (unsigned int)start;
				buf.len = (unsigned int)size;
				ret = add_to_pipe(pipe, &buf);
				if (unlikely(ret < 0)) {
					failed = true;
				} else {
					iov_iter_advance(from, (size_t)ret);
					total += ret;
				}
			} else {
				put_page(pages[n]);
			}
			copied -= (ssize_t)size;
		}
	}
	return total ? total : ret;
}

static int pipe_to_user(struct pipe_inode_info *pipe, struct pipe_buffer *buf,
			struct splice_desc *sd)
{
	size_t n = copy_page_to_iter(buf->page, buf->offset, sd->len,
				     (struct iov_iter *)sd->u.data);

	return n == sd->len ? (int)n : -EFAULT;
}

static long vmsplice_to_user(struct file *file, struct iov_iter *iter, unsigned int flags)
{
	struct pipe_inode_info *pipe = get_pipe_info(file);
	struct splice_desc sd = {};
	long ret;

	if (!pipe)
		return -EBADF;
	sd.total_len = iov_iter_count(iter);
	if (!sd.total_len)
		return 0;
	sd.flags = flags;
	sd.u.data = iter;
	pipe_lock(pipe);
	ret = __splice_from_pipe(pipe, &sd, pipe_to_user);
	pipe_unlock(pipe);
	return ret;
}

static long vmsplice_to_pipe(struct file *file, struct iov_iter *iter, unsigned int flags)
{
	struct pipe_inode_info *pipe = get_pipe_info(file);
	long ret;

	if (!pipe)
		return -EBADF;
	pipe_lock(pipe);
	ret = wait_for_space(pipe, flags);
	if (!ret)
		ret = iter_to_pipe(iter, pipe, flags);
	pipe_unlock(pipe);
	if (ret > 0)
		wakeup_pipe_readers(pipe);
	return ret;
}

/* The direction follows the open mode: written ends take user memory,
 * read ends give to it. */
static long do_vmsplice(struct file *file, struct iov_iter *iter, unsigned int flags)
{
	if (file->f_mode & FILE_MODE_WRITE)
		return vmsplice_to_pipe(file, iter, flags);
	if (file->f_mode & FILE_MODE_READ)
		return vmsplice_to_user(file, iter, flags);
	return -EBADF;
}

/* Imports a caller's vector into *iov (a UIO_FASTIOV array on entry; an
 * allocated one, or null, on return) and iter: 0 or an error. */
typedef int (*vmsplice_import_fn)(int type, const void __user *uvec, unsigned int nr_segs,
				  struct iovec **iov, struct iov_iter *iter);

static int import_native(int type, const void __user *uvec, unsigned int nr_segs,
			 struct iovec **iov, struct iov_iter *iter)
{
	return import_iovec(type, (const struct iovec __user *)uvec, nr_segs, UIO_FASTIOV, iov,
			    iter);
}

/* 32-bit callers' segments, widened into a kernel copy of the vector with
 * the bounds of a native one: a length negative as a 32-bit size is
 * refused, the total is cut to the largest single I/O. */
static int import_compat(int type, const void __user *uvec, unsigned int nr_segs,
			 struct iovec **iov, struct iov_iter *iter)
{
	const struct compat_iovec __user *iov32 = (const struct compat_iovec __user *)uvec;
	struct iovec *v = *iov;
	size_t total = 0;
	int ret = -EFAULT;

	if (nr_segs > UIO_FASTIOV) {
		v = (struct iovec *)kmalloc(nr_segs * sizeof(struct iovec), GFP_KERNEL);
		if (!v)
			return -ENOMEM;
	}
	for (unsigned int i = 0; i < nr_segs; i++) {
		struct compat_iovec c;

		if (_copy_from_user(&c, &iov32[i], sizeof(c)))
			goto fail;
		if (c.iov_len > 0x7fffffffu) {
			ret = -EINVAL;
			goto fail;
		}
		if (c.iov_len > MAX_RW_COUNT - total)
			c.iov_len = (u32)(MAX_RW_COUNT - total);
		v[i].iov_base = compat_ptr(c.iov_base);
		v[i].iov_len = c.iov_len;
		total += c.iov_len;
		if (!access_ok(v[i].iov_base, c.iov_len))
			goto fail;
	}
	iov_iter_init(iter, type, v, nr_segs, total);
	*iov = v == *iov ? nullptr : v;
	return 0;
fail:
	if (v != *iov)
		kfree(v);
	*iov = nullptr;
	return ret;
}

static long vmsplice_fd(int fd, const void __user *uvec, unsigned long nr_segs,
			unsigned int flags, vmsplice_import_fn import)
{
	struct iovec iovstack[UIO_FASTIOV], *iov = iovstack;
	struct iov_iter iter;
	struct fd f;
	long ret;

	if (unlikely(nr_segs > UIO_MAXIOV))
		return -EINVAL;
	if (unlikely(!nr_segs))
		return 0;
	f = fdget((unsigned int)fd);
	if (!f.file)
		return -EBADF;
	ret = -EBADF;
	if (f.file->f_mode & (FILE_MODE_READ | FILE_MODE_WRITE)) {
		ret = import((f.file->f_mode & FILE_MODE_WRITE) ? WRITE : READ, uvec,
			     (unsigned int)nr_segs, &iov, &iter);
		if (!ret) {
			ret = do_vmsplice(f.file, &iter, flags);
			kfree(iov);
		}
	}
	fdput(f);
	return ret;
}

long sys_vmsplice(int fd, const struct iovec __user *uiov, unsigned long nr_segs,
		  unsigned int flags)
{
	return vmsplice_fd(fd, uiov, nr_segs, flags, import_native);
}

long compat_sys_vmsplice(int fd, const struct compat_iovec __user *iov32, unsigned int nr_segs,
			 unsigned int flags)
{
	return vmsplice_fd(fd, iov32, nr_segs, flags, import_compat);
}

KOVRA_END_DECLS
