/* Self-tests of request completion over testblk in request mode: the
 * block softirq and its choice of CPU, request time-outs, executing a
 * pass-through request, legacy tags, and flush/FUA sequencing against
 * write caches with and without FUA. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/completion.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include "kt_in_task.h"
#include "kt_bdev.h"
#include "../modules/testblk.h"

namespace {

/* A disk and a block device for it made by hand: only what submission
 * reads. */
struct kt_cd_disk {
	struct testblk *tb;
	struct block_device bdev;
	struct inode inode;
};

struct kt_cd_disk *kt_cd_make(struct testblk_config cfg, bool hold)
{
	struct kt_cd_disk *d = (struct kt_cd_disk *)kzalloc(sizeof(*d), GFP_KERNEL);

	if (!d)
		return nullptr;
	cfg.capacity = 8192;
	cfg.logical_block_size = 512;
	cfg.minors = 1;
	cfg.fail_sector = -1;
	cfg.rq_mode = true;
	d->tb = testblk_create(&cfg);
	if (IS_ERR(d->tb)) {
		kfree(d);
		return nullptr;
	}
	kt_bdev_init(&d->bdev, &d->inode, d->tb->disk, cfg.capacity);
	d->tb->hold = hold;
	return d;
}

void kt_cd_free(struct kt_cd_disk *d)
{
	testblk_release(d->tb);
	testblk_destroy(d->tb);
	kfree(d);
}

struct kt_cd_wait {
	atomic_t left;
	int first_error;
	struct completion done;
};

void kt_cd_end_io(struct bio *bio)
{
	struct kt_cd_wait *w = (struct kt_cd_wait *)bio->bi_private;

	if (bio->bi_error && !w->first_error)
		w->first_error = bio->bi_error;
	bio_put(bio);
	if (w->left.dec_and_test())
		complete(&w->done);
}

void kt_cd_wait_init(struct kt_cd_wait *w, int n)
{
	w->left.set(n);
	w->first_error = 0;
	init_completion(&w->done);
}

/* A bio of op and flags over a page at sector (no data when page is
 * null), ending into w. */
void kt_cd_submit(struct kt_cd_disk *d, unsigned int op, unsigned int flags, u64 sector,
		  struct page *page, struct kt_cd_wait *w)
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
	bio->bi_end_io = kt_cd_end_io;
	submit_bio(bio);
}

int kt_cd_rw(struct kt_cd_disk *d, unsigned int op, unsigned int flags, u64 sector,
	     struct page *page)
{
	struct kt_cd_wait w;

	kt_cd_wait_init(&w, 1);
	kt_cd_submit(d, op, flags, sector, page, &w);
	wait_for_completion(&w.done);
	return w.first_error;
}

struct testblk_config kt_cd_cfg(void)
{
	struct testblk_config cfg;

	memset(&cfg, 0, sizeof(cfg));
	return cfg;
}

void kt_cd_end_rq(struct request *rq, int error)
{
	complete((struct completion *)rq->end_io_data);
}

struct kt_cd_remote {
	struct request *rq;
	int calls;
};

void kt_cd_complete_here(void *data)
{
	struct kt_cd_remote *r = (struct kt_cd_remote *)data;

	for (int i = 0; i < r->calls; i++)
		blk_complete_request(r->rq);
}

} // namespace

/* A request reported done twice completes once; with QF_SAME_FORCE the
 * completion runs on the submitting CPU, otherwise on the reporting CPU
 * when the two share a cache. */
KT_TASK_TEST(blk_softirq_completion_cpu)
{
	static const struct {
		bool force;
		int calls;
	} cases[] = { { false, 2 }, { true, 1 } };
	struct kt_cd_disk *d;
	struct testblk_config cfg = kt_cd_cfg();

	if (num_online_cpus() < 2 || !cpu_online(0) || !cpu_online(1)) {
		KT_SKIP("needs CPUs 0 and 1");
		return;
	}
	cfg.softirq = true;
	d = kt_cd_make(cfg, true);
	if (!d) {
		KT_SKIP("no rq disk");
		return;
	}
	struct request_queue *q = d->tb->queue;

	for (const auto &c : cases) {
		struct completion done;
		struct kt_cd_remote r;
		struct request *rq = blk_get_request(q, 0, GFP_KERNEL);
		unsigned long before = d->tb->nr_softirq_done;
		int want_cpu = (c.force || !cpus_share_cache(1, 0)) ? 0 : 1;

		if (IS_ERR(rq)) {
			KT_EXPECT(!IS_ERR(rq));
			break;
		}
		spin_lock_irq(q->queue_lock);
		if (c.force)
			queue_flag_set(QF_SAME_FORCE, q);
		else
			queue_flag_clear(QF_SAME_FORCE, q);
		spin_unlock_irq(q->queue_lock);

		init_completion(&done);
		rq->end_io = kt_cd_end_rq;
		rq->end_io_data = &done;
		rq->cpu = 0;
		rq->rq_disk = d->tb->disk;
		r = { rq, c.calls };
		smp_call_function_single(1, kt_cd_complete_here, &r, 1);
		wait_for_completion(&done);
		KT_EXPECT_EQ(d->tb->nr_softirq_done - before, 1UL);
		KT_EXPECT_EQ(d->tb->last_done_cpu, want_cpu);
		blk_put_request(rq);
	}
	kt_cd_free(d);
}

/* A request the device loses times out once: the handler's "handled"
 * ends it with its error, "reset timer" lets the late completion count. */
KT_TASK_TEST(blk_timeout_answers)
{
	static const struct {
		int answer;
		int error;
		char want;
	} cases[] = {
		{ BLK_EH_HANDLED, -ETIMEDOUT, 0 },
		{ BLK_EH_RESET_TIMER, 0, 'w' },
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
		struct testblk_config cfg = kt_cd_cfg();
		struct kt_cd_disk *d;

		cfg.timeout = 2 * HZ;
		cfg.timeout_nth = 1;
		cfg.timeout_answer = c.answer;
		d = kt_cd_make(cfg, false);
		if (!d) {
			KT_SKIP("no rq disk");
			break;
		}
		memset(page_address(page), 'w', PAGE_SIZE);
		KT_EXPECT_EQ(kt_cd_rw(d, REQ_OP_WRITE, 0, 8, page), c.error);
		KT_EXPECT_EQ(d->tb->nr_timeouts, 1UL);
		memset(page_address(page), 0, PAGE_SIZE);
		KT_EXPECT_EQ(kt_cd_rw(d, REQ_OP_READ, 0, 8, page), 0);
		KT_EXPECT_EQ(((char *)page_address(page))[10], c.want);
		KT_EXPECT_EQ(d->tb->nr_timeouts, 1UL);
		kt_cd_free(d);
	}
	__free_page(page);
}

/* A pass-through request executes and gives back the sense buffer it was
 * lent; on a dying queue it fails without reaching the driver. */
KT_TASK_TEST(blk_execute_rq_sense_and_dying)
{
	struct kt_cd_disk *d = kt_cd_make(kt_cd_cfg(), false);
	struct request *rq;

	if (!d) {
		KT_SKIP("no rq disk");
		return;
	}
	rq = blk_get_request(d->tb->queue, 0, GFP_KERNEL);
	if (!IS_ERR(rq)) {
		blk_rq_set_block_pc(rq);
		KT_EXPECT_EQ(blk_execute_rq(d->tb->queue, d->tb->disk, rq, 0), 0);
		KT_EXPECT(rq->sense == nullptr);
		KT_EXPECT_EQ(rq->sense_len, 0U);
		KT_EXPECT_EQ(d->tb->nr_requests, 1UL);
		blk_put_request(rq);
	}

	rq = blk_get_request(d->tb->queue, 0, GFP_KERNEL);
	if (!IS_ERR(rq)) {
		blk_rq_set_block_pc(rq);
		spin_lock_irq(d->tb->queue->queue_lock);
		queue_flag_set(QF_DYING, d->tb->queue);
		spin_unlock_irq(d->tb->queue->queue_lock);
		KT_EXPECT_EQ(blk_execute_rq(d->tb->queue, d->tb->disk, rq, 1), -EIO);
		KT_EXPECT_EQ(rq->errors, -ENXIO);
		KT_EXPECT_EQ(d->tb->nr_requests, 1UL);
		blk_put_request(rq);
		spin_lock_irq(d->tb->queue->queue_lock);
		queue_flag_clear(QF_DYING, d->tb->queue);
		spin_unlock_irq(d->tb->queue->queue_lock);
	}
	kt_cd_free(d);
}

/* A request of direction dir queued for the driver and offered a tag: the
 * tag, or -1 when it got none (it then leaves the queue again).  File
 * system requests so that starting one counts it in flight. */
static int kt_tag_try(struct request_queue *q, int dir, struct request **out)
{
	struct request *rq = blk_get_request(q, dir, GFP_KERNEL);
	int tag;

	*out = nullptr;
	if (IS_ERR(rq))
		return -2;
	rq->cmd_type = REQ_TYPE_FS;
	rq->cmd_flags |= REQ_STARTED;
	spin_lock_irq(q->queue_lock);
	list_add_tail(&rq->queuelist, &q->queue_head);
	if (blk_queue_start_tag(q, rq)) {
		list_del_init(&rq->queuelist);
		rq->cmd_flags &= ~(u64)REQ_STARTED;
		tag = -1;
	} else {
		tag = rq->tag;
	}
	spin_unlock_irq(q->queue_lock);
	*out = rq;
	return tag;
}

/* Legacy tags: asynchronous requests leave tags for synchronous ones;
 * ending a request frees its tag; resizing grows a private map and
 * refuses to grow a shared one; the round-robin search wraps. */
KT_TASK_TEST(blk_tag_reserve_and_policies)
{
	struct kt_cd_disk *d = kt_cd_make(kt_cd_cfg(), true);
	struct request *rqs[5] = {};
	struct request_queue *q;

	if (!d) {
		KT_SKIP("no rq disk");
		return;
	}
	q = d->tb->queue;
	KT_EXPECT_EQ(blk_queue_resize_tags(q, 8), -ENXIO);
	KT_EXPECT_EQ(blk_queue_init_tags(q, 4, nullptr, BLK_TAG_ALLOC_FIFO), 0);
	KT_EXPECT(blk_queue_tagged(q));

	/* Of 4 tags, writes use 2: the third write gets none, the reads
	 * take the other two. */
	static const struct {
		int dir, tag;
	} steps[5] = { { 1, 0 }, { 1, 1 }, { 1, -1 }, { 0, 2 }, { 0, 3 } };

	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(kt_tag_try(q, steps[i].dir, &rqs[i]), steps[i].tag);
	spin_lock_irq(q->queue_lock);
	KT_EXPECT(blk_queue_find_tag(q, 2) == rqs[3]);
	KT_EXPECT(blk_queue_find_tag(q, 4) == nullptr);
	spin_unlock_irq(q->queue_lock);
	for (auto &r : rqs) {
		if (r)
			blk_end_request_all(r, 0);
		r = nullptr;
	}
	spin_lock_irq(q->queue_lock);
	KT_EXPECT(blk_queue_find_tag(q, 0) == nullptr);
	KT_EXPECT(list_empty(&q->tag_busy_list));
	/* More writes in flight than their depth (untagged ones count too):
	 * a write waits although every tag is free, a read does not. */
	q->in_flight[BLK_RW_ASYNC] += 3;
	spin_unlock_irq(q->queue_lock);
	KT_EXPECT_EQ(kt_tag_try(q, 1, &rqs[0]), -1);
	KT_EXPECT_EQ(kt_tag_try(q, 0, &rqs[1]), 0);
	spin_lock_irq(q->queue_lock);
	q->in_flight[BLK_RW_ASYNC] -= 3;
	spin_unlock_irq(q->queue_lock);
	for (auto &r : rqs) {
		if (r)
			blk_end_request_all(r, 0);
		r = nullptr;
	}

	/* A private map grows; a shared one does not. */
	KT_EXPECT_EQ(blk_queue_resize_tags(q, 16), 0);
	KT_EXPECT_EQ(q->queue_tags->real_max_depth, 16);
	KT_EXPECT_EQ(blk_queue_resize_tags(q, 6), 0);
	KT_EXPECT_EQ(q->queue_tags->max_depth, 6);
	KT_EXPECT_EQ(q->queue_tags->real_max_depth, 16);
	q->queue_tags->refcnt.inc();
	KT_EXPECT_EQ(blk_queue_resize_tags(q, 32), -EBUSY);
	q->queue_tags->refcnt.dec();

	/* Round robin from the last tag: it is taken, then the search
	 * wraps to tag 0. */
	q->queue_tags->alloc_policy = BLK_TAG_ALLOC_RR;
	for (int i = 0; i < 2; i++) {
		q->queue_tags->next_tag = 5;
		KT_EXPECT_EQ(kt_tag_try(q, 0, &rqs[i]), i ? 0 : 5);
	}
	for (auto &r : rqs) {
		if (r)
			blk_end_request_all(r, 0);
		r = nullptr;
	}
	kt_cd_free(d);
}

/* What the driver sees of a FUA write and of an empty flush, by cache. */
KT_TASK_TEST(blk_flush_fua_by_cache)
{
	static const struct {
		const char *name;
		bool wc, fua;
		unsigned int flags;
		bool data;
		unsigned int nr_seen;
		bool first_flush, first_fua, second_flush;
	} cases[] = {
		/* No cache: a data-less flush never reaches the driver. */
		{ "no cache, flush", false, false, REQ_PREFLUSH, false, 0, false, false, false },
		{ "no cache, fua write", false, false, REQ_FUA, true, 1, false, false, false },
		{ "cache+fua, fua write", true, true, REQ_FUA, true, 1, false, true, false },
		{ "cache, fua write", true, false, REQ_FUA, true, 2, false, false, true },
		{ "cache, preflush write", true, false, REQ_PREFLUSH, true, 2, true, false, false },
		{ "cache, flush", true, false, REQ_PREFLUSH, false, 1, true, false, false },
	};
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page) {
		KT_SKIP("no memory");
		return;
	}
	for (const auto &c : cases) {
		struct testblk_config cfg = kt_cd_cfg();
		struct kt_cd_disk *d;

		cfg.wc = c.wc;
		cfg.fua = c.fua;
		d = kt_cd_make(cfg, false);
		if (!d) {
			KT_SKIP("no rq disk");
			break;
		}
		memset(page_address(page), 'f', PAGE_SIZE);
		KT_EXPECT_EQ(kt_cd_rw(d, REQ_OP_WRITE, REQ_SYNC | c.flags, 16, c.data ? page : nullptr),
			     0);
		KT_EXPECT_EQ(d->tb->nr_seen, c.nr_seen);
		if (d->tb->nr_seen != c.nr_seen)
			printk(KERN_ERR "case %s\n", c.name);
		if (c.nr_seen >= 1 && d->tb->nr_seen >= 1) {
			KT_EXPECT_EQ(d->tb->seen[0].flush, c.first_flush);
			KT_EXPECT_EQ(d->tb->seen[0].fua, c.first_fua);
		}
		if (c.nr_seen == 2 && d->tb->nr_seen == 2)
			KT_EXPECT_EQ(d->tb->seen[1].flush, c.second_flush);
		if (c.data) {
			memset(page_address(page), 0, PAGE_SIZE);
			KT_EXPECT_EQ(kt_cd_rw(d, REQ_OP_READ, 0, 16, page), 0);
			KT_EXPECT_EQ(((char *)page_address(page))[7], 'f');
		}
		kt_cd_free(d);
	}
	__free_page(page);
}

/* Ten pre-flush writes that arrive while a flush is in flight share the
 * one flush that follows it. */
KT_TASK_TEST(blk_flush_shared_by_waiters)
{
	struct testblk_config cfg = kt_cd_cfg();
	struct kt_cd_disk *d;
	struct kt_cd_wait w;
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page) {
		KT_SKIP("no memory");
		return;
	}
	cfg.wc = true;
	d = kt_cd_make(cfg, true);
	if (!d) {
		__free_page(page);
		KT_SKIP("no rq disk");
		return;
	}
	memset(page_address(page), 's', PAGE_SIZE);
	kt_cd_wait_init(&w, 11);
	/* The first issues a flush, which the held driver does not take. */
	kt_cd_submit(d, REQ_OP_WRITE, REQ_SYNC | REQ_PREFLUSH, 0, page, &w);
	for (int i = 1; i <= 10; i++)
		kt_cd_submit(d, REQ_OP_WRITE, REQ_SYNC | REQ_PREFLUSH, (u64)i * 64, page, &w);
	testblk_release(d->tb);
	wait_for_completion(&w.done);
	KT_EXPECT_EQ(w.first_error, 0);
	KT_EXPECT_EQ(d->tb->nr_flushes, 2UL);
	KT_EXPECT_EQ(d->tb->nr_requests, 13UL);
	if (d->tb->nr_seen == 13) {
		KT_EXPECT(d->tb->seen[0].flush);
		KT_EXPECT(!d->tb->seen[1].flush);
		KT_EXPECT(d->tb->seen[2].flush);
	}
	kt_cd_free(d);
	__free_page(page);
}

/* A failed pre-flush ends its write with the error, unwritten. */
KT_TASK_TEST(blk_flush_failed_preflush)
{
	struct testblk_config cfg = kt_cd_cfg();
	struct kt_cd_disk *d;
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page) {
		KT_SKIP("no memory");
		return;
	}
	cfg.wc = true;
	cfg.fail_flush = true;
	d = kt_cd_make(cfg, false);
	if (!d) {
		__free_page(page);
		KT_SKIP("no rq disk");
		return;
	}
	memset(page_address(page), 'x', PAGE_SIZE);
	KT_EXPECT_EQ(kt_cd_rw(d, REQ_OP_WRITE, REQ_SYNC | REQ_PREFLUSH, 0, page), -EIO);
	KT_EXPECT_EQ(d->tb->nr_requests, 1UL);
	KT_EXPECT_EQ(blkdev_issue_flush(&d->bdev, GFP_KERNEL, nullptr), -EIO);
	memset(page_address(page), 1, PAGE_SIZE);
	KT_EXPECT_EQ(kt_cd_rw(d, REQ_OP_READ, 0, 0, page), 0);
	KT_EXPECT_EQ(((char *)page_address(page))[0], 0);
	kt_cd_free(d);
	__free_page(page);
}

/* A write requeued once by its driver still arrives, after a second
 * fetch. */
KT_TASK_TEST(blk_rq_requeued_once)
{
	struct testblk_config cfg = kt_cd_cfg();
	struct kt_cd_disk *d;
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page) {
		KT_SKIP("no memory");
		return;
	}
	cfg.requeue_nth = 1;
	d = kt_cd_make(cfg, false);
	if (!d) {
		__free_page(page);
		KT_SKIP("no rq disk");
		return;
	}
	memset(page_address(page), 'r', PAGE_SIZE);
	KT_EXPECT_EQ(kt_cd_rw(d, REQ_OP_WRITE, 0, 24, page), 0);
	KT_EXPECT_EQ(d->tb->nr_requests, 2UL);
	memset(page_address(page), 0, PAGE_SIZE);
	KT_EXPECT_EQ(kt_cd_rw(d, REQ_OP_READ, 0, 24, page), 0);
	KT_EXPECT_EQ(((char *)page_address(page))[1], 'r');
	kt_cd_free(d);
	__free_page(page);
}
