/* Range operations: discard (or secure erase), write-same and zero-out.
 * Each builds a chain of bios sized to the device, submitting every bio
 * as soon as the next one exists, and waits for the last, which the
 * chain completes only after all the others. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/genhd.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <asm/pgtable.h>

/* The most one bio's byte count can say, in sectors. */
#define BLK_LIB_MAX_SECTORS (0xFFFFFFFFU >> 9)

KOVRA_BEGIN_DECLS

static unsigned int bdev_block_sectors(struct block_device *bdev)
{
	return queue_logical_block_size(bdev_get_queue(bdev)) >> 9;
}

/* A partition keeps its own alignment; the whole disk has its queue's. */
static unsigned int bdev_discard_alignment(struct block_device *bdev)
{
	if (bdev != bdev->bd_contains && bdev->bd_part)
		return bdev->bd_part->discard_alignment;
	return bdev_get_queue(bdev)->limits.discard_alignment;
}

int __blkdev_issue_discard(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			   unsigned long flags, struct bio **biop)
{
	struct request_queue *q = bdev->bd_disk ? bdev_get_queue(bdev) : nullptr;
	struct bio *bio = *biop;
	unsigned int op, granularity, alignment;
	u64 bs_mask;

	if (!q)
		return -ENXIO;
	if (flags & DISCARD_F_SECURE) {
		if ((flags & DISCARD_F_ZERO) || !blk_queue_secure_erase(q))
			return -EOPNOTSUPP;
		op = REQ_OP_SECURE_ERASE;
	} else {
		if (!blk_queue_discard(q))
			return -EOPNOTSUPP;
		if ((flags & DISCARD_F_ZERO) && !q->limits.discard_zeroes_data)
			return -EOPNOTSUPP;
		op = REQ_OP_DISCARD;
	}
	bs_mask = bdev_block_sectors(bdev) - 1;
	if ((sector | nr_sects) & bs_mask)
		return -EINVAL;

	granularity = max(q->limits.discard_granularity >> 9, 1U);
	alignment = (bdev_discard_alignment(bdev) >> 9) % granularity;

	while (nr_sects) {
		u64 req_sects = min(nr_sects, (u64)BLK_LIB_MAX_SECTORS);
		u64 end_sect = sector + req_sects;

		/* Every bio but the last ends where the device's granules
		 * do, so that none of them is wasted on a partial one. */
		if (req_sects < nr_sects && end_sect % granularity != alignment) {
			end_sect -= (end_sect - alignment) % granularity;
			req_sects = end_sect - sector;
		}
		bio = next_bio(bio, 1, gfp_mask);
		bio->bi_iter.bi_sector = sector;
		bio->bi_bdev = bdev;
		bio_set_op_attrs(bio, op, 0);
		bio->bi_iter.bi_size = (unsigned int)(req_sects << 9);
		nr_sects -= req_sects;
		sector = end_sect;
		cond_resched();
	}
	*biop = bio;
	return 0;
}
EXPORT_SYMBOL(__blkdev_issue_discard);

int blkdev_issue_discard(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			 unsigned long flags)
{
	struct bio *bio = nullptr;
	struct blk_plug plug;
	int ret;

	blk_start_plug(&plug);
	ret = __blkdev_issue_discard(bdev, sector, nr_sects, gfp_mask, flags, &bio);
	if (!ret && bio) {
		ret = submit_bio_wait(bio);
		/* A hint the device turned down costs nothing, unless the
		 * caller counts on the zeroes. */
		if (ret == -EOPNOTSUPP && !(flags & DISCARD_F_ZERO))
			ret = 0;
		bio_put(bio);
	}
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL(blkdev_issue_discard);

int blkdev_issue_write_same(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			    struct page *page)
{
	struct request_queue *q = bdev->bd_disk ? bdev_get_queue(bdev) : nullptr;
	unsigned int block_sectors, max_sectors;
	struct bio *bio = nullptr;
	struct blk_plug plug;
	int ret = 0;

	if (!q)
		return -ENXIO;
	block_sectors = bdev_block_sectors(bdev);
	if ((sector | nr_sects) & (block_sectors - 1))
		return -EINVAL;
	/* Whole blocks only: the device repeats one block. */
	max_sectors = round_down(BLK_LIB_MAX_SECTORS, block_sectors);

	blk_start_plug(&plug);
	while (nr_sects) {
		u64 n = min(nr_sects, (u64)max_sectors);

		bio = next_bio(bio, 1, gfp_mask);
		bio->bi_iter.bi_sector = sector;
		bio->bi_bdev = bdev;
		bio->bi_vcnt = 1;
		bio->bi_io_vec[0].bv_page = page;
		bio->bi_io_vec[0].bv_offset = 0;
		bio->bi_io_vec[0].bv_len = block_sectors << 9;
		bio_set_op_attrs(bio, REQ_OP_WRITE_SAME, 0);
		bio->bi_iter.bi_size = (unsigned int)(n << 9);
		nr_sects -= n;
		sector += n;
		cond_resched();
	}
	if (bio) {
		ret = submit_bio_wait(bio);
		bio_put(bio);
	}
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL(blkdev_issue_write_same);

static int __blkdev_issue_zeroout(struct block_device *bdev, u64 sector, u64 nr_sects,
				  gfp_t gfp_mask)
{
	struct page *zero = virt_to_page(empty_zero_page);
	struct bio *bio = nullptr;
	int ret;

	if ((sector | nr_sects) & (bdev_block_sectors(bdev) - 1))
		return -EINVAL;
	while (nr_sects) {
		bio = next_bio(bio, (unsigned int)min(nr_sects, (u64)BIO_MAX_PAGES), gfp_mask);
		bio->bi_iter.bi_sector = sector;
		bio->bi_bdev = bdev;
		bio_set_op_attrs(bio, REQ_OP_WRITE, 0);
		while (nr_sects) {
			unsigned int sz = (unsigned int)min((u64)(PAGE_SIZE >> 9), nr_sects);
			int added = bio_add_page(bio, zero, sz << 9, 0);

			nr_sects -= (unsigned int)added >> 9;
			sector += (unsigned int)added >> 9;
			if ((unsigned int)added < (sz << 9))
				break;	/* full: go on in a new bio */
		}
		cond_resched();
	}
	if (!bio)
		return 0;
	ret = submit_bio_wait(bio);
	bio_put(bio);
	return ret;
}

int blkdev_issue_zeroout(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			 bool discard)
{
	struct request_queue *q = bdev->bd_disk ? bdev_get_queue(bdev) : nullptr;

	if (discard && !blkdev_issue_discard(bdev, sector, nr_sects, gfp_mask, DISCARD_F_ZERO))
		return 0;
	if (q && q->limits.max_write_same_sectors &&
	    !blkdev_issue_write_same(bdev, sector, nr_sects, gfp_mask, virt_to_page(empty_zero_page)))
		return 0;
	return __blkdev_issue_zeroout(bdev, sector, nr_sects, gfp_mask);
}
EXPORT_SYMBOL(blkdev_issue_zeroout);

KOVRA_END_DECLS
