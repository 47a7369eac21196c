/* Message-signalled interrupts on x86: the message a device writes is the
 * local APIC's address with the destination in it and the vector in the
 * data word. PCI MSI/MSI-X, the DMA-remapping units and the HPET timers
 * each get an MSI domain stacked on the vector domain (or on the remapping
 * domain when interrupts are remapped). */
#include <kovra/msi.h>
#include <kovra/pci.h>
#include <kovra/dmar.h>
#include <kovra/irq.h>
#include <kovra/irqdomain.h>
#include <kovra/mutex.h>
#include <kovra/nodemask.h>
#include <kovra/slab.h>
#include <kovra/printk.h>
#include <kovra/errno.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/hpet.h>
#include <asm/irq_remapping.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

/* The x86 message layout. */
#define MSI_ADDR_BASE_LO		0xfee00000u
#define MSI_ADDR_DEST_MODE_LOGICAL	(1u << 2)
#define MSI_ADDR_REDIRECTION_LOWPRI	(1u << 3)
#define MSI_ADDR_DEST_ID_SHIFT		12
#define MSI_ADDR_DEST_ID_MASK		0x000ff000u
#define MSI_ADDR_EXT_DEST_ID_MASK	0xffffff00u
#define MSI_DATA_LEVEL_ASSERT		(1u << 14)
#define MSI_DATA_DELIVERY_LOWPRI	(1u << 8)


static struct irq_domain *msi_default_domain;

void irq_msi_compose_msg(struct irq_data *data, struct msi_msg *msg)
{
	struct irq_cfg *cfg = irqd_cfg(data);

	msg->address_hi = 0;
	if (x2apic_enabled())
		msg->address_hi = cfg->dest_apicid & MSI_ADDR_EXT_DEST_ID_MASK;

	msg->address_lo = MSI_ADDR_BASE_LO |
			  (apic->irq_dest_mode ? MSI_ADDR_DEST_MODE_LOGICAL : 0) |
			  (apic->irq_delivery_mode == APIC_DELIVERY_MODE_LOWEST ?
				   MSI_ADDR_REDIRECTION_LOWPRI : 0) |
			  ((cfg->dest_apicid << MSI_ADDR_DEST_ID_SHIFT) & MSI_ADDR_DEST_ID_MASK);

	msg->data = MSI_DATA_LEVEL_ASSERT |
		    (apic->irq_delivery_mode == APIC_DELIVERY_MODE_LOWEST ?
			     MSI_DATA_DELIVERY_LOWPRI : 0) |
		    cfg->vector;
}

/* PCI MSI and MSI-X. */

int native_setup_msi_irqs(struct pci_dev *dev, int nvec, int type)
{
	struct irq_domain *domain;
	struct irq_alloc_info info;

	init_irq_alloc_info(&info, nullptr);
	info.type = X86_IRQ_ALLOC_TYPE_MSI;
	info.msi_dev = dev;

	domain = irq_remapping_get_irq_domain(&info);
	if (!domain)
		domain = msi_default_domain;
	if (!domain)
		return -ENOSYS;

	return pci_msi_domain_alloc_irqs(domain, dev, nvec, type);
}

void native_teardown_msi_irq(unsigned int irq)
{
	irq_domain_free_irqs(irq, 1);
}

static unsigned long pci_msi_get_hwirq(struct msi_domain_info *info, msi_alloc_info_t *arg)
{
	return arg->msi_hwirq;
}

int pci_msi_prepare(struct irq_domain *domain, struct device *dev, int nvec,
		    msi_alloc_info_t *arg)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	struct msi_desc *desc = first_msi_entry(dev);

	init_irq_alloc_info(arg, nullptr);
	arg->msi_dev = pdev;
	if (desc->msi_attrib.is_msix) {
		arg->type = X86_IRQ_ALLOC_TYPE_MSIX;
	} else {
		/* A plain MSI block signals base vector + index: its vectors
		 * must be consecutive, which the vector domain refuses for
		 * more than one. */
		arg->type = X86_IRQ_ALLOC_TYPE_MSI;
		arg->flags |= X86_IRQ_ALLOC_CONTIGUOUS_VECTORS;
	}
	return 0;
}

void pci_msi_set_desc(msi_alloc_info_t *arg, struct msi_desc *desc)
{
	arg->msi_hwirq = pci_msi_domain_calc_hwirq(arg->msi_dev, desc);
}

static struct irq_chip pci_msi_controller = {
	.name = "PCI-MSI",
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = pci_msi_mask_irq,
	.irq_unmask = pci_msi_unmask_irq,
	.irq_retrigger = irq_chip_retrigger_hierarchy,
	.irq_compose_msi_msg = irq_msi_compose_msg,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

static struct msi_domain_ops pci_msi_domain_ops = {
	.get_hwirq = pci_msi_get_hwirq,
	.msi_prepare = pci_msi_prepare,
	.set_desc = pci_msi_set_desc,
};

static struct msi_domain_info pci_msi_domain_info = {
	.flags = MSI_FLAG_USE_DEF_DOM_OPS | MSI_FLAG_USE_DEF_CHIP_OPS | MSI_FLAG_PCI_MSIX,
	.ops = &pci_msi_domain_ops,
	.chip = &pci_msi_controller,
	.handler = handle_edge_irq,
	.handler_name = "edge",
};

void arch_init_msi_domain(struct irq_domain *parent)
{
	if (disable_apic)
		return;

	msi_default_domain = pci_msi_create_irq_domain(nullptr, &pci_msi_domain_info, parent);
	if (!msi_default_domain)
		pr_warn("failed to initialize irqdomain for MSI/MSI-x.\n");
}

static struct irq_chip pci_msi_ir_controller = {
	.name = "IR-PCI-MSI",
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = pci_msi_mask_irq,
	.irq_unmask = pci_msi_unmask_irq,
	.irq_retrigger = irq_chip_retrigger_hierarchy,
	.irq_set_vcpu_affinity = irq_chip_set_vcpu_affinity_parent,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

static struct msi_domain_info pci_msi_ir_domain_info = {
	.flags = MSI_FLAG_USE_DEF_DOM_OPS | MSI_FLAG_USE_DEF_CHIP_OPS | MSI_FLAG_MULTI_PCI_MSI |
		 MSI_FLAG_PCI_MSIX,
	.ops = &pci_msi_domain_ops,
	.chip = &pci_msi_ir_controller,
	.handler = handle_edge_irq,
	.handler_name = "edge",
};

struct irq_domain *arch_create_msi_irq_domain(struct irq_domain *parent)
{
	return pci_msi_create_irq_domain(nullptr, &pci_msi_ir_domain_info, parent);
}

/* The DMA-remapping units' own interrupts. */

static void dmar_msi_write_msg(struct irq_data *data, struct msi_msg *msg)
{
	dmar_msi_write((int)data->irq, msg);
}

static struct irq_chip dmar_msi_controller = {
	.name = "DMAR-MSI",
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = dmar_msi_mask,
	.irq_unmask = dmar_msi_unmask,
	.irq_set_affinity = msi_domain_set_affinity,
	.irq_retrigger = irq_chip_retrigger_hierarchy,
	.irq_compose_msi_msg = irq_msi_compose_msg,
	.irq_write_msi_msg = dmar_msi_write_msg,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

static unsigned long dmar_msi_get_hwirq(struct msi_domain_info *info, msi_alloc_info_t *arg)
{
	return (unsigned long)arg->dmar_id;
}

static int dmar_msi_init(struct irq_domain *domain, struct msi_domain_info *info,
			 unsigned int virq, unsigned long hwirq, msi_alloc_info_t *arg)
{
	irq_domain_set_info(domain, virq, (unsigned long)arg->dmar_id, info->chip, nullptr,
			    handle_edge_irq, arg->dmar_data, "edge");
	return 0;
}

static struct msi_domain_ops dmar_msi_domain_ops = {
	.get_hwirq = dmar_msi_get_hwirq,
	.msi_init = dmar_msi_init,
};

static struct msi_domain_info dmar_msi_domain_info = {
	.ops = &dmar_msi_domain_ops,
	.chip = &dmar_msi_controller,
};

static DEFINE_MUTEX(dmar_lock);
static struct irq_domain *dmar_domain;

static struct irq_domain *dmar_get_irq_domain(void)
{
	mutex_lock(&dmar_lock);
	if (!dmar_domain)
		dmar_domain = msi_create_irq_domain(nullptr, &dmar_msi_domain_info,
						    x86_vector_domain);
	mutex_unlock(&dmar_lock);
	return dmar_domain;
}

int dmar_alloc_hwirq(int id, int node, void *arg)
{
	struct irq_domain *domain = dmar_get_irq_domain();
	struct irq_alloc_info info;

	if (!domain)
		return -1;

	init_irq_alloc_info(&info, nullptr);
	info.type = X86_IRQ_ALLOC_TYPE_DMAR;
	info.dmar_id = id;
	info.dmar_data = arg;
	return irq_domain_alloc_irqs(domain, 1, node, &info);
}

void dmar_free_hwirq(int irq)
{
	irq_domain_free_irqs((unsigned int)irq, 1);
}

/* The HPET timers' interrupts. */

static inline int hpet_dev_id(struct irq_domain *domain)
{
	return (int)(long)msi_get_domain_info(domain)->data;
}

static void hpet_msi_write_msg(struct irq_data *data, struct msi_msg *msg)
{
	hpet_msi_write((struct hpet_dev *)irq_data_get_irq_handler_data(data), msg);
}

static struct irq_chip hpet_msi_controller = {
	.name = "HPET-MSI",
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = hpet_msi_mask,
	.irq_unmask = hpet_msi_unmask,
	.irq_set_affinity = msi_domain_set_affinity,
	.irq_retrigger = irq_chip_retrigger_hierarchy,
	.irq_compose_msi_msg = irq_msi_compose_msg,
	.irq_write_msi_msg = hpet_msi_write_msg,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

static unsigned long hpet_msi_get_hwirq(struct msi_domain_info *info, msi_alloc_info_t *arg)
{
	return (unsigned long)arg->hpet_index;
}

static int hpet_msi_init(struct irq_domain *domain, struct msi_domain_info *info,
			 unsigned int virq, unsigned long hwirq, msi_alloc_info_t *arg)
{
	/* The timer's comparator takes a new message at once: affinity
	 * changes need not wait for the next interrupt. */
	irq_set_status_flags(virq, IRQ_MOVE_PCNTXT);
	irq_domain_set_info(domain, virq, (unsigned long)arg->hpet_index, info->chip, nullptr,
			    handle_edge_irq, arg->hpet_data, "edge");
	return 0;
}

static void hpet_msi_free(struct irq_domain *domain, struct msi_domain_info *info,
			  unsigned int virq)
{
	irq_clear_status_flags(virq, IRQ_MOVE_PCNTXT);
}

static struct msi_domain_ops hpet_msi_domain_ops = {
	.get_hwirq = hpet_msi_get_hwirq,
	.msi_init = hpet_msi_init,
	.msi_free = hpet_msi_free,
};

static struct msi_domain_info hpet_msi_domain_info = {
	.ops = &hpet_msi_domain_ops,
	.chip = &hpet_msi_controller,
};

struct irq_domain *hpet_create_irq_domain(int hpet_id)
{
	struct irq_domain *parent, *domain;
	struct irq_alloc_info info;
	struct msi_domain_info *domain_info;

	if (!x86_vector_domain)
		return nullptr;

	domain_info = (struct msi_domain_info *)kzalloc(sizeof(*domain_info), GFP_KERNEL);
	if (!domain_info)
		return nullptr;
	*domain_info = hpet_msi_domain_info;
	domain_info->data = (void *)(long)hpet_id;

	init_irq_alloc_info(&info, nullptr);
	info.type = X86_IRQ_ALLOC_TYPE_HPET;
	info.hpet_id = hpet_id;
	parent = irq_remapping_get_ir_irq_domain(&info);
	if (!parent)
		parent = x86_vector_domain;
	else
		hpet_msi_controller.name = "IR-HPET-MSI";

	domain = msi_create_irq_domain(nullptr, domain_info, parent);
	if (!domain)
		kfree(domain_info);
	return domain;
}

int hpet_assign_irq(struct irq_domain *domain, struct hpet_dev *dev, int dev_num)
{
	struct irq_alloc_info info;

	init_irq_alloc_info(&info, nullptr);
	info.type = X86_IRQ_ALLOC_TYPE_HPET;
	info.hpet_data = dev;
	info.hpet_id = hpet_dev_id(domain);
	info.hpet_index = dev_num;
	return irq_domain_alloc_irqs(domain, 1, NUMA_NO_NODE, &info);
}

KOVRA_END_DECLS
