/* Defaults of the platform hook tables whose owners are not built yet:
 * MP tables, interrupt controllers, timers, PCI, MSI, the
 * CMOS clock, TSC calibration, the paravirtual banner and delays.  Each
 * finds nothing or refuses. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

int default_mpc_apic_id(struct mpc_cpu *m) { return 0; }
void default_smp_read_mpc_oem(struct mpc_table *mpc) {}
void default_mpc_oem_bus_info(struct mpc_bus *m, char *name) {}
void default_find_smp_config(void) {}
void default_get_smp_config(unsigned int early) {}
void setup_boot_APIC_clock(void) {}
void setup_secondary_APIC_clock(void) {}
void hpet_time_init(void) {}
int pci_acpi_init(void) { return -ENODEV; }
void pcibios_irq_init(void) {}
void pcibios_fixup_irqs(void) {}
unsigned long native_calibrate_cpu(void) { return 0; }
unsigned long native_calibrate_tsc(void) { return 0; }
void mach_get_cmos_time(struct timespec *ts) {}
int mach_set_rtc_mmss(const struct timespec *ts) { return -ENODEV; }
void tsc_save_sched_clock_state(void) {}
void tsc_restore_sched_clock_state(void) {}
int native_setup_msi_irqs(struct pci_dev *dev, int nvec, int type) { return -ENOSYS; }
void native_teardown_msi_irq(unsigned int irq) {}
void default_teardown_msi_irqs(struct pci_dev *dev) {}
void default_restore_msi_irqs(struct pci_dev *dev) {}
unsigned int native_io_apic_read(unsigned int apic, unsigned int reg) { return ~0u; }
void native_disable_io_apic(void) {}

/* Without a calibrated delay loop, a generous spin stands in. */
void udelay(unsigned long usecs)
{
	for (unsigned long i = 0; i < usecs * 1000; i++)
		__asm__ __volatile__("pause" ::: "memory");
}

/* No SMBIOS data yet: no quirk row matches. */
int dmi_check_system(const struct dmi_system_id *list) { return 0; }
bool dmi_match(enum dmi_field f, const char *str) { return false; }

KOVRA_END_DECLS
