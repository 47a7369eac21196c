/* Block control groups on a testblk disk: the per-device counters that
 * the submission check keeps and how they print, the request lists of a
 * queue with only its root group, the two policy slots, and throttling's
 * I/Os-per-second limit holding the second of two reads for its share. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/bio.h>
#include <kovra/blk-cgroup.h>
#include <kovra/blkdev.h>
#include <kovra/completion.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/jiffies.h>
#include <kovra/mm.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include "kt_in_task.h"
#include "kt_bdev.h"
#include "../modules/testblk.h"
#include "../../block/blk-throttle.h"

KOVRA_BEGIN_DECLS

/* The block device and inode that a bio needs, made without a file. */
struct kt_blkcg_bdev {
	struct block_device bdev;
	struct inode inode;
};

struct kt_blkcg_disk {
	struct testblk *tb;
	struct kt_blkcg_bdev *kb;
	struct page *page;
};

static bool kt_blkcg_disk_make(struct kt_blkcg_disk *d)
{
	struct testblk_config cfg = {
		.capacity = 8192,
		.logical_block_size = 512,
		.minors = 1,
		.ro = false,
		.rw_page = false,
		.fail_sector = -1,
	};

	d->tb = testblk_create(&cfg);
	if (IS_ERR(d->tb))
		return false;
	d->page = alloc_page(GFP_KERNEL | __GFP_ZERO);
	d->kb = (struct kt_blkcg_bdev *)kzalloc(sizeof(*d->kb), GFP_KERNEL);
	if (!d->page || !d->kb) {
		if (d->page)
			__free_page(d->page);
		kfree(d->kb);
		testblk_destroy(d->tb);
		return false;
	}
	kt_bdev_init(&d->kb->bdev, &d->kb->inode, d->tb->disk, cfg.capacity);
	return true;
}

static void kt_blkcg_disk_free(struct kt_blkcg_disk *d)
{
	__free_page(d->page);
	kfree(d->kb);
	testblk_destroy(d->tb);
}

/* Bios in flight: when each ended and whether it still carried the
 * throttled mark then. */
struct kt_blkcg_wait {
	atomic_t left;
	int error;
	unsigned long ended[4];
	bool marked[4];
	struct completion done;
};

static void kt_blkcg_end_io(struct bio *bio)
{
	struct kt_blkcg_wait *w = (struct kt_blkcg_wait *)bio->bi_private;
	int idx = (int)(long)bio->bi_iter.bi_sector / 8;

	if (bio->bi_error && !w->error)
		w->error = bio->bi_error;
	if (idx >= 0 && idx < 4) {
		w->ended[idx] = jiffies;
		w->marked[idx] = bio->bi_opf & REQ_THROTTLED;
	}
	bio_put(bio);
	if (w->left.dec_and_test())
		complete(&w->done);
}

static void kt_blkcg_wait_init(struct kt_blkcg_wait *w, int n)
{
	memset(w, 0, sizeof(*w));
	w->left.set(n);
	init_completion(&w->done);
}

/* A bio of op with op_flags over bytes at the idx-th 4 KiB block. */
static void kt_blkcg_submit(struct kt_blkcg_disk *d, unsigned int op, unsigned int op_flags,
			    int idx, unsigned int bytes, struct kt_blkcg_wait *w)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);

	bio->bi_bdev = &d->kb->bdev;
	bio_set_op_attrs(bio, op, op_flags);
	bio->bi_iter.bi_sector = (u64)idx * 8;
	bio->bi_io_vec[0] = { d->page, bytes, 0 };
	bio->bi_vcnt = 1;
	bio->bi_iter.bi_size = bytes;
	bio->bi_private = w;
	bio->bi_end_io = kt_blkcg_end_io;
	submit_bio(bio);
}

static void kt_blkcg_reset(struct blkcg_gq *blkg)
{
	blkg_rwstat_reset(&blkg->stat_bytes);
	blkg_rwstat_reset(&blkg->stat_ios);
}

/* What prfill wrote into s, terminated. */
static const char *kt_seq_text(struct seq_file *s)
{
	s->buf[s->count < s->size ? s->count : s->size - 1] = '\0';
	return s->buf;
}

KT_TASK_TEST(blkcg_stat_bytes_print)
{
	struct kt_blkcg_disk d = {};
	struct kt_blkcg_wait w;
	struct request_queue *q;
	struct blkcg_gq *blkg;
	struct blkg_policy_data *pd;
	char *text, want[320];
	const char *name;
	struct seq_file s = {};
	u64 total;

	if (!KT_EXPECT(kt_blkcg_disk_make(&d)))
		return;
	q = d.tb->disk->queue;
	blkg = q->root_blkg;
	if (!KT_EXPECT(blkg != nullptr) || !KT_EXPECT(q->td != nullptr))
		goto out;
	pd = blkg->pd[blkcg_policy_throtl.plid];
	name = blkg_dev_name(blkg);
	if (!KT_EXPECT(pd != nullptr) || !KT_EXPECT(name != nullptr))
		goto out;

	/* Three asynchronous 4 KiB reads and one synchronous 512-byte write,
	 * all by the root cgroup. */
	kt_blkcg_reset(blkg);
	kt_blkcg_wait_init(&w, 4);
	for (int i = 0; i < 3; i++)
		kt_blkcg_submit(&d, REQ_OP_READ, 0, i, 4096, &w);
	kt_blkcg_submit(&d, REQ_OP_WRITE, REQ_SYNC, 3, 512, &w);
	wait_for_completion(&w.done);
	KT_EXPECT_EQ(w.error, 0);

	text = (char *)kzalloc(512, GFP_KERNEL);
	if (!KT_EXPECT(text != nullptr))
		goto out;
	s.buf = text;
	s.size = 512;
	total = blkg_prfill_rwstat_field(&s, pd, offsetof(struct blkcg_gq, stat_bytes));
	KT_EXPECT_EQ(total, 12800);
	snprintf(want, sizeof(want),
		 "%s Read 12288\n%s Write 512\n%s Sync 512\n%s Async 12288\n%s Total 12800\n", name,
		 name, name, name, name);
	KT_EXPECT_STREQ(kt_seq_text(&s), want);

	memset(&s, 0, sizeof(s));
	s.buf = text;
	s.size = 512;
	total = blkg_prfill_rwstat_field(&s, pd, offsetof(struct blkcg_gq, stat_ios));
	KT_EXPECT_EQ(total, 4);
	snprintf(want, sizeof(want), "%s Read 3\n%s Write 1\n%s Sync 1\n%s Async 3\n%s Total 4\n",
		 name, name, name, name, name);
	KT_EXPECT_STREQ(kt_seq_text(&s), want);

	/* The subtree sum of the root group is the same: no descendants. */
	spin_lock_irq(q->queue_lock);
	{
		struct blkg_rwstat sum = blkg_rwstat_recursive_sum(blkg, nullptr,
								   offsetof(struct blkcg_gq, stat_bytes));

		KT_EXPECT_EQ(sum.aux_cnt[BLKG_RWSTAT_READ].read(), 12288);
		KT_EXPECT_EQ(sum.aux_cnt[BLKG_RWSTAT_ASYNC].read(), 12288);
	}
	spin_unlock_irq(q->queue_lock);
	kfree(text);
out:
	kt_blkcg_disk_free(&d);
}

/* A group whose queue has no device prints nothing and counts 0. */
KSELFTEST(blkcg_prfill_without_device)
{
	static struct request_queue q;
	static struct blkcg_gq blkg;
	struct blkg_policy_data pd = { &blkg, 0 };
	struct blkg_rwstat rw = {};
	char buf[64];
	struct seq_file s = {};

	blkg.q = &q;
	rw.aux_cnt[BLKG_RWSTAT_READ].set(100);
	s.buf = buf;
	s.size = sizeof(buf);
	KT_EXPECT_EQ(__blkg_prfill_rwstat(&s, &pd, &rw), 0);
	KT_EXPECT_EQ(__blkg_prfill_u64(&s, &pd, 7), 0);
	KT_EXPECT_EQ(s.count, 0);
}

KT_TASK_TEST(blkcg_root_only_request_lists)
{
	struct kt_blkcg_disk d = {};
	struct request_list *rl;
	int n = 0;

	if (!KT_EXPECT(kt_blkcg_disk_make(&d)))
		return;
	blk_queue_for_each_rl(rl, d.tb->disk->queue)
		n++;
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT(d.tb->disk->queue->root_rl.blkg == d.tb->disk->queue->root_blkg);
	kt_blkcg_disk_free(&d);
}

/* Only two policies fit; the one refused leaves the table as it was. */
KT_TASK_TEST(blkcg_policy_slots)
{
	static struct blkcg_policy extra[3];
	int registered = 0, refused = 0;

	for (int i = 0; i < 3; i++) {
		int r;

		memset(&extra[i], 0, sizeof(extra[i]));
		r = blkcg_policy_register(&extra[i]);
		if (r == 0)
			registered++;
		else if (KT_EXPECT_EQ(r, -ENOSPC))
			refused++;
	}
	/* Throttling holds one slot already. */
	KT_EXPECT(registered <= 1);
	KT_EXPECT_EQ(registered + refused, 3);
	for (int i = 0; i < registered; i++)
		blkcg_policy_unregister(&extra[i]);
	/* The freed slot can be taken again. */
	if (registered) {
		KT_EXPECT_EQ(blkcg_policy_register(&extra[0]), 0);
		blkcg_policy_unregister(&extra[0]);
	}
}

/* riops 10: 1 read in the first 25 jiffies; the second waits 51. */
KT_TASK_TEST(blk_throtl_iops_holds_second_read)
{
	struct kt_blkcg_disk d = {};
	struct kt_blkcg_wait w;
	struct request_queue *q;
	struct throtl_grp *tg;
	unsigned long t0;
	struct blkg_rwstat ios;

	if (!KT_EXPECT(kt_blkcg_disk_make(&d)))
		return;
	q = d.tb->disk->queue;
	if (!KT_EXPECT(q->root_blkg != nullptr) || !KT_EXPECT(q->td != nullptr))
		goto out;
	tg = container_of(q->root_blkg->pd[blkcg_policy_throtl.plid], struct throtl_grp, pd);

	spin_lock_irq(q->queue_lock);
	tg->iops[0] = 10;
	tg->has_rules[0] = true;
	spin_unlock_irq(q->queue_lock);
	kt_blkcg_reset(q->root_blkg);

	kt_blkcg_wait_init(&w, 2);
	t0 = jiffies;
	kt_blkcg_submit(&d, REQ_OP_READ, 0, 0, 4096, &w);
	kt_blkcg_submit(&d, REQ_OP_READ, 0, 1, 4096, &w);
	wait_for_completion(&w.done);
	KT_EXPECT_EQ(w.error, 0);

	KT_EXPECT(time_after_eq(w.ended[1], t0 + 51));
	/* The reissued read passed without the mark, counted once. */
	KT_EXPECT(!w.marked[0] && !w.marked[1]);
	ios = blkg_rwstat_read(&q->root_blkg->stat_ios);
	KT_EXPECT_EQ(ios.aux_cnt[BLKG_RWSTAT_READ].read(), 2);
	KT_EXPECT_EQ(q->td->nr_queued[0], 0);

	spin_lock_irq(q->queue_lock);
	tg->iops[0] = UINT_MAX;
	tg->has_rules[0] = false;
	spin_unlock_irq(q->queue_lock);
out:
	kt_blkcg_disk_free(&d);
}

KOVRA_END_DECLS
