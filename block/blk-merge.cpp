/* Fitting bios to what a device takes in one go: counting the physical
 * segments of a bio chain, and splitting a bio whose sectors, vectors or
 * segments exceed the queue's limits. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include "blk-bvec.h"

namespace {

/* The largest a discard may be: 32-bit byte counts, whole granules. */
struct bio *blk_bio_discard_split(struct request_queue *q, struct bio *bio, struct bio_set *bs,
				  unsigned int *nsegs)
{
	unsigned int max_discard_sectors, granularity;
	unsigned int alignment;
	unsigned int split_sectors;
	u64 tmp;

	*nsegs = 1;
	granularity = max(q->limits.discard_granularity >> 9, 1U);
	max_discard_sectors = min(q->limits.max_discard_sectors, UINT_MAX >> 9);
	max_discard_sectors -= max_discard_sectors % granularity;
	if (unlikely(!max_discard_sectors))
		return nullptr;
	if (bio_sectors(bio) <= max_discard_sectors)
		return nullptr;

	/* The rest starts on a granule, where the device can take it whole. */
	split_sectors = max_discard_sectors;
	alignment = (q->limits.discard_alignment >> 9) % granularity;
	tmp = bio->bi_iter.bi_sector + split_sectors - alignment;
	tmp = tmp % granularity;
	if (split_sectors > tmp)
		split_sectors -= (unsigned int)tmp;
	return bio_split(bio, (int)split_sectors, GFP_NOIO, bs);
}

struct bio *blk_bio_write_same_split(struct request_queue *q, struct bio *bio, struct bio_set *bs,
				     unsigned int *nsegs)
{
	*nsegs = 1;
	if (!q->limits.max_write_same_sectors)
		return nullptr;
	if (bio_sectors(bio) <= q->limits.max_write_same_sectors)
		return nullptr;
	return bio_split(bio, (int)q->limits.max_write_same_sectors, GFP_NOIO, bs);
}

/* The sectors a piece starting at the bio may carry: to the end of the
 * chunk when the device has chunks, in whole logical blocks. */
unsigned int get_max_io_size(struct request_queue *q, struct bio *bio)
{
	unsigned int chunk = q->limits.chunk_sectors;
	unsigned int sectors = chunk ? chunk - (unsigned int)(bio->bi_iter.bi_sector & (chunk - 1))
				     : q->limits.max_sectors;
	unsigned int mask = queue_logical_block_size(q) - 1;

	return sectors & ~(mask >> 9);
}

struct bio *blk_bio_segment_split(struct request_queue *q, struct bio *bio, struct bio_set *bs,
				  unsigned int *segs)
{
	struct bio_vec bv, bvprv, *bvprvp = nullptr;
	struct bvec_iter iter;
	unsigned int seg_size = 0, nsegs = 0, sectors = 0;
	unsigned int front_seg_size = bio->bi_seg_front_size;
	bool do_split = true;
	struct bio *new_ = nullptr;
	const unsigned int max_sectors = get_max_io_size(q, bio);
	unsigned int bvecs = 0;

	bio_for_each_segment(bv, bio, iter) {
		/* No piece carries more vectors than a bio can hold. */
		if (++bvecs > BIO_MAX_PAGES)
			goto split;
		if (bvprvp && bvec_gap_to_prev(q, bvprvp, bv.bv_offset))
			goto split;

		if (sectors + (bv.bv_len >> 9) > max_sectors) {
			/* Fill the budget with part of this vector when a
			 * segment is left for it. */
			if (nsegs < q->limits.max_segments && sectors < max_sectors) {
				nsegs++;
				sectors = max_sectors;
			}
			if (sectors)
				goto split;
			/* A first vector larger than the budget: take it. */
		}

		if (bvprvp && q->limits.cluster) {
			if (seg_size + bv.bv_len > q->limits.max_segment_size)
				goto new_segment;
			if (!biovec_phys_mergeable(bvprvp, &bv))
				goto new_segment;
			if (!biovec_seg_boundary(q, bvprvp, &bv))
				goto new_segment;
			seg_size += bv.bv_len;
			bvprv = bv;
			bvprvp = &bvprv;
			sectors += bv.bv_len >> 9;
			if (nsegs == 1 && seg_size > front_seg_size)
				front_seg_size = seg_size;
			continue;
		}
new_segment:
		if (nsegs == q->limits.max_segments)
			goto split;
		nsegs++;
		bvprv = bv;
		bvprvp = &bvprv;
		seg_size = bv.bv_len;
		sectors += bv.bv_len >> 9;
		if (nsegs == 1 && seg_size > front_seg_size)
			front_seg_size = seg_size;
	}
	do_split = false;
split:
	*segs = nsegs;
	if (do_split) {
		new_ = bio_split(bio, (int)sectors, GFP_NOIO, bs);
		if (new_)
			bio = new_;
	}
	bio->bi_seg_front_size = front_seg_size;
	if (seg_size > bio->bi_seg_back_size)
		bio->bi_seg_back_size = seg_size;
	return do_split ? new_ : nullptr;
}

unsigned int __blk_recalc_rq_segments(struct request_queue *q, struct bio *bio, bool no_sg_merge)
{
	struct bio_vec bv, bvprv = {};
	unsigned int seg_size = 0, nr_phys_segs = 0;
	struct bio *fbio, *bbio = nullptr;
	struct bvec_iter iter;
	bool prev = false;

	if (!bio)
		return 0;
	if (bio_no_advance_iter(bio))
		return 1;

	fbio = bio;
	for (; bio; bio = bio->bi_next) {
		bio_for_each_segment(bv, bio, iter) {
			if (!no_sg_merge && prev && q->limits.cluster &&
			    seg_size + bv.bv_len <= q->limits.max_segment_size &&
			    biovec_phys_mergeable(&bvprv, &bv) && biovec_seg_boundary(q, &bvprv, &bv)) {
				seg_size += bv.bv_len;
				bvprv = bv;
				continue;
			}
			if (nr_phys_segs == 1 && seg_size > fbio->bi_seg_front_size)
				fbio->bi_seg_front_size = seg_size;
			nr_phys_segs++;
			bvprv = bv;
			prev = true;
			seg_size = bv.bv_len;
		}
		bbio = bio;
	}
	if (nr_phys_segs == 1 && seg_size > fbio->bi_seg_front_size)
		fbio->bi_seg_front_size = seg_size;
	if (seg_size > bbio->bi_seg_back_size)
		bbio->bi_seg_back_size = seg_size;
	return nr_phys_segs;
}

} // namespace

KOVRA_BEGIN_DECLS

void blk_queue_split(struct request_queue *q, struct bio **bio, struct bio_set *bs)
{
	struct bio *split, *res;
	unsigned int nsegs;

	switch (bio_op(*bio)) {
	case REQ_OP_DISCARD:
	case REQ_OP_SECURE_ERASE:
		split = blk_bio_discard_split(q, *bio, bs, &nsegs);
		break;
	case REQ_OP_WRITE_SAME:
		split = blk_bio_write_same_split(q, *bio, bs, &nsegs);
		break;
	default:
		split = blk_bio_segment_split(q, *bio, q->bio_split, &nsegs);
		break;
	}

	/* The piece going on has just been counted. */
	res = split ? split : *bio;
	res->bi_phys_segments = nsegs;
	bio_set_flag(res, BF_SEGS_VALID);

	if (split) {
		/* A split piece is never merged back into a larger one. */
		split->bi_opf |= REQ_NOMERGE;
		bio_chain(split, *bio);
		generic_make_request(*bio);
		*bio = split;
	}
}
EXPORT_SYMBOL(blk_queue_split);

void blk_recount_segments(struct request_queue *q, struct bio *bio)
{
	unsigned int seg_cnt;

	/* A clone may start inside its shared vector: count its steps. */
	if (bio_flagged(bio, BF_CLONED)) {
		struct bvec_iter iter;
		struct bio_vec bv;

		seg_cnt = 0;
		if (bio_no_advance_iter(bio))
			seg_cnt = 1;
		else
			bio_for_each_segment(bv, bio, iter)
				seg_cnt++;
	} else {
		seg_cnt = bio->bi_vcnt;
	}

	if (blk_queue_flag(q, QF_NO_SG_MERGE) && seg_cnt < q->limits.max_segments) {
		bio->bi_phys_segments = seg_cnt;
	} else {
		struct bio *nxt = bio->bi_next;

		bio->bi_next = nullptr;
		bio->bi_phys_segments = __blk_recalc_rq_segments(q, bio, false);
		bio->bi_next = nxt;
	}
	bio_set_flag(bio, BF_SEGS_VALID);
}
EXPORT_SYMBOL(blk_recount_segments);

KOVRA_END_DECLS
