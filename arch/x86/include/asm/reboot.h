/* The crash path's hold on the other CPUs. */
#ifndef ASM_X86_REBOOT_H
#define ASM_X86_REBOOT_H

#include <kovra/types.h>

struct pt_regs;

KOVRA_BEGIN_DECLS
/* Lets this CPU answer a crash shoot-down while it waits in an NMI. */
void run_crash_ipi_callback(struct pt_regs *regs);
KOVRA_END_DECLS

#endif
