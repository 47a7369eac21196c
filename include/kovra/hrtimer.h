/* High-resolution timers: the notifications the clock setters send. */
#ifndef KOVRA_HRTIMER_H
#define KOVRA_HRTIMER_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The wall clock was set or stepped: timers on it are re-evaluated. */
void clock_was_set(void);
/* The same from a context that holds timekeeping locks: deferred. */
void clock_was_set_delayed(void);
KOVRA_END_DECLS

#endif
