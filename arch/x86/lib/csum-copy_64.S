/*
 * Copy a buffer while summing it for the Internet checksum.
 *
 * csum_partial_copy_generic(src, dst, len, sum, src_err_ptr, dst_err_ptr)
 *	rdi	src (any alignment; the sum is relative to it)
 *	rsi	dst (any alignment)
 *	edx	len
 *	ecx	sum
 *	r8	src_err_ptr, may be null
 *	r9	dst_err_ptr, may be null
 * Returns the 32-bit partial sum in eax.
 *
 * The 64-byte blocks run in one add-with-carry chain from the first block
 * to the last (mov, lea, dec and prefetch leave the carry alone), so a
 * carry costs nothing until the chain ends.  Every load and store has an
 * exception-table entry: a fault reports -EFAULT through the matching
 * error pointer and returns at once with whatever the sum held.
 */
#include <kovra/linkage.h>
#include <kovra/errno.h>
#include <asm/asm.h>

#define SRC_ERR	8
#define DST_ERR	0

.macro source
10:
	_ASM_EXTABLE(10b, .Lfault_src)
.endm

.macro dest
20:
	_ASM_EXTABLE(20b, .Lfault_dst)
.endm

	.text
ENTRY(csum_partial_copy_generic)
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r8
	pushq	%r9

	movl	%ecx, %eax		/* the sum, as the accumulator's low half */
	movl	%edx, %ecx
	shrl	$6, %ecx		/* whole 64-byte blocks */
	jz	.Lwords
	clc
	.p2align 4
.Lblock:
	source
	movq	0(%rdi), %rbx
	source
	movq	8(%rdi), %r8
	source
	movq	16(%rdi), %r9
	source
	movq	24(%rdi), %r10
	source
	movq	32(%rdi), %r11
	source
	movq	40(%rdi), %r12
	source
	movq	48(%rdi), %r13
	source
	movq	56(%rdi), %r14
30:	prefetcht0 5*64(%rdi)
31:
	_ASM_EXTABLE(30b, 31b)

	adcq	%rbx, %rax
	adcq	%r8, %rax
	adcq	%r9, %rax
	adcq	%r10, %rax
	adcq	%r11, %rax
	adcq	%r12, %rax
	adcq	%r13, %rax
	adcq	%r14, %rax

	dest
	movq	%rbx, 0(%rsi)
	dest
	movq	%r8, 8(%rsi)
	dest
	movq	%r9, 16(%rsi)
	dest
	movq	%r10, 24(%rsi)
	dest
	movq	%r11, 32(%rsi)
	dest
	movq	%r12, 40(%rsi)
	dest
	movq	%r13, 48(%rsi)
	dest
	movq	%r14, 56(%rsi)

	leaq	64(%rdi), %rdi
	leaq	64(%rsi), %rsi
	decl	%ecx
	jnz	.Lblock
	adcq	$0, %rax

.Lwords:
	movl	%edx, %ecx
	andl	$63, %ecx
	shrl	$3, %ecx		/* whole 64-bit words left */
	jz	.Lfold
	clc
.Lword:
	source
	movq	(%rdi), %rbx
	adcq	%rbx, %rax
	decl	%ecx
	dest
	movq	%rbx, (%rsi)
	leaq	8(%rdi), %rdi
	leaq	8(%rsi), %rsi
	jnz	.Lword
	adcq	$0, %rax

.Lfold:
	movl	%eax, %ebx
	shrq	$32, %rax
	addl	%ebx, %eax
	adcl	$0, %eax

	movl	%edx, %ecx
	andl	$7, %ecx
	shrl	$1, %ecx		/* whole 16-bit words left */
	jz	.Lbyte
	xorl	%ebx, %ebx
	clc
.Lhalf:
	source
	movw	(%rdi), %bx
	adcl	%ebx, %eax
	decl	%ecx
	dest
	movw	%bx, (%rsi)
	leaq	2(%rdi), %rdi
	leaq	2(%rsi), %rsi
	jnz	.Lhalf
	adcl	$0, %eax

.Lbyte:
	testb	$1, %dl
	jz	.Lend
	source
	movb	(%rdi), %bl
	dest
	movb	%bl, (%rsi)
	movzbl	%bl, %ebx
	addl	%ebx, %eax
	adcl	$0, %eax

.Lend:
	popq	%r9
	popq	%r8
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	ret

.Lfault_src:
	movq	SRC_ERR(%rsp), %rbx
	jmp	.Lfault
.Lfault_dst:
	movq	DST_ERR(%rsp), %rbx
.Lfault:
	testq	%rbx, %rbx
	jz	.Lend
	movl	$-EFAULT, (%rbx)
	jmp	.Lend
ENDPROC(csum_partial_copy_generic)

	.section .note.GNU-stack, "", @progbits
