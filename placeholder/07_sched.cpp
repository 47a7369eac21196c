/* Scheduler and synchronisation primitives: the parts that are not built yet.
 *
 * Scheduler parts not built yet: load tracking, the balancing that moves
 * fair load between the CPUs of a domain, priority-inheritance mutexes,
 * task groups and the cpuacct controller.  No balancing moves fair tasks
 * between CPUs, no group besides the root.
 *
 * NUMA balancing, the scheduler's debug report and automatic groups: not
 * built yet.  No task is in a NUMA group; a task's report is empty and
 * there are no statistics to clear; every task is in the default group,
 * which shows no line and whose nice value a valid change leaves as it is.
 */
#include <kovra/kernel.h>
#include <kovra/cred.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/spinlock.h>
#include <asm/special_insns.h>
#include <kovra/slab.h>
#include <kovra/wait.h>
#include <kovra/list.h>
#include <kovra/sched.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/jiffies.h>
#include <asm/fixmap.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <asm/paravirt.h>
#include <kovra/cred.h>
#include <kovra/rtmutex.h>
#include "../kernel/sched/sched.h"
#include "../kernel/sched/pelt.h"

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

/* Load tracking: entities start with their full weight as load. */
void init_entity_runnable_average(struct sched_entity *se)
{
	se->avg.last_update_time = 0;
	se->avg.load_avg = scale_load_down(se->load.weight);
	se->avg.util_avg = 0;
}

void post_init_entity_util_avg(struct sched_entity *se) {}

/* No cpuacct group exists to charge; the root's statistics are the
 * per-CPU ones the accounting updates itself. */
void cpuacct_charge(struct task_struct *tsk, u64 cputime) {}
void cpuacct_account_field(struct task_struct *tsk, int index, u64 val) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS
void autogroup_init(struct task_struct *init_task) {}

/* Without autogroups a new session joins no group of its own. */
void sched_autogroup_create_attach(struct task_struct *p) {}

/* Moving load between CPUs: nothing is moved; a group's capacity is that
 * of its CPUs at full strength. */
int load_balance(int this_cpu, struct rq *this_rq, struct sched_domain *sd,
		 enum cpu_idle_type idle, int *continue_balancing)
{
	return 0;
}

void update_group_capacity(struct sched_domain *sd, int cpu)
{
	struct sched_group *sg = sd->groups;

	sg->sgc->capacity = (unsigned int)(SCHED_CAPACITY_SCALE * cpumask_weight(sched_group_cpus(sg)));
	sg->sgc->next_update = jiffies;
}

/* The CPU load the balancer compares: none until loads are tracked; a
 * CPU's capacity is never reduced. */

unsigned long weighted_cpuload(const struct rq *rq)
{
	return 0;
}

int check_cpu_capacity(struct rq *rq, struct sched_domain *sd)
{
	return 0;
}

/* Blocked load: nothing decays while nothing is tracked. */
void update_blocked_averages(int cpu) {}



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

/* Automatic NUMA balancing: not built yet; hinting faults are not recorded. */
KOVRA_BEGIN_DECLS

void task_numa_fault(int last_cpupid, int mem_node, int pages, int flags) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int task_numa_group_id(struct task_struct *p)
{
	return 0;
}

void proc_sched_show_task(struct task_struct *p, struct seq_file *m) {}

void proc_sched_set_task(struct task_struct *p) {}


void proc_sched_autogroup_show_task(struct task_struct *p, struct seq_file *m) {}

int proc_sched_autogroup_set_nice(struct task_struct *p, int nice)
{
	if (nice < MIN_NICE || nice > MAX_NICE)
		return -EINVAL;
	return 0;
}

KOVRA_END_DECLS

#include <kovra/sched.h>
KOVRA_BEGIN_DECLS

/* NUMA balancing, autogroups and bandwidth control: not built yet.  Their
 * settings and the balancer's migration cap keep their starting values and
 * whatever is written. */
unsigned int sysctl_sched_nr_migrate = 32;
unsigned int sysctl_sched_shares_window = 10000000UL;
unsigned int sysctl_numa_balancing_scan_delay = 1000;
unsigned int sysctl_numa_balancing_scan_period_min = 1000;
unsigned int sysctl_numa_balancing_scan_period_max = 60000;
unsigned int sysctl_numa_balancing_scan_size = 256;
unsigned int sysctl_sched_autogroup_enabled = 1;
unsigned int sysctl_sched_cfs_bandwidth_slice = 5000;
int sched_numa_balancing;

KOVRA_END_DECLS
