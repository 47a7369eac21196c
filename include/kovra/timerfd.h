/* Timer file descriptors as the clock code sees them. */
#ifndef KOVRA_TIMERFD_H
#define KOVRA_TIMERFD_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Wakes the readers of realtime timers armed with cancel-on-set. */
void timerfd_clock_was_set(void);
KOVRA_END_DECLS

#endif
