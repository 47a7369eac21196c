/*
 * The firmware tables that matter before the interpreter runs: the MADT
 * (processors, IO-APICs, interrupt source overrides, NMI wiring), the FADT's
 * flags and PM timer port, the HPET table and the Simple Boot Flag table,
 * with the ACPI boot options and the machines whose firmware is known bad.
 *
 * The second half turns the MADT's interrupt entries into MP-style
 * interrupt source records for the IO-APIC code, owns the GSI registration
 * functions (the PIC model until the IO-APICs are found), the SCI's
 * configuration, the ELCR, the FACS global lock and processor and IO-APIC
 * hot-plug.
 *
 * The tables are firmware input: every table handler checks the table's
 * length before reading past its header, and every subtable handler checks
 * its fixed size against the table end before it reads the entry.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/mutex.h>
#include <kovra/memblock.h>
#include <kovra/ioport.h>
#include <kovra/dmi.h>
#include <kovra/device.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/nodemask.h>
#include <kovra/bitops.h>
#include <kovra/irq.h>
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
#include <asm/io.h>
#include <asm/e820.h>
#include <asm/early_ioremap.h>
#include <asm/cpufeature.h>
#include <asm/setup_arch.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

int acpi_disabled;
int acpi_pci_disabled;
int acpi_noirq;
int acpi_force;
int acpi_strict;
int acpi_lapic;
int acpi_ioapic;
int acpi_skip_timer_override;
int acpi_use_timer_override;
int acpi_fix_pin2_polarity;
int acpi_disable_cmcff;
u16 acpi_sci_flags;
u64 acpi_lapic_addr = APIC_DEFAULT_PHYS_BASE;
u32 acpi_sci_override_gsi;
enum acpi_irq_model_id acpi_irq_model = ACPI_IRQ_MODEL_PIC;
int sbf_port = -1;
u64 hpet_address;
u8 hpet_blockid;
u32 pmtmr_ioport;
struct resource *hpet_res;

#define MAX_MADT_ENTRIES	MAX_LOCAL_APIC
#define MP_ISA_BUS		0
#define HPET_RESOURCE_NAME_SIZE	9
#define ACPI_FADT_REVISION_EXTENDED	3

/* Entry i: the GSI of ISA interrupt i, ACPI_INVALID_GSI for none. */
u32 isa_irq_to_gsi[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

/* Serialises IO-APIC registration and GSI mapping. */
static DEFINE_MUTEX(acpi_ioapic_lock);

static int acpi_register_gsi_pic(struct device *dev, u32 gsi, int trigger, int polarity);
static int (*__acpi_register_gsi)(struct device *dev, u32 gsi, int trigger, int polarity) =
	acpi_register_gsi_pic;
static void (*__acpi_unregister_gsi)(u32 gsi);

/* ------------------------------------------------------ early mappings */

char *__init __acpi_map_table(unsigned long phys, unsigned long size)
{
	if (!phys || !size)
		return nullptr;
	return (char *)early_memremap(phys, size);
}

void __init __acpi_unmap_table(char *map, unsigned long size)
{
	if (!map || !size)
		return;
	early_memunmap(map, size);
}

void arch_reserve_mem_area(u64 addr, u64 size)
{
	e820_add_region(addr, size, E820_ACPI);
	update_e820();
}

bool acpi_fadt_apic_physical(void)
{
	return acpi_gbl_FADT.header.revision >= ACPI_FADT_REVISION_EXTENDED &&
	       (acpi_gbl_FADT.flags & ACPI_FADT_APIC_PHYSICAL);
}

int acpi_mps_check(void)
{
	return 0;
}

/* ------------------------------------------------------ MADT processors */

int acpi_register_lapic(int id, u32 acpiid, u8 enabled)
{
	unsigned int ver = 0;
	int cpu;

	if (id >= MAX_LOCAL_APIC) {
		pr_info("ACPI: skipped apicid that is too big\n");
		return -EINVAL;
	}
	if (boot_cpu_physical_apicid != -1U)
		ver = boot_cpu_apic_version;

	cpu = __generic_processor_info(id, ver, enabled);
	if (cpu >= 0) {
		if (x86_cpu_to_acpiid_early_ptr)
			x86_cpu_to_acpiid_early_ptr[cpu] = acpiid;
		else
			per_cpu(x86_cpu_to_acpiid, cpu) = acpiid;
	}
	return cpu;
}

static int acpi_parse_madt(struct acpi_table_header *table)
{
	struct acpi_table_madt *madt = (struct acpi_table_madt *)table;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -EINVAL;
	if (!madt || madt->header.length < sizeof(*madt)) {
		pr_warn("ACPI: Unable to map MADT\n");
		return -ENODEV;
	}
	if (madt->address) {
		acpi_lapic_addr = madt->address;
		printk(KERN_DEBUG "ACPI: Local APIC address 0x%08x\n", madt->address);
	}
	default_acpi_madt_oem_check(madt->header.oem_id, madt->header.oem_table_id);
	return 0;
}

static int acpi_parse_x2apic(struct acpi_subtable_header *header, const unsigned long end)
{
	struct acpi_madt_local_x2apic *processor = (struct acpi_madt_local_x2apic *)header;
	int apic_id;
	u8 enabled;

	if (BAD_MADT_ENTRY(processor, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);

	apic_id = (int)processor->local_apic_id;
	enabled = processor->lapic_flags & ACPI_MADT_ENABLED;
	/* An id this APIC driver cannot address would only fail later. */
	if (enabled && !apic->apic_id_valid(apic_id)) {
		pr_warn("ACPI: x2apic entry ignored\n");
		return 0;
	}
	acpi_register_lapic(apic_id, processor->uid, enabled);
	return 0;
}

static int acpi_parse_lapic(struct acpi_subtable_header *header, const unsigned long end)
{
	struct acpi_madt_local_apic *processor = (struct acpi_madt_local_apic *)header;

	if (BAD_MADT_ENTRY(processor, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);

	/* 0xFF marks an absent processor. */
	if (processor->id == 0xff)
		return 0;
	acpi_register_lapic(processor->id, processor->processor_id,
			    processor->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int acpi_parse_sapic(struct acpi_subtable_header *header, const unsigned long end)
{
	struct acpi_madt_local_sapic *processor = (struct acpi_madt_local_sapic *)header;

	if (BAD_MADT_ENTRY(processor, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);

	acpi_register_lapic((processor->id << 8) | processor->eid, processor->processor_id,
			    processor->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int acpi_parse_lapic_addr_ovr(struct acpi_subtable_header *header, const unsigned long end)
{
	struct acpi_madt_local_apic_override *lapic_addr_ovr =
		(struct acpi_madt_local_apic_override *)header;

	if (BAD_MADT_ENTRY(lapic_addr_ovr, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	acpi_lapic_addr = lapic_addr_ovr->address;
	return 0;
}

static int acpi_parse_x2apic_nmi(struct acpi_subtable_header *header, const unsigned long end)
{
	struct acpi_madt_local_x2apic_nmi *x2apic_nmi = (struct acpi_madt_local_x2apic_nmi *)header;

	if (BAD_MADT_ENTRY(x2apic_nmi, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	if (x2apic_nmi->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

static int acpi_parse_lapic_nmi(struct acpi_subtable_header *header, const unsigned long end)
{
	struct acpi_madt_local_apic_nmi *lapic_nmi = (struct acpi_madt_local_apic_nmi *)header;

	if (BAD_MADT_ENTRY(lapic_nmi, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	if (lapic_nmi->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

/* ------------------------------------------------- MADT interrupt entries */

static int acpi_parse_ioapic(struct acpi_subtable_header *header, const unsigned long end)
{
	struct acpi_madt_io_apic *ioapic = (struct acpi_madt_io_apic *)header;
	struct ioapic_domain_cfg cfg = {
		.type = IOAPIC_DOMAIN_DYNAMIC, .ops = &mp_ioapic_irqdomain_ops, .dev = nullptr
	};

	if (BAD_MADT_ENTRY(ioapic, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);

	if (ioapic->global_irq_base < (u32)nr_legacy_irqs())
		cfg.type = IOAPIC_DOMAIN_LEGACY;
	mp_register_ioapic(ioapic->id, ioapic->address, ioapic->global_irq_base, &cfg);
	return 0;
}

void mp_override_legacy_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	struct mpc_intsrc mp_irq;
	int ioapic, pin;

	ioapic = mp_find_ioapic(gsi);
	if (ioapic < 0)
		return;
	pin = mp_find_ioapic_pin(ioapic, gsi);

	/* The timer's interrupt is edge-triggered whatever the table says. */
	if (bus_irq == 0 && trigger == 3)
		trigger = 1;

	mp_irq.type = MP_INTSRC;
	mp_irq.irqtype = mp_INT;
	mp_irq.irqflag = (u16)((trigger << 2) | polarity);
	mp_irq.srcbus = MP_ISA_BUS;
	mp_irq.srcbusirq = bus_irq;
	mp_irq.dstapic = (unsigned char)mpc_ioapic_id(ioapic);
	mp_irq.dstirq = (unsigned char)pin;
	mp_save_irq(&mp_irq);

	/* The GSI's own ISA number no longer reaches it. */
	if (gsi < (u32)nr_legacy_irqs() && gsi < ARRAY_SIZE(isa_irq_to_gsi) &&
	    isa_irq_to_gsi[gsi] == gsi)
		isa_irq_to_gsi[gsi] = ACPI_INVALID_GSI;
	/* A source beyond the ISA range has no slot: it lives on only as the
	 * saved record. */
	if (bus_irq < ARRAY_SIZE(isa_irq_to_gsi))
		isa_irq_to_gsi[bus_irq] = gsi;
}

void acpi_sci_ioapic_setup(u8 bus_irq, u16 polarity, u16 trigger, u32 gsi)
{
	/* The SCI defaults to level, active low. */
	if (trigger == 0)
		trigger = 3;
	if (polarity == 0)
		polarity = 3;

	if (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK)
		trigger = (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK) >> 2;
	if (acpi_sci_flags & ACPI_MADT_POLARITY_MASK)
		polarity = acpi_sci_flags & ACPI_MADT_POLARITY_MASK;

	mp_override_legacy_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	acpi_penalize_sci_irq(bus_irq, trigger, polarity);
	acpi_sci_override_gsi = gsi;
}

static int acpi_parse_int_src_ovr(struct acpi_subtable_header *header, const unsigned long end)
{
	struct acpi_madt_interrupt_override *intsrc = (struct acpi_madt_interrupt_override *)header;
	u16 flags;

	if (BAD_MADT_ENTRY(intsrc, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);

	/* Adjusted here, never in the firmware's table. */
	flags = intsrc->inti_flags;
	if (intsrc->source_irq == acpi_gbl_FADT.sci_interrupt) {
		acpi_sci_ioapic_setup(intsrc->source_irq, flags & ACPI_MADT_POLARITY_MASK,
				      (flags & ACPI_MADT_TRIGGER_MASK) >> 2, intsrc->global_irq);
		return 0;
	}

	if (intsrc->source_irq == 0) {
		if (acpi_skip_timer_override) {
			printk("ACPI: BIOS IRQ0 override ignored.\n");
			return 0;
		}
		if (intsrc->global_irq == 2 && acpi_fix_pin2_polarity &&
		    (flags & ACPI_MADT_POLARITY_MASK)) {
			flags &= ~ACPI_MADT_POLARITY_MASK;
			printk("ACPI: BIOS IRQ0 pin2 override: forcing polarity to high active.\n");
		}
	}

	mp_override_legacy_irq(intsrc->source_irq, flags & ACPI_MADT_POLARITY_MASK,
			       (flags & ACPI_MADT_TRIGGER_MASK) >> 2, intsrc->global_irq);
	return 0;
}

static int acpi_parse_nmi_src(struct acpi_subtable_header *header, const unsigned long end)
{
	struct acpi_madt_nmi_source *nmi_src = (struct acpi_madt_nmi_source *)header;

	if (BAD_MADT_ENTRY(nmi_src, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	return 0;
}

/* Identity routing for every ISA interrupt that no override claimed. */
static void mp_config_acpi_legacy_irqs(void)
{
	int nr = nr_legacy_irqs();

	__set_bit(MP_ISA_BUS, mp_bus_not_pci);

	for (int i = 0; i < nr; i++) {
		struct mpc_intsrc mp_irq;
		int ioapic, pin, idx;
		unsigned char dstapic;
		u32 gsi;

		if (acpi_isa_irq_to_gsi(i, &gsi))
			continue;
		ioapic = mp_find_ioapic(gsi);
		if (ioapic < 0)
			continue;
		pin = mp_find_ioapic_pin(ioapic, gsi);
		dstapic = (unsigned char)mpc_ioapic_id(ioapic);

		for (idx = 0; idx < mp_irq_entries; idx++) {
			struct mpc_intsrc *irq = mp_irqs + idx;

			if (irq->srcbus == MP_ISA_BUS && irq->srcbusirq == i)
				break;
			if (irq->dstapic == dstapic && irq->dstirq == pin)
				break;
		}
		if (idx != mp_irq_entries) {
			printk(KERN_DEBUG "ACPI: IRQ%d used by override.\n", i);
			continue;
		}

		mp_irq.type = MP_INTSRC;
		mp_irq.irqflag = 0;
		mp_irq.srcbus = MP_ISA_BUS;
		mp_irq.dstapic = dstapic;
		mp_irq.irqtype = mp_INT;
		mp_irq.srcbusirq = (unsigned char)i;
		mp_irq.dstirq = (unsigned char)pin;
		mp_save_irq(&mp_irq);
	}
}

static void acpi_set_irq_model_ioapic(void);

/* ------------------------------------------------------- GSI registration */

static int acpi_register_gsi_pic(struct device *dev, u32 gsi, int trigger, int polarity)
{
	if (trigger == ACPI_LEVEL_SENSITIVE)
		elcr_set_level_irq(gsi);
	return (int)gsi;
}

/*
 * Writing PCI routing back into the MP table ("update_mptable") needs the
 * PCI device of the registration; it comes with PCI.
 */
static int acpi_register_gsi_ioapic(struct device *dev, u32 gsi, int trigger, int polarity)
{
	struct irq_alloc_info info;
	int node = dev ? dev_to_node(dev) : NUMA_NO_NODE;
	int irq;

	ioapic_set_alloc_attr(&info, node, trigger != ACPI_EDGE_SENSITIVE,
			      polarity != ACPI_ACTIVE_HIGH);
	mutex_lock(&acpi_ioapic_lock);
	irq = mp_map_gsi_to_irq(gsi, IOAPIC_MAP_ALLOC, &info);
	mutex_unlock(&acpi_ioapic_lock);
	return irq;
}

static void acpi_unregister_gsi_ioapic(u32 gsi)
{
	int irq;

	mutex_lock(&acpi_ioapic_lock);
	irq = mp_map_gsi_to_irq(gsi, 0, nullptr);
	if (irq > 0)
		mp_unmap_irq(irq);
	mutex_unlock(&acpi_ioapic_lock);
}

static void acpi_set_irq_model_ioapic(void)
{
	acpi_irq_model = ACPI_IRQ_MODEL_IOAPIC;
	__acpi_register_gsi = acpi_register_gsi_ioapic;
	__acpi_unregister_gsi = acpi_unregister_gsi_ioapic;
}

int acpi_register_gsi(struct device *dev, u32 gsi, int trigger, int polarity)
{
	return __acpi_register_gsi(dev, gsi, trigger, polarity);
}

void acpi_unregister_gsi(u32 gsi)
{
	if (__acpi_unregister_gsi)
		__acpi_unregister_gsi(gsi);
}

int acpi_gsi_to_irq(u32 gsi, unsigned int *irqp)
{
	int trigger, polarity, irq;

	if (acpi_irq_model == ACPI_IRQ_MODEL_PIC) {
		*irqp = gsi;
		return 0;
	}
	if (acpi_get_override_irq(gsi, &trigger, &polarity) == 0) {
		trigger = trigger ? ACPI_LEVEL_SENSITIVE : ACPI_EDGE_SENSITIVE;
		polarity = polarity ? ACPI_ACTIVE_LOW : ACPI_ACTIVE_HIGH;
		irq = __acpi_register_gsi(nullptr, gsi, trigger, polarity);
		if (irq >= 0) {
			*irqp = (unsigned int)irq;
			return 0;
		}
	}
	return -1;
}

int acpi_isa_irq_to_gsi(unsigned int isa_irq, u32 *gsi)
{
	if (isa_irq < (unsigned int)nr_legacy_irqs() && isa_irq < ARRAY_SIZE(isa_irq_to_gsi) &&
	    isa_irq_to_gsi[isa_irq] != ACPI_INVALID_GSI) {
		*gsi = isa_irq_to_gsi[isa_irq];
		return 0;
	}
	return -1;
}

void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger)
{
	unsigned int mask = 1u << irq;
	unsigned int old, new_;

	old = inb(0x4d0) | (inb(0x4d1) << 8);
	new_ = acpi_noirq ? old : 0;
	switch (trigger) {
	case 1:
		new_ &= ~mask;
		break;
	case 3:
		new_ |= mask;
		break;
	}
	if (old == new_)
		return;
	printk("ACPI: setting ELCR to %04x (from %04x)\n", new_, old);
	outb((u8)new_, 0x4d0);
	outb((u8)(new_ >> 8), 0x4d1);
}

/* ------------------------------------------------------------ global lock */

int __acpi_acquire_global_lock(unsigned int *lock)
{
	unsigned int old = __atomic_load_n(lock, __ATOMIC_RELAXED), new_;

	do {
		new_ = ((old & ~3u) + 2) + ((old >> 1) & 1);
	} while (!__atomic_compare_exchange_n(lock, &old, new_, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return new_ == 2 ? -1 : 0;
}

int __acpi_release_global_lock(unsigned int *lock)
{
	unsigned int old = __atomic_load_n(lock, __ATOMIC_RELAXED), new_;

	do {
		new_ = old & ~3u;
	} while (!__atomic_compare_exchange_n(lock, &old, new_, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return old & 1;
}

/* ---------------------------------------------------------------- hot-plug */

int acpi_map_cpu(acpi_handle handle, int physid, int *pcpu)
{
	int cpu, nid;

	cpu = acpi_register_lapic(physid, U32_MAX, ACPI_MADT_ENABLED);
	if (cpu < 0) {
		pr_info("ACPI: Unable to map lapic to logical cpu number\n");
		return cpu;
	}
	acpi_processor_set_pdc(handle);
	nid = acpi_get_node(handle);
	if (nid != NUMA_NO_NODE) {
		if (physid >= 0 && physid < MAX_LOCAL_APIC)
			__apicid_to_node[physid] = (s16)nid;
		numa_set_node(cpu, nid);
	}
	*pcpu = cpu;
	return 0;
}

int acpi_unmap_cpu(int cpu)
{
	u16 apicid = per_cpu(x86_cpu_to_apicid, cpu);

	if (apicid < MAX_LOCAL_APIC)
		__apicid_to_node[apicid] = NUMA_NO_NODE;
	per_cpu(x86_cpu_to_apicid, cpu) = 0xffff;
	set_cpu_present(cpu, false);
	num_processors--;
	return 0;
}

int acpi_register_ioapic(acpi_handle handle, u64 phys_addr, u32 gsi_base)
{
	struct ioapic_domain_cfg cfg = {
		.type = IOAPIC_DOMAIN_DYNAMIC, .ops = &mp_ioapic_irqdomain_ops, .dev = nullptr
	};
	unsigned long long uid;
	int ioapic_id, ret;

	ioapic_id = acpi_get_ioapic_id(handle, gsi_base, &phys_addr);
	if (ioapic_id < 0) {
		if (ACPI_FAILURE(acpi_evaluate_integer(handle, "_UID", nullptr, &uid))) {
			acpi_handle_printk(KERN_WARNING, handle, "failed to get IOAPIC ID.\n");
			return -EINVAL;
		}
		ioapic_id = (int)uid;
	}
	mutex_lock(&acpi_ioapic_lock);
	ret = mp_register_ioapic(ioapic_id, (u32)phys_addr, gsi_base, &cfg);
	mutex_unlock(&acpi_ioapic_lock);
	return ret;
}

int acpi_unregister_ioapic(acpi_handle handle, u32 gsi_base)
{
	int ret;

	mutex_lock(&acpi_ioapic_lock);
	ret = mp_unregister_ioapic(gsi_base);
	mutex_unlock(&acpi_ioapic_lock);
	return ret;
}

int acpi_ioapic_registered(acpi_handle handle, u32 gsi_base)
{
	int ret;

	mutex_lock(&acpi_ioapic_lock);
	ret = mp_ioapic_registered(gsi_base);
	mutex_unlock(&acpi_ioapic_lock);
	return ret;
}

/* ------------------------------------------------------ HPET, FADT, SBF */

static int __init acpi_parse_sbf(struct acpi_table_header *table)
{
	struct acpi_table_boot *sb = (struct acpi_table_boot *)table;

	if (table->length < offsetof(struct acpi_table_boot, cmos_index) + 1)
		return -EINVAL;
	sbf_port = sb->cmos_index;
	return 0;
}

static int __init acpi_parse_hpet(struct acpi_table_header *table)
{
	struct acpi_table_hpet *hpet_tbl = (struct acpi_table_hpet *)table;

	if (table->length < sizeof(*hpet_tbl))
		return -EINVAL;
	if (hpet_tbl->address.space_id != ACPI_ADR_SPACE_SYSTEM_MEMORY) {
		pr_warn("ACPI: HPET timers must be located in memory.\n");
		return -1;
	}

	hpet_address = hpet_tbl->address.address;
	hpet_blockid = hpet_tbl->sequence;

	if (!hpet_address) {
		pr_warn("ACPI: HPET id: %#x base: %#lx is invalid\n", hpet_tbl->id,
			(unsigned long)hpet_address);
		return 0;
	}
	/* Some firmware puts the 32-bit address in the upper half. */
	if (hpet_address == 0xfed0000000000000UL) {
		if (!hpet_force_user) {
			pr_warn("ACPI: HPET id: %#x base: 0xfed0000000000000 is bogus\n"
				" try hpet=force on the kernel command line to fix it up to 0xfed00000.\n",
				hpet_tbl->id);
			hpet_address = 0;
			return 0;
		}
		pr_warn("ACPI: HPET id: %#x base: 0xfed0000000000000 fixed up to 0xfed00000.\n",
			hpet_tbl->id);
		hpet_address >>= 32;
	}
	pr_info("ACPI: HPET id: %#x base: %#lx\n", hpet_tbl->id, (unsigned long)hpet_address);

	hpet_res = (struct resource *)memblock_virt_alloc(sizeof(*hpet_res) + HPET_RESOURCE_NAME_SIZE, 0);
	memset(hpet_res, 0, sizeof(*hpet_res) + HPET_RESOURCE_NAME_SIZE);
	hpet_res->name = (const char *)&hpet_res[1];
	hpet_res->flags = RESF_MEM;
	snprintf((char *)&hpet_res[1], HPET_RESOURCE_NAME_SIZE, "HPET %u", hpet_tbl->sequence);
	hpet_res->start = hpet_address;
	hpet_res->end = hpet_address + (1 * 1024) - 1;
	return 0;
}

int __init hpet_insert_resource(void)
{
	if (!hpet_res)
		return 1;
	return insert_resource(&iomem_resource, hpet_res);
}
late_initcall(hpet_insert_resource);

static int __init acpi_parse_fadt(struct acpi_table_header *table)
{
	if (!(acpi_gbl_FADT.boot_flags & ACPI_FADT_LEGACY_DEVICES)) {
		pr_debug("ACPI: no legacy devices present\n");
		x86_platform.legacy.devices.pnpbios = 0;
	}
	if (acpi_gbl_FADT.boot_flags & ACPI_FADT_NO_CMOS_RTC) {
		pr_debug("ACPI: not registering RTC platform device\n");
		x86_platform.legacy.rtc = 0;
	}

	if (acpi_gbl_FADT.header.revision >= ACPI_FADT_REVISION_EXTENDED) {
		if (acpi_gbl_FADT.xpm_timer_block.space_id != ACPI_ADR_SPACE_SYSTEM_IO)
			return 0;
		pmtmr_ioport = (u32)acpi_gbl_FADT.xpm_timer_block.address;
		if (!pmtmr_ioport)
			pmtmr_ioport = acpi_gbl_FADT.pm_timer_block;
	} else {
		pmtmr_ioport = acpi_gbl_FADT.pm_timer_block;
	}
	if (pmtmr_ioport)
		pr_info("ACPI: PM-Timer IO Port: %#x\n", pmtmr_ioport);
	return 0;
}

/* ------------------------------------------------------------ MADT passes */

static int __init early_acpi_parse_madt_lapic_addr_ovr(void)
{
	int count;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE, acpi_parse_lapic_addr_ovr, 0);
	if (count < 0) {
		pr_err("ACPI: Error parsing LAPIC address override entry\n");
		return count;
	}
	register_lapic_address(acpi_lapic_addr);
	return count;
}

static int __init acpi_parse_madt_lapic_entries(void)
{
	int count, x2count = 0;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_SAPIC, acpi_parse_sapic, MAX_MADT_ENTRIES);
	if (!count) {
		struct acpi_subtable_proc madt_proc[2] = {
			{ .id = ACPI_MADT_TYPE_LOCAL_APIC, .handler = acpi_parse_lapic, .count = 0 },
			{ .id = ACPI_MADT_TYPE_LOCAL_X2APIC, .handler = acpi_parse_x2apic, .count = 0 },
		};
		int ret = acpi_table_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt),
							 madt_proc, ARRAY_SIZE(madt_proc),
							 MAX_MADT_ENTRIES);
		if (ret < 0) {
			pr_err("ACPI: Error parsing LAPIC/X2APIC entries\n");
			return ret;
		}
		count = madt_proc[0].count;
		x2count = madt_proc[1].count;
	}
	if (!count && !x2count) {
		pr_err("ACPI: No LAPIC entries present\n");
		return -ENODEV;
	} else if (count < 0 || x2count < 0) {
		pr_err("ACPI: Error parsing LAPIC entry\n");
		return count < 0 ? count : x2count;
	}

	x2count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_X2APIC_NMI, acpi_parse_x2apic_nmi, 0);
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_NMI, acpi_parse_lapic_nmi, 0);
	if (x2count < 0 || count < 0) {
		pr_err("ACPI: Error parsing LAPIC NMI entry\n");
		return x2count < 0 ? x2count : count;
	}
	return 0;
}

static int __init acpi_parse_madt_ioapic_entries(void)
{
	int count;

	if (acpi_disabled || acpi_noirq)
		return -ENODEV;
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;
	if (skip_ioapic_setup) {
		pr_info("ACPI: Skipping IOAPIC probe due to 'noapic' option.\n");
		return -ENODEV;
	}

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, acpi_parse_ioapic, MAX_IO_APICS);
	if (!count) {
		pr_err("ACPI: No IOAPIC entries present\n");
		return -ENODEV;
	} else if (count < 0) {
		pr_err("ACPI: Error parsing IOAPIC entry\n");
		return count;
	}

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, acpi_parse_int_src_ovr,
				      (unsigned int)nr_irqs);
	if (count < 0) {
		pr_err("ACPI: Error parsing interrupt source overrides entry\n");
		return count;
	}

	/* No override named the SCI: it gets its defaults at its own GSI. */
	if (acpi_sci_override_gsi == 0)
		acpi_sci_ioapic_setup((u8)acpi_gbl_FADT.sci_interrupt, 0, 0,
				      acpi_gbl_FADT.sci_interrupt);

	mp_config_acpi_legacy_irqs();

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_NMI_SOURCE, acpi_parse_nmi_src,
				      (unsigned int)nr_irqs);
	if (count < 0) {
		pr_err("ACPI: Error parsing NMI SRC entry\n");
		return count;
	}
	return 0;
}

static void __init early_acpi_process_madt(void)
{
	int error;

	if (!acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt)) {
		error = early_acpi_parse_madt_lapic_addr_ovr();
		if (!error) {
			acpi_lapic = 1;
			smp_found_config = 1;
		}
		if (error == -EINVAL) {
			pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
			disable_acpi();
		}
	}
}

static void __init acpi_process_madt(void)
{
	int error;

	if (!acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt)) {
		error = acpi_parse_madt_lapic_entries();
		if (!error) {
			acpi_lapic = 1;

			mutex_lock(&acpi_ioapic_lock);
			error = acpi_parse_madt_ioapic_entries();
			mutex_unlock(&acpi_ioapic_lock);
			if (!error) {
				acpi_set_irq_model_ioapic();
				acpi_ioapic = 1;
				smp_found_config = 1;
			}
		}
		if (error == -EINVAL) {
			pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
			disable_acpi();
		}
	} else if (smp_found_config) {
		pr_warn("ACPI: No APIC-table, disabling MPS\n");
		smp_found_config = 0;
	}

	if (acpi_lapic && acpi_ioapic)
		pr_info("Using ACPI (MADT) for SMP configuration information\n");
	else if (acpi_lapic)
		pr_info("Using ACPI for processor (LAPIC) configuration information\n");
}

/* ------------------------------------------------- machines with bad tables */

static int __init disable_acpi_irq(const struct dmi_system_id *d)
{
	if (!acpi_force) {
		pr_notice("%s detected: force use of acpi=noirq\n", d->ident);
		acpi_noirq = 1;
	}
	return 0;
}

static int __init disable_acpi_pci(const struct dmi_system_id *d)
{
	if (!acpi_force) {
		pr_notice("%s detected: force use of pci=noacpi\n", d->ident);
		acpi_pci_disabled = 1;
		acpi_noirq = 1;
	}
	return 0;
}

static int __init dmi_disable_acpi(const struct dmi_system_id *d)
{
	if (!acpi_force) {
		pr_notice("%s detected: acpi off\n", d->ident);
		disable_acpi();
	} else {
		pr_notice("Warning: DMI blacklist says broken, but acpi forced\n");
	}
	return 0;
}

static int __init dmi_ignore_irq0_timer_override(const struct dmi_system_id *d)
{
	if (!acpi_skip_timer_override) {
		pr_notice("%s detected: Ignoring BIOS IRQ0 override\n", d->ident);
		acpi_skip_timer_override = 1;
	}
	return 0;
}

static const struct dmi_system_id acpi_dmi_table[] __initconst = {
	{ .callback = dmi_disable_acpi, .ident = "IBM Thinkpad",
	  .matches = { DMI_MATCH(DMI_BOARD_VENDOR, "IBM"), DMI_MATCH(DMI_BOARD_NAME, "2629H1G") } },
	{ .callback = disable_acpi_irq, .ident = "ASUS A7V",
	  .matches = { DMI_MATCH(DMI_BOARD_VENDOR, "ASUSTeK Computer INC"),
		       DMI_MATCH(DMI_BOARD_NAME, "<A7V>"),
		       DMI_MATCH(DMI_BIOS_VERSION, "ASUS A7V ACPI BIOS Revision 1007") } },
	{ .callback = disable_acpi_irq, .ident = "IBM Thinkpad 600 Series 2645",
	  .matches = { DMI_MATCH(DMI_BOARD_VENDOR, "IBM"), DMI_MATCH(DMI_BOARD_NAME, "2645") } },
	{ .callback = disable_acpi_irq, .ident = "IBM Thinkpad 600 Series 2646",
	  .matches = { DMI_MATCH(DMI_BOARD_VENDOR, "IBM"), DMI_MATCH(DMI_BOARD_NAME, "2646") } },
	{ .callback = disable_acpi_pci, .ident = "ASUS PR-DLS",
	  .matches = { DMI_MATCH(DMI_BOARD_VENDOR, "ASUSTeK Computer INC."),
		       DMI_MATCH(DMI_BOARD_NAME, "PR-DLS"),
		       DMI_MATCH(DMI_BIOS_VERSION, "ASUS PR-DLS ACPI BIOS Revision 1010"),
		       DMI_MATCH(DMI_BIOS_DATE, "03/21/2003") } },
	{ .callback = disable_acpi_pci, .ident = "Acer TravelMate 36x Laptop",
	  .matches = { DMI_MATCH(DMI_SYS_VENDOR, "Acer"),
		       DMI_MATCH(DMI_PRODUCT_NAME, "TravelMate 360") } },
	{}
};

static const struct dmi_system_id acpi_dmi_table_late[] __initconst = {
	{ .callback = dmi_ignore_irq0_timer_override, .ident = "HP nx6115 laptop",
	  .matches = { DMI_MATCH(DMI_SYS_VENDOR, "Hewlett-Packard"),
		       DMI_MATCH(DMI_PRODUCT_NAME, "HP Compaq nx6115") } },
	{ .callback = dmi_ignore_irq0_timer_override, .ident = "HP NX6125 laptop",
	  .matches = { DMI_MATCH(DMI_SYS_VENDOR, "Hewlett-Packard"),
		       DMI_MATCH(DMI_PRODUCT_NAME, "HP Compaq nx6125") } },
	{ .callback = dmi_ignore_irq0_timer_override, .ident = "HP NX6325 laptop",
	  .matches = { DMI_MATCH(DMI_SYS_VENDOR, "Hewlett-Packard"),
		       DMI_MATCH(DMI_PRODUCT_NAME, "HP Compaq nx6325") } },
	{ .callback = dmi_ignore_irq0_timer_override, .ident = "HP 6715b laptop",
	  .matches = { DMI_MATCH(DMI_SYS_VENDOR, "Hewlett-Packard"),
		       DMI_MATCH(DMI_PRODUCT_NAME, "HP Compaq 6715b") } },
	{ .callback = dmi_ignore_irq0_timer_override, .ident = "FUJITSU SIEMENS",
	  .matches = { DMI_MATCH(DMI_SYS_VENDOR, "FUJITSU SIEMENS"),
		       DMI_MATCH(DMI_PRODUCT_NAME, "AMILO PRO V2030") } },
	{}
};

/* ------------------------------------------------------------- start-up */

void __init acpi_boot_table_init(void)
{
	dmi_check_system(acpi_dmi_table);

	if (acpi_disabled)
		return;
	if (acpi_table_init()) {
		disable_acpi();
		return;
	}

	acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf);

	if (acpi_blacklisted()) {
		if (acpi_force) {
			pr_warn("ACPI: acpi=force override\n");
		} else {
			pr_warn("ACPI: Disabling ACPI support\n");
			disable_acpi();
		}
	}
}

int __init early_acpi_boot_init(void)
{
	if (acpi_disabled)
		return 1;

	early_acpi_process_madt();

	if (acpi_gbl_reduced_hardware) {
		x86_init.timers.timer_init = x86_init_noop;
		x86_init.irqs.pre_vector_init = x86_init_noop;
		legacy_pic = &null_legacy_pic;
	}
	return 0;
}

int __init acpi_boot_init(void)
{
	dmi_check_system(acpi_dmi_table_late);

	if (acpi_disabled)
		return 1;

	acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf);
	acpi_table_parse(ACPI_SIG_FADT, acpi_parse_fadt);
	acpi_process_madt();
	acpi_table_parse(ACPI_SIG_HPET, acpi_parse_hpet);

	if (!acpi_noirq)
		x86_init.pci.init = pci_acpi_init;
	return 0;
}

/* ----------------------------------------------------------- boot options */

static int __init parse_acpi(char *arg)
{
	if (!arg)
		return -EINVAL;

	if (strcmp(arg, "off") == 0) {
		disable_acpi();
	} else if (strcmp(arg, "force") == 0) {
		acpi_force = 1;
		acpi_disabled = 0;
	} else if (strcmp(arg, "strict") == 0) {
		acpi_strict = 1;
	} else if (strcmp(arg, "rsdt") == 0) {
		acpi_gbl_do_not_use_xsdt = 1;
	} else if (strcmp(arg, "noirq") == 0) {
		acpi_noirq = 1;
	} else if (strcmp(arg, "copy_dsdt") == 0) {
		acpi_gbl_copy_dsdt_locally = 1;
	} else if (strcmp(arg, "nocmcff") == 0) {
		acpi_disable_cmcff = 1;
	} else {
		return -EINVAL;
	}
	return 0;
}
early_param("acpi", parse_acpi);

static int __init parse_pci(char *arg)
{
	if (arg && strcmp(arg, "noacpi") == 0) {
		acpi_pci_disabled = 1;
		acpi_noirq = 1;
	}
	return 0;
}
early_param("pci", parse_pci);

static int __init parse_acpi_skip_timer_override(char *arg)
{
	acpi_skip_timer_override = 1;
	return 0;
}
early_param("acpi_skip_timer_override", parse_acpi_skip_timer_override);

static int __init parse_acpi_use_timer_override(char *arg)
{
	acpi_use_timer_override = 1;
	return 0;
}
early_param("acpi_use_timer_override", parse_acpi_use_timer_override);

static int __init setup_acpi_sci(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "edge"))
		acpi_sci_flags = (u16)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (1 << 2));
	else if (!strcmp(s, "level"))
		acpi_sci_flags = (u16)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (3 << 2));
	else if (!strcmp(s, "high"))
		acpi_sci_flags = (u16)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 1);
	else if (!strcmp(s, "low"))
		acpi_sci_flags = (u16)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 3);
	else
		return -EINVAL;
	return 0;
}
early_param("acpi_sci", setup_acpi_sci);

KOVRA_END_DECLS
