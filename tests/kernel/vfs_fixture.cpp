/* The file-system self-tests' small in-memory file system. */
#include "vfs_fixture.h"
#include <kovra/fs_struct.h>
#include <kovra/sched.h>
#include <kovra/task_lock.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>

struct vfx_calls vfx_calls;

namespace {

struct dentry *vfx_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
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

const struct inode_operations vfx_dir_iops = { .lookup = vfx_lookup };
const struct inode_operations vfx_file_iops = {};

struct inode *vfx_inode(struct super_block *sb, umode_t mode)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode->i_mode = mode;
	if (S_ISDIR(mode)) {
		inode->i_op = &vfx_dir_iops;
		set_nlink(inode, 2);
	} else {
		inode->i_op = &vfx_file_iops;
		inode->i_fop = &vfx_fops;
	}
	return inode;
}

int vfx_fill_super(struct super_block *sb, void *data, int silent)
{
	struct inode *inode = vfx_inode(sb, S_IFDIR | 0755);

	if (!inode)
		return -ENOMEM;
	sb->s_time_gran = 1;
	sb->s_maxbytes = 0x7fffffffffffffffLL;
	sb->s_root = d_make_root(inode);
	return sb->s_root ? 0 : -ENOMEM;
}

struct dentry *vfx_mount_fn(struct file_system_type *type, int flags, const char *dev, void *data)
{
	return mount_nodev(type, flags, data, vfx_fill_super);
}

struct file_system_type vfx_fs = {
	.name = "vfxfs",
	.fs_flags = 0,
	.mount = vfx_mount_fn,
	.kill_sb = kill_anon_super,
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

void vfx_umount(struct vfx *fx)
{
	kern_unmount(fx->mnt);
	if (!--vfx_users)
		unregister_filesystem(&vfx_fs);
}

struct dentry *vfx_add(struct dentry *parent, const char *name, umode_t mode)
{
	struct inode *inode = vfx_inode(parent->d_sb, mode);
	struct dentry *dentry;

	if (!inode)
		return nullptr;
	dentry = d_alloc_name(parent, name);
	if (!dentry) {
		iput(inode);
		return nullptr;
	}
	d_add(dentry, inode);
	return dentry;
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
	task_lock(current);
	current->fs = fs;
	task_unlock(current);
}

void vfx_task_end(void)
{
	exit_fs(current);
}
