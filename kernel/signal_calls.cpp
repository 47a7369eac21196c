/*
 * The signal system calls: sending to processes, groups and threads,
 * installing handlers, the blocked set, waiting for signals and the
 * alternate stack, with the 32-bit and x32 entries that convert their
 * records and share the same internals.  Every change of a handler or a
 * blocked set is made under the caller's siglock.
 */
#include <kovra/kernel.h>
#include <kovra/compat_time.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/freezer.h>
#include <kovra/hrtimer.h>
#include <kovra/pid.h>
#include <kovra/rcupdate.h>
#include <kovra/rculist.h>
#include <kovra/bug.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/time64.h>
#include <kovra/ktime.h>
#include <kovra/uaccess.h>
#include <kovra/user_namespace.h>
#include <asm/compat.h>
#include <asm/signal.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

#define KILL_STOP_MASK (sigmask(SIGKILL) | sigmask(SIGSTOP))

static inline int caller_tgid(void)
{
	return task_tgid_nr_ns(current, task_active_pid_ns(current));
}

static inline u32 caller_uid(void)
{
	return from_kuid_munged(current_user_ns(), current->real_cred->uid);
}

/* ------------------------------------------------------------ sending */

static int kill_something_info(int sig, struct siginfo *info, int pid)
{
	struct task_struct *p;
	int ret;

	if (pid > 0) {
		rcu_read_lock();
		ret = kill_pid_info(sig, info, find_vpid(pid));
		rcu_read_unlock();
		return ret;
	}

	read_lock(&tasklist_lock);
	if (pid != -1) {
		ret = __kill_pgrp_info(sig, info, pid ? find_vpid(-pid) : task_pgrp(current));
	} else {
		int count = 0;

		/* Refusals are expected when signalling everyone: only the
		 * other failures count. */
		ret = 0;
		for_each_process(p) {
			int err;

			if (task_pid_vnr(p) <= 1 || same_thread_group(p, current))
				continue;
			err = group_send_sig_info(sig, info, p);
			count++;
			if (err != -EPERM)
				ret = err;
		}
		if (!count)
			ret = -ESRCH;
	}
	read_unlock(&tasklist_lock);
	return ret;
}

/* The record of a signal the caller sends without one of its own. */
static void fill_sender_info(siginfo_t *info, int sig, int code)
{
	memset(info, 0, sizeof(*info));
	info->si_signo = sig;
	info->si_code = code;
	info->si_pid = caller_tgid();
	info->si_uid = caller_uid();
}

long sys_kill(int pid, int sig)
{
	siginfo_t info;

	fill_sender_info(&info, sig, SI_USER);
	return kill_something_info(sig, &info, pid);
}

static int do_send_specific(int tgid, int pid, int sig, siginfo_t *info)
{
	struct task_struct *p;
	int error = -ESRCH;

	rcu_read_lock();
	p = find_task_by_vpid(pid);
	if (p && (tgid <= 0 || task_tgid_nr_ns(p, task_active_pid_ns(current)) == tgid)) {
		error = check_kill_permission(sig, info, p);
		if (!error && sig) {
			error = do_send_sig_info(sig, info, p, false);
			/* The thread is being released: as if it had taken the
			 * signal just before. */
			if (unlikely(error == -ESRCH))
				error = 0;
		}
	}
	rcu_read_unlock();
	return error;
}

static int do_tkill(int tgid, int pid, int sig)
{
	siginfo_t info;

	fill_sender_info(&info, sig, SI_TKILL);
	return do_send_specific(tgid, pid, sig, &info);
}

long sys_tgkill(int tgid, int pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return do_tkill(tgid, pid, sig);
}

long sys_tkill(int pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	return do_tkill(0, pid, sig);
}

/* Codes the kernel itself uses (and SI_TKILL) may not be forged towards
 * another thread. */
static inline bool forged_code(const siginfo_t *info, int pid)
{
	return (info->si_code >= 0 || info->si_code == SI_TKILL) && task_pid_vnr(current) != pid;
}

static int do_rt_sigqueueinfo(int pid, int sig, siginfo_t *info)
{
	if (forged_code(info, pid))
		return -EPERM;
	info->si_signo = sig;
	return kill_proc_info(sig, info, pid);
}

static int do_rt_tgsigqueueinfo(int tgid, int pid, int sig, siginfo_t *info)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	if (forged_code(info, pid))
		return -EPERM;
	info->si_signo = sig;
	return do_send_specific(tgid, pid, sig, info);
}

long sys_rt_sigqueueinfo(int pid, int sig, siginfo_t __user *uinfo)
{
	siginfo_t info;

	if (copy_from_user(&info, uinfo, sizeof(info)))
		return -EFAULT;
	return do_rt_sigqueueinfo(pid, sig, &info);
}

long sys_rt_tgsigqueueinfo(int tgid, int pid, int sig, siginfo_t __user *uinfo)
{
	siginfo_t info;

	if (copy_from_user(&info, uinfo, sizeof(info)))
		return -EFAULT;
	return do_rt_tgsigqueueinfo(tgid, pid, sig, &info);
}

long compat_sys_rt_sigqueueinfo(int pid, int sig, struct compat_siginfo __user *uinfo)
{
	siginfo_t info;

	if (copy_siginfo_from_user32(&info, uinfo))
		return -EFAULT;
	return do_rt_sigqueueinfo(pid, sig, &info);
}

long compat_sys_rt_tgsigqueueinfo(int tgid, int pid, int sig, struct compat_siginfo __user *uinfo)
{
	siginfo_t info;

	if (copy_siginfo_from_user32(&info, uinfo))
		return -EFAULT;
	return do_rt_tgsigqueueinfo(tgid, pid, sig, &info);
}

/* ----------------------------------------------------------- handlers */

static inline bool handler_ignores(__sighandler_t handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact)
{
	struct task_struct *p = current, *t;
	struct k_sigaction *k;
	sigset_t mask;

	if (sig < 1 || sig > _NSIG || (act && sig_kernel_only(sig)))
		return -EINVAL;

	k = &p->sighand->action[sig - 1];
	spin_lock_irq(&p->sighand->siglock);
	if (oact)
		*oact = *k;
	sigaction_compat_abi(act, oact);
	if (act) {
		sigdelsetmask(&act->sa.sa_mask, KILL_STOP_MASK);
		*k = *act;
		/* An ignored signal no longer waits anywhere, blocked or
		 * not: it would be dropped on arrival now. */
		if (handler_ignores(k->sa.sa_handler, sig)) {
			sigemptyset(&mask);
			sigaddset(&mask, sig);
			flush_sigqueue_mask(&mask, &p->signal->shared_pending);
			for_each_thread(p, t)
				flush_sigqueue_mask(&mask, &t->pending);
		}
	}
	spin_unlock_irq(&p->sighand->siglock);
	return 0;
}

long sys_rt_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact,
		      size_t sigsetsize)
{
	struct k_sigaction new_sa, old_sa;
	int ret;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (act && copy_from_user(&new_sa.sa, act, sizeof(new_sa.sa)))
		return -EFAULT;
	ret = do_sigaction(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr);
	if (!ret && oact && copy_to_user(oact, &old_sa.sa, sizeof(old_sa.sa)))
		return -EFAULT;
	return ret;
}

static inline u64 compat_set_word(const compat_sigset_t *set)
{
	return set->sig[0] | ((u64)set->sig[1] << 32);
}

long compat_sys_rt_sigaction(int sig, const struct compat_sigaction __user *act,
			     struct compat_sigaction __user *oact, u32 sigsetsize)
{
	struct k_sigaction new_ka, old_ka;
	struct compat_sigaction c;
	int ret;

	if (sigsetsize != sizeof(compat_sigset_t))
		return -EINVAL;
	if (act) {
		if (copy_from_user(&c, act, sizeof(c)))
			return -EFAULT;
		new_ka.sa.sa_handler = (__sighandler_t)compat_ptr(c.sa_handler);
		new_ka.sa.sa_flags = c.sa_flags;
		new_ka.sa.sa_restorer = (__sigrestore_t)compat_ptr(c.sa_restorer);
		new_ka.sa.sa_mask.sig[0] = compat_set_word(&c.sa_mask);
	}
	ret = do_sigaction(sig, act ? &new_ka : nullptr, oact ? &old_ka : nullptr);
	if (!ret && oact) {
		c.sa_handler = ptr_to_compat((void __user *)old_ka.sa.sa_handler);
		c.sa_flags = (u32)old_ka.sa.sa_flags;
		c.sa_restorer = ptr_to_compat((void __user *)old_ka.sa.sa_restorer);
		c.sa_mask.sig[0] = (u32)old_ka.sa.sa_mask.sig[0];
		c.sa_mask.sig[1] = (u32)(old_ka.sa.sa_mask.sig[0] >> 32);
		if (copy_to_user(oact, &c, sizeof(c)))
			return -EFAULT;
	}
	return ret;
}

long compat_sys_sigaction(int sig, const struct compat_old_sigaction __user *act,
			  struct compat_old_sigaction __user *oact)
{
	struct k_sigaction new_ka, old_ka;
	struct compat_old_sigaction c;
	int ret;

	if (act) {
		if (copy_from_user(&c, act, sizeof(c)))
			return -EFAULT;
		new_ka.sa.sa_handler = (__sighandler_t)compat_ptr(c.sa_handler);
		new_ka.sa.sa_flags = c.sa_flags;
		new_ka.sa.sa_restorer = (__sigrestore_t)compat_ptr(c.sa_restorer);
		new_ka.sa.sa_mask.sig[0] = c.sa_mask;
	}
	ret = do_sigaction(sig, act ? &new_ka : nullptr, oact ? &old_ka : nullptr);
	if (!ret && oact) {
		c.sa_handler = ptr_to_compat((void __user *)old_ka.sa.sa_handler);
		c.sa_mask = (u32)old_ka.sa.sa_mask.sig[0];
		c.sa_flags = (u32)old_ka.sa.sa_flags;
		c.sa_restorer = ptr_to_compat((void __user *)old_ka.sa.sa_restorer);
		if (copy_to_user(oact, &c, sizeof(c)))
			return -EFAULT;
	}
	return ret;
}

long sys_signal(int sig, __sighandler_t handler)
{
	struct k_sigaction new_sa, old_sa;
	int ret;

	new_sa.sa.sa_handler = handler;
	new_sa.sa.sa_flags = SA_RESETHAND | SA_NODEFER;
	new_sa.sa.sa_restorer = nullptr;
	sigemptyset(&new_sa.sa.sa_mask);
	ret = do_sigaction(sig, &new_sa, &old_sa);
	return ret ? ret : (long)(unsigned long)old_sa.sa.sa_handler;
}

void kernel_sigaction(int sig, __sighandler_t action)
{
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[sig - 1].sa.sa_handler = action;
	if (action == SIG_IGN) {
		sigset_t mask;

		sigemptyset(&mask);
		sigaddset(&mask, sig);
		flush_sigqueue_mask(&mask, &current->signal->shared_pending);
		flush_sigqueue_mask(&mask, &current->pending);
		recalc_sigpending();
	}
	spin_unlock_irq(&current->sighand->siglock);
}

/* -------------------------------------------------------- blocked set */

int sigprocmask(int how, sigset_t *set, sigset_t *oldset)
{
	sigset_t newset;

	if (oldset)
		*oldset = current_blocked();
	switch (how) {
	case SIG_BLOCK:
		newset.sig[0] = current_blocked().sig[0] | set->sig[0];
		break;
	case SIG_UNBLOCK:
		newset.sig[0] = current_blocked().sig[0] & ~set->sig[0];
		break;
	case SIG_SETMASK:
		newset = *set;
		break;
	default:
		return -EINVAL;
	}
	__set_current_blocked(&newset);
	return 0;
}

long sys_rt_sigprocmask(int how, sigset_t __user *nset, sigset_t __user *oset, size_t sigsetsize)
{
	sigset_t old_set, new_set;
	int error;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	old_set = current_blocked();
	if (nset) {
		if (copy_from_user(&new_set, nset, sizeof(new_set)))
			return -EFAULT;
		sigdelsetmask(&new_set, KILL_STOP_MASK);
		error = sigprocmask(how, &new_set, nullptr);
		if (error)
			return error;
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(old_set)))
		return -EFAULT;
	return 0;
}

/* The old 32-bit form: one word, signals 1 to 32; the others stay as
 * they are. */
long compat_sys_sigprocmask(int how, u32 __user *nset, u32 __user *oset)
{
	u32 old = (u32)current_blocked().sig[0];
	sigset_t newset;
	u32 mask;

	if (nset) {
		if (copy_from_user(&mask, nset, sizeof(mask)))
			return -EFAULT;
		mask &= ~(u32)KILL_STOP_MASK;
		newset = current_blocked();
		switch (how) {
		case SIG_BLOCK:
			newset.sig[0] |= mask;
			break;
		case SIG_UNBLOCK:
			newset.sig[0] &= ~(unsigned long)mask;
			break;
		case SIG_SETMASK:
			newset.sig[0] = (newset.sig[0] & ~0xffffffffUL) | mask;
			break;
		default:
			return -EINVAL;
		}
		set_current_blocked(&newset);
	}
	if (oset && copy_to_user(oset, &old, sizeof(old)))
		return -EFAULT;
	return 0;
}

long sys_sgetmask(void)
{
	return (long)(u32)current_blocked().sig[0];
}

long sys_ssetmask(int newmask)
{
	int old = (int)current_blocked().sig[0];
	sigset_t newset;

	newset.sig[0] = (unsigned long)(long)newmask;
	set_current_blocked(&newset);
	return old;
}

/* ------------------------------------------------- pending and waiting */

static void do_sigpending(sigset_t *set)
{
	spin_lock_irq(&current->sighand->siglock);
	set->sig[0] = current->pending.signal.sig[0] | current->signal->shared_pending.signal.sig[0];
	spin_unlock_irq(&current->sighand->siglock);
	set->sig[0] &= current_blocked().sig[0];
}

long sys_rt_sigpending(sigset_t __user *uset, size_t sigsetsize)
{
	sigset_t set;

	if (sigsetsize > sizeof(set))
		return -EINVAL;
	do_sigpending(&set);
	if (copy_to_user(uset, &set, sigsetsize))
		return -EFAULT;
	return 0;
}

long compat_sys_rt_sigpending(struct compat_sigset __user *uset, u32 sigsetsize)
{
	/* Both words of the 32-bit set are the native set's bytes. */
	return sys_rt_sigpending((sigset_t __user *)uset, sigsetsize);
}

long compat_sys_sigpending(u32 __user *uset)
{
	sigset_t set;
	u32 low;

	do_sigpending(&set);
	low = (u32)set.sig[0];
	return copy_to_user(uset, &low, sizeof(low)) ? -EFAULT : 0;
}

/* Sleeps until a signal is pending; the state is set before the check
 * so that a wake-up in between is not lost. */
static void sleep_until_signal(void)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (signal_pending(current))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

int sigsuspend(sigset_t *set)
{
	current->saved_sigmask = current_blocked();
	set_current_blocked(set);
	sleep_until_signal();
	/* The way back to user mode delivers the signal, then puts the
	 * saved mask back. */
	current->restore_sigmask = 1;
	WARN_ON(!signal_pending(current));
	return -ERESTARTNOHAND;
}

long sys_rt_sigsuspend(sigset_t __user *unewset, size_t sigsetsize)
{
	sigset_t newset;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&newset, unewset, sizeof(newset)))
		return -EFAULT;
	return sigsuspend(&newset);
}

long sys_sigsuspend(int unused1, int unused2, u32 mask)
{
	sigset_t newset;

	newset.sig[0] = mask;
	return sigsuspend(&newset);
}

long sys_pause(void)
{
	sleep_until_signal();
	return -ERESTARTNOHAND;
}

int do_sigtimedwait(const sigset_t *which, siginfo_t *info, const struct timespec *ts)
{
	struct task_struct *tsk = current;
	ktime_t *to = nullptr, timeout = KTIME_MAX;
	sigset_t mask = *which;
	int sig, ret = 0;

	if (ts) {
		if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= (long)NSEC_PER_SEC)
			return -EINVAL;
		timeout = timespec64_to_ktime(*ts);
		to = &timeout;
	}

	/* SIGKILL and SIGSTOP cannot be waited for: they stay deliverable. */
	sigdelsetmask(&mask, KILL_STOP_MASK);
	mask.sig[0] = ~mask.sig[0];

	spin_lock_irq(&tsk->sighand->siglock);
	sig = dequeue_signal(tsk, &mask, info);
	if (!sig && timeout) {
		/* Unblock what is waited for, so that its arrival wakes us;
		 * real_blocked keeps it from being ignored meanwhile. */
		tsk->real_blocked = tsk->blocked;
		tsk->blocked.sig[0] &= mask.sig[0];
		siglock_held_as_current(tsk);
		recalc_sigpending();
		spin_unlock_irq(&tsk->sighand->siglock);

		__set_current_state(TASK_INTERRUPTIBLE);
		freezer_do_not_count();
		ret = schedule_hrtimeout_range(to, tsk->timer_slack_ns, HRTIMER_MODE_REL);
		freezer_count();

		spin_lock_irq(&tsk->sighand->siglock);
		__set_task_blocked(tsk, &tsk->real_blocked);
		sigemptyset(&tsk->real_blocked);
		sig = dequeue_signal(tsk, &mask, info);
	}
	spin_unlock_irq(&tsk->sighand->siglock);

	if (sig)
		return sig;
	return ret ? -EINTR : -EAGAIN;
}

long sys_rt_sigtimedwait(const sigset_t __user *uthese, siginfo_t __user *uinfo,
			 const struct timespec __user *uts, size_t sigsetsize)
{
	sigset_t these;
	struct timespec ts;
	siginfo_t info;
	int ret;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&these, uthese, sizeof(these)))
		return -EFAULT;
	if (uts && copy_from_user(&ts, uts, sizeof(ts)))
		return -EFAULT;
	ret = do_sigtimedwait(&these, &info, uts ? &ts : nullptr);
	if (ret > 0 && uinfo && copy_siginfo_to_user(uinfo, &info))
		return -EFAULT;
	return ret;
}

long compat_sys_rt_sigtimedwait(struct compat_sigset __user *uthese, struct compat_siginfo __user *uinfo,
				const void __user *uts, u32 sigsetsize)
{
	compat_sigset_t c;
	sigset_t these;
	struct timespec ts;
	siginfo_t info;
	int ret;

	if (sigsetsize != sizeof(compat_sigset_t))
		return -EINVAL;
	if (copy_from_user(&c, uthese, sizeof(c)))
		return -EFAULT;
	these.sig[0] = compat_set_word(&c);
	if (uts && compat_get_timespec(&ts, uts))
		return -EFAULT;
	ret = do_sigtimedwait(&these, &info, uts ? &ts : nullptr);
	if (ret > 0 && uinfo && copy_siginfo_to_user32(uinfo, &info))
		return -EFAULT;
	return ret;
}

/* ---------------------------------------------------- alternate stack */

bool on_sig_stack(unsigned long sp)
{
	/* A stack that disarms itself on use is never "in use": a handler
	 * may set up a fresh one. */
	if (current->sas_ss_flags & SS_AUTODISARM)
		return false;
	return sp > current->sas_ss_sp && sp - current->sas_ss_sp <= current->sas_ss_size;
}

int sas_ss_flags(unsigned long sp)
{
	if (!current->sas_ss_size)
		return SS_DISABLE;
	return on_sig_stack(sp) ? SS_ONSTACK : 0;
}

/* The common part of every form: ss and oss are kernel records. */
static int do_sigaltstack(const stack_t *ss, stack_t *oss, unsigned long sp)
{
	struct task_struct *t = current;
	stack_t old;

	old.ss_sp = (void *)t->sas_ss_sp;
	old.ss_size = t->sas_ss_size;
	old.ss_flags = sas_ss_flags(sp) | (int)(t->sas_ss_flags & SS_AUTODISARM);

	if (ss) {
		void *ss_sp = ss->ss_sp;
		size_t ss_size = ss->ss_size;
		unsigned int ss_flags = (unsigned int)ss->ss_flags;
		unsigned int mode;

		if (on_sig_stack(sp))
			return -EPERM;
		mode = ss_flags & ~SS_AUTODISARM;
		if (mode != SS_DISABLE && mode != SS_ONSTACK && mode != 0)
			return -EINVAL;
		if (mode == SS_DISABLE) {
			ss_size = 0;
			ss_sp = nullptr;
		} else if (ss_size < MINSIGSTKSZ) {
			return -ENOMEM;
		}
		t->sas_ss_sp = (unsigned long)ss_sp;
		t->sas_ss_size = ss_size;
		t->sas_ss_flags = ss_flags;
	}
	if (oss)
		*oss = old;
	return 0;
}

long sys_sigaltstack(const stack_t __user *uss, stack_t __user *uoss)
{
	stack_t ss, oss;
	int err;

	if (uss && copy_from_user(&ss, uss, sizeof(ss)))
		return -EFAULT;
	err = do_sigaltstack(uss ? &ss : nullptr, &oss, current_pt_regs()->sp);
	if (!err && uoss && copy_to_user(uoss, &oss, sizeof(oss)))
		return -EFAULT;
	return err;
}

int restore_altstack(const stack_t __user *uss)
{
	stack_t ss;

	if (copy_from_user(&ss, uss, sizeof(ss)))
		return -EFAULT;
	/* A handler may have left anything there: only a fault counts. */
	do_sigaltstack(&ss, nullptr, current_pt_regs()->sp);
	return 0;
}

int __save_altstack(stack_t __user *uss, unsigned long sp)
{
	struct task_struct *t = current;
	stack_t ss;

	ss.ss_sp = (void *)t->sas_ss_sp;
	ss.ss_flags = (int)t->sas_ss_flags;
	ss.ss_size = t->sas_ss_size;
	if (copy_to_user(uss, &ss, sizeof(ss)))
		return -EFAULT;
	if (t->sas_ss_flags & SS_AUTODISARM) {
		t->sas_ss_sp = 0;
		t->sas_ss_size = 0;
		t->sas_ss_flags = SS_DISABLE;
	}
	return 0;
}

static void stack_from_compat(stack_t *ss, const compat_stack_t *c)
{
	ss->ss_sp = (__force void *)compat_ptr(c->ss_sp);
	ss->ss_flags = c->ss_flags;
	ss->ss_size = c->ss_size;
}

static void stack_to_compat(compat_stack_t *c, const stack_t *ss)
{
	c->ss_sp = ptr_to_compat((__force void __user *)ss->ss_sp);
	c->ss_flags = ss->ss_flags;
	c->ss_size = (compat_size_t)ss->ss_size;
}

long compat_sys_sigaltstack(const struct compat_sigaltstack __user *uss,
			    struct compat_sigaltstack __user *uoss)
{
	compat_stack_t c;
	stack_t ss, oss;
	int err;

	if (uss) {
		if (copy_from_user(&c, uss, sizeof(c)))
			return -EFAULT;
		stack_from_compat(&ss, &c);
	}
	err = do_sigaltstack(uss ? &ss : nullptr, &oss, current_pt_regs()->sp);
	if (!err && uoss) {
		stack_to_compat(&c, &oss);
		if (copy_to_user(uoss, &c, sizeof(c)))
			return -EFAULT;
	}
	return err;
}

int compat_restore_altstack(const struct compat_sigaltstack __user *uss)
{
	compat_stack_t c;
	stack_t ss;

	if (copy_from_user(&c, uss, sizeof(c)))
		return -EFAULT;
	stack_from_compat(&ss, &c);
	do_sigaltstack(&ss, nullptr, current_pt_regs()->sp);
	return 0;
}

int __compat_save_altstack(struct compat_sigaltstack __user *uss, unsigned long sp)
{
	compat_stack_t c;

	c.ss_sp = (compat_uptr_t)current->sas_ss_sp;
	c.ss_flags = sas_ss_flags(sp);
	c.ss_size = (compat_size_t)current->sas_ss_size;
	return copy_to_user(uss, &c, sizeof(c)) ? -EFAULT : 0;
}

/* -------------------------------------------------------------- other */

long do_no_restart_syscall(struct restart_block *parm)
{
	return -EINTR;
}

long sys_restart_syscall(void)
{
	struct restart_block *restart = &current->restart_block;

	return restart->fn(restart);
}

/* One field of a record: its place and size. */
struct siginfo_field {
	u8 off, len;
};

#define SI_FIELD(f) { (u8)__builtin_offsetof(siginfo_t, f), (u8)sizeof(((siginfo_t *)nullptr)->f) }

static const struct siginfo_field si_pid_uid[] = { SI_FIELD(si_pid), SI_FIELD(si_uid) };
static const struct siginfo_field si_timer[] = { SI_FIELD(si_tid), SI_FIELD(si_overrun),
						 SI_FIELD(si_value) };
static const struct siginfo_field si_poll[] = { SI_FIELD(si_band), SI_FIELD(si_fd) };
static const struct siginfo_field si_chld[] = { SI_FIELD(si_status), SI_FIELD(si_utime),
						SI_FIELD(si_stime) };
static const struct siginfo_field si_rt[] = { SI_FIELD(si_value) };
static const struct siginfo_field si_sys[] = { SI_FIELD(si_call_addr), SI_FIELD(si_syscall),
					       SI_FIELD(si_arch) };
static const struct siginfo_field si_addr_f[] = { SI_FIELD(si_addr) };
static const struct siginfo_field si_lsb[] = { SI_FIELD(si_addr_lsb) };
static const struct siginfo_field si_bnd[] = { SI_FIELD(si_lower), SI_FIELD(si_upper) };
static const struct siginfo_field si_pkey_f[] = { SI_FIELD(si_pkey) };

static bool put_fields(siginfo_t __user *to, const siginfo_t *from,
		       const struct siginfo_field *f, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		if (copy_to_user((u8 __user *)to + f[i].off, (const u8 *)from + f[i].off, f[i].len))
			return false;
	return true;
}

#define PUT_FIELDS(tbl) put_fields(to, from, tbl, ARRAY_SIZE(tbl))

int copy_siginfo_to_user(siginfo_t __user *to, const siginfo_t *from)
{
	int code = (short)from->si_code;
	bool ok;

	if (!access_ok(to, sizeof(*to)))
		return -EFAULT;
	/* A record made by a process goes back as it came. */
	if (from->si_code < 0)
		return copy_to_user(to, from, sizeof(*from)) ? -EFAULT : 0;

	/* Only the fields of the class: the rest may hold kernel bytes. */
	ok = !copy_to_user(&to->si_signo, &from->si_signo, sizeof(int)) &&
	     !copy_to_user(&to->si_errno, &from->si_errno, sizeof(int)) &&
	     !copy_to_user(&to->si_code, &code, sizeof(int));
	if (!ok)
		return -EFAULT;
	switch (from->si_code & (int)__SI_MASK) {
	case __SI_TIMER:
		ok = PUT_FIELDS(si_timer);
		break;
	case __SI_POLL:
		ok = PUT_FIELDS(si_poll);
		break;
	case __SI_FAULT:
		ok = PUT_FIELDS(si_addr_f);
		if (ok && from->si_signo == SIGBUS && (code == 4 || code == 5))
			ok = PUT_FIELDS(si_lsb);
		if (ok && from->si_signo == SIGSEGV && code == 3)
			ok = PUT_FIELDS(si_bnd);
		if (ok && from->si_signo == SIGSEGV && code == 4)
			ok = PUT_FIELDS(si_pkey_f);
		break;
	case __SI_CHLD:
		ok = PUT_FIELDS(si_pid_uid) && PUT_FIELDS(si_chld);
		break;
	case __SI_RT:
	case __SI_MESGQ:
		ok = PUT_FIELDS(si_pid_uid) && PUT_FIELDS(si_rt);
		break;
	case __SI_SYS:
		ok = PUT_FIELDS(si_sys);
		break;
	default:
		ok = PUT_FIELDS(si_pid_uid);
		break;
	}
	return ok ? 0 : -EFAULT;
}

KOVRA_END_DECLS
