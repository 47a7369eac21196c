/* Breakpoint events: per-task breakpoints that a tracer creates, changes
 * and removes through the architecture's debug-register hooks. */
#ifndef KOVRA_HW_BREAKPOINT_H
#define KOVRA_HW_BREAKPOINT_H

#include <kovra/types.h>

struct perf_event;

KOVRA_BEGIN_DECLS
/* Releases a breakpoint event; null is allowed. */
void unregister_hw_breakpoint(struct perf_event *bp);
KOVRA_END_DECLS

#endif
