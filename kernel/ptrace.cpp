/* Process tracing: the links between tracers and tracees, the ptrace call
 * with every request that is not the architecture's, the event reports of
 * fork, exec and exit, the detaching of an exiting tracer's tracees, and
 * the access rule that also guards /proc, kcmp and remote memory. */
#include <kovra/ptrace.h>
#include <kovra/audit.h>
#include <kovra/binfmts.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/cn_proc.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/memory_remap.h>
#include <kovra/gup.h>
#include <kovra/mm_types.h>
#include <kovra/pid.h>
#include <kovra/rcupdate.h>
#include <kovra/regset.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/seccomp.h>
#include <kovra/security.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/task_lock.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <kovra/wait_bit.h>
#include <uapi/kovra/ptrace.h>
#include <asm/compat.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/syscall.h>

static_assert(sizeof(struct ptrace_peeksiginfo_args) == 16);
static_assert(__builtin_offsetof(struct ptrace_peeksiginfo_args, flags) == 8);
static_assert(__builtin_offsetof(struct ptrace_peeksiginfo_args, nr) == 12);
static_assert(((unsigned long)PTRACE_O_MASK << PT_OPT_FLAG_SHIFT) == 0x018007f8);
static_assert(PT_EXITKILL == 0x800000 && PT_SUSPEND_SECCOMP == 0x1000000);

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------- links */

void __ptrace_link(struct task_struct *child, struct task_struct *new_parent)
{
	BUG_ON(!list_empty(&child->ptrace_entry));
	list_add(&child->ptrace_entry, &new_parent->ptraced);
	child->parent = new_parent;
	rcu_read_lock();
	child->ptracer_cred = get_cred(rcu_dereference(new_parent->real_cred));
	rcu_read_unlock();
}

void __ptrace_unlink(struct task_struct *child)
{
	const struct cred *old_cred;

	BUG_ON(!child->ptrace);
	clear_tsk_thread_flag(child, TIF_SYSCALL_TRACE);

	child->parent = child->real_parent;
	list_del_init(&child->ptrace_entry);
	old_cred = child->ptracer_cred;
	child->ptracer_cred = nullptr;
	put_cred(old_cred);

	spin_lock(&child->sighand->siglock);
	child->ptrace = 0;
	task_clear_jobctl_pending(child, JOBCTL_TRAP_MASK);
	task_clear_jobctl_trapping(child);

	/* A group stop in force or under way is owed by the child too: it
	 * rejoins it as soon as the tracing stop ends. */
	if (!(child->flags & PF_EXITING) &&
	    (child->signal->flags & SIGNAL_STOP_STOPPED || child->signal->group_stop_count)) {
		child->jobctl |= JOBCTL_STOP_PENDING;
		if (!(child->jobctl & JOBCTL_STOP_SIGMASK))
			child->jobctl |= SIGSTOP;
	}
	if (child->jobctl & JOBCTL_STOP_PENDING || task_is_traced(child))
		signal_wake_up_state(child, __TASK_TRACED);
	spin_unlock(&child->sighand->siglock);
}

static bool ignoring_children(struct sighand_struct *sigh)
{
	bool ret;

	spin_lock(&sigh->siglock);
	ret = sigh->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN ||
	      (sigh->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDWAIT);
	spin_unlock(&sigh->siglock);
	return ret;
}

/* Unlinks p; true when p was a zombie that nobody will wait for now and
 * the caller must release it. */
static bool __ptrace_detach(struct task_struct *tracer, struct task_struct *p)
{
	bool dead;

	__ptrace_unlink(p);
	if (p->exit_state != EXIT_ZOMBIE)
		return false;

	dead = !thread_group_leader(p);
	if (!dead && thread_group_empty(p)) {
		if (!same_thread_group(p->real_parent, tracer)) {
			dead = do_notify_parent(p, p->exit_signal);
		} else if (ignoring_children(tracer->sighand)) {
			__wake_up_parent(p, tracer);
			dead = true;
		}
	}
	if (dead)
		p->exit_state = EXIT_DEAD;
	return dead;
}

void exit_ptrace(struct task_struct *tracer, struct list_head *dead)
{
	struct task_struct *p, *n;

	list_for_each_entry_safe(p, n, &tracer->ptraced, ptrace_entry) {
		if (unlikely(p->ptrace & PT_EXITKILL))
			send_sig_info(SIGKILL, SEND_SIG_FORCED, p);
		if (__ptrace_detach(tracer, p))
			list_add(&p->ptrace_entry, dead);
	}
}

/* ------------------------------------------------------ access rights */

int __ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	const struct cred *cred = current_cred(), *tcred;
	struct mm_struct *mm;
	kuid_t caller_uid;
	kgid_t caller_gid;
	bool noaudit = mode & PTRACE_MODE_NOAUDIT;

	if (!(mode & PTRACE_MODE_FSCREDS) == !(mode & PTRACE_MODE_REALCREDS)) {
		WARN(1, "denying ptrace access check without PTRACE_MODE_*CREDS\n");
		return -EPERM;
	}

	if (same_thread_group(task, current))
		return 0;
	if (mode & PTRACE_MODE_FSCREDS) {
		caller_uid = cred->fsuid;
		caller_gid = cred->fsgid;
	} else {
		caller_uid = cred->uid;
		caller_gid = cred->gid;
	}
	rcu_read_lock();
	tcred = rcu_dereference(task->real_cred);
	if (!(uid_eq(caller_uid, tcred->euid) && uid_eq(caller_uid, tcred->suid) &&
	      uid_eq(caller_uid, tcred->uid) && gid_eq(caller_gid, tcred->egid) &&
	      gid_eq(caller_gid, tcred->sgid) && gid_eq(caller_gid, tcred->gid))) {
		bool ok = noaudit ? has_ns_capability_noaudit(current, tcred->user_ns, CAP_SYS_PTRACE) :
				    has_ns_capability(current, tcred->user_ns, CAP_SYS_PTRACE);

		if (!ok) {
			rcu_read_unlock();
			return -EPERM;
		}
	}
	rcu_read_unlock();

	mm = task->mm;
	if (mm && get_dumpable(mm) != SUID_DUMP_USER) {
		bool ok = noaudit ? has_ns_capability_noaudit(current, mm->user_ns, CAP_SYS_PTRACE) :
				    has_ns_capability(current, mm->user_ns, CAP_SYS_PTRACE);

		if (!ok)
			return -EPERM;
	}
	return security_ptrace_access_check(task, mode);
}

bool ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	int err;

	task_lock(task);
	err = __ptrace_may_access(task, mode);
	task_unlock(task);
	return !err;
}

/* ------------------------------------------------------ attach, detach */

static int ptrace_attach(struct task_struct *task, long request, unsigned long addr,
			 unsigned long flags)
{
	bool seize = request == PTRACE_SEIZE;
	int retval;

	retval = -EIO;
	if (seize) {
		if (addr != 0)
			goto out;
		if (flags & ~(unsigned long)PTRACE_O_MASK)
			goto out;
		flags = PT_PTRACED | PT_SEIZED | (flags << PT_OPT_FLAG_SHIFT);
	} else {
		flags = PT_PTRACED;
	}

	if (!audit_dummy_context())
		__audit_ptrace(task);

	retval = -EPERM;
	if (unlikely(task->flags & PF_KTHREAD))
		goto out;
	if (same_thread_group(task, current))
		goto out;

	/* An exec that changes the target's credentials cannot slip in
	 * between the check and the link. */
	retval = -ERESTARTNOINTR;
	if (mutex_lock_interruptible(&task->signal->cred_guard_mutex))
		goto out;

	task_lock(task);
	retval = __ptrace_may_access(task, PTRACE_MODE_ATTACH_REALCREDS);
	task_unlock(task);
	if (retval)
		goto unlock_creds;

	write_lock_irq(&tasklist_lock);
	retval = -EPERM;
	if (unlikely(task->exit_state))
		goto unlock_tasklist;
	if (task->ptrace)
		goto unlock_tasklist;

	task->ptrace = (unsigned int)flags;
	__ptrace_link(task, current);

	if (!seize)
		send_sig_info(SIGSTOP, SEND_SIG_FORCED, task);

	spin_lock(&task->sighand->siglock);
	/* A task in a job-control stop re-enters it as a tracing stop, so
	 * that the tracer finds it stopped for itself when attach returns. */
	if (task_is_stopped(task) && task_set_jobctl_pending(task, JOBCTL_TRAP_STOP | JOBCTL_TRAPPING))
		signal_wake_up_state(task, __TASK_STOPPED);
	spin_unlock(&task->sighand->siglock);

	retval = 0;
unlock_tasklist:
	write_unlock_irq(&tasklist_lock);
unlock_creds:
	mutex_unlock(&task->signal->cred_guard_mutex);
out:
	if (!retval) {
		/* A fatal signal ends the wait; the attach stands and the
		 * tracer's exit detaches. */
		wait_on_bit(&task->jobctl, JOBCTL_TRAPPING_BIT, TASK_KILLABLE);
		proc_ptrace_connector(task, PTRACE_ATTACH);
	}
	return retval;
}

static int ptrace_traceme(void)
{
	int ret = -EPERM;

	write_lock_irq(&tasklist_lock);
	if (!current->ptrace) {
		ret = security_ptrace_traceme(current->parent);
		/* A parent on its way out would detach at once: stay free. */
		if (!ret && !(current->real_parent->flags & PF_EXITING)) {
			current->ptrace = PT_PTRACED;
			__ptrace_link(current, current->real_parent);
		}
	}
	write_unlock_irq(&tasklist_lock);
	return ret;
}

static int ptrace_detach(struct task_struct *child, unsigned int data)
{
	if (!valid_signal(data))
		return -EIO;

	ptrace_disable(child);

	write_lock_irq(&tasklist_lock);
	/* A frozen tracee can be neither untraced nor exiting. */
	WARN_ON(!child->ptrace || child->exit_state);
	child->exit_code = (int)data;
	__ptrace_detach(current, child);
	write_unlock_irq(&tasklist_lock);

	proc_ptrace_connector(child, PTRACE_DETACH);
	return 0;
}

/* ------------------------------------------------------------ freezing */

static bool ptrace_freeze_traced(struct task_struct *task)
{
	bool ret = false;

	/* A listening tracee may be woken by job control at any time. */
	if (task_jobctl_peek(task) & JOBCTL_LISTENING)
		return ret;

	spin_lock_irq(&task->sighand->siglock);
	if (task_is_traced(task) && !sigismember(&task->pending.signal, SIGKILL)) {
		task->state = __TASK_TRACED;
		ret = true;
	}
	spin_unlock_irq(&task->sighand->siglock);
	return ret;
}

static void ptrace_unfreeze_traced(struct task_struct *task)
{
	if (task->state != __TASK_TRACED)
		return;

	WARN_ON(!task->ptrace || task->parent != current);

	spin_lock_irq(&task->sighand->siglock);
	if (task->state == __TASK_TRACED) {
		if (__fatal_signal_pending(task))
			wake_up_state(task, __TASK_TRACED);
		else
			task->state = TASK_TRACED;
	}
	spin_unlock_irq(&task->sighand->siglock);
}

static int ptrace_check_attach(struct task_struct *child, bool ignore_state)
{
	int ret = -ESRCH;

	read_lock(&tasklist_lock);
	if (child->ptrace && child->parent == current) {
		WARN_ON(child->state == __TASK_TRACED);
		if (ignore_state || ptrace_freeze_traced(child))
			ret = 0;
	}
	read_unlock(&tasklist_lock);

	if (!ret && !ignore_state) {
		if (!wait_task_inactive(child, __TASK_TRACED)) {
			/* The freeze holds it in the stop: only a broken
			 * assumption lets it run on. */
			WARN_ON(child->state == __TASK_TRACED);
			ret = -ESRCH;
		}
	}
	return ret;
}

/* ------------------------------------------------------------- memory */

int ptrace_access_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len,
		     unsigned int gup_flags)
{
	struct mm_struct *mm;
	int ret;

	mm = get_task_mm(tsk);
	if (!mm)
		return 0;

	if (!tsk->ptrace || current != tsk->parent ||
	    (get_dumpable(mm) != SUID_DUMP_USER && !ptracer_capable(tsk, mm->user_ns))) {
		mmput(mm);
		return 0;
	}

	ret = access_remote_vm(mm, addr, buf, len, gup_flags);
	mmput(mm);
	return ret;
}

int generic_ptrace_peekdata(struct task_struct *tsk, unsigned long addr, unsigned long data)
{
	unsigned long tmp;
	int copied;

	copied = ptrace_access_vm(tsk, addr, &tmp, sizeof(tmp), GUP_FORCE);
	if (copied != sizeof(tmp))
		return -EIO;
	return put_user(tmp, (unsigned long __user *)data);
}

int generic_ptrace_pokedata(struct task_struct *tsk, unsigned long addr, unsigned long data)
{
	int copied;

	copied = ptrace_access_vm(tsk, addr, &data, sizeof(data), GUP_FORCE | GUP_WRITE);
	return copied == sizeof(data) ? 0 : -EIO;
}

/* ------------------------------------------------------------ options */

static int ptrace_setoptions(struct task_struct *child, unsigned long data)
{
	unsigned int flags;

	if (data & ~(unsigned long)PTRACE_O_MASK)
		return -EINVAL;

	if (unlikely(data & PTRACE_O_SUSPEND_SECCOMP)) {
		/* Only an administrator outside any filter may switch the
		 * tracee's filters off. */
		if (!capable(CAP_SYS_ADMIN) || test_tsk_thread_flag(current, TIF_SECCOMP) ||
		    (current->ptrace & PT_SUSPEND_SECCOMP))
			return -EPERM;
	}

	flags = child->ptrace;
	flags &= ~((unsigned int)PTRACE_O_MASK << PT_OPT_FLAG_SHIFT);
	flags |= (unsigned int)(data << PT_OPT_FLAG_SHIFT);
	child->ptrace = flags;
	return 0;
}

/* --------------------------------------------------------- stop records */

static int ptrace_getsiginfo(struct task_struct *child, siginfo_t *info)
{
	unsigned long flags;
	int error = -ESRCH;

	if (lock_task_sighand(child, &flags)) {
		error = -EINVAL;
		if (likely(child->last_siginfo != nullptr)) {
			memcpy(info, child->last_siginfo, sizeof(*info));
			error = 0;
		}
		unlock_task_sighand(child, &flags);
	}
	return error;
}

static int ptrace_setsiginfo(struct task_struct *child, const siginfo_t *info)
{
	unsigned long flags;
	int error = -ESRCH;

	if (lock_task_sighand(child, &flags)) {
		error = -EINVAL;
		if (likely(child->last_siginfo != nullptr)) {
			memcpy(child->last_siginfo, info, sizeof(*info));
			error = 0;
		}
		unlock_task_sighand(child, &flags);
	}
	return error;
}

static int ptrace_peek_siginfo(struct task_struct *child, unsigned long addr, unsigned long data)
{
	struct ptrace_peeksiginfo_args arg;
	struct sigpending *pending;
	struct sigqueue *q;
	int ret = 0, i;

	if (copy_from_user(&arg, (void __user *)addr, sizeof(arg)))
		return -EFAULT;
	if (arg.flags & ~PTRACE_PEEKSIGINFO_SHARED)
		return -EINVAL;
	if (arg.nr < 0)
		return -EINVAL;

	if (arg.flags & PTRACE_PEEKSIGINFO_SHARED)
		pending = &child->signal->shared_pending;
	else
		pending = &child->pending;

	for (i = 0; i < arg.nr;) {
		siginfo_t info;
		unsigned long long off = arg.off + (unsigned long long)i;
		bool found = false;

		spin_lock_irq(&child->sighand->siglock);
		list_for_each_entry(q, &pending->list, list) {
			if (!off--) {
				found = true;
				memset(&info, 0, sizeof(info));
				/* Only user-made records use the whole union. */
				memcpy(&info, &q->info, q->info.si_code < 0 ? sizeof(info) : 48);
				break;
			}
		}
		spin_unlock_irq(&child->sighand->siglock);

		if (!found)
			break;

		/* In the caller's own layout. */
		if (in_compat_syscall())
			ret = copy_siginfo_to_user32((struct compat_siginfo __user *)data, &info);
		else
			ret = copy_siginfo_to_user((siginfo_t __user *)data, &info);
		/* The tracer gets the class as well, to restore the record. */
		if (!ret)
			ret = put_user((u32)info.si_code, (u32 __user *)((u8 __user *)data + 8));
		if (ret) {
			ret = -EFAULT;
			break;
		}

		data += sizeof(siginfo_t);
		i++;

		if (signal_pending(current))
			break;
		cond_resched();
	}

	return i > 0 ? i : ret;
}

/* ------------------------------------------------------------- resume */

/* Takes or releases child->sighand->siglock on some paths only: not checked. */
static int ptrace_resume(struct task_struct *child, long request, unsigned long data)
	__no_thread_safety_analysis
{
	bool need_siglock;

	if (!valid_signal(data))
		return -EIO;

	if (request == PTRACE_SYSCALL)
		set_tsk_thread_flag(child, TIF_SYSCALL_TRACE);
	else
		clear_tsk_thread_flag(child, TIF_SYSCALL_TRACE);

	if (request == PTRACE_SYSEMU || request == PTRACE_SYSEMU_SINGLESTEP)
		set_tsk_thread_flag(child, TIF_SYSCALL_EMU);
	else
		clear_tsk_thread_flag(child, TIF_SYSCALL_EMU);

	if (request == PTRACE_SINGLEBLOCK)
		user_enable_block_step(child);
	else if (request == PTRACE_SINGLESTEP || request == PTRACE_SYSEMU_SINGLESTEP)
		user_enable_single_step(child);
	else
		user_disable_single_step(child);

	/* A signal handed over while another thread of ours could be
	 * detaching must not be lost between the store and the wake-up. */
	need_siglock = data && get_nr_threads(current) > 1;
	if (need_siglock)
		spin_lock_irq(&child->sighand->siglock);
	child->exit_code = (int)data;
	wake_up_state(child, __TASK_TRACED);
	if (need_siglock)
		spin_unlock_irq(&child->sighand->siglock);
	return 0;
}

/* -------------------------------------------------------- register sets */

static const struct user_regset *find_regset(const struct user_regset_view *view,
					     unsigned int type)
{
	for (unsigned int i = 0; i < view->n; i++) {
		if (view->regsets[i].core_note_type == type)
			return &view->regsets[i];
	}
	return nullptr;
}

static int ptrace_regset(struct task_struct *task, long req, unsigned int type,
			 struct iovec *kiov)
{
	const struct user_regset_view *view = task_user_regset_view(task);
	const struct user_regset *regset = find_regset(view, type);
	unsigned int regset_no;

	if (!regset || (kiov->iov_len % regset->size) != 0)
		return -EINVAL;

	regset_no = (unsigned int)(regset - view->regsets);
	kiov->iov_len = min(kiov->iov_len, (size_t)regset->n * regset->size);

	if (req == PTRACE_GETREGSET)
		return copy_regset_to_user(task, view, regset_no, 0, (unsigned int)kiov->iov_len,
					   kiov->iov_base);
	return copy_regset_from_user(task, view, regset_no, 0, (unsigned int)kiov->iov_len,
				     kiov->iov_base);
}

/* --------------------------------------------------------- the requests */

int ptrace_request(struct task_struct *child, long request, unsigned long addr,
		   unsigned long data)
{
	bool seized = child->ptrace & PT_SEIZED;
	int ret = -EIO;
	siginfo_t siginfo, *si;
	void __user *datavp = (void __user *)data;
	unsigned long flags;

	switch (request) {
	case PTRACE_PEEKTEXT:
	case PTRACE_PEEKDATA:
		return generic_ptrace_peekdata(child, addr, data);
	case PTRACE_POKETEXT:
	case PTRACE_POKEDATA:
		return generic_ptrace_pokedata(child, addr, data);

	case PTRACE_OLDSETOPTIONS:
	case PTRACE_SETOPTIONS:
		ret = ptrace_setoptions(child, data);
		break;
	case PTRACE_GETEVENTMSG:
		ret = put_user(child->ptrace_message, (unsigned long __user *)datavp);
		break;

	case PTRACE_PEEKSIGINFO:
		ret = ptrace_peek_siginfo(child, addr, data);
		break;

	case PTRACE_GETSIGINFO:
		ret = ptrace_getsiginfo(child, &siginfo);
		if (!ret)
			ret = copy_siginfo_to_user((siginfo_t __user *)datavp, &siginfo);
		break;

	case PTRACE_SETSIGINFO:
		if (copy_from_user(&siginfo, datavp, sizeof(siginfo)))
			ret = -EFAULT;
		else
			ret = ptrace_setsiginfo(child, &siginfo);
		break;

	case PTRACE_GETSIGMASK:
		if (addr != sizeof(sigset_t)) {
			ret = -EINVAL;
			break;
		}
		ret = copy_to_user(datavp, &child->blocked, sizeof(sigset_t)) ? -EFAULT : 0;
		break;

	case PTRACE_SETSIGMASK: {
		sigset_t new_set;

		if (addr != sizeof(sigset_t)) {
			ret = -EINVAL;
			break;
		}
		if (copy_from_user(&new_set, datavp, sizeof(sigset_t))) {
			ret = -EFAULT;
			break;
		}
		sigdelsetmask(&new_set, sigmask(SIGKILL) | sigmask(SIGSTOP));
		/* The child is frozen; it recalculates its pending state
		 * when it resumes. */
		spin_lock_irq(&child->sighand->siglock);
		child->blocked = new_set;
		spin_unlock_irq(&child->sighand->siglock);
		ret = 0;
		break;
	}

	case PTRACE_INTERRUPT:
		if (unlikely(!seized || !lock_task_sighand(child, &flags)))
			break;
		/* A running child traps on its way to user mode; a listening
		 * one leaves its stop and traps again. */
		if (likely(task_set_jobctl_pending(child, JOBCTL_TRAP_STOP)))
			ptrace_signal_wake_up(child, child->jobctl & JOBCTL_LISTENING);
		unlock_task_sighand(child, &flags);
		ret = 0;
		break;

	case PTRACE_LISTEN:
		if (unlikely(!seized || !lock_task_sighand(child, &flags)))
			break;
		si = child->last_siginfo;
		if (likely(si && (si->si_code >> 8) == PTRACE_EVENT_STOP)) {
			child->jobctl |= JOBCTL_LISTENING;
			/* A job-control change since the trap: trap again. */
			if (child->jobctl & JOBCTL_TRAP_NOTIFY)
				ptrace_signal_wake_up(child, true);
			ret = 0;
		}
		unlock_task_sighand(child, &flags);
		break;

	case PTRACE_DETACH:
		ret = ptrace_detach(child, (unsigned int)data);
		break;

	case PTRACE_SINGLESTEP:
	case PTRACE_SINGLEBLOCK:
	case PTRACE_SYSEMU:
	case PTRACE_SYSEMU_SINGLESTEP:
	case PTRACE_SYSCALL:
	case PTRACE_CONT:
		return ptrace_resume(child, request, data);

	case PTRACE_KILL:
		if (child->exit_state)
			return 0;
		return ptrace_resume(child, request, SIGKILL);

	case PTRACE_GETREGSET:
	case PTRACE_SETREGSET: {
		struct iovec kiov;
		struct iovec __user *uiov = (struct iovec __user *)datavp;
		u64 base, len;

		if (!access_ok(uiov, sizeof(*uiov)))
			return -EFAULT;
		if (get_user(base, &uiov->iov_base) || get_user(len, &uiov->iov_len))
			return -EFAULT;
		kiov.iov_base = (void __user *)base;
		kiov.iov_len = len;
		ret = ptrace_regset(child, request, (unsigned int)addr, &kiov);
		if (!ret)
			ret = put_user(kiov.iov_len, &uiov->iov_len) ? -EFAULT : 0;
		break;
	}

	case PTRACE_SECCOMP_GET_FILTER:
		ret = (int)seccomp_get_filter(child, addr, datavp);
		break;

	default:
		break;
	}
	return ret;
}

/* The requests of a 32-bit or x32 tracer: words and lengths of 32 bits. */
int compat_ptrace_request(struct task_struct *child, long request, u32 addr, u32 data)
{
	void __user *datap = compat_ptr(data);
	siginfo_t siginfo;
	u32 word;
	int ret;

	switch (request) {
	case PTRACE_PEEKTEXT:
	case PTRACE_PEEKDATA:
		ret = ptrace_access_vm(child, addr, &word, sizeof(word), GUP_FORCE);
		if (ret != sizeof(word))
			ret = -EIO;
		else
			ret = put_user(word, (u32 __user *)datap);
		break;

	case PTRACE_POKETEXT:
	case PTRACE_POKEDATA:
		ret = ptrace_access_vm(child, addr, &data, sizeof(data), GUP_FORCE | GUP_WRITE);
		ret = ret == sizeof(data) ? 0 : -EIO;
		break;

	case PTRACE_GETEVENTMSG:
		ret = put_user((u32)child->ptrace_message, (u32 __user *)datap);
		break;

	case PTRACE_GETSIGINFO:
		ret = ptrace_getsiginfo(child, &siginfo);
		if (!ret)
			ret = copy_siginfo_to_user32((struct compat_siginfo __user *)datap, &siginfo);
		break;

	case PTRACE_SETSIGINFO:
		memset(&siginfo, 0, sizeof(siginfo));
		if (copy_siginfo_from_user32(&siginfo, (const struct compat_siginfo __user *)datap))
			ret = -EFAULT;
		else
			ret = ptrace_setsiginfo(child, &siginfo);
		break;

	case PTRACE_GETREGSET:
	case PTRACE_SETREGSET: {
		struct compat_iovec __user *uiov = (struct compat_iovec __user *)datap;
		struct iovec kiov;
		u32 base, len;

		if (!access_ok(uiov, sizeof(*uiov)))
			return -EFAULT;
		if (get_user(base, &uiov->iov_base) || get_user(len, &uiov->iov_len))
			return -EFAULT;
		kiov.iov_base = compat_ptr(base);
		kiov.iov_len = len;
		ret = ptrace_regset(child, request, addr, &kiov);
		if (!ret)
			ret = put_user((u32)kiov.iov_len, &uiov->iov_len) ? -EFAULT : 0;
		break;
	}

	default:
		ret = ptrace_request(child, request, addr, data);
	}
	return ret;
}

/* -------------------------------------------------------- event reports */

void ptrace_event(int event, unsigned long message)
{
	struct task_struct *tsk = current;

	if (unlikely(tsk->ptrace & PT_EVENT_FLAG(event))) {
		tsk->ptrace_message = message;
		ptrace_notify((event << 8) | SIGTRAP);
	} else if (event == PTRACE_EVENT_EXEC) {
		/* A tracer of the old kind learns of an exec by a SIGTRAP. */
		if ((tsk->ptrace & (PT_PTRACED | PT_SEIZED)) == PT_PTRACED)
			send_sig(SIGTRAP, tsk, 0);
	}
}

/* ----------------------------------------------------------- the calls */

static struct task_struct *ptrace_get_task_struct(int pid)
{
	struct task_struct *child;

	rcu_read_lock();
	child = find_task_by_vpid(pid);
	if (child)
		get_task_struct(child);
	rcu_read_unlock();
	return child;
}

/* Both entries: a 32-bit caller's addr and data arrive sign-extended, and
 * its requests go to the 32-bit handlers with their low halves. */
static long do_ptrace(long request, int pid, unsigned long addr, unsigned long data, bool compat)
{
	struct task_struct *child;
	long ret;

	if (request == PTRACE_TRACEME)
		return ptrace_traceme();

	child = ptrace_get_task_struct(pid);
	if (!child)
		return -ESRCH;

	if (request == PTRACE_ATTACH || request == PTRACE_SEIZE) {
		ret = ptrace_attach(child, request, addr, data);
		goto out_put_task_struct;
	}

	ret = ptrace_check_attach(child, request == PTRACE_KILL || request == PTRACE_INTERRUPT);
	if (ret < 0)
		goto out_put_task_struct;

	if (compat)
		ret = compat_arch_ptrace(child, (s32)request, (u32)addr, (u32)data);
	else
		ret = arch_ptrace(child, request, addr, data);
	if (ret || request != PTRACE_DETACH)
		ptrace_unfreeze_traced(child);

out_put_task_struct:
	put_task_struct(child);
	return ret;
}

long sys_ptrace(long request, long pid, unsigned long addr, unsigned long data)
{
	return do_ptrace(request, (int)pid, addr, data, false);
}

long compat_sys_ptrace(s32 request, s32 pid, u32 addr, u32 data)
{
	return do_ptrace(request, pid, (unsigned long)(long)(s32)addr,
			 (unsigned long)(long)(s32)data, true);
}

KOVRA_END_DECLS
