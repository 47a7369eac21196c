/* Host stand-ins for the /proc entry tests: the /proc root, and inodes and
 * rundown that only record what the entry code asked of them. */
#include "proc_env.h"
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/libfs.h>
#include <kovra/stat.h>
#include <kovra/spinlock.h>
#include <stdio.h>
#include <stdlib.h>

proc_host_env proc_host;

namespace kovra {

static const struct inode_operations host_root_iops = {};
static const struct file_operations host_root_fops = {};

struct proc_dir_entry proc_root = {
	.low_ino = PROC_ROOT_INO,
	.mode = S_IFDIR | 0555,
	.nlink = 2,
	.uid = {},
	.gid = {},
	.size = 0,
	.proc_iops = &host_root_iops,
	.proc_fops = &host_root_fops,
	.parent = &proc_root,
	.subdir = RB_ROOT,
	.subdir_node = {},
	.data = nullptr,
	.count = { 1 },
	.in_use = { 0 },
	.pde_unload_completion = nullptr,
	.pde_openers = LIST_HEAD_INIT(proc_root.pde_openers),
	.pde_unload_lock = {},
	.namelen = 5,
	.name = "/proc",
};

const struct inode_operations proc_link_inode_operations = {};
const struct dentry_operations simple_dentry_operations = {};

void proc_entry_rundown(struct proc_dir_entry *de)
{
	proc_host.rundown_order.push_back(de->name);
}

struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de)
{
	pde_put(de);
	return nullptr;
}

int setattr_prepare(struct dentry *dentry, struct iattr *attr) { return 0; }
void setattr_copy(struct inode *inode, const struct iattr *attr) {}
void __mark_inode_dirty(struct inode *inode, int flags) {}
void set_nlink(struct inode *inode, unsigned int nlink) { inode->__i_nlink = nlink; }
void generic_fillattr(struct inode *inode, struct kstat *stat) {}
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op) {}
void d_add(struct dentry *entry, struct inode *inode) {}
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence) { return offset; }
ssize_t generic_read_dir(struct file *filp, char __user *buf, size_t siz, loff_t *ppos)
{
	return -EISDIR;
}

/* The tests run on one thread: the tree lock never waits. */
void queued_read_lock_slowpath(struct qrwlock *lock, u32 cnts)
{
	fprintf(stderr, "proc_subdir_lock would wait on one thread\n");
	abort();
}

void queued_write_lock_slowpath(struct qrwlock *lock)
{
	fprintf(stderr, "proc_subdir_lock would wait on one thread\n");
	abort();
}

} // namespace kovra
