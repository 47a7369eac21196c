/* System-call entry: not built yet.  No user program runs, so only kernel
 * code could reach these gates; INT 0x80 answers -ENOSYS. */
#include <kovra/linkage.h>

	.section .entry.text, "ax"
ENTRY(entry_INT80_compat)
	movq	$-38, %rax
	iretq
END(entry_INT80_compat)

/* No user program runs, so SYSCALL and SYSENTER cannot be reached yet. */
ENTRY(entry_SYSCALL_64)
	ud2
END(entry_SYSCALL_64)

ENTRY(entry_SYSCALL_compat)
	ud2
END(entry_SYSCALL_compat)

ENTRY(entry_SYSENTER_compat)
	ud2
GLOBAL(__end_entry_SYSENTER_compat)
END(entry_SYSENTER_compat)
