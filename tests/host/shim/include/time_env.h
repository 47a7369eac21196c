/* Host stand-ins for the time tests: a counter the test moves by hand, a
 * battery-backed clock the test sets, and the neighbours the clock code
 * calls (the tick, high-resolution timers, work items, timers, user
 * copies, capabilities), recorded for the tests to check. */
#ifndef TIME_ENV_H
#define TIME_ENV_H

#include <string>
#include <kovra/types.h>
#include <kovra/clocksource.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include <kovra/time64.h>

namespace kovra {
/* A clocksource over a plain counter: read returns *counter. */
struct host_counter_cs {
	struct clocksource cs;
	u64 value;
};
cycle_t host_counter_read(struct clocksource *cs);

/* What read_persistent_clock returns. */
extern struct timespec host_persistent_clock;
/* Results of the hardware-clock writers and how often they were called. */
extern int host_update_persistent_result;
extern int host_update_persistent_calls;
extern struct timespec host_update_persistent_last;

extern bool host_capable;
extern int host_clock_was_set_calls;
extern int host_clock_was_set_delayed_calls;
extern int host_tick_clock_notify_calls;
extern int host_oneshot_mode;
extern int host_vsyscall_tz_calls;
extern unsigned long host_calc_global_load_ticks;

/* The last delayed work queued and its delay; the count of plain work. */
extern struct delayed_work *host_last_dwork;
extern unsigned long host_last_dwork_delay;
extern int host_work_queued;

/* Timers armed and disarmed by the code under test. */
extern struct timer_list *host_last_timer;
extern int host_timer_cpu;
extern int host_timers_added;
extern int host_timers_deleted;

/* A user address that faults on copy. */
extern const void *host_fault_user_ptr;

/* Puts the NTP state back as boot left it (unsynchronised, no leap, no
 * frequency offset, time constant 2, microsecond mode). */
void host_ntp_reset(void);
extern int host_stop_machine_calls;

extern std::string host_log;
extern int host_warn_count;
} // namespace kovra

#endif
