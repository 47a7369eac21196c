/* Host stand-ins for the interrupt-core tests: one CPU, eight possible
 * ones in two nodes of four, a legacy line count the test sets, per-CPU
 * counters in plain memory, sleeping locks as plain flags, and the
 * architecture, thread, power and trace hooks the core calls, recorded or
 * doing nothing. */
#include <kovra/kernel.h>
#include <kovra/cpu.h>
#include <kovra/irqdesc.h>
#include <kovra/interrupt.h>
#include <kovra/kthread.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bottom_half.h>
#include <kovra/mmzone.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/percpu.h>
#include <kovra/pm_runtime.h>
#include <kovra/pm_wakeup.h>
#include <kovra/random.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/trace_irq.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <asm/irq.h>
#include <asm/topology.h>
#include <stdlib.h>
#include <string.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
int nr_cpu_ids = 8;
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];
nodemask_t node_states[NR_NODE_STATES];
int nr_node_ids = 2;
DEFINE_PER_CPU(int, numa_node);
DEFINE_PER_CPU(cpumask_var_t, cpu_sibling_map);

int irq_host_legacy_lines = 16;
int irq_host_bad_irqs;

void *kzalloc_node(size_t size, gfp_t flags, int node) { return kzalloc(size, flags); }

void *__alloc_percpu(size_t size, size_t align) { return kzalloc(size, GFP_KERNEL); }
void free_percpu(void *ptr) { kfree(ptr); }

void __mutex_init(struct mutex *lock, const char *name, void *key) { lock->count.set(1); }
void mutex_lock(struct mutex *lock) { lock->count.set(0); }
void mutex_unlock(struct mutex *lock) { lock->count.set(1); }

/* Weak: the vector-domain tests link the real ones. */
__attribute__((weak)) int arch_probe_nr_irqs(void) { return irq_host_legacy_lines; }
__attribute__((weak)) int arch_early_irq_init(void) { return 0; }
unsigned int arch_dynirq_lower_bound(unsigned int from) { return from; }
void ack_bad_irq(unsigned int irq) { irq_host_bad_irqs++; }

void trace_irq_handler_entry(int irq, struct irqaction *action) {}
void trace_irq_handler_exit(int irq, struct irqaction *action, int ret) {}
void add_interrupt_randomness(int irq, int irq_flags) {}

void schedule(void) {}
int wake_up_process(struct task_struct *p) { return 1; }
void __put_task_struct(struct task_struct *t) {}
int kthread_stop(struct task_struct *k) { return 0; }
unsigned int task_flags(struct task_struct *tsk) { return 0; }
int _cond_resched(void) { return 0; }
void get_online_cpus(void) {}
void put_online_cpus(void) {}

bool try_module_get(struct module *module) { return true; }
void module_put(struct module *module) {}

int __pm_runtime_resume(struct device *dev, int rpmflags) { return 1; }
int __pm_runtime_idle(struct device *dev, int rpmflags) { return 0; }
void pm_runtime_put_noidle(struct device *dev) {}
/* No system sleep on the host: a wake-up line's interrupt wakes nothing. */
void pm_system_irq_wakeup(unsigned int irq) {}

struct workqueue_struct *system_wq;
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work) { return true; }

/* No threads on the host: creating a handler thread fails as an allocation
 * failure does, and nothing is ever woken. */
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...)
{
	return (struct task_struct *)ERR_PTR(-ENOMEM);
}
bool kthread_should_stop(void) { return true; }
int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	return 0;
}
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask) { return 0; }
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key) {}
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt) {}

void __init_waitqueue_head(wait_queue_head_t *q, const char *name, void *key)
{
	INIT_LIST_HEAD(&q->task_list);
}
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state) {}
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait) {}
int autoremove_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	return 1;
}

/* Eight CPUs, node 0 holding 0-3 and node 1 holding 4-7; CPU 0 runs. */
void irq_host_topology(void)
{
	cpumask_clear(&__cpu_possible_mask);
	cpumask_clear(&__cpu_online_mask);
	for (unsigned int cpu = 0; cpu < 8; cpu++) {
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
		cpumask_set_cpu(cpu, &__cpu_online_mask);
		cpumask_set_cpu(cpu, node_to_cpumask_map[cpu / 4]);
	}
	node_set(0, node_states[N_ONLINE]);
	node_set(1, node_states[N_ONLINE]);
}

} // namespace kovra

namespace kovra {
/* No CPU comes or goes. */
int register_cpu_notifier(struct notifier_block *nb) { return 0; }
}
