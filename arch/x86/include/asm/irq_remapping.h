/* Interrupt remapping as the APIC set-up uses it. */
#ifndef ASM_X86_IRQ_REMAPPING_H
#define ASM_X86_IRQ_REMAPPING_H

#include <kovra/types.h>

struct irq_domain;
struct irq_alloc_info;

KOVRA_BEGIN_DECLS
/* Non-zero once interrupt remapping is on. */
extern int irq_remapping_enabled;
/* The remapping domain an IO-APIC or HPET request stacks on, or null. */
struct irq_domain *irq_remapping_get_ir_irq_domain(struct irq_alloc_info *info);
/* The remapping MSI domain of a device request, or null. */
struct irq_domain *irq_remapping_get_irq_domain(struct irq_alloc_info *info);
/* 0, or negative when no remapping hardware is available. */
int irq_remapping_prepare(void);
/* IRQ_REMAP_X2APIC_MODE, IRQ_REMAP_XAPIC_MODE or a negative error. */
int irq_remapping_enable(void);
void irq_remapping_disable(void);
int irq_remapping_reenable(int mode);
int irq_remap_enable_fault_handling(void);
KOVRA_END_DECLS

#endif
