/*
 * memset and its variants.
 *
 * C calling convention (rdi dst, esi fill byte, rdx n; rax = dst; only rax,
 * rcx, rdx, rsi, rdi and r8-r11 changed; the direction flag stays clear).
 */
#include <kovra/linkage.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>
#include <asm/cpufeatures.h>

	.text

/*
 * void *memset(void *dst, int c, size_t n).  The site jumps to memset_orig
 * until patched; with rep_good it becomes NOPs and falls into the string
 * fill below; with ERMS it jumps to memset_erms.
 */
SYM_FUNC_START(__memset)
SYM_FUNC_START(memset)
	ALTERNATIVE_2 "{disp32} jmp memset_orig", "", X86_FEATURE_REP_GOOD, \
		      "{disp32} jmp memset_erms", X86_FEATURE_ERMS
	movq	%rdi, %r9
	movzbl	%sil, %eax
	movabsq	$0x0101010101010101, %r8
	imulq	%r8, %rax			/* the byte in all eight lanes */
	movq	%rdx, %rcx
	shrq	$3, %rcx
	rep stosq
	movl	%edx, %ecx
	andl	$7, %ecx
	rep stosb
	movq	%r9, %rax
	ret
SYM_FUNC_END(memset)
SYM_FUNC_END(__memset)

/* One REP STOSB: fastest on processors with enhanced string stores. */
SYM_FUNC_START(memset_erms)
	movq	%rdi, %r9
	movl	%esi, %eax
	movq	%rdx, %rcx
	rep stosb
	movq	%r9, %rax
	ret
SYM_FUNC_END(memset_erms)

/* The generic fill: align the destination with one unaligned word, then
 * 64-byte blocks, words and single bytes. */
SYM_FUNC_START(memset_orig)
	movq	%rdi, %r10
	movzbl	%sil, %ecx
	movabsq	$0x0101010101010101, %rax
	imulq	%rcx, %rax

	movl	%edi, %r9d
	andl	$7, %r9d
	jnz	.Lset_unaligned

.Lset_aligned:
	movq	%rdx, %rcx
	shrq	$6, %rcx
	jz	.Lset_words
.Lset_block_loop:
	movq	%rax, 0*8(%rdi)
	movq	%rax, 1*8(%rdi)
	movq	%rax, 2*8(%rdi)
	movq	%rax, 3*8(%rdi)
	movq	%rax, 4*8(%rdi)
	movq	%rax, 5*8(%rdi)
	movq	%rax, 6*8(%rdi)
	movq	%rax, 7*8(%rdi)
	leaq	64(%rdi), %rdi
	decq	%rcx
	jnz	.Lset_block_loop

.Lset_words:
	/* Bits 3-5 of the count: the whole words below one block. */
	movl	%edx, %ecx
	andl	$(7 << 3), %ecx
	jz	.Lset_bytes
	shrl	$3, %ecx
.Lset_word_loop:
	movq	%rax, (%rdi)
	leaq	8(%rdi), %rdi
	decl	%ecx
	jnz	.Lset_word_loop

.Lset_bytes:
	andl	$7, %edx
	jz	.Lset_end
.Lset_byte_loop:
	movb	%al, (%rdi)
	incq	%rdi
	decl	%edx
	jnz	.Lset_byte_loop
.Lset_end:
	movq	%r10, %rax
	ret

.Lset_unaligned:
	cmpq	$7, %rdx
	jbe	.Lset_bytes
	/* One unaligned word covers the bytes up to the next boundary. */
	movq	%rax, (%rdi)
	movl	$8, %r8d
	subl	%r9d, %r8d
	addq	%r8, %rdi
	subq	%r8, %rdx
	jmp	.Lset_aligned
SYM_FUNC_END(memset_orig)

	.section .note.GNU-stack, "", @progbits
