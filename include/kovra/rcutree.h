/* Tree RCU: the per-flavour state, the tree of rcu_node structures in which
 * quiescent-state reports combine upwards, and the per-CPU data.
 *
 * Two flavours run side by side: rcu_sched (quiescent states: context
 * switch, idle, user mode) and rcu_bh (also any point outside softirq
 * handling).  Each has a grace-period kthread named after it. */
#ifndef KOVRA_RCUTREE_H
#define KOVRA_RCUTREE_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/percpu.h>
#include <kovra/spinlock_types.h>
#include <kovra/completion.h>
#include <kovra/swait.h>
#include <kovra/wait.h>
#include <kovra/rcu_segcblist.h>
#include <kovra/rcupdate.h>

struct task_struct;

/* An on-stack waiter for one grace period. */
struct rcu_synchronize {
	struct rcu_head head;
	struct completion completion;
};

/* Geometry: a root above up to eight leaves of 64 CPUs for the 512 CPUs
 * the kernel is built for. */
#define RCU_FANOUT		64
#define RCU_FANOUT_LEAF		64
#define RCU_NUM_LVLS		2
#define NUM_RCU_NODES		9
#define RCU_NR_CPUS		512

/* gp_flags */
#define RCU_GP_FLAG_INIT	0x1	/* start a grace period */
#define RCU_GP_FLAG_FQS		0x2	/* force quiescent states now */

/* States of the grace-period kthread (gp_state). */
enum {
	RCU_GP_IDLE = 0,
	RCU_GP_WAIT_GPS = 1,
	RCU_GP_DONE_GPS = 2,
	RCU_GP_WAIT_FQS = 3,
	RCU_GP_DOING_FQS = 4,
	RCU_GP_CLEANUP = 5,
	RCU_GP_CLEANED = 6,
};

/* Task-level dynticks nesting: one non-idle level, the mask of the levels,
 * and the value of a CPU running a task (also the boot value). */
#define DYNTICK_TASK_NEST_VALUE		0x100000000000000LL
#define DYNTICK_TASK_NEST_MASK		0x7f00000000000000LL
#define DYNTICK_TASK_FLAG		0x40000000000000LL
#define DYNTICK_TASK_EXIT_IDLE		(DYNTICK_TASK_NEST_VALUE + DYNTICK_TASK_FLAG)
static_assert(DYNTICK_TASK_EXIT_IDLE == 0x140000000000000LL);

/* Per-CPU idle tracking: dynticks odd while RCU watches the CPU, even in
 * an extended quiescent state (idle). */
struct rcu_dynticks {
	long long dynticks_nesting;
	int dynticks_nmi_nesting;
	atomic_t dynticks;
};

struct rcu_node {
	raw_spinlock_t lock;		/* always taken with interrupts off */
	unsigned long gpnum;
	unsigned long completed;
	unsigned long qsmask;		/* children/CPUs that still owe a report */
	unsigned long qsmaskinit;	/* what each grace period starts with */
	unsigned long qsmaskinitnext;	/* online CPUs of a leaf */
	unsigned long expmask;
	unsigned long expmaskinit;
	unsigned long expmaskinitnext;
	unsigned long grpmask;		/* this node's bit in its parent */
	int grplo;
	int grphi;
	u8 grpnum;
	u8 level;			/* 0 is the root */
	bool wait_blkd_tasks;
	struct rcu_node *parent;
	struct list_head blkd_tasks;
	struct task_struct *exp_tasks;	/* no preemptible readers: always null */
	int need_future_gp[2];		/* requests, by parity of completed */
	raw_spinlock_t fqslock;
	spinlock_t exp_lock;
	unsigned long exp_seq_rq;
	wait_queue_head_t exp_wq[4];
};

/* This CPU still owes a normal / an expedited quiescent state. */
union rcu_noqs {
	struct {
		u8 norm;
		u8 exp;
	} b;
	u16 s;
};

struct rcu_state;

struct rcu_data {
	unsigned long completed;	/* this CPU's view */
	unsigned long gpnum;
	unsigned long rcu_qs_ctr_snap;
	union rcu_noqs cpu_no_qs;
	bool core_needs_qs;
	bool beenonline;
	bool gpwrap;
	struct rcu_node *mynode;
	unsigned long grpmask;
	unsigned long ticks_this_gp;

	/* Callbacks: nxtlist, nxttail and nxtcompleted. */
	struct rcu_segcblist cbl;
	long qlen_lazy;
	long qlen;
	long qlen_last_fqs_check;
	unsigned long n_cbs_invoked;
	unsigned long n_cbs_orphaned;
	unsigned long n_cbs_adopted;
	unsigned long n_force_qs_snap;
	long blimit;
	struct rcu_head barrier_head;

	struct rcu_dynticks *dynticks;
	int dynticks_snap;
	unsigned long dynticks_fqs;
	unsigned long offline_fqs;
	unsigned long cond_resched_completed;

	unsigned long n_rcu_pending;
	unsigned long n_rp_core_needs_qs;
	unsigned long n_rp_report_qs;
	unsigned long n_rp_cb_ready;
	unsigned long n_rp_cpu_needs_gp;
	unsigned long n_rp_gp_completed;
	unsigned long n_rp_gp_started;
	unsigned long n_rp_need_nothing;

	atomic_long_t exp_workdone0;	/* done after waiting at the root */
	atomic_long_t exp_workdone1;	/* in the funnel */
	atomic_long_t exp_workdone2;	/* at a node */
	atomic_long_t exp_workdone3;	/* after taking the mutex */

	unsigned int softirq_snap;
	int cpu;
	struct rcu_state *rsp;
};


struct rcu_state {
	struct rcu_node node[NUM_RCU_NODES];	/* root first, then each level */
	struct rcu_node *level[RCU_NUM_LVLS];
	u8 flavor_mask;
	struct rcu_data *rda;			/* per-CPU */
	call_rcu_func_t call;
	int ncpus;
	u8 boost;
	unsigned long gpnum;
	unsigned long completed;
	struct task_struct *gp_kthread;
	struct swait_queue_head gp_wq;
	short gp_flags;
	short gp_state;

	raw_spinlock_t orphan_lock;
	struct rcu_head *orphan_nxtlist;
	struct rcu_head **orphan_nxttail;
	struct rcu_head *orphan_donelist;
	struct rcu_head **orphan_donetail;
	long qlen_lazy;
	long qlen;

	struct mutex barrier_mutex;
	atomic_t barrier_cpu_count;
	struct completion barrier_completion;
	unsigned long barrier_sequence;

	struct mutex exp_mutex;
	struct mutex exp_wake_mutex;
	unsigned long expedited_sequence;
	struct swait_queue_head expedited_wq;
	int ncpus_snap;

	unsigned long jiffies_force_qs;
	unsigned long jiffies_kick_kthreads;
	unsigned long n_force_qs;
	unsigned long n_force_qs_lh;
	unsigned long gp_start;
	unsigned long gp_activity;
	unsigned long jiffies_stall;
	unsigned long jiffies_resched;
	unsigned long n_force_qs_gpstart;
	unsigned long gp_max;
	const char *name;
	char abbr;
	struct list_head flavors;
};

KOVRA_BEGIN_DECLS
extern struct rcu_state rcu_sched_state;
extern struct rcu_state rcu_bh_state;
/* Every flavour, the sched flavour first. */
extern struct list_head rcu_struct_flavors;
/* 0 inactive, 1 while the scheduler initialises, 2 running. */
extern int rcu_scheduler_active;
extern int rcu_scheduler_fully_active;
extern int rcu_num_lvls;
extern int num_rcu_lvl[RCU_NUM_LVLS];
extern int rcu_num_nodes;
extern const char *const gp_state_names[7];

/* Tree shape for nr_cpu_ids CPUs and a leaf fan-out; false (shape left as
 * built in: two levels of 1 and 8 nodes) when the fan-out is outside 2..64
 * or too small for the CPUs. */
bool rcu_compute_geometry(int nr_cpus, int fanout_leaf, int *nlvls, int *levelcnt, int *nnodes);
/* Children per node on each level (leaves: CPUs), either the fan-outs as
 * given or spread evenly over the nodes of each level. */
void rcu_init_levelspread(int *levelspread, const int *levelcnt, int nlvls, int nr_cpus,
			  int fanout_leaf, bool exact);

/* The flavour's per-CPU data of cpu: on every context switch's path, so
 * inline. */
static inline struct rcu_data *rcu_cpu_data(struct rcu_state *rsp, int cpu)
{
	return per_cpu_ptr(rsp->rda, cpu);
}
unsigned long rcu_rnp_online_cpus(struct rcu_node *rnp);
void force_quiescent_state(struct rcu_state *rsp);
void rcu_report_exp_cpu_mult(struct rcu_state *rsp, struct rcu_node *rnp, unsigned long mask,
			     bool wake);
void sync_sched_exp_handler(void *data);

/* Torture-test hooks. */
void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gpnum,
			    unsigned long *completed);
void rcutorture_record_test_transition(void);
void rcutorture_record_progress(unsigned long vernum);
KOVRA_END_DECLS

#define rcu_first_leaf_node(rsp) ((rsp)->level[rcu_num_lvls - 1])
#define rcu_for_each_node_breadth_first(rsp, rnp) \
	for ((rnp) = &(rsp)->node[0]; (rnp) < &(rsp)->node[rcu_num_nodes]; (rnp)++)
#define rcu_for_each_nonleaf_node_breadth_first(rsp, rnp) \
	for ((rnp) = &(rsp)->node[0]; (rnp) < rcu_first_leaf_node(rsp); (rnp)++)
#define rcu_for_each_leaf_node(rsp, rnp) \
	for ((rnp) = rcu_first_leaf_node(rsp); (rnp) < &(rsp)->node[rcu_num_nodes]; (rnp)++)

#endif
