/* Firmware description tables as the firmware lays them out: the root
 * pointer, the common table header, the FADT, the MADT with its subtables,
 * the HPET and the Simple Boot Flag tables.  All little-endian and packed;
 * every layout is checked below against the published offsets. */
#ifndef ACPI_ACTBL_H
#define ACPI_ACTBL_H

#include <kovra/types.h>
#include <stddef.h>

#define ACPI_NAME_SIZE		4
#define ACPI_OEM_ID_SIZE	6
#define ACPI_OEM_TABLE_ID_SIZE	8

#define ACPI_SIG_RSDP	"RSD PTR "
#define ACPI_SIG_RSDT	"RSDT"
#define ACPI_SIG_XSDT	"XSDT"
#define ACPI_SIG_FADT	"FACP"
#define ACPI_SIG_DSDT	"DSDT"
#define ACPI_SIG_FACS	"FACS"
#define ACPI_SIG_MADT	"APIC"
#define ACPI_SIG_HPET	"HPET"
#define ACPI_SIG_BOOT	"BOOT"
#define ACPI_SIG_MCFG	"MCFG"

struct acpi_table_header {
	char signature[ACPI_NAME_SIZE];
	u32 length;
	u8 revision;
	u8 checksum;
	char oem_id[ACPI_OEM_ID_SIZE];
	char oem_table_id[ACPI_OEM_TABLE_ID_SIZE];
	u32 oem_revision;
	char asl_compiler_id[ACPI_NAME_SIZE];
	u32 asl_compiler_revision;
} __attribute__((packed));
static_assert(sizeof(struct acpi_table_header) == 36);
static_assert(offsetof(struct acpi_table_header, oem_revision) == 24);

/* Root pointer: revision 0 ends after the RSDT address (20 bytes, one
 * checksum); revision 2 and later add the XSDT and a checksum over all. */
struct acpi_table_rsdp {
	char signature[8];
	u8 checksum;
	char oem_id[ACPI_OEM_ID_SIZE];
	u8 revision;
	u32 rsdt_physical_address;
	u32 length;
	u64 xsdt_physical_address;
	u8 extended_checksum;
	u8 reserved[3];
} __attribute__((packed));
static_assert(sizeof(struct acpi_table_rsdp) == 36);
static_assert(offsetof(struct acpi_table_rsdp, xsdt_physical_address) == 24);
#define ACPI_RSDP_CHECKSUM_LENGTH	20
#define ACPI_RSDP_XCHECKSUM_LENGTH	36

/* Address spaces of a generic address. */
#define ACPI_ADR_SPACE_SYSTEM_MEMORY	0
#define ACPI_ADR_SPACE_SYSTEM_IO	1

struct acpi_generic_address {
	u8 space_id;
	u8 bit_width;
	u8 bit_offset;
	u8 access_width;
	u64 address;
} __attribute__((packed));
static_assert(sizeof(struct acpi_generic_address) == 12);

struct acpi_table_fadt {
	struct acpi_table_header header;
	u32 facs;
	u32 dsdt;
	u8 model;
	u8 preferred_profile;
	u16 sci_interrupt;
	u32 smi_command;
	u8 acpi_enable;
	u8 acpi_disable;
	u8 s4_bios_request;
	u8 pstate_control;
	u32 pm1a_event_block;
	u32 pm1b_event_block;
	u32 pm1a_control_block;
	u32 pm1b_control_block;
	u32 pm2_control_block;
	u32 pm_timer_block;
	u32 gpe0_block;
	u32 gpe1_block;
	u8 pm1_event_length;
	u8 pm1_control_length;
	u8 pm2_control_length;
	u8 pm_timer_length;
	u8 gpe0_block_length;
	u8 gpe1_block_length;
	u8 gpe1_base;
	u8 cst_control;
	u16 c2_latency;
	u16 c3_latency;
	u16 flush_size;
	u16 flush_stride;
	u8 duty_offset;
	u8 duty_width;
	u8 day_alarm;
	u8 month_alarm;
	u8 century;
	u16 boot_flags;
	u8 reserved;
	u32 flags;
	struct acpi_generic_address reset_register;
	u8 reset_value;
	u16 arm_boot_flags;
	u8 minor_revision;
	u64 Xfacs;
	u64 Xdsdt;
	struct acpi_generic_address xpm1a_event_block;
	struct acpi_generic_address xpm1b_event_block;
	struct acpi_generic_address xpm1a_control_block;
	struct acpi_generic_address xpm1b_control_block;
	struct acpi_generic_address xpm2_control_block;
	struct acpi_generic_address xpm_timer_block;
	struct acpi_generic_address xgpe0_block;
	struct acpi_generic_address xgpe1_block;
	struct acpi_generic_address sleep_control;
	struct acpi_generic_address sleep_status;
	u64 hypervisor_id;
} __attribute__((packed));
static_assert(offsetof(struct acpi_table_fadt, sci_interrupt) == 46);
static_assert(offsetof(struct acpi_table_fadt, pm_timer_block) == 76);
static_assert(offsetof(struct acpi_table_fadt, boot_flags) == 109);
static_assert(offsetof(struct acpi_table_fadt, flags) == 112);
static_assert(offsetof(struct acpi_table_fadt, Xdsdt) == 140);
static_assert(offsetof(struct acpi_table_fadt, xpm_timer_block) == 208);
static_assert(sizeof(struct acpi_table_fadt) == 276);

/* FADT boot-architecture flags and feature flags. */
#define ACPI_FADT_LEGACY_DEVICES	(1u << 0)
#define ACPI_FADT_NO_CMOS_RTC		(1u << 5)
#define ACPI_FADT_RESET_REGISTER	(1u << 10)
#define ACPI_FADT_APIC_PHYSICAL		(1u << 19)
#define ACPI_FADT_HW_REDUCED		(1u << 20)

struct acpi_table_madt {
	struct acpi_table_header header;
	u32 address;
	u32 flags;
} __attribute__((packed));
static_assert(sizeof(struct acpi_table_madt) == 44);

struct acpi_subtable_header {
	u8 type;
	u8 length;
} __attribute__((packed));

enum acpi_madt_type {
	ACPI_MADT_TYPE_LOCAL_APIC = 0,
	ACPI_MADT_TYPE_IO_APIC = 1,
	ACPI_MADT_TYPE_INTERRUPT_OVERRIDE = 2,
	ACPI_MADT_TYPE_NMI_SOURCE = 3,
	ACPI_MADT_TYPE_LOCAL_APIC_NMI = 4,
	ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE = 5,
	ACPI_MADT_TYPE_IO_SAPIC = 6,
	ACPI_MADT_TYPE_LOCAL_SAPIC = 7,
	ACPI_MADT_TYPE_INTERRUPT_SOURCE = 8,
	ACPI_MADT_TYPE_LOCAL_X2APIC = 9,
	ACPI_MADT_TYPE_LOCAL_X2APIC_NMI = 10,
	ACPI_MADT_TYPE_GENERIC_INTERRUPT = 11,
	ACPI_MADT_TYPE_GENERIC_DISTRIBUTOR = 12,
	ACPI_MADT_TYPE_RESERVED = 13,
};

#define ACPI_MADT_ENABLED		1
#define ACPI_MADT_POLARITY_MASK		3
#define ACPI_MADT_TRIGGER_MASK		(3 << 2)

struct acpi_madt_local_apic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u32 lapic_flags;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_apic) == 8);

struct acpi_madt_io_apic {
	struct acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 address;
	u32 global_irq_base;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_io_apic) == 12);

struct acpi_madt_interrupt_override {
	struct acpi_subtable_header header;
	u8 bus;
	u8 source_irq;
	u32 global_irq;
	u16 inti_flags;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_interrupt_override) == 10);

struct acpi_madt_nmi_source {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 global_irq;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_nmi_source) == 8);

struct acpi_madt_local_apic_nmi {
	struct acpi_subtable_header header;
	u8 processor_id;
	u16 inti_flags;
	u8 lint;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_apic_nmi) == 6);

struct acpi_madt_local_apic_override {
	struct acpi_subtable_header header;
	u16 reserved;
	u64 address;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_apic_override) == 12);

struct acpi_madt_io_sapic {
	struct acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 global_irq_base;
	u64 address;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_io_sapic) == 16);

/* The UID string that may follow is not part of the fixed size. */
struct acpi_madt_local_sapic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u8 eid;
	u8 reserved[3];
	u32 lapic_flags;
	u32 uid;
	char uid_string[1];
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_sapic) == 17);

struct acpi_madt_interrupt_source {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u8 type;
	u8 id;
	u8 eid;
	u8 io_sapic_vector;
	u32 global_irq;
	u32 flags;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_interrupt_source) == 16);

struct acpi_madt_local_x2apic {
	struct acpi_subtable_header header;
	u16 reserved;
	u32 local_apic_id;
	u32 lapic_flags;
	u32 uid;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_x2apic) == 16);

struct acpi_madt_local_x2apic_nmi {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 uid;
	u8 lint;
	u8 reserved[3];
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_x2apic_nmi) == 12);

struct acpi_madt_generic_interrupt {
	struct acpi_subtable_header header;
	u16 reserved;
	u32 cpu_interface_number;
	u32 uid;
	u32 flags;
	u32 parking_version;
	u32 performance_interrupt;
	u64 parked_address;
	u64 base_address;
	u64 gicv_base_address;
	u64 gich_base_address;
	u32 vgic_interrupt;
	u64 gicr_base_address;
	u64 arm_mpidr;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_generic_interrupt) == 76);

struct acpi_madt_generic_distributor {
	struct acpi_subtable_header header;
	u16 reserved;
	u32 gic_id;
	u64 base_address;
	u32 global_irq_base;
	u32 reserved2;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_generic_distributor) == 24);

struct acpi_table_hpet {
	struct acpi_table_header header;
	u32 id;
	struct acpi_generic_address address;
	u8 sequence;
	u16 minimum_tick;
	u8 flags;
} __attribute__((packed));
static_assert(sizeof(struct acpi_table_hpet) == 56);

/* Simple Boot Flag table: the CMOS index of the boot flag. */
struct acpi_table_boot {
	struct acpi_table_header header;
	u8 cmos_index;
	u8 reserved[3];
} __attribute__((packed));
static_assert(sizeof(struct acpi_table_boot) == 40);

/* The firmware's shared control structure; the global lock word is at
 * offset 16. */
struct acpi_table_facs {
	char signature[4];
	u32 length;
	u32 hardware_signature;
	u32 firmware_waking_vector;
	u32 global_lock;
	u32 flags;
} __attribute__((packed));

#endif
