/* The driver's side of a request-based queue: running the queue, the
 * next request with preparation, starting and requeueing, completion of
 * a request's bytes along its bio chain with the error report, the final
 * completion, and the per-partition I/O statistics of requests. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bio.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/random.h>
#include <kovra/ratelimit.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>
#include <kovra/writeback.h>
#include <kovra/trace_block.h>
#include "blk.h"
#include "blk-mq.h"

/* Runs fn on the partition and, for a partition, on its disk too. */
template <typename F>
static inline void part_stat_both(struct hd_struct *part, F fn)
{
	fn(part);
	if (part->partno)
		fn(&part_to_disk(part)->part0);
}

KOVRA_BEGIN_DECLS

/* Running the queue: the driver's request_fn, under the queue lock. */

void __blk_run_queue_uncond(struct request_queue *q)
{
	if (unlikely(blk_queue_dead(q)))
		return;
	/* Counted, so that draining waits for a request_fn that dropped
	 * the lock inside. */
	q->request_fn_active++;
	q->request_fn(q);
	q->request_fn_active--;
}
EXPORT_SYMBOL_GPL(__blk_run_queue_uncond);

void __blk_run_queue(struct request_queue *q)
{
	if (unlikely(blk_queue_stopped(q)))
		return;
	__blk_run_queue_uncond(q);
}
EXPORT_SYMBOL(__blk_run_queue);

void blk_run_queue_async(struct request_queue *q)
{
	if (likely(!blk_queue_stopped(q) && !blk_queue_dead(q)))
		mod_delayed_work(kblockd_workqueue, &q->delay_work, 0);
}
EXPORT_SYMBOL(blk_run_queue_async);

void blk_run_queue(struct request_queue *q)
{
	unsigned long flags;

	spin_lock_irqsave(q->queue_lock, flags);
	__blk_run_queue(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_run_queue);

void blk_delay_queue(struct request_queue *q, unsigned long msecs)
{
	if (likely(!blk_queue_dead(q)))
		queue_delayed_work(kblockd_workqueue, &q->delay_work, msecs_to_jiffies(msecs));
}
EXPORT_SYMBOL(blk_delay_queue);

void blk_start_queue(struct request_queue *q)
{
	queue_flag_clear(QF_STOPPED, q);
	__blk_run_queue(q);
}
EXPORT_SYMBOL(blk_start_queue);

void blk_stop_queue(struct request_queue *q)
{
	cancel_delayed_work(&q->delay_work);
	queue_flag_set(QF_STOPPED, q);
}
EXPORT_SYMBOL(blk_stop_queue);

bool kblockd_schedule_work(struct work_struct *work)
{
	return queue_work(kblockd_workqueue, work);
}
EXPORT_SYMBOL(kblockd_schedule_work);

bool kblockd_schedule_work_on(int cpu, struct work_struct *work)
{
	return queue_work_on(cpu, kblockd_workqueue, work);
}
EXPORT_SYMBOL(kblockd_schedule_work_on);

bool kblockd_schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(kblockd_workqueue, dwork, delay);
}
EXPORT_SYMBOL(kblockd_schedule_delayed_work);

bool kblockd_schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, kblockd_workqueue, dwork, delay);
}
EXPORT_SYMBOL(kblockd_schedule_delayed_work_on);

/* Accounting. */

static bool blk_do_io_stat(const struct request *rq)
{
	return rq->rq_disk && (rq->cmd_flags & REQ_IO_STAT) && rq->cmd_type == REQ_TYPE_FS;
}

void blk_account_io_completion(struct request *req, unsigned int bytes)
{
	if (blk_do_io_stat(req)) {
		const int rw = rq_data_dir(req);
		int cpu = get_cpu();

		part_stat_both(req->part, [&](struct hd_struct *p) {
			per_cpu_ptr(p->dkstats, cpu)->sectors[rw] += bytes >> 9;
		});
		put_cpu();
	}
}

void blk_account_io_done(struct request *req)
{
	/* The flush sequence's own requests are not the caller's I/O. */
	if (blk_do_io_stat(req) && !(req->cmd_flags & REQ_FLUSH_SEQ)) {
		unsigned long duration = jiffies - req->start_time;
		const int rw = rq_data_dir(req);
		struct hd_struct *part = req->part;
		int cpu = get_cpu();

		part_stat_both(part, [&](struct hd_struct *p) {
			struct disk_stats *st = per_cpu_ptr(p->dkstats, cpu);

			st->ios[rw]++;
			st->ticks[rw] += duration;
		});
		part_round_stats(cpu, part);
		part_stat_both(part, [&](struct hd_struct *p) { p->in_flight[rw].dec(); });
		percpu_ref_put(&part->ref);
		put_cpu();
	}
}

void blk_account_io_start(struct request *rq, bool new_io)
{
	struct hd_struct *part;
	const int rw = rq_data_dir(rq);
	int cpu;

	if (!blk_do_io_stat(rq))
		return;

	cpu = get_cpu();
	if (!new_io) {
		part_stat_both(rq->part, [&](struct hd_struct *p) {
			per_cpu_ptr(p->dkstats, cpu)->merges[rw]++;
		});
	} else {
		rcu_read_lock();
		part = disk_map_sector_rcu(rq->rq_disk, blk_rq_pos(rq));
		/* A partition on its way out: the whole disk is charged. */
		if (!percpu_ref_tryget_live(&part->ref)) {
			part = &rq->rq_disk->part0;
			percpu_ref_get(&part->ref);
		}
		rcu_read_unlock();
		part_round_stats(cpu, part);
		part_stat_both(part, [&](struct hd_struct *p) { p->in_flight[rw].inc(); });
		rq->part = part;
	}
	put_cpu();
}

/* Fetching. */

void blk_dequeue_request(struct request *rq)
{
	struct request_queue *q = rq->q;

	BUG_ON(list_empty(&rq->queuelist));
	BUG_ON(rq->cmd_flags & REQ_HASHED);
	list_del_init(&rq->queuelist);

	if (blk_account_rq(rq)) {
		q->in_flight[rq_is_sync(rq)]++;
		rq->io_start_time_ns = ktime_get_ns();
	}
}

struct request *blk_peek_request(struct request_queue *q)
{
	struct request *rq;
	int ret;

	while ((rq = __elv_next_request(q)) != nullptr) {
		/* Held back while the device is not (or not yet) active. */
		if (!blk_pm_may_dispatch(q, rq)) {
			rq = nullptr;
			break;
		}
		/* The driver may not take it now, but nothing later passes
		 * it once it has been seen. */
		if (!(rq->cmd_flags & REQ_STARTED)) {
			if (rq->cmd_flags & REQ_SORTED) {
				struct elevator_queue *e = q->elevator;

				if (e->type->ops.elevator_activate_req_fn)
					e->type->ops.elevator_activate_req_fn(q, rq);
			}
			rq->cmd_flags |= REQ_STARTED;
			trace_block_rq_issue(q, rq);
		}

		if (!q->boundary_rq || q->boundary_rq == rq) {
			q->end_sector = blk_rq_pos(rq) + blk_rq_sectors(rq);
			q->boundary_rq = nullptr;
		}

		if (rq->cmd_flags & REQ_DONTPREP)
			break;

		if (q->dma_drain_size && blk_rq_bytes(rq))
			rq->nr_phys_segments++;

		if (!q->prep_rq_fn)
			break;

		ret = q->prep_rq_fn(q, rq);
		if (ret == BLKPREP_OK)
			break;
		if (ret == BLKPREP_DEFER) {
			/* It stays first; the drain is counted again next
			 * time. */
			if (q->dma_drain_size && blk_rq_bytes(rq) && !(rq->cmd_flags & REQ_DONTPREP))
				--rq->nr_phys_segments;
			rq = nullptr;
			break;
		}
		if (ret == BLKPREP_KILL || ret == BLKPREP_INVALID) {
			int err = ret == BLKPREP_INVALID ? -EREMOTEIO : -EIO;

			rq->cmd_flags |= REQ_QUIET;
			blk_start_request(rq);
			__blk_end_request_all(rq, err);
		} else {
			printk(KERN_ERR "%s: bad return=%d\n", __func__, ret);
			break;
		}
	}
	return rq;
}
EXPORT_SYMBOL(blk_peek_request);

void blk_start_request(struct request *req)
{
	blk_dequeue_request(req);
	req->resid_len = blk_rq_bytes(req);
	if (unlikely(req->next_rq))
		req->next_rq->resid_len = blk_rq_bytes(req->next_rq);
	BUG_ON(test_bit(REQ_ATOM_COMPLETE, &req->atomic_flags));
	blk_add_timer(req);
}
EXPORT_SYMBOL(blk_start_request);

struct request *blk_fetch_request(struct request_queue *q)
{
	struct request *rq = blk_peek_request(q);

	if (rq)
		blk_start_request(rq);
	return rq;
}
EXPORT_SYMBOL(blk_fetch_request);

void blk_requeue_request(struct request_queue *q, struct request *rq)
{
	blk_delete_timer(rq);
	clear_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags);
	trace_block_rq_requeue(q, rq);
	if (rq->cmd_flags & REQ_QUEUED)
		blk_queue_end_tag(q, rq);
	BUG_ON(!list_empty(&rq->queuelist));
	elv_requeue_request(q, rq);
}
EXPORT_SYMBOL(blk_requeue_request);

void blk_unprep_request(struct request *req)
{
	struct request_queue *q = req->q;

	req->cmd_flags &= ~(u64)REQ_DONTPREP;
	if (q->unprep_rq_fn)
		q->unprep_rq_fn(q, req);
}
EXPORT_SYMBOL_GPL(blk_unprep_request);

/* Completion. */

static const char *blk_error_class(int error)
{
	switch (error) {
	case -ENOLINK:
		return "recoverable transport";
	case -EREMOTEIO:
		return "critical target";
	case -EBADE:
		return "critical nexus";
	case -ETIMEDOUT:
		return "timeout";
	case -ENOSPC:
		return "critical space allocation";
	case -ENODATA:
		return "critical medium";
	default:
		return "I/O";
	}
}

static void req_bio_endio(struct request *rq, struct bio *bio, unsigned int nbytes, int error)
{
	if (error)
		bio->bi_error = error;
	if (unlikely(rq->cmd_flags & REQ_QUIET))
		bio_set_flag(bio, BF_QUIET);
	bio_advance(bio, nbytes);
	/* Bios of the flush sequence complete with its last step. */
	if (bio->bi_iter.bi_size == 0 && !(rq->cmd_flags & REQ_FLUSH_SEQ))
		bio_endio(bio);
}

bool blk_update_request(struct request *req, int error, unsigned int nr_bytes)
{
	unsigned int total_bytes;

	trace_block_rq_complete(req, error, nr_bytes);
	if (!req->bio)
		return false;

	if (req->cmd_type == REQ_TYPE_FS)
		req->errors = 0;

	if (error && req->cmd_type == REQ_TYPE_FS && !(req->cmd_flags & REQ_QUIET)) {
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

		if (__ratelimit(&rs))
			printk(KERN_ERR "%s: %s error, dev %s, sector %llu\n", __func__,
			       blk_error_class(error), req->rq_disk ? req->rq_disk->disk_name : "?",
			       (unsigned long long)blk_rq_pos(req));
	}

	blk_account_io_completion(req, nr_bytes);

	total_bytes = 0;
	while (req->bio) {
		struct bio *bio = req->bio;
		unsigned int bio_bytes = min(bio->bi_iter.bi_size, nr_bytes);

		if (bio_bytes == bio->bi_iter.bi_size)
			req->bio = bio->bi_next;
		req_bio_endio(req, bio, bio_bytes, error);

		total_bytes += bio_bytes;
		nr_bytes -= bio_bytes;
		if (!nr_bytes)
			break;
	}

	if (!req->bio) {
		req->__data_len = 0;
		return false;
	}

	req->__data_len -= total_bytes;
	if (req->cmd_type == REQ_TYPE_FS)
		req->__sector += total_bytes >> 9;

	/* A mixed request fails fast as its first bio now does. */
	if (req->cmd_flags & REQ_MIXED_MERGE) {
		req->cmd_flags &= ~(u64)REQ_FAILFAST_MASK;
		req->cmd_flags |= req->bio->bi_opf & REQ_FAILFAST_MASK;
	}

	if (blk_rq_bytes(req) < blk_rq_cur_bytes(req)) {
		blk_dump_rq_flags(req, "request botched");
		req->__data_len = blk_rq_cur_bytes(req);
	}

	blk_recalc_rq_segments(req);
	return true;
}
EXPORT_SYMBOL_GPL(blk_update_request);

bool blk_update_bidi_request(struct request *rq, int error, unsigned int nr_bytes,
			     unsigned int bidi_bytes)
{
	if (blk_update_request(rq, error, nr_bytes))
		return true;
	if (unlikely(rq->next_rq) && blk_update_request(rq->next_rq, error, bidi_bytes))
		return true;
	if (blk_queue_flag(rq->q, QF_ADD_RANDOM))
		add_disk_randomness(rq->rq_disk);
	return false;
}

void blk_finish_request(struct request *req, int error)
{
	struct request_queue *q = req->q;

	if (req->cmd_flags & REQ_QUEUED)
		blk_queue_end_tag(q, req);
	BUG_ON(!list_empty(&req->queuelist));

	if (req->cmd_type == REQ_TYPE_FS && laptop_mode)
		laptop_io_completion(&q->backing_dev_info);

	blk_delete_timer(req);
	if (req->cmd_flags & REQ_DONTPREP)
		blk_unprep_request(req);

	blk_account_io_done(req);

	if (req->end_io) {
		req->end_io(req, error);
	} else {
		if (req->next_rq)
			__blk_put_request(req->next_rq->q, req->next_rq);
		__blk_put_request(q, req);
	}
}
EXPORT_SYMBOL(blk_finish_request);

bool blk_end_bidi_request(struct request *rq, int error, unsigned int nr_bytes,
			  unsigned int bidi_bytes)
{
	struct request_queue *q = rq->q;
	unsigned long flags;

	if (blk_update_bidi_request(rq, error, nr_bytes, bidi_bytes))
		return true;
	spin_lock_irqsave(q->queue_lock, flags);
	blk_finish_request(rq, error);
	spin_unlock_irqrestore(q->queue_lock, flags);
	return false;
}
EXPORT_SYMBOL_GPL(blk_end_bidi_request);

bool __blk_end_bidi_request(struct request *rq, int error, unsigned int nr_bytes,
			    unsigned int bidi_bytes)
{
	if (blk_update_bidi_request(rq, error, nr_bytes, bidi_bytes))
		return true;
	blk_finish_request(rq, error);
	return false;
}
EXPORT_SYMBOL_GPL(__blk_end_bidi_request);

bool blk_end_request(struct request *rq, int error, unsigned int nr_bytes)
{
	return blk_end_bidi_request(rq, error, nr_bytes, 0);
}
EXPORT_SYMBOL(blk_end_request);

static unsigned int bidi_bytes_of(const struct request *rq)
{
	return unlikely(rq->next_rq) ? blk_rq_bytes(rq->next_rq) : 0;
}

void blk_end_request_all(struct request *rq, int error)
{
	bool pending = blk_end_bidi_request(rq, error, blk_rq_bytes(rq), bidi_bytes_of(rq));

	BUG_ON(pending);
}
EXPORT_SYMBOL(blk_end_request_all);

bool blk_end_request_cur(struct request *rq, int error)
{
	return blk_end_request(rq, error, blk_rq_cur_bytes(rq));
}
EXPORT_SYMBOL(blk_end_request_cur);

bool blk_end_request_err(struct request *rq, int error)
{
	WARN_ON(error >= 0);
	return blk_end_request(rq, error, blk_rq_err_bytes(rq));
}
EXPORT_SYMBOL_GPL(blk_end_request_err);

bool __blk_end_request(struct request *rq, int error, unsigned int nr_bytes)
{
	return __blk_end_bidi_request(rq, error, nr_bytes, 0);
}
EXPORT_SYMBOL(__blk_end_request);

void __blk_end_request_all(struct request *rq, int error)
{
	bool pending = __blk_end_bidi_request(rq, error, blk_rq_bytes(rq), bidi_bytes_of(rq));

	BUG_ON(pending);
}
EXPORT_SYMBOL(__blk_end_request_all);

bool __blk_end_request_cur(struct request *rq, int error)
{
	return __blk_end_request(rq, error, blk_rq_cur_bytes(rq));
}
EXPORT_SYMBOL(__blk_end_request_cur);

bool __blk_end_request_err(struct request *rq, int error)
{
	WARN_ON(error >= 0);
	return __blk_end_request(rq, error, blk_rq_err_bytes(rq));
}
EXPORT_SYMBOL_GPL(__blk_end_request_err);

/* Stacking drivers' clones. */

static int blk_cloned_rq_check_limits(struct request_queue *q, struct request *rq)
{
	if (blk_rq_sectors(rq) > blk_queue_get_max_sectors(q, req_op(rq))) {
		printk(KERN_ERR "%s: over max size limit.\n", __func__);
		return -EIO;
	}
	blk_recalc_rq_segments(rq);
	if (rq->nr_phys_segments > q->limits.max_segments) {
		printk(KERN_ERR "%s: over max segments limit.\n", __func__);
		return -EIO;
	}
	return 0;
}

int blk_insert_cloned_request(struct request_queue *q, struct request *rq)
{
	unsigned long flags;
	int where = ELEVATOR_INSERT_BACK;

	if (blk_cloned_rq_check_limits(q, rq))
		return -EIO;

	if (q->mq_ops) {
		if (blk_queue_io_stat(q))
			blk_account_io_start(rq, true);
		blk_mq_insert_request(rq, false, true, false);
		return 0;
	}

	spin_lock_irqsave(q->queue_lock, flags);
	if (unlikely(blk_queue_dying(q))) {
		spin_unlock_irqrestore(q->queue_lock, flags);
		return -ENODEV;
	}
	BUG_ON(!list_empty(&rq->queuelist));
	if (rq->cmd_flags & (REQ_PREFLUSH | REQ_FUA))
		where = ELEVATOR_INSERT_FLUSH;

	blk_account_io_start(rq, true);
	__elv_add_request(q, rq, where);
	if (where == ELEVATOR_INSERT_FLUSH)
		__blk_run_queue(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
	return 0;
}
EXPORT_SYMBOL_GPL(blk_insert_cloned_request);

/* Only multi-queue drivers poll. */
bool blk_poll(struct request_queue *q, blk_qc_t cookie)
{
	return blk_mq_poll(q, cookie);
}
EXPORT_SYMBOL_GPL(blk_poll);

void blk_dump_rq_flags(struct request *rq, const char *msg)
{
	printk(KERN_INFO "%s: dev %s: type=%x, flags=%llx\n", msg,
	       rq->rq_disk ? rq->rq_disk->disk_name : "?", rq->cmd_type,
	       (unsigned long long)rq->cmd_flags);
	printk(KERN_INFO "  sector %llu, nr/cnr %u/%u\n", (unsigned long long)blk_rq_pos(rq),
	       blk_rq_sectors(rq), blk_rq_cur_sectors(rq));
	printk(KERN_INFO "  bio %p, biotail %p, len %u\n", rq->bio, rq->biotail, blk_rq_bytes(rq));
	if (rq->cmd_type == REQ_TYPE_BLOCK_PC) {
		printk(KERN_INFO "  cdb: ");
		for (int bit = 0; bit < BLK_MAX_CDB; bit++)
			printk(KERN_CONT "%02x ", rq->cmd[bit]);
		printk(KERN_CONT "\n");
	}
}
EXPORT_SYMBOL(blk_dump_rq_flags);

KOVRA_END_DECLS
