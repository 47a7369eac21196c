/* Self-tests of integrity payloads on a testblk disk with a T10 type 1
 * profile: what a protected write carries to the device, a read verified
 * against the stored tuples, and payloads following a split. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/bio.h>
#include <kovra/backing-dev.h>
#include <kovra/blkdev.h>
#include <kovra/blk-integrity.h>
#include <kovra/byteorder.h>
#include <kovra/crc-t10dif.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/t10-pi.h>
#include "kt_in_task.h"
#include "kt_bdev.h"
#include "../modules/testblk.h"

namespace {

struct kt_pi_disk {
	struct testblk *tb;
	struct block_device bdev;
	struct inode inode;
};

struct kt_pi_disk *kt_pi_disk_make(bool mq, unsigned short lbs = 512, unsigned int integrity = 1)
{
	struct kt_pi_disk *d = (struct kt_pi_disk *)kzalloc(sizeof(*d), GFP_KERNEL);
	struct testblk_config cfg = {};

	if (!d)
		return nullptr;
	cfg.capacity = 2048;
	cfg.logical_block_size = lbs;
	cfg.minors = 1;
	cfg.fail_sector = -1;
	cfg.rq_mode = !mq;
	cfg.mq_mode = mq;
	cfg.integrity = integrity;
	d->tb = testblk_create(&cfg);
	if (IS_ERR(d->tb)) {
		kfree(d);
		return nullptr;
	}
	kt_bdev_init(&d->bdev, &d->inode, d->tb->disk, cfg.capacity);
	return d;
}

void kt_pi_disk_free(struct kt_pi_disk *d)
{
	if (!d)
		return;
	testblk_destroy(d->tb);
	kfree(d);
}

int kt_pi_rw(struct kt_pi_disk *d, unsigned int op, u64 sector, struct page *page)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);
	int err;

	bio->bi_bdev = &d->bdev;
	bio_set_op_attrs(bio, op, 0);
	bio->bi_iter.bi_sector = sector;
	bio_add_page(bio, page, PAGE_SIZE, 0);
	err = submit_bio_wait(bio);
	bio_put(bio);
	return err;
}

} // namespace

/* A 4096-byte write carries one 8-byte tuple per 512-byte interval (64
 * bytes), each with the interval's CRC and its sector as reference tag;
 * the read back verifies, and a tuple that comes back damaged fails it.
 * Through both request paths. */
KT_TASK_TEST(blk_integrity_protected_write_and_read)
{
	static const bool modes[] = { false, true };

	for (bool mq : modes) {
		struct kt_pi_disk *d = kt_pi_disk_make(mq);
		struct page *page = alloc_page(GFP_KERNEL);
		unsigned char *p;
		bool tuples_ok = true;

		if (!d || !page) {
			KT_SKIP("no testblk disk");
			if (page)
				__free_page(page);
			kt_pi_disk_free(d);
			return;
		}
		p = (unsigned char *)page_address(page);
		for (unsigned int i = 0; i < PAGE_SIZE; i++)
			p[i] = (unsigned char)(i * 7 + 3);
		KT_EXPECT(bdev_get_integrity(&d->bdev) != nullptr);
		KT_EXPECT_EQ(kt_pi_rw(d, REQ_OP_WRITE, 16, page), 0);
		KT_EXPECT_EQ(d->tb->last_prot_bytes, 64U);
		for (unsigned int i = 0; i < 8; i++) {
			const struct t10_pi_tuple *t = testblk_tuple(d->tb, 16 + i, false);

			tuples_ok &= t && be32_to_cpu(t->ref_tag) == 16 + i && t->app_tag == 0 &&
				     be16_to_cpu(t->guard_tag) == crc_t10dif(p + i * 512, 512);
		}
		KT_EXPECT(tuples_ok);

		memset(p, 0, PAGE_SIZE);
		KT_EXPECT_EQ(kt_pi_rw(d, REQ_OP_READ, 16, page), 0);
		KT_EXPECT(p[0] == 3 && p[4095] == (unsigned char)(4095 * 7 + 3));

		/* The device hands back interval 19 with a wrong guard. */
		d->tb->corrupt_tuple = 19;
		KT_EXPECT_EQ(kt_pi_rw(d, REQ_OP_READ, 16, page), -EILSEQ);
		/* Blocks never written carry escape tags: nothing to check. */
		KT_EXPECT_EQ(kt_pi_rw(d, REQ_OP_READ, 64, page), 0);
		d->tb->corrupt_tuple = -1;

		__free_page(page);
		kt_pi_disk_free(d);
	}
}

/* A protected bio of 16 sectors split at 8: each half keeps 8 intervals'
 * worth of tuples, the front from the start of the buffer, the rest from
 * its middle. */
KT_TASK_TEST(blk_integrity_split_payload)
{
	struct kt_pi_disk *d = kt_pi_disk_make(false);
	struct page *pages[2] = { alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL) };
	struct bio *bio, *split;

	if (!d || !pages[0] || !pages[1]) {
		KT_SKIP("no testblk disk");
		goto out;
	}
	bio = bio_alloc(GFP_KERNEL, 2);
	bio->bi_bdev = &d->bdev;
	bio_set_op_attrs(bio, REQ_OP_WRITE, 0);
	bio->bi_iter.bi_sector = 40;
	bio_add_page(bio, pages[0], PAGE_SIZE, 0);
	bio_add_page(bio, pages[1], PAGE_SIZE, 0);
	KT_EXPECT(bio_integrity_enabled(bio));
	KT_EXPECT_EQ(bio_integrity_prep(bio), 0);
	if (!KT_EXPECT(bio_integrity(bio) != nullptr)) {
		bio_put(bio);
		goto out;
	}
	KT_EXPECT_EQ(bio_integrity(bio)->bip_iter.bi_size, 128U);
	KT_EXPECT_EQ(bio_integrity(bio)->bip_iter.bi_sector, 40ULL);
	/* A second payload is never attached. */
	KT_EXPECT(!bio_integrity_enabled(bio));

	split = bio_split(bio, 8, GFP_KERNEL, fs_bio_set);
	if (KT_EXPECT(split != nullptr)) {
		KT_EXPECT_EQ(bio_integrity(split)->bip_iter.bi_size, 64U);
		KT_EXPECT_EQ(bio_integrity(bio)->bip_iter.bi_size, 64U);
		KT_EXPECT_EQ(bio_integrity(bio)->bip_iter.bi_bvec_done, 64U);
		bio_put(split);
	}
	bio_put(bio);
out:
	for (struct page *p : pages)
		if (p)
			__free_page(p);
	kt_pi_disk_free(d);
}

namespace {

int kt_pi_generate_only(struct blk_integrity_iter *iter)
{
	return 0;
}

const struct blk_integrity_profile kt_pi_write_only = {
	.generate_fn = kt_pi_generate_only,
	.verify_fn = nullptr,
	.name = "kt-write-only",
};

bool kt_pi_enabled(struct kt_pi_disk *d, unsigned int op, struct page *page)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);
	bool enabled;

	bio->bi_bdev = &d->bdev;
	bio_set_op_attrs(bio, op, 0);
	bio_add_page(bio, page, PAGE_SIZE, 0);
	enabled = bio_integrity_enabled(bio);
	bio_put(bio);
	return enabled;
}

} // namespace

/* Which bios get a payload: none on a disk without a profile, reads only
 * with a verify function and read_verify on, writes only with
 * write_generate on; and which disks may be stacked together. */
KT_TASK_TEST(blk_integrity_enabled_and_compare)
{
	struct kt_pi_disk *a = kt_pi_disk_make(false);
	struct kt_pi_disk *b = kt_pi_disk_make(false, 4096);
	struct kt_pi_disk *plain = kt_pi_disk_make(false, 512, 0);
	struct kt_pi_disk *plain2 = kt_pi_disk_make(false, 512, 0);
	struct page *page = alloc_page(GFP_KERNEL);
	struct blk_integrity tmpl = {};

	if (!a || !b || !plain || !plain2 || !page) {
		KT_SKIP("no testblk disks");
		goto out;
	}
	KT_EXPECT(kt_pi_enabled(a, REQ_OP_READ, page) && kt_pi_enabled(a, REQ_OP_WRITE, page));
	KT_EXPECT(!kt_pi_enabled(plain, REQ_OP_READ, page) && !kt_pi_enabled(plain, REQ_OP_WRITE, page));
	a->tb->queue->integrity.flags &= (unsigned char)~BLK_INTEGRITY_VERIFY;
	KT_EXPECT(!kt_pi_enabled(a, REQ_OP_READ, page) && kt_pi_enabled(a, REQ_OP_WRITE, page));
	a->tb->queue->integrity.flags &= (unsigned char)~BLK_INTEGRITY_GENERATE;
	KT_EXPECT(!kt_pi_enabled(a, REQ_OP_WRITE, page));
	a->tb->queue->integrity.flags |= BLK_INTEGRITY_VERIFY | BLK_INTEGRITY_GENERATE;

	KT_EXPECT_EQ(blk_integrity_compare(a->tb->disk, a->tb->disk), 0);
	KT_EXPECT_EQ(blk_integrity_compare(a->tb->disk, b->tb->disk), -1);
	KT_EXPECT_EQ(blk_integrity_compare(a->tb->disk, plain->tb->disk), -1);
	KT_EXPECT_EQ(blk_integrity_compare(plain->tb->disk, plain2->tb->disk), 0);

	/* A profile without verification: reads carry nothing. */
	tmpl.profile = &kt_pi_write_only;
	tmpl.tuple_size = 8;
	blk_integrity_register(plain->tb->disk, &tmpl);
	KT_EXPECT(!kt_pi_enabled(plain, REQ_OP_READ, page) && kt_pi_enabled(plain, REQ_OP_WRITE, page));
	KT_EXPECT(plain->tb->queue->backing_dev_info.capabilities & BDI_CAP_STABLE_PAGES);
	KT_EXPECT_EQ(blk_integrity_compare(a->tb->disk, plain->tb->disk), -1);
	blk_integrity_unregister(plain->tb->disk);
	KT_EXPECT(!bdev_get_integrity(&plain->bdev));
	KT_EXPECT(!(plain->tb->queue->backing_dev_info.capabilities & BDI_CAP_STABLE_PAGES));
out:
	if (page)
		__free_page(page);
	kt_pi_disk_free(plain2);
	kt_pi_disk_free(plain);
	kt_pi_disk_free(b);
	kt_pi_disk_free(a);
}
