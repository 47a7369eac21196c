/* Integrity payloads of bios: a buffer of protection tuples described by a
 * vector of its own, attached on submission, generated for writes and
 * verified for reads on "kintegrityd" (verification is CPU-heavy and may
 * not run in the completion's interrupt context). */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/blk-integrity.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/highmem.h>
#include <kovra/init.h>
#include <kovra/mempool.h>
#include <kovra/mm.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/workqueue.h>
#include "blk-bvec.h"

KOVRA_BEGIN_DECLS

static struct kmem_cache *bip_slab;
static struct workqueue_struct *kintegrityd_wq;

void blk_flush_integrity(void)
{
	flush_workqueue(kintegrityd_wq);
}

struct bio_integrity_payload *bio_integrity_alloc(struct bio *bio, gfp_t gfp_mask,
						  unsigned int nr_vecs)
{
	struct bio_integrity_payload *bip;
	struct bio_set *bs = bio->bi_pool;
	unsigned int inline_vecs;

	if (!bs || !bs->bio_integrity_pool) {
		bip = (struct bio_integrity_payload *)kmalloc(
			sizeof(struct bio_integrity_payload) + sizeof(struct bio_vec) * nr_vecs,
			gfp_mask);
		inline_vecs = nr_vecs;
	} else {
		bip = (struct bio_integrity_payload *)mempool_alloc(bs->bio_integrity_pool, gfp_mask);
		inline_vecs = BIP_INLINE_VECS;
	}
	if (unlikely(!bip))
		return (struct bio_integrity_payload *)ERR_PTR(-ENOMEM);

	memset(bip, 0, sizeof(*bip));
	if (nr_vecs > inline_vecs) {
		unsigned long idx = 0;

		bip->bip_vec = bvec_alloc(gfp_mask, (int)nr_vecs, &idx, bs->bvec_integrity_pool);
		if (!bip->bip_vec) {
			mempool_free(bip, bs->bio_integrity_pool);
			return (struct bio_integrity_payload *)ERR_PTR(-ENOMEM);
		}
		bip->bip_max_vcnt = (unsigned short)bvec_nr_vecs((unsigned short)idx);
		bip->bip_slab = (unsigned short)idx;
	} else {
		bip->bip_vec = bip->bip_inline_vecs;
		bip->bip_max_vcnt = (unsigned short)inline_vecs;
	}
	bip->bip_bio = bio;
	bio->bi_integrity = bip;
	bio->bi_opf |= REQ_INTEGRITY;
	return bip;
}
EXPORT_SYMBOL(bio_integrity_alloc);

void bio_integrity_free(struct bio *bio)
{
	struct bio_integrity_payload *bip = bio_integrity(bio);
	struct bio_set *bs = bio->bi_pool;

	if (bip->bip_flags & BIP_BLOCK_INTEGRITY)
		kfree((char *)page_address(bip->bip_vec->bv_page) + bip->bip_vec->bv_offset);
	if (bs && bs->bio_integrity_pool) {
		bvec_free(bs->bvec_integrity_pool, bip->bip_vec, bip->bip_slab);
		mempool_free(bip, bs->bio_integrity_pool);
	} else {
		kfree(bip);
	}
	bio->bi_integrity = nullptr;
}
EXPORT_SYMBOL(bio_integrity_free);

int bio_integrity_add_page(struct bio *bio, struct page *page, unsigned int len,
			   unsigned int offset)
{
	struct bio_integrity_payload *bip = bio_integrity(bio);
	struct bio_vec *iv;

	if (bip->bip_vcnt >= bip->bip_max_vcnt) {
		pr_err("%s: bip_vec full\n", __func__);
		return 0;
	}
	iv = bip->bip_vec + bip->bip_vcnt;
	if (bip->bip_vcnt) {
		struct bio_vec next = { page, len, offset };

		if (bvec_gap_to_prev(bdev_get_queue(bio->bi_bdev), &bip->bip_vec[bip->bip_vcnt - 1],
				     next.bv_offset))
			return 0;
	}
	iv->bv_page = page;
	iv->bv_len = len;
	iv->bv_offset = offset;
	bip->bip_vcnt++;
	return (int)len;
}
EXPORT_SYMBOL(bio_integrity_add_page);

bool bio_integrity_enabled(struct bio *bio)
{
	struct blk_integrity *bi;

	if (!bio || !bio_has_data(bio) || !bio->bi_iter.bi_size)
		return false;
	if (bio_op(bio) == REQ_OP_WRITE_SAME)
		return false;
	if (bio_integrity(bio))
		return false;
	bi = blk_get_integrity(bio->bi_bdev->bd_disk);
	if (!bi)
		return false;
	if (bio_op(bio) == REQ_OP_READ)
		return bi->profile->verify_fn && (bi->flags & BLK_INTEGRITY_VERIFY);
	return bi->profile->generate_fn && (bi->flags & BLK_INTEGRITY_GENERATE);
}
EXPORT_SYMBOL(bio_integrity_enabled);

/* Runs fn over the bio's data from start, interval by interval, with the
 * tuples from the payload's first byte on. */
static int bio_integrity_process(struct bio *bio, struct bvec_iter start,
				 integrity_processing_fn *fn)
{
	struct blk_integrity *bi = blk_get_integrity(bio->bi_bdev->bd_disk);
	struct bio_integrity_payload *bip = bio_integrity(bio);
	struct blk_integrity_iter iter;
	struct bvec_iter bviter;
	struct bio_vec bv;
	void *prot_buf = kmap_atomic(bip->bip_vec->bv_page);
	int ret = 0;

	iter.disk_name = bio->bi_bdev->bd_disk->disk_name;
	iter.interval = (unsigned short)(1U << bi->interval_exp);
	iter.seed = bip->bip_iter.bi_sector;
	iter.prot_buf = (char *)prot_buf + bip->bip_vec->bv_offset;

	for (bviter = start; bviter.bi_size && ((bv = bio_iter_iovec(bio, bviter)), 1);
	     bio_advance_iter(bio, &bviter, bv.bv_len)) {
		void *kaddr = kmap_atomic(bv.bv_page);

		iter.data_buf = (char *)kaddr + bv.bv_offset;
		iter.data_size = bv.bv_len;
		ret = fn(&iter);
		kunmap_atomic(kaddr);
		if (ret)
			break;
	}
	kunmap_atomic(prot_buf);
	return ret;
}

int bio_integrity_prep(struct bio *bio)
{
	struct request_queue *q = bdev_get_queue(bio->bi_bdev);
	struct blk_integrity *bi = blk_get_integrity(bio->bi_bdev->bd_disk);
	struct bio_integrity_payload *bip;
	unsigned long start, end;
	unsigned int len, nr_pages, offset, bytes;
	void *buf;

	BUG_ON(!bi);
	BUG_ON(bio_integrity(bio));

	len = bio_integrity_bytes(bi, bio_sectors(bio));
	buf = kmalloc(len, GFP_NOIO | q->bounce_gfp);
	if (unlikely(!buf)) {
		pr_err("could not allocate integrity buffer\n");
		return -ENOMEM;
	}
	end = ((unsigned long)buf + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	start = (unsigned long)buf >> PAGE_SHIFT;
	nr_pages = (unsigned int)(end - start);

	bip = bio_integrity_alloc(bio, GFP_NOIO, nr_pages);
	if (IS_ERR(bip)) {
		pr_err("could not allocate data integrity bioset\n");
		kfree(buf);
		return (int)PTR_ERR(bip);
	}
	bip->bip_flags |= BIP_BLOCK_INTEGRITY;
	bip->bip_iter.bi_size = len;
	bip->bip_iter.bi_sector = bio->bi_iter.bi_sector;
	bip->bio_iter = bio->bi_iter;
	if (bi->flags & BLK_INTEGRITY_IP_CHECKSUM)
		bip->bip_flags |= BIP_IP_CHECKSUM;

	offset = (unsigned int)offset_in_page(buf);
	for (unsigned int i = 0; i < nr_pages; i++) {
		int ret;

		bytes = PAGE_SIZE - offset;
		if (!len)
			break;
		if (bytes > len)
			bytes = len;
		ret = bio_integrity_add_page(bio, virt_to_page(buf), bytes, offset);
		if (ret == 0)
			return 0;
		if ((unsigned int)ret < bytes)
			break;
		buf = (char *)buf + bytes;
		len -= bytes;
		offset = 0;
	}

	if (bio_op(bio) == REQ_OP_READ) {
		bip->bip_end_io = bio->bi_end_io;
		bio->bi_end_io = bio_integrity_endio;
	} else {
		bio_integrity_process(bio, bip->bio_iter, bi->profile->generate_fn);
	}
	return 0;
}
EXPORT_SYMBOL(bio_integrity_prep);

static void bio_integrity_verify_fn(struct work_struct *work)
{
	struct bio_integrity_payload *bip =
		container_of(work, struct bio_integrity_payload, bip_work);
	struct bio *bio = bip->bip_bio;
	struct blk_integrity *bi = blk_get_integrity(bio->bi_bdev->bd_disk);

	bio->bi_error = bio_integrity_process(bio, bip->bio_iter, bi->profile->verify_fn);
	bio->bi_end_io = bip->bip_end_io;
	bio_endio(bio);
}

void bio_integrity_endio(struct bio *bio)
{
	struct bio_integrity_payload *bip = bio_integrity(bio);

	BUG_ON(!bip || bip->bip_bio != bio);

	/* What failed on the way has nothing worth verifying. */
	if (bio->bi_error) {
		bio->bi_end_io = bip->bip_end_io;
		bio_endio(bio);
		return;
	}
	INIT_WORK(&bip->bip_work, bio_integrity_verify_fn);
	queue_work(kintegrityd_wq, &bip->bip_work);
}
EXPORT_SYMBOL(bio_integrity_endio);

void bio_integrity_advance(struct bio *bio, unsigned int bytes_done)
{
	struct bio_integrity_payload *bip = bio_integrity(bio);
	struct blk_integrity *bi = blk_get_integrity(bio->bi_bdev->bd_disk);
	unsigned int bytes = bio_integrity_bytes(bi, bytes_done >> 9);

	if (WARN_ONCE(bytes > bip->bip_iter.bi_size, "integrity advance beyond the payload\n"))
		bytes = bip->bip_iter.bi_size;
	bvec_iter_advance(bip->bip_vec, &bip->bip_iter, bytes);
}
EXPORT_SYMBOL(bio_integrity_advance);

void bio_integrity_trim(struct bio *bio, unsigned int offset, unsigned int sectors)
{
	struct bio_integrity_payload *bip = bio_integrity(bio);
	struct blk_integrity *bi = blk_get_integrity(bio->bi_bdev->bd_disk);

	bio_integrity_advance(bio, offset << 9);
	bip->bip_iter.bi_size = bio_integrity_bytes(bi, sectors);
	bip->bio_iter = bio->bi_iter;
}
EXPORT_SYMBOL(bio_integrity_trim);

int bio_integrity_clone(struct bio *bio, struct bio *bio_src, gfp_t gfp_mask)
{
	struct bio_integrity_payload *bip_src = bio_integrity(bio_src);
	struct bio_integrity_payload *bip;

	BUG_ON(bip_src == nullptr);

	bip = bio_integrity_alloc(bio, gfp_mask, bip_src->bip_vcnt);
	if (IS_ERR(bip))
		return (int)PTR_ERR(bip);
	memcpy(bip->bip_vec, bip_src->bip_vec, bip_src->bip_vcnt * sizeof(struct bio_vec));
	bip->bip_vcnt = bip_src->bip_vcnt;
	bip->bip_iter = bip_src->bip_iter;
	bip->bio_iter = bio->bi_iter;
	return 0;
}
EXPORT_SYMBOL(bio_integrity_clone);

int bioset_integrity_create(struct bio_set *bs, int pool_size)
{
	if (bs->bio_integrity_pool)
		return 0;
	bs->bio_integrity_pool = mempool_create(pool_size, mempool_alloc_slab, mempool_free_slab,
						bip_slab);
	if (!bs->bio_integrity_pool)
		return -1;
	bs->bvec_integrity_pool = biovec_create_pool(pool_size);
	if (!bs->bvec_integrity_pool) {
		mempool_destroy(bs->bio_integrity_pool);
		bs->bio_integrity_pool = nullptr;
		return -1;
	}
	return 0;
}
EXPORT_SYMBOL(bioset_integrity_create);

void bioset_integrity_free(struct bio_set *bs)
{
	if (bs->bio_integrity_pool)
		mempool_destroy(bs->bio_integrity_pool);
	if (bs->bvec_integrity_pool)
		mempool_destroy(bs->bvec_integrity_pool);
}
EXPORT_SYMBOL(bioset_integrity_free);

void __init bio_integrity_init(void)
{
	/* Verification may be what frees memory: it runs under reclaim. */
	kintegrityd_wq = alloc_workqueue("kintegrityd", WQ_MEM_RECLAIM | WQ_HIGHPRI | WQ_CPU_INTENSIVE,
					 1);
	if (!kintegrityd_wq)
		panic("Failed to create kintegrityd\n");
	bip_slab = kmem_cache_create("bio_integrity_payload",
				     sizeof(struct bio_integrity_payload) +
					     sizeof(struct bio_vec) * BIP_INLINE_VECS,
				     0, SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
}

KOVRA_END_DECLS
