/* Fitting bios to what a device takes in one go: counting the physical
 * segments of a bio chain, splitting a bio whose sectors, vectors or
 * segments exceed the queue's limits, deciding whether a bio may join a
 * request and two requests may become one, merging them, and mapping a
 * request onto a scatter-gather list. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/export.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/ioprio.h>
#include <kovra/percpu.h>
#include <kovra/scatterlist.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/trace_block.h>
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

/* The last segment of a bio: where its bytes end, possibly inside a
 * vector. */
struct bio_vec bio_last_bvec(const struct bio *bio)
{
	struct bvec_iter iter = bio->bi_iter;
	struct bio_vec bv = bio_iter_iovec(bio, iter);
	unsigned int idx;

	if (bio->bi_iter.bi_size == bv.bv_len)
		return bv;
	bio_advance_iter(bio, &iter, iter.bi_size);
	idx = iter.bi_bvec_done ? iter.bi_idx : iter.bi_idx - 1;
	bv = bio->bi_io_vec[idx];
	if (iter.bi_bvec_done)
		bv.bv_len = iter.bi_bvec_done;
	return bv;
}

/* next after prev would leave a hole the virtual boundary forbids. */
bool bio_will_gap(struct request_queue *q, struct bio *prev, struct bio *next)
{
	struct bio_vec pb, nb;

	if (!bio_has_data(prev) || !q->limits.virt_boundary_mask)
		return false;
	pb = bio_last_bvec(prev);
	nb = bio_iter_iovec(next, next->bi_iter);
	return bvec_gap_to_prev(q, &pb, nb.bv_offset);
}

/* The request may take no more: the hint must not offer it again. */
void req_set_nomerge(struct request_queue *q, struct request *req)
{
	req->cmd_flags |= REQ_NOMERGE;
	if (req == q->last_merge)
		q->last_merge = nullptr;
}

int ll_new_hw_segment(struct request_queue *q, struct request *req, struct bio *bio)
{
	unsigned int nr_phys_segs = bio_phys_segments(q, bio);

	if (req->nr_phys_segments + nr_phys_segs > q->limits.max_segments) {
		req_set_nomerge(q, req);
		return 0;
	}
	req->nr_phys_segments = (unsigned short)(req->nr_phys_segments + nr_phys_segs);
	return 1;
}

/* The bio's first and the request's last segments may share one. */
bool blk_phys_contig_segment(struct request_queue *q, struct bio *bio, struct bio *nxt)
{
	struct bio_vec end_bv, nxt_bv;

	if (!q->limits.cluster)
		return false;
	if (bio->bi_seg_back_size + nxt->bi_seg_front_size > q->limits.max_segment_size)
		return false;
	if (!bio_has_data(bio))
		return true;
	end_bv = bio_last_bvec(bio);
	nxt_bv = bio_iter_iovec(nxt, nxt->bi_iter);
	if (!biovec_phys_mergeable(&end_bv, &nxt_bv))
		return false;
	return biovec_seg_boundary(q, &end_bv, &nxt_bv);
}

int ll_merge_requests_fn(struct request_queue *q, struct request *req, struct request *next)
{
	int total_phys_segments;
	unsigned int seg_size = req->biotail->bi_seg_back_size + next->bio->bi_seg_front_size;

	if (req->special || next->special)
		return 0;
	if (bio_will_gap(q, req->biotail, next->bio))
		return 0;
	if (blk_rq_sectors(req) + blk_rq_sectors(next) > blk_rq_get_max_sectors(req, blk_rq_pos(req)))
		return 0;

	total_phys_segments = req->nr_phys_segments + next->nr_phys_segments;
	if (blk_phys_contig_segment(q, req->biotail, next->bio)) {
		if (req->nr_phys_segments == 1)
			req->bio->bi_seg_front_size = seg_size;
		if (next->nr_phys_segments == 1)
			next->biotail->bi_seg_back_size = seg_size;
		total_phys_segments--;
	}
	if (total_phys_segments > q->limits.max_segments)
		return 0;
	if (!blk_integrity_merge_rq(q, req, next))
		return 0;
	req->nr_phys_segments = (unsigned short)total_phys_segments;
	return 1;
}

void blk_account_io_merge(struct request *req)
{
	if (req->rq_disk && (req->cmd_flags & REQ_IO_STAT) && req->cmd_type == REQ_TYPE_FS) {
		struct hd_struct *part = req->part;
		const int rw = rq_data_dir(req);
		int cpu = get_cpu();

		part_round_stats(cpu, part);
		part->in_flight[rw].dec();
		if (part->partno)
			part_to_disk(part)->part0.in_flight[rw].dec();
		percpu_ref_put(&part->ref);
		put_cpu();
	}
}

/* next follows req: 1 when it was merged into req and freed. */
int attempt_merge(struct request_queue *q, struct request *req, struct request *next)
{
	if (!rq_mergeable(req) || !rq_mergeable(next))
		return 0;
	if (req_op(req) != req_op(next))
		return 0;
	if (blk_rq_pos(req) + blk_rq_sectors(req) != blk_rq_pos(next))
		return 0;
	if (req->rq_disk != next->rq_disk || next->special)
		return 0;
	if (req_op(req) == REQ_OP_WRITE_SAME && !blk_write_same_mergeable(req->bio, next->bio))
		return 0;
	if (!ll_merge_requests_fn(q, req, next))
		return 0;

	if (((req->cmd_flags | next->cmd_flags) & REQ_MIXED_MERGE) ||
	    (req->cmd_flags & REQ_FAILFAST_MASK) != (next->cmd_flags & REQ_FAILFAST_MASK)) {
		blk_rq_set_mixed_merge(req);
		blk_rq_set_mixed_merge(next);
	}

	if (time_after(req->start_time, next->start_time))
		req->start_time = next->start_time;

	req->biotail->bi_next = next->bio;
	req->biotail = next->biotail;
	req->__data_len += blk_rq_bytes(next);

	elv_merge_requests(q, req, next);
	blk_account_io_merge(next);

	req->ioprio = (unsigned short)ioprio_best(req->ioprio, next->ioprio);
	if (next->cpu != -1)
		req->cpu = next->cpu;

	next->bio = nullptr;
	__blk_put_request(q, next);
	return 1;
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
		trace_block_split(q, split, (unsigned int)(*bio)->bi_iter.bi_sector);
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

void blk_recalc_rq_segments(struct request *rq)
{
	bool no_sg_merge = blk_queue_flag(rq->q, QF_NO_SG_MERGE);

	rq->nr_phys_segments = (unsigned short)__blk_recalc_rq_segments(rq->q, rq->bio, no_sg_merge);
}

int ll_back_merge_fn(struct request_queue *q, struct request *req, struct bio *bio)
{
	if (bio_will_gap(q, req->biotail, bio))
		return 0;
	if (blk_rq_sectors(req) + bio_sectors(bio) > blk_rq_get_max_sectors(req, blk_rq_pos(req))) {
		req_set_nomerge(q, req);
		return 0;
	}
	if (!bio_flagged(req->biotail, BF_SEGS_VALID))
		blk_recount_segments(q, req->biotail);
	if (!bio_flagged(bio, BF_SEGS_VALID))
		blk_recount_segments(q, bio);
	return ll_new_hw_segment(q, req, bio);
}

int ll_front_merge_fn(struct request_queue *q, struct request *req, struct bio *bio)
{
	if (bio_will_gap(q, bio, req->bio))
		return 0;
	if (blk_rq_sectors(req) + bio_sectors(bio) >
	    blk_rq_get_max_sectors(req, bio->bi_iter.bi_sector)) {
		req_set_nomerge(q, req);
		return 0;
	}
	if (!bio_flagged(bio, BF_SEGS_VALID))
		blk_recount_segments(q, bio);
	if (!bio_flagged(req->bio, BF_SEGS_VALID))
		blk_recount_segments(q, req->bio);
	return ll_new_hw_segment(q, req, bio);
}

void blk_rq_set_mixed_merge(struct request *rq)
{
	unsigned int ff = (unsigned int)(rq->cmd_flags & REQ_FAILFAST_MASK);
	struct bio *bio;

	if (rq->cmd_flags & REQ_MIXED_MERGE)
		return;
	/* Each bio keeps failing as fast as the request it joined. */
	for (bio = rq->bio; bio; bio = bio->bi_next) {
		WARN_ON_ONCE((bio->bi_opf & REQ_FAILFAST_MASK) &&
			     (bio->bi_opf & REQ_FAILFAST_MASK) != ff);
		bio->bi_opf |= ff;
	}
	rq->cmd_flags |= REQ_MIXED_MERGE;
}

int attempt_back_merge(struct request_queue *q, struct request *rq)
{
	struct request *next = elv_latter_request(q, rq);

	if (next)
		return attempt_merge(q, rq, next);
	return 0;
}

int attempt_front_merge(struct request_queue *q, struct request *rq)
{
	struct request *prev = elv_former_request(q, rq);

	if (prev)
		return attempt_merge(q, prev, rq);
	return 0;
}

int blk_attempt_req_merge(struct request_queue *q, struct request *rq, struct request *next)
{
	struct elevator_queue *e = q->elevator;

	if (e->type->ops.elevator_allow_rq_merge_fn &&
	    !e->type->ops.elevator_allow_rq_merge_fn(q, rq, next))
		return 0;
	return attempt_merge(q, rq, next);
}

static void *bio_data_addr(struct bio *bio)
{
	struct bio_vec bv;

	if (!bio_has_data(bio))
		return nullptr;
	bv = bio_iter_iovec(bio, bio->bi_iter);
	return (char *)page_address(bv.bv_page) + bv.bv_offset;
}

bool blk_write_same_mergeable(struct bio *a, struct bio *b)
{
	return bio_data_addr(a) == bio_data_addr(b);
}

bool blk_rq_merge_ok(struct request *rq, struct bio *bio)
{
	if (!rq_mergeable(rq) || !bio_mergeable(bio))
		return false;
	if (req_op(rq) != bio_op(bio))
		return false;
	if (!bio->bi_bdev || rq->rq_disk != bio->bi_bdev->bd_disk || rq->special)
		return false;
	if (!blk_integrity_merge_bio(rq->q, rq, bio))
		return false;
	if (req_op(rq) == REQ_OP_WRITE_SAME && !blk_write_same_mergeable(rq->bio, bio))
		return false;
	return true;
}

int blk_try_merge(struct request *rq, struct bio *bio)
{
	if (blk_rq_pos(rq) + blk_rq_sectors(rq) == bio->bi_iter.bi_sector)
		return ELEVATOR_BACK_MERGE;
	if (blk_rq_pos(rq) - bio_sectors(bio) == bio->bi_iter.bi_sector)
		return ELEVATOR_FRONT_MERGE;
	return ELEVATOR_NO_MERGE;
}

int blk_rq_map_sg(struct request_queue *q, struct request *rq, struct scatterlist *sglist)
{
	struct scatterlist *sg = nullptr;
	struct bio_vec bvec, bvprv = {};
	struct bvec_iter iter;
	bool first = true;
	int nsegs = 0;

	if (rq->bio) {
		struct bio *bio = rq->bio;
		unsigned int op = bio_op(bio);

		if (op == REQ_OP_DISCARD || op == REQ_OP_SECURE_ERASE || op == REQ_OP_WRITE_SAME) {
			/* A range with at most one payload vector. */
			if ((op == REQ_OP_DISCARD || op == REQ_OP_SECURE_ERASE) && !bio->bi_vcnt)
				goto mapped;
			sg = sglist;
			sg_set_page(sg, bio->bi_io_vec[0].bv_page, bio->bi_io_vec[0].bv_len,
				    bio->bi_io_vec[0].bv_offset);
			nsegs = 1;
			goto mapped;
		}

		for (; bio; bio = bio->bi_next) {
			bio_for_each_segment(bvec, bio, iter) {
				if (!first && q->limits.cluster &&
				    sg->length + bvec.bv_len <= q->limits.max_segment_size &&
				    biovec_phys_mergeable(&bvprv, &bvec) &&
				    biovec_seg_boundary(q, &bvprv, &bvec)) {
					sg->length += bvec.bv_len;
				} else {
					if (!sg) {
						sg = sglist;
					} else {
						sg_unmark_end(sg);
						sg = sg + 1;
					}
					sg_set_page(sg, bvec.bv_page, bvec.bv_len, bvec.bv_offset);
					nsegs++;
				}
				bvprv = bvec;
				first = false;
			}
		}
	}
mapped:
	if (unlikely(rq->cmd_flags & REQ_COPY_USER) && (blk_rq_bytes(rq) & q->dma_pad_mask)) {
		unsigned int pad_len = (q->dma_pad_mask & ~blk_rq_bytes(rq)) + 1;

		sg->length += pad_len;
		rq->extra_len += pad_len;
	}

	if (q->dma_drain_size && q->dma_drain_needed(rq)) {
		if (op_is_write(req_op(rq)))
			memset(q->dma_drain_buffer, 0, q->dma_drain_size);
		sg_unmark_end(sg);
		sg = sg + 1;
		sg_set_page(sg, virt_to_page(q->dma_drain_buffer), q->dma_drain_size,
			    (unsigned int)((unsigned long)q->dma_drain_buffer & (PAGE_SIZE - 1)));
		nsegs++;
		rq->extra_len += q->dma_drain_size;
	}

	if (sg)
		sg_mark_end(sg);
	WARN_ON(nsegs > rq->nr_phys_segments);
	return nsegs;
}
EXPORT_SYMBOL(blk_rq_map_sg);

KOVRA_END_DECLS
