/* The per-process links cwd, root, exe, fd/N and map_files/START-END.
 * Following one jumps straight to the object the task uses instead of
 * resolving a path text, so it reaches deleted files, files outside the
 * observer's root and objects without a name; reading one shows the
 * object's path as the observer sees it. */
#include "internal.h"

#include <kovra/capability.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs_struct.h>
#include <kovra/gfp.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/namei.h>
#include <kovra/ptrace.h>
#include <kovra/readdir.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/stat.h>
#include <kovra/task_lock.h>
#include <kovra/uaccess.h>

/* "%lx-%lx" of two 64-bit addresses and its NUL. */
#define MAP_FILES_NAMEBUF 34

KOVRA_BEGIN_DECLS

bool proc_fd_access_allowed(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	bool allowed = false;

	if (task) {
		allowed = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
		put_task_struct(task);
	}
	return allowed;
}

static const char *proc_pid_get_link(struct dentry *dentry, struct inode *inode,
				     struct delayed_call *done)
{
	struct path path;
	int error;

	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	if (!proc_fd_access_allowed(inode))
		return (const char *)ERR_PTR(-EACCES);
	error = PROC_I(inode)->op.proc_get_link(dentry, &path);
	if (error)
		return (const char *)ERR_PTR(error);
	nd_jump_link(&path);
	return nullptr;
}

static int do_proc_readlink(const struct path *path, char __user *buffer, int buflen)
{
	char *tmp = (char *)__get_free_page(GFP_KERNEL);
	char *pathname;
	int len;

	if (!tmp)
		return -ENOMEM;
	pathname = d_path(path, tmp, PAGE_SIZE);
	len = (int)PTR_ERR(pathname);
	if (!IS_ERR(pathname)) {
		len = (int)(tmp + PAGE_SIZE - 1 - pathname);
		if (len > buflen)
			len = buflen;
		if (copy_to_user(buffer, pathname, (unsigned long)len))
			len = -EFAULT;
	}
	free_page((unsigned long)tmp);
	return len;
}

static int proc_pid_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	struct path path;
	int error;

	if (!proc_fd_access_allowed(inode))
		return -EACCES;
	error = PROC_I(inode)->op.proc_get_link(dentry, &path);
	if (error)
		return error;
	error = do_proc_readlink(&path, buffer, buflen);
	path_put(&path);
	return error;
}

const struct inode_operations proc_pid_link_inode_operations = {
	.get_link = proc_pid_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

/* The task's root (root true) or working directory; -ENOENT once the
 * task is exiting and has let its file-system information go. */
static int get_task_fs_path(struct dentry *dentry, struct path *path, bool root)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	int result = -ENOENT;

	if (!task)
		return -ENOENT;
	task_lock(task);
	if (task->fs) {
		if (root)
			get_fs_root(task->fs, path);
		else
			get_fs_pwd(task->fs, path);
		result = 0;
	}
	task_unlock(task);
	put_task_struct(task);
	return result;
}

int proc_cwd_link(struct dentry *dentry, struct path *path)
{
	return get_task_fs_path(dentry, path, false);
}

int proc_root_link(struct dentry *dentry, struct path *path)
{
	return get_task_fs_path(dentry, path, true);
}

int proc_exe_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	struct file *exe_file;

	if (!task)
		return -ENOENT;
	exe_file = get_task_exe_file(task);
	put_task_struct(task);
	if (!exe_file)
		return -ENOENT;
	*path = exe_file->f_path;
	path_get(path);
	fput(exe_file);
	return 0;
}

/* ------------------------------------------------------------ map_files */

struct map_files_info {
	fmode_t mode;
	unsigned int len;
	char name[MAP_FILES_NAMEBUF];
};

/* The start and end of a "%lx-%lx" name; -EINVAL for anything else. */
static int dname_to_vma_addr(struct dentry *dentry, unsigned long *start, unsigned long *end)
{
	if (sscanf((const char *)dentry->d_name.name, "%lx-%lx", start, end) != 2)
		return -EINVAL;
	return 0;
}

static struct vm_area_struct *find_exact_vma(struct mm_struct *mm, unsigned long start,
					     unsigned long end)
{
	struct vm_area_struct *vma = find_vma(mm, start);

	if (vma && (vma->vm_start != start || vma->vm_end != end))
		vma = nullptr;
	return vma;
}

/* Whether the mapping the dentry names still exists in task. */
static bool map_files_vma_exists(struct task_struct *task, struct dentry *dentry)
{
	struct mm_struct *mm = mm_access(task, PTRACE_MODE_READ_FSCREDS);
	unsigned long start, end;
	bool exists = false;

	if (IS_ERR_OR_NULL(mm))
		return false;
	if (!dname_to_vma_addr(dentry, &start, &end)) {
		down_read(&mm->mmap_sem);
		exists = find_exact_vma(mm, start, end) != nullptr;
		up_read(&mm->mmap_sem);
	}
	mmput(mm);
	return exists;
}

static int map_files_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct inode *inode;
	struct task_struct *task;
	int status = 0;

	if (flags & LK_RCU)
		return -ECHILD;
	inode = d_inode(dentry);
	task = get_proc_task(inode);
	if (!task)
		return 0;
	if (map_files_vma_exists(task, dentry)) {
		proc_task_owner(task, inode);
		security_task_to_inode(task, inode);
		status = 1;
	}
	put_task_struct(task);
	return status;
}

static const struct dentry_operations tid_map_files_dentry_operations = {
	.d_revalidate = map_files_d_revalidate,
	.d_delete = pid_delete_dentry,
};

static int map_files_get_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	struct vm_area_struct *vma;
	struct mm_struct *mm = nullptr;
	unsigned long start, end;
	int rc = -ENOENT;

	if (task) {
		mm = get_task_mm(task);
		put_task_struct(task);
	}
	if (!mm)
		return -ENOENT;
	if (dname_to_vma_addr(dentry, &start, &end)) {
		mmput(mm);
		return -EINVAL;
	}
	down_read(&mm->mmap_sem);
	vma = find_exact_vma(mm, start, end);
	if (vma && vma->vm_file) {
		*path = vma_do_pr_or_file(vma)->f_path;
		path_get(path);
		rc = 0;
	}
	up_read(&mm->mmap_sem);
	mmput(mm);
	return rc;
}

/* Only administrators may open what a task mapped: a mapping may have
 * been made from a descriptor the observer could never have opened. */
static const char *proc_map_files_get_link(struct dentry *dentry, struct inode *inode,
					   struct delayed_call *done)
{
	if (!capable(CAP_SYS_ADMIN))
		return (const char *)ERR_PTR(-EPERM);
	return proc_pid_get_link(dentry, inode, done);
}

static const struct inode_operations proc_map_files_link_inode_operations = {
	.get_link = proc_map_files_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

static int proc_map_files_instantiate(struct inode *dir, struct dentry *dentry,
				      struct task_struct *task, const void *ptr)
{
	fmode_t mode = (fmode_t)(unsigned long)ptr;
	struct inode *inode = proc_pid_make_inode(dir->i_sb, task);
	struct proc_inode *ei;

	if (!inode)
		return -ENOENT;
	ei = PROC_I(inode);
	ei->op.proc_get_link = map_files_get_link;
	inode->i_op = &proc_map_files_link_inode_operations;
	inode->i_size = 64;
	inode->i_mode = S_IFLNK;
	if (mode & FILE_MODE_READ)
		inode->i_mode |= 0400;
	if (mode & FILE_MODE_WRITE)
		inode->i_mode |= 0200;
	d_set_d_op(dentry, &tid_map_files_dentry_operations);
	d_add(dentry, inode);
	return 0;
}

/* The task of dir when the caller may read into it; the error otherwise. */
static struct task_struct *map_files_task(struct inode *dir, int *error)
{
	struct task_struct *task = get_proc_task(dir);

	*error = -ENOENT;
	if (!task)
		return nullptr;
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		put_task_struct(task);
		*error = -EACCES;
		return nullptr;
	}
	*error = 0;
	return task;
}

static struct dentry *proc_map_files_lookup(struct inode *dir, struct dentry *dentry,
					    unsigned int flags)
{
	struct vm_area_struct *vma;
	struct mm_struct *mm;
	unsigned long start, end;
	int result;
	struct task_struct *task = map_files_task(dir, &result);

	if (!task)
		return (struct dentry *)ERR_PTR(result);
	result = -ENOENT;
	if (dname_to_vma_addr(dentry, &start, &end))
		goto out_put_task;
	mm = get_task_mm(task);
	if (!mm)
		goto out_put_task;
	down_read(&mm->mmap_sem);
	vma = find_exact_vma(mm, start, end);
	if (vma && vma->vm_file)
		result = proc_map_files_instantiate(dir, dentry, task,
						    (const void *)(unsigned long)vma->vm_file->f_mode);
	up_read(&mm->mmap_sem);
	mmput(mm);
out_put_task:
	put_task_struct(task);
	return (struct dentry *)ERR_PTR(result);
}

const struct inode_operations proc_map_files_inode_operations = {
	.lookup = proc_map_files_lookup,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

/* The records of the file mappings numbered above the listing position
 * (the first at 3), taken under the address-space lock so that the
 * listing can write to the reader's buffer without it.  *nr 0 and no
 * array when none is wanted; null with *nr < 0 without memory. */
static struct map_files_info *collect_map_files(struct mm_struct *mm, loff_t pos, long *nr)
{
	struct map_files_info *info = nullptr;
	struct vm_area_struct *vma;
	long wanted = 0, i = 0;
	loff_t n = 2;

	down_read(&mm->mmap_sem);
	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma->vm_file && ++n > pos)
			wanted++;
	}
	if (wanted) {
		info = (struct map_files_info *)kmalloc_array((size_t)wanted, sizeof(*info),
							      GFP_KERNEL);
		if (!info) {
			up_read(&mm->mmap_sem);
			*nr = -ENOMEM;
			return nullptr;
		}
	}
	n = 2;
	for (vma = mm->mmap; vma && i < wanted; vma = vma->vm_next) {
		if (!vma->vm_file || ++n <= pos)
			continue;
		info[i].mode = vma->vm_file->f_mode;
		info[i].len = (unsigned int)snprintf(info[i].name, sizeof(info[i].name),
						     "%lx-%lx", vma->vm_start, vma->vm_end);
		i++;
	}
	up_read(&mm->mmap_sem);
	*nr = i;
	return info;
}

static int proc_map_files_readdir(struct file *file, struct dir_context *ctx)
{
	struct map_files_info *info;
	struct mm_struct *mm;
	long nr, i;
	int ret;
	struct task_struct *task = map_files_task(file_inode(file), &ret);

	if (!task)
		return ret;
	ret = 0;
	if (!dir_emit_dots(file, ctx))
		goto out_put_task;
	mm = get_task_mm(task);
	if (!mm)
		goto out_put_task;
	info = collect_map_files(mm, ctx->pos, &nr);
	if (nr < 0) {
		ret = (int)nr;
		goto out_put_mm;
	}
	for (i = 0; i < nr; i++) {
		if (!proc_fill_cache(file, ctx, info[i].name, (int)info[i].len,
				     proc_map_files_instantiate, task,
				     (const void *)(unsigned long)info[i].mode))
			break;
		ctx->pos++;
	}
	kfree(info);
out_put_mm:
	mmput(mm);
out_put_task:
	put_task_struct(task);
	return ret;
}

const struct file_operations proc_map_files_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_map_files_readdir,
};

KOVRA_END_DECLS
