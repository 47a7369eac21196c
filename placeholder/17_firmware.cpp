/* x86 firmware interfaces, PCI host access and DMA mapping: the parts that
 * are not built yet.
 *
 * Coherent DMA memory, until the DMA mapping layer exists: without an IOMMU
 * the device address is the physical address, so the memory comes from the
 * page allocator in the zone the device's coherent mask can reach, and a
 * block that still ends above the mask is refused. A device whose mask is 0
 * cannot do DMA; without a device, the 24-bit ISA limit applies.
 *
 * The raw firmware memory map for /sys/firmware/memmap: not built yet. The
 * entries are kept in a fixed table until the sysfs side exists.
 *
 * EFI, DMI, IOMMU and other firmware interfaces: not built yet. Nothing is
 * found, so nothing is enabled.
 *
 * Chipset quirks of the HPET: not built yet. No chipset forces an HPET
 * address, and none needs a fix-up on resume. */
#include <asm/hpet.h>
#include <asm/mmconfig.h>
#include <kovra/kernel.h>
#include <asm/pci_x86.h>
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/dma-mapping.h>
#include <kovra/gfp.h>
#include <kovra/irqflags.h>
#include <kovra/mm.h>
#include <kovra/nodemask.h>
#include <kovra/start.h>
#include <kovra/errno.h>
#include <kovra/firmware-map.h>
#include <kovra/string.h>
#include <asm/bootparam.h>
#include <asm/setup_arch.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

static unsigned int coherent_order(size_t size)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

void *dma_alloc_coherent(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp)
{
	u64 mask = dev ? dev->coherent_dma_mask : DMA_BIT_MASK(24);
	unsigned int order = coherent_order(size);
	struct page *page;
	phys_addr_t phys;

	if (!mask || !size || order >= MAX_ORDER)
		return nullptr;
	gfp &= ~(__GFP_DMA | __GFP_DMA32 | __GFP_HIGHMEM | __GFP_MOVABLE | __GFP_COMP);
	if (mask <= DMA_BIT_MASK(24))
		gfp |= __GFP_DMA;
	else if (mask <= DMA_BIT_MASK(32))
		gfp |= __GFP_DMA32;

	page = alloc_pages_node(dev ? dev_to_node(dev) : NUMA_NO_NODE, gfp | __GFP_ZERO, order);
	if (!page)
		return nullptr;
	phys = PFN_PHYS(page_to_pfn(page));
	if (phys + size - 1 > mask) {
		__free_pages(page, order);
		return nullptr;
	}
	*handle = phys;
	return page_address(page);
}

void dma_free_coherent(struct device *dev, size_t size, void *vaddr, dma_addr_t handle)
{
	/* Start-up runs with interrupts off; afterwards releasing coherent
	 * memory with them off is a caller's mistake. */
	WARN_ON(irqs_disabled() && system_state == SYSTEM_RUNNING);
	if (vaddr)
		__free_pages(virt_to_page(vaddr), coherent_order(size));
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct firmware_map_standin_entry {
	u64 start;
	u64 end;		/* inclusive */
	const char *type;
};

static struct firmware_map_standin_entry firmware_map_entries[E820_X_MAX];

static unsigned int firmware_map_count;

int firmware_map_add_early(u64 start, u64 end, const char *type)
{
	if (firmware_map_count >= ARRAY_SIZE(firmware_map_entries))
		return -ENOMEM;
	firmware_map_entries[firmware_map_count].start = start;
	firmware_map_entries[firmware_map_count].end = end;
	firmware_map_entries[firmware_map_count].type = type;
	firmware_map_count++;
	return 0;
}

/* Run-time entries go in the same table; the end arrives exclusive. */
int firmware_map_add_hotplug(u64 start, u64 end, const char *type)
{
	return firmware_map_add_early(start, end - 1, type);
}

int firmware_map_remove(u64 start, u64 end, const char *type)
{
	for (unsigned int i = 0; i < firmware_map_count; i++) {
		struct firmware_map_standin_entry *e = &firmware_map_entries[i];

		if (e->start == start && e->end == end - 1 && !strcmp(e->type, type)) {
			firmware_map_entries[i] = firmware_map_entries[--firmware_map_count];
			return 0;
		}
	}
	return -EINVAL;
}

KOVRA_END_DECLS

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

KOVRA_BEGIN_DECLS

int pci_acpi_init(void) { return -ENODEV; }

void pcibios_irq_init(void) {}

void pcibios_fixup_irqs(void) {}

/* No SMBIOS data yet: no quirk row matches. */
int dmi_check_system(const struct dmi_system_id *list) { return 0; }

bool dmi_match(enum dmi_field f, const char *str) { return false; }

/* AMD family 0x10 MMCONFIG is left as the firmware set it. */
void check_enable_amd_mmconf_dmi(void) {}
void fam10h_check_enable_mmcfg(void) {}

/* No PCI interrupt routing yet. */
int pci_routeirq;

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

unsigned long force_hpet_address;

void force_hpet_resume(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No firmware demands its own reset, no capsule waits, and the firmware
 * reset is not reachable: the caller goes on to its next method. */
bool efi_reboot_required(void) { return false; }
bool efi_capsule_pending(int *reset_type) { return false; }
void efi_reboot(int reboot_mode, const char *data) {}

KOVRA_END_DECLS
