/* CFQ's request events: insertion into a queue's sector tree and fifo,
 * the choice of the queue's next request, merges with bios and other
 * requests, removal, the hand-off to the driver, and completion, which
 * times slices, arms idling and re-runs the queue. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/blk-cgroup.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/hrtimer.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/rbtree.h>
#include <kovra/sched.h>
#include "cfq-iosched.h"

KOVRA_BEGIN_DECLS

/* A group made by the control-group policy carries counters; the
 * scheduler's own bookkeeping must not depend on them. */
static bool cfqg_has_stats(struct cfq_group *cfqg)
{
	return cfqg && pd_to_blkg(&cfqg->pd);
}

static void cfqg_rq_stat(struct cfq_group *cfqg, struct blkg_rwstat *st, struct request *rq,
			 u64 val)
{
	if (cfqg_has_stats(cfqg))
		blkg_rwstat_add(st, req_op(rq), (unsigned int)rq->cmd_flags, val);
}

static struct cfq_data *q_to_cfqd(struct request_queue *q)
{
	return (struct cfq_data *)q->elevator->elevator_data;
}

static struct request *rb_entry_rq(struct rb_node *n)
{
	return rb_entry(n, struct request, rb_node);
}

static bool bio_is_sync(const struct bio *bio)
{
	return rw_is_sync(bio_op(bio), bio->bi_opf);
}

/* Which request is nearer the head at `last`: a short backward seek
 * costs back_penalty times its length; one further back than back_max
 * counts as wrapped and loses to anything ahead. */
#define CFQ_RQ1_WRAP	0x01
#define CFQ_RQ2_WRAP	0x02

struct request *cfq_choose_req(struct cfq_data *cfqd, struct request *rq1, struct request *rq2,
			       u64 last)
{
	u64 s1, s2, d1 = 0, d2 = 0;
	unsigned int back_max;
	unsigned int wrap = 0;

	if (!rq1 || rq1 == rq2)
		return rq2;
	if (!rq2)
		return rq1;

	if (rq_is_sync(rq1) != rq_is_sync(rq2))
		return rq_is_sync(rq1) ? rq1 : rq2;
	if ((rq1->cmd_flags ^ rq2->cmd_flags) & REQ_PRIO)
		return (rq1->cmd_flags & REQ_PRIO) ? rq1 : rq2;

	s1 = blk_rq_pos(rq1);
	s2 = blk_rq_pos(rq2);
	back_max = cfqd->cfq_back_max * 2;	/* KiB to sectors */

	if (s1 >= last)
		d1 = s1 - last;
	else if (s1 + back_max >= last)
		d1 = (last - s1) * cfqd->cfq_back_penalty;
	else
		wrap |= CFQ_RQ1_WRAP;

	if (s2 >= last)
		d2 = s2 - last;
	else if (s2 + back_max >= last)
		d2 = (last - s2) * cfqd->cfq_back_penalty;
	else
		wrap |= CFQ_RQ2_WRAP;

	switch (wrap) {
	case 0:
		if (d1 < d2)
			return rq1;
		if (d2 < d1)
			return rq2;
		return s1 >= s2 ? rq1 : rq2;
	case CFQ_RQ2_WRAP:
		return rq1;
	case CFQ_RQ1_WRAP:
		return rq2;
	default:
		/* Both behind: the one further back comes first on the next
		 * sweep. */
		return s1 <= s2 ? rq1 : rq2;
	}
}

struct request *cfq_find_next_rq(struct cfq_data *cfqd, struct cfq_queue *cfqq,
				 struct request *last)
{
	struct rb_node *rbnext = rb_next(&last->rb_node);
	struct rb_node *rbprev = rb_prev(&last->rb_node);
	struct request *next = nullptr, *prev = nullptr;

	BUG_ON(RB_EMPTY_NODE(&last->rb_node));

	if (rbprev)
		prev = rb_entry_rq(rbprev);
	if (rbnext) {
		next = rb_entry_rq(rbnext);
	} else {
		rbnext = rb_first(&cfqq->sort_list);
		if (rbnext && rbnext != &last->rb_node)
			next = rb_entry_rq(rbnext);
	}
	return cfq_choose_req(cfqd, next, prev, blk_rq_pos(last));
}

void cfq_add_rq_rb(struct request *rq)
{
	struct cfq_queue *cfqq = RQ_CFQQ(rq);
	struct cfq_data *cfqd = cfqq->cfqd;
	struct request *prev;

	cfqq->queued[rq_is_sync(rq)]++;
	elv_rb_add(&cfqq->sort_list, rq);

	if (!cfq_cfqq_on_rr(cfqq))
		cfq_add_cfqq_rr(cfqd, cfqq);

	prev = cfqq->next_rq;
	cfqq->next_rq = cfq_choose_req(cfqd, cfqq->next_rq, rq, cfqd->last_position);
	if (prev != cfqq->next_rq)
		cfq_prio_tree_add(cfqd, cfqq);
	BUG_ON(!cfqq->next_rq);
}

void cfq_del_rq_rb(struct request *rq)
{
	struct cfq_queue *cfqq = RQ_CFQQ(rq);
	const int sync = rq_is_sync(rq);

	BUG_ON(!cfqq->queued[sync]);
	cfqq->queued[sync]--;
	elv_rb_del(&cfqq->sort_list, rq);

	/* An empty busy queue stays on its service tree until it expires,
	 * but nothing can cooperate with it. */
	if (cfq_cfqq_on_rr(cfqq) && RB_EMPTY_ROOT(&cfqq->sort_list) && cfqq->p_root) {
		rb_erase(&cfqq->p_node, cfqq->p_root);
		cfqq->p_root = nullptr;
	}
}

void cfq_remove_request(struct request *rq)
{
	struct cfq_queue *cfqq = RQ_CFQQ(rq);

	if (cfqq->next_rq == rq)
		cfqq->next_rq = cfq_find_next_rq(cfqq->cfqd, cfqq, rq);

	list_del_init(&rq->queuelist);
	cfq_del_rq_rb(rq);

	cfqq->cfqd->rq_queued--;
	cfqg_rq_stat(RQ_CFQG(rq), &RQ_CFQG(rq)->stats.queued, rq, (u64)-1);
	if (rq->cmd_flags & REQ_PRIO) {
		WARN(!cfqq->prio_pending, "block/cfq-iosched: prio_pending underflow\n");
		cfqq->prio_pending--;
	}
}

/* Bookkeeping of a request just queued, and the decision whether the
 * queue must run at once. */
static void cfq_rq_enqueued(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct request *rq)
{
	struct cfq_io_cq *cic = RQ_CIC(rq);

	cfqd->rq_queued++;
	if (rq->cmd_flags & REQ_PRIO)
		cfqq->prio_pending++;

	cfq_update_io_thinktime(cfqd, cfqq, cic);
	cfq_update_io_seektime(cfqd, cfqq, rq);
	cfq_update_idle_window(cfqd, cfqq, cic);

	cfqq->last_request_pos = blk_rq_pos(rq) + blk_rq_sectors(rq);

	if (cfqq == cfqd->active_queue) {
		if (cfq_cfqq_wait_request(cfqq)) {
			/* A small request may yet grow by merging: keep waiting
			 * unless others wait for the device too. */
			if (blk_rq_bytes(rq) > 4096 || cfqd->busy_queues > 1) {
				hrtimer_try_to_cancel(&cfqd->idle_slice_timer);
				cfq_clear_cfqq_wait_request(cfqq);
				__blk_run_queue(cfqd->queue);
			} else {
				cfq_mark_cfqq_must_dispatch(cfqq);
			}
		}
	} else if (cfq_should_preempt(cfqd, cfqq, rq)) {
		cfq_preempt_queue(cfqd, cfqq);
		__blk_run_queue(cfqd->queue);
	}
}

void cfq_insert_request(struct request_queue *q, struct request *rq)
{
	struct cfq_data *cfqd = q_to_cfqd(q);
	struct cfq_queue *cfqq = RQ_CFQQ(rq);

	cfq_log_cfqq(cfqd, cfqq, "insert_request");
	cfq_init_prio_data(cfqq, RQ_CIC(rq));

	rq->fifo_time = ktime_get_ns() + cfqd->cfq_fifo_expire[rq_is_sync(rq)];
	list_add_tail(&rq->queuelist, &cfqq->fifo);
	cfq_add_rq_rb(rq);
	cfqg_rq_stat(RQ_CFQG(rq), &RQ_CFQG(rq)->stats.queued, rq, 1);
	cfq_rq_enqueued(cfqd, cfqq, rq);
}

/* The request of the task's own queue that a bio would extend at the
 * front. */
static struct request *cfq_find_rq_fmerge(struct cfq_data *cfqd, struct bio *bio)
{
	struct cfq_io_cq *cic = cfq_cic_lookup(cfqd, current->io_context);
	struct cfq_queue *cfqq;

	if (!cic)
		return nullptr;
	cfqq = cic->cfqq[bio_is_sync(bio)];
	if (!cfqq)
		return nullptr;
	return elv_rb_find(&cfqq->sort_list, bio_end_sector(bio));
}

int cfq_merge(struct request_queue *q, struct request **req, struct bio *bio)
{
	struct request *__rq = cfq_find_rq_fmerge(q_to_cfqd(q), bio);

	if (__rq && elv_bio_merge_ok(__rq, bio)) {
		*req = __rq;
		return ELEVATOR_FRONT_MERGE;
	}
	return ELEVATOR_NO_MERGE;
}

void cfq_merged_request(struct request_queue *q, struct request *req, int type)
{
	struct cfq_queue *cfqq;

	/* Only a front merge moves the start sector the tree is keyed by. */
	if (type != ELEVATOR_FRONT_MERGE)
		return;
	cfqq = RQ_CFQQ(req);
	elv_rb_del(&cfqq->sort_list, req);
	cfqq->queued[rq_is_sync(req)]--;
	cfqg_rq_stat(RQ_CFQG(req), &RQ_CFQG(req)->stats.queued, req, (u64)-1);
	cfq_add_rq_rb(req);
	cfqg_rq_stat(RQ_CFQG(req), &RQ_CFQG(req)->stats.queued, req, 1);
}

void cfq_merged_requests(struct request_queue *q, struct request *rq, struct request *next)
{
	struct cfq_data *cfqd = q_to_cfqd(q);
	struct cfq_queue *cfqq = RQ_CFQQ(rq);

	/* The survivor keeps the older deadline and its place. */
	if (!list_empty(&rq->queuelist) && !list_empty(&next->queuelist) &&
	    next->fifo_time < rq->fifo_time && cfqq == RQ_CFQQ(next)) {
		list_move(&rq->queuelist, &next->queuelist);
		rq->fifo_time = next->fifo_time;
	}

	if (cfqq->next_rq == next)
		cfqq->next_rq = rq;
	cfq_remove_request(next);
	cfqg_rq_stat(RQ_CFQG(rq), &RQ_CFQG(rq)->stats.merged, next, 1);

	cfqq = RQ_CFQQ(next);
	/* next's queue may now be empty; it leaves its tree unless it is
	 * the one being served, which expires in due course. */
	if (cfq_cfqq_on_rr(cfqq) && RB_EMPTY_ROOT(&cfqq->sort_list) && cfqq != cfqd->active_queue)
		cfq_del_cfqq_rr(cfqd, cfqq);
}

int cfq_allow_bio_merge(struct request_queue *q, struct request *rq, struct bio *bio)
{
	struct cfq_io_cq *cic;

	/* A synchronous bio would wait behind asynchronous scheduling. */
	if (bio_is_sync(bio) && !rq_is_sync(rq))
		return 0;
	cic = cfq_cic_lookup(q_to_cfqd(q), current->io_context);
	if (!cic)
		return 0;
	return cic->cfqq[bio_is_sync(bio)] == RQ_CFQQ(rq);
}

int cfq_allow_rq_merge(struct request_queue *q, struct request *rq, struct request *next)
{
	return RQ_CFQQ(rq) == RQ_CFQQ(next);
}

void cfq_bio_merged(struct request_queue *q, struct request *req, struct bio *bio)
{
	struct cfq_group *cfqg = RQ_CFQG(req);

	if (cfqg_has_stats(cfqg))
		blkg_rwstat_add(&cfqg->stats.merged, bio_op(bio), bio->bi_opf, 1);
}

void cfq_activate_request(struct request_queue *q, struct request *rq)
{
	struct cfq_data *cfqd = q_to_cfqd(q);

	cfqd->rq_in_driver++;
	cfq_log_cfqq(cfqd, RQ_CFQQ(rq), "activate rq, drv=%d", cfqd->rq_in_driver);
	cfqd->last_position = blk_rq_pos(rq) + blk_rq_sectors(rq);
}

void cfq_deactivate_request(struct request_queue *q, struct request *rq)
{
	struct cfq_data *cfqd = q_to_cfqd(q);

	WARN(!cfqd->rq_in_driver, "block/cfq-iosched: rq_in_driver underflow\n");
	cfqd->rq_in_driver--;
	cfq_log_cfqq(cfqd, RQ_CFQQ(rq), "deactivate rq, drv=%d", cfqd->rq_in_driver);
}

static void cfqg_stats_update_completion(struct cfq_group *cfqg, struct request *rq, u64 now)
{
	if (!cfqg_has_stats(cfqg))
		return;
	if (now > rq->io_start_time_ns)
		blkg_rwstat_add(&cfqg->stats.service_time, req_op(rq), (unsigned int)rq->cmd_flags,
				now - rq->io_start_time_ns);
	if (rq->io_start_time_ns > rq->start_time_ns)
		blkg_rwstat_add(&cfqg->stats.wait_time, req_op(rq), (unsigned int)rq->cmd_flags,
				rq->io_start_time_ns - rq->start_time_ns);
}

void cfq_completed_request(struct request_queue *q, struct request *rq)
{
	struct cfq_queue *cfqq = RQ_CFQQ(rq);
	struct cfq_data *cfqd = cfqq->cfqd;
	const bool sync = rq_is_sync(rq);
	u64 now = ktime_get_ns();

	cfq_log_cfqq(cfqd, cfqq, "complete rqnoidle %d", (rq->cmd_flags & REQ_NOIDLE) ? 1 : 0);

	cfq_update_hw_tag(cfqd);

	WARN(!cfqd->rq_in_driver, "block/cfq-iosched: rq_in_driver underflow\n");
	WARN(!cfqq->dispatched, "block/cfq-iosched: dispatched underflow\n");
	cfqd->rq_in_driver--;
	cfqq->dispatched--;
	if (cfqq->cfqg)
		cfqq->cfqg->dispatched--;
	cfqg_stats_update_completion(cfqq->cfqg, rq, now);

	cfqd->rq_in_flight[cfq_cfqq_sync(cfqq)]--;

	if (sync) {
		struct cfq_rb_root *st;
		struct cfq_io_cq *cic = RQ_CIC(rq);

		if (cic)
			cic->ttime.last_end_request = now;
		if (cfq_cfqq_on_rr(cfqq))
			st = cfqq->service_tree;
		else
			st = st_for(cfqq->cfqg, cfqq_class(cfqq), cfqq_type(cfqq));
		if (st)
			st->ttime.last_end_request = now;
		/* It waited its whole fifo expiry: asynchronous depth
		 * starts over. */
		if (!time_after(rq->start_time + nsecs_to_jiffies(cfqd->cfq_fifo_expire[1]), jiffies))
			cfqd->last_delayed_sync = now;
	}
	if (cfqq->cfqg)
		cfqq->cfqg->ttime.last_end_request = now;

	if (cfqd->active_queue == cfqq) {
		const bool cfqq_empty = RB_EMPTY_ROOT(&cfqq->sort_list);

		/* The slice is timed from its first completion. */
		if (cfq_cfqq_slice_new(cfqq)) {
			cfq_set_prio_slice(cfqd, cfqq);
			cfq_clear_cfqq_slice_new(cfqq);
		}
		if (cfq_should_wait_busy(cfqd, cfqq)) {
			u64 extend_sl = cfqd->cfq_slice_idle;

			if (!extend_sl)
				extend_sl = cfqd->cfq_group_idle;
			cfqq->slice_end = now + extend_sl;
			cfq_mark_cfqq_wait_busy(cfqq);
			cfq_log_cfqq(cfqd, cfqq, "will busy wait");
		}
		if (cfq_slice_used(cfqq) || cfq_class_idle(cfqq))
			cfq_slice_expired(cfqd, true);
		else if (sync && cfqq_empty && !cfq_close_cooperator(cfqd, cfqq))
			cfq_arm_slice_timer(cfqd);
	}

	if (!cfqd->rq_in_driver)
		cfq_schedule_dispatch(cfqd);
}

KOVRA_END_DECLS
