/* The function tracer as warnings, trace checks and task set-up call it. */
#ifndef KOVRA_FTRACE_H
#define KOVRA_FTRACE_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
int is_ftrace_trampoline(unsigned long addr);
void disable_trace_on_warning(void);
void tracing_off(void);
/* The function-graph tracer's return stack of an idle task. */
void ftrace_graph_init_idle_task(struct task_struct *t, int cpu);
KOVRA_END_DECLS

#endif
