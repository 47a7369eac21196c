/* Performance counters as the local APIC set-up uses them. */
#ifndef ASM_X86_PERF_EVENT_H
#define ASM_X86_PERF_EVENT_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Programs the counter-overflow LVT entry of the running CPU. */
void perf_events_lapic_init(void);
KOVRA_END_DECLS

#endif
