/* The multi-queue engine: tag sets and their pre-allocated request maps,
 * request queues with one software queue per CPU and one hardware context
 * per hardware queue, the bio entry points, hardware-queue runs that hand
 * requests to the driver's queue_rq, completion on a cache-near CPU,
 * requeueing, time-out scans over the busy tags, freezing, and the
 * re-mapping that follows CPU hot-plug. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blk-mq.h>
#include <kovra/bug.h>
#include <kovra/cache.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/elevator.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kexec.h>
#include <kovra/list_sort.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/timer.h>
#include <kovra/trace_block.h>
#include <kovra/wait.h>
#include "blk.h"
#include "blk-mq.h"

KOVRA_BEGIN_DECLS

DEFINE_MUTEX(all_q_mutex);
static LIST_HEAD(all_q_list);
/* The CPUs a hot-plug re-map maps against. */
static struct cpumask cpuhp_online_new;

#define queue_for_each_hw_ctx(q, hctx, i) \
	for ((i) = 0; (i) < (q)->nr_hw_queues && ((hctx) = (q)->queue_hw_ctx[i], true); (i)++)

#define hctx_for_each_ctx(hctx, ctx, i) \
	for ((i) = 0; (i) < (hctx)->nr_ctx && ((ctx) = (hctx)->ctxs[i], true); (i)++)

static void blk_mq_run_work_fn(struct work_struct *work);
static void blk_mq_delay_work_fn(struct work_struct *work);
static void blk_mq_requeue_work(struct work_struct *work);

static inline struct blk_mq_ctx *rq_ctx(const struct request *rq)
{
	return (struct blk_mq_ctx *)rq->mq_ctx;
}

/* Pending software queues. */

static bool blk_mq_hctx_has_pending(struct blk_mq_hw_ctx *hctx)
{
	return !list_empty_careful(&hctx->dispatch) || sbitmap_any_bit_set(&hctx->ctx_map);
}

void blk_mq_hctx_mark_pending(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx)
{
	if (!sbitmap_test_bit(&hctx->ctx_map, ctx->index_hw))
		sbitmap_set_bit(&hctx->ctx_map, ctx->index_hw);
}

static void blk_mq_hctx_clear_pending(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx)
{
	sbitmap_clear_bit(&hctx->ctx_map, ctx->index_hw);
}

/* Freezing. */

void blk_mq_freeze_queue_start(struct request_queue *q)
{
	blk_freeze_queue_start(q);
}
EXPORT_SYMBOL_GPL(blk_mq_freeze_queue_start);

void blk_mq_freeze_queue_wait(struct request_queue *q)
{
	wait_event(q->mq_freeze_wq, percpu_ref_is_zero(&q->q_usage_counter));
}

void blk_mq_freeze_queue(struct request_queue *q)
{
	blk_mq_freeze_queue_start(q);
	blk_mq_freeze_queue_wait(q);
}
EXPORT_SYMBOL_GPL(blk_mq_freeze_queue);

void blk_mq_unfreeze_queue(struct request_queue *q)
{
	blk_unfreeze_queue(q);
}
EXPORT_SYMBOL_GPL(blk_mq_unfreeze_queue);

void blk_mq_wake_waiters(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	queue_for_each_hw_ctx(q, hctx, i) {
		if (blk_mq_hw_queue_mapped(hctx))
			blk_mq_tag_wakeup_all(hctx->tags, true);
	}
	wake_up_all(&q->mq_freeze_wq);
}

bool blk_mq_can_queue(struct blk_mq_hw_ctx *hctx)
{
	return blk_mq_has_free_tags(hctx->tags);
}
EXPORT_SYMBOL(blk_mq_can_queue);

/* Allocation. */

static void blk_mq_rq_ctx_init(struct request_queue *q, struct blk_mq_ctx *ctx,
			       struct request *rq, unsigned int op, u64 op_flags)
{
	if (blk_queue_io_stat(q))
		op_flags |= REQ_IO_STAT;

	INIT_LIST_HEAD(&rq->queuelist);
	rq->q = q;
	rq->mq_ctx = ctx;
	rq->cmd_flags = (rq->cmd_flags & REQ_MQ_INFLIGHT) | ((u64)op << REQ_OP_SHIFT) | op_flags;
	rq->cpu = -1;
	INIT_HLIST_NODE(&rq->hash);
	RB_CLEAR_NODE(&rq->rb_node);
	rq->rq_disk = nullptr;
	rq->part = nullptr;
	rq->start_time = jiffies;
	rq->start_time_ns = sched_clock();
	rq->io_start_time_ns = 0;
	rq->nr_phys_segments = 0;
	rq->nr_integrity_segments = 0;
	rq->special = nullptr;
	rq->errors = 0;
	rq->cmd_type = 0;
	rq->cmd = rq->__cmd;
	rq->cmd_len = 0;
	rq->extra_len = 0;
	rq->sense_len = 0;
	rq->resid_len = 0;
	rq->sense = nullptr;
	INIT_LIST_HEAD(&rq->timeout_list);
	rq->timeout = 0;
	rq->end_io = nullptr;
	rq->end_io_data = nullptr;
	rq->next_rq = nullptr;
	rq->rl = nullptr;
	rq->bio = rq->biotail = nullptr;
	rq->__data_len = 0;
	rq->__sector = (u64)-1;

	ctx->rq_dispatched[rw_is_sync(op, op_flags)]++;
}

struct request *__blk_mq_alloc_request(struct blk_mq_alloc_data *data, unsigned int op,
				       u64 op_flags)
{
	struct request *rq;
	unsigned int tag;

	tag = blk_mq_get_tag(data);
	if (tag == BLK_MQ_TAG_FAIL)
		return nullptr;

	rq = data->hctx->tags->rqs[tag];
	if (data->hctx->flags & BLK_MQ_F_TAG_SHARED) {
		__blk_mq_tag_busy(data->hctx);
		rq->cmd_flags = REQ_MQ_INFLIGHT;
		data->hctx->nr_active.inc();
	}
	rq->tag = (int)tag;
	WARN_ON_ONCE(op >= 8);
	blk_mq_rq_ctx_init(data->q, data->ctx, rq, op, op_flags);
	return rq;
}

struct request *blk_mq_alloc_request(struct request_queue *q, int rw, unsigned int flags)
{
	struct blk_mq_alloc_data alloc_data;
	struct request *rq;
	int ret;

	ret = blk_queue_enter(q, flags & BLK_MQ_REQ_NOWAIT);
	if (ret)
		return (struct request *)ERR_PTR(ret);

	alloc_data.q = q;
	alloc_data.flags = flags;
	alloc_data.ctx = __blk_mq_get_ctx(q, (unsigned int)get_cpu());
	alloc_data.hctx = blk_mq_map_queue(q, (int)alloc_data.ctx->cpu);
	put_cpu();
	rq = __blk_mq_alloc_request(&alloc_data, (unsigned int)rw, 0);
	if (!rq) {
		blk_queue_exit(q);
		return (struct request *)ERR_PTR(-EWOULDBLOCK);
	}
	rq->__data_len = 0;
	rq->__sector = (u64)-1;
	rq->bio = rq->biotail = nullptr;
	return rq;
}
EXPORT_SYMBOL(blk_mq_alloc_request);

struct request *blk_mq_alloc_request_hctx(struct request_queue *q, int rw, unsigned int flags,
					  unsigned int hctx_idx)
{
	struct blk_mq_alloc_data alloc_data;
	struct blk_mq_hw_ctx *hctx;
	struct request *rq;
	int ret;

	/* The caller cannot be moved to the context's CPUs: no sleeping. */
	if (WARN_ON_ONCE(!(flags & BLK_MQ_REQ_NOWAIT)))
		return (struct request *)ERR_PTR(-EINVAL);
	if (hctx_idx >= q->nr_hw_queues)
		return (struct request *)ERR_PTR(-EIO);
	ret = blk_queue_enter(q, true);
	if (ret)
		return (struct request *)ERR_PTR(ret);

	hctx = q->queue_hw_ctx[hctx_idx];
	if (!blk_mq_hw_queue_mapped(hctx)) {
		blk_queue_exit(q);
		return (struct request *)ERR_PTR(-EXDEV);
	}
	alloc_data.q = q;
	alloc_data.flags = flags;
	alloc_data.hctx = hctx;
	alloc_data.ctx = __blk_mq_get_ctx(q, cpumask_first(hctx->cpumask));
	rq = __blk_mq_alloc_request(&alloc_data, (unsigned int)rw, 0);
	if (!rq) {
		blk_queue_exit(q);
		return (struct request *)ERR_PTR(-EWOULDBLOCK);
	}
	return rq;
}
EXPORT_SYMBOL_GPL(blk_mq_alloc_request_hctx);

/* Freeing and ending. */

static void __blk_mq_free_request(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx,
				  struct request *rq)
{
	const unsigned int tag = (unsigned int)rq->tag;
	struct request_queue *q = rq->q;

	if (rq->cmd_flags & REQ_MQ_INFLIGHT)
		hctx->nr_active.dec();
	rq->cmd_flags = 0;
	clear_bit(REQ_ATOM_STARTED, &rq->atomic_flags);
	blk_mq_put_tag(hctx, ctx, tag);
	blk_queue_exit(q);
}

void blk_mq_free_hctx_request(struct blk_mq_hw_ctx *hctx, struct request *rq)
{
	struct blk_mq_ctx *ctx = rq_ctx(rq);

	ctx->rq_completed[rq_is_sync(rq)]++;
	__blk_mq_free_request(hctx, ctx, rq);
}
EXPORT_SYMBOL_GPL(blk_mq_free_hctx_request);

void blk_mq_free_request(struct request *rq)
{
	blk_mq_free_hctx_request(blk_mq_map_queue(rq->q, (int)rq_ctx(rq)->cpu), rq);
}
EXPORT_SYMBOL_GPL(blk_mq_free_request);

void __blk_mq_end_request(struct request *rq, int error)
{
	blk_account_io_done(rq);
	if (rq->end_io) {
		rq->end_io(rq, error);
	} else {
		if (unlikely(rq->next_rq))
			blk_mq_free_request(rq->next_rq);
		blk_mq_free_request(rq);
	}
}
EXPORT_SYMBOL(__blk_mq_end_request);

void blk_mq_end_request(struct request *rq, int error)
{
	if (blk_update_bidi_request(rq, error, blk_rq_bytes(rq),
				    rq->next_rq ? blk_rq_bytes(rq->next_rq) : 0))
		BUG();
	__blk_mq_end_request(rq, error);
}
EXPORT_SYMBOL(blk_mq_end_request);

/* Completion. */

static void __blk_mq_complete_request_remote(void *data)
{
	struct request *rq = (struct request *)data;

	rq->q->softirq_done_fn(rq);
}

static void blk_mq_ipi_complete_request(struct request *rq)
{
	struct blk_mq_ctx *ctx = rq_ctx(rq);
	bool shared = false;
	int cpu;

	if (!blk_queue_flag(rq->q, QF_SAME_COMP)) {
		rq->q->softirq_done_fn(rq);
		return;
	}
	cpu = get_cpu();
	if (!blk_queue_flag(rq->q, QF_SAME_FORCE))
		shared = cpus_share_cache(cpu, (int)ctx->cpu);
	if (cpu != (int)ctx->cpu && !shared && cpu_online((int)ctx->cpu)) {
		rq->csd.func = __blk_mq_complete_request_remote;
		rq->csd.info = rq;
		rq->csd.flags = 0;
		smp_call_function_single_async((int)ctx->cpu, &rq->csd);
	} else {
		rq->q->softirq_done_fn(rq);
	}
	put_cpu();
}

static void __blk_mq_complete_request(struct request *rq)
{
	if (!rq->q->softirq_done_fn)
		blk_mq_end_request(rq, rq->errors);
	else
		blk_mq_ipi_complete_request(rq);
}

void blk_mq_complete_request(struct request *rq, int error)
{
	/* The time-out scan owns it. */
	if (test_and_set_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags))
		return;
	rq->errors = error;
	__blk_mq_complete_request(rq);
}
EXPORT_SYMBOL(blk_mq_complete_request);

bool blk_mq_request_started(struct request *rq)
{
	return test_bit(REQ_ATOM_STARTED, &rq->atomic_flags);
}
EXPORT_SYMBOL_GPL(blk_mq_request_started);

void blk_mq_start_request(struct request *rq)
{
	struct request_queue *q = rq->q;

	trace_block_rq_issue(q, rq);
	rq->resid_len = blk_rq_bytes(rq);
	if (unlikely(rq->next_rq))
		rq->next_rq->resid_len = blk_rq_bytes(rq->next_rq);

	blk_add_timer(rq);

	/* Started before a racing time-out scan may look at it. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!test_bit(REQ_ATOM_STARTED, &rq->atomic_flags))
		set_bit(REQ_ATOM_STARTED, &rq->atomic_flags);
	/* A requeue that raced with a time-out may have left it. */
	if (test_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags))
		clear_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags);

	if (q->dma_drain_size && blk_rq_bytes(rq))
		rq->nr_phys_segments++;
}
EXPORT_SYMBOL(blk_mq_start_request);

/* Requeueing. */

static void __blk_mq_requeue_request(struct request *rq)
{
	struct request_queue *q = rq->q;

	trace_block_rq_requeue(q, rq);
	if (test_and_clear_bit(REQ_ATOM_STARTED, &rq->atomic_flags)) {
		if (q->dma_drain_size && blk_rq_bytes(rq))
			rq->nr_phys_segments--;
	}
}

void blk_mq_clear_started(struct request *rq)
{
	__blk_mq_requeue_request(rq);
}

void blk_mq_requeue_request(struct request *rq)
{
	__blk_mq_requeue_request(rq);
	BUG_ON(!list_empty(&rq->queuelist));
	blk_mq_add_to_requeue_list(rq, true);
}
EXPORT_SYMBOL(blk_mq_requeue_request);

void blk_mq_add_to_requeue_list(struct request *rq, bool at_head)
{
	struct request_queue *q = rq->q;
	unsigned long flags;

	BUG_ON(rq->cmd_flags & REQ_SOFTBARRIER);

	spin_lock_irqsave(&q->requeue_lock, flags);
	if (at_head) {
		rq->cmd_flags |= REQ_SOFTBARRIER;
		list_add(&rq->queuelist, &q->requeue_list);
	} else {
		list_add_tail(&rq->queuelist, &q->requeue_list);
	}
	spin_unlock_irqrestore(&q->requeue_lock, flags);
}
EXPORT_SYMBOL(blk_mq_add_to_requeue_list);

static void blk_mq_requeue_work(struct work_struct *work)
{
	struct request_queue *q = container_of(work, struct request_queue, requeue_work.work);
	LIST_HEAD(rq_list);
	struct request *rq, *next;
	unsigned long flags;

	spin_lock_irqsave(&q->requeue_lock, flags);
	list_splice_init(&q->requeue_list, &rq_list);
	spin_unlock_irqrestore(&q->requeue_lock, flags);

	/* Requeued at the head: in front of everything queued, in the
	 * order they were requeued (the list holds them newest first). */
	list_for_each_entry_safe(rq, next, &rq_list, queuelist) {
		if (!(rq->cmd_flags & REQ_SOFTBARRIER))
			continue;
		rq->cmd_flags &= ~(u64)REQ_SOFTBARRIER;
		list_del_init(&rq->queuelist);
		blk_mq_insert_request(rq, true, false, false);
	}
	while (!list_empty(&rq_list)) {
		rq = list_entry(rq_list.next, struct request, queuelist);
		list_del_init(&rq->queuelist);
		blk_mq_insert_request(rq, false, false, false);
	}
	blk_mq_start_hw_queues(q);
}

void blk_mq_kick_requeue_list(struct request_queue *q)
{
	kblockd_schedule_delayed_work(&q->requeue_work, 0);
}
EXPORT_SYMBOL(blk_mq_kick_requeue_list);

void blk_mq_delay_kick_requeue_list(struct request_queue *q, unsigned long msecs)
{
	kblockd_schedule_delayed_work(&q->requeue_work, msecs_to_jiffies((unsigned int)msecs));
}
EXPORT_SYMBOL(blk_mq_delay_kick_requeue_list);

void blk_mq_cancel_requeue_work(struct request_queue *q)
{
	cancel_delayed_work_sync(&q->requeue_work);
}
EXPORT_SYMBOL_GPL(blk_mq_cancel_requeue_work);

void blk_mq_abort_requeue_list(struct request_queue *q)
{
	unsigned long flags;
	LIST_HEAD(rq_list);

	spin_lock_irqsave(&q->requeue_lock, flags);
	list_splice_init(&q->requeue_list, &rq_list);
	spin_unlock_irqrestore(&q->requeue_lock, flags);

	while (!list_empty(&rq_list)) {
		struct request *rq = list_first_entry(&rq_list, struct request, queuelist);

		list_del_init(&rq->queuelist);
		rq->errors = -EIO;
		blk_mq_end_request(rq, rq->errors);
	}
}
EXPORT_SYMBOL(blk_mq_abort_requeue_list);

struct request *blk_mq_tag_to_rq(struct blk_mq_tags *tags, unsigned int tag)
{
	if (tag < tags->nr_tags)
		return tags->rqs[tag];
	return nullptr;
}
EXPORT_SYMBOL(blk_mq_tag_to_rq);

/* Time-outs. */

struct blk_mq_timeout_data {
	unsigned long next;
	unsigned int next_set;
};

void blk_mq_rq_timed_out(struct request *rq, bool reserved)
{
	const struct blk_mq_ops *ops = rq->q->mq_ops;
	enum blk_eh_timer_return ret = BLK_EH_RESET_TIMER;

	/* Completed meanwhile. */
	if (!test_bit(REQ_ATOM_STARTED, &rq->atomic_flags))
		return;
	if (ops->timeout)
		ret = ops->timeout(rq, reserved);
	blk_rq_timeout_answer(rq, ret, __blk_mq_complete_request);
}

static void blk_mq_check_expired(struct blk_mq_hw_ctx *hctx, struct request *rq, void *priv,
				 bool reserved)
{
	struct blk_mq_timeout_data *data = (struct blk_mq_timeout_data *)priv;

	if (!test_bit(REQ_ATOM_STARTED, &rq->atomic_flags)) {
		/* It would never finish otherwise. */
		if (unlikely(blk_queue_dying(rq->q))) {
			rq->errors = -EIO;
			blk_mq_end_request(rq, rq->errors);
		}
		return;
	}
	if (time_after_eq(jiffies, rq->deadline)) {
		if (!test_and_set_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags))
			blk_mq_rq_timed_out(rq, reserved);
	} else if (!data->next_set || time_after(data->next, rq->deadline)) {
		data->next = rq->deadline;
		data->next_set = 1;
	}
}

void blk_mq_timeout_work(struct work_struct *work)
{
	struct request_queue *q = container_of(work, struct request_queue, timeout_work);
	struct blk_mq_timeout_data data = { 0, 0 };
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	/* Also while a freeze is starting: requests in flight hold it up. */
	if (!percpu_ref_tryget(&q->q_usage_counter))
		return;

	blk_mq_queue_tag_busy_iter(q, blk_mq_check_expired, &data);

	if (data.next_set) {
		data.next = blk_rq_timeout(round_jiffies_up(data.next));
		mod_timer(&q->timeout, data.next);
	} else {
		queue_for_each_hw_ctx(q, hctx, i) {
			/* Nothing outstanding: its share goes to the others. */
			if (blk_mq_hw_queue_mapped(hctx) && (hctx->flags & BLK_MQ_F_TAG_SHARED))
				__blk_mq_tag_idle(hctx);
		}
	}
	blk_queue_exit(q);
}

/* Runs. */

/* The CPU for the next asynchronous run: each CPU of the context takes
 * BLK_MQ_CPU_WORK_BATCH runs in a row. */
static int blk_mq_hctx_next_cpu(struct blk_mq_hw_ctx *hctx)
{
	if (hctx->queue->nr_hw_queues == 1)
		return WORK_CPU_UNBOUND;

	if (--hctx->next_cpu_batch <= 0) {
		unsigned int next_cpu = cpumask_next(hctx->next_cpu, hctx->cpumask);

		if (next_cpu >= (unsigned int)nr_cpu_ids)
			next_cpu = cpumask_first(hctx->cpumask);
		hctx->next_cpu = (int)next_cpu;
		hctx->next_cpu_batch = BLK_MQ_CPU_WORK_BATCH;
	}
	return hctx->next_cpu;
}

static void flush_busy_ctxs(struct blk_mq_hw_ctx *hctx, struct list_head *list)
{
	for (unsigned int i = 0; i < hctx->nr_ctx; i++) {
		struct blk_mq_ctx *ctx;

		if (!sbitmap_test_bit(&hctx->ctx_map, i))
			continue;
		sbitmap_clear_bit(&hctx->ctx_map, i);
		ctx = hctx->ctxs[i];
		spin_lock(&ctx->lock);
		list_splice_tail_init(&ctx->rq_list, list);
		spin_unlock(&ctx->lock);
	}
}

static unsigned int queued_to_index(unsigned int queued)
{
	if (!queued)
		return 0;
	return min((unsigned int)BLK_MQ_MAX_DISPATCH_ORDER - 1, (unsigned int)fls(queued));
}

void __blk_mq_run_hw_queue(struct blk_mq_hw_ctx *hctx)
{
	struct request_queue *q = hctx->queue;
	struct request *rq;
	LIST_HEAD(rq_list);
	LIST_HEAD(driver_list);
	struct list_head *dptr;
	unsigned int queued;

	if (unlikely(test_bit(BLK_MQ_S_STOPPED, &hctx->state)))
		return;

	WARN_ON(!cpumask_test_cpu(raw_smp_processor_id(), hctx->cpumask) &&
		cpu_online(hctx->next_cpu));

	hctx->run++;

	flush_busy_ctxs(hctx, &rq_list);

	/* Leftovers of an earlier run go first. */
	if (!list_empty_careful(&hctx->dispatch)) {
		spin_lock(&hctx->lock);
		if (!list_empty(&hctx->dispatch))
			list_splice_init(&hctx->dispatch, &rq_list);
		spin_unlock(&hctx->lock);
	}

	dptr = nullptr;
	queued = 0;
	while (!list_empty(&rq_list)) {
		struct blk_mq_queue_data bd;
		int ret;

		rq = list_first_entry(&rq_list, struct request, queuelist);
		list_del_init(&rq->queuelist);

		bd.rq = rq;
		bd.list = dptr;
		bd.last = list_empty(&rq_list);

		ret = q->mq_ops->queue_rq(hctx, &bd);
		switch (ret) {
		case BLK_MQ_RQ_QUEUE_OK:
			queued++;
			break;
		case BLK_MQ_RQ_QUEUE_BUSY:
			list_add(&rq->queuelist, &rq_list);
			__blk_mq_requeue_request(rq);
			break;
		default:
			printk(KERN_ERR "blk-mq: bad return on queue: %d\n", ret);
			[[fallthrough]];
		case BLK_MQ_RQ_QUEUE_ERROR:
			rq->errors = -EIO;
			blk_mq_end_request(rq, rq->errors);
			break;
		}
		if (ret == BLK_MQ_RQ_QUEUE_BUSY)
			break;

		/* More than one left: tell the driver others follow. */
		if (!dptr && rq_list.next != rq_list.prev)
			dptr = &driver_list;
	}

	hctx->dispatched[queued_to_index(queued)]++;

	/* The driver is busy: the rest waits on dispatch, in order, for the
	 * next run. */
	if (!list_empty(&rq_list)) {
		spin_lock(&hctx->lock);
		list_splice(&rq_list, &hctx->dispatch);
		spin_unlock(&hctx->lock);
		blk_mq_run_hw_queue(hctx, true);
	}
}

void blk_mq_run_hw_queue(struct blk_mq_hw_ctx *hctx, bool async)
{
	if (unlikely(test_bit(BLK_MQ_S_STOPPED, &hctx->state) || !blk_mq_hw_queue_mapped(hctx)))
		return;

	if (!async && !(hctx->flags & BLK_MQ_F_BLOCKING)) {
		int cpu = get_cpu();

		if (cpumask_test_cpu(cpu, hctx->cpumask)) {
			__blk_mq_run_hw_queue(hctx);
			put_cpu();
			return;
		}
		put_cpu();
	}
	kblockd_schedule_work_on(blk_mq_hctx_next_cpu(hctx), &hctx->run_work);
}
EXPORT_SYMBOL(blk_mq_run_hw_queue);

void blk_mq_run_hw_queues(struct request_queue *q, bool async)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	queue_for_each_hw_ctx(q, hctx, i) {
		if ((!blk_mq_hctx_has_pending(hctx) && list_empty_careful(&hctx->dispatch)) ||
		    test_bit(BLK_MQ_S_STOPPED, &hctx->state))
			continue;
		blk_mq_run_hw_queue(hctx, async);
	}
}
EXPORT_SYMBOL(blk_mq_run_hw_queues);

void blk_mq_stop_hw_queue(struct blk_mq_hw_ctx *hctx)
{
	cancel_work(&hctx->run_work);
	cancel_delayed_work(&hctx->delay_work);
	set_bit(BLK_MQ_S_STOPPED, &hctx->state);
}
EXPORT_SYMBOL(blk_mq_stop_hw_queue);

void blk_mq_stop_hw_queues(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	queue_for_each_hw_ctx(q, hctx, i)
		blk_mq_stop_hw_queue(hctx);
}
EXPORT_SYMBOL(blk_mq_stop_hw_queues);

void blk_mq_start_hw_queue(struct blk_mq_hw_ctx *hctx)
{
	clear_bit(BLK_MQ_S_STOPPED, &hctx->state);
	blk_mq_run_hw_queue(hctx, false);
}
EXPORT_SYMBOL(blk_mq_start_hw_queue);

void blk_mq_start_hw_queues(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	queue_for_each_hw_ctx(q, hctx, i)
		blk_mq_start_hw_queue(hctx);
}
EXPORT_SYMBOL(blk_mq_start_hw_queues);

void blk_mq_start_stopped_hw_queues(struct request_queue *q, bool async)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	queue_for_each_hw_ctx(q, hctx, i) {
		if (!test_bit(BLK_MQ_S_STOPPED, &hctx->state))
			continue;
		clear_bit(BLK_MQ_S_STOPPED, &hctx->state);
		blk_mq_run_hw_queue(hctx, async);
	}
}
EXPORT_SYMBOL(blk_mq_start_stopped_hw_queues);

static void blk_mq_run_work_fn(struct work_struct *work)
{
	struct blk_mq_hw_ctx *hctx = container_of(work, struct blk_mq_hw_ctx, run_work);

	__blk_mq_run_hw_queue(hctx);
}

static void blk_mq_delay_work_fn(struct work_struct *work)
{
	struct blk_mq_hw_ctx *hctx = container_of(work, struct blk_mq_hw_ctx, delay_work.work);

	if (test_and_clear_bit(BLK_MQ_S_STOPPED, &hctx->state))
		__blk_mq_run_hw_queue(hctx);
}

void blk_mq_delay_queue(struct blk_mq_hw_ctx *hctx, unsigned long msecs)
{
	if (unlikely(!blk_mq_hw_queue_mapped(hctx)))
		return;
	kblockd_schedule_delayed_work_on(blk_mq_hctx_next_cpu(hctx), &hctx->delay_work,
					 msecs_to_jiffies((unsigned int)msecs));
}
EXPORT_SYMBOL(blk_mq_delay_queue);

/* Insertion. */

static void __blk_mq_insert_req_list(struct blk_mq_hw_ctx *hctx, struct request *rq, bool at_head)
{
	struct blk_mq_ctx *ctx = rq_ctx(rq);

	trace_block_rq_insert(hctx->queue, rq);
	if (at_head)
		list_add(&rq->queuelist, &ctx->rq_list);
	else
		list_add_tail(&rq->queuelist, &ctx->rq_list);
}

static void __blk_mq_insert_request(struct blk_mq_hw_ctx *hctx, struct request *rq, bool at_head)
{
	__blk_mq_insert_req_list(hctx, rq, at_head);
	blk_mq_hctx_mark_pending(hctx, rq_ctx(rq));
}

void blk_mq_insert_request(struct request *rq, bool at_head, bool run_queue, bool async)
{
	struct blk_mq_ctx *ctx = rq_ctx(rq);
	struct request_queue *q = rq->q;
	struct blk_mq_hw_ctx *hctx = blk_mq_map_queue(q, (int)ctx->cpu);

	spin_lock(&ctx->lock);
	__blk_mq_insert_request(hctx, rq, at_head);
	spin_unlock(&ctx->lock);

	if (run_queue)
		blk_mq_run_hw_queue(hctx, async);
}
EXPORT_SYMBOL_GPL(blk_mq_insert_request);

void blk_mq_insert_requests(struct request_queue *q, struct blk_mq_ctx *ctx,
			    struct list_head *list, unsigned int depth, bool from_schedule)
{
	struct blk_mq_hw_ctx *hctx = blk_mq_map_queue(q, (int)ctx->cpu);

	trace_block_unplug(q, depth, !from_schedule);
	spin_lock(&ctx->lock);
	while (!list_empty(list)) {
		struct request *rq = list_first_entry(list, struct request, queuelist);

		BUG_ON(rq_ctx(rq) != ctx);
		list_del_init(&rq->queuelist);
		__blk_mq_insert_req_list(hctx, rq, false);
	}
	blk_mq_hctx_mark_pending(hctx, ctx);
	spin_unlock(&ctx->lock);

	blk_mq_run_hw_queue(hctx, from_schedule);
}

static int plug_ctx_cmp(void *priv, struct list_head *a, struct list_head *b)
{
	struct request *rqa = container_of(a, struct request, queuelist);
	struct request *rqb = container_of(b, struct request, queuelist);

	/* 0 for equal keys keeps the sort stable. */
	if (rqa->mq_ctx != rqb->mq_ctx)
		return rqa->mq_ctx > rqb->mq_ctx;
	return blk_rq_pos(rqa) > blk_rq_pos(rqb);
}

void blk_mq_flush_plug_list(struct blk_plug *plug, bool from_schedule)
{
	struct blk_mq_ctx *this_ctx = nullptr;
	struct request_queue *this_q = nullptr;
	unsigned int depth = 0;
	LIST_HEAD(ctx_list);
	LIST_HEAD(list);

	list_splice_init(&plug->mq_list, &list);
	list_sort(nullptr, &list, plug_ctx_cmp);

	while (!list_empty(&list)) {
		struct request *rq = list_entry(list.next, struct request, queuelist);

		list_del_init(&rq->queuelist);
		BUG_ON(!rq->q);
		if (rq->mq_ctx != this_ctx) {
			if (this_ctx)
				blk_mq_insert_requests(this_q, this_ctx, &ctx_list, depth, from_schedule);
			this_ctx = rq_ctx(rq);
			this_q = rq->q;
			depth = 0;
		}
		depth++;
		list_add_tail(&rq->queuelist, &ctx_list);
	}
	if (this_ctx)
		blk_mq_insert_requests(this_q, this_ctx, &ctx_list, depth, from_schedule);
}

/* Bio entry points. */

static void blk_mq_bio_to_request(struct request *rq, struct bio *bio)
{
	init_request_from_bio(rq, bio);
	blk_account_io_start(rq, true);
}

static inline bool hctx_allow_merges(struct blk_mq_hw_ctx *hctx)
{
	return (hctx->flags & BLK_MQ_F_SHOULD_MERGE) && !blk_queue_nomerges(hctx->queue);
}

/* Merges into one of the last 8 requests of the software queue, whose
 * lock is held; true when the bio went into one. */
static bool blk_mq_attempt_merge(struct request_queue *q, struct blk_mq_ctx *ctx, struct bio *bio)
{
	struct request *rq;
	int checked = 8;

	list_for_each_entry_reverse(rq, &ctx->rq_list, queuelist) {
		int el_ret;

		if (!checked--)
			break;
		if (!blk_rq_merge_ok(rq, bio))
			continue;
		el_ret = blk_try_merge(rq, bio);
		if (el_ret == ELEVATOR_BACK_MERGE) {
			if (bio_attempt_back_merge(q, rq, bio)) {
				ctx->rq_merged++;
				return true;
			}
			break;
		} else if (el_ret == ELEVATOR_FRONT_MERGE) {
			if (bio_attempt_front_merge(q, rq, bio)) {
				ctx->rq_merged++;
				return true;
			}
			break;
		}
	}
	return false;
}

/* Merges or queues on the software queue; true when the queue must be
 * run. */
static bool blk_mq_merge_queue_io(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx,
				  struct request *rq, struct bio *bio)
{
	if (!hctx_allow_merges(hctx) || !bio_mergeable(bio)) {
		blk_mq_bio_to_request(rq, bio);
		spin_lock(&ctx->lock);
insert_rq:
		__blk_mq_insert_request(hctx, rq, false);
		spin_unlock(&ctx->lock);
		return false;
	}

	struct request_queue *q = hctx->queue;

	spin_lock(&ctx->lock);
	if (!blk_mq_attempt_merge(q, ctx, bio)) {
		blk_mq_bio_to_request(rq, bio);
		goto insert_rq;
	}
	spin_unlock(&ctx->lock);
	/* The new request is not needed. */
	__blk_mq_free_request(hctx, ctx, rq);
	return true;
}

static struct request *blk_mq_map_request(struct request_queue *q, struct bio *bio,
					  struct blk_mq_alloc_data *data)
{
	struct blk_mq_hw_ctx *hctx;
	struct blk_mq_ctx *ctx;
	struct request *rq;
	unsigned int op = op_is_write(bio_op(bio)) ? REQ_OP_WRITE : REQ_OP_READ;
	u64 op_flags = 0;

	/* The submitter's own reference (generic_make_request) is held. */
	percpu_ref_get(&q->q_usage_counter);
	ctx = __blk_mq_get_ctx(q, (unsigned int)get_cpu());
	put_cpu();
	hctx = blk_mq_map_queue(q, (int)ctx->cpu);

	if (rw_is_sync(bio_op(bio), bio->bi_opf))
		op_flags |= REQ_SYNC;

	trace_block_getrq(q, bio, (int)op);
	data->q = q;
	data->flags = 0;
	data->ctx = ctx;
	data->hctx = hctx;
	rq = __blk_mq_alloc_request(data, op, op_flags);
	if (!rq) {
		blk_queue_exit(q);
		return nullptr;
	}
	data->hctx->queued++;
	return rq;
}

static inline blk_qc_t request_to_qc_t(struct blk_mq_hw_ctx *hctx, struct request *rq)
{
	return (hctx->queue_num << BLK_MQ_UNIQUE_TAG_BITS) | (unsigned int)rq->tag;
}

/* Issues straight to the driver; false when it must be queued instead. */
static int blk_mq_try_issue_directly(struct request *rq, blk_qc_t *cookie)
{
	struct request_queue *q = rq->q;
	struct blk_mq_queue_data bd = { rq, nullptr, true };
	struct blk_mq_hw_ctx *hctx = blk_mq_map_queue(q, (int)rq_ctx(rq)->cpu);
	blk_qc_t new_cookie = request_to_qc_t(hctx, rq);
	int ret;

	ret = q->mq_ops->queue_rq(hctx, &bd);
	if (ret == BLK_MQ_RQ_QUEUE_OK) {
		*cookie = new_cookie;
		return 0;
	}
	__blk_mq_requeue_request(rq);
	if (ret == BLK_MQ_RQ_QUEUE_ERROR) {
		*cookie = BLK_QC_T_NONE;
		rq->errors = -EIO;
		blk_mq_end_request(rq, rq->errors);
		return 0;
	}
	return -1;
}

/* Flush/FUA bios go to the flush machinery. */
static blk_qc_t blk_mq_flush_fua_rq(struct blk_mq_alloc_data *data, struct request *rq,
				    struct bio *bio, blk_qc_t cookie)
{
	blk_mq_bio_to_request(rq, bio);
	blk_insert_flush(rq);
	blk_mq_run_hw_queue(data->hctx, true);
	return cookie;
}

static blk_qc_t blk_mq_make_request(struct request_queue *q, struct bio *bio)
{
	const bool is_sync = rw_is_sync(bio_op(bio), bio->bi_opf);
	const bool is_flush_fua = bio->bi_opf & (REQ_PREFLUSH | REQ_FUA);
	struct blk_mq_alloc_data data;
	struct request *rq;
	unsigned int request_count = 0;
	struct blk_plug *plug;
	struct request *same_queue_rq = nullptr;
	blk_qc_t cookie;

	blk_queue_bounce(q, &bio);
	blk_queue_split(q, &bio, q->bio_split);
	/* After the split: tuples made for the whole bio would not follow
	 * its pieces' seeds. */
	if (bio_integrity_enabled(bio) && bio_integrity_prep(bio)) {
		bio->bi_error = -EIO;
		bio_endio(bio);
		return BLK_QC_T_NONE;
	}

	if (!is_flush_fua && !blk_queue_nomerges(q) &&
	    blk_attempt_plug_merge(q, bio, &request_count, &same_queue_rq))
		return BLK_QC_T_NONE;

	rq = blk_mq_map_request(q, bio, &data);
	if (unlikely(!rq))
		return BLK_QC_T_NONE;

	cookie = request_to_qc_t(data.hctx, rq);

	if (unlikely(is_flush_fua))
		return blk_mq_flush_fua_rq(&data, rq, bio, cookie);

	plug = current->plug;
	if (((plug && !blk_queue_nomerges(q)) || is_sync) &&
	    !(data.hctx->flags & BLK_MQ_F_DEFER_ISSUE)) {
		struct request *old_rq = nullptr;

		blk_mq_bio_to_request(rq, bio);

		/* The plug keeps at most one request of this queue: an
		 * earlier one is issued now. */
		if (plug) {
			if (same_queue_rq && !list_empty(&plug->mq_list)) {
				old_rq = same_queue_rq;
				list_del_init(&old_rq->queuelist);
			}
			list_add_tail(&rq->queuelist, &plug->mq_list);
		} else {
			old_rq = rq;
		}
		if (!old_rq)
			return cookie;
		if (test_bit(BLK_MQ_S_STOPPED, &data.hctx->state)) {
			blk_mq_insert_request(old_rq, false, true, true);
			return cookie;
		}
		if (!blk_mq_try_issue_directly(old_rq, &cookie))
			return cookie;
		blk_mq_insert_request(old_rq, false, true, true);
		return cookie;
	}

	if (!blk_mq_merge_queue_io(data.hctx, data.ctx, rq, bio))
		blk_mq_run_hw_queue(data.hctx, !is_sync);
	return cookie;
}

/* One hardware context: plug up to BLK_MAX_REQUEST_COUNT requests. */
#define BLK_MQ_PLUG_MAX 16

static blk_qc_t blk_sq_make_request(struct request_queue *q, struct bio *bio)
{
	const bool is_sync = rw_is_sync(bio_op(bio), bio->bi_opf);
	const bool is_flush_fua = bio->bi_opf & (REQ_PREFLUSH | REQ_FUA);
	struct blk_plug *plug;
	unsigned int request_count = 0;
	struct blk_mq_alloc_data data;
	struct request *rq;
	blk_qc_t cookie;

	blk_queue_bounce(q, &bio);
	blk_queue_split(q, &bio, q->bio_split);
	/* After the split: tuples made for the whole bio would not follow
	 * its pieces' seeds. */
	if (bio_integrity_enabled(bio) && bio_integrity_prep(bio)) {
		bio->bi_error = -EIO;
		bio_endio(bio);
		return BLK_QC_T_NONE;
	}

	if (!is_flush_fua && !blk_queue_nomerges(q)) {
		if (blk_attempt_plug_merge(q, bio, &request_count, nullptr))
			return BLK_QC_T_NONE;
	} else {
		request_count = blk_plug_queued_count(q);
	}

	rq = blk_mq_map_request(q, bio, &data);
	if (unlikely(!rq))
		return BLK_QC_T_NONE;

	cookie = request_to_qc_t(data.hctx, rq);

	if (unlikely(is_flush_fua))
		return blk_mq_flush_fua_rq(&data, rq, bio, cookie);

	plug = current->plug;
	if (plug) {
		blk_mq_bio_to_request(rq, bio);
		if (!request_count)
			trace_block_plug(q);
		if (request_count >= BLK_MQ_PLUG_MAX) {
			blk_flush_plug_list(plug, false);
			trace_block_plug(q);
		}
		list_add_tail(&rq->queuelist, &plug->mq_list);
		return cookie;
	}

	if (!blk_mq_merge_queue_io(data.hctx, data.ctx, rq, bio))
		blk_mq_run_hw_queue(data.hctx, !is_sync);
	return cookie;
}

bool blk_mq_poll(struct request_queue *q, blk_qc_t cookie)
{
	struct blk_mq_hw_ctx *hctx;
	struct blk_plug *plug;
	long state;

	if (!q->mq_ops || !q->mq_ops->poll || cookie == BLK_QC_T_NONE ||
	    !blk_queue_flag(q, QF_POLL))
		return false;

	hctx = q->queue_hw_ctx[cookie >> BLK_MQ_UNIQUE_TAG_BITS];
	hctx->poll_considered++;

	plug = current->plug;
	if (plug)
		blk_flush_plug_list(plug, false);

	state = current->state;
	while (!need_resched()) {
		int ret;

		hctx->poll_invoked++;
		ret = q->mq_ops->poll(hctx, cookie & BLK_MQ_UNIQUE_TAG_MASK);
		if (ret > 0) {
			hctx->poll_success++;
			set_current_state(TASK_RUNNING);
			return true;
		}
		if (signal_pending_state(state, current))
			set_current_state(TASK_RUNNING);
		if (current->state == TASK_RUNNING)
			return true;
		if (ret < 0)
			break;
		cpu_relax();
	}
	return false;
}

/* Request maps. */

static size_t order_to_size(unsigned int order)
{
	return (size_t)PAGE_SIZE << order;
}

static void blk_mq_free_rq_map(struct blk_mq_tag_set *set, struct blk_mq_tags *tags,
			       unsigned int hctx_idx)
{
	if (tags->rqs && set->ops->exit_request) {
		for (unsigned int i = 0; i < tags->nr_tags; i++) {
			if (!tags->rqs[i])
				continue;
			set->ops->exit_request(set->driver_data, tags->rqs[i], hctx_idx, i);
			tags->rqs[i] = nullptr;
		}
	}
	while (!list_empty(&tags->page_list)) {
		struct page *page = list_first_entry(&tags->page_list, struct page, lru);

		list_del_init(&page->lru);
		__free_pages(page, (unsigned int)page->private_);
	}
	kfree(tags->rqs);
	blk_mq_free_tags(tags);
}

static struct blk_mq_tags *blk_mq_init_rq_map(struct blk_mq_tag_set *set, unsigned int hctx_idx)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NOWARN | __GFP_NORETRY | __GFP_ZERO;
	struct blk_mq_tags *tags;
	unsigned int i, j, entries_per_page, max_order = 4;
	size_t rq_size, left;

	tags = blk_mq_init_tags(set->queue_depth, set->reserved_tags, set->numa_node,
				(int)BLK_MQ_FLAG_TO_ALLOC_POLICY(set->flags));
	if (!tags)
		return nullptr;

	tags->rqs = (struct request **)kzalloc_node(set->queue_depth * sizeof(struct request *), gfp,
						    set->numa_node);
	if (!tags->rqs) {
		blk_mq_free_tags(tags);
		return nullptr;
	}

	rq_size = round_up(sizeof(struct request) + set->cmd_size, (size_t)SMP_CACHE_BYTES);
	left = rq_size * set->queue_depth;

	for (i = 0; i < set->queue_depth;) {
		int this_order = (int)max_order;
		struct page *page;
		void *p;

		while (this_order && left < order_to_size((unsigned int)this_order - 1))
			this_order--;

		do {
			page = alloc_pages_node(set->numa_node == NUMA_NO_NODE ? numa_node_id()
									     : set->numa_node,
						gfp, (unsigned int)this_order);
			if (page)
				break;
			if (!this_order--)
				break;
			if (order_to_size((unsigned int)this_order) < rq_size)
				break;
		} while (true);

		if (!page)
			goto fail;

		page->private_ = (unsigned long)this_order;
		list_add_tail(&page->lru, &tags->page_list);

		p = page_address(page);
		entries_per_page = (unsigned int)(order_to_size((unsigned int)this_order) / rq_size);
		entries_per_page = min(entries_per_page, set->queue_depth - i);
		left -= entries_per_page * rq_size;
		for (j = 0; j < entries_per_page; j++) {
			tags->rqs[i] = (struct request *)p;
			if (set->ops->init_request) {
				if (set->ops->init_request(set->driver_data, tags->rqs[i], hctx_idx, i,
							   (unsigned int)set->numa_node)) {
					tags->rqs[i] = nullptr;
					goto fail;
				}
			}
			p = (char *)p + rq_size;
			i++;
		}
	}
	return tags;

fail:
	blk_mq_free_rq_map(set, tags, hctx_idx);
	return nullptr;
}

/* Hardware contexts. */

static void blk_mq_exit_hctx(struct request_queue *q, struct blk_mq_tag_set *set,
			     struct blk_mq_hw_ctx *hctx, unsigned int hctx_idx)
{
	unsigned int flush_start_tag = set->queue_depth;

	if (hctx->flags & BLK_MQ_F_TAG_SHARED)
		__blk_mq_tag_idle(hctx);
	if (set->ops->exit_request)
		set->ops->exit_request(set->driver_data, hctx->fq->flush_rq, hctx_idx,
				       flush_start_tag + hctx_idx);
	if (set->ops->exit_hctx)
		set->ops->exit_hctx(hctx, hctx_idx);
	(void)__cpuhp_state_remove_instance(CPUHP_BLK_MQ_DEAD, &hctx->cpuhp_dead, false);
	blk_free_flush_queue(hctx->fq);
	hctx->fq = nullptr;
	sbitmap_free(&hctx->ctx_map);
}

static void blk_mq_exit_hw_queues(struct request_queue *q, struct blk_mq_tag_set *set,
				  unsigned int nr_queue)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	queue_for_each_hw_ctx(q, hctx, i) {
		if (i == nr_queue)
			break;
		blk_mq_exit_hctx(q, set, hctx, i);
	}
}

/* A CPU went away: what its software queue held goes to the context it
 * maps to. */
static int blk_mq_hctx_notify_dead(unsigned int cpu, struct hlist_node *node)
{
	struct blk_mq_hw_ctx *hctx = hlist_entry(node, struct blk_mq_hw_ctx, cpuhp_dead);
	struct request_queue *q = hctx->queue;
	struct blk_mq_ctx *ctx;
	LIST_HEAD(tmp);

	/* Every context of every queue is called: only the one the CPU
	 * maps to takes its requests, whose tags are of its pool. */
	if (blk_mq_map_queue(q, (int)cpu) != hctx)
		return 0;

	ctx = __blk_mq_get_ctx(q, cpu);
	spin_lock(&ctx->lock);
	if (!list_empty(&ctx->rq_list)) {
		list_splice_init(&ctx->rq_list, &tmp);
		/* The re-map may have moved its slot to another CPU. */
		if (ctx->index_hw < hctx->nr_ctx && hctx->ctxs[ctx->index_hw] == ctx)
			blk_mq_hctx_clear_pending(hctx, ctx);
	}
	spin_unlock(&ctx->lock);

	if (list_empty(&tmp))
		return 0;

	spin_lock(&hctx->lock);
	list_splice_tail_init(&tmp, &hctx->dispatch);
	spin_unlock(&hctx->lock);

	blk_mq_run_hw_queue(hctx, true);
	return 0;
}

static int blk_mq_init_hctx(struct request_queue *q, struct blk_mq_tag_set *set,
			    struct blk_mq_hw_ctx *hctx, unsigned int hctx_idx)
{
	int node = (int)hctx->numa_node;
	unsigned int flush_start_tag = set->queue_depth;

	INIT_WORK(&hctx->run_work, blk_mq_run_work_fn);
	INIT_DELAYED_WORK(&hctx->delay_work, blk_mq_delay_work_fn);
	spin_lock_init(&hctx->lock);
	INIT_LIST_HEAD(&hctx->dispatch);
	hctx->queue = q;
	hctx->queue_num = hctx_idx;
	hctx->flags = set->flags & ~BLK_MQ_F_TAG_SHARED;

	(void)__cpuhp_state_add_instance(CPUHP_BLK_MQ_DEAD, &hctx->cpuhp_dead, false);

	hctx->tags = set->tags[hctx_idx];

	hctx->ctxs = (struct blk_mq_ctx **)kmalloc_node(nr_cpu_ids * sizeof(void *), GFP_KERNEL,
							node);
	if (!hctx->ctxs)
		goto unregister_cpu_notifier;

	if (sbitmap_init_node(&hctx->ctx_map, nr_cpu_ids, 3, GFP_KERNEL, node))
		goto free_ctxs;

	hctx->nr_ctx = 0;

	if (set->ops->init_hctx && set->ops->init_hctx(hctx, set->driver_data, hctx_idx))
		goto free_bitmap;

	hctx->fq = blk_alloc_flush_queue(q, (int)hctx->numa_node, (int)set->cmd_size);
	if (!hctx->fq)
		goto exit_hctx;

	if (set->ops->init_request &&
	    set->ops->init_request(set->driver_data, hctx->fq->flush_rq, hctx_idx,
				   flush_start_tag + hctx_idx, (unsigned int)node))
		goto free_fq;

	blk_mq_hctx_kobj_init(hctx);
	return 0;

free_fq:
	blk_free_flush_queue(hctx->fq);
	hctx->fq = nullptr;
exit_hctx:
	if (set->ops->exit_hctx)
		set->ops->exit_hctx(hctx, hctx_idx);
free_bitmap:
	sbitmap_free(&hctx->ctx_map);
free_ctxs:
	kfree(hctx->ctxs);
unregister_cpu_notifier:
	(void)__cpuhp_state_remove_instance(CPUHP_BLK_MQ_DEAD, &hctx->cpuhp_dead, false);
	return -1;
}

static void blk_mq_init_cpu_queues(struct request_queue *q, unsigned int nr_hw_queues)
{
	unsigned int i;

	for_each_possible_cpu(i) {
		struct blk_mq_ctx *ctx = per_cpu_ptr(q->queue_ctx, i);
		struct blk_mq_hw_ctx *hctx;

		memset(ctx, 0, sizeof(*ctx));
		ctx->cpu = i;
		spin_lock_init(&ctx->lock);
		INIT_LIST_HEAD(&ctx->rq_list);
		ctx->queue = q;

		if (!cpu_online((int)i))
			continue;
		hctx = blk_mq_map_queue(q, (int)i);
		if (nr_hw_queues > 1 && (int)hctx->numa_node == NUMA_NO_NODE)
			hctx->numa_node = (unsigned int)cpu_to_node((int)i);
	}
}

static void blk_mq_map_swqueue(struct request_queue *q, const struct cpumask *online_mask)
{
	struct blk_mq_tag_set *set = q->tag_set;
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	mutex_lock(&q->sysfs_lock);
	queue_for_each_hw_ctx(q, hctx, i) {
		cpumask_clear(hctx->cpumask);
		hctx->nr_ctx = 0;
	}

	for_each_possible_cpu(i) {
		struct blk_mq_ctx *ctx;

		if (!cpumask_test_cpu((int)i, online_mask))
			continue;
		ctx = per_cpu_ptr(q->queue_ctx, i);
		hctx = blk_mq_map_queue(q, (int)i);
		cpumask_set_cpu(i, hctx->cpumask);
		ctx->index_hw = hctx->nr_ctx;
		hctx->ctxs[hctx->nr_ctx++] = ctx;
	}
	mutex_unlock(&q->sysfs_lock);

	queue_for_each_hw_ctx(q, hctx, i) {
		/* Nobody maps here: no requests, never run. */
		if (!hctx->nr_ctx) {
			if (set->tags[i]) {
				blk_mq_free_rq_map(set, set->tags[i], i);
				set->tags[i] = nullptr;
			}
			hctx->tags = nullptr;
			continue;
		}

		if (!set->tags[i])
			set->tags[i] = blk_mq_init_rq_map(set, i);
		hctx->tags = set->tags[i];
		WARN_ON(!hctx->tags);

		sbitmap_resize(&hctx->ctx_map, hctx->nr_ctx);

		hctx->next_cpu = (int)cpumask_first(hctx->cpumask);
		hctx->next_cpu_batch = BLK_MQ_CPU_WORK_BATCH;
	}
}

static void queue_set_hctx_shared(struct request_queue *q, bool shared)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	queue_for_each_hw_ctx(q, hctx, i) {
		if (shared)
			hctx->flags |= BLK_MQ_F_TAG_SHARED;
		else
			hctx->flags &= ~(unsigned long)BLK_MQ_F_TAG_SHARED;
	}
}

static void blk_mq_update_tag_set_depth(struct blk_mq_tag_set *set, bool shared)
{
	struct request_queue *q;

	list_for_each_entry(q, &set->tag_list, tag_set_list) {
		blk_mq_freeze_queue(q);
		queue_set_hctx_shared(q, shared);
		blk_mq_unfreeze_queue(q);
	}
}

static void blk_mq_del_queue_tag_set(struct request_queue *q)
{
	struct blk_mq_tag_set *set = q->tag_set;

	mutex_lock(&set->tag_list_lock);
	list_del_init(&q->tag_set_list);
	if (list_is_singular(&set->tag_list)) {
		set->flags &= ~BLK_MQ_F_TAG_SHARED;
		blk_mq_update_tag_set_depth(set, false);
	}
	mutex_unlock(&set->tag_list_lock);
}

static void blk_mq_add_queue_tag_set(struct blk_mq_tag_set *set, struct request_queue *q)
{
	q->tag_set = set;

	mutex_lock(&set->tag_list_lock);
	if (!list_empty(&set->tag_list) && !(set->flags & BLK_MQ_F_TAG_SHARED)) {
		set->flags |= BLK_MQ_F_TAG_SHARED;
		blk_mq_update_tag_set_depth(set, true);
	}
	if (set->flags & BLK_MQ_F_TAG_SHARED)
		queue_set_hctx_shared(q, true);
	list_add_tail(&q->tag_set_list, &set->tag_list);
	mutex_unlock(&set->tag_list_lock);
}

void blk_mq_release(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;

	queue_for_each_hw_ctx(q, hctx, i) {
		if (!hctx)
			continue;
		kfree(hctx->ctxs);
		kfree(hctx);
	}
	q->mq_map = nullptr;
	kfree(q->queue_hw_ctx);
	q->queue_hw_ctx = nullptr;
	free_percpu(q->queue_ctx);
	q->queue_ctx = nullptr;
}

static void blk_mq_realloc_hw_ctxs(struct blk_mq_tag_set *set, struct request_queue *q)
{
	struct blk_mq_hw_ctx **hctxs = q->queue_hw_ctx;
	unsigned int i, j;

	blk_mq_sysfs_unregister(q);
	for (i = 0; i < set->nr_hw_queues; i++) {
		int node;

		if (hctxs[i])
			continue;

		node = blk_mq_hw_queue_to_node(q->mq_map, i);
		hctxs[i] = (struct blk_mq_hw_ctx *)kzalloc_node(sizeof(struct blk_mq_hw_ctx),
								GFP_KERNEL,
								node == NUMA_NO_NODE ? set->numa_node
										     : node);
		if (!hctxs[i])
			break;

		hctxs[i]->nr_active.set(0);
		hctxs[i]->numa_node = (unsigned int)(node == NUMA_NO_NODE ? set->numa_node : node);
		hctxs[i]->queue_num = i;

		if (blk_mq_init_hctx(q, set, hctxs[i], i)) {
			kfree(hctxs[i]);
			hctxs[i] = nullptr;
			break;
		}
	}
	for (j = i; j < q->nr_hw_queues; j++) {
		struct blk_mq_hw_ctx *hctx = hctxs[j];

		if (!hctx)
			continue;
		if (hctx->tags) {
			blk_mq_free_rq_map(set, hctx->tags, j);
			set->tags[j] = nullptr;
		}
		blk_mq_exit_hctx(q, set, hctx, j);
		kobject_put(&hctx->kobj);
		kfree(hctx->ctxs);
		kfree(hctx);
		hctxs[j] = nullptr;
	}
	q->nr_hw_queues = i;
	(void)blk_mq_sysfs_register(q);
}

struct request_queue *blk_mq_init_allocated_queue(struct blk_mq_tag_set *set,
						  struct request_queue *q)
{
	q->mq_ops = set->ops;

	q->queue_ctx = (struct blk_mq_ctx *)__alloc_percpu(sizeof(struct blk_mq_ctx),
							  __alignof__(struct blk_mq_ctx));
	if (!q->queue_ctx)
		goto err_exit;

	q->queue_hw_ctx = (struct blk_mq_hw_ctx **)kzalloc_node(nr_cpu_ids * sizeof(void *),
								GFP_KERNEL, set->numa_node);
	if (!q->queue_hw_ctx)
		goto err_percpu;

	q->mq_map = set->mq_map;

	blk_mq_realloc_hw_ctxs(set, q);
	if (!q->nr_hw_queues)
		goto err_hctxs;

	INIT_WORK(&q->timeout_work, blk_mq_timeout_work);
	blk_queue_rq_timeout(q, set->timeout ? set->timeout : 30 * HZ);

	q->nr_queues = nr_cpu_ids;
	q->queue_flags |= (1UL << QF_SAME_COMP) | (1UL << QF_STACKABLE) | (1UL << QF_IO_STAT) |
			  (1UL << QF_POLL);
	if (!(set->flags & BLK_MQ_F_SG_MERGE))
		q->queue_flags |= 1UL << QF_NO_SG_MERGE;

	q->sg_reserved_size = 2147483647;

	INIT_DELAYED_WORK(&q->requeue_work, blk_mq_requeue_work);
	INIT_LIST_HEAD(&q->requeue_list);
	spin_lock_init(&q->requeue_lock);

	if (q->nr_hw_queues > 1)
		blk_queue_make_request(q, blk_mq_make_request);
	else
		blk_queue_make_request(q, blk_sq_make_request);

	q->nr_requests = set->queue_depth;

	if (set->ops->complete)
		blk_queue_softirq_done(q, set->ops->complete);

	blk_mq_init_cpu_queues(q, set->nr_hw_queues);

	get_online_cpus();
	mutex_lock(&all_q_mutex);

	list_add_tail(&q->all_q_node, &all_q_list);
	blk_mq_add_queue_tag_set(set, q);
	blk_mq_map_swqueue(q, cpu_online_mask);

	mutex_unlock(&all_q_mutex);
	put_online_cpus();

	return q;

err_hctxs:
	kfree(q->queue_hw_ctx);
	q->queue_hw_ctx = nullptr;
err_percpu:
	free_percpu(q->queue_ctx);
	q->queue_ctx = nullptr;
err_exit:
	q->mq_ops = nullptr;
	return (struct request_queue *)ERR_PTR(-ENOMEM);
}
EXPORT_SYMBOL(blk_mq_init_allocated_queue);

struct request_queue *blk_mq_init_queue(struct blk_mq_tag_set *set)
{
	struct request_queue *uninit_q, *q;

	uninit_q = blk_alloc_queue_node(GFP_KERNEL, set->numa_node);
	if (!uninit_q)
		return (struct request_queue *)ERR_PTR(-ENOMEM);

	q = blk_mq_init_allocated_queue(set, uninit_q);
	if (IS_ERR(q))
		blk_cleanup_queue(uninit_q);
	return q;
}
EXPORT_SYMBOL(blk_mq_init_queue);

void blk_mq_free_queue(struct request_queue *q)
{
	struct blk_mq_tag_set *set = q->tag_set;

	mutex_lock(&all_q_mutex);
	list_del_init(&q->all_q_node);
	mutex_unlock(&all_q_mutex);

	blk_mq_del_queue_tag_set(q);

	blk_mq_exit_hw_queues(q, set, min(set->nr_hw_queues, q->nr_hw_queues));
}

/* Re-mapping after CPU hot-plug. */

static void blk_mq_queue_reinit(struct request_queue *q, const struct cpumask *online_mask)
{
	WARN_ON_ONCE(!q->mq_freeze_depth.read());

	blk_mq_sysfs_unregister(q);
	blk_mq_map_swqueue(q, online_mask);
	(void)blk_mq_sysfs_register(q);
}

static void blk_mq_queue_reinit_work(void)
{
	struct request_queue *q;

	mutex_lock(&all_q_mutex);
	/* Frozen all together: a queue may wait for another's requests. */
	list_for_each_entry(q, &all_q_list, all_q_node)
		blk_mq_freeze_queue_start(q);
	list_for_each_entry(q, &all_q_list, all_q_node) {
		blk_mq_freeze_queue_wait(q);
		/* Its time-outs would otherwise look at remapped contexts. */
		del_timer_sync(&q->timeout);
	}
	list_for_each_entry(q, &all_q_list, all_q_node)
		blk_mq_queue_reinit(q, &cpuhp_online_new);
	list_for_each_entry(q, &all_q_list, all_q_node)
		blk_mq_unfreeze_queue(q);
	mutex_unlock(&all_q_mutex);
}

static int blk_mq_queue_reinit_dead(unsigned int cpu)
{
	cpumask_copy(&cpuhp_online_new, cpu_online_mask);
	blk_mq_queue_reinit_work();
	return 0;
}

static int blk_mq_queue_reinit_prepare(unsigned int cpu)
{
	cpumask_copy(&cpuhp_online_new, cpu_online_mask);
	cpumask_set_cpu(cpu, &cpuhp_online_new);
	blk_mq_queue_reinit_work();
	return 0;
}

/* Tag sets. */

static int __blk_mq_alloc_rq_maps(struct blk_mq_tag_set *set)
{
	for (unsigned int i = 0; i < set->nr_hw_queues; i++) {
		set->tags[i] = blk_mq_init_rq_map(set, i);
		if (!set->tags[i])
			goto out_unwind;
	}
	return 0;

out_unwind:
	for (unsigned int i = set->nr_hw_queues; i-- > 0;) {
		if (set->tags[i]) {
			blk_mq_free_rq_map(set, set->tags[i], i);
			set->tags[i] = nullptr;
		}
	}
	return -ENOMEM;
}

/* Short of memory, the depth halves until the maps fit. */
static int blk_mq_alloc_rq_maps(struct blk_mq_tag_set *set)
{
	unsigned int depth = set->queue_depth;
	int err;

	do {
		err = __blk_mq_alloc_rq_maps(set);
		if (!err)
			break;
		set->queue_depth >>= 1;
		if (set->queue_depth < set->reserved_tags + BLK_MQ_TAG_MIN) {
			err = -ENOMEM;
			break;
		}
	} while (set->queue_depth);

	if (!set->queue_depth || err) {
		printk(KERN_ERR "blk-mq: failed to allocate request map\n");
		return -ENOMEM;
	}
	if (depth != set->queue_depth)
		printk(KERN_INFO "blk-mq: reduced tag depth (%u -> %u)\n", depth, set->queue_depth);
	return 0;
}

int blk_mq_alloc_tag_set(struct blk_mq_tag_set *set)
{
	int ret;

	if (!set->nr_hw_queues)
		return -EINVAL;
	if (!set->queue_depth)
		return -EINVAL;
	if (set->queue_depth < set->reserved_tags + BLK_MQ_TAG_MIN)
		return -EINVAL;
	if (!set->ops || !set->ops->queue_rq)
		return -EINVAL;

	if (set->queue_depth > BLK_MQ_MAX_DEPTH) {
		printk(KERN_INFO "blk-mq: reduced tag depth to %u\n", BLK_MQ_MAX_DEPTH);
		set->queue_depth = BLK_MQ_MAX_DEPTH;
	}

	/* A crash-dump kernel has little memory to spare. */
	if (is_kdump_kernel()) {
		set->nr_hw_queues = 1;
		set->queue_depth = min(64U, set->queue_depth);
	}
	if (set->nr_hw_queues > (unsigned int)nr_cpu_ids)
		set->nr_hw_queues = (unsigned int)nr_cpu_ids;

	set->tags = (struct blk_mq_tags **)kzalloc_node(nr_cpu_ids * sizeof(struct blk_mq_tags *),
							GFP_KERNEL, set->numa_node);
	if (!set->tags)
		return -ENOMEM;

	ret = -ENOMEM;
	set->mq_map = (unsigned int *)kzalloc_node(sizeof(*set->mq_map) * nr_cpu_ids, GFP_KERNEL,
						   set->numa_node);
	if (!set->mq_map)
		goto out_free_tags;

	if (set->ops->map_queues)
		ret = set->ops->map_queues(set);
	else
		ret = blk_mq_map_queues(set);
	if (ret)
		goto out_free_mq_map;

	ret = blk_mq_alloc_rq_maps(set);
	if (ret)
		goto out_free_mq_map;

	mutex_init(&set->tag_list_lock);
	INIT_LIST_HEAD(&set->tag_list);
	return 0;

out_free_mq_map:
	kfree(set->mq_map);
	set->mq_map = nullptr;
out_free_tags:
	kfree(set->tags);
	set->tags = nullptr;
	return ret;
}
EXPORT_SYMBOL(blk_mq_alloc_tag_set);

void blk_mq_free_tag_set(struct blk_mq_tag_set *set)
{
	for (unsigned int i = 0; i < (unsigned int)nr_cpu_ids; i++) {
		if (set->tags[i])
			blk_mq_free_rq_map(set, set->tags[i], i);
	}
	kfree(set->mq_map);
	set->mq_map = nullptr;
	kfree(set->tags);
	set->tags = nullptr;
}
EXPORT_SYMBOL(blk_mq_free_tag_set);

int blk_mq_update_nr_requests(struct request_queue *q, unsigned int nr)
{
	struct blk_mq_tag_set *set = q->tag_set;
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	int ret;

	if (!set || nr > set->queue_depth)
		return -EINVAL;

	ret = 0;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (!hctx->tags)
			continue;
		ret = blk_mq_tag_update_depth(hctx->tags, nr);
		if (ret)
			break;
	}
	if (!ret)
		q->nr_requests = nr;
	return ret;
}

void blk_mq_update_nr_hw_queues(struct blk_mq_tag_set *set, int nr_hw_queues)
{
	struct request_queue *q;

	if (nr_hw_queues > (int)nr_cpu_ids)
		nr_hw_queues = (int)nr_cpu_ids;
	if (nr_hw_queues < 1 || nr_hw_queues == (int)set->nr_hw_queues)
		return;

	list_for_each_entry(q, &set->tag_list, tag_set_list)
		blk_mq_freeze_queue(q);

	set->nr_hw_queues = (unsigned int)nr_hw_queues;
	list_for_each_entry(q, &set->tag_list, tag_set_list) {
		blk_mq_realloc_hw_ctxs(set, q);
		if (q->nr_hw_queues > 1)
			blk_queue_make_request(q, blk_mq_make_request);
		else
			blk_queue_make_request(q, blk_sq_make_request);
		blk_mq_queue_reinit(q, cpu_online_mask);
	}

	list_for_each_entry(q, &set->tag_list, tag_set_list)
		blk_mq_unfreeze_queue(q);
}
EXPORT_SYMBOL_GPL(blk_mq_update_nr_hw_queues);

void blk_mq_disable_hotplug(void)
{
	mutex_lock(&all_q_mutex);
}

void blk_mq_enable_hotplug(void)
{
	mutex_unlock(&all_q_mutex);
}

int __init blk_mq_init(void)
{
	(void)cpuhp_setup_state_multi(CPUHP_BLK_MQ_DEAD, "block/mq:dead", nullptr,
				      blk_mq_hctx_notify_dead);
	(void)cpuhp_setup_state_nocalls(CPUHP_BLK_MQ_PREPARE, "block/mq:prepare",
					blk_mq_queue_reinit_prepare, blk_mq_queue_reinit_dead);
	return 0;
}
subsys_initcall(blk_mq_init);

KOVRA_END_DECLS
