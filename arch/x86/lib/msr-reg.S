/*
 * RDMSR and WRMSR with every general register loaded from and stored back
 * to an array, for the MSRs that take more than ECX, EAX and EDX.
 *
 * int rdmsr_safe_regs(u32 regs[8]), int wrmsr_safe_regs(u32 regs[8]):
 * regs holds EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI; the ESP slot is
 * neither loaded nor stored.  0, or -EIO when the instruction faulted (the
 * registers are stored back either way).
 */
#include <kovra/linkage.h>
#include <kovra/errno.h>
#include <asm/asm.h>

	.text

.macro op_safe_regs op
SYM_FUNC_START(\op\()_safe_regs)
	pushq	%rbp
	pushq	%rbx
	movq	%rdi, %r10		/* the array */
	xorl	%r11d, %r11d		/* the result */
	movl	(%rdi), %eax
	movl	4(%rdi), %ecx
	movl	8(%rdi), %edx
	movl	12(%rdi), %ebx
	movl	20(%rdi), %ebp
	movl	24(%rdi), %esi
	movl	28(%rdi), %edi
1:	\op
2:	movl	%eax, (%r10)
	movl	%r11d, %eax
	movl	%ecx, 4(%r10)
	movl	%edx, 8(%r10)
	movl	%ebx, 12(%r10)
	movl	%ebp, 20(%r10)
	movl	%esi, 24(%r10)
	movl	%edi, 28(%r10)
	popq	%rbx
	popq	%rbp
	ret
3:	movl	$-EIO, %r11d
	jmp	2b
	_ASM_EXTABLE(1b, 3b)
SYM_FUNC_END(\op\()_safe_regs)
.endm

op_safe_regs rdmsr
op_safe_regs wrmsr

/* The stack need not be executable (a host test links this file). */
	.section .note.GNU-stack, "", @progbits
