/* The ACPI PM timer as a clocksource.  Some chipsets do not latch the
 * counter, so a read may catch it mid-increment; a verified read then
 * takes the middle of three samples that are in order. */
#include <kovra/acpi_pmtmr.h>
#include <asm/acpi.h>
#include <asm/io.h>
#include <kovra/clocksource.h>
#include <kovra/delay.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

int acpi_pm_good;

static inline u32 read_pmtmr(void)
{
	return inl((u16)pmtmr_ioport) & ACPI_PM_MASK;
}

bool acpi_pm_samples_disordered(u32 a, u32 b, u32 c)
{
	return (a > b && a < c) || (b > c && a < c) || (c > a && b < a);
}

u32 acpi_pm_read_verified(void)
{
	u32 v1, v2, v3;

	do {
		v1 = read_pmtmr();
		v2 = read_pmtmr();
		v3 = read_pmtmr();
	} while (unlikely(acpi_pm_samples_disordered(v1, v2, v3)));

	return v2;
}
EXPORT_SYMBOL_GPL(acpi_pm_read_verified);

u32 acpi_pm_read_early(void)
{
	if (!pmtmr_ioport)
		return 0;
	return acpi_pm_read_verified() & ACPI_PM_MASK;
}

u64 acpi_pm_read(struct clocksource *cs)
{
	return (u64)read_pmtmr();
}

u64 acpi_pm_read_slow(struct clocksource *cs)
{
	return (u64)acpi_pm_read_verified();
}

static struct clocksource clocksource_acpi_pm = {
	.read = acpi_pm_read,
	.mask = (cycle_t)ACPI_PM_MASK,
	.mult = 0,
	.shift = 0,
	.max_idle_ns = 0,
	.maxadj = 0,
	.archdata = {},
	.max_cycles = 0,
	.name = "acpi_pm",
	.list = {},
	.rating = 200,
	.enable = nullptr,
	.disable = nullptr,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

static int __init acpi_pm_good_setup(char *__str)
{
	acpi_pm_good = 1;
	return 1;
}
__setup("acpi_pm_good", acpi_pm_good_setup);

int acpi_pm_step_ok(u64 first, u64 value)
{
	if (value == first)
		return 0;
	if (value > first || value < 0xFFF)
		return 1;
	return -1;
}

static int __init init_acpi_pm_clocksource(void)
{
	u64 value1, value2;
	unsigned int i, j = 0;

	if (!pmtmr_ioport)
		return -ENODEV;

	/* A counter that stands still or runs backwards is no clock. */
	for (j = 0; j < 10; j++) {
		udelay(100 * j);
		value1 = clocksource_acpi_pm.read(&clocksource_acpi_pm);
		for (i = 0; i < 10000; i++) {
			value2 = clocksource_acpi_pm.read(&clocksource_acpi_pm);
			int step = acpi_pm_step_ok(value1, value2);
			if (step == 0)
				continue;
			if (step > 0)
				break;
			printk(KERN_INFO "PM-Timer had inconsistent results: %#llx, %#llx - aborting.\n",
			       (unsigned long long)value1, (unsigned long long)value2);
			pmtmr_ioport = 0;
			return -EINVAL;
		}
		if (i == 10000) {
			printk(KERN_INFO "PM-Timer failed consistency check  (%#llx) - aborting.\n",
			       (unsigned long long)value1);
			pmtmr_ioport = 0;
			return -ENODEV;
		}
	}

	return clocksource_register_hz(&clocksource_acpi_pm, PMTMR_TICKS_PER_SEC);
}
/* After the PCI fix-ups that may slow the read down, before the TSC's
 * device-level registration that refines against this timer. */
fs_initcall(init_acpi_pm_clocksource);

static int __init parse_pmtmr(char *arg)
{
	unsigned int base;
	int ret;

	ret = kstrtouint(arg, 16, &base);
	if (ret)
		return ret;

	pr_info("PMTMR IOPort override: 0x%04x -> 0x%04x\n", pmtmr_ioport, base);
	pmtmr_ioport = base;
	return 1;
}
__setup("pmtmr=", parse_pmtmr);

KOVRA_END_DECLS
