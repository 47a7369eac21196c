/* The system call a task is blocked in, as the registers it entered the
 * kernel with show it. */
#include <kovra/ptrace.h>
#include <kovra/sched.h>
#include <kovra/errno.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/stacktrace.h>

static int collect_syscall(struct task_struct *target, long *callno, unsigned long args[6],
			   unsigned int maxargs, unsigned long *sp, unsigned long *pc)
{
	struct pt_regs *regs;

	/* An exited task has no register frame left to read. */
	if (!try_get_task_stack(target)) {
		*callno = -1;
		return 0;
	}

	regs = task_pt_regs(target);
	*sp = regs->sp;
	*pc = regs->ip;
	*callno = (long)regs->orig_ax;
	if (*callno != -1L && maxargs > 0) {
		unsigned long all[6];

		if (task_thread(target)->status & TS_COMPAT) {
			all[0] = regs->bx;
			all[1] = regs->cx;
			all[2] = regs->dx;
			all[3] = regs->si;
			all[4] = regs->di;
			all[5] = regs->bp;
		} else {
			all[0] = regs->di;
			all[1] = regs->si;
			all[2] = regs->dx;
			all[3] = regs->r10;
			all[4] = regs->r8;
			all[5] = regs->r9;
		}
		for (unsigned int i = 0; i < maxargs; i++)
			args[i] = all[i];
	}

	put_task_stack(target);
	return 0;
}

KOVRA_BEGIN_DECLS

int task_current_syscall(struct task_struct *target, long *callno, unsigned long args[6],
			 unsigned int maxargs, unsigned long *sp, unsigned long *pc)
{
	long state;
	unsigned long ncsw;

	if (maxargs > 6)
		return -EINVAL;

	if (target == current)
		return collect_syscall(target, callno, args, maxargs, sp, pc);

	state = __atomic_load_n(&target->state, __ATOMIC_RELAXED);
	if (state == TASK_RUNNING)
		return -EAGAIN;

	ncsw = wait_task_inactive(target, state);
	if (!ncsw || collect_syscall(target, callno, args, maxargs, sp, pc) ||
	    wait_task_inactive(target, state) != ncsw)
		return -EAGAIN;

	return 0;
}

KOVRA_END_DECLS
