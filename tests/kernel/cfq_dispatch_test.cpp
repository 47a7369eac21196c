/* Self-tests of CFQ on a request-based testblk disk whose requests take
 * 2 ms: priorities share the disk by slice length, forced dispatch empties
 * the scheduler, a sequential reader with a short think time keeps its
 * idle window while a seeky one loses it, and two processes reading
 * interleaved neighbouring blocks end up sharing one queue.  A kernel
 * without the "cfq" scheduler skips them. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/completion.h>
#include <kovra/delay.h>
#include <kovra/elevator.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/iocontext.h>
#include <kovra/ioprio.h>
#include <kovra/kthread.h>
#include <kovra/ktime.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include "kt_in_task.h"
#include "kt_bdev.h"
#include "../modules/testblk.h"
#include "../../block/cfq-iosched.h"

namespace {

constexpr u64 KT_CFQ_MS = 1000000ULL;

struct kt_cfq_bdev {
	struct block_device bdev;
	struct inode inode;
};

/* A 512 MiB sparse disk in request mode under CFQ. */
struct kt_cfq_disk {
	struct testblk *tb;
	struct kt_cfq_bdev *kb;
	struct page *page;
};

/* 1 made, 0 without memory or disk, -1 without the scheduler. */
int kt_cfq_disk_make(struct kt_cfq_disk *d)
{
	struct testblk_config cfg = {
		.capacity = 1ULL << 20,
		.logical_block_size = 512,
		.minors = 1,
		.ro = false,
		.rw_page = false,
		.fail_sector = -1,
		.rq_mode = true,
		.delay_us = 2000,
	};

	d->page = alloc_page(GFP_KERNEL);
	if (!d->page)
		return 0;
	d->tb = testblk_create(&cfg);
	if (IS_ERR(d->tb)) {
		__free_page(d->page);
		return 0;
	}
	d->kb = (struct kt_cfq_bdev *)kzalloc(sizeof(*d->kb), GFP_KERNEL);
	if (!d->kb) {
		testblk_destroy(d->tb);
		__free_page(d->page);
		return 0;
	}
	kt_bdev_init(&d->kb->bdev, &d->kb->inode, d->tb->disk, cfg.capacity);
	if (elevator_change(d->tb->queue, "cfq")) {
		testblk_destroy(d->tb);
		kfree(d->kb);
		__free_page(d->page);
		return -1;
	}
	return 1;
}

void kt_cfq_disk_free(struct kt_cfq_disk *d)
{
	testblk_release(d->tb);
	testblk_destroy(d->tb);
	kfree(d->kb);
	__free_page(d->page);
}

#define KT_CFQ_DISK(d)                                                         \
	do {                                                                   \
		int __made = kt_cfq_disk_make(d);                              \
		if (__made < 0)                                                \
			KT_SKIP("no cfq scheduler");                           \
		if (__made <= 0) {                                             \
			if (!__made)                                           \
				KT_SKIP("no rq disk");                         \
			return;                                                \
		}                                                              \
	} while (0)

struct kt_cfq_wait {
	atomic_t left;
	struct completion done;
};

void kt_cfq_end_io(struct bio *bio)
{
	struct kt_cfq_wait *w = (struct kt_cfq_wait *)bio->bi_private;

	bio_put(bio);
	if (w->left.dec_and_test())
		complete(&w->done);
}

void kt_cfq_submit(struct kt_cfq_disk *d, unsigned int op, u64 sector, struct kt_cfq_wait *w)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);

	bio->bi_bdev = &d->kb->bdev;
	bio_set_op_attrs(bio, op, 0);
	bio->bi_iter.bi_sector = sector;
	bio->bi_io_vec[0] = { d->page, 4096, 0 };
	bio->bi_vcnt = 1;
	bio->bi_iter.bi_size = 4096;
	bio->bi_private = w;
	bio->bi_end_io = kt_cfq_end_io;
	submit_bio(bio);
}

/* One synchronous 4 KiB read, waited for. */
void kt_cfq_read(struct kt_cfq_disk *d, u64 sector)
{
	struct kt_cfq_wait w;

	w.left.set(1);
	init_completion(&w.done);
	kt_cfq_submit(d, REQ_OP_READ, sector, &w);
	wait_for_completion(&w.done);
}

/* Spins for ns of the clock: a think time finer than the tick. */
void kt_cfq_think(u64 ns)
{
	u64 start = ktime_get_ns();

	while (ktime_get_ns() - start < ns)
		cpu_relax();
}

/* What the calling task's synchronous CFQ queue on the disk looked like
 * (the queue itself may go with the task). */
struct kt_cfq_seen {
	const void *id;		/* null: no queue */
	bool seeky, idle_window, coop;
};

struct kt_cfq_seen kt_cfq_my_queue(struct kt_cfq_disk *d)
{
	struct request_queue *q = d->tb->queue;
	struct kt_cfq_seen seen = {};
	struct cfq_io_cq *cic;

	if (!current->io_context)
		return seen;
	spin_lock_irq(q->queue_lock);
	cic = icq_to_cic(ioc_lookup_icq(current->io_context, q));
	if (cic && cic->cfqq[1]) {
		seen.id = cic->cfqq[1];
		seen.seeky = cfqq_seeky(cic->cfqq[1]);
		seen.idle_window = cfq_cfqq_idle_window(cic->cfqq[1]);
		seen.coop = cfq_cfqq_coop(cic->cfqq[1]);
	}
	spin_unlock_irq(q->queue_lock);
	return seen;
}

/* A reader task: from first, every stride sectors, until stop (or
 * count reads), at an I/O priority; it notes its queue at the end. */
struct kt_cfq_reader {
	struct kt_cfq_disk *d;
	u64 first, stride;
	int ioprio;
	int count;
	bool stop;
	unsigned long done;
	struct kt_cfq_seen seen;
	bool shared;		/* the other reader's queue is ours at the end */
	struct kt_cfq_reader *other;
	struct completion finished;	/* read all it had to */
	struct completion exited;
};

int kt_cfq_reader_fn(void *data)
{
	struct kt_cfq_reader *r = (struct kt_cfq_reader *)data;
	u64 sector = r->first;

	if (r->ioprio)
		(void)set_task_ioprio(current, r->ioprio);
	while (!READ_ONCE(r->stop) && (!r->count || (int)r->done < r->count)) {
		kt_cfq_read(r->d, sector);
		r->done++;
		sector += r->stride;
	}
	r->seen = kt_cfq_my_queue(r->d);
	/* Both stay until both have looked. */
	complete(&r->finished);
	if (r->other) {
		wait_for_completion(&r->other->finished);
		r->shared = r->seen.id && r->seen.id == READ_ONCE(r->other->seen.id);
	}
	complete(&r->exited);
	return 0;
}

void kt_cfq_prepare(struct kt_cfq_reader *r, struct kt_cfq_disk *d, u64 first, u64 stride,
		    int ioprio, int count)
{
	*r = {};
	r->d = d;
	r->first = first;
	r->stride = stride;
	r->ioprio = ioprio;
	r->count = count;
	init_completion(&r->finished);
	init_completion(&r->exited);
}

/* False when the task could not be made; the reader then counts as
 * finished, so that a partner does not wait for it. */
bool kt_cfq_run(struct kt_cfq_reader *r)
{
	struct task_struct *t = kthread_run(kt_cfq_reader_fn, r, "kt_cfq_rd");

	if (IS_ERR(t)) {
		complete(&r->finished);
		return false;
	}
	return true;
}

bool kt_cfq_start(struct kt_cfq_reader *r, struct kt_cfq_disk *d, u64 first, u64 stride,
		  int ioprio, int count)
{
	kt_cfq_prepare(r, d, first, stride, ioprio, count);
	return kt_cfq_run(r);
}

KT_TASK_TEST(cfq_dispatch_priority_0_beats_7)
{
	struct kt_cfq_disk d;
	struct kt_cfq_reader hi, lo;
	bool a, b;

	KT_CFQ_DISK(&d);
	a = kt_cfq_start(&hi, &d, 0, 8, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 0), 0);
	b = kt_cfq_start(&lo, &d, 1ULL << 19, 8, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7), 0);
	if (a && b)
		msleep(1500);
	WRITE_ONCE(hi.stop, true);
	WRITE_ONCE(lo.stop, true);
	if (a)
		wait_for_completion(&hi.exited);
	if (b)
		wait_for_completion(&lo.exited);
	KT_EXPECT(a && b);
	/* Slices of 180 and 40 ms: about 4.5 to 1, checked loosely. */
	KT_EXPECT(hi.done > 0 && lo.done > 0);
	KT_EXPECT(hi.done > lo.done * 2);
	pr_info("# cfq_dispatch_priority_0_beats_7: level 0 read %lu, level 7 read %lu\n", hi.done,
		lo.done);
	kt_cfq_disk_free(&d);
}

KT_TASK_TEST(cfq_dispatch_forced_leaves_nothing_busy)
{
	struct kt_cfq_disk d;
	struct kt_cfq_wait w;
	struct request_queue *q;
	struct cfq_data *cfqd;
	int moved;

	KT_CFQ_DISK(&d);
	q = d.tb->queue;
	d.tb->hold = true;
	w.left.set(8);
	init_completion(&w.done);
	/* A synchronous and an asynchronous queue of this task. */
	for (int i = 0; i < 4; i++) {
		kt_cfq_submit(&d, REQ_OP_READ, (u64)i * 4096, &w);
		kt_cfq_submit(&d, REQ_OP_WRITE, 100000 + (u64)i * 4096, &w);
	}

	spin_lock_irq(q->queue_lock);
	cfqd = (struct cfq_data *)q->elevator->elevator_data;
	KT_EXPECT(cfqd->busy_queues >= 1);
	moved = q->elevator->type->ops.elevator_dispatch_fn(q, 1);
	KT_EXPECT(moved >= 1);
	KT_EXPECT_EQ(cfqd->busy_queues, 0);
	KT_EXPECT_EQ(cfqd->busy_sync_queues, 0);
	KT_EXPECT_EQ(cfqd->rq_queued, 0);
	KT_EXPECT(!cfqd->active_queue);
	spin_unlock_irq(q->queue_lock);

	testblk_release(d.tb);
	wait_for_completion(&w.done);
	kt_cfq_disk_free(&d);
}

/* Reads n blocks from first every stride sectors, thinking think ns
 * between a completion and the next read; the task's queue after. */
struct kt_cfq_seen kt_cfq_read_run(struct kt_cfq_disk *d, u64 first, u64 stride, int n, u64 think)
{
	for (int i = 0; i < n; i++) {
		kt_cfq_read(d, first + (u64)i * stride);
		kt_cfq_think(think);
	}
	return kt_cfq_my_queue(d);
}

KT_TASK_TEST(cfq_idle_window_follows_think_time_and_seeks)
{
	struct kt_cfq_disk d;
	struct kt_cfq_seen seen;

	KT_CFQ_DISK(&d);
	/* Sequential with 2 ms of thought: trusted after 3 requests. */
	seen = kt_cfq_read_run(&d, 0, 8, 12, 2 * KT_CFQ_MS);
	KT_EXPECT(seen.id);
	KT_EXPECT(!seen.seeky);
	KT_EXPECT(seen.idle_window);
	/* Far apart: seeky and never deep, so no idling after it. */
	seen = kt_cfq_read_run(&d, 4096, 40960, 12, 2 * KT_CFQ_MS);
	KT_EXPECT(seen.id);
	KT_EXPECT(seen.seeky);
	KT_EXPECT(!seen.idle_window);
	kt_cfq_disk_free(&d);
}

KT_TASK_TEST(cfq_idle_interleaved_readers_share_a_queue)
{
	struct kt_cfq_disk d;
	struct kt_cfq_reader a, b;
	bool sa, sb;

	KT_CFQ_DISK(&d);
	/* Blocks 0, 2, 4 ... and 1, 3, 5 ... of one region. */
	kt_cfq_prepare(&a, &d, 0, 16, 0, 200);
	kt_cfq_prepare(&b, &d, 8, 16, 0, 200);
	a.other = &b;
	sa = kt_cfq_run(&a);
	sb = kt_cfq_run(&b);
	if (sa)
		wait_for_completion(&a.exited);
	if (sb)
		wait_for_completion(&b.exited);
	KT_EXPECT(sa && sb);
	KT_EXPECT(a.seen.id && b.seen.id);
	KT_EXPECT(a.shared);
	KT_EXPECT(a.seen.coop && b.seen.coop);
	kt_cfq_disk_free(&d);
}

} // namespace
