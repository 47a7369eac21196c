/* Host stand-ins for CFQ's slice arithmetic, service trees and idling: a
 * clock the test sets, the group share as the group code computes it,
 * trees whose first member is looked up plainly, a counted idle timer, a dispatch list that counts,
 * queue references counted down, and no notes or cgroups. */
#include <kovra/kernel.h>
#include <kovra/rbtree.h>
#include <kovra/sched.h>
#include <kovra/hrtimer.h>
#include "../../../block/cfq-iosched.h"
#include "cfq_slice_env.h"

u64 cfq_host_now;
int cfq_host_group_adds;
int cfq_host_timer_starts;
u64 cfq_host_timer_ns;
int cfq_host_dispatched;

namespace kovra {

ktime_t ktime_get(void)
{
	return (ktime_t)cfq_host_now;
}

void cfq_group_notify_queue_add(struct cfq_data *, struct cfq_group *cfqg)
{
	cfqg->nr_cfqq++;
	cfq_host_group_adds++;
}

void cfq_group_notify_queue_del(struct cfq_data *, struct cfq_group *cfqg)
{
	cfqg->nr_cfqq--;
}

/* Selection and expiry are not run on the host: what they call answers
 * plainly. */
int hrtimer_try_to_cancel(struct hrtimer *)
{
	return 0;
}

bool hrtimer_active(const struct hrtimer *)
{
	return false;
}

void put_io_context(struct io_context *) {}

bool cgroup_is_descendant(struct cgroup *, struct cgroup *)
{
	return true;
}

void cfq_group_served(struct cfq_data *, struct cfq_group *, struct cfq_queue *) {}
void cfq_choose_cfqg(struct cfq_data *) {}

void hrtimer_start_range_ns(struct hrtimer *, ktime_t tim, u64, enum hrtimer_mode)
{
	cfq_host_timer_starts++;
	cfq_host_timer_ns = (u64)tim;
}

void cfq_put_queue(struct cfq_queue *cfqq)
{
	cfqq->ref--;
}

/* Dispatch hands requests to a list the test reads, and takes them out of
 * the queue's own list; the queue's next request is the next on it. */

void elv_dispatch_sort(struct request_queue *, struct request *)
{
	cfq_host_dispatched++;
}

struct request *cfq_find_next_rq(struct cfq_data *, struct cfq_queue *cfqq, struct request *last)
{
	return last->queuelist.next != &cfqq->fifo ?
		       list_entry(last->queuelist.next, struct request, queuelist) :
		       nullptr;
}

void cfq_remove_request(struct request *rq)
{
	struct cfq_queue *cfqq = RQ_CFQQ(rq);

	list_del_init(&rq->queuelist);
	cfqq->cfqd->rq_queued--;
	cfqq->queued[rq_is_sync(rq)]--;
	if (list_empty(&cfqq->fifo))
		cfqq->sort_list = RB_ROOT;
}

void get_io_context(struct io_context *ioc)
{
	ioc->refcount.inc();
}

struct cfq_group *cfq_get_next_cfqg(struct cfq_data *cfqd)
{
	return cfqd->root_group && cfqd->root_group->nr_cfqq ? cfqd->root_group : nullptr;
}

bool kblockd_schedule_work(struct work_struct *)
{
	return true;
}

void __blk_run_queue(struct request_queue *) {}

/* The process a split queue is handed back to. */
static struct task_struct cfq_host_task;

struct task_struct *get_current(void)
{
	cfq_host_task.pid = 42;
	return &cfq_host_task;
}

void cfq_log_cfqq(struct cfq_data *, struct cfq_queue *, const char *, ...) {}
void cfq_log(struct cfq_data *, const char *, ...) {}

} // namespace kovra
