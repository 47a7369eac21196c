/* Signals: the handler table and the thread group's signal state, sending
 * and queueing, taking signals off the queues, job control and the stops
 * of traced tasks. */
#ifndef KOVRA_SIGNAL_H
#define KOVRA_SIGNAL_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/signal_types.h>
#include <kovra/spinlock_types.h>
#include <kovra/wait.h>
#include <kovra/hrtimer.h>
#include <kovra/seqlock.h>
#include <kovra/mutex.h>
#include <kovra/task_io_accounting.h>
#include <kovra/cputime_types.h>
#include <kovra/acct.h>
#include <uapi/kovra/resource.h>

struct taskstats;
struct task_struct;
struct mm_struct;
struct pid;
struct cred;
struct user_struct;
struct tty_struct;
struct autogroup;

#ifdef KOVRA_HOST
/* The C library of host tests has records of these names (its signal.h
 * came first, through kovra/signal_types.h): the kernel's take others. */
#define sigaction kovra_sigaction
#define siginfo kovra_siginfo
#define siginfo_t kovra_siginfo_t
#define sigval kovra_sigval
#define sigval_t kovra_sigval_t
#undef si_pid
#undef si_uid
#undef si_overrun
#undef si_status
#undef si_utime
#undef si_stime
#undef si_value
#undef si_int
#undef si_ptr
#undef si_addr
#undef si_addr_lsb
#undef si_lower
#undef si_upper
#undef si_pkey
#undef si_band
#undef si_fd
#undef si_call_addr
#undef si_syscall
#undef si_arch
#undef si_timerid
#endif
#include <uapi/kovra/signal.h>
#include <uapi/kovra/ptrace.h>

/* The class of an in-kernel si_code sits in its high half; a code built
 * by a user process is negative and has no class. */
#define __SI_MASK	0xffff0000
#define __SI_KILL	(0 << 16)
#define __SI_TIMER	(1 << 16)
#define __SI_POLL	(2 << 16)
#define __SI_FAULT	(3 << 16)
#define __SI_CHLD	(4 << 16)
#define __SI_RT		(5 << 16)
#define __SI_MESGQ	(6 << 16)
#define __SI_SYS	(7 << 16)
#define __SI_CODE(cls, code) ((cls) | ((code) & 0xffff))

/* Reason codes of SIGIO as the kernel passes them (class __SI_POLL). */
#define POLL_IN		0x20001
#define POLL_OUT	0x20002
#define POLL_MSG	0x20003
#define POLL_ERR	0x20004
#define POLL_PRI	0x20005
#define POLL_HUP	0x20006

/* The in-kernel codes this core builds. */
#define SI_TIMER_KERNEL	__SI_CODE(__SI_TIMER, -2)
#define CLD_CODE(code)	__SI_CODE(__SI_CHLD, code)

/* Special values passed in place of a siginfo pointer. */
#define SEND_SIG_NOINFO	((struct siginfo *)0)
#define SEND_SIG_PRIV	((struct siginfo *)1)
#define SEND_SIG_FORCED	((struct siginfo *)2)

#define SIGQUEUE_PREALLOC 1

/* One queued signal, charged to the receiver's user. */
struct sigqueue {
	struct list_head list;
	int flags;
	siginfo_t info;
	struct user_struct *user;
};

struct k_sigaction {
	struct sigaction sa;
};

/* What get_signal hands to the frame builder. */
struct ksignal {
	struct k_sigaction ka;
	siginfo_t info;
	int sig;
};

/* Fixed classes of the classic signals (1-31); real-time signals belong
 * to none of them. */
#define SIG_KERNEL_ONLY_MASK	0x00040100UL	/* SIGKILL, SIGSTOP */
#define SIG_KERNEL_STOP_MASK	0x003c0000UL	/* SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU */
#define SIG_KERNEL_IGNORE_MASK	0x08430000UL	/* SIGCHLD, SIGCONT, SIGURG, SIGWINCH */
#define SIG_KERNEL_COREDUMP_MASK 0x418004fcUL
#define SYNCHRONOUS_MASK	0x400004d8UL	/* faults: taken before all others */

static_assert(SIG_KERNEL_ONLY_MASK == ((1UL << (SIGKILL - 1)) | (1UL << (SIGSTOP - 1))));
static_assert(SIG_KERNEL_STOP_MASK == ((1UL << (SIGSTOP - 1)) | (1UL << (SIGTSTP - 1)) |
				       (1UL << (SIGTTIN - 1)) | (1UL << (SIGTTOU - 1))));
static_assert(SIG_KERNEL_IGNORE_MASK == ((1UL << (SIGCHLD - 1)) | (1UL << (SIGCONT - 1)) |
					 (1UL << (SIGURG - 1)) | (1UL << (SIGWINCH - 1))));
static_assert(SYNCHRONOUS_MASK == ((1UL << (SIGILL - 1)) | (1UL << (SIGTRAP - 1)) |
				   (1UL << (SIGBUS - 1)) | (1UL << (SIGFPE - 1)) |
				   (1UL << (SIGSEGV - 1)) | (1UL << (SIGSYS - 1))));

KOVRA_BEGIN_DECLS

static inline bool sig_in_class(int sig, unsigned long mask)
{
	return sig < SIGRTMIN && (sigmask(sig) & mask);
}
#define sig_kernel_only(sig)	 sig_in_class(sig, SIG_KERNEL_ONLY_MASK)
#define sig_kernel_stop(sig)	 sig_in_class(sig, SIG_KERNEL_STOP_MASK)
#define sig_kernel_ignore(sig)	 sig_in_class(sig, SIG_KERNEL_IGNORE_MASK)
#define sig_kernel_coredump(sig) sig_in_class(sig, SIG_KERNEL_COREDUMP_MASK)

/* A signal number the kernel accepts (0 asks for the checks only). */
static inline bool valid_signal(unsigned long sig)
{
	return sig <= _NSIG;
}

KOVRA_END_DECLS

/* The handler table, shared by tasks created with shared handlers. */
struct sighand_struct {
	atomic_t count;
	struct k_sigaction action[_NSIG] __guarded_by(siglock);
	/* Guards the table and, for every task using it, the pending
	 * queues, blocked set, jobctl bits and the group's signal fields;
	 * always taken with interrupts disabled.  Taken after tasklist_lock;
	 * the wake-ups it makes take a task's pi_lock and run-queue lock
	 * inside it.  A task's sighand pointer changes only under this lock
	 * (exec unsharing, exit), so a holder may name it through the task. */
	spinlock_t siglock;
	wait_queue_head_t signalfd_wqh;
};

/* The handler for sig without the siglock, for callers that only decide
 * how to report a fault or whether the caller itself ignores sig: a
 * sigaction racing with the read may be taken to have come after it. */
static inline __sighandler_t sighand_handler_unlocked(struct sighand_struct *sighand, int sig)
	__no_thread_safety_analysis
{
	return sighand->action[sig - 1].sa.sa_handler;
}

/* signal_struct.flags: the stop and group-exit updates assign the whole
 * word. */
#define SIGNAL_STOP_STOPPED	0x00000001
#define SIGNAL_STOP_CONTINUED	0x00000002
#define SIGNAL_GROUP_EXIT	0x00000004
#define SIGNAL_GROUP_COREDUMP	0x00000008
#define SIGNAL_CLD_STOPPED	0x00000010
#define SIGNAL_CLD_CONTINUED	0x00000020
#define SIGNAL_CLD_MASK		(SIGNAL_CLD_STOPPED | SIGNAL_CLD_CONTINUED)
#define SIGNAL_UNKILLABLE	0x00000040

/* One per thread group. */
struct signal_struct {
	atomic_t sigcnt;
	atomic_t live;
	int nr_threads;
	struct list_head thread_head;

	wait_queue_head_t wait_chldexit;
	struct task_struct *curr_target;

	struct sigpending shared_pending;

	int group_exit_code;
	int notify_count;
	struct task_struct *group_exit_task;

	int group_stop_count;
	unsigned int flags;

	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;

	/* The POSIX timers of the group and the next id to try. */
	struct list_head posix_timers;
	int posix_timer_id;

	/* The ITIMER_REAL interval timer. */
	struct hrtimer real_timer;
	struct pid *leader_pid;
	ktime_t it_real_incr;

	/* ITIMER_PROF and ITIMER_VIRTUAL, the group's running CPU-time
	 * totals, the earliest expiry of its CPU-time timers and limits, and
	 * its armed CPU-time timers per clock; under the siglock. */
	struct cpu_itimer it[2];
	struct thread_group_cputimer cputimer;
	struct task_cputime cputime_expires;
	struct list_head cpu_timers[3];

	/* The controlling terminal (a terminal reference) and, for a session
	 * leader whose terminal was hung up, the foreground group it had;
	 * both under the siglock. */
	struct tty_struct *tty;
	struct pid *tty_old_pgrp;

	/* Usage of dead threads (times in nanoseconds) and, prefixed c, of
	 * reaped children; written under the siglock and stats_lock. */
	seqlock_t stats_lock;
	u64 utime, stime, cutime, cstime;
	u64 gtime, cgtime;
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw;
	unsigned long min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock;
	unsigned long maxrss, cmaxrss;
	struct task_io_accounting ioac;	/* dead threads' and reaped children's */
	unsigned long long sum_sched_runtime;
	struct prev_cputime prev_cputime;
	/* The group's figures for its accounting record; under the siglock. */
	struct pacct_struct pacct;
	/* Delay totals of exited threads, made when a thread of a group with
	 * several exits; under the siglock. */
	struct taskstats *stats;

	struct rlimit rlim[RLIM_NLIMITS];
	short oom_score_adj;
	short oom_score_adj_min;
	/* Killed first if it causes an OOM (it allocates for everyone). */
	bool oom_flag_origin;
	/* The group's address space when it became an OOM victim; holds a
	 * reference on the record. */
	struct mm_struct *oom_mm;
	int leader;			/* 1: the process leads its session */
	/* Held by an exec from its credential preparation to their commit,
	 * and by a tracer attaching, so neither sees the other half done. */
	struct mutex cred_guard_mutex;
	/* The session's scheduling group; changed under the siglock. */
	struct autogroup *autogroup;
};

/* task_struct.jobctl bits. */
#define JOBCTL_STOP_SIGMASK	0xffffUL
#define JOBCTL_STOP_DEQUEUED	(1UL << 16)
#define JOBCTL_STOP_PENDING	(1UL << 17)
#define JOBCTL_STOP_CONSUME	(1UL << 18)
#define JOBCTL_TRAP_STOP	(1UL << 19)
#define JOBCTL_TRAP_NOTIFY	(1UL << 20)
#define JOBCTL_TRAPPING		(1UL << 21)
#define JOBCTL_LISTENING	(1UL << 22)
#define JOBCTL_TRAPPING_BIT	21
#define JOBCTL_TRAP_MASK	(JOBCTL_TRAP_STOP | JOBCTL_TRAP_NOTIFY)
#define JOBCTL_PENDING_MASK	(JOBCTL_STOP_PENDING | JOBCTL_TRAP_MASK)
static_assert(JOBCTL_TRAP_MASK == 0x180000 && JOBCTL_PENDING_MASK == 0x1a0000);

/* The event a seized tracee reports for a stop trap. */

KOVRA_BEGIN_DECLS
/* Boot option "print-fatal-signals=": report fatal signals and dropped
 * queued signals. */
extern int print_fatal_signals;
/* The first task's thread group and handler table. */
extern struct signal_struct init_signals;
extern struct sighand_struct init_sighand;

void signals_init(void);

/* Sending. */
/* (the forms that need the target's siglock are in kovra/sched_signal.h) */
int do_send_sig_info(int sig, struct siginfo *info, struct task_struct *p, bool group);
int send_sig_info(int sig, struct siginfo *info, struct task_struct *p);
/* Sends sig to p; priv: as the kernel, whatever the permissions. */
int send_sig(int sig, struct task_struct *p, int priv);
int check_kill_permission(int sig, struct siginfo *info, struct task_struct *t);
int group_send_sig_info(int sig, struct siginfo *info, struct task_struct *p);
int kill_pid_info(int sig, struct siginfo *info, struct pid *pid);
int kill_pid(struct pid *pid, int sig, int priv);
int kill_proc_info(int sig, struct siginfo *info, int nr);
int __kill_pgrp_info(int sig, struct siginfo *info, struct pid *pgrp);
int kill_pgrp(struct pid *pid, int sig, int priv);
int kill_pid_info_as_cred(int sig, struct siginfo *info, struct pid *pid,
			  const struct cred *cred, u32 secid);
int force_sig_info(int sig, struct siginfo *info, struct task_struct *t);
void force_sig(int sig, struct task_struct *p);
int force_sigsegv(int sig, struct task_struct *p);

/* Records of POSIX timers, allocated when the timer is made. */
struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t flags,
				  int override_rlimit);
void __sigqueue_free(struct sigqueue *q);
struct sigqueue *sigqueue_alloc(void);
void sigqueue_free(struct sigqueue *q);
int send_sigqueue(struct sigqueue *q, struct task_struct *t, int group);

/* Locking and waking. */
struct sighand_struct *__lock_task_sighand(struct task_struct *tsk, unsigned long *flags);
void signal_wake_up_state(struct task_struct *t, unsigned int state);
void signal_wake_up(struct task_struct *t, bool resume);
void ptrace_signal_wake_up(struct task_struct *t, bool resume);

/* Cleaning up. */
void flush_sigqueue(struct sigpending *queue);
int flush_sigqueue_mask(sigset_t *mask, struct sigpending *s);
void flush_signals(struct task_struct *t);
void flush_itimer_signals(void);
void ignore_signals(struct task_struct *t);
void flush_signal_handlers(struct task_struct *t, int force_default);

/* Receiving. */
int next_signal(struct sigpending *pending, sigset_t *mask);
int dequeue_signal(struct task_struct *tsk, sigset_t *mask, siginfo_t *info);
/* True when a signal is to be delivered to a user handler (ksig filled);
 * default actions run inside. */
bool get_signal(struct ksignal *ksig);
void signal_setup_done(int failed, struct ksignal *ksig, int stepping);
void __set_current_blocked(const sigset_t *newset);
void set_current_blocked(sigset_t *newset);
int unhandled_signal(struct task_struct *tsk, int sig);

/* Job control and tracing stops (the helpers that need the siglock are
 * in kovra/sched_signal.h). */
bool do_notify_parent(struct task_struct *tsk, int sig);
void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why);
void exit_signals(struct task_struct *tsk);

/* The system calls and what the handler frames share with them. */
struct timespec;
int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact);
void kernel_sigaction(int sig, __sighandler_t action);
int sigprocmask(int how, sigset_t *set, sigset_t *oldset);
int sigsuspend(sigset_t *set);
int do_sigtimedwait(const sigset_t *which, siginfo_t *info, const struct timespec *ts);
int copy_siginfo_to_user(siginfo_t __user *to, const siginfo_t *from);
long do_no_restart_syscall(struct restart_block *parm);
/* The alternate stack as seen from user stack pointer sp: whether sp is
 * on it, and the state the calls report (SS_DISABLE, SS_ONSTACK or 0). */
bool on_sig_stack(unsigned long sp);
int sas_ss_flags(unsigned long sp);
int restore_altstack(const stack_t __user *uss);
int __save_altstack(stack_t __user *uss, unsigned long sp);

long sys_kill(int pid, int sig);
long sys_tkill(int pid, int sig);
long sys_tgkill(int tgid, int pid, int sig);
long sys_rt_sigqueueinfo(int pid, int sig, siginfo_t __user *uinfo);
long sys_rt_tgsigqueueinfo(int tgid, int pid, int sig, siginfo_t __user *uinfo);
long sys_rt_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact,
		      size_t sigsetsize);
long sys_signal(int sig, __sighandler_t handler);
long sys_rt_sigprocmask(int how, sigset_t __user *nset, sigset_t __user *oset, size_t sigsetsize);
long sys_sgetmask(void);
long sys_ssetmask(int newmask);
long sys_rt_sigpending(sigset_t __user *uset, size_t sigsetsize);
long sys_rt_sigsuspend(sigset_t __user *unewset, size_t sigsetsize);
long sys_sigsuspend(int unused1, int unused2, u32 mask);
long sys_pause(void);
long sys_rt_sigtimedwait(const sigset_t __user *uthese, siginfo_t __user *uinfo,
			 const struct timespec __user *uts, size_t sigsetsize);
long sys_sigaltstack(const stack_t __user *uss, stack_t __user *uoss);
long sys_restart_syscall(void);

KOVRA_END_DECLS

/* The 32-bit and x32 entries (records of asm/compat.h). */
struct compat_sigaction;
struct compat_old_sigaction;
struct compat_sigaltstack;
struct compat_siginfo;
struct compat_sigset;

KOVRA_BEGIN_DECLS
int __compat_save_altstack(struct compat_sigaltstack __user *uss, unsigned long sp);
int compat_restore_altstack(const struct compat_sigaltstack __user *uss);
long compat_sys_rt_sigaction(int sig, const struct compat_sigaction __user *act,
			     struct compat_sigaction __user *oact, u32 sigsetsize);
long compat_sys_sigaction(int sig, const struct compat_old_sigaction __user *act,
			  struct compat_old_sigaction __user *oact);
long compat_sys_rt_sigpending(struct compat_sigset __user *uset, u32 sigsetsize);
long compat_sys_rt_sigqueueinfo(int pid, int sig, struct compat_siginfo __user *uinfo);
long compat_sys_rt_tgsigqueueinfo(int tgid, int pid, int sig, struct compat_siginfo __user *uinfo);
long compat_sys_sigaltstack(const struct compat_sigaltstack __user *uss,
			    struct compat_sigaltstack __user *uoss);
long compat_sys_sigprocmask(int how, u32 __user *nset, u32 __user *oset);
long compat_sys_sigpending(u32 __user *set);
long compat_sys_rt_sigtimedwait(struct compat_sigset __user *uthese, struct compat_siginfo __user *uinfo,
				const void __user *uts, u32 sigsetsize);
KOVRA_END_DECLS

/* Which lock task_siglock (kovra/sched.h) names, once both the task and
 * the handler table are complete, whichever header comes second. */
#if defined(__clang__) && defined(KOVRA_SCHED_H)
spinlock_t *task_siglock(const struct task_struct *tsk) __returns_lock(tsk->sighand->siglock);
#endif

#endif
