/* EFI, DMI, IOMMU and other firmware interfaces: not built yet.  Nothing
 * is found, so nothing is enabled. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <asm/setup_arch.h>

KOVRA_BEGIN_DECLS

struct efi_state efi;
int pci_early_dump_regs;

bool efi_enabled(int feature) { return efi.flags & (1UL << feature); }
bool efi_runtime_enabled(void) { return efi_enabled(EFI_RUNTIME_SERVICES); }
void efi_memblock_x86_reserve_range(void) {}
void efi_init(void) {}
void efi_find_mirror(void) {}
void efi_esrt_init(void) {}
void efi_reserve_boot_services(void) {}
void efi_apply_memmap_quirks(void) {}
void efi_enter_virtual_mode(void) {}
void efi_late_init(void) {}
void efi_free_boot_services(void) {}
int efi_mem_type(unsigned long phys_addr) { return -1; }
void parse_efi_setup(u64 phys_addr, u32 data_len) {}
void dmi_scan_machine(void) {}
void dmi_memdev_walk(void) {}
void dmi_set_dump_stack_arch_desc(void) {}
void early_gart_iommu_check(void) {}
void reserve_ibft_region(void) {}
void early_dump_pci_devices(void) {}
/* Configuration mechanism 1 is what every PC offers; the PCI layer may
 * later turn early access off. */
int early_pci_allowed(void) { return 1; }
unsigned long swiotlb_size_or_default(void) { return 64UL << 20; }

/* No IOMMU or bounce-buffer pool needs boot memory until the DMA mapping
 * layer exists. */
void pci_iommu_alloc(void) {}

KOVRA_END_DECLS
