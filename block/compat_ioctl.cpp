/* The block ioctls of 32-bit programs: commands whose argument looks the
 * same in both worlds go to the native handler, those with longs or
 * pointers in their records are answered here in the 32-bit layout, and a
 * fixed set of driver commands is passed on with its record rewritten. */
#include <kovra/kernel.h>
#include <kovra/backing-dev.h>
#include <kovra/blkdev.h>
#include <kovra/blktrace_api.h>
#include <kovra/block_dev.h>
#include <kovra/capability.h>
#include <kovra/compat.h>
#include <kovra/compat_blkdev.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <uapi/kovra/blkdev_ioctl.h>
#include <uapi/kovra/fd_ioctl.h>
#include <uapi/kovra/sg.h>

KOVRA_BEGIN_DECLS

static int compat_put_ushort(unsigned long arg, unsigned short val)
{
	return put_user(val, (unsigned short __user *)compat_ptr((compat_uptr_t)arg));
}

static int compat_put_int(unsigned long arg, int val)
{
	return put_user(val, (s32 __user *)compat_ptr((compat_uptr_t)arg));
}

static int compat_put_uint(unsigned long arg, unsigned int val)
{
	return put_user(val, (u32 __user *)compat_ptr((compat_uptr_t)arg));
}

static int compat_put_long(unsigned long arg, long val)
{
	return put_user((s32)val, (s32 __user *)compat_ptr((compat_uptr_t)arg));
}

static int compat_put_ulong(unsigned long arg, unsigned long val)
{
	return put_user((u32)val, (u32 __user *)compat_ptr((compat_uptr_t)arg));
}

static int compat_put_u64(unsigned long arg, u64 val)
{
	return put_user(val, (u64 __user *)compat_ptr((compat_uptr_t)arg));
}

static int compat_hdio_getgeo(struct block_device *bdev,
			      struct compat_hd_geometry __user *ugeo)
{
	struct hd_geometry geo;
	struct compat_hd_geometry g32;
	int ret;

	if (!ugeo)
		return -EINVAL;
	ret = blkdev_getgeo_kernel(bdev, &geo);
	if (ret)
		return ret;

	g32.heads = geo.heads;
	g32.sectors = geo.sectors;
	g32.cylinders = geo.cylinders;
	g32.start = (u32)geo.start;
	if (copy_to_user(ugeo, &g32, sizeof(g32)))
		return -EFAULT;
	return 0;
}

/* IDE "get" commands whose native argument points at an unsigned long:
 * the driver writes a kernel one, which reaches the caller narrowed. */
static int compat_hdio_ioctl(struct block_device *bdev, fmode_t mode, unsigned int cmd,
			     unsigned long arg)
{
	mm_segment_t old_fs = get_fs();
	unsigned long kval;
	int error;

	set_fs(KERNEL_DS);
	error = __blkdev_driver_ioctl(bdev, mode, cmd, (unsigned long)&kval);
	set_fs(old_fs);
	if (error)
		return error;
	if (put_user((u32)kval, (u32 __user *)compat_ptr((compat_uptr_t)arg)))
		return -EFAULT;
	return 0;
}

static int compat_cdrom_read_audio(struct block_device *bdev, fmode_t mode, unsigned int cmd,
				   unsigned long arg)
{
	struct compat_cdrom_read_audio __user *ucra =
		(struct compat_cdrom_read_audio __user *)compat_ptr((compat_uptr_t)arg);
	struct cdrom_read_audio __user *cra;
	struct compat_cdrom_read_audio c;
	struct cdrom_read_audio n = {};

	cra = (struct cdrom_read_audio __user *)compat_alloc_user_space(sizeof(*cra));
	if (copy_from_user(&c, ucra, sizeof(c)))
		return -EFAULT;
	memcpy(&n, &c, offsetof(struct compat_cdrom_read_audio, buf));
	n.buf = (unsigned char *)(unsigned long)c.buf;
	if (copy_to_user(cra, &n, sizeof(n)))
		return -EFAULT;
	return __blkdev_driver_ioctl(bdev, mode, cmd, (unsigned long)cra);
}

static int compat_cdrom_generic_command(struct block_device *bdev, fmode_t mode,
					unsigned int cmd, unsigned long arg)
{
	struct compat_cdrom_generic_command __user *ucgc =
		(struct compat_cdrom_generic_command __user *)compat_ptr((compat_uptr_t)arg);
	struct cdrom_generic_command __user *cgc;
	struct compat_cdrom_generic_command c;
	struct cdrom_generic_command n = {};

	cgc = (struct cdrom_generic_command __user *)compat_alloc_user_space(sizeof(*cgc));
	if (copy_from_user(&c, ucgc, sizeof(c)))
		return -EFAULT;
	memcpy(n.cmd, c.cmd, sizeof(n.cmd));
	n.buffer = (u64)(unsigned long)compat_ptr(c.buffer);
	n.buflen = c.buflen;
	n.stat = c.stat;
	n.sense = (u64)(unsigned long)compat_ptr(c.sense);
	n.data_direction = c.data_direction;
	n.quiet = c.quiet;
	n.timeout = c.timeout;
	n.reserved = (u64)(unsigned long)compat_ptr(c.reserved[0]);
	if (copy_to_user(cgc, &n, sizeof(n)))
		return -EFAULT;
	return __blkdev_driver_ioctl(bdev, mode, cmd, (unsigned long)cgc);
}

/* The floppy commands whose records hold longs or pointers. */
static const struct {
	unsigned int cmd32;
	unsigned int cmd;
} fd_ioctl_trans_table[] = {
	{ FDSETPRM32, FDSETPRM },
	{ FDDEFPRM32, FDDEFPRM },
	{ FDGETPRM32, FDGETPRM },
	{ FDSETDRVPRM32, FDSETDRVPRM },
	{ FDGETDRVPRM32, FDGETDRVPRM },
	{ FDGETDRVSTAT32, FDGETDRVSTAT },
	{ FDPOLLDRVSTAT32, FDPOLLDRVSTAT },
	{ FDGETFDCSTAT32, FDGETFDCSTAT },
	{ FDWERRORGET32, FDWERRORGET },
};

/* Reads a 32-bit setting record into its native form. */
static int compat_fd_read(unsigned int cmd32, void __user *uarg, void *karg)
{
	switch (cmd32) {
	case FDSETPRM32:
	case FDDEFPRM32: {
		struct compat_floppy_struct c;
		struct floppy_struct *f = (struct floppy_struct *)karg;

		if (copy_from_user(&c, uarg, sizeof(c)))
			return -EFAULT;
		f->size = c.size;
		f->sect = c.sect;
		f->head = c.head;
		f->track = c.track;
		f->stretch = c.stretch;
		f->gap = c.gap;
		f->rate = c.rate;
		f->spec1 = c.spec1;
		f->fmt_gap = c.fmt_gap;
		f->name = (const char *)(unsigned long)c.name;
		return 0;
	}
	case FDSETDRVPRM32: {
		struct compat_floppy_drive_params c;
		struct floppy_drive_params *f = (struct floppy_drive_params *)karg;

		if (copy_from_user(&c, uarg, sizeof(c)))
			return -EFAULT;
		f->cmos = c.cmos;
		f->max_dtr = c.max_dtr;
		f->hlt = c.hlt;
		f->hut = c.hut;
		f->srt = c.srt;
		f->spinup = c.spinup;
		f->spindown = c.spindown;
		f->spindown_offset = c.spindown_offset;
		f->select_delay = c.select_delay;
		f->rps = c.rps;
		f->tracks = c.tracks;
		f->timeout = c.timeout;
		f->interleave_sect = c.interleave_sect;
		memcpy(&f->max_errors, &c.max_errors, sizeof(f->max_errors));
		f->flags = c.flags;
		f->read_track = c.read_track;
		memcpy(f->autodetect, c.autodetect, sizeof(f->autodetect));
		f->checkfreq = c.checkfreq;
		f->native_format = c.native_format;
		return 0;
	}
	}
	return 0;
}

/* Writes a native result back in the 32-bit layout. */
static int compat_fd_write(unsigned int cmd32, void __user *uarg, const void *karg)
{
	switch (cmd32) {
	case FDGETPRM32: {
		const struct floppy_struct *f = (const struct floppy_struct *)karg;
		struct compat_floppy_struct c = {};

		c.size = f->size;
		c.sect = f->sect;
		c.head = f->head;
		c.track = f->track;
		c.stretch = f->stretch;
		c.gap = f->gap;
		c.rate = f->rate;
		c.spec1 = f->spec1;
		c.fmt_gap = f->fmt_gap;
		c.name = (u32)(unsigned long)f->name;
		return copy_to_user(uarg, &c, sizeof(c)) ? -EFAULT : 0;
	}
	case FDGETDRVPRM32: {
		const struct floppy_drive_params *f = (const struct floppy_drive_params *)karg;
		struct compat_floppy_drive_params c = {};

		c.cmos = f->cmos;
		c.max_dtr = (u32)f->max_dtr;
		c.hlt = (u32)f->hlt;
		c.hut = (u32)f->hut;
		c.srt = (u32)f->srt;
		c.spinup = (u32)f->spinup;
		c.spindown = (u32)f->spindown;
		c.spindown_offset = f->spindown_offset;
		c.select_delay = f->select_delay;
		c.rps = f->rps;
		c.tracks = f->tracks;
		c.timeout = (u32)f->timeout;
		c.interleave_sect = f->interleave_sect;
		memcpy(&c.max_errors, &f->max_errors, sizeof(c.max_errors));
		c.flags = f->flags;
		c.read_track = f->read_track;
		memcpy(c.autodetect, f->autodetect, sizeof(c.autodetect));
		c.checkfreq = f->checkfreq;
		c.native_format = f->native_format;
		return copy_to_user(uarg, &c, sizeof(c)) ? -EFAULT : 0;
	}
	case FDGETDRVSTAT32:
	case FDPOLLDRVSTAT32: {
		const struct floppy_drive_struct *f = (const struct floppy_drive_struct *)karg;
		struct compat_floppy_drive_struct c = {};

		c.flags = (s8)f->flags;
		c.spinup_date = (u32)f->spinup_date;
		c.select_date = (u32)f->select_date;
		c.first_read_date = (u32)f->first_read_date;
		c.probed_format = f->probed_format;
		c.track = f->track;
		c.maxblock = f->maxblock;
		c.maxtrack = f->maxtrack;
		c.generation = f->generation;
		c.keep_data = f->keep_data;
		c.fd_ref = f->fd_ref;
		c.fd_device = f->fd_device;
		c.last_checked = (u32)f->last_checked;
		c.dmabuf = (u32)(unsigned long)f->dmabuf;
		c.bufblocks = f->bufblocks;
		return copy_to_user(uarg, &c, sizeof(c)) ? -EFAULT : 0;
	}
	case FDGETFDCSTAT32: {
		const struct floppy_fdc_state *f = (const struct floppy_fdc_state *)karg;
		struct compat_floppy_fdc_state c = {};

		c.spec1 = f->spec1;
		c.spec2 = f->spec2;
		c.dtr = f->dtr;
		c.version = f->version;
		c.dor = f->dor;
		c.address = (u32)f->address;
		c.bits = f->bits;
		c.driver_version = f->driver_version;
		memcpy(c.track, f->track, sizeof(c.track));
		return copy_to_user(uarg, &c, sizeof(c)) ? -EFAULT : 0;
	}
	case FDWERRORGET32: {
		const struct floppy_write_errors *f = (const struct floppy_write_errors *)karg;
		struct compat_floppy_write_errors c = {};

		c.write_errors = f->write_errors;
		c.first_error_sector = (u32)f->first_error_sector;
		c.first_error_generation = f->first_error_generation;
		c.last_error_sector = (u32)f->last_error_sector;
		c.last_error_generation = f->last_error_generation;
		c.badness = f->badness;
		return copy_to_user(uarg, &c, sizeof(c)) ? -EFAULT : 0;
	}
	}
	return 0;
}

static size_t compat_fd_native_size(unsigned int cmd32)
{
	switch (cmd32) {
	case FDSETPRM32:
	case FDDEFPRM32:
	case FDGETPRM32:
		return sizeof(struct floppy_struct);
	case FDSETDRVPRM32:
	case FDGETDRVPRM32:
		return sizeof(struct floppy_drive_params);
	case FDGETDRVSTAT32:
	case FDPOLLDRVSTAT32:
		return sizeof(struct floppy_drive_struct);
	case FDGETFDCSTAT32:
		return sizeof(struct floppy_fdc_state);
	default:
		return sizeof(struct floppy_write_errors);
	}
}

static int compat_fd_ioctl(struct block_device *bdev, fmode_t mode, unsigned int cmd,
			   unsigned long arg)
{
	void __user *uarg = compat_ptr((compat_uptr_t)arg);
	unsigned int kcmd = 0;
	mm_segment_t old_fs;
	void *karg;
	int err;

	for (size_t i = 0; i < ARRAY_SIZE(fd_ioctl_trans_table); i++) {
		if (fd_ioctl_trans_table[i].cmd32 == cmd) {
			kcmd = fd_ioctl_trans_table[i].cmd;
			break;
		}
	}
	if (!kcmd)
		return -EINVAL;

	karg = kzalloc(compat_fd_native_size(cmd), GFP_KERNEL);
	if (!karg)
		return -ENOMEM;
	err = compat_fd_read(cmd, uarg, karg);
	if (err)
		goto out;

	old_fs = get_fs();
	set_fs(KERNEL_DS);
	err = __blkdev_driver_ioctl(bdev, mode, kcmd, (unsigned long)karg);
	set_fs(old_fs);
	if (err)
		goto out;
	err = compat_fd_write(cmd, uarg, karg);
out:
	kfree(karg);
	return err;
}

static bool compat_fd_cmd(unsigned int cmd)
{
	for (size_t i = 0; i < ARRAY_SIZE(fd_ioctl_trans_table); i++) {
		if (fd_ioctl_trans_table[i].cmd32 == cmd)
			return true;
	}
	return false;
}

static bool in_range(unsigned int cmd, unsigned int lo, unsigned int hi)
{
	return cmd >= lo && cmd <= hi;
}

/* Driver commands whose argument is a pointer to a record that is the
 * same for 32-bit callers. */
static bool compat_driver_ptr_cmd(unsigned int cmd)
{
	switch (cmd) {
	case 0x0241:
	case 0x0254:
	case 0x0256:
	case 0x030d:
	case 0x031e:
	case 0x031f:
	case 0x0330:
	case 0x1266:
	case 0x5327:
	case 0x5328:
	case 0x5331:
	case 0x400c0248:
	case 0x4014024c:
	case 0x8010020f:
	case 0x8014020e:
		return true;
	}
	return in_range(cmd, 0x0245, 0x0247) || in_range(cmd, 0x0249, 0x024b) ||
	       in_range(cmd, 0x0258, 0x025a) || in_range(cmd, 0x5301, 0x530d) ||
	       in_range(cmd, 0x5310, 0x5319) || in_range(cmd, 0x5390, 0x5392);
}

/* Driver commands whose argument is a plain value. */
static bool compat_driver_val_cmd(unsigned int cmd)
{
	switch (cmd) {
	case 0x0329:
	case 0x032f:
	case 0x530f:
	case 0x5325:
	case 0x5326:
	case 0x5329:
	case 0x5330:
		return true;
	}
	return in_range(cmd, 0x0321, 0x0327) || in_range(cmd, 0x032b, 0x032d) ||
	       in_range(cmd, 0x5320, 0x5323);
}

static int compat_blkdev_driver_ioctl(struct block_device *bdev, fmode_t mode, unsigned int cmd,
				      unsigned long arg)
{
	switch (cmd) {
	case 0x0302:
	case 0x0304:
	case 0x0308:
	case 0x0309:
	case 0x030a:
	case 0x030b:
	case 0x030c:
	case 0x030e:
	case 0x030f:
	case 0x0310:
	case 0x031a:
		return compat_hdio_ioctl(bdev, mode, cmd, arg);
	case CDROMREADAUDIO:
		return compat_cdrom_read_audio(bdev, mode, cmd, arg);
	case CD_PACKET_COMMAND:
		return compat_cdrom_generic_command(bdev, mode, cmd, arg);
	}
	if (compat_fd_cmd(cmd))
		return compat_fd_ioctl(bdev, mode, cmd, arg);
	if (compat_driver_ptr_cmd(cmd))
		return __blkdev_driver_ioctl(bdev, mode, cmd,
					     (unsigned long)compat_ptr((compat_uptr_t)arg));
	if (compat_driver_val_cmd(cmd))
		return __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	return -ENOIOCTLCMD;
}

static int compat_blkpg_ioctl(struct block_device *bdev, fmode_t mode,
			      struct compat_blkpg_ioctl_arg __user *ua32)
{
	struct blkpg_ioctl_arg __user *a = (struct blkpg_ioctl_arg __user *)
		compat_alloc_user_space(sizeof(*a));
	struct compat_blkpg_ioctl_arg c;
	struct blkpg_ioctl_arg n;

	if (copy_from_user(&c, ua32, sizeof(c)))
		return -EFAULT;
	n.op = c.op;
	n.flags = c.flags;
	n.datalen = c.datalen;
	n.data = (void *)(unsigned long)c.data;
	if (copy_to_user(a, &n, sizeof(n)))
		return -EFAULT;
	return blkdev_ioctl(bdev, mode, BLKPG, (unsigned long)a);
}

long compat_blkdev_ioctl(struct file *file, unsigned cmd, unsigned long arg)
{
	struct block_device *bdev = I_BDEV(file->f_mapping->host);
	struct gendisk *disk = bdev->bd_disk;
	fmode_t mode = file->f_mode;
	struct backing_dev_info *bdi;
	unsigned long uarg = (unsigned long)compat_ptr((compat_uptr_t)arg);
	u64 size;
	int ret;

	/* The non-blocking state may have changed since the open. */
	if (file->f_flags & O_NONBLOCK)
		mode |= FMODE_NDELAY;
	else
		mode &= ~FMODE_NDELAY;

	switch (cmd) {
	case HDIO_GETGEO:
		return compat_hdio_getgeo(bdev, (struct compat_hd_geometry __user *)uarg);
	case BLKPBSZGET:
		return compat_put_uint(arg, bdev_get_queue(bdev)->limits.physical_block_size);
	case BLKIOMIN:
		return compat_put_uint(arg, bdev_get_queue(bdev)->limits.io_min);
	case BLKIOOPT:
		return compat_put_uint(arg, bdev_get_queue(bdev)->limits.io_opt);
	case BLKALIGNOFF:
		return compat_put_int(arg, bdev_alignment_offset(bdev));
	case BLKDISCARDZEROES:
		return compat_put_uint(arg, queue_discard_zeroes_data(bdev_get_queue(bdev)));
	case BLKFLSBUF:
	case BLKROSET:
	case BLKDISCARD:
	case BLKSECDISCARD:
	case BLKZEROOUT:
	case BLKRRPART:
		return blkdev_ioctl(bdev, mode, cmd, uarg);
	case BLKBSZSET_32:
		return blkdev_ioctl(bdev, mode, BLKBSZSET, uarg);
	case BLKPG:
		return compat_blkpg_ioctl(bdev, mode, (struct compat_blkpg_ioctl_arg __user *)uarg);
	case BLKRAGET:
	case BLKFRAGET:
		if (!arg)
			return -EINVAL;
		bdi = blk_get_backing_dev_info(bdev);
		return compat_put_long(arg, (long)((bdi->ra_pages * PAGE_SIZE) / 512));
	case BLKROGET:
		return compat_put_int(arg, bdev_read_only(bdev) != 0);
	case BLKBSZGET_32:
		return compat_put_int(arg, (int)bdev->bd_block_size);
	case BLKSSZGET:
		return compat_put_int(arg, queue_logical_block_size(bdev_get_queue(bdev)));
	case BLKSECTGET:
		return compat_put_ushort(arg, (unsigned short)min_t(unsigned int,
					 bdev_get_queue(bdev)->limits.max_sectors, 0xffffU));
	case BLKROTATIONAL:
		return compat_put_ushort(arg, !blk_queue_flag(bdev_get_queue(bdev), QF_NONROT));
	case BLKRASET:
	case BLKFRASET:
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		bdi = blk_get_backing_dev_info(bdev);
		bdi->ra_pages = (arg * 512) / PAGE_SIZE;
		return 0;
	case BLKGETSIZE:
		size = (u64)i_size_read(bdev->bd_inode);
		return compat_put_ulong(arg, (unsigned long)(size >> 9));
	case BLKGETSIZE64_32:
		return compat_put_u64(arg, (u64)i_size_read(bdev->bd_inode));
	case BLKTRACESETUP_32:
	case BLKTRACESTART:
	case BLKTRACESTOP:
	case BLKTRACETEARDOWN:
		return blk_trace_ioctl(bdev, cmd, (char __user *)uarg);
	default:
		if (disk->fops->compat_ioctl) {
			ret = disk->fops->compat_ioctl(bdev, mode, cmd, arg);
			if (ret != -ENOIOCTLCMD)
				return ret;
		}
		return compat_blkdev_driver_ioctl(bdev, mode, cmd, arg);
	}
}

KOVRA_END_DECLS
