/* Attribute reports: kstat from an inode or its file system, the user
 * stat records, reading symbolic links, and an inode's byte count. */
#include <kovra/kernel.h>
#include <kovra/dcache.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kdev_t.h>
#include <kovra/namei.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/statbuf.h>

static_assert(sizeof(struct stat) == 144);
static_assert(offsetof(struct stat, st_mode) == 24 && offsetof(struct stat, st_rdev) == 40);
static_assert(offsetof(struct stat, st_blksize) == 56 && offsetof(struct stat, st_atime) == 72);
static_assert(offsetof(struct stat, st_ctime_nsec) == 112 && offsetof(struct stat, __unused) == 120);
static_assert(sizeof(struct __old_kernel_stat) == 32);
static_assert(offsetof(struct __old_kernel_stat, st_size) == 16);
static_assert(offsetof(struct __old_kernel_stat, st_ctime) == 28);

KOVRA_BEGIN_DECLS

void generic_fillattr(struct inode *inode, struct kstat *stat)
{
	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = inode->i_uid;
	stat->gid = inode->i_gid;
	stat->rdev = inode->i_rdev;
	stat->size = i_size_read(inode);
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = 1UL << inode->i_blkbits;
	stat->blocks = inode->i_blocks;
}
EXPORT_SYMBOL(generic_fillattr);

int vfs_getattr_nosec(const struct path *path, struct kstat *stat)
{
	struct inode *inode = d_inode(path->dentry);

	if (inode->i_op->getattr)
		return inode->i_op->getattr(path->mnt, path->dentry, stat);
	generic_fillattr(inode, stat);
	return 0;
}
EXPORT_SYMBOL(vfs_getattr_nosec);

int vfs_getattr(const struct path *path, struct kstat *stat)
{
	int retval = security_inode_getattr(path);

	if (retval)
		return retval;
	return vfs_getattr_nosec(path, stat);
}
EXPORT_SYMBOL(vfs_getattr);

int vfs_fstat(unsigned int fd, struct kstat *stat)
{
	struct fd f = fdget_raw(fd);
	int error = -EBADF;

	if (f.file) {
		error = vfs_getattr(&f.file->f_path, stat);
		fdput(f);
	}
	return error;
}
EXPORT_SYMBOL(vfs_fstat);

static int getattr_op(const struct path *path, void *stat)
{
	return vfs_getattr(path, (struct kstat *)stat);
}

int vfs_fstatat(int dfd, const char __user *filename, struct kstat *stat, int flag)
{
	unsigned int lookup_flags = 0;

	if (flag & ~(AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_EMPTY_PATH))
		return -EINVAL;
	if (!(flag & AT_SYMLINK_NOFOLLOW))
		lookup_flags |= LK_FOLLOW;
	if (flag & AT_EMPTY_PATH)
		lookup_flags |= LK_EMPTY;
	return user_path_retry(dfd, filename, lookup_flags, getattr_op, stat);
}
EXPORT_SYMBOL(vfs_fstatat);

int vfs_stat(const char __user *name, struct kstat *stat)
{
	return vfs_fstatat(AT_FDCWD, name, stat, 0);
}
EXPORT_SYMBOL(vfs_stat);

int vfs_lstat(const char __user *name, struct kstat *stat)
{
	return vfs_fstatat(AT_FDCWD, name, stat, AT_SYMLINK_NOFOLLOW);
}
EXPORT_SYMBOL(vfs_lstat);

/* An id that does not fit the old record's 16 bits becomes the overflow id. */
static u16 old_id(u32 id, int overflow)
{
	return id > 0xffff ? (u16)overflow : (u16)id;
}

int cp_old_stat(struct kstat *stat, struct __old_kernel_stat __user *statbuf)
{
	static int warncount = 5;
	struct __old_kernel_stat tmp;

	if (warncount > 0) {
		warncount--;
		printk(KERN_WARNING "VFS: Warning: %s using old stat() call. Recompile your binary.\n",
		       current->comm);
	}

	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = old_encode_dev(stat->dev);
	tmp.st_ino = (u16)stat->ino;
	if (tmp.st_ino != stat->ino)
		return -EOVERFLOW;
	tmp.st_mode = stat->mode;
	tmp.st_nlink = (u16)stat->nlink;
	if (tmp.st_nlink != stat->nlink)
		return -EOVERFLOW;
	tmp.st_uid = old_id(from_kuid_munged(current_user_ns(), stat->uid), overflowuid);
	tmp.st_gid = old_id(from_kgid_munged(current_user_ns(), stat->gid), overflowgid);
	tmp.st_rdev = old_encode_dev(stat->rdev);
	tmp.st_size = (u32)stat->size;
	tmp.st_atime = (u32)stat->atime.tv_sec;
	tmp.st_mtime = (u32)stat->mtime.tv_sec;
	tmp.st_ctime = (u32)stat->ctime.tv_sec;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

int cp_new_stat(struct kstat *stat, struct stat __user *statbuf)
{
	struct stat tmp;

	/* Every byte is stored below (the structure has no hidden padding):
	 * no clear of the whole first. */
	tmp.__pad0 = 0;
	tmp.__unused[0] = tmp.__unused[1] = tmp.__unused[2] = 0;
	static_assert(sizeof(tmp) == 144, "struct stat has no padding of its own");
	tmp.st_dev = new_encode_dev(stat->dev);
	tmp.st_ino = stat->ino;
	tmp.st_nlink = stat->nlink;
	tmp.st_mode = stat->mode;
	tmp.st_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp.st_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp.st_rdev = new_encode_dev(stat->rdev);
	tmp.st_size = stat->size;
	tmp.st_blksize = (int64_t)stat->blksize;
	tmp.st_blocks = (int64_t)stat->blocks;
	tmp.st_atime = (u64)stat->atime.tv_sec;
	tmp.st_atime_nsec = (u64)stat->atime.tv_nsec;
	tmp.st_mtime = (u64)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (u64)stat->mtime.tv_nsec;
	tmp.st_ctime = (u64)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (u64)stat->ctime.tv_nsec;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long sys_stat(const char __user *filename, struct __old_kernel_stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_stat(filename, &stat);

	return error ? error : cp_old_stat(&stat, statbuf);
}

long sys_lstat(const char __user *filename, struct __old_kernel_stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_lstat(filename, &stat);

	return error ? error : cp_old_stat(&stat, statbuf);
}

long sys_fstat(unsigned int fd, struct __old_kernel_stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstat(fd, &stat);

	return error ? error : cp_old_stat(&stat, statbuf);
}

long sys_newstat(const char __user *filename, struct stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_stat(filename, &stat);

	return error ? error : cp_new_stat(&stat, statbuf);
}

long sys_newlstat(const char __user *filename, struct stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_lstat(filename, &stat);

	return error ? error : cp_new_stat(&stat, statbuf);
}

long sys_newfstatat(int dfd, const char __user *filename, struct stat __user *statbuf, int flag)
{
	struct kstat stat;
	int error = vfs_fstatat(dfd, filename, &stat, flag);

	return error ? error : cp_new_stat(&stat, statbuf);
}

long sys_newfstat(unsigned int fd, struct stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstat(fd, &stat);

	return error ? error : cp_new_stat(&stat, statbuf);
}

long sys_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz)
{
	unsigned int lookup_flags = LK_EMPTY;
	struct path path;
	int error, empty = 0;

	if (bufsiz <= 0)
		return -EINVAL;
retry:
	error = user_path_at_empty(dfd, pathname, lookup_flags, &path, &empty);
	if (!error) {
		struct inode *inode = d_inode(path.dentry);

		error = empty ? -ENOENT : -EINVAL;
		if (inode->i_op->readlink) {
			error = security_inode_readlink(path.dentry);
			if (!error) {
				touch_atime(&path);
				error = inode->i_op->readlink(path.dentry, buf, bufsiz);
			}
		}
		path_put(&path);
		if (error == -ESTALE && !(lookup_flags & LK_REVAL)) {
			lookup_flags |= LK_REVAL;
			goto retry;
		}
	}
	return error;
}

long sys_readlink(const char __user *path, char __user *buf, int bufsiz)
{
	return sys_readlinkat(AT_FDCWD, path, buf, bufsiz);
}

void __inode_add_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks += (u64)(bytes >> 9);
	bytes &= 511;
	inode->i_bytes += (unsigned short)bytes;
	if (inode->i_bytes >= 512) {
		inode->i_blocks++;
		inode->i_bytes -= 512;
	}
}
EXPORT_SYMBOL(__inode_add_bytes);

void inode_add_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_add_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_add_bytes);

void __inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks -= (u64)(bytes >> 9);
	bytes &= 511;
	if (inode->i_bytes < bytes) {
		inode->i_blocks--;
		inode->i_bytes += 512;
	}
	inode->i_bytes -= (unsigned short)bytes;
}
EXPORT_SYMBOL(__inode_sub_bytes);

void inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_sub_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_sub_bytes);

loff_t inode_get_bytes(struct inode *inode)
{
	loff_t ret;

	spin_lock(&inode->i_lock);
	ret = (loff_t)(((u64)inode->i_blocks << 9) + inode->i_bytes);
	spin_unlock(&inode->i_lock);
	return ret;
}
EXPORT_SYMBOL(inode_get_bytes);

void inode_set_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks = (u64)(bytes >> 9);
	inode->i_bytes = (unsigned short)(bytes & 511);
}
EXPORT_SYMBOL(inode_set_bytes);

KOVRA_END_DECLS
