/*
 * clear_page: zero one 4096-byte page (rdi, page aligned).
 *
 * C calling convention; only rax, rcx and rdi are changed.
 */
#include <kovra/linkage.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>
#include <asm/cpufeatures.h>

#define CLEAR_PAGE_SIZE	4096

	.text

/* The site jumps to clear_page_orig until patched; with rep_good it becomes
 * NOPs and falls into REP STOSQ; with ERMS it jumps to clear_page_c_e. */
SYM_FUNC_START(clear_page)
	ALTERNATIVE_2 "{disp32} jmp clear_page_orig", "", X86_FEATURE_REP_GOOD, \
		      "{disp32} jmp clear_page_c_e", X86_FEATURE_ERMS
	movl	$(CLEAR_PAGE_SIZE / 8), %ecx
	xorl	%eax, %eax
	rep stosq
	ret
SYM_FUNC_END(clear_page)

/* 64 iterations of eight 8-byte zero stores. */
SYM_FUNC_START(clear_page_orig)
	xorl	%eax, %eax
	movl	$(CLEAR_PAGE_SIZE / 64), %ecx
.Lclear_loop:
	movq	%rax, 0*8(%rdi)
	movq	%rax, 1*8(%rdi)
	movq	%rax, 2*8(%rdi)
	movq	%rax, 3*8(%rdi)
	movq	%rax, 4*8(%rdi)
	movq	%rax, 5*8(%rdi)
	movq	%rax, 6*8(%rdi)
	movq	%rax, 7*8(%rdi)
	leaq	64(%rdi), %rdi
	decl	%ecx
	jnz	.Lclear_loop
	ret
SYM_FUNC_END(clear_page_orig)

SYM_FUNC_START(clear_page_c_e)
	movl	$CLEAR_PAGE_SIZE, %ecx
	xorl	%eax, %eax
	rep stosb
	ret
SYM_FUNC_END(clear_page_c_e)

	.section .note.GNU-stack, "", @progbits
