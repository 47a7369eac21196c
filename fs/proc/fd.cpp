/* /proc/N/fd and /proc/N/fdinfo: one link and one small text file per
 * open descriptor, named by its number.  The entries are made on demand
 * and checked against the live descriptor table at every walk, so a
 * number reused for another file shows that file's mode. */
#include "internal.h"

#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/rcupdate.h>
#include <kovra/readdir.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/security.h>
#include <kovra/seq_file.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/stat.h>

/* The close-on-exec bit as fdinfo shows it among the open flags. */
#define FDINFO_O_CLOEXEC 02000000
#define FD_NAMEBUF 13

KOVRA_BEGIN_DECLS

/* The file mode of descriptor fd of task, or false when it is not open. */
static bool task_fd_mode(struct task_struct *task, unsigned int fd, fmode_t *mode)
{
	struct files_struct *files = get_files_struct(task);
	struct file *file;
	bool open = false;

	if (!files)
		return false;
	rcu_read_lock();
	file = __fcheck_files(files, fd);
	if (file) {
		*mode = file->f_mode;
		open = true;
	}
	rcu_read_unlock();
	put_files_struct(files);
	return open;
}

static int tid_fd_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct inode *inode;
	struct task_struct *task;
	fmode_t f_mode;

	if (flags & LK_RCU)
		return -ECHILD;
	inode = d_inode(dentry);
	task = get_proc_task(inode);
	if (!task)
		return 0;
	if (!task_fd_mode(task, PROC_I(inode)->fd, &f_mode)) {
		put_task_struct(task);
		return 0;
	}
	proc_task_owner(task, inode);
	if (S_ISLNK(inode->i_mode)) {
		umode_t mode = S_IFLNK;

		if (f_mode & FILE_MODE_READ)
			mode |= 0500;
		if (f_mode & FILE_MODE_WRITE)
			mode |= 0300;
		inode->i_mode = mode;
	}
	security_task_to_inode(task, inode);
	put_task_struct(task);
	return 1;
}

static const struct dentry_operations tid_fd_dentry_operations = {
	.d_revalidate = tid_fd_revalidate,
	.d_delete = pid_delete_dentry,
};

static int proc_fd_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	struct files_struct *files = nullptr;
	struct file *file;
	int ret = -ENOENT;

	if (task) {
		files = get_files_struct(task);
		put_task_struct(task);
	}
	if (!files)
		return -ENOENT;
	spin_lock(&files->file_lock);
	file = __fcheck_files(files, PROC_I(d_inode(dentry))->fd);
	if (file) {
		*path = file->f_path;
		path_get(path);
		ret = 0;
	}
	spin_unlock(&files->file_lock);
	put_files_struct(files);
	return ret;
}

static int seq_fdinfo_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_;
	struct task_struct *task = get_proc_task(inode);
	struct files_struct *files = nullptr;
	struct file *file = nullptr;
	unsigned int fd = PROC_I(inode)->fd;
	unsigned int f_flags = 0;

	if (!task)
		return -ENOENT;
	files = get_files_struct(task);
	put_task_struct(task);
	if (!files)
		return -ENOENT;
	spin_lock(&files->file_lock);
	file = __fcheck_files(files, fd);
	if (file) {
		struct fdtable *fdt = files->fdt;

		f_flags = file->f_flags;
		if (test_bit(fd, fdt->close_on_exec))
			f_flags |= FDINFO_O_CLOEXEC;
		get_file(file);
	}
	spin_unlock(&files->file_lock);
	if (!file) {
		put_files_struct(files);
		return -ENOENT;
	}

	seq_printf(m, "pos:\t%lli\nflags:\t0%o\nmnt_id:\t%i\n", (long long)file->f_pos, f_flags,
		   real_mount(file->f_path.mnt)->mnt_id);
	show_fd_locks(m, file, files);
	if (!seq_has_overflowed(m) && file->f_op->show_fdinfo)
		file->f_op->show_fdinfo(m, file);
	fput(file);
	put_files_struct(files);
	return 0;
}

static int seq_fdinfo_open(struct inode *inode, struct file *file)
{
	return single_open(file, seq_fdinfo_show, inode);
}

static const struct file_operations proc_fdinfo_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = seq_fdinfo_open,
	.release = single_release,
};

/* The entry's inode with the descriptor number; attached and checked
 * against the table once, which refuses a number that is not open. */
static int proc_fd_attach(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			  unsigned int fd, umode_t mode,
			  int (*get_link)(struct dentry *dentry, struct path *path))
{
	struct inode *inode = proc_pid_make_inode(dir->i_sb, task);
	struct proc_inode *ei;

	if (!inode)
		return -ENOENT;
	ei = PROC_I(inode);
	ei->fd = fd;
	inode->i_mode = mode;
	if (get_link) {
		inode->i_op = &proc_pid_link_inode_operations;
		inode->i_size = 64;
		ei->op.proc_get_link = get_link;
	} else {
		inode->i_fop = &proc_fdinfo_file_operations;
	}
	d_set_d_op(dentry, &tid_fd_dentry_operations);
	d_add(dentry, inode);
	if (tid_fd_revalidate(dentry, 0))
		return 0;
	return -ENOENT;
}

static int proc_fd_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			       const void *ptr)
{
	return proc_fd_attach(dir, dentry, task, (unsigned int)(unsigned long)ptr, S_IFLNK,
			      proc_fd_link);
}

static int proc_fdinfo_instantiate(struct inode *dir, struct dentry *dentry,
				   struct task_struct *task, const void *ptr)
{
	return proc_fd_attach(dir, dentry, task, (unsigned int)(unsigned long)ptr,
			      S_IFREG | 0400, nullptr);
}

static struct dentry *proc_lookupfd_common(struct inode *dir, struct dentry *dentry,
					   instantiate_t instantiate)
{
	struct task_struct *task = get_proc_task(dir);
	unsigned int fd = name_to_int(&dentry->d_name);
	int result = -ENOENT;

	if (!task)
		return (struct dentry *)ERR_PTR(-ENOENT);
	if (fd != ~0U)
		result = instantiate(dir, dentry, task, (const void *)(unsigned long)fd);
	put_task_struct(task);
	return (struct dentry *)ERR_PTR(result);
}

static int proc_readfd_common(struct file *file, struct dir_context *ctx,
			      instantiate_t instantiate)
{
	struct task_struct *p = get_proc_task(file_inode(file));
	struct files_struct *files;
	unsigned int fd;

	if (!p)
		return -ENOENT;
	if (!dir_emit_dots(file, ctx))
		goto out;
	files = get_files_struct(p);
	if (!files)
		goto out;

	rcu_read_lock();
	for (fd = (unsigned int)(ctx->pos - 2); fd < files_fdtable(files)->max_fds; fd++, ctx->pos++) {
		char name[FD_NAMEBUF];
		int len;

		if (!__fcheck_files(files, fd))
			continue;
		rcu_read_unlock();

		len = snprintf(name, sizeof(name), "%u", fd);
		if (!proc_fill_cache(file, ctx, name, len, instantiate, p,
				     (const void *)(unsigned long)fd)) {
			rcu_read_lock();
			break;
		}
		cond_resched();
		rcu_read_lock();
	}
	rcu_read_unlock();
	put_files_struct(files);
out:
	put_task_struct(p);
	return 0;
}

static int proc_readfd(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fd_instantiate);
}

static struct dentry *proc_lookupfd(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	return proc_lookupfd_common(dir, dentry, proc_fd_instantiate);
}

static int proc_readfdinfo(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fdinfo_instantiate);
}

static struct dentry *proc_lookupfdinfo(struct inode *dir, struct dentry *dentry,
					unsigned int flags)
{
	return proc_lookupfd_common(dir, dentry, proc_fdinfo_instantiate);
}

/* A process may always list its own descriptors, even after changing its
 * credentials. */
int proc_fd_permission(struct inode *inode, int mask)
{
	struct task_struct *p;
	int rv = generic_permission(inode, mask);

	if (rv == 0)
		return 0;
	rcu_read_lock();
	p = pid_task(proc_pid(inode), PIDTYPE_PID);
	if (p && same_thread_group(p, current))
		rv = 0;
	rcu_read_unlock();
	return rv;
}

const struct inode_operations proc_fd_inode_operations = {
	.lookup = proc_lookupfd,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

const struct file_operations proc_fd_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readfd,
};

const struct inode_operations proc_fdinfo_inode_operations = {
	.lookup = proc_lookupfdinfo,
	.setattr = proc_setattr,
};

const struct file_operations proc_fdinfo_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readfdinfo,
};

KOVRA_END_DECLS
