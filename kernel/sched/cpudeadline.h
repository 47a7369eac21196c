/* The deadline heap of a root domain: for every CPU with deadline tasks,
 * the deadline of its earliest one, kept as a max-heap so that the CPU
 * whose earliest deadline is latest sits at the top, plus the set of CPUs
 * with no deadline task at all. */
#ifndef KERNEL_SCHED_CPUDEADLINE_H
#define KERNEL_SCHED_CPUDEADLINE_H

#include <kovra/linkage.h>
#include <kovra/types.h>
#include <kovra/cpumask.h>
#include <kovra/spinlock.h>

struct task_struct;

/* Slot i of the array is heap slot i (dl, cpu) for i < size; entry c's
 * idx is the heap slot holding CPU c, or -1 when c is not in the heap. */
struct cpudl_item {
	u64 dl;
	int cpu;
	int idx;
};

/* The heap changes under lock; cpudl_find reads the top and free_cpus
 * without it, as a hint that push and pull re-check under the run-queue
 * locks.  free_cpus changes by atomic bit operations. */
struct cpudl {
	raw_spinlock_t lock;
	int size __guarded_by(lock);
	cpumask_t free_cpus;
	struct cpudl_item *elements __pt_guarded_by(lock);
};

KOVRA_BEGIN_DECLS
int cpudl_find(struct cpudl *cp, struct task_struct *p, struct cpumask *later_mask);
void cpudl_set(struct cpudl *cp, int cpu, u64 dl);
void cpudl_clear(struct cpudl *cp, int cpu);
[[nodiscard]] int cpudl_init(struct cpudl *cp);
void cpudl_set_freecpu(struct cpudl *cp, int cpu);
void cpudl_clear_freecpu(struct cpudl *cp, int cpu);
void cpudl_cleanup(struct cpudl *cp);
KOVRA_END_DECLS

#endif
