/* Direct access to the memory of a block device: the checks between a
 * file system and the driver's direct_access operation, which hands out
 * the kernel address and page frame behind a sector. */
#include <kovra/block_dev.h>
#include <kovra/blkdev.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/sprintf.h>
#include <kovra/sched.h>
#include <stdarg.h>

KOVRA_BEGIN_DECLS

/* The driver may sleep. */
long bdev_direct_access(struct block_device *bdev, struct blk_dax_ctl *dax)
{
	u64 sector = dax->sector;
	long avail, size = dax->size;
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	struct request_queue *q = bdev_get_queue(bdev);

	if (size < 0)
		return size;
	if (!blk_queue_flag(q, QF_DAX) || !ops->direct_access)
		return -EOPNOTSUPP;
	if (sector + DIV_ROUND_UP((u64)size, 512) > part_nr_sects_read(bdev->bd_part))
		return -ERANGE;
	sector += bdev->bd_part->start_sect;
	/* Device memory is handed out in whole pages. */
	if (sector % (PAGE_SIZE / 512))
		return -EINVAL;
	avail = ops->direct_access(bdev, sector, &dax->addr, &dax->pfn, size);
	if (!avail)
		return -ERANGE;
	if (avail > 0 && (avail & (long)(PAGE_SIZE - 1)))
		return -ENXIO;
	return min(avail, size);
}
EXPORT_SYMBOL_GPL(bdev_direct_access);

void __vfs_msg(struct super_block *sb, const char *prefix, const char *fmt, ...)
{
	static DEFINE_RATELIMIT_STATE(vfs_msg_rs, 5 * HZ, 10);
	struct va_format vaf;
	va_list args;

	if (!__ratelimit(&vfs_msg_rs))
		return;
	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	printk("%sVFS (%s): %pV\n", prefix, sb->s_id, &vaf);
	va_end(args);
}

int bdev_dax_supported(struct super_block *sb, int blocksize)
{
	struct blk_dax_ctl dax = { .sector = 0, .size = PAGE_SIZE };
	long err;

	if (blocksize != (int)PAGE_SIZE) {
		__vfs_msg(sb, KERN_ERR, "error: unsupported blocksize for dax");
		return -EINVAL;
	}
	err = bdev_direct_access(sb->s_bdev, &dax);
	if (err < 0) {
		switch (err) {
		case -EOPNOTSUPP:
			__vfs_msg(sb, KERN_ERR, "error: device does not support dax");
			break;
		case -EINVAL:
			__vfs_msg(sb, KERN_ERR, "error: unaligned partition for dax");
			break;
		default:
			__vfs_msg(sb, KERN_ERR, "error: dax access failed (%d)", (int)err);
		}
		return (int)err;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(bdev_dax_supported);

bool bdev_dax_capable(struct block_device *bdev)
{
	struct blk_dax_ctl dax = { .sector = 0, .size = PAGE_SIZE };

	if (bdev_direct_access(bdev, &dax) < 0)
		return false;
	dax.sector = part_nr_sects_read(bdev->bd_part) - PAGE_SIZE / 512;
	return bdev_direct_access(bdev, &dax) >= 0;
}
EXPORT_SYMBOL_GPL(bdev_dax_capable);

KOVRA_END_DECLS
