/* Services of other subsystems that the architecture set-up calls, in the
 * order of setup_arch. */
#ifndef ASM_SETUP_ARCH_H
#define ASM_SETUP_ARCH_H

#include <kovra/types.h>
#include <asm/bootparam.h>
#include <asm/processor.h>
#include <asm/apic.h>
#include <asm/hypervisor.h>
#include <asm/mce.h>

struct resource;
struct notifier_block;
struct consw;

/* Enhanced-disk-drive data copied from the boot parameter block. */
struct edd {
	unsigned int mbr_signature[EDD_MBR_SIG_MAX];
	struct edd_info edd_info[EDDMAXNR];
	unsigned char mbr_signature_nr;
	unsigned char edd_info_nr;
};


/* EFI state bits. */
#define EFI_BOOT              0
#define EFI_CONFIG_TABLES     2
#define EFI_RUNTIME_SERVICES  3
#define EFI_MEMMAP            4
#define EFI_64BIT             5
#define EFI_CONVENTIONAL_MEMORY 7

struct efi_state {
	unsigned long flags;
};

#define MS_RDONLY 1

KOVRA_BEGIN_DECLS
extern struct edd edd;
extern struct efi_state efi;
extern int pci_early_dump_regs;
extern unsigned long ROOT_DEV;
extern int root_mountflags;
extern struct resource crashk_res, crashk_low_res;
extern const struct consw *conswitchp;
extern const struct consw vga_con;

/* Entry and exceptions. */
void early_trap_init(void);
void early_trap_pf_init(void);

/* Processor identification, APIC, MTRR, machine check. */
void setup_clear_cpu_cap(unsigned int bit);
void mtrr_bp_init(void);
int mtrr_trim_uncached_memory(unsigned long end_pfn);
void io_apic_init_mappings(void);

/* Address spaces and kernel page tables. */
void early_ioremap_init(void);
void *early_memremap(u64 phys_addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
void x86_configure_nx(void);
void x86_report_nx(void);
void kernel_randomize_memory(void);
void early_alloc_pgt_buf(void);
void cleanup_highmap(void);
void init_mem_mapping(void);
void initmem_init(void);
void paging_init(void);
void init_cpu_to_node(void);
void copy_from_early_mem(void *dest, u64 src, unsigned long size);
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn);
unsigned long kaslr_offset(void);

/* Firmware interfaces. */
bool efi_enabled(int feature);
/* Whether the firmware must reset the machine, whether a capsule waits for
 * the next reset, and the firmware's reset (it returns when it fails). */
bool efi_reboot_required(void);
bool efi_capsule_pending(int *reset_type);
void efi_reboot(int reboot_mode, const char *data);
void efi_memblock_x86_reserve_range(void);
void efi_init(void);
void efi_find_mirror(void);
void efi_esrt_init(void);
void efi_reserve_boot_services(void);
void efi_apply_memmap_quirks(void);
int efi_mem_type(unsigned long phys_addr);
void parse_efi_setup(u64 phys_addr, u32 data_len);
void dmi_scan_machine(void);
void dmi_memdev_walk(void);
void dmi_set_dump_stack_arch_desc(void);
void early_gart_iommu_check(void);
void reserve_ibft_region(void);
void early_dump_pci_devices(void);
int early_pci_allowed(void);
unsigned long swiotlb_size_or_default(void);

/* Other start-up services of this architecture. */
void vsmp_init(void);
void io_delay_init(void);
void qelclock_init(void);
void map_vsyscall(void);
void early_quirks(void);
void prefill_possible_map(void);
void qel_guest_init(void);
void arch_init_ideal_nops(void);
void reserve_bios_regions(void);
void smp_prepare_boot_cpu(void);

/* Runtime services, ACPI, security, time. */
int parse_crashkernel(char *cmdline, unsigned long long system_ram,
		      unsigned long long *crash_size, unsigned long long *crash_base);
int parse_crashkernel_high(char *cmdline, unsigned long long system_ram,
			   unsigned long long *crash_size, unsigned long long *crash_base);
int parse_crashkernel_low(char *cmdline, unsigned long long system_ram,
			  unsigned long long *crash_size, unsigned long long *crash_base);
void set_securelevel(int level);
void sfi_init(void);
unsigned long old_decode_dev(u16 val);
/* How port I/O pauses (kernel.io_delay_type): 0 port 0x80, 1 port 0xed,
 * 2 a 2 us wait, 3 none. */
extern int io_delay_type;
/* The wake-up code's options (kernel.acpi_video_flags): bit 0 s3_bios,
 * bit 1 s3_mode, bit 2 s3_beep. */
extern unsigned long acpi_realmode_flags;
KOVRA_END_DECLS

static inline void set_bit_ul(int nr, unsigned long *addr) { *addr |= 1UL << nr; }

#endif
