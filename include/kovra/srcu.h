/* Sleepable RCU: a separate RCU domain per srcu_struct whose readers may
 * sleep.  Readers count themselves in per-CPU counters of one of two
 * ranks; a grace period flips the rank new readers use and waits until the
 * other rank's counters sum to zero.  Callbacks of a domain are processed
 * by a delayed work item. */
#ifndef KOVRA_SRCU_H
#define KOVRA_SRCU_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/workqueue.h>
#include <kovra/rcupdate.h>
#include <kovra/percpu.h>

/* Per CPU: readers of each rank (only the sum over all CPUs means
 * anything: a reader may unlock on another CPU) and the read-lock
 * operations of each rank, which validate a zero sum. */
struct srcu_struct_array {
	unsigned long c[2];
	unsigned long seq[2];
};

/* A singly linked batch of callbacks; empty when tail points at head. */
struct rcu_batch {
	struct rcu_head *head;
	struct rcu_head **tail;
};

struct srcu_struct {
	unsigned long completed;	/* rank flips; bit 0 is new readers' rank */
	struct srcu_struct_array *per_cpu_ref;
	spinlock_t queue_lock;		/* batch_queue and running */
	bool running;
	struct rcu_batch batch_queue;	/* new */
	struct rcu_batch batch_check0;	/* waiting for the first zero check */
	struct rcu_batch batch_check1;	/* waiting for the second */
	struct rcu_batch batch_done;	/* ready */
	struct delayed_work work;
};

/* A domain defined at build time, usable before any initcall has run:
 * its counters are a static per-CPU variable of the same name. */
#define __SRCU_STRUCT_INIT(name, pcpu_name)                                     \
	{ 0, &(pcpu_name), __SPIN_LOCK_UNLOCKED(name.queue_lock), false,        \
	  { nullptr, &name.batch_queue.head }, { nullptr, &name.batch_check0.head }, \
	  { nullptr, &name.batch_check1.head }, { nullptr, &name.batch_done.head }, \
	  __DELAYED_WORK_INITIALIZER(name.work, process_srcu, 0) }
#define DEFINE_SRCU(name)                                                       \
	static DEFINE_PER_CPU(struct srcu_struct_array, name##_srcu_array);     \
	struct srcu_struct name = __SRCU_STRUCT_INIT(name, name##_srcu_array)

KOVRA_BEGIN_DECLS
/* 0, or -ENOMEM when the per-CPU counters cannot be allocated. */
int init_srcu_struct(struct srcu_struct *sp);
/* Warns and leaks the counters while a reader is still inside. */
void cleanup_srcu_struct(struct srcu_struct *sp);
/* The rank the matching unlock takes. */
int __srcu_read_lock(struct srcu_struct *sp);
void __srcu_read_unlock(struct srcu_struct *sp, int idx);
void call_srcu(struct srcu_struct *sp, struct rcu_head *head, rcu_callback_t func);
void synchronize_srcu(struct srcu_struct *sp);
void synchronize_srcu_expedited(struct srcu_struct *sp);
void srcu_barrier(struct srcu_struct *sp);
unsigned long srcu_batches_completed(struct srcu_struct *sp);
void process_srcu(struct work_struct *work);

static inline int srcu_read_lock(struct srcu_struct *sp)
{
	return __srcu_read_lock(sp);
}

static inline void srcu_read_unlock(struct srcu_struct *sp, int idx)
{
	__srcu_read_unlock(sp, idx);
}
KOVRA_END_DECLS

#endif
