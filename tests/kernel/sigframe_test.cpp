/* Self-tests of the signal calls and handler frames, from user mode: the
 * programs below install their handlers with the system calls, signal
 * themselves and leave what they saw in their data page (D = 0x401000),
 * which the checks read after the run ends at the program's last UD2.
 *
 * The programs are assembled with the image and copied to the user code
 * page; they address their own code relative to RIP (64-bit) or through
 * the code page's fixed address (32-bit). */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/ktime.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/signal.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include "sched_tasks.h"
#include "user_mode.h"

/* ------------------------------------------------------------------------
 * Program 1: a SIGUSR1 handler (SA_SIGINFO) returns through rt_sigreturn;
 * it edits RBX and XMM0 in its frame and clobbers other registers.  Then
 * a UD2 raises SIGILL, whose handler moves the saved RIP past it.
 *
 *  D+0x100/108  rt_sigaction results      D+0x110  kill's result
 *  D+0x118..140 rbx rbp r12 r13 r14 r15 after the handler
 *  D+0x148      xmm0 after                D+0x150  1 once past the UD2
 *  D+0x158/160  rsp after / before        D+0x170  address of the UD2
 *  D+0x200      handler's rdi             D+0x204/208/20c si_signo/code/pid
 *  D+0x210      handler's rsp             D+0x218  uc  (rdx)
 *  D+0x220      uc_mcontext.fpstate       D+0x228  magic1 of the FPU area
 *  D+0x230      xmm0 on handler entry     D+0x238  uc_flags
 *  D+0x240/248  SIGILL si_code, si_addr   D+0x250  SIGILL handler's rdi
 *  D+0x258      uc_mcontext.sp            D+0x260  uc_sigmask
 *  D+0x268      blocked set inside the handler
 *  D+0x270      info (rsi) as handed to the handler
 * ---------------------------------------------------------------------- */
__asm__(".pushsection .rodata.kst_sigframe, \"a\"\n"
	".globl kst_sigframe_p1\n"
	".globl kst_sigframe_p1_end\n"
	".globl kst_sigframe_p1_last\n"
	"kst_sigframe_p1:\n"
	"	leaq 1f(%rip), %rax\n"
	"	movq %rax, 0x401000\n"
	"	movq $0x04000004, 0x401008\n"
	"	leaq 3f(%rip), %rax\n"
	"	movq %rax, 0x401010\n"
	"	movq $0, 0x401018\n"
	"	leaq 4f(%rip), %rax\n"
	"	movq %rax, 0x401020\n"
	"	movq $0x04000004, 0x401028\n"
	"	leaq 3f(%rip), %rax\n"
	"	movq %rax, 0x401030\n"
	"	movq $0, 0x401038\n"
	"	movl $13, %eax\n"
	"	movl $10, %edi\n"
	"	movl $0x401000, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401100\n"
	"	movl $13, %eax\n"
	"	movl $4, %edi\n"
	"	movl $0x401020, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401108\n"
	"	movl $39, %eax\n"
	"	syscall\n"
	"	movl %eax, %edi\n"
	"	movl $10, %esi\n"
	"	movq $0x1111, %rbx\n"
	"	movq $0x2222, %rbp\n"
	"	movq $0x3333, %r12\n"
	"	movq $0x4444, %r13\n"
	"	movq $0x5555, %r14\n"
	"	movq $0x6666, %r15\n"
	"	movq $0x5a5a, %rax\n"
	"	movq %rax, %xmm0\n"
	"	movq %rsp, 0x401160\n"
	"	movl $62, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401110\n"
	"	movq %rbx, 0x401118\n"
	"	movq %rbp, 0x401120\n"
	"	movq %r12, 0x401128\n"
	"	movq %r13, 0x401130\n"
	"	movq %r14, 0x401138\n"
	"	movq %r15, 0x401140\n"
	"	movq %xmm0, %rax\n"
	"	movq %rax, 0x401148\n"
	"	movq %rsp, 0x401158\n"
	"	leaq 2f(%rip), %rax\n"
	"	movq %rax, 0x401170\n"
	"2:	ud2\n"
	"	movq $1, 0x401150\n"
	"kst_sigframe_p1_last:\n"
	"	ud2\n"
	/* SIGUSR1 */
	"1:	movl %edi, 0x401200\n"
	"	movq %rsi, 0x401270\n"
	"	movl 0(%rsi), %eax\n"
	"	movl %eax, 0x401204\n"
	"	movl 8(%rsi), %eax\n"
	"	movl %eax, 0x401208\n"
	"	movl 16(%rsi), %eax\n"
	"	movl %eax, 0x40120c\n"
	"	movq %rsp, 0x401210\n"
	"	movq %rdx, 0x401218\n"
	"	movq %rdx, %r12\n"
	"	movq 224(%rdx), %rax\n"
	"	movq %rax, 0x401220\n"
	"	movl 464(%rax), %ecx\n"
	"	movl %ecx, 0x401228\n"
	"	movq %xmm0, %rcx\n"
	"	movq %rcx, 0x401230\n"
	"	movq 0(%rdx), %rcx\n"
	"	movq %rcx, 0x401238\n"
	"	movq 160(%rdx), %rcx\n"
	"	movq %rcx, 0x401258\n"
	"	movq 296(%rdx), %rcx\n"
	"	movq %rcx, 0x401260\n"
	"	movq $0x7777, 160(%rax)\n"
	"	movq $0x9999, 128(%rdx)\n"
	"	movl $14, %eax\n"
	"	xorl %edi, %edi\n"
	"	xorl %esi, %esi\n"
	"	movl $0x401268, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq $-1, %rbx\n"
	"	movq $-1, %rbp\n"
	"	movq $-1, %r13\n"
	"	movq %rbx, %xmm0\n"
	"	ret\n"
	/* the restorer */
	"3:	movl $15, %eax\n"
	"	syscall\n"
	"	hlt\n"
	/* SIGILL */
	"4:	movl %edi, 0x401250\n"
	"	movl 8(%rsi), %eax\n"
	"	movl %eax, 0x401240\n"
	"	movq 16(%rsi), %rax\n"
	"	movq %rax, 0x401248\n"
	"	addq $2, 168(%rdx)\n"
	"	ret\n"
	"kst_sigframe_p1_end:\n"
	".popsection\n");

/* ------------------------------------------------------------------------
 * Program 2: the alternate stack and the calls' argument checks.
 *
 *  D+0x100  sigaltstack of 2047 bytes     D+0x108  of 2048 bytes
 *  D+0x110  read back (uss null)          D+0x040  the record read back
 *  D+0x118  rt_sigaction(SIGKILL, act)    D+0x120  rt_sigaction(SIGKILL, 0, oact)
 *  D+0x128  rt_sigaction with a 4-byte set
 *  D+0x130  sigaltstack of the test size  D+0x138  rt_sigaction(SIGUSR1, onstack)
 *  D+0x140  kill                          D+0x148  handler's rsp
 *  D+0x150  uc_stack.ss_flags in its frame
 *  D+0x158  sigtimedwait, zero timeout    D+0x160  after a blocked SIGUSR2 came
 *  D+0x168  its si_signo                  D+0x170  wait4 of the child
 *  D+0x178  the child's status            D+0x180  rt_sigpending, sigsetsize 9
 *  D+0x188  bad how for rt_sigprocmask    D+0x190  sigaltstack with flags 5
 *  D+0xf00  (in) the alternate stack size to try
 *
 * The alternate stack lies in the lower half of the stack area, with
 * writable memory below it; the size is chosen so that one frame fits and
 * a second, nested, would run off its bottom: the child that tries dies
 * of SIGSEGV rather than writing below it.
 * ---------------------------------------------------------------------- */
__asm__(".pushsection .rodata.kst_sigframe, \"a\"\n"
	".globl kst_sigframe_p2\n"
	".globl kst_sigframe_p2_end\n"
	"kst_sigframe_p2:\n"
	/* stack_t {0x504000, 0, 2047} at D */
	"	movq $0x504000, 0x401000\n"
	"	movq $0, 0x401008\n"
	"	movq $2047, 0x401010\n"
	"	movl $131, %eax\n"
	"	movl $0x401000, %edi\n"
	"	xorl %esi, %esi\n"
	"	syscall\n"
	"	movq %rax, 0x401100\n"
	"	movq $2048, 0x401010\n"
	"	movl $131, %eax\n"
	"	movl $0x401000, %edi\n"
	"	xorl %esi, %esi\n"
	"	syscall\n"
	"	movq %rax, 0x401108\n"
	"	movl $131, %eax\n"
	"	xorl %edi, %edi\n"
	"	movl $0x401040, %esi\n"
	"	syscall\n"
	"	movq %rax, 0x401110\n"
	/* a bad mode */
	"	movq $5, 0x401008\n"
	"	movl $131, %eax\n"
	"	movl $0x401000, %edi\n"
	"	xorl %esi, %esi\n"
	"	syscall\n"
	"	movq %rax, 0x401190\n"
	/* rt_sigaction(SIGKILL, act = D+0x20 (SIG_IGN), 0, 8) */
	"	movq $1, 0x401020\n"
	"	movl $13, %eax\n"
	"	movl $9, %edi\n"
	"	movl $0x401020, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401118\n"
	"	movl $13, %eax\n"
	"	movl $9, %edi\n"
	"	xorl %esi, %esi\n"
	"	movl $0x401060, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401120\n"
	"	movl $13, %eax\n"
	"	movl $10, %edi\n"
	"	movl $0x401020, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $4, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401128\n"
	"	movl $127, %eax\n"
	"	movl $0x401080, %edi\n"
	"	movl $9, %esi\n"
	"	syscall\n"
	"	movq %rax, 0x401180\n"
	"	movl $14, %eax\n"
	"	movl $3, %edi\n"
	"	movl $0x401080, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401188\n"
	/* the alternate stack of the test's size */
	"	movq $0, 0x401008\n"
	"	movq 0x401f00, %rax\n"
	"	movq %rax, 0x401010\n"
	"	movl $131, %eax\n"
	"	movl $0x401000, %edi\n"
	"	xorl %esi, %esi\n"
	"	syscall\n"
	"	movq %rax, 0x401130\n"
	/* SIGUSR1: SA_SIGINFO | SA_RESTORER | SA_ONSTACK | SA_NODEFER */
	"	leaq 1f(%rip), %rax\n"
	"	movq %rax, 0x401020\n"
	"	movq $0x4c000004, 0x401028\n"
	"	leaq 3f(%rip), %rax\n"
	"	movq %rax, 0x401030\n"
	"	movq $0, 0x401038\n"
	"	movl $13, %eax\n"
	"	movl $10, %edi\n"
	"	movl $0x401020, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401138\n"
	"	movl $39, %eax\n"
	"	syscall\n"
	"	movl %eax, %edi\n"
	"	movl $10, %esi\n"
	"	movl $62, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401140\n"
	/* rt_sigtimedwait: block SIGUSR2 (bit 11), wait with a zero
	 * timeout, send it, wait again */
	"	movq $0x800, 0x4010a0\n"
	"	movl $14, %eax\n"
	"	xorl %edi, %edi\n"
	"	movl $0x4010a0, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq $0, 0x4010b0\n"
	"	movq $0, 0x4010b8\n"
	"	movl $128, %eax\n"
	"	movl $0x4010a0, %edi\n"
	"	movl $0x401400, %esi\n"
	"	movl $0x4010b0, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401158\n"
	"	movl $39, %eax\n"
	"	syscall\n"
	"	movl %eax, %edi\n"
	"	movl $12, %esi\n"
	"	movl $62, %eax\n"
	"	syscall\n"
	"	movl $128, %eax\n"
	"	movl $0x4010a0, %edi\n"
	"	movl $0x401400, %esi\n"
	"	movl $0x4010b0, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401160\n"
	"	movl 0x401400, %eax\n"
	"	movq %rax, 0x401168\n"
	/* the child signals itself from inside its handler */
	"	movl $57, %eax\n"
	"	syscall\n"
	"	testl %eax, %eax\n"
	"	jz 5f\n"
	"	movl %eax, %edi\n"
	"	movl $0x401178, %esi\n"
	"	xorl %edx, %edx\n"
	"	xorl %r10d, %r10d\n"
	"	movl $61, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401170\n"
	"	ud2\n"
	"5:	movq $1, 0x401300\n"
	"	movl $39, %eax\n"
	"	syscall\n"
	"	movl %eax, %edi\n"
	"	movl $10, %esi\n"
	"	movl $62, %eax\n"
	"	syscall\n"
	/* still alive: the nested frame was not refused */
	"	movl $42, %edi\n"
	"	movl $60, %eax\n"
	"	syscall\n"
	/* SIGUSR1 handler: note where it runs; in the child, signal again
	 * from the alternate stack */
	"1:	movq %rsp, 0x401148\n"
	"	movl 24(%rdx), %eax\n"
	"	movq %rax, 0x401150\n"
	"	cmpq $1, 0x401300\n"
	"	jne 2f\n"
	"	movq $2, 0x401300\n"
	"	movl $39, %eax\n"
	"	syscall\n"
	"	movl %eax, %edi\n"
	"	movl $10, %esi\n"
	"	movl $62, %eax\n"
	"	syscall\n"
	"2:	ret\n"
	"3:	movl $15, %eax\n"
	"	syscall\n"
	"	hlt\n"
	"kst_sigframe_p2_end:\n"
	".popsection\n");

/* ------------------------------------------------------------------------
 * Program 3: children and SIGCHLD.
 *
 *  D+0x100  wait4 after SIGCHLD was set to SIG_IGN (the child was reaped)
 *  D+0x108  wait4 WUNTRACED after SIGSTOP    D+0x110 its status
 *  D+0x118  wait4 WCONTINUED after SIGCONT   D+0x120 its status
 *  D+0x128  wait4 after SIGKILL              D+0x130 its status
 *  D+0x138  the second child's pid
 *  D+0x140  rt_sigqueueinfo of a SI_USER record to the parent, D+0x148 to itself
 *  D+0x150  tgkill with tgid 0            D+0x158 tgkill of itself, signal 0
 *  D+0x160  the blocked set after blocking every signal
 *  D+0x168  kill(-1, 0)
 * ---------------------------------------------------------------------- */
__asm__(".pushsection .rodata.kst_sigframe, \"a\"\n"
	".globl kst_sigframe_p3\n"
	".globl kst_sigframe_p3_end\n"
	"kst_sigframe_p3:\n"
	"	movq $1, 0x401000\n"
	"	movq $0, 0x401008\n"
	"	movq $0, 0x401010\n"
	"	movq $0, 0x401018\n"
	"	movl $13, %eax\n"
	"	movl $17, %edi\n"
	"	movl $0x401000, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movl $57, %eax\n"
	"	syscall\n"
	"	testl %eax, %eax\n"
	"	jnz 1f\n"
	"	xorl %edi, %edi\n"
	"	movl $60, %eax\n"
	"	syscall\n"
	"1:	movl $-1, %edi\n"
	"	xorl %esi, %esi\n"
	"	xorl %edx, %edx\n"
	"	xorl %r10d, %r10d\n"
	"	movl $61, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401100\n"
	/* back to the default action, then a child that waits forever */
	"	movq $0, 0x401000\n"
	"	movl $13, %eax\n"
	"	movl $17, %edi\n"
	"	movl $0x401000, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movl $57, %eax\n"
	"	syscall\n"
	"	testl %eax, %eax\n"
	"	jnz 2f\n"
	"3:	movl $34, %eax\n"
	"	syscall\n"
	"	jmp 3b\n"
	"2:	movl %eax, %ebx\n"
	"	movq %rbx, 0x401138\n"
	"	movl %ebx, %edi\n"
	"	movl $19, %esi\n"
	"	movl $62, %eax\n"
	"	syscall\n"
	"	movl %ebx, %edi\n"
	"	movl $0x401110, %esi\n"
	"	movl $2, %edx\n"
	"	xorl %r10d, %r10d\n"
	"	movl $61, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401108\n"
	"	movl %ebx, %edi\n"
	"	movl $18, %esi\n"
	"	movl $62, %eax\n"
	"	syscall\n"
	"	movl %ebx, %edi\n"
	"	movl $0x401120, %esi\n"
	"	movl $8, %edx\n"
	"	xorl %r10d, %r10d\n"
	"	movl $61, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401118\n"
	"	movl %ebx, %edi\n"
	"	movl $9, %esi\n"
	"	movl $62, %eax\n"
	"	syscall\n"
	"	movl %ebx, %edi\n"
	"	movl $0x401130, %esi\n"
	"	xorl %edx, %edx\n"
	"	xorl %r10d, %r10d\n"
	"	movl $61, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401128\n"
	/* a zeroed record (SI_USER) may only go to oneself */
	"	movl $110, %eax\n"
	"	syscall\n"
	"	movl %eax, %edi\n"
	"	movl $23, %esi\n"
	"	movl $0x401200, %edx\n"
	"	movl $129, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401140\n"
	"	movl $39, %eax\n"
	"	syscall\n"
	"	movl %eax, %r12d\n"
	"	movl %eax, %edi\n"
	"	movl $23, %esi\n"
	"	movl $0x401200, %edx\n"
	"	movl $129, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401148\n"
	"	xorl %edi, %edi\n"
	"	movl %r12d, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $234, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401150\n"
	"	movl %r12d, %edi\n"
	"	movl %r12d, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $234, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401158\n"
	/* blocking every signal leaves SIGKILL and SIGSTOP out */
	"	movq $-1, 0x401280\n"
	"	movl $14, %eax\n"
	"	xorl %edi, %edi\n"
	"	movl $0x401280, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movl $14, %eax\n"
	"	xorl %edi, %edi\n"
	"	xorl %esi, %esi\n"
	"	movl $0x401160, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movl $-1, %edi\n"
	"	xorl %esi, %esi\n"
	"	movl $62, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401168\n"
	"	ud2\n"
	"kst_sigframe_p3_end:\n"
	".popsection\n");

/* ------------------------------------------------------------------------
 * Program 4: a wait4 interrupted by a caught SIGUSR1 (sent by the test
 * once the program sleeps in it), with the action flags at D+0xf00.  The
 * test then kills the child, which ends the (restarted or repeated) wait.
 *
 *  D+0x100  the first wait4's result       D+0x108  the second's, if any
 *  D+0x110  the child's pid                D+0x118  handler runs
 *  D+0x120  the child's status
 * ---------------------------------------------------------------------- */
__asm__(".pushsection .rodata.kst_sigframe, \"a\"\n"
	".globl kst_sigframe_p4\n"
	".globl kst_sigframe_p4_end\n"
	"kst_sigframe_p4:\n"
	"	leaq 1f(%rip), %rax\n"
	"	movq %rax, 0x401000\n"
	"	movq 0x401f00, %rax\n"
	"	movq %rax, 0x401008\n"
	"	leaq 2f(%rip), %rax\n"
	"	movq %rax, 0x401010\n"
	"	movq $0, 0x401018\n"
	"	movl $13, %eax\n"
	"	movl $10, %edi\n"
	"	movl $0x401000, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movl $57, %eax\n"
	"	syscall\n"
	"	testl %eax, %eax\n"
	"	jnz 3f\n"
	"4:	movl $34, %eax\n"
	"	syscall\n"
	"	jmp 4b\n"
	"3:	movl %eax, %ebx\n"
	"	movq %rbx, 0x401110\n"
	"	movl %ebx, %edi\n"
	"	movl $0x401120, %esi\n"
	"	xorl %edx, %edx\n"
	"	xorl %r10d, %r10d\n"
	"	movl $61, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401100\n"
	"	cmpq $-4, %rax\n"
	"	jne 5f\n"
	"	movl %ebx, %edi\n"
	"	movl $0x401120, %esi\n"
	"	xorl %edx, %edx\n"
	"	xorl %r10d, %r10d\n"
	"	movl $61, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401108\n"
	"5:	ud2\n"
	"1:	incq 0x401118\n"
	"	ret\n"
	"2:	movl $15, %eax\n"
	"	syscall\n"
	"	hlt\n"
	"kst_sigframe_p4_end:\n"
	".popsection\n");

/* ------------------------------------------------------------------------
 * Program 5 (32-bit code): a real-time handler (SA_SIGINFO) and a legacy
 * one, installed through int 0x80 with the 32-bit records; each edits EBX
 * in its frame and returns through its own restorer.
 *
 *  D+0x100  rt_sigaction result (SIGUSR1)  D+0x104 sigaction (SIGUSR2)
 *  D+0x108  ebx after SIGUSR1              D+0x10c esi after it
 *  D+0x110  ebx after SIGUSR2              D+0x114 kill results or'ed
 *  D+0x200  rt handler: eax, [esp+4], edx == [esp+8], ecx == [esp+12]
 *  D+0x210  rt handler: si_signo, si_code  D+0x218 uc_mcontext.fpstate
 *  D+0x21c  magic1 of its FPU area         D+0x220 uc_flags
 *  D+0x230  legacy handler: eax, [esp+4]   D+0x238 sc.cs
 *  D+0x240  rt handler's esp
 *  D+0x118  ssetmask(-1)'s result         D+0x11c sgetmask after it
 *  D+0x120  the whole blocked set then (rt_sigprocmask)
 *  D+0x160  old sigpending's word with SIGUSR1 and signal 33 pending and
 *           blocked                        D+0x164 its result
 *  D+0x158/15c/168  three 32-bit sigtimedwaits for both: 10, 33, EAGAIN
 *  D+0x300  the 32-bit record of the last signal taken
 *  D+0x138  old sigprocmask(SIG_SETMASK, 0)   D+0x134 the old word
 *  D+0x140  the whole blocked set after it
 * ---------------------------------------------------------------------- */
#define P5(l) "(0x400000 + " #l " - kst_sigframe_p5)"
__asm__(".pushsection .rodata.kst_sigframe, \"a\"\n"
	".globl kst_sigframe_p5\n"
	".globl kst_sigframe_p5_end\n"
	".code32\n"
	"kst_sigframe_p5:\n"
	/* the FPU state exists once the program has used it */
	"	pxor %xmm1, %xmm1\n"
	/* compat_sigaction {handler, flags, restorer, mask} at D */
	"	movl $" P5(kst_sigframe_p5_rt) ", 0x401000\n"
	"	movl $0x04000004, 0x401004\n"
	"	movl $" P5(kst_sigframe_p5_rtret) ", 0x401008\n"
	"	movl $0, 0x40100c\n"
	"	movl $0, 0x401010\n"
	"	movl $174, %eax\n"
	"	movl $10, %ebx\n"
	"	movl $0x401000, %ecx\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %esi\n"
	"	int $0x80\n"
	"	movl %eax, 0x401100\n"
	/* old sigaction {handler, mask, flags, restorer} at D+0x20 */
	"	movl $" P5(kst_sigframe_p5_old) ", 0x401020\n"
	"	movl $0, 0x401024\n"
	"	movl $0x04000000, 0x401028\n"
	"	movl $" P5(kst_sigframe_p5_oldret) ", 0x40102c\n"
	"	movl $67, %eax\n"
	"	movl $12, %ebx\n"
	"	movl $0x401020, %ecx\n"
	"	xorl %edx, %edx\n"
	"	int $0x80\n"
	"	movl %eax, 0x401104\n"
	"	movl $20, %eax\n"
	"	int $0x80\n"
	"	movl %eax, %edi\n"
	"	movl %edi, %ebx\n"
	"	movl $10, %ecx\n"
	"	movl $0x5151, %esi\n"
	"	movl $37, %eax\n"
	"	int $0x80\n"
	"	movl %eax, 0x401114\n"
	"	movl %ebx, 0x401108\n"
	"	movl %esi, 0x40110c\n"
	"	movl %edi, %ebx\n"
	"	movl $12, %ecx\n"
	"	movl $37, %eax\n"
	"	int $0x80\n"
	"	orl %eax, 0x401114\n"
	"	movl %ebx, 0x401110\n"
	"	movl $69, %eax\n"
	"	movl $-1, %ebx\n"
	"	int $0x80\n"
	"	movl %eax, 0x401118\n"
	"	movl $68, %eax\n"
	"	int $0x80\n"
	"	movl %eax, 0x40111c\n"
	"	movl $175, %eax\n"
	"	xorl %ebx, %ebx\n"
	"	xorl %ecx, %ecx\n"
	"	movl $0x401120, %edx\n"
	"	movl $8, %esi\n"
	"	int $0x80\n"
	/* with everything blocked: SIGUSR1 and signal 33 pending */
	"	movl $20, %eax\n"
	"	int $0x80\n"
	"	movl %eax, %edi\n"
	"	movl %edi, %ebx\n"
	"	movl $10, %ecx\n"
	"	movl $37, %eax\n"
	"	int $0x80\n"
	"	movl %edi, %ebx\n"
	"	movl $33, %ecx\n"
	"	movl $37, %eax\n"
	"	int $0x80\n"
	"	movl $73, %eax\n"
	"	movl $0x401160, %ebx\n"
	"	int $0x80\n"
	"	movl %eax, 0x401164\n"
	/* the 32-bit timed wait for both, with a zero 32-bit timeout */
	"	movl $0x200, 0x401148\n"
	"	movl $1, 0x40114c\n"
	"	movl $0, 0x401150\n"
	"	movl $0, 0x401154\n"
	"	movl $177, %eax\n"
	"	movl $0x401148, %ebx\n"
	"	movl $0x401300, %ecx\n"
	"	movl $0x401150, %edx\n"
	"	movl $8, %esi\n"
	"	int $0x80\n"
	"	movl %eax, 0x401158\n"
	"	movl $177, %eax\n"
	"	movl $0x401148, %ebx\n"
	"	movl $0x401300, %ecx\n"
	"	movl $0x401150, %edx\n"
	"	movl $8, %esi\n"
	"	int $0x80\n"
	"	movl %eax, 0x40115c\n"
	"	movl $177, %eax\n"
	"	movl $0x401148, %ebx\n"
	"	movl $0x401300, %ecx\n"
	"	movl $0x401150, %edx\n"
	"	movl $8, %esi\n"
	"	int $0x80\n"
	"	movl %eax, 0x401168\n"
	/* the old sigprocmask replaces signals 1 to 32 only */
	"	movl $0, 0x401130\n"
	"	movl $126, %eax\n"
	"	movl $2, %ebx\n"
	"	movl $0x401130, %ecx\n"
	"	movl $0x401134, %edx\n"
	"	int $0x80\n"
	"	movl %eax, 0x401138\n"
	"	movl $175, %eax\n"
	"	xorl %ebx, %ebx\n"
	"	xorl %ecx, %ecx\n"
	"	movl $0x401140, %edx\n"
	"	movl $8, %esi\n"
	"	int $0x80\n"
	"kst_sigframe_p5_last:\n"
	"	ud2\n"
	"kst_sigframe_p5_rt:\n"
	"	movl %eax, 0x401200\n"
	"	movl 4(%esp), %ebx\n"
	"	movl %ebx, 0x401204\n"
	"	xorl %ebx, %ebx\n"
	"	cmpl 8(%esp), %edx\n"
	"	sete %bl\n"
	"	movl %ebx, 0x401208\n"
	"	xorl %ebx, %ebx\n"
	"	cmpl 12(%esp), %ecx\n"
	"	sete %bl\n"
	"	movl %ebx, 0x40120c\n"
	"	movl %esp, 0x401240\n"
	"	movl 0(%edx), %ebx\n"
	"	movl %ebx, 0x401210\n"
	"	movl 8(%edx), %ebx\n"
	"	movl %ebx, 0x401214\n"
	"	movl 0(%ecx), %ebx\n"
	"	movl %ebx, 0x401220\n"
	"	movl 96(%ecx), %eax\n"
	"	movl %eax, 0x401218\n"
	"	movl 576(%eax), %ebx\n"
	"	movl %ebx, 0x40121c\n"
	"	movl $0x9999, 52(%ecx)\n"
	"	movl $-1, %esi\n"
	"	ret\n"
	"kst_sigframe_p5_rtret:\n"
	"	movl $173, %eax\n"
	"	int $0x80\n"
	"	hlt\n"
	"kst_sigframe_p5_old:\n"
	"	movl %eax, 0x401230\n"
	"	movl 4(%esp), %ebx\n"
	"	movl %ebx, 0x401234\n"
	"	movzwl 68(%esp), %ebx\n"
	"	movl %ebx, 0x401238\n"
	"	movl $0x8888, 40(%esp)\n"
	"	ret\n"
	"kst_sigframe_p5_oldret:\n"
	"	popl %eax\n"
	"	movl $119, %eax\n"
	"	int $0x80\n"
	"	hlt\n"
	"kst_sigframe_p5_end:\n"
	".code64\n"
	".popsection\n");
#undef P5

/* ------------------------------------------------------------------------
 * Program 6: an x32 handler (installed through the x32 rt_sigaction with
 * the 32-bit record) gets the x32 frame and returns through the x32
 * rt_sigreturn.
 *
 *  D+0x100  rt_sigaction result            D+0x108 kill's result
 *  D+0x110  rbx after (edited)             D+0x118 r12 after
 *  D+0x200  handler's edi                  D+0x208/210/218 rsi, rdx, rsp
 *  D+0x220/224/228 si_signo, si_code, si_pid (32-bit layout)
 *  D+0x22c  uc_flags                       D+0x230 uc_stack.ss_flags
 *  D+0x234  magic1 of the FPU area
 * ---------------------------------------------------------------------- */
__asm__(".pushsection .rodata.kst_sigframe, \"a\"\n"
	".globl kst_sigframe_p6\n"
	".globl kst_sigframe_p6_end\n"
	"kst_sigframe_p6:\n"
	"	leaq 1f(%rip), %rax\n"
	"	movl %eax, 0x401000\n"
	"	movl $0x04000004, 0x401004\n"
	"	leaq 3f(%rip), %rax\n"
	"	movl %eax, 0x401008\n"
	"	movl $0, 0x40100c\n"
	"	movl $0, 0x401010\n"
	"	movl $0x40000200, %eax\n"
	"	movl $10, %edi\n"
	"	movl $0x401000, %esi\n"
	"	xorl %edx, %edx\n"
	"	movl $8, %r10d\n"
	"	syscall\n"
	"	movq %rax, 0x401100\n"
	"	movl $0x40000027, %eax\n"
	"	syscall\n"
	"	movl %eax, %edi\n"
	"	movl $10, %esi\n"
	"	movq $0x1111, %rbx\n"
	"	movq $0x2222, %r12\n"
	"	movl $0x4000003e, %eax\n"
	"	syscall\n"
	"	movq %rax, 0x401108\n"
	"	movq %rbx, 0x401110\n"
	"	movq %r12, 0x401118\n"
	"	ud2\n"
	"1:	movl %edi, 0x401200\n"
	"	movq %rsi, 0x401208\n"
	"	movq %rdx, 0x401210\n"
	"	movq %rsp, 0x401218\n"
	"	movl 0(%rsi), %eax\n"
	"	movl %eax, 0x401220\n"
	"	movl 8(%rsi), %eax\n"
	"	movl %eax, 0x401224\n"
	"	movl 12(%rsi), %eax\n"
	"	movl %eax, 0x401228\n"
	"	movl 0(%rdx), %eax\n"
	"	movl %eax, 0x40122c\n"
	"	movl 12(%rdx), %eax\n"
	"	movl %eax, 0x401230\n"
	"	movq 208(%rdx), %rax\n"
	"	movl 464(%rax), %ecx\n"
	"	movl %ecx, 0x401234\n"
	"	movq $0x9999, 112(%rdx)\n"
	"	movq $-1, %r12\n"
	"	ret\n"
	"3:	movl $0x40000201, %eax\n"
	"	syscall\n"
	"	hlt\n"
	"kst_sigframe_p6_end:\n"
	".popsection\n");

/* Where program 2 puts its alternate stack. */
#define KSF_ALTSTACK (KST_USER_STACK + 0x4000)

/* A value the program left at D + off. */
template <typename T>
static T ksf_out(const struct kst_user *u, unsigned int off)
{
	T v;

	memcpy(&v, u->data_out + off, sizeof(v));
	return v;
}

KOVRA_BEGIN_DECLS

namespace {

extern const u8 ksf_p1[] __asm__("kst_sigframe_p1");
extern const u8 ksf_p1_end[] __asm__("kst_sigframe_p1_end");
extern const u8 ksf_p1_last[] __asm__("kst_sigframe_p1_last");
extern const u8 ksf_p2[] __asm__("kst_sigframe_p2");
extern const u8 ksf_p2_end[] __asm__("kst_sigframe_p2_end");
extern const u8 ksf_p3[] __asm__("kst_sigframe_p3");
extern const u8 ksf_p3_end[] __asm__("kst_sigframe_p3_end");
extern const u8 ksf_p4[] __asm__("kst_sigframe_p4");
extern const u8 ksf_p4_end[] __asm__("kst_sigframe_p4_end");
extern const u8 ksf_p5[] __asm__("kst_sigframe_p5");
extern const u8 ksf_p5_end[] __asm__("kst_sigframe_p5_end");
extern const u8 ksf_p5_last[] __asm__("kst_sigframe_p5_last");
extern const u8 ksf_p6[] __asm__("kst_sigframe_p6");
extern const u8 ksf_p6_end[] __asm__("kst_sigframe_p6_end");

/* The program's FPU state exists from the start, as after exec. */
void ksf_prepare(struct kst_user *u)
{
	fpu__clear(&current->thread.fpu);
}

/* Runs code..end with a 64 KiB stack area; the run ends at the UD2 at
 * last (or at any UD2 when last is null). */
bool ksf_run(struct kst_user *u, const u8 *code, const u8 *end, const u8 *last,
	     const void *data = nullptr, unsigned int data_len = 0)
{
	memset(u, 0, sizeof(*u));
	u->code = code;
	u->code_len = (unsigned int)(end - code);
	u->data = data;
	u->data_len = data_len;
	u->stack_len = 0x10000;
	u->prepare = ksf_prepare;
	if (last)
		u->end_ip = KST_USER_CODE + (unsigned long)(last - code);
	return kst_run_user(u);
}

struct kst_user ksf_u;

} // namespace

/* A handler runs with its frame and returns through rt_sigreturn: the
 * registers come back from the frame (with the handler's edits), the FPU
 * area carries its magic and an edited XMM register comes back; a SIGILL
 * handler moves the saved RIP past the UD2. */
KSELFTEST(sigframe_native_handler_returns_through_rt_sigreturn)
{
	struct kst_user *u = &ksf_u;
	unsigned long sp_before, frame_sp;

	KT_EXPECT(ksf_run(u, ksf_p1, ksf_p1_end, ksf_p1_last));
	KT_EXPECT_EQ(ksf_out<long>(u, 0x100), 0);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x108), 0);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x110), 0);
	/* Handler arguments and the record of a kill. */
	KT_EXPECT_EQ(ksf_out<int>(u, 0x200), SIGUSR1);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x204), SIGUSR1);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x208), SI_USER);
	KT_EXPECT(ksf_out<int>(u, 0x20c) > 0);
	/* rsi and rdx point into the frame: info at +312 and uc at +8 from
	 * the handler's stack pointer (the frame). */
	frame_sp = ksf_out<unsigned long>(u, 0x210);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x270), frame_sp + 312);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x218), frame_sp + 8);
	/* As after a call, below the red zone of the interrupted code. */
	KT_EXPECT_EQ((frame_sp + 8) & 15, 0UL);
	sp_before = ksf_out<unsigned long>(u, 0x160);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x258), sp_before);
	KT_EXPECT(frame_sp + 440 + 128 <= sp_before);
	/* The saved mask is the one before; inside, the signal is blocked. */
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x260), 0UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x268), sigmask(SIGUSR1));
	KT_EXPECT(ksf_out<unsigned long>(u, 0x238) & 0x2);
	KT_EXPECT(ksf_out<unsigned long>(u, 0x238) & 0x4);
	/* The FPU area lies above the frame, with its magic; the handler
	 * starts with a fresh state. */
	KT_EXPECT(ksf_out<unsigned long>(u, 0x220) >= frame_sp + 440);
	KT_EXPECT(ksf_out<unsigned long>(u, 0x220) < sp_before);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x228), FP_XSTATE_MAGIC1);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x230), 0UL);
	/* Registers after the return: edited ones as edited, the others as
	 * they were, whatever the handler did to them. */
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x118), 0x9999UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x120), 0x2222UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x128), 0x3333UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x130), 0x4444UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x138), 0x5555UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x140), 0x6666UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x148), 0x7777UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x158), sp_before);
	/* The SIGILL handler stepped over the UD2. */
	KT_EXPECT_EQ(ksf_out<int>(u, 0x250), SIGILL);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x240), 2);	/* ILL_ILLOPN */
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x248), ksf_out<unsigned long>(u, 0x170));
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x150), 1UL);
	KT_EXPECT_EQ(u->regs.cs, (unsigned long)__USER_CS);
}

/* The alternate stack: the size limit, reading it back, a frame on it,
 * and a nested frame that would run off its bottom (SIGSEGV).  Also the
 * argument checks of the handler, mask and pending calls, and a
 * sigtimedwait. */
KSELFTEST(sigframe_alternate_stack_and_call_checks)
{
	struct kst_user *u = &ksf_u;
	static u8 data[KST_USER_PAGE];
	/* One frame with its FPU area fits, a second below it does not. */
	unsigned long frame = 440 + fpu_user_xstate_size + 4 + 64 + 16;
	unsigned long size = (frame + frame / 2 + 128 + 15) & ~15UL;
	unsigned long sp;

	memset(data, 0, sizeof(data));
	memcpy(data + 0xf00, &size, sizeof(size));
	KT_EXPECT(KSF_ALTSTACK + size <= KST_USER_STACK + 0x8000);
	KT_EXPECT(ksf_run(u, ksf_p2, ksf_p2_end, nullptr, data, sizeof(data)));
	KT_EXPECT_EQ(ksf_out<long>(u, 0x100), (long)-ENOMEM);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x108), 0);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x110), 0);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x40), KSF_ALTSTACK);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x48), 0);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x50), 2048UL);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x190), (long)-EINVAL);
	/* SIGKILL takes no action but reports its own. */
	KT_EXPECT_EQ(ksf_out<long>(u, 0x118), (long)-EINVAL);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x120), 0);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x60), 0UL);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x128), (long)-EINVAL);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x180), (long)-EINVAL);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x188), (long)-EINVAL);
	/* The handler ran on the alternate stack and saw it in use. */
	KT_EXPECT_EQ(ksf_out<long>(u, 0x130), 0);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x138), 0);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x140), 0);
	sp = ksf_out<unsigned long>(u, 0x148);
	KT_EXPECT(sp > KSF_ALTSTACK && sp < KSF_ALTSTACK + size);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x150), 0U);
	/* A blocked signal can be waited for; nothing pending: EAGAIN. */
	KT_EXPECT_EQ(ksf_out<long>(u, 0x158), (long)-EAGAIN);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x160), (long)SIGUSR2);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x168), (long)SIGUSR2);
	/* The child died of SIGSEGV instead of writing below the stack. */
	KT_EXPECT(ksf_out<long>(u, 0x170) > 0);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x178) & 0x7f, SIGSEGV);
}

/* SIGCHLD ignored reaps children at once; a stop and a continue are
 * reported to wait4 with WUNTRACED and WCONTINUED.  Then the senders'
 * checks and the signals that cannot be blocked. */
KSELFTEST(sigframe_sigchld_ignored_reaps_and_wcontinued)
{
	struct kst_user *u = &ksf_u;

	KT_EXPECT(ksf_run(u, ksf_p3, ksf_p3_end, nullptr));
	KT_EXPECT_EQ(ksf_out<long>(u, 0x100), (long)-ECHILD);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x108), ksf_out<long>(u, 0x138));
	KT_EXPECT_EQ(ksf_out<int>(u, 0x110), 0x137f);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x118), ksf_out<long>(u, 0x138));
	KT_EXPECT_EQ(ksf_out<int>(u, 0x120), 0xffff);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x128), ksf_out<long>(u, 0x138));
	KT_EXPECT_EQ(ksf_out<int>(u, 0x130), SIGKILL);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x140), (long)-EPERM);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x148), 0L);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x150), (long)-EINVAL);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x158), 0L);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x160), ~(sigmask(SIGKILL) | sigmask(SIGSTOP)));
	KT_EXPECT_EQ(ksf_out<long>(u, 0x168), 0L);
}

namespace {

struct ksf_poker {
	struct task_struct *volatile target;
	volatile int done;
	volatile int stop;
	bool started;
	int sent;
	int killed;
};

struct ksf_poker ksf_poke;

bool ksf_sleeps_in_wait4(struct task_struct *t)
{
	return __atomic_load_n(&t->state, __ATOMIC_RELAXED) == TASK_INTERRUPTIBLE &&
	       task_pt_regs(t)->orig_ax == 61;
}

/* Sends SIGUSR1 to the program once it sleeps in wait4, then kills its
 * child once it sleeps there again. */
void ksf_poker_fn(void *)
{
	struct ksf_poker *p = &ksf_poke;

	/* It keeps its processor until it is done: the test runner, in the
	 * idle task, cannot tell it to stop, so it gives up on its own. */
	ktime_t end = ktime_add_ns(ktime_get(), 20 * NSEC_PER_SEC);

	while (!p->stop && ktime_get() < end) {
		struct task_struct *t = p->target;

		if (t && ksf_sleeps_in_wait4(t)) {
			if (!p->sent) {
				send_sig(SIGUSR1, t, 1);
				p->sent = 1;
			} else {
				struct task_struct *c;

				read_lock(&tasklist_lock);
				list_for_each_entry(c, &t->children, sibling)
					send_sig(SIGKILL, c, 1);
				read_unlock(&tasklist_lock);
				p->killed = 1;
				break;
			}
		}
		kst_yield();
	}
	p->done = 1;
}

/* The program's task, held until the poker is done with it; the poker
 * starts once the runner waits for the program. */
void ksf_note_task(struct kst_user *u)
{
	ksf_prepare(u);
	get_task_struct(current);
	ksf_poke.target = current;
	ksf_poke.started = kst_start_task(ksf_poker_fn, nullptr, "kst_sigpoke") != nullptr;
	if (!ksf_poke.started)
		ksf_poke.done = 1;
}

void ksf_run_interrupted_wait(struct kst_user *u, unsigned long flags, bool *ran)
{
	static u8 data[KST_USER_PAGE];

	memset(data, 0, sizeof(data));
	memcpy(data + 0xf00, &flags, sizeof(flags));
	memset(&ksf_poke, 0, sizeof(ksf_poke));
	memset(u, 0, sizeof(*u));
	u->code = ksf_p4;
	u->code_len = (unsigned int)(ksf_p4_end - ksf_p4);
	u->data = data;
	u->data_len = sizeof(data);
	u->stack_len = 0x10000;
	u->prepare = ksf_note_task;
	*ran = kst_run_user(u) && ksf_poke.started;
	ksf_poke.stop = 1;
	if (!kst_wait_tasks(&ksf_poke.done, 1))
		*ran = false;
	if (ksf_poke.target)
		put_task_struct(ksf_poke.target);
}

} // namespace

/* A wait4 cut short by a caught signal starts again after the handler
 * with SA_RESTART, and fails with EINTR without it. */
KSELFTEST(sigframe_sa_restart_restarts_an_interrupted_wait)
{
	struct kst_user *u = &ksf_u;
	bool ran;

	ksf_run_interrupted_wait(u, SA_RESTORER | SA_RESTART, &ran);
	KT_EXPECT(ran);
	KT_EXPECT(ksf_poke.sent && ksf_poke.killed);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x118), 1L);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x100), ksf_out<long>(u, 0x110));
	KT_EXPECT_EQ(ksf_out<long>(u, 0x108), 0L);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x120), SIGKILL);

	ksf_run_interrupted_wait(u, SA_RESTORER, &ran);
	KT_EXPECT(ran);
	KT_EXPECT(ksf_poke.sent && ksf_poke.killed);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x118), 1L);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x100), (long)-EINTR);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x108), ksf_out<long>(u, 0x110));
	KT_EXPECT_EQ(ksf_out<int>(u, 0x120), SIGKILL);
}

/* 32-bit code gets 32-bit frames: the real-time one with its info and
 * context pointers and FPU area, the legacy one with its context, both
 * returning through their sigreturn calls with EBX as edited. */
KSELFTEST(sigframe_ia32_frames_through_a_32bit_code_segment)
{
	struct kst_user *u = &ksf_u;
	u32 esp;

	memset(u, 0, sizeof(*u));
	u->code = ksf_p5;
	u->code_len = (unsigned int)(ksf_p5_end - ksf_p5);
	u->compat = true;
	u->stack_len = 0x10000;
	u->prepare = ksf_prepare;
	u->end_ip = KST_USER_CODE + (unsigned long)(ksf_p5_last - ksf_p5);
	KT_EXPECT(kst_run_user(u));
	KT_EXPECT_EQ(ksf_out<int>(u, 0x100), 0);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x104), 0);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x114), 0);
	/* Real-time frame: arguments on the stack and in registers. */
	KT_EXPECT_EQ(ksf_out<int>(u, 0x200), SIGUSR1);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x204), SIGUSR1);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x208), 1);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x20c), 1);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x210), SIGUSR1);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x214), SI_USER);
	esp = ksf_out<u32>(u, 0x240);
	KT_EXPECT_EQ((esp + 4) & 15, 0U);
	KT_EXPECT(ksf_out<u32>(u, 0x218) > esp);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x21c), FP_XSTATE_MAGIC1);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x108), 0x9999U);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x10c), 0x5151U);
	/* Legacy frame. */
	KT_EXPECT_EQ(ksf_out<int>(u, 0x230), SIGUSR2);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x234), SIGUSR2);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x238), (u32)__USER32_CS);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x110), 0x8888U);
	/* ssetmask takes its word with its sign: every signal but SIGKILL
	 * and SIGSTOP, the real-time ones too. */
	KT_EXPECT_EQ(ksf_out<int>(u, 0x118), 0);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x11c), (u32)~(sigmask(SIGKILL) | sigmask(SIGSTOP)));
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x120), ~(sigmask(SIGKILL) | sigmask(SIGSTOP)));
	/* The old pending word holds signals 1 to 32 only. */
	KT_EXPECT_EQ(ksf_out<int>(u, 0x164), 0);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x160), (u32)sigmask(SIGUSR1));
	/* The 32-bit timed wait: lowest first, with the 32-bit record. */
	KT_EXPECT_EQ(ksf_out<int>(u, 0x158), SIGUSR1);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x15c), 33);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x168), -EAGAIN);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x300), 33);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x308), SI_USER);
	KT_EXPECT(ksf_out<int>(u, 0x30c) > 0);
	/* The old sigprocmask leaves the real-time signals blocked. */
	KT_EXPECT_EQ(ksf_out<int>(u, 0x138), 0);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x134), (u32)~(sigmask(SIGKILL) | sigmask(SIGSTOP)));
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x140), 0xffffffff00000000UL);
	KT_EXPECT_EQ(u->regs.cs, (unsigned long)__USER32_CS);
}

/* With the x32 calls on ("syscall.x32"), a handler installed by an x32
 * call gets the x32 frame: the 32-bit signal record and context header,
 * the 64-bit registers. */
KSELFTEST(sigframe_x32_frame_when_x32_calls_are_on)
{
	struct kst_user *u = &ksf_u;
	unsigned long sp;

	/* Without them the program's calls would fail and its kill would
	 * go to a process group: nothing to run. */
	if (!x32_enabled)
		return;
	KT_EXPECT(ksf_run(u, ksf_p6, ksf_p6_end, nullptr));
	KT_EXPECT_EQ(ksf_out<long>(u, 0x100), 0L);
	KT_EXPECT_EQ(ksf_out<long>(u, 0x108), 0L);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x110), 0x9999UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x118), 0x2222UL);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x200), SIGUSR1);
	sp = ksf_out<unsigned long>(u, 0x218);
	KT_EXPECT_EQ((sp + 8) & 15, 0UL);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x208), sp + 296);
	KT_EXPECT_EQ(ksf_out<unsigned long>(u, 0x210), sp + 8);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x220), SIGUSR1);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x224), SI_USER);
	KT_EXPECT(ksf_out<int>(u, 0x228) > 0);
	KT_EXPECT(ksf_out<u32>(u, 0x22c) & 0x2);
	KT_EXPECT_EQ(ksf_out<int>(u, 0x230), SS_DISABLE);
	KT_EXPECT_EQ(ksf_out<u32>(u, 0x234), FP_XSTATE_MAGIC1);
}

KOVRA_END_DECLS
