/* Start-up steps of this architecture that are not built yet: the real-mode
 * trampoline, ACPI and MP tables, paravirtual clocks, the vsyscall page,
 * chipset quirks, CPU maps, code patching, BIOS regions, per-CPU areas,
 * time sources and delay calibration.  Each finds nothing to do. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <asm/setup_arch.h>

KOVRA_BEGIN_DECLS

void reserve_real_mode(void) {}
void vsmp_init(void) {}
int acpi_mps_check(void) { return 0; }
void acpi_boot_table_init(void) {}
int early_acpi_boot_init(void) { return 0; }
int acpi_boot_init(void) { return 0; }
void qelclock_init(void) {}
void map_vsyscall(void) {}
void early_quirks(void) {}
void prefill_possible_map(void) {}
void qel_guest_init(void) {}
void early_reserve_e820_mpc_new(void) {}
void reserve_bios_regions(void) {}
void smp_prepare_boot_cpu(void) {}
void setup_per_cpu_areas(void) {}
void time_init(void) {}
void calibrate_delay(void) {}

KOVRA_END_DECLS
