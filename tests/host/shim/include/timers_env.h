/* What the timer wheel and hrtimer host tests read and set in their
 * stand-ins: a clock the test moves, and the softirq handler the wheel
 * registered. */
#ifndef TIMERS_ENV_H
#define TIMERS_ENV_H

#include <kovra/types.h>
#include <string>

struct softirq_action;

namespace kovra {
extern int host_warn_count;
extern std::string host_log;
/* The monotonic clock of the stand-in timekeeping, in ns. */
extern ktime_t timers_host_now;
/* Wheel softirqs raised since the last reset. */
extern int timers_host_timer_raised;
/* Runs the timer softirq handler the wheel registered. */
void timers_host_run_timer_softirq(void);
/* One CPU, jiffies at j, a fresh wheel and hrtimer base. */
void timers_host_reset(unsigned long j);
}

#endif
