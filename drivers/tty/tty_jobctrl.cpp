/* Controlling terminals and job control: the session a terminal belongs
 * to and its foreground process group, the stop of background groups that
 * touch the terminal, and the break of the link when the session leader
 * leaves it. */
#include <kovra/tty.h>
#include <kovra/tty_driver.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/pid.h>
#include <kovra/fs.h>
#include <kovra/capability.h>
#include <kovra/rcupdate.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/ioctls.h>

KOVRA_BEGIN_DECLS

namespace {

/* A signal the caller would not act on: blocked, or its handler ignores
 * it.  Stopping such a caller would leave it spinning on ERESTARTSYS. */
bool is_ignored(int sig)
{
	return sigismember(&current->blocked, sig) ||
	       sighand_handler_unlocked(current->sighand, sig) == SIG_IGN;
}

/* The session of a process group: that of a task in the group, or else
 * of the task with that id (a leader that left its own group). */
struct pid *session_of_pgrp(struct pid *pgrp)
{
	struct task_struct *p = pid_task(pgrp, PIDTYPE_PGID);

	if (!p)
		p = pid_task(pgrp, PIDTYPE_PID);
	return p ? task_session(p) : nullptr;
}

int tiocsctty(struct tty_struct *tty, struct file *file, int arg)
{
	int ret = 0;

	/* The terminal lock keeps open, close and hang-up out while the
	 * session changes. */
	tty_lock(tty);
	read_lock(&tasklist_lock);

	if (current->signal->leader && task_session(current) == tty->session)
		goto unlock;

	if (!current->signal->leader || current->signal->tty) {
		ret = -EPERM;
		goto unlock;
	}

	if (tty->session) {
		/* Taking it from another session needs the steal request and
		 * the administrator's right. */
		if (arg == 1 && capable(CAP_SYS_ADMIN)) {
			session_clear_tty(tty->session);
		} else {
			ret = -EPERM;
			goto unlock;
		}
	}

	if (!(file->f_mode & FMODE_READ) && !capable(CAP_SYS_ADMIN)) {
		ret = -EPERM;
		goto unlock;
	}

	spin_lock_irq(&current->sighand->siglock);
	__proc_set_tty(tty);
	spin_unlock_irq(&current->sighand->siglock);
unlock:
	read_unlock(&tasklist_lock);
	tty_unlock(tty);
	return ret;
}

/* The job-control reads answer only the terminal's own session, except
 * on a pseudo-terminal master, whose owner reads the slave's state. */
bool tty_jobctrl_visible(struct tty_struct *tty, struct tty_struct *real_tty)
{
	return tty != real_tty || current->signal->tty == real_tty;
}

int tiocgpgrp(struct tty_struct *tty, struct tty_struct *real_tty, int __user *p)
{
	struct pid *pgrp;
	int nr;

	if (!tty_jobctrl_visible(tty, real_tty))
		return -ENOTTY;
	pgrp = tty_get_pgrp(real_tty);
	nr = pid_vnr(pgrp);
	put_pid(pgrp);
	return copy_to_user(p, &nr, sizeof(nr)) ? -EFAULT : 0;
}

int tiocspgrp(struct tty_struct *tty, struct tty_struct *real_tty, int __user *p)
{
	struct pid *pgrp;
	int pgrp_nr;
	int retval = tty_check_change(real_tty);

	if (retval == -EIO)
		return -ENOTTY;
	if (retval)
		return retval;
	if (!current->signal->tty || current->signal->tty != real_tty ||
	    real_tty->session != task_session(current))
		return -ENOTTY;
	if (copy_from_user(&pgrp_nr, p, sizeof(pgrp_nr)))
		return -EFAULT;
	if (pgrp_nr < 0)
		return -EINVAL;

	rcu_read_lock();
	pgrp = find_vpid(pgrp_nr);
	retval = -ESRCH;
	if (!pgrp)
		goto out_unlock;
	/* A group of another session never becomes the foreground. */
	retval = -EPERM;
	if (session_of_pgrp(pgrp) != task_session(current))
		goto out_unlock;
	retval = 0;
	/* The lock of the terminal whose group changes: on a pseudo-terminal
	 * master the master's own lock would leave the slave's readers
	 * unguarded against the reference being dropped under them. */
	spin_lock_irq(&real_tty->ctrl_lock);
	put_pid(real_tty->pgrp);
	real_tty->pgrp = get_pid(pgrp);
	spin_unlock_irq(&real_tty->ctrl_lock);
out_unlock:
	rcu_read_unlock();
	return retval;
}

int tiocgsid(struct tty_struct *tty, struct tty_struct *real_tty, int __user *p)
{
	unsigned long flags;
	struct pid *session;
	int nr;

	if (!tty_jobctrl_visible(tty, real_tty))
		return -ENOTTY;
	spin_lock_irqsave(&real_tty->ctrl_lock, flags);
	session = get_pid(real_tty->session);
	spin_unlock_irqrestore(&real_tty->ctrl_lock, flags);
	if (!session)
		return -ENOTTY;
	nr = pid_vnr(session);
	put_pid(session);
	return copy_to_user(p, &nr, sizeof(nr)) ? -EFAULT : 0;
}

} // namespace

int __tty_check_change(struct tty_struct *tty, int sig)
{
	unsigned long flags;
	struct pid *pgrp, *tty_pgrp;
	int ret = 0;

	if (current->signal->tty != tty)
		return 0;

	rcu_read_lock();
	pgrp = task_pgrp(current);

	spin_lock_irqsave(&tty->ctrl_lock, flags);
	tty_pgrp = tty->pgrp;
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);

	if (tty_pgrp && pgrp != tty_pgrp) {
		if (is_ignored(sig)) {
			/* A reader that cannot be stopped gets no data. */
			if (sig == SIGTTIN)
				ret = -EIO;
		} else if (is_current_pgrp_orphaned()) {
			/* Nobody is left to continue an orphaned group. */
			ret = -EIO;
		} else {
			kill_pgrp(pgrp, sig, 1);
			set_tsk_thread_flag(current, TIF_SIGPENDING);
			ret = -ERESTARTSYS;
		}
	}
	rcu_read_unlock();

	if (!tty_pgrp)
		pr_warn("%s %s: sig=%d, tty->pgrp == NULL!\n", tty_driver_name(tty), tty_name(tty),
			sig);
	return ret;
}

int tty_check_change(struct tty_struct *tty)
{
	return __tty_check_change(tty, SIGTTOU);
}

void __proc_set_tty(struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&tty->ctrl_lock, flags);
	put_pid(tty->session);
	put_pid(tty->pgrp);
	tty->pgrp = get_pid(task_pgrp(current));
	tty->session = get_pid(task_session(current));
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	if (current->signal->tty) {
		pr_debug("%s %s: current tty %s not NULL!!\n", tty_driver_name(tty), tty_name(tty),
			 tty_name(current->signal->tty));
		tty_kref_put(current->signal->tty);
	}
	put_pid(current->signal->tty_old_pgrp);
	current->signal->tty = tty_kref_get(tty);
	current->signal->tty_old_pgrp = nullptr;
}

void tty_open_proc_set_tty(struct tty_struct *tty)
{
	read_lock(&tasklist_lock);
	spin_lock_irq(&current->sighand->siglock);
	if (current->signal->leader && !current->signal->tty && !tty->session)
		__proc_set_tty(tty);
	spin_unlock_irq(&current->sighand->siglock);
	read_unlock(&tasklist_lock);
}

void proc_clear_tty(struct task_struct *p)
{
	unsigned long flags;
	struct tty_struct *tty;

	spin_lock_irqsave(&p->sighand->siglock, flags);
	tty = p->signal->tty;
	p->signal->tty = nullptr;
	spin_unlock_irqrestore(&p->sighand->siglock, flags);
	tty_kref_put(tty);
}

void session_clear_tty(struct pid *session)
{
	struct task_struct *p;

	if (!session)
		return;
	hlist_for_each_entry(p, &session->tasks[PIDTYPE_SID], pids[PIDTYPE_SID].node)
		proc_clear_tty(p);
}

struct tty_struct *get_current_tty(void)
{
	unsigned long flags;
	struct tty_struct *tty;

	spin_lock_irqsave(&current->sighand->siglock, flags);
	tty = tty_kref_get(current->signal->tty);
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
	return tty;
}

struct pid *tty_get_pgrp(struct tty_struct *tty)
{
	unsigned long flags;
	struct pid *pgrp;

	spin_lock_irqsave(&tty->ctrl_lock, flags);
	pgrp = get_pid(tty->pgrp);
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	return pgrp;
}

int tty_signal_session_leader(struct tty_struct *tty, int exit_session)
{
	struct pid *tty_pgrp = nullptr;
	struct task_struct *p;
	int refs = 0;

	read_lock(&tasklist_lock);
	if (tty->session) {
		hlist_for_each_entry(p, &tty->session->tasks[PIDTYPE_SID], pids[PIDTYPE_SID].node) {
			spin_lock_irq(&p->sighand->siglock);
			if (p->signal->tty == tty) {
				p->signal->tty = nullptr;
				refs++;
			}
			if (!p->signal->leader) {
				spin_unlock_irq(&p->sighand->siglock);
				continue;
			}
			__group_send_sig_info(SIGHUP, SEND_SIG_PRIV, p);
			__group_send_sig_info(SIGCONT, SEND_SIG_PRIV, p);
			/* The leader remembers the foreground group, which its
			 * exit hangs up even though the terminal is gone. */
			put_pid(p->signal->tty_old_pgrp);
			p->signal->tty_old_pgrp = nullptr;
			spin_lock(&tty->ctrl_lock);
			put_pid(tty_pgrp);
			tty_pgrp = get_pid(tty->pgrp);
			if (tty->pgrp)
				p->signal->tty_old_pgrp = get_pid(tty->pgrp);
			spin_unlock(&tty->ctrl_lock);
			spin_unlock_irq(&p->sighand->siglock);
		}
	}
	read_unlock(&tasklist_lock);

	if (tty_pgrp) {
		if (exit_session)
			kill_pgrp(tty_pgrp, SIGHUP, exit_session);
		put_pid(tty_pgrp);
	}
	return refs;
}

void disassociate_ctty(int on_exit)
{
	struct tty_struct *tty;

	if (!current->signal->leader)
		return;

	tty = get_current_tty();
	if (tty) {
		if (on_exit && tty->driver->type != TTY_DRIVER_TYPE_PTY) {
			__tty_hangup(tty, 1);
		} else {
			struct pid *tty_pgrp = tty_get_pgrp(tty);

			if (tty_pgrp) {
				kill_pgrp(tty_pgrp, SIGHUP, on_exit);
				if (!on_exit)
					kill_pgrp(tty_pgrp, SIGCONT, on_exit);
				put_pid(tty_pgrp);
			}
		}
		tty_kref_put(tty);
	} else if (on_exit) {
		struct pid *old_pgrp;

		spin_lock_irq(&current->sighand->siglock);
		old_pgrp = current->signal->tty_old_pgrp;
		current->signal->tty_old_pgrp = nullptr;
		spin_unlock_irq(&current->sighand->siglock);
		if (old_pgrp) {
			kill_pgrp(old_pgrp, SIGHUP, on_exit);
			kill_pgrp(old_pgrp, SIGCONT, on_exit);
			put_pid(old_pgrp);
		}
		return;
	}

	spin_lock_irq(&current->sighand->siglock);
	put_pid(current->signal->tty_old_pgrp);
	current->signal->tty_old_pgrp = nullptr;
	tty = tty_kref_get(current->signal->tty);
	if (tty) {
		unsigned long flags;

		spin_lock_irqsave(&tty->ctrl_lock, flags);
		put_pid(tty->session);
		put_pid(tty->pgrp);
		tty->session = nullptr;
		tty->pgrp = nullptr;
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	}
	spin_unlock_irq(&current->sighand->siglock);
	tty_kref_put(tty);

	read_lock(&tasklist_lock);
	session_clear_tty(task_session(current));
	read_unlock(&tasklist_lock);
}

void no_tty(void)
{
	disassociate_ctty(0);
	proc_clear_tty(current);
}

long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty,
		       struct file *file, unsigned int cmd, unsigned long arg)
{
	int __user *p = (int __user *)arg;

	switch (cmd) {
	case TIOCNOTTY:
		if (current->signal->tty != tty)
			return -ENOTTY;
		no_tty();
		return 0;
	case TIOCSCTTY:
		return tiocsctty(real_tty, file, (int)arg);
	case TIOCGPGRP:
		return tiocgpgrp(tty, real_tty, p);
	case TIOCSPGRP:
		return tiocspgrp(tty, real_tty, p);
	case TIOCGSID:
		return tiocgsid(tty, real_tty, p);
	}
	return -ENOIOCTLCMD;
}

KOVRA_END_DECLS
