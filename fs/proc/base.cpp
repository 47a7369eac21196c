/* The per-process directories /proc/N and /proc/N/task/T: made on demand
 * from the process table and the constant tables below, revalidated
 * against the live task at every walk, hidden by the instance's hidepid
 * level and flushed when a task exits. */
#include "internal.h"

#include <kovra/binfmts.h>
#include <kovra/cgroup.h>
#include <kovra/cpuset.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/kernel.h>
#include <kovra/mm_types.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/pid_namespace.h>
#include <kovra/ptrace.h>
#include <kovra/rcupdate.h>
#include <kovra/readdir.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/security.h>
#include <kovra/seq_file.h>
#include <kovra/sprintf.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/task_lock.h>
#include <kovra/wait.h>
#include <kovra/libfs.h>

#define DT_LNK 10
/* Listing positions of /proc: "self" at 256, "thread-self" at 257, the
 * process with thread-group id n at 258 + n. */
#define TGID_OFFSET (FIRST_PROCESS_ENTRY + 2)

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------- inodes */

/* Others may see into the task: it has an address space whose dumpable
 * mode is exactly "user" (kernel threads and set-id programs are not). */
static bool task_dumpable(struct task_struct *task)
{
	int dumpable = 0;
	struct mm_struct *mm;

	task_lock(task);
	mm = task->mm;
	if (mm)
		dumpable = get_dumpable(mm);
	task_unlock(task);
	return dumpable == SUID_DUMP_USER;
}

static void task_effective_ids(struct task_struct *task, kuid_t *uid, kgid_t *gid)
{
	const struct cred *cred;

	rcu_read_lock();
	cred = rcu_dereference(task->real_cred);
	*uid = cred->euid;
	*gid = cred->egid;
	rcu_read_unlock();
}

/* The process directory itself keeps showing its owner even while the
 * process is not dumpable. */
static bool shows_task_owner(struct inode *inode, struct task_struct *task)
{
	return inode->i_mode == (S_IFDIR | 0555) || task_dumpable(task);
}

static bool proc_inode_is_dead(struct inode *inode)
{
	bool dead;

	rcu_read_lock();
	dead = !pid_task(proc_pid(inode), PIDTYPE_PID);
	rcu_read_unlock();
	return dead;
}

int proc_setattr(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	int error;

	if (attr->ia_valid & IA_MODE)
		return -EPERM;
	error = setattr_prepare(dentry, attr);
	if (error)
		return error;
	setattr_copy(inode, attr);
	__mark_inode_dirty(inode, INODE_DIRTY_SYNC);
	return 0;
}

const struct inode_operations proc_def_inode_operations = {
	.setattr = proc_setattr,
};

struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task)
{
	struct inode *inode;
	struct proc_inode *ei;

	inode = new_inode(sb);
	if (!inode)
		return nullptr;

	ei = PROC_I(inode);
	inode->i_ino = get_next_ino();
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_op = &proc_def_inode_operations;

	/* The pid, not the task: the inode may outlive the task, and every
	 * operation finds out whether the task is still there. */
	ei->pid = get_task_pid(task, PIDTYPE_PID);
	if (!ei->pid) {
		iput(inode);
		return nullptr;
	}
	if (task_dumpable(task))
		task_effective_ids(task, &inode->i_uid, &inode->i_gid);
	security_task_to_inode(task, inode);
	return inode;
}

void proc_task_owner(struct task_struct *task, struct inode *inode)
{
	if (task_dumpable(task)) {
		task_effective_ids(task, &inode->i_uid, &inode->i_gid);
	} else {
		inode->i_uid = GLOBAL_ROOT_UID;
		inode->i_gid = GLOBAL_ROOT_GID;
	}
}

int pid_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct inode *inode;
	struct task_struct *task;

	if (flags & LK_RCU)
		return -ECHILD;

	inode = d_inode(dentry);
	task = get_proc_task(inode);
	if (!task)
		return 0;
	if (shows_task_owner(inode, task)) {
		task_effective_ids(task, &inode->i_uid, &inode->i_gid);
	} else {
		inode->i_uid = GLOBAL_ROOT_UID;
		inode->i_gid = GLOBAL_ROOT_GID;
	}
	inode->i_mode &= (umode_t)~(S_ISUID | S_ISGID);
	security_task_to_inode(task, inode);
	put_task_struct(task);
	return 1;
}

/* A dead process's dentries go at their last use instead of lingering. */
int pid_delete_dentry(const struct dentry *dentry)
{
	return proc_inode_is_dead(d_inode(dentry));
}

const struct dentry_operations pid_dentry_operations = {
	.d_revalidate = pid_revalidate,
	.d_delete = pid_delete_dentry,
};

bool has_pid_permissions(struct pid_namespace *pid, struct task_struct *task, int hide_pid_min)
{
	if (pid->hide_pid < hide_pid_min)
		return true;
	if (in_group_p(pid->pid_gid))
		return true;
	return ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
}

int proc_pid_permission(struct inode *inode, int mask)
{
	struct pid_namespace *pid = (struct pid_namespace *)inode->i_sb->s_fs_info;
	struct task_struct *task;
	bool has_perms;

	task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	has_perms = has_pid_permissions(pid, task, 1);
	put_task_struct(task);

	if (!has_perms) {
		/* At level 2 the process is not even there for the caller. */
		if (pid->hide_pid == 2)
			return -ENOENT;
		return -EPERM;
	}
	return generic_permission(inode, mask);
}

int pid_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
	struct inode *inode = d_inode(dentry);
	struct pid_namespace *pid = (struct pid_namespace *)inode->i_sb->s_fs_info;
	struct task_struct *task;

	generic_fillattr(inode, stat);
	stat->uid = GLOBAL_ROOT_UID;
	stat->gid = GLOBAL_ROOT_GID;
	task = get_proc_task(inode);
	if (task) {
		if (!has_pid_permissions(pid, task, 2)) {
			put_task_struct(task);
			return -ENOENT;
		}
		if (shows_task_owner(inode, task))
			task_effective_ids(task, &stat->uid, &stat->gid);
		put_task_struct(task);
	}
	return 0;
}

/* ------------------------------------------------------ one-shot files */

int proc_single_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_;
	struct pid_namespace *ns = (struct pid_namespace *)inode->i_sb->s_fs_info;
	struct pid *pid = proc_pid(inode);
	struct task_struct *task;
	int ret;

	task = get_pid_task(pid, PIDTYPE_PID);
	if (!task)
		return -ESRCH;
	ret = PROC_I(inode)->op.proc_show(m, ns, pid, task);
	put_task_struct(task);
	return ret;
}

int proc_single_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, proc_single_show, inode);
}

const struct file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_single_open,
	.release = single_release,
};

/* ----------------------------------------------------- listing helpers */

bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr)
{
	struct dentry *child, *dir = file->f_path.dentry;
	struct qstr qname = QSTR_INIT(name, (u32)len);
	struct inode *inode;
	unsigned int type;
	u64 ino;

	child = d_hash_and_lookup(dir, &qname);
	if (!child) {
		DECLARE_WAIT_QUEUE_HEAD(wq);

		child = d_alloc_parallel(dir, &qname, &wq);
		if (IS_ERR(child))
			goto end_instantiate;
		if (d_in_lookup(child)) {
			int err = instantiate(d_inode(dir), child, task, ptr);

			d_lookup_done(child);
			if (err < 0) {
				dput(child);
				goto end_instantiate;
			}
		}
	} else if (IS_ERR(child)) {
		goto end_instantiate;
	}
	inode = d_inode(child);
	if (!inode) {
		dput(child);
		goto end_instantiate;
	}
	ino = inode->i_ino;
	type = inode->i_mode >> 12;
	dput(child);
	return dir_emit(ctx, name, len, ino, type);

end_instantiate:
	/* The listing goes on; the name is all the caller learns. */
	return dir_emit(ctx, name, len, 1, DT_UNKNOWN);
}

int proc_pident_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			    const void *ptr)
{
	const struct pid_entry *p = (const struct pid_entry *)ptr;
	struct inode *inode;
	struct proc_inode *ei;

	inode = proc_pid_make_inode(dir->i_sb, task);
	if (!inode)
		return -ENOENT;

	ei = PROC_I(inode);
	inode->i_mode = p->mode;
	if (S_ISDIR(inode->i_mode))
		set_nlink(inode, 2);
	if (p->iop)
		inode->i_op = p->iop;
	if (p->fop)
		inode->i_fop = p->fop;
	ei->op = p->op;
	d_set_d_op(dentry, &pid_dentry_operations);
	d_add(dentry, inode);
	/* Close the race of the task dying before the dentry was hashed. */
	if (pid_revalidate(dentry, 0))
		return 0;
	return -ENOENT;
}

struct dentry *proc_pident_lookup(struct inode *dir, struct dentry *dentry,
				  const struct pid_entry *ents, unsigned int nents)
{
	int error = -ENOENT;
	struct task_struct *task = get_proc_task(dir);
	const struct pid_entry *p, *last;

	if (!task)
		return (struct dentry *)ERR_PTR(-ENOENT);

	last = &ents[nents];
	for (p = ents; p < last; p++) {
		if (p->len != dentry->d_name.len)
			continue;
		if (!memcmp(dentry->d_name.name, p->name, p->len))
			break;
	}
	if (p < last)
		error = proc_pident_instantiate(dir, dentry, task, p);
	put_task_struct(task);
	return (struct dentry *)ERR_PTR(error);
}

int proc_pident_readdir(struct file *file, struct dir_context *ctx, const struct pid_entry *ents,
			unsigned int nents)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	const struct pid_entry *p;

	if (!task)
		return -ENOENT;

	if (!dir_emit_dots(file, ctx))
		goto out;
	if (ctx->pos >= (loff_t)nents + 2)
		goto out;

	for (p = ents + (ctx->pos - 2); p < ents + nents; p++) {
		if (!proc_fill_cache(file, ctx, p->name, (int)p->len, proc_pident_instantiate, task,
				     p))
			break;
		ctx->pos++;
	}
out:
	put_task_struct(task);
	return 0;
}

/* ---------------------------------------------------------- the tables */

/* 2 plus one link for each subdirectory. */
static constexpr unsigned int pid_entry_nlink(const struct pid_entry *ents, size_t n)
{
	unsigned int count = 2;

	for (size_t i = 0; i < n; i++)
		if (S_ISDIR(ents[i].mode))
			count++;
	return count;
}

static constexpr struct pid_entry attr_dir_stuff[] = {
	REG("current", 0666, proc_pid_attr_operations),
	REG("prev", 0444, proc_pid_attr_operations),
	REG("exec", 0666, proc_pid_attr_operations),
	REG("fscreate", 0666, proc_pid_attr_operations),
	REG("keycreate", 0666, proc_pid_attr_operations),
	REG("sockcreate", 0666, proc_pid_attr_operations),
};

static int proc_attr_dir_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, attr_dir_stuff, ARRAY_SIZE(attr_dir_stuff));
}

static struct dentry *proc_attr_dir_lookup(struct inode *dir, struct dentry *dentry,
					   unsigned int flags)
{
	return proc_pident_lookup(dir, dentry, attr_dir_stuff, ARRAY_SIZE(attr_dir_stuff));
}

const struct file_operations proc_attr_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_attr_dir_readdir,
};

const struct inode_operations proc_attr_dir_inode_operations = {
	.lookup = proc_attr_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

static constexpr struct pid_entry tgid_base_stuff[] = {
	DIR("task", 0555, proc_task_inode_operations, proc_task_operations),
	DIR("fd", 0500, proc_fd_inode_operations, proc_fd_operations),
	DIR("map_files", 0500, proc_map_files_inode_operations, proc_map_files_operations),
	DIR("fdinfo", 0500, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	DIR("ns", 0511, proc_ns_dir_inode_operations, proc_ns_dir_operations),
	DIR("net", 0555, proc_net_inode_operations, proc_net_operations),
	REG("environ", 0400, proc_environ_operations),
	REG("auxv", 0400, proc_auxv_operations),
	ONE("status", 0444, proc_pid_status),
	ONE("personality", 0400, proc_pid_personality),
	ONE("limits", 0444, proc_pid_limits),
	REG("sched", 0644, proc_pid_sched_operations),
	REG("autogroup", 0644, proc_pid_sched_autogroup_operations),
	REG("comm", 0644, proc_pid_set_comm_operations),
	ONE("syscall", 0400, proc_pid_syscall),
	REG("cmdline", 0444, proc_pid_cmdline_ops),
	ONE("stat", 0444, proc_tgid_stat),
	ONE("statm", 0444, proc_pid_statm),
	REG("maps", 0444, proc_pid_maps_operations),
	REG("numa_maps", 0444, proc_pid_numa_maps_operations),
	REG("mem", 0600, proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", 0444, proc_mounts_operations),
	REG("mountinfo", 0444, proc_mountinfo_operations),
	REG("mountstats", 0400, proc_mountstats_operations),
	REG("clear_refs", 0200, proc_clear_refs_operations),
	REG("smaps", 0444, proc_pid_smaps_operations),
	REG("pagemap", 0400, proc_pagemap_operations),
	DIR("attr", 0555, proc_attr_dir_inode_operations, proc_attr_dir_operations),
	ONE("wchan", 0444, proc_pid_wchan),
	ONE("stack", 0400, proc_pid_stack),
	ONE("schedstat", 0444, proc_pid_schedstat),
	ONE("cpuset", 0444, proc_cpuset_show),
	ONE("cgroup", 0444, proc_cgroup_show),
	ONE("oom_score", 0444, proc_oom_score),
	REG("oom_adj", 0644, proc_oom_adj_operations),
	REG("oom_score_adj", 0644, proc_oom_score_adj_operations),
	REG("loginuid", 0644, proc_loginuid_operations),
	REG("sessionid", 0444, proc_sessionid_operations),
	REG("coredump_filter", 0644, proc_coredump_filter_operations),
	ONE("io", 0400, proc_tgid_io_accounting),
	REG("uid_map", 0644, proc_uid_map_operations),
	REG("gid_map", 0644, proc_gid_map_operations),
	REG("projid_map", 0644, proc_projid_map_operations),
	REG("setgroups", 0644, proc_setgroups_operations),
	REG("timers", 0444, proc_timers_operations),
	REG("timerslack_ns", 0666, proc_pid_set_timerslack_ns_operations),
};
static_assert(ARRAY_SIZE(tgid_base_stuff) == 49);
static_assert(pid_entry_nlink(tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff)) == 9);

static constexpr struct pid_entry tid_base_stuff[] = {
	DIR("fd", 0500, proc_fd_inode_operations, proc_fd_operations),
	DIR("fdinfo", 0500, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	DIR("ns", 0511, proc_ns_dir_inode_operations, proc_ns_dir_operations),
	DIR("net", 0555, proc_net_inode_operations, proc_net_operations),
	REG("environ", 0400, proc_environ_operations),
	REG("auxv", 0400, proc_auxv_operations),
	ONE("status", 0444, proc_pid_status),
	ONE("personality", 0400, proc_pid_personality),
	ONE("limits", 0444, proc_pid_limits),
	REG("sched", 0644, proc_pid_sched_operations),
	NOD("comm", (S_IFREG | 0644), &proc_tid_comm_inode_operations,
	    &proc_pid_set_comm_operations, {}),
	ONE("syscall", 0400, proc_pid_syscall),
	REG("cmdline", 0444, proc_pid_cmdline_ops),
	ONE("stat", 0444, proc_tid_stat),
	ONE("statm", 0444, proc_pid_statm),
	REG("maps", 0444, proc_tid_maps_operations),
	REG("children", 0444, proc_tid_children_operations),
	REG("numa_maps", 0444, proc_tid_numa_maps_operations),
	REG("mem", 0600, proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", 0444, proc_mounts_operations),
	REG("mountinfo", 0444, proc_mountinfo_operations),
	REG("clear_refs", 0200, proc_clear_refs_operations),
	REG("smaps", 0444, proc_tid_smaps_operations),
	REG("pagemap", 0400, proc_pagemap_operations),
	DIR("attr", 0555, proc_attr_dir_inode_operations, proc_attr_dir_operations),
	ONE("wchan", 0444, proc_pid_wchan),
	ONE("stack", 0400, proc_pid_stack),
	ONE("schedstat", 0444, proc_pid_schedstat),
	ONE("cpuset", 0444, proc_cpuset_show),
	ONE("cgroup", 0444, proc_cgroup_show),
	ONE("oom_score", 0444, proc_oom_score),
	REG("oom_adj", 0644, proc_oom_adj_operations),
	REG("oom_score_adj", 0644, proc_oom_score_adj_operations),
	REG("loginuid", 0644, proc_loginuid_operations),
	REG("sessionid", 0444, proc_sessionid_operations),
	ONE("io", 0400, proc_tid_io_accounting),
	REG("uid_map", 0644, proc_uid_map_operations),
	REG("gid_map", 0644, proc_gid_map_operations),
	REG("projid_map", 0644, proc_projid_map_operations),
	REG("setgroups", 0644, proc_setgroups_operations),
};
static_assert(ARRAY_SIZE(tid_base_stuff) == 43);
static_assert(pid_entry_nlink(tid_base_stuff, ARRAY_SIZE(tid_base_stuff)) == 7);

static int proc_tgid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
}

static struct dentry *proc_tgid_base_lookup(struct inode *dir, struct dentry *dentry,
					    unsigned int flags)
{
	return proc_pident_lookup(dir, dentry, tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
}

const struct file_operations proc_tgid_base_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tgid_base_readdir,
};

const struct inode_operations proc_tgid_base_inode_operations = {
	.lookup = proc_tgid_base_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

static int proc_tid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
}

static struct dentry *proc_tid_base_lookup(struct inode *dir, struct dentry *dentry,
					   unsigned int flags)
{
	return proc_pident_lookup(dir, dentry, tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
}

const struct file_operations proc_tid_base_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tid_base_readdir,
};

const struct inode_operations proc_tid_base_inode_operations = {
	.lookup = proc_tid_base_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

/* ------------------------------------------------ process directories */

/* A process or thread directory for the task: 0 or -ENOENT. */
static int instantiate_task_dir(struct inode *dir, struct dentry *dentry, struct task_struct *task,
				const struct inode_operations *iops,
				const struct file_operations *fops, unsigned int nlink)
{
	struct inode *inode = proc_pid_make_inode(dir->i_sb, task);

	if (!inode)
		return -ENOENT;
	inode->i_mode = S_IFDIR | 0555;
	inode->i_op = iops;
	inode->i_fop = fops;
	inode->i_flags |= S_IMMUTABLE;
	set_nlink(inode, nlink);
	d_set_d_op(dentry, &pid_dentry_operations);
	d_add(dentry, inode);
	if (pid_revalidate(dentry, 0))
		return 0;
	return -ENOENT;
}

int proc_pid_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			 const void *ptr)
{
	return instantiate_task_dir(dir, dentry, task, &proc_tgid_base_inode_operations,
				    &proc_tgid_base_operations, pid_entry_nlink(tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff)));
}

int proc_task_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			  const void *ptr)
{
	return instantiate_task_dir(dir, dentry, task, &proc_tid_base_inode_operations,
				    &proc_tid_base_operations, pid_entry_nlink(tid_base_stuff, ARRAY_SIZE(tid_base_stuff)));
}

/* The counted task numbered nr in ns, or null. */
static struct task_struct *get_task_by_nr(unsigned int nr, struct pid_namespace *ns)
{
	struct task_struct *task;

	rcu_read_lock();
	task = find_task_by_pid_ns((int)nr, ns);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

struct dentry *proc_pid_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	int result = -ENOENT;
	struct task_struct *task;
	unsigned int tgid;
	struct pid_namespace *ns = (struct pid_namespace *)dentry->d_sb->s_fs_info;

	tgid = name_to_int(&dentry->d_name);
	if (tgid == ~0U)
		goto out;

	/* Any task, so that /proc/T of a thread opens although only leaders
	 * are listed. */
	task = get_task_by_nr(tgid, ns);
	if (!task)
		goto out;
	result = proc_pid_instantiate(dir, dentry, task, nullptr);
	put_task_struct(task);
out:
	return (struct dentry *)ERR_PTR(result);
}

struct tgid_iter {
	unsigned int tgid;
	struct task_struct *task;
};

/* The first thread-group leader numbered iter.tgid or above, counted. */
static struct tgid_iter next_tgid(struct pid_namespace *ns, struct tgid_iter iter)
{
	struct pid *pid;

	if (iter.task)
		put_task_struct(iter.task);
	rcu_read_lock();
retry:
	iter.task = nullptr;
	pid = find_ge_pid((int)iter.tgid, ns);
	if (pid) {
		iter.tgid = (unsigned int)pid_nr_ns(pid, ns);
		iter.task = pid_task(pid, PIDTYPE_PID);
		/* A thread's id, or an id whose task is going: not listed. */
		if (!iter.task || !has_group_leader_pid(iter.task)) {
			iter.tgid += 1;
			goto retry;
		}
		get_task_struct(iter.task);
	}
	rcu_read_unlock();
	return iter;
}

int proc_pid_readdir(struct file *file, struct dir_context *ctx)
{
	struct tgid_iter iter;
	struct pid_namespace *ns = (struct pid_namespace *)file_inode(file)->i_sb->s_fs_info;
	loff_t pos = ctx->pos;

	if (pos >= PID_MAX_LIMIT + TGID_OFFSET)
		return 0;

	if (pos == TGID_OFFSET - 2) {
		struct inode *inode = d_inode(ns->proc_self);

		if (!dir_emit(ctx, "self", 4, inode->i_ino, DT_LNK))
			return 0;
		ctx->pos = pos = pos + 1;
	}
	if (pos == TGID_OFFSET - 1) {
		struct inode *inode = d_inode(ns->proc_thread_self);

		if (!dir_emit(ctx, "thread-self", 11, inode->i_ino, DT_LNK))
			return 0;
		ctx->pos = pos = pos + 1;
	}
	iter.tgid = (unsigned int)(pos - TGID_OFFSET);
	iter.task = nullptr;
	for (iter = next_tgid(ns, iter); iter.task; iter.tgid += 1, iter = next_tgid(ns, iter)) {
		char name[PROC_NUMBUF];
		int len;

		cond_resched();
		if (!has_pid_permissions(ns, iter.task, 2))
			continue;

		len = snprintf(name, sizeof(name), "%u", iter.tgid);
		/* The position names this process until it is taken, so a
		 * full buffer resumes here. */
		ctx->pos = iter.tgid + TGID_OFFSET;
		if (!proc_fill_cache(file, ctx, name, len, proc_pid_instantiate, iter.task,
				     nullptr)) {
			put_task_struct(iter.task);
			return 0;
		}
	}
	ctx->pos = PID_MAX_LIMIT + TGID_OFFSET;
	return 0;
}

/* ---------------------------------------------------- thread directories */

static struct dentry *proc_task_lookup(struct inode *dir, struct dentry *dentry,
				       unsigned int flags)
{
	int result = -ENOENT;
	struct task_struct *task;
	struct task_struct *leader = get_proc_task(dir);
	unsigned int tid;
	struct pid_namespace *ns;

	if (!leader)
		goto out_no_task;

	tid = name_to_int(&dentry->d_name);
	if (tid == ~0U)
		goto out;

	ns = (struct pid_namespace *)dentry->d_sb->s_fs_info;
	task = get_task_by_nr(tid, ns);
	if (!task)
		goto out;
	if (same_thread_group(leader, task))
		result = proc_task_instantiate(dir, dentry, task, nullptr);
	put_task_struct(task);
out:
	put_task_struct(leader);
out_no_task:
	return (struct dentry *)ERR_PTR(result);
}

/* The thread at listing index nr of pid's group, counted: the one a
 * previous call could not emit (tid) when it is still in the group, else
 * the nr-th from the leader. */
static struct task_struct *first_tid(struct pid *pid, int tid, loff_t f_pos,
				     struct pid_namespace *ns)
{
	struct task_struct *pos, *task;
	unsigned long nr = (unsigned long)f_pos;

	if ((loff_t)nr != f_pos)
		return nullptr;

	rcu_read_lock();
	task = pid_task(pid, PIDTYPE_PID);
	if (!task)
		goto fail;

	if (tid && nr) {
		pos = find_task_by_pid_ns(tid, ns);
		if (pos && same_thread_group(pos, task))
			goto found;
	}

	if (nr >= (unsigned long)get_nr_threads(task))
		goto fail;

	pos = task = task->group_leader;
	do {
		if (!nr--)
			goto found;
	} while_each_thread(task, pos);
fail:
	pos = nullptr;
	goto out;
found:
	get_task_struct(pos);
out:
	rcu_read_unlock();
	return pos;
}

/* The thread after start, counted, or null at the end of the list or
 * when start has died; drops start. */
static struct task_struct *next_tid(struct task_struct *start)
{
	struct task_struct *pos = nullptr;

	rcu_read_lock();
	if (start->pids[PIDTYPE_PID].pid) {
		pos = next_thread(start);
		if (thread_group_leader(pos))
			pos = nullptr;
		else
			get_task_struct(pos);
	}
	rcu_read_unlock();
	put_task_struct(start);
	return pos;
}

static int proc_task_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	struct task_struct *task;
	struct pid_namespace *ns;
	int tid;

	if (proc_inode_is_dead(inode))
		return -ENOENT;

	if (!dir_emit_dots(file, ctx))
		return 0;

	/* The thread a previous call could not emit; a seek forgets it. */
	ns = (struct pid_namespace *)inode->i_sb->s_fs_info;
	tid = (int)file->f_version;
	file->f_version = 0;
	for (task = first_tid(proc_pid(inode), tid, ctx->pos - 2, ns); task;
	     task = next_tid(task), ctx->pos++) {
		char name[PROC_NUMBUF];
		int len;

		tid = task_pid_nr_ns(task, ns);
		len = snprintf(name, sizeof(name), "%d", tid);
		if (!proc_fill_cache(file, ctx, name, len, proc_task_instantiate, task, nullptr)) {
			file->f_version = (u64)tid;
			put_task_struct(task);
			break;
		}
	}
	return 0;
}

static int proc_task_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
	struct inode *inode = d_inode(dentry);
	struct task_struct *p = get_proc_task(inode);

	generic_fillattr(inode, stat);
	if (p) {
		stat->nlink += (unsigned int)get_nr_threads(p);
		put_task_struct(p);
	}
	return 0;
}

const struct inode_operations proc_task_inode_operations = {
	.lookup = proc_task_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = proc_task_getattr,
};

const struct file_operations proc_task_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_task_readdir,
};

/* ------------------------------------------------------- flush at exit */

static void invalidate_child(struct dentry *dir, struct qstr *name)
{
	struct dentry *dentry = d_hash_and_lookup(dir, name);

	if (dentry && !IS_ERR(dentry)) {
		d_invalidate(dentry);
		dput(dentry);
	}
}

static void proc_flush_task_mnt(struct vfsmount *mnt, int pid, int tgid)
{
	struct dentry *leader, *dir;
	char buf[PROC_NUMBUF];
	struct qstr name;

	name.name = (const unsigned char *)buf;
	name.len = (u32)snprintf(buf, sizeof(buf), "%u", (unsigned int)pid);
	invalidate_child(mnt->mnt_root, &name);

	if (pid == tgid)
		return;

	name.name = (const unsigned char *)buf;
	name.len = (u32)snprintf(buf, sizeof(buf), "%u", (unsigned int)tgid);
	leader = d_hash_and_lookup(mnt->mnt_root, &name);
	if (!leader || IS_ERR(leader))
		return;

	name.name = (const unsigned char *)"task";
	name.len = 4;
	dir = d_hash_and_lookup(leader, &name);
	if (dir && !IS_ERR(dir)) {
		name.name = (const unsigned char *)buf;
		name.len = (u32)snprintf(buf, sizeof(buf), "%u", (unsigned int)pid);
		invalidate_child(dir, &name);
		dput(dir);
	}
	dput(leader);
}

void proc_flush_task(struct task_struct *task)
{
	struct pid *pid = task->pids[PIDTYPE_PID].pid;
	struct pid *tgid = task->group_leader->pids[PIDTYPE_PID].pid;
	unsigned int i;

	if (!pid || !tgid)
		return;
	for (i = 0; i <= pid->level; i++) {
		struct upid *upid = &pid->numbers[i];

		/* A namespace whose kernel mount failed has nothing cached. */
		if (upid->ns->proc_mnt)
			proc_flush_task_mnt(upid->ns->proc_mnt, upid->nr, tgid->numbers[i].nr);
	}
}

KOVRA_END_DECLS
