/* Tracing: not built yet.  Nothing records, so there is nothing to stop,
 * and no trampoline exists. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void tracing_off(void) {}
void disable_trace_on_warning(void) {}

int is_ftrace_trampoline(unsigned long addr)
{
	return 0;
}

KOVRA_END_DECLS
