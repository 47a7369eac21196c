/*
 * memcpy and its variants, and the copy that survives faults and machine
 * checks on its source.
 *
 * Every routine here follows the C calling convention: arguments in rdi, rsi,
 * rdx, result in rax, only rax, rcx, rdx, rsi, rdi and r8-r11 changed, the
 * direction flag clear on entry and on return.  The compiler emits calls to
 * memcpy for structure copies, so these must work from the first instruction
 * of start-up, before any patching.
 */
#include <kovra/linkage.h>
#include <kovra/errno.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>
#include <asm/cpufeatures.h>

	.text

/*
 * void *memcpy(void *dst, const void *src, size_t n); the areas must not
 * overlap.  The site jumps to memcpy_orig until patched; with rep_good it
 * becomes NOPs and falls into the string copy below; with ERMS it jumps to
 * memcpy_erms.
 */
SYM_FUNC_START(__memcpy)
SYM_FUNC_START(memcpy)
	ALTERNATIVE_2 "{disp32} jmp memcpy_orig", "", X86_FEATURE_REP_GOOD, \
		      "{disp32} jmp memcpy_erms", X86_FEATURE_ERMS
	movq	%rdi, %rax
	movq	%rdx, %rcx
	shrq	$3, %rcx
	andl	$7, %edx
	rep movsq
	movl	%edx, %ecx
	rep movsb
	ret
SYM_FUNC_END(memcpy)
SYM_FUNC_END(__memcpy)

/* One REP MOVSB: fastest on processors with enhanced string moves. */
SYM_FUNC_START(memcpy_erms)
	movq	%rdi, %rax
	movq	%rdx, %rcx
	rep movsb
	ret
SYM_FUNC_END(memcpy_erms)

/* The generic copy: 32-byte blocks through registers, then a tail of at most
 * four overlapping accesses. */
SYM_FUNC_START(memcpy_orig)
	movq	%rdi, %rax
	cmpq	$32, %rdx
	jb	.Lcopy_tail

	movq	%rdx, %rcx
	shrq	$5, %rcx			/* blocks, at least one */
	andl	$31, %edx			/* tail bytes */

	/*
	 * When the source's low address byte is below the destination's
	 * (as signed 8-bit numbers), a forward copy would store just ahead
	 * of the next loads at the same low address bits, which the
	 * processor may take for a dependence; copying backwards avoids it.
	 */
	cmpb	%dil, %sil
	jl	.Lcopy_backward

.Lcopy_forward_loop:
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
	jnz	.Lcopy_forward_loop
	jmp	.Lcopy_tail

.Lcopy_backward:
	/* Blocks from the end; the tail bytes stay at the front. */
	leaq	(%rsi, %rdx), %rsi
	leaq	(%rdi, %rdx), %rdi
	movq	%rcx, %r8
	shlq	$5, %r8
	addq	%r8, %rsi
	addq	%r8, %rdi
.Lcopy_backward_loop:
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
	jnz	.Lcopy_backward_loop
	subq	%rdx, %rsi
	subq	%rdx, %rdi

	/* rdx < 32 bytes left at rsi/rdi. */
.Lcopy_tail:
	cmpl	$16, %edx
	jb	.Lcopy_tail_lt16
	movq	0*8(%rsi), %r8
	movq	1*8(%rsi), %r9
	movq	-2*8(%rsi, %rdx), %r10
	movq	-1*8(%rsi, %rdx), %r11
	movq	%r8, 0*8(%rdi)
	movq	%r9, 1*8(%rdi)
	movq	%r10, -2*8(%rdi, %rdx)
	movq	%r11, -1*8(%rdi, %rdx)
	ret
.Lcopy_tail_lt16:
	cmpl	$8, %edx
	jb	.Lcopy_tail_lt8
	movq	(%rsi), %r8
	movq	-8(%rsi, %rdx), %r9
	movq	%r8, (%rdi)
	movq	%r9, -8(%rdi, %rdx)
	ret
.Lcopy_tail_lt8:
	cmpl	$4, %edx
	jb	.Lcopy_tail_lt4
	movl	(%rsi), %ecx
	movl	-4(%rsi, %rdx), %r8d
	movl	%ecx, (%rdi)
	movl	%r8d, -4(%rdi, %rdx)
	ret
.Lcopy_tail_lt4:
	testl	%edx, %edx
	jz	.Lcopy_end
	movzbl	(%rsi), %ecx
	cmpl	$1, %edx
	je	.Lcopy_first
	movzbl	1(%rsi), %r8d
	movzbl	-1(%rsi, %rdx), %r9d
	movb	%r8b, 1(%rdi)
	movb	%r9b, -1(%rdi, %rdx)
.Lcopy_first:
	movb	%cl, (%rdi)
.Lcopy_end:
	ret
SYM_FUNC_END(memcpy_orig)

/*
 * int memcpy_mcsafe_unrolled(void *dst, const void *src, size_t n)
 *
 * Returns 0, or -EFAULT when a load from src faulted or raised a machine
 * check; dst then holds an unspecified prefix of the copy.  Every load is
 * covered by an exception-table entry; stores are not (dst is ordinary
 * kernel memory).  The source is aligned, not the destination, so that a
 * poisoned line is met by as few loads as possible.
 */
SYM_FUNC_START(memcpy_mcsafe_unrolled)
	cmpq	$8, %rdx
	jb	.Lmc_bytes

	movl	%esi, %ecx
	andl	$7, %ecx
	jz	.Lmc_aligned
	negl	%ecx
	addl	$8, %ecx			/* bytes up to the next 8-byte boundary */
	subq	%rcx, %rdx
.Lmc_align_loop:
.Lmc_load_align:
	movb	(%rsi), %al
	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	.Lmc_align_loop

.Lmc_aligned:
	movq	%rdx, %rcx
	shrq	$6, %rcx
	jz	.Lmc_words
.Lmc_block_loop:
.Lmc_load_b0:	movq	0*8(%rsi), %r8
.Lmc_load_b1:	movq	1*8(%rsi), %r9
.Lmc_load_b2:	movq	2*8(%rsi), %r10
.Lmc_load_b3:	movq	3*8(%rsi), %r11
	movq	%r8, 0*8(%rdi)
	movq	%r9, 1*8(%rdi)
	movq	%r10, 2*8(%rdi)
	movq	%r11, 3*8(%rdi)
.Lmc_load_b4:	movq	4*8(%rsi), %r8
.Lmc_load_b5:	movq	5*8(%rsi), %r9
.Lmc_load_b6:	movq	6*8(%rsi), %r10
.Lmc_load_b7:	movq	7*8(%rsi), %r11
	movq	%r8, 4*8(%rdi)
	movq	%r9, 5*8(%rdi)
	movq	%r10, 6*8(%rdi)
	movq	%r11, 7*8(%rdi)
	leaq	64(%rsi), %rsi
	leaq	64(%rdi), %rdi
	decq	%rcx
	jnz	.Lmc_block_loop

.Lmc_words:
	movl	%edx, %ecx
	andl	$63, %ecx
	shrl	$3, %ecx
	jz	.Lmc_bytes_rest
.Lmc_word_loop:
.Lmc_load_w:
	movq	(%rsi), %r8
	movq	%r8, (%rdi)
	leaq	8(%rsi), %rsi
	leaq	8(%rdi), %rdi
	decl	%ecx
	jnz	.Lmc_word_loop

.Lmc_bytes_rest:
	andl	$7, %edx
.Lmc_bytes:
	/* rdx < 8 here */
	testl	%edx, %edx
	jz	.Lmc_done
.Lmc_byte_loop:
.Lmc_load_byte:
	movb	(%rsi), %al
	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%edx
	jnz	.Lmc_byte_loop
.Lmc_done:
	xorl	%eax, %eax
	ret

.Lmc_fault:
	movq	$-EFAULT, %rax
	ret

	_ASM_EXTABLE_FAULT(.Lmc_load_align, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_b0, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_b1, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_b2, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_b3, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_b4, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_b5, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_b6, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_b7, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_w, .Lmc_fault)
	_ASM_EXTABLE_FAULT(.Lmc_load_byte, .Lmc_fault)
SYM_FUNC_END(memcpy_mcsafe_unrolled)

	.section .note.GNU-stack, "", @progbits
