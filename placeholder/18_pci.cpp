/* PCI bus support: the parts that are not built yet. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

void default_teardown_msi_irqs(struct pci_dev *dev) {}

void default_restore_msi_irqs(struct pci_dev *dev) {}

KOVRA_END_DECLS
