/* Read-copy update: readers walk shared structures without locks inside a
 * read-side section; writers publish new objects with release ordering and
 * free old ones only after a grace period, once every reader that could
 * still see them is done.
 *
 * No preemptible readers exist in this kernel yet, so the read-side
 * markers only stop the compiler from moving accesses across them. */
#ifndef KOVRA_RCUPDATE_H
#define KOVRA_RCUPDATE_H

#include <kovra/types.h>
#include <kovra/compiler.h>

/* Marks a pointer that lock-free readers load through rcu_dereference. */
#ifndef __rcu
#define __rcu
#endif

typedef void (*rcu_callback_t)(struct rcu_head *head);

KOVRA_BEGIN_DECLS
/* Queue func(head) to run after a grace period; never fail, never sleep. */
void call_rcu(struct rcu_head *head, rcu_callback_t func);
void call_rcu_sched(struct rcu_head *head, rcu_callback_t func);
/* Wait until every reader that was inside a read-side section has left
 * it; may sleep. */
void synchronize_rcu(void);
void synchronize_sched(void);
/* Waits until every callback queued so far has run; may sleep. */
void rcu_barrier(void);
/* kfree of the object whose rcu_head lies offset bytes into it, after a
 * grace period. */
void kfree_call_rcu(struct rcu_head *head, unsigned long offset);

/* Interrupt entry and exit, for the CPU's extended quiescent state. */
void rcu_irq_enter(void);
/* The tick's check whether this CPU has RCU work to do. */
void rcu_check_callbacks(int user);
/* Non-zero when RCU needs this CPU's tick; *nextevt is the next time it
 * needs the CPU otherwise. */
int rcu_needs_cpu(u64 basemono, u64 *nextevt);
void rcu_irq_exit(void);
/* Quiescent states: after a softirq run, and from ksoftirqd's loop. */
void rcu_bh_qs(void);
void rcu_all_qs(void);

static inline void rcu_read_lock(void) { barrier(); }
static inline void rcu_read_unlock(void) { barrier(); }
static inline void rcu_read_lock_sched(void) { barrier(); }
static inline void rcu_read_unlock_sched(void) { barrier(); }
static inline void rcu_read_lock_bh(void) { barrier(); }
static inline void rcu_read_unlock_bh(void) { barrier(); }
/* A context switch on this CPU is a quiescent state. */
void rcu_note_context_switch(void);
/* This CPU is idle (extended quiescent state) until rcu_idle_exit. */
void rcu_idle_enter(void);
void rcu_idle_exit(void);
KOVRA_END_DECLS

/* A reader's load of a published pointer: the objects it points to are
 * seen as they were when it was published. */
#define rcu_dereference_raw(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_dereference(p) rcu_dereference_raw(p)
#define rcu_dereference_sched(p) rcu_dereference_raw(p)
#define rcu_dereference_bh(p) rcu_dereference_raw(p)
#define rcu_dereference_check(p, c) rcu_dereference_raw(p)
/* A load by the writer, who holds the lock that stops updates. */
#define rcu_dereference_protected(p, c) (p)
/* The pointer's value only, never dereferenced. */
#define rcu_access_pointer(p) READ_ONCE(p)

/* Publishes v: every store that initialised the object is visible before
 * the pointer to it. */
#define rcu_assign_pointer(p, v) do {                                      \
	__typeof__(p) __rcu_v = (v);                                       \
	__atomic_store_n(&(p), __rcu_v, __ATOMIC_RELEASE);                 \
} while (0)
/* For values no reader can dereference yet (null, or an object not yet
 * reachable by readers). */
#define RCU_INIT_POINTER(p, v) WRITE_ONCE(p, v)

#endif
