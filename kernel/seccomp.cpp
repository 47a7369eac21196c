/* Secure computing: strict mode, where only read, write, exit and
 * sigreturn may be called, and filter mode, where every system call first
 * runs through the task's chain of filter programs, the most restrictive
 * result winning.  Chains only grow, are shared by reference between
 * parent and children, and are freed with the last task using them. */
#include <kovra/kernel.h>
#include <kovra/audit.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/rculist.h>
#include <kovra/string.h>
#include <kovra/capability.h>
#include <kovra/compat.h>
#include <kovra/errno.h>
#include <kovra/filter.h>
#include <kovra/mutex.h>
#include <kovra/ptrace.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/seccomp.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/syscalls.h>
#include <kovra/uaccess.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/ptrace.h>
#include <asm/compat.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <asm/uaccess.h>

/* si_code of the SIGSYS a TRAP result raises. */
#define SYS_SECCOMP	__SI_CODE(__SI_SYS, 1)

KOVRA_BEGIN_DECLS

static_assert(SECCOMP_RET_KILL < SECCOMP_RET_TRAP && SECCOMP_RET_TRAP < SECCOMP_RET_ERRNO &&
	      SECCOMP_RET_ERRNO < SECCOMP_RET_TRACE && SECCOMP_RET_TRACE < SECCOMP_RET_ALLOW);
static_assert(TIF_SECCOMP == 8);

/* ------------------------------------------------------------ lifetime */

static void seccomp_filter_free(struct seccomp_filter *filter)
{
	if (filter) {
		bpf_prog_destroy(filter->prog);
		kfree(filter);
	}
}

/* Drops a reference; a filter freed drops the one it held on the filter
 * below it, walking down without recursion. */
static void __put_seccomp_filter(struct seccomp_filter *orig)
{
	while (orig && orig->usage.dec_and_test_acq_rel()) {
		struct seccomp_filter *freeme = orig;

		orig = orig->prev;
		seccomp_filter_free(freeme);
	}
}

void get_seccomp_filter(struct task_struct *tsk)
{
	struct seccomp_filter *orig = tsk->seccomp.filter;

	if (orig)
		orig->usage.inc_relaxed();
}

void put_seccomp_filter(struct task_struct *tsk)
{
	__put_seccomp_filter(tsk->seccomp.filter);
	tsk->seccomp.filter = nullptr;
}

/* The mode first, then the flag the entry code tests: a thread that sees
 * the flag finds the mode and chain in place. */
static void seccomp_assign_mode(struct task_struct *task, int mode)
{
	task->seccomp.mode = mode;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	set_tsk_thread_flag(task, TIF_SECCOMP);
}

void copy_seccomp(struct task_struct *p)
{
	struct task_struct *me = current;

	get_seccomp_filter(me);
	p->seccomp = me->seccomp;
	/* A child may have seen its parent's TIF_SECCOMP from the copy of
	 * the thread flags already; set it for a mode taken on since. */
	if (p->seccomp.mode != SECCOMP_MODE_DISABLED)
		set_tsk_thread_flag(p, TIF_SECCOMP);
}

/* ------------------------------------------------------------- running */

static u32 seccomp_arch(void)
{
	return (task_thread(current)->status & TS_COMPAT) ? AUDIT_ARCH_I386 : AUDIT_ARCH_X86_64;
}

static void populate_seccomp_data(struct seccomp_data *sd)
{
	struct pt_regs *regs = task_pt_regs(current);

	sd->nr = (int)regs->orig_ax;
	sd->arch = seccomp_arch();
	sd->instruction_pointer = regs->ip;
	if (sd->arch == AUDIT_ARCH_I386) {
		sd->args[0] = (u32)regs->bx;
		sd->args[1] = (u32)regs->cx;
		sd->args[2] = (u32)regs->dx;
		sd->args[3] = (u32)regs->si;
		sd->args[4] = (u32)regs->di;
		sd->args[5] = (u32)regs->bp;
	} else {
		sd->args[0] = regs->di;
		sd->args[1] = regs->si;
		sd->args[2] = regs->dx;
		sd->args[3] = regs->r10;
		sd->args[4] = regs->r8;
		sd->args[5] = regs->r9;
	}
}

/* Newest to oldest; a strictly lower action replaces the current one, so
 * among equal actions the newest filter's data stands. */
static u32 seccomp_run_filters(const struct seccomp_data *sd)
{
	struct seccomp_data sd_local;
	u32 ret = SECCOMP_RET_ALLOW;
	struct seccomp_filter *f = __atomic_load_n(&current->seccomp.filter, __ATOMIC_ACQUIRE);

	if (WARN_ON(f == nullptr))
		return SECCOMP_RET_KILL;
	if (!sd) {
		populate_seccomp_data(&sd_local);
		sd = &sd_local;
	}
	for (; f; f = f->prev) {
		u32 cur = BPF_PROG_RUN(f->prog, sd);

		if ((cur & SECCOMP_RET_ACTION) < (ret & SECCOMP_RET_ACTION))
			ret = cur;
	}
	return ret;
}

/* A decision other than allow goes to the audit log while auditing is
 * on; a skipped call only when the task is being audited as well. */
static void seccomp_audit(int syscall, long signr, u32 action, bool skipped)
{
	if (!audit_enabled || action == SECCOMP_RET_ALLOW)
		return;
	if (skipped && audit_dummy_context())
		return;
	__audit_seccomp((unsigned long)syscall, signr, (int)action);
}

static void seccomp_send_sigsys(int syscall, int reason)
{
	struct siginfo info;

	memset(&info, 0, sizeof(info));
	info.si_signo = SIGSYS;
	info.si_code = SYS_SECCOMP;
	info.si_call_addr = (void *)task_pt_regs(current)->ip;
	info.si_errno = reason;
	info.si_arch = seccomp_arch();
	info.si_syscall = syscall;
	force_sig_info(SIGSYS, &info, current);
}

static int __seccomp_filter(int this_syscall, const struct seccomp_data *sd,
			    bool recheck_after_trace)
{
	struct pt_regs *regs = task_pt_regs(current);
	u32 filter_ret, action;
	int data;

	/* The mode and chain may have been set by another thread of the group. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);

	filter_ret = seccomp_run_filters(sd);
	data = (int)(filter_ret & SECCOMP_RET_DATA);
	action = filter_ret & SECCOMP_RET_ACTION;

	switch (action) {
	case SECCOMP_RET_ERRNO:
		if (data > MAX_ERRNO)
			data = MAX_ERRNO;
		regs->ax = (unsigned long)(long)-data;
		goto skip;

	case SECCOMP_RET_TRAP:
		/* The handler sees the registers of the call as made. */
		regs->ax = regs->orig_ax;
		seccomp_send_sigsys(this_syscall, data);
		goto skip;

	case SECCOMP_RET_TRACE:
		if (recheck_after_trace)
			return 0;
		if (!(current->ptrace & PT_EVENT_FLAG(PTRACE_EVENT_SECCOMP))) {
			regs->ax = (unsigned long)(long)-ENOSYS;
			goto skip;
		}
		ptrace_event(PTRACE_EVENT_SECCOMP, (unsigned long)data);
		if (fatal_signal_pending(current))
			goto skip;
		/* The tracer may have changed the call; -1 skips it. */
		this_syscall = (int)regs->orig_ax;
		if (this_syscall < 0)
			goto skip;
		/* A refusal on the second look is not reported again. */
		if (__seccomp_filter(this_syscall, nullptr, true))
			return -1;
		return 0;

	case SECCOMP_RET_ALLOW:
		return 0;

	case SECCOMP_RET_KILL:
	default:
		seccomp_audit(this_syscall, SIGSYS, action, false);
		do_exit(SIGSYS);
	}

skip:
	seccomp_audit(this_syscall, 0, action, true);
	return -1;
}

/* The calls strict mode allows, 64-bit and 32-bit. */
static const int mode1_syscalls[] = { 0, 1, 60, 15, -1 };
static const int mode1_syscalls_32[] = { 3, 4, 1, 119, -1 };

static void __secure_computing_strict(int this_syscall)
{
	const int *syscall_whitelist = mode1_syscalls;

	if ((task_thread(current)->status & TS_COMPAT) ||
	    (task_pt_regs(current)->orig_ax & __X32_SYSCALL_BIT)) {
		syscall_whitelist = mode1_syscalls_32;
		this_syscall &= ~(int)__X32_SYSCALL_BIT;
	}
	do {
		if (*syscall_whitelist == this_syscall)
			return;
	} while (*++syscall_whitelist != -1);
	seccomp_audit(this_syscall, SIGKILL, SECCOMP_RET_KILL, false);
	do_exit(SIGKILL);
}

int __secure_computing(const struct seccomp_data *sd)
{
	int mode, this_syscall;

	if (unlikely(current->ptrace & PT_SUSPEND_SECCOMP))
		return 0;

	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	mode = READ_ONCE(current->seccomp.mode);
	this_syscall = sd ? sd->nr : (int)task_pt_regs(current)->orig_ax;

	switch (mode) {
	case SECCOMP_MODE_STRICT:
		__secure_computing_strict(this_syscall);
		return 0;
	case SECCOMP_MODE_FILTER:
		return __seccomp_filter(this_syscall, sd, false);
	default:
		BUG();
	}
}

/* --------------------------------------------------------- mode changes */

static bool seccomp_may_assign_mode(unsigned int seccomp_mode)
{
	return current->seccomp.mode == SECCOMP_MODE_DISABLED ||
	       current->seccomp.mode == (int)seccomp_mode;
}

static long seccomp_set_mode_strict(void)
{
	struct sighand_struct *sighand = current->sighand;
	long ret = -EINVAL;

	spin_lock_irq(&sighand->siglock);
	if (seccomp_may_assign_mode(SECCOMP_MODE_STRICT)) {
		disable_TSC();
		seccomp_assign_mode(current, SECCOMP_MODE_STRICT);
		ret = 0;
	}
	spin_unlock_irq(&sighand->siglock);
	return ret;
}

/* Whether child's chain is parent's or grows from it. */
static bool is_ancestor(struct seccomp_filter *parent, struct seccomp_filter *child)
{
	if (parent == nullptr)
		return true;
	for (; child; child = child->prev)
		if (child == parent)
			return true;
	return false;
}

/* 0 when every other thread may take the caller's chain, else the id
 * of the first that may not. */
static long seccomp_can_sync_threads(void)
{
	struct task_struct *caller = current, *thread;

	for_each_thread(caller, thread) {
		long failed;

		if (thread == caller)
			continue;
		if (thread->seccomp.mode == SECCOMP_MODE_DISABLED ||
		    (thread->seccomp.mode == SECCOMP_MODE_FILTER &&
		     is_ancestor(thread->seccomp.filter, caller->seccomp.filter)))
			continue;
		failed = task_pid_vnr(thread);
		if (WARN_ON(failed == 0))
			failed = -ESRCH;
		return failed;
	}
	return 0;
}

static void seccomp_sync_threads(void)
{
	struct task_struct *caller = current, *thread;

	for_each_thread(caller, thread) {
		if (thread == caller)
			continue;
		get_seccomp_filter(caller);
		/* The thread's own chain is part of the caller's (checked
		 * above), so this drop never frees what it goes on using. */
		put_seccomp_filter(thread);
		__atomic_store_n(&thread->seccomp.filter, caller->seccomp.filter,
				 __ATOMIC_RELEASE);
		if (task_no_new_privs(caller))
			task_set_no_new_privs(thread);
		if (thread->seccomp.mode == SECCOMP_MODE_DISABLED)
			seccomp_assign_mode(thread, SECCOMP_MODE_FILTER);
	}
}

static long seccomp_attach_filter(unsigned int flags, struct seccomp_filter *filter)
{
	if (!seccomp_chain_fits(current->seccomp.filter, filter->prog->len))
		return -ENOMEM;
	if (flags & SECCOMP_FILTER_FLAG_TSYNC) {
		long ret = seccomp_can_sync_threads();

		if (ret)
			return ret;
	}
	filter->prev = current->seccomp.filter;
	current->seccomp.filter = filter;
	if (flags & SECCOMP_FILTER_FLAG_TSYNC)
		seccomp_sync_threads();
	return 0;
}

/* Under the siglock: attach *prepared (clearing it once the chain owns
 * it) and enter filter mode. */
static long seccomp_attach_locked(unsigned int flags, struct seccomp_filter **prepared)
{
	struct sighand_struct *sighand = current->sighand;
	long ret = -EINVAL;

	spin_lock_irq(&sighand->siglock);
	if (seccomp_may_assign_mode(SECCOMP_MODE_FILTER)) {
		ret = seccomp_attach_filter(flags, *prepared);
		if (!ret) {
			*prepared = nullptr;
			seccomp_assign_mode(current, SECCOMP_MODE_FILTER);
		}
	}
	spin_unlock_irq(&sighand->siglock);
	return ret;
}

long seccomp_install_filter(unsigned int flags, struct seccomp_filter *prepared)
{
	struct mutex *guard = &current->signal->cred_guard_mutex;
	long ret = -EINVAL;

	if (flags & ~(unsigned int)SECCOMP_FILTER_FLAG_TSYNC)
		goto out_free;
	if (flags & SECCOMP_FILTER_FLAG_TSYNC) {
		/* No other thread may be half-way through an exec while the
		 * group's chains are synchronised. */
		if (mutex_lock_killable(guard))
			goto out_free;
		ret = seccomp_attach_locked(flags, &prepared);
		mutex_unlock(guard);
	} else {
		ret = seccomp_attach_locked(flags, &prepared);
	}
out_free:
	seccomp_filter_free(prepared);
	return ret;
}

/* Copies the program description from user space in the caller's layout. */
static int seccomp_copy_fprog(struct sock_fprog *fprog, const char __user *user_filter)
{
	if (in_compat_syscall()) {
		struct {
			u16 len;
			u32 filter;
		} fprog32;
		static_assert(sizeof(fprog32) == 8);

		if (copy_from_user(&fprog32, user_filter, sizeof(fprog32)))
			return -EFAULT;
		fprog->len = fprog32.len;
		fprog->filter = (struct sock_filter *)(unsigned long)fprog32.filter;
		return 0;
	}
	static_assert(sizeof(struct sock_fprog) == 16);
	if (copy_from_user(fprog, user_filter, sizeof(*fprog)))
		return -EFAULT;
	return 0;
}

static struct seccomp_filter *seccomp_prepare_user_filter(const char __user *user_filter)
{
	struct sock_fprog fprog;
	struct seccomp_filter *sfilter;
	int ret;

	ret = seccomp_copy_fprog(&fprog, user_filter);
	if (ret)
		return (struct seccomp_filter *)ERR_PTR(ret);
	if (fprog.len == 0 || fprog.len > BPF_MAXINSNS)
		return (struct seccomp_filter *)ERR_PTR(-EINVAL);
	/* Without no_new_privs only an administrator may filter: a filter
	 * could otherwise mislead a set-user-id program it runs. */
	if (!task_no_new_privs(current) && !ns_capable_noaudit(current_user_ns(), CAP_SYS_ADMIN))
		return (struct seccomp_filter *)ERR_PTR(-EACCES);
	sfilter = (struct seccomp_filter *)kzalloc(sizeof(*sfilter), GFP_KERNEL);
	if (!sfilter)
		return (struct seccomp_filter *)ERR_PTR(-ENOMEM);
	ret = bpf_prog_create_from_user(&sfilter->prog, &fprog, seccomp_check_filter, true);
	if (ret < 0) {
		kfree(sfilter);
		return (struct seccomp_filter *)ERR_PTR(ret);
	}
	sfilter->usage.set_relaxed(1);
	return sfilter;
}

static long seccomp_set_mode_filter(unsigned int flags, const char __user *filter)
{
	struct seccomp_filter *prepared;

	if (flags & ~(unsigned int)SECCOMP_FILTER_FLAG_TSYNC)
		return -EINVAL;
	prepared = seccomp_prepare_user_filter(filter);
	if (IS_ERR(prepared))
		return PTR_ERR(prepared);
	return seccomp_install_filter(flags, prepared);
}

static long do_seccomp(unsigned int op, unsigned int flags, const char __user *uargs)
{
	switch (op) {
	case SECCOMP_SET_MODE_STRICT:
		if (flags != 0 || uargs != nullptr)
			return -EINVAL;
		return seccomp_set_mode_strict();
	case SECCOMP_SET_MODE_FILTER:
		return seccomp_set_mode_filter(flags, uargs);
	default:
		return -EINVAL;
	}
}

long sys_seccomp(unsigned int op, unsigned int flags, const char __user *uargs)
{
	return do_seccomp(op, flags, uargs);
}

long prctl_get_seccomp(void)
{
	return current->seccomp.mode;
}

long prctl_set_seccomp(unsigned long seccomp_mode, char __user *filter)
{
	switch (seccomp_mode) {
	case SECCOMP_MODE_STRICT:
		return do_seccomp(SECCOMP_SET_MODE_STRICT, 0, nullptr);
	case SECCOMP_MODE_FILTER:
		return do_seccomp(SECCOMP_SET_MODE_FILTER, 0, filter);
	default:
		return -EINVAL;
	}
}

/* ------------------------------------------------------------ read-back */

long seccomp_get_filter(struct task_struct *task, unsigned long filter_off, void __user *data)
{
	struct seccomp_filter *filter;
	struct sock_fprog_kern *fprog;
	unsigned long count;
	long ret;

	if (!capable(CAP_SYS_ADMIN) || current->seccomp.mode != SECCOMP_MODE_DISABLED)
		return -EACCES;

	spin_lock_irq(&task->sighand->siglock);
	if (task->seccomp.mode != SECCOMP_MODE_FILTER) {
		ret = -EINVAL;
		goto out;
	}
	count = 0;
	for (filter = task->seccomp.filter; filter; filter = filter->prev)
		count++;
	if (filter_off >= count) {
		ret = -ENOENT;
		goto out;
	}
	/* Numbered from the oldest. */
	count -= filter_off;
	for (filter = task->seccomp.filter; filter && count > 1; filter = filter->prev)
		count--;
	if (WARN_ON(count != 1 || !filter)) {
		ret = -ENOENT;
		goto out;
	}
	fprog = filter->prog->orig_prog;
	if (!fprog) {
		ret = -EMEDIUMTYPE;
		goto out;
	}
	ret = fprog->len;
	if (!data)
		goto out;
	/* Pinned for the copy, done without the lock. */
	filter->usage.inc_relaxed();
	spin_unlock_irq(&task->sighand->siglock);
	if (copy_to_user(data, fprog->filter, (unsigned long)fprog->len * sizeof(struct sock_filter)))
		ret = -EFAULT;
	__put_seccomp_filter(filter);
	return ret;
out:
	spin_unlock_irq(&task->sighand->siglock);
	return ret;
}

KOVRA_END_DECLS
