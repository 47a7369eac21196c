/* File-system statistics: the super block's statfs with the flags of the
 * mount it is reached through, and the statfs and ustat records. */
#include <kovra/kernel.h>
#include <kovra/dcache.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kdev_t.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/security.h>
#include <kovra/statfs.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/statbuf.h>

static_assert(sizeof(struct statfs) == 120 && sizeof(struct kstatfs) == 120);
static_assert(offsetof(struct statfs, f_fsid) == 56 && offsetof(struct kstatfs, f_fsid) == 56);
static_assert(offsetof(struct statfs, f_spare) == 88 && offsetof(struct kstatfs, f_spare) == 88);
static_assert(sizeof(struct ustat) == 32 && offsetof(struct ustat, f_tinode) == 8);
static_assert(offsetof(struct ustat, f_fpack) == 22);

KOVRA_BEGIN_DECLS

static long flags_by_mnt(int mnt_flags)
{
	long flags = 0;

	if (mnt_flags & MNTF_READONLY)
		flags |= ST_RDONLY;
	if (mnt_flags & MNTF_NOSUID)
		flags |= ST_NOSUID;
	if (mnt_flags & MNTF_NODEV)
		flags |= ST_NODEV;
	if (mnt_flags & MNTF_NOEXEC)
		flags |= ST_NOEXEC;
	if (mnt_flags & MNTF_NOATIME)
		flags |= ST_NOATIME;
	if (mnt_flags & MNTF_NODIRATIME)
		flags |= ST_NODIRATIME;
	if (mnt_flags & MNTF_RELATIME)
		flags |= ST_RELATIME;
	return flags;
}

static long flags_by_sb(unsigned long s_flags)
{
	long flags = 0;

	if (s_flags & MSF_SYNCHRONOUS)
		flags |= ST_SYNCHRONOUS;
	if (s_flags & MSF_MANDLOCK)
		flags |= ST_MANDLOCK;
	return flags;
}

int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf)
{
	int retval;

	if (!dentry->d_sb->s_op->statfs)
		return -ENOSYS;
	memset(buf, 0, sizeof(*buf));
	retval = security_sb_statfs(dentry);
	if (retval)
		return retval;
	retval = dentry->d_sb->s_op->statfs(dentry, buf);
	if (retval == 0 && buf->f_frsize == 0)
		buf->f_frsize = buf->f_bsize;
	return retval;
}
EXPORT_SYMBOL(statfs_by_dentry);

int vfs_statfs(const struct path *path, struct kstatfs *buf)
{
	int error = statfs_by_dentry(path->dentry, buf);

	if (!error)
		buf->f_flags = ST_VALID | flags_by_mnt(path->mnt->mnt_flags) |
			       flags_by_sb(path->dentry->d_sb->s_flags);
	return error;
}
EXPORT_SYMBOL(vfs_statfs);

static int statfs_op(const struct path *path, void *st)
{
	return vfs_statfs(path, (struct kstatfs *)st);
}

int user_statfs(const char __user *pathname, struct kstatfs *st)
{
	return user_path_retry(AT_FDCWD, pathname, LK_FOLLOW | LK_AUTOMOUNT, statfs_op, st);
}

int fd_statfs(int fd, struct kstatfs *st)
{
	struct fd f = fdget_raw((unsigned int)fd);
	int error = -EBADF;

	if (f.file) {
		error = vfs_statfs(&f.file->f_path, st);
		fdput(f);
	}
	return error;
}

/* The kernel record has the user layout (checked above). */
static int do_statfs_native(struct kstatfs *st, struct statfs __user *p)
{
	return copy_to_user(p, st, sizeof(*st)) ? -EFAULT : 0;
}

long sys_statfs(const char __user *pathname, struct statfs __user *buf)
{
	struct kstatfs st;
	int error = user_statfs(pathname, &st);

	return error ? error : do_statfs_native(&st, buf);
}

long sys_fstatfs(unsigned int fd, struct statfs __user *buf)
{
	struct kstatfs st;
	int error = fd_statfs((int)fd, &st);

	return error ? error : do_statfs_native(&st, buf);
}

long sys_statfs64(const char __user *pathname, size_t sz, struct statfs __user *buf)
{
	if (sz != sizeof(struct statfs))
		return -EINVAL;
	return sys_statfs(pathname, buf);
}

long sys_fstatfs64(unsigned int fd, size_t sz, struct statfs __user *buf)
{
	if (sz != sizeof(struct statfs))
		return -EINVAL;
	return sys_fstatfs(fd, buf);
}

int vfs_ustat(dev_t dev, struct kstatfs *sbuf)
{
	struct super_block *s = user_get_super(dev);
	int err;

	if (!s)
		return -EINVAL;
	err = statfs_by_dentry(s->s_root, sbuf);
	drop_super(s);
	return err;
}

long sys_ustat(unsigned int dev, struct ustat __user *ubuf)
{
	struct ustat tmp;
	struct kstatfs sbuf;
	int err = vfs_ustat(new_decode_dev(dev), &sbuf);

	if (err)
		return err;
	memset(&tmp, 0, sizeof(tmp));
	tmp.f_tfree = (int32_t)sbuf.f_bfree;
	tmp.f_tinode = sbuf.f_ffree;
	return copy_to_user(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

KOVRA_END_DECLS
