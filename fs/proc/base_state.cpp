/* The state and scheduling files of a process or thread: where it waits,
 * its kernel stack and system call, its personality, limits, I/O counts
 * and scheduler statistics, and the files that change its name, its
 * scheduling figures and its timer slack.
 *
 * What only a debugger should see (the stack, the system call and its
 * arguments, the personality) is read under the task's credential guard
 * after an attach check, so that an exec cannot change the rights in
 * between; the I/O counts need the weaker read check. */
#include "internal.h"
#include <kovra/seq_file.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/mutex.h>
#include <kovra/ptrace.h>
#include <kovra/kallsyms.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/task_io_accounting.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/task_lock.h>
#include <kovra/binfmts.h>
#include <kovra/capability.h>
#include <kovra/security.h>
#include <kovra/kstrtox.h>
#include <kovra/posix-timers.h>
#include <kovra/list.h>
#include <kovra/pid.h>
#include <kovra/uaccess.h>
#include <kovra/err.h>
#include <uapi/kovra/resource.h>
#include <uapi/kovra/posix_timers.h>
#include <asm/processor.h>
#include <asm/stacktrace.h>

/* Names and units of the limits, in the order of the limit numbers. */
struct limit_names {
	const char *name;
	const char *unit;
};

static const struct limit_names lnames[RLIM_NLIMITS] = {
	{ "Max cpu time", "seconds" },
	{ "Max file size", "bytes" },
	{ "Max data size", "bytes" },
	{ "Max stack size", "bytes" },
	{ "Max core file size", "bytes" },
	{ "Max resident set", "bytes" },
	{ "Max processes", "processes" },
	{ "Max open files", "files" },
	{ "Max locked memory", "bytes" },
	{ "Max address space", "bytes" },
	{ "Max file locks", "locks" },
	{ "Max pending signals", "signals" },
	{ "Max msgqueue size", "bytes" },
	{ "Max nice priority", nullptr },
	{ "Max realtime priority", nullptr },
	{ "Max realtime timeout", "us" },
};

/* The most return addresses the stack file shows. */
#define MAX_STACK_TRACE_DEPTH 64

KOVRA_BEGIN_DECLS

/* On success the credential guard stays held until unlock_trace. */
static int lock_trace(struct task_struct *task)
	__cond_acquires(0, task->signal->cred_guard_mutex) __no_thread_safety_analysis
{
	int err = mutex_lock_killable(&task->signal->cred_guard_mutex);

	if (err)
		return err;
	if (!ptrace_may_access(task, PTRACE_MODE_ATTACH_FSCREDS)) {
		mutex_unlock(&task->signal->cred_guard_mutex);
		return -EPERM;
	}
	return 0;
}

static void unlock_trace(struct task_struct *task)
	__releases(task->signal->cred_guard_mutex)
{
	mutex_unlock(&task->signal->cred_guard_mutex);
}

int proc_pid_wchan(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task)
{
	char symname[KSYM_NAME_LEN];
	unsigned long wchan = get_wchan(task);
	unsigned long size, offset;
	char *modname;

	if (wchan && ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS) &&
	    kallsyms_lookup(wchan, &size, &offset, &modname, symname))
		seq_printf(m, "%s", symname);
	else
		seq_putc(m, '0');
	return 0;
}

int proc_pid_stack(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task)
{
	struct stack_trace trace;
	unsigned long *entries;
	int err;

	entries = (unsigned long *)kmalloc_array(MAX_STACK_TRACE_DEPTH, sizeof(*entries), GFP_KERNEL);
	if (!entries)
		return -ENOMEM;

	trace.nr_entries = 0;
	trace.max_entries = MAX_STACK_TRACE_DEPTH;
	trace.entries = entries;
	trace.skip = 0;

	err = lock_trace(task);
	if (!err) {
		save_stack_trace_tsk(task, &trace);
		for (unsigned int i = 0; i < trace.nr_entries; i++) {
			/* The walker ends a short trace with an all-ones
			 * marker, which is no return address. */
			if (entries[i] == ~0UL)
				break;
			seq_printf(m, "[<%pK>] %pB\n", (void *)entries[i], (void *)entries[i]);
		}
		unlock_trace(task);
	}
	kfree(entries);
	return err;
}

int proc_pid_syscall(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *task)
{
	long nr;
	unsigned long args[6], sp, pc;
	int res = lock_trace(task);

	if (res)
		return res;

	if (task_current_syscall(task, &nr, args, 6, &sp, &pc))
		seq_puts(m, "running\n");
	else if (nr < 0)
		seq_printf(m, "%ld 0x%lx 0x%lx\n", nr, sp, pc);
	else
		seq_printf(m, "%ld 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx\n", nr, args[0],
			   args[1], args[2], args[3], args[4], args[5], sp, pc);
	unlock_trace(task);
	return 0;
}

int proc_pid_personality(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			 struct task_struct *task)
{
	int err = lock_trace(task);

	if (!err) {
		seq_printf(m, "%08x\n", task->personality);
		unlock_trace(task);
	}
	return err;
}

int proc_pid_limits(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		    struct task_struct *task)
{
	struct rlimit rlim[RLIM_NLIMITS];
	unsigned long flags;

	/* An exiting task has no limits left to show. */
	if (!lock_task_sighand(task, &flags))
		return 0;
	memcpy(rlim, task->signal->rlim, sizeof(rlim));
	unlock_task_sighand(task, &flags);

	seq_printf(m, "%-25s %-20s %-20s %-10s\n", "Limit", "Soft Limit", "Hard Limit", "Units");
	for (unsigned int i = 0; i < RLIM_NLIMITS; i++) {
		if (rlim[i].rlim_cur == RLIM_INFINITY)
			seq_printf(m, "%-25s %-20s ", lnames[i].name, "unlimited");
		else
			seq_printf(m, "%-25s %-20lu ", lnames[i].name, rlim[i].rlim_cur);

		if (rlim[i].rlim_max == RLIM_INFINITY)
			seq_printf(m, "%-20s ", "unlimited");
		else
			seq_printf(m, "%-20lu ", rlim[i].rlim_max);

		if (lnames[i].unit)
			seq_printf(m, "%-10s\n", lnames[i].unit);
		else
			seq_putc(m, '\n');
	}
	return 0;
}

static int do_io_accounting(struct task_struct *task, struct seq_file *m, int whole)
{
	struct task_io_accounting acct = task->ioac;
	unsigned long flags;
	int result;

	result = mutex_lock_killable(&task->signal->cred_guard_mutex);
	if (result)
		return result;

	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		result = -EACCES;
		goto out_unlock;
	}

	if (whole && lock_task_sighand(task, &flags)) {
		struct task_struct *t = task;

		/* The group's exited threads, then its other live ones. */
		task_io_accounting_add(&acct, &task->signal->ioac);
		while_each_thread(task, t)
			task_io_accounting_add(&acct, &t->ioac);
		unlock_task_sighand(task, &flags);
	}
	seq_printf(m,
		   "rchar: %llu\n"
		   "wchar: %llu\n"
		   "syscr: %llu\n"
		   "syscw: %llu\n"
		   "read_bytes: %llu\n"
		   "write_bytes: %llu\n"
		   "cancelled_write_bytes: %llu\n",
		   (unsigned long long)acct.rchar, (unsigned long long)acct.wchar,
		   (unsigned long long)acct.syscr, (unsigned long long)acct.syscw,
		   (unsigned long long)acct.read_bytes, (unsigned long long)acct.write_bytes,
		   (unsigned long long)acct.cancelled_write_bytes);
out_unlock:
	mutex_unlock(&task->signal->cred_guard_mutex);
	return result;
}

int proc_tid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			   struct task_struct *task)
{
	return do_io_accounting(task, m, 0);
}

int proc_tgid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			    struct task_struct *task)
{
	return do_io_accounting(task, m, 1);
}

int proc_pid_schedstat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		       struct task_struct *task)
{
	seq_printf(m, "%llu %llu %lu\n", (unsigned long long)task->se.sum_exec_runtime,
		   (unsigned long long)task->sched_info.run_delay, task->sched_info.pcount);
	return 0;
}

static int sched_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_;
	struct task_struct *p = get_proc_task(inode);

	if (!p)
		return -ESRCH;
	proc_sched_show_task(p, m);
	put_task_struct(p);
	return 0;
}

/* Any write clears the task's scheduler statistics. */
static ssize_t sched_write(struct file *file, const char __user *buf, size_t count,
			   loff_t *offset)
{
	struct task_struct *p = get_proc_task(file_inode(file));

	if (!p)
		return -ESRCH;
	proc_sched_set_task(p);
	put_task_struct(p);
	return (ssize_t)count;
}

static int sched_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, sched_show, inode);
}

const struct file_operations proc_pid_sched_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_write,
	.open = sched_open,
	.release = single_release,
};

static int sched_autogroup_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_;
	struct task_struct *p = get_proc_task(inode);

	if (!p)
		return -ESRCH;
	proc_sched_autogroup_show_task(p, m);
	put_task_struct(p);
	return 0;
}

static ssize_t sched_autogroup_write(struct file *file, const char __user *buf, size_t count,
				     loff_t *offset)
{
	struct task_struct *p;
	int nice, err;

	err = proc_parse_int_write(buf, &count, 0, &nice);
	if (err < 0)
		return err;

	p = get_proc_task(file_inode(file));
	if (!p)
		return -ESRCH;
	err = proc_sched_autogroup_set_nice(p, nice);
	put_task_struct(p);
	return err ? err : (ssize_t)count;
}

static int sched_autogroup_open(struct inode *inode, struct file *filp)
{
	int ret = single_open(filp, sched_autogroup_show, nullptr);

	if (!ret)
		((struct seq_file *)filp->private_data)->private_ = inode;
	return ret;
}

const struct file_operations proc_pid_sched_autogroup_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_autogroup_write,
	.open = sched_autogroup_open,
	.release = single_release,
};

/* Only the task's own thread group may rename it: the name is what
 * others identify the task by. */
static ssize_t comm_write(struct file *file, const char __user *buf, size_t count,
			  loff_t *offset)
{
	char buffer[TASK_COMM_LEN];
	const size_t maxlen = sizeof(buffer) - 1;
	struct task_struct *p;
	ssize_t ret = (ssize_t)count;

	memset(buffer, 0, sizeof(buffer));
	if (copy_from_user(buffer, buf, count > maxlen ? maxlen : count))
		return -EFAULT;

	p = get_proc_task(file_inode(file));
	if (!p)
		return -ESRCH;
	if (same_thread_group(current, p))
		set_task_comm(p, buffer);
	else
		ret = -EINVAL;
	put_task_struct(p);
	return ret;
}

static int comm_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_;
	struct task_struct *p = get_proc_task(inode);

	if (!p)
		return -ESRCH;
	task_lock(p);
	seq_printf(m, "%s\n", p->comm);
	task_unlock(p);
	put_task_struct(p);
	return 0;
}

static int comm_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, comm_show, inode);
}

const struct file_operations proc_pid_set_comm_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = comm_write,
	.open = comm_open,
	.release = single_release,
};

/* The threads of a group may always read and rename each other. */
static int proc_tid_comm_permission(struct inode *inode, int mask)
{
	struct task_struct *task = get_proc_task(inode);
	bool is_same_tgroup;

	if (!task)
		return -ESRCH;
	is_same_tgroup = same_thread_group(current, task);
	put_task_struct(task);

	if (is_same_tgroup && !(mask & PERM_EXEC))
		return 0;
	return generic_permission(inode, mask);
}

const struct inode_operations proc_tid_comm_inode_operations = {
	.permission = proc_tid_comm_permission,
};

/* A timers reader's state: the timer list is printed under the task's
 * signal-handler lock, taken in start and dropped in stop. */
struct timers_private {
	struct pid *pid;
	struct task_struct *task;
	struct sighand_struct *sighand;
	struct pid_namespace *ns;
	unsigned long flags;
};

static void *timers_start(struct seq_file *m, loff_t *pos)
{
	struct timers_private *tp = (struct timers_private *)m->private_;

	tp->task = get_pid_task(tp->pid, PIDTYPE_PID);
	if (!tp->task)
		return ERR_PTR(-ESRCH);

	tp->sighand = lock_task_sighand(tp->task, &tp->flags);
	if (!tp->sighand)
		return ERR_PTR(-ESRCH);

	return seq_list_start(&tp->task->signal->posix_timers, *pos);
}

static void *timers_next(struct seq_file *m, void *v, loff_t *pos)
{
	struct timers_private *tp = (struct timers_private *)m->private_;

	return seq_list_next(v, &tp->task->signal->posix_timers, pos);
}

/* Releases the lock timers_start took, across the seq_file calls: not
 * checked. */
static void timers_stop(struct seq_file *m, void *v) __no_thread_safety_analysis
{
	struct timers_private *tp = (struct timers_private *)m->private_;

	if (tp->sighand) {
		unlock_task_sighand(tp->task, &tp->flags);
		tp->sighand = nullptr;
	}
	if (tp->task) {
		put_task_struct(tp->task);
		tp->task = nullptr;
	}
}

static int show_timer(struct seq_file *m, void *v)
{
	static const char *const nstr[] = { "signal", "none", "thread" };
	struct timers_private *tp = (struct timers_private *)m->private_;
	struct k_itimer *timer = list_entry((struct list_head *)v, struct k_itimer, list);
	int notify = timer->it_sigev_notify;
	unsigned int kind = (unsigned int)(notify & ~SIGEV_THREAD_ID);

	seq_printf(m, "ID: %d\n", timer->it_id);
	seq_printf(m, "signal: %d/%p\n", timer->sigq->info.si_signo,
		   timer->sigq->info.si_value.sival_ptr);
	seq_printf(m, "notify: %s/%s.%d\n", kind < 3 ? nstr[kind] : "?",
		   (notify & SIGEV_THREAD_ID) ? "tid" : "pid", pid_nr_ns(timer->it_pid, tp->ns));
	seq_printf(m, "ClockID: %d\n", timer->it_clock);
	return 0;
}

static const struct seq_operations proc_timers_seq_ops = {
	.start = timers_start,
	.stop = timers_stop,
	.next = timers_next,
	.show = show_timer,
};

static int proc_timers_open(struct inode *inode, struct file *file)
{
	struct timers_private *tp = (struct timers_private *)__seq_open_private(
		file, &proc_timers_seq_ops, sizeof(struct timers_private));

	if (!tp)
		return -ENOMEM;
	tp->pid = proc_pid(inode);
	tp->ns = (struct pid_namespace *)inode->i_sb->s_fs_info;
	return 0;
}

const struct file_operations proc_timers_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_timers_open,
	.release = seq_release_private,
};

static ssize_t timerslack_ns_write(struct file *file, const char __user *buf, size_t count,
				   loff_t *offset)
{
	struct task_struct *p;
	u64 slack_ns;
	ssize_t ret = (ssize_t)count;
	int err;

	err = kstrtoull_from_user(buf, count, 10, &slack_ns);
	if (err < 0)
		return err;

	p = get_proc_task(file_inode(file));
	if (!p)
		return -ESRCH;

	if (p != current) {
		if (!capable(CAP_SYS_NICE)) {
			ret = -EPERM;
			goto out;
		}
		err = security_task_setscheduler(p);
		if (err) {
			ret = err;
			goto out;
		}
	}

	task_lock(p);
	/* 0 returns the task to the slack it started with. */
	if (slack_ns == 0)
		p->timer_slack_ns = p->default_timer_slack_ns;
	else
		p->timer_slack_ns = (unsigned long)slack_ns;
	task_unlock(p);
out:
	put_task_struct(p);
	return ret;
}

static int timerslack_ns_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_;
	struct task_struct *p = get_proc_task(inode);
	int err = 0;

	if (!p)
		return -ESRCH;

	if (p != current) {
		if (!capable(CAP_SYS_NICE)) {
			err = -EPERM;
			goto out;
		}
		err = security_task_getscheduler(p);
		if (err)
			goto out;
	}

	task_lock(p);
	seq_printf(m, "%llu\n", (unsigned long long)p->timer_slack_ns);
	task_unlock(p);
out:
	put_task_struct(p);
	return err;
}

static int timerslack_ns_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, timerslack_ns_show, inode);
}

const struct file_operations proc_pid_set_timerslack_ns_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = timerslack_ns_write,
	.open = timerslack_ns_open,
	.release = single_release,
};

KOVRA_END_DECLS
