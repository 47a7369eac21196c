/* Truncation, space allocation, the access test, the working and root
 * directories, permission bits and ownership.  Each resolves its object,
 * takes write access on the mount where it changes something and hands an
 * attribute change to notify_change under the inode lock. */
#include <kovra/kernel.h>
#include <kovra/attr_calls.h>
#include <kovra/audit.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/fcntl.h>


KOVRA_BEGIN_DECLS

int do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp)
{
	struct iattr newattrs = {};
	int ret;

	if (length < 0)
		return -EINVAL;
	newattrs.ia_size = length;
	newattrs.ia_valid = IA_SIZE | time_attrs;
	if (filp) {
		newattrs.ia_file = filp;
		newattrs.ia_valid |= IA_FILE;
	}
	ret = dentry_needs_remove_privs(dentry);
	if (ret < 0)
		return ret;
	if (ret)
		newattrs.ia_valid |= (unsigned int)ret | IA_FORCE;

	inode_lock(dentry->d_inode);
	ret = notify_change(dentry, &newattrs, nullptr);
	inode_unlock(dentry->d_inode);
	return ret;
}

/* A truncation must not cut through a mandatory lock on the bytes that
 * come or go. */
static int locks_verify_truncate(struct inode *inode, struct file *f, loff_t size)
{
	loff_t isize;

	if (!READ_ONCE(inode->i_flctx) || !mandatory_lock(inode))
		return 0;
	isize = i_size_read(inode);
	if (size < isize)
		return locks_mandatory_area(inode, f, size, isize - 1, 1);
	return locks_mandatory_area(inode, f, isize, size - 1, 1);
}

static int break_lease_write(struct inode *inode)
{
	if (READ_ONCE(inode->i_flctx))
		return __break_lease(inode, O_WRONLY, FL_LEASE);
	return 0;
}

int vfs_truncate(const struct path *path, loff_t length)
{
	struct dentry *dentry = path->dentry;
	struct inode *inode = dentry->d_inode;
	struct dentry *real = dentry;
	int error;

	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;

	error = mnt_want_write(path->mnt);
	if (error)
		return error;
	error = inode_permission(inode, PERM_WRITE);
	if (error)
		goto mnt_drop;
	error = -EPERM;
	if (IS_APPEND(inode))
		goto mnt_drop;
	if (d_op_flags(dentry) & DENTRY_OP_REAL) {
		real = dentry->d_op->d_real(dentry, nullptr, O_WRONLY);
		error = IS_ERR(real) ? (int)PTR_ERR(real) : 0;
		if (error)
			goto mnt_drop;
	}
	error = get_write_access(real->d_inode);
	if (error)
		goto mnt_drop;
	error = break_lease_write(inode);
	if (error)
		goto put_write;
	error = locks_verify_truncate(inode, nullptr, length);
	if (!error)
		error = security_path_truncate(path);
	if (!error)
		error = do_truncate(dentry, length, 0, nullptr);
put_write:
	put_write_access(real->d_inode);
mnt_drop:
	mnt_drop_write(path->mnt);
	return error;
}
EXPORT_SYMBOL(vfs_truncate);

static int truncate_op(const struct path *path, void *length)
{
	return vfs_truncate(path, *(long *)length);
}

long sys_truncate(const char __user *pathname, long length)
{
	if (length < 0)
		return -EINVAL;
	return user_path_retry(AT_FDCWD, pathname, LK_FOLLOW, truncate_op, &length);
}

long compat_SyS_truncate(const char __user *path, int length)
{
	return sys_truncate(path, length);
}

/* small: files opened without O_LARGEFILE stay below 2 GiB. */
static long do_sys_ftruncate(unsigned int fd, loff_t length, bool small)
{
	struct inode *inode;
	struct dentry *dentry;
	struct fd f;
	int error;

	if (length < 0)
		return -EINVAL;
	f = fdget(fd);
	if (!f.file)
		return -EBADF;

	/* Neither a directory nor a read-only descriptor can be cut. */
	error = -EINVAL;
	dentry = f.file->f_path.dentry;
	inode = dentry->d_inode;
	if (!S_ISREG(inode->i_mode) || !(f.file->f_mode & FILE_MODE_WRITE))
		goto out_putf;
	if (small && length > 0x7fffffffLL && !(f.file->f_flags & O_LARGEFILE))
		goto out_putf;
	error = -EPERM;
	if (IS_APPEND(file_inode(f.file)))
		goto out_putf;

	sb_start_write(inode->i_sb);
	error = locks_verify_truncate(inode, f.file, length);
	if (!error)
		error = security_path_truncate(&f.file->f_path);
	if (!error)
		error = do_truncate(dentry, length, IA_MTIME | IA_CTIME, f.file);
	sb_end_write(inode->i_sb);
out_putf:
	fdput(f);
	return error;
}

long SyS_ftruncate(unsigned int fd, unsigned long length)
{
	return do_sys_ftruncate(fd, (loff_t)length, true);
}

long compat_sys_ftruncate(unsigned int fd, u32 length)
{
	return do_sys_ftruncate(fd, length, true);
}

long sys_ftruncate64(unsigned int fd, loff_t length)
{
	return do_sys_ftruncate(fd, length, false);
}

int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file_inode(file);
	long ret;

	if (offset < 0 || len <= 0)
		return -EINVAL;
	if (mode & ~FALLOC_FL_SUPPORTED)
		return -EOPNOTSUPP;
	if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) ==
	    (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE))
		return -EOPNOTSUPP;
	if ((mode & FALLOC_FL_PUNCH_HOLE) && !(mode & FALLOC_FL_KEEP_SIZE))
		return -EOPNOTSUPP;
	if ((mode & FALLOC_FL_COLLAPSE_RANGE) && (mode & ~FALLOC_FL_COLLAPSE_RANGE))
		return -EINVAL;
	if ((mode & FALLOC_FL_INSERT_RANGE) && (mode & ~FALLOC_FL_INSERT_RANGE))
		return -EINVAL;
	if ((mode & FALLOC_FL_UNSHARE_RANGE) &&
	    (mode & ~(FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE)))
		return -EINVAL;
	if (!(file->f_mode & FILE_MODE_WRITE))
		return -EBADF;
	/* Append-only files only grow, and only at the end. */
	if ((mode & ~FALLOC_FL_KEEP_SIZE) && IS_APPEND(inode))
		return -EPERM;
	if (IS_IMMUTABLE(inode))
		return -EPERM;
	if (IS_SWAPFILE(inode))
		return -ETXTBSY;
	ret = security_file_permission(file, PERM_WRITE);
	if (ret)
		return (int)ret;
	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	if (!S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode) && !S_ISBLK(inode->i_mode))
		return -ENODEV;
	if ((offset + len > inode->i_sb->s_maxbytes) || (offset + len < 0))
		return -EFBIG;
	if (!file->f_op->fallocate)
		return -EOPNOTSUPP;

	sb_start_write(inode->i_sb);
	ret = file->f_op->fallocate(file, mode, offset, len);
	if (ret == 0)
		fsnotify_modify(file);
	sb_end_write(inode->i_sb);
	return (int)ret;
}
EXPORT_SYMBOL(vfs_fallocate);

long sys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	struct fd f = fdget((unsigned int)fd);
	int error = -EBADF;

	if (f.file) {
		error = vfs_fallocate(f.file, mode, offset, len);
		fdput(f);
	}
	return error;
}

static int access_op(const struct path *path, void *arg)
{
	int mode = *(int *)arg;
	struct inode *inode = d_inode(path->dentry);
	int res;

	if ((mode & PERM_EXEC) && S_ISREG(inode->i_mode) && path_noexec(path))
		return -EACCES;
	res = inode_permission(inode, mode | PERM_ACCESS);
	/* Writes to device nodes and the like reach no file system. */
	if (res || !(mode & PERM_WRITE))
		return res;
	if (S_ISCHR(inode->i_mode) || S_ISBLK(inode->i_mode) || S_ISFIFO(inode->i_mode) ||
	    S_ISSOCK(inode->i_mode))
		return 0;
	return __mnt_is_readonly(path->mnt) ? -EROFS : 0;
}

/* The access test asks with the real ids: a set-user-id program checks
 * what its caller may do. */
long sys_faccessat(int dfd, const char __user *filename, int mode)
{
	const struct cred *old_cred;
	struct cred *override_cred;
	int res;

	if (mode & ~7)
		return -EINVAL;

	override_cred = prepare_creds();
	if (!override_cred)
		return -ENOMEM;
	override_cred->fsuid = override_cred->uid;
	override_cred->fsgid = override_cred->gid;
	if (!(override_cred->securebits & (1U << SECURE_NO_SETUID_FIXUP))) {
		kuid_t root_uid = make_kuid(override_cred->user_ns, 0);

		if (!uid_eq(override_cred->uid, root_uid))
			override_cred->cap_effective = CAP_EMPTY_SET;
		else
			override_cred->cap_effective = override_cred->cap_permitted;
	}
	old_cred = override_creds(override_cred);
	res = user_path_retry(dfd, filename, LK_FOLLOW, access_op, &mode);
	revert_creds(old_cred);
	put_cred(override_cred);
	return res;
}

long sys_access(const char __user *filename, int mode)
{
	return sys_faccessat(AT_FDCWD, filename, mode);
}

static int chdir_op(const struct path *path, void *unused)
{
	int error = inode_permission(path->dentry->d_inode, PERM_EXEC | PERM_CHDIR);

	if (!error)
		set_fs_pwd(current->fs, path);
	return error;
}

long sys_chdir(const char __user *filename)
{
	return user_path_retry(AT_FDCWD, filename, LK_FOLLOW | LK_DIRECTORY, chdir_op, nullptr);
}

long sys_fchdir(unsigned int fd)
{
	struct fd f = fdget_raw(fd);
	int error;

	if (!f.file)
		return -EBADF;
	error = -ENOTDIR;
	if (S_ISDIR(file_inode(f.file)->i_mode)) {
		error = inode_permission(file_inode(f.file), PERM_EXEC | PERM_CHDIR);
		if (!error)
			set_fs_pwd(current->fs, &f.file->f_path);
	}
	fdput(f);
	return error;
}

static int chroot_op(const struct path *path, void *unused)
{
	int error = inode_permission(path->dentry->d_inode, PERM_EXEC | PERM_CHDIR);

	if (error)
		return error;
	if (!ns_capable(current_user_ns(), CAP_SYS_CHROOT))
		return -EPERM;
	error = security_path_chroot(path);
	if (!error)
		set_fs_root(current->fs, path);
	return error;
}

long sys_chroot(const char __user *filename)
{
	return user_path_retry(AT_FDCWD, filename, LK_FOLLOW | LK_DIRECTORY, chroot_op, nullptr);
}

int change_with_deleg_retry(const struct path *path, struct iattr *attrs,
				   int (*check)(const struct path *, const struct iattr *))
{
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	struct iattr newattrs;
	int error;

retry_deleg:
	newattrs = *attrs;
	inode_lock(inode);
	error = check ? check(path, &newattrs) : 0;
	if (!error)
		error = notify_change(path->dentry, &newattrs, &delegated_inode);
	inode_unlock(inode);
	if (delegated_inode) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	return error;
}

static int chmod_check(const struct path *path, const struct iattr *attrs)
{
	return security_path_chmod(path, attrs->ia_mode);
}

int chmod_common(const struct path *path, umode_t mode)
{
	struct inode *inode = path->dentry->d_inode;
	struct iattr newattrs = {};
	int error;

	error = mnt_want_write(path->mnt);
	if (error)
		return error;
	/* The file type stays what it is. */
	newattrs.ia_mode = (umode_t)((mode & 07777) | (inode->i_mode & ~07777));
	newattrs.ia_valid = IA_MODE | IA_CTIME;
	error = change_with_deleg_retry(path, &newattrs, chmod_check);
	mnt_drop_write(path->mnt);
	return error;
}

long sys_fchmod(unsigned int fd, umode_t mode)
{
	struct fd f = fdget(fd);
	int err = -EBADF;

	if (f.file) {
		if (!audit_dummy_context())
			__audit_file(f.file);
		err = chmod_common(&f.file->f_path, mode);
		fdput(f);
	}
	return err;
}

static int chmod_op(const struct path *path, void *mode)
{
	return chmod_common(path, *(umode_t *)mode);
}

long sys_fchmodat(int dfd, const char __user *filename, umode_t mode)
{
	return user_path_retry(dfd, filename, LK_FOLLOW, chmod_op, &mode);
}

long sys_chmod(const char __user *filename, umode_t mode)
{
	return sys_fchmodat(AT_FDCWD, filename, mode);
}

static int chown_check(const struct path *path, const struct iattr *attrs)
{
	return security_path_chown(path, attrs->ia_uid, attrs->ia_gid);
}

int chown_common(const struct path *path, u32 user, u32 group)
{
	struct inode *inode = path->dentry->d_inode;
	struct user_namespace *ns = current_user_ns();
	struct iattr newattrs = {};
	kuid_t uid = make_kuid(ns, user);
	kgid_t gid = make_kgid(ns, group);

	newattrs.ia_valid = IA_CTIME;
	if (user != (u32)-1) {
		if (!uid_valid(uid))
			return -EINVAL;
		newattrs.ia_valid |= IA_UID;
		newattrs.ia_uid = uid;
	}
	if (group != (u32)-1) {
		if (!gid_valid(gid))
			return -EINVAL;
		newattrs.ia_valid |= IA_GID;
		newattrs.ia_gid = gid;
	}
	if (!S_ISDIR(inode->i_mode))
		newattrs.ia_valid |= IA_KILL_SUID | IA_KILL_SGID | IA_KILL_PRIV;
	return change_with_deleg_retry(path, &newattrs, chown_check);
}

struct chown_ids {
	u32 user, group;
};

static int chown_op(const struct path *path, void *arg)
{
	struct chown_ids *ids = (struct chown_ids *)arg;
	int error = mnt_want_write(path->mnt);

	if (!error) {
		error = chown_common(path, ids->user, ids->group);
		mnt_drop_write(path->mnt);
	}
	return error;
}

long sys_fchownat(int dfd, const char __user *filename, u32 user, u32 group, int flag)
{
	struct chown_ids ids = { user, group };
	unsigned int lookup_flags;

	if (flag & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH))
		return -EINVAL;
	lookup_flags = (flag & AT_SYMLINK_NOFOLLOW) ? 0 : LK_FOLLOW;
	if (flag & AT_EMPTY_PATH)
		lookup_flags |= LK_EMPTY;
	return user_path_retry(dfd, filename, lookup_flags, chown_op, &ids);
}

long sys_chown(const char __user *filename, u32 user, u32 group)
{
	return sys_fchownat(AT_FDCWD, filename, user, group, 0);
}

long sys_lchown(const char __user *filename, u32 user, u32 group)
{
	return sys_fchownat(AT_FDCWD, filename, user, group, AT_SYMLINK_NOFOLLOW);
}

long sys_fchown(unsigned int fd, u32 user, u32 group)
{
	struct fd f = fdget(fd);
	int error = -EBADF;

	if (!f.file)
		return error;
	error = mnt_want_write_file(f.file);
	if (!error) {
		if (!audit_dummy_context())
			__audit_file(f.file);
		error = chown_common(&f.file->f_path, user, group);
		mnt_drop_write_file(f.file);
	}
	fdput(f);
	return error;
}

KOVRA_END_DECLS
