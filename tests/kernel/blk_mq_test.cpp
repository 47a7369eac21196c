/* Self-tests of the multi-queue engine over testblk in mq mode: tag-set
 * parameters, direct issue, BUSY answers and the dispatch list, a bad
 * queue_rq answer, requeue order, nested freezing, shared tag sets, time-
 * outs, flush sequencing and the re-mapping after CPU hot-plug. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/bio.h>
#include <kovra/blk-mq.h>
#include <kovra/completion.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/delay.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include "kt_in_task.h"
#include "kt_bdev.h"
#include "../modules/testblk.h"
#include "../../block/blk-mq.h"

namespace {

/* A multi-queue disk and a block device for it made by hand: only what
 * submission reads. */
struct kt_mq_disk {
	struct testblk *tb;
	struct block_device bdev;
	struct inode inode;
};

struct testblk_config kt_mq_cfg(unsigned int nr_hw_queues)
{
	struct testblk_config cfg;

	memset(&cfg, 0, sizeof(cfg));
	cfg.capacity = 8192;
	cfg.logical_block_size = 512;
	cfg.minors = 1;
	cfg.fail_sector = -1;
	cfg.mq_mode = true;
	cfg.nr_hw_queues = nr_hw_queues;
	cfg.queue_depth = 64;
	return cfg;
}

struct kt_mq_disk *kt_mq_make(const struct testblk_config &cfg)
{
	struct kt_mq_disk *d = (struct kt_mq_disk *)kzalloc(sizeof(*d), GFP_KERNEL);

	if (!d)
		return nullptr;
	d->tb = testblk_create(&cfg);
	if (IS_ERR(d->tb)) {
		kfree(d);
		return nullptr;
	}
	kt_bdev_init(&d->bdev, &d->inode, d->tb->disk, cfg.capacity);
	return d;
}

void kt_mq_free(struct kt_mq_disk *d)
{
	testblk_destroy(d->tb);
	kfree(d);
}

struct kt_mq_wait {
	atomic_t left;
	int first_error;
	struct completion done;
};

void kt_mq_end_io(struct bio *bio)
{
	struct kt_mq_wait *w = (struct kt_mq_wait *)bio->bi_private;

	if (bio->bi_error && !w->first_error)
		w->first_error = bio->bi_error;
	bio_put(bio);
	if (w->left.dec_and_test())
		complete(&w->done);
}

void kt_mq_wait_init(struct kt_mq_wait *w, int n)
{
	w->left.set(n);
	w->first_error = 0;
	init_completion(&w->done);
}

void kt_mq_submit(struct kt_mq_disk *d, unsigned int op, unsigned int flags, u64 sector,
		  struct page *page, struct kt_mq_wait *w)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);

	bio->bi_bdev = &d->bdev;
	bio_set_op_attrs(bio, op, flags);
	bio->bi_iter.bi_sector = sector;
	if (page) {
		bio->bi_io_vec[0] = { page, PAGE_SIZE, 0 };
		bio->bi_vcnt = 1;
		bio->bi_iter.bi_size = PAGE_SIZE;
	}
	bio->bi_private = w;
	bio->bi_end_io = kt_mq_end_io;
	submit_bio(bio);
}

int kt_mq_rw(struct kt_mq_disk *d, unsigned int op, unsigned int flags, u64 sector,
	     struct page *page)
{
	struct kt_mq_wait w;

	kt_mq_wait_init(&w, 1);
	kt_mq_submit(d, op, flags, sector, page, &w);
	wait_for_completion(&w.done);
	return w.first_error;
}

/* Waits for the driver to have been asked for n requests. */
void kt_mq_wait_requests(struct testblk *tb, unsigned long n)
{
	while (__atomic_load_n(&tb->nr_requests, __ATOMIC_ACQUIRE) < n)
		msleep(1);
}

int kt_mq_noop_queue_rq(struct blk_mq_hw_ctx *hctx, const struct blk_mq_queue_data *bd)
{
	return BLK_MQ_RQ_QUEUE_OK;
}

} // namespace

/* Tag-set parameters: refused ones allocate nothing; a depth beyond the
 * maximum is cut to it; more queues than CPUs are cut to the CPUs. */
KT_TASK_TEST(blk_mq_tag_set_params)
{
	static const struct blk_mq_ops ops = { .queue_rq = kt_mq_noop_queue_rq };
	static const struct blk_mq_ops no_ops = {};
	static const struct {
		const struct blk_mq_ops *ops;
		unsigned int nr_hw_queues, depth, reserved;
		int ret;
		unsigned int want_depth;
	} cases[] = {
		{ &ops, 1, 20000, 0, 0, BLK_MQ_MAX_DEPTH },
		{ &ops, 1, 4, 4, -EINVAL, 4 },
		{ &ops, 0, 4, 0, -EINVAL, 4 },
		{ &ops, 1, 0, 0, -EINVAL, 0 },
		{ &no_ops, 1, 4, 0, -EINVAL, 4 },
		{ &ops, 64, 8, 2, 0, 8 },
	};

	for (const auto &c : cases) {
		struct blk_mq_tag_set set;

		memset(&set, 0, sizeof(set));
		set.ops = c.ops;
		set.nr_hw_queues = c.nr_hw_queues;
		set.queue_depth = c.depth;
		set.reserved_tags = c.reserved;
		set.numa_node = NUMA_NO_NODE;
		if (!KT_EXPECT_EQ(blk_mq_alloc_tag_set(&set), c.ret))
			continue;
		KT_EXPECT_EQ(set.queue_depth, c.want_depth);
		if (c.ret) {
			KT_EXPECT(!set.tags && !set.mq_map);
			continue;
		}
		KT_EXPECT(set.nr_hw_queues <= (unsigned int)nr_cpu_ids);
		KT_EXPECT(set.tags[0] && set.tags[0]->rqs[set.queue_depth - 1]);
		KT_EXPECT_EQ(set.tags[0]->nr_reserved_tags, c.reserved);
		blk_mq_free_tag_set(&set);
		KT_EXPECT(!set.tags && !set.mq_map);
	}
}

/* A synchronous read without a plug goes straight to queue_rq, alone:
 * no list, last.  What was written reads back. */
KT_TASK_TEST(blk_mq_direct_issue_last)
{
	struct kt_mq_disk *d = kt_mq_make(kt_mq_cfg(2));
	struct page *page = alloc_page(GFP_KERNEL);

	if (!d || !page) {
		KT_SKIP("no mq disk");
		goto out;
	}
	memset(page_address(page), 'm', PAGE_SIZE);
	KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_WRITE, REQ_SYNC, 16, page), 0);
	memset(page_address(page), 0, PAGE_SIZE);
	KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_READ, 0, 16, page), 0);
	KT_EXPECT_EQ(((char *)page_address(page))[100], 'm');
	if (KT_EXPECT_EQ(d->tb->nr_seen, 2U)) {
		KT_EXPECT(!d->tb->seen[1].write);
		KT_EXPECT(d->tb->seen[1].last);
		KT_EXPECT(!d->tb->seen[1].listed);
		KT_EXPECT_EQ(d->tb->seen[1].sector, 16ULL);
	}
	/* Never read: zeros. */
	KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_READ, 0, 64, page), 0);
	KT_EXPECT_EQ(((char *)page_address(page))[7], 0);
out:
	if (page)
		__free_page(page);
	if (d)
		kt_mq_free(d);
}

/* A BUSY answer in a run leaves the request and those behind it on the
 * context's dispatch list, in order; the next run sends them first. */
KT_TASK_TEST(blk_mq_busy_waits_on_dispatch)
{
	struct testblk_config cfg = kt_mq_cfg(1);
	struct kt_mq_disk *d;
	struct page *page = alloc_page(GFP_KERNEL);
	struct blk_mq_hw_ctx *hctx;
	struct kt_mq_wait w;
	struct request *rq;
	u64 order[3];
	int n = 0;

	cfg.busy_nth = 1;
	d = kt_mq_make(cfg);
	if (!d || !page) {
		KT_SKIP("no mq disk");
		goto out;
	}
	d->tb->busy_hold = true;
	hctx = d->tb->queue->queue_hw_ctx[0];

	/* Both in one run: queued while the context is stopped. */
	blk_mq_stop_hw_queues(d->tb->queue);
	kt_mq_wait_init(&w, 2);
	kt_mq_submit(d, REQ_OP_WRITE, 0, 8, page, &w);
	kt_mq_submit(d, REQ_OP_WRITE, 0, 200, page, &w);
	blk_mq_start_hw_queues(d->tb->queue);
	kt_mq_wait_requests(d->tb, 1);
	/* The driver stopped the context: nothing runs it until it starts
	 * again. */
	while (list_empty_careful(&hctx->dispatch))
		msleep(1);
	KT_EXPECT(test_bit(BLK_MQ_S_STOPPED, &hctx->state));

	spin_lock(&hctx->lock);
	list_for_each_entry(rq, &hctx->dispatch, queuelist) {
		if (n < 3)
			order[n] = blk_rq_pos(rq);
		n++;
	}
	spin_unlock(&hctx->lock);
	if (KT_EXPECT_EQ(n, 2)) {
		KT_EXPECT_EQ(order[0], 8ULL);
		KT_EXPECT_EQ(order[1], 200ULL);
	}
	KT_EXPECT_EQ(d->tb->nr_seen, 0U);

	blk_mq_start_stopped_hw_queues(d->tb->queue, false);
	wait_for_completion(&w.done);
	KT_EXPECT_EQ(w.first_error, 0);
	if (KT_EXPECT_EQ(d->tb->nr_seen, 2U)) {
		KT_EXPECT_EQ(d->tb->seen[0].sector, 8ULL);
		KT_EXPECT(!d->tb->seen[0].last);
		KT_EXPECT_EQ(d->tb->seen[1].sector, 200ULL);
		KT_EXPECT(d->tb->seen[1].last);
	}
	KT_EXPECT(hctx->dispatched[0] >= 1);
out:
	if (page)
		__free_page(page);
	if (d)
		kt_mq_free(d);
}

/* queue_rq answering neither OK, BUSY nor ERROR ends the request with
 * -EIO (and logs the value). */
KT_TASK_TEST(blk_mq_bad_queue_rq_answer)
{
	static const int answers[] = { 7, BLK_MQ_RQ_QUEUE_ERROR };
	struct kt_mq_disk *d = kt_mq_make(kt_mq_cfg(1));
	struct page *page = alloc_page(GFP_KERNEL);

	if (!d || !page) {
		KT_SKIP("no mq disk");
		goto out;
	}
	for (int answer : answers) {
		struct kt_mq_wait w;

		/* An asynchronous write goes through a run. */
		blk_mq_stop_hw_queues(d->tb->queue);
		kt_mq_wait_init(&w, 1);
		kt_mq_submit(d, REQ_OP_WRITE, 0, 32, page, &w);
		d->tb->answer_once = answer;
		blk_mq_start_hw_queues(d->tb->queue);
		wait_for_completion(&w.done);
		KT_EXPECT_EQ(w.first_error, -EIO);
	}
	/* The disk goes on serving. */
	KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_READ, 0, 32, page), 0);
	KT_EXPECT_EQ(d->tb->nr_seen, 1U);
out:
	if (page)
		__free_page(page);
	if (d)
		kt_mq_free(d);
}

namespace {

void kt_mq_end_rq(struct request *rq, int error)
{
	struct completion *done = (struct completion *)rq->end_io_data;

	blk_mq_free_request(rq);
	complete(done);
}

} // namespace

/* Requeueing r1 then r2 at the head and r3 at the tail of an empty
 * software queue, then kicking, hands them to the driver as r1, r2, r3. */
KT_TASK_TEST(blk_mq_requeue_order)
{
	struct kt_mq_disk *d = kt_mq_make(kt_mq_cfg(1));
	struct request *rqs[3] = {};
	struct completion done[3];
	struct request_queue *q;

	if (!d) {
		KT_SKIP("no mq disk");
		return;
	}
	q = d->tb->queue;
	/* All three on one software queue. */
	get_cpu();
	for (int i = 0; i < 3; i++) {
		rqs[i] = blk_mq_alloc_request(q, REQ_OP_READ, BLK_MQ_REQ_NOWAIT);
		if (!KT_EXPECT(!IS_ERR(rqs[i]))) {
			rqs[i] = nullptr;
			continue;
		}
		init_completion(&done[i]);
		rqs[i]->cmd_type = REQ_TYPE_DRV_PRIV;
		rqs[i]->__sector = 100 * (u64)(i + 1);
		rqs[i]->end_io = kt_mq_end_rq;
		rqs[i]->end_io_data = &done[i];
	}
	put_cpu();
	if (rqs[0] && rqs[1] && rqs[2]) {
		blk_mq_requeue_request(rqs[0]);
		blk_mq_requeue_request(rqs[1]);
		blk_mq_add_to_requeue_list(rqs[2], false);
		blk_mq_kick_requeue_list(q);
		for (int i = 0; i < 3; i++)
			wait_for_completion(&done[i]);
		if (KT_EXPECT_EQ(d->tb->nr_seen, 3U)) {
			for (int i = 0; i < 3; i++)
				KT_EXPECT_EQ(d->tb->seen[i].sector, 100 * (u64)(i + 1));
		}
	} else {
		for (auto *rq : rqs) {
			if (rq)
				blk_mq_free_request(rq);
		}
	}
	kt_mq_free(d);
}

/* Freezes nest: frozen twice and thawed once, the queue stays frozen. */
KT_TASK_TEST(blk_mq_freeze_nesting)
{
	struct kt_mq_disk *d = kt_mq_make(kt_mq_cfg(1));
	struct request_queue *q;

	if (!d) {
		KT_SKIP("no mq disk");
		return;
	}
	q = d->tb->queue;
	blk_mq_freeze_queue(q);
	blk_mq_freeze_queue(q);
	blk_mq_unfreeze_queue(q);
	KT_EXPECT_EQ(q->mq_freeze_depth.read(), 1);
	KT_EXPECT_EQ(blk_queue_enter(q, true), -EBUSY);
	KT_EXPECT(IS_ERR(blk_mq_alloc_request(q, REQ_OP_READ, BLK_MQ_REQ_NOWAIT)));
	blk_mq_unfreeze_queue(q);
	KT_EXPECT_EQ(q->mq_freeze_depth.read(), 0);
	if (KT_EXPECT_EQ(blk_queue_enter(q, true), 0))
		blk_queue_exit(q);
	kt_mq_free(d);
}

/* A second queue on a tag set marks every context of both shared; when
 * it goes, the first is unshared again.  Allocation of a shared context
 * counts it active and its request in flight. */
KT_TASK_TEST(blk_mq_shared_tag_set)
{
	struct kt_mq_disk *a = kt_mq_make(kt_mq_cfg(1)), *b = nullptr;
	struct testblk_config cfg = kt_mq_cfg(1);
	struct blk_mq_hw_ctx *ha, *hb;
	struct request *rq;

	if (!a) {
		KT_SKIP("no mq disk");
		return;
	}
	ha = a->tb->queue->queue_hw_ctx[0];
	KT_EXPECT(!(ha->flags & BLK_MQ_F_TAG_SHARED));
	cfg.share_with = a->tb;
	b = kt_mq_make(cfg);
	if (!KT_EXPECT(b != nullptr)) {
		kt_mq_free(a);
		return;
	}
	hb = b->tb->queue->queue_hw_ctx[0];
	KT_EXPECT(a->tb->set == b->tb->set);
	KT_EXPECT(ha->flags & BLK_MQ_F_TAG_SHARED);
	KT_EXPECT(hb->flags & BLK_MQ_F_TAG_SHARED);
	KT_EXPECT(ha->tags == hb->tags);

	rq = blk_mq_alloc_request(b->tb->queue, REQ_OP_READ, BLK_MQ_REQ_NOWAIT);
	if (KT_EXPECT(!IS_ERR(rq))) {
		KT_EXPECT(test_bit(BLK_MQ_S_TAG_ACTIVE, &hb->state));
		KT_EXPECT_EQ(hb->tags->active_queues.read(), 1);
		KT_EXPECT_EQ(hb->nr_active.read(), 1);
		blk_mq_free_request(rq);
		KT_EXPECT_EQ(hb->nr_active.read(), 0);
	}
	kt_mq_free(b);
	KT_EXPECT(!(ha->flags & BLK_MQ_F_TAG_SHARED));
	/* Torn down, b's context left the active count. */
	KT_EXPECT_EQ(ha->tags->active_queues.read(), 0);
	kt_mq_free(a);
}

/* A request the device loses times out once: "handled" ends it with the
 * handler's error, "reset timer" lets the late completion count. */
KT_TASK_TEST(blk_mq_timeout_answers)
{
	static const struct {
		int answer;
		int error;
		char want;
	} cases[] = {
		{ BLK_EH_HANDLED, -ETIMEDOUT, 0 },
		{ BLK_EH_RESET_TIMER, 0, 't' },
	};
	struct page *page;

	/* The one-CPU harness takes a task asleep for a second as stuck. */
	if (num_online_cpus() < 2) {
		KT_SKIP("needs two CPUs");
		return;
	}
	page = alloc_page(GFP_KERNEL);
	if (!page) {
		KT_SKIP("no memory");
		return;
	}
	for (const auto &c : cases) {
		struct testblk_config cfg = kt_mq_cfg(1);
		struct kt_mq_disk *d;

		cfg.timeout = 2 * HZ;
		cfg.timeout_nth = 1;
		cfg.timeout_answer = c.answer;
		d = kt_mq_make(cfg);
		if (!d) {
			KT_SKIP("no mq disk");
			break;
		}
		memset(page_address(page), 't', PAGE_SIZE);
		KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_WRITE, REQ_SYNC, 8, page), c.error);
		KT_EXPECT_EQ(d->tb->nr_timeouts, 1UL);
		memset(page_address(page), 0, PAGE_SIZE);
		KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_READ, 0, 8, page), 0);
		KT_EXPECT_EQ(((char *)page_address(page))[10], c.want);
		KT_EXPECT_EQ(d->tb->nr_timeouts, 1UL);
		kt_mq_free(d);
	}
	__free_page(page);
}

/* Flush sequencing on a multi-queue disk: a write asking for a pre-flush
 * and FUA costs two cache flushes on a cache without FUA, one where the
 * device takes FUA itself; the data arrives either way. */
KT_TASK_TEST(blk_mq_flush_fua)
{
	static const struct {
		bool fua;
		unsigned long flushes;
		bool fua_seen;
	} cases[] = { { false, 2, false }, { true, 1, true } };
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page) {
		KT_SKIP("no memory");
		return;
	}
	for (const auto &c : cases) {
		struct testblk_config cfg = kt_mq_cfg(1);
		struct kt_mq_disk *d;
		bool data_fua = false;

		cfg.wc = true;
		cfg.fua = c.fua;
		d = kt_mq_make(cfg);
		if (!d) {
			KT_SKIP("no mq disk");
			break;
		}
		memset(page_address(page), 'f', PAGE_SIZE);
		KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_WRITE, REQ_SYNC | REQ_PREFLUSH | REQ_FUA, 24, page),
			     0);
		KT_EXPECT_EQ(d->tb->nr_flushes, c.flushes);
		for (unsigned int i = 0; i < d->tb->nr_seen; i++) {
			if (!d->tb->seen[i].flush)
				data_fua = d->tb->seen[i].fua;
		}
		KT_EXPECT_EQ(data_fua, c.fua_seen);
		/* The first step is the pre-flush. */
		KT_EXPECT(d->tb->nr_seen && d->tb->seen[0].flush);
		memset(page_address(page), 0, PAGE_SIZE);
		KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_READ, 0, 24, page), 0);
		KT_EXPECT_EQ(((char *)page_address(page))[5], 'f');
		kt_mq_free(d);
	}
	__free_page(page);
}

/* CPU 3 going offline leaves its context's software queues, and comes
 * back when the CPU does; I/O goes on in between. */
KT_TASK_TEST(blk_mq_cpu_hotplug_remap)
{
	struct kt_mq_disk *d;
	struct blk_mq_hw_ctx *hctx;
	struct blk_mq_ctx *ctx3;
	struct page *page;
	bool found = false;

	if (!cpu_online(3) || num_online_cpus() < 4) {
		KT_SKIP("needs CPU 3");
		return;
	}
	d = kt_mq_make(kt_mq_cfg(2));
	page = alloc_page(GFP_KERNEL);
	if (!d || !page) {
		KT_SKIP("no mq disk");
		goto out;
	}
	hctx = blk_mq_map_queue(d->tb->queue, 3);
	ctx3 = per_cpu_ptr(d->tb->queue->queue_ctx, 3);
	for (unsigned int i = 0; i < hctx->nr_ctx; i++)
		found |= hctx->ctxs[i] == ctx3;
	KT_EXPECT(found);
	KT_EXPECT(cpumask_test_cpu(3, hctx->cpumask));

	if (!KT_EXPECT_EQ(cpu_down(3), 0))
		goto out;
	found = false;
	for (unsigned int i = 0; i < hctx->nr_ctx; i++)
		found |= hctx->ctxs[i] == ctx3;
	KT_EXPECT(!found);
	KT_EXPECT(!cpumask_test_cpu(3, hctx->cpumask));
	KT_EXPECT_EQ(d->tb->queue->mq_freeze_depth.read(), 0);
	KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_WRITE, REQ_SYNC, 40, page), 0);

	KT_EXPECT_EQ(cpu_up(3), 0);
	found = false;
	for (unsigned int i = 0; i < hctx->nr_ctx; i++)
		found |= hctx->ctxs[i] == ctx3 && ctx3->index_hw == i;
	KT_EXPECT(found);
	KT_EXPECT(cpumask_test_cpu(3, hctx->cpumask));
	KT_EXPECT_EQ(kt_mq_rw(d, REQ_OP_READ, 0, 40, page), 0);
out:
	if (page)
		__free_page(page);
	if (d)
		kt_mq_free(d);
}
