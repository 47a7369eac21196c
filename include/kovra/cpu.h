/* CPU hot-plug: holding CPUs online. */
#ifndef KOVRA_CPU_H
#define KOVRA_CPU_H

#include <kovra/types.h>
#include <kovra/device.h>

struct notifier_block;

struct cpumask;

/* A processor's device: whether it offers the online control. */
struct cpu {
	int node_id;
	int hotpluggable;
	struct device dev;
};

KOVRA_BEGIN_DECLS
/* Registers the device of CPU num; 0 or a negative error. */
int register_cpu(struct cpu *cpu, int num);
void unregister_cpu(struct cpu *cpu);

/* Holds off CPU hot-plug: no CPU comes or goes until the release. */
void get_online_cpus(void);
void put_online_cpus(void);

/* CPU notifier chain: online, down-prepare, dead and the other events. */
int register_cpu_notifier(struct notifier_block *nb);
/* The same with the CPU maps already locked for update. */
int __register_cpu_notifier(struct notifier_block *nb);
void cpu_maps_update_begin(void);
void cpu_maps_update_done(void);

/* Bringing CPUs up at boot. */
/* Creates the idle tasks of the other possible CPUs. */
void idle_threads_init(void);
/* Creates the per-CPU hot-plug threads. */
void cpuhp_threads_init(void);
/* Brings cpu online; 0 or a negative error. */
int cpu_up(unsigned int cpu);
/* Logs how many CPUs and nodes were brought up. */
void smp_announce(void);

/* Runs fn with every other CPU held with interrupts off. */
int stop_machine(int (*fn)(void *), void *data, const struct cpumask *cpus);
KOVRA_END_DECLS

#endif
