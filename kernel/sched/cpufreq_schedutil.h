/* The schedutil governor's records, for its self-tests. */
#ifndef KERNEL_SCHED_CPUFREQ_SCHEDUTIL_H
#define KERNEL_SCHED_CPUFREQ_SCHEDUTIL_H

#include <kovra/cpufreq.h>
#include <kovra/irq_work.h>
#include <kovra/mutex.h>
#include <kovra/sched/cpufreq.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>

struct sugov_tunables {
	struct gov_attr_set attr_set;
	unsigned int rate_limit_us;
};

struct sugov_policy {
	struct cpufreq_policy *policy;
	struct sugov_tunables *tunables;
	struct list_head tunables_hook;
	raw_spinlock_t update_lock;	/* policies of several CPUs */
	u64 last_freq_update_time;
	s64 freq_update_delay_ns;
	unsigned int next_freq;		/* U32_MAX: none, decide afresh */
	struct irq_work irq_work;
	struct work_struct work;
	struct mutex work_lock;		/* driver calls of the slow path */
	bool work_in_progress;
	bool need_freq_update;
};

struct sugov_cpu {
	struct update_util_data update_util;
	struct sugov_policy *sg_policy;
	unsigned int cached_raw_freq;
	unsigned long iowait_boost;
	unsigned long iowait_boost_max;
	u64 last_update;
	unsigned long util, max;
	unsigned int flags;
};

KOVRA_BEGIN_DECLS
/* The frequency for util of max at the policy's current speed, resolved
 * by the driver. */
unsigned int get_next_freq(struct sugov_cpu *sg_cpu, unsigned long util, unsigned long max);
/* A CPU's governor record. */
struct sugov_cpu *sugov_cpu_of(int cpu);
KOVRA_END_DECLS

#endif
