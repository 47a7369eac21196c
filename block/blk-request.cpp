/* Request-based queues and their requests: setting a queue up for a
 * driver's request_fn, the request lists that cap the requests in flight
 * per class with congestion marks and batching, allocation and freeing,
 * and the helpers drivers use to make and clone requests. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bio.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/genhd.h>
#include <kovra/init.h>
#include <kovra/iocontext.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/device.h>
#include <kovra/mempool.h>
#include <kovra/mm.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/wait.h>
#include <kovra/trace_block.h>
#include "blk.h"

KOVRA_BEGIN_DECLS

struct kmem_cache *request_cachep;

static void *alloc_request_struct(gfp_t gfp_mask, void *data)
{
	int nid = (int)(long)data;

	return kmem_cache_alloc_node(request_cachep, gfp_mask, nid);
}

void free_request_struct(void *element, void *data)
{
	kmem_cache_free(request_cachep, element);
}

int blk_init_rl(struct request_list *rl, struct request_queue *q, gfp_t gfp_mask)
{
	if (unlikely(rl->rq_pool))
		return 0;

	rl->q = q;
	rl->count[BLK_RW_SYNC] = rl->count[BLK_RW_ASYNC] = 0;
	rl->starved[BLK_RW_SYNC] = rl->starved[BLK_RW_ASYNC] = 0;
	init_waitqueue_head(&rl->wait[BLK_RW_SYNC]);
	init_waitqueue_head(&rl->wait[BLK_RW_ASYNC]);

	rl->rq_pool = mempool_create_node(BLKDEV_MIN_RQ, alloc_request_struct, free_request_struct,
					  (void *)(long)q->node, gfp_mask, q->node);
	if (!rl->rq_pool)
		return -ENOMEM;
	return 0;
}

void blk_exit_rl(struct request_list *rl)
{
	if (rl->rq_pool)
		mempool_destroy(rl->rq_pool);
	rl->rq_pool = nullptr;
}

static blk_qc_t blk_queue_bio_entry(struct request_queue *q, struct bio *bio)
{
	return blk_queue_bio(q, bio);
}

struct request_queue *blk_init_allocated_queue(struct request_queue *q, request_fn_proc *rfn,
					       spinlock_t *lock)
{
	if (!q)
		return nullptr;
	q->fq = blk_alloc_flush_queue(q, NUMA_NO_NODE, 0);
	if (!q->fq)
		return nullptr;
	if (blk_init_rl(&q->root_rl, q, GFP_KERNEL))
		goto fail_fq;

	INIT_WORK(&q->timeout_work, blk_timeout_work);
	q->request_fn = rfn;
	q->prep_rq_fn = nullptr;
	q->unprep_rq_fn = nullptr;
	q->queue_flags |= QUEUE_FLAG_DEFAULT;
	if (lock)
		q->queue_lock = lock;

	blk_queue_make_request(q, blk_queue_bio_entry);
	q->sg_reserved_size = INT_MAX;

	/* Serialises the scheduler's set-up against its sysfs files. */
	mutex_lock(&q->sysfs_lock);
	if (elevator_init(q, nullptr)) {
		mutex_unlock(&q->sysfs_lock);
		blk_exit_rl(&q->root_rl);
		goto fail_fq;
	}
	mutex_unlock(&q->sysfs_lock);
	return q;

fail_fq:
	blk_free_flush_queue(q->fq);
	q->fq = nullptr;
	return nullptr;
}
EXPORT_SYMBOL(blk_init_allocated_queue);

struct request_queue *blk_init_queue_node(request_fn_proc *rfn, spinlock_t *lock, int node_id)
{
	struct request_queue *uninit_q, *q;

	uninit_q = blk_alloc_queue_node(GFP_KERNEL, node_id);
	if (!uninit_q)
		return nullptr;
	q = blk_init_allocated_queue(uninit_q, rfn, lock);
	if (!q)
		blk_cleanup_queue(uninit_q);
	return q;
}
EXPORT_SYMBOL(blk_init_queue_node);

struct request_queue *blk_init_queue(request_fn_proc *rfn, spinlock_t *lock)
{
	return blk_init_queue_node(rfn, lock, NUMA_NO_NODE);
}
EXPORT_SYMBOL(blk_init_queue);

/* Batching: a task that had to wait may take a burst of requests. */

bool ioc_batching(struct request_queue *q, struct io_context *ioc)
{
	if (!ioc)
		return false;
	return ioc->nr_batch_requests == (int)q->nr_batching ||
	       (ioc->nr_batch_requests > 0 && time_before(jiffies, ioc->last_waited + BLK_BATCH_TIME));
}

void ioc_set_batching(struct request_queue *q, struct io_context *ioc)
{
	if (!ioc || ioc_batching(q, ioc))
		return;
	ioc->nr_batch_requests = (int)q->nr_batching;
	ioc->last_waited = jiffies;
}

static inline bool blk_rl_full(const struct request_list *rl, bool sync)
{
	return rl->flags & (1U << (sync ? RL_SYNC_FULL : RL_ASYNC_FULL));
}

static inline void blk_set_rl_full(struct request_list *rl, bool sync)
{
	rl->flags |= 1U << (sync ? RL_SYNC_FULL : RL_ASYNC_FULL);
}

static inline void blk_clear_rl_full(struct request_list *rl, bool sync)
{
	rl->flags &= ~(1U << (sync ? RL_SYNC_FULL : RL_ASYNC_FULL));
}

/* The list's congestion record: only the root group's exists yet. */
static inline struct bdi_writeback_congested *rl_congested(struct request_list *rl)
{
	return rl->q->backing_dev_info.wb.congested;
}

static void __freed_request(struct request_list *rl, int sync)
{
	struct request_queue *q = rl->q;

	if (rl->count[sync] < (int)q->nr_congestion_off)
		clear_wb_congested(rl_congested(rl), sync);
	if (rl->count[sync] + 1 <= (int)q->nr_requests) {
		if (waitqueue_active(&rl->wait[sync]))
			wake_up(&rl->wait[sync]);
		blk_clear_rl_full(rl, sync);
	}
}

void freed_request(struct request_list *rl, unsigned int op, unsigned int op_flags)
{
	struct request_queue *q = rl->q;
	int sync = rw_is_sync(op, op_flags);

	q->nr_rqs[sync]--;
	rl->count[sync]--;
	if (op_flags & REQ_ELVPRIV)
		q->nr_rqs_elvpriv--;

	__freed_request(rl, sync);
	if (unlikely(rl->starved[sync ^ 1]))
		__freed_request(rl, sync ^ 1);
}

int blk_update_nr_requests(struct request_queue *q, unsigned int nr)
{
	struct request_list *rl = &q->root_rl;
	int on_thresh, off_thresh;

	spin_lock_irq(q->queue_lock);
	q->nr_requests = nr;
	blk_queue_congestion_threshold(q);
	on_thresh = (int)q->nr_congestion_on;
	off_thresh = (int)q->nr_congestion_off;

	/* Only the root list exists until block control groups do. */
	for (int sync = BLK_RW_SYNC; sync >= BLK_RW_ASYNC; sync--) {
		if (rl->count[sync] >= on_thresh)
			set_wb_congested(rl_congested(rl), sync);
		else if (rl->count[sync] < off_thresh)
			clear_wb_congested(rl_congested(rl), sync);
	}
	for (int sync = BLK_RW_SYNC; sync >= BLK_RW_ASYNC; sync--) {
		if (rl->count[sync] >= (int)q->nr_requests) {
			blk_set_rl_full(rl, sync);
		} else {
			blk_clear_rl_full(rl, sync);
			wake_up(&rl->wait[sync]);
		}
	}
	spin_unlock_irq(q->queue_lock);
	return 0;
}

static struct request_list *blk_get_rl(struct request_queue *q, struct bio *bio)
{
	return &q->root_rl;
}

static struct io_context *rq_ioc(struct bio *bio)
{
	if (bio && bio->bi_ioc)
		return bio->bi_ioc;
	return current->io_context;
}

/* One attempt with the queue lock held: it comes back released on
 * success and held on failure (not checked). */
static struct request *__get_request(struct request_list *rl, unsigned int op,
				     unsigned int op_flags, struct bio *bio, gfp_t gfp_mask)
	__no_thread_safety_analysis
{
	struct request_queue *q = rl->q;
	struct request *rq;
	struct elevator_type *et = q->elevator->type;
	struct io_context *ioc = rq_ioc(bio);
	struct io_cq *icq = nullptr;
	const int is_sync = rw_is_sync(op, op_flags);
	int may_queue;

	if (unlikely(blk_queue_dying(q)))
		return (struct request *)ERR_PTR(-ENODEV);

	may_queue = elv_may_queue(q, op, op_flags);
	if (may_queue == ELV_MQUEUE_NO)
		goto rq_starved;

	if (rl->count[is_sync] + 1 >= (int)q->nr_congestion_on) {
		if (rl->count[is_sync] + 1 >= (int)q->nr_requests) {
			/* The one that fills the list may go on taking a
			 * batch; later ones wait unless batching. */
			if (!blk_rl_full(rl, is_sync)) {
				ioc_set_batching(q, ioc);
				blk_set_rl_full(rl, is_sync);
			} else if (may_queue != ELV_MQUEUE_MUST && !ioc_batching(q, ioc)) {
				return (struct request *)ERR_PTR(-ENOMEM);
			}
		}
		set_wb_congested(rl_congested(rl), is_sync);
	}

	/* Batching goes at most half over the limit. */
	if (rl->count[is_sync] >= (int)(3 * q->nr_requests / 2))
		return (struct request *)ERR_PTR(-ENOMEM);

	q->nr_rqs[is_sync]++;
	rl->count[is_sync]++;
	rl->starved[is_sync] = 0;

	/* Flush requests bypass the scheduler: their scheduler fields
	 * hold the flush sequence. */
	if (!(bio && (bio->bi_opf & (REQ_PREFLUSH | REQ_FUA))) && !blk_queue_bypass(q)) {
		op_flags |= REQ_ELVPRIV;
		q->nr_rqs_elvpriv++;
		if (et->icq_cache && ioc)
			icq = ioc_lookup_icq(ioc, q);
	}
	if (blk_queue_io_stat(q))
		op_flags |= REQ_IO_STAT;
	spin_unlock_irq(q->queue_lock);

	rq = (struct request *)mempool_alloc(rl->rq_pool, gfp_mask);
	if (!rq)
		goto fail_alloc;

	blk_rq_init(q, rq);
	rq->rl = rl;
	req_set_op_attrs(rq, op, op_flags | REQ_ALLOCED);

	if (op_flags & REQ_ELVPRIV) {
		if (unlikely(et->icq_cache && !icq)) {
			if (ioc)
				icq = ioc_create_icq(ioc, q, gfp_mask);
			if (!icq)
				goto fail_elvpriv;
		}
		rq->elv.icq = icq;
		if (unlikely(elv_set_request(q, rq, bio, gfp_mask)))
			goto fail_elvpriv;
		if (icq)
			get_io_context(icq->ioc);
	}
out:
	if (ioc_batching(q, ioc))
		ioc->nr_batch_requests--;
	trace_block_getrq(q, bio, (int)op);
	return rq;

fail_elvpriv:
	/* The request goes on without scheduler data: never stall I/O
	 * on it. */
	{
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

		if (__ratelimit(&rs))
			printk(KERN_WARNING
			       "%s: dev %s: request aux data allocation failed, iosched may be disturbed\n",
			       __func__, q->backing_dev_info.dev ? dev_name(q->backing_dev_info.dev) : "?");
	}
	rq->cmd_flags &= ~(u64)REQ_ELVPRIV;
	rq->elv.icq = nullptr;
	spin_lock_irq(q->queue_lock);
	q->nr_rqs_elvpriv--;
	spin_unlock_irq(q->queue_lock);
	goto out;

fail_alloc:
	spin_lock_irq(q->queue_lock);
	freed_request(rl, op, op_flags);
rq_starved:
	if (unlikely(rl->count[is_sync] == 0))
		rl->starved[is_sync] = 1;
	return (struct request *)ERR_PTR(-ENOMEM);
}

/* Released on success, held on failure, as __get_request (not checked). */
struct request *get_request(struct request_queue *q, unsigned int op, unsigned int op_flags,
			    struct bio *bio, gfp_t gfp_mask) __no_thread_safety_analysis
{
	const int is_sync = rw_is_sync(op, op_flags);
	struct request_list *rl = blk_get_rl(q, bio);
	struct request *rq;

	while (true) {
		DEFINE_WAIT(wait);

		rq = __get_request(rl, op, op_flags, bio, gfp_mask);
		if (!IS_ERR(rq))
			return rq;
		if (!gfpflags_allow_blocking(gfp_mask) || unlikely(blk_queue_dying(q)))
			return rq;

		/* Wait for a freed request; having waited, take a batch. */
		prepare_to_wait_exclusive(&rl->wait[is_sync], &wait, TASK_UNINTERRUPTIBLE);
		trace_block_sleeprq(q, bio, (int)op);
		spin_unlock_irq(q->queue_lock);
		io_schedule();
		ioc_set_batching(q, current->io_context);
		spin_lock_irq(q->queue_lock);
		finish_wait(&rl->wait[is_sync], &wait);
	}
}

/* get_request releases the lock on one path only: not checked. */
struct request *blk_get_request(struct request_queue *q, int rw, gfp_t gfp_mask)
	__no_thread_safety_analysis
{
	struct request *rq;

	BUG_ON(rw != 0 && rw != 1);
	WARN_ON_ONCE(irqs_disabled());
	if (!current->io_context)
		(void)create_task_io_context(current, gfp_mask, q->node);

	spin_lock_irq(q->queue_lock);
	rq = get_request(q, (unsigned int)rw, 0, nullptr, gfp_mask);
	if (IS_ERR(rq)) {
		spin_unlock_irq(q->queue_lock);
		return rq;
	}
	/* get_request released the lock. */
	rq->__data_len = 0;
	rq->__sector = (u64)-1;
	rq->bio = rq->biotail = nullptr;
	return rq;
}
EXPORT_SYMBOL(blk_get_request);

void __blk_put_request(struct request_queue *q, struct request *req)
{
	u64 req_flags = req->cmd_flags;

	if (unlikely(!q))
		return;

	blk_pm_put_request(req);
	elv_completed_request(q, req);
	WARN_ON(req->bio != nullptr);

	if (req_flags & REQ_ALLOCED) {
		unsigned int flags = (unsigned int)(req_flags & 0xFFFFFFFFU);
		unsigned int op = req_op(req);
		struct request_list *rl = req->rl;

		BUG_ON(!list_empty(&req->queuelist));
		BUG_ON(req_flags & REQ_HASHED);

		if (req_flags & REQ_ELVPRIV) {
			elv_put_request(q, req);
			if (req->elv.icq)
				put_io_context(req->elv.icq->ioc);
		}
		mempool_free(req, rl->rq_pool);
		freed_request(rl, op, flags);
	}
}
EXPORT_SYMBOL_GPL(__blk_put_request);

void blk_put_request(struct request *req)
{
	struct request_queue *q = req->q;
	unsigned long flags;

	spin_lock_irqsave(q->queue_lock, flags);
	__blk_put_request(q, req);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_put_request);

void blk_rq_init(struct request_queue *q, struct request *rq)
{
	memset(rq, 0, sizeof(*rq));
	INIT_LIST_HEAD(&rq->queuelist);
	INIT_LIST_HEAD(&rq->timeout_list);
	rq->cpu = -1;
	rq->q = q;
	rq->__sector = (u64)-1;
	INIT_HLIST_NODE(&rq->hash);
	RB_CLEAR_NODE(&rq->rb_node);
	rq->cmd = rq->__cmd;
	rq->cmd_len = BLK_MAX_CDB;
	rq->tag = -1;
	rq->start_time = jiffies;
	rq->start_time_ns = ktime_get_ns();
	rq->part = nullptr;
}
EXPORT_SYMBOL(blk_rq_init);

void blk_rq_set_block_pc(struct request *rq)
{
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	memset(rq->__cmd, 0, sizeof(rq->__cmd));
}
EXPORT_SYMBOL(blk_rq_set_block_pc);

void blk_rq_unprep_clone(struct request *rq)
{
	struct bio *bio;

	while ((bio = rq->bio) != nullptr) {
		rq->bio = bio->bi_next;
		bio_put(bio);
	}
}
EXPORT_SYMBOL_GPL(blk_rq_unprep_clone);

int blk_rq_prep_clone(struct request *rq, struct request *rq_src, struct bio_set *bs,
		      gfp_t gfp_mask, bio_clone_ctr_fn *bio_ctr, void *data)
{
	struct bio *bio, *bio_src;

	if (!bs)
		bs = fs_bio_set;

	__rq_for_each_bio(bio_src, rq_src) {
		bio = bio_clone_fast(bio_src, gfp_mask, bs);
		if (!bio)
			goto free_and_out;
		if (bio_ctr && bio_ctr(bio, bio_src, data)) {
			bio_put(bio);
			goto free_and_out;
		}
		if (rq->bio) {
			rq->biotail->bi_next = bio;
			rq->biotail = bio;
		} else {
			rq->bio = rq->biotail = bio;
		}
	}

	rq->cpu = rq_src->cpu;
	rq->cmd_flags |= ((u64)req_op(rq_src) << REQ_OP_SHIFT) | (rq_src->cmd_flags & REQ_CLONE_MASK) |
			 REQ_NOMERGE;
	rq->cmd_type = rq_src->cmd_type;
	rq->__sector = blk_rq_pos(rq_src);
	rq->__data_len = blk_rq_bytes(rq_src);
	rq->nr_phys_segments = rq_src->nr_phys_segments;
	rq->ioprio = rq_src->ioprio;
	rq->extra_len = rq_src->extra_len;
	return 0;

free_and_out:
	blk_rq_unprep_clone(rq);
	return -ENOMEM;
}
EXPORT_SYMBOL_GPL(blk_rq_prep_clone);

void blk_add_request_payload(struct request *rq, struct page *page, int offset, unsigned int len)
{
	struct bio *bio = rq->bio;

	bio->bi_io_vec->bv_page = page;
	bio->bi_io_vec->bv_offset = (unsigned int)offset;
	bio->bi_io_vec->bv_len = len;
	bio->bi_iter.bi_size = len;
	bio->bi_vcnt = 1;
	bio->bi_phys_segments = 1;

	rq->__data_len = rq->resid_len = len;
	rq->nr_phys_segments = 1;
}
EXPORT_SYMBOL_GPL(blk_add_request_payload);

unsigned int blk_rq_err_bytes(const struct request *rq)
{
	unsigned int ff = (unsigned int)(rq->cmd_flags & REQ_FAILFAST_MASK);
	unsigned int bytes = 0;
	struct bio *bio;

	if (!(rq->cmd_flags & REQ_MIXED_MERGE))
		return blk_rq_bytes(rq);

	/* The leading bios that share all of the request's fail-fast bits
	 * fail with it; the first that lacks one ends the run. */
	for (bio = rq->bio; bio; bio = bio->bi_next) {
		if ((bio->bi_opf & ff) != ff)
			break;
		bytes += bio->bi_iter.bi_size;
	}
	BUG_ON(blk_rq_bytes(rq) && !bytes);
	return bytes;
}
EXPORT_SYMBOL_GPL(blk_rq_err_bytes);

void init_request_from_bio(struct request *req, struct bio *bio)
{
	req->cmd_type = REQ_TYPE_FS;
	req->cmd_flags |= bio->bi_opf & (REQ_COMMON_MASK | REQ_NOMERGE);
	if (bio->bi_opf & REQ_RAHEAD)
		req->cmd_flags |= REQ_FAILFAST_MASK;
	req->errors = 0;
	req->__sector = bio->bi_iter.bi_sector;
	req->ioprio = bio->bi_ioprio;
	blk_rq_bio_prep(req->q, req, bio);
}

static int __init blk_request_init(void)
{
	request_cachep = kmem_cache_create("blkdev_requests", sizeof(struct request), 0,
					   SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
core_initcall(blk_request_init);

KOVRA_END_DECLS
