/* Bios into requests: the make_request_fn of every request-based queue,
 * which merges a bio into a queued or plugged request or makes a new
 * one, and the per-task plugs that collect a burst of requests and hand
 * them to their queues sorted, one lock hold per queue. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bio.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/genhd.h>
#include <kovra/ioprio.h>
#include <kovra/irqflags.h>
#include <kovra/list_sort.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/trace_block.h>
#include "blk.h"
#include "blk-mq.h"

/* A task flushes its plug before it holds more requests of one queue. */
#define BLK_MAX_REQUEST_COUNT 16

KOVRA_BEGIN_DECLS

void blk_rq_bio_prep(struct request_queue *q, struct request *rq, struct bio *bio)
{
	rq->cmd_flags = (rq->cmd_flags & ~(7ULL << REQ_OP_SHIFT)) | ((u64)bio_op(bio) << REQ_OP_SHIFT);
	if (bio_has_data(bio))
		rq->nr_phys_segments = (unsigned short)bio_phys_segments(q, bio);
	rq->__data_len = bio->bi_iter.bi_size;
	rq->bio = rq->biotail = bio;
	if (bio->bi_bdev)
		rq->rq_disk = bio->bi_bdev->bd_disk;
}

bool bio_attempt_back_merge(struct request_queue *q, struct request *req, struct bio *bio)
{
	const unsigned int ff = bio->bi_opf & REQ_FAILFAST_MASK;

	if (!ll_back_merge_fn(q, req, bio))
		return false;
	if ((req->cmd_flags & REQ_FAILFAST_MASK) != ff)
		blk_rq_set_mixed_merge(req);

	req->biotail->bi_next = bio;
	req->biotail = bio;
	req->__data_len += bio->bi_iter.bi_size;
	req->ioprio = (unsigned short)ioprio_best(req->ioprio, bio->bi_ioprio);
	trace_block_bio_backmerge(q, req, bio);
	blk_account_io_start(req, false);
	return true;
}

bool bio_attempt_front_merge(struct request_queue *q, struct request *req, struct bio *bio)
{
	const unsigned int ff = bio->bi_opf & REQ_FAILFAST_MASK;

	if (!ll_front_merge_fn(q, req, bio))
		return false;
	if ((req->cmd_flags & REQ_FAILFAST_MASK) != ff)
		blk_rq_set_mixed_merge(req);

	bio->bi_next = req->bio;
	req->bio = bio;
	req->__sector = bio->bi_iter.bi_sector;
	req->__data_len += bio->bi_iter.bi_size;
	req->ioprio = (unsigned short)ioprio_best(req->ioprio, bio->bi_ioprio);
	trace_block_bio_frontmerge(q, req, bio);
	blk_account_io_start(req, false);
	return true;
}

bool blk_attempt_plug_merge(struct request_queue *q, struct bio *bio, unsigned int *request_count,
			    struct request **same_queue_rq)
{
	struct blk_plug *plug = current->plug;
	struct request *rq;

	if (!plug)
		return false;
	*request_count = 0;

	/* The newest request is the likeliest to continue. */
	list_for_each_entry_reverse(rq, q->mq_ops ? &plug->mq_list : &plug->list, queuelist) {
		int el_ret;
		bool merged = false;

		if (rq->q == q) {
			(*request_count)++;
			if (same_queue_rq)
				*same_queue_rq = rq;
		}
		if (rq->q != q || !blk_rq_merge_ok(rq, bio))
			continue;

		el_ret = blk_try_merge(rq, bio);
		if (el_ret == ELEVATOR_BACK_MERGE)
			merged = bio_attempt_back_merge(q, rq, bio);
		else if (el_ret == ELEVATOR_FRONT_MERGE)
			merged = bio_attempt_front_merge(q, rq, bio);
		if (merged)
			return true;
	}
	return false;
}

unsigned int blk_plug_queued_count(struct request_queue *q)
{
	struct blk_plug *plug = current->plug;
	struct request *rq;
	unsigned int ret = 0;

	if (!plug)
		return 0;
	list_for_each_entry(rq, q->mq_ops ? &plug->mq_list : &plug->list, queuelist) {
		if (rq->q == q)
			ret++;
	}
	return ret;
}

/* get_request releases the queue lock on success only: not checked. */
blk_qc_t blk_queue_bio(struct request_queue *q, struct bio *bio) __no_thread_safety_analysis
{
	const bool sync = bio->bi_opf & REQ_SYNC;
	struct blk_plug *plug;
	int el_ret, where = ELEVATOR_INSERT_SORT;
	unsigned int rw_flags, request_count = 0;
	struct request *req;

	blk_queue_bounce(q, &bio);
	blk_queue_split(q, &bio, q->bio_split);

	if (bio_integrity_enabled(bio) && bio_integrity_prep(bio)) {
		bio->bi_error = -EIO;
		bio_endio(bio);
		return BLK_QC_T_NONE;
	}

	if (bio->bi_opf & (REQ_PREFLUSH | REQ_FUA)) {
		spin_lock_irq(q->queue_lock);
		where = ELEVATOR_INSERT_FLUSH;
		goto get_rq;
	}

	if (!blk_queue_nomerges(q)) {
		if (blk_attempt_plug_merge(q, bio, &request_count, nullptr))
			return BLK_QC_T_NONE;
	} else {
		request_count = blk_plug_queued_count(q);
	}

	spin_lock_irq(q->queue_lock);
	el_ret = elv_merge(q, &req, bio);
	if (el_ret == ELEVATOR_BACK_MERGE) {
		if (bio_attempt_back_merge(q, req, bio)) {
			elv_bio_merged(q, req, bio);
			if (!attempt_back_merge(q, req))
				elv_merged_request(q, req, el_ret);
			goto out_unlock;
		}
	} else if (el_ret == ELEVATOR_FRONT_MERGE) {
		if (bio_attempt_front_merge(q, req, bio)) {
			elv_bio_merged(q, req, bio);
			if (!attempt_front_merge(q, req))
				elv_merged_request(q, req, el_ret);
			goto out_unlock;
		}
	}

get_rq:
	rw_flags = sync ? REQ_SYNC : 0;
	rw_flags |= bio->bi_opf & (REQ_META | REQ_PRIO);

	/* Returns with the queue lock released on success. */
	req = get_request(q, op_is_write(bio_op(bio)) ? REQ_OP_WRITE : REQ_OP_READ, rw_flags, bio,
			  GFP_NOIO);
	if (IS_ERR(req)) {
		bio->bi_error = (int)PTR_ERR(req);
		bio_endio(bio);
		goto out_unlock;
	}

	init_request_from_bio(req, bio);
	if (blk_queue_flag(q, QF_SAME_COMP))
		req->cpu = raw_smp_processor_id();

	plug = current->plug;
	if (plug) {
		/* A long run for one queue is handed over before it grows. */
		if (!request_count) {
			trace_block_plug(q);
		} else if (request_count >= BLK_MAX_REQUEST_COUNT) {
			blk_flush_plug_list(plug, false);
			trace_block_plug(q);
		}
		list_add_tail(&req->queuelist, &plug->list);
		blk_account_io_start(req, true);
	} else {
		spin_lock_irq(q->queue_lock);
		blk_account_io_start(req, true);
		__elv_add_request(q, req, where);
		__blk_run_queue(q);
out_unlock:
		spin_unlock_irq(q->queue_lock);
	}
	return BLK_QC_T_NONE;
}
EXPORT_SYMBOL_GPL(blk_queue_bio);

void blk_start_plug(struct blk_plug *plug)
{
	struct task_struct *tsk = current;

	/* Only the outermost plug collects. */
	if (tsk->plug)
		return;
	INIT_LIST_HEAD(&plug->list);
	INIT_LIST_HEAD(&plug->mq_list);
	INIT_LIST_HEAD(&plug->cb_list);
	tsk->plug = plug;
}
EXPORT_SYMBOL(blk_start_plug);

int plug_rq_cmp(void *priv, struct list_head *a, struct list_head *b)
{
	struct request *rqa = container_of(a, struct request, queuelist);
	struct request *rqb = container_of(b, struct request, queuelist);

	return !(rqa->q < rqb->q || (rqa->q == rqb->q && blk_rq_pos(rqa) < blk_rq_pos(rqb)));
}

/* Hands over the requests of one queue: releases its lock. */
static void queue_unplugged(struct request_queue *q, unsigned int depth, bool from_schedule)
	__releases(q->queue_lock)
{
	trace_block_unplug(q, depth, !from_schedule);
	if (from_schedule)
		blk_run_queue_async(q);
	else
		__blk_run_queue(q);
	spin_unlock(q->queue_lock);
}

static void flush_plug_callbacks(struct blk_plug *plug, bool from_schedule)
{
	LIST_HEAD(callbacks);

	while (!list_empty(&plug->cb_list)) {
		list_splice_init(&plug->cb_list, &callbacks);
		while (!list_empty(&callbacks)) {
			struct blk_plug_cb *cb = list_first_entry(&callbacks, struct blk_plug_cb, list);

			list_del(&cb->list);
			cb->callback(cb, from_schedule);
		}
	}
}

struct blk_plug_cb *blk_check_plugged(blk_plug_cb_fn unplug, void *data, int size)
{
	struct blk_plug *plug = current->plug;
	struct blk_plug_cb *cb;

	if (!plug)
		return nullptr;
	list_for_each_entry(cb, &plug->cb_list, list) {
		if (cb->callback == unplug && cb->data == data)
			return cb;
	}

	BUG_ON(size < (int)sizeof(*cb));
	cb = (struct blk_plug_cb *)kzalloc((size_t)size, GFP_ATOMIC);
	if (cb) {
		cb->data = data;
		cb->callback = unplug;
		list_add(&cb->list, &plug->cb_list);
	}
	return cb;
}
EXPORT_SYMBOL(blk_check_plugged);

/* Takes each queue's lock in turn, released by queue_unplugged: not
 * checked. */
void blk_flush_plug_list(struct blk_plug *plug, bool from_schedule) __no_thread_safety_analysis
{
	struct request_queue *q;
	unsigned long flags;
	struct request *rq;
	LIST_HEAD(list);
	unsigned int depth;

	flush_plug_callbacks(plug, from_schedule);

	if (!list_empty(&plug->mq_list))
		blk_mq_flush_plug_list(plug, from_schedule);
	if (list_empty(&plug->list))
		return;

	list_splice_init(&plug->list, &list);
	list_sort(nullptr, &list, plug_rq_cmp);

	q = nullptr;
	depth = 0;

	local_irq_save(flags);
	while (!list_empty(&list)) {
		rq = list_entry(list.next, struct request, queuelist);
		list_del_init(&rq->queuelist);
		BUG_ON(!rq->q);
		if (rq->q != q) {
			/* One lock hold per queue. */
			if (q)
				queue_unplugged(q, depth, from_schedule);
			q = rq->q;
			depth = 0;
			spin_lock(q->queue_lock);
		}

		/* A queue that died meanwhile takes nothing more. */
		if (unlikely(blk_queue_dying(q))) {
			__blk_end_request_all(rq, -ENODEV);
			continue;
		}

		if (rq->cmd_flags & (REQ_PREFLUSH | REQ_FUA))
			__elv_add_request(q, rq, ELEVATOR_INSERT_FLUSH);
		else
			__elv_add_request(q, rq, ELEVATOR_INSERT_SORT_MERGE);
		depth++;
	}

	if (q)
		queue_unplugged(q, depth, from_schedule);
	local_irq_restore(flags);
}

void blk_finish_plug(struct blk_plug *plug)
{
	if (plug != current->plug)
		return;
	blk_flush_plug_list(plug, false);
	current->plug = nullptr;
}
EXPORT_SYMBOL(blk_finish_plug);

/* The task is about to sleep: its plugged I/O must not wait for it. */
void blk_schedule_flush_plug(struct task_struct *tsk)
{
	struct blk_plug *plug = tsk->plug;

	if (plug)
		blk_flush_plug_list(plug, true);
}

KOVRA_END_DECLS
