/* Self-tests of opening block devices over testblk disks: exclusive claims
 * of partitions against their whole disk, partition opens nesting into the
 * whole disk, an empty partition, the size and block size a first open
 * sets, and the sysfs links between a stacked disk and what it holds. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/block_dev.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/kernfs.h>
#include <kovra/kobject.h>
#include "kt_in_task.h"
#include "../modules/testblk.h"

namespace {

static struct testblk *kt_disk(u64 capacity, int minors)
{
	struct testblk_config cfg = {
		.capacity = capacity,
		.logical_block_size = 512,
		.minors = minors,
		.ro = false,
		.rw_page = false,
		.fail_sector = -1,
	};

	return testblk_create(&cfg);
}

/* Opens partition partno of disk: 0 or the error. */
static int kt_open(struct gendisk *disk, int partno, fmode_t mode, void *holder,
		   struct block_device **out)
{
	struct block_device *bdev = bdget_disk(disk, partno);

	*out = bdev;
	if (!bdev)
		return -ENOMEM;
	return blkdev_get(bdev, mode, holder);
}

static bool kt_has_entry(struct kobject *dir, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get_ns(dir->sd, name, nullptr);

	if (kn)
		kernfs_put(kn);
	return kn != nullptr;
}

static char holder_a, holder_b;

} // namespace


KT_TASK_TEST(bdev_partition_claims_against_whole_disk)
{
	const fmode_t excl = FMODE_READ | FMODE_EXCL;
	struct testblk *tb = kt_disk(8192, 16);
	struct block_device *p1, *p2, *whole, *tmp;
	struct hd_struct *part;

	if (IS_ERR(tb)) {
		KT_SKIP("no testblk disk");
		return;
	}
	part = add_partition(tb->disk, 1, 64, 1024, 0, nullptr);
	KT_EXPECT(!IS_ERR(part));
	part = add_partition(tb->disk, 2, 2048, 1023, 0, nullptr);
	KT_EXPECT(!IS_ERR(part));
	if (IS_ERR(part)) {
		testblk_destroy(tb);
		return;
	}

	KT_EXPECT_EQ(kt_open(tb->disk, 1, excl, &holder_a, &p1), 0);
	KT_EXPECT_EQ(kt_open(tb->disk, 2, excl, &holder_b, &p2), 0);
	/* Each partition open holds the whole disk open once. */
	whole = p1->bd_contains;
	KT_EXPECT(whole != p1 && whole == p2->bd_contains);
	KT_EXPECT_EQ(whole->bd_openers, 2);
	KT_EXPECT_EQ(whole->bd_part_count, 2u);
	KT_EXPECT_EQ(whole->bd_holders, 2);
	KT_EXPECT_EQ(i_size_read(p1->bd_inode), 1024 * 512);
	/* An odd number of sectors keeps 512-byte blocks. */
	KT_EXPECT_EQ(p2->bd_block_size, 512u);
	KT_EXPECT_EQ(p1->bd_block_size, 4096u);

	/* Neither holder may claim the whole disk while partitions are held. */
	KT_EXPECT_EQ(kt_open(tb->disk, 0, excl, &holder_a, &tmp), -EBUSY);
	KT_EXPECT_EQ(kt_open(tb->disk, 0, excl, &holder_b, &tmp), -EBUSY);
	/* The same holder claims its partition again; another may not. */
	KT_EXPECT_EQ(kt_open(tb->disk, 1, excl, &holder_a, &tmp), 0);
	if (tmp)
		blkdev_put(tmp, excl);
	KT_EXPECT_EQ(kt_open(tb->disk, 1, excl, &holder_b, &tmp), -EBUSY);
	/* A shared open is no claim. */
	KT_EXPECT_EQ(kt_open(tb->disk, 0, FMODE_READ, nullptr, &tmp), 0);
	blkdev_put(tmp, FMODE_READ);

	blkdev_put(p1, excl);
	KT_EXPECT_EQ(kt_open(tb->disk, 0, excl, &holder_a, &tmp), -EBUSY);
	blkdev_put(p2, excl);

	KT_EXPECT_EQ(kt_open(tb->disk, 0, excl, &holder_a, &whole), 0);
	KT_EXPECT_EQ(whole->bd_openers, 1);
	/* A claimed whole disk refuses other holders its partitions. */
	KT_EXPECT_EQ(kt_open(tb->disk, 1, excl, &holder_b, &tmp), -EBUSY);
	blkdev_put(whole, excl);
	KT_EXPECT_EQ(whole->bd_openers, 0);
	KT_EXPECT(whole->bd_disk == nullptr && whole->bd_contains == nullptr);
	testblk_destroy(tb);
}

KT_TASK_TEST(bdev_empty_partition_and_holder_links)
{
	const fmode_t excl = FMODE_READ | FMODE_WRITE | FMODE_EXCL;
	struct testblk *tb = kt_disk(8192, 16);
	struct testblk *upper = kt_disk(64, 16);
	struct block_device *bdev, *whole;
	struct hd_struct *part;
	char name[BDEVNAME_SIZE];

	if (IS_ERR(tb) || IS_ERR(upper)) {
		if (!IS_ERR(tb))
			testblk_destroy(tb);
		if (!IS_ERR(upper))
			testblk_destroy(upper);
		KT_SKIP("no testblk disks");
		return;
	}

	part = add_partition(tb->disk, 3, 4096, 0, 0, nullptr);
	if (!IS_ERR(part)) {
		KT_EXPECT_EQ(kt_open(tb->disk, 3, FMODE_READ, nullptr, &bdev), -ENXIO);
		whole = bdget_disk(tb->disk, 0);
		KT_EXPECT_EQ(whole->bd_openers, 0);
		bdput(whole);
	}

	/* The stacked disk "upper" holds partition 1. */
	part = add_partition(tb->disk, 1, 64, 1024, 0, nullptr);
	KT_EXPECT(!IS_ERR(part));
	if (!IS_ERR(part) && kt_open(tb->disk, 1, excl, &holder_a, &bdev) == 0) {
		const char *pname = disk_name(tb->disk, 1, name);

		KT_EXPECT_EQ(bd_link_disk_holder(bdev, upper->disk), 0);
		KT_EXPECT_EQ(bd_link_disk_holder(bdev, upper->disk), 0);
		KT_EXPECT(kt_has_entry(upper->disk->slave_dir, pname));
		KT_EXPECT(kt_has_entry(part->holder_dir, upper->disk->disk_name));
		bd_unlink_disk_holder(bdev, upper->disk);
		/* Linked twice: one unlink leaves the links. */
		KT_EXPECT(kt_has_entry(upper->disk->slave_dir, pname));
		bd_unlink_disk_holder(bdev, upper->disk);
		KT_EXPECT(!kt_has_entry(upper->disk->slave_dir, pname));
		KT_EXPECT(!kt_has_entry(part->holder_dir, upper->disk->disk_name));
		blkdev_put(bdev, excl);
	}
	testblk_destroy(upper);
	testblk_destroy(tb);
}
