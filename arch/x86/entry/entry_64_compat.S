/*
 * 32-bit system calls: SYSENTER and SYSCALL from the 32-bit vDSO, and
 * INT 0x80.  Each builds the full register frame at the top of the task's
 * kernel stack, arguments zero-extended, and calls its dispatcher; the
 * vDSO entries may come back by SYSRETL when the dispatcher allows it.
 */
#include <kovra/linkage.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>
#include <asm/cpufeatures.h>
#include <asm/ptrace.h>

#define __USER32_CS 0x23
#define __USER32_DS 0x2b
#define ENOSYS 38
#define X86_EFLAGS_IF 0x200
#define X86_EFLAGS_FIXED 0x2
/* Flags that SYSENTER does not clear and the kernel must not run with. */
#define SYSENTER_BAD_FLAGS 0x44100	/* NT, AC, TF */
#define TSS_sp0 4
#define PER_CPU_VAR(var) %gs:var
#define ASM_CLAC ALTERNATIVE "", "clac", X86_FEATURE_SMAP

/* Calls with the frame at the top of the stack. */
.macro CALL_FROM_FRAME func
	subq	$8, %rsp
	call	\func
	addq	$8, %rsp
.endm

	.section .entry.text, "ax"

/*
 * SYSENTER: RSP and RIP come from MSRs; the vDSO saved the user stack
 * pointer in EBP and the user's EBP on its stack.  Interrupts are off.
 */
ENTRY(entry_SYSENTER_compat)
	swapgs
	movq	PER_CPU_VAR(cpu_tss + TSS_sp0), %rsp
	movl	%eax, %eax

	pushq	$__USER32_DS			/* ss */
	pushq	%rbp				/* sp */
	pushfq					/* flags */
	orl	$X86_EFLAGS_IF, (%rsp)
	pushq	$__USER32_CS			/* cs */
	pushq	$0				/* ip: set by the dispatcher */
	pushq	%rax				/* orig_ax */
	pushq	%rdi
	pushq	%rsi
	pushq	%rdx
	pushq	%rcx
	pushq	$-ENOSYS			/* ax */
	pushq	$0				/* r8 */
	pushq	$0				/* r9 */
	pushq	$0				/* r10 */
	pushq	$0				/* r11 */
	pushq	%rbx
	pushq	$0				/* bp: read from the user stack */
	pushq	$0				/* r12 */
	pushq	$0				/* r13 */
	pushq	$0				/* r14 */
	pushq	$0				/* r15 */
	cld

	/* A user-set TF single-steps only through this stub. */
	testl	$SYSENTER_BAD_FLAGS, EFLAGS(%rsp)
	jnz	.Lsysenter_fix_flags
.Lsysenter_flags_fixed:
	movq	%rsp, %rdi
	CALL_FROM_FRAME do_fast_syscall_32
	testl	%eax, %eax
	jz	.Lsyscall_32_done
	jmp	sysret32_from_system_call

.Lsysenter_fix_flags:
	pushq	$X86_EFLAGS_FIXED
	popfq
	jmp	.Lsysenter_flags_fixed
GLOBAL(__end_entry_SYSENTER_compat)
END(entry_SYSENTER_compat)

/*
 * 32-bit SYSCALL: the return address in ECX, the flags in R11; the vDSO
 * passes the second argument in EBP, since SYSCALL clobbers ECX.
 */
ENTRY(entry_SYSCALL_compat)
	swapgs
	movl	%esp, %r8d
	movq	PER_CPU_VAR(cpu_tss + TSS_sp0), %rsp
	movl	%eax, %eax

	pushq	$__USER32_DS			/* ss */
	pushq	%r8				/* sp */
	pushq	%r11				/* flags */
	pushq	$__USER32_CS			/* cs */
	pushq	%rcx				/* ip */
	pushq	%rax				/* orig_ax */
	pushq	%rdi
	pushq	%rsi
	pushq	%rdx
	pushq	%rbp				/* cx: the second argument */
	pushq	$-ENOSYS			/* ax */
	pushq	$0				/* r8 */
	pushq	$0				/* r9 */
	pushq	$0				/* r10 */
	pushq	$0				/* r11 */
	pushq	%rbx
	pushq	$0				/* bp: read from the user stack */
	pushq	$0				/* r12 */
	pushq	$0				/* r13 */
	pushq	$0				/* r14 */
	pushq	$0				/* r15 */

	movq	%rsp, %rdi
	CALL_FROM_FRAME do_fast_syscall_32
	testl	%eax, %eax
	jz	.Lsyscall_32_done

GLOBAL(sysret32_from_system_call)
	movq	RBX(%rsp), %rbx
	movq	RBP(%rsp), %rbp
	movq	EFLAGS(%rsp), %r11
	movq	RIP(%rsp), %rcx
	movq	RAX(%rsp), %rax
	movq	RDX(%rsp), %rdx
	movq	RSI(%rsp), %rsi
	movq	RDI(%rsp), %rdi
	movq	RSP(%rsp), %rsp
	/* No kernel value may leak; R12-R15 still hold the user's. */
	xorq	%r8, %r8
	xorq	%r9, %r9
	xorq	%r10, %r10
	swapgs
	sysretl
END(entry_SYSCALL_compat)

/*
 * INT 0x80: the processor pushed the interrupt frame on the task stack.
 * Only user mode can reach this gate.
 */
ENTRY(entry_INT80_compat)
	ASM_CLAC
	swapgs
	movl	%eax, %eax

	pushq	%rax				/* orig_ax */
	pushq	%rdi
	pushq	%rsi
	pushq	%rdx
	pushq	%rcx
	pushq	$-ENOSYS			/* ax */
	pushq	$0				/* r8 */
	pushq	$0				/* r9 */
	pushq	$0				/* r10 */
	pushq	$0				/* r11 */
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	cld

	movq	%rsp, %rdi
	CALL_FROM_FRAME do_int80_syscall_32
.Lsyscall_32_done:
	swapgs
	jmp	restore_regs_and_iret
END(entry_INT80_compat)

/* A 32-bit SYSCALL target for systems without 32-bit calls. */
ENTRY(ignore_sysret)
	movl	$-ENOSYS, %eax
	sysretl
END(ignore_sysret)
