/* Clocksources: free-running counters that the timekeeper reads, kept in
 * a list by rating, checked against each other by the watchdog. */
#ifndef KOVRA_CLOCKSOURCE_H
#define KOVRA_CLOCKSOURCE_H

#include <kovra/types.h>

typedef u64 cycle_t;

struct module;
struct device;
struct device_attribute;

KOVRA_BEGIN_DECLS

/* How the user-space time functions may read the counter directly. */
struct arch_clocksource_data {
	int vclock_mode;
};

struct clocksource {
	cycle_t (*read)(struct clocksource *cs);
	cycle_t mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	u32 maxadj;
	struct arch_clocksource_data archdata;
	u64 max_cycles;
	const char *name;
	struct list_head list;
	int rating;
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	unsigned long flags;
	void (*suspend)(struct clocksource *cs);
	void (*resume)(struct clocksource *cs);
	/* Watchdog state: the link in the watched list and both counters at
	 * the previous check. */
	struct list_head wd_list;
	cycle_t cs_last;
	cycle_t wd_last;
	struct module *owner;
};

#define CLOCK_SOURCE_IS_CONTINUOUS		0x01
#define CLOCK_SOURCE_MUST_VERIFY		0x02
#define CLOCK_SOURCE_WATCHDOG			0x10
#define CLOCK_SOURCE_VALID_FOR_HRES		0x20
#define CLOCK_SOURCE_UNSTABLE			0x40
#define CLOCK_SOURCE_SUSPEND_NONSTOP		0x80
#define CLOCK_SOURCE_RESELECT			0x100

/* A mask of the low bits bits. */
#define CLOCKSOURCE_MASK(bits) ((cycle_t)((bits) < 64 ? ((1ULL << (bits)) - 1) : -1))

/* The longest clocksource name the overrides compare. */
#define CS_NAME_LEN 32

/* Cycles to nanoseconds with the clocksource's multiplier and shift. */
static inline s64 clocksource_cyc2ns(cycle_t cycles, u32 mult, u32 shift)
{
	return (s64)((cycles * mult) >> shift);
}

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq);
int clocksource_unregister(struct clocksource *cs);
void clocksource_change_rating(struct clocksource *cs, int rating);
void clocksource_mark_unstable(struct clocksource *cs);
void clocksource_touch_watchdog(void);
void clocksource_suspend(void);
void clocksource_resume(void);
struct clocksource *clocksource_default_clock(void);
int register_refined_jiffies(long clock_tick_rate);
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
/* Copies a device name written to sysfs (one trailing newline dropped);
 * its length, or -EINVAL unless 1 to 31 bytes. */
ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt);
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc);

/* The boot clocksource, counting jiffies. */
extern struct clocksource clocksource_jiffies;

/* The selection and the watchdog's steps, for the start-up sequence and
 * for tests that drive them without waiting for the timer or the thread. */
void clocksource_select(void);
void clocksource_watchdog(unsigned long data);
int clocksource_watchdog_kthread(void *data);

/* The sysfs files of the clocksource device. */
ssize_t sysfs_show_current_clocksources(struct device *dev, struct device_attribute *attr,
					char *buf);
ssize_t sysfs_override_clocksource(struct device *dev, struct device_attribute *attr,
				   const char *buf, size_t count);
ssize_t sysfs_unbind_clocksource(struct device *dev, struct device_attribute *attr,
				 const char *buf, size_t count);
ssize_t sysfs_show_available_clocksources(struct device *dev, struct device_attribute *attr,
					  char *buf);

static inline int __clocksource_register(struct clocksource *cs)
{
	return __clocksource_register_scale(cs, 1, 0);
}

static inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}

static inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}

KOVRA_END_DECLS

#endif
