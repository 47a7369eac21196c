/* Name operations on directories: creating, linking and removing names
 * with the checks every file system shares, and the system calls that
 * resolve a parent, lock it, look up the last component and call them. */
#include <kovra/namei.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/pagemap.h>
#include <kovra/mm.h>
#include <kovra/mutex.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/security.h>
#include <kovra/fsnotify.h>
#include <kovra/audit.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

int sysctl_protected_hardlinks = 1;

/* ------------------------------------------------------ notifications */

static void notify_link_count(struct inode *inode)
{
	fsnotify(inode, FS_ATTRIB, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

static void notify_create(struct inode *dir, struct dentry *dentry, u32 isdir)
{
	audit_inode_child(dir, dentry, AUDIT_TYPE_CHILD_CREATE);
	fsnotify(dir, FS_CREATE | isdir, dentry->d_inode, FSNOTIFY_EVENT_INODE,
		 dentry->d_name.name, 0);
}

/* ------------------------------------------------------ shared checks */

static inline bool has_unmapped_id(const struct inode *inode)
{
	return !uid_valid(inode->i_uid) || !gid_valid(inode->i_gid);
}

bool __check_sticky(struct inode *dir, struct inode *inode)
{
	kuid_t fsuid = current_fsuid();

	if (uid_eq(inode->i_uid, fsuid))
		return false;
	if (uid_eq(dir->i_uid, fsuid))
		return false;
	return !capable_wrt_inode_uidgid(inode, CAP_FOWNER);
}

static inline bool check_sticky(struct inode *dir, struct inode *inode)
{
	if (!(dir->i_mode & S_ISVTX))
		return false;
	return __check_sticky(dir, inode);
}

int may_create(struct inode *dir, struct dentry *child)
{
	struct user_namespace *s_user_ns;

	audit_inode_child(dir, child, AUDIT_TYPE_CHILD_CREATE);
	if (child->d_inode)
		return -EEXIST;
	if (IS_DEADDIR(dir))
		return -ENOENT;
	s_user_ns = dir->i_sb->s_user_ns;
	if (!kuid_has_mapping(s_user_ns, current_fsuid()) ||
	    !kgid_has_mapping(s_user_ns, current_fsgid()))
		return -EOVERFLOW;
	return inode_permission(dir, PERM_WRITE | PERM_EXEC);
}

int may_delete(struct inode *dir, struct dentry *victim, bool isdir)
{
	struct inode *inode = victim->d_inode;
	int error;

	if (d_is_negative(victim))
		return -ENOENT;
	BUG_ON(!inode);
	BUG_ON(victim->d_parent->d_inode != dir);
	audit_inode_child(dir, victim, AUDIT_TYPE_CHILD_DELETE);

	error = inode_permission(dir, PERM_WRITE | PERM_EXEC);
	if (error)
		return error;
	if (IS_APPEND(dir))
		return -EPERM;

	if (check_sticky(dir, inode) || IS_APPEND(inode) || IS_IMMUTABLE(inode) ||
	    IS_SWAPFILE(inode) || has_unmapped_id(inode))
		return -EPERM;
	if (isdir) {
		if (!d_is_dir(victim))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (d_is_dir(victim)) {
		return -EISDIR;
	}
	if (IS_DEADDIR(dir))
		return -ENOENT;
	if (d_fs_renamed(victim))
		return -EBUSY;
	return 0;
}

static inline bool is_local_mountpoint(struct dentry *dentry)
{
	if (!d_mountpoint(dentry))
		return false;
	return __is_local_mountpoint(dentry);
}

static inline void dont_mount(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	dentry->d_flags |= DENTRY_CANT_MOUNT;
	spin_unlock(&dentry->d_lock);
}

/* -------------------------------------------------------- operations */

int vfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool want_excl)
{
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->create)
		return -EACCES;
	mode &= 07777;
	mode |= S_IFREG;
	error = security_inode_create(dir, dentry, mode);
	if (error)
		return error;
	error = dir->i_op->create(dir, dentry, mode, want_excl);
	if (!error)
		notify_create(dir, dentry, 0);
	return error;
}

int vfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->mknod)
		return -EPERM;
	if ((mode & 0xb000) == 0x2000 && !capable(CAP_MKNOD))
		return -EPERM;
	error = devcgroup_inode_mknod(mode, dev);
	if (error)
		return error;
	error = security_inode_mknod(dir, dentry, mode, dev);
	if (error)
		return error;
	error = dir->i_op->mknod(dir, dentry, mode, dev);
	if (!error)
		notify_create(dir, dentry, 0);
	return error;
}

int vfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	unsigned max_links = dir->i_sb->s_max_links;
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->mkdir)
		return -EPERM;
	mode &= 01777;
	error = security_inode_mkdir(dir, dentry, mode);
	if (error)
		return error;
	if (max_links && dir->i_nlink >= max_links)
		return -EMLINK;
	error = dir->i_op->mkdir(dir, dentry, mode);
	if (!error)
		notify_create(dir, dentry, FS_ISDIR);
	return error;
}

int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname)
{
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->symlink)
		return -EPERM;
	error = security_inode_symlink(dir, dentry, oldname);
	if (error)
		return error;
	error = dir->i_op->symlink(dir, dentry, oldname);
	if (!error)
		notify_create(dir, dentry, 0);
	return error;
}

int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry,
	     struct inode **delegated_inode)
{
	struct inode *inode = old_dentry->d_inode;
	unsigned max_links = dir->i_sb->s_max_links;
	int error;

	if (!inode)
		return -ENOENT;
	error = may_create(dir, new_dentry);
	if (error)
		return error;
	if (dir->i_sb != inode->i_sb)
		return -EXDEV;
	/* A link count written back with an owner nobody maps to would lose
	 * the owner. */
	if (IS_APPEND(inode) || IS_IMMUTABLE(inode) || has_unmapped_id(inode))
		return -EPERM;
	if (!dir->i_op->link)
		return -EPERM;
	if (S_ISDIR(inode->i_mode))
		return -EPERM;
	error = security_inode_link(old_dentry, dir, new_dentry);
	if (error)
		return error;

	inode_lock(inode);
	/* An unlinked file gets no name back unless made to be linked. */
	if (inode->i_nlink == 0 && !inode_is_linkable(inode))
		error = -ENOENT;
	else if (max_links && inode->i_nlink >= max_links)
		error = -EMLINK;
	else {
		error = try_break_deleg(inode, delegated_inode);
		if (!error)
			error = dir->i_op->link(old_dentry, dir, new_dentry);
	}
	if (!error && inode_is_linkable(inode)) {
		spin_lock(&inode->i_lock);
		inode->i_state &= ~INODE_LINKABLE;
		spin_unlock(&inode->i_lock);
	}
	inode_unlock(inode);
	if (!error) {
		notify_link_count(inode);
		notify_create(dir, new_dentry, 0);
	}
	return error;
}

int vfs_unlink(struct inode *dir, struct dentry *dentry, struct inode **delegated_inode)
{
	struct inode *target = dentry->d_inode;
	int error = may_delete(dir, dentry, false);

	if (error)
		return error;
	if (!dir->i_op->unlink)
		return -EPERM;

	inode_lock(target);
	if (is_local_mountpoint(dentry)) {
		error = -EBUSY;
	} else {
		error = security_inode_unlink(dir, dentry);
		if (!error)
			error = try_break_deleg(target, delegated_inode);
		if (!error) {
			error = dir->i_op->unlink(dir, dentry);
			if (!error) {
				dont_mount(dentry);
				detach_mounts(dentry);
			}
		}
	}
	inode_unlock(target);

	/* An object the file system renamed away still exists. */
	if (!error && !d_fs_renamed(dentry)) {
		notify_link_count(target);
		d_delete(dentry);
	}
	return error;
}

int vfs_rmdir(struct inode *dir, struct dentry *dentry)
{
	int error = may_delete(dir, dentry, true);

	if (error)
		return error;
	if (!dir->i_op->rmdir)
		return -EPERM;

	dget(dentry);
	inode_lock(dentry->d_inode);

	error = -EBUSY;
	if (is_local_mountpoint(dentry))
		goto out;
	error = security_inode_rmdir(dir, dentry);
	if (error)
		goto out;
	shrink_dcache_parent(dentry);
	error = dir->i_op->rmdir(dir, dentry);
	if (error)
		goto out;

	dentry->d_inode->i_flags |= S_DEAD;
	dont_mount(dentry);
	detach_mounts(dentry);
out:
	inode_unlock(dentry->d_inode);
	dput(dentry);
	if (!error)
		d_delete(dentry);
	return error;
}

int vfs_whiteout(struct inode *dir, struct dentry *dentry)
{
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->mknod)
		return -EPERM;
	/* A character device of number 0 without permission bits. */
	return dir->i_op->mknod(dir, dentry, S_IFCHR, 0);
}

/* The inode under a layered file system's entry. */
static struct inode *real_inode(struct dentry *dentry)
{
	if (unlikely(d_op_flags(dentry) & DENTRY_OP_REAL))
		return dentry->d_op->d_real(dentry, nullptr, 0)->d_inode;
	return dentry->d_inode;
}

static void notify_move(struct inode *old_dir, struct inode *new_dir,
			const unsigned char *old_name, bool isdir, struct inode *target,
			struct dentry *moved)
{
	struct inode *source = moved->d_inode;
	u32 cookie = fsnotify_get_cookie();
	u32 old_dir_mask = FS_EVENT_ON_CHILD | FS_MOVED_FROM;
	u32 new_dir_mask = FS_EVENT_ON_CHILD | FS_MOVED_TO;

	if (old_dir == new_dir)
		old_dir_mask |= FS_DN_RENAME;
	if (isdir) {
		old_dir_mask |= FS_ISDIR;
		new_dir_mask |= FS_ISDIR;
	}
	fsnotify(old_dir, old_dir_mask, source, FSNOTIFY_EVENT_INODE, old_name, cookie);
	fsnotify(new_dir, new_dir_mask, source, FSNOTIFY_EVENT_INODE, moved->d_name.name, cookie);
	if (target)
		notify_link_count(target);
	if (source)
		fsnotify(source, FS_MOVE_SELF, source, FSNOTIFY_EVENT_INODE, nullptr, 0);
	audit_inode_child(new_dir, moved, AUDIT_TYPE_CHILD_CREATE);
}

/* Takes or releases target->i_rwsem on some paths only: not checked. */
int vfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
	       struct dentry *new_dentry, struct inode **delegated_inode, unsigned int flags)
	__no_thread_safety_analysis
{
	bool is_dir = d_is_dir(old_dentry);
	struct inode *source = old_dentry->d_inode;
	struct inode *target = new_dentry->d_inode;
	unsigned max_links = new_dir->i_sb->s_max_links;
	bool exchange = flags & RN_EXCHANGE;
	bool new_is_dir = false;
	char *old_name;
	int error;

	/* Two names of one file: nothing to do. */
	if (real_inode(old_dentry) == real_inode(new_dentry))
		return 0;

	error = may_delete(old_dir, old_dentry, is_dir);
	if (error)
		return error;
	if (!target) {
		error = may_create(new_dir, new_dentry);
	} else {
		new_is_dir = d_is_dir(new_dentry);
		/* A directory replaces only a directory, a file only a file. */
		error = may_delete(new_dir, new_dentry, exchange ? new_is_dir : is_dir);
	}
	if (error)
		return error;
	if (!old_dir->i_op->rename)
		return -EPERM;

	/* A directory changing parents has its ".." rewritten. */
	if (new_dir != old_dir) {
		if (is_dir) {
			error = inode_permission(source, PERM_WRITE);
			if (error)
				return error;
		}
		if (exchange && new_is_dir) {
			error = inode_permission(target, PERM_WRITE);
			if (error)
				return error;
		}
	}

	error = security_inode_rename(old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		return error;

	/* Without the copy the event goes without the old name. */
	old_name = kstrdup((const char *)old_dentry->d_name.name, GFP_KERNEL);
	dget(new_dentry);
	if (!is_dir || exchange)
		lock_two_nondirectories(source, target);
	else if (target)
		inode_lock(target);

	error = -EBUSY;
	if (is_local_mountpoint(old_dentry) || is_local_mountpoint(new_dentry))
		goto out;

	if (max_links && new_dir != old_dir) {
		error = -EMLINK;
		if (is_dir && !new_is_dir && new_dir->i_nlink >= max_links)
			goto out;
		if (exchange && !is_dir && new_is_dir && old_dir->i_nlink >= max_links)
			goto out;
	}
	if (is_dir && !exchange && target)
		shrink_dcache_parent(new_dentry);
	if (!is_dir) {
		error = try_break_deleg(source, delegated_inode);
		if (error)
			goto out;
	}
	if (target && !new_is_dir) {
		error = try_break_deleg(target, delegated_inode);
		if (error)
			goto out;
	}
	error = old_dir->i_op->rename(old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		goto out;

	if (!exchange && target) {
		if (is_dir)
			target->i_flags |= S_DEAD;
		dont_mount(new_dentry);
		detach_mounts(new_dentry);
	}
	if (!(old_dir->i_sb->s_type->fs_flags & FSTYPE_RENAME_DOES_D_MOVE)) {
		if (!exchange)
			d_move(old_dentry, new_dentry);
		else
			d_exchange(old_dentry, new_dentry);
	}
out:
	if (!is_dir || exchange)
		unlock_two_nondirectories(source, target);
	else if (target)
		inode_unlock(target);
	dput(new_dentry);
	if (!error) {
		notify_move(old_dir, new_dir, (const unsigned char *)old_name, is_dir,
			    exchange ? nullptr : target, old_dentry);
		if (exchange)
			notify_move(new_dir, old_dir, old_dentry->d_name.name, new_is_dir, nullptr,
				    new_dentry);
	}
	kfree(old_name);
	return error;
}

/* Takes or releases p1->d_inode->i_rwsem, p1->d_sb->s_vfs_rename_mutex,
 * p2->d_inode->i_rwsem on some paths only: not checked. */
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2)
	__no_thread_safety_analysis
{
	struct dentry *p;

	if (p1 == p2) {
		inode_lock(p1->d_inode);
		return nullptr;
	}

	/* No ancestry can change while cross-directory renames wait here. */
	mutex_lock(&p1->d_sb->s_vfs_rename_mutex);

	p = d_ancestor(p2, p1);
	if (p) {
		inode_lock(p2->d_inode);
		inode_lock(p1->d_inode);
		return p;
	}
	p = d_ancestor(p1, p2);
	if (p) {
		inode_lock(p1->d_inode);
		inode_lock(p2->d_inode);
		return p;
	}
	inode_lock(p1->d_inode);
	inode_lock(p2->d_inode);
	return nullptr;
}

/* Releases what lock_rename took: one inode lock when p1 == p2, the rename
 * mutex too otherwise; not checked. */
void unlock_rename(struct dentry *p1, struct dentry *p2)
	__no_thread_safety_analysis
{
	inode_unlock(p1->d_inode);
	if (p1 != p2) {
		inode_unlock(p2->d_inode);
		mutex_unlock(&p1->d_sb->s_vfs_rename_mutex);
	}
}

int __page_symlink(struct inode *inode, const char *symname, int len, int nofs)
{
	struct address_space *mapping = inode->i_mapping;
	unsigned int flags = WRITE_BEGIN_UNINTERRUPTIBLE;
	struct page *page;
	void *fsdata;
	int err;

	if (nofs)
		flags |= WRITE_BEGIN_NOFS;
	/* len counts the NUL, which is not stored. */
	do {
		err = pagecache_write_begin(nullptr, mapping, 0, len - 1, flags, &page, &fsdata);
		if (err)
			return err;
		memcpy(page_address(page), symname, len - 1);
		err = pagecache_write_end(nullptr, mapping, 0, len - 1, len - 1, page, fsdata);
		if (err < 0)
			return err;
	} while (err < len - 1);

	__mark_inode_dirty(inode, INODE_DIRTY);
	return 0;
}

int page_symlink(struct inode *inode, const char *symname, int len)
{
	return __page_symlink(inode, symname, len,
			      !(mapping_gfp_mask(inode->i_mapping) & __GFP_FS));
}

/* ------------------------------------------------ creation helpers */

/* Takes or releases path->dentry->d_inode->i_rwsem on some paths only: not checked. */
struct dentry *filename_create(int dfd, struct filename *name, struct path *path,
			       unsigned int lookup_flags)
	__no_thread_safety_analysis
{
	struct dentry *dentry = (struct dentry *)ERR_PTR(-EEXIST);
	bool is_dir = lookup_flags & LK_DIRECTORY;
	struct qstr last;
	int type, err2, error;

	lookup_flags &= LK_REVAL;
	name = filename_parentat(dfd, name, lookup_flags, path, &last, &type);
	if (IS_ERR(name))
		return (struct dentry *)ERR_CAST(name);
	if (unlikely(type != LAST_NORM))
		goto out;

	/* A name that exists is -EEXIST even on a read-only mount: the
	 * write access is asked first and its answer kept for last. */
	err2 = mnt_want_write(path->mnt);
	lookup_flags |= LK_CREATE | LK_EXCL;
	inode_lock(path->dentry->d_inode);
	dentry = __lookup_hash(&last, path->dentry, lookup_flags);
	if (IS_ERR(dentry))
		goto unlock;

	error = -EEXIST;
	if (d_is_positive(dentry))
		goto fail;
	/* Only a directory may be named with a trailing slash. */
	if (unlikely(!is_dir && last.name[last.len])) {
		error = -ENOENT;
		goto fail;
	}
	if (unlikely(err2)) {
		error = err2;
		goto fail;
	}
	putname(name);
	return dentry;
fail:
	dput(dentry);
	dentry = (struct dentry *)ERR_PTR(error);
unlock:
	inode_unlock(path->dentry->d_inode);
	if (!err2)
		mnt_drop_write(path->mnt);
out:
	path_put(path);
	putname(name);
	return dentry;
}

struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path,
				unsigned int lookup_flags)
{
	return filename_create(dfd, getname_kernel(pathname), path, lookup_flags);
}

struct dentry *user_path_create(int dfd, const char __user *pathname, struct path *path,
				unsigned int lookup_flags)
{
	return filename_create(dfd, getname(pathname), path, lookup_flags);
}

/* Releases the parent's lock filename_create returned holding. */
void done_path_create(struct path *path, struct dentry *dentry)
	__no_thread_safety_analysis
{
	dput(dentry);
	inode_unlock(path->dentry->d_inode);
	mnt_drop_write(path->mnt);
	path_put(path);
}

/* Every call repeats once, revalidating everything, after -ESTALE. */
static inline bool retry_estale(long error, unsigned int flags)
{
	return error == -ESTALE && !(flags & LK_REVAL);
}

/* ------------------------------------------------------ system calls */

static int may_mknod(umode_t mode)
{
	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
		return 0;
	case S_IFDIR:
		return -EPERM;
	default:
		return -EINVAL;
	}
}

/* The user encoding: major in bits 8-19, minor in bits 0-7 and 20-31. */
static inline dev_t decode_user_dev(unsigned int dev)
{
	unsigned int major = (dev & 0xfff00) >> 8;
	unsigned int minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);

	return MKDEV(major, minor);
}

static inline umode_t apply_umask(const struct path *path, umode_t mode)
{
	/* With ACLs the directory's default ACL decides instead. */
	if (!(path->dentry->d_inode->i_sb->s_flags & MSF_POSIXACL))
		mode &= ~current_umask();
	return mode;
}

long sys_mknodat(int dfd, const char __user *filename, umode_t mode, unsigned int dev)
{
	unsigned int lookup_flags = 0;
	struct dentry *dentry;
	struct path path;
	int error;

	error = may_mknod(mode);
	if (error)
		return error;
retry:
	dentry = user_path_create(dfd, filename, &path, lookup_flags);
	if (IS_ERR(dentry))
		return PTR_ERR(dentry);

	mode = apply_umask(&path, mode);
	error = security_path_mknod(&path, dentry, mode, dev);
	if (error)
		goto out;
	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
		error = vfs_create(path.dentry->d_inode, dentry, mode, true);
		break;
	case S_IFCHR:
	case S_IFBLK:
		error = vfs_mknod(path.dentry->d_inode, dentry, mode, decode_user_dev(dev));
		break;
	case S_IFIFO:
	case S_IFSOCK:
		error = vfs_mknod(path.dentry->d_inode, dentry, mode, 0);
		break;
	}
out:
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
	return error;
}

long sys_mknod(const char __user *filename, umode_t mode, unsigned int dev)
{
	return sys_mknodat(AT_FDCWD, filename, mode, dev);
}

long sys_mkdirat(int dfd, const char __user *pathname, umode_t mode)
{
	unsigned int lookup_flags = LK_DIRECTORY;
	struct dentry *dentry;
	struct path path;
	int error;

retry:
	dentry = user_path_create(dfd, pathname, &path, lookup_flags);
	if (IS_ERR(dentry))
		return PTR_ERR(dentry);

	mode = apply_umask(&path, mode);
	error = security_path_mkdir(&path, dentry, mode);
	if (!error)
		error = vfs_mkdir(path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
	return error;
}

long sys_mkdir(const char __user *pathname, umode_t mode)
{
	return sys_mkdirat(AT_FDCWD, pathname, mode);
}

long do_rmdir(int dfd, const char __user *pathname)
{
	unsigned int lookup_flags = 0;
	struct filename *name;
	struct dentry *dentry;
	struct path path;
	struct qstr last;
	int type, error;

retry:
	name = filename_parentat(dfd, getname(pathname), lookup_flags, &path, &last, &type);
	if (IS_ERR(name))
		return PTR_ERR(name);

	switch (type) {
	case LAST_DOTDOT:
		error = -ENOTEMPTY;
		goto exit1;
	case LAST_DOT:
		error = -EINVAL;
		goto exit1;
	case LAST_ROOT:
		error = -EBUSY;
		goto exit1;
	}

	error = mnt_want_write(path.mnt);
	if (error)
		goto exit1;

	inode_lock(path.dentry->d_inode);
	dentry = __lookup_hash(&last, path.dentry, lookup_flags);
	error = PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto exit2;
	if (!dentry->d_inode) {
		error = -ENOENT;
		goto exit3;
	}
	error = security_path_rmdir(&path, dentry);
	if (error)
		goto exit3;
	error = vfs_rmdir(path.dentry->d_inode, dentry);
exit3:
	dput(dentry);
exit2:
	inode_unlock(path.dentry->d_inode);
	mnt_drop_write(path.mnt);
exit1:
	path_put(&path);
	putname(name);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
	return error;
}

long sys_rmdir(const char __user *pathname)
{
	return do_rmdir(AT_FDCWD, pathname);
}

long do_unlinkat(int dfd, const char __user *pathname)
{
	struct inode *delegated_inode = nullptr;
	unsigned int lookup_flags = 0;
	struct inode *inode = nullptr;
	struct filename *name;
	struct dentry *dentry;
	struct path path;
	struct qstr last;
	int type, error;

retry:
	name = filename_parentat(dfd, getname(pathname), lookup_flags, &path, &last, &type);
	if (IS_ERR(name))
		return PTR_ERR(name);

	error = -EISDIR;
	if (type != LAST_NORM)
		goto exit1;

	error = mnt_want_write(path.mnt);
	if (error)
		goto exit1;
retry_deleg:
	inode_lock(path.dentry->d_inode);
	dentry = __lookup_hash(&last, path.dentry, lookup_flags);
	error = PTR_ERR(dentry);
	if (!IS_ERR(dentry)) {
		/* Checked after the lookup, so that the error says what is there. */
		if (last.name[last.len] || d_is_negative(dentry)) {
			if (d_is_negative(dentry))
				error = -ENOENT;
			else if (d_is_dir(dentry))
				error = -EISDIR;
			else
				error = -ENOTDIR;
		} else {
			inode = dentry->d_inode;
			ihold(inode);
			error = security_path_unlink(&path, dentry);
			if (!error)
				error = vfs_unlink(path.dentry->d_inode, dentry, &delegated_inode);
		}
		dput(dentry);
	}
	inode_unlock(path.dentry->d_inode);
	/* The file's last reference goes outside the directory lock. */
	if (inode)
		iput(inode);
	inode = nullptr;
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(path.mnt);
exit1:
	path_put(&path);
	putname(name);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
	return error;
}

long sys_unlinkat(int dfd, const char __user *pathname, int flag)
{
	if (flag & ~AT_REMOVEDIR)
		return -EINVAL;
	if (flag & AT_REMOVEDIR)
		return do_rmdir(dfd, pathname);
	return do_unlinkat(dfd, pathname);
}

long sys_unlink(const char __user *pathname)
{
	return do_unlinkat(AT_FDCWD, pathname);
}

long sys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname)
{
	unsigned int lookup_flags = 0;
	struct filename *from;
	struct dentry *dentry;
	struct path path;
	int error;

	from = getname(oldname);
	if (IS_ERR(from))
		return PTR_ERR(from);
retry:
	dentry = user_path_create(newdfd, newname, &path, lookup_flags);
	error = PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out_putname;

	error = security_path_symlink(&path, dentry, from->name);
	if (!error)
		error = vfs_symlink(path.dentry->d_inode, dentry, from->name);
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
out_putname:
	putname(from);
	return error;
}

long sys_symlink(const char __user *oldname, const char __user *newname)
{
	return sys_symlinkat(oldname, AT_FDCWD, newname);
}

/* Only a file the linker could use itself is a safe source. */
static bool safe_hardlink_source(struct inode *inode)
{
	umode_t mode = inode->i_mode;

	if (!S_ISREG(mode))
		return false;
	if (mode & S_ISUID)
		return false;
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP))
		return false;
	if (inode_permission(inode, PERM_READ | PERM_WRITE))
		return false;
	return true;
}

static int may_linkat(struct path *link)
{
	struct inode *inode = link->dentry->d_inode;

	if (!sysctl_protected_hardlinks)
		return 0;
	if (inode_owner_or_capable(inode) || safe_hardlink_source(inode))
		return 0;
	audit_log_link_denied("linkat", link);
	return -EPERM;
}

long sys_linkat(int olddfd, const char __user *oldname, int newdfd,
		const char __user *newname, int flags)
{
	struct inode *delegated_inode = nullptr;
	struct path old_path, new_path;
	struct dentry *new_dentry;
	unsigned int how = 0;
	int error;

	if (flags & ~(AT_SYMLINK_FOLLOW | AT_EMPTY_NAME))
		return -EINVAL;
	/* Linking a descriptor by an empty name could give a name back to a
	 * file its opener only had by descriptor. */
	if (flags & AT_EMPTY_NAME) {
		if (!capable(CAP_DAC_READ_SEARCH))
			return -ENOENT;
		how = LK_EMPTY;
	}
	if (flags & AT_SYMLINK_FOLLOW)
		how |= LK_FOLLOW;
retry:
	error = user_path_at(olddfd, oldname, how, &old_path);
	if (error)
		return error;

	new_dentry = user_path_create(newdfd, newname, &new_path, how & LK_REVAL);
	error = PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto out;

	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto out_dput;
	error = may_linkat(&old_path);
	if (unlikely(error))
		goto out_dput;
	error = security_path_link(old_path.dentry, &new_path, new_dentry);
	if (error)
		goto out_dput;
	error = vfs_link(old_path.dentry, new_path.dentry->d_inode, new_dentry, &delegated_inode);
out_dput:
	done_path_create(&new_path, new_dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error) {
			path_put(&old_path);
			goto retry;
		}
	}
	if (retry_estale(error, how)) {
		path_put(&old_path);
		how |= LK_REVAL;
		goto retry;
	}
out:
	path_put(&old_path);
	return error;
}

long sys_link(const char __user *oldname, const char __user *newname)
{
	return sys_linkat(AT_FDCWD, oldname, AT_FDCWD, newname, 0);
}

long sys_renameat2(int olddfd, const char __user *oldname, int newdfd,
		   const char __user *newname, unsigned int flags)
{
	unsigned int lookup_flags = 0, target_flags = LK_RENAME_TARGET;
	struct inode *delegated_inode = nullptr;
	struct dentry *old_dentry, *new_dentry, *trap;
	struct path old_path, new_path;
	struct qstr old_last, new_last;
	struct filename *from, *to;
	int old_type, new_type;
	bool should_retry = false;
	int error;

	if (flags & ~(RN_NOREPLACE | RN_EXCHANGE | RN_WHITEOUT))
		return -EINVAL;
	if ((flags & (RN_NOREPLACE | RN_WHITEOUT)) && (flags & RN_EXCHANGE))
		return -EINVAL;
	/* A whiteout is a device node. */
	if ((flags & RN_WHITEOUT) && !capable(CAP_MKNOD))
		return -EPERM;
	if (flags & RN_EXCHANGE)
		target_flags = 0;

retry:
	from = filename_parentat(olddfd, getname(oldname), lookup_flags, &old_path, &old_last,
				 &old_type);
	if (IS_ERR(from))
		return PTR_ERR(from);
	to = filename_parentat(newdfd, getname(newname), lookup_flags, &new_path, &new_last,
			       &new_type);
	if (IS_ERR(to)) {
		error = PTR_ERR(to);
		goto exit1;
	}

	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto exit2;
	error = -EBUSY;
	if (old_type != LAST_NORM)
		goto exit2;
	if (flags & RN_NOREPLACE)
		error = -EEXIST;
	if (new_type != LAST_NORM)
		goto exit2;

	error = mnt_want_write(old_path.mnt);
	if (error)
		goto exit2;

retry_deleg:
	trap = lock_rename(new_path.dentry, old_path.dentry);

	old_dentry = __lookup_hash(&old_last, old_path.dentry, lookup_flags);
	error = PTR_ERR(old_dentry);
	if (IS_ERR(old_dentry))
		goto exit3;
	error = -ENOENT;
	if (d_is_negative(old_dentry))
		goto exit4;
	new_dentry = __lookup_hash(&new_last, new_path.dentry, lookup_flags | target_flags);
	error = PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto exit4;
	error = -EEXIST;
	if ((flags & RN_NOREPLACE) && d_is_positive(new_dentry))
		goto exit5;
	if (flags & RN_EXCHANGE) {
		error = -ENOENT;
		if (d_is_negative(new_dentry))
			goto exit5;
		if (!d_is_dir(new_dentry)) {
			error = -ENOTDIR;
			if (new_last.name[new_last.len])
				goto exit5;
		}
	}
	/* Trailing slashes name directories only. */
	if (!d_is_dir(old_dentry)) {
		error = -ENOTDIR;
		if (old_last.name[old_last.len])
			goto exit5;
		if (!(flags & RN_EXCHANGE) && new_last.name[new_last.len])
			goto exit5;
	}
	/* The source must not be an ancestor of the target's directory... */
	error = -EINVAL;
	if (old_dentry == trap)
		goto exit5;
	/* ...nor the target an ancestor of the source. */
	if (!(flags & RN_EXCHANGE))
		error = -ENOTEMPTY;
	if (new_dentry == trap)
		goto exit5;

	error = security_path_rename(&old_path, old_dentry, &new_path, new_dentry, flags);
	if (error)
		goto exit5;
	error = vfs_rename(old_path.dentry->d_inode, old_dentry, new_path.dentry->d_inode,
			   new_dentry, &delegated_inode, flags);
exit5:
	dput(new_dentry);
exit4:
	dput(old_dentry);
exit3:
	unlock_rename(new_path.dentry, old_path.dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(old_path.mnt);
exit2:
	if (retry_estale(error, lookup_flags))
		should_retry = true;
	path_put(&new_path);
	putname(to);
exit1:
	path_put(&old_path);
	putname(from);
	if (should_retry) {
		should_retry = false;
		lookup_flags |= LK_REVAL;
		goto retry;
	}
	return error;
}

long sys_renameat(int olddfd, const char __user *oldname, int newdfd,
		  const char __user *newname)
{
	return sys_renameat2(olddfd, oldname, newdfd, newname, 0);
}

long sys_rename(const char __user *oldname, const char __user *newname)
{
	return sys_renameat2(AT_FDCWD, oldname, AT_FDCWD, newname, 0);
}

KOVRA_END_DECLS
