/* Platform buses and small device classes: the parts that are not built yet.
 *
 * Common clock framework: not built yet, so no clock exists; a clock pointer
 * can only be null here.
 *
 * The HPET character device: not built yet. An HPET block handed to it is
 * not offered to user programs.
 *
 * The RTC class library and the MC146818 driver: not built yet.  The
 * class has no device, so no alarm can be programmed. Calendar
 * conversions use the kernel's own; the chip's time is read through the
 * CMOS ports as the driver would, but cannot be set.
 *
 * Pin control: not built yet, and QEMU's machines describe no pins: no
 * device has a pin-control description, so binding selects no state. */
#include <kovra/mc146818rtc.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/time64.h>
#include <asm/processor.h>
#include <kovra/hpet.h>
#include <kovra/clk.h>
#include <kovra/rtc.h>
#include <kovra/fs.h>
#include <asm/special_insns.h>
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>

KOVRA_BEGIN_DECLS

const char *__clk_get_name(const struct clk *clk)
{
	return nullptr;
}

unsigned long clk_get_rate(struct clk *clk)
{
	return 0;
}

/* No clock framework: no device has a clock to look up, and a clock a
 * caller already holds needs no work to be prepared or gated. */
struct clk *clk_get(struct device *dev, const char *id)
{
	return (struct clk *)ERR_PTR(-ENOENT);
}

void clk_put(struct clk *clk) {}

int clk_prepare(struct clk *clk)
{
	return 0;
}

void clk_unprepare(struct clk *clk) {}

int clk_enable(struct clk *clk)
{
	return 0;
}

void clk_disable(struct clk *clk) {}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

/* The RTC class: not built yet, so there is no RTC to write. */
int rtc_set_ntp_time(struct timespec now)
{
	return -ENODEV;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int hpet_alloc(struct hpet_data *hdp) { return -ENODEV; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void rtc_time64_to_tm(time64_t time, struct rtc_time *tm)
{
	struct tm t;

	time64_to_tm(time, 0, &t);
	tm->tm_sec = t.tm_sec;
	tm->tm_min = t.tm_min;
	tm->tm_hour = t.tm_hour;
	tm->tm_mday = t.tm_mday;
	tm->tm_mon = t.tm_mon;
	tm->tm_year = (int)t.tm_year;
	tm->tm_wday = t.tm_wday;
	tm->tm_yday = t.tm_yday;
	tm->tm_isdst = 0;
}

int rtc_valid_tm(struct rtc_time *tm)
{
	static const unsigned char days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
	int year = tm->tm_year + 1900;
	int mdays;

	if (tm->tm_year < 70 || (unsigned int)tm->tm_mon >= 12 || tm->tm_mday < 1)
		return -EINVAL;
	mdays = days[tm->tm_mon] +
		(tm->tm_mon == 1 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0));
	if (tm->tm_mday > mdays || (unsigned int)tm->tm_hour >= 24 || (unsigned int)tm->tm_min >= 60 ||
	    (unsigned int)tm->tm_sec >= 60)
		return -EINVAL;
	return 0;
}

static unsigned int placeholder_bcd2bin(unsigned char v)
{
	return (v & 0x0f) + (v >> 4) * 10;
}

unsigned int mc146818_get_time(struct rtc_time *time)
{
	unsigned long flags;
	unsigned char ctrl;

	memset(time, 0, sizeof(*time));
	spin_lock_irqsave(&rtc_lock, flags);
	while (rtc_cmos_read(RTC_FREQ_SELECT) & RTC_UIP)
		cpu_relax();
	time->tm_sec = rtc_cmos_read(RTC_SECONDS);
	time->tm_min = rtc_cmos_read(RTC_MINUTES);
	time->tm_hour = rtc_cmos_read(RTC_HOURS);
	time->tm_mday = rtc_cmos_read(RTC_DAY_OF_MONTH);
	time->tm_mon = rtc_cmos_read(RTC_MONTH);
	time->tm_year = rtc_cmos_read(RTC_YEAR);
	ctrl = rtc_cmos_read(RTC_CONTROL);
	spin_unlock_irqrestore(&rtc_lock, flags);

	if (!(ctrl & RTC_DM_BINARY)) {
		time->tm_sec = (int)placeholder_bcd2bin((unsigned char)time->tm_sec);
		time->tm_min = (int)placeholder_bcd2bin((unsigned char)time->tm_min);
		time->tm_hour = (int)placeholder_bcd2bin((unsigned char)time->tm_hour);
		time->tm_mday = (int)placeholder_bcd2bin((unsigned char)time->tm_mday);
		time->tm_mon = (int)placeholder_bcd2bin((unsigned char)time->tm_mon);
		time->tm_year = (int)placeholder_bcd2bin((unsigned char)time->tm_year);
	}
	/* Years since 1900 from a two-digit year in 2000-2099; months 0-11. */
	time->tm_year += 100;
	time->tm_mon--;
	return RTC_24H;
}

int mc146818_set_time(struct rtc_time *time)
{
	return -ENODEV;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The RTC class has no devices: nothing can be read or armed. */
struct class_ *rtc_class;

struct rtc_device *to_rtc_device(struct device *dev)
{
	return nullptr;
}

int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm)
{
	return -ENODEV;
}

void rtc_timer_init(struct rtc_timer *timer, void (*f)(void *p), void *data)
{
	timerqueue_init(&timer->node);
	timer->enabled = 0;
	timer->func = f;
	timer->private_data = data;
}

int rtc_timer_start(struct rtc_device *rtc, struct rtc_timer *timer, ktime_t expires,
		    ktime_t period)
{
	return -ENODEV;
}

int rtc_timer_cancel(struct rtc_device *rtc, struct rtc_timer *timer)
{
	return 0;
}

ktime_t rtc_tm_to_ktime(struct rtc_time tm)
{
	return ktime_set(mktime64((unsigned)tm.tm_year + 1900, (unsigned)tm.tm_mon + 1,
				  (unsigned)tm.tm_mday, (unsigned)tm.tm_hour, (unsigned)tm.tm_min,
				  (unsigned)tm.tm_sec), 0);
}

struct rtc_time rtc_ktime_to_tm(ktime_t kt)
{
	struct rtc_time tm;

	rtc_time64_to_tm(kt / NSEC_PER_SEC, &tm);
	return tm;
}

KOVRA_END_DECLS

#include <kovra/pinctrl.h>

KOVRA_BEGIN_DECLS

/* Pin control: not built yet, and QEMU's machines describe no pins: no
 * device has a pin-control description. */
struct pinctrl *devm_pinctrl_get(struct device *dev)
{
	return (struct pinctrl *)ERR_PTR(-ENODEV);
}

void devm_pinctrl_put(struct pinctrl *p) {}

struct pinctrl_state *pinctrl_lookup_state(struct pinctrl *p, const char *name)
{
	return (struct pinctrl_state *)ERR_PTR(-ENODEV);
}

int pinctrl_select_state(struct pinctrl *p, struct pinctrl_state *state)
{
	return -EINVAL;
}

int pinctrl_init_done(struct device *dev)
{
	return 0;
}

KOVRA_END_DECLS
