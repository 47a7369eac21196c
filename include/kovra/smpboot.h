/* Per-CPU kernel threads that follow their CPU through hot-plug. */
#ifndef KOVRA_SMPBOOT_H
#define KOVRA_SMPBOOT_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/cpumask.h>

struct task_struct;

/* A service's description of its per-CPU thread; owned by the service. */
struct smp_hotplug_thread {
	struct task_struct **store; /* per-CPU: each CPU's thread */
	struct list_head list;
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	cpumask_var_t cpumask;
	bool selfparking;
	const char *thread_comm;
};

KOVRA_BEGIN_DECLS
int smpboot_register_percpu_thread_cpumask(struct smp_hotplug_thread *plug_thread,
					   const struct cpumask *cpumask);

static inline int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	return smpboot_register_percpu_thread_cpumask(plug_thread, cpu_possible_mask);
}

KOVRA_END_DECLS

#endif
