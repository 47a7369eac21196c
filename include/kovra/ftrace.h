#ifndef KOVRA_FTRACE_H
#define KOVRA_FTRACE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
int is_ftrace_trampoline(unsigned long addr);
void disable_trace_on_warning(void);
void tracing_off(void);
KOVRA_END_DECLS

#endif
