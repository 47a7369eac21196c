/* Host stand-ins for the early console's hardware: one fake PCI function
 * (configuration registers in an array, writes recorded), boot-time
 * mappings handed out from a fake register block, and the boot parameter
 * block. */
#include <string.h>
#include <kovra/kernel.h>
#include <asm/bootparam.h>
#include <asm/early_ioremap.h>
#include <asm/pci-direct.h>

namespace kovra {

struct boot_params boot_params;

/* The fake function at bus:slot.func; every other address reads as
 * absent (all ones). */
u8 host_pci_bus, host_pci_slot = 3, host_pci_func;
u32 host_pci_config[64];
int host_pci_writes;
u8 host_pci_last_write_offset;
u32 host_pci_last_write_value;

u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset)
{
	if (bus != host_pci_bus || slot != host_pci_slot || func != host_pci_func)
		return 0xffffffff;
	return host_pci_config[offset / 4];
}

void write_pci_config(u8 bus, u8 slot, u8 func, u8 offset, u32 val)
{
	host_pci_writes++;
	host_pci_last_write_offset = offset;
	host_pci_last_write_value = val;
	if (bus == host_pci_bus && slot == host_pci_slot && func == host_pci_func)
		host_pci_config[offset / 4] = val;
}

/* Memory-mapped UART registers, 32 bits apart. */
alignas(8) u32 host_uart_regs[8];
bool host_ioremap_fail;
resource_size_t host_ioremap_phys;
unsigned long host_ioremap_size;

void *early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	host_ioremap_phys = phys_addr;
	host_ioremap_size = size;
	if (host_ioremap_fail || size > sizeof(host_uart_regs))
		return nullptr;
	return host_uart_regs;
}

void early_iounmap(void *addr, unsigned long size) {}

} // namespace kovra
