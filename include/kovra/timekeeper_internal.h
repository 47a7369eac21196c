/* The timekeeper's record, for the code that mirrors it (the user-space
 * time data and the paravirtual clock notifier). */
#ifndef KOVRA_TIMEKEEPER_INTERNAL_H
#define KOVRA_TIMEKEEPER_INTERNAL_H

#include <kovra/types.h>
#include <kovra/clocksource.h>
#include <kovra/time64.h>

KOVRA_BEGIN_DECLS

/* One clock base: the counter and the conversion it is read with, and the
 * clock's time at cycle_last. */
struct tk_read_base {
	struct clocksource *clock;
	cycle_t (*read)(struct clocksource *cs);
	cycle_t mask;
	cycle_t cycle_last;
	u32 mult;
	u32 shift;
	/* Nanoseconds within the second, shifted left by shift. */
	u64 xtime_nsec;
	ktime_t base;
};

struct timekeeper {
	struct tk_read_base tkr_mono;
	struct tk_read_base tkr_raw;
	u64 xtime_sec;
	unsigned long ktime_sec;
	struct timespec wall_to_monotonic;
	ktime_t offs_real;
	ktime_t offs_boot;
	ktime_t offs_tai;
	s32 tai_offset;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
	ktime_t next_leap_ktime;
	struct timespec raw_time;
	/* Counter cycles per NTP interval and what they add. */
	cycle_t cycle_interval;
	u64 xtime_interval;
	s64 xtime_remainder;
	u32 raw_interval;
	/* NTP steering: the interval length NTP asks for and the error
	 * accumulated against it, both in nanoseconds << 32. */
	u64 ntp_tick;
	s64 ntp_error;
	u32 ntp_error_shift;
	u32 ntp_err_mult;
};

/* Mirrors the timekeeper into the user-space time data. */
void update_vsyscall(struct timekeeper *tk);
/* Mirrors the kernel time zone into the user-space time data. */
void update_vsyscall_tz(void);

KOVRA_END_DECLS

#endif
