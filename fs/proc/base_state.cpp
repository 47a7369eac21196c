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
#include <uapi/kovra/resource.h>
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

KOVRA_END_DECLS
