/*
 * memmove: copy between areas that may overlap.
 *
 * C calling convention (rdi dst, rsi src, rdx n; rax = dst; only rax, rcx,
 * rdx, rsi, rdi and r8-r11 changed).  The direction flag is clear on return:
 * the backward string copy sets it and clears it again right after.
 */
#include <kovra/linkage.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>
#include <asm/cpufeatures.h>

/* Below this size the register loop beats the start-up cost of REP MOVSQ. */
#define MOVE_STRING_MIN	680

	.text

/* void *memmove(void *dst, const void *src, size_t n) */
SYM_FUNC_START(__memmove)
SYM_FUNC_START(memmove)
	movq	%rdi, %rax
	cmpq	$32, %rdx
	jb	.Lmove_tail

	/* Forward when src >= dst or the areas do not overlap. */
	cmpq	%rdi, %rsi
	jge	.Lmove_forward
	leaq	(%rsi, %rdx), %r8
	cmpq	%rdi, %r8
	jg	.Lmove_backward

.Lmove_forward:
	/* NOPs until patched; with ERMS one REP MOVSB does the whole move
	 * (forward string moves are safe for src >= dst). */
	ALTERNATIVE "", "movq %rdx, %rcx; rep movsb; ret", X86_FEATURE_ERMS

	cmpq	$MOVE_STRING_MIN, %rdx
	jb	.Lmove_forward_regs
	/* Word moves only pay off when source and destination share their
	 * alignment, seen here as equal low address bytes. */
	cmpb	%dil, %sil
	jne	.Lmove_forward_regs
	/* The last 0-7 bytes are not reached by the word moves: store the
	 * last source word, read before anything is written, at the end. */
	movq	-8(%rsi, %rdx), %r11
	leaq	-8(%rdi, %rdx), %r10
	movq	%rdx, %rcx
	shrq	$3, %rcx
	rep movsq
	movq	%r11, (%r10)
	ret

.Lmove_forward_regs:
	movq	%rdx, %rcx
	shrq	$5, %rcx
	andl	$31, %edx
.Lmove_forward_loop:
	movq	0*8(%rsi), %r8
	movq	1*8(%rsi), %r9
	movq	2*8(%rsi), %r10
	movq	3*8(%rsi), %r11
	movq	%r8, 0*8(%rdi)
	movq	%r9, 1*8(%rdi)
	movq	%r10, 2*8(%rdi)
	movq	%r11, 3*8(%rdi)
	leaq	32(%rsi), %rsi
	leaq	32(%rdi), %rdi
	decq	%rcx
	jnz	.Lmove_forward_loop
	jmp	.Lmove_tail

.Lmove_backward:
	cmpq	$MOVE_STRING_MIN, %rdx
	jb	.Lmove_backward_regs
	cmpb	%dil, %sil
	jne	.Lmove_backward_regs
	/* Mirror image of the forward string move: the first 0-7 bytes are
	 * saved before the copy and stored last. */
	movq	(%rsi), %r11
	movq	%rdi, %r10
	leaq	-8(%rsi, %rdx), %rsi
	leaq	-8(%rdi, %rdx), %rdi
	movq	%rdx, %rcx
	shrq	$3, %rcx
	std
	rep movsq
	cld
	movq	%r11, (%r10)
	ret

.Lmove_backward_regs:
	addq	%rdx, %rsi
	addq	%rdx, %rdi
	movq	%rdx, %rcx
	shrq	$5, %rcx
	andl	$31, %edx
.Lmove_backward_loop:
	leaq	-32(%rsi), %rsi
	leaq	-32(%rdi), %rdi
	movq	0*8(%rsi), %r8
	movq	1*8(%rsi), %r9
	movq	2*8(%rsi), %r10
	movq	3*8(%rsi), %r11
	movq	%r8, 0*8(%rdi)
	movq	%r9, 1*8(%rdi)
	movq	%r10, 2*8(%rdi)
	movq	%r11, 3*8(%rdi)
	decq	%rcx
	jnz	.Lmove_backward_loop
	/* The first rdx bytes are left. */
	subq	%rdx, %rsi
	subq	%rdx, %rdi

	/*
	 * rdx < 32 bytes at rsi/rdi.  Within each size class every load comes
	 * before the first store, so any overlap is harmless.
	 */
.Lmove_tail:
	cmpl	$16, %edx
	jb	.Lmove_tail_lt16
	movq	0*8(%rsi), %r8
	movq	1*8(%rsi), %r9
	movq	-2*8(%rsi, %rdx), %r10
	movq	-1*8(%rsi, %rdx), %r11
	movq	%r8, 0*8(%rdi)
	movq	%r9, 1*8(%rdi)
	movq	%r10, -2*8(%rdi, %rdx)
	movq	%r11, -1*8(%rdi, %rdx)
	ret
.Lmove_tail_lt16:
	cmpl	$8, %edx
	jb	.Lmove_tail_lt8
	movq	(%rsi), %r8
	movq	-8(%rsi, %rdx), %r9
	movq	%r8, (%rdi)
	movq	%r9, -8(%rdi, %rdx)
	ret
.Lmove_tail_lt8:
	cmpl	$4, %edx
	jb	.Lmove_tail_lt4
	movl	(%rsi), %ecx
	movl	-4(%rsi, %rdx), %r8d
	movl	%ecx, (%rdi)
	movl	%r8d, -4(%rdi, %rdx)
	ret
.Lmove_tail_lt4:
	cmpl	$2, %edx
	jb	.Lmove_tail_lt2
	movzwl	(%rsi), %ecx
	movzwl	-2(%rsi, %rdx), %r8d
	movw	%cx, (%rdi)
	movw	%r8w, -2(%rdi, %rdx)
	ret
.Lmove_tail_lt2:
	testl	%edx, %edx
	jz	.Lmove_end
	movb	(%rsi), %cl
	movb	%cl, (%rdi)
.Lmove_end:
	ret
SYM_FUNC_END(memmove)
SYM_FUNC_END(__memmove)

	.section .note.GNU-stack, "", @progbits
