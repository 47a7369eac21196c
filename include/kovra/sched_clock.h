/* The scheduler clock: nanoseconds since boot, cheap to read, from any
 * context, and its stability. */
#ifndef KOVRA_SCHED_CLOCK_H
#define KOVRA_SCHED_CLOCK_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The clock runs at one rate on every CPU and never stops. */
void set_sched_clock_stable(void);
/* Nanoseconds since boot. */
unsigned long long sched_clock(void);
KOVRA_END_DECLS

#endif
