/* What the processor bring-up code offers the APIC code. */
#ifndef ASM_X86_SMP_H
#define ASM_X86_SMP_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Debug dump of a remote APIC's ID, version and spurious registers. */
void __inquire_remote_apic(int apicid);
KOVRA_END_DECLS

#endif
