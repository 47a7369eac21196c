/* Request time-outs of request-based queues: every started request of a
 * queue with a time-out handler carries a deadline, and one timer per
 * queue finds the requests past theirs and asks the driver what to do.
 * Deadlines are rounded up to whole seconds so that the timer batches. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/jiffies.h>
#include <kovra/list.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include "blk.h"
#include "blk-mq.h"

KOVRA_BEGIN_DECLS

/* The timer is never set further ahead than this, nor re-armed for a
 * deadline less than BLK_TIMER_SLACK earlier than the one it has. */
#define BLK_MAX_TIMEOUT		(5 * HZ)
#define BLK_TIMER_SLACK		(HZ / 2)

unsigned long blk_rq_timeout(unsigned long timeout)
{
	unsigned long maxt = round_jiffies_up(jiffies + BLK_MAX_TIMEOUT);

	if (time_after(timeout, maxt))
		timeout = maxt;
	return timeout;
}

void blk_delete_timer(struct request *req)
{
	list_del_init(&req->timeout_list);
}

void blk_add_timer(struct request *req)
{
	struct request_queue *q = req->q;
	unsigned long expiry;

	if (!q->mq_ops && !q->rq_timed_out_fn)
		return;

	BUG_ON(!list_empty(&req->timeout_list));

	if (!req->timeout)
		req->timeout = q->rq_timeout;
	req->deadline = jiffies + req->timeout;
	/* Multi-queue scans its busy tags instead. */
	if (!q->mq_ops)
		list_add_tail(&req->timeout_list, &q->timeout_list);

	expiry = blk_rq_timeout(round_jiffies_up(req->deadline));
	if (!timer_pending(&q->timeout) || time_before(expiry, q->timeout.expires)) {
		unsigned long diff = q->timeout.expires - expiry;

		/* Timer slack would otherwise re-arm it endlessly. */
		if (!timer_pending(&q->timeout) || (long)diff >= BLK_TIMER_SLACK)
			mod_timer(&q->timeout, expiry);
	}
}

void blk_rq_timeout_answer(struct request *req, int ret,
			   void (*complete)(struct request *req))
{
	switch ((enum blk_eh_timer_return)ret) {
	case BLK_EH_HANDLED:
		complete(req);
		break;
	case BLK_EH_RESET_TIMER:
		blk_add_timer(req);
		clear_bit(REQ_ATOM_COMPLETE, &req->atomic_flags);
		break;
	case BLK_EH_NOT_HANDLED:
		/* The driver completes it itself. */
		break;
	default:
		printk(KERN_ERR "block: bad eh return: %d\n", ret);
		break;
	}
}

static void blk_rq_timed_out(struct request *req)
{
	struct request_queue *q = req->q;
	enum blk_eh_timer_return ret = BLK_EH_RESET_TIMER;

	if (q->rq_timed_out_fn)
		ret = q->rq_timed_out_fn(req);
	blk_rq_timeout_answer(req, ret, __blk_complete_request);
}

void blk_timeout_work(struct work_struct *work)
{
	struct request_queue *q = container_of(work, struct request_queue, timeout_work);
	unsigned long flags, next = 0;
	struct request *rq, *tmp;
	bool next_set = false;

	if (blk_queue_enter(q, true))
		return;
	spin_lock_irqsave(q->queue_lock, flags);

	list_for_each_entry_safe(rq, tmp, &q->timeout_list, timeout_list) {
		if (time_after_eq(jiffies, rq->deadline)) {
			list_del_init(&rq->timeout_list);
			/* Lost to the driver's completion: nothing to do. */
			if (!test_and_set_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags))
				blk_rq_timed_out(rq);
		} else if (!next_set || time_after(next, rq->deadline)) {
			next = rq->deadline;
			next_set = true;
		}
	}

	if (next_set)
		mod_timer(&q->timeout, round_jiffies_up(next));

	spin_unlock_irqrestore(q->queue_lock, flags);
	blk_queue_exit(q);
}

/* The scan runs on "kblockd", not in the timer. */
void blk_rq_timed_out_timer(unsigned long data)
{
	struct request_queue *q = (struct request_queue *)data;

	kblockd_schedule_work(&q->timeout_work);
}

void blk_abort_request(struct request *req)
{
	if (test_and_set_bit(REQ_ATOM_COMPLETE, &req->atomic_flags))
		return;
	if (req->q->mq_ops) {
		blk_mq_rq_timed_out(req, false);
		return;
	}
	blk_delete_timer(req);
	blk_rq_timed_out(req);
}
EXPORT_SYMBOL_GPL(blk_abort_request);

KOVRA_END_DECLS
