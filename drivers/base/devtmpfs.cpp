/* devtmpfs: one shared tmpfs instance holding a node for every device
 * with a number.
 *
 * Every change to it is made by the thread "kdevtmpfs", which lives in a
 * mount namespace of its own whose root is the instance: whatever user
 * space mounts elsewhere, the thread's relative paths always land in
 * devtmpfs.  Registration hands the thread a request on its own stack and
 * waits for it, so a node exists once device_add goes on and is gone once
 * device_del does.  The thread marks what it makes (nodes and the
 * directories above them) with the address of `thread` in the inode's
 * private pointer; it removes only what carries that mark, so a node or
 * directory that user space made or replaced stays. */
#include <kovra/device.h>
#include <kovra/attr_calls.h>
#include <kovra/completion.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/kthread.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/shmem_fs.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <asm/uaccess.h>
#include "base.h"

KOVRA_BEGIN_DECLS

static struct task_struct *thread;

static u32 mount_dev;

static DEFINE_SPINLOCK(req_lock);

/* One node to make (mode non-zero, with its file type) or to remove
 * (mode 0); it lives on the requester's stack until `done`. */
static struct req {
	struct req *next;
	struct completion done;
	int err;
	const char *name;
	umode_t mode;
	u32 uid;
	u32 gid;
	struct device *dev;
} *requests;

static DECLARE_COMPLETION(setup_done);

static int mount_param(char *str)
{
	mount_dev = (u32)simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("devtmpfs.mount=", mount_param);

/* Every mount of "devtmpfs" is the one instance. */
static struct dentry *dev_mount(struct file_system_type *fs_type, int flags, const char *dev_name,
				void *data)
{
	return mount_single(fs_type, flags, data, shmem_fill_super);
}

static struct file_system_type dev_fs_type = {
	.name = "devtmpfs",
	.mount = dev_mount,
	.kill_sb = kill_litter_super,
};

static bool is_blockdev(struct device *dev)
{
	return dev->class_ == &block_class;
}

/* Queues a request, wakes the thread and waits for its answer. */
static int devtmpfs_submit(struct req *req, struct device *dev)
{
	req->dev = dev;
	init_completion(&req->done);

	spin_lock(&req_lock);
	req->next = requests;
	requests = req;
	spin_unlock(&req_lock);

	wake_up_process(thread);
	wait_for_completion(&req->done);
	return req->err;
}

int devtmpfs_create_node(struct device *dev)
{
	const char *tmp = nullptr;
	struct req req;
	int err;

	if (!thread)
		return 0;

	req.mode = 0;
	req.uid = 0;
	req.gid = 0;
	req.name = device_get_devnode(dev, &req.mode, &req.uid, &req.gid, &tmp);
	if (!req.name)
		return -ENOMEM;

	if (req.mode == 0)
		req.mode = 0600;
	req.mode |= is_blockdev(dev) ? S_IFBLK : S_IFCHR;

	err = devtmpfs_submit(&req, dev);
	kfree(tmp);
	return err;
}

int devtmpfs_delete_node(struct device *dev)
{
	const char *tmp = nullptr;
	struct req req;
	int err;

	if (!thread)
		return 0;

	req.name = device_get_devnode(dev, nullptr, nullptr, nullptr, &tmp);
	if (!req.name)
		return -ENOMEM;

	req.mode = 0;
	err = devtmpfs_submit(&req, dev);
	kfree(tmp);
	return err;
}

/* The paths below are relative to the thread's root: the instance. */

static int dev_mkdir(const char *name, umode_t mode)
{
	struct dentry *dentry;
	struct path path;
	int err;

	dentry = kern_path_create(AT_FDCWD, name, &path, LK_DIRECTORY);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);

	err = vfs_mkdir(d_inode(path.dentry), dentry, mode);
	if (!err)
		d_inode(dentry)->i_private = &thread;
	done_path_create(&path, dentry);
	return err;
}

/* Makes each missing directory above a node, left to right. */
static int create_path(const char *nodepath)
{
	char *path, *s;
	int err = 0;

	path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return -ENOMEM;

	for (s = path; (s = strchr(s, '/')); s++) {
		*s = '\0';
		err = dev_mkdir(path, 0755);
		if (err && err != -EEXIST)
			break;
		*s = '/';
	}
	kfree(path);
	return err;
}

static int handle_create(const char *nodename, umode_t mode, u32 uid, u32 gid, struct device *dev)
{
	struct dentry *dentry;
	struct path path;
	int err;

	dentry = kern_path_create(AT_FDCWD, nodename, &path, 0);
	if (dentry == ERR_PTR(-ENOENT)) {
		create_path(nodename);
		dentry = kern_path_create(AT_FDCWD, nodename, &path, 0);
	}
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);

	err = vfs_mknod(d_inode(path.dentry), dentry, mode, dev->devt);
	if (!err) {
		struct iattr newattrs = {};

		/* Exactly what the device model asked: no creation mask. */
		newattrs.ia_mode = mode;
		newattrs.ia_uid = make_kuid(&init_user_ns, uid);
		newattrs.ia_gid = make_kgid(&init_user_ns, gid);
		newattrs.ia_valid = IA_MODE | IA_UID | IA_GID;
		inode_lock(d_inode(dentry));
		notify_change(dentry, &newattrs, nullptr);
		inode_unlock(d_inode(dentry));

		d_inode(dentry)->i_private = &thread;
	}
	done_path_create(&path, dentry);
	return err;
}

/* Hands d_inode(parent.dentry).i_rwsem over to or from its caller: not checked. */
static int dev_rmdir(const char *name)
	__no_thread_safety_analysis
{
	struct path parent;
	struct dentry *dentry;
	int err;

	dentry = kern_path_locked(name, &parent);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	if (d_really_is_positive(dentry)) {
		if (d_inode(dentry)->i_private == &thread)
			err = vfs_rmdir(d_inode(parent.dentry), dentry);
		else
			err = -EPERM;
	} else {
		err = -ENOENT;
	}
	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);
	return err;
}

/* Removes the directories above a node, deepest first, until one is
 * not empty or not ours. */
static int delete_path(const char *nodepath)
{
	char *path, *base;
	int err = 0;

	path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return -ENOMEM;

	while ((base = strrchr(path, '/'))) {
		*base = '\0';
		err = dev_rmdir(path);
		if (err)
			break;
	}
	kfree(path);
	return err;
}

/* A node this thread made for this very device: marked, of the device's
 * kind, with its number. */
static bool dev_mynode(struct device *dev, struct inode *inode, struct kstat *stat)
{
	if (inode->i_private != &thread)
		return false;
	if (is_blockdev(dev) ? !S_ISBLK(stat->mode) : !S_ISCHR(stat->mode))
		return false;
	return stat->rdev == dev->devt;
}

/* Hands d_inode(parent.dentry).i_rwsem over to or from its caller: not checked. */
static int handle_remove(const char *nodename, struct device *dev)
	__no_thread_safety_analysis
{
	struct path parent;
	struct dentry *dentry;
	bool deleted = false;
	int err;

	dentry = kern_path_locked(nodename, &parent);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);

	if (d_really_is_positive(dentry)) {
		struct kstat stat;
		struct path p = { .mnt = parent.mnt, .dentry = dentry };

		err = vfs_getattr(&p, &stat);
		if (!err && dev_mynode(dev, d_inode(dentry), &stat)) {
			struct iattr newattrs = {};

			/* Hard links to the node keep no access to the device. */
			newattrs.ia_uid = GLOBAL_ROOT_UID;
			newattrs.ia_gid = GLOBAL_ROOT_GID;
			newattrs.ia_mode = (umode_t)(stat.mode & 0177000);
			newattrs.ia_valid = IA_UID | IA_GID | IA_MODE;
			inode_lock(d_inode(dentry));
			notify_change(dentry, &newattrs, nullptr);
			inode_unlock(d_inode(dentry));
			err = vfs_unlink(d_inode(parent.dentry), dentry, nullptr);
			if (!err || err == -ENOENT)
				deleted = true;
		}
	} else {
		err = -ENOENT;
	}
	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);

	if (deleted && strchr(nodename, '/'))
		delete_path(nodename);
	return err;
}

static int handle(const char *name, umode_t mode, u32 uid, u32 gid, struct device *dev)
{
	if (mode)
		return handle_create(name, mode, uid, gid, dev);
	return handle_remove(name, dev);
}

/* Private namespace, the instance over its root, and the root moved onto
 * the instance: 0 or the first error.  Runs under KERNEL_DS, so the
 * system calls take its kernel strings as their user ones. */
static int devtmpfs_setup(void)
{
	char options[] = "mode=0755";
	int err;

	err = (int)sys_unshare(CLONE_NEWNS);
	if (err)
		return err;
	err = (int)sys_mount((__force char __user *)"devtmpfs", (__force char __user *)"/",
			     (__force char __user *)"devtmpfs", MSF_SILENT,
			     (__force void __user *)options);
	if (err)
		return err;
	/* ".." of the root follows the mount on top of it: the instance. */
	sys_chdir((__force const char __user *)"/..");
	sys_chroot((__force const char __user *)".");
	return 0;
}

static int devtmpfsd(void *p)
{
	int *result = (int *)p;
	int err;

	/* Every path this thread names is a kernel string. */
	set_fs(KERNEL_DS);
	err = devtmpfs_setup();
	/* The starter's result slot is gone once it has been told. */
	*result = err;
	complete(&setup_done);
	if (err)
		return err;

	for (;;) {
		spin_lock(&req_lock);
		while (requests) {
			struct req *req = requests;

			requests = nullptr;
			spin_unlock(&req_lock);
			while (req) {
				struct req *next = req->next;

				req->err = handle(req->name, req->mode, req->uid, req->gid, req->dev);
				complete(&req->done);
				req = next;
			}
			spin_lock(&req_lock);
		}
		__set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock(&req_lock);
		schedule();
	}
	return 0;
}

int devtmpfs_init(void)
{
	struct task_struct *task;
	int err;

	err = register_filesystem(&dev_fs_type);
	if (err) {
		printk(KERN_ERR "devtmpfs: unable to register devtmpfs type %i\n", err);
		return err;
	}

	task = kthread_run(devtmpfsd, &err, "kdevtmpfs");
	if (IS_ERR(task))
		err = (int)PTR_ERR(task);
	else
		wait_for_completion(&setup_done);

	if (err) {
		printk(KERN_ERR "devtmpfs: unable to create devtmpfs %i\n", err);
		unregister_filesystem(&dev_fs_type);
		return err;
	}
	thread = task;
	printk(KERN_INFO "devtmpfs: initialized\n");
	return 0;
}

int devtmpfs_mount(const char *mntdir)
{
	mm_segment_t fs;
	int err;

	if (!mount_dev || !thread)
		return 0;

	fs = get_fs();
	set_fs(KERNEL_DS);
	err = (int)sys_mount((__force char __user *)"devtmpfs", (__force char __user *)mntdir,
			     (__force char __user *)"devtmpfs", MSF_SILENT, nullptr);
	set_fs(fs);
	if (err)
		printk(KERN_INFO "devtmpfs: error mounting %i\n", err);
	else
		printk(KERN_INFO "devtmpfs: mounted\n");
	return err;
}

KOVRA_END_DECLS
