/*
 * Single stores to user memory with their own calling convention, for
 * put_user: the value in RAX (its low bytes), the address in RCX; on
 * return EAX holds 0 or -EFAULT.  RBX is the only other register changed.
 */
#include <kovra/linkage.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>

#define EFAULT 14
#define X86_FEATURE_SMAP (9*32+20)
#define ASM_STAC ALTERNATIVE "", "stac", X86_FEATURE_SMAP
#define ASM_CLAC ALTERNATIVE "", "clac", X86_FEATURE_SMAP

	.text

/* RBX = the current address limit; every other register kept. */
.Laddr_limit:
	pushq	%rbp
	movq	%rsp, %rbp
	andq	$-16, %rsp
	pushq	%rax
	pushq	%rcx
	pushq	%rdx
	pushq	%rsi
	pushq	%rdi
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%r11			/* keeps the call aligned */
	call	user_addr_max
	movq	%rax, %rbx
	popq	%r11
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rdi
	popq	%rsi
	popq	%rdx
	popq	%rcx
	popq	%rax
	leave
	ret

.macro put_user size, store
ENTRY(__put_user_\size)
	call	.Laddr_limit
	.if \size > 1
	sub	$(\size - 1), %rbx	/* the first address whose last byte is too high */
	jc	bad_put_user
	.endif
	cmp	%rbx, %rcx
	jae	bad_put_user
	ASM_STAC
1:	\store
	xorl	%eax, %eax
	ASM_CLAC
	ret
	_ASM_EXTABLE(1b, bad_put_user)
ENDPROC(__put_user_\size)
.endm

put_user 1, "movb %al, (%rcx)"
put_user 2, "movw %ax, (%rcx)"
put_user 4, "movl %eax, (%rcx)"
put_user 8, "movq %rax, (%rcx)"

bad_put_user:
	movl	$(-EFAULT), %eax
	ASM_CLAC
	ret
