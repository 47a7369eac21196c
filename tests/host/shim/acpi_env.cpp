/* Host stand-ins for the firmware-table tests (see acpi_env.h): fake
 * physical memory behind early mappings and the direct map, the boot
 * allocator and firmware map as far as the table code uses them, and an
 * IO-APIC registry with one or more IO-APICs of 24 pins that keeps the
 * interrupt source records, as the real registry does. */
#include "acpi_env.h"
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/mutex.h>
#include <kovra/ioport.h>
#include <kovra/dmi.h>
#include <kovra/irq.h>
#include <kovra/irqdomain.h>
#include <kovra/security.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/memblock.h>
#include <kovra/acpi.h>
#include <acpi/acpiosxf.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <asm/i8259.h>
#include <asm/hpet.h>
#include <asm/mpspec.h>
#include <asm/numa.h>
#include <asm/e820.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/early_ioremap.h>
#include <asm/pci_x86.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>
#include <stdlib.h>
#include <map>

namespace kovra {

alignas(4096) static unsigned char phys_mem[HOST_PHYS_SIZE];
unsigned char *host_phys = phys_mem;
int host_maps_held;
std::vector<host_cpu> host_cpus;
std::vector<host_ioapic> host_ioapics;
std::vector<unsigned long> host_lapic_addresses;
std::vector<std::pair<int, int>> host_sci_penalties;
std::vector<host_cpio_file> host_cpio_files;
int host_cpio_calls;
std::vector<host_gsi_map> host_gsi_maps;
std::vector<unsigned int> host_elcr_level;

unsigned long page_offset_base = (unsigned long)phys_mem;
unsigned long phys_base;
unsigned long max_pfn_mapped = HOST_PHYS_SIZE >> 12;
unsigned long initrd_start, initrd_end;
struct cpuinfo_x86 boot_cpu_data;
struct x86_init_ops x86_init;
struct x86_platform_ops x86_platform;
struct resource iomem_resource = { .start = 0, .end = ~0ull, .name = "PCI mem", .flags = RESF_MEM };
struct cpumask __cpu_present_mask;

/* Processor registration. */
unsigned long mp_lapic_addr;
unsigned int boot_cpu_physical_apicid = -1U;
u8 boot_cpu_apic_version;
unsigned int num_processors;
unsigned int disabled_cpus;
unsigned int apic_verbosity;
static u32 acpiid_early[NR_CPUS];
u32 *x86_cpu_to_acpiid_early_ptr = acpiid_early;
DEFINE_PER_CPU(u32, x86_cpu_to_acpiid);
DEFINE_PER_CPU(u16, x86_cpu_to_apicid);
s16 __apicid_to_node[MAX_LOCAL_APIC];

void register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;
	host_lapic_addresses.push_back(address);
}

int __generic_processor_info(int apicid, int version, bool enabled)
{
	host_cpus.push_back({ apicid, version, enabled });
	if (!enabled) {
		disabled_cpus++;
		return -EINVAL;
	}
	return (int)num_processors++;
}

int generic_processor_info(int apicid, int version)
{
	return __generic_processor_info(apicid, version, true);
}

int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id) { return 0; }
static int host_apic_id_valid(int apicid) { return apicid < 0xff; }
static struct apic host_apic_driver;
struct apic *apic = &host_apic_driver;
void numa_set_node(int cpu, int node) {}

/* The IO-APIC registry: 24 pins each. */
int skip_ioapic_setup;
u32 gsi_top;
struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
int mp_irq_entries;
unsigned long mp_bus_not_pci[MAX_MP_BUSSES / (8 * sizeof(unsigned long))];
int nr_irqs = 256;
const struct irq_domain_ops mp_ioapic_irqdomain_ops = {};

void mp_save_irq(struct mpc_intsrc *m)
{
	for (int i = 0; i < mp_irq_entries; i++)
		if (!memcmp(&mp_irqs[i], m, sizeof(*m)))
			return;
	if (mp_irq_entries < MAX_IRQ_SOURCES)
		mp_irqs[mp_irq_entries++] = *m;
}

int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg)
{
	host_ioapics.push_back({ id, address, gsi_base, cfg->type });
	if (gsi_base + 24 > gsi_top)
		gsi_top = gsi_base + 24;
	return 0;
}
int mp_unregister_ioapic(u32 gsi_base) { return -ENODEV; }
int mp_ioapic_registered(u32 gsi_base) { return 0; }
int mp_find_ioapic(u32 gsi)
{
	for (size_t i = 0; i < host_ioapics.size(); i++)
		if (gsi >= host_ioapics[i].gsi_base && gsi < host_ioapics[i].gsi_base + 24)
			return (int)i;
	return -1;
}
int mp_find_ioapic_pin(int ioapic, u32 gsi) { return (int)(gsi - host_ioapics[ioapic].gsi_base); }
int mpc_ioapic_id(int ioapic)
{
	return ioapic < (int)host_ioapics.size() ? host_ioapics[ioapic].id : 0;
}
int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct irq_alloc_info *info)
{
	host_gsi_maps.push_back({ gsi, flags, info ? (int)info->ioapic_trigger : -1,
				 info ? (int)info->ioapic_polarity : -1 });
	return gsi < gsi_top ? (int)gsi + 100 : -ENOSPC;
}
void mp_unmap_irq(int irq) {}
void ioapic_set_alloc_attr(struct irq_alloc_info *info, int node, int level, int active_low)
{
	memset(info, 0, sizeof(*info));
	info->type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	info->ioapic_node = node;
	info->ioapic_trigger = level ? 1 : 0;
	info->ioapic_polarity = active_low ? 1 : 0;
	info->ioapic_valid = 1;
}
/* GSI 11 carries a level, active-low source; no other is known. */
int acpi_get_override_irq(u32 gsi, int *trigger, int *polarity)
{
	if (gsi != 11)
		return -1;
	*trigger = 1;
	*polarity = 1;
	return 0;
}

struct legacy_pic null_legacy_pic = { 0 };
static struct legacy_pic host_pic = { 16 };
struct legacy_pic *legacy_pic = &host_pic;
int nr_legacy_irqs(void) { return legacy_pic->nr_legacy_irqs; }
void elcr_set_level_irq(unsigned int irq) { host_elcr_level.push_back(irq); }

/* The rest of start-up. */
int hpet_force_user;
int pci_routeirq;
int acpi_blacklisted(void) { return 0; }
void acpi_penalize_sci_irq(int irq, int trigger, int polarity)
{
	host_sci_penalties.push_back({ irq, (trigger << 8) | polarity });
}
void acpi_processor_set_pdc(acpi_handle handle) {}
int acpi_get_node(acpi_handle handle) { return -1; }
int acpi_get_ioapic_id(acpi_handle handle, u32 gsi_base, u64 *phys_addr) { return -1; }
acpi_status acpi_evaluate_integer(acpi_handle handle, const char *pathname,
				  struct acpi_object_list *arguments, unsigned long long *data)
{
	return AE_NOT_FOUND;
}
void acpi_handle_printk(const char *level, acpi_handle handle, const char *fmt, ...) {}
int dmi_check_system(const struct dmi_system_id *list) { return 0; }
int pci_acpi_init(void) { return 0; }
void x86_init_noop(void) {}
void x86_init_uint_noop(unsigned int unused) {}
int get_securelevel(void) { return 0; }
int insert_resource(struct resource *parent, struct resource *new_) { return 0; }

void mutex_lock(struct mutex *lock) {}
void mutex_unlock(struct mutex *lock) {}

/*
 * A mapping is a heap copy of exactly the bytes asked for, written back at
 * unmap: AddressSanitizer then reports any read past a mapped length.
 */
static std::map<void *, std::pair<u64, unsigned long>> maps;

static void *fake_map(u64 phys, unsigned long size)
{
	if (!size || phys >= HOST_PHYS_SIZE || size > HOST_PHYS_SIZE - phys)
		return nullptr;
	void *copy = malloc(size);
	memcpy(copy, phys_mem + phys, size);
	maps[copy] = { phys, size };
	host_maps_held++;
	return copy;
}

static void fake_unmap(void *addr, unsigned long size)
{
	auto it = maps.find(addr);

	if (!addr || it == maps.end())
		return;
	memcpy(phys_mem + it->second.first, addr, it->second.second);
	free(addr);
	maps.erase(it);
	host_maps_held--;
}

void *early_memremap(resource_size_t phys_addr, unsigned long size) { return fake_map(phys_addr, size); }
void early_memunmap(void *addr, unsigned long size) { fake_unmap(addr, size); }

void e820_add_region(u64 start, u64 size, int type) {}
void update_e820(void) {}
u64 early_reserve_e820(u64 size, u64 align) { return 0x300000; }

static std::vector<std::pair<u64, u64>> reserved;
int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	reserved.push_back({ base, size });
	return 0;
}
phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				   phys_addr_t align)
{
	/* Tables go to the top MiB of the fake memory. */
	return size <= (1u << 20) ? HOST_PHYS_SIZE - (1u << 20) : 0;
}
void *memblock_virt_alloc(phys_addr_t size, phys_addr_t align) { return calloc(1, size); }

struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff)
{
	struct cpio_data r = {};
	size_t idx = (size_t)host_cpio_calls++;

	*nextoff = 0;
	if (idx >= host_cpio_files.size())
		return r;
	r.data = host_cpio_files[idx].data.data();
	r.size = host_cpio_files[idx].data.size();
	strncpy(r.name, host_cpio_files[idx].name.c_str(), sizeof(r.name) - 1);
	return r;
}

void acpi_env_reset(void)
{
	memset(phys_mem, 0, sizeof(phys_mem));
	for (auto &m : maps)
		free(m.first);
	maps.clear();
	host_maps_held = 0;
	host_cpus.clear();
	host_ioapics.clear();
	host_lapic_addresses.clear();
	host_sci_penalties.clear();
	host_cpio_files.clear();
	host_cpio_calls = 0;
	host_gsi_maps.clear();
	host_elcr_level.clear();
	host_log.clear();
	reserved.clear();
	num_processors = disabled_cpus = 0;
	smp_found_config = 0;
	pic_mode = 0;
	boot_cpu_physical_apicid = -1U;
	mp_lapic_addr = 0;
	gsi_top = 0;
	mp_irq_entries = 0;
	memset(mp_irqs, 0, sizeof(mp_irqs));
	memset(mp_bus_not_pci, 0, sizeof(mp_bus_not_pci));
	legacy_pic = &host_pic;
	skip_ioapic_setup = 0;
	hpet_force_user = 0;
	memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	host_apic_driver.apic_id_valid = host_apic_id_valid;
	boot_cpu_data.x86_capability[0] = 1u << 9;	/* an APIC */
	x86_init = {};
	x86_init.mpparse.mpc_record = x86_init_uint_noop;
	x86_init.mpparse.mpc_apic_id = default_mpc_apic_id;
	x86_init.mpparse.smp_read_mpc_oem = default_smp_read_mpc_oem;
	x86_init.mpparse.mpc_oem_bus_info = default_mpc_oem_bus_info;
	x86_init.mpparse.find_smp_config = default_find_smp_config;
	x86_init.mpparse.get_smp_config = default_get_smp_config;
	x86_platform = {};
	x86_platform.legacy.rtc = 1;
	x86_platform.legacy.devices.pnpbios = 1;
	initrd_start = initrd_end = 0;

	/* The table code's own state. */
	acpi_disabled = acpi_pci_disabled = acpi_noirq = acpi_force = acpi_strict = 0;
	acpi_lapic = acpi_ioapic = 0;
	acpi_skip_timer_override = acpi_use_timer_override = acpi_fix_pin2_polarity = 0;
	acpi_sci_flags = 0;
	acpi_lapic_addr = APIC_DEFAULT_PHYS_BASE;
	acpi_sci_override_gsi = 0;
	acpi_irq_model = ACPI_IRQ_MODEL_PIC;
	for (u32 i = 0; i < 16; i++)
		isa_irq_to_gsi[i] = i;
	sbf_port = -1;
	hpet_address = 0;
	hpet_blockid = 0;
	pmtmr_ioport = 0;
	free(hpet_res);
	hpet_res = nullptr;
	acpi_apic_instance = 0;
	acpi_verify_table_checksum = false;
	acpi_initrd_installed = 0;
	all_tables_size = 0;
	acpi_tables_addr = 0;
	acpi_gbl_do_not_use_xsdt = 0;
	acpi_gbl_use32_bit_fadt_addresses = 0;
	mpf_found = nullptr;
	enable_update_mptable = 0;
	mpc_new_phys = 0;
	mpc_new_length = 4096;
}

} // namespace kovra
