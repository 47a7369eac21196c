/* name_to_handle_at and open_by_handle_at: a path turned into a file
 * handle, and a handle turned back into an open file. */
#include <kovra/kernel.h>
#include <kovra/exportfs.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/fs_struct.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/capability.h>
#include <kovra/fsnotify.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/uaccess.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/fhandle.h>
#include <uapi/kovra/openflags.h>

KOVRA_BEGIN_DECLS

static long do_sys_name_to_handle(const struct path *path, struct file_handle __user *ufh,
				  int __user *mnt_id)
{
	struct file_handle f_handle;
	struct file_handle *handle;
	int handle_dwords, handle_bytes;
	long retval = 0;

	if (!path->dentry->d_sb->s_export_op || !path->dentry->d_sb->s_export_op->fh_to_dentry)
		return -EOPNOTSUPP;
	if (copy_from_user(&f_handle, ufh, sizeof(struct file_handle)))
		return -EFAULT;
	if (f_handle.handle_bytes > MAX_HANDLE_SZ)
		return -EINVAL;

	handle = (struct file_handle *)kmalloc(sizeof(struct file_handle) + f_handle.handle_bytes,
					       GFP_KERNEL);
	if (!handle)
		return -ENOMEM;

	handle_dwords = (int)(f_handle.handle_bytes >> 2);
	handle->handle_type = exportfs_encode_fh(path->dentry, (struct fid *)handle->f_handle,
						 &handle_dwords, 0);
	handle_bytes = handle_dwords * (int)sizeof(u32);
	handle->handle_bytes = (unsigned int)handle_bytes;
	if (handle->handle_type == FILEID_INVALID || handle->handle_type == -ENOSPC ||
	    (unsigned int)handle_bytes > f_handle.handle_bytes) {
		/* Only the header goes back: it says how much room is needed. */
		handle_bytes = 0;
		retval = -EOVERFLOW;
	}
	if (copy_to_user(mnt_id, &real_mount(path->mnt)->mnt_id, sizeof(*mnt_id)) ||
	    copy_to_user(ufh, handle, sizeof(struct file_handle) + (size_t)handle_bytes))
		retval = -EFAULT;
	kfree(handle);
	return retval;
}

long sys_name_to_handle_at(int dfd, const char __user *name, struct file_handle __user *handle,
			   int __user *mnt_id, int flag)
{
	struct path path;
	unsigned int lookup_flags;
	long err;

	if (flag & ~(AT_SYMLINK_FOLLOW | AT_EMPTY_NAME))
		return -EINVAL;
	lookup_flags = (flag & AT_SYMLINK_FOLLOW) ? LK_FOLLOW : 0;
	if (flag & AT_EMPTY_NAME)
		lookup_flags |= LK_EMPTY;
	err = user_path_at_empty(dfd, name, lookup_flags, &path, nullptr);
	if (!err) {
		err = do_sys_name_to_handle(&path, handle, mnt_id);
		path_put(&path);
	}
	return err;
}

static struct vfsmount *get_vfsmount_from_fd(int fd)
{
	struct vfsmount *mnt;

	if (fd == AT_FDCWD) {
		struct fs_struct *fs = current->fs;

		spin_lock(&fs->lock);
		mnt = mntget(fs->pwd.mnt);
		spin_unlock(&fs->lock);
	} else {
		struct fd f = fdget((unsigned int)fd);

		if (!f.file)
			return (struct vfsmount *)ERR_PTR(-EBADF);
		mnt = mntget(f.file->f_path.mnt);
		fdput(f);
	}
	return mnt;
}

/* Every dentry a handle leads to is good enough for an open. */
static int vfs_dentry_acceptable(void *context, struct dentry *dentry)
{
	return 1;
}

static int do_handle_to_path(int mountdirfd, struct file_handle *handle, struct path *path)
{
	int handle_dwords;

	path->mnt = get_vfsmount_from_fd(mountdirfd);
	if (IS_ERR(path->mnt))
		return (int)PTR_ERR(path->mnt);

	handle_dwords = (int)(handle->handle_bytes >> 2);
	path->dentry = exportfs_decode_fh(path->mnt, (struct fid *)handle->f_handle, handle_dwords,
					  handle->handle_type, vfs_dentry_acceptable, nullptr);
	if (IS_ERR(path->dentry)) {
		int retval = (int)PTR_ERR(path->dentry);

		mntput(path->mnt);
		return retval;
	}
	return 0;
}

static int handle_to_path(int mountdirfd, struct file_handle __user *ufh, struct path *path)
{
	struct file_handle f_handle;
	struct file_handle *handle;
	int retval;

	/* The handle bypasses every directory check on the way to the
	 * file: only a task that may read and search anything may use one. */
	if (!capable(CAP_DAC_READ_SEARCH))
		return -EPERM;
	if (copy_from_user(&f_handle, ufh, sizeof(struct file_handle)))
		return -EFAULT;
	if (f_handle.handle_bytes > MAX_HANDLE_SZ || f_handle.handle_bytes == 0)
		return -EINVAL;
	handle = (struct file_handle *)kmalloc(sizeof(struct file_handle) + f_handle.handle_bytes,
					       GFP_KERNEL);
	if (!handle)
		return -ENOMEM;
	*handle = f_handle;
	if (copy_from_user(handle->f_handle, ufh->f_handle, f_handle.handle_bytes)) {
		retval = -EFAULT;
		goto out;
	}
	retval = do_handle_to_path(mountdirfd, handle, path);
out:
	kfree(handle);
	return retval;
}

static void fsnotify_handle_open(struct file *file)
{
	struct inode *inode = file_inode(file);
	u32 mask = FS_OPEN;

	if (S_ISDIR(inode->i_mode))
		mask |= FS_ISDIR;
	__fsnotify_parent(&file->f_path, nullptr, mask);
	fsnotify(inode, mask, &file->f_path, FSNOTIFY_EVENT_PATH, nullptr, 0);
}

static long do_handle_open(int mountdirfd, struct file_handle __user *ufh, int open_flag)
{
	struct path path;
	struct file *file;
	long retval;
	int fd;

	retval = handle_to_path(mountdirfd, ufh, &path);
	if (retval)
		return retval;

	fd = get_unused_fd_flags((unsigned int)open_flag);
	if (fd < 0) {
		path_put(&path);
		return fd;
	}
	file = file_open_root(path.dentry, path.mnt, "", open_flag, 0);
	if (IS_ERR(file)) {
		put_unused_fd((unsigned int)fd);
		retval = PTR_ERR(file);
	} else {
		retval = fd;
		fsnotify_handle_open(file);
		fd_install((unsigned int)fd, file);
	}
	path_put(&path);
	return retval;
}

long sys_open_by_handle_at(int mountdirfd, struct file_handle __user *handle, int flags)
{
	return do_handle_open(mountdirfd, handle, flags | O_LARGEFILE);
}

/* A 32-bit program keeps the large-file flag its own. */
long compat_sys_open_by_handle_at(int mountdirfd, struct file_handle __user *handle, int flags)
{
	return do_handle_open(mountdirfd, handle, flags);
}

KOVRA_END_DECLS
