/*
 * The end of a task and the parent's collection of it.  do_exit releases a
 * task's resources in a fixed order, hands its children to a new parent
 * (a live thread of its group, the nearest subreaper, or the namespace's
 * init), tells its parent and becomes a zombie, unless nobody is to be
 * told, in which case it is released at once.  wait4 and waitid find a
 * zombie (or a stop or continue report) among the caller's children and
 * those of its threads; the EXIT_ZOMBIE -> EXIT_DEAD step is a
 * compare-and-exchange, so only one waiter reaps a child.
 */
#include <kovra/mempolicy.h>
#include <kovra/posix-timers.h>
#include <kovra/kernel.h>
#include <kovra/slab.h>
#include <kovra/ptrace.h>
#include <uapi/kovra/ptrace.h>
#include <kovra/acct.h>
#include <kovra/bug.h>
#include <kovra/completion.h>
#include <kovra/coredump.h>
#include <kovra/freezer.h>
#include <kovra/cred.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/fs_struct.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/nsproxy.h>
#include <kovra/panic.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/rculist.h>
#include <kovra/resource.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/cgroup.h>
#include <kovra/oom.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_signal.h>
#include <kovra/tty.h>
#include <kovra/sched_task.h>
#include <kovra/sched_user.h>
#include <kovra/sem.h>
#include <kovra/shm.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/task_lock.h>
#include <kovra/task_work.h>
#include <kovra/uaccess.h>
#include <kovra/user_namespace.h>
#include <kovra/wait.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/hardirq.h>
#include <kovra/rcupdate.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <asm/uaccess.h>
#include <asm/traps.h>
#include <kovra/fs.h>
#include <kovra/writeback.h>
#include <kovra/iocontext.h>
#include <kovra/taskstats.h>
#include <kovra/cn_proc.h>

KOVRA_BEGIN_DECLS

/* Layout of the siginfo fields a wait report writes. */
#define SI_SIGNO_OFF	0
#define SI_ERRNO_OFF	4
#define SI_CODE_OFF	8
#define SI_PID_OFF	16
#define SI_UID_OFF	20
#define SI_STATUS_OFF	24

static void __unhash_process(struct task_struct *p, bool group_dead)
{
	nr_threads--;
	detach_pid(p, PIDTYPE_PID);
	if (group_dead) {
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_rcu(&p->tasks);
		list_del_init(&p->sibling);
		this_cpu_add(process_counts, -1UL);
	}
	list_del_rcu(&p->thread_group);
	list_del_rcu(&p->thread_node);
}

/* Folds the dying thread's counters into its group's and unlinks it;
 * tasklist_lock is held for writing. */
static void __exit_signal(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	bool group_dead = thread_group_leader(tsk);
	struct sighand_struct *sighand;
	struct tty_struct *tty = nullptr;

	sighand = tsk->sighand;
	spin_lock(&sighand->siglock);
	posix_cpu_timers_exit(tsk);
	if (group_dead) {
		posix_cpu_timers_exit_group(tsk);
		tty = sig->tty;
		sig->tty = nullptr;
	} else {
		/* A thread whose exec took the leader's place leaves with the
		 * group's timers. */
		if (unlikely(has_group_leader_pid(tsk)))
			posix_cpu_timers_exit_group(tsk);
		/* An exec in another thread waits for the others to go. */
		if (sig->notify_count > 0 && !--sig->notify_count)
			wake_up_process(sig->group_exit_task);
		if (tsk == sig->curr_target)
			sig->curr_target = next_thread(tsk);
	}

	write_seqlock(&sig->stats_lock);
	sig->utime += tsk->utime;
	sig->stime += tsk->stime;
	sig->gtime += tsk->gtime;
	sig->min_flt += tsk->min_flt;
	sig->maj_flt += tsk->maj_flt;
	sig->nvcsw += tsk->nvcsw;
	sig->nivcsw += tsk->nivcsw;
	sig->sum_sched_runtime += tsk->se.sum_exec_runtime;
	task_io_accounting_add(&sig->ioac, &tsk->ioac);
	sig->nr_threads--;
	__unhash_process(tsk, group_dead);
	write_sequnlock(&sig->stats_lock);

	flush_sigqueue(&tsk->pending);
	tsk->sighand = nullptr;
	spin_unlock(&sighand->siglock);

	__cleanup_sighand(sighand);
	clear_ti_thread_flag(&tsk->thread_info, TIF_SIGPENDING);
	if (group_dead) {
		flush_sigqueue(&sig->shared_pending);
		tty_kref_put(tty);
	}
}

static void delayed_put_task_struct(struct rcu_head *rhp)
{
	put_task_struct(container_of(rhp, struct task_struct, rcu));
}

/* The final release of a task is not delayed by RCU, so a pointer such as
 * a run queue's current task may name freed memory: the task is taken
 * only while its signal handlers are still attached (release_task has not
 * run), read with a fault-tolerant access, and the pointer re-read to see
 * that it still names the same address. */
struct task_struct *task_rcu_dereference(struct task_struct **ptask)
{
	struct sighand_struct *sighand;
	struct task_struct *task;

retry:
	task = READ_ONCE(*ptask);
	if (!task)
		return nullptr;

	if (probe_kernel_read(&sighand, &task->sighand, sizeof(sighand)))
		sighand = nullptr;
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (READ_ONCE(*ptask) != task)
		goto retry;
	if (!sighand)
		return nullptr;
	return task;
}

struct task_struct *try_get_task_struct(struct task_struct **ptask)
{
	struct task_struct *task;

	rcu_read_lock();
	task = task_rcu_dereference(ptask);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

void release_task(struct task_struct *p)
{
	struct task_struct *leader;
	int zap_leader;

repeat:
	p->real_cred->user->processes.dec_relaxed();
	proc_flush_task(p);

	write_lock_irq(&tasklist_lock);
	BUG_ON(!list_empty(&p->ptraced));
	if (unlikely(p->ptrace))
		__ptrace_unlink(p);
	BUG_ON(!list_empty(&p->ptrace_entry));
	__exit_signal(p);

	/* The last thread of a group whose leader is a zombie: the leader's
	 * parent may now be told, and the leader may go too. */
	zap_leader = 0;
	leader = p->group_leader;
	if (leader != p && thread_group_empty(leader) && leader->exit_state == EXIT_ZOMBIE) {
		zap_leader = do_notify_parent(leader, leader->exit_signal);
		if (zap_leader)
			leader->exit_state = EXIT_DEAD;
	}
	write_unlock_irq(&tasklist_lock);
	release_thread(p);
	call_rcu(&p->rcu, delayed_put_task_struct);

	p = leader;
	if (unlikely(zap_leader))
		goto repeat;
}

/* Whether the group would be orphaned: no member (but ignored, exited
 * lone members and children of the global init) has a parent in another
 * group of the same session. */
static bool will_become_orphaned_pgrp(struct pid *pgrp, struct task_struct *ignored_task)
{
	struct task_struct *p;

	hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pids[PIDTYPE_PGID].node) {
		if ((p == ignored_task) || (p->exit_state && thread_group_empty(p)) ||
		    p->real_parent->tgid == 1)
			continue;
		if (p->real_parent->group_leader->pids[PIDTYPE_PGID].pid != pgrp &&
		    p->real_parent->group_leader->pids[PIDTYPE_SID].pid ==
			    p->group_leader->pids[PIDTYPE_SID].pid)
			return false;
	}
	return true;
}

bool is_current_pgrp_orphaned(void)
{
	bool retval;

	read_lock(&tasklist_lock);
	retval = will_become_orphaned_pgrp(current->group_leader->pids[PIDTYPE_PGID].pid, nullptr);
	read_unlock(&tasklist_lock);
	return retval;
}

static bool has_stopped_jobs(struct pid *pgrp)
{
	struct task_struct *p;

	hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pids[PIDTYPE_PGID].node) {
		if (p->signal->flags & SIGNAL_STOP_STOPPED)
			return true;
	}
	return false;
}

/* A group left without a link to its session while some of it is
 * stopped would never be continued: hang it up and continue it. */
static void kill_orphaned_pgrp(struct task_struct *tsk, struct task_struct *parent)
{
	struct pid *pgrp = task_pgrp(tsk);
	struct task_struct *ignored_task = tsk;

	if (!parent)
		parent = tsk->real_parent;
	else
		ignored_task = nullptr;

	if (task_pgrp(parent) != pgrp && task_session(parent) == task_session(tsk) &&
	    will_become_orphaned_pgrp(pgrp, ignored_task) && has_stopped_jobs(pgrp)) {
		__kill_pgrp_info(SIGHUP, SEND_SIG_PRIV, pgrp);
		__kill_pgrp_info(SIGCONT, SEND_SIG_PRIV, pgrp);
	}
}

/* The first live thread of p's group, or null. */
static struct task_struct *find_alive_thread(struct task_struct *p)
{
	struct task_struct *t;

	for_each_thread(p, t) {
		if (!(t->flags & PF_EXITING))
			return t;
	}
	return nullptr;
}

/* Takes or releases tasklist_lock on some paths only: not checked. */
static struct task_struct *find_child_reaper(struct task_struct *father)
	__no_thread_safety_analysis
{
	struct pid_namespace *pid_ns = task_active_pid_ns(father);
	struct task_struct *reaper = pid_ns->child_reaper;

	if (likely(reaper != father))
		return reaper;

	reaper = find_alive_thread(father);
	if (reaper) {
		pid_ns->child_reaper = reaper;
		return reaper;
	}

	write_unlock_irq(&tasklist_lock);
	if (unlikely(pid_ns == &init_pid_ns)) {
		panic("Attempted to kill init! exitcode=0x%08x\n",
		      father->signal->group_exit_code ?: father->exit_code);
	}
	zap_pid_ns_processes(pid_ns);
	write_lock_irq(&tasklist_lock);
	return father;
}

static struct task_struct *find_new_reaper(struct task_struct *father,
					   struct task_struct *child_reaper)
{
	struct task_struct *thread, *reaper;

	thread = find_alive_thread(father);
	if (thread)
		return thread;

	if (father->signal->has_child_subreaper) {
		for (reaper = father; !same_thread_group(reaper, child_reaper);
		     reaper = reaper->real_parent) {
			if (reaper == &init_task)
				break;
			if (!reaper->signal->is_child_subreaper)
				continue;
			thread = find_alive_thread(reaper);
			if (thread)
				return thread;
		}
	}
	return child_reaper;
}

static void reparent_leader(struct task_struct *father, struct task_struct *p,
			    struct list_head *dead)
{
	if (unlikely(p->exit_state == EXIT_DEAD))
		return;

	/* The new parent knows nothing of a clone signal. */
	p->exit_signal = SIGCHLD;

	if (!p->ptrace && p->exit_state == EXIT_ZOMBIE && thread_group_empty(p)) {
		if (do_notify_parent(p, p->exit_signal)) {
			p->exit_state = EXIT_DEAD;
			list_add(&p->ptrace_entry, dead);
		}
	}
	kill_orphaned_pgrp(p, father);
}

static void forget_original_parent(struct task_struct *father, struct list_head *dead)
{
	struct task_struct *p, *t, *reaper;

	if (unlikely(!list_empty(&father->ptraced)))
		exit_ptrace(father, dead);

	reaper = find_child_reaper(father);
	if (list_empty(&father->children))
		return;

	reaper = find_new_reaper(father, reaper);
	list_for_each_entry(p, &father->children, sibling) {
		for_each_thread(p, t) {
			t->real_parent = reaper;
			BUG_ON((!t->ptrace) != (t->parent == father));
			if (likely(!t->ptrace))
				t->parent = t->real_parent;
			if (t->pdeath_signal)
				group_send_sig_info(t->pdeath_signal, SEND_SIG_NOINFO, t);
		}
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, dead);
	}
	list_splice_tail_init(&father->children, &reaper->children);
}

static void exit_notify(struct task_struct *tsk, int group_dead)
{
	bool autoreap;
	struct task_struct *p, *n;
	LIST_HEAD(dead);

	write_lock_irq(&tasklist_lock);
	forget_original_parent(tsk, &dead);

	if (group_dead)
		kill_orphaned_pgrp(tsk->group_leader, nullptr);

	if (unlikely(tsk->ptrace)) {
		int sig = thread_group_leader(tsk) && thread_group_empty(tsk) &&
					  same_thread_group(tsk->real_parent, tsk->parent) ?
				  tsk->exit_signal :
				  SIGCHLD;
		autoreap = do_notify_parent(tsk, sig);
	} else if (thread_group_leader(tsk)) {
		autoreap = thread_group_empty(tsk) && do_notify_parent(tsk, tsk->exit_signal);
	} else {
		autoreap = true;
	}

	tsk->exit_state = autoreap ? EXIT_DEAD : EXIT_ZOMBIE;
	if (tsk->exit_state == EXIT_DEAD)
		list_add(&tsk->ptrace_entry, &dead);

	/* An exec in another thread waits for this leader to go. */
	if (unlikely(tsk->signal->notify_count < 0))
		wake_up_process(tsk->signal->group_exit_task);
	write_unlock_irq(&tasklist_lock);

	list_for_each_entry_safe(p, n, &dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
}

void mm_update_next_owner(struct mm_struct *mm)
{
	struct task_struct *c, *g, *p = current;

retry:
	if (mm->owner != p)
		return;
	if (mm->mm_users.read_relaxed() <= 1) {
		mm->owner = nullptr;
		return;
	}

	read_lock(&tasklist_lock);
	list_for_each_entry(c, &p->children, sibling) {
		if (c->mm == mm)
			goto assign_new_owner;
	}
	list_for_each_entry(c, &p->real_parent->children, sibling) {
		if (c->mm == mm)
			goto assign_new_owner;
	}
	for_each_process(g) {
		if (g->flags & PF_KTHREAD)
			continue;
		for_each_thread(g, c) {
			if (c->mm == mm)
				goto assign_new_owner;
			if (c->mm)
				break;
		}
	}
	read_unlock(&tasklist_lock);
	mm->owner = nullptr;
	return;

assign_new_owner:
	BUG_ON(c == p);
	get_task_struct(c);
	task_lock(c);
	read_unlock(&tasklist_lock);
	if (c->mm != mm) {
		task_unlock(c);
		put_task_struct(c);
		goto retry;
	}
	mm->owner = c;
	task_unlock(c);
	put_task_struct(c);
}

static void exit_mm(struct task_struct *tsk)
{
	struct mm_struct *mm = tsk->mm;
	struct core_state *core_state;

	mm_release(tsk, mm);
	if (!mm)
		return;
	sync_mm_rss(mm);
	down_read(&mm->mmap_sem);
	core_state = mm->core_state;
	if (core_state) {
		/* The address space is dumping: check in with the dumper and
		 * sleep until it has written this thread's registers. */
		struct core_thread self;

		up_read(&mm->mmap_sem);
		self.task = current;
		self.next = __atomic_exchange_n(&core_state->dumper.next, &self, __ATOMIC_ACQ_REL);
		if (core_state->nr_threads.dec_and_test())
			complete(&core_state->startup);
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (!__atomic_load_n(&self.task, __ATOMIC_ACQUIRE))
				break;
			freezable_schedule();
		}
		__set_current_state(TASK_RUNNING);
		down_read(&mm->mmap_sem);
	}
	/* The structure stays for the lazy TLB use until the next switch. */
	mm->mm_count.inc_relaxed();
	BUG_ON(mm != tsk->active_mm);
	task_lock(tsk);
	tsk->mm = nullptr;
	up_read(&mm->mmap_sem);
	enter_lazy_tlb(mm, current);
	task_unlock(tsk);
	mm_update_next_owner(mm);
	mmput(mm);
	if (test_tsk_thread_flag(current, TIF_MEMDIE))
		exit_oom_victim();
}

__noreturn void do_exit(long code)
{
	struct task_struct *tsk = current;
	int group_dead;

	if (unlikely(in_interrupt()))
		panic("Aiee, killing interrupt handler!");
	if (unlikely(!tsk->pid))
		panic("Attempted to kill the idle task!");

	/* A task that oopsed in the kernel may have a widened limit. */
	set_fs(USER_DS);

	ptrace_event(PTRACE_EVENT_EXIT, (unsigned long)code);

	if (unlikely(tsk->flags & PF_EXITING)) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		tsk->flags |= PF_EXITPIDONE;
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule();
		}
	}

	exit_signals(tsk);
	/* The futex code must see PF_EXITING before it takes pi_lock. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	raw_spin_lock_irq(&tsk->pi_lock);
	raw_spin_unlock_irq(&tsk->pi_lock);

	if (unlikely(preempt_count_raw() & ~PREEMPT_NEED_RESCHED)) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->pid,
			preempt_count());
		preempt_count_set(PREEMPT_ENABLED);
	}

	if (tsk->mm)
		sync_mm_rss(tsk->mm);
	acct_update_integrals(tsk);
	group_dead = tsk->signal->live.dec_and_test_acq_rel();
	if (group_dead && tsk->mm) {
		unsigned long hiwater = max(tsk->mm->hiwater_rss, get_mm_rss(tsk->mm));

		if (tsk->signal->maxrss < hiwater)
			tsk->signal->maxrss = hiwater;
	}
	if (group_dead) {
		/* Nothing of the process may fire once it is gone. */
		hrtimer_cancel(&tsk->signal->real_timer);
		exit_itimers(tsk->signal);
	}
	acct_collect(code, group_dead);
	tsk->exit_code = (int)code;
	taskstats_exit(tsk, group_dead);

	exit_mm(tsk);
	if (group_dead)
		acct_process();

	exit_sem(tsk);
	exit_shm(tsk);
	exit_files(tsk);
	exit_fs(tsk);
	if (group_dead)
		disassociate_ctty(1);
	exit_task_namespaces(tsk);
	task_work_run();
	exit_thread(tsk);
	sched_autogroup_exit_task(tsk);
	cgroup_exit(tsk);

	if (tsk->io_context)
		exit_io_context(tsk);

	exit_notify(tsk, group_dead);
	proc_exit_connector(tsk);
	mpol_put_task_policy(tsk);

	/* The pipe sendfile and file-range copies streamed through. */
	if (tsk->splice_pipe)
		free_pipe_info(tsk->splice_pipe);
	if (tsk->task_frag.page)
		put_page(tsk->task_frag.page);

	if (tsk->pi_state_cache) {
		kfree(tsk->pi_state_cache);
		tsk->pi_state_cache = nullptr;
	}
	/* Pages dirtied since the last throttle check are charged to the
	 * next writer on this CPU. */
	if (tsk->nr_dirtied) {
		preempt_disable();
		this_cpu_write(dirty_throttle_leaks, this_cpu_read(dirty_throttle_leaks) + tsk->nr_dirtied);
		preempt_enable();
	}
	tsk->flags |= PF_EXITPIDONE;
	do_task_dead();
}
EXPORT_SYMBOL_GPL(do_exit);

__noreturn void complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);
	do_exit(code);
}
EXPORT_SYMBOL(complete_and_exit);

long sys_exit(int error_code)
{
	do_exit((error_code & 0xff) << 8);
}

__noreturn void do_group_exit(int exit_code)
{
	struct signal_struct *sig = current->signal;

	BUG_ON(exit_code & 0x80);	/* core dumps do not come this way */

	/* An exec taking the group over counts as a group exit: a thread it
	 * killed must not turn round and kill the exec'ing thread too. */
	if (signal_group_exit(sig)) {
		exit_code = sig->group_exit_code;
	} else if (!thread_group_empty(current)) {
		struct sighand_struct *const sighand = current->sighand;

		spin_lock_irq(&sighand->siglock);
		if (signal_group_exit(sig)) {
			exit_code = sig->group_exit_code;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SIGNAL_GROUP_EXIT;
			task_siglock_is(current, &sighand->siglock);
			zap_other_threads(current);
		}
		spin_unlock_irq(&sighand->siglock);
	}
	do_exit(exit_code);
}

long sys_exit_group(int error_code)
{
	do_group_exit((error_code & 0xff) << 8);
}

/* ------------------------------------------------------------------- wait */

struct wait_opts {
	enum pid_type wo_type;
	int wo_flags;
	struct pid *wo_pid;
	struct siginfo __user *wo_info;
	int __user *wo_stat;
	struct rusage __user *wo_rusage;
	/* In-kernel callers: the status goes here instead. */
	int *wo_kstat;
	wait_queue_t child_wait;
	int notask_error;
};

static int eligible_pid(struct wait_opts *wo, struct task_struct *p)
{
	return wo->wo_type == PIDTYPE_MAX ||
	       (wo->wo_type == PIDTYPE_PID ? p->pids[PIDTYPE_PID].pid :
					      p->group_leader->pids[wo->wo_type].pid) == wo->wo_pid;
}

static int eligible_child(struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	if (!eligible_pid(wo, p))
		return 0;
	/* Clone children (a signal other than SIGCHLD) only with __WCLONE,
	 * the others only without it; __WALL and tracers see both. */
	if (ptrace || (wo->wo_flags & __WALL))
		return 1;
	if ((p->exit_signal != SIGCHLD) ^ !!(wo->wo_flags & __WCLONE))
		return 0;
	return 1;
}

static int put_user_int(int v, void __user *p)
{
	return put_user(v, (int __user *)p) ? -EFAULT : 0;
}

static int wait_put_status(struct wait_opts *wo, int status)
{
	if (wo->wo_kstat)
		*wo->wo_kstat = status;
	if (wo->wo_stat)
		return put_user_int(status, wo->wo_stat);
	return 0;
}

static int wait_put_info(struct wait_opts *wo, int code, int pid, int uid, int status)
{
	char __user *info = (char __user *)wo->wo_info;
	int retval = 0;

	if (!info)
		return 0;
	if (!retval)
		retval = put_user_int(SIGCHLD, info + SI_SIGNO_OFF);
	if (!retval)
		retval = put_user_int(0, info + SI_ERRNO_OFF);
	if (!retval)
		retval = put_user_int(code, info + SI_CODE_OFF);
	if (!retval)
		retval = put_user_int(pid, info + SI_PID_OFF);
	if (!retval)
		retval = put_user_int(uid, info + SI_UID_OFF);
	if (!retval)
		retval = put_user_int(status, info + SI_STATUS_OFF);
	return retval;
}

static int wait_put_rusage(struct wait_opts *wo, struct task_struct *p)
{
	return wo->wo_rusage ? getrusage(p, RUSAGE_BOTH, wo->wo_rusage) : 0;
}

static int wait_noreap_copyout(struct wait_opts *wo, struct task_struct *p, int pid, int uid,
			       int why, int status)
{
	int retval = wait_put_rusage(wo, p);

	put_task_struct(p);
	if (!retval)
		retval = wait_put_info(wo, why, pid, uid, status);
	if (!retval)
		retval = pid;
	return retval;
}

static int task_uid_seen(struct task_struct *p)
{
	return (int)from_kuid_munged(current_user_ns(), p->real_cred->uid);
}

/* The si_code and si_status of an exit status word. */
static void exit_status_report(int status, int *why, int *code)
{
	if ((status & 0x7f) == 0) {
		*why = CLD_EXITED;
		*code = status >> 8;
	} else {
		*why = (status & 0x80) ? CLD_DUMPED : CLD_KILLED;
		*code = status & 0x7f;
	}
}

/* Reaps a zombie; tasklist_lock is held for reading on entry and
 * released on a non-zero return; not checked. */
static int wait_task_zombie(struct wait_opts *wo, struct task_struct *p)
	__no_thread_safety_analysis
{
	int state, status;
	int pid = __task_pid_nr_ns(p, PIDTYPE_PID, nullptr);
	int uid = task_uid_seen(p);
	int retval;

	if (!(wo->wo_flags & WEXITED))
		return 0;

	if (unlikely(wo->wo_flags & WNOWAIT)) {
		int exit_code = p->exit_code;
		int why;

		get_task_struct(p);
		read_unlock(&tasklist_lock);
		exit_status_report(exit_code, &why, &status);
		return wait_noreap_copyout(wo, p, pid, uid, why, status);
	}

	/* A leader whose tracer is not in its real parent's group is
	 * reported to the real parent afterwards. */
	state = (p->ptrace && thread_group_leader(p) && !same_thread_group(p->parent, p->real_parent)) ?
			EXIT_TRACE :
			EXIT_DEAD;
	{
		int expected = EXIT_ZOMBIE;

		if (!__atomic_compare_exchange_n(&p->exit_state, &expected, state, false,
						 __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return 0;	/* another thread reaped it */
	}
	read_unlock(&tasklist_lock);

	if (state == EXIT_DEAD && thread_group_leader(p)) {
		struct signal_struct *sig = p->signal;
		struct signal_struct *psig = current->signal;
		unsigned long maxrss;
		u64 tgutime, tgstime;

		/* The same split that the child's own times() reported. */
		thread_group_cputime_adjusted(p, &tgutime, &tgstime);
		spin_lock_irq(&current->sighand->siglock);
		write_seqlock(&psig->stats_lock);
		psig->cutime += tgutime + sig->cutime;
		psig->cstime += tgstime + sig->cstime;
		psig->cgtime += p->gtime + sig->gtime + sig->cgtime;
		psig->cmin_flt += p->min_flt + sig->min_flt + sig->cmin_flt;
		psig->cmaj_flt += p->maj_flt + sig->maj_flt + sig->cmaj_flt;
		psig->cnvcsw += p->nvcsw + sig->nvcsw + sig->cnvcsw;
		psig->cnivcsw += p->nivcsw + sig->nivcsw + sig->cnivcsw;
		psig->cinblock += sig->inblock + sig->cinblock;
		psig->coublock += sig->oublock + sig->coublock;
		task_io_accounting_add(&psig->ioac, &p->ioac);
		task_io_accounting_add(&psig->ioac, &sig->ioac);
		maxrss = max(sig->maxrss, sig->cmaxrss);
		if (psig->cmaxrss < maxrss)
			psig->cmaxrss = maxrss;
		write_sequnlock(&psig->stats_lock);
		spin_unlock_irq(&current->sighand->siglock);
	}

	retval = wait_put_rusage(wo, p);
	status = (p->signal->flags & SIGNAL_GROUP_EXIT) ? p->signal->group_exit_code : p->exit_code;
	if (!retval)
		retval = wait_put_status(wo, status);
	if (!retval && wo->wo_info) {
		int why, st;

		exit_status_report(status, &why, &st);
		retval = wait_put_info(wo, why, pid, uid, st);
	}
	if (!retval)
		retval = pid;

	if (state == EXIT_TRACE) {
		write_lock_irq(&tasklist_lock);
		/* The tracer may have died and detached meanwhile. */
		if (p->ptrace)
			__ptrace_unlink(p);
		state = EXIT_ZOMBIE;
		if (do_notify_parent(p, p->exit_signal))
			state = EXIT_DEAD;
		p->exit_state = state;
		write_unlock_irq(&tasklist_lock);
	}
	if (state == EXIT_DEAD)
		release_task(p);
	return retval;
}

static int *task_stopped_code(struct task_struct *p, bool ptrace)
{
	if (ptrace) {
		if ((p->state & __TASK_TRACED) && !(task_jobctl_peek(p) & (1UL << 22)))
			return &p->exit_code;
	} else {
		if (p->signal->flags & SIGNAL_STOP_STOPPED)
			return &p->signal->group_exit_code;
	}
	return nullptr;
}

/* Called with tasklist_lock read-held; releases it when it reports: not checked. */
static int wait_task_stopped(struct wait_opts *wo, int ptrace, struct task_struct *p)
	__no_thread_safety_analysis
{
	int retval, exit_code, *p_code, why;
	int uid, pid;

	if (!ptrace && !(wo->wo_flags & WUNTRACED))
		return 0;
	if (!task_stopped_code(p, ptrace))
		return 0;

	exit_code = 0;
	spin_lock_irq(&p->sighand->siglock);
	p_code = task_stopped_code(p, ptrace);
	if (unlikely(!p_code))
		goto unlock_sig;
	exit_code = *p_code;
	if (!exit_code)
		goto unlock_sig;
	/* A stop is reported once, unless the caller only looks. */
	if (!(wo->wo_flags & WNOWAIT))
		*p_code = 0;
	uid = task_uid_seen(p);
unlock_sig:
	spin_unlock_irq(&p->sighand->siglock);
	if (!exit_code)
		return 0;

	get_task_struct(p);
	pid = __task_pid_nr_ns(p, PIDTYPE_PID, nullptr);
	why = ptrace ? CLD_TRAPPED : CLD_STOPPED;
	read_unlock(&tasklist_lock);

	if (unlikely(wo->wo_flags & WNOWAIT))
		return wait_noreap_copyout(wo, p, pid, uid, why, exit_code);

	retval = wait_put_rusage(wo, p);
	if (!retval)
		retval = wait_put_status(wo, (exit_code << 8) | 0x7f);
	if (!retval)
		retval = wait_put_info(wo, why, pid, uid, exit_code);
	if (!retval)
		retval = pid;
	put_task_struct(p);
	return retval;
}

/* Called with tasklist_lock read-held; releases it when it reports: not checked. */
static int wait_task_continued(struct wait_opts *wo, struct task_struct *p)
	__no_thread_safety_analysis
{
	int retval;
	int pid;
	int uid;

	if (!(wo->wo_flags & WCONTINUED))
		return 0;
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED))
		return 0;

	spin_lock_irq(&p->sighand->siglock);
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED)) {
		spin_unlock_irq(&p->sighand->siglock);
		return 0;
	}
	if (!(wo->wo_flags & WNOWAIT))
		p->signal->flags &= ~SIGNAL_STOP_CONTINUED;
	uid = task_uid_seen(p);
	spin_unlock_irq(&p->sighand->siglock);

	pid = __task_pid_nr_ns(p, PIDTYPE_PID, nullptr);
	get_task_struct(p);
	read_unlock(&tasklist_lock);

	if (!wo->wo_info) {
		retval = wait_put_rusage(wo, p);
		put_task_struct(p);
		if (!retval)
			retval = wait_put_status(wo, 0xffff);
		if (!retval)
			retval = pid;
	} else {
		retval = wait_noreap_copyout(wo, p, pid, uid, CLD_CONTINUED, SIGCONT);
		BUG_ON(retval == 0);
	}
	return retval;
}

/* Called with tasklist_lock read-held; releases it when it reports: not checked. */
static int wait_consider_task(struct wait_opts *wo, int ptrace, struct task_struct *p)
	__no_thread_safety_analysis
{
	int exit_state = __atomic_load_n(&p->exit_state, __ATOMIC_RELAXED);
	int ret;

	if (unlikely(exit_state == EXIT_DEAD))
		return 0;
	ret = eligible_child(wo, ptrace, p);
	if (!ret)
		return ret;

	if (unlikely(exit_state == EXIT_TRACE)) {
		/* The tracer reports this one. */
		if (likely(!ptrace))
			wo->notask_error = 0;
		return 0;
	}

	if (likely(!ptrace) && unlikely(p->ptrace)) {
		/* Traced by a thread of our own group: report as tracer. */
		if (same_thread_group(current, p->parent))
			ptrace = 1;
	}

	if (exit_state == EXIT_ZOMBIE) {
		/* A leader with live threads stays until they are gone. */
		if (!thread_group_leader(p) || thread_group_empty(p)) {
			if (ptrace || likely(!p->ptrace))
				return wait_task_zombie(wo, p);
		}
		if (likely(!ptrace) || (wo->wo_flags & (WCONTINUED | WEXITED)))
			wo->notask_error = 0;
	} else {
		wo->notask_error = 0;
	}

	ret = wait_task_stopped(wo, ptrace, p);
	if (ret)
		return ret;
	return wait_task_continued(wo, p);
}

static int do_wait_thread(struct wait_opts *wo, struct task_struct *tsk)
{
	struct task_struct *p;

	list_for_each_entry(p, &tsk->children, sibling) {
		int ret = wait_consider_task(wo, 0, p);

		if (ret)
			return ret;
	}
	return 0;
}

static int ptrace_do_wait(struct wait_opts *wo, struct task_struct *tsk)
{
	struct task_struct *p;

	list_for_each_entry(p, &tsk->ptraced, ptrace_entry) {
		int ret = wait_consider_task(wo, 1, p);

		if (ret)
			return ret;
	}
	return 0;
}

static int child_wait_callback(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	struct wait_opts *wo = container_of(wait, struct wait_opts, child_wait);
	struct task_struct *p = (struct task_struct *)key;

	if (!eligible_pid(wo, p))
		return 0;
	if ((wo->wo_flags & __WNOTHREAD) && wait->private_ != p->parent)
		return 0;
	return default_wake_function(wait, mode, sync, key);
}

void __wake_up_parent(struct task_struct *p, struct task_struct *parent)
{
	__wake_up_sync_key(&parent->signal->wait_chldexit, TASK_INTERRUPTIBLE, 1, p);
}

/* Takes or releases tasklist_lock on some paths only: not checked. */
static long do_wait(struct wait_opts *wo)
	__no_thread_safety_analysis
{
	struct task_struct *tsk;
	int retval;

	init_waitqueue_func_entry(&wo->child_wait, child_wait_callback);
	wo->child_wait.private_ = current;
	add_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
repeat:
	wo->notask_error = -ECHILD;
	if ((wo->wo_type < PIDTYPE_MAX) && (!wo->wo_pid || hlist_empty(&wo->wo_pid->tasks[wo->wo_type])))
		goto notask;

	set_current_state(TASK_INTERRUPTIBLE);
	read_lock(&tasklist_lock);
	tsk = current;
	do {
		retval = do_wait_thread(wo, tsk);
		if (retval)
			goto end;
		retval = ptrace_do_wait(wo, tsk);
		if (retval)
			goto end;
		if (wo->wo_flags & __WNOTHREAD)
			break;
	} while_each_thread(current, tsk);
	read_unlock(&tasklist_lock);

notask:
	retval = wo->notask_error;
	if (!retval && !(wo->wo_flags & WNOHANG)) {
		retval = -ERESTARTSYS;
		if (!signal_pending(current)) {
			schedule();
			goto repeat;
		}
	}
end:
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	return retval;
}

static long do_wait4(int upid, int __user *stat_addr, int *kstat, int options,
		     struct rusage __user *ru)
{
	struct wait_opts wo;
	struct pid *pid = nullptr;
	enum pid_type type;
	long ret;

	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;

	/* -INT_MIN is INT_MIN: a group number that cannot exist. */
	if (upid == -1) {
		type = PIDTYPE_MAX;
	} else if (upid < 0) {
		type = PIDTYPE_PGID;
		pid = find_get_pid(-upid);
	} else if (upid == 0) {
		type = PIDTYPE_PGID;
		pid = get_task_pid(current, PIDTYPE_PGID);
	} else {
		type = PIDTYPE_PID;
		pid = find_get_pid(upid);
	}

	memset(&wo, 0, sizeof(wo));
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options | WEXITED;
	wo.wo_stat = stat_addr;
	wo.wo_kstat = kstat;
	wo.wo_rusage = ru;
	ret = do_wait(&wo);
	put_pid(pid);
	return ret;
}

long sys_wait4(int upid, int __user *stat_addr, int options, struct rusage __user *ru)
{
	return do_wait4(upid, stat_addr, nullptr, options, ru);
}

long kernel_wait4(int upid, int *stat_addr, int options, struct rusage *ru)
{
	/* Usage reports go to user memory only. */
	if (ru)
		return -EINVAL;
	return do_wait4(upid, nullptr, stat_addr, options, nullptr);
}

long sys_waitpid(int pid, int __user *stat_addr, int options)
{
	return sys_wait4(pid, stat_addr, options, nullptr);
}

long sys_waitid(int which, int upid, struct siginfo __user *infop, int options,
		struct rusage __user *ru)
{
	struct wait_opts wo;
	struct pid *pid = nullptr;
	enum pid_type type;
	long ret;

	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED | __WNOTHREAD |
			__WCLONE | __WALL))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;

	switch (which) {
	case P_ALL:
		type = PIDTYPE_MAX;
		break;
	case P_PID:
		type = PIDTYPE_PID;
		if (upid <= 0)
			return -EINVAL;
		break;
	case P_PGID:
		type = PIDTYPE_PGID;
		if (upid <= 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}

	if (type < PIDTYPE_MAX)
		pid = find_get_pid(upid);

	memset(&wo, 0, sizeof(wo));
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options;
	wo.wo_info = infop;
	wo.wo_rusage = ru;
	ret = do_wait(&wo);

	if (ret > 0) {
		ret = 0;
	} else if (!ret && infop) {
		/* Nothing ready: a caller that did not hang sees an empty
		 * report rather than stale memory. */
		static const int fields[] = { SI_SIGNO_OFF, SI_ERRNO_OFF, SI_CODE_OFF,
					      SI_PID_OFF,   SI_UID_OFF,   SI_STATUS_OFF };

		for (int off : fields) {
			ret = put_user_int(0, (char __user *)infop + off);
			if (ret)
				break;
		}
	}
	put_pid(pid);
	return ret;
}

/* ------------------------------------------------- the process list */

DEFINE_RWLOCK(tasklist_lock);
EXPORT_SYMBOL(tasklist_lock);

struct task_struct *next_task(struct task_struct *p)
{
	return list_entry((struct list_head *)rcu_dereference_raw(p->tasks.next), struct task_struct,
			  tasks);
}

struct task_struct *next_thread(struct task_struct *p)
{
	return list_entry((struct list_head *)rcu_dereference_raw(p->thread_group.next),
			  struct task_struct, thread_group);
}

int task_group_live(struct task_struct *tsk)
{
	return tsk->signal->live.read_relaxed();
}

struct task_struct *task_group_leader(struct task_struct *tsk)
{
	return tsk->group_leader;
}

/* ------------------------------------------------------------ identifiers */

long sys_getpid(void)
{
	return task_tgid_nr_ns(current, task_active_pid_ns(current));
}

long sys_gettid(void)
{
	return task_pid_vnr(current);
}

long sys_getppid(void)
{
	int pid;

	rcu_read_lock();
	pid = task_tgid_nr_ns((struct task_struct *)rcu_dereference_raw(current->real_parent),
			      task_active_pid_ns(current));
	rcu_read_unlock();
	return pid;
}

KOVRA_END_DECLS
