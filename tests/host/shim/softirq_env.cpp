/* Host stand-ins for the softirq, tasklet, cross-CPU call and irq_work
 * tests: four online CPUs of which CPU 0 runs (per-CPU variables have one
 * copy, so a call queued to another CPU lands in the queue this CPU
 * flushes), the running task and the scheduler's answers the tests set,
 * IPIs counted instead of sent, and the architecture's interrupt stack
 * left out. */
#include "softirq_env.h"
#include <kovra/kernel.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/cpuhotplug.h>
#include <kovra/interrupt.h>
#include <kovra/kernel_stat.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smpboot.h>
#include <kovra/start.h>
#include <kovra/cred.h>
#include <kovra/tick.h>
#include <kovra/trace_irq.h>
#include <asm/hw_irq.h>
#include <asm/smp.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];
int nr_node_ids = 1;
DEFINE_PER_CPU(int, numa_node);
int oops_in_progress;
bool early_boot_irqs_disabled;
bool force_irqthreads;
u64 jiffies_64;
volatile unsigned long jiffies;

DEFINE_PER_CPU_SHARED_ALIGNED(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(struct kernel_stat, kstat);

int softirq_host_wakeups;
bool softirq_host_thread_running;
int softirq_host_single_ipis;
int softirq_host_last_ipi_cpu = -1;
int softirq_host_mask_ipis;
int softirq_host_self_ipis;
bool softirq_host_has_apic = true;

static struct task_struct *host_thread = (struct task_struct *)&host_thread;
/* The running task: process id 0, an idle task as at start-up. */
static struct task_struct host_current;

struct task_struct *get_current(void)
{
	return &host_current;
}

void softirq_host_set_need_resched(bool wanted)
{
	if (wanted)
		set_tsk_need_resched(&host_current);
	else
		clear_tsk_need_resched(&host_current);
}

void softirq_host_set_thread(bool exists)
{
	ksoftirqd = exists ? host_thread : nullptr;
}

void softirq_host_reset(void)
{
	cpumask_clear(&__cpu_possible_mask);
	cpumask_clear(&__cpu_online_mask);
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
		cpumask_set_cpu(cpu, &__cpu_present_mask);
		cpumask_set_cpu(cpu, &__cpu_online_mask);
	}
	nr_cpu_ids = 4;
	__preempt_count = 0;
	kovra_host_irqflags = 0x200;
	irq_stat.__softirq_pending = 0;
	memset(&kstat, 0, sizeof(kstat));
	softirq_host_set_thread(false);
	softirq_host_wakeups = 0;
	softirq_host_thread_running = false;
	softirq_host_set_need_resched(false);
	softirq_host_single_ipis = 0;
	softirq_host_last_ipi_cpu = -1;
	softirq_host_mask_ipis = 0;
	softirq_host_self_ipis = 0;
	softirq_host_has_apic = true;
	host_warn_count = 0;
	host_log.clear();
}

/* The scheduler. */
static unsigned int host_task_flags;
unsigned int task_flags(struct task_struct *tsk) { return host_task_flags; }
void task_set_flags(struct task_struct *tsk, unsigned int flags) { host_task_flags |= flags; }
void task_clear_flags(struct task_struct *tsk, unsigned int flags) { host_task_flags &= ~flags; }
bool task_is_running(const struct task_struct *tsk) { return softirq_host_thread_running; }
int idle_cpu(int cpu) { return 0; }
void yield(void) {}
void wake_up_if_idle(int cpu) {}
int wake_up_process(struct task_struct *p)
{
	softirq_host_wakeups++;
	return 1;
}
int _cond_resched(void) { return 0; }

/* RCU, the tick, tracing. */
void rcu_irq_enter(void) {}
void rcu_irq_exit(void) {}
void rcu_bh_qs(void) {}
void rcu_all_qs(void) {}
void tick_irq_enter(void) {}
void tick_nohz_irq_exit(void) {}
bool tick_nohz_tick_stopped(void) { return false; }
void trace_softirq_raise(unsigned int vec_nr) {}
void trace_softirq_entry(unsigned int vec_nr) {}
void trace_softirq_exit(unsigned int vec_nr) {}
unsigned long __msecs_to_jiffies(const unsigned int m) { return (m + 3) / 4; }

/* No separate interrupt stack on the host. */
void do_softirq_own_stack(void) { __do_softirq(); }

int smpboot_register_percpu_thread_cpumask(struct smp_hotplug_thread *plug_thread,
					   const struct cpumask *cpumask)
{
	return 0;
}

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance)
{
	return 0;
}

/* Per-CPU allocations: one copy. */
void *__alloc_percpu(size_t size, size_t align) { return kzalloc(size, GFP_KERNEL); }
void free_percpu(void *ptr) { kfree(ptr); }

/* The architecture. */
static void host_send_single(int cpu)
{
	softirq_host_single_ipis++;
	softirq_host_last_ipi_cpu = cpu;
}
static void host_send_mask(const struct cpumask *mask) { softirq_host_mask_ipis++; }
static void host_cpus_done(unsigned int max) {}

struct smp_ops smp_ops = {
	.smp_prepare_boot_cpu = nullptr,
	.smp_prepare_cpus = nullptr,
	.smp_cpus_done = host_cpus_done,
	.stop_other_cpus = nullptr,
	.crash_stop_other_cpus = nullptr,
	.smp_send_reschedule = nullptr,
	.cpu_up = nullptr,
	.cpu_disable = nullptr,
	.cpu_die = nullptr,
	.play_dead = nullptr,
	.send_call_func_ipi = host_send_mask,
	.send_call_func_single_ipi = host_send_single,
};

void arch_irq_work_raise(void)
{
	if (softirq_host_has_apic)
		softirq_host_self_ipis++;
}
bool arch_irq_work_has_interrupt(void) { return softirq_host_has_apic; }
void arch_disable_smp_support(void) {}
void idle_threads_init(void) {}
void cpuhp_threads_init(void) {}
int cpu_up(unsigned int cpu) { return -EIO; }
void smp_announce(void) {}

} // namespace kovra
