/* The deadline heap of a root domain: the latest earliest deadline among
 * its CPUs, and the CPUs free of deadline tasks. */
#ifndef KERNEL_SCHED_CPUDEADLINE_H
#define KERNEL_SCHED_CPUDEADLINE_H

#include <kovra/cpumask.h>
#include <kovra/spinlock.h>

struct cpudl_item {
	u64 dl;
	int cpu;
	int idx;
};

struct cpudl {
	raw_spinlock_t lock;
	int size;
	cpumask_t free_cpus;
	struct cpudl_item *elements;
};

KOVRA_BEGIN_DECLS
int cpudl_init(struct cpudl *cp);
void cpudl_cleanup(struct cpudl *cp);
KOVRA_END_DECLS

#endif
