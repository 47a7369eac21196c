/* Processes, kernel threads, the scheduler and RCU, interrupts and time:
 * not built yet.  Start-up runs on the boot task alone. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>

/* The boot task.  Only its identity is needed until processes exist. */
struct task_struct {
	unsigned long stack_canary;
};

KOVRA_BEGIN_DECLS

struct task_struct init_task;
struct task_struct *kthreadd_task;
int __preempt_count_boot;

void set_task_stack_end_magic(struct task_struct *tsk) {}
void cgroup_init_early(void) {}
void pidhash_init(void) {}
void pidmap_init(void) {}
void cred_init(void) {}
void fork_init(void) {}
void proc_caches_init(void) {}
void signals_init(void) {}
void cpuset_init(void) {}
void cgroup_init(void) {}
void taskstats_init_early(void) {}
void delayacct_init(void) {}
void cpuset_init_smp(void) {}

/* No scheduler: a thread cannot be started, a program cannot be run. */
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags) { return -ENOSYS; }
int kthreadd(void *unused) { return 0; }
struct task_struct *find_task_by_vpid(int nr) { return nullptr; }
struct filename *getname_kernel(const char *name) { return nullptr; }
int do_execve(struct filename *filename, const char *const *argv, const char *const *envp)
{
	return -ENOEXEC;
}

struct completion kthreadd_done;
unsigned int setup_max_cpus = NR_CPUS;

/* Nothing can sleep yet: a completion that is not done cannot be waited
 * for, so waiting for one is a fatal error rather than a hang. */
void wait_for_completion(struct completion *x)
{
	BUG_ON(!x->done);
}

void complete(struct completion *x)
{
	x->done++;
}

void smp_prepare_cpus(unsigned int max_cpus) {}
void init_idle_bootup_task(void) {}
void schedule_preempt_disabled(void) {}
void cpu_startup_entry(int state)
{
	for (;;)
		__asm__ __volatile__("hlt");
}

/* Only the boot processor exists until secondary processors are brought
 * up; it is possible, present, online and active from the start. */
int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;

void boot_cpu_init(void)
{
	int cpu = smp_processor_id();

	cpumask_set_cpu(cpu, &__cpu_possible_mask);
	cpumask_set_cpu(cpu, &__cpu_present_mask);
	cpumask_set_cpu(cpu, &__cpu_online_mask);
	cpumask_set_cpu(cpu, &__cpu_active_mask);
	cpumask_set_cpu(cpu, node_to_cpumask_map[0]);
}

void setup_nr_cpu_ids(void)
{
	nr_cpu_ids = find_last_bit(cpumask_bits(cpu_possible_mask), NR_CPUS) + 1;
}

/* No processor comes or goes yet, so no notifier is ever called. */
int register_cpu_notifier(struct notifier_block *nb) { return 0; }
void boot_cpu_state_init(void) {}
void smp_init(void) {}
void async_synchronize_full(void) {}

void sched_init(void) {}
void sched_init_smp(void) {}
void sched_clock_init(void) {}
void rcu_init(void) {}
void rcu_scheduler_starting(void) {}
void rcu_end_inkernel_boot(void) {}

void tick_init(void) {}
void init_timers(void) {}
void hrtimers_init(void) {}
void softirq_init(void) {}
void timekeeping_init(void) {}
void call_function_init(void) {}
void init_irq_proc(void) {}
int register_refined_jiffies(long clock_tick_rate) { return 0; }
ktime_t ktime_get(void) { return 0; }

KOVRA_END_DECLS
