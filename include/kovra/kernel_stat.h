/* Per-CPU interrupt and softirq statistics. */
#ifndef KOVRA_KERNEL_STAT_H
#define KOVRA_KERNEL_STAT_H

#include <kovra/types.h>
#include <kovra/percpu.h>

#define NR_SOFTIRQS 10

struct kernel_stat {
	unsigned long irqs_sum;
	unsigned int softirqs[NR_SOFTIRQS];
};

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(struct kernel_stat, kstat);

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
unsigned int kstat_irqs(unsigned int irq);
unsigned int kstat_irqs_usr(unsigned int irq);
void kstat_incr_irq_this_cpu(unsigned int irq);
KOVRA_END_DECLS

#define kstat_this_cpu this_cpu_ptr(&kstat)

#endif
