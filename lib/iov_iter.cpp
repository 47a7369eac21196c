/*
 * The I/O iterator: a cursor over user segments, kernel segments, page
 * fragments or a pipe's buffer ring.  Every copy returns what it really
 * moved and advances by exactly that, so a fault in user memory becomes a
 * short count.
 *
 * The three array kinds share one segment walk, expanded per operation
 * with the kind's own step (no indirect call per segment).  The pipe kind
 * fills the ring of a pipe for splicing: it is always a destination, and
 * the operations that would read from it refuse.
 */
#include <kovra/uio.h>
#include <kovra/bvec.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/checksum.h>
#include <kovra/highmem.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/gfp.h>
#include <kovra/fs.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

static inline bool iter_is_pipe(const struct iov_iter *i)
{
	return i->type & ITER_PIPE;
}

static inline bool iter_is_bvec(const struct iov_iter *i)
{
	return i->type & ITER_BVEC;
}

static inline bool iter_is_kvec(const struct iov_iter *i)
{
	return i->type & ITER_KVEC;
}

static inline size_t seg_len(const struct iov_iter *i, unsigned long seg)
{
	return iter_is_bvec(i) ? i->bvec[seg].bv_len : i->iov[seg].iov_len;
}

/*
 * Walks up to n bytes (at most `count`) from the cursor: the rest of the
 * current segment, then whole segments, skipping empty ones.  step(seg,
 * skip, len, off) handles `len` bytes of segment `seg` from `skip`, `off`
 * bytes into the whole walk, and returns how many it handled; fewer than
 * `len` ends the walk there.  With `advance`, the cursor moves past what
 * was handled: an exactly finished segment leaves it at the start of the
 * next one.  Returns the bytes handled.
 */
extern "C++" {
template <typename Step>
static inline size_t iterate(struct iov_iter *i, size_t n, bool advance, Step step)
{
	unsigned long seg = 0;
	size_t skip = i->iov_offset, done = 0;

	if (n > i->count)
		n = i->count;
	while (n) {
		if (seg >= i->nr_segs) {
			/* count promised more than the segments hold */
			if (iter_is_bvec(i))
				WARN_ONCE(1, "Attempted to advance past end of bvec iter\n");
			break;
		}
		size_t slen = seg_len(i, seg);
		size_t len = min(n, slen - skip);

		if (len) {
			size_t got = step(seg, skip, len, done);

			done += got;
			skip += got;
			n -= got;
			if (got < len)
				break;
		}
		if (skip == slen) {
			seg++;
			skip = 0;
		}
	}
	if (advance) {
		/* A cursor at the end of its segment (an empty one included)
		 * moves to the next, as it does after bytes: a caller that
		 * walks the segments one by one with the count it got for each
		 * would otherwise stay on an empty segment for ever. */
		while (seg < i->nr_segs && skip == seg_len(i, seg)) {
			seg++;
			skip = 0;
		}
		if (iter_is_bvec(i))
			i->bvec += seg;
		else
			i->iov += seg;
		i->nr_segs -= seg;
		i->iov_offset = skip;
		i->count -= done;
	}
	return done;
}
}

static inline void __user *useg(const struct iov_iter *i, unsigned long seg, size_t skip)
{
	return (char __user *)i->iov[seg].iov_base + skip;
}

static inline void *kseg(const struct iov_iter *i, unsigned long seg, size_t skip)
{
	return (char *)i->kvec[seg].iov_base + skip;
}

static void memcpy_from_page(char *to, struct page *page, size_t offset, size_t len)
{
	char *from = (char *)kmap_atomic(page);

	memcpy(to, from + offset, len);
	kunmap_atomic(from);
}

static void memcpy_to_page(struct page *page, size_t offset, const char *from, size_t len)
{
	char *to = (char *)kmap_atomic(page);

	memcpy(to + offset, from, len);
	kunmap_atomic(to);
}

static void memzero_page(struct page *page, size_t offset, size_t len)
{
	char *addr = (char *)kmap_atomic(page);

	memset(addr + offset, 0, len);
	kunmap_atomic(addr);
}

/* ------------------------------------------------------------ set-up */

/* An array iterator of the given type at the start of its segments. */
static void iter_setup(struct iov_iter *i, int type, const void *segs, unsigned long nr_segs,
		       size_t count)
{
	i->type = type;
	i->iov = (const struct iovec *)segs;	/* one pointer for every array kind */
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count;
}

void iov_iter_init(struct iov_iter *i, int direction, const struct iovec *iov,
		   unsigned long nr_segs, size_t count)
{
	/* Under kernel addressing the "user" segments are kernel memory. */
	if (get_fs().seg == KERNEL_DS.seg)
		direction |= ITER_KVEC;
	iter_setup(i, direction, iov, nr_segs, count);
}
EXPORT_SYMBOL(iov_iter_init);

void iov_iter_kvec(struct iov_iter *i, int direction, const struct kvec *kvec,
		   unsigned long nr_segs, size_t count)
{
	BUG_ON(!(direction & ITER_KVEC));
	iter_setup(i, direction, kvec, nr_segs, count);
}
EXPORT_SYMBOL(iov_iter_kvec);

void iov_iter_bvec(struct iov_iter *i, int direction, const struct bio_vec *bvec,
		   unsigned long nr_segs, size_t count)
{
	BUG_ON(!(direction & ITER_BVEC));
	iter_setup(i, direction, bvec, nr_segs, count);
}
EXPORT_SYMBOL(iov_iter_bvec);

static inline unsigned pipe_mask(const struct pipe_inode_info *pipe)
	__must_hold(pipe->mutex)
{
	return pipe->buffers - 1;
}

static inline int next_idx(int idx, const struct pipe_inode_info *pipe)
	__must_hold(pipe->mutex)
{
	return (idx + 1) & pipe_mask(pipe);
}

void iov_iter_pipe(struct iov_iter *i, int direction, struct pipe_inode_info *pipe, size_t count)
	__must_hold(pipe->mutex)
{
	BUG_ON(direction != ITER_PIPE);
	WARN_ON(pipe->nrbufs == pipe->buffers);
	i->type = direction;
	i->pipe = pipe;
	i->idx = (pipe->curbuf + pipe->nrbufs) & pipe_mask(pipe);
	i->iov_offset = 0;
	i->count = count;
}
EXPORT_SYMBOL(iov_iter_pipe);

/* The end of a vector import: the iterator over the array used, which the
 * caller frees when it is not its own; on failure nothing to free. */
static int finish_import(int type, ssize_t n, struct iovec *p, unsigned nr_segs,
			 struct iovec **iov, struct iov_iter *i)
{
	if (n < 0) {
		if (p != *iov)
			kfree(p);
		*iov = NULL;
		return (int)n;
	}
	iov_iter_init(i, type, p, nr_segs, n);
	*iov = p == *iov ? NULL : p;
	return 0;
}

int import_iovec(int type, const struct iovec __user *uvector, unsigned nr_segs,
		 unsigned fast_segs, struct iovec **iov, struct iov_iter *i)
{
	struct iovec *p = *iov;
	ssize_t n = rw_copy_check_uvector(type, uvector, nr_segs, fast_segs, *iov, &p);

	return finish_import(type, n, p, nr_segs, iov, i);
}
EXPORT_SYMBOL(import_iovec);

int compat_import_iovec(int type, const struct compat_iovec __user *uvector, unsigned nr_segs,
			unsigned fast_segs, struct iovec **iov, struct iov_iter *i)
{
	struct iovec *p = *iov;
	ssize_t n = compat_rw_copy_check_uvector(type, uvector, nr_segs, fast_segs, *iov, &p);

	return finish_import(type, n, p, nr_segs, iov, i);
}
EXPORT_SYMBOL(compat_import_iovec);

int import_single_range(int rw, void __user *buf, size_t len, struct iovec *iov,
			struct iov_iter *i)
{
	if (len > MAX_RW_COUNT)
		len = MAX_RW_COUNT;
	if (!access_ok(buf, len))
		return -EFAULT;
	iov->iov_base = buf;
	iov->iov_len = len;
	iov_iter_init(i, rw, iov, 1, len);
	return 0;
}
EXPORT_SYMBOL(import_single_range);

const void *dup_iter(struct iov_iter *new_, struct iov_iter *old, gfp_t flags)
{
	*new_ = *old;
	if (WARN_ON(iter_is_pipe(new_)))
		return NULL;
	if (iter_is_bvec(new_))
		return new_->bvec = (const struct bio_vec *)
			kmemdup(new_->bvec, new_->nr_segs * sizeof(struct bio_vec), flags);
	/* user and kernel segments have one layout */
	return new_->iov = (const struct iovec *)
		kmemdup(new_->iov, new_->nr_segs * sizeof(struct iovec), flags);
}
EXPORT_SYMBOL(dup_iter);

/* ------------------------------------------------------------ pipes */

/* A pipe-backed iterator lives inside one splice into its pipe, whose
 * caller holds the pipe's mutex from iov_iter_pipe to the iterator's last
 * step (or owns the internal pipe of direct splicing outright, which
 * pipe_lock treats as held).  The analysis cannot carry the hold through
 * the iterator: the generic entries state it here before a pipe step. */
static inline void pipe_iter_ring_held(const struct iov_iter *i)
	__asserts_held(i->pipe->mutex) __no_thread_safety_analysis
{
}

/* A step's local copy of i->pipe, whose mutex the step requires: the
 * analysis does not see that the copy names the same pipe. */
static inline void iter_pipe_copy_held(const struct pipe_inode_info *pipe)
	__asserts_held(pipe->mutex) __no_thread_safety_analysis
{
}

static inline bool pipe_buf_allocated(const struct pipe_buffer *buf)
{
	return buf->ops == &default_pipe_buf_ops;
}

/* Where the next byte goes: after the data of the current buffer when
 * this iterator allocated it and it has room, else at the next slot. */
static inline void data_start(const struct iov_iter *i, int *idxp, size_t *offp)
	__must_hold(i->pipe->mutex)
{
	size_t off = i->iov_offset;
	int idx = i->idx;

	if (off && (!pipe_buf_allocated(&i->pipe->bufs[idx]) || off == PAGE_SIZE)) {
		idx = next_idx(idx, i->pipe);
		off = 0;
	}
	*idxp = idx;
	*offp = off;
}

static bool sanity(const struct iov_iter *i)
	__must_hold(i->pipe->mutex)
{
	struct pipe_inode_info *pipe = i->pipe;
	int next = i->pipe->curbuf + i->pipe->nrbufs;
	int idx = i->idx;

	iter_pipe_copy_held(pipe);
	if (i->iov_offset) {
		const struct pipe_buffer *p;

		if (!pipe->nrbufs)
			goto bad;
		/* at the end of the last used buffer */
		if (idx != (int)((next - 1) & pipe_mask(pipe)))
			goto bad;
		p = &pipe->bufs[idx];
		if (p->offset + p->len != i->iov_offset)
			goto bad;
	} else if (idx != (int)(next & pipe_mask(pipe))) {
		/* right after the last used buffer */
		goto bad;
	}
	return true;
bad:
	printk(KERN_ERR "idx = %d, offset = %zd\n", i->idx, i->iov_offset);
	printk(KERN_ERR "curbuf = %d, nrbufs = %d, buffers = %d\n", pipe->curbuf, pipe->nrbufs,
	       pipe->buffers);
	for (idx = 0; idx < (int)pipe->buffers; idx++)
		printk(KERN_ERR "[%p %p %d %d]\n", pipe->bufs[idx].ops, pipe->bufs[idx].page,
		       pipe->bufs[idx].offset, pipe->bufs[idx].len);
	WARN_ON(1);
	return false;
}

/* Reserves up to `size` bytes of ring space from the data start, filling
 * the start buffer first and then new pages; returns what it reserved. */
static size_t push_pipe(struct iov_iter *i, size_t size, int *idxp, size_t *offp)
	__must_hold(i->pipe->mutex)
{
	struct pipe_inode_info *pipe = i->pipe;
	size_t off, left;
	int idx;

	iter_pipe_copy_held(pipe);
	if (size > i->count)
		size = i->count;
	if (!size)
		return 0;
	left = size;
	data_start(i, &idx, &off);
	*idxp = idx;
	*offp = off;
	if (off) {
		if (left <= PAGE_SIZE - off) {
			pipe->bufs[idx].len += size;
			return size;
		}
		left -= PAGE_SIZE - off;
		pipe->bufs[idx].len = PAGE_SIZE;
		idx = next_idx(idx, pipe);
	}
	while (idx != (int)pipe->curbuf || !pipe->nrbufs) {
		struct page *page = alloc_page(GFP_USER);
		struct pipe_buffer *buf = &pipe->bufs[idx];

		if (!page)
			break;
		pipe->nrbufs++;
		buf->ops = &default_pipe_buf_ops;
		buf->page = page;
		buf->offset = 0;
		buf->flags = 0;
		buf->private_ = 0;
		if (left <= PAGE_SIZE) {
			buf->len = left;
			return size;
		}
		buf->len = PAGE_SIZE;
		left -= PAGE_SIZE;
		idx = next_idx(idx, pipe);
	}
	return size - left;
}

/* Copies (or, with a null source, zeroes) into reserved ring space. */
static size_t fill_pipe(const char *addr, size_t bytes, struct iov_iter *i)
	__must_hold(i->pipe->mutex)
{
	struct pipe_inode_info *pipe = i->pipe;
	size_t n, off;
	int idx;

	iter_pipe_copy_held(pipe);
	if (!sanity(i))
		return 0;
	bytes = n = push_pipe(i, bytes, &idx, &off);
	for (; n; idx = next_idx(idx, pipe), off = 0) {
		size_t chunk = min_t(size_t, n, PAGE_SIZE - off);

		if (addr) {
			memcpy_to_page(pipe->bufs[idx].page, off, addr, chunk);
			addr += chunk;
		} else {
			memzero_page(pipe->bufs[idx].page, off, chunk);
		}
		i->idx = idx;
		i->iov_offset = off + chunk;
		n -= chunk;
	}
	i->count -= bytes;
	return bytes;
}

static size_t copy_page_to_iter_pipe(struct page *page, size_t offset, size_t bytes,
				     struct iov_iter *i)
	__must_hold(i->pipe->mutex)
{
	struct pipe_inode_info *pipe = i->pipe;
	struct pipe_buffer *buf;
	size_t off;
	int idx;

	iter_pipe_copy_held(pipe);
	if (bytes > i->count)
		bytes = i->count;
	if (!bytes)
		return 0;
	if (!sanity(i))
		return 0;
	off = i->iov_offset;
	idx = i->idx;
	buf = &pipe->bufs[idx];
	if (off) {
		if (offset == off && buf->page == page) {
			/* the same page, continued where its data ends */
			buf->len += bytes;
			i->iov_offset += bytes;
			goto out;
		}
		idx = next_idx(idx, pipe);
		buf = &pipe->bufs[idx];
	}
	if (idx == (int)pipe->curbuf && pipe->nrbufs)
		return 0;
	pipe->nrbufs++;
	buf->ops = &page_cache_pipe_buf_ops;
	get_page(buf->page = page);
	buf->offset = offset;
	buf->len = bytes;
	buf->flags = 0;
	buf->private_ = 0;
	i->iov_offset = offset + bytes;
	i->idx = idx;
out:
	i->count -= bytes;
	return bytes;
}

/* Drops the buffers after the iterator's position and shortens the
 * current one to end there. */
static void pipe_truncate(struct iov_iter *i)
	__must_hold(i->pipe->mutex)
{
	struct pipe_inode_info *pipe = i->pipe;
	size_t off = i->iov_offset;
	unsigned keep;
	int idx = i->idx;

	iter_pipe_copy_held(pipe);
	if (!pipe->nrbufs)
		return;
	keep = (idx - pipe->curbuf) & pipe_mask(pipe);
	/* At offset 0 the position is right after the last used buffer; in a
	 * full ring that slot is curbuf again, and every buffer stays. */
	if (!off && !keep && pipe->nrbufs == pipe->buffers)
		keep = pipe->nrbufs;
	if (off) {
		pipe->bufs[idx].len = off - pipe->bufs[idx].offset;
		idx = next_idx(idx, pipe);
		keep++;
	}
	while (pipe->nrbufs > keep) {
		pipe_buf_release(pipe, &pipe->bufs[idx]);
		idx = next_idx(idx, pipe);
		pipe->nrbufs--;
	}
}

static void pipe_advance(struct iov_iter *i, size_t size)
	__must_hold(i->pipe->mutex)
{
	struct pipe_inode_info *pipe = i->pipe;

	iter_pipe_copy_held(pipe);
	if (size > i->count)
		size = i->count;
	if (size) {
		size_t left = size;
		int idx = i->idx;
		unsigned n;

		/* relative to the start of the current buffer */
		if (i->iov_offset)
			left += i->iov_offset - pipe->bufs[idx].offset;
		/* never more than once round the ring */
		for (n = 1; n < pipe->buffers && left > pipe->bufs[idx].len; n++) {
			left -= pipe->bufs[idx].len;
			idx = next_idx(idx, pipe);
		}
		i->idx = idx;
		i->iov_offset = pipe->bufs[idx].offset + left;
	}
	i->count -= size;
	pipe_truncate(i);
}

/* The page array of a page lookup: small ones from the general
 * allocator, large ones (or when that fails) from the virtual one. */
static struct page **get_pages_array(size_t n)
{
	struct page **p = (struct page **)kmalloc(n * sizeof(struct page *), GFP_KERNEL | __GFP_NOWARN);

	if (!p)
		p = (struct page **)vmalloc(n * sizeof(struct page *));
	return p;
}

static ssize_t __pipe_get_pages(struct iov_iter *i, size_t maxsize, struct page **pages,
				size_t *start)
	__must_hold(i->pipe->mutex)
{
	struct pipe_inode_info *pipe = i->pipe;
	int idx;
	size_t n = push_pipe(i, maxsize, &idx, start);
	ssize_t left;

	iter_pipe_copy_held(pipe);
	if (!n)
		return -EFAULT;
	for (left = n + *start; left > 0; left -= PAGE_SIZE) {
		get_page(*pages++ = pipe->bufs[idx].page);
		idx = next_idx(idx, pipe);
	}
	return n;
}

/* Slots from the data start up to the first used one. */
static unsigned pipe_space_pages(const struct iov_iter *i, int *idx, size_t *off)
	__must_hold(i->pipe->mutex)
{
	data_start(i, idx, off);
	return ((i->pipe->curbuf - *idx - 1) & pipe_mask(i->pipe)) + 1;
}

static ssize_t pipe_get_pages(struct iov_iter *i, struct page **pages, size_t maxsize,
			      unsigned maxpages, size_t *start)
	__must_hold(i->pipe->mutex)
{
	size_t capacity;
	unsigned npages;
	int idx;

	if (!sanity(i))
		return -EFAULT;
	npages = pipe_space_pages(i, &idx, start);
	capacity = min(npages, maxpages) * PAGE_SIZE - *start;
	return __pipe_get_pages(i, min(maxsize, capacity), pages, start);
}

static ssize_t pipe_get_pages_alloc(struct iov_iter *i, struct page ***pages, size_t maxsize,
				    size_t *start)
	__must_hold(i->pipe->mutex)
{
	struct page **p;
	unsigned npages;
	ssize_t n;
	size_t room;
	int idx;

	if (!sanity(i))
		return -EFAULT;
	npages = pipe_space_pages(i, &idx, start);
	room = npages * PAGE_SIZE - *start;
	if (maxsize > room)
		maxsize = room;
	else
		npages = DIV_ROUND_UP(maxsize + *start, PAGE_SIZE);
	p = get_pages_array(npages);
	if (!p)
		return -ENOMEM;
	n = __pipe_get_pages(i, maxsize, p, start);
	if (n > 0)
		*pages = p;
	else
		kvfree(p);
	return n;
}

/* ------------------------------------------------------------ copies */

size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = (const char *)addr;

	if (iter_is_pipe(i)) {
		pipe_iter_ring_held(i);
		return fill_pipe(from, bytes, i);
	}
	if (iter_is_bvec(i))
		return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			const struct bio_vec *bv = &i->bvec[seg];

			memcpy_to_page(bv->bv_page, bv->bv_offset + skip, from + off, len);
			return len;
		});
	if (iter_is_kvec(i))
		return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			memcpy(kseg(i, seg, skip), from + off, len);
			return len;
		});
	return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
		return len - copy_to_user(useg(i, seg, skip), from + off, len);
	});
}
EXPORT_SYMBOL(copy_to_iter);

/* The kernel and page-fragment sides of a copy out of the iterator. */
static size_t copy_from_kernel_iter(char *to, size_t bytes, struct iov_iter *i)
{
	if (iter_is_bvec(i))
		return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			const struct bio_vec *bv = &i->bvec[seg];

			memcpy_from_page(to + off, bv->bv_page, bv->bv_offset + skip, len);
			return len;
		});
	return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
		memcpy(to + off, kseg(i, seg, skip), len);
		return len;
	});
}

size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	char *to = (char *)addr;

	if (WARN_ON(iter_is_pipe(i)))
		return 0;
	if (!iter_is_iovec(i))
		return copy_from_kernel_iter(to, bytes, i);
	return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
		return len - copy_from_user(to + off, useg(i, seg, skip), len);
	});
}
EXPORT_SYMBOL(copy_from_iter);

size_t copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	char *to = (char *)addr;

	if (WARN_ON(iter_is_pipe(i)))
		return 0;
	if (!iter_is_iovec(i))
		return copy_from_kernel_iter(to, bytes, i);
	return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
		return len - __copy_user_nocache(to + off, useg(i, seg, skip), (unsigned)len, 0);
	});
}
EXPORT_SYMBOL(copy_from_iter_nocache);

/* A page's bytes to or from the iterator: user segments through the
 * page's kernel address, kernel and page segments with the page mapped
 * atomically. */
static size_t copy_page_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i,
			     bool to_iter)
{
	bool mapped = !iter_is_iovec(i);
	char *kaddr = (char *)(mapped ? kmap_atomic(page) : page_address(page));
	size_t done = to_iter ? copy_to_iter(kaddr + offset, bytes, i) :
				copy_from_iter(kaddr + offset, bytes, i);

	if (mapped)
		kunmap_atomic(kaddr);
	return done;
}

size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	if (iter_is_pipe(i)) {
		pipe_iter_ring_held(i);
		return copy_page_to_iter_pipe(page, offset, bytes, i);
	}
	return copy_page_iter(page, offset, bytes, i, true);
}
EXPORT_SYMBOL(copy_page_to_iter);

size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	if (WARN_ON(iter_is_pipe(i)))
		return 0;
	return copy_page_iter(page, offset, bytes, i, false);
}
EXPORT_SYMBOL(copy_page_from_iter);

size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset,
				      size_t bytes)
{
	if (WARN_ON(iter_is_pipe(i)))
		return 0;

	char *to = (char *)kmap_atomic(page) + offset;
	size_t done;

	if (iter_is_bvec(i))
		done = iterate(i, bytes, false, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			const struct bio_vec *bv = &i->bvec[seg];

			memcpy_from_page(to + off, bv->bv_page, bv->bv_offset + skip, len);
			return len;
		});
	else if (iter_is_kvec(i))
		done = iterate(i, bytes, false, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			memcpy(to + off, kseg(i, seg, skip), len);
			return len;
		});
	else
		done = iterate(i, bytes, false, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			return len - __copy_from_user_inatomic(to + off, useg(i, seg, skip), len);
		});
	kunmap_atomic(to - offset);
	return done;
}
EXPORT_SYMBOL(iov_iter_copy_from_user_atomic);

size_t iov_iter_zero(size_t bytes, struct iov_iter *i)
{
	if (iter_is_pipe(i)) {
		pipe_iter_ring_held(i);
		return fill_pipe(NULL, bytes, i);
	}
	if (iter_is_bvec(i))
		return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			memzero_page(i->bvec[seg].bv_page, i->bvec[seg].bv_offset + skip, len);
			return len;
		});
	if (iter_is_kvec(i))
		return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			memset(kseg(i, seg, skip), 0, len);
			return len;
		});
	return iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
		return len - __clear_user(useg(i, seg, skip), len);
	});
}
EXPORT_SYMBOL(iov_iter_zero);

/*
 * The checksumming copies fold each portion's sum in at the portion's
 * offset within the whole copy.  A fault in a user portion counts the
 * whole portion as not copied and leaves its bytes out of the sum.
 */
size_t csum_and_copy_to_iter(const void *addr, size_t bytes, __wsum *csum, struct iov_iter *i)
{
	const char *from = (const char *)addr;
	__wsum sum = *csum;
	size_t done;

	if (WARN_ON(iter_is_pipe(i)))
		return 0;
	if (iter_is_bvec(i))
		done = iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			const struct bio_vec *bv = &i->bvec[seg];
			char *p = (char *)kmap_atomic(bv->bv_page);

			sum = csum_block_add(sum, csum_partial_copy_nocheck(from + off, p + bv->bv_offset + skip,
									    (int)len, 0), (int)off);
			kunmap_atomic(p);
			return len;
		});
	else if (iter_is_kvec(i))
		done = iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			sum = csum_block_add(sum, csum_partial_copy_nocheck(from + off, kseg(i, seg, skip),
									    (int)len, 0), (int)off);
			return len;
		});
	else
		done = iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			int err = 0;
			__wsum next = csum_partial_copy_to_user(from + off, useg(i, seg, skip), (int)len, 0, &err);

			if (err)
				return (size_t)0;
			sum = csum_block_add(sum, next, (int)off);
			return len;
		});
	*csum = sum;
	return done;
}
EXPORT_SYMBOL(csum_and_copy_to_iter);

size_t csum_and_copy_from_iter(void *addr, size_t bytes, __wsum *csum, struct iov_iter *i)
{
	char *to = (char *)addr;
	__wsum sum = *csum;
	size_t done;

	if (WARN_ON(iter_is_pipe(i)))
		return 0;
	if (iter_is_bvec(i))
		done = iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			const struct bio_vec *bv = &i->bvec[seg];
			char *p = (char *)kmap_atomic(bv->bv_page);

			sum = csum_block_add(sum, csum_partial_copy_nocheck(p + bv->bv_offset + skip, to + off,
									    (int)len, 0), (int)off);
			kunmap_atomic(p);
			return len;
		});
	else if (iter_is_kvec(i))
		done = iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			sum = csum_block_add(sum, csum_partial_copy_nocheck(kseg(i, seg, skip), to + off,
									    (int)len, 0), (int)off);
			return len;
		});
	else
		done = iterate(i, bytes, true, [&](unsigned long seg, size_t skip, size_t len, size_t off) {
			int err = 0;
			__wsum next = csum_partial_copy_from_user(useg(i, seg, skip), to + off, (int)len, 0, &err);

			if (err)
				return (size_t)0;
			sum = csum_block_add(sum, next, (int)off);
			return len;
		});
	*csum = sum;
	return done;
}
EXPORT_SYMBOL(csum_and_copy_from_iter);

/* ------------------------------------------------------------ movement and queries */

void iov_iter_advance(struct iov_iter *i, size_t size)
{
	if (iter_is_pipe(i)) {
		pipe_iter_ring_held(i);
		pipe_advance(i, size);
		return;
	}
	iterate(i, size, true, [](unsigned long, size_t, size_t len, size_t) { return len; });
}
EXPORT_SYMBOL(iov_iter_advance);

size_t iov_iter_single_seg_count(const struct iov_iter *i)
{
	if (iter_is_pipe(i) || i->nr_segs == 1)
		return i->count;
	return min(i->count, seg_len(i, 0) - i->iov_offset);
}
EXPORT_SYMBOL(iov_iter_single_seg_count);

/* Touches the first byte, every page after it and the last byte. */
static int fault_in_pages_readable(const char __user *uaddr, size_t size)
{
	const char __user *end = uaddr + size - 1;
	u8 c;

	if (end < uaddr)
		return -EFAULT;
	do {
		if (get_user(c, uaddr))
			return -EFAULT;
		uaddr += PAGE_SIZE;
	} while (uaddr <= end);
	if (((unsigned long)uaddr & PAGE_MASK) == ((unsigned long)end & PAGE_MASK))
		return get_user(c, end);
	return 0;
}

int iov_iter_fault_in_readable(struct iov_iter *i, size_t bytes)
{
	int err = 0;

	if (!iter_is_iovec(i))
		return 0;
	iterate(i, bytes, false, [&](unsigned long seg, size_t skip, size_t len, size_t) {
		if (fault_in_pages_readable((const char __user *)useg(i, seg, skip), len)) {
			err = -EFAULT;
			return (size_t)0;
		}
		return len;
	});
	return err;
}
EXPORT_SYMBOL(iov_iter_fault_in_readable);

/* The start of a portion: its address, or its offset in the page. */
static inline unsigned long portion_start(const struct iov_iter *i, unsigned long seg, size_t skip)
{
	if (iter_is_bvec(i))
		return i->bvec[seg].bv_offset + skip;
	return (unsigned long)i->iov[seg].iov_base + skip;
}

unsigned long iov_iter_alignment(const struct iov_iter *i)
{
	unsigned long res = 0;

	if (iter_is_pipe(i)) {
		pipe_iter_ring_held(i);
		if (i->count && i->iov_offset && pipe_buf_allocated(&i->pipe->bufs[i->idx]))
			return i->count | i->iov_offset;
		return i->count;
	}
	if (!i->count)
		return 0;
	iterate((struct iov_iter *)i, i->count, false,
		[&](unsigned long seg, size_t skip, size_t len, size_t) {
			res |= portion_start(i, seg, skip) | len;
			return len;
		});
	return res;
}
EXPORT_SYMBOL(iov_iter_alignment);

unsigned long iov_iter_gap_alignment(const struct iov_iter *i)
{
	unsigned long res = 0;
	size_t size = i->count;

	if (WARN_ON(iter_is_pipe(i)))
		return ~0U;
	if (!size)
		return 0;
	iterate((struct iov_iter *)i, size, false,
		[&](unsigned long seg, size_t skip, size_t len, size_t off) {
			size_t rem = size - off;

			res |= (res ? portion_start(i, seg, skip) : 0) | (rem != len ? rem : 0);
			return len;
		});
	return res;
}
EXPORT_SYMBOL(iov_iter_gap_alignment);

int iov_iter_npages(const struct iov_iter *i, int maxpages)
{
	int npages = 0;

	if (!i->count)
		return 0;
	if (iter_is_pipe(i)) {
		int idx;
		size_t off;

		pipe_iter_ring_held(i);
		if (!sanity(i))
			return 0;
		npages = pipe_space_pages(i, &idx, &off);
		return min(npages, maxpages);
	}
	iterate((struct iov_iter *)i, i->count, false,
		[&](unsigned long seg, size_t skip, size_t len, size_t) {
			if (iter_is_bvec(i)) {
				npages++;
			} else {
				unsigned long p = portion_start(i, seg, skip);

				npages += (int)(DIV_ROUND_UP(p + len, PAGE_SIZE) - p / PAGE_SIZE);
			}
			if (npages >= maxpages)
				return (size_t)0;
			return len;
		});
	return min(npages, maxpages);
}
EXPORT_SYMBOL(iov_iter_npages);

/* The first non-empty portion of at most maxsize bytes, if any. */
static bool first_portion(const struct iov_iter *i, size_t maxsize, unsigned long *seg,
			  size_t *skip, size_t *len)
{
	bool found = false;

	iterate((struct iov_iter *)i, maxsize, false, [&](unsigned long s, size_t k, size_t l, size_t) {
		*seg = s;
		*skip = k;
		*len = l;
		found = true;
		return (size_t)0;
	});
	return found;
}

/* Pins the user pages of the first portion; *start is its offset in its
 * first page.  A pinning that got no page at all is a fault. */
static ssize_t get_user_portion(struct iov_iter *i, unsigned long addr, size_t len,
				unsigned maxpages, struct page ***pages, bool alloc, size_t *start)
{
	struct page **p = *pages;
	int n, res;

	*start = addr & (PAGE_SIZE - 1);
	len += *start;
	if (!alloc && len > (size_t)maxpages * PAGE_SIZE)
		len = (size_t)maxpages * PAGE_SIZE;
	addr &= PAGE_MASK;
	n = (int)DIV_ROUND_UP(len, PAGE_SIZE);
	if (alloc) {
		p = get_pages_array(n);
		if (!p)
			return -ENOMEM;
	}
	res = get_user_pages_fast(addr, n, iov_iter_rw(i) != WRITE, p);
	if (res <= 0) {
		if (alloc)
			kvfree(p);
		return res < 0 ? res : -EFAULT;
	}
	*pages = p;
	return (res == n ? len : (size_t)res * PAGE_SIZE) - *start;
}

ssize_t iov_iter_get_pages(struct iov_iter *i, struct page **pages, size_t maxsize,
			   unsigned maxpages, size_t *start)
{
	unsigned long seg;
	size_t skip, len;

	if (maxsize > i->count)
		maxsize = i->count;
	if (!maxsize)
		return 0;
	if (iter_is_pipe(i)) {
		pipe_iter_ring_held(i);
		return pipe_get_pages(i, pages, maxsize, maxpages, start);
	}
	if (iter_is_kvec(i))
		return -EFAULT;
	if (!first_portion(i, maxsize, &seg, &skip, &len))
		return 0;
	if (iter_is_bvec(i)) {
		*start = i->bvec[seg].bv_offset + skip;
		get_page(*pages = i->bvec[seg].bv_page);
		return len;
	}
	return get_user_portion(i, (unsigned long)useg(i, seg, skip), len, maxpages, &pages, false,
				start);
}
EXPORT_SYMBOL(iov_iter_get_pages);

ssize_t iov_iter_get_pages_alloc(struct iov_iter *i, struct page ***pages, size_t maxsize,
				 size_t *start)
{
	unsigned long seg;
	size_t skip, len;

	if (maxsize > i->count)
		maxsize = i->count;
	if (!maxsize)
		return 0;
	if (iter_is_pipe(i)) {
		pipe_iter_ring_held(i);
		return pipe_get_pages_alloc(i, pages, maxsize, start);
	}
	if (iter_is_kvec(i))
		return -EFAULT;
	if (!first_portion(i, maxsize, &seg, &skip, &len))
		return 0;
	if (iter_is_bvec(i)) {
		struct page **p = get_pages_array(1);

		if (!p)
			return -ENOMEM;
		*start = i->bvec[seg].bv_offset + skip;
		get_page(*p = i->bvec[seg].bv_page);
		*pages = p;
		return len;
	}
	return get_user_portion(i, (unsigned long)useg(i, seg, skip), len, 0, pages, true, start);
}
EXPORT_SYMBOL(iov_iter_get_pages_alloc);

KOVRA_END_DECLS
