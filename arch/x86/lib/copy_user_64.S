/*
 * Bulk copies between user and kernel memory, without range checks:
 * callers check the range first.  Each returns the number of bytes not
 * copied in EAX.  A fault computes how much is left from the loop
 * counters and finishes byte by byte in copy_user_handle_tail, which
 * also clears the CLAC window.
 */
#include <kovra/linkage.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>
#include <asm/cpufeatures.h>

#define X86_FEATURE_SMAP (9*32+20)
#define ASM_STAC ALTERNATIVE "", "stac", X86_FEATURE_SMAP
#define ASM_CLAC ALTERNATIVE "", "clac", X86_FEATURE_SMAP

	.text

/* The window in which the kernel may touch user memory on processors with
 * supervisor-mode access prevention. */
ENTRY(user_access_begin)
	ASM_STAC
	ret
ENDPROC(user_access_begin)

ENTRY(user_access_end)
	ASM_CLAC
	ret
ENDPROC(user_access_end)

/* Byte copies until the destination is 8-byte aligned; EDX shrinks. */
.macro ALIGN_DESTINATION
	movl	%edi, %ecx
	andl	$7, %ecx
	jz	102f
	subl	$8, %ecx
	negl	%ecx
	subl	%ecx, %edx
100:	movb	(%rsi), %al
101:	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	100b
	jmp	102f
103:	addl	%ecx, %edx		/* the alignment bytes not done */
	jmp	copy_user_handle_tail
	_ASM_EXTABLE(100b, 103b)
	_ASM_EXTABLE(101b, 103b)
102:
.endm

ENTRY(copy_user_generic_unrolled)
	ASM_STAC
	cmpl	$8, %edx
	jb	20f
	ALIGN_DESTINATION
	movl	%edx, %ecx
	andl	$63, %edx
	shrl	$6, %ecx
	jz	17f
1:	movq	(%rsi), %r8
2:	movq	1 * 8(%rsi), %r9
3:	movq	2 * 8(%rsi), %r10
4:	movq	3 * 8(%rsi), %r11
5:	movq	%r8, (%rdi)
6:	movq	%r9, 1 * 8(%rdi)
7:	movq	%r10, 2 * 8(%rdi)
8:	movq	%r11, 3 * 8(%rdi)
9:	movq	4 * 8(%rsi), %r8
10:	movq	5 * 8(%rsi), %r9
11:	movq	6 * 8(%rsi), %r10
12:	movq	7 * 8(%rsi), %r11
13:	movq	%r8, 4 * 8(%rdi)
14:	movq	%r9, 5 * 8(%rdi)
15:	movq	%r10, 6 * 8(%rdi)
16:	movq	%r11, 7 * 8(%rdi)
	leaq	64(%rsi), %rsi
	leaq	64(%rdi), %rdi
	decl	%ecx
	jnz	1b
17:	movl	%edx, %ecx
	andl	$7, %edx
	shrl	$3, %ecx
	jz	20f
18:	movq	(%rsi), %r8
19:	movq	%r8, (%rdi)
	leaq	8(%rsi), %rsi
	leaq	8(%rdi), %rdi
	decl	%ecx
	jnz	18b
20:	andl	%edx, %edx
	jz	23f
	movl	%edx, %ecx
21:	movb	(%rsi), %al
22:	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	21b
23:	xorl	%eax, %eax
	ASM_CLAC
	ret

30:	shll	$6, %ecx		/* blocks left x 64 + the rest */
	addl	%ecx, %edx
	jmp	60f
40:	leal	(%rdx, %rcx, 8), %edx	/* words left x 8 + the rest */
	jmp	60f
50:	movl	%ecx, %edx		/* bytes left */
60:	jmp	copy_user_handle_tail

	_ASM_EXTABLE(1b, 30b)
	_ASM_EXTABLE(2b, 30b)
	_ASM_EXTABLE(3b, 30b)
	_ASM_EXTABLE(4b, 30b)
	_ASM_EXTABLE(5b, 30b)
	_ASM_EXTABLE(6b, 30b)
	_ASM_EXTABLE(7b, 30b)
	_ASM_EXTABLE(8b, 30b)
	_ASM_EXTABLE(9b, 30b)
	_ASM_EXTABLE(10b, 30b)
	_ASM_EXTABLE(11b, 30b)
	_ASM_EXTABLE(12b, 30b)
	_ASM_EXTABLE(13b, 30b)
	_ASM_EXTABLE(14b, 30b)
	_ASM_EXTABLE(15b, 30b)
	_ASM_EXTABLE(16b, 30b)
	_ASM_EXTABLE(18b, 40b)
	_ASM_EXTABLE(19b, 40b)
	_ASM_EXTABLE(21b, 50b)
	_ASM_EXTABLE(22b, 50b)
ENDPROC(copy_user_generic_unrolled)

/* For processors whose REP MOVSQ is fast. */
ENTRY(copy_user_generic_string)
	ASM_STAC
	cmpl	$8, %edx
	jb	2f
	ALIGN_DESTINATION
	movl	%edx, %ecx
	shrl	$3, %ecx
	andl	$7, %edx
1:	rep movsq
2:	movl	%edx, %ecx
3:	rep movsb
	xorl	%eax, %eax
	ASM_CLAC
	ret

11:	leal	(%rdx, %rcx, 8), %ecx
12:	movl	%ecx, %edx
	jmp	copy_user_handle_tail

	_ASM_EXTABLE(1b, 11b)
	_ASM_EXTABLE(3b, 12b)
ENDPROC(copy_user_generic_string)

/* For processors with enhanced REP MOVSB: one string move. */
ENTRY(copy_user_enhanced_fast_string)
	ASM_STAC
	movl	%edx, %ecx
1:	rep movsb
	xorl	%eax, %eax
	ASM_CLAC
	ret

12:	movl	%ecx, %edx
	jmp	copy_user_handle_tail

	_ASM_EXTABLE(1b, 12b)
ENDPROC(copy_user_enhanced_fast_string)

/* The variant this processor runs best, chosen when alternatives are
 * applied; absolute addresses, so the patched copy needs no fix-up. */
ENTRY(copy_user_generic)
	ALTERNATIVE_2 "movabsq $copy_user_generic_unrolled, %rax", \
		"movabsq $copy_user_generic_string, %rax", X86_FEATURE_REP_GOOD, \
		"movabsq $copy_user_enhanced_fast_string, %rax", X86_FEATURE_ERMS
	jmp	*%rax
ENDPROC(copy_user_generic)

/* The unrolled copy with non-temporal stores, for large one-time copies. */
ENTRY(__copy_user_nocache)
	ASM_STAC
	cmpl	$8, %edx
	jb	.L_4b_nocache_copy_entry
	ALIGN_DESTINATION
	movl	%edx, %ecx
	andl	$63, %edx
	shrl	$6, %ecx
	jz	.L_8b_nocache_copy_entry
.L_4x8b_nocache_copy_loop:
1:	movq	(%rsi), %r8
2:	movq	1 * 8(%rsi), %r9
3:	movq	2 * 8(%rsi), %r10
4:	movq	3 * 8(%rsi), %r11
5:	movnti	%r8, (%rdi)
6:	movnti	%r9, 1 * 8(%rdi)
7:	movnti	%r10, 2 * 8(%rdi)
8:	movnti	%r11, 3 * 8(%rdi)
9:	movq	4 * 8(%rsi), %r8
10:	movq	5 * 8(%rsi), %r9
11:	movq	6 * 8(%rsi), %r10
12:	movq	7 * 8(%rsi), %r11
13:	movnti	%r8, 4 * 8(%rdi)
14:	movnti	%r9, 5 * 8(%rdi)
15:	movnti	%r10, 6 * 8(%rdi)
16:	movnti	%r11, 7 * 8(%rdi)
	leaq	64(%rsi), %rsi
	leaq	64(%rdi), %rdi
	decl	%ecx
	jnz	.L_4x8b_nocache_copy_loop
.L_8b_nocache_copy_entry:
	movl	%edx, %ecx
	andl	$7, %edx
	shrl	$3, %ecx
	jz	.L_4b_nocache_copy_entry
.L_8b_nocache_copy_loop:
20:	movq	(%rsi), %r8
21:	movnti	%r8, (%rdi)
	leaq	8(%rsi), %rsi
	leaq	8(%rdi), %rdi
	decl	%ecx
	jnz	.L_8b_nocache_copy_loop
.L_4b_nocache_copy_entry:
	andl	%edx, %edx
	jz	.L_finish_copy
	/* One 4-byte non-temporal store when the destination allows it. */
	movl	%edi, %ecx
	andl	$3, %ecx
	jnz	.L_1b_cache_copy_entry
	movl	%edx, %ecx
	andl	$3, %edx
	shrl	$2, %ecx
	jz	.L_1b_cache_copy_entry
30:	movl	(%rsi), %r8d
31:	movnti	%r8d, (%rdi)
	leaq	4(%rsi), %rsi
	leaq	4(%rdi), %rdi
	andl	%edx, %edx
	jz	.L_finish_copy
.L_1b_cache_copy_entry:
	movl	%edx, %ecx
.L_1b_cache_copy_loop:
40:	movb	(%rsi), %al
41:	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	.L_1b_cache_copy_loop
.L_finish_copy:
	xorl	%eax, %eax
	ASM_CLAC
	sfence
	ret

.L_fixup_4x8b_copy:
	shll	$6, %ecx
	addl	%ecx, %edx
	jmp	.L_fixup_handle_tail
.L_fixup_8b_copy:
	lea	(%rdx, %rcx, 8), %rdx
	jmp	.L_fixup_handle_tail
.L_fixup_4b_copy:
	lea	(%rdx, %rcx, 4), %rdx
	jmp	.L_fixup_handle_tail
.L_fixup_1b_copy:
	movl	%ecx, %edx
.L_fixup_handle_tail:
	sfence
	jmp	copy_user_handle_tail

	_ASM_EXTABLE(1b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(2b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(3b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(4b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(5b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(6b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(7b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(8b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(9b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(10b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(11b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(12b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(13b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(14b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(15b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(16b, .L_fixup_4x8b_copy)
	_ASM_EXTABLE(20b, .L_fixup_8b_copy)
	_ASM_EXTABLE(21b, .L_fixup_8b_copy)
	_ASM_EXTABLE(30b, .L_fixup_4b_copy)
	_ASM_EXTABLE(31b, .L_fixup_4b_copy)
	_ASM_EXTABLE(40b, .L_fixup_1b_copy)
	_ASM_EXTABLE(41b, .L_fixup_1b_copy)
ENDPROC(__copy_user_nocache)
