/* Processor topology as the boot CPU and the bring-up found it: packages,
 * cores and their logical numbers. */
#ifndef ASM_TOPOLOGY_H
#define ASM_TOPOLOGY_H

#include <kovra/cpumask.h>
#include <kovra/percpu.h>

KOVRA_BEGIN_DECLS
/* The hyperthreads that share each CPU's core (the CPU included). */
DECLARE_PER_CPU(cpumask_var_t, cpu_sibling_map);
/* The CPUs that share each CPU's last-level cache. */
DECLARE_PER_CPU(cpumask_var_t, cpu_llc_shared_map);
/* Enters a new processor's package in the logical package map: 0, or a
 * negative error when the package lies beyond the announced count. */
int topology_update_package_map(unsigned int pkg, unsigned int cpu);
KOVRA_END_DECLS

#define topology_sibling_cpumask(cpu) (per_cpu(cpu_sibling_map, cpu))
#define cpu_llc_shared_mask(cpu) (per_cpu(cpu_llc_shared_map, cpu))

#endif
