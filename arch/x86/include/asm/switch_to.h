/* The frames of a switched-out task's kernel stack. */
#ifndef ASM_X86_SWITCH_TO_H
#define ASM_X86_SWITCH_TO_H

#include <kovra/types.h>
#include <asm/ptrace.h>
#include <stddef.h>

struct task_struct;
struct tss_struct;

/* What __switch_to_asm pushes at switch-out and pops at switch-in, from
 * the lowest address up. */
struct inactive_task_frame {
	unsigned long r15;
	unsigned long r14;
	unsigned long r13;
	unsigned long r12;
	unsigned long bx;
	unsigned long bp;
	unsigned long ret_addr;
};

/* The top of a new task's stack: its first switch-in returns into
 * ret_from_fork with regs as the task's user register frame. */
struct fork_frame {
	struct inactive_task_frame frame;
	struct pt_regs regs;
};

static_assert(sizeof(struct inactive_task_frame) == 7 * 8);
static_assert(offsetof(struct fork_frame, regs) == 7 * 8);

KOVRA_BEGIN_DECLS
/* Saves prev's callee-saved registers and stack pointer, runs on next's
 * stack and returns, there, the task that ran before. */
struct task_struct *__switch_to_asm(struct task_struct *prev, struct task_struct *next);
__visible struct task_struct *__switch_to(struct task_struct *prev, struct task_struct *next);
void __switch_to_xtra(struct task_struct *prev_p, struct task_struct *next_p,
		      struct tss_struct *tss);
asmlinkage void ret_from_fork(void);
KOVRA_END_DECLS

#endif
