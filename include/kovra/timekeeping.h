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
/* System sleep: stop and restart the clocks (the last CPU to freeze and
 * the first to thaw call these). */
void timekeeping_suspend(void);
void timekeeping_resume(void);
KOVRA_END_DECLS

#endif
