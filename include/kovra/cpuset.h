/* The memory nodes the current task's cpuset allows. */
#ifndef KOVRA_CPUSET_H
#define KOVRA_CPUSET_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/nodemask.h>
#include <kovra/jump_label.h>

struct task_struct;
struct seq_file;
struct cpumask;

struct seq_file;
struct pid_namespace;
struct pid;

KOVRA_BEGIN_DECLS
/* The current task's allowed memory nodes. */
extern nodemask_t cpuset_current_mems_allowed;
/* On while some cpuset besides the top one is online: until then the
 * allocators' cpuset hooks cost one NOP. */
DECLARE_STATIC_KEY_FALSE(cpusets_enabled_key);
static __always_inline bool cpusets_enabled(void)
{
	return static_branch_unlikely(&cpusets_enabled_key);
}
bool __cpuset_node_allowed(int node, gfp_t gfp_mask);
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
extern int cpuset_memory_pressure_enabled;
void __cpuset_memory_pressure_bump(void);
void cpuset_init_current_mems_allowed(void);
/* The nodes the task's cpuset allows (with memory). */
nodemask_t cpuset_mems_allowed(struct task_struct *p);
/* Whether mask shares a node with the current task's allowed nodes. */
bool cpuset_nodemask_valid_mems_allowed(const nodemask_t *nodemask);
/* The current task's cpuset is moving its tasks to new nodes. */
bool current_cpuset_is_being_rebound(void);
/* A task lost every CPU it may use: it gets its cpuset's CPUs. */
void cpuset_cpus_allowed_fallback(struct task_struct *p);
/* The CPUs of the task's cpuset (online ones; all possible ones while
 * cpusets are not built). */
void cpuset_cpus_allowed(struct task_struct *p, struct cpumask *mask);
/* A CPU became active or inactive: the scheduling domains are rebuilt
 * over the active CPUs. */
void cpuset_update_active_cpus(bool cpu_online);
/* /proc/N/cpuset: the path of the task's CPU set. */
int proc_cpuset_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *tsk);
KOVRA_END_DECLS

#endif
