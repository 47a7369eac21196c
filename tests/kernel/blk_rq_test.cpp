/* Self-tests of request-based queues over testblk in request mode:
 * plugging and merging, plug flush order, dying queues, the request
 * list's limits, partial completion, merge size limits and the deadline
 * scheduler's batches. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/completion.h>
#include <kovra/elevator.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/iocontext.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include "kt_in_task.h"
#include "log_capture.h"
#include "kt_bdev.h"
#include "../modules/testblk.h"

namespace {

/* A block device for a disk, by hand: only what submission reads. */
struct kt_rq_bdev {
	struct block_device bdev;
	struct inode inode;
};

struct kt_rq_disk {
	struct testblk *tb;
	struct kt_rq_bdev *kb;
};

bool kt_rq_disk_make(struct kt_rq_disk *d, bool hold)
{
	struct testblk_config cfg = {
		.capacity = 8192,
		.logical_block_size = 512,
		.minors = 1,
		.ro = false,
		.rw_page = false,
		.fail_sector = -1,
		.rq_mode = true,
		.delay_us = 0,
	};

	d->tb = testblk_create(&cfg);
	if (IS_ERR(d->tb))
		return false;
	d->kb = (struct kt_rq_bdev *)kzalloc(sizeof(*d->kb), GFP_KERNEL);
	if (!d->kb) {
		testblk_destroy(d->tb);
		return false;
	}
	kt_bdev_init(&d->kb->bdev, &d->kb->inode, d->tb->disk, cfg.capacity);
	d->tb->hold = hold;
	return true;
}

void kt_rq_disk_free(struct kt_rq_disk *d)
{
	testblk_release(d->tb);
	testblk_destroy(d->tb);
	kfree(d->kb);
}

/* Bios in flight and their outcome. */
struct kt_rq_wait {
	atomic_t left;
	int first_error;
	struct completion done;
};

void kt_rq_end_io(struct bio *bio)
{
	struct kt_rq_wait *w = (struct kt_rq_wait *)bio->bi_private;

	if (bio->bi_error && !w->first_error)
		w->first_error = bio->bi_error;
	bio_put(bio);
	if (w->left.dec_and_test())
		complete(&w->done);
}

void kt_rq_wait_init(struct kt_rq_wait *w, int n)
{
	w->left.set(n);
	w->first_error = 0;
	init_completion(&w->done);
}

/* A bio of op over bytes of page at sector, ending into w. */
void kt_rq_submit(struct kt_rq_disk *d, unsigned int op, u64 sector, struct page *page,
		  unsigned int bytes, struct kt_rq_wait *w)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);

	bio->bi_bdev = &d->kb->bdev;
	bio_set_op_attrs(bio, op, 0);
	bio->bi_iter.bi_sector = sector;
	bio->bi_io_vec[0] = { page, bytes, 0 };
	bio->bi_vcnt = 1;
	bio->bi_iter.bi_size = bytes;
	bio->bi_private = w;
	bio->bi_end_io = kt_rq_end_io;
	submit_bio(bio);
}

void kt_rq_set_flag(struct request_queue *q, unsigned int bit, bool on)
{
	spin_lock_irq(q->queue_lock);
	if (on)
		queue_flag_set(bit, q);
	else
		queue_flag_clear(bit, q);
	spin_unlock_irq(q->queue_lock);
}

/* Writes an "iosched" file of the queue's scheduler. */
bool kt_iosched_store(struct request_queue *q, const char *name, const char *val)
{
	struct elevator_queue *e = q->elevator;

	for (struct elv_fs_entry *a = e->type->elevator_attrs; a && a->attr.name; a++) {
		if (!strcmp(a->attr.name, name))
			return a->store(e, val, strlen(val)) == (ssize_t)strlen(val);
	}
	return false;
}

} // namespace

#define KT_RQ_TEST(name) KT_TASK_TEST(name)

/* Adjacent plugged writes reach the driver as one request, unless the
 * queue takes no merges; the data arrives either way. */
KT_RQ_TEST(blk_rq_plug_merges_adjacent_writes)
{
	static const struct {
		bool nomerges;
		unsigned long requests;
		unsigned long merges;
	} cases[] = {
		{ false, 1, 7 },
		{ true, 8, 0 },
	};
	struct page *pages[8] = {};

	for (auto &p : pages) {
		p = alloc_page(GFP_KERNEL);
		if (!p) {
			KT_SKIP("no memory");
			goto out;
		}
	}
	for (const auto &c : cases) {
		struct kt_rq_disk d;
		struct kt_rq_wait w;
		struct blk_plug plug;

		if (!kt_rq_disk_make(&d, false)) {
			KT_SKIP("no rq disk");
			break;
		}
		kt_rq_set_flag(d.tb->queue, QF_NOMERGES, c.nomerges);
		for (int i = 0; i < 8; i++)
			memset(page_address(pages[i]), 'a' + i, PAGE_SIZE);

		kt_rq_wait_init(&w, 8);
		blk_start_plug(&plug);
		for (int i = 0; i < 8; i++)
			kt_rq_submit(&d, REQ_OP_WRITE, (u64)i * 8, pages[i], PAGE_SIZE, &w);
		blk_finish_plug(&plug);
		wait_for_completion(&w.done);
		KT_EXPECT_EQ(w.first_error, 0);
		KT_EXPECT_EQ(d.tb->nr_requests, c.requests);
		KT_EXPECT_EQ(d.tb->nr_merges, c.merges);
		if (c.requests == 1 && d.tb->nr_seen == 1) {
			KT_EXPECT_EQ(d.tb->seen[0].sector, 0);
			KT_EXPECT_EQ(d.tb->seen[0].sectors, 64);
			KT_EXPECT(d.tb->seen[0].write);
		}

		/* The fifth page reads back from where it went. */
		memset(page_address(pages[0]), 0, PAGE_SIZE);
		kt_rq_wait_init(&w, 1);
		kt_rq_submit(&d, REQ_OP_READ, 32, pages[0], PAGE_SIZE, &w);
		wait_for_completion(&w.done);
		KT_EXPECT_EQ(w.first_error, 0);
		KT_EXPECT_EQ(((char *)page_address(pages[0]))[100], 'e');
		kt_rq_disk_free(&d);
	}
out:
	for (auto p : pages) {
		if (p)
			__free_page(p);
	}
}

/* A plug holding requests of two queues hands them over queue by queue,
 * lower queue address first, each queue's requests by sector and in one
 * run of its driver. */
KT_RQ_TEST(blk_rq_plug_flush_order)
{
	struct kt_rq_disk a, b;
	struct kt_rq_wait w;
	struct blk_plug plug;
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page) {
		KT_SKIP("no memory");
		return;
	}
	if (!kt_rq_disk_make(&a, false)) {
		__free_page(page);
		KT_SKIP("no rq disk");
		return;
	}
	if (!kt_rq_disk_make(&b, false)) {
		kt_rq_disk_free(&a);
		__free_page(page);
		KT_SKIP("no rq disk");
		return;
	}
	kt_rq_wait_init(&w, 3);
	blk_start_plug(&plug);
	kt_rq_submit(&b, REQ_OP_WRITE, 100, page, PAGE_SIZE, &w);
	kt_rq_submit(&a, REQ_OP_WRITE, 0, page, PAGE_SIZE, &w);
	kt_rq_submit(&b, REQ_OP_WRITE, 50, page, PAGE_SIZE, &w);
	blk_finish_plug(&plug);
	wait_for_completion(&w.done);

	struct kt_rq_disk *lo = a.tb->queue < b.tb->queue ? &a : &b;
	struct kt_rq_disk *hi = lo == &a ? &b : &a;

	KT_EXPECT_EQ(a.tb->nr_seen, 1);
	KT_EXPECT_EQ(b.tb->nr_seen, 2);
	if (a.tb->nr_seen == 1 && b.tb->nr_seen == 2) {
		KT_EXPECT_EQ(b.tb->seen[0].sector, 50);
		KT_EXPECT_EQ(b.tb->seen[1].sector, 100);
		/* B's two were fetched together: nothing came between. */
		KT_EXPECT_EQ(b.tb->seen[1].seq, b.tb->seen[0].seq + 1);
		KT_EXPECT(lo->tb->seen[lo->tb->nr_seen - 1].seq < hi->tb->seen[0].seq);
	}
	kt_rq_disk_free(&b);
	kt_rq_disk_free(&a);
	__free_page(page);
}

/* A plugged request whose queue died meanwhile ends with -ENODEV. */
KT_RQ_TEST(blk_rq_plug_dying_queue)
{
	struct kt_rq_disk d;
	struct kt_rq_wait w;
	struct blk_plug plug;
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page || !kt_rq_disk_make(&d, false)) {
		if (page)
			__free_page(page);
		KT_SKIP("no rq disk");
		return;
	}
	kt_rq_wait_init(&w, 1);
	blk_start_plug(&plug);
	kt_rq_submit(&d, REQ_OP_WRITE, 0, page, PAGE_SIZE, &w);
	kt_rq_set_flag(d.tb->queue, QF_DYING, true);
	blk_finish_plug(&plug);
	wait_for_completion(&w.done);
	KT_EXPECT_EQ(w.first_error, -ENODEV);
	KT_EXPECT_EQ(d.tb->nr_requests, 0);
	KT_EXPECT_EQ(d.tb->queue->nr_rqs[BLK_RW_ASYNC], 0);
	kt_rq_set_flag(d.tb->queue, QF_DYING, false);
	kt_rq_disk_free(&d);
	__free_page(page);
}

/* The 113th request of a class marks the device congested, the 128th
 * fills the list, and past it only a batching task gets more. */
KT_RQ_TEST(blk_rq_list_congestion_and_limit)
{
	struct kt_rq_disk d;
	static struct request *rqs[130];
	unsigned int n = 0;

	if (!kt_rq_disk_make(&d, true)) {
		KT_SKIP("no rq disk");
		return;
	}
	(void)create_task_io_context(current, GFP_KERNEL, NUMA_NO_NODE);
	struct request_queue *q = d.tb->queue;
	unsigned long *state = &q->backing_dev_info.wb.congested->state;

	KT_EXPECT_EQ(q->nr_requests, 128);
	for (; n < 128; n++) {
		rqs[n] = blk_get_request(q, 1, GFP_ATOMIC);
		if (IS_ERR(rqs[n]))
			break;
		if (n == 111)
			KT_EXPECT(!test_bit(WB_async_congested, state));
		if (n == 112)
			KT_EXPECT(test_bit(WB_async_congested, state));
	}
	KT_EXPECT_EQ(n, 128);
	KT_EXPECT(q->root_rl.flags & (1U << RL_ASYNC_FULL));
	KT_EXPECT(!(q->root_rl.flags & (1U << RL_SYNC_FULL)));

	/* The task that filled the list batches; one that does not is
	 * refused. */
	struct io_context *ioc = current->io_context;

	if (ioc && n == 128) {
		int saved = ioc->nr_batch_requests;

		ioc->nr_batch_requests = 0;
		struct request *refused = blk_get_request(q, 1, GFP_ATOMIC);

		KT_EXPECT(IS_ERR(refused) && PTR_ERR(refused) == -ENOMEM);
		if (!IS_ERR(refused))
			blk_put_request(refused);
		ioc->nr_batch_requests = saved;
		/* Reads are another class, still free. */
		struct request *rd = blk_get_request(q, 0, GFP_ATOMIC);

		KT_EXPECT(!IS_ERR(rd));
		if (!IS_ERR(rd))
			blk_put_request(rd);
	}
	while (n)
		blk_put_request(rqs[--n]);
	KT_EXPECT(!test_bit(WB_async_congested, state));
	KT_EXPECT_EQ(q->root_rl.count[BLK_RW_ASYNC], 0);
	KT_EXPECT(!(q->root_rl.flags & (1U << RL_ASYNC_FULL)));
	kt_rq_disk_free(&d);
}

namespace {
struct kt_bio_done {
	int ended;
};

void kt_count_end_io(struct bio *bio)
{
	((struct kt_bio_done *)bio->bi_private)->ended++;
}
} // namespace

/* Completing two and a half bios' bytes ends the first two, advances
 * the third and moves the request on. */
KT_RQ_TEST(blk_rq_update_request_partial)
{
	struct kt_rq_disk d;
	struct kt_bio_done done[3] = {};
	struct bio *bios[3] = {};
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page || !kt_rq_disk_make(&d, true)) {
		if (page)
			__free_page(page);
		KT_SKIP("no rq disk");
		return;
	}
	struct request *rq = blk_get_request(d.tb->queue, 1, GFP_KERNEL);

	KT_EXPECT(!IS_ERR(rq));
	if (!IS_ERR(rq)) {
		rq->cmd_type = REQ_TYPE_FS;
		rq->__sector = 0;
		for (int i = 0; i < 3; i++) {
			bios[i] = bio_kmalloc(GFP_KERNEL, 1);
			bio_set_op_attrs(bios[i], REQ_OP_WRITE, 0);
			bios[i]->bi_iter.bi_sector = (u64)i * 8;
			bios[i]->bi_io_vec[0] = { page, PAGE_SIZE, 0 };
			bios[i]->bi_vcnt = 1;
			bios[i]->bi_iter.bi_size = PAGE_SIZE;
			bios[i]->bi_private = &done[i];
			bios[i]->bi_end_io = kt_count_end_io;
			if (i)
				bios[i - 1]->bi_next = bios[i];
		}
		rq->bio = bios[0];
		rq->biotail = bios[2];
		rq->__data_len = 3 * PAGE_SIZE;

		KT_EXPECT(blk_update_request(rq, 0, 2 * PAGE_SIZE + 2048));
		KT_EXPECT_EQ(done[0].ended, 1);
		KT_EXPECT_EQ(done[1].ended, 1);
		KT_EXPECT_EQ(done[2].ended, 0);
		KT_EXPECT(rq->bio == bios[2]);
		KT_EXPECT_EQ(bios[2]->bi_iter.bi_size, 2048);
		KT_EXPECT_EQ(blk_rq_pos(rq), 20);
		KT_EXPECT_EQ(blk_rq_bytes(rq), 2048);

		KT_EXPECT(!blk_end_request(rq, 0, 2048));
		KT_EXPECT_EQ(done[2].ended, 1);
		for (auto b : bios)
			bio_put(b);
	}
	KT_EXPECT_EQ(d.tb->queue->root_rl.count[BLK_RW_ASYNC], 0);
	kt_rq_disk_free(&d);
	__free_page(page);
}

/* Plugged bios merge up to exactly max_sectors; one sector more makes
 * a second request. */
KT_RQ_TEST(blk_rq_merge_size_limit)
{
	static const struct {
		unsigned int bytes[3];
		unsigned long requests;
	} cases[] = {
		{ { 4096, 4096, 0 }, 1 },
		{ { 4096, 4096, 512 }, 2 },
		{ { 4096, 3584, 512 }, 1 },
	};
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page) {
		KT_SKIP("no memory");
		return;
	}
	for (const auto &c : cases) {
		struct kt_rq_disk d;
		struct kt_rq_wait w;
		struct blk_plug plug;
		u64 sector = 0;
		int n = 0;

		if (!kt_rq_disk_make(&d, false)) {
			KT_SKIP("no rq disk");
			break;
		}
		d.tb->queue->limits.max_sectors = 16;
		for (unsigned int b : c.bytes)
			n += b != 0;
		kt_rq_wait_init(&w, n);
		blk_start_plug(&plug);
		for (unsigned int b : c.bytes) {
			if (!b)
				continue;
			kt_rq_submit(&d, REQ_OP_WRITE, sector, page, b, &w);
			sector += b >> 9;
		}
		blk_finish_plug(&plug);
		wait_for_completion(&w.done);
		KT_EXPECT_EQ(w.first_error, 0);
		KT_EXPECT_EQ(d.tb->nr_requests, c.requests);
		kt_rq_disk_free(&d);
	}
	__free_page(page);
}

/* Deadline takes an expired request when a batch starts, ahead of the
 * sweep; with both directions busy reads get two batches per write
 * batch. */
KT_RQ_TEST(blk_rq_deadline_expiry_and_batches)
{
	static const struct {
		/* Requests in submission order: sector, write, expired. */
		struct {
			u64 sector;
			bool write;
			bool expired;
		} in[6];
		int n;
		u64 want[6];
	} cases[] = {
		{ { { 500, false, true }, { 100, false, true }, { 600, false, false } },
		  3,
		  { 500, 100, 600 } },
		{ { { 1000, false, false },
		    { 1100, false, false },
		    { 1200, false, false },
		    { 1300, false, false },
		    { 5000, true, false },
		    { 5100, true, false } },
		  6,
		  { 1000, 1100, 5000, 1200, 1300, 5100 } },
	};
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page) {
		KT_SKIP("no memory");
		return;
	}
	for (const auto &c : cases) {
		struct kt_rq_disk d;
		struct kt_rq_wait w;

		if (!kt_rq_disk_make(&d, true)) {
			KT_SKIP("no rq disk");
			break;
		}
		struct request_queue *q = d.tb->queue;

		KT_EXPECT_EQ(elevator_change(q, "deadline"), 0);
		KT_EXPECT_STREQ(q->elevator->type->elevator_name, "deadline");
		KT_EXPECT(kt_iosched_store(q, "fifo_batch", "1"));
		KT_EXPECT(kt_iosched_store(q, "write_expire", "1000000"));
		kt_rq_wait_init(&w, c.n);
		for (int i = 0; i < c.n; i++) {
			KT_EXPECT(kt_iosched_store(q, "read_expire", c.in[i].expired ? "0" : "1000000"));
			kt_rq_submit(&d, c.in[i].write ? REQ_OP_WRITE : REQ_OP_READ, c.in[i].sector, page,
				     PAGE_SIZE, &w);
		}
		KT_EXPECT_EQ(d.tb->nr_requests, 0);
		testblk_release(d.tb);
		wait_for_completion(&w.done);
		KT_EXPECT_EQ(d.tb->nr_seen, (unsigned int)c.n);
		for (int i = 0; i < c.n && i < (int)d.tb->nr_seen; i++)
			KT_EXPECT_EQ(d.tb->seen[i].sector, c.want[i]);
		kt_rq_disk_free(&d);
	}
	__free_page(page);
}

/* The DMA-zone pool is made once: only the first call logs it (unless an
 * earlier device already made it). */
KT_RQ_TEST(blk_isa_pool_made_once)
{
	kt_capture(true);
	KT_EXPECT_EQ(init_emergency_isa_pool(), 0);
	KT_EXPECT_EQ(init_emergency_isa_pool(), 0);
	kt_capture(false);

	const char *first = strstr(kt_log_text, "bounce: isa pool size: 16 pages\n");

	KT_EXPECT(!first || !strstr(first + 1, "bounce: isa pool size"));
	/* Asked for again, it stays quiet. */
	kt_capture(true);
	KT_EXPECT_EQ(init_emergency_isa_pool(), 0);
	kt_capture(false);
	KT_EXPECT(!strstr(kt_log_text, "bounce: isa pool size"));
}
