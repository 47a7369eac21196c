/* Virtual file system core: the parts that are not built yet.
 *
 * The name hash of path walks: not built yet.  Names hash with a simple
 * multiplicative hash salted with the directory, consistently for every
 * caller, so that the caches find what they hold.
 *
 * Character devices: not built yet.  No character device exists to set up
 * or detach; a character device node opens as a device that is not there,
 * so no open file ever holds one.
 *
 * Attribute changes: not built yet.  notify_change applies only what a
 * write's privilege stripping asks: the set-id bits go, the change time is
 * now, so that no written file keeps a set-id bit.
 *
 * POSIX access-control lists: not built yet.  No file system stores one,
 * so every inode reads as having none and no ACL object ever exists.
 *
 * Mount propagation and mount namespaces: not built yet.  No mount is ever
 * shared or a slave, so making one private only unlinks it from lists that
 * are empty; no task has a mount namespace and no namespace file exists.
 *
 * Automounts: not built yet.  No mount can be added to a namespace (no
 * task has one), so a new automounted tree is released at once and the
 * walk reports the failure.
 *
 * The mount option text: not built yet.  No /proc/mounts shows it, so it
 * is not kept and shows as nothing.
 *
 * Attribute changes by file systems: not built yet.  Every change a file
 * system is asked to check is refused, so none is half applied.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/err.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/pnode.h>
#include <kovra/stringhash.h>
#include <kovra/string.h>
#include <kovra/posix_acl.h>
#include <asm/setup_arch.h>
#include <kovra/file.h>

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

/* The old 16-bit device number: major in the high byte. */
unsigned long old_decode_dev(u16 val)
{
	return ((unsigned long)((val >> 8) & 255) << 20) | (val & 255);
}


void chrdev_init(void) {}

void cd_forget(struct inode *inode) {}

void cdev_put(struct cdev *p) {}

static int no_device_open(struct inode *inode, struct file *file)
{
	return -ENXIO;
}

const struct file_operations def_chr_fops = { .open = no_device_open };

int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	umode_t mode = inode->i_mode;

	if (attr->ia_valid & IA_KILL_SUID)
		mode &= ~S_ISUID;
	if ((attr->ia_valid & IA_KILL_SGID) && (mode & S_IXGRP))
		mode &= ~S_ISGID;
	inode->i_mode = mode;
	inode->i_ctime = current_time(inode);
	return 0;
}

void change_mnt_propagation(struct mount *mnt, int type)
{
	list_del_init(&mnt->mnt_share);
	list_del_init(&mnt->mnt_slave);
	mnt->mnt_master = nullptr;
	mnt->mnt.mnt_flags &= ~MNTF_SHARED;
}

void propagate_mount_unlock(struct mount *mnt) {}

int propagate_umount(struct list_head *list)
{
	return 0;
}

struct mnt_namespace *current_mnt_ns(void)
{
	return nullptr;
}

bool is_mnt_ns_file(struct dentry *dentry)
{
	return false;
}

struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type)
{
	return nullptr;
}

struct posix_acl *get_acl(struct inode *inode, int type)
{
	return nullptr;
}

void posix_acl_release(struct posix_acl *acl) {}

int posix_acl_permission(struct inode *inode, const struct posix_acl *acl, int mask)
{
	return -EACCES;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int finish_automount(struct vfsmount *m, struct path *path)
{
	mntput(m);
	mntput(m);
	return -EINVAL;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void save_mount_options(struct super_block *sb, char *options) {}

int generic_show_options(struct seq_file *m, struct dentry *root)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int setattr_prepare(struct dentry *dentry, struct iattr *attr)
{
	return -EPERM;
}

void setattr_copy(struct inode *inode, const struct iattr *attr) {}

KOVRA_END_DECLS
