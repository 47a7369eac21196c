/* The CPU priority map of a root domain: which CPUs run at which
 * real-time priority level, for the push and pull of real-time tasks. */
#ifndef KERNEL_SCHED_CPUPRI_H
#define KERNEL_SCHED_CPUPRI_H

#include <kovra/cpumask.h>
#include <kovra/atomic.h>

/* Invalid, idle, normal and the 100 real-time levels (index 101 top). */
#define CPUPRI_NR_PRIORITIES	102

struct cpupri_vec {
	atomic_t count;
	cpumask_t mask;
};

struct cpupri {
	struct cpupri_vec pri_to_cpu[CPUPRI_NR_PRIORITIES];
	int *cpu_to_pri;
};

KOVRA_BEGIN_DECLS
int cpupri_init(struct cpupri *cp);
void cpupri_cleanup(struct cpupri *cp);
KOVRA_END_DECLS

#endif
