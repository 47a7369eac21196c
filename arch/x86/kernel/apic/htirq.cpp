/* HyperTransport interrupts: a device's interrupt definition registers hold
 * the vector and destination directly, so this domain writes them whenever
 * the vector level below moves the line. */
#include <kovra/htirq.h>
#include <kovra/pci.h>
#include <kovra/irq.h>
#include <kovra/irqdomain.h>
#include <kovra/slab.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>

KOVRA_BEGIN_DECLS

#define HT_IRQ_LOW_BASE			0xf8000000u
#define HT_IRQ_LOW_VECTOR_SHIFT		16
#define HT_IRQ_LOW_VECTOR_MASK		0x00ff0000u
#define HT_IRQ_LOW_DEST_ID_SHIFT	8
#define HT_IRQ_LOW_DEST_ID_MASK		0x0000ff00u
#define HT_IRQ_LOW_DM_LOGICAL		0x40u
#define HT_IRQ_LOW_MT_ARBITRATED	(1u << 2)
#define HT_IRQ_LOW_IRQ_MASKED		0x01u
#define HT_IRQ_HIGH_DEST_ID_MASK	0x00ffffffu


static struct irq_domain *htirq_domain;

static int ht_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_data *parent = data->parent_data;
	int ret;

	ret = parent->chip->irq_set_affinity(parent, mask, force);
	if (ret >= 0) {
		struct ht_irq_msg msg;
		struct irq_cfg *cfg = irqd_cfg(data);

		fetch_ht_irq_msg(data->irq, &msg);
		msg.address_lo &= ~(HT_IRQ_LOW_VECTOR_MASK | HT_IRQ_LOW_DEST_ID_MASK);
		msg.address_lo |= ((u32)cfg->vector << HT_IRQ_LOW_VECTOR_SHIFT) |
				  ((cfg->dest_apicid << HT_IRQ_LOW_DEST_ID_SHIFT) &
				   HT_IRQ_LOW_DEST_ID_MASK);
		msg.address_hi &= ~HT_IRQ_HIGH_DEST_ID_MASK;
		msg.address_hi |= cfg->dest_apicid >> 8;
		write_ht_irq_msg(data->irq, &msg);
	}
	return ret;
}

static struct irq_chip ht_irq_chip = {
	.name = "PCI-HT",
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = mask_ht_irq,
	.irq_unmask = unmask_ht_irq,
	.irq_set_affinity = ht_set_affinity,
	.irq_retrigger = irq_chip_retrigger_hierarchy,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

int arch_setup_ht_irq(int idx, int pos, struct pci_dev *dev, ht_irq_update_t *update)
{
	struct irq_alloc_info info;

	if (!htirq_domain)
		return -ENOSYS;

	init_irq_alloc_info(&info, nullptr);
	info.ht_idx = idx;
	info.ht_pos = pos;
	info.ht_dev = dev;
	info.ht_update = (void *)update;
	return irq_domain_alloc_irqs(htirq_domain, 1, dev_to_node(&dev->dev), &info);
}

void arch_teardown_ht_irq(unsigned int irq)
{
	irq_domain_free_irqs(irq, 1);
}

static unsigned long ht_hwirq(struct irq_alloc_info *info)
{
	struct pci_dev *dev = info->ht_dev;

	return ((unsigned long)pci_domain_nr(dev->bus) << 24) |
	       ((unsigned long)dev->bus->number << 16) | ((unsigned long)dev->devfn << 8) |
	       (unsigned long)(info->ht_idx & 0xff);
}

static int htirq_domain_alloc(struct irq_domain *domain, unsigned int virq,
			      unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = (struct irq_alloc_info *)arg;
	struct ht_irq_cfg *ht_cfg;
	unsigned long hwirq;
	int ret;

	if (nr_irqs > 1 || !info)
		return -EINVAL;

	hwirq = ht_hwirq(info);
	if (irq_find_mapping(domain, hwirq) > 0)
		return -EEXIST;

	ht_cfg = (struct ht_irq_cfg *)kmalloc(sizeof(*ht_cfg), GFP_KERNEL);
	if (!ht_cfg)
		return -ENOMEM;

	ret = irq_domain_alloc_irqs_parent(domain, virq, nr_irqs, info);
	if (ret < 0) {
		kfree(ht_cfg);
		return ret;
	}

	/* All ones never matches a real message, so the first write reaches
	 * the device. */
	ht_cfg->msg.address_lo = 0xffffffff;
	ht_cfg->msg.address_hi = 0xffffffff;
	ht_cfg->dev = info->ht_dev;
	ht_cfg->update = (ht_irq_update_t *)info->ht_update;
	ht_cfg->pos = (unsigned)info->ht_pos;
	ht_cfg->idx = 0x10 + (unsigned)(info->ht_idx * 2);
	irq_domain_set_info(domain, virq, hwirq, &ht_irq_chip, ht_cfg, handle_edge_irq, ht_cfg,
			    "edge");
	return 0;
}

static void htirq_domain_free(struct irq_domain *domain, unsigned int virq,
			      unsigned int nr_irqs)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq);

	BUG_ON(nr_irqs != 1);
	kfree(irq_data->chip_data);
	irq_domain_free_irqs_top(domain, virq, nr_irqs);
}

static void htirq_domain_activate(struct irq_domain *domain, struct irq_data *irq_data)
{
	struct ht_irq_msg msg;
	struct irq_cfg *cfg = irqd_cfg(irq_data);

	msg.address_hi = cfg->dest_apicid >> 8;
	msg.address_lo = HT_IRQ_LOW_BASE | HT_IRQ_LOW_IRQ_MASKED |
			 ((cfg->dest_apicid << HT_IRQ_LOW_DEST_ID_SHIFT) & HT_IRQ_LOW_DEST_ID_MASK) |
			 ((u32)cfg->vector << HT_IRQ_LOW_VECTOR_SHIFT) |
			 (apic->irq_dest_mode ? HT_IRQ_LOW_DM_LOGICAL : 0) |
			 (apic->irq_delivery_mode == APIC_DELIVERY_MODE_LOWEST ?
				  HT_IRQ_LOW_MT_ARBITRATED : 0);
	write_ht_irq_msg(irq_data->irq, &msg);
}

static void htirq_domain_deactivate(struct irq_domain *domain, struct irq_data *irq_data)
{
	struct ht_irq_msg msg = {0, 0};

	write_ht_irq_msg(irq_data->irq, &msg);
}

static const struct irq_domain_ops htirq_domain_ops = {
	.alloc = htirq_domain_alloc,
	.free = htirq_domain_free,
	.activate = htirq_domain_activate,
	.deactivate = htirq_domain_deactivate,
};

void arch_init_htirq_domain(struct irq_domain *parent)
{
	if (disable_apic)
		return;

	htirq_domain = irq_domain_add_tree(nullptr, &htirq_domain_ops, nullptr);
	if (!htirq_domain)
		pr_warn("failed to initialize irqdomain for HTIRQ.\n");
	else
		htirq_domain->parent = parent;
}

KOVRA_END_DECLS
