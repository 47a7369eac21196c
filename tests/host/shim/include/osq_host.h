/* Host threads as CPUs for the optimistic spin queue: each thread takes a
 * CPU number of its own on first use, the per-CPU nodes live in one host
 * array, and a test raises a CPU's need-resched flag by hand. */
#ifndef HOST_OSQ_HOST_H
#define HOST_OSQ_HOST_H

#include <kovra/osq_lock.h>
#include <sched.h>

#define HOST_OSQ_CPUS 64

KOVRA_BEGIN_DECLS
extern struct optimistic_spin_node kovra_host_osq_nodes[HOST_OSQ_CPUS];
extern bool kovra_host_osq_resched[HOST_OSQ_CPUS];
/* This thread's CPU number. */
int kovra_host_osq_cpu(void);
KOVRA_END_DECLS

static inline struct optimistic_spin_node *osq_node_of(int cpu) { return &kovra::kovra_host_osq_nodes[cpu]; }
static inline int osq_this_cpu(void) { return kovra::kovra_host_osq_cpu(); }
static inline bool osq_need_resched(void)
{
	return __atomic_load_n(&kovra::kovra_host_osq_resched[osq_this_cpu()], __ATOMIC_ACQUIRE);
}
/* Host threads may share a core: let the one we wait for run. */
static inline void osq_cpu_relax(void) { sched_yield(); }

#endif
