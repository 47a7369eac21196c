/* Cross-CPU function calls: not built yet.  Only the boot CPU runs, so a
 * call on every CPU is a call here, and another CPU cannot be reached. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/irqflags.h>
#include <kovra/percpu.h>
#include <kovra/smp.h>

KOVRA_BEGIN_DECLS

void on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	unsigned long flags;

	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	unsigned long flags;

	if (cpu != smp_processor_id())
		return -ENXIO;
	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
	return 0;
}

/* Runs func on the online CPUs of the mask other than this one: there
 * are none while only the boot CPU runs, and one that is online cannot be
 * reached yet. */
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	for (unsigned int cpu = cpumask_first(mask); cpu < (unsigned int)nr_cpu_ids;
	     cpu = cpumask_next(cpu, mask))
		BUG_ON(cpu != (unsigned int)smp_processor_id() && cpu_online(cpu));
}

/* No other CPU runs, so none can be inside an interrupt-disabled section;
 * the fence orders the caller's stores before what follows. */
void kick_all_cpus_sync(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/* Runs func on the CPUs of the mask: here, when this CPU is in it; no
 * other CPU runs yet. */
void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	unsigned long flags;
	unsigned int this_cpu = smp_processor_id();

	smp_call_function_many(mask, func, info, wait);
	if (cpumask_test_cpu(this_cpu, mask)) {
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
	}
}

KOVRA_END_DECLS
