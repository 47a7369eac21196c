/* The scheduler's state dump to the kernel log (the SysRq task dump). */
#ifndef KOVRA_SCHED_DEBUG_H
#define KOVRA_SCHED_DEBUG_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The /proc/sched_debug header and every online CPU's queues. */
void sysrq_sched_debug_show(void);
/* kernel/sched_domain/cpuN/domainM/: each domain's tunables; rebuilt with
 * the domains (the caller holds the domains' mutex). */
void register_sched_domain_sysctl(void);
void unregister_sched_domain_sysctl(void);
KOVRA_END_DECLS

#endif
