/* Scheduler services for code that may give up the processor. */
#ifndef KOVRA_SCHED_H
#define KOVRA_SCHED_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Yields when a reschedule is pending; 1 when it did. */
int _cond_resched(void);
/* Sleeps up to timeout jiffies, the wait counted as waiting for I/O;
 * returns the jiffies left. */
long io_schedule_timeout(long timeout);
KOVRA_END_DECLS

#define cond_resched() _cond_resched()

#endif
