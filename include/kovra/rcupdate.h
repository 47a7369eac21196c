/* Read-copy update: readers walk shared structures without locks inside a
 * read-side section; writers publish new objects with release ordering and
 * free old ones only after a grace period, once every reader that could
 * still see them is done.
 *
 * The kernel is not preemptible: a read-side section is any stretch of
 * code that does not schedule, go idle or return to user mode, so the
 * read-side markers only stop the compiler from moving accesses across
 * them.  synchronize_rcu is synchronize_sched, and call_rcu is
 * call_rcu_sched. */
#ifndef KOVRA_RCUPDATE_H
#define KOVRA_RCUPDATE_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/thread_safety.h>

/* Marks a pointer that lock-free readers load through rcu_dereference. */
#ifndef __rcu
#define __rcu
#endif

typedef void (*rcu_callback_t)(struct rcu_head *head);
typedef void (*call_rcu_func_t)(struct rcu_head *head, rcu_callback_t func);

/* An on-stack waiter for one grace period (kovra/rcutree.h). */
struct rcu_synchronize;

KOVRA_BEGIN_DECLS
/* Queue func(head) to run after a grace period; never fail, never sleep.
 * head must be 2-byte aligned. */
void call_rcu(struct rcu_head *head, rcu_callback_t func);
void call_rcu_sched(struct rcu_head *head, rcu_callback_t func);
void call_rcu_bh(struct rcu_head *head, rcu_callback_t func);
/* kfree of the object whose rcu_head lies offset (< 4096) bytes into it,
 * after a grace period. */
void kfree_call_rcu(struct rcu_head *head, unsigned long offset);
/* Wait until every reader that was inside a read-side section has left
 * it; may sleep. */
void synchronize_rcu(void);
void synchronize_sched(void);
void synchronize_rcu_bh(void);
void synchronize_sched_expedited(void);
void synchronize_rcu_expedited(void);
/* Wait until every callback queued so far has run; may sleep. */
void rcu_barrier(void);
void rcu_barrier_sched(void);
void rcu_barrier_bh(void);
/* A cookie for cond_synchronize_*, which waits only if no full grace
 * period has passed since. */
unsigned long get_state_synchronize_rcu(void);
unsigned long get_state_synchronize_sched(void);
void cond_synchronize_rcu(unsigned long oldstate);
void cond_synchronize_sched(unsigned long oldstate);
unsigned long rcu_batches_started(void);
unsigned long rcu_batches_started_sched(void);
unsigned long rcu_batches_started_bh(void);
unsigned long rcu_batches_completed(void);
unsigned long rcu_batches_completed_sched(void);
unsigned long rcu_batches_completed_bh(void);
unsigned long rcu_exp_batches_completed(void);
unsigned long rcu_exp_batches_completed_sched(void);
void rcu_force_quiescent_state(void);
void rcu_sched_force_quiescent_state(void);
void rcu_bh_force_quiescent_state(void);

/* Update control: expedited or normal grace periods. */
bool rcu_gp_is_normal(void);
bool rcu_gp_is_expedited(void);
void rcu_expedite_gp(void);
void rcu_unexpedite_gp(void);
/* Waits for one grace period of each of n flavours, given by their call
 * functions, with the n waiters supplied. */
void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array,
		   struct rcu_synchronize *rs_array);
void wakeme_after_rcu(struct rcu_head *head);
extern int rcu_expedited;
extern int rcu_normal;

/* Quiescent points: a context switch (from __schedule), voluntary
 * reschedule points, the end of a softirq run. */
void rcu_note_context_switch(void);
void rcu_all_qs(void);
void rcu_sched_qs(void);
void rcu_bh_qs(void);
/* The per-tick hook; user: the tick interrupted user mode. */
void rcu_check_callbacks(int user);
/* Raise the RCU softirq if this CPU is online. */
void invoke_rcu_core(void);
/* 1 (and the next event "never") when this CPU has callbacks. */
int rcu_needs_cpu(u64 basemono, u64 *nextevt);

/* Idle and interrupt tracking: this CPU is idle (an extended quiescent
 * state) from rcu_idle_enter to rcu_idle_exit, except inside interrupts
 * and NMIs taken meanwhile. */
void rcu_idle_enter(void);
void rcu_idle_exit(void);
void rcu_irq_enter(void);
void rcu_irq_exit(void);
void rcu_irq_enter_irqson(void);
void rcu_irq_exit_irqson(void);
void rcu_nmi_enter(void);
void rcu_nmi_exit(void);
bool rcu_is_watching(void);
bool __rcu_is_watching(void);

/* Stall warnings. */
extern int rcu_cpu_stall_suppress;
extern int rcu_cpu_stall_timeout;
extern int sysctl_panic_on_rcu_stall;
unsigned long rcu_jiffies_till_stall_check(void);
void rcu_cpu_stall_reset(void);
void rcu_sysrq_start(void);
void rcu_sysrq_end(void);
void show_rcu_gp_kthreads(void);

/* CPU hotplug steps, in the order the hotplug core calls them. */
int rcutree_prepare_cpu(unsigned int cpu);
void rcu_cpu_starting(unsigned int cpu);
int rcutree_online_cpu(unsigned int cpu);
int rcutree_offline_cpu(unsigned int cpu);
int rcutree_dying_cpu(unsigned int cpu);
void rcu_report_dead(unsigned int cpu);
int rcutree_dead_cpu(unsigned int cpu);
void exit_rcu(void);

void do_trace_rcu_torture_read(const char *rcutorturename, struct rcu_head *rhp,
			       unsigned long secs, unsigned long c_old, unsigned long c);
void rcu_test_sync_prims(void);
void rcu_early_boot_tests(void);
KOVRA_END_DECLS

/* One grace period of each flavour whose call function is listed. */
#define _wait_rcu_gp(checktiny, ...)                                       \
	do {                                                               \
		call_rcu_func_t __crcu_array[] = { __VA_ARGS__ };          \
		struct rcu_synchronize __rs_array[sizeof(__crcu_array) /   \
						  sizeof(__crcu_array[0])]; \
		__wait_rcu_gp(checktiny, (int)(sizeof(__crcu_array) /      \
					       sizeof(__crcu_array[0])),   \
			      __crcu_array, __rs_array);                   \
	} while (0)
#define wait_rcu_gp(...) _wait_rcu_gp(false, __VA_ARGS__)

static inline void rcu_read_lock(void) __acquires_rcu __no_thread_safety_analysis { barrier(); }
static inline void rcu_read_unlock(void) __releases_rcu __no_thread_safety_analysis { barrier(); }
static inline void rcu_read_lock_sched(void) __acquires_rcu __no_thread_safety_analysis { barrier(); }
static inline void rcu_read_unlock_sched(void) __releases_rcu __no_thread_safety_analysis { barrier(); }
static inline void rcu_read_lock_bh(void) __acquires_rcu __no_thread_safety_analysis { barrier(); }
static inline void rcu_read_unlock_bh(void) __releases_rcu __no_thread_safety_analysis { barrier(); }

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
