/* The file-system calls of 32-bit processes: each reads the 32-bit
 * record, widens it, calls the native implementation and narrows the
 * result back.  A value the 32-bit record cannot hold is refused with
 * -EOVERFLOW before anything is written, rather than silently cut. */
#include <kovra/compat_fs.h>
#include <kovra/compat.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/stat.h>
#include <kovra/statfs.h>
#include <kovra/readdir.h>
#include <kovra/attr_calls.h>
#include <kovra/poll.h>
#include <kovra/aio.h>
#include <kovra/mount.h>
#include <kovra/uio.h>
#include <kovra/slab.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/uid16.h>
#include <kovra/user_namespace.h>
#include <kovra/kdev_t.h>
#include <kovra/ktime.h>
#include <kovra/uaccess.h>
#include <kovra/export.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/dirent.h>
#include <uapi/kovra/personality.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------- stat */

static inline bool old_valid_dev(u32 dev)
{
	return MAJOR(dev) < 256 && MINOR(dev) < 256;
}

static int cp_compat_stat(struct kstat *stat, struct compat_stat __user *ubuf)
{
	struct compat_stat tmp;

	if (!old_valid_dev(stat->dev) || !old_valid_dev(stat->rdev))
		return -EOVERFLOW;
	if (stat->ino > 0xffffffffULL)
		return -EOVERFLOW;
	if (stat->nlink > 0xffff)
		return -EOVERFLOW;
	if (stat->size > COMPAT_OFF_T_MAX)
		return -EOVERFLOW;

	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = old_encode_dev(stat->dev);
	tmp.st_ino = (u32)stat->ino;
	tmp.st_mode = (u16)stat->mode;
	tmp.st_nlink = (u16)stat->nlink;
	tmp.st_uid = high2lowuid(from_kuid_munged(current_user_ns(), stat->uid));
	tmp.st_gid = high2lowgid(from_kgid_munged(current_user_ns(), stat->gid));
	tmp.st_rdev = old_encode_dev(stat->rdev);
	tmp.st_size = (u32)stat->size;
	tmp.st_atime = (u32)stat->atime.tv_sec;
	tmp.st_atime_nsec = (u32)stat->atime.tv_nsec;
	tmp.st_mtime = (u32)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (u32)stat->mtime.tv_nsec;
	tmp.st_ctime = (u32)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (u32)stat->ctime.tv_nsec;
	tmp.st_blocks = (u32)stat->blocks;
	tmp.st_blksize = (u32)stat->blksize;
	return copy_to_user(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long compat_sys_newstat(const char __user *filename, struct compat_stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_stat(filename, &stat);

	if (error)
		return error;
	return cp_compat_stat(&stat, statbuf);
}

long compat_sys_newlstat(const char __user *filename, struct compat_stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_lstat(filename, &stat);

	if (error)
		return error;
	return cp_compat_stat(&stat, statbuf);
}

long compat_sys_newfstatat(int dfd, const char __user *filename, struct compat_stat __user *statbuf,
			   int flag)
{
	struct kstat stat;
	int error = vfs_fstatat(dfd, filename, &stat, flag);

	if (error)
		return error;
	return cp_compat_stat(&stat, statbuf);
}

long compat_sys_newfstat(unsigned int fd, struct compat_stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstat(fd, &stat);

	if (error)
		return error;
	return cp_compat_stat(&stat, statbuf);
}

/* ----------------------------------------------------------- statfs */

static inline bool fits_u32(u64 v)
{
	return !(v & 0xffffffff00000000ULL);
}

static int put_compat_statfs(struct compat_statfs __user *ubuf, struct kstatfs *kbuf)
{
	struct compat_statfs tmp;

	if (!fits_u32(kbuf->f_blocks) || !fits_u32(kbuf->f_bfree) || !fits_u32(kbuf->f_bavail) ||
	    !fits_u32((u64)kbuf->f_bsize) || !fits_u32((u64)kbuf->f_frsize))
		return -EOVERFLOW;
	/* "Unknown" (all bits set) has a 32-bit form; other large counts not. */
	if ((!fits_u32(kbuf->f_files) && kbuf->f_files != ~0ULL) ||
	    (!fits_u32(kbuf->f_ffree) && kbuf->f_ffree != ~0ULL))
		return -EOVERFLOW;
	memset(&tmp, 0, sizeof(tmp));
	tmp.f_type = (s32)kbuf->f_type;
	tmp.f_bsize = (s32)kbuf->f_bsize;
	tmp.f_blocks = (s32)kbuf->f_blocks;
	tmp.f_bfree = (s32)kbuf->f_bfree;
	tmp.f_bavail = (s32)kbuf->f_bavail;
	tmp.f_files = (s32)kbuf->f_files;
	tmp.f_ffree = (s32)kbuf->f_ffree;
	tmp.f_namelen = (s32)kbuf->f_namelen;
	tmp.f_fsid[0] = kbuf->f_fsid.val[0];
	tmp.f_fsid[1] = kbuf->f_fsid.val[1];
	tmp.f_frsize = (s32)kbuf->f_frsize;
	tmp.f_flags = (s32)kbuf->f_flags;
	return copy_to_user(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long compat_sys_statfs(const char __user *pathname, struct compat_statfs __user *buf)
{
	struct kstatfs tmp;
	int error = user_statfs(pathname, &tmp);

	if (!error)
		error = put_compat_statfs(buf, &tmp);
	return error;
}

long compat_sys_fstatfs(unsigned int fd, struct compat_statfs __user *buf)
{
	struct kstatfs tmp;
	int error = fd_statfs((int)fd, &tmp);

	if (!error)
		error = put_compat_statfs(buf, &tmp);
	return error;
}

static int put_compat_statfs64(struct compat_statfs64 __user *ubuf, struct kstatfs *kbuf)
{
	struct compat_statfs64 tmp;

	memset(&tmp, 0, sizeof(tmp));
	tmp.f_type = (u32)kbuf->f_type;
	tmp.f_bsize = (u32)kbuf->f_bsize;
	tmp.f_blocks = kbuf->f_blocks;
	tmp.f_bfree = kbuf->f_bfree;
	tmp.f_bavail = kbuf->f_bavail;
	tmp.f_files = kbuf->f_files;
	tmp.f_ffree = kbuf->f_ffree;
	tmp.f_namelen = (u32)kbuf->f_namelen;
	tmp.f_fsid[0] = kbuf->f_fsid.val[0];
	tmp.f_fsid[1] = kbuf->f_fsid.val[1];
	tmp.f_frsize = (u32)kbuf->f_frsize;
	tmp.f_flags = (u32)kbuf->f_flags;
	return copy_to_user(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long compat_sys_statfs64(const char __user *pathname, u32 sz, struct compat_statfs64 __user *buf)
{
	struct kstatfs tmp;
	int error;

	if (sz != sizeof(*buf))
		return -EINVAL;
	error = user_statfs(pathname, &tmp);
	if (!error)
		error = put_compat_statfs64(buf, &tmp);
	return error;
}

long compat_sys_fstatfs64(unsigned int fd, u32 sz, struct compat_statfs64 __user *buf)
{
	struct kstatfs tmp;
	int error;

	if (sz != sizeof(*buf))
		return -EINVAL;
	error = fd_statfs((int)fd, &tmp);
	if (!error)
		error = put_compat_statfs64(buf, &tmp);
	return error;
}

long compat_sys_ustat(unsigned int dev, struct compat_ustat __user *u)
{
	struct compat_ustat tmp;
	struct kstatfs sbuf;
	int err = vfs_ustat(new_decode_dev(dev), &sbuf);

	if (err)
		return err;
	memset(&tmp, 0, sizeof(tmp));
	tmp.f_tfree = (s32)sbuf.f_bfree;
	tmp.f_tinode = (u32)sbuf.f_ffree;
	if (copy_to_user(u, &tmp, sizeof(tmp)))
		return -EFAULT;
	return 0;
}

/* ------------------------------------------------------ time setting */

long compat_sys_utime(const char __user *filename, struct compat_utimbuf __user *t)
{
	struct timespec tv[2];

	if (t) {
		struct compat_utimbuf ut;

		if (copy_from_user(&ut, t, sizeof(ut)))
			return -EFAULT;
		tv[0].tv_sec = ut.actime;
		tv[0].tv_nsec = 0;
		tv[1].tv_sec = ut.modtime;
		tv[1].tv_nsec = 0;
	}
	return do_utimes(AT_FDCWD, filename, t ? tv : nullptr, 0);
}

long compat_sys_futimesat(unsigned int dfd, const char __user *filename,
			  struct compat_timeval __user *t)
{
	struct timespec tv[2];

	if (t) {
		struct compat_timeval ctv[2];

		if (copy_from_user(ctv, t, sizeof(ctv)))
			return -EFAULT;
		for (int i = 0; i < 2; i++) {
			if (ctv[i].tv_usec < 0 || ctv[i].tv_usec >= 1000000)
				return -EINVAL;
			tv[i].tv_sec = ctv[i].tv_sec;
			tv[i].tv_nsec = (long)ctv[i].tv_usec * 1000;
		}
	}
	return do_utimes((int)dfd, filename, t ? tv : nullptr, 0);
}

long compat_sys_utimes(const char __user *filename, struct compat_timeval __user *t)
{
	return compat_sys_futimesat((unsigned int)AT_FDCWD, filename, t);
}

long compat_sys_utimensat(unsigned int dfd, const char __user *filename,
			  struct compat_timespec __user *t, int flags)
{
	struct timespec tv[2];

	if (t) {
		if (__compat_get_timespec(&tv[0], &t[0]) || __compat_get_timespec(&tv[1], &t[1]))
			return -EFAULT;
		if (tv[0].tv_nsec == UTIME_OMIT && tv[1].tv_nsec == UTIME_OMIT)
			return 0;
	}
	return do_utimes((int)dfd, filename, t ? tv : nullptr, flags);
}

/* ------------------------------------------------------------ fcntl */

#define F_GETLK64	12
#define F_SETLK64	13
#define F_SETLKW64	14

/* The native record in scratch space: the native call reads user memory. */
static long fcntl_through_native(unsigned int fd, unsigned int cmd, struct flock *kfl)
{
	struct flock __user *ufl = (struct flock __user *)compat_alloc_user_space(sizeof(*ufl));
	long ret;

	if (!ufl || copy_to_user(ufl, kfl, sizeof(*kfl)))
		return -EFAULT;
	ret = SyS_fcntl(fd, cmd, (unsigned long)ufl);
	if (!ret && copy_from_user(kfl, ufl, sizeof(*kfl)))
		return -EFAULT;
	return ret;
}

long compat_sys_fcntl64(unsigned int fd, unsigned int cmd, u32 arg)
{
	void __user *uarg = compat_ptr(arg);
	struct flock fl;
	long ret;

	switch (cmd) {
	case F_GETLK:
	case F_SETLK:
	case F_SETLKW: {
		struct compat_flock cfl;

		if (copy_from_user(&cfl, uarg, sizeof(cfl)))
			return -EFAULT;
		memset(&fl, 0, sizeof(fl));
		fl.l_type = cfl.l_type;
		fl.l_whence = cfl.l_whence;
		fl.l_start = cfl.l_start;
		fl.l_len = cfl.l_len;
		fl.l_pid = cfl.l_pid;
		ret = fcntl_through_native(fd, cmd, &fl);
		if (cmd == F_GETLK && ret == 0) {
			/* A start beyond the record cannot be reported; a length
			 * can be shortened to "as far as the record reaches". */
			if (fl.l_start > COMPAT_OFF_T_MAX)
				return -EOVERFLOW;
			if (fl.l_len > COMPAT_OFF_T_MAX)
				fl.l_len = COMPAT_OFF_T_MAX;
			cfl.l_type = fl.l_type;
			cfl.l_whence = fl.l_whence;
			cfl.l_start = (s32)fl.l_start;
			cfl.l_len = (s32)fl.l_len;
			cfl.l_pid = fl.l_pid;
			if (copy_to_user(uarg, &cfl, sizeof(cfl)))
				ret = -EFAULT;
		}
		return ret;
	}
	case F_GETLK64:
	case F_SETLK64:
	case F_SETLKW64:
	case F_OFD_GETLK:
	case F_OFD_SETLK:
	case F_OFD_SETLKW: {
		struct compat_flock64 cfl;
		unsigned int ncmd = cmd == F_GETLK64 ? F_GETLK :
				    cmd == F_SETLK64 ? F_SETLK :
				    cmd == F_SETLKW64 ? F_SETLKW : cmd;

		if (copy_from_user(&cfl, uarg, sizeof(cfl)))
			return -EFAULT;
		memset(&fl, 0, sizeof(fl));
		fl.l_type = cfl.l_type;
		fl.l_whence = cfl.l_whence;
		fl.l_start = cfl.l_start;
		fl.l_len = cfl.l_len;
		fl.l_pid = cfl.l_pid;
		ret = fcntl_through_native(fd, ncmd, &fl);
		if ((ncmd == F_GETLK || ncmd == F_OFD_GETLK) && ret == 0) {
			cfl.l_type = fl.l_type;
			cfl.l_whence = fl.l_whence;
			cfl.l_start = fl.l_start;
			cfl.l_len = fl.l_len;
			cfl.l_pid = fl.l_pid;
			if (copy_to_user(uarg, &cfl, sizeof(cfl)))
				ret = -EFAULT;
		}
		return ret;
	}
	default:
		return SyS_fcntl(fd, cmd, arg);
	}
}

long compat_sys_fcntl(unsigned int fd, unsigned int cmd, u32 arg)
{
	switch (cmd) {
	case F_GETLK64:
	case F_SETLK64:
	case F_SETLKW64:
	case F_OFD_GETLK:
	case F_OFD_SETLK:
	case F_OFD_SETLKW:
		return -EINVAL;
	}
	return compat_sys_fcntl64(fd, cmd, arg);
}

/* ------------------------------------------------ directory reading */

struct compat_readdir_callback {
	struct dir_context ctx;
	struct compat_old_kovra_dirent __user *dirent;
	int result;
};

static int compat_fillonedir(struct dir_context *ctx, const char *name, int namlen, loff_t offset,
			     u64 ino, unsigned int d_type)
{
	struct compat_readdir_callback *buf =
		container_of(ctx, struct compat_readdir_callback, ctx);
	char __user *d = (char __user *)buf->dirent;
	u32 d_ino = (u32)ino, d_off = (u32)offset;
	u16 nl = (u16)namlen;
	u8 nul = 0;

	if (buf->result)
		return -EINVAL;
	if (ino > 0xffffffffULL) {
		buf->result = -EOVERFLOW;
		return -EOVERFLOW;
	}
	buf->result++;
	if (copy_to_user(d + offsetof(struct compat_old_kovra_dirent, d_ino), &d_ino, 4) ||
	    copy_to_user(d + offsetof(struct compat_old_kovra_dirent, d_offset), &d_off, 4) ||
	    copy_to_user(d + offsetof(struct compat_old_kovra_dirent, d_namlen), &nl, 2) ||
	    copy_to_user(d + offsetof(struct compat_old_kovra_dirent, d_name), name,
			 (unsigned)namlen) ||
	    copy_to_user(d + offsetof(struct compat_old_kovra_dirent, d_name) + namlen, &nul, 1)) {
		buf->result = -EFAULT;
		return -EFAULT;
	}
	return 0;
}

long compat_sys_old_readdir(unsigned int fd, struct compat_old_kovra_dirent __user *dirent,
			    u32 count)
{
	int error;
	struct fd f = fdget_pos(fd);
	struct compat_readdir_callback buf = {};

	if (!f.file)
		return -EBADF;
	buf.ctx.actor = compat_fillonedir;
	buf.dirent = dirent;
	error = iterate_dir(f.file, &buf.ctx);
	if (buf.result)
		error = buf.result;
	fdput_pos(f);
	return error;
}

struct compat_getdents_callback {
	struct dir_context ctx;
	char __user *current_dir;
	char __user *previous;
	int count;
	int error;
};

static int compat_filldir(struct dir_context *ctx, const char *name, int namlen, loff_t offset,
			  u64 ino, unsigned int d_type)
{
	struct compat_getdents_callback *buf =
		container_of(ctx, struct compat_getdents_callback, ctx);
	char __user *d;
	int reclen = ALIGN(offsetof(struct compat_kovra_dirent, d_name) + namlen + 2, 4);
	u32 d_ino = (u32)ino, d_off;
	u16 rl = (u16)reclen;
	u8 type = (u8)d_type, nul = 0;

	buf->error = -EINVAL;	/* only used if we fail.. */
	if (reclen > buf->count)
		return -EINVAL;
	if (ino > 0xffffffffULL) {
		buf->error = -EOVERFLOW;
		return -EOVERFLOW;
	}
	if (buf->previous) {
		if (signal_pending(current))
			return -EINTR;
		d_off = (u32)offset;
		if (copy_to_user(buf->previous + offsetof(struct compat_kovra_dirent, d_off), &d_off,
				 4))
			goto efault;
	}
	d = buf->current_dir;
	if (copy_to_user(d + offsetof(struct compat_kovra_dirent, d_ino), &d_ino, 4) ||
	    copy_to_user(d + offsetof(struct compat_kovra_dirent, d_reclen), &rl, 2) ||
	    copy_to_user(d + offsetof(struct compat_kovra_dirent, d_name), name, (unsigned)namlen) ||
	    copy_to_user(d + offsetof(struct compat_kovra_dirent, d_name) + namlen, &nul, 1) ||
	    copy_to_user(d + reclen - 1, &type, 1))
		goto efault;
	buf->previous = d;
	buf->current_dir = d + reclen;
	buf->count -= reclen;
	return 0;
efault:
	buf->error = -EFAULT;
	return -EFAULT;
}

long compat_sys_getdents(unsigned int fd, struct compat_kovra_dirent __user *dirent, u32 count)
{
	struct fd f;
	struct compat_getdents_callback buf = {};
	int error;

	if (!access_ok(dirent, count))
		return -EFAULT;
	f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;
	buf.ctx.actor = compat_filldir;
	buf.current_dir = (char __user *)dirent;
	buf.count = (int)count;
	error = iterate_dir(f.file, &buf.ctx);
	if (error >= 0)
		error = buf.error;
	if (buf.previous) {
		u32 d_off = (u32)buf.ctx.pos;

		if (copy_to_user(buf.previous + offsetof(struct compat_kovra_dirent, d_off), &d_off,
				 4))
			error = -EFAULT;
		else
			error = (int)count - buf.count;
	}
	fdput_pos(f);
	return error;
}

long compat_sys_getdents64(unsigned int fd, void __user *dirent, u32 count)
{
	/* The native call stores field by field, which a buffer aligned to
	 * 4 bytes only tolerates. */
	return sys_getdents64(fd, (struct kovra_dirent64 __user *)dirent, count);
}

/* ------------------------------------------------------------- open */

long compat_sys_open(const char __user *filename, int flags, umode_t mode)
{
	/* No large-file flag: a 32-bit program that wants large files asks. */
	return do_sys_open(AT_FDCWD, filename, flags, mode);
}

long compat_sys_openat(int dfd, const char __user *filename, int flags, umode_t mode)
{
	return do_sys_open(dfd, filename, flags, mode);
}

/* --------------------------------------------------- vector import */

ssize_t compat_rw_copy_check_uvector(int type, const struct compat_iovec __user *uvector,
				     unsigned long nr_segs, unsigned long fast_segs,
				     struct iovec *fast_pointer, struct iovec **ret_pointer)
{
	struct iovec *iov = fast_pointer;
	ssize_t tot_len = 0;
	unsigned long seg;
	ssize_t ret;

	*ret_pointer = fast_pointer;
	ret = 0;
	if (nr_segs == 0)
		goto out;
	ret = -EINVAL;
	if (nr_segs > UIO_MAXIOV)
		goto out;
	if (nr_segs > fast_segs) {
		ret = -ENOMEM;
		iov = (struct iovec *)kmalloc_array(nr_segs, sizeof(struct iovec), GFP_KERNEL);
		if (!iov)
			goto out;
	}
	*ret_pointer = iov;

	ret = -EFAULT;
	if (!access_ok(uvector, nr_segs * sizeof(*uvector)))
		goto out;
	for (seg = 0; seg < nr_segs; seg++) {
		struct compat_iovec civ;
		ssize_t len;

		if (copy_from_user(&civ, &uvector[seg], sizeof(civ))) {
			ret = -EFAULT;
			goto out;
		}
		len = (s32)civ.iov_len;
		if (len < 0) {
			ret = -EINVAL;
			goto out;
		}
		if (type >= 0 && !access_ok(compat_ptr(civ.iov_base), (size_t)len)) {
			ret = -EFAULT;
			goto out;
		}
		if ((size_t)len > MAX_RW_COUNT - (size_t)tot_len)
			len = (ssize_t)(MAX_RW_COUNT - (size_t)tot_len);
		tot_len += len;
		iov[seg].iov_base = compat_ptr(civ.iov_base);
		iov[seg].iov_len = (size_t)len;
	}
	ret = tot_len;
out:
	return ret;
}
EXPORT_SYMBOL(compat_rw_copy_check_uvector);

/* --------------------------------------------------- select and poll */

int compat_core_sys_select(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp,
			   struct timespec *end_time)
{
	return select_fd_sets(n, inp, outp, exp, end_time, true);
}

long compat_sys_select(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp,
		       struct compat_timeval __user *tvp)
{
	struct timespec end_time, *to = nullptr;
	struct compat_timeval tv;
	int ret;

	if (tvp) {
		if (copy_from_user(&tv, tvp, sizeof(tv)))
			return -EFAULT;
		to = &end_time;
		if (poll_select_set_timeout(to, (s64)tv.tv_sec + (tv.tv_usec / USEC_PER_SEC),
					    (s64)(tv.tv_usec % USEC_PER_SEC) * NSEC_PER_USEC))
			return -EINVAL;
	}
	ret = compat_core_sys_select(n, inp, outp, exp, to);
	return poll_select_copy_remaining(&end_time, tvp, PT_OLD_TIMEVAL, ret);
}

long compat_sys_old_select(struct compat_sel_arg_struct __user *arg)
{
	struct compat_sel_arg_struct a;

	if (copy_from_user(&a, arg, sizeof(a)))
		return -EFAULT;
	return compat_sys_select((int)a.n, (u32 __user *)compat_ptr(a.inp),
				 (u32 __user *)compat_ptr(a.outp), (u32 __user *)compat_ptr(a.exp),
				 (struct compat_timeval __user *)compat_ptr(a.tvp));
}

/* A 32-bit timespec timeout as an end time; no timeout leaves *to null. */
static int compat_get_timespec_end(struct compat_timespec __user *tsp, struct timespec *end,
				   struct timespec **to)
{
	struct timespec ts;

	if (!tsp)
		return 0;
	if (__compat_get_timespec(&ts, tsp))
		return -EFAULT;
	*to = end;
	return poll_select_set_timeout(end, ts.tv_sec, ts.tv_nsec) ? -EINVAL : 0;
}

long compat_sys_pselect6(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp,
			 struct compat_timespec __user *tsp, void __user *sig)
{
	u32 up = 0, sigsetsize = 0;
	struct timespec end_time, *to = nullptr;
	sigset_t sigsaved;
	bool installed = false;
	int ret;

	if (sig) {
		u32 words[2];

		if (copy_from_user(words, sig, sizeof(words)))
			return -EFAULT;
		up = words[0];
		sigsetsize = words[1];
	}
	ret = compat_get_timespec_end(tsp, &end_time, &to);
	if (!ret)
		ret = set_compat_user_sigmask((const struct compat_sigset __user *)compat_ptr(up),
					      sigsetsize, &sigsaved, &installed);
	if (ret)
		return ret;

	ret = compat_core_sys_select(n, inp, outp, exp, to);
	ret = poll_select_copy_remaining(&end_time, tsp, PT_OLD_TIMESPEC, ret);
	restore_user_sigmask(&sigsaved, installed, ret == -ERESTARTNOHAND);
	return ret;
}

long compat_sys_ppoll(struct pollfd __user *ufds, unsigned int nfds,
		      struct compat_timespec __user *tsp, const struct compat_sigset __user *sigmask,
		      u32 sigsetsize)
{
	struct timespec end_time, *to = nullptr;
	sigset_t sigsaved;
	bool installed = false;
	int ret;

	ret = compat_get_timespec_end(tsp, &end_time, &to);
	if (!ret)
		ret = set_compat_user_sigmask(sigmask, sigsetsize, &sigsaved, &installed);
	if (ret)
		return ret;

	ret = do_sys_poll(ufds, nfds, to);
	/* The signal is delivered under the temporary mask: no restart. */
	if (ret == -EINTR)
		ret = -ERESTARTNOHAND;
	restore_user_sigmask(&sigsaved, installed, ret == -ERESTARTNOHAND);
	return poll_select_copy_remaining(&end_time, tsp, PT_OLD_TIMESPEC, ret);
}

/* ---------------------------------------------------- asynchronous I/O */

#define MAX_AIO_SUBMITS	512

long compat_sys_io_setup(unsigned int nr_reqs, u32 __user *ctx32p)
{
	long ret;
	u32 ctx32;
	aio_context_t ctx64;
	aio_context_t __user *ctxp;

	if (copy_from_user(&ctx32, ctx32p, sizeof(ctx32)))
		return -EFAULT;
	ctx64 = ctx32;
	ctxp = (aio_context_t __user *)compat_alloc_user_space(sizeof(*ctxp));
	if (!ctxp || copy_to_user(ctxp, &ctx64, sizeof(ctx64)))
		return -EFAULT;
	ret = SyS_io_setup(nr_reqs, ctxp);
	if (!ret) {
		if (copy_from_user(&ctx64, ctxp, sizeof(ctx64)))
			return -EFAULT;
		ctx32 = (u32)ctx64;
		ret = copy_to_user(ctx32p, &ctx32, sizeof(ctx32)) ? -EFAULT : 0;
	}
	return ret;
}

long compat_sys_io_getevents(u32 ctx_id, s32 min_nr, s32 nr, void __user *events,
			     struct compat_timespec __user *timeout)
{
	struct timespec t;
	struct timespec __user *ut = nullptr;

	if (timeout) {
		if (__compat_get_timespec(&t, timeout))
			return -EFAULT;
		ut = (struct timespec __user *)compat_alloc_user_space(sizeof(*ut));
		if (!ut || copy_to_user(ut, &t, sizeof(t)))
			return -EFAULT;
	}
	return SyS_io_getevents(ctx_id, min_nr, nr, (struct io_event __user *)events, ut);
}

long compat_sys_io_submit(u32 ctx_id, int nr, u32 __user *iocb)
{
	struct iocb __user *__user *iocb64;
	long i;

	if (nr < 0)
		return -EINVAL;
	if (nr > MAX_AIO_SUBMITS)
		nr = MAX_AIO_SUBMITS;

	iocb64 = (struct iocb __user *__user *)compat_alloc_user_space((unsigned long)nr *
									 sizeof(*iocb64));
	if (!iocb64 && nr)
		return -EFAULT;
	for (i = 0; i < nr; i++) {
		u32 p32;
		struct iocb __user *p;

		if (copy_from_user(&p32, &iocb[i], sizeof(p32)))
			return -EFAULT;
		p = (struct iocb __user *)compat_ptr(p32);
		if (copy_to_user(&iocb64[i], &p, sizeof(p)))
			return -EFAULT;
	}
	return do_io_submit(ctx_id, nr, iocb64, true);
}

/* ------------------------------------------------------------- mount */

#define NCPFS_NAME	"ncpfs"
#define NFS4_NAME	"nfs4"

/* Widens in place; the option page is large enough for the native form. */
static void do_ncp_super_data_conv(void *raw_data)
{
	u8 *p = (u8 *)raw_data;
	s32 version;

	memcpy(&version, p, 4);
	if (version == 3) {
		u16 mounted_uid, uid, gid, file_mode, dir_mode;
		u32 w;

		memcpy(&mounted_uid, p + 8, 2);
		memcpy(&uid, p + 48, 2);
		memcpy(&gid, p + 50, 2);
		memcpy(&file_mode, p + 52, 2);
		memcpy(&dir_mode, p + 54, 2);
		w = mounted_uid; memcpy(p + 8, &w, 4);
		w = uid; memcpy(p + 48, &w, 4);
		w = gid; memcpy(p + 52, &w, 4);
		w = file_mode; memcpy(p + 56, &w, 4);
		w = dir_mode; memcpy(p + 60, &w, 4);
	} else if (version == 4) {
		u32 c[11];
		u64 n[10];
		s32 wdog_pid;

		memcpy(c, p, sizeof(c));
		memcpy(&wdog_pid, p + 12, 4);
		n[0] = c[0];			/* version at 0 */
		n[1] = c[1];			/* flags at 8 */
		n[2] = c[2];			/* mounted_uid at 16 */
		n[3] = (u64)(s64)wdog_pid;	/* wdog_pid at 24 */
		u32 ncp_fd = c[4], time_out = c[5], retry_count = c[6];
		n[6] = c[7];			/* uid at 48 */
		n[7] = c[8];			/* gid at 56 */
		n[8] = c[9];			/* file_mode at 64 */
		n[9] = c[10];			/* dir_mode at 72 */
		memset(p, 0, 80);
		memcpy(p + 0, &n[0], 8);
		memcpy(p + 8, &n[1], 8);
		memcpy(p + 16, &n[2], 8);
		memcpy(p + 24, &n[3], 8);
		memcpy(p + 32, &ncp_fd, 4);
		memcpy(p + 36, &time_out, 4);
		memcpy(p + 40, &retry_count, 4);
		memcpy(p + 48, &n[6], 8);
		memcpy(p + 56, &n[7], 8);
		memcpy(p + 64, &n[8], 8);
		memcpy(p + 72, &n[9], 8);
	}
}

static void do_nfs4_super_data_conv(void *raw_data)
{
	u8 *p = (u8 *)raw_data;
	s32 version;
	u8 old[84];
	u32 w;
	u64 ptr;

	memcpy(&version, p, 4);
	if (version != 1)
		return;
	memcpy(old, p, sizeof(old));
	memset(p + 40, 0, 120 - 40);
	/* (length, pointer) pairs: the pointers become 64 bits wide. */
	for (int i = 0; i < 3; i++) {
		memcpy(&w, old + 40 + 8 * i, 4);
		memcpy(p + 40 + 16 * i, &w, 4);
		memcpy(&w, old + 44 + 8 * i, 4);
		ptr = w;
		memcpy(p + 48 + 16 * i, &ptr, 8);
	}
	memcpy(p + 88, old + 64, 4);		/* host_addrlen */
	memcpy(&w, old + 68, 4);		/* host_addr */
	ptr = w;
	memcpy(p + 96, &ptr, 8);
	memcpy(p + 104, old + 72, 4);		/* proto */
	memcpy(p + 108, old + 76, 4);		/* auth_flavourlen */
	memcpy(&w, old + 80, 4);		/* auth_flavours */
	ptr = w;
	memcpy(p + 112, &ptr, 8);
}

long compat_sys_mount(const char __user *dev_name, const char __user *dir_name,
		      const char __user *type, u32 flags, const void __user *data)
{
	char *kernel_type, *kernel_dev;
	void *options;
	long retval;

	kernel_type = copy_mount_string(type);
	retval = PTR_ERR(kernel_type);
	if (IS_ERR(kernel_type))
		goto out;

	kernel_dev = copy_mount_string(dev_name);
	retval = PTR_ERR(kernel_dev);
	if (IS_ERR(kernel_dev))
		goto out1;

	options = copy_mount_options(data);
	retval = PTR_ERR(options);
	if (IS_ERR(options))
		goto out2;

	if (kernel_type && options) {
		if (!strcmp(kernel_type, NCPFS_NAME))
			do_ncp_super_data_conv(options);
		else if (!strcmp(kernel_type, NFS4_NAME))
			do_nfs4_super_data_conv(options);
	}

	retval = do_mount(kernel_dev, dir_name, kernel_type, flags, options);

	kfree(options);
out2:
	kfree(kernel_dev);
out1:
	kfree(kernel_type);
out:
	return retval;
}

KOVRA_END_DECLS
