/* Self-tests of the range operations (discard chains, refused discards,
 * zero-out by each means), bouncing to a device's DMA limit, queue
 * runtime PM, and pass-through requests over mapped and copied kernel
 * and user buffers, on testblk disks. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/completion.h>
#include <kovra/delay.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/jiffies.h>
#include <kovra/mm.h>
#include <kovra/pm_runtime.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/pgtable.h>
#include "kt_in_task.h"
#include "kt_bdev.h"
#include "../modules/testblk.h"

namespace {

/* A disk and a block device for it, by hand: only what submission and
 * the range operations read. */
struct kt_lib_disk {
	struct testblk *tb;
	struct block_device bdev;
	struct inode inode;
};

struct kt_lib_disk *kt_lib_disk_make(struct testblk_config cfg)
{
	struct kt_lib_disk *d = (struct kt_lib_disk *)kzalloc(sizeof(*d), GFP_KERNEL);

	if (!d)
		return nullptr;
	cfg.minors = 1;
	cfg.fail_sector = -1;
	if (!cfg.logical_block_size)
		cfg.logical_block_size = 512;
	d->tb = testblk_create(&cfg);
	if (IS_ERR(d->tb)) {
		kfree(d);
		return nullptr;
	}
	kt_bdev_init(&d->bdev, &d->inode, d->tb->disk, cfg.capacity);
	return d;
}

void kt_lib_disk_free(struct kt_lib_disk *d)
{
	if (!d)
		return;
	/* A request-based driver may hold requests. */
	if (d->tb->queue->request_fn)
		testblk_release(d->tb);
	testblk_destroy(d->tb);
	kfree(d);
}

/* Writes or reads one bio of the pages and waits: its error. */
int kt_lib_rw(struct kt_lib_disk *d, unsigned int op, u64 sector, struct page **pages, int n)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, (unsigned int)n);
	int err;

	bio->bi_bdev = &d->bdev;
	bio_set_op_attrs(bio, op, 0);
	bio->bi_iter.bi_sector = sector;
	for (int i = 0; i < n; i++)
		bio_add_page(bio, pages[i], PAGE_SIZE, 0);
	err = submit_bio_wait(bio);
	bio_put(bio);
	return err;
}

bool kt_lib_page_is(struct page *page, unsigned int off, unsigned int len, unsigned char c)
{
	const unsigned char *p = (const unsigned char *)page_address(page) + off;

	for (unsigned int i = 0; i < len; i++)
		if (p[i] != c)
			return false;
	return true;
}

} // namespace

/* A misaligned range is refused before anything is sent; a long range
 * goes out as bios that end on the device's granules, none longer than a
 * bio can say. */
KT_TASK_TEST(blk_lib_discard_alignment_and_chain)
{
	struct testblk_config cfg4k = { .capacity = 8192, .logical_block_size = 4096, .discard = true };
	struct testblk_config cfg = { .capacity = 20000000, .discard = true,
				      .discard_granularity = 4096 };
	struct kt_lib_disk *d = kt_lib_disk_make(cfg4k);
	u64 next = 0;

	if (!d)
		return KT_SKIP("no testblk disk");
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 3, 2, GFP_KERNEL, 0), -EINVAL);
	KT_EXPECT_EQ(d->tb->nr_bios_seen, 0);
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 8, 16, GFP_KERNEL, 0), 0);
	KT_EXPECT_EQ(d->tb->nr_bios_seen, 1);
	/* Secure erase is not offered. */
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 8, 16, GFP_KERNEL, DISCARD_F_SECURE),
		     -EOPNOTSUPP);
	kt_lib_disk_free(d);

	d = kt_lib_disk_make(cfg);
	if (!d)
		return KT_SKIP("no testblk disk");
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 20000000, GFP_KERNEL, 0), 0);
	KT_EXPECT_EQ(d->tb->nr_bios_seen, 3);
	for (unsigned int i = 0; i < d->tb->nr_bios_seen && i < TESTBLK_SEEN_MAX; i++) {
		const struct testblk_bio_seen *b = &d->tb->bios[i];

		KT_EXPECT_EQ(b->op, REQ_OP_DISCARD);
		KT_EXPECT_EQ(b->sector, next);
		KT_EXPECT(b->sectors <= 8388607);
		next = b->sector + b->sectors;
		if (i + 1 < d->tb->nr_bios_seen)
			KT_EXPECT_EQ(next % 8, 0);
	}
	KT_EXPECT_EQ(next, 20000000);
	kt_lib_disk_free(d);
}

/* A device that turns discards down: a hint lost costs nothing, zeroes
 * asked for are not there. */
KT_TASK_TEST(blk_lib_discard_refused)
{
	struct testblk_config cfg = { .capacity = 8192, .discard = true, .discard_zeroes = true,
				      .discard_refuse = true };
	struct testblk_config none = { .capacity = 8192 };
	struct kt_lib_disk *d = kt_lib_disk_make(cfg);

	if (!d)
		return KT_SKIP("no testblk disk");
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 64, GFP_KERNEL, 0), 0);
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 64, GFP_KERNEL, DISCARD_F_ZERO), -EOPNOTSUPP);
	KT_EXPECT_EQ(d->tb->nr_bios_seen, 2);
	kt_lib_disk_free(d);

	/* Without the flag nothing is sent at all. */
	d = kt_lib_disk_make(none);
	if (!d)
		return KT_SKIP("no testblk disk");
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 64, GFP_KERNEL, 0), -EOPNOTSUPP);
	KT_EXPECT_EQ(d->tb->nr_bios_seen, 0);
	kt_lib_disk_free(d);
}

/* Zero-out takes the cheapest means the device has, and the range reads
 * back zeroed with its neighbours untouched. */
KT_TASK_TEST(blk_lib_zeroout_by_each_means)
{
	static const struct {
		const char *name;
		bool discard, write_same, allow_discard;
		unsigned int op;
	} cases[] = {
		{ "writes", false, false, true, REQ_OP_WRITE },
		{ "write-same", false, true, false, REQ_OP_WRITE_SAME },
		{ "discard", true, true, true, REQ_OP_DISCARD },
		/* Discarding not allowed: the next means. */
		{ "discard not allowed", true, false, false, REQ_OP_WRITE },
	};
	struct page *page = alloc_page(GFP_KERNEL);
	struct page *zero = virt_to_page(empty_zero_page);

	if (!page)
		return KT_SKIP("no memory");
	for (const auto &c : cases) {
		struct testblk_config cfg = { .capacity = 8192, .discard = c.discard,
					      .discard_zeroes = c.discard,
					      .write_same = c.write_same ? 64U : 0U };
		struct kt_lib_disk *d = kt_lib_disk_make(cfg);

		if (!KT_EXPECT(d != nullptr))
			break;
		memset(page_address(page), 0xAA, PAGE_SIZE);
		KT_EXPECT_EQ(kt_lib_rw(d, REQ_OP_WRITE, 0, &page, 1), 0);
		d->tb->nr_bios_seen = 0;
		KT_EXPECT_EQ(blkdev_issue_zeroout(&d->bdev, 1, 3, GFP_KERNEL, c.allow_discard), 0);
		if (KT_EXPECT_EQ(d->tb->nr_bios_seen, 1)) {
			const struct testblk_bio_seen *b = &d->tb->bios[0];

			KT_EXPECT_EQ(b->op, c.op);
			KT_EXPECT_EQ(b->sector, 1);
			KT_EXPECT_EQ(b->sectors, 3);
			if (c.op != REQ_OP_DISCARD) {
				KT_EXPECT_EQ(b->vcnt, 1);
				KT_EXPECT(b->page == zero);
			}
		}
		KT_EXPECT_EQ(kt_lib_rw(d, REQ_OP_READ, 0, &page, 1), 0);
		if (!KT_EXPECT(kt_lib_page_is(page, 0, 512, 0xAA) &&
			       kt_lib_page_is(page, 512, 1536, 0) &&
			       kt_lib_page_is(page, 2048, 2048, 0xAA)))
			printk(KERN_INFO "# blk_lib_zeroout_by_each_means: %s\n", c.name);
		kt_lib_disk_free(d);
	}
	__free_page(page);
}

/* Only the page above the device's limit goes through a bounce page;
 * written data reaches the device and read data comes back up. */
KT_TASK_TEST(blk_lib_bounce_only_high_pages)
{
	const unsigned long limit = 0xfff;	/* the first 16 MiB */
	struct testblk_config cfg = { .capacity = 8192, .rq_mode = true, .bounce_pfn = limit };
	struct page *low = alloc_page(GFP_KERNEL | GFP_DMA), *high = alloc_page(GFP_KERNEL);
	struct page *pages[2] = { low, high };
	struct kt_lib_disk *d = nullptr;

	if (!low || !high || page_to_pfn(low) > limit || page_to_pfn(high) <= limit) {
		KT_SKIP("no pages on both sides of 16 MiB");
		goto out;
	}
	d = kt_lib_disk_make(cfg);
	if (!KT_EXPECT(d != nullptr))
		goto out;
	memset(page_address(low), 0x11, PAGE_SIZE);
	memset(page_address(high), 0x22, PAGE_SIZE);
	KT_EXPECT_EQ(kt_lib_rw(d, REQ_OP_WRITE, 0, pages, 2), 0);
	KT_EXPECT(d->tb->last_pages[0] == low);
	KT_EXPECT(d->tb->last_pages[1] != high && d->tb->last_pages[1] &&
		  page_to_pfn(d->tb->last_pages[1]) <= limit);

	memset(page_address(low), 0, PAGE_SIZE);
	memset(page_address(high), 0, PAGE_SIZE);
	KT_EXPECT_EQ(kt_lib_rw(d, REQ_OP_READ, 0, pages, 2), 0);
	KT_EXPECT(d->tb->last_pages[1] != high);
	KT_EXPECT(kt_lib_page_is(low, 0, PAGE_SIZE, 0x11));
	KT_EXPECT(kt_lib_page_is(high, 0, PAGE_SIZE, 0x22));
out:
	kt_lib_disk_free(d);
	if (low)
		__free_page(low);
	if (high)
		__free_page(high);
}

namespace {

struct kt_lib_async {
	struct completion done;
	int error;
};

void kt_lib_async_end(struct bio *bio)
{
	struct kt_lib_async *a = (struct kt_lib_async *)bio->bi_private;

	a->error = bio->bi_error;
	bio_put(bio);
	complete(&a->done);
}

void kt_lib_submit(struct kt_lib_disk *d, unsigned int op, struct page *page, struct kt_lib_async *a)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);

	init_completion(&a->done);
	a->error = 1;
	bio->bi_bdev = &d->bdev;
	bio_set_op_attrs(bio, op, 0);
	bio_add_page(bio, page, PAGE_SIZE, 0);
	bio->bi_private = a;
	bio->bi_end_io = kt_lib_async_end;
	submit_bio(bio);
}

} // namespace

/* The hooks by hand (no autosuspend): a pending request keeps the device
 * up, a failed suspend comes back active, and a request that comes while
 * the device is down waits until it is back. */
KT_TASK_TEST(blk_lib_runtime_pm_hooks)
{
	struct testblk_config cfg = { .capacity = 8192, .rq_mode = true, .runtime_pm = true,
				      .autosuspend_ms = -1 };
	struct page *page = alloc_page(GFP_KERNEL);
	struct kt_lib_disk *d = page ? kt_lib_disk_make(cfg) : nullptr;
	struct request_queue *q;
	struct kt_lib_async a;
	unsigned long before, old_busy;

	if (!d) {
		KT_SKIP("no testblk disk");
		goto out;
	}
	q = d->tb->queue;
	KT_EXPECT(q->dev == &d->tb->pm_dev);

	d->tb->hold = true;
	kt_lib_submit(d, REQ_OP_WRITE, page, &a);
	KT_EXPECT_EQ(blk_pre_runtime_suspend(q), -EBUSY);
	KT_EXPECT_EQ(q->rpm_status, RPM_ACTIVE);
	testblk_release(d->tb);
	wait_for_completion(&a.done);
	KT_EXPECT_EQ(a.error, 0);

	/* A suspend the device fails comes back active, marked busy. */
	old_busy = jiffies - 1000;
	d->tb->pm_dev.power.last_busy = old_busy;
	KT_EXPECT_EQ(blk_pre_runtime_suspend(q), 0);
	KT_EXPECT_EQ(q->rpm_status, RPM_SUSPENDING);
	blk_post_runtime_suspend(q, -EBUSY);
	KT_EXPECT_EQ(q->rpm_status, RPM_ACTIVE);
	KT_EXPECT(time_after(d->tb->pm_dev.power.last_busy, old_busy));

	KT_EXPECT_EQ(blk_pre_runtime_suspend(q), 0);
	blk_post_runtime_suspend(q, 0);
	KT_EXPECT_EQ(q->rpm_status, RPM_SUSPENDED);

	/* Held back while suspended, and while resuming. */
	before = d->tb->nr_requests;
	kt_lib_submit(d, REQ_OP_READ, page, &a);
	msleep(50);
	KT_EXPECT_EQ(d->tb->nr_requests, before);
	blk_pre_runtime_resume(q);
	KT_EXPECT_EQ(q->rpm_status, RPM_RESUMING);
	blk_run_queue(q);
	msleep(50);
	KT_EXPECT_EQ(d->tb->nr_requests, before);
	KT_EXPECT(!completion_done(&a.done));
	/* A failed resume stays down; a good one runs the queue. */
	blk_post_runtime_resume(q, -EIO);
	KT_EXPECT_EQ(q->rpm_status, RPM_SUSPENDED);
	blk_pre_runtime_resume(q);
	blk_post_runtime_resume(q, 0);
	KT_EXPECT_EQ(q->rpm_status, RPM_ACTIVE);
	wait_for_completion(&a.done);
	KT_EXPECT_EQ(a.error, 0);
	KT_EXPECT_EQ(d->tb->nr_requests, before + 1);
out:
	kt_lib_disk_free(d);
	if (page)
		__free_page(page);
}

/* With autosuspend the device goes down once idle, and the next request
 * brings it back before the driver sees it. */
KT_TASK_TEST(blk_lib_runtime_pm_autosuspend)
{
	struct testblk_config cfg = { .capacity = 8192, .rq_mode = true, .runtime_pm = true,
				      .autosuspend_ms = 10 };
	struct page *page = alloc_page(GFP_KERNEL);
	struct kt_lib_disk *d = page ? kt_lib_disk_make(cfg) : nullptr;
	struct kt_lib_async a;
	unsigned long deadline;

	if (!d) {
		KT_SKIP("no testblk disk");
		goto out;
	}
	/* Waits for the event, with a bound only against a hang. */
	deadline = jiffies + 60 * HZ;
	while (d->tb->queue->rpm_status != RPM_SUSPENDED && time_before(jiffies, deadline))
		msleep(10);
	KT_EXPECT_EQ(d->tb->queue->rpm_status, RPM_SUSPENDED);
	KT_EXPECT_EQ(d->tb->pm_dev.power.runtime_status, RPM_SUSPENDED);
	KT_EXPECT_EQ(d->tb->nr_pm_suspends, 1);

	kt_lib_submit(d, REQ_OP_WRITE, page, &a);
	wait_for_completion(&a.done);
	KT_EXPECT_EQ(a.error, 0);
	KT_EXPECT_EQ(d->tb->nr_pm_resumes, 1);
	KT_EXPECT_EQ(d->tb->nr_requests, 1);
out:
	kt_lib_disk_free(d);
	if (page)
		__free_page(page);
}

/* Pass-through requests: a buffer beyond the device's limit is refused
 * with nothing attached, an aligned kernel buffer is used in place, one
 * on the stack is copied, and the start-stop helper reaches the device. */
KT_TASK_TEST(blk_lib_map_kern_and_start_stop)
{
	struct testblk_config cfg = { .capacity = 8192, .rq_mode = true };
	struct kt_lib_disk *d = kt_lib_disk_make(cfg);
	unsigned char stackbuf[512];
	struct request_queue *q;
	struct request *rq;
	char *buf = (char *)__get_free_page(GFP_KERNEL);

	if (!d || !buf) {
		KT_SKIP("no testblk disk");
		goto out;
	}
	q = d->tb->queue;

	rq = blk_get_request(q, 0, GFP_KERNEL);
	if (!KT_EXPECT(!IS_ERR(rq)))
		goto out;
	blk_rq_set_block_pc(rq);
	KT_EXPECT_EQ(blk_rq_map_kern(q, rq, buf, (q->limits.max_hw_sectors << 9) + 512, GFP_KERNEL),
		     -EINVAL);
	KT_EXPECT(rq->bio == nullptr);
	blk_put_request(rq);

	/* WRITE(10) of 8 blocks at 16 from the buffer as it lies. */
	memset(buf, 0x5A, PAGE_SIZE);
	rq = blk_get_request(q, 1, GFP_KERNEL);
	if (!KT_EXPECT(!IS_ERR(rq)))
		goto out;
	blk_rq_set_block_pc(rq);
	rq->cmd[0] = 0x2A;
	rq->cmd[5] = 16;
	rq->cmd[8] = 8;
	rq->cmd_len = 10;
	KT_EXPECT_EQ(blk_rq_map_kern(q, rq, buf, PAGE_SIZE, GFP_KERNEL), 0);
	KT_EXPECT(rq->bio && rq->bio->bi_io_vec[0].bv_page == virt_to_page(buf));
	KT_EXPECT(!(rq->cmd_flags & REQ_COPY_USER));
	KT_EXPECT_EQ(blk_execute_rq(q, d->tb->disk, rq, 0), 0);
	blk_put_request(rq);

	/* READ(10) of one block at 17 onto the stack: copied. */
	memset(stackbuf, 0, sizeof(stackbuf));
	rq = blk_get_request(q, 0, GFP_KERNEL);
	if (!KT_EXPECT(!IS_ERR(rq)))
		goto out;
	blk_rq_set_block_pc(rq);
	rq->cmd[0] = 0x28;
	rq->cmd[5] = 17;
	rq->cmd[8] = 1;
	rq->cmd_len = 10;
	KT_EXPECT_EQ(blk_rq_map_kern(q, rq, stackbuf, sizeof(stackbuf), GFP_KERNEL), 0);
	KT_EXPECT(rq->cmd_flags & REQ_COPY_USER);
	KT_EXPECT_EQ(blk_execute_rq(q, d->tb->disk, rq, 0), 0);
	blk_put_request(rq);
	KT_EXPECT(stackbuf[0] == 0x5A && stackbuf[511] == 0x5A);

	/* An unknown command fails. */
	rq = blk_get_request(q, 0, GFP_KERNEL);
	if (!KT_EXPECT(!IS_ERR(rq)))
		goto out;
	blk_rq_set_block_pc(rq);
	rq->cmd[0] = 0x3B;
	rq->cmd_len = 10;
	KT_EXPECT_EQ(blk_execute_rq(q, d->tb->disk, rq, 0), -EIO);
	blk_put_request(rq);

	KT_EXPECT_EQ(__blk_send_generic(q, d->tb->disk, 0x1B, 2), 0);
	KT_EXPECT_EQ(d->tb->last_start_stop, 2);
out:
	if (buf)
		free_page((unsigned long)buf);
	kt_lib_disk_free(d);
}

namespace {

/* A packet command of op (READ(10) or WRITE(10)) over blocks at lba. */
struct request *kt_lib_pc(struct request_queue *q, unsigned char op, unsigned int lba,
			  unsigned int blocks)
{
	struct request *rq = blk_get_request(q, op == 0x2A, GFP_KERNEL);

	if (IS_ERR(rq))
		return nullptr;
	blk_rq_set_block_pc(rq);
	rq->cmd[0] = op;
	rq->cmd[5] = (unsigned char)lba;
	rq->cmd[4] = (unsigned char)(lba >> 8);
	rq->cmd[8] = (unsigned char)blocks;
	rq->cmd_len = 10;
	return rq;
}

} // namespace

/* User buffers: an aligned one is pinned in place, a misaligned one is
 * copied in and back out, and a mapping that cannot be completed leaves
 * the request without bios. */
KT_TASK_TEST(blk_lib_map_user_mapped_and_copied)
{
	struct testblk_config cfg = { .capacity = 8192, .rq_mode = true };
	struct kt_lib_disk *d = kt_lib_disk_make(cfg);
	char __user *ubuf = (char __user *)KT_UDATA;
	unsigned char *kbuf = (unsigned char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	struct page *pool_pages[2] = {};
	struct rq_map_data md = {};
	struct request_queue *q;
	struct request *rq;
	struct bio *bio;

	if (!d || !kbuf) {
		KT_SKIP("no testblk disk");
		goto out;
	}
	q = d->tb->queue;

	/* WRITE(10) of the whole user page: pinned, not copied. */
	memset(kbuf, 0x77, PAGE_SIZE);
	KT_EXPECT_EQ(copy_to_user(ubuf, kbuf, PAGE_SIZE), 0);
	rq = kt_lib_pc(q, 0x2A, 40, 8);
	if (!KT_EXPECT(rq != nullptr))
		goto out;
	KT_EXPECT_EQ(blk_rq_map_user(q, rq, nullptr, ubuf, PAGE_SIZE, GFP_KERNEL), 0);
	bio = rq->bio;
	KT_EXPECT(bio && bio_flagged(bio, BF_USER_MAPPED) && !(rq->cmd_flags & REQ_COPY_USER));
	KT_EXPECT_EQ(blk_execute_rq(q, d->tb->disk, rq, 0), 0);
	KT_EXPECT_EQ(blk_rq_unmap_user(bio), 0);
	blk_put_request(rq);

	/* READ(10) of one block to 4 bytes into the page: copied out. */
	memset(kbuf, 0, PAGE_SIZE);
	KT_EXPECT_EQ(copy_to_user(ubuf, kbuf, PAGE_SIZE), 0);
	rq = kt_lib_pc(q, 0x28, 41, 1);
	if (!KT_EXPECT(rq != nullptr))
		goto out;
	KT_EXPECT_EQ(blk_rq_map_user(q, rq, nullptr, ubuf + 4, 512, GFP_KERNEL), 0);
	bio = rq->bio;
	KT_EXPECT(bio && !bio_flagged(bio, BF_USER_MAPPED) && (rq->cmd_flags & REQ_COPY_USER));
	KT_EXPECT_EQ(blk_execute_rq(q, d->tb->disk, rq, 0), 0);
	KT_EXPECT_EQ(blk_rq_unmap_user(bio), 0);
	blk_put_request(rq);
	KT_EXPECT_EQ(copy_from_user(kbuf, ubuf, 520), 0);
	KT_EXPECT(kbuf[3] == 0 && kbuf[4] == 0x77 && kbuf[515] == 0x77 && kbuf[516] == 0);

	/* The caller's pool of two pages cannot hold three: refused, with
	 * nothing attached. */
	pool_pages[0] = alloc_page(GFP_KERNEL);
	pool_pages[1] = alloc_page(GFP_KERNEL);
	if (!pool_pages[0] || !pool_pages[1])
		goto out;
	md.pages = pool_pages;
	md.page_order = 0;
	md.nr_entries = 2;
	rq = kt_lib_pc(q, 0x28, 0, 24);
	if (!KT_EXPECT(rq != nullptr))
		goto out;
	KT_EXPECT_EQ(blk_rq_map_user(q, rq, &md, ubuf, 3 * PAGE_SIZE, GFP_KERNEL), -EINVAL);
	KT_EXPECT(rq->bio == nullptr);
	blk_put_request(rq);
out:
	for (struct page *p : pool_pages)
		if (p)
			__free_page(p);
	kfree(kbuf);
	kt_lib_disk_free(d);
}
