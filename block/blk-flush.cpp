/* Flush and FUA sequencing of request-based queues.  A write that asks
 * for a cache flush before it (PREFLUSH) or for its data to be stable on
 * completion (FUA) becomes the steps its device needs: pre-flush, data,
 * post-flush.  One flush is in flight per queue at a time; requests that
 * arrive meanwhile collect on the pending list and share the next one, so
 * that a burst of synchronous writes costs few cache flushes.
 * Multi-queue devices have a flush queue per hardware context, guarded by
 * its own lock, and the requests of a sequence reach the driver through
 * the requeue list. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/cache.h>
#include <kovra/elevator.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/jiffies.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include "blk.h"
#include "blk-mq.h"

KOVRA_BEGIN_DECLS

/* Steps of a request's sequence, in order. */
enum {
	REQ_FSEQ_PREFLUSH = (1 << 0),
	REQ_FSEQ_DATA = (1 << 1),
	REQ_FSEQ_POSTFLUSH = (1 << 2),
	REQ_FSEQ_DONE = (1 << 3),
	REQ_FSEQ_ACTIONS = REQ_FSEQ_PREFLUSH | REQ_FSEQ_DATA | REQ_FSEQ_POSTFLUSH,
};

/* A pending flush waits for data writes in flight at most this long, so
 * that they can join it. */
#define FLUSH_PENDING_TIMEOUT	(5 * HZ)

static bool blk_kick_flush(struct request_queue *q, struct blk_flush_queue *fq);

static unsigned int blk_flush_policy(unsigned long fflags, struct request *rq)
{
	unsigned int policy = 0;

	if (blk_rq_sectors(rq))
		policy |= REQ_FSEQ_DATA;
	if (fflags & (1UL << QF_WC)) {
		if (rq->cmd_flags & REQ_PREFLUSH)
			policy |= REQ_FSEQ_PREFLUSH;
		if (!(fflags & (1UL << QF_FUA)) && (rq->cmd_flags & REQ_FUA))
			policy |= REQ_FSEQ_POSTFLUSH;
	}
	return policy;
}

static unsigned int blk_flush_cur_seq(struct request *rq)
{
	return 1U << ffz(rq->flush.seq);
}

/* Back to what it was before the sequence: its only bio, its own end. */
static void blk_flush_restore_request(struct request *rq)
{
	rq->bio = rq->biotail;
	rq->cmd_flags &= ~(u64)REQ_FLUSH_SEQ;
	rq->end_io = rq->flush.saved_end_io;
}

static struct blk_flush_queue *blk_get_flush_queue(struct request_queue *q,
						  struct blk_mq_ctx *ctx)
{
	if (!q->mq_ops)
		return q->fq;
	return blk_mq_map_queue(q, (int)ctx->cpu)->fq;
}

static bool blk_flush_queue_rq(struct request *rq, bool add_front)
{
	if (rq->q->mq_ops) {
		struct request_queue *q = rq->q;

		blk_mq_add_to_requeue_list(rq, add_front);
		blk_mq_kick_requeue_list(q);
		return false;
	}
	if (add_front)
		list_add(&rq->queuelist, &rq->q->queue_head);
	else
		list_add_tail(&rq->queuelist, &rq->q->queue_head);
	return true;
}

bool blk_flush_complete_seq(struct request *rq, struct blk_flush_queue *fq, unsigned int seq,
			    int error)
{
	struct request_queue *q = rq->q;
	struct list_head *pending = &fq->flush_queue[fq->flush_pending_idx];
	bool queued = false, kicked;

	BUG_ON(rq->flush.seq & seq);
	rq->flush.seq |= seq;

	if (likely(!error))
		seq = blk_flush_cur_seq(rq);
	else
		seq = REQ_FSEQ_DONE;

	switch (seq) {
	case REQ_FSEQ_PREFLUSH:
	case REQ_FSEQ_POSTFLUSH:
		if (list_empty(pending))
			fq->flush_pending_since = jiffies;
		list_move_tail(&rq->flush.list, pending);
		break;

	case REQ_FSEQ_DATA:
		list_move_tail(&rq->flush.list, &fq->flush_data_in_flight);
		queued = blk_flush_queue_rq(rq, true);
		break;

	case REQ_FSEQ_DONE:
		BUG_ON(!list_empty(&rq->queuelist));
		list_del_init(&rq->flush.list);
		blk_flush_restore_request(rq);
		if (q->mq_ops)
			blk_mq_end_request(rq, error);
		else
			__blk_end_request_all(rq, error);
		break;

	default:
		BUG();
	}

	kicked = blk_kick_flush(q, fq);
	return kicked || queued;
}

/* The shared flush finished: every request that waited for it moves on
 * to its next step.  True when one was queued for dispatch. */
static bool __flush_end_io(struct request_queue *q, struct blk_flush_queue *fq,
			   struct request *flush_rq, int error)
{
	struct list_head *running;
	struct request *rq, *n;
	bool queued = false;

	running = &fq->flush_queue[fq->flush_running_idx];
	BUG_ON(fq->flush_pending_idx == fq->flush_running_idx);
	fq->flush_running_idx ^= 1;

	if (!q->mq_ops)
		elv_completed_request(q, flush_rq);

	list_for_each_entry_safe(rq, n, running, flush.list) {
		unsigned int seq = blk_flush_cur_seq(rq);

		BUG_ON(seq != REQ_FSEQ_PREFLUSH && seq != REQ_FSEQ_POSTFLUSH);
		queued |= blk_flush_complete_seq(rq, fq, seq, error);
	}
	return queued;
}

static void flush_end_io(struct request *flush_rq, int error)
{
	struct request_queue *q = flush_rq->q;
	struct blk_flush_queue *fq;
	bool queued;

	if (q->mq_ops) {
		struct blk_mq_ctx *ctx = (struct blk_mq_ctx *)flush_rq->mq_ctx;
		struct blk_mq_hw_ctx *hctx = blk_mq_map_queue(q, (int)ctx->cpu);
		unsigned long flags;

		fq = hctx->fq;
		spin_lock_irqsave(&fq->mq_flush_lock, flags);
		/* The borrowed tag goes back to its owner. */
		hctx->tags->rqs[flush_rq->tag] = fq->orig_rq;
		flush_rq->tag = -1;
		/* The requeue list's kick runs the context. */
		(void)__flush_end_io(q, fq, flush_rq, error);
		fq->flush_queue_delayed = 0;
		spin_unlock_irqrestore(&fq->mq_flush_lock, flags);
		return;
	}

	fq = q->fq;
	queued = __flush_end_io(q, fq, flush_rq, error);
	if (queued || fq->flush_queue_delayed)
		blk_run_queue_async(q);
	fq->flush_queue_delayed = 0;
}

/* Issues the next flush for the pending list, unless one is in flight or
 * data writes in flight may still join it.  True when it was queued. */
static bool blk_kick_flush(struct request_queue *q, struct blk_flush_queue *fq)
{
	struct list_head *pending = &fq->flush_queue[fq->flush_pending_idx];
	struct request *first_rq, *flush_rq = fq->flush_rq;

	if (fq->flush_pending_idx != fq->flush_running_idx || list_empty(pending))
		return false;
	if (!list_empty(&fq->flush_data_in_flight) &&
	    time_before(jiffies, fq->flush_pending_since + FLUSH_PENDING_TIMEOUT))
		return false;

	first_rq = list_first_entry(pending, struct request, flush.list);
	fq->flush_pending_idx ^= 1;

	blk_rq_init(q, flush_rq);
	/* It borrows the first waiter's tag, so that the driver can find
	 * it by tag. */
	if (q->mq_ops) {
		struct blk_mq_hw_ctx *hctx;

		flush_rq->mq_ctx = first_rq->mq_ctx;
		flush_rq->tag = first_rq->tag;
		fq->orig_rq = first_rq;
		hctx = blk_mq_map_queue(q, (int)((struct blk_mq_ctx *)first_rq->mq_ctx)->cpu);
		hctx->tags->rqs[first_rq->tag] = flush_rq;
	}
	flush_rq->cmd_type = REQ_TYPE_FS;
	req_set_op_attrs(flush_rq, REQ_OP_FLUSH, REQ_SYNC | REQ_NOIDLE | REQ_PREFLUSH | REQ_FLUSH_SEQ);
	flush_rq->rq_disk = first_rq->rq_disk;
	flush_rq->end_io = flush_end_io;

	return blk_flush_queue_rq(flush_rq, false);
}

/* The data step of a sequenced request finished. */
static void flush_data_end_io(struct request *rq, int error)
{
	struct request_queue *q = rq->q;
	struct blk_flush_queue *fq = q->fq;

	/* Counted once, and its place in the device's queue freed early. */
	elv_completed_request(q, rq);
	rq->cmd_flags &= ~(u64)REQ_STARTED;

	if (blk_flush_complete_seq(rq, fq, REQ_FSEQ_DATA, error))
		blk_run_queue_async(q);
}

static void mq_flush_data_end_io(struct request *rq, int error)
{
	struct request_queue *q = rq->q;
	struct blk_mq_ctx *ctx = (struct blk_mq_ctx *)rq->mq_ctx;
	struct blk_mq_hw_ctx *hctx = blk_mq_map_queue(q, (int)ctx->cpu);
	struct blk_flush_queue *fq = hctx->fq;
	unsigned long flags;

	spin_lock_irqsave(&fq->mq_flush_lock, flags);
	if (blk_flush_complete_seq(rq, fq, REQ_FSEQ_DATA, error))
		blk_mq_run_hw_queue(hctx, true);
	spin_unlock_irqrestore(&fq->mq_flush_lock, flags);
}

void blk_insert_flush(struct request *rq)
{
	struct request_queue *q = rq->q;
	unsigned long fflags = q->queue_flags;
	unsigned int policy = blk_flush_policy(fflags, rq);
	struct blk_flush_queue *fq = blk_get_flush_queue(q, (struct blk_mq_ctx *)rq->mq_ctx);

	rq->cmd_flags &= ~(u64)REQ_PREFLUSH;
	if (!(fflags & (1UL << QF_FUA)))
		rq->cmd_flags &= ~(u64)REQ_FUA;

	/* A flush of a device without a write cache: nothing to do. */
	if (!policy) {
		if (q->mq_ops)
			blk_mq_end_request(rq, 0);
		else
			__blk_end_bidi_request(rq, 0, 0, 0);
		return;
	}

	BUG_ON(rq->bio != rq->biotail);

	if ((policy & REQ_FSEQ_DATA) && !(policy & (REQ_FSEQ_PREFLUSH | REQ_FSEQ_POSTFLUSH))) {
		if (q->mq_ops)
			blk_mq_insert_request(rq, false, false, true);
		else
			list_add_tail(&rq->queuelist, &q->queue_head);
		return;
	}

	memset(&rq->flush, 0, sizeof(rq->flush));
	INIT_LIST_HEAD(&rq->flush.list);
	rq->cmd_flags |= REQ_FLUSH_SEQ;
	rq->flush.saved_end_io = rq->end_io;
	if (q->mq_ops) {
		unsigned long flags;

		rq->end_io = mq_flush_data_end_io;
		spin_lock_irqsave(&fq->mq_flush_lock, flags);
		blk_flush_complete_seq(rq, fq, REQ_FSEQ_ACTIONS & ~policy, 0);
		spin_unlock_irqrestore(&fq->mq_flush_lock, flags);
		return;
	}
	rq->end_io = flush_data_end_io;

	blk_flush_complete_seq(rq, fq, REQ_FSEQ_ACTIONS & ~policy, 0);
}

int blkdev_issue_flush(struct block_device *bdev, gfp_t gfp_mask, u64 *error_sector)
{
	struct request_queue *q;
	struct bio *bio;
	int ret;

	if (!bdev->bd_disk)
		return -ENXIO;
	q = bdev_get_queue(bdev);
	if (!q || !q->make_request_fn)
		return -ENXIO;

	bio = bio_alloc(gfp_mask, 0);
	if (!bio)
		return -ENOMEM;
	bio->bi_bdev = bdev;
	bio_set_op_attrs(bio, REQ_OP_WRITE, REQ_SYNC | REQ_NOIDLE | REQ_PREFLUSH);

	ret = submit_bio_wait(bio);
	/* Drivers report where a failed flush stopped in the bio. */
	if (error_sector)
		*error_sector = bio->bi_iter.bi_sector;
	bio_put(bio);
	return ret;
}
EXPORT_SYMBOL(blkdev_issue_flush);

struct blk_flush_queue *blk_alloc_flush_queue(struct request_queue *q, int node, int cmd_size)
{
	struct blk_flush_queue *fq;

	size_t rq_sz = sizeof(struct request);

	fq = (struct blk_flush_queue *)kzalloc_node(sizeof(*fq), GFP_KERNEL, node);
	if (!fq)
		return nullptr;
	if (q->mq_ops) {
		spin_lock_init(&fq->mq_flush_lock);
		rq_sz = round_up(rq_sz + (size_t)cmd_size, (size_t)SMP_CACHE_BYTES);
	}
	fq->flush_rq = (struct request *)kzalloc_node(rq_sz, GFP_KERNEL, node);
	if (!fq->flush_rq) {
		kfree(fq);
		return nullptr;
	}
	INIT_LIST_HEAD(&fq->flush_queue[0]);
	INIT_LIST_HEAD(&fq->flush_queue[1]);
	INIT_LIST_HEAD(&fq->flush_data_in_flight);
	return fq;
}

void blk_free_flush_queue(struct blk_flush_queue *fq)
{
	if (!fq)
		return;
	kfree(fq->flush_rq);
	kfree(fq);
}

KOVRA_END_DECLS
