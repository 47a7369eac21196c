/* Processor topology as the bring-up found it: the SMT, package and
 * last-level-cache maps, and physical packages numbered densely. */
#ifndef ASM_TOPOLOGY_H
#define ASM_TOPOLOGY_H

#include <kovra/cpumask.h>
#include <kovra/percpu.h>

#include <kovra/cpu.h>

struct cpuinfo_x86;

/* The device of one processor. */
struct x86_cpu {
	struct cpu cpu;
};

KOVRA_BEGIN_DECLS
/* The hyperthreads that share each CPU's core (the CPU included). */
DECLARE_PER_CPU(cpumask_var_t, cpu_sibling_map);
/* All processors of each CPU's physical package. */
DECLARE_PER_CPU(cpumask_var_t, cpu_core_map);
/* The CPUs that share each CPU's last-level cache. */
DECLARE_PER_CPU(cpumask_var_t, cpu_llc_shared_map);
/* Two processors of one package lie on different NUMA nodes. */
extern bool x86_has_numa_in_package;
/* The largest number of SMT threads of one core that are linked. */
extern int __max_smt_threads;
extern unsigned int __max_logical_packages;

/* Links a processor whose identification is complete into the maps. */
void set_cpu_sibling_map(int cpu);
/* Unlinks a processor that is going offline. */
void remove_siblinginfo(int cpu);
bool topology_same_node(struct cpuinfo_x86 *c, struct cpuinfo_x86 *o);
/* CPU 0's record from the boot processor's, and the logical package map. */
void smp_store_boot_cpu_info(void);
/* Enters a new processor's package in the logical package map: 0,
 * -EINVAL beyond the possible package numbers, -ENOSPC beyond the
 * announced package count. */
int topology_update_package_map(unsigned int pkg, unsigned int cpu);
/* The logical package of a physical one, -1 if none. */
int topology_phys_to_logical_pkg(unsigned int phys_pkg);
DECLARE_PER_CPU(struct x86_cpu, cpu_devices);
/* Set by "cpu0_hotplug": CPU 0 may be taken offline where it can go. */
extern int cpu0_hotpluggable;
int arch_register_cpu(int num);
void arch_unregister_cpu(int num);
KOVRA_END_DECLS

#define topology_sibling_cpumask(cpu) (per_cpu(cpu_sibling_map, cpu))
#define topology_core_cpumask(cpu) (per_cpu(cpu_core_map, cpu))
#define cpu_llc_shared_mask(cpu) (per_cpu(cpu_llc_shared_map, cpu))

/* NUMA distances of a node to itself and to another node. */
#define LOCAL_DISTANCE 10
#define REMOTE_DISTANCE 20

#endif
