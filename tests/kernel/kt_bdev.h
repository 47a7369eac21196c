/* A block device over a test disk, made by hand the way the file-system
 * side will give one: its inode only carries the size. */
#ifndef KOVRA_TESTS_KT_BDEV_H
#define KOVRA_TESTS_KT_BDEV_H

#include <kovra/fs.h>
#include <kovra/genhd.h>

static inline void kt_bdev_init(struct block_device *bdev, struct inode *inode,
				struct gendisk *disk, u64 sectors)
{
	bdev->bd_dev = disk_devt(disk);
	bdev->bd_disk = disk;
	bdev->bd_part = &disk->part0;
	bdev->bd_contains = bdev;
	bdev->bd_inode = inode;
	inode->i_size = (loff_t)(sectors << 9);
}

#endif
