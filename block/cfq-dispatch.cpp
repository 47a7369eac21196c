/* CFQ dispatch: one request per call from the queue being served, within
 * the depth the queue may have in the driver; and the deferred queue run
 * of the timer and completion paths. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/iocontext.h>
#include <kovra/ioprio.h>
#include <kovra/ktime.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>
#include "cfq-iosched.h"

KOVRA_BEGIN_DECLS

int cfq_prio_to_maxrq(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	const int base_rq = (int)cfqd->cfq_slice_async_rq;

	cfq_warn_on_once(cfqq->ioprio >= IOPRIO_BE_NR);
	return 2 * base_rq * (IOPRIO_BE_NR - cfqq->ioprio);
}

void cfq_schedule_dispatch(struct cfq_data *cfqd)
{
	if (cfqd->busy_queues) {
		cfq_log(cfqd, "schedule dispatch");
		kblockd_schedule_work(&cfqd->unplug_work);
	}
}

void cfq_kick_queue(struct work_struct *work)
{
	struct cfq_data *cfqd = container_of(work, struct cfq_data, unplug_work);
	struct request_queue *q = cfqd->queue;

	spin_lock_irq(q->queue_lock);
	__blk_run_queue(q);
	spin_unlock_irq(q->queue_lock);
}

void cfq_dispatch_insert(struct request_queue *q, struct request *rq)
{
	struct cfq_data *cfqd = (struct cfq_data *)q->elevator->elevator_data;
	struct cfq_queue *cfqq = RQ_CFQQ(rq);

	cfq_log_cfqq(cfqd, cfqq, "dispatch_insert");

	cfqq->next_rq = cfq_find_next_rq(cfqd, cfqq, rq);
	cfq_remove_request(rq);
	cfqq->dispatched++;
	RQ_CFQG(rq)->dispatched++;
	elv_dispatch_sort(q, rq);

	cfqd->rq_in_flight[cfq_cfqq_sync(cfqq)]++;
	cfqq->nr_sectors += blk_rq_sectors(rq);
}

struct request *cfq_check_fifo(struct cfq_queue *cfqq)
{
	struct request *rq = nullptr;

	if (cfq_cfqq_fifo_expire(cfqq))
		return nullptr;

	cfq_mark_cfqq_fifo_expire(cfqq);

	if (list_empty(&cfqq->fifo))
		return nullptr;

	rq = list_entry(cfqq->fifo.next, struct request, queuelist);
	if (ktime_get_ns() < rq->fifo_time)
		rq = nullptr;

	return rq;
}

/* The slice ends soon when the requests in the driver, each given an
 * idle period, would outlast it. */
static bool cfq_slice_used_soon(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	if (cfq_cfqq_slice_new(cfqq))
		return true;
	if (ktime_get_ns() + cfqd->cfq_slice_idle * (u64)cfqq->dispatched > cfqq->slice_end)
		return true;
	return false;
}

bool cfq_may_dispatch(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	unsigned int max_dispatch;

	if (cfq_cfqq_must_dispatch(cfqq))
		return true;

	/* Synchronous work that idles does not mix with asynchronous
	 * requests in flight. */
	if (cfq_should_idle(cfqd, cfqq) && cfqd->rq_in_flight[BLK_RW_ASYNC])
		return false;

	/* Asynchronous requests wait while synchronous ones are in flight. */
	if (cfqd->rq_in_flight[BLK_RW_SYNC] && !cfq_cfqq_sync(cfqq))
		return false;

	max_dispatch = max_t(unsigned int, cfqd->cfq_quantum / 2, 1);
	if (cfq_class_idle(cfqq))
		max_dispatch = 1;

	if ((unsigned int)cfqq->dispatched >= max_dispatch) {
		bool promote_sync = false;

		if (cfq_class_idle(cfqq))
			return false;

		/* The only synchronous queue is not held back by the others. */
		if (cfq_cfqq_sync(cfqq) && cfqd->busy_sync_queues == 1)
			promote_sync = true;

		if (cfqd->busy_queues > 1 && cfq_slice_used_soon(cfqd, cfqq) && !promote_sync)
			return false;

		if (cfqd->busy_queues == 1 || promote_sync)
			max_dispatch = UINT_MAX;
		else
			max_dispatch = cfqd->cfq_quantum;
	}

	/* Asynchronous depth grows by one per synchronous slice since a
	 * synchronous request last had to wait its whole fifo time. */
	if (!cfq_cfqq_sync(cfqq) && cfqd->cfq_latency) {
		u64 last_sync = ktime_get_ns() - cfqd->last_delayed_sync;
		unsigned int depth;

		depth = (unsigned int)(last_sync / cfqd->cfq_slice[1]);
		if (!depth && !cfqq->dispatched)
			depth = 1;
		if (depth < max_dispatch)
			max_dispatch = depth;
	}

	return (unsigned int)cfqq->dispatched < max_dispatch;
}

bool cfq_dispatch_request(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	struct request *rq;

	BUG_ON(RB_EMPTY_ROOT(&cfqq->sort_list));

	rq = cfq_check_fifo(cfqq);
	if (rq)
		cfq_mark_cfqq_must_dispatch(cfqq);

	if (!cfq_may_dispatch(cfqd, cfqq))
		return false;

	if (!rq)
		rq = cfqq->next_rq;
	else
		cfq_log_cfqq(cfqq->cfqd, cfqq, "fifo=%p", rq);

	cfq_dispatch_insert(cfqd->queue, rq);

	/* Requests of the fallback queue carry no process context. */
	if (!cfqd->active_cic) {
		struct cfq_io_cq *cic = RQ_CIC(rq);

		if (cic) {
			get_io_context(cic->icq.ioc);
			cfqd->active_cic = cic;
		}
	}

	return true;
}

/* Takes every request of a queue, whatever the depth rules say. */
static int __cfq_forced_dispatch_cfqq(struct cfq_queue *cfqq)
{
	int dispatched = 0;

	while (cfqq->next_rq) {
		cfq_dispatch_insert(cfqq->cfqd->queue, cfqq->next_rq);
		dispatched++;
	}

	BUG_ON(!list_empty(&cfqq->fifo));

	/* The queue leaves its tree on expiry: it has nothing queued. */
	__cfq_slice_expired(cfqq->cfqd, cfqq, false);
	return dispatched;
}

/* The first queue of the group's trees, async best effort first. */
static struct cfq_queue *cfq_get_next_queue_forced(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	static const struct {
		enum wl_class_t c;
		enum wl_type_t t;
	} order[] = {
		{ BE_WORKLOAD, ASYNC_WORKLOAD },	{ BE_WORKLOAD, SYNC_NOIDLE_WORKLOAD },
		{ BE_WORKLOAD, SYNC_WORKLOAD },		{ RT_WORKLOAD, ASYNC_WORKLOAD },
		{ RT_WORKLOAD, SYNC_NOIDLE_WORKLOAD },	{ RT_WORKLOAD, SYNC_WORKLOAD },
		{ IDLE_WORKLOAD, SYNC_WORKLOAD },
	};
	struct rb_node *n;

	(void)cfqd;
	for (const auto &o : order) {
		n = cfq_rb_first(st_for(cfqg, o.c, o.t));
		if (n)
			return rb_entry(n, struct cfq_queue, rb_node);
	}
	return nullptr;
}

static int cfq_forced_dispatch(struct cfq_data *cfqd)
{
	struct cfq_queue *cfqq;
	struct cfq_group *cfqg;
	int dispatched = 0;

	cfq_slice_expired(cfqd, false);

	while (cfqd->rq_queued && (cfqg = cfq_get_next_cfqg(cfqd))) {
		cfqq = cfq_get_next_queue_forced(cfqd, cfqg);
		if (!cfqq)
			break;
		__cfq_set_active_queue(cfqd, cfqq);
		dispatched += __cfq_forced_dispatch_cfqq(cfqq);
	}

	BUG_ON(cfqd->busy_queues);

	cfq_log(cfqd, "forced_dispatch=%d", dispatched);
	return dispatched;
}

int cfq_dispatch_requests(struct request_queue *q, int force)
{
	struct cfq_data *cfqd = (struct cfq_data *)q->elevator->elevator_data;
	struct cfq_queue *cfqq;

	if (!cfqd->busy_queues)
		return 0;

	if (unlikely(force))
		return cfq_forced_dispatch(cfqd);

	cfqq = cfq_select_queue(cfqd);
	if (!cfqq)
		return 0;

	if (!cfq_dispatch_request(cfqd, cfqq))
		return 0;

	cfqq->slice_dispatch++;
	cfq_clear_cfqq_must_dispatch(cfqq);

	/* Asynchronous queues with their fill, and every idle-class request,
	 * give the others a turn. */
	if (cfqd->busy_queues > 1 &&
	    ((!cfq_cfqq_sync(cfqq) && cfqq->slice_dispatch >= (u64)cfq_prio_to_maxrq(cfqd, cfqq)) ||
	     cfq_class_idle(cfqq))) {
		cfqq->slice_end = ktime_get_ns() + 1;
		cfq_slice_expired(cfqd, false);
	}

	cfq_log_cfqq(cfqd, cfqq, "dispatched a request");
	return 1;
}

KOVRA_END_DECLS
