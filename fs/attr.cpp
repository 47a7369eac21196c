/* Rules every file system applies to its inodes: times, set-id stripping,
 * link counts, new owners and special files. */
#include <kovra/fs.h>
#include <kovra/export.h>
#include <kovra/libfs.h>
#include <kovra/signal.h>
#include <kovra/err.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/fsnotify.h>
#include <kovra/mount.h>
#include <kovra/dcache.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/security.h>
#include <kovra/ktime.h>
#include <kovra/time64.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/spinlock.h>
#include <kovra/rwsem.h>
#include <kovra/compiler.h>

KOVRA_BEGIN_DECLS

struct timespec current_time(struct inode *inode)
{
	struct timespec now = current_kernel_time64();

	if (unlikely(!inode->i_sb)) {
		WARN(1, "current_time() called with uninitialized super_block in the inode");
		return now;
	}
	return timespec_trunc(now, inode->i_sb->s_time_gran);
}
EXPORT_SYMBOL(current_time);

static bool ts_equal(const struct timespec *a, const struct timespec *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

static struct dentry *attr_real_dentry(struct dentry *dentry)
{
	if (unlikely(d_op_flags(dentry) & DENTRY_OP_REAL))
		return dentry->d_op->d_real(dentry, nullptr, 0);
	return dentry;
}

/* A stacked file system's inode shows the times of the inode below. */
static void update_ovl_inode_times(struct dentry *dentry, struct inode *inode, bool rcu)
{
	if (rcu || likely(!(d_op_flags(dentry) & DENTRY_OP_REAL)))
		return;
	struct inode *realinode = d_inode(attr_real_dentry(dentry));
	if (unlikely(!realinode || realinode == inode))
		return;
	if (!ts_equal(&inode->i_mtime, &realinode->i_mtime) ||
	    !ts_equal(&inode->i_ctime, &realinode->i_ctime)) {
		inode->i_mtime = realinode->i_mtime;
		inode->i_ctime = realinode->i_ctime;
	}
}

/* Relative access times: update when the file changed since it was last
 * read, or once a day. */
static bool relatime_need_update(const struct path *path, struct inode *inode,
				 struct timespec now, bool rcu)
{
	if (!(path->mnt->mnt_flags & MNTF_RELATIME))
		return true;

	update_ovl_inode_times(path->dentry, inode, rcu);
	if (timespec_compare(&inode->i_mtime, &inode->i_atime) >= 0)
		return true;
	if (timespec_compare(&inode->i_ctime, &inode->i_atime) >= 0)
		return true;
	if ((long)(now.tv_sec - inode->i_atime.tv_sec) >= 24 * 60 * 60)
		return true;
	return false;
}

bool __atime_needs_update(const struct path *path, struct inode *inode, bool rcu)
{
	struct vfsmount *mnt = path->mnt;
	struct timespec now;

	if (inode->i_flags & S_NOATIME)
		return false;
	/* A time set on an inode with an unmapped owner could not be
	 * written back. */
	if (!uid_valid(inode->i_uid) || !gid_valid(inode->i_gid))
		return false;
	if (sb_rdonly(inode->i_sb) || (inode->i_sb->s_flags & MSF_NOATIME))
		return false;
	if ((inode->i_sb->s_flags & MSF_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;
	if (mnt->mnt_flags & MNTF_NOATIME)
		return false;
	if ((mnt->mnt_flags & MNTF_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;

	now = current_time(inode);
	if (!relatime_need_update(path, inode, now, rcu))
		return false;
	if (ts_equal(&inode->i_atime, &now))
		return false;
	return true;
}

int generic_update_time(struct inode *inode, struct timespec *time, int flags)
{
	int iflags = INODE_DIRTY_TIME;

	if (flags & S_ATIME)
		inode->i_atime = *time;
	if (flags & S_VERSION) {
		spin_lock(&inode->i_lock);
		inode->i_version++;
		spin_unlock(&inode->i_lock);
	}
	if (flags & S_CTIME)
		inode->i_ctime = *time;
	if (flags & S_MTIME)
		inode->i_mtime = *time;

	if (!(inode->i_sb->s_flags & MSF_LAZYTIME) || (flags & S_VERSION))
		iflags |= INODE_DIRTY_SYNC;
	__mark_inode_dirty(inode, iflags);
	return 0;
}

int update_time(struct inode *inode, struct timespec *time, int flags)
{
	if (inode->i_op->update_time)
		return inode->i_op->update_time(inode, time, flags);
	return generic_update_time(inode, time, flags);
}

void touch_atime(const struct path *path)
{
	struct vfsmount *mnt = path->mnt;
	struct inode *inode = d_inode(path->dentry);
	struct timespec now;

	if (!__atime_needs_update(path, inode, false))
		return;

	/* Never wait for a frozen file system just to record a read. */
	if (!__sb_start_write(inode->i_sb, SB_FREEZE_WRITE, false))
		return;
	if (__mnt_want_write(mnt) != 0)
		goto skip_update;

	now = current_time(inode);
	/* A file system that fails to store the time keeps the old one. */
	(void)update_time(inode, &now, S_ATIME);
	__mnt_drop_write(mnt);
skip_update:
	sb_end_write(inode->i_sb);
}

int file_update_time(struct file *file)
{
	struct inode *inode = d_inode(file->f_path.dentry);
	struct timespec now;
	int sync_it = 0;
	int ret;

	if (inode->i_flags & S_NOCMTIME)
		return 0;

	now = current_time(inode);
	if (!ts_equal(&inode->i_mtime, &now))
		sync_it = S_MTIME;
	if (!ts_equal(&inode->i_ctime, &now))
		sync_it |= S_CTIME;
	if (inode->i_sb->s_flags & MSF_I_VERSION)
		sync_it |= S_VERSION;
	if (!sync_it)
		return 0;

	if (__mnt_want_write_file(file))
		return 0;
	ret = update_time(inode, &now, sync_it);
	__mnt_drop_write_file(file);
	return ret;
}

int should_remove_suid(struct dentry *dentry)
{
	umode_t mode = d_inode(dentry)->i_mode;
	int kill = 0;

	if (unlikely(mode & S_ISUID))
		kill = IA_KILL_SUID;
	/* Set-group-id without group execute marks mandatory locking. */
	if (unlikely((mode & S_ISGID) && (mode & S_IXGRP)))
		kill |= IA_KILL_SGID;

	if (unlikely(kill && !capable(CAP_FSETID) && S_ISREG(mode)))
		return kill;
	return 0;
}

int dentry_needs_remove_privs(struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	int mask = 0;
	int ret;

	if (inode->i_flags & S_NOSEC)
		return 0;
	mask = should_remove_suid(dentry);
	ret = security_inode_need_killpriv(dentry);
	if (ret < 0)
		return ret;
	if (ret)
		mask |= IA_KILL_PRIV;
	return mask;
}

static int __remove_privs(struct dentry *dentry, int kill)
{
	struct iattr newattrs = {};

	newattrs.ia_valid = IA_FORCE | kill;
	return notify_change(dentry, &newattrs, nullptr);
}

/* Whether a file's later writes may skip the set-id check. */
static bool inode_has_no_set_id(struct inode *inode)
{
	umode_t mode = inode->i_mode;

	if ((mode & S_ISUID) || ((mode & S_ISGID) && (mode & S_IXGRP)))
		return false;
	return (inode->i_sb->s_flags & MSF_NOSEC) != 0;
}

int file_remove_privs(struct file *file)
{
	struct dentry *dentry = attr_real_dentry(file->f_path.dentry);
	struct inode *inode = d_inode(file->f_path.dentry);
	int kill;
	int error = 0;

	if (inode->i_flags & S_NOSEC)
		return 0;

	kill = dentry_needs_remove_privs(dentry);
	if (kill < 0)
		return kill;
	if (kill)
		error = __remove_privs(dentry, kill);
	if (!error && inode_has_no_set_id(inode))
		inode_set_flags(inode, S_NOSEC, S_NOSEC);
	return error;
}

void inode_init_owner(struct inode *inode, const struct inode *dir, umode_t mode)
{
	inode->i_uid = current_fsuid();
	if (dir && (dir->i_mode & S_ISGID)) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
		else if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP) &&
			 !in_group_p(inode->i_gid) &&
			 !capable_wrt_inode_uidgid(dir, CAP_FSETID))
			mode &= ~S_ISGID;
	} else {
		inode->i_gid = current_fsgid();
	}
	inode->i_mode = mode;
}
EXPORT_SYMBOL(inode_init_owner);

bool inode_owner_or_capable(const struct inode *inode)
{
	if (uid_eq(current_fsuid(), inode->i_uid))
		return true;
	/* The capability first, so that its use is recorded. */
	if (ns_capable(current_user_ns(), CAP_FOWNER) && uid_valid(inode->i_uid))
		return true;
	return false;
}

void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask)
{
	unsigned int old;

	WARN_ON_ONCE(flags & ~mask);
	old = __atomic_load_n(&inode->i_flags, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n(&inode->i_flags, &old, (old & ~mask) | flags,
					    false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		;
}

static void sb_remove_count_add(struct super_block *sb, long delta)
{
	sb->s_remove_count.add_relaxed(delta);
}

void clear_nlink(struct inode *inode)
{
	if (inode->i_nlink) {
		inode->__i_nlink = 0;
		sb_remove_count_add(inode->i_sb, 1);
	}
}
EXPORT_SYMBOL(clear_nlink);

void drop_nlink(struct inode *inode)
{
	WARN_ON(inode->i_nlink == 0);
	inode->__i_nlink--;
	if (!inode->i_nlink)
		sb_remove_count_add(inode->i_sb, 1);
}

void set_nlink(struct inode *inode, unsigned int nlink)
{
	if (!nlink) {
		clear_nlink(inode);
	} else {
		if (inode->i_nlink == 0)
			sb_remove_count_add(inode->i_sb, -1);
		inode->__i_nlink = nlink;
	}
}

void inc_nlink(struct inode *inode)
{
	if (unlikely(inode->i_nlink == 0)) {
		WARN_ON(!inode_is_linkable(inode));
		sb_remove_count_add(inode->i_sb, -1);
	}
	inode->__i_nlink++;
}
EXPORT_SYMBOL(inc_nlink);

void init_special_inode(struct inode *inode, umode_t mode, u32 rdev)
{
	inode->i_mode = mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		inode->i_fop = &def_blk_fops;
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &pipefifo_fops;
	} else if (S_ISSOCK(mode)) {
		;
	} else {
		pr_debug("init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode,
			 inode->i_sb->s_id, inode->i_ino);
	}
}

/* Takes or releases inode1->i_rwsem, inode2->i_rwsem on some paths only: not
 * checked. */
void lock_two_nondirectories(struct inode *inode1, struct inode *inode2)
	__no_thread_safety_analysis
{
	if (inode1 > inode2) {
		struct inode *tmp = inode1;

		inode1 = inode2;
		inode2 = tmp;
	}
	if (inode1 && !S_ISDIR(inode1->i_mode))
		down_write(&inode1->i_rwsem);
	if (inode2 && !S_ISDIR(inode2->i_mode) && inode2 != inode1)
		down_write(&inode2->i_rwsem);
}

/* Releases the locks of whichever inodes were given: not checked. */
void unlock_two_nondirectories(struct inode *inode1, struct inode *inode2)
	__no_thread_safety_analysis
{
	if (inode1 && !S_ISDIR(inode1->i_mode))
		up_write(&inode1->i_rwsem);
	if (inode2 && !S_ISDIR(inode2->i_mode) && inode2 != inode1)
		up_write(&inode2->i_rwsem);
}

KOVRA_END_DECLS

/* ------------------------------------------------- attribute changes */

/* Set-user-id, or set-group-id that is not a locking mark. */
static inline bool is_sxid(umode_t mode)
{
	return (mode & S_ISUID) || ((mode & S_ISGID) && (mode & S_IXGRP));
}

KOVRA_BEGIN_DECLS

int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
	if (inode->i_size < offset) {
		unsigned long limit = rlimit(RLIMIT_FSIZE);

		if (limit != RLIM_INFINITY && (unsigned long long)offset > limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		if (offset > inode->i_sb->s_maxbytes)
			return -EFBIG;
	} else {
		/* Shrinking an active swap file would pull blocks from under
		 * the swapper. */
		if (IS_SWAPFILE(inode))
			return -ETXTBSY;
	}
	return 0;
}

int setattr_prepare(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	unsigned int ia_valid = attr->ia_valid;

	/* The size limits hold even for forced changes. */
	if (ia_valid & IA_SIZE) {
		int error = inode_newsize_ok(inode, attr->ia_size);

		if (error)
			return error;
	}

	if (ia_valid & IA_FORCE)
		goto kill_priv;

	/* Only the owner may hand a file to itself; others need the right. */
	if ((ia_valid & IA_UID) &&
	    (!uid_eq(current_fsuid(), inode->i_uid) || !uid_eq(attr->ia_uid, inode->i_uid)) &&
	    !capable_wrt_inode_uidgid(inode, CAP_CHOWN))
		return -EPERM;

	if ((ia_valid & IA_GID) &&
	    (!uid_eq(current_fsuid(), inode->i_uid) ||
	     (!in_group_p(attr->ia_gid) && !gid_eq(attr->ia_gid, inode->i_gid))) &&
	    !capable_wrt_inode_uidgid(inode, CAP_CHOWN))
		return -EPERM;

	if (ia_valid & IA_MODE) {
		if (!inode_owner_or_capable(inode))
			return -EPERM;
		/* Also check the setgid bit against the group it will have. */
		if (!in_group_p((ia_valid & IA_GID) ? attr->ia_gid : inode->i_gid) &&
		    !capable_wrt_inode_uidgid(inode, CAP_FSETID))
			attr->ia_mode &= ~S_ISGID;
	}

	if (ia_valid & (IA_MTIME_SET | IA_ATIME_SET | IA_TIMES_SET)) {
		if (!inode_owner_or_capable(inode))
			return -EPERM;
	}

kill_priv:
	if (ia_valid & IA_KILL_PRIV) {
		int error = security_inode_killpriv(dentry);

		if (error)
			return error;
	}
	return 0;
}
EXPORT_SYMBOL(setattr_prepare);

void setattr_copy(struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & IA_UID)
		inode->i_uid = attr->ia_uid;
	if (ia_valid & IA_GID)
		inode->i_gid = attr->ia_gid;
	if (ia_valid & IA_ATIME)
		inode->i_atime = timespec_trunc(attr->ia_atime, inode->i_sb->s_time_gran);
	if (ia_valid & IA_MTIME)
		inode->i_mtime = timespec_trunc(attr->ia_mtime, inode->i_sb->s_time_gran);
	if (ia_valid & IA_CTIME)
		inode->i_ctime = timespec_trunc(attr->ia_ctime, inode->i_sb->s_time_gran);
	if (ia_valid & IA_MODE) {
		umode_t mode = attr->ia_mode;

		if (!in_group_p(inode->i_gid) && !capable_wrt_inode_uidgid(inode, CAP_FSETID))
			mode &= ~S_ISGID;
		inode->i_mode = mode;
	}
}
EXPORT_SYMBOL(setattr_copy);

int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	umode_t mode = inode->i_mode;
	int error;
	struct timespec now;
	unsigned int ia_valid = attr->ia_valid;

	WARN_ON_ONCE(!inode_is_locked(inode));

	if (ia_valid & (IA_MODE | IA_UID | IA_GID | IA_TIMES_SET)) {
		if (IS_IMMUTABLE(inode) || IS_APPEND(inode))
			return -EPERM;
	}

	/* Times set to now: the owner, or anyone who may write. */
	if (ia_valid & IA_TOUCH) {
		if (IS_IMMUTABLE(inode))
			return -EPERM;
		if (!inode_owner_or_capable(inode)) {
			error = inode_permission(inode, PERM_WRITE);
			if (error)
				return error;
		}
	}

	/* A new set-id mode: the next write checks again whether privileges
	 * must go. */
	if ((ia_valid & IA_MODE) && is_sxid(attr->ia_mode))
		inode->i_flags &= ~S_NOSEC;

	now = current_time(inode);

	attr->ia_ctime = now;
	if (!(ia_valid & IA_ATIME_SET))
		attr->ia_atime = now;
	if (!(ia_valid & IA_MTIME_SET))
		attr->ia_mtime = now;
	if (ia_valid & IA_KILL_PRIV) {
		error = security_inode_need_killpriv(dentry);
		if (error < 0)
			return error;
		if (error == 0)
			ia_valid = attr->ia_valid &= ~IA_KILL_PRIV;
	}

	/* Killing set-id bits together with a new mode makes no sense. */
	BUG_ON((ia_valid & (IA_KILL_SUID | IA_KILL_SGID)) && (ia_valid & IA_MODE));

	if (ia_valid & IA_KILL_SUID) {
		if (mode & S_ISUID) {
			ia_valid = attr->ia_valid |= IA_MODE;
			attr->ia_mode = (inode->i_mode & ~S_ISUID);
		}
	}
	if (ia_valid & IA_KILL_SGID) {
		if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
			if (!(ia_valid & IA_MODE)) {
				ia_valid = attr->ia_valid |= IA_MODE;
				attr->ia_mode = inode->i_mode;
			}
			attr->ia_mode &= ~S_ISGID;
		}
	}
	if (!(attr->ia_valid & ~(IA_KILL_SUID | IA_KILL_SGID)))
		return 0;

	/* New ids must mean something in the file system's namespace; an
	 * unmapped one may only be replaced. */
	if ((ia_valid & IA_UID) && !kuid_has_mapping(inode->i_sb->s_user_ns, attr->ia_uid))
		return -EOVERFLOW;
	if ((ia_valid & IA_GID) && !kgid_has_mapping(inode->i_sb->s_user_ns, attr->ia_gid))
		return -EOVERFLOW;
	if (!(ia_valid & IA_UID) && !uid_valid(inode->i_uid))
		return -EOVERFLOW;
	if (!(ia_valid & IA_GID) && !gid_valid(inode->i_gid))
		return -EOVERFLOW;

	error = security_inode_setattr(dentry, attr);
	if (error)
		return error;
	error = try_break_deleg(inode, delegated_inode);
	if (error)
		return error;

	if (inode->i_op->setattr)
		error = inode->i_op->setattr(dentry, attr);
	else
		error = simple_setattr(dentry, attr);

	if (!error)
		fsnotify_change(dentry, ia_valid);
	return error;
}

KOVRA_END_DECLS
