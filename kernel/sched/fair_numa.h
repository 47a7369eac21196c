/* Automatic NUMA balancing as the fair class, the balancer and the debug
 * files see it. */
#ifndef KERNEL_SCHED_FAIR_NUMA_H
#define KERNEL_SCHED_FAIR_NUMA_H

#include "sched.h"

struct seq_file;

KOVRA_BEGIN_DECLS

/* The scan period's bounds for the task's resident size (ms). */
unsigned int task_scan_min(struct task_struct *p);
unsigned int task_scan_max(struct task_struct *p);
/* Decayed memory faults of the task, and of its group (0 without one),
 * on a node. */
unsigned long task_faults(struct task_struct *p, int nid);
unsigned long group_faults(struct task_struct *p, int nid);
/* The run queue's counts of tasks with a preferred node and of those on
 * it; the caller holds the queue's lock (enqueue and dequeue paths). */
void account_numa_enqueue(struct rq *rq, struct task_struct *p);
void account_numa_dequeue(struct rq *rq, struct task_struct *p);
/* From the tick: queue a scan of the task's address space when due. */
void task_tick_numa(struct rq *rq, struct task_struct *curr);
/* The scan itself, run by the task on its way back to user mode. */
void task_numa_work(struct rcu_head *work);
/* Adapts the scan period to the share of local faults since the last
 * placement (shared and private: the faults of that pass by kind). */
void update_task_scan_period(struct task_struct *p, unsigned long shared, unsigned long private_);
/* Moves the task, or swaps it with another, towards its preferred node:
 * 0, -EAGAIN (no CPU fits) or -EINVAL (no NUMA domain above its CPU). */
int task_numa_migrate(struct task_struct *p);
/* A new task's balancing state. */
void init_numa_balancing(unsigned long clone_flags, struct task_struct *p);
/* The per-node fault lines of /proc/N/sched. */
void show_numa_stats(struct task_struct *p, struct seq_file *m);

KOVRA_END_DECLS

#endif
