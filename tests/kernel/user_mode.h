/* Runs a few hand-assembled instructions in user mode: a task forked for
 * the run takes a fresh address space with a code page and a data page,
 * returns to user mode at the code, and the run ends at the program's first
 * UD2, where the registers are kept; it is reaped as it exits. */
#ifndef TESTS_KERNEL_USER_MODE_H
#define TESTS_KERNEL_USER_MODE_H

#include <kovra/types.h>
#include <asm/ptrace.h>

/* Where the program and its data live; the stack pointer starts at the
 * top of the data page. */
#define KST_USER_CODE	0x400000UL
#define KST_USER_DATA	0x401000UL
#define KST_USER_PAGE	4096
/* Where an optional larger stack area lives (kst_user.stack_len). */
#define KST_USER_STACK	0x500000UL

struct mm_struct;

/* Sets the current task's handler for sig, under the siglock. */
void kst_set_sig_handler(int sig, void (*handler)(int));

struct kst_user {
	const u8 *code;
	unsigned int code_len;
	const void *data;		/* initial data page contents, or null */
	unsigned int data_len;
	bool compat;			/* 32-bit code segment */
	/* Nonzero: only the UD2 at this address ends the run; any other
	 * raises SIGILL as in a real program (for programs with a SIGILL
	 * handler of their own). */
	unsigned long end_ip;
	/* Nonzero: a read-write area of this many bytes at KST_USER_STACK,
	 * whose top (less 64 bytes) is the starting stack pointer. */
	unsigned long stack_len;
	/* In the thread, just before it enters user mode, and at the UD2
	 * (still in the task, its address space live). */
	void (*prepare)(struct kst_user *u);
	void (*at_end)(struct kst_user *u);
	void *arg;

	/* The registers at the UD2, the data page then, and the trap number
	 * that ended the run (6 for the UD2). */
	struct pt_regs regs;
	u8 data_out[KST_USER_PAGE];
	int trapnr;
	struct mm_struct *mm;
	volatile int done;
};

struct kselftest_ctx;

KOVRA_BEGIN_DECLS
/* Runs the program to its end; false when it could not start or did not
 * end at a UD2. */
bool kst_run_user(struct kst_user *u);
/* Runs body(ctx, u) in a fresh task just before it enters user mode, its
 * code and data pages mapped (then it ends at a UD2); the body records its
 * checks in ctx.  False when the task did not run. */
bool kst_run_before_user(struct kselftest_ctx *ctx,
			 void (*body)(struct kselftest_ctx *ctx, struct kst_user *u));
KOVRA_END_DECLS

#endif
