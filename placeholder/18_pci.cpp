/* PCI bus support: the parts that are not built yet.
 *
 * PCI devices: not built yet.  No device exists, so no base address
 * register is set: every BAR reads as unset (start 0, no flags), every bus
 * is in domain 0.
 *
 * PCI MSI and HyperTransport interrupts: not built yet. The PCI MSI domain
 * is a plain MSI domain with the chip as given; with no device, nothing
 * allocates from it, masks a vector or writes a HyperTransport message.
 * Allocation is refused rather than half done.
 *
 * No device is a PCI function, and none has virtual functions. */
#include <kovra/kernel.h>
#include <kovra/pci.h>
#include <kovra/msi.h>
#include <kovra/htirq.h>
#include <kovra/errno.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

void default_teardown_msi_irqs(struct pci_dev *dev) {}

void default_restore_msi_irqs(struct pci_dev *dev) {}

resource_size_t pci_resource_start(struct pci_dev *dev, int bar) { return 0; }

resource_size_t pci_resource_end(struct pci_dev *dev, int bar) { return 0; }

unsigned long pci_resource_flags(struct pci_dev *dev, int bar) { return 0; }

/* No device has interrupt vectors yet. */
const struct cpumask *pci_irq_get_affinity(struct pci_dev *dev, int vec) { return nullptr; }

int pci_domain_nr(struct pci_bus *bus) { return 0; }

struct irq_domain *pci_msi_create_irq_domain(struct fwnode_handle *fwnode,
					     struct msi_domain_info *info,
					     struct irq_domain *parent)
{
	return msi_create_irq_domain(fwnode, info, parent);
}

int pci_msi_domain_alloc_irqs(struct irq_domain *domain, struct pci_dev *dev, int nvec,
			      int type)
{
	return -ENOSYS;
}

unsigned long pci_msi_domain_calc_hwirq(struct pci_dev *dev, struct msi_desc *desc) { return 0; }

void pci_msi_mask_irq(struct irq_data *data) {}

void pci_msi_unmask_irq(struct irq_data *data) {}

void fetch_ht_irq_msg(unsigned int irq, struct ht_irq_msg *msg) { msg->address_lo = msg->address_hi = 0; }

void write_ht_irq_msg(unsigned int irq, struct ht_irq_msg *msg) {}

void mask_ht_irq(struct irq_data *data) {}

void unmask_ht_irq(struct irq_data *data) {}

bool dev_is_pci(const struct device *dev) { return false; }

int pci_num_vf(struct pci_dev *dev) { return 0; }

KOVRA_END_DECLS
