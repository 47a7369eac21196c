/* The x86 PCI layer's switches used outside it. */
#ifndef ASM_PCI_X86_H
#define ASM_PCI_X86_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Route every PCI interrupt at boot ("update_mptable" needs them all). */
extern int pci_routeirq;
KOVRA_END_DECLS

#endif
