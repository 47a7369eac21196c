/* Platform buses and small device classes: the parts that are not built yet.
 *
 * Common clock framework: not built yet, so no clock exists; a clock pointer
 * can only be null here.
 *
 * The strong random source: not built yet. Until it is, random bytes come
 * from RDRAND when the processor has it, else from the time-stamp counter
 * mixed with a running count through a 64-bit finaliser, so that every call
 * yields different, well-spread bytes (not unpredictable ones).
 *
 * The random devices: not built yet.  /dev/random and /dev/urandom exist
 * as numbers but cannot be opened.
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
#include <kovra/random.h>
#include <kovra/fs.h>
#include <asm/archrandom.h>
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

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

static u64 mix64(u64 z)
{
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}

static u64 random_word(void)
{
	static u64 counter;
	unsigned long v;

	if (cpu_has_rdrand() && rdrand_long(&v))
		return v;
	u64 c = __atomic_add_fetch(&counter, 0x9e3779b97f4a7c15ULL, __ATOMIC_RELAXED);
	return mix64(rdtsc() ^ c) ^ c;
}

void get_random_bytes(void *buf, int nbytes)
{
	u8 *p = (u8 *)buf;

	while (nbytes > 0) {
		u64 w = random_word();
		for (int i = 0; i < 8 && nbytes > 0; i++, nbytes--) {
			*p++ = (u8)w;
			w >>= 8;
		}
	}
}

unsigned int get_random_int(void)
{
	return (unsigned int)random_word();
}

unsigned long get_random_long(void)
{
	return (unsigned long)random_word();
}

/* The entropy pool is not built: interrupt timings are not collected. */
void add_interrupt_randomness(int irq, int irq_flags) {}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

void random_int_secret_init(void) {}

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

unsigned long randomize_page(unsigned long start, unsigned long range)
{
	if (start & ~PAGE_MASK) {
		range -= PAGE_ALIGN(start) - start;
		start = PAGE_ALIGN(start);
	}
	if (start > ULONG_MAX - range)
		range = ULONG_MAX - start;
	range >>= PAGE_SHIFT;
	if (range == 0)
		return start;
	return start + ((get_random_long() % range) << PAGE_SHIFT);
}

static int random_no_open(struct inode *inode, struct file *file)
{
	return -ENODEV;
}

const struct file_operations random_fops = { .open = random_no_open };
const struct file_operations urandom_fops = { .open = random_no_open };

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

#include <kovra/sysctl.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
KOVRA_BEGIN_DECLS

/* The pool settings of kernel/random: the sizes and thresholds keep their
 * starting values; with no pool there is no entropy to show. */
static int sysctl_poolsize = 4096;
static int random_read_wakeup_bits = 64;
static int random_write_wakeup_bits = 896;
static int random_min_urandom_seed = 60;
static int min_read_thresh = 8, max_read_thresh = 1024;
static int min_write_thresh, max_write_thresh = 4096;
static unsigned char sysctl_bootid[16];
static DEFINE_SPINLOCK(bootid_spinlock);

static int proc_do_entropy(struct ctl_table *table, int write, void __user *buffer,
			   size_t *lenp, loff_t *ppos)
{
	struct ctl_table t = *table;
	int entropy_avail = 0;

	t.data = &entropy_avail;
	t.maxlen = sizeof(entropy_avail);
	return proc_dointvec(&t, write, buffer, lenp, ppos);
}

static void generate_random_uuid(unsigned char uuid[16])
{
	get_random_bytes(uuid, 16);
	uuid[6] = (unsigned char)((uuid[6] & 0x0F) | 0x40);
	uuid[8] = (unsigned char)((uuid[8] & 0x3F) | 0x80);
}

/* boot_id (with data) is made on its first read and then kept; uuid
 * (without) is new on every read. */
static int proc_do_uuid(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos)
{
	unsigned char tmp_uuid[16], *uuid = (unsigned char *)table->data;
	char buf[37], *p = buf;
	struct ctl_table t = *table;
	int i;

	if (!uuid) {
		uuid = tmp_uuid;
		generate_random_uuid(uuid);
	} else {
		spin_lock(&bootid_spinlock);
		if (!uuid[8])
			generate_random_uuid(uuid);
		spin_unlock(&bootid_spinlock);
	}
	for (i = 0; i < 16; i++) {
		p += snprintf(p, buf + sizeof(buf) - p, "%02x", uuid[i]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	t.data = buf;
	t.maxlen = sizeof(buf);
	return proc_dostring(&t, write, buffer, lenp, ppos);
}

struct ctl_table random_table[] = {
	{ "poolsize", &sysctl_poolsize, sizeof(int), 0444, nullptr, proc_dointvec, nullptr,
	  nullptr, nullptr },
	{ "entropy_avail", nullptr, sizeof(int), 0444, nullptr, proc_do_entropy, nullptr, nullptr,
	  nullptr },
	{ "read_wakeup_threshold", &random_read_wakeup_bits, sizeof(int), 0644, nullptr,
	  proc_dointvec_minmax, nullptr, &min_read_thresh, &max_read_thresh },
	{ "write_wakeup_threshold", &random_write_wakeup_bits, sizeof(int), 0644, nullptr,
	  proc_dointvec_minmax, nullptr, &min_write_thresh, &max_write_thresh },
	{ "urandom_min_reseed_secs", &random_min_urandom_seed, sizeof(int), 0644, nullptr,
	  proc_dointvec, nullptr, nullptr, nullptr },
	{ "boot_id", &sysctl_bootid, 16, 0444, nullptr, proc_do_uuid, nullptr, nullptr, nullptr },
	{ "uuid", nullptr, 16, 0444, nullptr, proc_do_uuid, nullptr, nullptr, nullptr },
	{},
};

KOVRA_END_DECLS
