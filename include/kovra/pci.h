/* PCI devices: what other subsystems read of a device's base address
 * registers so far. */
#ifndef KOVRA_PCI_H
#define KOVRA_PCI_H

#include <kovra/types.h>

struct pci_dev;

/* Resource flags of a BAR. */
#define IORESOURCE_IO	0x00000100
#define IORESOURCE_MEM	0x00000200

KOVRA_BEGIN_DECLS
/* A BAR's first and last address (inclusive) and its resource flags. */
resource_size_t pci_resource_start(struct pci_dev *dev, int bar);
resource_size_t pci_resource_end(struct pci_dev *dev, int bar);
unsigned long pci_resource_flags(struct pci_dev *dev, int bar);
KOVRA_END_DECLS

#endif
