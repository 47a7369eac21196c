/* What the softirq, tasklet, cross-CPU call and irq_work host tests read
 * and set in their stand-ins. */
#ifndef SOFTIRQ_ENV_H
#define SOFTIRQ_ENV_H

#include <string>

namespace kovra {
extern int host_warn_count;
extern std::string host_log;
/* Wake-ups of ksoftirqd, and whether it looks runnable. */
extern int softirq_host_wakeups;
extern bool softirq_host_thread_running;
/* IPIs sent: single-CPU ones (last target), mask ones, self ones. */
extern int softirq_host_single_ipis;
extern int softirq_host_last_ipi_cpu;
extern int softirq_host_mask_ipis;
extern int softirq_host_self_ipis;
/* Whether the processor has a local APIC for the irq_work self-IPI. */
extern bool softirq_host_has_apic;
/* Sets or clears the running task's need-resched flag. */
void softirq_host_set_need_resched(bool wanted);
/* The thread pointer ksoftirqd's store holds. */
void softirq_host_set_thread(bool exists);
/* Fresh state for one test: CPUs 0-3 online, CPU 0 running. */
void softirq_host_reset(void);
}

#endif
