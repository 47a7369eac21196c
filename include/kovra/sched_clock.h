/* The scheduler clock: a per-CPU nanosecond clock, monotonic on each CPU,
 * and the platform's word on whether the raw clock can be trusted across
 * CPUs. */
#ifndef KOVRA_SCHED_CLOCK_H
#define KOVRA_SCHED_CLOCK_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The raw per-CPU clock in nanoseconds; not synchronised across CPUs. */
u64 sched_clock(void);
u64 sched_clock_cpu(int cpu);
u64 local_clock(void);
u64 running_clock(void);
void sched_clock_tick(void);
void sched_clock_idle_sleep_event(void);
void sched_clock_idle_wakeup_event(u64 delta_ns);
void sched_clock_init(void);
/* The clock runs at one rate on every CPU and never stops. */
void set_sched_clock_stable(void);
void clear_sched_clock_stable(void);
int sched_clock_stable(void);
KOVRA_END_DECLS

#endif
