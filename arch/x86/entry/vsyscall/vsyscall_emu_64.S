/* The legacy vsyscall page: three fixed entries of 1024 bytes that old
 * programs call directly.  Each only makes the real system call; the rest
 * of every entry is breakpoints, so that a jump into the middle of one
 * traps. */
#include <kovra/linkage.h>

	.section .rodata..page_aligned, "a"
	.balign 4096
GLOBAL(__vsyscall_page)
	mov	$96, %rax		/* gettimeofday */
	syscall
	ret

	.balign 1024, 0xcc
	mov	$201, %rax		/* time */
	syscall
	ret

	.balign 1024, 0xcc
	mov	$309, %rax		/* getcpu */
	syscall
	ret

	.balign 4096, 0xcc
	.size	__vsyscall_page, 4096
