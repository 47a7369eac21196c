/* Start-up steps of this architecture that are not built yet: the real-mode
 * trampoline, ACPI and MP tables, paravirtual clocks, the vsyscall page,
 * chipset quirks, CPU maps, code patching, time sources and delay
 * calibration.  Each finds nothing to do.  The CMOS memory is
 * reached through its two ports under its lock. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <asm/setup_arch.h>
#include <asm/io.h>
#include <asm/mc146818rtc.h>

KOVRA_BEGIN_DECLS

/* No ACPI "BOOT" table has been read: no boot flag. */
int sbf_port = -1;

/* The CMOS index and data ports, serialised by the lock. */
DEFINE_SPINLOCK(rtc_lock);

unsigned char rtc_cmos_read(unsigned char addr)
{
	outb(addr, RTC_PORT(0));
	return inb(RTC_PORT(1));
}

void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	outb(addr, RTC_PORT(0));
	outb(val, RTC_PORT(1));
}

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
void smp_prepare_boot_cpu(void) {}
void time_init(void) {}
void calibrate_delay(void) {}

KOVRA_END_DECLS
