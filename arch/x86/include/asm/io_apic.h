/* The IO-APICs: the registry and the interrupt sources (the saved MP-style
 * interrupt source records, the bitmap of non-PCI buses, IO-APIC
 * registration and GSI-to-pin mapping), and their set-up at boot. */
#ifndef ASM_IO_APIC_H
#define ASM_IO_APIC_H

#include <kovra/types.h>
#include <asm/mpspec_def.h>

struct irq_alloc_info;

#define MAX_IO_APICS		128
#define MAX_IRQ_SOURCES		1024
#define MAX_MP_BUSSES		256

/* Pin mapping flags. */
#define IOAPIC_MAP_ALLOC	0x1
#define IOAPIC_MAP_CHECK	0x2

enum ioapic_domain_type {
	IOAPIC_DOMAIN_INVALID = 0,
	IOAPIC_DOMAIN_LEGACY = 1,
	IOAPIC_DOMAIN_STRICT = 2,
	IOAPIC_DOMAIN_DYNAMIC = 3,
};

struct irq_domain_ops;
struct irq_domain;
struct irq_data;
struct device_node;
struct resource;

/* One pin's redirection entry, as the IO-APIC holds it. */
struct IO_APIC_route_entry {
	u64 vector : 8;
	u64 delivery_mode : 3;	/* 0 fixed, 1 lowest priority, 2 SMI, 4 NMI, 5 INIT, 7 ExtINT */
	u64 dest_mode : 1;	/* 0 physical, 1 logical */
	u64 delivery_status : 1;
	u64 polarity : 1;	/* 0 active high, 1 active low */
	u64 irr : 1;
	u64 trigger : 1;	/* 0 edge, 1 level */
	u64 mask : 1;
	u64 __reserved_2 : 39;
	u64 dest : 8;
};
static_assert(sizeof(struct IO_APIC_route_entry) == 8);

/* The same 64 bits in the remappable format. */
struct IR_IO_APIC_route_entry {
	u64 vector : 8;
	u64 zero : 3;
	u64 index2 : 1;
	u64 delivery_status : 1;
	u64 polarity : 1;
	u64 irr : 1;
	u64 trigger : 1;
	u64 mask : 1;
	u64 reserved : 31;
	u64 format : 1;
	u64 index : 15;
};
static_assert(sizeof(struct IR_IO_APIC_route_entry) == 8);

#define IOAPIC_AUTO		-1
#define IOAPIC_EDGE		0
#define IOAPIC_LEVEL		1
#define IOAPIC_POL_HIGH		0
#define IOAPIC_POL_LOW		1

#define IOAPIC_MASKED		1
#define IOAPIC_UNMASKED		0

/* Delivery modes of a redirection entry. */
#define dest_SMI		2
#define dest_NMI		4
#define dest_INIT		5
#define dest_ExtINT		7

/* Register window offsets. */
#define IO_APIC_INDEX		0x00
#define IO_APIC_DATA		0x10
#define IO_APIC_EOI		0x40

struct ioapic_domain_cfg {
	enum ioapic_domain_type type;
	const struct irq_domain_ops *ops;
	struct device_node *dev;
};


KOVRA_BEGIN_DECLS

/* Non-zero when the IO-APICs are not to be set up ("noapic"). */
extern int skip_ioapic_setup;
/* Read by the PCI boot-interrupt quirks. */
extern int noioapicquirk;
extern int noioapicreroute;
extern int no_timer_check;
extern int disable_timer_pin_1;
extern int nr_ioapics;
extern int ioapic_initialized;
extern u32 ioapic_dynirq_base;
extern u32 gsi_top;
/* Bit n set: legacy interrupt n is routed through an IO-APIC. */
extern unsigned long io_apic_irqs;
extern struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
extern int mp_irq_entries;
extern unsigned long mp_bus_not_pci[MAX_MP_BUSSES / (8 * sizeof(unsigned long))];
/* The operations of every IO-APIC's interrupt domain. */
extern const struct irq_domain_ops mp_ioapic_irqdomain_ops;

void mp_save_irq(struct mpc_intsrc *m);
int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg);
int mp_unregister_ioapic(u32 gsi_base);
int mp_ioapic_registered(u32 gsi_base);
int mp_find_ioapic(u32 gsi);
int mp_find_ioapic_pin(int ioapic, u32 gsi);
int mpc_ioapic_id(int ioapic);
unsigned int mpc_ioapic_addr(int ioapic);
int mpc_ioapic_ver(int ioapic);
/* Number of redirection entries of a registered IO-APIC (0: slot free). */
int mp_ioapic_pin_count(int ioapic);
struct irq_domain *mp_ioapic_irqdomain(int ioapic);
int mp_irqdomain_ioapic_idx(struct irq_domain *domain);
int mp_irqdomain_create(int ioapic);
int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin);
int pin_2_irq(int idx, int ioapic, int pin, unsigned int flags);
/* Nothing routes a legacy interrupt any more when no legacy PIC exists. */
unsigned int arch_dynirq_lower_bound(unsigned int from);
void io_apic_init_mappings(void);
int ioapic_insert_resources(void);
unsigned int native_io_apic_read(unsigned int apic, unsigned int reg);
void native_disable_io_apic(void);

/* Redirection entries. */
struct IO_APIC_route_entry ioapic_read_entry(int apic, int pin);
void ioapic_write_entry(int apic, int pin, struct IO_APIC_route_entry e);
void ioapic_mask_entry(int apic, int pin);
void eoi_ioapic_pin(int vector, void *chip_data);
void clear_IO_APIC(void);
void setup_ioapic_dest(void);
void disable_IO_APIC(void);
void ioapic_zap_locks(void);
void print_IO_APICs(void);
void ioapic_resume(void);
/* The first ISA source entry of an interrupt of this type: its pin and
 * its IO-APIC index, or -1. */
int find_isa_irq_pin(int irq, int type);
int find_isa_irq_apic(int irq, int type);
int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct irq_alloc_info *info);
void mp_unmap_irq(int irq);
void ioapic_set_alloc_attr(struct irq_alloc_info *info, int node, int level, int active_low);
int acpi_get_override_irq(u32 gsi, int *trigger, int *polarity);

void disable_ioapic_support(void);
void enable_IO_APIC(void);
void setup_IO_APIC(void);
/* Saves every IO-APIC entry: 0, or a negative error. */
int save_ioapic_entries(void);
void mask_ioapic_entries(void);
int restore_ioapic_entries(void);

KOVRA_END_DECLS

#endif
