/* Calling functions on other CPUs. */
#ifndef KOVRA_SMP_H
#define KOVRA_SMP_H

#include <kovra/types.h>
#include <kovra/llist.h>
#include <kovra/preempt.h>
#include <kovra/percpu.h>

typedef void (*smp_call_func_t)(void *info);
struct cpumask;

/* A request to run func(info) on another CPU. */
struct call_single_data {
	struct llist_node llist;
	smp_call_func_t func;
	void *info;
	unsigned int flags;
};

/* In use: queued or running. */
#define CSD_FLAG_LOCK		0x01
/* The caller waits: the record stays locked until func returned. */
#define CSD_FLAG_SYNCHRONOUS	0x02

KOVRA_BEGIN_DECLS

/* Runs func(info) on one CPU (directly, interrupts off, when it is the
 * caller's); 0, or -ENXIO when that CPU is not online. */
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
/* Queues a caller-filled record on cpu without waiting; 0 or -ENXIO. */
int smp_call_function_single_async(int cpu, struct call_single_data *csd);
/* Runs func(info) on one CPU of mask, the caller's own when it can. */
int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait);
/* Runs func(info) on the online CPUs of the mask other than the caller's;
 * waits for all when wait is set.  Preemption must be off. */
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info,
			    bool wait);
/* The same on every other online CPU; 0. */
int smp_call_function(smp_call_func_t func, void *info, int wait);
/* Runs func(info) on every online CPU, the caller's own with interrupts
 * disabled; waits for all when wait is non-zero. */
int on_each_cpu(smp_call_func_t func, void *info, int wait);
void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
/* on_each_cpu_mask over the online CPUs for which cond_func is true. */
void on_each_cpu_cond(bool (*cond_func)(int cpu, void *info), smp_call_func_t func, void *info,
		      bool wait, gfp_t gfp_flags);
/* Interrupts every other online CPU and waits until each has taken the
 * interrupt, so none is still inside an interrupt-disabled section that
 * began before the call. */
void kick_all_cpus_sync(void);
void wake_up_all_idle_cpus(void);
/* Stops all other CPUs (panic, reboot). */
void smp_send_stop(void);
/* The body of both call-function IPIs. */
void generic_smp_call_function_single_interrupt(void);

/* Hot-plug steps of the call queues. */
int smpcfd_prepare_cpu(unsigned int cpu);
int smpcfd_dead_cpu(unsigned int cpu);
int smpcfd_dying_cpu(unsigned int cpu);

static inline int get_cpu(void)
{
	preempt_disable();
	return smp_processor_id();
}

static inline void put_cpu(void)
{
	preempt_enable();
}
KOVRA_END_DECLS

#endif
