/* Process tracing: the tracing word of a task, the links to its tracer,
 * the access rule for looking into another process, and the operations
 * fork, exec, exit and the architecture's requests use. */
#ifndef KOVRA_PTRACE_H
#define KOVRA_PTRACE_H

#include <kovra/types.h>

struct siginfo;
struct pt_regs;
struct task_struct;
struct list_head;

/* The tracing word (task_struct.ptrace); 0 for an untraced task. */
#define PT_PTRACED	0x00000001
#define PT_SEIZED	0x00010000	/* attached by seize: stops are traps */
/* The user's option bits sit above the flag bits. */
#define PT_OPT_FLAG_SHIFT	3
#define PT_EVENT_FLAG(event)	(1u << (PT_OPT_FLAG_SHIFT + (event)))
#define PT_TRACESYSGOOD	0x00000008
#define PT_EXITKILL	(0x100000u << PT_OPT_FLAG_SHIFT)
#define PT_SUSPEND_SECCOMP	(0x200000u << PT_OPT_FLAG_SHIFT)

/* The modes in which one task may inspect or control another. */
#define PTRACE_MODE_READ	0x01	/* inspection */
#define PTRACE_MODE_ATTACH	0x02	/* control */
#define PTRACE_MODE_NOAUDIT	0x04	/* capability checks are not audited */
#define PTRACE_MODE_FSCREDS	0x08	/* compare the caller's file-system ids */
#define PTRACE_MODE_REALCREDS	0x10	/* compare the caller's real ids */
#define PTRACE_MODE_READ_FSCREDS	(PTRACE_MODE_READ | PTRACE_MODE_FSCREDS)
#define PTRACE_MODE_READ_REALCREDS	(PTRACE_MODE_READ | PTRACE_MODE_REALCREDS)
#define PTRACE_MODE_ATTACH_FSCREDS	(PTRACE_MODE_ATTACH | PTRACE_MODE_FSCREDS)
#define PTRACE_MODE_ATTACH_REALCREDS	(PTRACE_MODE_ATTACH | PTRACE_MODE_REALCREDS)
static_assert(PTRACE_MODE_ATTACH_REALCREDS == 0x12 && PTRACE_MODE_READ_REALCREDS == 0x11);
static_assert(PTRACE_MODE_READ_FSCREDS == 0x09 && PTRACE_MODE_ATTACH_FSCREDS == 0x0a);

KOVRA_BEGIN_DECLS
/* Whether the current task may inspect (or control) task in the given
 * mode; the second form is 0 or -EPERM (or the security framework's
 * error) with task's alloc_lock held by the caller. */
bool ptrace_may_access(struct task_struct *task, unsigned int mode);
int __ptrace_may_access(struct task_struct *task, unsigned int mode);
/* The system call task is blocked in: its number (-1 outside one), up to
 * maxargs (at most 6) arguments, and the user stack and instruction
 * pointers.  -EINVAL for too many arguments; -EAGAIN when the task runs
 * or ran while its registers were read. */
int task_current_syscall(struct task_struct *target, long *callno, unsigned long args[6],
			 unsigned int maxargs, unsigned long *sp, unsigned long *pc);

/* Make and undo the tracing link; the tasklist lock is held for
 * writing. */
void __ptrace_link(struct task_struct *child, struct task_struct *new_parent);
void __ptrace_unlink(struct task_struct *child);
/* Detaches every tracee of an exiting tracer; zombies nobody waits for
 * any more go on dead (by their ptrace_entry) for the caller to release.
 * The tasklist lock is held for writing. */
void exit_ptrace(struct task_struct *tracer, struct list_head *dead);

/* The generic requests on a tracee that the readiness check accepted. */
int ptrace_request(struct task_struct *child, long request, unsigned long addr,
		   unsigned long data);
int compat_ptrace_request(struct task_struct *child, long request, u32 addr, u32 data);
int generic_ptrace_peekdata(struct task_struct *tsk, unsigned long addr, unsigned long data);
int generic_ptrace_pokedata(struct task_struct *tsk, unsigned long addr, unsigned long data);
/* Bytes moved between buf and the tracee's memory: 0 unless the caller
 * traces tsk and may see its address space. */
int ptrace_access_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len,
		     unsigned int gup_flags);

/* Reports event to the tracer, if it asked for it, with message
 * (fork, exec, exit). */
void ptrace_event(int event, unsigned long message);
/* Stops the current task for its tracer with exit code `exit_code`. */
void ptrace_notify(int exit_code);
/* The SIGTRAP record of a single-step done at regs. */
void user_single_step_siginfo(struct task_struct *tsk, struct pt_regs *regs, struct siginfo *info);

long sys_ptrace(long request, long pid, unsigned long addr, unsigned long data);
long compat_sys_ptrace(s32 request, s32 pid, u32 addr, u32 data);
KOVRA_END_DECLS

#endif
