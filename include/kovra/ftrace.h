/* The function tracer as warnings, trace checks and task set-up call it. */
#ifndef KOVRA_FTRACE_H
#define KOVRA_FTRACE_H

#include <kovra/types.h>

struct task_struct;

struct ctl_table;

KOVRA_BEGIN_DECLS
int is_ftrace_trampoline(unsigned long addr);
void disable_trace_on_warning(void);
void tracing_off(void);
/* The function-graph tracer's return stack of an idle task. */
void ftrace_graph_init_idle_task(struct task_struct *t, int cpu);
/* Prints the trace ring buffers to the console. */
enum ftrace_dump_mode { DUMP_NONE, DUMP_ALL, DUMP_ORIG };
void ftrace_dump(enum ftrace_dump_mode oops_dump_mode);
/* kernel.ftrace_enabled, stack_tracer_enabled, ftrace_dump_on_oops,
 * traceoff_on_warning and tracepoint_printk. */
extern int ftrace_enabled;
extern int stack_tracer_enabled;
extern int ftrace_dump_on_oops;
extern int __disable_trace_on_warning;
extern int tracepoint_printk;
int ftrace_enable_sysctl(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int stack_trace_sysctl(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int tracepoint_printk_sysctl(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
KOVRA_END_DECLS

#endif
