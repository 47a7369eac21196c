/* IOMMU and DMA engines: the parts that are not built yet.
 *
 * Interrupt remapping: no remapping hardware is found, so interrupts reach
 * processors by their APIC ids as the IO-APIC and MSI messages name them.
 * No DMA-remapping unit exists, so none asks for an interrupt. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/dmar.h>
#include <asm/irq_remapping.h>

KOVRA_BEGIN_DECLS

int irq_remapping_prepare(void) { return -ENODEV; }
int irq_remapping_enable(void) { return -ENODEV; }
void irq_remapping_disable(void) {}
int irq_remapping_reenable(int mode) { return 0; }
int irq_remap_enable_fault_handling(void) { return 0; }
int irq_remapping_enabled;
struct irq_domain *irq_remapping_get_ir_irq_domain(struct irq_alloc_info *info) { return nullptr; }
struct irq_domain *irq_remapping_get_irq_domain(struct irq_alloc_info *info) { return nullptr; }

void dmar_msi_mask(struct irq_data *data) {}
void dmar_msi_unmask(struct irq_data *data) {}
void dmar_msi_write(int irq, struct msi_msg *msg) {}

KOVRA_END_DECLS
