/* The out-of-memory killer as the allocator calls it. */
#ifndef KOVRA_OOM_H
#define KOVRA_OOM_H

#include <kovra/types.h>
#include <kovra/nodemask.h>

struct zonelist;
struct mem_cgroup;
struct mutex;
struct task_struct;

struct oom_control {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct mem_cgroup *memcg;
	gfp_t gfp_mask;
	int order;
};

KOVRA_BEGIN_DECLS
/* Serialises out-of-memory handling system-wide. */
extern struct mutex oom_lock;
/* True when a victim was chosen or the situation is being handled (the
 * caller retries), false when nothing could be done. */
bool out_of_memory(struct oom_control *oc);
/* vm.panic_on_oom (0..2), vm.oom_kill_allocating_task, vm.oom_dump_tasks. */
extern int sysctl_panic_on_oom;
extern int sysctl_oom_kill_allocating_task;
extern int sysctl_oom_dump_tasks;
/* The badness of a task relative to totalpages; 0 for one that may not
 * be killed. */
unsigned long oom_badness(struct task_struct *p, struct mem_cgroup *memcg,
			  const nodemask_t *nodemask, unsigned long totalpages);
/* A user fault ran out of memory: let the group or the OOM killer act;
 * the fault is retried on return. */
void pagefault_out_of_memory(void);
KOVRA_END_DECLS

#endif
