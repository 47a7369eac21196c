/* The utilisation hook of each CPU (see <kovra/sched/cpufreq.h>). */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/percpu.h>
#include <kovra/rcupdate.h>
#include <kovra/sched/cpufreq.h>
#include "sched.h"

KOVRA_BEGIN_DECLS

static DEFINE_PER_CPU(struct update_util_data *, cpufreq_update_util_data);

void cpufreq_add_update_util_hook(int cpu, struct update_util_data *data,
				  void (*func)(struct update_util_data *data, u64 time,
					       unsigned int flags))
{
	if (WARN_ON(!data || !func))
		return;
	if (WARN_ON(per_cpu(cpufreq_update_util_data, cpu)))
		return;
	data->func = func;
	rcu_assign_pointer(per_cpu(cpufreq_update_util_data, cpu), data);
}
EXPORT_SYMBOL_GPL(cpufreq_add_update_util_hook);

void cpufreq_remove_update_util_hook(int cpu)
{
	rcu_assign_pointer(per_cpu(cpufreq_update_util_data, cpu), nullptr);
}
EXPORT_SYMBOL_GPL(cpufreq_remove_update_util_hook);

/* Scheduler paths run with preemption off, which is the read side. */
void cpufreq_update_util(struct rq *rq, unsigned int flags)
	__no_thread_safety_analysis
{
	struct update_util_data *data =
		rcu_dereference_sched(*this_cpu_ptr(&cpufreq_update_util_data));

	if (data)
		data->func(data, rq->clock, flags);
}

KOVRA_END_DECLS
