/* Processes, signals, credentials, namespaces, control groups and program
 * execution: the parts that are not built yet.
 *
 * Control groups' memory placement: not built yet. Without cpusets every node
 * is allowed.
 *
 * Process accounting: not built yet.  Nothing is recorded.
 *
 * Cpusets' scheduling partitions: not built yet; the active CPUs that are
 * not isolated form one partition.
 *
 * The cpuset file of /proc/N: not built yet.  It reads as an empty file.
 *
 * The cpuset controller: not built yet.  Its descriptor only makes and
 * frees empty per-group records. */
#include <asm/fpu/internal.h>
#include "../kernel/sched/sched.h"
#include <kovra/capability.h>
#include <kovra/resource.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/mm_types.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/gfp.h>
#include <kovra/nodemask.h>
#include <kovra/cpuset.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/nsproxy.h>
#include <kovra/sched.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <asm/stacktrace.h>
#include <kovra/slab.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/cgroup.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/list.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/user_namespace.h>
#include <kovra/pid.h>
#include <kovra/fdtable.h>
#include <kovra/nsproxy.h>
#include <kovra/pid_namespace.h>
#include <kovra/binfmts.h>
#include <kovra/security.h>
#include <kovra/task_work.h>
#include <uapi/kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/task_lock.h>

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

nodemask_t cpuset_current_mems_allowed = NODE_MASK_ALL;

DEFINE_STATIC_KEY_FALSE(cpusets_enabled_key);

bool __cpuset_node_allowed(int node, gfp_t gfp_mask)
{
	return true;
}

void cpuset_init_current_mems_allowed(void)
{
	nodes_setall(cpuset_current_mems_allowed);
}

/* Every task may use every node with memory; no cpuset is ever rebound. */
nodemask_t cpuset_mems_allowed(struct task_struct *p)
{
	return node_states[N_MEMORY];
}

bool cpuset_nodemask_valid_mems_allowed(const nodemask_t *nodemask)
{
	return nodes_intersects(*nodemask, cpuset_current_mems_allowed);
}

bool current_cpuset_is_being_rebound(void)
{
	return false;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The overflow marker the scheduler checks at every switch. */
void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}

void cpuset_init(void) {}

void cpuset_init_smp(void) {}

/* Control groups: not built yet.  The cpuset of every task is the whole
 * machine, so a task that lost its CPUs may use every possible one. */
void cpuset_cpus_allowed_fallback(struct task_struct *p)
{
	do_set_cpus_allowed(p, cpu_possible_mask);
}

void cpuset_cpus_allowed(struct task_struct *p, struct cpumask *mask)
{
	cpumask_copy(mask, cpu_possible_mask);
}

/* With the top cpuset alone, its one partition follows the active CPUs. */
void cpuset_update_active_cpus(bool cpu_online)
{
	partition_sched_domains(1, nullptr, nullptr);
}

KOVRA_END_DECLS

struct task_struct;
KOVRA_BEGIN_DECLS



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

unsigned int task_flags(struct task_struct *tsk)
{
	return tsk->flags;
}

void task_set_flags(struct task_struct *tsk, unsigned int flags)
{
	tsk->flags |= flags;
}

void task_clear_flags(struct task_struct *tsk, unsigned int flags)
{
	tsk->flags &= ~flags;
}

void task_set_reclaim_state(struct task_struct *tsk, struct reclaim_state *rs)
{
	tsk->reclaim_state = rs;
}

struct reclaim_state *task_reclaim_state(struct task_struct *tsk)
{
	return tsk->reclaim_state;
}

bool task_spread_slab(struct task_struct *tsk)
{
	return false;
}

int cpuset_slab_spread_node(void)
{
	return numa_node_id();
}

/* Without cpusets the allowed memory nodes never change. */
unsigned int read_mems_allowed_begin(void)
{
	return 0;
}

bool read_mems_allowed_retry(unsigned int seq)
{
	return false;
}

/* No task spreads its page-cache pages. */
bool cpuset_do_page_mem_spread(void)
{
	return false;
}

int cpuset_mem_spread_node(void)
{
	return numa_node_id();
}

/* Without cpusets no memory pressure is recorded. */
int cpuset_memory_pressure_enabled;

void __cpuset_memory_pressure_bump(void) {}


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct thread_struct *task_thread(struct task_struct *tsk)
{
	return &tsk->thread;
}

void *task_stack_page(struct task_struct *tsk)
{
	return tsk->stack;
}

const char *task_comm(struct task_struct *tsk)
{
	return tsk->comm;
}

bool task_has_mm(struct task_struct *tsk)
{
	return tsk->mm != nullptr;
}

unsigned int task_personality(struct task_struct *tsk)
{
	return tsk->personality;
}

void set_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	set_ti_thread_flag(&tsk->thread_info, flag);
}

void clear_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	clear_ti_thread_flag(&tsk->thread_info, flag);
}

bool test_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	return test_ti_thread_flag(&tsk->thread_info, flag);
}

void pagefault_disable(void)
{
	current->pagefault_disabled++;
	__asm__ __volatile__("" ::: "memory");
}

void pagefault_enable(void)
{
	__asm__ __volatile__("" ::: "memory");
	current->pagefault_disabled--;
	WARN_ON(current->pagefault_disabled < 0);
}

bool pagefault_disabled(void)
{
	return current->pagefault_disabled != 0;
}


bool task_stack_end_corrupted(struct task_struct *tsk)
{
	return *end_of_stack(tsk) != STACK_END_MAGIC;
}



KOVRA_END_DECLS

#include <kovra/user_namespace.h>

KOVRA_BEGIN_DECLS



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Without cpusets a task has no memory nodes of its own to show. */
void cpuset_task_status_allowed(struct seq_file *m, struct task_struct *task) {}

KOVRA_END_DECLS

#include <kovra/seq_file.h>
KOVRA_BEGIN_DECLS

int proc_cpuset_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *tsk)
{
	return 0;
}


KOVRA_END_DECLS

#include <kovra/cgroup-defs.h>
KOVRA_BEGIN_DECLS

/* The root's record is static: it is made before the allocators run. */
static struct cgroup_subsys_state cpuset_root_css;

static struct cgroup_subsys_state *cpuset_css_alloc(struct cgroup_subsys_state *parent)
{
	if (!parent)
		return &cpuset_root_css;
	void *css = kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL);

	return css ? (struct cgroup_subsys_state *)css : (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void cpuset_css_free(struct cgroup_subsys_state *css)
{
	if (css != &cpuset_root_css)
		kfree(css);
}

struct cgroup_subsys cpuset_cgrp_subsys = {
	.css_alloc = cpuset_css_alloc,
	.css_free = cpuset_css_free,
	.early_init = true,
};

KOVRA_END_DECLS
