/* /proc/N/ns: one link per namespace kind.  Following a link opens the
 * task's namespace on nsfs; reading it shows "kind:[inode]". */
#include "internal.h"

#include <kovra/cgroup.h>
#include <kovra/dcache.h>
#include <kovra/delayed_call.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/ipc_namespace.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/net_namespace.h>
#include <kovra/pid_namespace.h>
#include <kovra/proc_ns.h>
#include <kovra/ptrace.h>
#include <kovra/readdir.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <kovra/utsname.h>

KOVRA_BEGIN_DECLS

/* In listing order. */
static const struct proc_ns_operations *const ns_entries[] = {
	&netns_operations,
	&utsns_operations,
	&ipcns_operations,
	&pidns_operations,
	&userns_operations,
	&mntns_operations,
	&cgroupns_operations,
};

/* The inode's task when the caller may see its namespaces (read access,
 * file-system credentials); null otherwise. */
static struct task_struct *ns_link_task(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);

	if (task && !ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		put_task_struct(task);
		task = nullptr;
	}
	return task;
}

static const char *proc_ns_get_link(struct dentry *dentry, struct inode *inode,
				    struct delayed_call *done)
{
	const struct proc_ns_operations *ns_ops = PROC_I(inode)->ns_ops;
	struct task_struct *task;
	struct path ns_path;
	int error;

	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	task = ns_link_task(inode);
	if (!task)
		return (const char *)ERR_PTR(-EACCES);
	error = ns_get_path(&ns_path, task, ns_ops);
	if (!error)
		nd_jump_link(&ns_path);
	put_task_struct(task);
	return (const char *)ERR_PTR(error);
}

static int proc_ns_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	const struct proc_ns_operations *ns_ops = PROC_I(inode)->ns_ops;
	struct task_struct *task;
	char name[50];
	int res;

	task = ns_link_task(inode);
	if (!task)
		return -EACCES;
	res = ns_get_name(name, sizeof(name), task, ns_ops);
	if (res >= 0)
		res = readlink_copy(buffer, buflen, name);
	put_task_struct(task);
	return res;
}

static const struct inode_operations proc_ns_link_inode_operations = {
	.get_link = proc_ns_get_link,
	.readlink = proc_ns_readlink,
	.setattr = proc_setattr,
};

static int proc_ns_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			       const void *ptr)
{
	struct inode *inode;

	inode = proc_pid_make_inode(dir->i_sb, task);
	if (!inode)
		return -ENOENT;
	inode->i_mode = S_IFLNK | 0777;
	inode->i_op = &proc_ns_link_inode_operations;
	PROC_I(inode)->ns_ops = (const struct proc_ns_operations *)ptr;
	d_set_d_op(dentry, &pid_dentry_operations);
	d_add(dentry, inode);
	/* Close the race of the task dying before the dentry was hashed. */
	if (pid_revalidate(dentry, 0))
		return 0;
	return -ENOENT;
}

static int proc_ns_dir_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file_inode(file));

	if (!task)
		return -ENOENT;
	if (!dir_emit_dots(file, ctx))
		goto out;
	while (ctx->pos >= 2 && ctx->pos < 2 + (loff_t)ARRAY_SIZE(ns_entries)) {
		const struct proc_ns_operations *ops = ns_entries[ctx->pos - 2];

		if (!proc_fill_cache(file, ctx, ops->name, (int)strlen(ops->name),
				     proc_ns_instantiate, task, ops))
			break;
		ctx->pos++;
	}
out:
	put_task_struct(task);
	return 0;
}

const struct file_operations proc_ns_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_ns_dir_readdir,
};

static struct dentry *proc_ns_dir_lookup(struct inode *dir, struct dentry *dentry,
					 unsigned int flags)
{
	struct task_struct *task = get_proc_task(dir);
	unsigned int len = dentry->d_name.len;
	int error = -ENOENT;

	if (!task)
		return (struct dentry *)ERR_PTR(-ENOENT);
	for (const struct proc_ns_operations *ops : ns_entries) {
		if (strlen(ops->name) == len && !memcmp(dentry->d_name.name, ops->name, len)) {
			error = proc_ns_instantiate(dir, dentry, task, ops);
			break;
		}
	}
	put_task_struct(task);
	return (struct dentry *)ERR_PTR(error);
}

const struct inode_operations proc_ns_dir_inode_operations = {
	.lookup = proc_ns_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

KOVRA_END_DECLS
