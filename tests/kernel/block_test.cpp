/* Self-tests of the block layer over testblk RAM disks: bio vector
 * classes and chains, the end-of-device check, flush filtering, the
 * per-task FIFO of stacked submissions, freezing, and disks with their
 * partitions and device numbers. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include "kt_in_task.h"
#include "log_capture.h"
#include "kt_bdev.h"
#include "../modules/testblk.h"

namespace {

/* The block device the file-system side will give a disk: here by hand,
 * with an inode that only carries the size. */
struct kt_bdev {
	struct block_device bdev;
	struct inode inode;
};

static struct kt_bdev *kt_bdev_of(struct gendisk *disk, u64 sectors)
{
	struct kt_bdev *kb = (struct kt_bdev *)kzalloc(sizeof(*kb), GFP_KERNEL);

	if (!kb)
		return nullptr;
	kt_bdev_init(&kb->bdev, &kb->inode, disk, sectors);
	return kb;
}

static struct testblk *kt_testblk(u64 capacity, int minors, s64 fail_sector)
{
	struct testblk_config cfg = {
		.capacity = capacity,
		.logical_block_size = 512,
		.minors = minors,
		.ro = false,
		.rw_page = false,
		.fail_sector = fail_sector,
	};

	return testblk_create(&cfg);
}

/* A one-page bio of op at sector. */
static struct bio *kt_page_bio(struct block_device *bdev, unsigned int op, u64 sector,
			       struct page *page)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);

	bio->bi_bdev = bdev;
	bio_set_op_attrs(bio, op, 0);
	bio->bi_iter.bi_sector = sector;
	bio->bi_io_vec[0] = { page, PAGE_SIZE, 0 };
	bio->bi_vcnt = 1;
	bio->bi_iter.bi_size = PAGE_SIZE;
	return bio;
}

static int kt_page_io(struct block_device *bdev, unsigned int op, u64 sector, struct page *page)
{
	struct bio *bio = kt_page_bio(bdev, op, sector, page);
	int err = submit_bio_wait(bio);

	bio_put(bio);
	return err;
}

} // namespace

/* The block layer sleeps: each test body runs in a task of its own. */
#define KT_BLK_TEST(name) KT_TASK_TEST(name)

KT_BLK_TEST(blk_bio_vector_classes)
{
	static const struct {
		unsigned int nr;
		bool ok;
		unsigned int pool_idx;	/* 0: inline or none */
	} cases[] = {
		{ 0, true, 0 }, { 1, true, 0 }, { 4, true, 0 }, { 5, true, 3 },
		{ 16, true, 3 }, { 17, true, 4 }, { 256, true, 6 }, { 257, false, 0 },
	};

	for (const auto &c : cases) {
		struct bio *bio = bio_alloc(GFP_KERNEL, c.nr);

		KT_EXPECT_EQ(bio != nullptr, c.ok);
		if (!bio)
			continue;
		KT_EXPECT_EQ(BVEC_POOL_IDX(bio), c.pool_idx);
		KT_EXPECT_EQ(bio->bi_max_vecs, c.nr);
		if (c.nr == 0)
			KT_EXPECT(bio->bi_io_vec == nullptr);
		else if (c.nr <= BIO_INLINE_VECS)
			KT_EXPECT(bio->bi_io_vec == bio->bi_inline_vecs);
		else
			KT_EXPECT(bvec_nr_vecs((unsigned short)c.pool_idx) >= c.nr);
		/* A reset keeps the pool index that freeing needs. */
		bio->bi_iter.bi_size = 4096;
		bio_set_flag(bio, BF_QUIET);
		bio_reset(bio);
		KT_EXPECT_EQ(BVEC_POOL_IDX(bio), c.pool_idx);
		KT_EXPECT(!bio_flagged(bio, BF_QUIET));
		KT_EXPECT_EQ(bio->bi_iter.bi_size, 0);
		bio_put(bio);
	}

	struct bio *big = bio_kmalloc(GFP_KERNEL, 1024);

	KT_EXPECT(big != nullptr);
	if (big) {
		KT_EXPECT(big->bi_io_vec == big->bi_inline_vecs);
		bio_put(big);
	}
	KT_EXPECT(bio_kmalloc(GFP_KERNEL, 1025) == nullptr);
}

KT_BLK_TEST(blk_bioset_shares_cache_by_size)
{
	struct bio_set *a = bioset_create(2, 48);
	struct bio_set *b = bioset_create(2, 48);
	struct bio_set *c = bioset_create_nobvec(2, 96);

	KT_EXPECT(a && b && c);
	if (a && b && c) {
		KT_EXPECT(a->bio_slab == b->bio_slab);
		KT_EXPECT(a->bio_slab != c->bio_slab);
		KT_EXPECT(c->bvec_pool == nullptr);

		/* The owner's structure sits in front of the bio. */
		struct bio *bio = bio_alloc_bioset(GFP_KERNEL, 2, a);

		KT_EXPECT(bio && bio->bi_pool == a);
		if (bio)
			bio_put(bio);
		KT_EXPECT_WARNING("block/bio");
		KT_EXPECT(bio_alloc_bioset(GFP_KERNEL, 1, c) == nullptr);
	}
	if (a)
		bioset_free(a);
	if (b)
		bioset_free(b);
	if (c)
		bioset_free(c);
}

namespace {
struct kt_chain_seen {
	int calls;
	int error;
};

static void kt_chain_end_io(struct bio *bio)
{
	struct kt_chain_seen *seen = (struct kt_chain_seen *)bio->bi_private;

	seen->calls++;
	seen->error = bio->bi_error;
}
} // namespace

KT_BLK_TEST(blk_bio_chain_completes_once_with_first_error)
{
	struct kt_chain_seen seen = {};
	struct bio *parent = bio_kmalloc(GFP_KERNEL, 0);
	struct bio *c1 = bio_kmalloc(GFP_KERNEL, 0);
	struct bio *c2 = bio_kmalloc(GFP_KERNEL, 0);

	if (!parent || !c1 || !c2) {
		KT_SKIP("no memory for bios");
		return;
	}
	parent->bi_private = &seen;
	parent->bi_end_io = kt_chain_end_io;
	bio_chain(c1, parent);
	bio_chain(c2, parent);
	KT_EXPECT_EQ(parent->__bi_remaining.read(), 3);

	c1->bi_error = -EIO;
	bio_endio(c1);
	KT_EXPECT_EQ(seen.calls, 0);
	bio_endio(parent);
	KT_EXPECT_EQ(seen.calls, 0);
	c2->bi_error = -ENOSPC;
	bio_endio(c2);
	KT_EXPECT_EQ(seen.calls, 1);
	KT_EXPECT_EQ(seen.error, -EIO);
	KT_EXPECT(!bio_flagged(parent, BF_CHAIN));
	bio_put(parent);
}

KT_BLK_TEST(blk_testblk_bio_io_and_end_of_device)
{
	const u64 cap = 2048;
	struct testblk *tb = kt_testblk(cap, 1, 1500);
	struct page *page = alloc_page(GFP_KERNEL);
	struct kt_bdev *kb;

	if (IS_ERR(tb) || !page) {
		if (!IS_ERR(tb))
			testblk_destroy(tb);
		if (page)
			__free_page(page);
		KT_SKIP("no testblk disk: %ld", IS_ERR(tb) ? PTR_ERR(tb) : 0L);
		return;
	}
	kb = kt_bdev_of(tb->disk, cap);
	if (!kb)
		goto out;

	/* Never written: zeros. */
	memset(page_address(page), 0xa5, PAGE_SIZE);
	KT_EXPECT_EQ(kt_page_io(&kb->bdev, REQ_OP_READ, 16, page), 0);
	KT_EXPECT_EQ(((unsigned char *)page_address(page))[100], 0);

	/* Written, read back. */
	for (unsigned int i = 0; i < PAGE_SIZE; i++)
		((unsigned char *)page_address(page))[i] = (unsigned char)(i * 7);
	KT_EXPECT_EQ(kt_page_io(&kb->bdev, REQ_OP_WRITE, 24, page), 0);
	memset(page_address(page), 0, PAGE_SIZE);
	KT_EXPECT_EQ(kt_page_io(&kb->bdev, REQ_OP_READ, 24, page), 0);
	KT_EXPECT_EQ(((unsigned char *)page_address(page))[4095], (unsigned char)(4095 * 7));

	/* Ending exactly at the capacity is fine; one sector more is not. */
	KT_EXPECT_EQ(kt_page_io(&kb->bdev, REQ_OP_READ, cap - 8, page), 0);
	kt_capture(true);
	KT_EXPECT_EQ(kt_page_io(&kb->bdev, REQ_OP_READ, cap - 7, page), -EIO);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "attempt to access beyond end of device\n"));
	KT_EXPECT(strstr(kt_log_text, "testblk"));
	KT_EXPECT(strstr(kt_log_text, "want=2049, limit=2048"));

	/* The driver accounts what it moved. */
	{
		unsigned long sectors = 0, ios = 0;
		int cpu;

		for_each_possible_cpu(cpu) {
			sectors += per_cpu_ptr(tb->disk->part0.dkstats, cpu)->sectors[1];
			ios += per_cpu_ptr(tb->disk->part0.dkstats, cpu)->ios[1];
		}
		KT_EXPECT_EQ(sectors, 8);
		KT_EXPECT_EQ(ios, 1);
		KT_EXPECT_EQ(tb->disk->part0.in_flight[1].read(), 0);
	}

	/* The driver's own failure travels back. */
	KT_EXPECT_EQ(kt_page_io(&kb->bdev, REQ_OP_WRITE, 1496, page), -EIO);
	KT_EXPECT_EQ(kt_page_io(&kb->bdev, REQ_OP_WRITE, 1501, page), 0);

	/* A discard the queue cannot do is refused before the driver. */
	{
		unsigned long before = tb->nr_bios;
		struct bio *bio = bio_alloc(GFP_KERNEL, 0);

		bio->bi_bdev = &kb->bdev;
		bio_set_op_attrs(bio, REQ_OP_DISCARD, 0);
		bio->bi_iter.bi_size = 4096;
		KT_EXPECT_EQ(submit_bio_wait(bio), -EOPNOTSUPP);
		KT_EXPECT_EQ(tb->nr_bios, before);
		bio_put(bio);
	}
	kfree(kb);
out:
	__free_page(page);
	testblk_destroy(tb);
}

KT_BLK_TEST(blk_empty_flush_without_write_cache)
{
	struct testblk *tb = kt_testblk(2048, 1, -1);
	struct kt_bdev *kb;

	if (IS_ERR(tb)) {
		KT_SKIP("no testblk disk: %ld", IS_ERR(tb) ? PTR_ERR(tb) : 0L);
		return;
	}
	kb = kt_bdev_of(tb->disk, 2048);
	if (kb) {
		for (int wc = 0; wc < 2; wc++) {
			unsigned long before = tb->nr_bios;
			struct bio *bio = bio_alloc(GFP_KERNEL, 0);

			blk_queue_write_cache(tb->queue, wc, false);
			bio->bi_bdev = &kb->bdev;
			bio_set_op_attrs(bio, REQ_OP_WRITE, REQ_PREFLUSH);
			KT_EXPECT_EQ(submit_bio_wait(bio), 0);
			/* Without a cache there is nothing to flush. */
			KT_EXPECT_EQ(tb->nr_bios - before, (unsigned long)wc);
			KT_EXPECT_EQ(!!(bio->bi_opf & REQ_PREFLUSH), wc);
			bio_put(bio);
		}
		kfree(kb);
	}
	testblk_destroy(tb);
}

namespace {
#define KT_RESUBMITS 1000

struct kt_stack_queue {
	struct block_device *bdev;
	unsigned int calls;
	u64 order[KT_RESUBMITS];
	unsigned long min_sp, max_sp;
	bool nested;
	bool inside;
};
static struct kt_stack_queue *kt_sq;

static void kt_put_end_io(struct bio *bio)
{
	bio_put(bio);
}

static void kt_submit_sector(u64 sector)
{
	struct bio *bio = bio_kmalloc(GFP_KERNEL, 0);

	bio->bi_bdev = kt_sq->bdev;
	bio_set_op_attrs(bio, REQ_OP_READ, 0);
	bio->bi_iter.bi_sector = sector;
	bio->bi_end_io = kt_put_end_io;
	generic_make_request(bio);
}

/* Every call submits the next two sectors of a breadth-first walk, so
 * the calls see 0, 1, 2, ... only when the pending bios run in FIFO
 * order, one after the other. */
static blk_qc_t kt_resubmit_fn(struct request_queue *q, struct bio *bio)
{
	unsigned long sp = (unsigned long)__builtin_frame_address(0);
	u64 n = bio->bi_iter.bi_sector;

	if (kt_sq->inside)
		kt_sq->nested = true;
	kt_sq->inside = true;
	if (kt_sq->calls < KT_RESUBMITS)
		kt_sq->order[kt_sq->calls] = n;
	kt_sq->calls++;
	kt_sq->min_sp = min(kt_sq->min_sp, sp);
	kt_sq->max_sp = max(kt_sq->max_sp, sp);
	if (2 * n + 2 < KT_RESUBMITS) {
		kt_submit_sector(2 * n + 1);
		kt_submit_sector(2 * n + 2);
	} else if (2 * n + 1 < KT_RESUBMITS) {
		kt_submit_sector(2 * n + 1);
	}
	bio_endio(bio);
	kt_sq->inside = false;
	return BLK_QC_T_NONE;
}
} // namespace

KT_BLK_TEST(blk_stacked_submissions_run_in_fifo_order)
{
	struct request_queue *q = blk_alloc_queue(GFP_KERNEL);
	struct gendisk *disk = (struct gendisk *)kzalloc(sizeof(*disk), GFP_KERNEL);
	struct kt_bdev *kb = nullptr;

	kt_sq = (struct kt_stack_queue *)kzalloc(sizeof(*kt_sq), GFP_KERNEL);
	if (!q || !disk || !kt_sq)
		goto out;
	blk_queue_make_request(q, kt_resubmit_fn);
	disk->queue = q;
	strcpy(disk->disk_name, "ktstack");
	kb = kt_bdev_of(disk, 0);	/* size 0: never range-checked */
	if (!kb)
		goto out;
	kt_sq->bdev = &kb->bdev;
	kt_sq->min_sp = ~0UL;

	kt_submit_sector(0);
	KT_EXPECT(current->bio_list == nullptr);
	KT_EXPECT_EQ(kt_sq->calls, KT_RESUBMITS);
	KT_EXPECT(!kt_sq->nested);
	for (unsigned int i = 0; i < KT_RESUBMITS; i++) {
		if (kt_sq->order[i] != i) {
			KT_EXPECT_EQ(kt_sq->order[i], i);
			break;
		}
	}
	/* The driver ran at one depth every time. */
	KT_EXPECT_EQ(kt_sq->max_sp, kt_sq->min_sp);
out:
	kfree(kb);
	kfree(disk);
	kfree(kt_sq);
	kt_sq = nullptr;
	if (q)
		blk_cleanup_queue(q);
}

KT_BLK_TEST(blk_queue_enter_and_freeze)
{
	struct request_queue *q = blk_alloc_queue(GFP_KERNEL);

	if (!q) {
		KT_SKIP("no memory for a queue");
		return;
	}
	KT_EXPECT(blk_queue_bypass(q));
	KT_EXPECT_EQ(blk_queue_enter(q, true), 0);
	blk_queue_exit(q);

	blk_freeze_queue(q);
	KT_EXPECT_EQ(blk_queue_enter(q, true), -EBUSY);
	blk_unfreeze_queue(q);
	KT_EXPECT_EQ(blk_queue_enter(q, true), 0);
	blk_queue_exit(q);

	/* Bypass nests; ending one too many warns and stays clear. */
	blk_queue_bypass_end(q);
	KT_EXPECT(!blk_queue_bypass(q));
	KT_EXPECT_WARNING("block/blk-core");
	blk_queue_bypass_end(q);
	KT_EXPECT(!blk_queue_bypass(q));
	q->bypass_depth = 0;

	KT_EXPECT(blk_get_queue(q));
	blk_put_queue(q);
	blk_set_queue_dying(q);
	KT_EXPECT(!blk_get_queue(q));
	blk_cleanup_queue(q);
}

/* The first part of a split completes with its remainder (resubmitted
 * and run at once by testblk); this notes the remainder's end. */
static void kt_split_end_io(struct bio *bio)
{
	*(int *)bio->bi_private += 1;
}

/* Bios cut to the queue's limits: the front piece's size and segment
 * count, the rest resubmitted and chained behind it. */
KT_BLK_TEST(blk_queue_split_to_limits)
{
	static const struct {
		const char *name;
		unsigned int op;
		u64 sector;
		unsigned int nr_vecs;		/* one page each; 0: no data */
		unsigned int sectors;		/* of a bio without data */
		unsigned int max_sectors, chunk_sectors;
		unsigned short max_segments;
		unsigned int discard_granularity, max_discard_sectors;
		unsigned int want_front;	/* 0: no split */
		unsigned int want_segs;
	} cases[] = {
		/* 1 MiB at 60 with 64-sector chunks: to the chunk's end. */
		{ "chunk", REQ_OP_READ, 60, 256, 0, 256, 64, 128, 0, 0, 4, 1 },
		{ "max_sectors", REQ_OP_WRITE, 0, 64, 0, 256, 0, 128, 0, 0, 256, 32 },
		{ "vectors", REQ_OP_READ, 0, 300, 0, 2560, 0, 512, 0, 0, 2048, 256 },
		{ "segments", REQ_OP_READ, 0, 16, 0, 2560, 0, 10, 0, 0, 80, 10 },
		{ "fits", REQ_OP_READ, 8, 8, 0, 256, 0, 128, 0, 0, 0, 8 },
		/* The rest of a discard starts on a granule. */
		{ "discard", REQ_OP_DISCARD, 5, 0, 10000, 256, 0, 128, 4096, 4096, 4091, 1 },
		{ "discard fits", REQ_OP_DISCARD, 5, 0, 4096, 256, 0, 128, 4096, 4096, 0, 1 },
	};
	const u64 cap = 1 << 16;
	struct testblk *tb = kt_testblk(cap, 1, -1);
	struct page *page = alloc_page(GFP_KERNEL | __GFP_ZERO);
	struct kt_bdev *kb = nullptr;
	struct request_queue *q;

	if (IS_ERR(tb) || !page)
		goto out;
	kb = kt_bdev_of(tb->disk, cap);
	if (!kb)
		goto out;
	q = tb->queue;

	for (const auto &c : cases) {
		struct queue_limits saved = q->limits;
		struct bio *bio, *front;
		int ended = 0;

		bio = c.nr_vecs > BIO_MAX_PAGES ? bio_kmalloc(GFP_KERNEL, c.nr_vecs)
						: bio_alloc(GFP_KERNEL, c.nr_vecs);
		if (!KT_EXPECT(bio))
			break;
		bio->bi_bdev = &kb->bdev;
		bio_set_op_attrs(bio, c.op, 0);
		bio->bi_iter.bi_sector = c.sector;
		/* One page again and again: no two vectors are contiguous. */
		for (unsigned int i = 0; i < c.nr_vecs; i++)
			bio->bi_io_vec[bio->bi_vcnt++] = { page, PAGE_SIZE, 0 };
		bio->bi_iter.bi_size = c.nr_vecs ? c.nr_vecs * PAGE_SIZE : c.sectors << 9;
		bio->bi_end_io = kt_split_end_io;
		bio->bi_private = &ended;

		q->limits.max_sectors = c.max_sectors;
		q->limits.chunk_sectors = c.chunk_sectors;
		q->limits.max_segments = c.max_segments;
		q->limits.discard_granularity = c.discard_granularity;
		q->limits.max_discard_sectors = c.max_discard_sectors;

		front = bio;
		blk_queue_split(q, &front, fs_bio_set);
		if (!c.want_front) {
			KT_EXPECT(front == bio);
			kselftest_checkf(__kst_ctx, front->bi_phys_segments == c.want_segs, __FILE__,
					 __LINE__, "%s: %u segments, want %u", c.name,
					 front->bi_phys_segments, c.want_segs);
			KT_EXPECT(bio_flagged(front, BF_SEGS_VALID));
			KT_EXPECT(!(front->bi_opf & REQ_NOMERGE));
			bio_put(bio);
			q->limits = saved;
			continue;
		}
		if (!kselftest_checkf(__kst_ctx, front != bio, __FILE__, __LINE__, "%s: not split",
				      c.name)) {
			q->limits = saved;
			break;
		}
		KT_EXPECT_EQ(front->bi_iter.bi_sector, c.sector);
		kselftest_checkf(__kst_ctx, bio_sectors(front) == c.want_front, __FILE__, __LINE__,
				 "%s: front of %u sectors, want %u", c.name, bio_sectors(front),
				 c.want_front);
		kselftest_checkf(__kst_ctx, front->bi_phys_segments == c.want_segs, __FILE__,
				 __LINE__, "%s: %u segments, want %u", c.name, front->bi_phys_segments,
				 c.want_segs);
		KT_EXPECT(bio_flagged(front, BF_SEGS_VALID));
		KT_EXPECT(front->bi_opf & REQ_NOMERGE);
		/* A read or write shares the vector; a discard is a deep copy. */
		KT_EXPECT_EQ(front->bi_io_vec == bio->bi_io_vec, c.op != REQ_OP_DISCARD);
		/* The remainder has run, but ends only after the front. */
		KT_EXPECT_EQ(ended, 0);
		bio_endio(front);
		KT_EXPECT_EQ(ended, 1);
		bio_put(bio);
		q->limits = saved;
	}
out:
	if (!IS_ERR(tb))
		testblk_destroy(tb);
	kfree(kb);
	if (page)
		__free_page(page);
	if (IS_ERR(tb) || !page)
		KT_SKIP("no testblk disk");
}

/* Bio operations without I/O: trimming, clones, advancing, adding pages
 * within a queue's limits. */
KT_BLK_TEST(blk_bio_clone_trim_and_add)
{
	struct request_queue *q = blk_alloc_queue(GFP_KERNEL);
	struct page *pages = alloc_pages(GFP_KERNEL, 1);
	struct bio *bio, *clone;

	if (!q || !pages) {
		if (q)
			blk_cleanup_queue(q);
		if (pages)
			__free_pages(pages, 1);
		KT_SKIP("no memory");
		return;
	}
	blk_queue_make_request(q, nullptr);

	/* Two contiguous pages and a third vector: two segments. */
	bio = bio_alloc(GFP_KERNEL, 8);
	KT_EXPECT_EQ(bio_add_page(bio, pages, PAGE_SIZE, 0), (int)PAGE_SIZE);
	KT_EXPECT_EQ(bio_add_page(bio, pages + 1, 512, 0), 512);
	/* Continuing the last vector in its page extends it. */
	KT_EXPECT_EQ(bio_add_page(bio, pages + 1, 512, 512), 512);
	KT_EXPECT_EQ(bio_add_page(bio, pages, 1024, 0), 1024);
	KT_EXPECT_EQ(bio->bi_vcnt, 3);
	KT_EXPECT_EQ(bio->bi_iter.bi_size, PAGE_SIZE + 2048);
	KT_EXPECT_EQ(bio_phys_segments(q, bio), 2u);
	KT_EXPECT_EQ(bio->bi_seg_front_size, PAGE_SIZE + 1024);

	/* Trimming to the whole bio changes nothing, not even the count. */
	bio_trim(bio, 0, (int)bio_sectors(bio));
	KT_EXPECT(bio_flagged(bio, BF_SEGS_VALID));
	bio_trim(bio, 7, 2);
	KT_EXPECT(!bio_flagged(bio, BF_SEGS_VALID));
	KT_EXPECT_EQ(bio->bi_iter.bi_sector, 7u);
	KT_EXPECT_EQ(bio->bi_iter.bi_size, 1024u);
	KT_EXPECT_EQ(bio->bi_iter.bi_bvec_done, 3584u);

	/* Advanced into its second vector, a deep clone starts at index 0
	 * with what is left. */
	bio_advance(bio, 512);
	KT_EXPECT_EQ(bio->bi_iter.bi_idx, 1u);
	KT_EXPECT_EQ(bio->bi_iter.bi_bvec_done, 0u);
	clone = bio_clone_bioset(bio, GFP_KERNEL, fs_bio_set);
	if (KT_EXPECT(clone)) {
		KT_EXPECT_EQ(clone->bi_iter.bi_idx, 0u);
		KT_EXPECT_EQ(clone->bi_iter.bi_bvec_done, 0u);
		KT_EXPECT_EQ(clone->bi_iter.bi_size, bio->bi_iter.bi_size);
		KT_EXPECT(clone->bi_io_vec[0].bv_page == pages + 1);
		bio_put(clone);
	}
	clone = bio_clone_fast(bio, GFP_KERNEL, fs_bio_set);
	if (KT_EXPECT(clone)) {
		KT_EXPECT(clone->bi_io_vec == bio->bi_io_vec);
		KT_EXPECT(bio_flagged(clone, BF_CLONED));
		KT_EXPECT_WARNING("block/bio");
		KT_EXPECT_EQ(bio_add_page(clone, pages, 512, 0), 0);
		bio_put(clone);
	}
	bio_put(bio);

	/* The pc form keeps to the limits: a gap against the virtual
	 * boundary, then too many segments even after a recount. */
	q->limits.virt_boundary_mask = 4095;
	bio = bio_alloc(GFP_KERNEL, 4);
	KT_EXPECT_EQ(bio_add_pc_page(q, bio, pages, 512, 0), 512);
	KT_EXPECT_EQ(bio_add_pc_page(q, bio, pages + 1, 512, 512), 0);
	bio_put(bio);
	q->limits.virt_boundary_mask = 0;
	q->limits.max_segments = 1;
	bio = bio_alloc(GFP_KERNEL, 4);
	KT_EXPECT_EQ(bio_add_pc_page(q, bio, pages, PAGE_SIZE, 0), (int)PAGE_SIZE);
	/* Contiguous with the last vector: one segment after a recount. */
	KT_EXPECT_EQ(bio_add_pc_page(q, bio, pages + 1, 512, 0), 512);
	KT_EXPECT_EQ(bio->bi_phys_segments, 1u);
	/* Not contiguous: still two after the recount, so undone. */
	KT_EXPECT_EQ(bio_add_pc_page(q, bio, pages, 512, 0), 0);
	KT_EXPECT_EQ(bio->bi_vcnt, 2);
	KT_EXPECT_EQ(bio->bi_iter.bi_size, PAGE_SIZE + 512);
	KT_EXPECT_EQ(bio->bi_phys_segments, 1u);
	bio_put(bio);

	/* Copying between chains of different shapes. */
	bio = bio_alloc(GFP_KERNEL, 2);
	clone = bio_alloc(GFP_KERNEL, 1);
	memset(page_address(pages), 0x11, 1024);
	memset(page_address(pages + 1), 0x22, 1024);
	bio_add_page(bio, pages, 512, 0);
	bio_add_page(bio, pages + 1, 512, 0);
	bio_add_page(clone, pages, 1024, 2048);
	bio_copy_data(clone, bio);
	KT_EXPECT_EQ(((unsigned char *)page_address(pages))[2048 + 511], 0x11);
	KT_EXPECT_EQ(((unsigned char *)page_address(pages))[2048 + 512], 0x22);
	KT_EXPECT_EQ(bio->bi_iter.bi_size, 1024u);
	bio_put(clone);
	bio_put(bio);

	__free_pages(pages, 1);
	blk_cleanup_queue(q);
}

/* Registration finishes a queue's start-up once: taking the disk's queue
 * out of sysfs and back keeps it out of bypass (ending bypass again would
 * warn) and shows the "queue" directory again. */
KT_BLK_TEST(blk_queue_registers_once)
{
	struct testblk *tb = kt_testblk(2048, 1, -1);
	struct request_queue *q;

	if (IS_ERR(tb)) {
		KT_SKIP("no testblk disk");
		return;
	}
	q = tb->queue;
	KT_EXPECT(blk_queue_init_done(q));
	KT_EXPECT(!blk_queue_bypass(q));
	KT_EXPECT(q->kobj.state_in_sysfs);
	KT_EXPECT_STREQ(q->kobj.name, "queue");
	KT_EXPECT(q->kobj.parent == &disk_to_dev(tb->disk)->kobj);

	blk_unregister_queue(tb->disk);
	KT_EXPECT(!q->kobj.state_in_sysfs);
	KT_EXPECT_EQ(blk_register_queue(tb->disk), 0);
	KT_EXPECT(q->kobj.state_in_sysfs);
	KT_EXPECT_EQ(q->bypass_depth, 0);
	KT_EXPECT(!blk_queue_bypass(q));
	testblk_destroy(tb);
}

KT_BLK_TEST(blk_disk_numbers_and_partitions)
{
	struct testblk *tb = kt_testblk(8192, 16, -1);
	struct gendisk *disk, *found;
	struct hd_struct *p1, *p20;
	int partno = -1;
	char name[BDEVNAME_SIZE];

	if (IS_ERR(tb)) {
		KT_SKIP("no testblk disk: %ld", IS_ERR(tb) ? PTR_ERR(tb) : 0L);
		return;
	}
	disk = tb->disk;
	KT_EXPECT(disk->flags & DISK_FL_UP);
	KT_EXPECT_EQ(MINOR(disk_devt(disk)) % 16, 0);

	found = get_gendisk(disk_devt(disk) + 3, &partno);
	KT_EXPECT(found == disk);
	KT_EXPECT_EQ(partno, 3);
	if (found)
		put_disk(found);

	/* Within the disk's own minors the number is known by name. */
	KT_EXPECT_EQ(blk_lookup_devt(disk->disk_name, 3), disk_devt(disk) + 3);
	KT_EXPECT_EQ(blk_lookup_devt(disk->disk_name, 20), 0);

	blk_queue_physical_block_size(tb->queue, 4096);
	p1 = add_partition(disk, 1, 63, 1024, 0, nullptr);
	KT_EXPECT(!IS_ERR(p1));
	if (!IS_ERR(p1)) {
		KT_EXPECT_EQ(part_devt(p1), disk_devt(disk) + 1);
		KT_EXPECT_STREQ(dev_name(part_to_dev(p1)), disk_name(disk, 1, name));
		KT_EXPECT_EQ(p1->alignment_offset, 512);
		KT_EXPECT(IS_ERR(add_partition(disk, 1, 2048, 8, 0, nullptr)));
	}

	/* Beyond the disk's minors only with extended numbers. */
	KT_EXPECT(IS_ERR(add_partition(disk, 20, 4096, 8, 0, nullptr)));
	disk->flags |= DISK_FL_EXT_DEVT;
	p20 = add_partition(disk, 20, 4096, 8, 0, nullptr);
	KT_EXPECT(!IS_ERR(p20));
	if (!IS_ERR(p20)) {
		KT_EXPECT_EQ(MAJOR(part_devt(p20)), BLOCK_EXT_MAJOR);
		KT_EXPECT_EQ(blk_lookup_devt(disk->disk_name, 20), part_devt(p20));
		partno = -1;
		found = get_gendisk(part_devt(p20), &partno);
		KT_EXPECT(found == disk);
		KT_EXPECT_EQ(partno, 20);
		if (found)
			put_disk(found);
	}

	/* The boot-time listing: the disk, then its partitions indented. */
	{
		char devt[BDEVT_SIZE], want[128];

		kt_capture(true);
		printk_all_partitions();
		kt_capture(false);
		snprintf(want, sizeof(want), "%s       4096 %s  (driver?)\n",
			 bdevt_str(disk_devt(disk), devt), disk->disk_name);
		KT_EXPECT(strstr(kt_log_text, want));
		if (!IS_ERR(p1)) {
			snprintf(want, sizeof(want), "  %s        512 %s \n",
				 bdevt_str(part_devt(p1), devt), disk_name(disk, 1, name));
			KT_EXPECT(strstr(kt_log_text, want));
		}
	}

	/* Read-only reaches every partition. */
	set_disk_ro(disk, 5);
	KT_EXPECT(get_disk_ro(disk));
	if (!IS_ERR(p1))
		KT_EXPECT_EQ(p1->policy, 5);
	set_disk_ro(disk, 0);

	testblk_destroy(tb);
}

KT_BLK_TEST(blk_disk_events_text)
{
	char buf[64];

	KT_EXPECT_EQ(__disk_events_show(3, buf), 27);
	KT_EXPECT(!strcmp(buf, "media_change eject_request\n"));
	KT_EXPECT_EQ(__disk_events_show(2, buf), 14);
	KT_EXPECT(!strcmp(buf, "eject_request\n"));
	KT_EXPECT_EQ(__disk_events_show(0, buf), 0);
}
