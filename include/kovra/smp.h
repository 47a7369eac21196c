/* Calling functions on other CPUs. */
#ifndef KOVRA_SMP_H
#define KOVRA_SMP_H

#include <kovra/types.h>

typedef void (*smp_call_func_t)(void *info);
struct cpumask;

KOVRA_BEGIN_DECLS
/* Runs func(info) on every online CPU, the caller's own with interrupts
 * disabled; waits for all when wait is non-zero. */
void on_each_cpu(smp_call_func_t func, void *info, int wait);
/* Runs func(info) on one CPU (directly, interrupts off, when it is the
 * caller's); 0, or -ENXIO when that CPU is not online. */
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
/* Runs func(info) on the online CPUs of the mask other than the caller's;
 * waits for all when wait is set. */
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info,
			    bool wait);
/* Interrupts every other online CPU and waits until each has taken the
 * interrupt, so none is still inside an interrupt-disabled section that
 * began before the call. */
void kick_all_cpus_sync(void);
KOVRA_END_DECLS

#endif
