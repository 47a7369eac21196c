/* HyperTransport interrupts: the message of one interrupt definition
 * register pair, the per-interrupt record, and the PCI layer's accessors. */
#ifndef KOVRA_HTIRQ_H
#define KOVRA_HTIRQ_H

#include <kovra/types.h>

struct pci_dev;
struct irq_data;

struct ht_irq_msg {
	u32 address_lo;
	u32 address_hi;
};

typedef void(ht_irq_update_t)(struct pci_dev *dev, int irq, struct ht_irq_msg *msg);

/* Chip data and handler data of one HyperTransport interrupt. */
struct ht_irq_cfg {
	struct pci_dev *dev;
	ht_irq_update_t *update;
	unsigned pos;		/* capability position */
	unsigned idx;		/* 0x10 + 2 * interrupt index */
	struct ht_irq_msg msg;	/* last message written */
};

KOVRA_BEGIN_DECLS
/* The PCI HyperTransport layer: read and write one interrupt's message,
 * mask and unmask it. */
void fetch_ht_irq_msg(unsigned int irq, struct ht_irq_msg *msg);
void write_ht_irq_msg(unsigned int irq, struct ht_irq_msg *msg);
void mask_ht_irq(struct irq_data *data);
void unmask_ht_irq(struct irq_data *data);

/* An interrupt for definition idx of the capability at pos, or -ENOSYS
 * without a HyperTransport domain; and its release. */
int arch_setup_ht_irq(int idx, int pos, struct pci_dev *dev, ht_irq_update_t *update);
void arch_teardown_ht_irq(unsigned int irq);
KOVRA_END_DECLS

#endif
