/* Self-tests of the process calls around limits and children: resource
 * limits, usage of reaped children and times, stop reports to a waiting
 * parent, orphans taken by a subreaper, kcmp and unshare.  Each runs in a
 * forked task about to enter user mode (its user pages at hand), whose
 * children are kernel threads it makes and reaps itself. */
#include <kovra/kernel.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/fs_struct.h>
#include <kovra/kselftest.h>
#include <kovra/nsproxy.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/rcupdate.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/wait.h>
#include <kovra/uaccess.h>
#include <kovra/utsname.h>
#include <uapi/kovra/kcmp.h>
#include <uapi/kovra/sched.h>
#include <uapi/kovra/times.h>
#include <uapi/kovra/wait.h>
#include "kt_cred.h"
#include "sched_tasks.h"
#include "user_mode.h"

KOVRA_BEGIN_DECLS

namespace {

#define KL_UDATA(off) ((void __user *)(KST_USER_DATA + (off)))
/* The last bytes of the data page: a record there runs off its end. */
#define KL_UEDGE KL_UDATA(KST_USER_PAGE - 8)

/* A child kernel thread: sleeps (voluntary switches) until told to go,
 * taking its signals (so that stops, continues and kills act), then ends
 * with its code.  No sleep is timed: with one CPU and no tick, the
 * runner ends a run in which every task sleeps. */
DECLARE_WAIT_QUEUE_HEAD(kl_wq);

struct kl_child {
	volatile int go;
	volatile int started;
	int code;
	int (*then)(struct kl_child *c);	/* run before ending, or null */
	void *arg;
};

int kl_child_fn(void *data)
{
	struct kl_child *c = (struct kl_child *)data;
	struct ksignal ks;

	flush_signal_handlers(current, 1);
	__atomic_store_n(&c->started, 1, __ATOMIC_RELEASE);
	while (!__atomic_load_n(&c->go, __ATOMIC_ACQUIRE)) {
		if (signal_pending(current))
			get_signal(&ks);
		else
			(void)wait_event_interruptible(kl_wq,
						       __atomic_load_n(&c->go, __ATOMIC_ACQUIRE));
	}
	if (c->then)
		c->code = c->then(c);
	do_exit(c->code);
}

void kl_release(struct kl_child *c)
{
	__atomic_store_n(&c->go, 1, __ATOMIC_RELEASE);
	wake_up_all(&kl_wq);
}

/* Starts a child with clone flags (exit signal included); its id or an
 * error. */
int kl_start(struct kl_child *c, unsigned long flags)
{
	int pid;

	c->go = 0;
	c->started = 0;
	pid = kernel_thread(kl_child_fn, c, flags);
	if (pid > 0)
		while (!__atomic_load_n(&c->started, __ATOMIC_ACQUIRE))
			kst_yield();
	return pid;
}

struct task_struct *kl_get_task(int pid)
{
	struct task_struct *t;

	rcu_read_lock();
	t = find_task_by_vpid(pid);
	if (t)
		get_task_struct(t);
	rcu_read_unlock();
	return t;
}

/* A child ending with SIGCHLD, with a reference to its task; null when
 * it could not start. */
struct task_struct *kl_start_task(struct kl_child *c, int *pid)
{
	*pid = kl_start(c, SIGCHLD);
	return *pid > 0 ? kl_get_task(*pid) : nullptr;
}

/* The body's own children must wait to be reaped, not go at once. */
void kl_want_children(void)
{
	kst_set_sig_handler(SIGCHLD, SIG_DFL);
}

bool kl_wait_state(struct task_struct *t, long state)
{
	for (int i = 0; i < 100000; i++) {
		if (__atomic_load_n(&t->state, __ATOMIC_ACQUIRE) == state)
			return true;
		kst_yield();
	}
	return false;
}

bool kl_wait_zombie(struct task_struct *t)
{
	for (int i = 0; i < 100000; i++) {
		if (__atomic_load_n(&t->exit_state, __ATOMIC_ACQUIRE) == EXIT_ZOMBIE)
			return true;
		kst_yield();
	}
	return false;
}

/* ---------------------------------------------------------------- limits */

long kl_setrlimit(unsigned int res, unsigned long cur, unsigned long max)
{
	struct rlimit r = { cur, max };
	struct rlimit __user *ur = (struct rlimit __user *)KL_UDATA(0);

	if (copy_to_user(ur, &r, sizeof(r)))
		return -EFAULT;
	return sys_setrlimit(res, ur);
}

struct rlimit kl_getrlimit(unsigned int res)
{
	struct rlimit r = { 0xdead, 0xdead };
	struct rlimit __user *ur = (struct rlimit __user *)KL_UDATA(0x10);

	if (sys_getrlimit(res, ur) == 0 && copy_from_user(&r, ur, sizeof(r)))
		r.rlim_cur = r.rlim_max = 0xdead;
	return r;
}

void kl_rlimits(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	const unsigned long nr_open = (unsigned long)sysctl_nr_open;
	struct rlimit64 __user *un64 = (struct rlimit64 __user *)KL_UDATA(0x100);
	struct rlimit64 __user *uo64 = (struct rlimit64 __user *)KL_UDATA(0x110);
	struct rlimit64 r64;
	struct rlimit r;

	/* Refused before anything is looked at. */
	static const struct {
		unsigned int res;
		unsigned long cur, max;
		long want;
	} bad[] = {
		{ RLIM_NLIMITS, 1, 1, -EINVAL },
		{ RLIMIT_STACK, 2, 1, -EINVAL },	/* soft above hard */
	};
	for (const auto &c : bad)
		KT_EXPECT_EQ(kl_setrlimit(c.res, c.cur, c.max), c.want);
	KT_EXPECT_EQ(sys_getrlimit(RLIM_NLIMITS, (struct rlimit __user *)KL_UDATA(0)), -EINVAL);
	KT_EXPECT_EQ(sys_getrlimit(RLIMIT_NOFILE, (struct rlimit __user *)KL_UEDGE), -EFAULT);
	KT_EXPECT_EQ(sys_setrlimit(RLIMIT_NOFILE, (struct rlimit __user *)KL_UEDGE), -EFAULT);

	/* Descriptors above nr_open: refused even with every capability. */
	KT_EXPECT_EQ(kl_setrlimit(RLIMIT_NOFILE, 64, nr_open + 1), -EPERM);
	KT_EXPECT_EQ(kl_setrlimit(RLIMIT_NOFILE, 64, nr_open), 0);
	r = kl_getrlimit(RLIMIT_NOFILE);
	KT_EXPECT(r.rlim_cur == 64 && r.rlim_max == nr_open);

	/* Lowering a hard limit needs no right; raising it needs
	 * CAP_SYS_RESOURCE, and a refusal changes nothing. */
	{
		kt_nocap nocap;

		KT_EXPECT_EQ(kl_setrlimit(RLIMIT_NOFILE, 32, 128), 0);
		KT_EXPECT_EQ(kl_setrlimit(RLIMIT_NOFILE, 32, 256), -EPERM);
		r = kl_getrlimit(RLIMIT_NOFILE);
		KT_EXPECT(r.rlim_cur == 32 && r.rlim_max == 128);
	}
	KT_EXPECT_EQ(kl_setrlimit(RLIMIT_NOFILE, 32, 256), 0);
	KT_EXPECT_EQ(task_rlimit_max(current, RLIMIT_NOFILE), 256UL);

	/* A CPU soft limit of 0 is kept as 1 (0 means never set). */
	KT_EXPECT_EQ(kl_setrlimit(RLIMIT_CPU, 0, RLIM_INFINITY), 0);
	KT_EXPECT_EQ(kl_getrlimit(RLIMIT_CPU).rlim_cur, 1UL);

	/* The old call reads unlimited values as the largest signed int. */
	KT_EXPECT_EQ(sys_old_getrlimit(RLIMIT_FSIZE, (struct rlimit __user *)KL_UDATA(0x20)), 0);
	KT_EXPECT_EQ(copy_from_user(&r, KL_UDATA(0x20), sizeof(r)), 0UL);
	KT_EXPECT(r.rlim_cur == 0x7FFFFFFF && r.rlim_max == 0x7FFFFFFF);
	KT_EXPECT_EQ(sys_old_getrlimit(RLIM_NLIMITS, (struct rlimit __user *)KL_UDATA(0x20)),
		     -EINVAL);

	/* prlimit64 sets and reads back in one call, by 0 or by the id. */
	r64 = { 100, 200 };
	KT_EXPECT_EQ(copy_to_user(un64, &r64, sizeof(r64)), 0UL);
	KT_EXPECT_EQ(sys_prlimit64(0, RLIMIT_NOFILE, un64, uo64), 0);
	KT_EXPECT_EQ(copy_from_user(&r64, uo64, sizeof(r64)), 0UL);
	KT_EXPECT(r64.rlim_cur == 32 && r64.rlim_max == 256);
	KT_EXPECT_EQ(sys_prlimit64(task_pid_vnr(current), RLIMIT_NOFILE, nullptr, uo64), 0);
	KT_EXPECT_EQ(copy_from_user(&r64, uo64, sizeof(r64)), 0UL);
	KT_EXPECT(r64.rlim_cur == 100 && r64.rlim_max == 200);
	KT_EXPECT_EQ(sys_prlimit64(0x7ffffff0, RLIMIT_NOFILE, nullptr, uo64), -ESRCH);

	/* Another user's process: only with CAP_SYS_RESOURCE over it. */
	struct cred *other = kt_nocap_new();

	other->uid = other->euid = other->suid = other->fsuid = kuid_t{ 1000 };
	const struct cred *old = kt_override(other);

	KT_EXPECT_EQ(sys_prlimit64(1, RLIMIT_NOFILE, nullptr, uo64), -EPERM);
	KT_EXPECT_EQ(sys_prlimit64(0, RLIMIT_NOFILE, nullptr, uo64), 0);
	revert_creds(old);
}

KSELFTEST(limits_getrlimit_setrlimit_prlimit64)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kl_rlimits));
}

/* ----------------------------------------------------------- usage, times */

bool kl_rusage_zero(const struct rusage *r)
{
	static const struct rusage zero = {};

	return !memcmp(r, &zero, sizeof(zero));
}

void kl_usage(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct rusage __user *uru = (struct rusage __user *)KL_UDATA(0);
	struct tms __user *utms = (struct tms __user *)KL_UDATA(0x200);
	struct kl_child c = {};
	struct task_struct *t;
	struct rusage r;
	long t1, t2;
	int pid, status = -1;

	kl_want_children();
	KT_EXPECT_EQ(sys_getrusage(2, uru), -EINVAL);
	KT_EXPECT_EQ(sys_getrusage(RUSAGE_BOTH, uru), -EINVAL);
	KT_EXPECT_EQ(sys_getrusage(RUSAGE_SELF, (struct rusage __user *)KL_UEDGE), -EFAULT);

	/* A child that switched away several times; until it is reaped its
	 * usage is not the parent's children's, not even as a zombie. */
	t = kl_start_task(&c, &pid);
	if (!KT_EXPECT(t))
		return;
	KT_EXPECT(kl_wait_state(t, TASK_INTERRUPTIBLE));	/* asleep once at least */
	kl_release(&c);
	KT_EXPECT(kl_wait_zombie(t));
	KT_EXPECT(t->nvcsw > 0);
	KT_EXPECT_EQ(sys_getrusage(RUSAGE_CHILDREN, uru), 0);
	KT_EXPECT_EQ(copy_from_user(&r, uru, sizeof(r)), 0UL);
	KT_EXPECT(kl_rusage_zero(&r));

	unsigned long child_switches = t->nvcsw + t->nivcsw;

	KT_EXPECT_EQ(kernel_wait4(pid, &status, 0, nullptr), (long)pid);
	KT_EXPECT_EQ(status, 0);
	put_task_struct(t);
	KT_EXPECT_EQ(sys_getrusage(RUSAGE_CHILDREN, uru), 0);
	KT_EXPECT_EQ(copy_from_user(&r, uru, sizeof(r)), 0UL);
	KT_EXPECT_EQ((unsigned long)(r.ru_nvcsw + r.ru_nivcsw), child_switches);
	KT_EXPECT(r.ru_nvcsw > 0);
	long children_nvcsw = r.ru_nvcsw;

	/* Self and thread count the caller's own switches; inside, both
	 * kinds are reported together. */
	k_getrusage(current, RUSAGE_SELF, &r);
	KT_EXPECT((unsigned long)r.ru_nvcsw >= current->nvcsw);
	k_getrusage(current, RUSAGE_THREAD, &r);
	KT_EXPECT_EQ((unsigned long)r.ru_nvcsw, current->nvcsw);
	k_getrusage(current, RUSAGE_BOTH, &r);
	KT_EXPECT((unsigned long)(r.ru_nvcsw - children_nvcsw) >= current->nvcsw);

	/* times: the tick count never goes back; the record is optional. */
	t1 = sys_times(utms);
	t2 = sys_times(nullptr);
	KT_EXPECT(t2 >= t1);
	KT_EXPECT_EQ(sys_times((struct tms __user *)KL_UEDGE), -EFAULT);
}

KSELFTEST(limits_getrusage_children_and_times)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kl_usage));
}

/* ------------------------------------------------------ stops and orphans */

void kl_stop_reports(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct siginfo __user *uinfo = (struct siginfo __user *)KL_UDATA(0);
	struct kl_child c = {};
	struct task_struct *t;
	siginfo_t info;
	int pid, status;

	kl_want_children();
	t = kl_start_task(&c, &pid);
	if (!KT_EXPECT(t))
		return;

	KT_EXPECT_EQ(send_sig(SIGSTOP, t, 1), 0);
	KT_EXPECT(kl_wait_state(t, TASK_STOPPED));
	/* WNOWAIT leaves the report to be read again. */
	for (int i = 0; i < 2; i++) {
		memset(&info, 0, sizeof(info));
		KT_EXPECT_EQ(copy_to_user(uinfo, &info, sizeof(info)), 0UL);
		KT_EXPECT_EQ(sys_waitid(P_PID, pid, uinfo, WSTOPPED | WNOWAIT, nullptr), 0);
		KT_EXPECT_EQ(copy_from_user(&info, uinfo, sizeof(info)), 0UL);
		KT_EXPECT_EQ(info.si_code, CLD_STOPPED);
		KT_EXPECT_EQ(info.si_status, SIGSTOP);
		KT_EXPECT_EQ(info.si_pid, pid);
	}
	/* wait4 reports the stop once. */
	status = -1;
	KT_EXPECT_EQ(kernel_wait4(pid, &status, WUNTRACED, nullptr), (long)pid);
	KT_EXPECT_EQ(status, (SIGSTOP << 8) | 0x7f);
	KT_EXPECT_EQ(kernel_wait4(pid, &status, WUNTRACED | WNOHANG, nullptr), 0L);

	/* Continued: reported once to WCONTINUED. */
	KT_EXPECT_EQ(send_sig(SIGCONT, t, 1), 0);
	for (int i = 0; i < 100000 && !(t->signal->flags & SIGNAL_STOP_CONTINUED); i++)
		kst_yield();
	status = -1;
	KT_EXPECT_EQ(kernel_wait4(pid, &status, WCONTINUED, nullptr), (long)pid);
	KT_EXPECT_EQ(status, 0xffff);
	KT_EXPECT_EQ(kernel_wait4(pid, &status, WCONTINUED | WNOHANG, nullptr), 0L);

	/* Killed: the status carries the signal. */
	KT_EXPECT_EQ(send_sig(SIGKILL, t, 1), 0);
	status = -1;
	KT_EXPECT_EQ(kernel_wait4(pid, &status, 0, nullptr), (long)pid);
	KT_EXPECT_EQ(status, SIGKILL);
	put_task_struct(t);
}

KSELFTEST(limits_wait_reports_stop_once_and_wnowait_again)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kl_stop_reports));
}

/* The middle task of a chain: starts the grandchild, then ends. */
struct kl_chain {
	struct kl_child grandchild;
	int grandchild_pid;
};

int kl_chain_middle(struct kl_child *c)
{
	struct kl_chain *ch = (struct kl_chain *)c->arg;

	ch->grandchild_pid = kl_start(&ch->grandchild, SIGCHLD);
	return 0;
}

void kl_subreaper(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct kl_chain ch = {};
	struct kl_child middle = {};
	struct task_struct *g;
	int pid, status;

	kl_want_children();
	current->signal->is_child_subreaper = 1;
	middle.then = kl_chain_middle;
	middle.arg = &ch;
	pid = kl_start(&middle, SIGCHLD);
	if (!KT_EXPECT(pid > 0))
		return;
	kl_release(&middle);
	status = -1;
	KT_EXPECT_EQ(kernel_wait4(pid, &status, 0, nullptr), (long)pid);
	if (!KT_EXPECT(ch.grandchild_pid > 0))
		return;
	/* Its parent gone, the grandchild is the subreaper's to reap. */
	g = kl_get_task(ch.grandchild_pid);
	if (KT_EXPECT(g)) {
		KT_EXPECT(g->real_parent == current);
		put_task_struct(g);
	}
	ch.grandchild.code = 3 << 8;
	kl_release(&ch.grandchild);
	status = -1;
	KT_EXPECT_EQ(kernel_wait4(ch.grandchild_pid, &status, 0, nullptr), (long)ch.grandchild_pid);
	KT_EXPECT_EQ(status, 3 << 8);
	current->signal->is_child_subreaper = 0;
}

KSELFTEST(limits_orphan_goes_to_a_subreaper)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kl_subreaper));
}

/* ------------------------------------------------------------------ kcmp */

void kl_kcmp(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct kl_child apart = {}, sharing = {};
	int me = task_pid_vnr(current), a, s, status;

	kl_want_children();
	a = kl_start(&apart, SIGCHLD);
	s = kl_start(&sharing, CLONE_FS | CLONE_FILES | CLONE_SIGHAND | SIGCHLD);
	if (!KT_EXPECT(a > 0) || !KT_EXPECT(s > 0))
		return;

	static const int types[] = { KCMP_VM, KCMP_FILES, KCMP_FS, KCMP_SIGHAND, KCMP_IO,
				     KCMP_SYSVSEM };
	for (int type : types)
		KT_EXPECT_EQ(sys_kcmp(me, me, type, 0, 0), 0L);
	/* Shared objects compare equal; separate ones are ordered, the same
	 * way every time and the other way round when swapped. */
	static const int shared[] = { KCMP_FILES, KCMP_FS, KCMP_SIGHAND };
	for (int type : shared) {
		long ab = sys_kcmp(me, a, type, 0, 0);

		KT_EXPECT_EQ(sys_kcmp(me, s, type, 0, 0), 0L);
		KT_EXPECT(ab == 1 || ab == 2);
		KT_EXPECT_EQ(sys_kcmp(me, a, type, 0, 0), ab);
		KT_EXPECT_EQ(sys_kcmp(a, me, type, 0, 0), 3 - ab);
	}
	KT_EXPECT_EQ(sys_kcmp(me, me, KCMP_TYPES, 0, 0), -EINVAL);
	KT_EXPECT_EQ(sys_kcmp(me, me, KCMP_FILE, 0x7fff0000UL, 0), -EBADF);
	KT_EXPECT_EQ(sys_kcmp(me, 0x7ffffff0, KCMP_VM, 0, 0), -ESRCH);
	{
		/* Another owner without the capability: the tracing rule
		 * looks at the caller's real ids and its own (objective)
		 * capabilities, so both change for the check. */
		struct cred *back = prepare_creds(), *other = kt_nocap_new();

		other->uid = other->euid = other->suid = other->fsuid = kuid_t{ 1000 };
		other->gid = other->egid = other->sgid = other->fsgid = kgid_t{ 1000 };
		commit_creds(other);
		KT_EXPECT_EQ(sys_kcmp(me, a, KCMP_FILES, 0, 0), -EPERM);
		KT_EXPECT_EQ(sys_kcmp(me, me, KCMP_FILES, 0, 0), 0L);
		commit_creds(back);
	}

	kl_release(&apart);
	kl_release(&sharing);
	KT_EXPECT_EQ(kernel_wait4(a, &status, 0, nullptr), (long)a);
	KT_EXPECT_EQ(kernel_wait4(s, &status, 0, nullptr), (long)s);
}

KSELFTEST(limits_kcmp_orders_and_refuses)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kl_kcmp));
}

/* --------------------------------------------------------------- unshare */

void kl_unshare(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct kl_child thread = {}, sharing = {};
	struct files_struct *files = current->files;
	struct fs_struct *fs = current->fs;
	struct nsproxy *nsp = current->nsproxy;
	int s, status;

	kl_want_children();
	static const struct {
		unsigned long flags;
		long want;
	} refused[] = {
		{ CSIGNAL, -EINVAL },
		{ CLONE_VFORK, -EINVAL },
		{ CLONE_PTRACE, -EINVAL },
	};
	for (const auto &c : refused)
		KT_EXPECT_EQ(sys_unshare(c.flags), c.want);
	KT_EXPECT_EQ(sys_unshare(0), 0L);

	/* Nothing shared: nothing is copied. */
	KT_EXPECT_EQ(sys_unshare(CLONE_FILES | CLONE_FS), 0L);
	KT_EXPECT(current->files == files && current->fs == fs);

	/* Shared with another process: the caller gets copies, the other
	 * keeps the originals. */
	s = kl_start(&sharing, CLONE_FS | CLONE_FILES | CLONE_SIGHAND | SIGCHLD);
	if (!KT_EXPECT(s > 0))
		return;
	struct task_struct *st = kl_get_task(s);

	KT_EXPECT_EQ(sys_unshare(CLONE_SIGHAND), -EINVAL);	/* a shared table */
	KT_EXPECT_EQ(sys_unshare(CLONE_VM), -EINVAL);
	KT_EXPECT_EQ(sys_unshare(CLONE_FILES | CLONE_FS), 0L);
	KT_EXPECT(current->files != files && current->fs != fs);
	if (KT_EXPECT(st)) {
		KT_EXPECT(st->files == files && st->fs == fs);
		KT_EXPECT_EQ(files->count.read(), 1);
		KT_EXPECT_EQ(fs->users, 1);
		put_task_struct(st);
	}
	kl_release(&sharing);
	KT_EXPECT_EQ(kernel_wait4(s, &status, 0, nullptr), (long)s);

	/* Another thread in the group: what the group shares stays. */
	if (KT_EXPECT(kl_start(&thread, CLONE_THREAD | CLONE_SIGHAND | CLONE_FS | CLONE_FILES) >
		      0)) {
		KT_EXPECT_EQ(sys_unshare(CLONE_THREAD), -EINVAL);
		KT_EXPECT_EQ(sys_unshare(CLONE_SIGHAND), -EINVAL);
		KT_EXPECT_EQ(sys_unshare(CLONE_NEWUSER), -EINVAL);
		kl_release(&thread);
		while (!thread_group_empty(current))
			kst_yield();
	}

	/* New namespaces: the names change only here. */
	KT_EXPECT_EQ(sys_unshare(CLONE_NEWUTS), 0L);
	KT_EXPECT(current->nsproxy != nsp);
	if (KT_EXPECT(current->nsproxy->uts_ns != nsp->uts_ns)) {
		memcpy(utsname()->nodename, "kl-unshare", 11);
		KT_EXPECT(strcmp(nsp->uts_ns->name.nodename, "kl-unshare") != 0);
	}
	/* Children in a new pid namespace: no more threads. */
	KT_EXPECT_EQ(sys_unshare(CLONE_NEWPID), 0L);
	KT_EXPECT(current->nsproxy->pid_ns_for_children != task_active_pid_ns(current));
	KT_EXPECT_EQ(_do_fork(CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, 0, 0, nullptr, nullptr, 0),
		     -EINVAL);
}

KSELFTEST(limits_unshare_copies_what_is_shared)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kl_unshare));
}

} // namespace

KOVRA_END_DECLS
