/* System-call entry: not built yet.  No user program runs, so only kernel
 * code could reach these gates; INT 0x80 answers -ENOSYS. */
#include <kovra/linkage.h>

	.section .entry.text, "ax"
ENTRY(entry_INT80_compat)
	movq	$-38, %rax
	iretq
END(entry_INT80_compat)

/* SYSENTER is not enabled: its MSRs are not programmed. */
ENTRY(entry_SYSENTER_compat)
	ud2
GLOBAL(__end_entry_SYSENTER_compat)
END(entry_SYSENTER_compat)
