/* Per-CPU interrupt and softirq statistics. */
#ifndef KOVRA_KERNEL_STAT_H
#define KOVRA_KERNEL_STAT_H

#include <kovra/types.h>
#include <kovra/percpu.h>

#define NR_SOFTIRQS 10

/* Ticks each CPU spent in each kind of work. */
enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};
static_assert(CPUTIME_IDLE == 5 && CPUTIME_GUEST_NICE == 9 && NR_STATS == 10);

struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};

struct kernel_stat {
	unsigned long irqs_sum;
	unsigned int softirqs[NR_SOFTIRQS];
};

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(struct kernel_stat, kstat);
/* Owned by the CPU-time accounting. */
DECLARE_PER_CPU(struct kernel_cpustat, kernel_cpustat);

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
unsigned int kstat_irqs(unsigned int irq);
unsigned int kstat_irqs_usr(unsigned int irq);
void kstat_incr_irq_this_cpu(unsigned int irq);
KOVRA_END_DECLS

#define kstat_this_cpu this_cpu_ptr(&kstat)
#define kcpustat_this_cpu this_cpu_ptr(&kernel_cpustat)
#define kcpustat_cpu(cpu) per_cpu(kernel_cpustat, cpu)

#endif
