/* Breakpoint events: per-task breakpoints that a tracer creates, changes
 * and removes through the architecture's debug-register hooks. */
#ifndef KOVRA_HW_BREAKPOINT_H
#define KOVRA_HW_BREAKPOINT_H

#include <kovra/types.h>
#include <kovra/perf_event.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* A breakpoint event on task that calls triggered when hit, or an error
 * pointer. */
struct perf_event *register_user_hw_breakpoint(struct perf_event_attr *attr,
					       perf_overflow_handler_t triggered, void *context,
					       struct task_struct *tsk);
/* Moves, retypes, resizes, enables or disables bp as attr says. */
int modify_user_hw_breakpoint(struct perf_event *bp, struct perf_event_attr *attr);
/* Releases a breakpoint event; null is allowed. */
void unregister_hw_breakpoint(struct perf_event *bp);
KOVRA_END_DECLS

#endif
