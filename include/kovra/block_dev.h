/* Block devices as files: the "bdev" file system, opening and claiming
 * devices, and the device cache's I/O, sync and invalidation.  The most
 * used entry points (bdget, blkdev_get, blkdev_put, sync_blockdev, ...)
 * are declared in <kovra/fs.h>. */
#ifndef KOVRA_BLOCK_DEV_H
#define KOVRA_BLOCK_DEV_H

#include <kovra/types.h>
#include <kovra/fs.h>
#include <kovra/pfn_t.h>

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

/* A request for the memory behind a sector of a direct-access device. */
struct blk_dax_ctl {
	u64 sector;		/* in: 512-byte units, relative to the partition */
	void *addr;		/* out: its kernel address */
	long size;		/* in: bytes wanted (a negative value is an error) */
	pfn_t pfn;		/* out: the frame of addr */
};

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

/* Bytes addressable from dax->sector (at most dax->size), or an error.
 * May sleep. */
long bdev_direct_access(struct block_device *bdev, struct blk_dax_ctl *dax);
/* 0 when a file system of that block size can use direct access on the
 * device, else the error (logged for the super block). */
int bdev_dax_supported(struct super_block *sb, int blocksize);
/* Both ends of the device can be accessed directly. */
bool bdev_dax_capable(struct block_device *bdev);
/* A rate-limited message about a file system: "<prefix>VFS (<s_id>): ...". */
__printf(3, 4) void __vfs_msg(struct super_block *sb, const char *prefix, const char *fmt, ...);

KOVRA_END_DECLS

#endif
