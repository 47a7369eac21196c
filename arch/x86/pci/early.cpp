/* Early PCI configuration access, configuration mechanism 1: the address
 * of the register goes to port 0xcf8, the data moves through port 0xcfc
 * (plus the offset's low bits for byte and word access).  Start-up runs on
 * one CPU, so the address/data pair needs no lock yet. */
#include <kovra/types.h>
#include <asm/io.h>
#include <asm/pci-direct.h>

#define PCI_CONF1_ADDRESS_PORT 0xcf8
#define PCI_CONF1_DATA_PORT    0xcfc

static inline u32 pci_conf1_address(u8 bus, u8 slot, u8 func, u8 offset)
{
	return 0x80000000U | ((u32)bus << 16) | ((u32)slot << 11) | ((u32)func << 8) | offset;
}

KOVRA_BEGIN_DECLS

u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset)
{
	outl(pci_conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS_PORT);
	return inl(PCI_CONF1_DATA_PORT);
}

u8 read_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset)
{
	outl(pci_conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS_PORT);
	return inb(PCI_CONF1_DATA_PORT + (offset & 3));
}

u16 read_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset)
{
	outl(pci_conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS_PORT);
	return inw(PCI_CONF1_DATA_PORT + (offset & 2));
}

void write_pci_config(u8 bus, u8 slot, u8 func, u8 offset, u32 val)
{
	outl(pci_conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS_PORT);
	outl(val, PCI_CONF1_DATA_PORT);
}

void write_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset, u8 val)
{
	outl(pci_conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS_PORT);
	outb(val, PCI_CONF1_DATA_PORT + (offset & 3));
}

void write_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset, u16 val)
{
	outl(pci_conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS_PORT);
	outw(val, PCI_CONF1_DATA_PORT + (offset & 2));
}

KOVRA_END_DECLS
