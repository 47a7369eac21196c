/*
 * Single loads from user memory with their own calling convention, for
 * get_user: the address in RAX; on return RAX holds 0 or -EFAULT and RDX
 * the value zero-extended (0 on failure).  No other register changes.
 */
#include <kovra/linkage.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>

#define EFAULT 14
#define X86_FEATURE_SMAP (9*32+20)
#define ASM_STAC ALTERNATIVE "", "stac", X86_FEATURE_SMAP
#define ASM_CLAC ALTERNATIVE "", "clac", X86_FEATURE_SMAP

	.text

/* RDX = the current address limit; every other register kept. */
.Laddr_limit:
	pushq	%rbp
	movq	%rsp, %rbp
	andq	$-16, %rsp
	pushq	%rax
	pushq	%rcx
	pushq	%rsi
	pushq	%rdi
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	call	user_addr_max
	movq	%rax, %rdx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rdi
	popq	%rsi
	popq	%rcx
	popq	%rax
	leave
	ret

/* The last byte's address must lie below the limit. */
.macro get_user size, load
ENTRY(__get_user_\size)
	call	.Laddr_limit
	.if \size > 1
	add	$(\size - 1), %rax
	jc	bad_get_user
	.endif
	cmp	%rdx, %rax
	jae	bad_get_user
	ASM_STAC
1:	\load
	xorl	%eax, %eax
	ASM_CLAC
	ret
	_ASM_EXTABLE(1b, bad_get_user)
ENDPROC(__get_user_\size)
.endm

get_user 1, "movzbl (%rax), %edx"
get_user 2, "movzwl -1(%rax), %edx"
get_user 4, "movl -3(%rax), %edx"
get_user 8, "movq -7(%rax), %rdx"

bad_get_user:
	xorl	%edx, %edx
	movq	$(-EFAULT), %rax
	ASM_CLAC
	ret
