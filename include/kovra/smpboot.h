/* Per-CPU kernel threads that follow their CPU through hot-plug. */
#ifndef KOVRA_SMPBOOT_H
#define KOVRA_SMPBOOT_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/cpumask.h>
#include <kovra/cpuhotplug.h>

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
/* Stops every thread of the description and forgets it. */
void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread);
/* Threads of CPUs leaving the set park, those entering it run; 0. */
int smpboot_update_cpumask_percpu_thread(struct smp_hotplug_thread *plug_thread,
					 const struct cpumask *new_);

/* The hotplug steps of the per-CPU threads: create before the CPU comes
 * up, unpark once it is online, park before it stops. */
int smpboot_create_threads(unsigned int cpu);
int smpboot_unpark_threads(unsigned int cpu);
int smpboot_park_threads(unsigned int cpu);

/* A CPU's idle task, re-initialised for it; ERR_PTR(-ENOMEM) if none was
 * made. */
struct task_struct *idle_thread_get(unsigned int cpu);
void idle_thread_set_boot_cpu(void);

/* The handshake between a dying CPU and the CPU waiting for its death,
 * kept per CPU: */
#define CPU_BROKEN	0x000B	/* the waiter gave up before the CPU died */
#define CPU_DEAD_FROZEN	(CPU_DEAD | CPU_TASKS_FROZEN)	/* died after that */
/* Before a start: 0, -EBUSY (died late; usable), -EAGAIN (never reported
 * death) or -EIO. */
int cpu_check_up_prepare(int cpu);
void cpu_set_state_online(int cpu);
/* Waits up to seconds for the CPU's report; false on time-out. */
bool cpu_wait_death(unsigned int cpu, int seconds);
/* On the dying CPU: true when a waiter was still waiting. */
bool cpu_report_death(void);

KOVRA_END_DECLS

#endif
