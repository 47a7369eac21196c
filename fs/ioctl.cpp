/* ioctl: the commands every file understands (descriptor flags,
 * non-blocking and asynchronous mode, sizes, freezing, block size, range
 * clone and deduplication, extent maps), those of regular files (block
 * mapping, bytes readable, space reservation), and everything else handed
 * to the file's own unlocked_ioctl. */
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/pagemap.h>
#include <kovra/read_write.h>
#include <kovra/attr_calls.h>
#include <kovra/stat.h>
#include <kovra/security.h>
#include <kovra/capability.h>
#include <kovra/string.h>
#include <kovra/mm_util.h>
#include <kovra/slab.h>
#include <kovra/export.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <uapi/kovra/fs.h>
#include <uapi/kovra/fs_ioctl.h>
#include <uapi/kovra/fiemap.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	long error = -ENOTTY;

	if (!filp->f_op->unlocked_ioctl)
		goto out;
	error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
	if (error == -ENOIOCTLCMD)
		error = -ENOTTY;
out:
	return error;
}

static int ioctl_fibmap(struct file *filp, int __user *p)
{
	struct address_space *mapping = filp->f_mapping;
	u32 block;

	if (!mapping->a_ops->bmap)
		return -EINVAL;
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	if (get_user(block, p))
		return -EFAULT;
	block = (u32)mapping->a_ops->bmap(mapping, block);
	return put_user(block, p);
}

#define SET_UNKNOWN_FLAGS	(FIEMAP_EXTENT_DELALLOC)
#define SET_NO_UNMOUNTED_IO_FLAGS (FIEMAP_EXTENT_DATA_ENCRYPTED)
#define SET_NOT_ALIGNED_FLAGS	(FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_DATA_INLINE)

int fiemap_fill_next_extent(struct fiemap_extent_info *fieinfo, u64 logical, u64 phys, u64 len,
			    u32 flags)
{
	struct fiemap_extent extent;
	struct fiemap_extent __user *dest = fieinfo->fi_extents_start;

	/* only count the extents */
	if (fieinfo->fi_extents_max == 0) {
		fieinfo->fi_extents_mapped++;
		return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
	}

	if (fieinfo->fi_extents_mapped >= fieinfo->fi_extents_max)
		return 1;

	if (flags & SET_UNKNOWN_FLAGS)
		flags |= FIEMAP_EXTENT_UNKNOWN;
	if (flags & SET_NO_UNMOUNTED_IO_FLAGS)
		flags |= FIEMAP_EXTENT_ENCODED;
	if (flags & SET_NOT_ALIGNED_FLAGS)
		flags |= FIEMAP_EXTENT_NOT_ALIGNED;

	memset(&extent, 0, sizeof(extent));
	extent.fe_logical = logical;
	extent.fe_physical = phys;
	extent.fe_length = len;
	extent.fe_flags = flags;

	dest += fieinfo->fi_extents_mapped;
	if (copy_to_user(dest, &extent, sizeof(extent)))
		return -EFAULT;

	fieinfo->fi_extents_mapped++;
	if (fieinfo->fi_extents_mapped == fieinfo->fi_extents_max)
		return 1;
	return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
}
EXPORT_SYMBOL(fiemap_fill_next_extent);

int fiemap_check_flags(struct fiemap_extent_info *fieinfo, u32 fs_flags)
{
	u32 incompat_flags;

	incompat_flags = fieinfo->fi_flags & ~(FIEMAP_FLAGS_COMPAT & fs_flags);
	if (incompat_flags) {
		fieinfo->fi_flags = incompat_flags;
		return -EBADR;
	}
	return 0;
}
EXPORT_SYMBOL(fiemap_check_flags);

static int fiemap_check_ranges(struct super_block *sb, u64 start, u64 len, u64 *new_len)
{
	u64 maxbytes = (u64)sb->s_maxbytes;

	*new_len = len;
	if (len == 0)
		return -EINVAL;
	if (start > maxbytes)
		return -EFBIG;
	/* Shrink request scope to what the fs can actually handle. */
	if (len > maxbytes || (maxbytes - len) < start)
		*new_len = maxbytes - start;
	return 0;
}

static int ioctl_fiemap(struct file *filp, unsigned long arg)
{
	struct fiemap fiemap;
	struct fiemap __user *ufiemap = (struct fiemap __user *)arg;
	struct fiemap_extent_info fieinfo = {};
	struct inode *inode = filp->f_inode;
	struct super_block *sb = inode->i_sb;
	u64 len;
	int error;

	if (!inode->i_op->fiemap)
		return -EOPNOTSUPP;
	if (copy_from_user(&fiemap, ufiemap, sizeof(fiemap)))
		return -EFAULT;
	if (fiemap.fm_extent_count > FIEMAP_MAX_EXTENTS)
		return -EINVAL;

	error = fiemap_check_ranges(sb, fiemap.fm_start, fiemap.fm_length, &len);
	if (error)
		return error;

	fieinfo.fi_flags = fiemap.fm_flags;
	fieinfo.fi_extents_max = fiemap.fm_extent_count;
	fieinfo.fi_extents_start = ufiemap->fm_extents;

	if (fiemap.fm_extent_count != 0 &&
	    !access_ok(fieinfo.fi_extents_start,
		       (unsigned long)fieinfo.fi_extents_max * sizeof(struct fiemap_extent)))
		return -EFAULT;

	if (fieinfo.fi_flags & FIEMAP_FLAG_SYNC)
		filemap_write_and_wait(inode->i_mapping);

	error = inode->i_op->fiemap(inode, &fieinfo, fiemap.fm_start, len);
	/* Written back even on failure: refused flags are reported there. */
	fiemap.fm_flags = fieinfo.fi_flags;
	fiemap.fm_mapped_extents = fieinfo.fi_extents_mapped;
	if (copy_to_user(ufiemap, &fiemap, sizeof(fiemap)))
		error = -EFAULT;
	return error;
}

static long ioctl_file_clone(struct file *dst_file, unsigned long srcfd, u64 off, u64 olen,
			     u64 destoff)
{
	struct fd src_file = fdget((unsigned int)srcfd);
	int ret;

	if (!src_file.file)
		return -EBADF;
	ret = vfs_clone_file_range(src_file.file, (loff_t)off, dst_file, (loff_t)destoff, olen);
	fdput(src_file);
	return ret;
}

static long ioctl_file_clone_range(struct file *file, void __user *argp)
{
	struct file_clone_range args;

	if (copy_from_user(&args, argp, sizeof(args)))
		return -EFAULT;
	return ioctl_file_clone(file, (unsigned long)args.src_fd, args.src_offset,
				args.src_length, args.dest_offset);
}

static long ioctl_file_dedupe_range(struct file *file, void __user *arg)
{
	struct file_dedupe_range __user *argp = (struct file_dedupe_range __user *)arg;
	struct file_dedupe_range *same = nullptr;
	unsigned long size;
	u16 count;
	long ret;

	if (get_user(count, &argp->dest_count))
		return -EFAULT;

	size = sizeof(struct file_dedupe_range) +
	       (unsigned long)count * sizeof(struct file_dedupe_range_info);
	if (size > PAGE_SIZE)
		return -ENOMEM;

	same = (struct file_dedupe_range *)memdup_user(argp, size);
	if (IS_ERR(same))
		return PTR_ERR(same);

	/* The count read first holds, whatever the caller changed since. */
	same->dest_count = count;
	ret = vfs_dedupe_file_range(file, same);
	if (!ret && copy_to_user(argp, same, size))
		ret = -EFAULT;
	kfree(same);
	return ret;
}

int ioctl_preallocate(struct file *filp, void __user *argp)
{
	struct inode *inode = filp->f_inode;
	struct space_resv sr;

	if (copy_from_user(&sr, argp, sizeof(sr)))
		return -EFAULT;

	switch (sr.l_whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		sr.l_start += filp->f_pos;
		break;
	case SEEK_END:
		sr.l_start += i_size_read(inode);
		break;
	default:
		return -EINVAL;
	}
	return vfs_fallocate(filp, FALLOC_FL_KEEP_SIZE, sr.l_start, sr.l_len);
}

static int file_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = filp->f_inode;
	int __user *p = (int __user *)arg;

	switch (cmd) {
	case FIBMAP:
		return ioctl_fibmap(filp, p);
	case FIONREAD: {
		/* Bytes from the position to the end: never a negative
		 * count, and no more than an int holds. */
		loff_t n = i_size_read(inode) - filp->f_pos;

		if (n < 0)
			n = 0;
		if (n > INT_MAX)
			n = INT_MAX;
		return put_user((u32)n, p);
	}
	case FS_IOC_RESVSP:
	case FS_IOC_RESVSP64:
		return ioctl_preallocate(filp, p);
	}
	return (int)vfs_ioctl(filp, cmd, arg);
}

static int ioctl_fionbio(struct file *filp, int __user *argp)
{
	u32 on;

	if (get_user(on, argp))
		return -EFAULT;
	spin_lock(&filp->f_lock);
	if (on)
		filp->f_flags |= O_NONBLOCK;
	else
		filp->f_flags &= ~O_NONBLOCK;
	spin_unlock(&filp->f_lock);
	return 0;
}

static int ioctl_fioasync(unsigned int fd, struct file *filp, int __user *argp)
{
	unsigned int flag;
	u32 on;
	int error = 0;

	if (get_user(on, argp))
		return -EFAULT;
	flag = on ? FASYNC : 0;

	/* Did FASYNC state change? */
	if ((flag ^ filp->f_flags) & FASYNC) {
		if (filp->f_op->fasync)
			/* fasync() adjusts filp->f_flags */
			error = filp->f_op->fasync((int)fd, filp, on != 0);
		else
			error = -ENOTTY;
	}
	return error < 0 ? error : 0;
}

static int ioctl_fsfreeze(struct file *filp)
{
	struct super_block *sb = filp->f_inode->i_sb;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	/* If filesystem doesn't support freeze feature, return. */
	if (!sb->s_op->freeze_fs && !sb->s_op->freeze_super)
		return -EOPNOTSUPP;
	if (sb->s_op->freeze_super)
		return sb->s_op->freeze_super(sb);
	return freeze_super(sb);
}

static int ioctl_fsthaw(struct file *filp)
{
	struct super_block *sb = filp->f_inode->i_sb;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (sb->s_op->thaw_super)
		return sb->s_op->thaw_super(sb);
	return thaw_super(sb);
}

int do_vfs_ioctl(struct file *filp, unsigned int fd, unsigned int cmd, unsigned long arg)
{
	int __user *argp = (int __user *)arg;
	struct inode *inode = filp->f_inode;
	int error = 0;

	switch (cmd) {
	case FIOCLEX:
		set_close_on_exec(fd, 1);
		break;
	case FIONCLEX:
		set_close_on_exec(fd, 0);
		break;
	case FIONBIO:
		error = ioctl_fionbio(filp, argp);
		break;
	case FIOASYNC:
		error = ioctl_fioasync(fd, filp, argp);
		break;
	case FIOQSIZE:
		if (S_ISDIR(inode->i_mode) || S_ISREG(inode->i_mode) || S_ISLNK(inode->i_mode)) {
			loff_t res = inode_get_bytes(inode);

			error = copy_to_user(argp, &res, sizeof(res)) ? -EFAULT : 0;
		} else {
			error = -ENOTTY;
		}
		break;
	case FIFREEZE:
		error = ioctl_fsfreeze(filp);
		break;
	case FITHAW:
		error = ioctl_fsthaw(filp);
		break;
	case FS_IOC_FIEMAP:
		return ioctl_fiemap(filp, arg);
	case FIGETBSZ:
		return put_user((u32)inode->i_sb->s_blocksize, argp);
	case FICLONE:
		return (int)ioctl_file_clone(filp, arg, 0, 0, 0);
	case FICLONERANGE:
		return (int)ioctl_file_clone_range(filp, argp);
	case FIDEDUPERANGE:
		return (int)ioctl_file_dedupe_range(filp, argp);
	default:
		if (S_ISREG(inode->i_mode))
			error = file_ioctl(filp, cmd, arg);
		else
			error = (int)vfs_ioctl(filp, cmd, arg);
		break;
	}
	return error;
}

long SyS_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget(fd);
	int error;

	if (!f.file)
		return -EBADF;
	error = security_file_ioctl(f.file, cmd, arg);
	if (!error)
		error = do_vfs_ioctl(f.file, fd, cmd, arg);
	fdput(f);
	return error;
}

KOVRA_END_DECLS
