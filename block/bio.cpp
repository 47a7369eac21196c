/* Bios: allocation from bio sets and the general allocator, vector size
 * classes, completion with chaining, and the rescuer that keeps stacked
 * devices from deadlocking on their own pools. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/highmem.h>
#include <kovra/init.h>
#include <kovra/mempool.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/mutex.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <kovra/workqueue.h>
#include "blk-bvec.h"

KOVRA_BEGIN_DECLS

/* Classes of 1 and 4 vectors get no cache: the inline vectors cover them. */
struct biovec_slab bvec_slabs[BVEC_POOL_NR] = {
	{ 1, "biovec-1", nullptr },	{ 4, "biovec-4", nullptr },
	{ 16, "biovec-16", nullptr },	{ 64, "biovec-64", nullptr },
	{ 128, "biovec-128", nullptr }, { BIO_MAX_PAGES, "biovec-256", nullptr },
};

struct bio_set *fs_bio_set;
EXPORT_SYMBOL(fs_bio_set);

/* Caches of bio objects, shared by the sets of one object size. */
struct bio_slab {
	struct kmem_cache *slab;
	unsigned int slab_ref;
	unsigned int slab_size;
	char name[8];
};
static DEFINE_MUTEX(bio_slab_lock);
static struct bio_slab *bio_slabs;
static unsigned int bio_slab_nr, bio_slab_max;

static struct kmem_cache *bio_find_or_create_slab(unsigned int extra_size)
{
	unsigned int sz = (unsigned int)(sizeof(struct bio) + extra_size);
	struct kmem_cache *slab = nullptr;
	struct bio_slab *bslab, *new_bio_slabs;
	unsigned int new_bio_slab_max;
	unsigned int i, entry = (unsigned int)-1;

	mutex_lock(&bio_slab_lock);
	for (i = 0; i < bio_slab_nr; i++) {
		bslab = &bio_slabs[i];
		if (!bslab->slab && entry == (unsigned int)-1)
			entry = i;
		else if (bslab->slab_size == sz) {
			slab = bslab->slab;
			bslab->slab_ref++;
			break;
		}
	}
	if (slab)
		goto out_unlock;

	if (bio_slab_nr == bio_slab_max && entry == (unsigned int)-1) {
		new_bio_slab_max = bio_slab_max << 1;
		new_bio_slabs = (struct bio_slab *)krealloc(bio_slabs,
					new_bio_slab_max * sizeof(struct bio_slab), GFP_KERNEL);
		if (!new_bio_slabs)
			goto out_unlock;
		bio_slab_max = new_bio_slab_max;
		bio_slabs = new_bio_slabs;
	}
	if (entry == (unsigned int)-1)
		entry = bio_slab_nr++;

	bslab = &bio_slabs[entry];
	snprintf(bslab->name, sizeof(bslab->name), "bio-%d", entry);
	slab = kmem_cache_create(bslab->name, sz, 8, SLAB_CACHELINE_ALIGN,
				 nullptr);
	if (!slab)
		goto out_unlock;
	bslab->slab = slab;
	bslab->slab_ref = 1;
	bslab->slab_size = sz;
out_unlock:
	mutex_unlock(&bio_slab_lock);
	return slab;
}

static void bio_put_slab(struct bio_set *bs)
{
	struct bio_slab *bslab = nullptr;
	unsigned int i;

	mutex_lock(&bio_slab_lock);
	for (i = 0; i < bio_slab_nr; i++) {
		if (bs->bio_slab == bio_slabs[i].slab) {
			bslab = &bio_slabs[i];
			break;
		}
	}
	if (WARN(!bslab, "bio: unable to find slab!\n"))
		goto out;
	WARN_ON(!bslab->slab_ref);
	if (--bslab->slab_ref)
		goto out;
	kmem_cache_destroy(bslab->slab);
	bslab->slab = nullptr;
out:
	mutex_unlock(&bio_slab_lock);
}

unsigned int bvec_nr_vecs(unsigned short idx)
{
	return (unsigned int)bvec_slabs[idx - 1].nr_vecs;
}

void bvec_free(mempool_t *pool, struct bio_vec *bv, unsigned int idx)
{
	if (!idx)
		return;
	idx--;
	BUG_ON(idx >= BVEC_POOL_NR);
	if (idx == BVEC_POOL_MAX)
		mempool_free(bv, pool);
	else
		kmem_cache_free(bvec_slabs[idx].slab, bv);
}

/* The size class of nr vectors, or -1 beyond the largest. */
static int bvec_class(int nr)
{
	if (nr == 1)
		return 0;
	if (nr >= 2 && nr <= 4)
		return 1;
	if (nr >= 5 && nr <= 16)
		return 2;
	if (nr >= 17 && nr <= 64)
		return 3;
	if (nr >= 65 && nr <= 128)
		return 4;
	if (nr >= 129 && nr <= BIO_MAX_PAGES)
		return 5;
	return -1;
}

struct bio_vec *bvec_alloc(gfp_t gfp_mask, int nr, unsigned long *idx, mempool_t *pool)
{
	struct bio_vec *bvl;
	int cls = bvec_class(nr);

	if (cls < 0)
		return nullptr;
	*idx = (unsigned long)cls;
	if (cls == BVEC_POOL_MAX) {
fallback:
		bvl = (struct bio_vec *)mempool_alloc(pool, gfp_mask);
	} else {
		struct biovec_slab *bvs = bvec_slabs + cls;
		gfp_t gfp = (gfp_mask & ~(__GFP_DIRECT_RECLAIM | __GFP_IO)) |
			    __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;

		/* Try the class's own cache without sleeping, then the
		 * largest class's pool, which guarantees progress. */
		bvl = (struct bio_vec *)kmem_cache_alloc(bvs->slab, gfp);
		if (unlikely(!bvl && (gfp_mask & __GFP_DIRECT_RECLAIM))) {
			*idx = BVEC_POOL_MAX;
			goto fallback;
		}
	}
	(*idx)++;
	return bvl;
}

/* Drops what the bio is charged to and its integrity payload. */
static void __bio_free(struct bio *bio)
{
	bio_disassociate_task(bio);
	if ((bio->bi_opf & REQ_INTEGRITY) && bio->bi_integrity)
		bio_integrity_free(bio);
}

static void bio_free(struct bio *bio)
{
	struct bio_set *bs = bio->bi_pool;

	__bio_free(bio);
	if (bs) {
		bvec_free(bs->bvec_pool, bio->bi_io_vec, BVEC_POOL_IDX(bio));
		mempool_free((char *)bio - bs->front_pad, bs->bio_pool);
	} else {
		kfree(bio);
	}
}

void bio_init(struct bio *bio)
{
	memset((void *)bio, 0, sizeof(*bio));
	bio->__bi_remaining.set(1);
	bio->__bi_cnt.set(1);
}
EXPORT_SYMBOL(bio_init);

void bio_reset(struct bio *bio)
{
	unsigned long flags = bio->bi_flags & (~0UL << BIO_RESET_BITS);

	__bio_free(bio);
	memset((void *)bio, 0, BIO_RESET_BYTES);
	bio->bi_flags = (unsigned short)(bio->bi_flags | flags);
	bio->__bi_remaining.set(1);
}
EXPORT_SYMBOL(bio_reset);

static void bio_alloc_rescue(struct work_struct *work)
{
	struct bio_set *bs = container_of(work, struct bio_set, rescue_work);
	struct bio *bio;

	while (1) {
		spin_lock(&bs->rescue_lock);
		bio = bio_list_pop(&bs->rescue_list);
		spin_unlock(&bs->rescue_lock);
		if (!bio)
			break;
		generic_make_request(bio);
	}
}

void punt_bios_to_rescuer(struct bio_set *bs)
{
	struct bio_list punt, nopunt;
	struct bio *bio;

	/* Only this set's bios move: the others may depend on pools the
	 * rescuer cannot help with, and stay in order on the task's list. */
	bio_list_init(&punt);
	bio_list_init(&nopunt);
	while ((bio = bio_list_pop(current->bio_list)))
		bio_list_add(bio->bi_pool == bs ? &punt : &nopunt, bio);
	*current->bio_list = nopunt;

	spin_lock(&bs->rescue_lock);
	bio_list_merge(&bs->rescue_list, &punt);
	spin_unlock(&bs->rescue_lock);
	queue_work(bs->rescue_workqueue, &bs->rescue_work);
}

struct bio *bio_alloc_bioset(gfp_t gfp_mask, unsigned int nr_iovecs, struct bio_set *bs)
{
	gfp_t saved_gfp = gfp_mask;
	unsigned int front_pad;
	unsigned int inline_vecs;
	struct bio_vec *bvl = nullptr;
	struct bio *bio;
	void *p;

	if (!bs) {
		if (nr_iovecs > UIO_MAXIOV)
			return nullptr;
		p = kmalloc(sizeof(struct bio) + nr_iovecs * sizeof(struct bio_vec), gfp_mask);
		front_pad = 0;
		inline_vecs = nr_iovecs;
	} else {
		if (WARN_ON_ONCE(!bs->bvec_pool && nr_iovecs > 0))
			return nullptr;
		/* Waiting for memory while this task holds bios back that
		 * would return it to the pool deadlocks: try without direct
		 * reclaim first, and hand those bios to the rescuer before
		 * waiting. */
		if (current->bio_list && !bio_list_empty(current->bio_list))
			gfp_mask &= ~__GFP_DIRECT_RECLAIM;

		p = mempool_alloc(bs->bio_pool, gfp_mask);
		if (!p && gfp_mask != saved_gfp) {
			punt_bios_to_rescuer(bs);
			gfp_mask = saved_gfp;
			p = mempool_alloc(bs->bio_pool, gfp_mask);
		}
		front_pad = bs->front_pad;
		inline_vecs = BIO_INLINE_VECS;
	}
	if (unlikely(!p))
		return nullptr;

	bio = (struct bio *)((char *)p + front_pad);
	bio_init(bio);

	if (nr_iovecs > inline_vecs) {
		unsigned long idx = 0;

		bvl = bvec_alloc(gfp_mask, (int)nr_iovecs, &idx, bs->bvec_pool);
		if (!bvl && gfp_mask != saved_gfp) {
			punt_bios_to_rescuer(bs);
			gfp_mask = saved_gfp;
			bvl = bvec_alloc(gfp_mask, (int)nr_iovecs, &idx, bs->bvec_pool);
		}
		if (unlikely(!bvl))
			goto err_free;
		bio->bi_flags = (unsigned short)(bio->bi_flags | (idx << BVEC_POOL_OFFSET));
	} else if (nr_iovecs) {
		bvl = bio->bi_inline_vecs;
	}

	bio->bi_pool = bs;
	bio->bi_max_vecs = (unsigned short)nr_iovecs;
	bio->bi_io_vec = bvl;
	return bio;

err_free:
	mempool_free(p, bs->bio_pool);
	return nullptr;
}
EXPORT_SYMBOL(bio_alloc_bioset);

void bio_put(struct bio *bio)
{
	if (!bio_flagged(bio, BF_REFFED)) {
		bio_free(bio);
		return;
	}
	BUG_ON(!bio->__bi_cnt.read());
	if (bio->__bi_cnt.dec_and_test())
		bio_free(bio);
}
EXPORT_SYMBOL(bio_put);

/* A chained child's completion: the parent takes its error (the first
 * one wins) and the child goes. */
static struct bio *__bio_chain_endio(struct bio *bio)
{
	struct bio *parent = (struct bio *)bio->bi_private;

	if (!parent->bi_error)
		parent->bi_error = bio->bi_error;
	bio_put(bio);
	return parent;
}

static void bio_chain_endio(struct bio *bio)
{
	bio_endio(__bio_chain_endio(bio));
}

void bio_chain(struct bio *bio, struct bio *parent)
{
	BUG_ON(bio->bi_private || bio->bi_end_io);
	bio->bi_private = parent;
	bio->bi_end_io = bio_chain_endio;
	bio_set_flag(parent, BF_CHAIN);
	parent->__bi_remaining.inc();
}
EXPORT_SYMBOL(bio_chain);

static bool bio_remaining_done(struct bio *bio)
{
	if (!bio_flagged(bio, BF_CHAIN))
		return true;
	BUG_ON(bio->__bi_remaining.read() <= 0);
	if (bio->__bi_remaining.dec_and_test()) {
		bio_clear_flag(bio, BF_CHAIN);
		return true;
	}
	return false;
}

void bio_endio(struct bio *bio)
{
again:
	if (!bio_remaining_done(bio))
		return;
	/* Deep chains complete in a loop, not by recursion. */
	if (bio->bi_end_io == bio_chain_endio) {
		bio = __bio_chain_endio(bio);
		goto again;
	}
	if (bio->bi_end_io)
		bio->bi_end_io(bio);
}
EXPORT_SYMBOL(bio_endio);

static mempool_t *mempool_create_slab_pool(int min_nr, struct kmem_cache *cache)
{
	return mempool_create(min_nr, mempool_alloc_slab, mempool_free_slab, cache);
}

mempool_t *biovec_create_pool(int pool_entries)
{
	struct biovec_slab *bp = bvec_slabs + BVEC_POOL_MAX;

	return mempool_create_slab_pool(pool_entries, bp->slab);
}

static struct bio_set *__bioset_create(unsigned int pool_size, unsigned int front_pad,
				       bool create_bvec_pool)
{
	unsigned int back_pad = BIO_INLINE_VECS * sizeof(struct bio_vec);
	struct bio_set *bs = (struct bio_set *)kzalloc(sizeof(*bs), GFP_KERNEL);

	if (!bs)
		return nullptr;
	bs->front_pad = front_pad;
	spin_lock_init(&bs->rescue_lock);
	bio_list_init(&bs->rescue_list);
	INIT_WORK(&bs->rescue_work, bio_alloc_rescue);

	bs->bio_slab = bio_find_or_create_slab(front_pad + back_pad);
	if (!bs->bio_slab) {
		kfree(bs);
		return nullptr;
	}
	bs->bio_pool = mempool_create_slab_pool((int)pool_size, bs->bio_slab);
	if (!bs->bio_pool)
		goto bad;
	if (create_bvec_pool) {
		bs->bvec_pool = biovec_create_pool((int)pool_size);
		if (!bs->bvec_pool)
			goto bad;
	}
	bs->rescue_workqueue = alloc_workqueue("bioset", WQ_MEM_RECLAIM, 0);
	if (!bs->rescue_workqueue)
		goto bad;
	return bs;
bad:
	bioset_free(bs);
	return nullptr;
}

struct bio_set *bioset_create(unsigned int pool_size, unsigned int front_pad)
{
	return __bioset_create(pool_size, front_pad, true);
}
EXPORT_SYMBOL(bioset_create);

struct bio_set *bioset_create_nobvec(unsigned int pool_size, unsigned int front_pad)
{
	return __bioset_create(pool_size, front_pad, false);
}
EXPORT_SYMBOL(bioset_create_nobvec);

void bioset_free(struct bio_set *bs)
{
	if (bs->rescue_workqueue)
		destroy_workqueue(bs->rescue_workqueue);
	if (bs->bio_pool)
		mempool_destroy(bs->bio_pool);
	if (bs->bvec_pool)
		mempool_destroy(bs->bvec_pool);
	bioset_integrity_free(bs);
	bio_put_slab(bs);
	kfree(bs);
}
EXPORT_SYMBOL(bioset_free);

void zero_fill_bio(struct bio *bio)
{
	struct bio_vec bv;
	struct bvec_iter iter;

	bio_for_each_segment(bv, bio, iter)
		memset((char *)page_address(bv.bv_page) + bv.bv_offset, 0, bv.bv_len);
}
EXPORT_SYMBOL(zero_fill_bio);

struct bio *next_bio(struct bio *bio, unsigned int nr_pages, gfp_t gfp)
{
	struct bio *new_ = bio_alloc(gfp, nr_pages);

	if (bio) {
		bio_chain(bio, new_);
		submit_bio(bio);
	}
	return new_;
}

/* ------------------------------------------------ advancing and cloning */

void bio_advance(struct bio *bio, unsigned int bytes)
{
	if (bio_integrity(bio))
		bio_integrity_advance(bio, bytes);
	bio->bi_iter.bi_sector += bytes >> 9;
	if (bio_no_advance_iter(bio)) {
		bio->bi_iter.bi_size -= bytes;
		return;
	}
	if (WARN_ONCE(bytes > bio->bi_iter.bi_size,
		      "Attempted to advance past end of bvec iter\n"))
		bytes = bio->bi_iter.bi_size;
	bvec_iter_advance(bio->bi_io_vec, &bio->bi_iter, bytes);
}
EXPORT_SYMBOL(bio_advance);

void bio_trim(struct bio *bio, int offset, int size)
{
	/* The whole bio: its segment count still holds. */
	if (offset == 0 && (unsigned int)size << 9 == bio->bi_iter.bi_size)
		return;
	bio_clear_flag(bio, BF_SEGS_VALID);
	bio_advance(bio, (unsigned int)offset << 9);
	bio->bi_iter.bi_size = (unsigned int)size << 9;
}
EXPORT_SYMBOL_GPL(bio_trim);

void __bio_clone_fast(struct bio *bio, struct bio *bio_src)
{
	/* The clone shares bio_src's vector: one of its own would leak. */
	BUG_ON(bio->bi_pool && BVEC_POOL_IDX(bio) != 0);
	bio->bi_bdev = bio_src->bi_bdev;
	bio_set_flag(bio, BF_CLONED);
	bio->bi_opf = bio_src->bi_opf;
	bio->bi_iter = bio_src->bi_iter;
	bio->bi_io_vec = bio_src->bi_io_vec;
}
EXPORT_SYMBOL(__bio_clone_fast);

struct bio *bio_clone_fast(struct bio *bio, gfp_t gfp_mask, struct bio_set *bs)
{
	struct bio *b = bio_alloc_bioset(gfp_mask, 0, bs);

	if (!b)
		return nullptr;
	__bio_clone_fast(b, bio);
	if (bio_integrity(bio) && bio_integrity_clone(b, bio, gfp_mask) < 0) {
		bio_put(b);
		return nullptr;
	}
	return b;
}
EXPORT_SYMBOL(bio_clone_fast);

struct bio *bio_clone_bioset(struct bio *bio_src, gfp_t gfp_mask, struct bio_set *bs)
{
	struct bvec_iter iter;
	struct bio_vec bv;
	struct bio *bio;
	unsigned int segs = 0;

	if (bio_no_advance_iter(bio_src))
		segs = 1;
	else
		bio_for_each_segment(bv, bio_src, iter)
			segs++;

	bio = bio_alloc_bioset(gfp_mask, segs, bs);
	if (!bio)
		return nullptr;
	bio->bi_bdev = bio_src->bi_bdev;
	bio->bi_opf = bio_src->bi_opf;
	bio->bi_iter.bi_sector = bio_src->bi_iter.bi_sector;
	bio->bi_iter.bi_size = bio_src->bi_iter.bi_size;

	switch (bio_op(bio)) {
	case REQ_OP_DISCARD:
	case REQ_OP_SECURE_ERASE:
		break;
	case REQ_OP_WRITE_SAME:
		bio->bi_io_vec[bio->bi_vcnt++] = bio_src->bi_io_vec[0];
		break;
	default:
		/* The clone starts at its first vector with nothing done. */
		bio_for_each_segment(bv, bio_src, iter)
			bio->bi_io_vec[bio->bi_vcnt++] = bv;
		break;
	}

	if (bio_integrity(bio_src) && bio_integrity_clone(bio, bio_src, gfp_mask) < 0) {
		bio_put(bio);
		return nullptr;
	}
	return bio;
}
EXPORT_SYMBOL(bio_clone_bioset);

struct bio *bio_split(struct bio *bio, int sectors, gfp_t gfp, struct bio_set *bs)
{
	struct bio *split;

	BUG_ON(sectors <= 0);
	BUG_ON((unsigned int)sectors >= bio_sectors(bio));

	/* A discard's vector is the device's business: a deep clone keeps it
	 * off the original's. */
	if (bio_op(bio) == REQ_OP_DISCARD || bio_op(bio) == REQ_OP_SECURE_ERASE)
		split = bio_clone_bioset(bio, gfp, bs);
	else
		split = bio_clone_fast(bio, gfp, bs);
	if (!split)
		return nullptr;
	split->bi_iter.bi_size = (unsigned int)sectors << 9;
	if (bio_integrity(split))
		bio_integrity_trim(split, 0, (unsigned int)sectors);
	bio_advance(bio, split->bi_iter.bi_size);
	return split;
}
EXPORT_SYMBOL(bio_split);

/* ------------------------------------------------------- adding pages */

int bio_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int offset)
{
	struct bio_vec *bv;

	if (WARN_ON_ONCE(bio_flagged(bio, BF_CLONED)))
		return 0;
	if (bio->bi_vcnt > 0) {
		bv = &bio->bi_io_vec[bio->bi_vcnt - 1];
		if (page == bv->bv_page && offset == bv->bv_offset + bv->bv_len) {
			bv->bv_len += len;
			goto done;
		}
	}
	if (bio->bi_vcnt >= bio->bi_max_vecs)
		return 0;
	bv = &bio->bi_io_vec[bio->bi_vcnt];
	bv->bv_page = page;
	bv->bv_len = len;
	bv->bv_offset = offset;
	bio->bi_vcnt++;
done:
	bio->bi_iter.bi_size += len;
	return (int)len;
}
EXPORT_SYMBOL(bio_add_page);

int bio_add_pc_page(struct request_queue *q, struct bio *bio, struct page *page, unsigned int len,
		    unsigned int offset)
{
	struct bio_vec *bvec;

	if (unlikely(bio_flagged(bio, BF_CLONED)))
		return 0;
	if (((bio->bi_iter.bi_size + len) >> 9) > q->limits.max_hw_sectors)
		return 0;

	if (bio->bi_vcnt > 0) {
		struct bio_vec *prev = &bio->bi_io_vec[bio->bi_vcnt - 1];

		if (page == prev->bv_page && offset == prev->bv_offset + prev->bv_len) {
			prev->bv_len += len;
			bio->bi_iter.bi_size += len;
			return (int)len;
		}
		if (bvec_gap_to_prev(q, prev, offset))
			return 0;
	}
	if (bio->bi_vcnt >= bio->bi_max_vecs)
		return 0;

	bvec = &bio->bi_io_vec[bio->bi_vcnt];
	bvec->bv_page = page;
	bvec->bv_len = len;
	bvec->bv_offset = offset;
	bio->bi_vcnt++;
	bio->bi_phys_segments++;
	bio->bi_iter.bi_size += len;

	/* The running count only grows; one recount may merge it back down. */
	if (bio->bi_phys_segments > q->limits.max_segments) {
		blk_recount_segments(q, bio);
		if (bio->bi_phys_segments > q->limits.max_segments) {
			bvec->bv_page = nullptr;
			bvec->bv_len = 0;
			bvec->bv_offset = 0;
			bio->bi_vcnt--;
			bio->bi_iter.bi_size -= len;
			blk_recount_segments(q, bio);
			return 0;
		}
	}

	/* Contiguous with the previous vector: the count above is too high. */
	if (bio->bi_vcnt > 1 && biovec_phys_mergeable(bvec - 1, bvec))
		bio_clear_flag(bio, BF_SEGS_VALID);
	return (int)len;
}
EXPORT_SYMBOL(bio_add_pc_page);

unsigned int bio_phys_segments(struct request_queue *q, struct bio *bio)
{
	if (unlikely(!bio_flagged(bio, BF_SEGS_VALID)))
		blk_recount_segments(q, bio);
	return bio->bi_phys_segments;
}
EXPORT_SYMBOL(bio_phys_segments);

/* ------------------------------------------------------ data pages */

int bio_alloc_pages(struct bio *bio, gfp_t gfp_mask)
{
	int i;

	for (i = 0; i < bio->bi_vcnt; i++) {
		struct bio_vec *bv = &bio->bi_io_vec[i];

		bv->bv_page = alloc_page(gfp_mask);
		if (!bv->bv_page) {
			while (--i >= 0)
				__free_page(bio->bi_io_vec[i].bv_page);
			return -ENOMEM;
		}
	}
	return 0;
}
EXPORT_SYMBOL(bio_alloc_pages);

void bio_free_pages(struct bio *bio)
{
	for (int i = 0; i < bio->bi_vcnt; i++)
		__free_page(bio->bi_io_vec[i].bv_page);
}
EXPORT_SYMBOL(bio_free_pages);

void bio_copy_data(struct bio *dst, struct bio *src)
{
	struct bvec_iter src_iter = src->bi_iter, dst_iter = dst->bi_iter;

	for (;;) {
		struct bio_vec src_bv, dst_bv;
		unsigned int bytes;
		void *src_p, *dst_p;

		if (!src_iter.bi_size) {
			src = src->bi_next;
			if (!src)
				break;
			src_iter = src->bi_iter;
		}
		if (!dst_iter.bi_size) {
			dst = dst->bi_next;
			if (!dst)
				break;
			dst_iter = dst->bi_iter;
		}
		src_bv = bio_iter_iovec(src, src_iter);
		dst_bv = bio_iter_iovec(dst, dst_iter);
		bytes = min(src_bv.bv_len, dst_bv.bv_len);

		src_p = kmap_atomic(src_bv.bv_page);
		dst_p = kmap_atomic(dst_bv.bv_page);
		memcpy((char *)dst_p + dst_bv.bv_offset, (char *)src_p + src_bv.bv_offset, bytes);
		kunmap_atomic(dst_p);
		kunmap_atomic(src_p);

		bio_advance_iter(src, &src_iter, bytes);
		bio_advance_iter(dst, &dst_iter, bytes);
	}
}
EXPORT_SYMBOL(bio_copy_data);

/* ------------------------------------- re-dirtying after a direct read */

void bio_set_pages_dirty(struct bio *bio)
{
	for (int i = 0; i < bio->bi_vcnt; i++) {
		struct page *page = bio->bi_io_vec[i].bv_page;

		if (page && !PageCompound(page))
			set_page_dirty_lock(page);
	}
}

static void bio_release_pages(struct bio *bio)
{
	for (int i = 0; i < bio->bi_vcnt; i++) {
		struct page *page = bio->bi_io_vec[i].bv_page;

		if (page)
			put_page(page);
	}
}

static void bio_dirty_fn(struct work_struct *work);

static DEFINE_SPINLOCK(bio_dirty_lock);
static struct bio *bio_dirty_list;
static DECLARE_WORK(bio_dirty_work, bio_dirty_fn);

/* Page locks may sleep: completion hands the work to a worker. */
static void bio_dirty_fn(struct work_struct *work)
{
	unsigned long flags;
	struct bio *bio;

	spin_lock_irqsave(&bio_dirty_lock, flags);
	bio = bio_dirty_list;
	bio_dirty_list = nullptr;
	spin_unlock_irqrestore(&bio_dirty_lock, flags);

	while (bio) {
		struct bio *next = (struct bio *)bio->bi_private;

		bio_set_pages_dirty(bio);
		bio_release_pages(bio);
		bio_put(bio);
		bio = next;
	}
}

void bio_check_pages_dirty(struct bio *bio)
{
	int nr_clean_pages = 0;

	for (int i = 0; i < bio->bi_vcnt; i++) {
		struct page *page = bio->bi_io_vec[i].bv_page;

		if (PageDirty(page) || PageCompound(page)) {
			put_page(page);
			bio->bi_io_vec[i].bv_page = nullptr;
		} else {
			nr_clean_pages++;
		}
	}

	if (nr_clean_pages) {
		unsigned long flags;

		spin_lock_irqsave(&bio_dirty_lock, flags);
		bio->bi_private = bio_dirty_list;
		bio_dirty_list = bio;
		spin_unlock_irqrestore(&bio_dirty_lock, flags);
		schedule_work(&bio_dirty_work);
	} else {
		bio_put(bio);
	}
}

static int __init init_bio(void)
{
	bio_slab_max = 2;
	bio_slab_nr = 0;
	bio_slabs = (struct bio_slab *)kzalloc(bio_slab_max * sizeof(struct bio_slab), GFP_KERNEL);
	if (!bio_slabs)
		panic("bio: can't allocate bios\n");

	bio_integrity_init();

	for (int i = 0; i < BVEC_POOL_NR; i++) {
		struct biovec_slab *bvs = bvec_slabs + i;

		if (bvs->nr_vecs <= BIO_INLINE_VECS) {
			bvs->slab = nullptr;
			continue;
		}
		bvs->slab = kmem_cache_create(bvs->name, (size_t)bvs->nr_vecs * sizeof(struct bio_vec),
					      0, SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	}

	fs_bio_set = bioset_create(BIO_POOL_SIZE, 0);
	if (!fs_bio_set)
		panic("bio: can't allocate bios\n");
	if (bioset_integrity_create(fs_bio_set, BIO_POOL_SIZE))
		panic("bio: can't create integrity pool\n");
	return 0;
}
subsys_initcall(init_bio);

KOVRA_END_DECLS
