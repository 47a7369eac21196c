/* CPU hot-plug: holding CPUs online. */
#ifndef KOVRA_CPU_H
#define KOVRA_CPU_H

#include <kovra/types.h>
#include <kovra/device.h>
#include <kovra/cpuhotplug.h>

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
/* The registered device of cpu, or null. */
struct device *get_cpu_device(unsigned int cpu);
/* Whether cpu has a device that may be taken offline. */
bool cpu_is_hotpluggable(unsigned int cpu);
/* A plain device below a CPU device (cache leaves): the device or an
 * error pointer. */
__printf(4, 5) struct device *cpu_device_create(struct device *parent, void *drvdata,
						const struct attribute_group **groups,
						const char *fmt, ...);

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
/* Brings cpu online, or takes it offline; 0 or a negative error. */
int cpu_up(unsigned int cpu);
int cpu_down(unsigned int cpu);
/* The same for any target state (enum cpuhp_state); the underscore forms
 * are for callers that hold the CPU maps lock. */
int do_cpu_up(unsigned int cpu, enum cpuhp_state target);
int do_cpu_down(unsigned int cpu, enum cpuhp_state target);
int _cpu_up(unsigned int cpu, int tasks_frozen, enum cpuhp_state target);
int _cpu_down(unsigned int cpu, int tasks_frozen, enum cpuhp_state target);
void unregister_cpu_notifier(struct notifier_block *nb);
void __unregister_cpu_notifier(struct notifier_block *nb);

/* The writer side of the hotplug lock, held across one operation. */
void cpu_hotplug_begin(void);
void cpu_hotplug_done(void);
/* Forbids CPU hotplug (nestable) until the matching enable. */
void cpu_hotplug_disable(void);
void cpu_hotplug_enable(void);
extern int cpu_hotplug_disabled;

/* System sleep: every CPU but primary down, and back. */
int freeze_secondary_cpus(int primary);
void enable_nonboot_cpus(void);
/* After a CPU died: it leaves the address spaces' CPU masks. */
void clear_tasks_mm_cpumask(int cpu);

/* The control files' text: "states" into buf, and a write of "target". */
int cpuhp_format_states(char *buf, size_t size);
int cpuhp_write_target(unsigned int cpu, const char *buf);
/* Logs how many CPUs and nodes were brought up. */
void smp_announce(void);
KOVRA_END_DECLS

#endif
