/* CFQ's per-process queues: each I/O context gets, per request queue, a
 * synchronous queue of its own and shares an asynchronous queue with the
 * processes of its group and priority.  A request allocation binds the
 * request to one of them, following priority and cgroup changes and the
 * merges and splits of cooperating queues. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/blk-cgroup.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/ioprio.h>
#include <kovra/ktime.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include "cfq-iosched.h"

KOVRA_BEGIN_DECLS

/* The CFQ data of the icq's queue, or null once the queue has another
 * scheduler. */
static struct cfq_data *cic_to_cfqd(struct cfq_io_cq *cic)
{
	struct elevator_queue *e = cic->icq.q->elevator;

	if (!e || e->type != &iosched_cfq)
		return nullptr;
	return (struct cfq_data *)e->elevator_data;
}

struct cfq_io_cq *cfq_cic_lookup(struct cfq_data *cfqd, struct io_context *ioc)
{
	if (!ioc)
		return nullptr;
	return icq_to_cic(ioc_lookup_icq(ioc, cfqd->queue));
}

struct cfq_group *cfq_lookup_cfqg(struct cfq_data *cfqd, struct blkcg *blkcg)
{
	struct blkcg_gq *blkg = blkcg ? blkg_lookup(blkcg, cfqd->queue) : nullptr;

	return blkg ? pd_to_cfqg(blkg_to_pd(blkg, &blkcg_policy_cfq)) : nullptr;
}

/* A task without an I/O priority of its own: its CPU niceness and
 * scheduling policy stand in. */
static int task_nice_ioprio(struct task_struct *task)
{
	return (task_nice(task) + 20) / 5;
}

static int task_nice_ioclass(struct task_struct *task)
{
	if (task->policy == SCHED_IDLE)
		return IOPRIO_CLASS_IDLE;
	if (task->policy == SCHED_FIFO || task->policy == SCHED_RR)
		return IOPRIO_CLASS_RT;
	return IOPRIO_CLASS_BE;
}

void cfq_init_cfqq(struct cfq_data *cfqd, struct cfq_queue *cfqq, int pid, bool is_sync)
{
	RB_CLEAR_NODE(&cfqq->rb_node);
	RB_CLEAR_NODE(&cfqq->p_node);
	cfqq->sort_list = RB_ROOT;
	INIT_LIST_HEAD(&cfqq->fifo);
	cfqq->ref = 0;
	cfqq->cfqd = cfqd;
	cfq_mark_cfqq_prio_changed(cfqq);
	if (is_sync) {
		/* The class is still unset here, never idle. */
		if (!cfq_class_idle(cfqq))
			cfq_mark_cfqq_idle_window(cfqq);
		cfq_mark_cfqq_sync(cfqq);
	}
	cfqq->pid = pid;
}

void cfq_link_cfqq_cfqg(struct cfq_queue *cfqq, struct cfq_group *cfqg)
{
	cfqq->cfqg = cfqg;
	if (cfqg)
		cfqg_get(cfqg);
}

void cfq_init_prio_data(struct cfq_queue *cfqq, struct cfq_io_cq *cic)
{
	struct task_struct *tsk = current;
	int ioprio_class;

	if (!cfq_cfqq_prio_changed(cfqq))
		return;

	ioprio_class = IOPRIO_PRIO_CLASS(cic->ioprio);
	switch (ioprio_class) {
	default:
		printk(KERN_ERR "cfq: bad prio %x\n", ioprio_class);
		[[fallthrough]];
	case IOPRIO_CLASS_NONE:
		cfqq->ioprio = (unsigned short)task_nice_ioprio(tsk);
		cfqq->ioprio_class = (unsigned short)task_nice_ioclass(tsk);
		break;
	case IOPRIO_CLASS_RT:
	case IOPRIO_CLASS_BE:
		cfqq->ioprio = (unsigned short)IOPRIO_PRIO_DATA(cic->ioprio);
		cfqq->ioprio_class = (unsigned short)ioprio_class;
		break;
	case IOPRIO_CLASS_IDLE:
		cfqq->ioprio_class = IOPRIO_CLASS_IDLE;
		cfqq->ioprio = 7;
		cfq_clear_cfqq_idle_window(cfqq);
		break;
	}
	cfqq->org_ioprio = cfqq->ioprio;
	cfqq->org_ioprio_class = cfqq->ioprio_class;
	cfq_clear_cfqq_prio_changed(cfqq);
}

/* The group's shared asynchronous slot of a class and level. */
static struct cfq_queue **cfq_async_queue_prio(struct cfq_group *cfqg, int ioprio_class,
					       int ioprio)
{
	switch (ioprio_class) {
	case IOPRIO_CLASS_RT:
		return &cfqg->async_cfqq[0][ioprio];
	case IOPRIO_CLASS_NONE:
		ioprio = IOPRIO_NORM;
		[[fallthrough]];
	case IOPRIO_CLASS_BE:
		return &cfqg->async_cfqq[1][ioprio];
	case IOPRIO_CLASS_IDLE:
		return &cfqg->async_idle_cfqq;
	default:
		BUG();
	}
}

struct cfq_queue *cfq_get_queue(struct cfq_data *cfqd, bool is_sync, struct cfq_io_cq *cic,
				struct bio *bio)
{
	int ioprio_class = IOPRIO_PRIO_CLASS(cic->ioprio);
	int ioprio = (int)IOPRIO_PRIO_DATA(cic->ioprio);
	struct cfq_queue **async_cfqq = nullptr;
	struct cfq_queue *cfqq;
	struct cfq_group *cfqg;

	rcu_read_lock();
	cfqg = cfq_lookup_cfqg(cfqd, bio ? bio_blkcg(bio) : task_blkcg(current));
	if (!cfqg) {
		cfqq = &cfqd->oom_cfqq;
		goto out;
	}

	if (!is_sync) {
		if (ioprio_class == IOPRIO_CLASS_NONE) {
			ioprio = task_nice_ioprio(current);
			ioprio_class = task_nice_ioclass(current);
		}
		BUG_ON((ioprio_class == IOPRIO_CLASS_RT || ioprio_class == IOPRIO_CLASS_BE) &&
		       (ioprio < 0 || ioprio >= CFQ_PRIO_LISTS));
		async_cfqq = cfq_async_queue_prio(cfqg, ioprio_class, ioprio);
		cfqq = *async_cfqq;
		if (cfqq)
			goto out;
	}

	/* Without sleeping: the queue lock is held. */
	cfqq = (struct cfq_queue *)kmem_cache_alloc_node(cfq_pool, GFP_NOWAIT | __GFP_ZERO,
							 cfqd->queue->node);
	if (!cfqq) {
		cfqq = &cfqd->oom_cfqq;
		goto out;
	}
	cfq_init_cfqq(cfqd, cfqq, current->pid, is_sync);
	cfq_init_prio_data(cfqq, cic);
	cfq_link_cfqq_cfqg(cfqq, cfqg);
	cfq_log_cfqq(cfqd, cfqq, "alloced");

	if (async_cfqq) {
		/* The group's slot keeps it. */
		cfqq->ref++;
		*async_cfqq = cfqq;
	}
out:
	cfqq->ref++;
	rcu_read_unlock();
	return cfqq;
}

void check_ioprio_changed(struct cfq_io_cq *cic, struct bio *bio)
{
	struct cfq_data *cfqd = cic_to_cfqd(cic);
	int ioprio = cic->icq.ioc->ioprio;
	struct cfq_queue *cfqq;

	if (unlikely(!cfqd) || likely(cic->ioprio == ioprio))
		return;

	/* Recorded first: the new asynchronous queue is the one of the new
	 * priority. */
	cic->ioprio = ioprio;
	cfqq = cic->cfqq[0];
	if (cfqq) {
		cfq_put_queue(cfqq);
		cic->cfqq[0] = cfq_get_queue(cfqd, false, cic, bio);
	}
	cfqq = cic->cfqq[1];
	if (cfqq)
		cfq_mark_cfqq_prio_changed(cfqq);
}

void check_blkcg_changed(struct cfq_io_cq *cic, struct bio *bio)
{
	struct cfq_data *cfqd = cic_to_cfqd(cic);
	struct blkcg *blkcg;
	u64 serial_nr;

	rcu_read_lock();
	blkcg = bio ? bio_blkcg(bio) : task_blkcg(current);
	serial_nr = blkcg ? blkcg->css.serial_nr : 0;
	rcu_read_unlock();

	if (unlikely(!cfqd) || likely(cic->blkcg_serial_nr == serial_nr))
		return;

	/* New queues are found in the new group as requests come. */
	for (int i = 0; i < 2; i++) {
		struct cfq_queue *cfqq = cic->cfqq[i];

		if (!cfqq)
			continue;
		cfq_log_cfqq(cfqd, cfqq, "changed cgroup");
		cic->cfqq[i] = nullptr;
		cfq_put_queue(cfqq);
	}
	cic->blkcg_serial_nr = serial_nr;
}

int cfq_set_request(struct request_queue *q, struct request *rq, struct bio *bio, gfp_t gfp_mask)
{
	struct cfq_data *cfqd = (struct cfq_data *)q->elevator->elevator_data;
	struct cfq_io_cq *cic = icq_to_cic(rq->elv.icq);
	const int rw = rq_data_dir(rq);
	const bool is_sync = rq_is_sync(rq);
	struct cfq_queue *cfqq;

	spin_lock_irq(q->queue_lock);

	check_ioprio_changed(cic, bio);
	check_blkcg_changed(cic, bio);
new_queue:
	cfqq = cic->cfqq[is_sync];
	if (!cfqq || cfqq == &cfqd->oom_cfqq) {
		if (cfqq)
			cfq_put_queue(cfqq);
		cfqq = cfq_get_queue(cfqd, is_sync, cic, bio);
		cic->cfqq[is_sync] = cfqq;
	} else {
		/* A shared queue that turned seeky is split again. */
		if (cfq_cfqq_coop(cfqq) && cfq_cfqq_split_coop(cfqq)) {
			cfqq = split_cfqq(cic, cfqq);
			if (!cfqq)
				goto new_queue;
		}
		/* A merge set up by queue selection happens now. */
		if (cfqq->new_cfqq)
			cfqq = cfq_merge_cfqqs(cfqd, cic, cfqq);
	}

	cfqq->allocated[rw]++;
	cfqq->ref++;
	if (cfqq->cfqg)
		cfqg_get(cfqq->cfqg);
	rq->elv.priv[0] = cfqq;
	rq->elv.priv[1] = cfqq->cfqg;
	spin_unlock_irq(q->queue_lock);
	return 0;
}

void cfq_put_request(struct request *rq)
{
	struct cfq_queue *cfqq = RQ_CFQQ(rq);
	struct cfq_group *cfqg = RQ_CFQG(rq);
	const int rw = rq_data_dir(rq);

	if (!cfqq)
		return;
	BUG_ON(!cfqq->allocated[rw]);
	cfqq->allocated[rw]--;
	if (cfqg)
		cfqg_put(cfqg);
	rq->elv.priv[0] = nullptr;
	rq->elv.priv[1] = nullptr;
	cfq_put_queue(cfqq);
}

void cfq_put_queue(struct cfq_queue *cfqq)
{
	struct cfq_data *cfqd = cfqq->cfqd;
	struct cfq_group *cfqg;

	BUG_ON(cfqq->ref <= 0);
	cfqq->ref--;
	if (cfqq->ref)
		return;

	cfq_log_cfqq(cfqd, cfqq, "put_queue");
	BUG_ON(rb_first(&cfqq->sort_list));
	BUG_ON(cfqq->allocated[0] + cfqq->allocated[1]);
	cfqg = cfqq->cfqg;

	if (unlikely(cfqd->active_queue == cfqq)) {
		__cfq_slice_expired(cfqd, cfqq, false);
		cfq_schedule_dispatch(cfqd);
	}
	BUG_ON(cfq_cfqq_on_rr(cfqq));
	kmem_cache_free(cfq_pool, cfqq);
	if (cfqg)
		cfqg_put(cfqg);
}

void cfq_exit_cfqq(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	if (unlikely(cfqq == cfqd->active_queue)) {
		__cfq_slice_expired(cfqd, cfqq, false);
		cfq_schedule_dispatch(cfqd);
	}
	cfq_put_cooperator(cfqq);
	cfq_put_queue(cfqq);
}

void cfq_init_icq(struct io_cq *icq)
{
	icq_to_cic(icq)->ttime.last_end_request = ktime_get_ns();
}

void cfq_exit_icq(struct io_cq *icq)
{
	struct cfq_io_cq *cic = icq_to_cic(icq);
	struct cfq_data *cfqd = cic_to_cfqd(cic);

	for (int i = 0; i < 2; i++) {
		if (!cic->cfqq[i])
			continue;
		if (cfqd)
			cfq_exit_cfqq(cfqd, cic->cfqq[i]);
		else
			cfq_put_queue(cic->cfqq[i]);
		cic->cfqq[i] = nullptr;
	}
}

int cfq_may_queue(struct request_queue *q, unsigned int op, unsigned int op_flags)
{
	struct cfq_data *cfqd = (struct cfq_data *)q->elevator->elevator_data;
	struct cfq_io_cq *cic = cfq_cic_lookup(cfqd, current->io_context);
	struct cfq_queue *cfqq;

	if (!cic)
		return ELV_MQUEUE_MAY;
	cfqq = cic->cfqq[op == REQ_OP_READ || (op_flags & REQ_SYNC) ? 1 : 0];
	if (!cfqq)
		return ELV_MQUEUE_MAY;

	cfq_init_prio_data(cfqq, cic);
	/* Metadata I/O is let through at a better priority for a moment. */
	if (op_flags & REQ_PRIO) {
		if (cfq_class_idle(cfqq))
			cfqq->ioprio_class = IOPRIO_CLASS_BE;
		if (cfqq->ioprio > IOPRIO_NORM)
			cfqq->ioprio = IOPRIO_NORM;
	} else {
		cfqq->ioprio_class = cfqq->org_ioprio_class;
		cfqq->ioprio = cfqq->org_ioprio;
	}

	/* The queue waits for this very request: let it past a full list. */
	if (cfq_cfqq_wait_request(cfqq) && !cfq_cfqq_must_alloc_slice(cfqq)) {
		cfq_mark_cfqq_must_alloc_slice(cfqq);
		return ELV_MQUEUE_MUST;
	}
	return ELV_MQUEUE_MAY;
}

KOVRA_END_DECLS
