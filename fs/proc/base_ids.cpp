/* The settings files of a process: the out-of-memory badness and its
 * adjustment in two scales, the audit login and session ids, the
 * core-dump filter, and the opens of the user-namespace id-map and
 * setgroups files (their contents belong to the namespace code).
 *
 * The adjustment belongs to the thread group, and an address space shared
 * with another group (made without CLONE_THREAD) is only ever killed
 * whole, so a write is copied to every group that shares it.  One mutex
 * orders all writers, so two writes to sharers cannot interleave their
 * copies. */
#include "internal.h"
#include <kovra/fs.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_mm.h>
#include <kovra/pid_namespace.h>
#include <kovra/read_write.h>
#include <kovra/task_lock.h>
#include <kovra/mm_types.h>
#include <kovra/capability.h>
#include <kovra/mutex.h>
#include <kovra/rcupdate.h>
#include <kovra/rculist.h>
#include <kovra/sprintf.h>
#include <kovra/kstrtox.h>
#include <kovra/libfs.h>
#include <kovra/printk.h>
#include <kovra/bitops.h>
#include <kovra/uaccess.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/audit.h>
#include <kovra/cred.h>
#include <kovra/oom.h>
#include <kovra/seq_file.h>
#include <kovra/swap.h>
#include <kovra/user_namespace.h>
#include <kovra/watermark.h>

KOVRA_BEGIN_DECLS

#define OOM_ADJUST_MIN (-17)
#define OOM_ADJUST_MAX 15


static DEFINE_MUTEX(oom_adj_mutex);

/* Ids as the log shows them: in the initial namespace. */
static int global_pid(struct task_struct *t)
{
	return task_pid_nr_ns(t, &init_pid_ns);
}

static ssize_t read_number(struct file *file, char __user *buf, size_t count, loff_t *ppos,
			   const char *fmt, long value)
{
	char buffer[PROC_NUMBUF];
	size_t len;

	len = (size_t)snprintf(buffer, sizeof(buffer), fmt, value);
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

int proc_parse_int_write(const char __user *buf, size_t *count, unsigned int base, int *value)
{
	char buffer[PROC_NUMBUF];

	memset(buffer, 0, sizeof(buffer));
	if (*count > sizeof(buffer) - 1)
		*count = sizeof(buffer) - 1;
	if (copy_from_user(buffer, buf, *count))
		return -EFAULT;
	return kstrtoint(strstrip(buffer), base, value);
}

/* A thread of the group that still has its address space, locked; not checked. */
static struct task_struct *lock_thread_with_mm(struct task_struct *p)
	__no_thread_safety_analysis
{
	struct task_struct *t;

	rcu_read_lock();
	for_each_thread(p, t) {
		task_lock(t);
		if (t->mm) {
			rcu_read_unlock();
			return t;
		}
		task_unlock(t);
	}
	rcu_read_unlock();
	return nullptr;
}

static void store_adj(struct task_struct *t, int oom_adj, bool legacy)
{
	t->signal->oom_score_adj = (short)oom_adj;
	if (!legacy && has_capability_noaudit(current, CAP_SYS_RESOURCE))
		t->signal->oom_score_adj_min = (short)oom_adj;
}

/* Hands p->alloc_lock over to or from its caller: not checked. */
static int __set_oom_adj(struct file *file, int oom_adj, bool legacy)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = nullptr;
	struct task_struct *task;
	int err = 0;

	task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;

	mutex_lock(&oom_adj_mutex);
	if (legacy) {
		if (oom_adj < task->signal->oom_score_adj && !capable(CAP_SYS_RESOURCE)) {
			err = -EACCES;
			goto err_unlock;
		}
		pr_warn_once("%s (%d): /proc/%d/oom_adj is deprecated, please use /proc/%d/oom_score_adj instead.\n",
			     current->comm, global_pid(current), global_pid(task), global_pid(task));
	} else if ((short)oom_adj < task->signal->oom_score_adj_min && !capable(CAP_SYS_RESOURCE)) {
		err = -EACCES;
		goto err_unlock;
	}

	/* A vfork child borrows its parent's memory until it execs or exits:
	 * its setting is its own. */
	if (!task->vfork_done) {
		struct task_struct *p = lock_thread_with_mm(task);

		if (p) {
			if (p->mm->mm_users.read_relaxed() > 1) {
				mm = p->mm;
				mm->mm_count.inc_relaxed();
			}
			task_unlock(p);
		}
	}

	store_adj(task, oom_adj, legacy);

	if (mm) {
		struct task_struct *p;

		rcu_read_lock();
		for_each_process(p) {
			if (same_thread_group(task, p) || (p->flags & PF_KTHREAD) || task_tgid_nr_ns(p, &init_pid_ns) == 1)
				continue;
			task_lock(p);
			if (!p->vfork_done && p->mm == mm) {
				pr_info("updating oom_score_adj for %d (%s) from %d to %d because it shares mm with %d (%s). Report if this is unexpected.\n",
					global_pid(p), p->comm, p->signal->oom_score_adj, oom_adj,
					global_pid(task), task->comm);
				store_adj(p, oom_adj, legacy);
			}
			task_unlock(p);
		}
		rcu_read_unlock();
		mmdrop(mm);
	}
err_unlock:
	mutex_unlock(&oom_adj_mutex);
	put_task_struct(task);
	return err;
}

static ssize_t oom_adj_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	int oom_adj;

	if (!task)
		return -ESRCH;
	if (task->signal->oom_score_adj == OOM_SCORE_ADJ_MAX)
		oom_adj = OOM_ADJUST_MAX;
	else
		oom_adj = (task->signal->oom_score_adj * -OOM_ADJUST_MIN) / OOM_SCORE_ADJ_MAX;
	put_task_struct(task);
	return read_number(file, buf, count, ppos, "%ld\n", oom_adj);
}

static ssize_t oom_adj_write(struct file *file, const char __user *buf, size_t count,
			     loff_t *ppos)
{
	int oom_adj;
	int err = proc_parse_int_write(buf, &count, 0, &oom_adj);

	if (err)
		return err;
	if (oom_adj < OOM_ADJUST_MIN || oom_adj > OOM_ADJUST_MAX)
		return -EINVAL;
	/* The legacy scale's top is the current scale's top; the rest scales
	 * toward zero, so -17 is -1000. */
	if (oom_adj == OOM_ADJUST_MAX)
		oom_adj = OOM_SCORE_ADJ_MAX;
	else
		oom_adj = (oom_adj * OOM_SCORE_ADJ_MAX) / -OOM_ADJUST_MIN;
	err = __set_oom_adj(file, oom_adj, true);
	return err ? err : (ssize_t)count;
}

const struct file_operations proc_oom_adj_operations = {
	.llseek = generic_file_llseek,
	.read = oom_adj_read,
	.write = oom_adj_write,
};

static ssize_t oom_score_adj_read(struct file *file, char __user *buf, size_t count,
				  loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	short oom_score_adj;

	if (!task)
		return -ESRCH;
	oom_score_adj = task->signal->oom_score_adj;
	put_task_struct(task);
	return read_number(file, buf, count, ppos, "%ld\n", oom_score_adj);
}

static ssize_t oom_score_adj_write(struct file *file, const char __user *buf, size_t count,
				   loff_t *ppos)
{
	int oom_score_adj;
	int err = proc_parse_int_write(buf, &count, 0, &oom_score_adj);

	if (err)
		return err;
	if (oom_score_adj < OOM_SCORE_ADJ_MIN || oom_score_adj > OOM_SCORE_ADJ_MAX)
		return -EINVAL;
	err = __set_oom_adj(file, oom_score_adj, false);
	return err ? err : (ssize_t)count;
}

const struct file_operations proc_oom_score_adj_operations = {
	.llseek = default_llseek,
	.read = oom_score_adj_read,
	.write = oom_score_adj_write,
};

static ssize_t proc_coredump_filter_read(struct file *file, char __user *buf, size_t count,
					 loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	struct mm_struct *mm;
	ssize_t ret = 0;

	if (!task)
		return -ESRCH;
	mm = get_task_mm(task);
	if (mm) {
		ret = read_number(file, buf, count, ppos, "%08lx\n",
				  (long)((mm->flags & MMF_DUMP_FILTER_MASK) >> MMF_DUMP_FILTER_SHIFT));
		mmput(mm);
	}
	put_task_struct(task);
	return ret;
}

static ssize_t proc_coredump_filter_write(struct file *file, const char __user *buf,
					  size_t count, loff_t *ppos)
{
	struct task_struct *task;
	struct mm_struct *mm;
	unsigned int val;
	int ret, i;

	ret = kstrtouint_from_user(buf, count, 0, &val);
	if (ret < 0)
		return ret;
	task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -ESRCH;
	for (i = 0; i < 9; i++, val >>= 1) {
		if (val & 1)
			set_bit(i + MMF_DUMP_FILTER_SHIFT, &mm->flags);
		else
			clear_bit(i + MMF_DUMP_FILTER_SHIFT, &mm->flags);
	}
	mmput(mm);
	return (ssize_t)count;
}

const struct file_operations proc_coredump_filter_operations = {
	.llseek = generic_file_llseek,
	.read = proc_coredump_filter_read,
	.write = proc_coredump_filter_write,
};

int proc_oom_score(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task)
{
	unsigned long totalpages = totalram_pages + (unsigned long)total_swap_pages;
	unsigned long points = 0;

	if (totalpages)
		points = oom_badness(task, nullptr, nullptr, totalpages) * 1000 / totalpages;
	seq_printf(m, "%lu\n", points);
	return 0;
}

/* The task's login id as its opener sees it, or its session id; both
 * without a newline. */
static ssize_t read_audit_id(struct file *file, char __user *buf, size_t count, loff_t *ppos,
			     bool login)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	u32 id;

	if (!task)
		return -ESRCH;
	if (login)
		id = from_kuid(file->f_cred->user_ns, audit_get_loginuid(task));
	else
		id = audit_get_sessionid(task);
	put_task_struct(task);
	return read_number(file, buf, count, ppos, "%lu", (long)id);
}

static ssize_t proc_loginuid_read(struct file *file, char __user *buf, size_t count,
				  loff_t *ppos)
{
	return read_audit_id(file, buf, count, ppos, true);
}

static ssize_t proc_loginuid_write(struct file *file, const char __user *buf, size_t count,
				   loff_t *ppos)
{
	struct inode *inode = file_inode(file);
	unsigned int loginuid;
	kuid_t kloginuid;
	bool own;
	int rv;

	/* Only a task may set its own login id. */
	rcu_read_lock();
	own = current == pid_task(proc_pid(inode), PIDTYPE_PID);
	rcu_read_unlock();
	if (!own)
		return -EPERM;
	if (*ppos != 0)
		return -EINVAL;
	rv = kstrtouint_from_user(buf, count, 10, &loginuid);
	if (rv < 0)
		return rv;
	/* All ones unsets it; any other id must mean something to the
	 * opener. */
	if (loginuid == 0xffffffffu) {
		kloginuid = INVALID_UID;
	} else {
		kloginuid = make_kuid(file->f_cred->user_ns, loginuid);
		if (!uid_valid(kloginuid))
			return -EINVAL;
	}
	rv = audit_set_loginuid(kloginuid);
	if (rv < 0)
		return rv;
	return (ssize_t)count;
}

const struct file_operations proc_loginuid_operations = {
	.llseek = generic_file_llseek,
	.read = proc_loginuid_read,
	.write = proc_loginuid_write,
};

static ssize_t proc_sessionid_read(struct file *file, char __user *buf, size_t count,
				   loff_t *ppos)
{
	return read_audit_id(file, buf, count, ppos, false);
}

const struct file_operations proc_sessionid_operations = {
	.llseek = generic_file_llseek,
	.read = proc_sessionid_read,
};

/* The user namespace of the task's real credentials, referenced; null
 * once the task has gone. */
static struct user_namespace *proc_task_user_ns(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	struct user_namespace *ns;
	const struct cred *cred;

	if (!task)
		return nullptr;
	cred = get_task_cred(task);
	ns = get_user_ns(cred->user_ns);
	put_cred(cred);
	put_task_struct(task);
	return ns;
}

static int proc_id_map_open(struct inode *inode, struct file *file,
			    const struct seq_operations *seq_ops)
{
	struct user_namespace *ns = proc_task_user_ns(inode);
	int ret;

	if (!ns)
		return -EINVAL;
	ret = seq_open(file, seq_ops);
	if (ret) {
		put_user_ns(ns);
		return ret;
	}
	((struct seq_file *)file->private_data)->private_ = ns;
	return 0;
}

static int proc_id_map_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;

	put_user_ns((struct user_namespace *)seq->private_);
	return seq_release(inode, file);
}

static int proc_uid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_uid_seq_operations);
}

static int proc_gid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_gid_seq_operations);
}

static int proc_projid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_projid_seq_operations);
}

const struct file_operations proc_uid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_uid_map_write,
	.open = proc_uid_map_open,
	.release = proc_id_map_release,
};

const struct file_operations proc_gid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_gid_map_write,
	.open = proc_gid_map_open,
	.release = proc_id_map_release,
};

const struct file_operations proc_projid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_projid_map_write,
	.open = proc_projid_map_open,
	.release = proc_id_map_release,
};

static int proc_setgroups_open(struct inode *inode, struct file *file)
{
	struct user_namespace *ns = proc_task_user_ns(inode);
	int ret;

	if (!ns)
		return -ESRCH;
	ret = -EACCES;
	if ((file->f_mode & FMODE_WRITE) && !ns_capable(ns, CAP_SYS_ADMIN))
		goto err_put_ns;
	ret = single_open(file, proc_setgroups_show, ns);
	if (ret)
		goto err_put_ns;
	return 0;
err_put_ns:
	put_user_ns(ns);
	return ret;
}

static int proc_setgroups_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct user_namespace *ns = (struct user_namespace *)seq->private_;
	int ret = single_release(inode, file);

	put_user_ns(ns);
	return ret;
}

const struct file_operations proc_setgroups_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_setgroups_write,
	.open = proc_setgroups_open,
	.release = proc_setgroups_release,
};

KOVRA_END_DECLS
