/* The file-system self-tests' small in-memory file system. */
#include "vfs_fixture.h"
#include <kovra/kselftest.h>
#include <kovra/fs_struct.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/sched.h>
#include <kovra/task_lock.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/namei.h>
#include <kovra/mount.h>
#include <kovra/ramfs.h>
#include <asm/uaccess.h>

struct vfx_calls vfx_calls;

namespace {

/* What s_fs_info of a pinned instance points at. */
char vfx_pinned_mark;

bool vfx_pinned(struct super_block *sb)
{
	return sb->s_fs_info == &vfx_pinned_mark;
}

struct dentry *vfx_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	vfx_calls.lookups++;
	d_add(dentry, nullptr);
	return nullptr;
}

int vfx_open(struct inode *inode, struct file *file)
{
	vfx_calls.open++;
	return vfx_calls.open_result;
}

int vfx_release(struct inode *inode, struct file *file)
{
	vfx_calls.release++;
	return 0;
}

int vfx_flush(struct file *file, void *id)
{
	vfx_calls.flush++;
	return vfx_calls.flush_result;
}

ssize_t vfx_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	vfx_calls.read++;
	return 0;
}

ssize_t vfx_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos)
{
	vfx_calls.write++;
	return (ssize_t)size;
}

extern const struct inode_operations vfx_dir_iops;
const struct inode_operations vfx_file_iops = {};

/* The walk reads i_link itself; other callers ask the method. */
const char *vfx_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	return inode->i_link;
}

const struct inode_operations vfx_link_iops = {
	.lookup = nullptr,
	.get_link = vfx_get_link,
	.permission = nullptr,
	.get_acl = nullptr,
	.readlink = generic_readlink,
};

/* Directories open, and do nothing else. */
const struct file_operations vfx_dir_fops = {};

struct inode *vfx_inode(struct super_block *sb, umode_t mode)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode->i_mode = mode;
	if (S_ISDIR(mode)) {
		inode->i_op = &vfx_dir_iops;
		inode->i_fop = &vfx_dir_fops;
		set_nlink(inode, 2);
	} else if (S_ISLNK(mode)) {
		inode->i_op = &vfx_link_iops;
	} else {
		inode->i_op = &vfx_file_iops;
		inode->i_fop = &vfx_fops;
	}
	return inode;
}

/* The directory methods of a memory file system. */
void vfx_made(struct inode *dir, struct dentry *dentry, struct inode *inode)
{
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	d_instantiate(dentry, inode);
	if (vfx_pinned(dir->i_sb))
		dget(dentry);
	dir->i_mtime = dir->i_ctime = current_time(dir);
}

int vfx_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, u32 dev)
{
	struct inode *inode = vfx_inode(dir->i_sb, mode);

	if (!inode)
		return -ENOSPC;
	if (!S_ISDIR(mode) && !S_ISREG(mode) && !S_ISLNK(mode))
		init_special_inode(inode, mode, dev);
	vfx_made(dir, dentry, inode);
	return 0;
}

int vfx_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	return vfx_mknod(dir, dentry, mode | S_IFREG, 0);
}

int vfx_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int ret = vfx_mknod(dir, dentry, mode | S_IFDIR, 0);

	if (!ret)
		inc_nlink(dir);
	return ret;
}

int vfx_symlink(struct inode *dir, struct dentry *dentry, const char *body)
{
	struct inode *inode = vfx_inode(dir->i_sb, S_IFLNK | 0777);
	char *copy = (char *)kmalloc(strlen(body) + 1, GFP_KERNEL);

	if (!inode || !copy) {
		if (inode)
			iput(inode);
		kfree(copy);
		return -ENOSPC;
	}
	strcpy(copy, body);
	inode->i_link = copy;
	inode->i_private = copy;	/* freed with the inode */
	vfx_made(dir, dentry, inode);
	return 0;
}

int vfx_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = old_dentry->d_inode;

	inode->i_ctime = current_time(inode);
	inc_nlink(inode);
	ihold(inode);
	d_instantiate(dentry, inode);
	if (vfx_pinned(dir->i_sb))
		dget(dentry);
	return 0;
}

bool vfx_empty(struct dentry *dentry)
{
	struct dentry *child;
	bool ret = true;

	spin_lock(&dentry->d_lock);
	list_for_each_entry(child, &dentry->d_subdirs, d_child) {
		d_child_lock_held(dentry, child);
		if (child->d_inode && !d_unhashed(child)) {
			ret = false;
			break;
		}
	}
	spin_unlock(&dentry->d_lock);
	return ret;
}

int vfx_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;

	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	drop_nlink(inode);
	if (vfx_pinned(dir->i_sb))
		dput(dentry);
	return 0;
}

int vfx_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!vfx_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(dentry->d_inode);
	vfx_unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

int vfx_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
	       struct dentry *new_dentry, unsigned int flags)
{
	bool is_dir = d_is_dir(old_dentry);

	vfx_calls.renames++;
	if (flags & RN_EXCHANGE) {
		/* Two directories or two files: no count changes. */
		if (old_dir != new_dir && is_dir != d_is_dir(new_dentry)) {
			if (is_dir) {
				drop_nlink(old_dir);
				inc_nlink(new_dir);
			} else {
				drop_nlink(new_dir);
				inc_nlink(old_dir);
			}
		}
		return 0;
	}
	if (new_dentry->d_inode) {
		if (is_dir && !vfx_empty(new_dentry))
			return -ENOTEMPTY;
		if (is_dir) {
			drop_nlink(new_dentry->d_inode);
			drop_nlink(new_dir);
		}
		vfx_unlink(new_dir, new_dentry);
	}
	if (is_dir) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dentry->d_inode->i_ctime = current_time(old_dir);
	return 0;
}

const struct inode_operations vfx_dir_iops = {
	.lookup = vfx_lookup,
	.get_link = nullptr,
	.permission = nullptr,
	.get_acl = nullptr,
	.readlink = nullptr,
	.create = vfx_create,
	.link = vfx_link,
	.unlink = vfx_unlink,
	.symlink = vfx_symlink,
	.mkdir = vfx_mkdir,
	.rmdir = vfx_rmdir,
	.mknod = vfx_mknod,
	.rename = vfx_rename,
};

void vfx_evict(struct inode *inode)
{
	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
	kfree(inode->i_private);
}

const struct super_operations vfx_sops = {
	.alloc_inode = nullptr,
	.destroy_inode = nullptr,
	.dirty_inode = nullptr,
	.write_inode = nullptr,
	.drop_inode = nullptr,
	.evict_inode = vfx_evict,
};

int vfx_revalidate(struct dentry *dentry, unsigned int flags)
{
	vfx_calls.revalidates++;
	if (flags & LK_RCU) {
		vfx_calls.rcu_revalidates++;
		return -ECHILD;
	}
	return 1;
}

const struct dentry_operations vfx_reval_dops = { .d_revalidate = vfx_revalidate };

int vfx_fill_super(struct super_block *sb, void *data, int silent)
{
	struct inode *inode = vfx_inode(sb, S_IFDIR | 0755);

	if (!inode)
		return -ENOMEM;
	sb->s_op = &vfx_sops;
	sb->s_time_gran = 1;
	sb->s_maxbytes = 0x7fffffffffffffffLL;
	sb->s_root = d_make_root(inode);
	return sb->s_root ? 0 : -ENOMEM;
}

struct dentry *vfx_mount_fn(struct file_system_type *type, int flags, const char *dev, void *data)
{
	return mount_nodev(type, flags, data, vfx_fill_super);
}

void vfx_kill_sb(struct super_block *sb)
	__releases(sb->s_umount)
{
	if (vfx_pinned(sb))
		kill_litter_super(sb);
	else
		kill_anon_super(sb);
}

struct file_system_type vfx_fs = {
	.name = "vfxfs",
	.fs_flags = 0,
	.mount = vfx_mount_fn,
	.kill_sb = vfx_kill_sb,
};

int vfx_users;

} // namespace

const struct file_operations vfx_fops = {
	.read = vfx_read,
	.write = vfx_write,
	.open = vfx_open,
	.flush = vfx_flush,
	.release = vfx_release,
};

bool vfx_mount(struct vfx *fx)
{
	if (!vfx_users && register_filesystem(&vfx_fs))
		return false;
	fx->mnt = vfs_kern_mount(&vfx_fs, MSF_KERNMOUNT, "vfxfs", nullptr);
	if (IS_ERR(fx->mnt)) {
		if (!vfx_users)
			unregister_filesystem(&vfx_fs);
		return false;
	}
	vfx_users++;
	real_mount(fx->mnt)->mnt_ns = MNT_NS_INTERNAL;
	fx->root = { fx->mnt, fx->mnt->mnt_root };
	memset(&vfx_calls, 0, sizeof(vfx_calls));
	return true;
}

bool vfx_mount_pinned(struct vfx *fx)
{
	if (!vfx_mount(fx))
		return false;
	fx->mnt->mnt_sb->s_fs_info = &vfx_pinned_mark;
	return true;
}

void vfx_umount(struct vfx *fx)
{
	/* Files released later would count against the next instance. */
	flush_delayed_fput();
	kern_unmount(fx->mnt);
	if (!--vfx_users)
		unregister_filesystem(&vfx_fs);
}

struct dentry *vfx_add(struct dentry *parent, const char *name, umode_t mode, const char *body)
{
	struct inode *inode = vfx_inode(parent->d_sb, mode);
	struct dentry *dentry;

	if (!inode)
		return nullptr;
	if (S_ISLNK(mode))
		inode->i_link = (char *)body;
	dentry = d_alloc_name(parent, name);
	if (!dentry) {
		iput(inode);
		return nullptr;
	}
	d_add(dentry, inode);
	return dentry;
}

void vfx_set_revalidate(struct dentry *dentry)
{
	/* Operations are set before an entry is hashed; this one is hashed
	 * already, so the flag goes in under its lock. */
	spin_lock(&dentry->d_lock);
	dentry->d_op = &vfx_reval_dops;
	dentry->d_flags |= DENTRY_OP_REVALIDATE;
	spin_unlock(&dentry->d_lock);
}

struct dentry *vfx_find(struct dentry *parent, const char *name)
{
	struct qstr q = QSTR_INIT(name, (u32)strlen(name));
	struct dentry *d = d_hash_and_lookup(parent, &q);

	return IS_ERR(d) ? nullptr : d;
}

void vfx_task_begin(const struct path *path)
{
	struct fs_struct *fs = copy_fs_struct(&init_fs);

	if (fs) {
		set_fs_root(fs, path);
		set_fs_pwd(fs, path);
	}
	int err;
	struct files_struct *files = dup_fd(&init_files, &err);

	task_lock(current);
	current->fs = fs;
	current->files = files;
	task_unlock(current);
}

void vfx_task_end(void)
{
	exit_files(current);
	exit_fs(current);
}

bool vfx_env_enter(struct vfx_env *e)
{
	if (!vfx_mount_pinned(&e->fx))
		return false;
	e->m = e->fx.mnt;
	e->root = e->m->mnt_root;
	vfx_task_begin(&e->fx.root);
	e->old_fs = get_fs();
	set_fs(KERNEL_DS);
	return true;
}

void vfx_env_leave(struct vfx_env *e)
{
	set_fs(e->old_fs);
	vfx_task_end();
	vfx_umount(&e->fx);
}

struct file *vfx_open_file(const char *name, int flags, long *err)
{
	long fd = SyS_open(kt_user(name), flags, 0);

	*err = fd < 0 ? fd : 0;
	if (fd < 0)
		return nullptr;
	struct file *f = fget((unsigned int)fd);
	SyS_close((unsigned int)fd);
	return f;
}

bool vfx_ramfs_enter(struct vfx_ramfs *e)
{
	char opts[1] = "";
	struct path root;

	e->mnt = kern_mount_data(&ramfs_fs_type, opts);
	if (IS_ERR(e->mnt))
		return false;
	root.mnt = e->mnt;
	root.dentry = e->mnt->mnt_root;
	vfx_task_begin(&root);
	e->old_fs = get_fs();
	set_fs(KERNEL_DS);
	return true;
}

void vfx_ramfs_leave(struct vfx_ramfs *e)
{
	set_fs(e->old_fs);
	vfx_task_end();
	flush_delayed_fput();
	kern_unmount(e->mnt);
}

unsigned int vfx_dentry_flags(struct dentry *dentry)
{
	unsigned int flags;

	spin_lock(&dentry->d_lock);
	flags = dentry->d_flags;
	spin_unlock(&dentry->d_lock);
	return flags;
}

unsigned long vfx_inode_state(struct inode *inode)
{
	unsigned long state;

	spin_lock(&inode->i_lock);
	state = inode->i_state;
	spin_unlock(&inode->i_lock);
	return state;
}

void vfx_inode_set_state(struct inode *inode, unsigned long bits)
{
	spin_lock(&inode->i_lock);
	inode->i_state |= bits;
	spin_unlock(&inode->i_lock);
}
