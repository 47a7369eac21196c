/* CFQ, the completely fair queuing scheduler: its registration, the
 * tunables under the queue's "iosched" directory, the set-up and
 * tear-down of a queue's cfq_data (the tunables are cfq-tunables.cpp),
 * and the trace notes every CFQ file
 * writes.  The algorithms live in the other cfq-*.cpp files. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/blk-cgroup.h>
#include <kovra/blktrace_api.h>
#include <kovra/bug.h>
#include <kovra/cgroup.h>
#include <kovra/elevator.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/hrtimer.h>
#include <kovra/kernfs.h>
#include <kovra/init.h>
#include <kovra/kobject.h>
#include <kovra/ktime.h>
#include <kovra/module.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/workqueue.h>
#include <stdarg.h>
#include "cfq-iosched.h"

KOVRA_BEGIN_DECLS

struct kmem_cache *cfq_pool;

/* Trace notes.  The tracer drops them when no trace is attached. */

/* Longest cgroup path a note carries. */
#define CFQ_NOTE_PATH	128

static void cfqg_path(struct cfq_group *cfqg, char *buf, size_t len)
{
	struct blkcg_gq *blkg = cfqg ? pd_to_blkg(&cfqg->pd) : nullptr;

	buf[0] = '\0';
	/* Notes are written under the queue lock: only kernfs's spinlock may
	 * be taken here, never the cgroup mutex. */
	if (blkg && blkg->blkcg && blkg->blkcg->css.cgroup && blkg->blkcg->css.cgroup->kn &&
	    kernfs_path_from_node(blkg->blkcg->css.cgroup->kn, nullptr, buf, len) < 0)
		buf[0] = '\0';
}

static void cfq_vnote(struct cfq_data *cfqd, const char *prefix, const char *fmt, va_list ap)
{
	char msg[256];

	vsnprintf(msg, sizeof(msg), fmt, ap);
	blk_add_trace_msg(cfqd->queue, "%s%s", prefix, msg);
}

void cfq_log_cfqq(struct cfq_data *cfqd, struct cfq_queue *cfqq, const char *fmt, ...)
{
	char path[CFQ_NOTE_PATH], prefix[CFQ_NOTE_PATH + 32];
	va_list ap;

	cfqg_path(cfqq->cfqg, path, sizeof(path));
	snprintf(prefix, sizeof(prefix), "cfq%d%c%c %s ", cfqq->pid, cfq_cfqq_sync(cfqq) ? 'S' : 'A',
		 cfqq_type(cfqq) == SYNC_NOIDLE_WORKLOAD ? 'N' : ' ', path);
	va_start(ap, fmt);
	cfq_vnote(cfqd, prefix, fmt, ap);
	va_end(ap);
}

void cfq_log_cfqg(struct cfq_data *cfqd, struct cfq_group *cfqg, const char *fmt, ...)
{
	char path[CFQ_NOTE_PATH], prefix[CFQ_NOTE_PATH + 2];
	va_list ap;

	cfqg_path(cfqg, path, sizeof(path));
	snprintf(prefix, sizeof(prefix), "%s ", path);
	va_start(ap, fmt);
	cfq_vnote(cfqd, prefix, fmt, ap);
	va_end(ap);
}

void cfq_log(struct cfq_data *cfqd, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	cfq_vnote(cfqd, "cfq ", fmt, ap);
	va_end(ap);
}

int cfq_init_queue(struct request_queue *q, struct elevator_type *e)
{
	struct cfq_data *cfqd;
	struct elevator_queue *eq;
	int ret;

	eq = elevator_alloc(q, e);
	if (!eq)
		return -ENOMEM;
	cfqd = (struct cfq_data *)kzalloc_node(sizeof(*cfqd), GFP_KERNEL, q->node);
	if (!cfqd) {
		kobject_put(&eq->kobj);
		return -ENOMEM;
	}
	eq->elevator_data = cfqd;

	cfqd->queue = q;
	spin_lock_irq(q->queue_lock);
	q->elevator = eq;
	spin_unlock_irq(q->queue_lock);
	cfq_init_rb_root(&cfqd->grp_service_tree, ktime_get_ns());

	ret = blkcg_activate_policy(q, &blkcg_policy_cfq);
	if (ret) {
		spin_lock_irq(q->queue_lock);
		q->elevator = nullptr;
		spin_unlock_irq(q->queue_lock);
		kfree(cfqd);
		kobject_put(&eq->kobj);
		return ret;
	}
	cfqd->root_group = pd_to_cfqg(blkg_to_pd(q->root_blkg, &blkcg_policy_cfq));

	for (auto &root : cfqd->prio_trees)
		root = RB_ROOT;

	/* The fallback queue: permanent, never freed, in the root group but
	 * holding no reference on it. */
	cfq_init_cfqq(cfqd, &cfqd->oom_cfqq, 1, false);
	cfqd->oom_cfqq.ref++;
	spin_lock_irq(q->queue_lock);
	cfq_link_cfqq_cfqg(&cfqd->oom_cfqq, cfqd->root_group);
	if (cfqd->root_group)
		cfqg_put(cfqd->root_group);
	spin_unlock_irq(q->queue_lock);

	hrtimer_init(&cfqd->idle_slice_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	cfqd->idle_slice_timer.function = cfq_idle_slice_timer;
	INIT_WORK(&cfqd->unplug_work, cfq_kick_queue);

	cfq_init_tunables(cfqd, ktime_get_ns());
	return 0;
}

void cfq_registered_queue(struct request_queue *q)
{
	struct cfq_data *cfqd = (struct cfq_data *)q->elevator->elevator_data;

	/* Idling between one process's requests pays only on a seeking disk. */
	if (test_bit(QF_NONROT, &q->queue_flags))
		cfqd->cfq_slice_idle = 0;
}

static void cfq_shutdown_timer_wq(struct cfq_data *cfqd)
{
	hrtimer_cancel(&cfqd->idle_slice_timer);
	cancel_work_sync(&cfqd->unplug_work);
}

void cfq_exit_queue(struct elevator_queue *e)
{
	struct cfq_data *cfqd = (struct cfq_data *)e->elevator_data;
	struct request_queue *q = cfqd->queue;

	cfq_shutdown_timer_wq(cfqd);

	spin_lock_irq(q->queue_lock);
	if (cfqd->active_queue)
		__cfq_slice_expired(cfqd, cfqd->active_queue, false);
	spin_unlock_irq(q->queue_lock);

	cfq_shutdown_timer_wq(cfqd);
	blkcg_deactivate_policy(q, &blkcg_policy_cfq);
	kfree(cfqd);
}

struct elevator_type iosched_cfq = {
	.ops = {
		.elevator_merge_fn = cfq_merge,
		.elevator_merged_fn = cfq_merged_request,
		.elevator_merge_req_fn = cfq_merged_requests,
		.elevator_allow_bio_merge_fn = cfq_allow_bio_merge,
		.elevator_allow_rq_merge_fn = cfq_allow_rq_merge,
		.elevator_bio_merged_fn = cfq_bio_merged,
		.elevator_dispatch_fn = cfq_dispatch_requests,
		.elevator_add_req_fn = cfq_insert_request,
		.elevator_activate_req_fn = cfq_activate_request,
		.elevator_deactivate_req_fn = cfq_deactivate_request,
		.elevator_completed_req_fn = cfq_completed_request,
		.elevator_former_req_fn = elv_rb_former_request,
		.elevator_latter_req_fn = elv_rb_latter_request,
		.elevator_init_icq_fn = cfq_init_icq,
		.elevator_exit_icq_fn = cfq_exit_icq,
		.elevator_set_req_fn = cfq_set_request,
		.elevator_put_req_fn = cfq_put_request,
		.elevator_may_queue_fn = cfq_may_queue,
		.elevator_init_fn = cfq_init_queue,
		.elevator_exit_fn = cfq_exit_queue,
		.elevator_registered_fn = cfq_registered_queue,
	},
	.icq_size = sizeof(struct cfq_io_cq),
	.icq_align = 8,
	.elevator_attrs = cfq_attrs,
	.elevator_name = "cfq",
	.elevator_owner = nullptr,	/* built in */
};
static_assert(alignof(struct cfq_io_cq) <= 8);

static int __init cfq_init(void)
{
	int ret;

	ret = blkcg_policy_register(&blkcg_policy_cfq);
	if (ret)
		return ret;
	ret = -ENOMEM;
	cfq_pool = kmem_cache_create("cfq_queue", sizeof(struct cfq_queue), 8, 0, nullptr);
	if (!cfq_pool)
		goto err_pol_unreg;
	ret = elv_register(&iosched_cfq);
	if (ret)
		goto err_free_pool;
	return 0;

err_free_pool:
	kmem_cache_destroy(cfq_pool);
	cfq_pool = nullptr;
err_pol_unreg:
	blkcg_policy_unregister(&blkcg_policy_cfq);
	return ret;
}

static void __exit cfq_exit(void)
{
	blkcg_policy_unregister(&blkcg_policy_cfq);
	elv_unregister(&iosched_cfq);
	kmem_cache_destroy(cfq_pool);
}

/* After noop and deadline, at the same level. */
device_initcall_sync(cfq_init);
module_exit(cfq_exit);

KOVRA_END_DECLS
