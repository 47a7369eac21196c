/* Interrupt remapping as the APIC set-up uses it. */
#ifndef ASM_X86_IRQ_REMAPPING_H
#define ASM_X86_IRQ_REMAPPING_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* 0, or negative when no remapping hardware is available. */
int irq_remapping_prepare(void);
/* IRQ_REMAP_X2APIC_MODE, IRQ_REMAP_XAPIC_MODE or a negative error. */
int irq_remapping_enable(void);
void irq_remapping_disable(void);
int irq_remapping_reenable(int mode);
int irq_remap_enable_fault_handling(void);
KOVRA_END_DECLS

#endif
