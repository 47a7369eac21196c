/* Signal descriptors.  The file holds only the set of signals to take;
 * reads, polls and waits always concern the task that makes the call,
 * not the one that made the file, and run under that task's siglock on
 * its handler table's signalfd queue, which the signal code wakes for
 * every signal it queues. */
#include <kovra/signalfd.h>
#include <kovra/anon_inodes.h>
#include <kovra/compat.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/poll.h>
#include <kovra/sched.h>
#include <kovra/seq_file.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <asm/compat.h>
#include "proc/task_status.h"

KOVRA_BEGIN_DECLS

struct signalfd_ctx {
	/* The complement of the set of interest, as dequeue_signal takes a
	 * blocked set: SIGKILL and SIGSTOP are always in it. */
	sigset_t sigmask;
};

/* The machine-check codes of SIGBUS, whose faults carry the address's
 * least significant bit. */
#define SIGBUS_MCEERR_AR	4
#define SIGBUS_MCEERR_AO	5

void signalfd_cleanup(struct sighand_struct *sighand)
{
	wait_queue_head_t *wqh = &sighand->signalfd_wqh;

	/* Nobody can join the queue any more: the table has no users. */
	if (likely(!waitqueue_active(wqh)))
		return;
	wake_up_poll(wqh, POLLHUP | POLL_FREE_HINT);
}

static int signalfd_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static unsigned int signalfd_poll(struct file *file, poll_table *wait)
{
	struct signalfd_ctx *ctx = (struct signalfd_ctx *)file->private_data;
	unsigned int events = 0;

	poll_wait(file, &current->sighand->signalfd_wqh, wait);
	spin_lock_irq(&current->sighand->siglock);
	if (next_signal(&current->pending, &ctx->sigmask) ||
	    next_signal(&current->signal->shared_pending, &ctx->sigmask))
		events |= POLLIN;
	spin_unlock_irq(&current->sighand->siglock);
	return events;
}

/* The user record of one signal: only the fields of the signal's class,
 * everything else zero. */
static int signalfd_copyinfo(struct signalfd_siginfo __user *uinfo, const siginfo_t *kinfo)
{
	struct signalfd_siginfo n = {};
	short code = (short)kinfo->si_code;

	n.ssi_signo = (u32)kinfo->si_signo;
	n.ssi_errno = kinfo->si_errno;
	n.ssi_code = code;
	switch (kinfo->si_code & (int)__SI_MASK) {
	case __SI_KILL:
		n.ssi_pid = (u32)kinfo->si_pid;
		n.ssi_uid = kinfo->si_uid;
		break;
	case __SI_TIMER:
		n.ssi_tid = (u32)kinfo->si_tid;
		n.ssi_overrun = (u32)kinfo->si_overrun;
		n.ssi_ptr = (u64)(unsigned long)kinfo->si_ptr;
		n.ssi_int = kinfo->si_int;
		break;
	case __SI_POLL:
		n.ssi_band = (u32)kinfo->si_band;
		n.ssi_fd = kinfo->si_fd;
		break;
	case __SI_FAULT:
		n.ssi_addr = (u64)(unsigned long)kinfo->si_addr;
		if (kinfo->si_signo == SIGBUS &&
		    (code == SIGBUS_MCEERR_AR || code == SIGBUS_MCEERR_AO))
			n.ssi_addr_lsb = (u16)kinfo->si_addr_lsb;
		break;
	case __SI_CHLD:
		n.ssi_pid = (u32)kinfo->si_pid;
		n.ssi_uid = kinfo->si_uid;
		n.ssi_status = kinfo->si_status;
		n.ssi_utime = (u64)kinfo->si_utime;
		n.ssi_stime = (u64)kinfo->si_stime;
		break;
	default:
		/* Queued by a process (real-time queue, message queue, or a
		 * code of its own). */
		n.ssi_pid = (u32)kinfo->si_pid;
		n.ssi_uid = kinfo->si_uid;
		n.ssi_ptr = (u64)(unsigned long)kinfo->si_ptr;
		n.ssi_int = kinfo->si_int;
		break;
	}
	return copy_to_user(uinfo, &n, sizeof(n)) ? -EFAULT : (int)sizeof(n);
}

/* Takes one signal of the set from the current task: the signal number,
 * or -EAGAIN (nonblock), or -ERESTARTSYS when another signal arrives. */
static ssize_t signalfd_dequeue(struct signalfd_ctx *ctx, siginfo_t *info, bool nonblock)
{
	struct sighand_struct *sighand = current->sighand;
	wait_queue_t wait = __WAITQUEUE_INITIALIZER(wait, current);
	ssize_t ret;

	spin_lock_irq(&sighand->siglock);
	ret = dequeue_signal(current, &ctx->sigmask, info);
	if (ret != 0 || nonblock) {
		spin_unlock_irq(&sighand->siglock);
		return ret != 0 ? ret : -EAGAIN;
	}

	add_wait_queue(&sighand->signalfd_wqh, &wait);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		ret = dequeue_signal(current, &ctx->sigmask, info);
		if (ret != 0)
			break;
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		spin_unlock_irq(&sighand->siglock);
		schedule();
		spin_lock_irq(&sighand->siglock);
	}
	spin_unlock_irq(&sighand->siglock);
	remove_wait_queue(&sighand->signalfd_wqh, &wait);
	__set_current_state(TASK_RUNNING);
	return ret;
}

static ssize_t signalfd_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct signalfd_ctx *ctx = (struct signalfd_ctx *)file->private_data;
	struct signalfd_siginfo __user *siginfo = (struct signalfd_siginfo __user *)buf;
	bool nonblock = file->f_flags & O_NONBLOCK;
	ssize_t ret, total = 0;
	siginfo_t info;

	count /= sizeof(struct signalfd_siginfo);
	if (!count)
		return -EINVAL;
	do {
		ret = signalfd_dequeue(ctx, &info, nonblock);
		if (unlikely(ret <= 0))
			break;
		ret = signalfd_copyinfo(siginfo, &info);
		if (ret < 0)
			break;
		siginfo++;
		total += ret;
		/* Once something was read, return it rather than wait. */
		nonblock = true;
	} while (--count);
	return total ? total : ret;
}

static void signalfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct signalfd_ctx *ctx = (struct signalfd_ctx *)f->private_data;
	sigset_t interest;

	interest.sig[0] = ~ctx->sigmask.sig[0];
	render_sigset_t(m, "sigmask:\t", &interest);
}

static const struct file_operations signalfd_fops = {
	.llseek = noop_llseek,
	.read = signalfd_read,
	.poll = signalfd_poll,
	.release = signalfd_release,
	.show_fdinfo = signalfd_show_fdinfo,
};

long SyS_signalfd4(int ufd, sigset_t __user *user_mask, size_t sizemask, int flags)
{
	struct signalfd_ctx *ctx;
	sigset_t mask;

	if (flags & ~(SFD_CLOEXEC | SFD_NONBLOCK))
		return -EINVAL;
	if (sizemask != sizeof(sigset_t) || copy_from_user(&mask, user_mask, sizeof(mask)))
		return -EINVAL;
	sigdelsetmask(&mask, sigmask(SIGKILL) | sigmask(SIGSTOP));
	mask.sig[0] = ~mask.sig[0];

	if (ufd == -1) {
		ctx = (struct signalfd_ctx *)kmalloc(sizeof(*ctx), GFP_KERNEL);
		if (!ctx)
			return -ENOMEM;
		ctx->sigmask = mask;
		ufd = anon_inode_getfd("[signalfd]", &signalfd_fops, ctx,
				       O_RDWR | (flags & (SFD_CLOEXEC | SFD_NONBLOCK)));
		if (ufd < 0)
			kfree(ctx);
		return ufd;
	}

	struct fd f = fdget((unsigned int)ufd);

	if (!f.file)
		return -EBADF;
	if (f.file->f_op != &signalfd_fops) {
		fdput(f);
		return -EINVAL;
	}
	ctx = (struct signalfd_ctx *)f.file->private_data;
	spin_lock_irq(&current->sighand->siglock);
	ctx->sigmask = mask;
	spin_unlock_irq(&current->sighand->siglock);
	/* Blocked readers look again with the new set. */
	wake_up(&current->sighand->signalfd_wqh);
	fdput(f);
	return ufd;
}

long SyS_signalfd(int ufd, sigset_t __user *user_mask, size_t sizemask)
{
	return SyS_signalfd4(ufd, user_mask, sizemask, 0);
}

long compat_SyS_signalfd4(int ufd, const struct compat_sigset __user *sigmask, u32 sigsetsize,
			  int flags)
{
	compat_sigset_t ss32;
	sigset_t tmp;
	sigset_t __user *ksigmask;

	if (sigsetsize != sizeof(compat_sigset_t))
		return -EINVAL;
	if (copy_from_user(&ss32, sigmask, sizeof(ss32)))
		return -EFAULT;
	sigset_from_compat(&tmp, &ss32);
	ksigmask = (sigset_t __user *)compat_alloc_user_space(sizeof(sigset_t));
	if (!ksigmask || copy_to_user(ksigmask, &tmp, sizeof(sigset_t)))
		return -EFAULT;
	return SyS_signalfd4(ufd, ksigmask, sizeof(sigset_t), flags);
}

long compat_SyS_signalfd(int ufd, const struct compat_sigset __user *sigmask, u32 sigsetsize)
{
	return compat_SyS_signalfd4(ufd, sigmask, sigsetsize, 0);
}

KOVRA_END_DECLS
