/* Detection of the hypervisor the kernel runs under and its adjustments. */
#ifndef ASM_X86_HYPERVISOR_H
#define ASM_X86_HYPERVISOR_H

#include <kovra/types.h>

struct cpuinfo_x86;

KOVRA_BEGIN_DECLS
void init_hypervisor_platform(void);
/* The detected hypervisor's capability adjustments for one processor. */
void init_hypervisor(struct cpuinfo_x86 *c);
/* Whether the hypervisor offers x2APIC mode without interrupt remapping. */
bool hypervisor_x2apic_available(void);
KOVRA_END_DECLS

#endif
