/* This architecture's side of the firmware tables: the ACPI switches and
 * boot options, the start-up passes over the MADT, FADT and HPET tables,
 * the early table mapping, and interrupt routing from the MADT (the GSI
 * registration functions, the SCI's configuration, the ELCR), the global
 * lock and processor and IO-APIC hot-plug. */
#ifndef ASM_ACPI_H
#define ASM_ACPI_H

#include <kovra/types.h>
#include <acpi/acpixf.h>

struct device;
struct resource;

enum acpi_irq_model_id {
	ACPI_IRQ_MODEL_PIC = 0,
	ACPI_IRQ_MODEL_IOAPIC = 1,
};

/* GSI registration: ACPI trigger and polarity values. */
#define ACPI_LEVEL_SENSITIVE	0
#define ACPI_EDGE_SENSITIVE	1
#define ACPI_ACTIVE_HIGH	0
#define ACPI_ACTIVE_LOW		1

/* An ISA interrupt that no GSI serves. */
#define ACPI_INVALID_GSI	0x80000000u

KOVRA_BEGIN_DECLS

extern int acpi_disabled;
extern int acpi_pci_disabled;
extern int acpi_noirq;
extern int acpi_force;
extern int acpi_strict;
extern int acpi_lapic;
extern int acpi_ioapic;
extern int acpi_skip_timer_override;
extern int acpi_use_timer_override;
extern int acpi_fix_pin2_polarity;
extern int acpi_disable_cmcff;
extern u16 acpi_sci_flags;
extern u64 acpi_lapic_addr;
extern u32 acpi_sci_override_gsi;
extern enum acpi_irq_model_id acpi_irq_model;
extern u32 isa_irq_to_gsi[16];
extern int sbf_port;
extern u64 hpet_address;
extern u8 hpet_blockid;
extern u32 pmtmr_ioport;
extern struct resource *hpet_res;

static inline void disable_acpi(void)
{
	acpi_disabled = 1;
	acpi_pci_disabled = 1;
	acpi_noirq = 1;
}

/* Start-up, in the order setup_arch calls them; the two passes return 1
 * when ACPI is disabled. */
void acpi_boot_table_init(void);
int early_acpi_boot_init(void);
int acpi_boot_init(void);
int acpi_mps_check(void);

/* Early mappings of firmware tables (null when phys or size is 0). */
char *__acpi_map_table(unsigned long phys, unsigned long size);
void __acpi_unmap_table(char *map, unsigned long size);
/* Adds a range to the firmware memory map as ACPI data. */
void arch_reserve_mem_area(u64 addr, u64 size);
/* Late in start-up: the HPET's register window joins the resource tree;
 * 1 when there is none. */
int hpet_insert_resource(void);

/* The FADT (revision 3 or later) asks for physical APIC destinations. */
bool acpi_fadt_apic_physical(void);

/* Processors from the MADT: the CPU number or a negative error. */
int acpi_register_lapic(int id, u32 acpiid, u8 enabled);

/* Interrupt routing. */
int acpi_register_gsi(struct device *dev, u32 gsi, int trigger, int polarity);
void acpi_unregister_gsi(u32 gsi);
int acpi_gsi_to_irq(u32 gsi, unsigned int *irqp);
int acpi_isa_irq_to_gsi(unsigned int isa_irq, u32 *gsi);
void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger);
void mp_override_legacy_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi);
void acpi_sci_ioapic_setup(u8 bus_irq, u16 polarity, u16 trigger, u32 gsi);

/* The FACS global lock word: -1 when acquired, 0 when the caller must wait
 * for the release event; release returns 1 when a waiter is pending. */
int __acpi_acquire_global_lock(unsigned int *lock);
int __acpi_release_global_lock(unsigned int *lock);

/* Processor and IO-APIC hot-plug. */
int acpi_map_cpu(acpi_handle handle, int physid, int *pcpu);
int acpi_unmap_cpu(int cpu);
int acpi_register_ioapic(acpi_handle handle, u64 phys_addr, u32 gsi_base);
int acpi_unregister_ioapic(acpi_handle handle, u32 gsi_base);
int acpi_ioapic_registered(acpi_handle handle, u32 gsi_base);

KOVRA_END_DECLS

#endif
