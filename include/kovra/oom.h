/* The out-of-memory killer as the allocator calls it. */
#ifndef KOVRA_OOM_H
#define KOVRA_OOM_H

#include <kovra/types.h>
#include <kovra/nodemask.h>

struct zonelist;
struct mem_cgroup;
struct mutex;
struct task_struct;
struct mm_struct;

struct notifier_block;

/* /proc/<pid>/oom_score_adj: -1000 never kills the task, 1000 adds the
 * whole constrained memory to its badness. */
#define OOM_SCORE_ADJ_MIN (-1000)
#define OOM_SCORE_ADJ_MAX 1000

struct oom_control {
	struct zonelist *zonelist;	/* null for a fault or group OOM */
	nodemask_t *nodemask;
	struct mem_cgroup *memcg;	/* the group that ran out, or null */
	gfp_t gfp_mask;			/* 0 for a page-fault OOM */
	int order;			/* -1: asked for through sysrq */
	unsigned long totalpages;	/* memory the task could use */
	struct task_struct *chosen;	/* all ones: a victim is still dying */
	unsigned long chosen_points;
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
/* The first thread of p's group that still has an address space, with
 * its task lock held; null when none has. */
struct task_struct *find_lock_task_mm(struct task_struct *p);
/* Whether the first thread of p with an address space uses mm. */
bool process_shares_mm(struct task_struct *p, struct mm_struct *mm);
/* Whether the task and every other user of its address space exit. */
bool task_will_free_mem(struct task_struct *task);
/* Makes a task a victim with access to the reserves; the exit path
 * unmarks it once its address space is gone. */
void mark_oom_victim(struct task_struct *tsk);
void exit_oom_victim(void);
/* System sleep: no kills while tasks are frozen. */
bool oom_killer_disable(signed long timeout);
void oom_killer_enable(void);
extern bool oom_killer_disabled;
/* Callers that can free memory before anything is killed. */
int register_oom_notifier(struct notifier_block *nb);
int unregister_oom_notifier(struct notifier_block *nb);
/* The report printed before a kill. */
void dump_header(struct oom_control *oc, struct task_struct *p);
KOVRA_END_DECLS

#endif
