/* The CPU priority map of a root domain: for each level of work a CPU can
 * be running (invalid, idle, normal, then one per real-time priority), the
 * set of CPUs at that level and their count, so that the CPUs running
 * something less important than a given task are found in time that does
 * not grow with the number of CPUs. */
#ifndef KERNEL_SCHED_CPUPRI_H
#define KERNEL_SCHED_CPUPRI_H

#include <kovra/linkage.h>
#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/cpumask.h>

#define CPUPRI_NR_PRIORITIES	102	/* idle, normal and 100 real-time levels */
#define CPUPRI_INVALID		-1	/* the CPU is offline */
#define CPUPRI_IDLE		0
#define CPUPRI_NORMAL		1

struct task_struct;

/* count is raised after the mask bit is set and lowered before it is
 * cleared, so a searcher that reads a non-zero count may trust the mask. */
struct cpupri_vec {
	atomic_t count;
	cpumask_t mask;
};

/* Written only under the run-queue lock of the CPU whose level changes;
 * read without locks by searches, whose answers the push and pull paths
 * re-check under the run-queue locks. */
struct cpupri {
	struct cpupri_vec pri_to_cpu[CPUPRI_NR_PRIORITIES];
	int *cpu_to_pri;
};

KOVRA_BEGIN_DECLS
int cpupri_find(struct cpupri *cp, struct task_struct *p, struct cpumask *lowest_mask);
void cpupri_set(struct cpupri *cp, int cpu, int newpri);
[[nodiscard]] int cpupri_init(struct cpupri *cp);
void cpupri_cleanup(struct cpupri *cp);
KOVRA_END_DECLS

#endif
