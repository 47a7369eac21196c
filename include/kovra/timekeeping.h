/* Setting and advancing the system clocks; the readers are in ktime.h. */
#ifndef KOVRA_TIMEKEEPING_H
#define KOVRA_TIMEKEEPING_H

#include <kovra/types.h>
#include <kovra/ktime.h>
#include <kovra/seqlock.h>

struct notifier_block;

/* Actions of timekeeping_update. */
#define TK_CLEAR_NTP		(1 << 0)
#define TK_MIRROR		(1 << 1)
#define TK_CLOCK_WAS_SET	(1 << 2)

KOVRA_BEGIN_DECLS
struct clocksource;
struct timekeeper;
struct timex;

/* The sequence lock under which the tick advances jiffies_64. */
extern seqlock_t jiffies_lock;
/* Non-zero when the battery-backed clock gave a valid time at boot. */
extern int persistent_clock_exists;

void do_timer(unsigned long ticks);
void xtime_update(unsigned long ticks);
void update_wall_time(void);
[[nodiscard]] int do_settimeofday64(const struct timespec *ts);
[[nodiscard]] int timekeeping_inject_offset(struct timespec *ts);
void timekeeping_set_tai_offset(s32 tai_offset);
/* adjtimex: validates, steps the clock if asked, runs NTP under the
 * timekeeper's lock; the clock state (0..5) or a negative error. */
int do_adjtimex(struct timex *txc);
int timekeeping_notify(struct clocksource *clock);
int pvclock_gtod_register_notifier(struct notifier_block *nb);
int pvclock_gtod_unregister_notifier(struct notifier_block *nb);

/* The architecture's battery-backed clock: read at boot, written back by
 * NTP while synchronised. */
void read_persistent_clock(struct timespec *ts);
void read_persistent_clock64(struct timespec *ts);
void read_boot_clock64(struct timespec *ts);
int update_persistent_clock(struct timespec now);
int update_persistent_clock64(struct timespec now);
/* System sleep: stop and restart the clocks, with one CPU running and
 * interrupts off.  The time asleep moves the wall and boot clocks, never
 * the monotonic one.  Suspend answers 0. */
int timekeeping_suspend(void);
void timekeeping_resume(void);
/* Adds sleep time measured elsewhere (the RTC class on resume). */
void timekeeping_inject_sleeptime64(const struct timespec *delta);
/* The RTC class need not record the time at suspend: a persistent clock
 * does. */
bool timekeeping_rtc_skipsuspend(void);
/* The RTC class must not inject sleep time: resume already did. */
bool timekeeping_rtc_skipresume(void);

/* One counter reading with the wall and raw clocks at that reading. */
struct system_time_snapshot {
	u64 cycles;
	ktime_t real;
	ktime_t raw;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
};

/* A system-counter value captured by a device driver, and its clocksource. */
struct system_counterval_t {
	u64 cycles;
	struct clocksource *cs;
};

/* A device time and the system clocks at the same instant. */
struct system_device_crosststamp {
	ktime_t device;
	ktime_t sys_realtime;
	ktime_t sys_monoraw;
};

void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot);
/* Correlates a device clock with the system clocks through get_time_fn,
 * which captures both at once; history_begin (optional) is an earlier
 * snapshot to interpolate from when the captured counter value lies before
 * the current interval.  0, -ENODEV (another clocksource), -EINVAL (no
 * usable history), -EOVERFLOW, or the callback's error. */
int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time,
						     struct system_counterval_t *system_counterval,
						     void *ctx),
				  void *ctx, struct system_time_snapshot *history_begin,
				  struct system_device_crosststamp *xtstamp);
KOVRA_END_DECLS

#endif
