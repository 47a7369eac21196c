/* Machine-check architecture: set-up of each processor's banks. */
#ifndef ASM_X86_MCE_H
#define ASM_X86_MCE_H

#include <kovra/types.h>

struct cpuinfo_x86;

KOVRA_BEGIN_DECLS
void mcheck_init(void);
void mcheck_cpu_init(struct cpuinfo_x86 *c);
/* Looks again for corrected-error interrupts once the local APIC is up. */
void cmci_recheck(void);
/* Turns machine-check reporting off on this CPU (it is going down). */
void mcheck_cpu_clear(struct cpuinfo_x86 *c);
KOVRA_END_DECLS

#endif
