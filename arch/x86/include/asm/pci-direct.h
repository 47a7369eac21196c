/* PCI configuration access through configuration mechanism 1 (ports 0xcf8
 * and 0xcfc), usable before the PCI subsystem is set up. */
#ifndef ASM_PCI_DIRECT_H
#define ASM_PCI_DIRECT_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset);
u8 read_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset);
u16 read_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset);
void write_pci_config(u8 bus, u8 slot, u8 func, u8 offset, u32 val);
void write_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset, u8 val);
void write_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset, u16 val);
KOVRA_END_DECLS

#endif
