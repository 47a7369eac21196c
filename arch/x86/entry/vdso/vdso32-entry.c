/* The 32-bit image's own entry points: the system-call stub that 32-bit
 * programs call, whose 4-byte slot the kernel patches at boot to the
 * fastest entry the processor has (the INT 0x80 after it stays the way
 * back in and the slow path), and the signal-return trampolines that
 * 32-bit signal frames return through.  Also the hardware-capability note
 * that the dynamic linker reads. */
#include "vdso.h"

__asm__(".text\n"
	".globl __kernel_vsyscall\n"
	".type __kernel_vsyscall, @function\n"
	/* The image's own calls reach the stub directly, never through a
	 * symbol lookup. */
	".globl __vdso32_vsyscall\n"
	".hidden __vdso32_vsyscall\n"
	".balign 16\n"
	"__kernel_vsyscall:\n"
	"__vdso32_vsyscall:\n"
	"	push %ecx\n"
	"	push %edx\n"
	"	push %ebp\n"
	"661:	.byte 0x0f, 0x1f, 0x40, 0x00\n"
	VDSO_ALTERNATIVE(4, "movl %esp, %ebp\n\tsysenter", X86_FEATURE_SYSENTER32)
	VDSO_ALTERNATIVE(4, "movl %ecx, %ebp\n\tsyscall", X86_FEATURE_SYSCALL32)
	"	int $0x80\n"
	".globl int80_landing_pad\n"
	".hidden int80_landing_pad\n"
	"int80_landing_pad:\n"
	"	pop %ebp\n"
	"	pop %edx\n"
	"	pop %ecx\n"
	"	ret\n"
	".size __kernel_vsyscall, . - __kernel_vsyscall\n"

	".globl __kernel_sigreturn\n"
	".type __kernel_sigreturn, @function\n"
	".balign 32\n"
	"__kernel_sigreturn:\n"
	"	popl %eax\n"
	"	movl $119, %eax\n"
	"	int $0x80\n"
	".size __kernel_sigreturn, . - __kernel_sigreturn\n"

	".globl __kernel_rt_sigreturn\n"
	".type __kernel_rt_sigreturn, @function\n"
	".balign 16\n"
	"__kernel_rt_sigreturn:\n"
	"	movl $173, %eax\n"
	"	int $0x80\n"
	".size __kernel_rt_sigreturn, . - __kernel_rt_sigreturn\n");

/* One capability, "nosegneg" at bit 0, enabled by a mask word that stays
 * 0 here. */
__asm__(".pushsection .note.GNU-hwcap, \"a\", @note\n"
	".balign 4\n"
	".long 4\n"			/* owner size */
	".long 2f - 1f\n"		/* description size */
	".long 2\n"			/* type */
	".asciz \"GNU\"\n"
	"1:\n"
	".long 1\n"			/* number of capabilities */
	".globl VDSO32_NOTE_MASK\n"
	".hidden VDSO32_NOTE_MASK\n"
	"VDSO32_NOTE_MASK:\n"
	".long 0\n"
	".byte 0\n"			/* bit 0 */
	".asciz \"nosegneg\"\n"
	".balign 4\n"
	"2:\n"
	".popsection\n");
