/* Leaving an exception: restore the general registers of a complete
 * register frame and return with IRET. */
#include <kovra/linkage.h>

	.section .entry.text, "ax"
ENTRY(restore_regs_and_iret)
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
	addq	$8, %rsp		/* orig_ax: error code or system-call number */
	iretq
ENDPROC(restore_regs_and_iret)
