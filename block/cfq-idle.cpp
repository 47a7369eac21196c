/* CFQ idling: think time and seek history of each process, the decision
 * to keep the disk idle for a queue that ran dry, the idle timer, the
 * busy-wait at the end of a group's last queue, and the cooperating
 * queues that are served as one. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/delay.h>
#include <kovra/elevator.h>
#include <kovra/hrtimer.h>
#include <kovra/iocontext.h>
#include <kovra/ioprio.h>
#include <kovra/ktime.h>
#include <kovra/rbtree.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include "cfq-iosched.h"

KOVRA_BEGIN_DECLS

/* A request this far from the previous one's end is a seek. */
#define CFQQ_SEEK_THR		800
/* On a non-rotational device small requests count as seeks. */
#define CFQQ_SECT_THR_NONROT	64
/* Command queuing is judged on this many samples of this depth. */
#define CFQ_HW_QUEUE_MIN	5
#define CFQ_HW_SAMPLES		50

static bool cfq_ttime_trusted(const struct cfq_ttime *ttime)
{
	return ttime->ttime_samples > CFQ_TTIME_SAMPLE_VALID;
}

/* More than 4 of the last 32 requests were seeks. */
#define CFQQ_SEEKY_THR		4

bool cfqq_seeky(const struct cfq_queue *cfqq)
{
	return hweight32(cfqq->seek_history) > CFQQ_SEEKY_THR;
}

void __cfq_update_io_thinktime(struct cfq_ttime *ttime, u64 slice_idle)
{
	u64 elapsed = ktime_get_ns() - ttime->last_end_request;

	elapsed = min(elapsed, 2UL * slice_idle);
	ttime->ttime_samples = (7 * ttime->ttime_samples + 256) / 8;
	ttime->ttime_total = (7 * ttime->ttime_total + 256 * elapsed) / 8;
	ttime->ttime_mean = (ttime->ttime_total + 128) / ttime->ttime_samples;
}

void cfq_update_io_thinktime(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct cfq_io_cq *cic)
{
	if (cfq_cfqq_sync(cfqq)) {
		__cfq_update_io_thinktime(&cic->ttime, cfqd->cfq_slice_idle);
		__cfq_update_io_thinktime(&cfqq->service_tree->ttime, cfqd->cfq_slice_idle);
	}
	__cfq_update_io_thinktime(&cfqq->cfqg->ttime, cfqd->cfq_group_idle);
}

bool cfq_io_thinktime_big(struct cfq_data *cfqd, struct cfq_ttime *ttime, bool group_idle)
{
	u64 slice;

	if (!cfq_ttime_trusted(ttime))
		return false;
	slice = group_idle ? cfqd->cfq_group_idle : cfqd->cfq_slice_idle;
	return ttime->ttime_mean > slice;
}

void cfq_update_io_seektime(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct request *rq)
{
	u64 sdist = 0;
	u64 n_sec = blk_rq_sectors(rq);

	if (cfqq->last_request_pos) {
		if (cfqq->last_request_pos < blk_rq_pos(rq))
			sdist = blk_rq_pos(rq) - cfqq->last_request_pos;
		else
			sdist = cfqq->last_request_pos - blk_rq_pos(rq);
	}

	cfqq->seek_history <<= 1;
	if (blk_queue_flag(cfqd->queue, QF_NONROT))
		cfqq->seek_history |= (n_sec < CFQQ_SECT_THR_NONROT);
	else
		cfqq->seek_history |= (sdist > CFQQ_SEEK_THR);
}

void cfq_update_idle_window(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct cfq_io_cq *cic)
{
	int old_idle, enable_idle;

	/* Only synchronous queues that are not of the idle class idle. */
	if (!cfq_cfqq_sync(cfqq) || cfq_class_idle(cfqq))
		return;

	enable_idle = old_idle = cfq_cfqq_idle_window(cfqq);

	if (cfqq->queued[0] + cfqq->queued[1] >= 4)
		cfq_mark_cfqq_deep(cfqq);

	if (cfqq->next_rq && (cfqq->next_rq->cmd_flags & REQ_NOIDLE))
		enable_idle = 0;
	else if (!cic->icq.ioc->active_ref.read() || !cfqd->cfq_slice_idle ||
		 (!cfq_cfqq_deep(cfqq) && cfqq_seeky(cfqq)))
		enable_idle = 0;
	else if (cfq_ttime_trusted(&cic->ttime)) {
		if (cic->ttime.ttime_mean > cfqd->cfq_slice_idle)
			enable_idle = 0;
		else
			enable_idle = 1;
	}

	if (old_idle != enable_idle) {
		cfq_log_cfqq(cfqd, cfqq, "idle=%d", enable_idle);
		if (enable_idle)
			cfq_mark_cfqq_idle_window(cfqq);
		else
			cfq_clear_cfqq_idle_window(cfqq);
	}
}

void cfq_update_hw_tag(struct cfq_data *cfqd)
{
	struct cfq_queue *cfqq = cfqd->active_queue;

	if (cfqd->rq_in_driver > cfqd->hw_tag_est_depth)
		cfqd->hw_tag_est_depth = cfqd->rq_in_driver;

	if (cfqd->hw_tag == 1)
		return;

	if (cfqd->rq_queued <= CFQ_HW_QUEUE_MIN && cfqd->rq_in_driver <= CFQ_HW_QUEUE_MIN)
		return;

	/* A queue that cannot fill the device tells nothing about it. */
	if (cfqq && cfq_cfqq_idle_window(cfqq) &&
	    cfqq->dispatched + cfqq->queued[0] + cfqq->queued[1] < CFQ_HW_QUEUE_MIN &&
	    cfqd->rq_in_driver < CFQ_HW_QUEUE_MIN)
		return;

	if (cfqd->hw_tag_samples++ < CFQ_HW_SAMPLES)
		return;

	if (cfqd->hw_tag_est_depth >= CFQ_HW_QUEUE_MIN)
		cfqd->hw_tag = 1;
	else
		cfqd->hw_tag = 0;
}

bool cfq_should_idle(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	enum wl_class_t wl_class = cfqq_class(cfqq);
	struct cfq_rb_root *st = cfqq->service_tree;

	BUG_ON(!st);
	BUG_ON(!st->count);

	if (!cfqd->cfq_slice_idle)
		return false;

	if (wl_class == IDLE_WORKLOAD)
		return false;

	/* A device that queues commands (or may) gains nothing from idling
	 * unless it rotates. */
	if (cfq_cfqq_idle_window(cfqq) && !(blk_queue_flag(cfqd->queue, QF_NONROT) && cfqd->hw_tag))
		return true;

	/* The last synchronous queue of its tree idles while the tree's
	 * processes think briefly. */
	if (st->count == 1 && cfq_cfqq_sync(cfqq) && !cfq_io_thinktime_big(cfqd, &st->ttime, false))
		return true;
	cfq_log_cfqq(cfqd, cfqq, "Not idling. st->count:%d", st->count);
	return false;
}

void cfq_arm_slice_timer(struct cfq_data *cfqd)
{
	struct cfq_queue *cfqq = cfqd->active_queue;
	struct cfq_rb_root *st = cfqq->service_tree;
	struct cfq_io_cq *cic;
	u64 sl, group_idle = 0;
	u64 now = ktime_get_ns();

	/* A queuing non-rotational device is better kept busy. */
	if (blk_queue_flag(cfqd->queue, QF_NONROT) && cfqd->hw_tag)
		return;

	cfq_warn_on(!RB_EMPTY_ROOT(&cfqq->sort_list));
	cfq_warn_on(cfq_cfqq_slice_new(cfqq));

	if (!cfq_should_idle(cfqd, cfqq)) {
		if (cfqd->cfq_group_idle)
			group_idle = cfqd->cfq_group_idle;
		else
			return;
	}

	if (cfqq->dispatched)
		return;

	cic = cfqd->active_cic;
	if (!cic || !cic->icq.ioc->active_ref.read())
		return;

	/* Idling is pointless when the process thinks longer than the slice
	 * has left. */
	if (cfq_ttime_trusted(&cic->ttime) && cfqq->slice_end - now < cic->ttime.ttime_mean) {
		cfq_log_cfqq(cfqd, cfqq, "Not idling. think_time:%llu",
			     (unsigned long long)cic->ttime.ttime_mean);
		return;
	}

	/* A group idles only for its last queue, and only for processes
	 * that come back soon. */
	if (group_idle && (cfqq->cfqg->nr_cfqq > 1 || cfq_io_thinktime_big(cfqd, &st->ttime, true)))
		return;

	cfq_mark_cfqq_wait_request(cfqq);

	sl = group_idle ? group_idle : cfqd->cfq_slice_idle;

	hrtimer_start_range_ns(&cfqd->idle_slice_timer, ns_to_ktime(sl), 0, HRTIMER_MODE_REL);
	cfq_log_cfqq(cfqd, cfqq, "arm_idle: %llu group_idle: %d", (unsigned long long)sl,
		     group_idle ? 1 : 0);
}

bool cfq_should_wait_busy(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	u64 now = ktime_get_ns();

	if (!RB_EMPTY_ROOT(&cfqq->sort_list))
		return false;
	if (cfqq->cfqg->nr_cfqq > 1)
		return false;
	if (cfq_io_thinktime_big(cfqd, &cfqq->cfqg->ttime, true))
		return false;
	if (cfq_slice_used(cfqq))
		return true;

	/* The process will come back only after the slice is over. */
	if (cfqd->active_cic && cfq_ttime_trusted(&cfqd->active_cic->ttime) &&
	    cfqq->slice_end - now < cfqd->active_cic->ttime.ttime_mean)
		return true;

	/* Hardly any slice left. */
	if (cfqq->slice_end - now <= CFQ_TICK_NS)
		return true;

	return false;
}

enum hrtimer_restart cfq_idle_slice_timer(struct hrtimer *timer)
{
	struct cfq_data *cfqd = container_of(timer, struct cfq_data, idle_slice_timer);
	struct cfq_queue *cfqq;
	unsigned long flags;
	bool timed_out = true;

	cfq_log(cfqd, "idle timer fired");

	spin_lock_irqsave(cfqd->queue->queue_lock, flags);

	cfqq = cfqd->active_queue;
	if (cfqq) {
		timed_out = false;

		/* A request came in the meantime and must go. */
		if (cfq_cfqq_must_dispatch(cfqq))
			goto out_kick;

		if (cfq_slice_used(cfqq))
			goto expire;

		if (!cfqd->busy_queues)
			goto out_cont;

		if (!RB_EMPTY_ROOT(&cfqq->sort_list))
			goto out_kick;

		/* The idle did not pay off. */
		cfq_clear_cfqq_deep(cfqq);
	}
expire:
	cfq_slice_expired(cfqd, timed_out);
out_kick:
	cfq_schedule_dispatch(cfqd);
out_cont:
	spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
	return HRTIMER_NORESTART;
}

static bool cfq_rq_close(struct cfq_data *cfqd, struct request *rq)
{
	u64 pos = blk_rq_pos(rq);
	u64 last = cfqd->last_position;

	return (pos >= last ? pos - last : last - pos) <= CFQQ_CLOSE_THR;
}

/* The busy queue of the level whose next request is nearest the last
 * dispatched position, if it is close enough. */
static struct cfq_queue *cfqq_close(struct cfq_data *cfqd, struct cfq_queue *cur_cfqq)
{
	struct rb_root *root = &cfqd->prio_trees[cur_cfqq->org_ioprio];
	struct rb_node *parent, *node;
	struct cfq_queue *__cfqq;
	u64 sector = cfqd->last_position;

	if (RB_EMPTY_ROOT(root))
		return nullptr;

	__cfqq = cfq_prio_tree_search(cfqd, root, sector, &parent);
	if (__cfqq)
		return __cfqq;

	/* The search ended at the nearest node on one side: try it, then
	 * its neighbour on the other side of the position. */
	__cfqq = rb_entry(parent, struct cfq_queue, p_node);
	if (cfq_rq_close(cfqd, __cfqq->next_rq))
		return __cfqq;

	if (blk_rq_pos(__cfqq->next_rq) < sector)
		node = rb_next(&__cfqq->p_node);
	else
		node = rb_prev(&__cfqq->p_node);
	if (!node)
		return nullptr;

	__cfqq = rb_entry(node, struct cfq_queue, p_node);
	if (cfq_rq_close(cfqd, __cfqq->next_rq))
		return __cfqq;

	return nullptr;
}


struct cfq_queue *cfq_close_cooperator(struct cfq_data *cfqd, struct cfq_queue *cur_cfqq)
{
	struct cfq_queue *cfqq;

	if (cfq_class_idle(cur_cfqq))
		return nullptr;
	if (!cfq_cfqq_sync(cur_cfqq))
		return nullptr;
	if (cfqq_seeky(cur_cfqq))
		return nullptr;

	/* Nobody to cooperate with. */
	if (cur_cfqq->cfqg->nr_cfqq == 1)
		return nullptr;

	cfqq = cfqq_close(cfqd, cur_cfqq);
	if (!cfqq)
		return nullptr;

	if (cur_cfqq->cfqg != cfqq->cfqg)
		return nullptr;
	if (!cfq_cfqq_sync(cfqq))
		return nullptr;
	if (cfqq_seeky(cfqq))
		return nullptr;
	if (cfq_class_rt(cfqq) != cfq_class_rt(cur_cfqq))
		return nullptr;

	return cfqq;
}

/* References held by processes rather than by allocated requests. */
static int cfqq_process_refs(struct cfq_queue *cfqq)
{
	int process_refs, io_refs;

	io_refs = cfqq->allocated[0] + cfqq->allocated[1];
	process_refs = cfqq->ref - io_refs;
	BUG_ON(process_refs < 0);
	return process_refs;
}

void cfq_setup_merge(struct cfq_queue *cfqq, struct cfq_queue *new_cfqq)
{
	int process_refs, new_process_refs;
	struct cfq_queue *__cfqq;

	/* A queue with no process left will go away: not worth merging. */
	if (!cfqq_process_refs(new_cfqq))
		return;

	while ((__cfqq = new_cfqq->new_cfqq)) {
		if (__cfqq == cfqq)
			return;
		new_cfqq = __cfqq;
	}

	process_refs = cfqq_process_refs(cfqq);
	new_process_refs = cfqq_process_refs(new_cfqq);
	if (process_refs == 0 || new_process_refs == 0)
		return;

	/* Merge towards the queue with more processes: fewer move. */
	if (new_process_refs >= process_refs) {
		cfqq->new_cfqq = new_cfqq;
		new_cfqq->ref += process_refs;
	} else {
		new_cfqq->new_cfqq = cfqq;
		cfqq->ref += new_process_refs;
	}
}

struct cfq_queue *cfq_merge_cfqqs(struct cfq_data *cfqd, struct cfq_io_cq *cic,
				  struct cfq_queue *cfqq)
{
	cfq_log_cfqq(cfqd, cfqq, "merging with queue %p", cfqq->new_cfqq);
	cic->cfqq[1] = cfqq->new_cfqq;
	cfq_mark_cfqq_coop(cfqq->new_cfqq);
	cfq_put_queue(cfqq);
	return cic->cfqq[1];
}

struct cfq_queue *split_cfqq(struct cfq_io_cq *cic, struct cfq_queue *cfqq)
{
	cfq_log_cfqq(cfqq->cfqd, cfqq, "breaking apart cfqq");
	if (cfqq_process_refs(cfqq) == 1) {
		cfqq->pid = current->pid;
		cfq_clear_cfqq_coop(cfqq);
		cfq_clear_cfqq_split_coop(cfqq);
		return cfqq;
	}

	cic->cfqq[1] = nullptr;

	cfq_put_cooperator(cfqq);

	cfq_put_queue(cfqq);
	return nullptr;
}

void cfq_put_cooperator(struct cfq_queue *cfqq)
{
	struct cfq_queue *__cfqq, *next;

	/* Drop the references the merge set-up took along the chain. */
	__cfqq = cfqq->new_cfqq;
	while (__cfqq) {
		if (__cfqq == cfqq) {
			WARN(1, "cfqq->new_cfqq loop detected\n");
			break;
		}
		next = __cfqq->new_cfqq;
		cfq_put_queue(__cfqq);
		__cfqq = next;
	}
}

KOVRA_END_DECLS
