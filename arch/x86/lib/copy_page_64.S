/*
 * copy_page: copy one 4096-byte page (rdi to, rsi from, both page aligned).
 *
 * C calling convention: the two callee-saved registers that the register
 * copy needs are saved and restored.
 */
#include <kovra/linkage.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>
#include <asm/cpufeatures.h>

#define COPY_PAGE_SIZE		4096
#define COPY_PREFETCH_BLOCKS	5	/* prefetch distance, in 64-byte blocks */

	.text

/* The site jumps to copy_page_regs until patched; with rep_good it becomes
 * NOPs and falls into REP MOVSQ. */
SYM_FUNC_START(copy_page)
	ALTERNATIVE "{disp32} jmp copy_page_regs", "", X86_FEATURE_REP_GOOD
	movl	$(COPY_PAGE_SIZE / 8), %ecx
	rep movsq
	ret
SYM_FUNC_END(copy_page)

/*
 * 64-byte blocks through eight registers.  All blocks but the last few
 * prefetch the line five blocks ahead; the last five do not, so nothing
 * beyond the source page is touched.
 */
SYM_FUNC_START(copy_page_regs)
	subq	$16, %rsp
	movq	%rbx, 0(%rsp)
	movq	%r12, 8(%rsp)

	movl	$(COPY_PAGE_SIZE / 64 - COPY_PREFETCH_BLOCKS), %ecx
.Lcopy_page_prefetch_loop:
	prefetcht0 (COPY_PREFETCH_BLOCKS * 64)(%rsi)
	movq	0*8(%rsi), %rax
	movq	1*8(%rsi), %rbx
	movq	2*8(%rsi), %rdx
	movq	3*8(%rsi), %r8
	movq	4*8(%rsi), %r9
	movq	5*8(%rsi), %r10
	movq	6*8(%rsi), %r11
	movq	7*8(%rsi), %r12
	movq	%rax, 0*8(%rdi)
	movq	%rbx, 1*8(%rdi)
	movq	%rdx, 2*8(%rdi)
	movq	%r8, 3*8(%rdi)
	movq	%r9, 4*8(%rdi)
	movq	%r10, 5*8(%rdi)
	movq	%r11, 6*8(%rdi)
	movq	%r12, 7*8(%rdi)
	leaq	64(%rsi), %rsi
	leaq	64(%rdi), %rdi
	decl	%ecx
	jnz	.Lcopy_page_prefetch_loop

	movl	$COPY_PREFETCH_BLOCKS, %ecx
.Lcopy_page_last_loop:
	movq	0*8(%rsi), %rax
	movq	1*8(%rsi), %rbx
	movq	2*8(%rsi), %rdx
	movq	3*8(%rsi), %r8
	movq	4*8(%rsi), %r9
	movq	5*8(%rsi), %r10
	movq	6*8(%rsi), %r11
	movq	7*8(%rsi), %r12
	movq	%rax, 0*8(%rdi)
	movq	%rbx, 1*8(%rdi)
	movq	%rdx, 2*8(%rdi)
	movq	%r8, 3*8(%rdi)
	movq	%r9, 4*8(%rdi)
	movq	%r10, 5*8(%rdi)
	movq	%r11, 6*8(%rdi)
	movq	%r12, 7*8(%rdi)
	leaq	64(%rsi), %rsi
	leaq	64(%rdi), %rdi
	decl	%ecx
	jnz	.Lcopy_page_last_loop

	movq	0(%rsp), %rbx
	movq	8(%rsp), %r12
	addq	$16, %rsp
	ret
SYM_FUNC_END(copy_page_regs)

	.section .note.GNU-stack, "", @progbits
