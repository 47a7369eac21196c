/* Trace events: not built yet.  No probe can be attached to an event, so
 * firing one reaches nobody (and no event can be switched on). */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void trace_read_msr(unsigned int msr, u64 val, int failed) {}
void trace_write_msr(unsigned int msr, u64 val, int failed) {}
void trace_rdpmc(unsigned int msr, u64 val, int failed) {}

void trace_tlb_flush(int reason, unsigned long pages) {}

KOVRA_END_DECLS
