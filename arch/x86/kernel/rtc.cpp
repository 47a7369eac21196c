/* The MC146818 CMOS clock: the wall-clock time at boot, the hardware
 * clock kept in step, and the platform device of its driver. */
#include <asm/mc146818rtc.h>
#include <asm/io.h>
#include <asm/special_insns.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>
#include <acpi/acpixf.h>
#include <kovra/bcd.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/kernel.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/irqflags.h>
#include <kovra/mc146818rtc.h>
#include <kovra/printk.h>
#include <kovra/rtc.h>
#include <kovra/spinlock.h>
#include <kovra/time64.h>
#include <kovra/timekeeping.h>

KOVRA_BEGIN_DECLS

/* Serialises the index/data port pairs of every CMOS user. */
DEFINE_SPINLOCK(rtc_lock);
EXPORT_SYMBOL(rtc_lock);

unsigned char rtc_cmos_read(unsigned char addr)
{
	outb(addr, RTC_PORT(0));
	return inb(RTC_PORT(1));
}
EXPORT_SYMBOL(rtc_cmos_read);

void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	outb(addr, RTC_PORT(0));
	outb(val, RTC_PORT(1));
}
EXPORT_SYMBOL(rtc_cmos_write);

time64_t cmos_regs_to_time64(const struct cmos_time_regs *r)
{
	unsigned int year = _bcd2bin(r->year);

	if (r->century_valid)
		year += _bcd2bin(r->century) * 100;
	else
		year += 2000;
	return mktime64(year, _bcd2bin(r->mon), _bcd2bin(r->mday), _bcd2bin(r->hour),
			_bcd2bin(r->min), _bcd2bin(r->sec));
}

void mach_get_cmos_time(struct timespec *now)
{
	struct cmos_time_regs r = {};
	unsigned char status;
	unsigned long flags;

	spin_lock_irqsave(&rtc_lock, flags);

	/* The registers are inconsistent while the chip updates them. */
	while ((rtc_cmos_read(RTC_FREQ_SELECT) & RTC_UIP))
		cpu_relax();

	r.sec = rtc_cmos_read(RTC_SECONDS);
	r.min = rtc_cmos_read(RTC_MINUTES);
	r.hour = rtc_cmos_read(RTC_HOURS);
	r.mday = rtc_cmos_read(RTC_DAY_OF_MONTH);
	r.mon = rtc_cmos_read(RTC_MONTH);
	r.year = rtc_cmos_read(RTC_YEAR);

	if (acpi_gbl_FADT.header.revision >= 3 && acpi_gbl_FADT.century) {
		r.century = rtc_cmos_read(acpi_gbl_FADT.century);
		r.century_valid = true;
	}

	status = rtc_cmos_read(RTC_CONTROL);
	WARN_ON_ONCE(status & RTC_DM_BINARY);

	spin_unlock_irqrestore(&rtc_lock, flags);

	now->tv_sec = cmos_regs_to_time64(&r);
	now->tv_nsec = 0;
}

int mach_set_rtc_mmss(const struct timespec *now)
{
	unsigned long long nowtime = (unsigned long long)now->tv_sec;
	struct rtc_time tm;
	int retval;

	rtc_time64_to_tm((time64_t)nowtime, &tm);
	if (!rtc_valid_tm(&tm)) {
		retval = mc146818_set_time(&tm);
		if (retval)
			printk(KERN_ERR "%s: RTC write failed with error %d\n", __func__, retval);
	} else {
		printk(KERN_ERR "%s: Invalid RTC value: write of %llx to RTC failed\n",
		       __func__, nowtime);
		retval = -EINVAL;
	}
	return retval;
}

void read_persistent_clock(struct timespec *ts)
{
	x86_platform.get_wallclock(ts);
}

int update_persistent_clock(struct timespec now)
{
	return x86_platform.set_wallclock(&now);
}

static const struct resource rtc_resources[] = {
	{ .start = RTC_PORT(0), .end = RTC_PORT(1), .name = nullptr, .flags = RESF_IO,
	  .desc = 0, .parent = nullptr, .sibling = nullptr, .child = nullptr },
	{ .start = RTC_IRQ, .end = RTC_IRQ, .name = nullptr, .flags = RESF_IRQ,
	  .desc = 0, .parent = nullptr, .sibling = nullptr, .child = nullptr },
};

static int __init add_rtc_cmos(void)
{
	struct platform_device *pdev;

	/* A PnP-listed clock gets its device from the PnP layer instead;
	 * none is listed while that layer does not exist. */
	if (!x86_platform.legacy.rtc)
		return -ENODEV;

	pdev = platform_device_register_simple("rtc_cmos", -1, rtc_resources,
					       ARRAY_SIZE(rtc_resources));
	if (IS_ERR(pdev))
		return PTR_ERR(pdev);
	pr_info("rtc_cmos rtc_cmos: registered platform RTC device (no PNP device found)\n");
	return 0;
}
device_initcall(add_rtc_cmos);

KOVRA_END_DECLS
