/* Process tracing as the entry code sees it: the traced bits of a task's
 * ptrace word and the stop that reports a system call to the tracer. */
#ifndef KOVRA_PTRACE_H
#define KOVRA_PTRACE_H

#include <kovra/types.h>

struct siginfo;
struct pt_regs;
struct task_struct;

#define PT_PTRACED	0x00000001
#define PT_TRACESYSGOOD	0x00000008
#define PT_SEIZED	0x00010000	/* attached by seize: stops are traps */

/* The modes in which one task may inspect or control another. */
#define PTRACE_MODE_READ	0x01	/* inspection */
#define PTRACE_MODE_ATTACH	0x02	/* control */
#define PTRACE_MODE_NOAUDIT	0x04	/* capability checks are not audited */
#define PTRACE_MODE_FSCREDS	0x08	/* compare the caller's file-system ids */
#define PTRACE_MODE_REALCREDS	0x10	/* compare the caller's real ids */
#define PTRACE_MODE_ATTACH_REALCREDS	(PTRACE_MODE_ATTACH | PTRACE_MODE_REALCREDS)
#define PTRACE_MODE_READ_REALCREDS	(PTRACE_MODE_READ | PTRACE_MODE_REALCREDS)
static_assert(PTRACE_MODE_ATTACH_REALCREDS == 0x12 && PTRACE_MODE_READ_REALCREDS == 0x11);

KOVRA_BEGIN_DECLS
/* Whether the current task may inspect (or control) task in the given
 * mode. */
bool ptrace_may_access(struct task_struct *task, unsigned int mode);
/* Stops the current task for its tracer with exit code `exit_code`. */
void ptrace_notify(int exit_code);
/* The SIGTRAP record of a single-step done at regs. */
void user_single_step_siginfo(struct task_struct *tsk, struct pt_regs *regs, struct siginfo *info);
KOVRA_END_DECLS

#endif
