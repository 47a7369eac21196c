/* Cpusets: the CPUs and memory nodes each control group's tasks may use,
 * as the scheduler, the allocators and /proc ask for them. */
#ifndef KOVRA_CPUSET_H
#define KOVRA_CPUSET_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/nodemask.h>
#include <kovra/jump_label.h>

struct task_struct;
struct seq_file;
struct cpumask;
struct pid_namespace;
struct pid;

KOVRA_BEGIN_DECLS
/* The current task's allowed memory nodes. */
nodemask_t *cpuset_current_mems(void);
#define cpuset_current_mems_allowed (*cpuset_current_mems())

/* On while some cpuset besides the top one is online: until then the
 * allocators' cpuset hooks cost one NOP. */
DECLARE_STATIC_KEY_FALSE(cpusets_enabled_key);
static __always_inline bool cpusets_enabled(void)
{
	return static_branch_unlikely(&cpusets_enabled_key);
}
/* May the current task allocate on node?  Asked only while cpusets are
 * enabled, for allocations subject to them. */
bool __cpuset_node_allowed(int node, gfp_t gfp_mask);
static inline bool cpuset_node_allowed(int node, gfp_t gfp_mask)
{
	return !cpusets_enabled() || __cpuset_node_allowed(node, gfp_mask);
}
/* The task's cpuset's nodes with memory (an ancestor's while it has none). */
nodemask_t cpuset_mems_allowed(struct task_struct *p);
bool cpuset_nodemask_valid_mems_allowed(const nodemask_t *nodemask);
bool cpuset_mems_allowed_intersects(const struct task_struct *tsk1,
				    const struct task_struct *tsk2);
/* Whether the current task's cpuset is rewriting its tasks' nodes. */
bool current_cpuset_is_being_rebound(void);
/* The Mems_allowed lines of the status file. */
void cpuset_task_status_allowed(struct seq_file *m, struct task_struct *task);
/* A reader of the allowed nodes retries while a change was in progress
 * or happened meanwhile. */
unsigned int read_mems_allowed_begin(void);
bool read_mems_allowed_retry(unsigned int seq);
/* The next node of the current task's slab spreading rotation. */
int cpuset_slab_spread_node(void);
/* Whether the current task spreads its page-cache pages over its
 * cpuset's nodes, and the next node of that rotation. */
bool cpuset_do_page_mem_spread(void);
int cpuset_mem_spread_node(void);
/* Non-zero while the cpusets' memory-pressure meters are fed. */
extern int cpuset_memory_pressure_enabled;
/* One direct-reclaim event of the current task's cpuset. */
void __cpuset_memory_pressure_bump(void);
void cpuset_init_current_mems_allowed(void);
/* The current task's name, cpuset and nodes, for allocation reports. */
void cpuset_print_current_mems_allowed(void);
/* A task lost every CPU it may use: it gets its cpuset's CPUs. */
void cpuset_cpus_allowed_fallback(struct task_struct *p);
/* The online CPUs of the task's cpuset (an ancestor's while it has none). */
void cpuset_cpus_allowed(struct task_struct *p, struct cpumask *mask);
/* A CPU became active or inactive: the scheduler gets one default
 * partition now, and the cpusets follow from a work item. */
void cpuset_update_active_cpus(bool cpu_online);
/* Hands the cpusets' load-balancing partitions to the scheduler; the
 * _locked form with the cpuset lock already held. */
void rebuild_sched_domains(void);
void rebuild_sched_domains_locked(void);
/* /proc/N/cpuset: the path of the task's cpuset. */
int proc_cpuset_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *tsk);
/* Early start-up (0 or the error registering the "cpuset" file system),
 * and once the processors are up. */
int cpuset_init(void);
void cpuset_init_smp(void);
KOVRA_END_DECLS

#endif
