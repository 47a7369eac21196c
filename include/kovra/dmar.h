/* DMA-remapping units: what the interrupt code calls for their fault and
 * queue interrupts. */
#ifndef KOVRA_DMAR_H
#define KOVRA_DMAR_H

#include <kovra/types.h>

struct irq_data;
struct msi_msg;

KOVRA_BEGIN_DECLS
/* The remapping driver's side of a unit's interrupt. */
void dmar_msi_mask(struct irq_data *data);
void dmar_msi_unmask(struct irq_data *data);
void dmar_msi_write(int irq, struct msi_msg *msg);

/* One interrupt for unit id on node, with arg as its handler data; a
 * negative number when none can be had. */
int dmar_alloc_hwirq(int id, int node, void *arg);
void dmar_free_hwirq(int irq);
KOVRA_END_DECLS

#endif
