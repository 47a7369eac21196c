/* Performance events: counters that the kernel's code paths feed, and the
 * scheduler's tick. */
#ifndef KOVRA_PERF_EVENT_H
#define KOVRA_PERF_EVENT_H

#include <kovra/types.h>

struct pt_regs;

struct vm_area_struct;

KOVRA_BEGIN_DECLS
void perf_sw_event(unsigned int event_id, u64 nr, struct pt_regs *regs, u64 addr);
/* The performance-event tick of this CPU. */
void perf_event_task_tick(void);
/* A new executable or data mapping, for the sampling records. */
void perf_event_mmap(struct vm_area_struct *vma);
KOVRA_END_DECLS

#endif
