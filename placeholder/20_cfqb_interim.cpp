/* interim until cfqb lands: CFQ's service trees, slices, selection,
 * idling, dispatch and control-group policy, standing in until that half
 * of the scheduler is merged (the integrator deletes this file whole).
 * Queues become busy and idle with their groups but are never selected
 * nor dispatched, nothing idles and nothing cooperates; CFQ is therefore
 * only ever chosen by name in this state. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/blk-cgroup.h>
#include <kovra/ktime.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include "../block/cfq-iosched.h"

KOVRA_BEGIN_DECLS

/* Groups with their trees and counters, at the default weight. */
static struct blkg_policy_data *cfq_interim_pd_alloc(gfp_t gfp, int node)
{
	struct cfq_group *cfqg = (struct cfq_group *)kzalloc_node(sizeof(*cfqg), gfp, node);

	if (!cfqg)
		return nullptr;
	cfq_init_cfqg_base(cfqg, ktime_get_ns());
	if (blkg_stat_init(&cfqg->stats.time, gfp) || blkg_rwstat_init(&cfqg->stats.merged, gfp) ||
	    blkg_rwstat_init(&cfqg->stats.service_time, gfp) ||
	    blkg_rwstat_init(&cfqg->stats.wait_time, gfp) ||
	    blkg_rwstat_init(&cfqg->stats.queued, gfp)) {
		blkg_stat_exit(&cfqg->stats.time);
		blkg_rwstat_exit(&cfqg->stats.merged);
		blkg_rwstat_exit(&cfqg->stats.service_time);
		blkg_rwstat_exit(&cfqg->stats.wait_time);
		blkg_rwstat_exit(&cfqg->stats.queued);
		kfree(cfqg);
		return nullptr;
	}
	cfqg->weight = cfqg->leaf_weight = 100;
	return &cfqg->pd;
}

static void cfq_interim_pd_free(struct blkg_policy_data *pd)
{
	struct cfq_group *cfqg = pd_to_cfqg(pd);

	blkg_stat_exit(&cfqg->stats.time);
	blkg_rwstat_exit(&cfqg->stats.merged);
	blkg_rwstat_exit(&cfqg->stats.service_time);
	blkg_rwstat_exit(&cfqg->stats.wait_time);
	blkg_rwstat_exit(&cfqg->stats.queued);
	kfree(cfqg);
}

struct blkcg_policy blkcg_policy_cfq = {
	.pd_alloc_fn = cfq_interim_pd_alloc,
	.pd_free_fn = cfq_interim_pd_free,
};

void cfq_add_cfqq_rr(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	cfq_mark_cfqq_on_rr(cfqq);
	cfqd->busy_queues++;
	if (cfq_cfqq_sync(cfqq))
		cfqd->busy_sync_queues++;
	if (cfqq->cfqg)
		cfq_group_notify_queue_add(cfqd, cfqq->cfqg);
}

void cfq_del_cfqq_rr(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	cfq_clear_cfqq_on_rr(cfqq);
	if (cfqq->cfqg)
		cfq_group_notify_queue_del(cfqd, cfqq->cfqg);
	cfqd->busy_queues--;
	if (cfq_cfqq_sync(cfqq))
		cfqd->busy_sync_queues--;
}

void cfq_prio_tree_add(struct cfq_data *cfqd, struct cfq_queue *cfqq) {}

bool cfq_should_preempt(struct cfq_data *cfqd, struct cfq_queue *new_cfqq, struct request *rq)
{
	return false;
}

void cfq_preempt_queue(struct cfq_data *cfqd, struct cfq_queue *cfqq) {}
void cfq_update_io_thinktime(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct cfq_io_cq *cic) {}
void cfq_update_io_seektime(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct request *rq) {}
void cfq_update_idle_window(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct cfq_io_cq *cic) {}
void cfq_update_hw_tag(struct cfq_data *cfqd) {}

void cfq_set_prio_slice(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	u64 now = ktime_get_ns();

	cfqq->slice_start = now;
	cfqq->allocated_slice = cfqd->cfq_slice[cfq_cfqq_sync(cfqq)];
	cfqq->slice_end = now + cfqq->allocated_slice;
}

bool cfq_should_wait_busy(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	return false;
}

bool cfq_slice_used(struct cfq_queue *cfqq)
{
	if (cfq_cfqq_slice_new(cfqq))
		return false;
	return ktime_get_ns() >= cfqq->slice_end;
}

void __cfq_slice_expired(struct cfq_data *cfqd, struct cfq_queue *cfqq, bool timed_out)
{
	cfq_clear_cfqq_wait_request(cfqq);
	cfq_clear_cfqq_wait_busy(cfqq);
	if (cfq_cfqq_on_rr(cfqq) && RB_EMPTY_ROOT(&cfqq->sort_list))
		cfq_del_cfqq_rr(cfqd, cfqq);
	if (cfqq == cfqd->active_queue)
		cfqd->active_queue = nullptr;
}

void cfq_slice_expired(struct cfq_data *cfqd, bool timed_out)
{
	if (cfqd->active_queue)
		__cfq_slice_expired(cfqd, cfqd->active_queue, timed_out);
}

struct cfq_queue *cfq_close_cooperator(struct cfq_data *cfqd, struct cfq_queue *cur_cfqq)
{
	return nullptr;
}

void cfq_arm_slice_timer(struct cfq_data *cfqd) {}

void cfq_schedule_dispatch(struct cfq_data *cfqd)
{
	if (cfqd->busy_queues)
		kblockd_schedule_work(&cfqd->unplug_work);
}

struct cfq_queue *split_cfqq(struct cfq_io_cq *cic, struct cfq_queue *cfqq)
{
	return cfqq;
}

struct cfq_queue *cfq_merge_cfqqs(struct cfq_data *cfqd, struct cfq_io_cq *cic,
				  struct cfq_queue *cfqq)
{
	return cfqq;
}

void cfq_put_cooperator(struct cfq_queue *cfqq) {}

int cfq_dispatch_requests(struct request_queue *q, int force)
{
	return 0;
}

enum hrtimer_restart cfq_idle_slice_timer(struct hrtimer *timer)
{
	return HRTIMER_NORESTART;
}

void cfq_kick_queue(struct work_struct *work)
{
	struct cfq_data *cfqd = container_of(work, struct cfq_data, unplug_work);
	struct request_queue *q = cfqd->queue;

	spin_lock_irq(q->queue_lock);
	__blk_run_queue(q);
	spin_unlock_irq(q->queue_lock);
}

void choose_wl_class_and_type(struct cfq_data *cfqd, struct cfq_group *cfqg) {}

KOVRA_END_DECLS
