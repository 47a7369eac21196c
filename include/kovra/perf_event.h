/* Performance events: counters that the kernel's code paths feed, and the
 * scheduler's tick. */
#ifndef KOVRA_PERF_EVENT_H
#define KOVRA_PERF_EVENT_H

#include <kovra/types.h>

struct pt_regs;

KOVRA_BEGIN_DECLS
void perf_sw_event(unsigned int event_id, u64 nr, struct pt_regs *regs, u64 addr);
/* The performance-event tick of this CPU. */
void perf_event_task_tick(void);
KOVRA_END_DECLS

#endif
