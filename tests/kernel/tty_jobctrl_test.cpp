/* Self-tests of controlling terminals and job control on the loop-back
 * terminal, played by kernel tasks that are real processes:
 *
 *   test task -- M (a subreaper, so that it collects the orphan below)
 *                '-- P: setsid, opens the line and so acquires it
 *                     |-- C2: setsid, a leader of another session
 *                     '-- C: its own process group in P's session
 *
 * C, in the background, is stopped by SIGTTOU and SIGTTIN (EIO when it
 * cannot be stopped); P hands the foreground to C's group and, then in an
 * orphaned background group, gets EIO; P's exit as session leader hangs
 * the line up and sends SIGHUP to C's foreground group. */
#include <kovra/kselftest.h>
#include <kovra/tty.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/completion.h>
#include <kovra/errno.h>
#include <kovra/pid.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/start.h>
#include <kovra/syscalls.h>
#include <asm/uaccess.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/ioctls.h>
#include "kt_cred.h"
#include "sched_tasks.h"
#include "tty_loop.h"
#include "vfs_fixture.h"

namespace {

/* What the tasks find, checked by the test task once they are gone: each
 * is a result that must be 0 or a value compared below. */
struct kjc_state {
	struct file *f;			/* the test task's file of line 0 */
	struct completion c2_ready, c2_release, c_ready, c_release, p_gone;

	/* P */
	long setsid, open_err;
	bool acquired;
	long gpgrp, gsid, sctty_again, notty_other;
	long spgrp_other_session, spgrp_negative, spgrp_unknown, spgrp_child, gpgrp_child;
	long orphan_write;
	/* C2 */
	long c2_sctty;
	/* C */
	long c_setpgid;
	long bg_write, bg_read, bg_read_ignored, bg_write_blocked, bg_spgrp;
	bool sigttou, sigttin, sigttou_spgrp;
	bool hup_pending, tty_cleared;
	int c_pid;
} kjc;

long kjc_ioctl(unsigned int cmd, unsigned long arg)
{
	return kjc.f->f_op->unlocked_ioctl(kjc.f, cmd, arg);
}

long kjc_write(void)
{
	return kjc.f->f_op->write(kjc.f, kt_user("x"), 1, &kjc.f->f_pos);
}

long kjc_read(void)
{
	char c;

	return kjc.f->f_op->read(kjc.f, kt_user(&c), 1, &kjc.f->f_pos);
}

/* Whether the signal was sent to the caller's group (or to it), which
 * forgets it again: a kernel task never acts on it. */
bool kjc_took(int sig)
{
	bool got = sigismember(&current->signal->shared_pending.signal, sig) ||
		   sigismember(&current->pending.signal, sig);

	flush_signals(current);
	return got;
}

void kjc_set_handler(int sig, __sighandler_t h)
{
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[sig - 1].sa.sa_handler = h;
	spin_unlock_irq(&current->sighand->siglock);
}

void kjc_block(int sig, bool on)
{
	sigset_t set = current_blocked();

	if (on)
		sigaddset(&set, sig);
	else
		sigdelset(&set, sig);
	set_current_blocked(&set);
}

int kjc_other_session(void *arg)
{
	set_fs(KERNEL_DS);
	sys_setsid();
	/* A leader without a terminal may not take one that another
	 * session controls, unless it asks to steal it. */
	kjc.c2_sctty = kjc_ioctl(TIOCSCTTY, 0);
	complete(&kjc.c2_ready);
	wait_for_completion(&kjc.c2_release);
	do_exit(0);
}

int kjc_background(void *arg)
{
	set_fs(KERNEL_DS);
	kjc.c_pid = task_pid_vnr(current);
	kjc.c_setpgid = sys_setpgid(0, 0);
	flush_signals(current);

	kjc.bg_write = kjc_write();			/* TOSTOP is set */
	kjc.sigttou = kjc_took(SIGTTOU);
	kjc.bg_read = kjc_read();
	kjc.sigttin = kjc_took(SIGTTIN);
	kjc_set_handler(SIGTTIN, SIG_IGN);
	kjc.bg_read_ignored = kjc_read();
	kjc_set_handler(SIGTTIN, SIG_DFL);
	kjc_block(SIGTTOU, true);
	kjc.bg_write_blocked = kjc_write();
	kjc_block(SIGTTOU, false);
	flush_signals(current);
	/* Changing the foreground is a change of the terminal too. */
	kjc.bg_spgrp = kjc_ioctl(TIOCSPGRP, (unsigned long)&kjc.c_pid);
	kjc.sigttou_spgrp = kjc_took(SIGTTOU);

	/* The hang-up's SIGHUP stays pending, to be seen. */
	kjc_block(SIGHUP, true);
	complete(&kjc.c_ready);
	wait_for_completion(&kjc.c_release);
	kjc.hup_pending = sigismember(&current->signal->shared_pending.signal, SIGHUP);
	kjc.tty_cleared = current->signal->tty == nullptr;
	flush_signals(current);
	do_exit(0);
}

int kjc_leader(void *arg)
{
	struct tty_struct *tty = file_tty(kjc.f);
	struct file *own;
	int nr, c2, c;

	set_fs(KERNEL_DS);
	kjc.setsid = sys_setsid();
	/* A session leader that opens a free terminal for reading gets it. */
	own = vfx_open_file("kjc0", O_RDWR, &kjc.open_err);
	if (own)
		fput(own);
	kjc.acquired = current->signal->tty == tty && tty->session == task_session(current) &&
		       tty->pgrp == task_pgrp(current);
	kjc.gpgrp = kjc_ioctl(TIOCGPGRP, (unsigned long)&nr);
	if (!kjc.gpgrp)
		kjc.gpgrp = nr;
	kjc.gsid = kjc_ioctl(TIOCGSID, (unsigned long)&nr);
	if (!kjc.gsid)
		kjc.gsid = nr;
	kjc.sctty_again = kjc_ioctl(TIOCSCTTY, 0);

	c2 = kernel_thread(kjc_other_session, nullptr, SIGCHLD);
	if (c2 > 0) {
		wait_for_completion(&kjc.c2_ready);
		kjc.spgrp_other_session = kjc_ioctl(TIOCSPGRP, (unsigned long)&c2);
		complete(&kjc.c2_release);
		kernel_wait4(c2, nullptr, __WALL, nullptr);
	}
	nr = -1;
	kjc.spgrp_negative = kjc_ioctl(TIOCSPGRP, (unsigned long)&nr);
	nr = INT_MAX;
	kjc.spgrp_unknown = kjc_ioctl(TIOCSPGRP, (unsigned long)&nr);

	c = kernel_thread(kjc_background, nullptr, SIGCHLD);
	if (c > 0) {
		wait_for_completion(&kjc.c_ready);
		kjc.spgrp_child = kjc_ioctl(TIOCSPGRP, (unsigned long)&c);
		kjc.gpgrp_child = kjc_ioctl(TIOCGPGRP, (unsigned long)&nr);
		if (!kjc.gpgrp_child)
			kjc.gpgrp_child = nr;
		/* P's own group, now in the background, has no parent in the
		 * session to continue it. */
		kjc.orphan_write = kjc_write();
	}
	flush_signals(current);
	do_exit(0);
}

int kjc_subreaper(void *arg)
{
	int p;

	current->signal->is_child_subreaper = 1;
	/* Its children are its own to reap. */
	kjc_set_handler(SIGCHLD, SIG_DFL);
	p = kernel_thread(kjc_leader, nullptr, SIGCHLD);
	if (p > 0)
		kernel_wait4(p, nullptr, __WALL, nullptr);
	flush_signals(current);
	complete(&kjc.p_gone);
	kst_reap_children();
	do_exit(0);
}

/* A fixture instance with line 0 as the node name, and the test task's
 * own file of it in kjc.f (one that never makes it a controlling
 * terminal); false when any of it failed, with what was set up undone. */
bool kjc_enter(struct kselftest_ctx *__kst_ctx, struct vfx_env *e, const char *name)
{
	long err = 0;

	if (!KT_EXPECT(vfx_env_enter(e)))
		return false;
	if (!KT_EXPECT(tty_loop_setup())) {
		vfx_env_leave(e);
		return false;
	}
	if (KT_EXPECT(tty_loop_node(name, 0)))
		kjc.f = vfx_open_file(name, O_RDWR | O_NOCTTY, &err);
	if (KT_EXPECT(kjc.f))
		return true;
	tty_loop_teardown();
	vfx_env_leave(e);
	return false;
}

void kjc_leave(struct vfx_env *e)
{
	fput(kjc.f);
	tty_loop_teardown();
	vfx_env_leave(e);
}

/* The second run: A, a session leader, takes the line with TIOCSCTTY;
 * B, the leader of another session, steals it and gives it up again. */
struct kjs_state {
	struct task_struct *a;
	long a_setsid, wronly_err, wronly_sctty, sctty;
	bool wronly_acquired, a_acquired, a_lost;
	long b_nocap_steal, b_no_steal, b_steal, b_notty;
	bool b_acquired, b_detached, b_hup, b_cont;
} kjs;

int kjs_thief(void *arg)
{
	struct tty_struct *tty = file_tty(kjc.f);

	set_fs(KERNEL_DS);
	sys_setsid();
	{
		kt_nocap nc;

		kjs.b_nocap_steal = kjc_ioctl(TIOCSCTTY, 1);
	}
	kjs.b_no_steal = kjc_ioctl(TIOCSCTTY, 0);
	kjs.b_steal = kjc_ioctl(TIOCSCTTY, 1);
	kjs.b_acquired = current->signal->tty == tty && tty->session == task_session(current);
	kjs.a_lost = kjs.a->signal->tty == nullptr;

	/* Giving the terminal up signals its foreground group: B's own.
	 * Both stay pending to be seen (an unblocked SIGCONT that nobody
	 * handles is dropped as it comes). */
	kjc_block(SIGHUP, true);
	kjc_block(SIGCONT, true);
	flush_signals(current);
	kjs.b_notty = kjc_ioctl(TIOCNOTTY, 0);
	kjs.b_detached = !current->signal->tty && !tty->session && !tty->pgrp;
	kjs.b_hup = sigismember(&current->signal->shared_pending.signal, SIGHUP);
	kjs.b_cont = sigismember(&current->signal->shared_pending.signal, SIGCONT);
	flush_signals(current);
	do_exit(0);
}

int kjs_first(void *arg)
{
	struct tty_struct *tty = file_tty(kjc.f);
	struct file *wronly;
	int b;

	set_fs(KERNEL_DS);
	kjs.a = current;
	kjs.a_setsid = sys_setsid();
	/* A write-only open never acquires the terminal, nor may the file
	 * take it without the administrator's right. */
	wronly = vfx_open_file("kjs0", O_WRONLY, &kjs.wronly_err);
	kjs.wronly_acquired = current->signal->tty != nullptr;
	if (wronly) {
		kt_nocap nc;

		kjs.wronly_sctty = wronly->f_op->unlocked_ioctl(wronly, TIOCSCTTY, 0);
	}
	if (wronly)
		fput(wronly);
	kjs.sctty = kjc_ioctl(TIOCSCTTY, 0);
	kjs.a_acquired = current->signal->tty == tty && tty->session == task_session(current);

	b = kernel_thread(kjs_thief, nullptr, SIGCHLD);
	if (b > 0)
		kernel_wait4(b, nullptr, __WALL, nullptr);
	flush_signals(current);
	do_exit(0);
}

} // namespace



KST_IN_TASK(tty_job_control_sessions_and_background_groups)
{
	struct vfx_env e;
	struct tty_struct *tty;
	struct ktermios kt;
	long err = 0;

	memset((void *)&kjc, 0, sizeof(kjc));
	init_completion(&kjc.c2_ready);
	init_completion(&kjc.c2_release);
	init_completion(&kjc.c_ready);
	init_completion(&kjc.c_release);
	init_completion(&kjc.p_gone);
	if (!kjc_enter(__kst_ctx, &e, "kjc0"))
		return;
	tty = file_tty(kjc.f);
	kt = tty->termios;
	kt.c_lflag |= TOSTOP;
	tty_set_termios(tty, &kt);
	/* Not the caller's terminal: the job-control calls refuse. */
	KT_EXPECT_EQ(kjc_ioctl(TIOCNOTTY, 0), -ENOTTY);
	KT_EXPECT_EQ(kjc_ioctl(TIOCGSID, (unsigned long)&err), -ENOTTY);

	if (!KT_EXPECT(kernel_thread(kjc_subreaper, nullptr, SIGCHLD) > 0)) {
		kjc_leave(&e);
		return;
	}
	wait_for_completion(&kjc.p_gone);
	/* The leader's exit hung the line up and freed it. */
	KT_EXPECT(tty_hung_up_p(kjc.f));
	KT_EXPECT(!tty->session && !tty->pgrp);
	complete(&kjc.c_release);
	kst_reap_children();

	KT_EXPECT(kjc.setsid > 0);
	KT_EXPECT_EQ(kjc.open_err, 0);
	KT_EXPECT(kjc.acquired);
	KT_EXPECT_EQ(kjc.gpgrp, kjc.setsid);
	KT_EXPECT_EQ(kjc.gsid, kjc.setsid);
	KT_EXPECT_EQ(kjc.sctty_again, 0);
	KT_EXPECT_EQ(kjc.c2_sctty, -EPERM);
	KT_EXPECT_EQ(kjc.spgrp_other_session, -EPERM);
	KT_EXPECT_EQ(kjc.spgrp_negative, -EINVAL);
	KT_EXPECT_EQ(kjc.spgrp_unknown, -ESRCH);

	KT_EXPECT_EQ(kjc.c_setpgid, 0);
	KT_EXPECT_EQ(kjc.bg_write, -ERESTARTSYS);
	KT_EXPECT(kjc.sigttou);
	KT_EXPECT_EQ(kjc.bg_read, -ERESTARTSYS);
	KT_EXPECT(kjc.sigttin);
	KT_EXPECT_EQ(kjc.bg_read_ignored, -EIO);
	KT_EXPECT_EQ(kjc.bg_write_blocked, 1);
	KT_EXPECT_EQ(kjc.bg_spgrp, -ERESTARTSYS);
	KT_EXPECT(kjc.sigttou_spgrp);

	KT_EXPECT_EQ(kjc.spgrp_child, 0);
	KT_EXPECT_EQ(kjc.gpgrp_child, (long)kjc.c_pid);
	KT_EXPECT_EQ(kjc.orphan_write, -EIO);
	KT_EXPECT(kjc.hup_pending);
	KT_EXPECT(kjc.tty_cleared);
	kjc_leave(&e);
}



KST_IN_TASK(tty_job_control_steal_and_give_up)
{
	struct vfx_env e;

	memset((void *)&kjc, 0, sizeof(kjc));
	memset((void *)&kjs, 0, sizeof(kjs));
	if (!kjc_enter(__kst_ctx, &e, "kjs0"))
		return;
	if (KT_EXPECT(kernel_thread(kjs_first, nullptr, SIGCHLD) > 0))
		kst_reap_children();

	KT_EXPECT(kjs.a_setsid > 0);
	KT_EXPECT_EQ(kjs.wronly_err, 0);
	KT_EXPECT(!kjs.wronly_acquired);
	KT_EXPECT_EQ(kjs.wronly_sctty, -EPERM);
	KT_EXPECT_EQ(kjs.sctty, 0);
	KT_EXPECT(kjs.a_acquired);
	KT_EXPECT_EQ(kjs.b_nocap_steal, -EPERM);
	KT_EXPECT_EQ(kjs.b_no_steal, -EPERM);
	KT_EXPECT_EQ(kjs.b_steal, 0);
	KT_EXPECT(kjs.b_acquired);
	KT_EXPECT(kjs.a_lost);
	KT_EXPECT_EQ(kjs.b_notty, 0);
	KT_EXPECT(kjs.b_detached);
	KT_EXPECT(kjs.b_hup);
	KT_EXPECT(kjs.b_cont);
	kjc_leave(&e);
}
