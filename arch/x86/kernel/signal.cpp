/*
 * The x86 side of signal delivery: on the way back to user mode a task
 * with a signal pending takes it here.  Default actions run inside
 * get_signal; a caught signal gets its handler frame, and an interrupted
 * system call is restarted or fails with EINTR as the handler's flags
 * say.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/syscall.h>

#define SA_RESTART 0x10000000UL

/* restart_syscall: the same number in the 64-bit and x32 tables, 0 in
 * the 32-bit one. */
#define NR_restart_syscall 219
#define NR_ia32_restart_syscall 0

KOVRA_BEGIN_DECLS

static unsigned long restart_syscall_nr(struct pt_regs *regs)
{
	if (current_thread()->status & TS_COMPAT)
		return NR_ia32_restart_syscall;
	return NR_restart_syscall | (regs->orig_ax & __X32_SYSCALL_BIT);
}

/* Whether the frame is that of a system call (not an interrupt or a
 * fault), whose result may ask for a restart. */
static inline bool in_syscall(struct pt_regs *regs)
{
	return (long)regs->orig_ax >= 0;
}

static void handle_signal(struct ksignal *ksig, struct pt_regs *regs)
{
	bool stepping = test_tsk_thread_flag(current, TIF_SINGLESTEP);
	int failed;

	if (in_syscall(regs)) {
		switch ((long)regs->ax) {
		case -ERESTART_RESTARTBLOCK:
		case -ERESTARTNOHAND:
			regs->ax = (unsigned long)-EINTR;
			break;
		case -ERESTARTSYS:
			if (!(ksig->ka.sa.sa_flags & SA_RESTART)) {
				regs->ax = (unsigned long)-EINTR;
				break;
			}
			[[fallthrough]];
		case -ERESTARTNOINTR:
			regs->ax = regs->orig_ax;
			regs->ip -= 2;
			break;
		}
	}
	failed = setup_rt_frame(ksig, regs);
	signal_setup_done(failed, ksig, stepping);
}

void do_signal(struct pt_regs *regs)
{
	struct ksignal ksig;

	/* Tasks made before thread groups existed have no handler table:
	 * nothing can be queued for them. */
	if (unlikely(!current->sighand)) {
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
		return;
	}
	if (get_signal(&ksig)) {
		handle_signal(&ksig, regs);
		return;
	}

	/* No handler ran: every interrupted call starts again. */
	if (in_syscall(regs)) {
		switch ((long)regs->ax) {
		case -ERESTARTNOHAND:
		case -ERESTARTSYS:
		case -ERESTARTNOINTR:
			regs->ax = regs->orig_ax;
			regs->ip -= 2;
			break;
		case -ERESTART_RESTARTBLOCK:
			regs->ax = restart_syscall_nr(regs);
			regs->ip -= 2;
			break;
		}
	}
}

KOVRA_END_DECLS
