/* Buffers of pass-through requests.  A buffer that suits the queue's DMA
 * alignment is used where it lies: user pages are pinned, kernel pages
 * referenced (mapping).  Otherwise the data goes through pages of our own
 * (copying): copied in before a write, out after a read.  Bios built here
 * come from the general allocator and are filled with bio_add_pc_page,
 * so every queue limit holds. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uio.h>

KOVRA_BEGIN_DECLS

/* What a copied user bio keeps until it is released: the caller's
 * segments (the caller's array may be gone by then). */
struct bio_map_data {
	int is_our_pages;
	struct iov_iter iter;
	struct iovec iov[];
};

/* A reference beyond the allocation's: the bio then lives until the
 * last bio_put. */
static void blk_map_bio_get(struct bio *bio)
{
	bio_set_flag(bio, BF_REFFED);
	bio->__bi_cnt.inc();
}

static unsigned int blk_map_alignment(struct request_queue *q)
{
	return q ? q->dma_alignment : 511;
}

/* The pages [start, end) that a segment touches; false when the span
 * wraps. */
static bool blk_map_span(unsigned long uaddr, size_t len, unsigned long *start, unsigned long *end)
{
	*end = (uaddr + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	*start = uaddr >> PAGE_SHIFT;
	return *end >= *start;
}

struct bio *bio_map_user_iov(struct request_queue *q, const struct iov_iter *iter, gfp_t gfp_mask)
{
	unsigned long nr_pages = 0, cur_page = 0;
	struct page **pages;
	struct bio *bio;
	int ret;

	for (unsigned long s = 0; s < iter->nr_segs; s++) {
		unsigned long uaddr = (unsigned long)iter->iov[s].iov_base, start, end;

		if (!blk_map_span(uaddr, iter->iov[s].iov_len, &start, &end))
			return (struct bio *)ERR_PTR(-EINVAL);
		if (uaddr & blk_map_alignment(q))
			return (struct bio *)ERR_PTR(-EINVAL);
		nr_pages += end - start;
	}
	if (!nr_pages || nr_pages > 1024)
		return (struct bio *)ERR_PTR(nr_pages ? -ENOMEM : -EINVAL);

	bio = bio_kmalloc(gfp_mask, (unsigned int)nr_pages);
	if (!bio)
		return (struct bio *)ERR_PTR(-ENOMEM);
	pages = (struct page **)kcalloc(nr_pages, sizeof(struct page *), gfp_mask);
	if (!pages) {
		ret = -ENOMEM;
		goto out;
	}

	for (unsigned long s = 0; s < iter->nr_segs; s++) {
		unsigned long uaddr = (unsigned long)iter->iov[s].iov_base, start, end;
		size_t len = iter->iov[s].iov_len;
		unsigned int offset = (unsigned int)offset_in_page(uaddr);
		unsigned long local_nr, limit, j;

		blk_map_span(uaddr, len, &start, &end);
		local_nr = end - start;
		limit = cur_page + local_nr;
		/* A read fills the pages. */
		ret = get_user_pages_fast(uaddr, (int)local_nr, !(iter->type & WRITE),
					  &pages[cur_page]);
		if (ret < (int)local_nr) {
			ret = -EFAULT;
			goto out_unmap;
		}
		for (j = cur_page; j < limit && len; j++) {
			unsigned int bytes = (unsigned int)min((size_t)(PAGE_SIZE - offset), len);

			if ((unsigned int)bio_add_pc_page(q, bio, pages[j], bytes, offset) < bytes)
				break;
			len -= bytes;
			offset = 0;
		}
		cur_page = j;
		/* What the bio would not take is not kept. */
		while (j < limit) {
			put_page(pages[j]);
			pages[j++] = nullptr;
		}
	}
	kfree(pages);
	if (iter->type & WRITE)
		bio_set_op_attrs(bio, REQ_OP_WRITE, 0);
	bio_set_flag(bio, BF_USER_MAPPED);
	/* A bounce clone may stand in for this bio and vanish at completion;
	 * the unmap still needs it. */
	blk_map_bio_get(bio);
	return bio;

out_unmap:
	for (unsigned long j = 0; j < nr_pages; j++) {
		if (pages[j])
			put_page(pages[j]);
	}
out:
	kfree(pages);
	bio_put(bio);
	return (struct bio *)ERR_PTR(ret);
}
EXPORT_SYMBOL(bio_map_user_iov);

void bio_unmap_user(struct bio *bio)
{
	bool read = bio_op(bio) == REQ_OP_READ;

	for (unsigned int i = 0; i < bio->bi_vcnt; i++) {
		struct page *page = bio->bi_io_vec[i].bv_page;

		if (read)
			set_page_dirty_lock(page);
		put_page(page);
	}
	/* The mapping's extra reference and the caller's. */
	bio_put(bio);
	bio_put(bio);
}
EXPORT_SYMBOL(bio_unmap_user);

/* Copies between the bio's pages and iter, by a copy function of the
 * iterator library; a short copy before iter ends is a fault. */
static int bio_copy_iter(struct bio *bio, struct iov_iter iter,
			 size_t (*copy)(struct page *, size_t, size_t, struct iov_iter *))
{
	for (unsigned int i = 0; i < bio->bi_vcnt; i++) {
		struct bio_vec *bv = &bio->bi_io_vec[i];
		size_t n = copy(bv->bv_page, bv->bv_offset, bv->bv_len, &iter);

		if (!iov_iter_count(&iter))
			break;
		if (n < bv->bv_len)
			return -EFAULT;
	}
	return 0;
}

static int bio_copy_from_iter(struct bio *bio, struct iov_iter iter)
{
	return bio_copy_iter(bio, iter, copy_page_from_iter);
}

static int bio_copy_to_iter(struct bio *bio, struct iov_iter iter)
{
	return bio_copy_iter(bio, iter, copy_page_to_iter);
}

struct bio *bio_copy_user_iov(struct request_queue *q, struct rq_map_data *map_data,
			      const struct iov_iter *iter, gfp_t gfp_mask)
{
	unsigned int offset = map_data ? (unsigned int)offset_in_page(map_data->offset) : 0;
	size_t len = iter->count;
	unsigned long nr_pages = 0, i = 0, block_pages = 1;
	struct bio_map_data *bmd;
	struct bio *bio;
	int ret = 0;

	for (unsigned long s = 0; s < iter->nr_segs; s++) {
		unsigned long start, end;

		if (!blk_map_span((unsigned long)iter->iov[s].iov_base, iter->iov[s].iov_len, &start,
				  &end))
			return (struct bio *)ERR_PTR(-EINVAL);
		nr_pages += end - start;
	}
	if (offset)
		nr_pages++;

	if (iter->nr_segs > UIO_MAXIOV)
		return (struct bio *)ERR_PTR(-ENOMEM);
	bmd = (struct bio_map_data *)kmalloc(sizeof(*bmd) + sizeof(struct iovec) * iter->nr_segs,
					     gfp_mask);
	if (!bmd)
		return (struct bio *)ERR_PTR(-ENOMEM);
	bmd->is_our_pages = !map_data;
	memcpy(bmd->iov, iter->iov, sizeof(struct iovec) * iter->nr_segs);
	iov_iter_init(&bmd->iter, iter->type, bmd->iov, iter->nr_segs, iter->count);

	ret = -ENOMEM;
	bio = nr_pages <= 1024 ? bio_kmalloc(gfp_mask, (unsigned int)nr_pages) : nullptr;
	if (!bio)
		goto out_bmd;
	if (iter->type & WRITE)
		bio_set_op_attrs(bio, REQ_OP_WRITE, 0);

	ret = 0;
	if (map_data) {
		block_pages = 1UL << map_data->page_order;
		i = map_data->offset / PAGE_SIZE;
	}
	while (len) {
		unsigned int bytes = (unsigned int)min((size_t)(PAGE_SIZE - offset), len);
		struct page *page;

		if (map_data) {
			if (i == (unsigned long)map_data->nr_entries * block_pages) {
				ret = -ENOMEM;
				break;
			}
			page = map_data->pages[i / block_pages] + i % block_pages;
			i++;
		} else {
			page = alloc_page(q->bounce_gfp | gfp_mask);
			if (!page) {
				ret = -ENOMEM;
				break;
			}
		}
		if ((unsigned int)bio_add_pc_page(q, bio, page, bytes, offset) < bytes) {
			if (!map_data)
				__free_page(page);
			break;
		}
		len -= bytes;
		offset = 0;
	}
	if (ret)
		goto cleanup;

	if (((iter->type & WRITE) && (!map_data || !map_data->null_mapped)) ||
	    (map_data && map_data->from_user)) {
		ret = bio_copy_from_iter(bio, *iter);
		if (ret)
			goto cleanup;
	}
	bio->bi_private = bmd;
	return bio;

cleanup:
	if (!map_data)
		bio_free_pages(bio);
	bio_put(bio);
out_bmd:
	kfree(bmd);
	return (struct bio *)ERR_PTR(ret);
}
EXPORT_SYMBOL(bio_copy_user_iov);

/* Releases a copied user bio; copy_out: copy a read out to the caller. */
static int __bio_uncopy_user(struct bio *bio, bool copy_out)
{
	struct bio_map_data *bmd = (struct bio_map_data *)bio->bi_private;
	int ret = 0;

	if (!bio_flagged(bio, BF_NULL_MAPPED)) {
		/* An orphaned request completes in a worker, which has no
		 * user memory to copy to. */
		if (!copy_out)
			ret = 0;
		else if (!current->mm)
			ret = -EINTR;
		else if (bio_op(bio) == REQ_OP_READ)
			ret = bio_copy_to_iter(bio, bmd->iter);
		if (bmd->is_our_pages)
			bio_free_pages(bio);
	}
	kfree(bmd);
	bio_put(bio);
	return ret;
}

int bio_uncopy_user(struct bio *bio)
{
	return __bio_uncopy_user(bio, true);
}
EXPORT_SYMBOL(bio_uncopy_user);

static void bio_map_kern_endio(struct bio *bio)
{
	bio_put(bio);
}

struct bio *bio_map_kern(struct request_queue *q, void *data, unsigned int len, gfp_t gfp_mask)
{
	unsigned long kaddr = (unsigned long)data, start, end;
	unsigned int offset = (unsigned int)offset_in_page(kaddr);
	char *p = (char *)data;
	struct bio *bio;

	if (!blk_map_span(kaddr, len, &start, &end))
		return (struct bio *)ERR_PTR(-EINVAL);
	bio = bio_kmalloc(gfp_mask, (unsigned int)(end - start));
	if (!bio)
		return (struct bio *)ERR_PTR(-ENOMEM);
	while (len) {
		unsigned int bytes = min((unsigned int)PAGE_SIZE - offset, len);

		/* No partial mappings. */
		if ((unsigned int)bio_add_pc_page(q, bio, virt_to_page(p), bytes, offset) < bytes) {
			bio_put(bio);
			return (struct bio *)ERR_PTR(-EINVAL);
		}
		p += bytes;
		len -= bytes;
		offset = 0;
	}
	bio->bi_end_io = bio_map_kern_endio;
	return bio;
}
EXPORT_SYMBOL(bio_map_kern);

static void bio_copy_kern_endio(struct bio *bio)
{
	bio_free_pages(bio);
	bio_put(bio);
}

static void bio_copy_kern_endio_read(struct bio *bio)
{
	char *p = (char *)bio->bi_private;

	for (unsigned int i = 0; i < bio->bi_vcnt; i++) {
		struct bio_vec *bv = &bio->bi_io_vec[i];

		memcpy(p, page_address(bv->bv_page), bv->bv_len);
		p += bv->bv_len;
	}
	bio_copy_kern_endio(bio);
}

struct bio *bio_copy_kern(struct request_queue *q, void *data, unsigned int len, gfp_t gfp_mask,
			  int reading)
{
	unsigned long kaddr = (unsigned long)data, start, end;
	const char *p = (const char *)data;
	struct bio *bio;

	if (!blk_map_span(kaddr, len, &start, &end))
		return (struct bio *)ERR_PTR(-EINVAL);
	bio = bio_kmalloc(gfp_mask, (unsigned int)(end - start));
	if (!bio)
		return (struct bio *)ERR_PTR(-ENOMEM);
	while (len) {
		unsigned int bytes = min((unsigned int)PAGE_SIZE, len);
		struct page *page = alloc_page(q->bounce_gfp | gfp_mask);

		if (!page) {
			bio_free_pages(bio);
			bio_put(bio);
			return (struct bio *)ERR_PTR(-ENOMEM);
		}
		if (!reading)
			memcpy(page_address(page), p, bytes);
		if ((unsigned int)bio_add_pc_page(q, bio, page, bytes, 0) < bytes) {
			__free_page(page);
			break;
		}
		len -= bytes;
		p += bytes;
	}
	if (reading) {
		bio->bi_end_io = bio_copy_kern_endio_read;
		bio->bi_private = data;
	} else {
		bio->bi_end_io = bio_copy_kern_endio;
		bio_set_op_attrs(bio, REQ_OP_WRITE, 0);
	}
	return bio;
}
EXPORT_SYMBOL(bio_copy_kern);

int blk_rq_append_bio(struct request *rq, struct bio *bio)
{
	if (!rq->bio) {
		blk_rq_bio_prep(rq->q, rq, bio);
		return 0;
	}
	if (!ll_back_merge_fn(rq->q, rq, bio))
		return -EINVAL;
	rq->biotail->bi_next = bio;
	rq->biotail = bio;
	rq->__data_len += bio->bi_iter.bi_size;
	return 0;
}
EXPORT_SYMBOL(blk_rq_append_bio);

static int __blk_rq_unmap_user(struct bio *bio, bool copy_out)
{
	if (!bio)
		return 0;
	if (bio_flagged(bio, BF_USER_MAPPED)) {
		bio_unmap_user(bio);
		return 0;
	}
	return __bio_uncopy_user(bio, copy_out);
}

/* Releases the bios a failed mapping attached, copying nothing out: the
 * device never filled them. */
static void blk_rq_unmap_failed(struct request *rq)
{
	struct bio *bio = rq->bio;

	while (bio) {
		struct bio *next = bio->bi_next, *src = bio;

		bio->bi_next = nullptr;
		if (bio_flagged(bio, BF_BOUNCED)) {
			src = (struct bio *)bio->bi_private;
			/* Returns the bounce pages, copying nothing up. */
			bio->bi_error = -EIO;
			bio_endio(bio);
		}
		__blk_rq_unmap_user(src, false);
		bio_put(bio);
		bio = next;
	}
	rq->bio = rq->biotail = nullptr;
}

static int __blk_rq_map_user_iov(struct request *rq, struct rq_map_data *map_data,
				 struct iov_iter *iter, gfp_t gfp_mask, bool copy)
{
	struct request_queue *q = rq->q;
	struct bio *bio, *orig_bio;
	int ret;

	if (copy)
		bio = bio_copy_user_iov(q, map_data, iter, gfp_mask);
	else
		bio = bio_map_user_iov(q, iter, gfp_mask);
	if (IS_ERR(bio))
		return (int)PTR_ERR(bio);
	if (map_data && map_data->null_mapped)
		bio_set_flag(bio, BF_NULL_MAPPED);
	iov_iter_advance(iter, bio->bi_iter.bi_size);
	if (map_data)
		map_data->offset += bio->bi_iter.bi_size;

	orig_bio = bio;
	blk_queue_bounce(q, &bio);
	/* The request holds the (bounced) bio until the unmap walks it. */
	blk_map_bio_get(bio);
	ret = blk_rq_append_bio(rq, bio);
	if (ret) {
		if (bio != orig_bio) {
			bio->bi_error = -EIO;
			bio_endio(bio);
		}
		__blk_rq_unmap_user(orig_bio, false);
		bio_put(bio);
		return ret;
	}
	return 0;
}

int blk_rq_map_user_iov(struct request_queue *q, struct request *rq, struct rq_map_data *map_data,
			const struct iov_iter *iter, gfp_t gfp_mask)
{
	unsigned long align = q->dma_pad_mask | blk_map_alignment(q);
	struct iov_iter i;
	bool copy = false;
	int ret;

	if (!iter_is_iovec(iter))
		goto fail;
	if (map_data)
		copy = true;
	else if (iov_iter_alignment(iter) & align)
		copy = true;
	else if (q->limits.virt_boundary_mask)
		copy = q->limits.virt_boundary_mask & iov_iter_gap_alignment(iter);

	i = *iter;
	do {
		ret = __blk_rq_map_user_iov(rq, map_data, &i, gfp_mask, copy);
		if (ret)
			goto unmap_rq;
	} while (iov_iter_count(&i));

	if (!bio_flagged(rq->bio, BF_USER_MAPPED))
		rq->cmd_flags |= REQ_COPY_USER;
	return 0;

unmap_rq:
	blk_rq_unmap_failed(rq);
fail:
	rq->bio = nullptr;
	return -EINVAL;
}
EXPORT_SYMBOL(blk_rq_map_user_iov);

int blk_rq_map_user(struct request_queue *q, struct request *rq, struct rq_map_data *map_data,
		    void __user *ubuf, unsigned long len, gfp_t gfp_mask)
{
	struct iovec iov;
	struct iov_iter i;
	int ret = import_single_range(rq_data_dir(rq), ubuf, len, &iov, &i);

	if (unlikely(ret < 0))
		return ret;
	return blk_rq_map_user_iov(q, rq, map_data, &i, gfp_mask);
}
EXPORT_SYMBOL(blk_rq_map_user);

int blk_rq_unmap_user(struct bio *bio)
{
	int ret = 0;

	while (bio) {
		struct bio *next = bio->bi_next, *mapped = bio;
		int ret2;

		if (bio_flagged(bio, BF_BOUNCED))
			mapped = (struct bio *)bio->bi_private;
		ret2 = __blk_rq_unmap_user(mapped, true);
		if (ret2 && !ret)
			ret = ret2;
		bio_put(bio);
		bio = next;
	}
	return ret;
}
EXPORT_SYMBOL(blk_rq_unmap_user);

int blk_rq_map_kern(struct request_queue *q, struct request *rq, void *kbuf, unsigned int len,
		    gfp_t gfp_mask)
{
	int reading = rq_data_dir(rq) == READ;
	unsigned long addr = (unsigned long)kbuf;
	unsigned long stack = (unsigned long)task_stack_page(current);
	bool copy;
	struct bio *bio;
	int ret;

	if (len > (q->limits.max_hw_sectors << 9) || !len || !kbuf)
		return -EINVAL;
	/* The stack may not be reachable by DMA: what lies there goes
	 * through pages of our own. */
	copy = ((addr | len) & (q->dma_alignment | q->dma_pad_mask)) ||
	       (addr >= stack && addr < stack + THREAD_SIZE);
	if (copy)
		bio = bio_copy_kern(q, kbuf, len, gfp_mask, reading);
	else
		bio = bio_map_kern(q, kbuf, len, gfp_mask);
	if (IS_ERR(bio))
		return (int)PTR_ERR(bio);
	if (!reading)
		bio_set_op_attrs(bio, REQ_OP_WRITE, 0);
	if (copy)
		rq->cmd_flags |= REQ_COPY_USER;
	ret = blk_rq_append_bio(rq, bio);
	if (unlikely(ret)) {
		/* The request has not taken it. */
		bio_put(bio);
		return ret;
	}
	/* A clone in place of the first bio takes over its place in the
	 * chain too. */
	bio = rq->bio;
	blk_queue_bounce(q, &rq->bio);
	if (rq->bio != bio) {
		rq->bio->bi_next = bio->bi_next;
		bio->bi_next = nullptr;
		if (rq->biotail == bio)
			rq->biotail = rq->bio;
	}
	return 0;
}
EXPORT_SYMBOL(blk_rq_map_kern);

KOVRA_END_DECLS
