/* Internals shared by the files of tree RCU: the grace-period machinery,
 * idle tracking and stall warnings, and expedited grace periods. */
#ifndef KERNEL_RCU_RCU_H
#define KERNEL_RCU_RCU_H

#include <kovra/rcutree.h>
#include <kovra/percpu.h>
#include <kovra/jiffies.h>
#include <kovra/bug.h>

/* Grace periods per second of jiffies: the tick is 250 Hz. */
#define RCU_JIFFIES_PER_SEC	250
/* A forcing wait never exceeds one second. */
#define RCU_JIFFIES_FQS_MAX	RCU_JIFFIES_PER_SEC
/* The kthread counts as starved after two seconds without activity. */
#define RCU_STALL_RAT_DELAY	2

static inline void rcu_mb(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static inline int rcu_atomic_read_ordered(atomic_t *v)
{
	/* A fully ordered read: an add of zero. */
	return v->fetch_add(0);
}

static inline bool rcu_gp_in_progress(struct rcu_state *rsp)
{
	return READ_ONCE(rsp->completed) != READ_ONCE(rsp->gpnum);
}

static inline struct rcu_node *rcu_get_root(struct rcu_state *rsp)
{
	return &rsp->node[0];
}

/* Sequence counters (barriers, expedited grace periods): odd while an
 * operation runs, +2 per completed one. */
static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	rcu_mb();
	WARN_ON_ONCE(!(*sp & 0x1));
}

static inline void rcu_seq_end(unsigned long *sp)
{
	rcu_mb();
	WRITE_ONCE(*sp, *sp + 1);
	WARN_ON_ONCE(*sp & 0x1);
}

/* The value at which one whole operation will have run since the call. */
static inline unsigned long rcu_seq_snap(unsigned long *sp)
{
	unsigned long s;

	rcu_mb();
	s = (READ_ONCE(*sp) + 3) & ~0x1UL;
	rcu_mb();
	return s;
}

static inline bool rcu_seq_done(unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_GE(READ_ONCE(*sp), s);
}

#define for_each_rcu_flavor(rsp) list_for_each_entry((rsp), &rcu_struct_flavors, flavors)

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(struct rcu_dynticks, rcu_dynticks);
DECLARE_PER_CPU(int, rcu_sched_qs_mask);
DECLARE_PER_CPU(unsigned long, rcu_qs_ctr);
DECLARE_PER_CPU(struct rcu_data, rcu_sched_data);
DECLARE_PER_CPU(struct rcu_data, rcu_bh_data);

extern bool rcu_kick_kthreads;
extern unsigned long jiffies_till_sched_qs;
extern unsigned long jiffies_till_next_fqs;

/* Grace-period machinery (tree.cpp). */
void rcu_gp_kthread_wake(struct rcu_state *rsp);
int rcu_pending(void);
/* Forcing-pass checks of one CPU: 1 when it is (or has been) idle. */
int dyntick_save_progress_counter(struct rcu_data *rdp);
int rcu_implicit_dynticks_qs(struct rcu_data *rdp);
/* Waits for the completion of a grace-period waiter or barrier. */
void rcu_wait_for_completion(struct completion *c);
unsigned int rcu_softirq_count(int cpu);

/* Idle tracking and stall warnings (tree_stall.cpp). */
void record_gp_stall_check_time(struct rcu_state *rsp);
void check_cpu_stall(struct rcu_state *rsp, struct rcu_data *rdp);
void rcu_momentary_dyntick_idle(void);
int rcu_dynticks_snap(struct rcu_dynticks *rdtp);

/* Expedited grace periods (tree_exp.cpp). */
void rcu_report_exp_rdp(struct rcu_state *rsp, struct rcu_data *rdp, bool wake);
void rcu_exp_init_node(struct rcu_node *rnp);
KOVRA_END_DECLS

#endif
