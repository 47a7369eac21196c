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
struct device_node;

struct ioapic_domain_cfg {
	enum ioapic_domain_type type;
	const struct irq_domain_ops *ops;
	struct device_node *dev;
};


KOVRA_BEGIN_DECLS

/* Non-zero when the IO-APICs are not to be set up ("noapic"). */
extern int skip_ioapic_setup;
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
