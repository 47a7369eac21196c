/* The ioctls of block device nodes: sizes, the read-only flag, read-ahead,
 * block sizes and queue limits, partition editing, discard and zero-out,
 * persistent reservations; every other command goes to the driver. */
#include <kovra/kernel.h>
#include <kovra/backing-dev.h>
#include <kovra/blkdev.h>
#include <kovra/blktrace_api.h>
#include <kovra/block_dev.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/pagemap.h>
#include <kovra/pr.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <uapi/kovra/blkdev_ioctl.h>

KOVRA_BEGIN_DECLS

/* Two ranges in sectors overlap unless one ends where the other starts
 * or before. */
static bool blkpg_overlaps(u64 start, u64 length, const struct hd_struct *part)
{
	return !(start + length <= part->start_sect ||
		 start >= part->start_sect + part->nr_sects);
}

static int blkpg_add(struct gendisk *disk, struct block_device *bdev,
		     const struct blkpg_partition *p)
{
	struct disk_part_iter piter;
	struct hd_struct *part;
	s64 start = p->start >> 9;
	s64 length = p->length >> 9;

	mutex_lock(&bdev->bd_mutex);
	disk_part_iter_init(&piter, disk, PART_ITER_INCL_EMPTY);
	while ((part = disk_part_iter_next(&piter))) {
		if (blkpg_overlaps((u64)start, (u64)length, part)) {
			disk_part_iter_exit(&piter);
			mutex_unlock(&bdev->bd_mutex);
			return -EBUSY;
		}
	}
	disk_part_iter_exit(&piter);

	part = add_partition(disk, p->pno, (u64)start, (u64)length, 0, nullptr);
	mutex_unlock(&bdev->bd_mutex);
	return IS_ERR(part) ? (int)PTR_ERR(part) : 0;
}

static int blkpg_del(struct gendisk *disk, struct block_device *bdev,
		     const struct blkpg_partition *p)
{
	struct block_device *bdevp;
	struct hd_struct *part;

	part = disk_get_part(disk, p->pno);
	if (!part)
		return -ENXIO;
	bdevp = bdget(part_devt(part));
	disk_put_part(part);
	if (!bdevp)
		return -ENOMEM;

	mutex_lock(&bdevp->bd_mutex);
	if (bdevp->bd_openers) {
		mutex_unlock(&bdevp->bd_mutex);
		bdput(bdevp);
		return -EBUSY;
	}
	/* Nothing of the partition may stay cached once it is gone. */
	fsync_bdev(bdevp);
	invalidate_bdev(bdevp);

	mutex_lock(&bdev->bd_mutex);
	delete_partition(disk, p->pno);
	mutex_unlock(&bdev->bd_mutex);
	mutex_unlock(&bdevp->bd_mutex);
	bdput(bdevp);
	return 0;
}

static int blkpg_resize(struct gendisk *disk, struct block_device *bdev,
			const struct blkpg_partition *p)
{
	struct disk_part_iter piter;
	struct block_device *bdevp;
	struct hd_struct *part, *lpart;
	s64 start = p->start >> 9;
	s64 length = p->length >> 9;
	int ret = 0;

	part = disk_get_part(disk, p->pno);
	if (!part)
		return -ENXIO;
	bdevp = bdget(part_devt(part));
	if (!bdevp) {
		disk_put_part(part);
		return -ENOMEM;
	}

	mutex_lock(&bdevp->bd_mutex);
	mutex_lock(&bdev->bd_mutex);
	if ((u64)start != part->start_sect) {
		ret = -EINVAL;
		goto out;
	}
	disk_part_iter_init(&piter, disk, PART_ITER_INCL_EMPTY);
	while ((lpart = disk_part_iter_next(&piter))) {
		if (lpart->partno != p->pno && blkpg_overlaps((u64)start, (u64)length, lpart)) {
			ret = -EBUSY;
			break;
		}
	}
	disk_part_iter_exit(&piter);
	if (ret)
		goto out;
	write_seqcount_begin(&part->nr_sects_seq);
	part->nr_sects = (u64)length;
	write_seqcount_end(&part->nr_sects_seq);
	i_size_write(bdevp->bd_inode, p->length);
out:
	mutex_unlock(&bdev->bd_mutex);
	mutex_unlock(&bdevp->bd_mutex);
	bdput(bdevp);
	disk_put_part(part);
	return ret;
}

static int blkpg_ioctl(struct block_device *bdev, struct blkpg_ioctl_arg __user *arg)
{
	struct gendisk *disk = bdev->bd_disk;
	struct blkpg_ioctl_arg a;
	struct blkpg_partition p;

	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (copy_from_user(&a, arg, sizeof(a)))
		return -EFAULT;
	if (copy_from_user(&p, (const void __user *)a.data, sizeof(p)))
		return -EFAULT;
	if (bdev != bdev->bd_contains || p.pno <= 0)
		return -EINVAL;

	switch (a.op) {
	case BLKPG_ADD_PARTITION:
		return blkpg_add(disk, bdev, &p);
	case BLKPG_DEL_PARTITION:
		return blkpg_del(disk, bdev, &p);
	case BLKPG_RESIZE_PARTITION:
		return blkpg_resize(disk, bdev, &p);
	default:
		return -EINVAL;
	}
}

int __blkdev_reread_part(struct block_device *bdev)
{
	struct gendisk *disk = bdev->bd_disk;

	if (!disk_part_scan_enabled(disk) || bdev != bdev->bd_contains)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	return rescan_partitions(disk, bdev);
}
EXPORT_SYMBOL(__blkdev_reread_part);

int blkdev_reread_part(struct block_device *bdev)
{
	int res;

	mutex_lock(&bdev->bd_mutex);
	res = __blkdev_reread_part(bdev);
	mutex_unlock(&bdev->bd_mutex);
	return res;
}
EXPORT_SYMBOL(blkdev_reread_part);

static u64 bdev_bytes(struct block_device *bdev)
{
	return (u64)i_size_read(bdev->bd_inode);
}

static int blk_ioctl_discard(struct block_device *bdev, fmode_t mode, unsigned long arg, bool secure)
{
	u64 range[2];
	u64 start, len;

	if (!(mode & FMODE_WRITE))
		return -EBADF;
	if (copy_from_user(range, (const void __user *)arg, sizeof(range)))
		return -EFAULT;
	start = range[0];
	len = range[1];
	if ((start & 511) || (len & 511))
		return -EINVAL;
	start >>= 9;
	len >>= 9;
	/* Each figure alone is below 2^55: the sum cannot wrap. */
	if (start + len > bdev_bytes(bdev) >> 9)
		return -EINVAL;
	return blkdev_issue_discard(bdev, start, len, GFP_KERNEL, secure ? DISCARD_F_SECURE : 0);
}

static int blk_ioctl_zeroout(struct block_device *bdev, fmode_t mode, unsigned long arg)
{
	u64 range[2];
	u64 start, end, len;

	if (!(mode & FMODE_WRITE))
		return -EBADF;
	if (copy_from_user(range, (const void __user *)arg, sizeof(range)))
		return -EFAULT;
	start = range[0];
	len = range[1];
	end = start + len - 1;
	if ((start & 511) || (len & 511))
		return -EINVAL;
	/* A zero length, or one that wraps, ends below its start. */
	if (end >= bdev_bytes(bdev) || end < start)
		return -EINVAL;

	truncate_inode_pages_range(bdev->bd_inode->i_mapping, (loff_t)start, (loff_t)end);
	return blkdev_issue_zeroout(bdev, start >> 9, len >> 9, GFP_KERNEL, false);
}

static int put_ushort(unsigned long arg, unsigned short val)
{
	return put_user(val, (unsigned short __user *)arg);
}

static int put_int(unsigned long arg, int val)
{
	return put_user(val, (int __user *)arg);
}

static int put_uint(unsigned long arg, unsigned int val)
{
	return put_user(val, (unsigned int __user *)arg);
}

static int put_long(unsigned long arg, long val)
{
	return put_user(val, (long __user *)arg);
}

static int put_ulong(unsigned long arg, unsigned long val)
{
	return put_user(val, (unsigned long __user *)arg);
}

static int put_u64(unsigned long arg, u64 val)
{
	return put_user(val, (u64 __user *)arg);
}

int __blkdev_driver_ioctl(struct block_device *bdev, fmode_t mode, unsigned int cmd,
			  unsigned long arg)
{
	struct gendisk *disk = bdev->bd_disk;

	if (disk->fops->ioctl)
		return disk->fops->ioctl(bdev, mode, cmd, arg);
	return -ENOTTY;
}
EXPORT_SYMBOL_GPL(__blkdev_driver_ioctl);

/* A driver that answers a generic command itself has the last word,
 * unless it says it does not know it. */
static bool is_unrecognized_ioctl(int ret)
{
	return ret == -EINVAL || ret == -ENOTTY || ret == -ENOIOCTLCMD;
}

static int blkdev_flushbuf(struct block_device *bdev, fmode_t mode, unsigned int cmd,
			   unsigned long arg)
{
	int ret;

	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	if (!is_unrecognized_ioctl(ret))
		return ret;
	fsync_bdev(bdev);
	invalidate_bdev(bdev);
	return 0;
}

static int blkdev_roset(struct block_device *bdev, fmode_t mode, unsigned int cmd,
			unsigned long arg)
{
	int ret, n;

	ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	if (!is_unrecognized_ioctl(ret))
		return ret;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (get_user(n, (int __user *)arg))
		return -EFAULT;
	set_device_ro(bdev, n);
	return 0;
}

int blkdev_getgeo_kernel(struct block_device *bdev, struct hd_geometry *geo)
{
	struct gendisk *disk = bdev->bd_disk;

	if (!disk->fops->getgeo)
		return -ENOTTY;
	memset(geo, 0, sizeof(*geo));
	geo->start = (unsigned long)bdev->bd_part->start_sect;
	return disk->fops->getgeo(bdev, geo);
}

static int blkdev_getgeo(struct block_device *bdev, struct hd_geometry __user *argp)
{
	struct hd_geometry geo;
	int ret;

	if (!argp)
		return -EINVAL;
	ret = blkdev_getgeo_kernel(bdev, &geo);
	if (ret)
		return ret;
	if (copy_to_user(argp, &geo, sizeof(geo)))
		return -EFAULT;
	return 0;
}

/* A private token: the exclusive open below is this call's alone. */
static int blkdev_bszset(struct block_device *bdev, fmode_t mode, int __user *argp)
{
	int ret, n;

	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (!argp)
		return -EINVAL;
	if (get_user(n, argp))
		return -EFAULT;

	if (mode & FMODE_EXCL)
		return set_blocksize(bdev, n);

	bdgrab(bdev);
	if (blkdev_get(bdev, mode | FMODE_EXCL, &bdev) < 0)
		return -EBUSY;
	ret = set_blocksize(bdev, n);
	blkdev_put(bdev, mode | FMODE_EXCL);
	return ret;
}

static int blkdev_pr_register(struct block_device *bdev, struct pr_registration __user *arg)
{
	const struct pr_ops *ops = bdev->bd_disk->fops->pr_ops;
	struct pr_registration reg;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_register)
		return -EOPNOTSUPP;
	if (copy_from_user(&reg, arg, sizeof(reg)))
		return -EFAULT;
	if (reg.flags & ~PR_FL_IGNORE_KEY)
		return -EOPNOTSUPP;
	return ops->pr_register(bdev, reg.old_key, reg.new_key, reg.flags);
}

static int blkdev_pr_reserve(struct block_device *bdev, struct pr_reservation __user *arg)
{
	const struct pr_ops *ops = bdev->bd_disk->fops->pr_ops;
	struct pr_reservation rsv;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_reserve)
		return -EOPNOTSUPP;
	if (copy_from_user(&rsv, arg, sizeof(rsv)))
		return -EFAULT;
	if (rsv.flags & ~PR_FL_IGNORE_KEY)
		return -EOPNOTSUPP;
	return ops->pr_reserve(bdev, rsv.key, rsv.type, rsv.flags);
}

static int blkdev_pr_release(struct block_device *bdev, struct pr_reservation __user *arg)
{
	const struct pr_ops *ops = bdev->bd_disk->fops->pr_ops;
	struct pr_reservation rsv;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_release)
		return -EOPNOTSUPP;
	if (copy_from_user(&rsv, arg, sizeof(rsv)))
		return -EFAULT;
	if (rsv.flags)
		return -EOPNOTSUPP;
	return ops->pr_release(bdev, rsv.key, rsv.type);
}

static int blkdev_pr_preempt(struct block_device *bdev, struct pr_preempt __user *arg, bool abort)
{
	const struct pr_ops *ops = bdev->bd_disk->fops->pr_ops;
	struct pr_preempt p;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_preempt)
		return -EOPNOTSUPP;
	if (copy_from_user(&p, arg, sizeof(p)))
		return -EFAULT;
	if (p.flags)
		return -EOPNOTSUPP;
	return ops->pr_preempt(bdev, p.old_key, p.new_key, p.type, abort);
}

static int blkdev_pr_clear(struct block_device *bdev, struct pr_clear __user *arg)
{
	const struct pr_ops *ops = bdev->bd_disk->fops->pr_ops;
	struct pr_clear c;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_clear)
		return -EOPNOTSUPP;
	if (copy_from_user(&c, arg, sizeof(c)))
		return -EFAULT;
	if (c.flags)
		return -EOPNOTSUPP;
	return ops->pr_clear(bdev, c.key);
}

int bdev_alignment_offset(struct block_device *bdev)
{
	struct request_queue *q = bdev_get_queue(bdev);

	if (q->limits.misaligned)
		return -1;
	if (bdev != bdev->bd_contains)
		return (int)bdev->bd_part->alignment_offset;
	return (int)q->limits.alignment_offset;
}

bool queue_discard_zeroes_data(struct request_queue *q)
{
	return q->limits.max_discard_sectors && q->limits.discard_zeroes_data == 1;
}

int blkdev_ioctl(struct block_device *bdev, fmode_t mode, unsigned cmd, unsigned long arg)
{
	struct backing_dev_info *bdi;
	void __user *argp = (void __user *)arg;
	struct request_queue *q;

	switch (cmd) {
	case BLKFLSBUF:
		return blkdev_flushbuf(bdev, mode, cmd, arg);
	case BLKROSET:
		return blkdev_roset(bdev, mode, cmd, arg);
	case BLKDISCARD:
		return blk_ioctl_discard(bdev, mode, arg, false);
	case BLKSECDISCARD:
		return blk_ioctl_discard(bdev, mode, arg, true);
	case BLKZEROOUT:
		return blk_ioctl_zeroout(bdev, mode, arg);
	case HDIO_GETGEO:
		return blkdev_getgeo(bdev, (struct hd_geometry __user *)argp);
	case BLKRAGET:
	case BLKFRAGET:
		if (!arg)
			return -EINVAL;
		bdi = blk_get_backing_dev_info(bdev);
		return put_long(arg, (long)((bdi->ra_pages * PAGE_SIZE) / 512));
	case BLKROGET:
		return put_int(arg, bdev_read_only(bdev) != 0);
	case BLKBSZGET:
		return put_int(arg, (int)bdev->bd_block_size);
	case BLKSSZGET:
		return put_int(arg, queue_logical_block_size(bdev_get_queue(bdev)));
	case BLKPBSZGET:
		return put_uint(arg, bdev_get_queue(bdev)->limits.physical_block_size);
	case BLKIOMIN:
		return put_uint(arg, bdev_get_queue(bdev)->limits.io_min);
	case BLKIOOPT:
		return put_uint(arg, bdev_get_queue(bdev)->limits.io_opt);
	case BLKALIGNOFF:
		return put_int(arg, bdev_alignment_offset(bdev));
	case BLKDISCARDZEROES:
		return put_uint(arg, queue_discard_zeroes_data(bdev_get_queue(bdev)));
	case BLKSECTGET:
		q = bdev_get_queue(bdev);
		return put_ushort(arg, (unsigned short)min_t(unsigned int, q->limits.max_sectors,
							     0xffffU));
	case BLKROTATIONAL:
		return put_ushort(arg, !blk_queue_flag(bdev_get_queue(bdev), QF_NONROT));
	case BLKRASET:
	case BLKFRASET:
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		bdi = blk_get_backing_dev_info(bdev);
		bdi->ra_pages = (arg * 512) / PAGE_SIZE;
		return 0;
	case BLKBSZSET:
		return blkdev_bszset(bdev, mode, (int __user *)argp);
	case BLKPG:
		return blkpg_ioctl(bdev, (struct blkpg_ioctl_arg __user *)argp);
	case BLKRRPART:
		return blkdev_reread_part(bdev);
	case BLKGETSIZE:
		return put_ulong(arg, (unsigned long)(bdev_bytes(bdev) >> 9));
	case BLKGETSIZE64:
		return put_u64(arg, bdev_bytes(bdev));
	case BLKTRACESTART:
	case BLKTRACESTOP:
	case BLKTRACESETUP:
	case BLKTRACETEARDOWN:
		return blk_trace_ioctl(bdev, cmd, (char __user *)argp);
	case IOC_PR_REGISTER:
		return blkdev_pr_register(bdev, (struct pr_registration __user *)argp);
	case IOC_PR_RESERVE:
		return blkdev_pr_reserve(bdev, (struct pr_reservation __user *)argp);
	case IOC_PR_RELEASE:
		return blkdev_pr_release(bdev, (struct pr_reservation __user *)argp);
	case IOC_PR_PREEMPT:
		return blkdev_pr_preempt(bdev, (struct pr_preempt __user *)argp, false);
	case IOC_PR_PREEMPT_ABORT:
		return blkdev_pr_preempt(bdev, (struct pr_preempt __user *)argp, true);
	case IOC_PR_CLEAR:
		return blkdev_pr_clear(bdev, (struct pr_clear __user *)argp);
	default:
		return __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	}
}
EXPORT_SYMBOL_GPL(blkdev_ioctl);

KOVRA_END_DECLS
