/* Reads and writes of open files: the operation choice through a
 * synchronous kiocb, the checked vfs entry points with their counters and
 * notifications, vectored I/O, in-kernel copies between files, and the
 * system calls. */
#include <kovra/kernel.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/fsnotify.h>
#include <kovra/mount.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <asm/uaccess.h>
#include <uapi/kovra/fs.h>
#include <asm/processor.h>

static_assert(sizeof(struct file_dedupe_range) == 24);
static_assert(offsetof(struct file_dedupe_range, dest_count) == 16);
static_assert(sizeof(struct file_dedupe_range_info) == 32);
static_assert(offsetof(struct file_dedupe_range_info, status) == 24);

KOVRA_BEGIN_DECLS

/* Tells the watchers of the file's parent, then of the file itself. */
static void fsnotify_file_event(struct file *file, u32 mask)
{
	const struct path *path = &file->f_path;
	struct inode *inode = file_inode(file);

	if (S_ISDIR(inode->i_mode))
		mask |= FS_ISDIR;
	if (file->f_mode & FILE_MODE_NO_NOTIFY)
		return;
	__fsnotify_parent(path, nullptr, mask);
	fsnotify(inode, mask, path, FSNOTIFY_EVENT_PATH, nullptr, 0);
}

void fsnotify_access(struct file *file)
{
	fsnotify_file_event(file, FS_ACCESS);
}

void fsnotify_modify(struct file *file)
{
	fsnotify_file_event(file, FS_MODIFY);
}

/* Writes to regular files hold the super block's write level, so they
 * wait while it is frozen. */
static inline void add_rchar(ssize_t n)
{
	current->ioac.rchar += (u64)n;
}

static inline void add_wchar(ssize_t n)
{
	current->ioac.wchar += (u64)n;
}

static inline void inc_syscr(void)
{
	current->ioac.syscr++;
}

static inline void inc_syscw(void)
{
	current->ioac.syscw++;
}

ssize_t new_sync_read(struct file *filp, char __user *buf, size_t len, loff_t *ppos)
{
	struct iovec iov = { buf, len };
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = *ppos;
	iov_iter_init(&iter, READ, &iov, 1, len);
	ret = filp->f_op->read_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED);
	*ppos = kiocb.ki_pos;
	return ret;
}
EXPORT_SYMBOL(new_sync_read);

ssize_t new_sync_write(struct file *filp, const char __user *buf, size_t len, loff_t *ppos)
{
	struct iovec iov = { (void __user *)buf, len };
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = *ppos;
	iov_iter_init(&iter, WRITE, &iov, 1, len);
	ret = filp->f_op->write_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ret > 0)
		*ppos = kiocb.ki_pos;
	return ret;
}
EXPORT_SYMBOL(new_sync_write);

ssize_t __vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	if (file->f_op->read)
		return file->f_op->read(file, buf, count, pos);
	if (file->f_op->read_iter)
		return new_sync_read(file, buf, count, pos);
	return -EINVAL;
}
EXPORT_SYMBOL(__vfs_read);

ssize_t __vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	if (file->f_op->write)
		return file->f_op->write(file, buf, count, pos);
	if (file->f_op->write_iter)
		return new_sync_write(file, buf, count, pos);
	return -EINVAL;
}
EXPORT_SYMBOL(__vfs_write);

ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret;

	if (!(file->f_mode & FILE_MODE_READ))
		return -EBADF;
	if (!(file->f_mode & FILE_MODE_CAN_READ))
		return -EINVAL;
	if (!access_ok(buf, count))
		return -EFAULT;

	ret = rw_verify_area(READ, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	ret = __vfs_read(file, buf, count, pos);
	if (ret > 0) {
		fsnotify_access(file);
		add_rchar(ret);
	}
	inc_syscr();
	return ret;
}
EXPORT_SYMBOL(vfs_read);

ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret;

	if (!(file->f_mode & FILE_MODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FILE_MODE_CAN_WRITE))
		return -EINVAL;
	if (!access_ok(buf, count))
		return -EFAULT;

	ret = rw_verify_area(WRITE, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	file_start_write(file);
	ret = __vfs_write(file, buf, count, pos);
	if (ret > 0) {
		fsnotify_modify(file);
		add_wchar(ret);
	}
	inc_syscw();
	file_end_write(file);
	return ret;
}
EXPORT_SYMBOL(vfs_write);

ssize_t __kernel_write(struct file *file, const char *buf, size_t count, loff_t *pos)
{
	mm_segment_t old_fs;
	ssize_t ret;

	if (!(file->f_mode & FILE_MODE_CAN_WRITE))
		return -EINVAL;

	old_fs = get_fs();
	set_fs(KERNEL_DS);
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	ret = __vfs_write(file, (const char __user *)buf, count, pos);
	set_fs(old_fs);
	if (ret > 0) {
		fsnotify_modify(file);
		add_wchar(ret);
	}
	inc_syscw();
	return ret;
}
EXPORT_SYMBOL(__kernel_write);

ssize_t vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos)
{
	struct kiocb kiocb;
	ssize_t ret;

	if (!file->f_op->read_iter)
		return -EINVAL;
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = *ppos;
	ret = file->f_op->read_iter(&kiocb, iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ret > 0)
		*ppos = kiocb.ki_pos;
	return ret;
}
EXPORT_SYMBOL(vfs_iter_read);

ssize_t vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos)
{
	struct kiocb kiocb;
	ssize_t ret;

	if (!file->f_op->write_iter)
		return -EINVAL;
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = *ppos;
	iter->type |= WRITE;
	ret = file->f_op->write_iter(&kiocb, iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ret > 0)
		*ppos = kiocb.ki_pos;
	return ret;
}
EXPORT_SYMBOL(vfs_iter_write);

vfs_readf_t vfs_readf(struct file *file)
{
	const struct file_operations *fop = file->f_op;

	if (fop->read)
		return fop->read;
	if (fop->read_iter)
		return new_sync_read;
	return (vfs_readf_t)ERR_PTR(-ENOSYS);
}
EXPORT_SYMBOL(vfs_readf);

vfs_writef_t vfs_writef(struct file *file)
{
	const struct file_operations *fop = file->f_op;

	if (fop->write)
		return fop->write;
	if (fop->write_iter)
		return new_sync_write;
	return (vfs_writef_t)ERR_PTR(-ENOSYS);
}
EXPORT_SYMBOL(vfs_writef);

/* ------------------------------------------------------------ calls */

/* read and write at the file position, which moves only on success. */
static long rw_at_file_pos(int type, unsigned int fd, char __user *buf, size_t count)
{
	struct fd f = fdget_pos(fd);
	ssize_t ret;
	loff_t pos;

	if (!f.file)
		return -EBADF;
	pos = f.file->f_pos;
	if (type == READ)
		ret = vfs_read(f.file, buf, count, &pos);
	else
		ret = vfs_write(f.file, buf, count, &pos);
	if (ret >= 0)
		f.file->f_pos = pos;
	fdput_pos(f);
	return ret;
}

/* pread64 and pwrite64: the position is checked before the descriptor. */
static long rw_at(int type, unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;
	f = fdget(fd);
	if (f.file) {
		ret = -ESPIPE;
		if (type == READ && (f.file->f_mode & FILE_MODE_PREAD))
			ret = vfs_read(f.file, buf, count, &pos);
		else if (type == WRITE && (f.file->f_mode & FILE_MODE_PWRITE))
			ret = vfs_write(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

long sys_read(unsigned int fd, char __user *buf, size_t count)
{
	return rw_at_file_pos(READ, fd, buf, count);
}

long sys_write(unsigned int fd, const char __user *buf, size_t count)
{
	return rw_at_file_pos(WRITE, fd, (char __user *)buf, count);
}

long sys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	return rw_at(READ, fd, buf, count, pos);
}

long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos)
{
	return rw_at(WRITE, fd, (char __user *)buf, count, pos);
}

long sys_lseek(unsigned int fd, loff_t offset, unsigned int whence)
{
	struct fd f = fdget_pos(fd);
	loff_t ret;

	if (!f.file)
		return -EBADF;
	ret = -EINVAL;
	if (whence <= SEEK_MAX)
		ret = vfs_llseek(f.file, offset, (int)whence);
	fdput_pos(f);
	return ret;
}

long compat_SyS_lseek(unsigned int fd, int offset, unsigned int whence)
{
	return sys_lseek(fd, offset, whence);
}

long sys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low,
		loff_t __user *result, unsigned int whence)
{
	struct fd f = fdget_pos(fd);
	loff_t offset;
	int retval;

	if (!f.file)
		return -EBADF;
	retval = -EINVAL;
	if (whence > SEEK_MAX)
		goto out;
	offset = vfs_llseek(f.file, (loff_t)(((u64)offset_high << 32) | (u32)offset_low),
			    (int)whence);
	retval = (int)offset;
	if (offset >= 0) {
		retval = -EFAULT;
		if (!copy_to_user(result, &offset, sizeof(offset)))
			retval = 0;
	}
out:
	fdput_pos(f);
	return retval;
}

/* ------------------------------------------------------------ vectors */

static ssize_t do_iter_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos,
				    iter_fn_t fn, int flags)
{
	struct kiocb kiocb;
	ssize_t ret;

	if (flags & ~RWF_SUPPORTED)
		return -EOPNOTSUPP;
	init_sync_kiocb(&kiocb, filp);
	if (flags & RWF_HIPRI)
		kiocb.ki_flags |= IOCB_HIPRI;
	if (flags & RWF_DSYNC)
		kiocb.ki_flags |= IOCB_DSYNC;
	if (flags & RWF_SYNC)
		kiocb.ki_flags |= IOCB_DSYNC | IOCB_SYNC;
	kiocb.ki_pos = *ppos;
	ret = fn(&kiocb, iter);
	BUG_ON(ret == -EIOCBQUEUED);
	*ppos = kiocb.ki_pos;
	return ret;
}

/* Files with only the plain operations take one segment at a time. */
static ssize_t do_loop_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos,
				    io_fn_t fn, int flags)
{
	ssize_t ret = 0;

	if (flags & ~RWF_HIPRI)
		return -EOPNOTSUPP;
	while (iov_iter_count(iter)) {
		struct iovec iovec = { (char __user *)iter->iov->iov_base + iter->iov_offset,
				       iov_iter_single_seg_count(iter) };
		ssize_t nr = fn(filp, (char __user *)iovec.iov_base, iovec.iov_len, ppos);

		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		if ((size_t)nr != iovec.iov_len)
			break;
		iov_iter_advance(iter, (size_t)nr);
	}
	return ret;
}

static ssize_t do_readv_writev(int type, struct file *file, const struct iovec __user *uvector,
			       unsigned long nr_segs, loff_t *pos, int flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	size_t tot_len;
	ssize_t ret;
	io_fn_t fn;
	iter_fn_t iter_fn;

	ret = import_iovec(type, uvector, (unsigned)nr_segs, UIO_FASTIOV, &iov, &iter);
	if (ret < 0)
		return ret;

	tot_len = iov_iter_count(&iter);
	if (!tot_len)
		goto out;
	ret = rw_verify_area(type, file, pos, tot_len);
	if (ret < 0)
		goto out;

	if (type == READ) {
		fn = file->f_op->read;
		iter_fn = file->f_op->read_iter;
	} else {
		fn = (io_fn_t)file->f_op->write;
		iter_fn = file->f_op->write_iter;
		file_start_write(file);
	}
	if (iter_fn)
		ret = do_iter_readv_writev(file, &iter, pos, iter_fn, flags);
	else
		ret = do_loop_readv_writev(file, &iter, pos, fn, flags);
	if (type != READ)
		file_end_write(file);
out:
	if (iov != iovstack)
		kfree(iov);
	/* An empty read still counts as an access. */
	if (ret + (type == READ) > 0) {
		if (type == READ)
			fsnotify_access(file);
		else
			fsnotify_modify(file);
	}
	return ret;
}

ssize_t vfs_readv(struct file *file, const struct iovec __user *vec, unsigned long vlen,
		  loff_t *pos, int flags)
{
	if (!(file->f_mode & FILE_MODE_READ))
		return -EBADF;
	if (!(file->f_mode & FILE_MODE_CAN_READ))
		return -EINVAL;
	return do_readv_writev(READ, file, vec, vlen, pos, flags);
}
EXPORT_SYMBOL(vfs_readv);

ssize_t vfs_writev(struct file *file, const struct iovec __user *vec, unsigned long vlen,
		   loff_t *pos, int flags)
{
	if (!(file->f_mode & FILE_MODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FILE_MODE_CAN_WRITE))
		return -EINVAL;
	return do_readv_writev(WRITE, file, vec, vlen, pos, flags);
}
EXPORT_SYMBOL(vfs_writev);

/* The vector calls count after the descriptor step, failed ones too. */
static void account_vec(int type, ssize_t ret)
{
	if (type == READ) {
		if (ret > 0)
			add_rchar(ret);
		inc_syscr();
	} else {
		if (ret > 0)
			add_wchar(ret);
		inc_syscw();
	}
}

static ssize_t vfs_rwv(int type, struct file *file, const struct iovec __user *vec,
		       unsigned long vlen, loff_t *pos, int flags)
{
	if (type == READ)
		return vfs_readv(file, vec, vlen, pos, flags);
	return vfs_writev(file, vec, vlen, pos, flags);
}

/* readv and writev (and the -1 position of the v2 calls). */
static ssize_t do_rwv(int type, unsigned long fd, const struct iovec __user *vec,
		      unsigned long vlen, int flags)
{
	struct fd f = fdget_pos((unsigned int)fd);
	ssize_t ret = -EBADF;

	if (f.file) {
		loff_t pos = f.file->f_pos;

		ret = vfs_rwv(type, f.file, vec, vlen, &pos, flags);
		if (ret >= 0)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	account_vec(type, ret);
	return ret;
}

/* preadv and pwritev: a negative position is refused uncounted. */
static ssize_t do_prwv(int type, unsigned long fd, const struct iovec __user *vec,
		       unsigned long vlen, loff_t pos, int flags)
{
	fmode_t need = type == READ ? FILE_MODE_PREAD : FILE_MODE_PWRITE;
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;
	f = fdget((unsigned int)fd);
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & need)
			ret = vfs_rwv(type, f.file, vec, vlen, &pos, flags);
		fdput(f);
	}
	account_vec(type, ret);
	return ret;
}

long sys_readv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen)
{
	return do_rwv(READ, fd, vec, vlen, 0);
}

long sys_writev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen)
{
	return do_rwv(WRITE, fd, vec, vlen, 0);
}

/* On a 64-bit system the low half carries the whole position. */
long sys_preadv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen,
		unsigned long pos_l, unsigned long pos_h)
{
	return do_prwv(READ, fd, vec, vlen, (loff_t)pos_l, 0);
}

long sys_pwritev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen,
		 unsigned long pos_l, unsigned long pos_h)
{
	return do_prwv(WRITE, fd, vec, vlen, (loff_t)pos_l, 0);
}

long sys_preadv2(unsigned long fd, const struct iovec __user *vec, unsigned long vlen,
		 unsigned long pos_l, unsigned long pos_h, int flags)
{
	if ((loff_t)pos_l == -1)
		return do_rwv(READ, fd, vec, vlen, flags);
	return do_prwv(READ, fd, vec, vlen, (loff_t)pos_l, flags);
}

long sys_pwritev2(unsigned long fd, const struct iovec __user *vec, unsigned long vlen,
		  unsigned long pos_l, unsigned long pos_h, int flags)
{
	if ((loff_t)pos_l == -1)
		return do_rwv(WRITE, fd, vec, vlen, flags);
	return do_prwv(WRITE, fd, vec, vlen, (loff_t)pos_l, flags);
}

/* ------------------------------------------------------------ copies */

static ssize_t do_sendfile(int out_fd, int in_fd, loff_t *ppos, size_t count, loff_t max)
{
	struct fd in, out;
	struct inode *in_inode, *out_inode;
	loff_t pos, out_pos;
	ssize_t retval;

	retval = -EBADF;
	in = fdget((unsigned int)in_fd);
	if (!in.file)
		goto out;
	if (!(in.file->f_mode & FILE_MODE_READ))
		goto fput_in;
	retval = -ESPIPE;
	if (!ppos) {
		pos = in.file->f_pos;
	} else {
		pos = *ppos;
		if (!(in.file->f_mode & FILE_MODE_PREAD))
			goto fput_in;
	}
	retval = rw_verify_area(READ, in.file, &pos, count);
	if (retval < 0)
		goto fput_in;

	retval = -EBADF;
	out = fdget((unsigned int)out_fd);
	if (!out.file)
		goto fput_in;
	if (!(out.file->f_mode & FILE_MODE_WRITE))
		goto fput_out;
	in_inode = file_inode(in.file);
	out_inode = file_inode(out.file);
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	out_pos = out.file->f_pos;
	retval = rw_verify_area(WRITE, out.file, &out_pos, count);
	if (retval < 0)
		goto fput_out;

	if (!max)
		max = min(in_inode->i_sb->s_maxbytes, out_inode->i_sb->s_maxbytes);
	if (pos + (loff_t)count > max) {
		retval = -EOVERFLOW;
		if (pos >= max)
			goto fput_out;
		count = (size_t)(max - pos);
	}

	file_start_write(out.file);
	retval = do_splice_direct(in.file, &pos, out.file, &out_pos, count, 0);
	file_end_write(out.file);

	if (retval > 0) {
		add_rchar(retval);
		add_wchar(retval);
		fsnotify_access(in.file);
		fsnotify_modify(out.file);
		out.file->f_pos = out_pos;
		if (ppos)
			*ppos = pos;
		else
			in.file->f_pos = pos;
	}
	inc_syscr();
	inc_syscw();
	if (pos > max)
		retval = -EOVERFLOW;
fput_out:
	fdput(out);
fput_in:
	fdput(in);
out:
	return retval;
}

long sys_sendfile64(int out_fd, int in_fd, loff_t __user *offset, size_t count)
{
	loff_t pos;
	ssize_t ret;

	if (offset) {
		if (copy_from_user(&pos, offset, sizeof(loff_t)))
			return -EFAULT;
		ret = do_sendfile(out_fd, in_fd, &pos, count, 0);
		if (copy_to_user(offset, &pos, sizeof(loff_t)))
			return -EFAULT;
		return ret;
	}
	return do_sendfile(out_fd, in_fd, nullptr, count, 0);
}

ssize_t vfs_copy_file_range(struct file *file_in, loff_t pos_in, struct file *file_out,
			    loff_t pos_out, size_t len, unsigned int flags)
{
	struct inode *inode_in = file_inode(file_in);
	struct inode *inode_out = file_inode(file_out);
	ssize_t ret;

	if (flags != 0)
		return -EINVAL;
	ret = rw_verify_area(READ, file_in, &pos_in, len);
	if (ret == 0)
		ret = rw_verify_area(WRITE, file_out, &pos_out, len);
	if (ret)
		return ret;
	if (!(file_in->f_mode & FILE_MODE_READ) || !(file_out->f_mode & FILE_MODE_WRITE) ||
	    (file_out->f_flags & O_APPEND))
		return -EBADF;
	if (inode_in->i_sb != inode_out->i_sb)
		return -EXDEV;
	if (len == 0)
		return 0;

	ret = mnt_want_write_file(file_out);
	if (ret)
		return ret;
	ret = -EOPNOTSUPP;
	if (file_out->f_op->copy_file_range)
		ret = file_out->f_op->copy_file_range(file_in, pos_in, file_out, pos_out, len,
						      flags);
	if (ret == -EOPNOTSUPP)
		ret = do_splice_direct(file_in, &pos_in, file_out, &pos_out,
				       len > MAX_RW_COUNT ? MAX_RW_COUNT : len, 0);
	if (ret > 0) {
		fsnotify_access(file_in);
		add_rchar(ret);
		fsnotify_modify(file_out);
		add_wchar(ret);
	}
	inc_syscr();
	inc_syscw();
	mnt_drop_write_file(file_out);
	return ret;
}
EXPORT_SYMBOL(vfs_copy_file_range);

long sys_copy_file_range(int fd_in, loff_t __user *off_in, int fd_out, loff_t __user *off_out,
			 size_t len, unsigned int flags)
{
	loff_t pos_in, pos_out;
	struct fd f_in, f_out;
	ssize_t ret = -EBADF;

	f_in = fdget((unsigned int)fd_in);
	if (!f_in.file)
		goto out2;
	f_out = fdget((unsigned int)fd_out);
	if (!f_out.file)
		goto out1;

	ret = -EFAULT;
	if (off_in) {
		if (copy_from_user(&pos_in, off_in, sizeof(loff_t)))
			goto out;
	} else {
		pos_in = f_in.file->f_pos;
	}
	if (off_out) {
		if (copy_from_user(&pos_out, off_out, sizeof(loff_t)))
			goto out;
	} else {
		pos_out = f_out.file->f_pos;
	}

	ret = vfs_copy_file_range(f_in.file, pos_in, f_out.file, pos_out, len, flags);
	if (ret > 0) {
		pos_in += ret;
		pos_out += ret;
		if (off_in) {
			if (copy_to_user(off_in, &pos_in, sizeof(loff_t)))
				ret = -EFAULT;
		} else {
			f_in.file->f_pos = pos_in;
		}
		if (off_out) {
			if (copy_to_user(off_out, &pos_out, sizeof(loff_t)))
				ret = -EFAULT;
		} else {
			f_out.file->f_pos = pos_out;
		}
	}
out:
	fdput(f_out);
out1:
	fdput(f_in);
out2:
	return ret;
}

static int clone_verify_area(struct file *file, loff_t pos, u64 len, bool write)
{
	struct inode *inode = file_inode(file);

	if (pos < 0 || (loff_t)((u64)pos + len) < 0)
		return -EINVAL;
	if (READ_ONCE(inode->i_flctx) && mandatory_lock(inode)) {
		loff_t end = len ? pos + (loff_t)len - 1 : OFFSET_MAX;
		int retval = locks_mandatory_area(inode, file, pos, end, write ? 1 : 0);

		if (retval < 0)
			return retval;
	}
	return security_file_permission(file, write ? PERM_WRITE : PERM_READ);
}

int vfs_clone_file_range(struct file *file_in, loff_t pos_in, struct file *file_out,
			 loff_t pos_out, u64 len)
{
	struct inode *inode_in = file_inode(file_in);
	struct inode *inode_out = file_inode(file_out);
	int ret;

	if (inode_in->i_sb != inode_out->i_sb || file_in->f_path.mnt != file_out->f_path.mnt)
		return -EXDEV;
	if (S_ISDIR(inode_in->i_mode) || S_ISDIR(inode_out->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode_in->i_mode) || !S_ISREG(inode_out->i_mode))
		return -EINVAL;
	if (!(file_in->f_mode & FILE_MODE_READ) || !(file_out->f_mode & FILE_MODE_WRITE) ||
	    (file_out->f_flags & O_APPEND))
		return -EBADF;
	if (!file_in->f_op->clone_file_range)
		return -EOPNOTSUPP;

	ret = clone_verify_area(file_in, pos_in, len, false);
	if (ret)
		return ret;
	ret = clone_verify_area(file_out, pos_out, len, true);
	if (ret)
		return ret;
	if ((u64)pos_in + len > (u64)i_size_read(inode_in))
		return -EINVAL;

	ret = mnt_want_write_file(file_out);
	if (ret)
		return ret;
	ret = file_in->f_op->clone_file_range(file_in, pos_in, file_out, pos_out, len);
	if (!ret) {
		fsnotify_access(file_in);
		fsnotify_modify(file_out);
	}
	mnt_drop_write_file(file_out);
	return ret;
}
EXPORT_SYMBOL(vfs_clone_file_range);

int vfs_dedupe_file_range(struct file *file, struct file_dedupe_range *same)
{
	struct file_dedupe_range_info *info;
	struct inode *src = file_inode(file);
	u64 off = same->src_offset;
	u64 len = same->src_length;
	bool is_admin = capable(CAP_SYS_ADMIN);
	u16 count = same->dest_count;
	int ret = 0;
	u16 i;

	if (!(file->f_mode & FILE_MODE_READ))
		return -EINVAL;
	if (same->reserved1 || same->reserved2)
		return -EINVAL;
	if (S_ISDIR(src->i_mode))
		return -EISDIR;
	if (!S_ISREG(src->i_mode))
		return -EINVAL;
	ret = clone_verify_area(file, (loff_t)off, len, false);
	if (ret < 0)
		return ret;
	ret = 0;

	for (i = 0; i < count; i++) {
		same->info[i].bytes_deduped = 0;
		same->info[i].status = FILE_DEDUPE_RANGE_SAME;
	}

	for (i = 0, info = same->info; i < count; i++, info++) {
		struct fd dst = fdget((unsigned int)(int)info->dest_fd);
		struct file *dst_file = dst.file;
		ssize_t deduped;

		if (!dst_file) {
			info->status = -EBADF;
			goto next_loop;
		}
		ret = mnt_want_write_file(dst_file);
		if (ret) {
			info->status = ret;
			goto next_fdput;
		}
		ret = clone_verify_area(dst_file, (loff_t)info->dest_offset, len, true);
		if (ret < 0) {
			info->status = ret;
			goto next_file;
		}
		ret = 0;

		if (info->reserved) {
			info->status = -EINVAL;
		} else if (!(is_admin || (dst_file->f_mode & FILE_MODE_WRITE))) {
			info->status = -EINVAL;
		} else if (file->f_path.mnt != dst_file->f_path.mnt) {
			info->status = -EXDEV;
		} else if (S_ISDIR(file_inode(dst_file)->i_mode)) {
			info->status = -EISDIR;
		} else if (!dst_file->f_op->dedupe_file_range) {
			info->status = -EINVAL;
		} else {
			deduped = dst_file->f_op->dedupe_file_range(file, off, len, dst_file,
								    info->dest_offset);
			if (deduped == -EBADE)
				info->status = FILE_DEDUPE_RANGE_DIFFERS;
			else if (deduped < 0)
				info->status = (int)deduped;
			else
				info->bytes_deduped += (u64)deduped;
		}
next_file:
		mnt_drop_write_file(dst_file);
next_fdput:
		fdput(dst);
next_loop:
		if (fatal_signal_pending(current))
			break;
	}
	return ret;
}
EXPORT_SYMBOL(vfs_dedupe_file_range);

KOVRA_END_DECLS
