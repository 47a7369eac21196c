/* The standard-PC defaults of the platform hook tables, owned by the parts
 * of the system that implement them. */
#ifndef ASM_X86_INIT_DEFAULTS_H
#define ASM_X86_INIT_DEFAULTS_H

#include <kovra/types.h>
#include <kovra/dmi.h>
#include <asm/tsc.h>

struct mpc_bus;
struct mpc_cpu;
struct mpc_table;
struct pci_dev;
struct timespec;

KOVRA_BEGIN_DECLS
void probe_roms(void);
/* A ROM image starts with the 0x55 0xAA signature. */
bool romsignature(const unsigned char *rom);
int default_mpc_apic_id(struct mpc_cpu *m);
void default_smp_read_mpc_oem(struct mpc_table *mpc);
void default_mpc_oem_bus_info(struct mpc_bus *m, char *name);
void default_find_smp_config(void);
void default_get_smp_config(unsigned int early);
void init_ISA_irqs(void);
void native_init_IRQ(void);
void default_banner(void);
void setup_boot_APIC_clock(void);
void setup_secondary_APIC_clock(void);
void hpet_time_init(void);
int pci_acpi_init(void);
void pcibios_irq_init(void);
void pcibios_fixup_irqs(void);
void mach_get_cmos_time(struct timespec *ts);
int mach_set_rtc_mmss(const struct timespec *ts);
int native_setup_msi_irqs(struct pci_dev *dev, int nvec, int type);
void native_teardown_msi_irq(unsigned int irq);
void default_teardown_msi_irqs(struct pci_dev *dev);
void default_restore_msi_irqs(struct pci_dev *dev);
unsigned int native_io_apic_read(unsigned int apic, unsigned int reg);
void native_disable_io_apic(void);
KOVRA_END_DECLS

#define DMI_IO_DELAY_BOARD(name, vendor, board) {                               \
	.callback = dmi_io_delay_0xed_port, .ident = name,                      \
	.matches = { DMI_MATCH(DMI_BOARD_VENDOR, vendor), DMI_MATCH(DMI_BOARD_NAME, board) }, \
	.driver_data = nullptr }

static inline const char *dmi_system_id_ident(const struct dmi_system_id *id) { return id->ident; }

#endif
