/* Per-entity load tracking: every fair entity and fair queue carries a
 * geometrically decaying sum of its runnable time (load) and running time
 * (utilisation), brought up to date lazily from the time elapsed since its
 * last update.  The arithmetic at the top works on a bare sched_avg and
 * needs no run queue; the rest keeps the entities' contributions attached
 * to exactly one queue and runs under that queue's run-queue lock, except
 * where said. */
#ifndef KERNEL_SCHED_PELT_H
#define KERNEL_SCHED_PELT_H

#include <kovra/types.h>
#include <kovra/linkage.h>

struct sched_avg;
struct sched_entity;
struct cfs_rq;
struct task_struct;

KOVRA_BEGIN_DECLS

/* Half-life in periods of 1024 units of 1024 ns (y^32 = 1/2). */
#define LOAD_AVG_PERIOD		32
/* The limit of the series as this arithmetic reaches it: the divisor that
 * turns a sum into an average. */
#define LOAD_AVG_MAX		47742
/* From this many periods on the partial series equals LOAD_AVG_MAX. */
#define LOAD_AVG_MAX_N		345

/* ------------------------------------------------------- the arithmetic */

/* val * y^n; 0 once n is past 32 * 63 periods. */
u64 decay_load(u64 val, u64 n);
/* The sum of 1024 * y^k for k = 1..n. */
u32 __compute_runnable_contrib(u64 n);
/* Accounts the time up to now (ns) with the given weight, running or not;
 * a queue passed as cfs_rq also accumulates its runnable sums.  Returns
 * whether a period boundary was crossed (the averages were recomputed). */
int __update_load_avg(u64 now, int cpu, struct sched_avg *sa, unsigned long weight,
		      int running, struct cfs_rq *cfs_rq);

/* ------------------------------------------- entities and their queues */

/* A new entity: a task counts as fully loaded, its utilisation is set at
 * post-init from what its queue has left. */
void init_entity_runnable_average(struct sched_entity *se);
void post_init_entity_util_avg(struct sched_entity *se);

/* The queue's time base: its run queue's task clock, less throttled time. */
u64 cfs_rq_clock_task(struct cfs_rq *cfs_rq);
int update_cfs_rq_load_avg(u64 now, struct cfs_rq *cfs_rq, bool update_freq);
void update_tg_load_avg(struct cfs_rq *cfs_rq, int force);
void cfs_rq_util_change(struct cfs_rq *cfs_rq);
void update_load_avg(struct sched_entity *se, int update_tg);
void enqueue_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se);
void dequeue_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se);
void attach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se);
void detach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se);

/* Without the queue's lock: the contribution is subtracted at the queue's
 * next update. */
void remove_entity_load_avg(struct sched_entity *se);

/* Class operations and the core's queue change. */
void migrate_task_rq_fair(struct task_struct *p);
void task_dead_fair(struct task_struct *p);
void attach_task_cfs_rq(struct task_struct *p);
void detach_task_cfs_rq(struct task_struct *p);

/* Takes the CPU's run-queue lock: keeps idle CPUs' averages decaying. */
void update_blocked_averages(int cpu);

/* Readers for placement and balancing (no lock; the values may be stale). */
unsigned long task_util(struct task_struct *p);
unsigned long cpu_util(int cpu);

KOVRA_END_DECLS

#endif
