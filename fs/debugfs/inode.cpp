/* debugfs: the file system type and its mount options, the internal mount
 * through which the kernel creates entries before (and without) any user
 * mount, and the creation, rename and removal of files, directories,
 * symbolic links and automount points.
 *
 * Every entry pins the internal mount once, and every removal that takes
 * an entry away drops that pin.  Removal unlinks the entry and then waits
 * for a grace period of debugfs_srcu: the file side runs each operation
 * inside a read section of it, so after the wait no operation on the
 * removed file is running and every later one sees it removed. */
#include <kovra/debugfs.h>
#include <kovra/kernel.h>
#include <kovra/audit.h>
#include <kovra/bug.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/fsnotify.h>
#include <kovra/init.h>
#include <kovra/kobject.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/srcu.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/stat.h>
#include "internal.h"

struct debugfs_fs_info {
	struct debugfs_mount_opts mount_opts;
};

KOVRA_BEGIN_DECLS

DEFINE_SRCU(debugfs_srcu);

static struct vfsmount *debugfs_mount;
static int debugfs_mount_count;
static bool debugfs_registered;

static struct inode *debugfs_get_inode(struct super_block *sb)
{
	struct inode *inode = new_inode(sb);

	if (inode) {
		inode->i_ino = get_next_ino();
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	}
	return inode;
}

/* ------------------------------------------------------ mount options */

static void debugfs_apply_options(struct super_block *sb)
{
	struct debugfs_fs_info *fsi = (struct debugfs_fs_info *)sb->s_fs_info;
	struct inode *inode = d_inode(sb->s_root);
	struct debugfs_mount_opts *opts = &fsi->mount_opts;

	inode->i_mode &= ~07777;
	inode->i_mode |= opts->mode;
	inode->i_uid = opts->uid;
	inode->i_gid = opts->gid;
}

static int debugfs_remount(struct super_block *sb, int *flags, char *data)
{
	struct debugfs_fs_info *fsi = (struct debugfs_fs_info *)sb->s_fs_info;
	int err;

	sync_filesystem(sb);
	err = debugfs_parse_options(data, &fsi->mount_opts);
	if (err)
		return err;
	debugfs_apply_options(sb);
	return 0;
}

static int debugfs_show_options(struct seq_file *m, struct dentry *root)
{
	struct debugfs_fs_info *fsi = (struct debugfs_fs_info *)root->d_sb->s_fs_info;
	struct debugfs_mount_opts *opts = &fsi->mount_opts;

	if (!uid_eq(opts->uid, GLOBAL_ROOT_UID))
		seq_printf(m, ",uid=%u", from_kuid_munged(&init_user_ns, opts->uid));
	if (!gid_eq(opts->gid, GLOBAL_ROOT_GID))
		seq_printf(m, ",gid=%u", from_kgid_munged(&init_user_ns, opts->gid));
	if (opts->mode != DEBUGFS_DEFAULT_MODE)
		seq_printf(m, ",mode=%o", opts->mode);
	return 0;
}

/* ------------------------------------------------------- super block */

static void debugfs_evict_inode(struct inode *inode)
{
	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
}

static const struct super_operations debugfs_super_operations = {
	.evict_inode = debugfs_evict_inode,
	.statfs = simple_statfs,
	.remount_fs = debugfs_remount,
	.show_options = debugfs_show_options,
};

static struct vfsmount *debugfs_automount(struct path *path)
{
	debugfs_automount_t f = (debugfs_automount_t)path->dentry->d_fsdata;

	return f(d_inode(path->dentry)->i_private);
}

static const struct dentry_operations debugfs_dops = {
	.d_delete = always_delete_dentry,
	.d_automount = debugfs_automount,
};

static int debug_fill_super(struct super_block *sb, void *data, int silent)
{
	static const struct tree_descr debug_files[] = { { "" } };
	struct debugfs_fs_info *fsi;
	int err;

	save_mount_options(sb, (char *)data);
	fsi = (struct debugfs_fs_info *)kzalloc(sizeof(*fsi), GFP_KERNEL);
	sb->s_fs_info = fsi;
	if (!fsi) {
		err = -ENOMEM;
		goto fail;
	}
	err = debugfs_parse_options((char *)data, &fsi->mount_opts);
	if (err)
		goto fail;
	err = simple_fill_super(sb, DEBUGFS_MAGIC, debug_files);
	if (err)
		goto fail;
	sb->s_op = &debugfs_super_operations;
	sb->s_d_op = &debugfs_dops;
	debugfs_apply_options(sb);
	return 0;

fail:
	kfree(fsi);
	sb->s_fs_info = nullptr;
	return err;
}

static struct dentry *debug_mount(struct file_system_type *fs_type, int flags,
				  const char *dev_name, void *data)
{
	return mount_single(fs_type, flags, data, debug_fill_super);
}

/* The options record lives as long as the super block. */
static void debugfs_kill_sb(struct super_block *sb)
	__releases(sb->s_umount)
{
	void *fsi = sb->s_fs_info;

	kill_litter_super(sb);
	kfree(fsi);
}

static struct file_system_type debug_fs_type = {
	.name = "debugfs",
	.mount = debug_mount,
	.kill_sb = debugfs_kill_sb,
};

/* ---------------------------------------------------------- creation */

/* The new, still negative entry with its parent's inode locked and the
 * internal mount pinned; an error pointer (nothing held) otherwise.
 * Not checked by the analysis. */
static struct dentry *start_creating(const char *name, struct dentry *parent)
	__no_thread_safety_analysis
{
	struct dentry *dentry;
	int error;

	if (IS_ERR(parent))
		return parent;
	pr_debug("debugfs: creating file '%s'\n", name);

	error = simple_pin_fs(&debug_fs_type, &debugfs_mount, &debugfs_mount_count);
	if (error)
		return (struct dentry *)ERR_PTR(error);

	if (!parent)
		parent = debugfs_mount->mnt_root;

	inode_lock(d_inode(parent));
	dentry = lookup_one_len(name, parent, (int)strlen(name));
	if (!IS_ERR(dentry) && d_really_is_positive(dentry)) {
		dput(dentry);
		dentry = (struct dentry *)ERR_PTR(-EEXIST);
	}
	if (IS_ERR(dentry)) {
		inode_unlock(d_inode(parent));
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
	}
	return dentry;
}

/* Hands d_inode(dentry->d_parent).i_rwsem over to or from its caller: not checked. */
static struct dentry *failed_creating(struct dentry *dentry)
	__no_thread_safety_analysis
{
	inode_unlock(d_inode(dentry->d_parent));
	dput(dentry);
	simple_release_fs(&debugfs_mount, &debugfs_mount_count);
	return nullptr;
}

/* Hands d_inode(dentry->d_parent).i_rwsem over to or from its caller: not checked. */
static struct dentry *end_creating(struct dentry *dentry)
	__no_thread_safety_analysis
{
	inode_unlock(d_inode(dentry->d_parent));
	return dentry;
}

static void notify_created(struct dentry *dentry, u32 isdir)
{
	struct inode *dir = d_inode(dentry->d_parent);

	audit_inode_child(dir, dentry, AUDIT_TYPE_CHILD_CREATE);
	fsnotify(dir, FS_CREATE | isdir, d_inode(dentry), FSNOTIFY_EVENT_INODE,
		 dentry->d_name.name, 0);
}

/* A directory-like entry: the new inode counts ".", the parent the new
 * name's "..". */
static void instantiate_dir(struct dentry *dentry, struct inode *inode)
{
	inc_nlink(inode);
	d_instantiate(dentry, inode);
	inc_nlink(d_inode(dentry->d_parent));
	notify_created(dentry, FS_ISDIR);
}

static struct dentry *__debugfs_create_file(const char *name, umode_t mode,
					    struct dentry *parent, void *data,
					    const struct file_operations *proxy_fops,
					    const struct file_operations *real_fops)
{
	struct dentry *dentry;
	struct inode *inode;

	if (!(mode & S_IFMT))
		mode |= S_IFREG;
	BUG_ON(!S_ISREG(mode));

	dentry = start_creating(name, parent);
	if (IS_ERR(dentry))
		return nullptr;

	inode = debugfs_get_inode(dentry->d_sb);
	if (unlikely(!inode))
		return failed_creating(dentry);

	inode->i_mode = mode;
	inode->i_private = data;
	inode->i_fop = proxy_fops;
	dentry->d_fsdata = (void *)real_fops;
	d_instantiate(dentry, inode);
	notify_created(dentry, 0);
	return end_creating(dentry);
}

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent,
				   void *data, const struct file_operations *fops)
{
	return __debugfs_create_file(name, mode, parent, data,
				     fops ? &debugfs_full_proxy_file_operations
					  : &debugfs_noop_file_operations,
				     fops);
}
EXPORT_SYMBOL_GPL(debugfs_create_file);

struct dentry *debugfs_create_file_unsafe(const char *name, umode_t mode, struct dentry *parent,
					  void *data, const struct file_operations *fops)
{
	return __debugfs_create_file(name, mode, parent, data,
				     fops ? &debugfs_open_proxy_file_operations
					  : &debugfs_noop_file_operations,
				     fops);
}
EXPORT_SYMBOL_GPL(debugfs_create_file_unsafe);

struct dentry *debugfs_create_file_size(const char *name, umode_t mode, struct dentry *parent,
					void *data, const struct file_operations *fops,
					loff_t file_size)
{
	struct dentry *de = debugfs_create_file(name, mode, parent, data, fops);

	if (de)
		d_inode(de)->i_size = file_size;
	return de;
}
EXPORT_SYMBOL_GPL(debugfs_create_file_size);

struct dentry *debugfs_create_dir(const char *name, struct dentry *parent)
{
	struct dentry *dentry = start_creating(name, parent);
	struct inode *inode;

	if (IS_ERR(dentry))
		return nullptr;

	inode = debugfs_get_inode(dentry->d_sb);
	if (unlikely(!inode))
		return failed_creating(dentry);

	inode->i_mode = S_IFDIR | 0755;
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	instantiate_dir(dentry, inode);
	return end_creating(dentry);
}
EXPORT_SYMBOL_GPL(debugfs_create_dir);

struct dentry *debugfs_create_automount(const char *name, struct dentry *parent,
					debugfs_automount_t f, void *data)
{
	struct dentry *dentry = start_creating(name, parent);
	struct inode *inode;

	if (IS_ERR(dentry))
		return nullptr;

	inode = debugfs_get_inode(dentry->d_sb);
	if (unlikely(!inode))
		return failed_creating(dentry);

	make_empty_dir_inode(inode);
	inode->i_flags |= S_AUTOMOUNT;
	inode->i_private = data;
	dentry->d_fsdata = (void *)f;
	instantiate_dir(dentry, inode);
	return end_creating(dentry);
}
EXPORT_SYMBOL(debugfs_create_automount);

struct dentry *debugfs_create_symlink(const char *name, struct dentry *parent,
				      const char *target)
{
	struct dentry *dentry;
	struct inode *inode;
	char *link = kstrdup(target, GFP_KERNEL);

	if (!link)
		return nullptr;

	dentry = start_creating(name, parent);
	if (IS_ERR(dentry)) {
		kfree(link);
		return nullptr;
	}

	inode = debugfs_get_inode(dentry->d_sb);
	if (unlikely(!inode)) {
		kfree(link);
		return failed_creating(dentry);
	}
	inode->i_mode = S_IFLNK | 0777;
	inode->i_op = &simple_symlink_inode_operations;
	inode->i_link = link;
	d_instantiate(dentry, inode);
	return end_creating(dentry);
}
EXPORT_SYMBOL_GPL(debugfs_create_symlink);

/* ----------------------------------------------------------- removal */

/* The caller holds the parent's inode lock.  0 when the entry went (its
 * mount pin is then the caller's to drop). */
static int __debugfs_remove(struct dentry *dentry, struct dentry *parent)
{
	int ret = 0;

	if (simple_positive(dentry)) {
		dget(dentry);
		if (d_is_dir(dentry))
			ret = simple_rmdir(d_inode(parent), dentry);
		else
			ret = simple_unlink(d_inode(parent), dentry);
		if (!ret)
			d_delete(dentry);
		dput(dentry);
	}
	return ret;
}

/* Removes one entry under its parent's lock and drops its pin. */
static void debugfs_remove_locked(struct dentry *dentry, struct dentry *parent)
{
	if (!__debugfs_remove(dentry, parent))
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
}

void debugfs_remove(struct dentry *dentry)
{
	struct dentry *parent;

	if (IS_ERR_OR_NULL(dentry))
		return;

	parent = dentry->d_parent;
	inode_lock(d_inode(parent));
	debugfs_remove_locked(dentry, parent);
	inode_unlock(d_inode(parent));
	synchronize_srcu(&debugfs_srcu);
}
EXPORT_SYMBOL_GPL(debugfs_remove);

/* Depth first, one inode lock at a time; entries still open after an
 * earlier removal are unhashed and neither removed again nor entered,
 * so a directory holding only such entries counts as empty. */
void debugfs_remove_recursive(struct dentry *dentry)
{
	struct dentry *child, *parent;

	if (IS_ERR_OR_NULL(dentry))
		return;

	parent = dentry;
down:
	inode_lock(d_inode(parent));
loop:
	spin_lock(&parent->d_lock);
	list_for_each_entry(child, &parent->d_subdirs, d_child) {
		d_child_lock_held(parent, child);
		if (!simple_positive(child))
			continue;

		if (!simple_empty(child)) {
			spin_unlock(&parent->d_lock);
			inode_unlock(d_inode(parent));
			parent = child;
			goto down;
		}

		spin_unlock(&parent->d_lock);
		debugfs_remove_locked(child, parent);
		goto loop;
	}
	spin_unlock(&parent->d_lock);

	inode_unlock(d_inode(parent));
	child = parent;
	parent = parent->d_parent;
	inode_lock(d_inode(parent));

	if (child != dentry)
		goto loop;

	debugfs_remove_locked(child, parent);
	inode_unlock(d_inode(parent));
	synchronize_srcu(&debugfs_srcu);
}
EXPORT_SYMBOL_GPL(debugfs_remove_recursive);

/* ------------------------------------------------------------ rename */

static void notify_renamed(struct inode *old_dir, struct inode *new_dir, const char *old_name,
			   struct dentry *moved)
{
	struct inode *source = d_inode(moved);
	u32 cookie = fsnotify_get_cookie();
	u32 isdir = d_is_dir(moved) ? FS_ISDIR : 0;
	u32 old_mask = FS_EVENT_ON_CHILD | FS_MOVED_FROM | isdir;
	u32 new_mask = FS_EVENT_ON_CHILD | FS_MOVED_TO | isdir;

	if (old_dir == new_dir)
		old_mask |= FS_DN_RENAME;
	fsnotify(old_dir, old_mask, source, FSNOTIFY_EVENT_INODE, (const unsigned char *)old_name,
		 cookie);
	fsnotify(new_dir, new_mask, source, FSNOTIFY_EVENT_INODE, moved->d_name.name, cookie);
	fsnotify(source, FS_MOVE_SELF, source, FSNOTIFY_EVENT_INODE, nullptr, 0);
	audit_inode_child(new_dir, moved, AUDIT_TYPE_CHILD_CREATE);
}

struct dentry *debugfs_rename(struct dentry *old_dir, struct dentry *old_dentry,
			      struct dentry *new_dir, const char *new_name)
{
	struct dentry *dentry = nullptr, *trap;
	char *old_name;
	int error;

	trap = lock_rename(new_dir, old_dir);
	if (d_really_is_negative(old_dir) || d_really_is_negative(new_dir))
		goto exit;
	if (d_really_is_negative(old_dentry) || old_dentry == trap || d_mountpoint(old_dentry))
		goto exit;
	dentry = lookup_one_len(new_name, new_dir, (int)strlen(new_name));
	if (IS_ERR(dentry) || dentry == trap || d_really_is_positive(dentry))
		goto exit;

	old_name = kstrdup((const char *)old_dentry->d_name.name, GFP_KERNEL);
	if (!old_name)
		goto exit;
	error = simple_rename(d_inode(old_dir), old_dentry, d_inode(new_dir), dentry, 0);
	if (error) {
		kfree(old_name);
		goto exit;
	}
	d_move(old_dentry, dentry);
	notify_renamed(d_inode(old_dir), d_inode(new_dir), old_name, old_dentry);
	kfree(old_name);
	unlock_rename(new_dir, old_dir);
	dput(dentry);
	return old_dentry;

exit:
	if (!IS_ERR_OR_NULL(dentry))
		dput(dentry);
	unlock_rename(new_dir, old_dir);
	return nullptr;
}
EXPORT_SYMBOL_GPL(debugfs_rename);

/* ---------------------------------------------------------- start-up */

bool debugfs_initialized(void)
{
	return debugfs_registered;
}
EXPORT_SYMBOL_GPL(debugfs_initialized);

/* At the end of the core level: /sys/kernel itself is made at that
 * level. */
static int __init debugfs_init(void)
{
	int retval;

	retval = sysfs_create_mount_point(kernel_kobj, "debug");
	if (retval)
		return retval;

	retval = register_filesystem(&debug_fs_type);
	if (retval)
		sysfs_remove_mount_point(kernel_kobj, "debug");
	else
		debugfs_registered = true;
	return retval;
}
core_initcall_sync(debugfs_init);

KOVRA_END_DECLS
