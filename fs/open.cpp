/* Opening and closing: the open system calls build the open request,
 * take a descriptor first and install the file only once it is fully
 * open; do_dentry_open binds a file to an inode and its operations; close
 * flushes and drops the reference. */
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/fs.h>
#include <kovra/dnotify.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/namei.h>
#include <kovra/mount.h>
#include <kovra/module.h>
#include <kovra/security.h>
#include <kovra/fsnotify.h>
#include <kovra/pagemap.h>
#include <kovra/capability.h>
#include <kovra/tty.h>
#include <kovra/err.h>

/* What path-only files are given: no operation at all. */
static const struct file_operations empty_fops = {};

static inline bool special_file(umode_t mode)
{
	return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

static int do_dentry_open(struct file *f, struct inode *inode,
			  int (*open)(struct inode *, struct file *), const struct cred *cred)
{
	int error;

	f->f_mode = ((f->f_flags + 1) & O_ACCMODE) | (f->f_flags & FILE_MODE_NO_NOTIFY) |
		    FILE_MODE_LSEEK | FILE_MODE_PREAD | FILE_MODE_PWRITE;

	path_get(&f->f_path);
	f->f_inode = inode;
	f->f_mapping = inode->i_mapping;

	if (unlikely(f->f_flags & O_PATH)) {
		f->f_mode = FILE_MODE_PATH;
		f->f_op = &empty_fops;
		return 0;
	}

	if ((f->f_mode & FILE_MODE_WRITE) && !special_file(inode->i_mode)) {
		error = get_write_access(inode);
		if (unlikely(error))
			goto cleanup_file;
		error = __mnt_want_write(f->f_path.mnt);
		if (unlikely(error)) {
			put_write_access(inode);
			goto cleanup_file;
		}
		f->f_mode |= FILE_MODE_WRITER;
	}

	if (S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode))
		f->f_mode |= FILE_MODE_ATOMIC_POS;

	f->f_op = inode->i_fop;
	if (!f->f_op || !try_module_get(f->f_op->owner)) {
		WARN_ON(1);
		f->f_op = nullptr;
		error = -ENODEV;
		goto cleanup_all;
	}

	error = security_file_open(f, cred);
	if (error)
		goto cleanup_all;

	/* A lease set up meanwhile must be seen. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (inode->i_flctx) {
		error = __break_lease(inode, f->f_flags, FL_LEASE);
		if (error)
			goto cleanup_all;
	}

	if (!open)
		open = f->f_op->open;
	if (open) {
		error = open(inode, f);
		if (error)
			goto cleanup_all;
	}
	if ((f->f_mode & FILE_MODE_READ) && (f->f_op->read || f->f_op->read_iter))
		f->f_mode |= FILE_MODE_CAN_READ;
	if ((f->f_mode & FILE_MODE_WRITE) && (f->f_op->write || f->f_op->write_iter))
		f->f_mode |= FILE_MODE_CAN_WRITE;

	f->f_flags &= ~(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC);

	file_ra_state_init(&f->f_ra, f->f_mapping->host->i_mapping);
	return 0;

cleanup_all:
	if (f->f_op)
		module_put(f->f_op->owner);
	if (f->f_mode & FILE_MODE_WRITER) {
		put_write_access(inode);
		__mnt_drop_write(f->f_path.mnt);
	}
cleanup_file:
	path_put(&f->f_path);
	f->f_path.mnt = nullptr;
	f->f_path.dentry = nullptr;
	f->f_inode = nullptr;
	return error;
}

static void fsnotify_open(struct file *file)
{
	const struct path *path = &file->f_path;
	struct inode *inode = file_inode(file);
	u32 mask = FS_OPEN;

	if (S_ISDIR(inode->i_mode))
		mask |= FS_ISDIR;
	__fsnotify_parent(path, nullptr, mask);
	fsnotify(inode, mask, path, FSNOTIFY_EVENT_PATH, nullptr, 0);
}

KOVRA_BEGIN_DECLS

int finish_open(struct file *file, struct dentry *dentry,
		int (*open)(struct inode *, struct file *), int *opened)
{
	int error;

	BUG_ON(*opened & FILE_OPENED);
	file->f_path.dentry = dentry;
	error = do_dentry_open(file, d_inode(dentry), open, current_cred());
	if (!error)
		*opened |= FILE_OPENED;
	return error;
}

int finish_no_open(struct file *file, struct dentry *dentry)
{
	file->f_path.dentry = dentry;
	return 1;
}

int vfs_open(const struct path *path, struct file *file, const struct cred *cred)
{
	struct dentry *dentry = path->dentry;
	struct inode *inode = dentry->d_inode;

	/* A stacking file system opens its lower file. */
	if (d_op_flags(dentry) & DENTRY_OP_REAL) {
		dentry = dentry->d_op->d_real(dentry, nullptr, file->f_flags);
		if (IS_ERR(dentry))
			return (int)PTR_ERR(dentry);
		inode = dentry->d_inode;
	}
	file->f_path = *path;
	return do_dentry_open(file, inode, nullptr, cred);
}

int open_check_o_direct(struct file *f)
{
	/* A file system without direct I/O cannot honour O_DIRECT. */
	if (f->f_flags & O_DIRECT) {
		if (!f->f_mapping->a_ops || !f->f_mapping->a_ops->direct_IO)
			return -EINVAL;
	}
	return 0;
}

struct file *dentry_open(const struct path *path, int flags, const struct cred *cred)
{
	int error;
	struct file *f;

	BUG_ON(!path->mnt);

	f = get_empty_filp();
	if (!IS_ERR(f)) {
		f->f_flags = (unsigned)flags;
		error = vfs_open(path, f, cred);
		if (!error) {
			error = open_check_o_direct(f);
			if (error) {
				fput(f);
				f = (struct file *)ERR_PTR(error);
			}
		} else {
			put_filp(f);
			f = (struct file *)ERR_PTR(error);
		}
	}
	return f;
}

struct file *filp_clone_open(struct file *oldfile)
{
	struct file *file;
	int retval;

	file = get_empty_filp();
	if (IS_ERR(file))
		return file;

	file->f_flags = oldfile->f_flags;
	retval = vfs_open(&oldfile->f_path, file, oldfile->f_cred);
	if (retval) {
		put_filp(file);
		return (struct file *)ERR_PTR(retval);
	}
	return file;
}

int generic_file_open(struct inode *inode, struct file *filp)
{
	if (!(filp->f_flags & O_LARGEFILE) && i_size_read(inode) > 0x7fffffff)
		return -EOVERFLOW;
	return 0;
}

int nonseekable_open(struct inode *inode, struct file *filp)
{
	filp->f_mode &= ~(FILE_MODE_LSEEK | FILE_MODE_PREAD | FILE_MODE_PWRITE);
	return 0;
}

char *file_path(struct file *filp, char *buf, int buflen)
{
	return d_path(&filp->f_path, buf, buflen);
}

struct file *file_open_name(struct filename *name, int flags, umode_t mode)
{
	struct open_flags op;
	int err = build_open_flags(flags, mode, &op);

	return err ? (struct file *)ERR_PTR(err) : do_filp_open(AT_FDCWD, name, &op);
}

struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	struct filename *name = getname_kernel(filename);
	struct file *file = (struct file *)name;

	if (!IS_ERR(name)) {
		file = file_open_name(name, flags, mode);
		putname(name);
	}
	return file;
}

struct file *file_open_root(struct dentry *dentry, struct vfsmount *mnt, const char *filename,
			    int flags, umode_t mode)
{
	struct open_flags op;
	int err = build_open_flags(flags, mode, &op);

	if (err)
		return (struct file *)ERR_PTR(err);
	return do_file_open_root(dentry, mnt, filename, &op);
}

long do_sys_open(int dfd, const char __user *filename, int flags, umode_t mode)
{
	struct open_flags op;
	int fd = build_open_flags(flags, mode, &op);
	struct filename *tmp;

	if (fd)
		return fd;

	tmp = getname(filename);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);

	/* The number is taken first and shown only once the file is open. */
	fd = get_unused_fd_flags((unsigned)flags);
	if (fd >= 0) {
		struct file *f = do_filp_open(dfd, tmp, &op);

		if (IS_ERR(f)) {
			put_unused_fd((unsigned)fd);
			fd = (int)PTR_ERR(f);
		} else {
			fsnotify_open(f);
			fd_install((unsigned)fd, f);
		}
	}
	putname(tmp);
	return fd;
}

long SyS_open(const char __user *filename, int flags, umode_t mode)
{
	return do_sys_open(AT_FDCWD, filename, flags | O_LARGEFILE, mode);
}

long SyS_openat(int dfd, const char __user *filename, int flags, umode_t mode)
{
	return do_sys_open(dfd, filename, flags | O_LARGEFILE, mode);
}

long SyS_creat(const char __user *pathname, umode_t mode)
{
	return do_sys_open(AT_FDCWD, pathname, O_LARGEFILE | O_TRUNC | O_CREAT | O_WRONLY, mode);
}

long sys_vhangup(void)
{
	if (capable(CAP_SYS_TTY_CONFIG)) {
		tty_vhangup_self();
		return 0;
	}
	return -EPERM;
}

int filp_close(struct file *filp, void *id)
{
	int retval = 0;

	/* Closing a file nobody holds is a caller's bug: say where, leave
	 * the file alone. */
	if (!file_count(filp)) {
		pr_err("VFS: Close: file count is 0\n");
		WARN_ON(1);
		return 0;
	}

	if (filp->f_op->flush)
		retval = filp->f_op->flush(filp, id);

	if (!(filp->f_mode & FILE_MODE_PATH)) {
		dnotify_flush(filp, id);
		locks_remove_posix(filp, id);
	}
	fput(filp);
	return retval;
}

long SyS_close(unsigned int fd)
{
	int retval = __close_fd(current->files, fd);

	/* The descriptor is gone whatever flush said: a restart would find
	 * nothing to close. */
	if (unlikely(retval == -ERR_RESTART_SYSCALL || retval == -ERESTARTNOINTR ||
		     retval == -ERESTARTNOHAND || retval == -ERESTART_RESTARTBLOCK))
		retval = -EINTR;
	return retval;
}

KOVRA_END_DECLS
