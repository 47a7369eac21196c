/* PCI devices: what other subsystems read of a device, its bus position
 * and its base address registers so far. */
#ifndef KOVRA_PCI_H
#define KOVRA_PCI_H

#include <kovra/types.h>
#include <kovra/kernel.h>
#include <kovra/device.h>

struct pci_bus {
	unsigned char number;		/* bus number */
};

struct pci_dev {
	struct pci_bus *bus;
	unsigned int devfn;		/* device (bits 3-7) and function (bits 0-2) */
	struct device dev;
};

struct cpumask;

#define to_pci_dev(n) container_of(n, struct pci_dev, dev)

/* Resource flags of a BAR. */
#define IORESOURCE_IO	0x00000100
#define IORESOURCE_MEM	0x00000200

KOVRA_BEGIN_DECLS
/* The PCI domain (segment) a bus belongs to. */
int pci_domain_nr(struct pci_bus *bus);
/* A BAR's first and last address (inclusive) and its resource flags. */
resource_size_t pci_resource_start(struct pci_dev *dev, int bar);
resource_size_t pci_resource_end(struct pci_dev *dev, int bar);
unsigned long pci_resource_flags(struct pci_dev *dev, int bar);
/* Whether a device is a PCI function, and how many virtual functions a
 * PCI function has enabled. */
bool dev_is_pci(const struct device *dev);
int pci_num_vf(struct pci_dev *dev);
/* The CPUs an interrupt vector of the device is spread over, or null. */
const struct cpumask *pci_irq_get_affinity(struct pci_dev *dev, int vec);
KOVRA_END_DECLS

#endif
