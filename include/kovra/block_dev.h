/* Block devices as files: the "bdev" file system, opening and claiming
 * devices, and the device cache's I/O, sync and invalidation.  The most
 * used entry points (bdget, blkdev_get, blkdev_put, sync_blockdev, ...)
 * are declared in <kovra/fs.h>. */
#ifndef KOVRA_BLOCK_DEV_H
#define KOVRA_BLOCK_DEV_H

#include <kovra/types.h>
#include <kovra/fs.h>

struct block_device;
struct gendisk;
struct iov_iter;
struct kiocb;
struct page;
struct super_block;
struct writeback_control;

/* Open modes beyond read, write and exclusive. */
#define FMODE_NDELAY		0x40
#define FMODE_WRITE_IOCTL	0x100

KOVRA_BEGIN_DECLS

extern struct super_block *blockdev_superblock;
extern const struct address_space_operations def_blk_aops;

static inline bool sb_is_blkdev_sb(const struct super_block *sb)
{
	return sb == blockdev_superblock;
}

/* The block device of an inode of the "bdev" file system. */
struct block_device *I_BDEV(struct inode *inode);
struct block_device *bdgrab(struct block_device *bdev);
struct block_device *lookup_bdev(const char *pathname);
struct block_device *blkdev_get_by_dev(dev_t dev, fmode_t mode, void *holder);
/* Sets the device size in bytes and picks the cache's block size. */
void bd_set_size(struct block_device *bdev, loff_t size);
/* Links a stacked disk and a device it holds exclusively in sysfs. */
int bd_link_disk_holder(struct block_device *bdev, struct gendisk *disk);
void bd_unlink_disk_holder(struct block_device *bdev, struct gendisk *disk);

ssize_t blkdev_read_iter(struct kiocb *iocb, struct iov_iter *to);
ssize_t blkdev_write_iter(struct kiocb *iocb, struct iov_iter *from);
int blkdev_fsync(struct file *filp, loff_t start, loff_t end, int datasync);
int ioctl_by_bdev(struct block_device *bdev, unsigned cmd, unsigned long arg);

/* 0, or -EINVAL for a size the device cannot take. */
int set_blocksize(struct block_device *bdev, int size);
int sb_min_blocksize(struct super_block *sb, int size);

struct super_block *freeze_bdev(struct block_device *bdev);
int thaw_bdev(struct block_device *bdev, struct super_block *sb);

/* Drops the whole cache of the device, dirty pages included. */
void kill_bdev(struct block_device *bdev);
void check_disk_size_change(struct gendisk *disk, struct block_device *bdev);
int revalidate_disk(struct gendisk *disk);
/* 1 when the medium changed (the cache is dropped), else 0. */
int check_disk_change(struct block_device *bdev);

int bdev_read_page(struct block_device *bdev, u64 sector, struct page *page);
int bdev_write_page(struct block_device *bdev, u64 sector, struct page *page,
		    struct writeback_control *wbc);

KOVRA_END_DECLS

#endif
