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
/* Prints the trace ring buffers to the console. */
enum ftrace_dump_mode { DUMP_NONE, DUMP_ALL, DUMP_ORIG };
void ftrace_dump(enum ftrace_dump_mode oops_dump_mode);
KOVRA_END_DECLS

#endif
