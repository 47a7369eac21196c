/* The status, stat and statm files of a process or thread.
 *
 * Nothing here stops the task: each group of values is read under the lock
 * that guards it (signal data under the signal-handler lock, the umask and
 * descriptor table under the task lock, the family under RCU), so values
 * of different groups may be from different moments. */
#include "internal.h"
#include "task_status.h"
#include <kovra/seq_file.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_mm.h>
#include <kovra/signal.h>
#include <kovra/task_lock.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/cred.h>
#include <kovra/sched_user.h>
#include <kovra/user_namespace.h>
#include <kovra/capability.h>
#include <kovra/fs_struct.h>
#include <kovra/fdtable.h>
#include <kovra/rcupdate.h>
#include <kovra/ptrace.h>
#include <kovra/resource.h>
#include <kovra/binfmts.h>
#include <kovra/jiffies.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/tty.h>
#include <kovra/kdev_t.h>
#include <kovra/cpuset.h>
#include <kovra/delayacct.h>
#include <kovra/string.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/list.h>
#include <asm/processor.h>

/* The bits of the state word that the files report. */
#define TASK_REPORT_BITS (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE | __TASK_STOPPED | \
			  __TASK_TRACED | EXIT_DEAD | EXIT_ZOMBIE)

/* Indexed by the highest reported bit plus one; no bit is running. */
static const char *const task_state_array[] = {
	"R (running)", "S (sleeping)", "D (disk sleep)", "T (stopped)",
	"t (tracing stop)", "X (dead)", "Z (zombie)",
};
static_assert(sizeof(task_state_array) / sizeof(task_state_array[0]) == 7);

static const char *get_task_state(struct task_struct *tsk)
{
	long raw = __atomic_load_n(&tsk->state, __ATOMIC_RELAXED);
	unsigned int state = ((unsigned int)raw | (unsigned int)tsk->exit_state) & TASK_REPORT_BITS;

	/* A parked kernel thread waits to be unparked: it sleeps. */
	if (raw & TASK_PARKED)
		state |= TASK_INTERRUPTIBLE;
	return task_state_array[state ? 32 - __builtin_clz(state) : 0];
}

static bool task_pid_alive(struct task_struct *p)
{
	return p->pids[PIDTYPE_PID].pid != nullptr;
}

KOVRA_BEGIN_DECLS

/* "Name:\t" and the command name with newline and backslash escaped, so
 * that one status line stays one line. */
static void proc_task_name(struct seq_file *m, struct task_struct *p)
{
	char tcomm[TASK_COMM_LEN];
	char *buf;
	size_t size, n = 0;

	get_task_comm(tcomm, p);
	seq_puts(m, "Name:\t");
	size = seq_get_buf(m, &buf);
	for (const char *s = tcomm; *s; s++) {
		bool esc = *s == '\n' || *s == '\\';
		if (n + (esc ? 2 : 1) > size) {
			seq_commit(m, -1);
			return;
		}
		if (esc) {
			buf[n++] = '\\';
			buf[n++] = *s == '\n' ? 'n' : '\\';
		} else {
			buf[n++] = *s;
		}
	}
	seq_commit(m, (int)n);
	seq_putc(m, '\n');
}

static void task_state(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		       struct task_struct *p)
{
	struct user_namespace *user_ns = seq_user_ns(m);
	const struct cred *cred;
	struct task_struct *tracer;
	int ppid, tpid = 0, tgid, ngid, umask = -1;
	unsigned int max_fds = 0;

	task_lock(p);
	if (p->fs)
		umask = p->fs->umask;
	task_unlock(p);

	rcu_read_lock();
	ppid = task_pid_alive(p) ? task_tgid_nr_ns(p->real_parent, ns) : 0;
	tracer = p->ptrace ? p->parent : nullptr;
	if (tracer)
		tpid = task_pid_nr_ns(tracer, ns);
	tgid = task_tgid_nr_ns(p, ns);
	ngid = task_numa_group_id(p);
	cred = p->real_cred;

	task_lock(p);
	if (p->files)
		max_fds = files_fdtable(p->files)->max_fds;
	task_unlock(p);

	if (umask >= 0)
		seq_printf(m, "Umask:\t%#04o\n", umask);
	seq_puts(m, "State:\t");
	seq_puts(m, get_task_state(p));

	seq_put_decimal_ull(m, "\nTgid:\t", (unsigned long long)tgid);
	seq_put_decimal_ull(m, "\nNgid:\t", (unsigned long long)ngid);
	seq_put_decimal_ull(m, "\nPid:\t", (unsigned long long)pid_nr_ns(pid, ns));
	seq_put_decimal_ull(m, "\nPPid:\t", (unsigned long long)ppid);
	seq_put_decimal_ull(m, "\nTracerPid:\t", (unsigned long long)tpid);
	seq_put_decimal_ull(m, "\nUid:\t", from_kuid_munged(user_ns, cred->uid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->euid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->suid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->fsuid));
	seq_put_decimal_ull(m, "\nGid:\t", from_kgid_munged(user_ns, cred->gid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->egid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->sgid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->fsgid));
	seq_put_decimal_ull(m, "\nFDSize:\t", max_fds);

	seq_puts(m, "\nGroups:\t");
	for (int g = 0; g < cred->group_info->ngroups; g++)
		seq_put_decimal_ull(m, g ? " " : "",
				    from_kgid_munged(user_ns, cred->group_info->gid[g]));
	rcu_read_unlock();
	/* One space even after an empty list: readers split on it. */
	seq_putc(m, ' ');

	seq_puts(m, "\nNStgid:");
	for (unsigned int g = ns->level; g <= pid->level; g++)
		seq_put_decimal_ull(m, "\t",
				    (unsigned long long)task_tgid_nr_ns(p, pid->numbers[g].ns));
	seq_puts(m, "\nNSpid:");
	for (unsigned int g = ns->level; g <= pid->level; g++)
		seq_put_decimal_ull(m, "\t",
				    (unsigned long long)task_pid_nr_ns(p, pid->numbers[g].ns));
	seq_puts(m, "\nNSpgid:");
	for (unsigned int g = ns->level; g <= pid->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)__task_pid_nr_ns(
						     p, PIDTYPE_PGID, pid->numbers[g].ns));
	seq_puts(m, "\nNSsid:");
	for (unsigned int g = ns->level; g <= pid->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)__task_pid_nr_ns(
						     p, PIDTYPE_SID, pid->numbers[g].ns));
	seq_putc(m, '\n');
}

void render_sigset_t(struct seq_file *m, const char *header, const sigset_t *set)
{
	int i = _NSIG;

	seq_puts(m, header);
	do {
		int x = 0;

		i -= 4;
		for (int b = 0; b < 4; b++)
			if (sigismember(set, i + 1 + b))
				x |= 1 << b;
		seq_putc(m, "0123456789abcdef"[x]);
	} while (i >= 4);
	seq_putc(m, '\n');
}

void collect_sigign_sigcatch(struct task_struct *p, sigset_t *ign, sigset_t *catch_)
{
	const struct k_sigaction *k = p->sighand->action;

	for (int i = 1; i <= _NSIG; ++i, ++k) {
		if (k->sa.sa_handler == SIG_IGN)
			sigaddset(ign, i);
		else if (k->sa.sa_handler != SIG_DFL)
			sigaddset(catch_, i);
	}
}

static void task_sig(struct seq_file *m, struct task_struct *p)
{
	unsigned long flags;
	sigset_t pending, shpending, blocked, ignored, caught;
	int num_threads = 0;
	unsigned long qsize = 0, qlim = 0;

	sigemptyset(&pending);
	sigemptyset(&shpending);
	sigemptyset(&blocked);
	sigemptyset(&ignored);
	sigemptyset(&caught);

	if (lock_task_sighand(p, &flags)) {
		pending = p->pending.signal;
		shpending = p->signal->shared_pending.signal;
		blocked = p->blocked;
		collect_sigign_sigcatch(p, &ignored, &caught);
		num_threads = get_nr_threads(p);
		rcu_read_lock();
		qsize = (unsigned long)p->real_cred->user->sigpending.read_relaxed();
		rcu_read_unlock();
		qlim = task_rlimit(p, RLIMIT_SIGPENDING);
		unlock_task_sighand(p, &flags);
	}

	seq_put_decimal_ull(m, "Threads:\t", (unsigned long long)num_threads);
	seq_put_decimal_ull(m, "\nSigQ:\t", qsize);
	seq_put_decimal_ull(m, "/", qlim);
	render_sigset_t(m, "\nSigPnd:\t", &pending);
	render_sigset_t(m, "ShdPnd:\t", &shpending);
	render_sigset_t(m, "SigBlk:\t", &blocked);
	render_sigset_t(m, "SigIgn:\t", &ignored);
	render_sigset_t(m, "SigCgt:\t", &caught);
}

static void render_cap_t(struct seq_file *m, const char *header, const kernel_cap_t *a)
{
	seq_puts(m, header);
	for (int i = 1; i >= 0; i--)
		seq_printf(m, "%08x", a->cap[i]);
	seq_putc(m, '\n');
}

static void task_cap(struct seq_file *m, struct task_struct *p)
{
	kernel_cap_t inh, prm, eff, bnd, amb;

	rcu_read_lock();
	inh = p->real_cred->cap_inheritable;
	prm = p->real_cred->cap_permitted;
	eff = p->real_cred->cap_effective;
	bnd = p->real_cred->cap_bset;
	amb = p->real_cred->cap_ambient;
	rcu_read_unlock();

	render_cap_t(m, "CapInh:\t", &inh);
	render_cap_t(m, "CapPrm:\t", &prm);
	render_cap_t(m, "CapEff:\t", &eff);
	render_cap_t(m, "CapBnd:\t", &bnd);
	render_cap_t(m, "CapAmb:\t", &amb);
}

int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		    struct task_struct *task)
{
	struct mm_struct *mm = get_task_mm(task);

	proc_task_name(m, task);
	task_state(m, ns, pid, task);
	if (mm) {
		task_mem(m, mm);
		mmput(mm);
	}
	task_sig(m, task);
	task_cap(m, task);
	seq_printf(m, "Seccomp:\t%d\n", task->seccomp.mode);
	seq_printf(m, "Cpus_allowed:\t%*pb\n", (int)nr_cpu_ids, cpumask_bits(&task->cpus_allowed));
	seq_printf(m, "Cpus_allowed_list:\t%*pbl\n", (int)nr_cpu_ids,
		   cpumask_bits(&task->cpus_allowed));
	cpuset_task_status_allowed(m, task);
	seq_put_decimal_ull(m, "voluntary_ctxt_switches:\t", task->nvcsw);
	seq_put_decimal_ull(m, "\nnonvoluntary_ctxt_switches:\t", task->nivcsw);
	seq_putc(m, '\n');
	return 0;
}

/* The tty number of the stat file: the old 8-bit major and minor in the
 * low 16 bits, the rest of the minor above them. */
static unsigned int stat_tty_nr(dev_t dev)
{
	unsigned int major = MAJOR(dev), minor = MINOR(dev);

	return (minor & 0xff) | (major << 8) | ((minor & ~0xffU) << 12);
}

static int do_task_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			struct task_struct *task, int whole)
{
	unsigned long vsize = 0, eip = 0, esp = 0, wchan = 0;
	int priority, nice;
	int tty_pgrp = -1, tty_nr = 0;
	sigset_t sigign, sigcatch;
	char state;
	int ppid = 0, pgid = -1, sid = -1;
	int num_threads = 0;
	int permitted;
	struct mm_struct *mm;
	unsigned long long start_time;
	unsigned long cmin_flt = 0, cmaj_flt = 0;
	unsigned long min_flt = 0, maj_flt = 0;
	u64 cutime = 0, cstime = 0, utime = 0, stime = 0;
	u64 cgtime = 0, gtime = 0;
	unsigned long rsslim = 0;
	char tcomm[TASK_COMM_LEN];
	unsigned long flags;

	state = *get_task_state(task);
	permitted = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS | PTRACE_MODE_NOAUDIT);
	mm = get_task_mm(task);
	if (mm)
		vsize = task_vsize(mm);

	get_task_comm(tcomm, task);

	sigemptyset(&sigign);
	sigemptyset(&sigcatch);

	if (lock_task_sighand(task, &flags)) {
		struct signal_struct *sig = task->signal;

		if (sig->tty) {
			struct pid *pgrp = tty_get_pgrp(sig->tty);

			tty_pgrp = pid_nr_ns(pgrp, ns);
			put_pid(pgrp);
			tty_nr = (int)stat_tty_nr(tty_devnum(sig->tty));
		}

		num_threads = get_nr_threads(task);
		collect_sigign_sigcatch(task, &sigign, &sigcatch);

		cmin_flt = sig->cmin_flt;
		cmaj_flt = sig->cmaj_flt;
		cutime = sig->cutime;
		cstime = sig->cstime;
		cgtime = sig->cgtime;
		rsslim = __atomic_load_n(&sig->rlim[RLIMIT_RSS].rlim_cur, __ATOMIC_RELAXED);

		if (whole) {
			struct task_struct *t = task;

			do {
				min_flt += t->min_flt;
				maj_flt += t->maj_flt;
				gtime += t->gtime;
			} while_each_thread(task, t);

			min_flt += sig->min_flt;
			maj_flt += sig->maj_flt;
			thread_group_cputime_adjusted(task, &utime, &stime);
			gtime += sig->gtime;
		}

		sid = __task_pid_nr_ns(task, PIDTYPE_SID, ns);
		rcu_read_lock();
		ppid = task_tgid_nr_ns(task->real_parent, ns);
		rcu_read_unlock();
		pgid = __task_pid_nr_ns(task, PIDTYPE_PGID, ns);

		unlock_task_sighand(task, &flags);
	}

	/* A group of several threads has no single wait channel. */
	if (permitted && (!whole || num_threads < 2))
		wchan = get_wchan(task);
	if (!whole) {
		min_flt = task->min_flt;
		maj_flt = task->maj_flt;
		task_cputime_adjusted(task, &utime, &stime);
		gtime = task->gtime;
	}

	priority = task_prio(task);
	nice = task_nice(task);
	start_time = nsec_to_clock_t(task->real_start_time);

	seq_printf(m, "%d (%s) %c", pid_nr_ns(pid, ns), tcomm, state);
	seq_put_decimal_ll(m, " ", ppid);
	seq_put_decimal_ll(m, " ", pgid);
	seq_put_decimal_ll(m, " ", sid);
	seq_put_decimal_ll(m, " ", tty_nr);
	seq_put_decimal_ll(m, " ", tty_pgrp);
	seq_put_decimal_ull(m, " ", task->flags);
	seq_put_decimal_ull(m, " ", min_flt);
	seq_put_decimal_ull(m, " ", cmin_flt);
	seq_put_decimal_ull(m, " ", maj_flt);
	seq_put_decimal_ull(m, " ", cmaj_flt);
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(utime));
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(stime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cutime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cstime));
	seq_put_decimal_ll(m, " ", priority);
	seq_put_decimal_ll(m, " ", nice);
	seq_put_decimal_ll(m, " ", num_threads);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", start_time);
	seq_put_decimal_ull(m, " ", vsize);
	seq_put_decimal_ull(m, " ", mm ? get_mm_rss(mm) : 0);
	seq_put_decimal_ull(m, " ", rsslim);
	seq_put_decimal_ull(m, " ", mm ? (permitted ? mm->start_code : 1) : 0);
	seq_put_decimal_ull(m, " ", mm ? (permitted ? mm->end_code : 1) : 0);
	seq_put_decimal_ull(m, " ", (permitted && mm) ? mm->start_stack : 0);
	seq_put_decimal_ull(m, " ", esp);
	seq_put_decimal_ull(m, " ", eip);
	/* The old fields carry the first word of each signal set only. */
	seq_put_decimal_ull(m, " ", task_pending_word_unlocked(task) & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", task_blocked_word_unlocked(task) & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", sigign.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", sigcatch.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", wchan ? 1 : 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ll(m, " ", task->exit_signal);
	seq_put_decimal_ll(m, " ", (long long)task->cpu);
	seq_put_decimal_ull(m, " ", task->rt_priority);
	seq_put_decimal_ull(m, " ", task->policy);
	seq_put_decimal_ull(m, " ", task->delays ? __delayacct_blkio_ticks(task) : 0);
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(gtime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cgtime));

	if (mm && permitted) {
		seq_put_decimal_ull(m, " ", mm->start_data);
		seq_put_decimal_ull(m, " ", mm->end_data);
		seq_put_decimal_ull(m, " ", mm->start_brk);
		seq_put_decimal_ull(m, " ", mm->arg_start);
		seq_put_decimal_ull(m, " ", mm->arg_end);
		seq_put_decimal_ull(m, " ", mm->env_start);
		seq_put_decimal_ull(m, " ", mm->env_end);
	} else {
		seq_puts(m, " 0 0 0 0 0 0 0");
	}

	if (permitted)
		seq_put_decimal_ll(m, " ", task->exit_code);
	else
		seq_puts(m, " 0");

	seq_putc(m, '\n');
	if (mm)
		mmput(mm);
	return 0;
}

int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		  struct task_struct *task)
{
	return do_task_stat(m, ns, pid, task, 0);
}

int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task)
{
	return do_task_stat(m, ns, pid, task, 1);
}

int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task)
{
	unsigned long size = 0, resident = 0, shared = 0, text = 0, data = 0;
	struct mm_struct *mm = get_task_mm(task);

	if (mm) {
		size = task_statm(mm, &shared, &text, &data, &resident);
		mmput(mm);
	}
	seq_put_decimal_ull(m, "", size);
	seq_put_decimal_ull(m, " ", resident);
	seq_put_decimal_ull(m, " ", shared);
	seq_put_decimal_ull(m, " ", text);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", data);
	seq_put_decimal_ull(m, " ", 0);
	seq_putc(m, '\n');
	return 0;
}

/* The child after pid_prev on the thread's children list, or the one at
 * index pos when pid_prev is no longer its child; a counted pid. */
static struct pid *get_children_pid(struct inode *inode, struct pid *pid_prev, loff_t pos)
{
	struct task_struct *start, *task;
	struct pid *pid = nullptr;

	read_lock(&tasklist_lock);

	start = pid_task(proc_pid(inode), PIDTYPE_PID);
	if (!start)
		goto out;

	/* The previous child still where it was: step on from it, so that
	 * a long list is not walked again from the start for each one. */
	if (pid_prev) {
		task = pid_task(pid_prev, PIDTYPE_PID);
		if (task && task->real_parent == start && !list_empty(&task->sibling)) {
			if (list_is_last(&task->sibling, &start->children))
				goto out;
			task = list_first_entry(&task->sibling, struct task_struct, sibling);
			pid = get_pid(task->pids[PIDTYPE_PID].pid);
			goto out;
		}
	}

	list_for_each_entry(task, &start->children, sibling) {
		if (pos-- == 0) {
			pid = get_pid(task->pids[PIDTYPE_PID].pid);
			break;
		}
	}

out:
	read_unlock(&tasklist_lock);
	return pid;
}

static int children_seq_show(struct seq_file *seq, void *v)
{
	struct inode *inode = (struct inode *)seq->private_;
	struct pid_namespace *ns = (struct pid_namespace *)inode->i_sb->s_fs_info;

	seq_printf(seq, "%d ", pid_nr_ns((struct pid *)v, ns));
	return 0;
}

static void *children_seq_start(struct seq_file *seq, loff_t *pos)
{
	return get_children_pid((struct inode *)seq->private_, nullptr, *pos);
}

static void *children_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct pid *pid = get_children_pid((struct inode *)seq->private_, (struct pid *)v, *pos + 1);

	put_pid((struct pid *)v);
	++*pos;
	return pid;
}

static void children_seq_stop(struct seq_file *seq, void *v)
{
	put_pid((struct pid *)v);
}

static const struct seq_operations children_seq_ops = {
	.start = children_seq_start,
	.stop = children_seq_stop,
	.next = children_seq_next,
	.show = children_seq_show,
};

static int children_seq_open(struct inode *inode, struct file *file)
{
	int ret = seq_open(file, &children_seq_ops);

	if (!ret)
		((struct seq_file *)file->private_data)->private_ = inode;
	return ret;
}

static int children_seq_release(struct inode *inode, struct file *file)
{
	return seq_release(inode, file);
}

const struct file_operations proc_tid_children_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = children_seq_open,
	.release = children_seq_release,
};

KOVRA_END_DECLS
