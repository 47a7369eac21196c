/* PCI bus support: the parts that are not built yet.
 *
 * PCI devices: not built yet.  No device exists, so no base address
 * register is set: every BAR reads as unset (start 0, no flags). */
#include <kovra/kernel.h>
#include <kovra/pci.h>
#include <kovra/errno.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

void default_teardown_msi_irqs(struct pci_dev *dev) {}

void default_restore_msi_irqs(struct pci_dev *dev) {}

resource_size_t pci_resource_start(struct pci_dev *dev, int bar) { return 0; }

resource_size_t pci_resource_end(struct pci_dev *dev, int bar) { return 0; }

unsigned long pci_resource_flags(struct pci_dev *dev, int bar) { return 0; }

KOVRA_END_DECLS
