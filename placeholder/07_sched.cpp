/* Scheduler and synchronisation primitives: the parts that are not built yet.
 *
 * Scheduler parts not built yet: task groups, the frequency governor and
 * the cpuacct controller.  No group besides the root.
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

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

/* Frequency governor: no CPU has a utilisation hook installed. */
void cpufreq_update_util(struct rq *rq, unsigned int flags) {}

/* No cpuacct group exists to charge; the root's statistics are the
 * per-CPU ones the accounting updates itself. */
void cpuacct_charge(struct task_struct *tsk, u64 cputime) {}
void cpuacct_account_field(struct task_struct *tsk, int index, u64 val) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS
void autogroup_init(struct task_struct *init_task) {}

/* Without autogroups a new session joins no group of its own. */
void sched_autogroup_create_attach(struct task_struct *p) {}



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
 * settings keep their starting values and whatever is written. */
unsigned int sysctl_sched_shares_window = 10000000UL;
unsigned int sysctl_numa_balancing_scan_delay = 1000;
unsigned int sysctl_numa_balancing_scan_period_min = 1000;
unsigned int sysctl_numa_balancing_scan_period_max = 60000;
unsigned int sysctl_numa_balancing_scan_size = 256;
unsigned int sysctl_sched_autogroup_enabled = 1;
unsigned int sysctl_sched_cfs_bandwidth_slice = 5000;
int sched_numa_balancing;

KOVRA_END_DECLS

#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/slab.h>
#include <kovra/err.h>

/* The cpu and cpuacct controllers: not built yet.  Their descriptors only
 * make and free empty per-group records. */
KOVRA_BEGIN_DECLS

/* The root's record is static: it is made before the allocators run. */
static struct cgroup_subsys_state cpu_root_css;

static struct cgroup_subsys_state *cpu_css_alloc(struct cgroup_subsys_state *parent)
{
	if (!parent)
		return &cpu_root_css;
	void *css = kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL);

	return css ? (struct cgroup_subsys_state *)css : (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void cpu_css_free(struct cgroup_subsys_state *css)
{
	if (css != &cpu_root_css)
		kfree(css);
}

struct cgroup_subsys cpu_cgrp_subsys = {
	.css_alloc = cpu_css_alloc,
	.css_free = cpu_css_free,
	.early_init = true,
};

KOVRA_END_DECLS
KOVRA_BEGIN_DECLS

/* The root's record is static: it is made before the allocators run. */
static struct cgroup_subsys_state cpuacct_root_css;

static struct cgroup_subsys_state *cpuacct_css_alloc(struct cgroup_subsys_state *parent)
{
	if (!parent)
		return &cpuacct_root_css;
	void *css = kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL);

	return css ? (struct cgroup_subsys_state *)css : (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void cpuacct_css_free(struct cgroup_subsys_state *css)
{
	if (css != &cpuacct_root_css)
		kfree(css);
}

struct cgroup_subsys cpuacct_cgrp_subsys = {
	.css_alloc = cpuacct_css_alloc,
	.css_free = cpuacct_css_free,
	.early_init = true,
};

KOVRA_END_DECLS
