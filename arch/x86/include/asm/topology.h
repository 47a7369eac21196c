/* Processor topology as the boot CPU and the bring-up found it. */
#ifndef ASM_TOPOLOGY_H
#define ASM_TOPOLOGY_H

#include <kovra/cpumask.h>
#include <kovra/percpu.h>

KOVRA_BEGIN_DECLS
/* The hyperthreads that share each CPU's core (the CPU included). */
DECLARE_PER_CPU(cpumask_var_t, cpu_sibling_map);
KOVRA_END_DECLS

#define topology_sibling_cpumask(cpu) (per_cpu(cpu_sibling_map, cpu))

#endif
