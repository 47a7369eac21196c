/* Stability of the scheduler clock. */
#ifndef KOVRA_SCHED_CLOCK_H
#define KOVRA_SCHED_CLOCK_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The clock runs at one rate on every CPU and never stops. */
void set_sched_clock_stable(void);
KOVRA_END_DECLS

#endif
