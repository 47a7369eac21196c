/* The utilisation hook: how the scheduler tells a CPU's frequency governor
 * that the CPU's load changed.  One callback per CPU, published and read
 * under RCU-sched; the scheduler calls it only for the CPU it runs on. */
#ifndef KOVRA_SCHED_CPUFREQ_H
#define KOVRA_SCHED_CPUFREQ_H

#include <kovra/types.h>

/* What changed: real-time or deadline work runs, or a task woke from an
 * I/O wait; 0 for a change of the fair class's utilisation. */
#define SCHED_CPUFREQ_RT	(1U << 0)
#define SCHED_CPUFREQ_DL	(1U << 1)
#define SCHED_CPUFREQ_IOWAIT	(1U << 2)
#define SCHED_CPUFREQ_RT_DL	(SCHED_CPUFREQ_RT | SCHED_CPUFREQ_DL)

struct cpufreq_governor;

struct update_util_data {
	void (*func)(struct update_util_data *data, u64 time, unsigned int flags);
};

KOVRA_BEGIN_DECLS
void cpufreq_add_update_util_hook(int cpu, struct update_util_data *data,
				  void (*func)(struct update_util_data *data, u64 time,
					       unsigned int flags));
/* The caller waits for an RCU-sched grace period before it frees or
 * reuses the data. */
void cpufreq_remove_update_util_hook(int cpu);
/* The scheduler's own governor, "schedutil". */
extern struct cpufreq_governor schedutil_gov;
KOVRA_END_DECLS

#endif
