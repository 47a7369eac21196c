/* The scheduler's own records: run queues, the class interface, the fair
 * queue, and the helpers the scheduler's files share. */
#ifndef KERNEL_SCHED_SCHED_H
#define KERNEL_SCHED_SCHED_H

#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/list.h>
#include <kovra/llist.h>
#include <kovra/rbtree.h>
#include <kovra/plist.h>
#include <kovra/cpumask.h>
#include <kovra/jiffies.h>
#include <kovra/rcupdate.h>
#include <kovra/hrtimer.h>
#include <kovra/stop_machine.h>
#include <kovra/refcount.h>
#include <kovra/irq_work.h>
#include <kovra/jump_label.h>
#include <kovra/cgroup-defs.h>
#include <kovra/kref.h>
#include <kovra/rwsem.h>
#include "cpupri.h"
#include "cpudeadline.h"
#include <kovra/sched/cpufreq.h>

struct root_domain;
struct sched_domain;
struct sched_group;
struct mutex;
struct cpuidle_state;
struct seq_file;

/* ------------------------------------------------------------ flag words */

#define ENQUEUE_WAKEUP		0x01
#define ENQUEUE_RESTORE		0x02
#define ENQUEUE_MOVE		0x04
#define ENQUEUE_HEAD		0x08
#define ENQUEUE_REPLENISH	0x10
#define ENQUEUE_MIGRATED	0x20

#define DEQUEUE_SLEEP		0x01
#define DEQUEUE_SAVE		0x02
#define DEQUEUE_MOVE		0x04

#define WF_SYNC			0x01
#define WF_FORK			0x02
#define WF_MIGRATED		0x04

/* Scheduling-domain flags; the balance ones double as select_task_rq's
 * sd_flag. */
#define SD_LOAD_BALANCE		0x0001
#define SD_BALANCE_NEWIDLE	0x0002
#define SD_BALANCE_EXEC		0x0004
#define SD_BALANCE_FORK		0x0008
#define SD_BALANCE_WAKE		0x0010
#define SD_WAKE_AFFINE		0x0020
#define SD_ASYM_CPUCAPACITY	0x0040
#define SD_SHARE_CPUCAPACITY	0x0080
#define SD_SHARE_POWERDOMAIN	0x0100
#define SD_SHARE_PKG_RESOURCES	0x0200
#define SD_SERIALIZE		0x0400
#define SD_ASYM_PACKING		0x0800
#define SD_PREFER_SIBLING	0x1000
#define SD_OVERLAP		0x2000
#define SD_NUMA			0x4000

/* The flags a topology level may ask for; the rest are policy. */
#define TOPOLOGY_SD_FLAGS						\
	(SD_ASYM_CPUCAPACITY | SD_SHARE_CPUCAPACITY | SD_SHARE_POWERDOMAIN | \
	 SD_SHARE_PKG_RESOURCES | SD_ASYM_PACKING | SD_NUMA)

/* sched_domain_topology_level.flags: the level's domains overlap. */
#define SDTL_OVERLAP		0x01

/* What the balancing CPU is doing; indexes the per-domain statistics. */
enum cpu_idle_type {
	CPU_IDLE,
	CPU_NOT_IDLE,
	CPU_NEWLY_IDLE,
	CPU_MAX_IDLE_TYPES
};

#define TASK_ON_RQ_QUEUED	1
#define TASK_ON_RQ_MIGRATING	2

/* rq->clock_skip_update */
#define RQCF_REQ_SKIP		0x01
#define RQCF_ACT_SKIP		0x02

#define NICE_0_LOAD_SHIFT	20
#define NICE_0_LOAD		(1UL << NICE_0_LOAD_SHIFT)	/* 1048576 */
#define SCHED_FIXEDPOINT_SHIFT	10
#define SCHED_CAPACITY_SCALE	1024UL
#define WEIGHT_IDLEPRIO		3
#define WMULT_IDLEPRIO		1431655765U
#define WMULT_CONST		(~0U)
#define WMULT_SHIFT		32

#define RUNTIME_INF		((u64)~0ULL)
#define RUNTIME_INF_US		(-1)

/* The round-robin slice: 100 ms, kept in ticks. */
#define RR_TIMESLICE_MS		100
#define RR_TIMESLICE		(RR_TIMESLICE_MS * HZ / 1000)

/* What sched_change_group and task_change_group are asked to do. */
#define TASK_SET_GROUP		0
#define TASK_MOVE_GROUP		1

/* Load average: 11-bit fixed point, a sample every 5 s plus one tick. */
#include <kovra/loadavg.h>
#define LOAD_FREQ		(5 * HZ + 1)
#define EXP_1			1884UL
#define EXP_5			2014UL
#define EXP_15			2037UL

enum sched_tunable_scaling {
	SCHED_TUNABLESCALING_NONE,
	SCHED_TUNABLESCALING_LOG,
	SCHED_TUNABLESCALING_LINEAR,
	SCHED_TUNABLESCALING_END,
};

/* rq->nohz_flags bits */
#define NOHZ_TICK_STOPPED	0
#define NOHZ_BALANCE_KICK	1


/* The run-time feature switches the classes read; the bit values follow
 * the order of the feature table, the defaults its initial mask. */
enum {
	__SCHED_FEAT_GENTLE_FAIR_SLEEPERS,
	__SCHED_FEAT_START_DEBIT,
	__SCHED_FEAT_NEXT_BUDDY,
	__SCHED_FEAT_LAST_BUDDY,
	__SCHED_FEAT_CACHE_HOT_BUDDY,
	__SCHED_FEAT_WAKEUP_PREEMPTION,
	__SCHED_FEAT_HRTICK,
	__SCHED_FEAT_DOUBLE_TICK,
	__SCHED_FEAT_LB_BIAS,
	__SCHED_FEAT_NONTASK_CAPACITY,
	__SCHED_FEAT_TTWU_QUEUE,
	__SCHED_FEAT_RT_PUSH_IPI,
	__SCHED_FEAT_FORCE_SD_OVERLAP,
	__SCHED_FEAT_RT_RUNTIME_SHARE,
	__SCHED_FEAT_LB_MIN,
	__SCHED_FEAT_ATTACH_AGE_LOAD,
};
#define sched_feat(x) (sysctl_sched_features & (1U << __SCHED_FEAT_##x))

/* ----------------------------------------------------------- run queues */

/* The deadline bandwidth of a root domain: what each CPU may give to
 * deadline tasks and what the admitted ones take, 20-bit fractions. */
struct dl_bw {
	raw_spinlock_t lock;
	u64 bw;
	u64 total_bw;
};

/* The state the real-time and deadline classes share over one partition
 * of the CPUs.  Each attached run queue holds a reference; the last one
 * frees it after a grace period (never the static default). */
struct root_domain {
	refcount_t refcount;
	atomic_t rto_count;
	struct rcu_head rcu;
	cpumask_t span;
	cpumask_t online;
	bool overload;
	cpumask_t dlo_mask;
	atomic_t dlo_count;
	struct dl_bw dl_bw;
	struct cpudl cpudl;
	cpumask_t rto_mask;
	struct cpupri cpupri;
	unsigned long max_cpu_capacity;
};

/* ------------------------------------------------- scheduling domains */

/* Shared by the domains of one last-level cache (one record per cache,
 * referenced from every CPU's domain at that level). */
struct sched_domain_shared {
	refcount_t ref;
	atomic_t nr_busy_cpus;
	int has_idle_cores;
};

/* One level of one CPU's balancing hierarchy.  Built privately under
 * sched_domains_mutex, published through rq->sd and read under RCU;
 * the balancing fields are only written by the CPU that owns the domain. */
struct sched_domain {
	struct sched_domain *parent;
	struct sched_domain *child;
	struct sched_group *groups;
	unsigned long min_interval;
	unsigned long max_interval;
	unsigned int busy_factor;
	unsigned int imbalance_pct;
	unsigned int cache_nice_tries;
	unsigned int busy_idx;
	unsigned int idle_idx;
	unsigned int newidle_idx;
	unsigned int wake_idx;
	unsigned int forkexec_idx;
	unsigned int smt_gain;
	int nohz_idle;
	int flags;
	int level;

	unsigned long last_balance;
	unsigned int balance_interval;
	unsigned int nr_balance_failed;
	u64 max_newidle_lb_cost;
	unsigned long next_decay_max_lb_cost;
	u64 avg_scan_cost;

	unsigned int lb_count[CPU_MAX_IDLE_TYPES];
	unsigned int lb_failed[CPU_MAX_IDLE_TYPES];
	unsigned int lb_balanced[CPU_MAX_IDLE_TYPES];
	unsigned int lb_imbalance[CPU_MAX_IDLE_TYPES];
	unsigned int lb_gained[CPU_MAX_IDLE_TYPES];
	unsigned int lb_hot_gained[CPU_MAX_IDLE_TYPES];
	unsigned int lb_nobusyg[CPU_MAX_IDLE_TYPES];
	unsigned int lb_nobusyq[CPU_MAX_IDLE_TYPES];
	unsigned int alb_count;
	unsigned int alb_failed;
	unsigned int alb_pushed;
	unsigned int sbe_count;
	unsigned int sbe_balanced;
	unsigned int sbe_pushed;
	unsigned int sbf_count;
	unsigned int sbf_balanced;
	unsigned int sbf_pushed;
	unsigned int ttwu_wake_remote;
	unsigned int ttwu_move_affine;
	unsigned int ttwu_move_balance;

	const char *name;
	union {
		void *private_;		/* the level's sd_data while building */
		struct rcu_head rcu;	/* while being freed */
	};
	struct sched_domain_shared *shared;
	unsigned int span_weight;
	cpumask_t span;
};

/* The capacity of a group, shared by every domain that uses the group's
 * first CPU's record at that level. */
struct sched_group_capacity {
	refcount_t ref;
	unsigned int capacity;
	unsigned long next_update;
	int imbalance;
	cpumask_t balance_mask;	/* CPUs that may balance on the group's behalf */
};

/* One unit of a domain between which load is balanced; the groups of a
 * domain form a ring starting with the group that holds its CPU. */
struct sched_group {
	struct sched_group *next;
	refcount_t ref;
	unsigned int group_weight;
	struct sched_group_capacity *sgc;
	cpumask_t cpumask;
};

static inline struct cpumask *sched_domain_span(struct sched_domain *sd) { return &sd->span; }
static inline struct cpumask *sched_group_cpus(struct sched_group *sg) { return &sg->cpumask; }
static inline struct cpumask *sched_group_mask(struct sched_group *sg) { return &sg->sgc->balance_mask; }

/* Per-level scratch of a build: each CPU's candidate objects. */
struct sd_data {
	struct sched_domain **sd;
	struct sched_domain_shared **sds;
	struct sched_group **sg;
	struct sched_group_capacity **sgc;
};

typedef const struct cpumask *(*sched_domain_mask_f)(int cpu);
typedef int (*sched_domain_flags_f)(void);

struct sched_domain_topology_level {
	sched_domain_mask_f mask;
	sched_domain_flags_f sd_flags;
	int flags;
	int numa_level;
	struct sd_data data;
	const char *name;
};

/* The attributes of one partition. */
struct sched_domain_attr {
	int relax_domain_level;
};

enum numa_topology_type {
	NUMA_DIRECT,
	NUMA_GLUELESS_MESH,
	NUMA_BACKPLANE,
};

struct cfs_rq {
	struct load_weight load;
	unsigned int nr_running;
	unsigned int h_nr_running;
	u64 exec_clock;
	u64 min_vruntime;
	struct rb_root tasks_timeline;
	struct rb_node *rb_leftmost;
	struct sched_entity *curr;
	struct sched_entity *next;
	struct sched_entity *last;
	struct sched_entity *skip;
	unsigned int nr_spread_over;
	struct sched_avg avg;
	u64 runnable_load_sum;
	unsigned long runnable_load_avg;
	unsigned long tg_load_avg_contrib;
	atomic_long_t removed_load_avg;
	atomic_long_t removed_util_avg;
	unsigned long h_load;
	u64 last_h_load_update;
	struct sched_entity *h_load_next;
	struct rq *rq;
	int on_list;
	struct list_head leaf_cfs_rq_list;
	struct task_group *tg;
	int runtime_enabled;
	u64 runtime_expires;
	s64 runtime_remaining;
	u64 throttled_clock;
	u64 throttled_clock_task;
	u64 throttled_clock_task_time;
	int throttled;
	int throttle_count;
	struct list_head throttled_list;
};

#define MAX_RT_PRIO_BITMAP_WORDS 2

struct rt_prio_array {
	unsigned long bitmap[MAX_RT_PRIO_BITMAP_WORDS];
	struct list_head queue[MAX_RT_PRIO];
};

struct rt_rq {
	struct rt_prio_array active;
	u32 rt_nr_running;
	u32 rr_nr_running;
	struct {
		int curr;
		int next;
	} highest_prio;
	unsigned long rt_nr_migratory;
	unsigned long rt_nr_total;
	int overloaded;
	struct plist_head pushable_tasks;
	/* The chain of push requests this CPU started (RT_PUSH_IPI). */
	int push_flags __guarded_by(push_lock);
	int push_cpu __guarded_by(push_lock);
	struct irq_work push_work;
	raw_spinlock_t push_lock;
	int rt_queued;
	int rt_throttled;
	u64 rt_time;
	u64 rt_runtime;
	raw_spinlock_t rt_runtime_lock;
};

struct dl_rq {
	struct rb_root rb_root;
	struct rb_node *rb_leftmost;
	unsigned long dl_nr_running;
	struct {
		u64 curr;
		u64 next;
	} earliest_dl;
	unsigned long dl_nr_migratory;
	int overloaded;
	struct rb_root pushable_dl_tasks_root;
	struct rb_node *pushable_dl_tasks_leftmost;
};

/* A deferred callback queued under the run-queue lock and run after it
 * has been dropped. */
struct callback_head {
	struct callback_head *next;
	void (*func)(struct callback_head *head);
};

/* The queue, its classes' sub-queues, the clock and the current task are
 * under lock, taken with interrupts off and after a task's pi_lock; two
 * run queues are locked in address order (double_rq_lock). */
struct rq {
	raw_spinlock_t lock;
	unsigned int nr_running __guarded_by(lock);
	unsigned int nr_numa_running __guarded_by(lock);
	unsigned int nr_preferred_running __guarded_by(lock);
	unsigned long cpu_load[5];
	unsigned long last_load_update_tick;
	unsigned long nohz_flags;
	struct load_weight load __guarded_by(lock);
	unsigned long nr_load_updates;
	u64 nr_switches __guarded_by(lock);
	struct cfs_rq cfs __guarded_by(lock);
	struct rt_rq rt __guarded_by(lock);
	struct dl_rq dl __guarded_by(lock);
	struct list_head leaf_cfs_rq_list __guarded_by(lock);
	unsigned long nr_uninterruptible __guarded_by(lock);
	struct task_struct *curr __guarded_by(lock);
	struct task_struct *idle;
	struct task_struct *stop;
	unsigned long next_balance;
	struct mm_struct *prev_mm;
	unsigned int clock_skip_update __guarded_by(lock);
	u64 clock __guarded_by(lock);
	u64 clock_task __guarded_by(lock);
	u64 prev_steal_time;	/* steal time already charged, ns */
	atomic_t nr_iowait;
	struct root_domain *rd;
	struct sched_domain *sd;
	unsigned long cpu_capacity;
	unsigned long cpu_capacity_orig;
	struct callback_head *balance_callback __guarded_by(lock);
	unsigned char idle_balance;
	int active_balance;
	int push_cpu;
	struct cpu_stop_work active_balance_work;
	int cpu;
	int online;
	struct list_head cfs_tasks __guarded_by(lock);
	u64 rt_avg;
	u64 age_stamp;
	u64 idle_stamp;
	u64 avg_idle;
	u64 max_idle_balance_cost;
	unsigned long calc_load_update;
	long calc_load_active;
	/* The high-resolution preemption tick (hrtick_csd, hrtick_timer)
	 * joins with the high-resolution timers; the feature is off. */
	int hrtick_csd_pending;
	struct sched_info rq_sched_info;
	u64 rq_cpu_time;
	u32 yld_count;
	u32 sched_count;
	u32 sched_goidle;
	u32 ttwu_count;
	u32 ttwu_local;
	struct llist_head wake_list;
	struct cpuidle_state *idle_state;
};

/* Lock pinning carries no checks here; the cookie only travels. */
struct pin_cookie {
};

struct rq_flags {
	unsigned long flags;
	struct pin_cookie cookie;
};

/* A group's CPU-time quota: the pool its per-CPU queues draw runtime
 * from in slices, refilled once per period by period_timer; runtime
 * handed back early is spread by slack_timer.  lock guards everything
 * but the timers' own state. */
struct cfs_bandwidth {
	raw_spinlock_t lock;
	ktime_t period;
	u64 quota;
	u64 runtime;
	s64 hierarchical_quota;
	u64 runtime_expires;
	int idle;
	int period_active;
	struct hrtimer period_timer;
	struct hrtimer slack_timer;
	struct list_head throttled_cfs_rq;
	int nr_periods;
	int nr_throttled;
	u64 throttled_time;
};

/* The scheduling group of one session: a task group under the root whose
 * weight follows a nice value.  One reference per signal structure that
 * points at it; the record is freed with its task group. */
struct autogroup {
	struct kref kref;
	struct task_group *tg;
	struct rw_semaphore lock;	/* guards nice */
	long id;
	int nice;
};

/* A set of tasks scheduled as one fair entity per CPU.  css comes first:
 * a controller state and its group share an address. */
struct task_group {
	struct cgroup_subsys_state css;
	struct sched_entity **se;	/* per CPU: the group's entity; null for the root */
	struct cfs_rq **cfs_rq;		/* per CPU: the group's own queue */
	unsigned long shares;
	/* Updated by every CPU: on a cache line of its own. */
	atomic_long_t load_avg __aligned(64);
	struct rcu_head rcu;
	struct list_head list;
	struct task_group *parent;
	struct list_head siblings;
	struct list_head children;
	struct autogroup *autogroup;
	struct cfs_bandwidth cfs_bandwidth;
};

/* ------------------------------------------------------ class interface */

struct sched_class {
	const struct sched_class *next;
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p, bool preempt);
	void (*check_preempt_curr)(struct rq *rq, struct task_struct *p, int flags);
	struct task_struct *(*pick_next_task)(struct rq *rq, struct task_struct *prev,
					      struct pin_cookie cookie);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p);
	int (*select_task_rq)(struct task_struct *p, int task_cpu, int sd_flag, int flags);
	void (*migrate_task_rq)(struct task_struct *p);
	void (*task_woken)(struct rq *this_rq, struct task_struct *task);
	void (*set_cpus_allowed)(struct task_struct *p, const struct cpumask *newmask);
	void (*rq_online)(struct rq *rq);
	void (*rq_offline)(struct rq *rq);
	void (*set_curr_task)(struct rq *rq);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switched_from)(struct rq *this_rq, struct task_struct *task);
	void (*switched_to)(struct rq *this_rq, struct task_struct *task);
	void (*prio_changed)(struct rq *this_rq, struct task_struct *task, int oldprio);
	unsigned int (*get_rr_interval)(struct rq *rq, struct task_struct *task);
	void (*update_curr)(struct rq *rq);
	void (*task_change_group)(struct task_struct *p, int type);
};

/* What pick_next_task returns to make the caller restart the walk. */
#define RETRY_TASK ((struct task_struct *)-1UL)

#define sched_class_highest (&stop_sched_class)
#define for_each_class(class) \
	for (class = sched_class_highest; class; class = class->next)

KOVRA_BEGIN_DECLS
extern const struct sched_class stop_sched_class;
extern const struct sched_class dl_sched_class;
extern const struct sched_class rt_sched_class;
extern const struct sched_class fair_sched_class;
extern const struct sched_class idle_sched_class;

DECLARE_PER_CPU_SHARED_ALIGNED(struct rq, runqueues);

extern const int sched_prio_to_weight[40];
extern const u32 sched_prio_to_wmult[40];
extern unsigned int sysctl_sched_features;
extern int sched_schedstats;
extern int scheduler_running;
extern unsigned int sysctl_sched_rt_period;
extern int sysctl_sched_rt_runtime;
extern unsigned int sysctl_sched_time_avg;
extern unsigned int sysctl_sched_migration_cost;
extern unsigned int sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity;
extern unsigned int sysctl_sched_child_runs_first;
extern unsigned int sysctl_sched_tunable_scaling;
extern unsigned int normalized_sysctl_sched_latency;
extern unsigned int normalized_sysctl_sched_min_granularity;
extern unsigned int normalized_sysctl_sched_wakeup_granularity;
extern unsigned int sysctl_sched_rr_timeslice;
extern unsigned long calc_load_update;
extern atomic_long_t calc_load_tasks;
extern struct task_group root_task_group;
extern int cpu_idle_force_poll;

/* Core (Part of the run-queue and switch code). */
void set_load_weight(struct task_struct *p);
int normal_prio(struct task_struct *p);
int effective_prio(struct task_struct *p);
void update_rq_clock(struct rq *rq) __must_hold(rq->lock);
u64 local_clock_irqsoff(void);
void activate_task(struct rq *rq, struct task_struct *p, int flags) __must_hold(rq->lock);
void deactivate_task(struct rq *rq, struct task_struct *p, int flags) __must_hold(rq->lock);
void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags) __must_hold(rq->lock);
void resched_curr(struct rq *rq) __must_hold(rq->lock);
bool set_nr_if_polling(struct task_struct *p);
void set_task_cpu(struct task_struct *p, unsigned int new_cpu);
void __set_task_cpu(struct task_struct *p, unsigned int cpu);
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf);
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf) __acquires(p->pi_lock);
void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
	__releases(p->pi_lock);
void sched_avg_update(struct rq *rq) __must_hold(rq->lock);
void queue_balance_callback(struct rq *rq, struct callback_head *head,
			    void (*func)(struct rq *rq)) __must_hold(rq->lock);
void __balance_callback(struct rq *rq);
void double_rq_lock(struct rq *rq1, struct rq *rq2) __acquires(rq1->lock) __acquires(rq2->lock);
void double_rq_unlock(struct rq *rq1, struct rq *rq2) __releases(rq1->lock) __releases(rq2->lock);
void sched_ttwu_pending(void);
void __sched_fork(unsigned long clone_flags, struct task_struct *p);
void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask);
int select_fallback_rq(int cpu, struct task_struct *p);
struct rq *move_queued_task(struct rq *rq, struct task_struct *p, int new_cpu);
struct rq *__migrate_task(struct rq *rq, struct task_struct *p, int dest_cpu);
/* A run queue joins or leaves its root domain's online CPUs (lock held). */
void set_rq_online(struct rq *rq);
void set_rq_offline(struct rq *rq);
void hrtick_start(struct rq *rq, u64 delay);
/* Balancing triggers and the decaying load indices. */
void cpu_load_update_active(struct rq *this_rq) __must_hold(this_rq->lock);
void cpu_load_update(struct rq *this_rq, unsigned long this_load, unsigned long pending_updates)
	__must_hold(this_rq->lock);
void cpu_load_update_idle(struct rq *this_rq) __must_hold(this_rq->lock);
/* load after missed_updates ticks without a sample in index idx. */
unsigned long decay_load_missed(unsigned long load, unsigned long missed_updates, int idx);
void trigger_load_balance(struct rq *rq);
/* Tries to pull fair tasks before the CPU goes idle; drops and retakes
 * this_rq->lock.  The tasks pulled, -1 when another class has a task. */
int idle_balance(struct rq *this_rq) __must_hold(this_rq->lock);
void init_sched_fair_class(void);
void schedule_debug_bug(struct task_struct *prev);

/* Fair class. */
void init_cfs_rq(struct cfs_rq *cfs_rq);
u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw);
u64 __sched_period(unsigned long nr_running);
u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se);
u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se);
struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq);
struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq);
void update_min_vruntime(struct cfs_rq *cfs_rq);
void sched_init_granularity(void);
unsigned int get_update_sysctl_factor(void);
void update_sysctl(void);
int sched_proc_update_handler(int write, unsigned int latency, unsigned int min_gran,
			      unsigned int wakeup_gran, unsigned int scaling);
void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next);
void init_tg_cfs_entry(struct task_group *tg, struct cfs_rq *cfs_rq, struct sched_entity *se,
		       int cpu, struct sched_entity *parent);
/* A CPU switched to its idle task: its core may now be wholly idle. */
void __update_idle_core(struct rq *rq);
/* Places a new (initial) or waking entity against the queue's floor. */
void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial);

/* Neighbouring scheduler parts: load tracking, domains, balancing,
 * accounting, groups. */
/* The CPU's frequency governor hook, for the running CPU's queue only
 * (flags: SCHED_CPUFREQ_*). */
void cpufreq_update_util(struct rq *rq, unsigned int flags);
void cpuacct_charge(struct task_struct *tsk, u64 cputime);
/* Charges ticks of a kind to the task's cpuacct groups below the root. */
void cpuacct_account_field(struct task_struct *tsk, int index, u64 val);

/* Scheduling domains and root domains. */
extern struct root_domain def_root_domain;
extern struct mutex sched_domains_mutex;
extern bool sched_smp_initialized;
extern int sched_domain_level_max;
extern int default_relax_domain_level;
extern unsigned int sched_debug_enabled;
extern int sched_domains_numa_levels;
extern int sched_max_numa_distance;
/* Whether some pair of nodes lies at this distance. */
bool sched_numa_distance_exists(int distance);
/* One node's line of NUMA fault counts in /proc/N/sched (task shared and
 * private, group shared and private). */
void print_numa_stats(struct seq_file *m, int node, unsigned long tsf, unsigned long tpf,
		      unsigned long gsf, unsigned long gpf);
extern enum numa_topology_type sched_numa_topology_type;
extern struct sched_domain_topology_level *sched_domain_topology;
int init_rootdomain(struct root_domain *rd);
void rq_attach_root(struct rq *rq, struct root_domain *rd);
int build_sched_domains(const struct cpumask *cpu_map, struct sched_domain_attr *attr);
/* Takes over doms_new (from alloc_sched_domains) and dattr_new; a null
 * doms_new stands for one partition of the active, non-isolated CPUs. */
void partition_sched_domains(int ndoms_new, cpumask_t *doms_new,
			     struct sched_domain_attr *dattr_new);
cpumask_t *alloc_sched_domains(unsigned int ndoms);
void free_sched_domains(cpumask_t *doms, unsigned int ndoms);
int arch_update_cpu_topology(void);
void set_sched_topology(struct sched_domain_topology_level *tl);
void sched_domains_numa_masks_set(unsigned int cpu);
void sched_domains_numa_masks_clear(unsigned int cpu);
int group_balance_cpu(struct sched_group *sg);
/* On when CPU 0 has hardware-thread siblings. */
DECLARE_STATIC_KEY_FALSE(sched_smt_present);

/* Per-CPU shortcuts into the CPU's hierarchy, read under RCU. */
DECLARE_PER_CPU(struct sched_domain *, sd_llc);
DECLARE_PER_CPU(int, sd_llc_size);
DECLARE_PER_CPU(int, sd_llc_id);
DECLARE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);
DECLARE_PER_CPU(struct sched_domain *, sd_numa);
DECLARE_PER_CPU(struct sched_domain *, sd_asym);

/* Balancing (the group statistics and migration). */
int load_balance(int this_cpu, struct rq *this_rq, struct sched_domain *sd,
		 enum cpu_idle_type idle, int *continue_balancing);
void update_group_capacity(struct sched_domain *sd, int cpu);
unsigned long weighted_cpuload(const struct rq *rq);
int check_cpu_capacity(struct rq *rq, struct sched_domain *sd);
extern unsigned long max_load_balance_interval;
void update_max_interval(void);
void nohz_balance_exit_idle(unsigned int cpu);
void autogroup_init(struct task_struct *init_task);

/* Task groups: their life, the tree and its walk. */
extern struct list_head task_groups;
typedef int (*tg_visitor)(struct task_group *tg, void *data);
struct task_group *sched_create_group(struct task_group *parent);
void sched_online_group(struct task_group *tg, struct task_group *parent);
void sched_offline_group(struct task_group *tg);
void sched_destroy_group(struct task_group *tg);
void sched_free_group(struct task_group *tg);
void sched_move_task(struct task_struct *tsk);
int walk_tg_tree_from(struct task_group *from, tg_visitor down, tg_visitor up, void *data);
int tg_nop(struct task_group *tg, void *data);
int tg_set_cfs_bandwidth(struct task_group *tg, u64 period, u64 quota);
int tg_set_cfs_quota(struct task_group *tg, long cfs_quota_us);
long tg_get_cfs_quota(struct task_group *tg);
int tg_set_cfs_period(struct task_group *tg, long cfs_period_us);
long tg_get_cfs_period(struct task_group *tg);

/* The per-CPU side of a group. */
int alloc_fair_sched_group(struct task_group *tg, struct task_group *parent);
void online_fair_sched_group(struct task_group *tg);
void unregister_fair_sched_group(struct task_group *tg);
void free_fair_sched_group(struct task_group *tg);
int sched_group_set_shares(struct task_group *tg, unsigned long shares);
void update_cfs_shares(struct cfs_rq *cfs_rq);
void task_change_group_fair(struct task_struct *p, int type);
void list_add_leaf_cfs_rq(struct cfs_rq *cfs_rq);
void list_del_leaf_cfs_rq(struct cfs_rq *cfs_rq);

/* Bandwidth control. */
#define MIN_SHARES		(1UL << 1)
#define MAX_SHARES		(1UL << 18)
long calc_cfs_shares(struct cfs_rq *cfs_rq, struct task_group *tg);
void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags);
void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags);
void account_cfs_rq_runtime(struct cfs_rq *cfs_rq, u64 delta_exec);
bool check_cfs_rq_runtime(struct cfs_rq *cfs_rq);
void check_enqueue_throttle(struct cfs_rq *cfs_rq);
void return_cfs_rq_runtime(struct cfs_rq *cfs_rq);
DECLARE_STATIC_KEY_FALSE(__cfs_bandwidth_used);
void sched_init_task_groups(void);
/* The statistics switch: "schedstats=" is applied by init_schedstats. */
void set_schedstats(bool enabled);
void init_schedstats(void);
void force_schedstat_enabled(void);
void init_cfs_bandwidth(struct cfs_bandwidth *cfs_b);
void __refill_cfs_bandwidth_runtime(struct cfs_bandwidth *cfs_b);
void start_cfs_bandwidth(struct cfs_bandwidth *cfs_b);
void destroy_cfs_bandwidth(struct cfs_bandwidth *cfs_b);
void unthrottle_cfs_rq(struct cfs_rq *cfs_rq);
void sync_throttle(struct task_group *tg, int cpu);
void update_runtime_enabled(struct rq *rq);
void unthrottle_offline_cfs_rqs(struct rq *rq);
void cfs_bandwidth_usage_inc(void);
void cfs_bandwidth_usage_dec(void);

/* Autogroups. */
bool task_wants_autogroup(struct task_struct *p, struct task_group *tg);
void autogroup_free(struct task_group *tg);
int autogroup_path(struct task_group *tg, char *buf, int buflen);
/* /proc/sched_debug: one fair queue, and every leaf fair queue of a CPU
 * (to the kernel log when m is null). */
void print_cfs_rq(struct seq_file *m, int cpu, struct cfs_rq *cfs_rq);
void print_cfs_stats(struct seq_file *m, int cpu);

/* The argument of the stop-machine callback that moves a task. */
struct migration_arg {
	struct task_struct *task;
	int dest_cpu;
};
int migration_cpu_stop(void *data);

/* Real-time and deadline classes. */
struct rt_bandwidth {
	raw_spinlock_t rt_runtime_lock;
	ktime_t rt_period;
	u64 rt_runtime;
	struct hrtimer rt_period_timer;
	unsigned int rt_period_active;
};

struct dl_bandwidth {
	raw_spinlock_t dl_runtime_lock;
	u64 dl_runtime;
	u64 dl_period;
};

extern struct rt_bandwidth def_rt_bandwidth;
extern struct dl_bandwidth def_dl_bandwidth;
void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime);
void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime);
void init_rt_rq(struct rt_rq *rt_rq);
void init_dl_rq(struct dl_rq *dl_rq);
void init_sched_rt_class(void);
void init_sched_dl_class(void);
void init_dl_bw(struct dl_bw *dl_b);
void init_dl_task_timer(struct sched_dl_entity *dl_se);
bool sched_rt_bandwidth_account(struct rt_rq *rt_rq);
void replenish_dl_entity(struct sched_dl_entity *dl_se, struct sched_dl_entity *pi_se);
int start_dl_timer(struct task_struct *p);
DECLARE_PER_CPU(cpumask_t, local_cpu_mask);
DECLARE_PER_CPU(cpumask_t, local_cpu_mask_dl);

/* Deadline parameters of a task (the policy calls and the class). */
u64 to_ratio(u64 period, u64 runtime);
struct dl_bw *dl_bw_of(int cpu);
/* Counts the admitted deadline bandwidth of every root domain again, from
 * the deadline tasks on its CPUs: a rebuilt partition starts from 0. */
void dl_rebuild_root_domain_bw(void);
int dl_bw_cpus(int cpu);
bool __dl_overflow(struct dl_bw *dl_b, int cpus, u64 old_bw, u64 new_bw);
void __dl_clear_params(struct task_struct *p);
bool __checkparam_dl(const struct sched_attr *attr);
void __setparam_dl(struct task_struct *p, const struct sched_attr *attr);
void __getparam_dl(struct task_struct *p, struct sched_attr *attr);
bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr);
/* Admission of a task's new deadline parameters (policy -1 keeps its
 * policy): 0 when admitted and accounted, -1 when refused. */
int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr);

/* Push and pull balancing of real-time and deadline tasks between the
 * CPUs of a root domain. */
void pull_rt_task(struct rq *this_rq) __must_hold(this_rq->lock);
void push_rt_tasks(struct rq *rq) __must_hold(rq->lock);
int find_lowest_rq(struct task_struct *task);
void pull_dl_task(struct rq *this_rq) __must_hold(this_rq->lock);
void push_dl_tasks(struct rq *rq) __must_hold(rq->lock);
int find_later_rq(struct task_struct *task);
struct rq *find_lock_later_rq(struct task_struct *task, struct rq *rq) __must_hold(rq->lock);
/* Locks busiest beside this_rq, whose lock is held with interrupts off;
 * returns 1 when this_rq's lock had to be dropped meanwhile, so that what
 * was decided under it must be checked again. */
int double_lock_balance(struct rq *this_rq, struct rq *busiest)
	__must_hold(this_rq->lock) __acquires(busiest->lock);
void double_unlock_balance(struct rq *this_rq, struct rq *busiest)
	__must_hold(this_rq->lock) __releases(busiest->lock);

/* Scheduler clock and load average. */
long calc_load_fold_active(struct rq *this_rq, long adjust);
void calc_global_load_tick(struct rq *this_rq) __must_hold(this_rq->lock);
unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active,
			  unsigned int n);
unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active);
KOVRA_END_DECLS

/* ------------------------------------------------------------- helpers */

#define cpu_rq(cpu)		(&per_cpu(runqueues, (cpu)))
#define this_rq()		this_cpu_ptr(&runqueues)
#define task_rq(p)		cpu_rq(task_cpu(p))
#define cpu_curr(cpu)		(cpu_rq(cpu)->curr)

/* Walks a CPU's domains from the lowest up; caller holds RCU. */
#define for_each_domain(cpu, __sd) \
	for (__sd = rcu_dereference(cpu_rq(cpu)->sd); __sd; __sd = __sd->parent)

KOVRA_BEGIN_DECLS
/* The highest domain of the CPU with all of flag, or null. */
static inline struct sched_domain *highest_flag_domain(int cpu, int flag)
{
	struct sched_domain *sd, *hsd = nullptr;

	for (sd = cpu_rq(cpu)->sd; sd; sd = sd->parent) {
		if (!(sd->flags & flag))
			break;
		hsd = sd;
	}
	return hsd;
}

/* The lowest domain of the CPU with all of flag, or null. */
static inline struct sched_domain *lowest_flag_domain(int cpu, int flag)
{
	struct sched_domain *sd;

	for (sd = cpu_rq(cpu)->sd; sd; sd = sd->parent) {
		if (sd->flags & flag)
			break;
	}
	return sd;
}
KOVRA_END_DECLS

#define schedstat_enabled() unlikely(sched_schedstats)

static inline u64 rq_clock(struct rq *rq) __must_hold(rq->lock) { return rq->clock; }
static inline u64 rq_clock_task(struct rq *rq) __must_hold(rq->lock) { return rq->clock_task; }

static inline void rq_clock_skip_update(struct rq *rq, bool skip)
	__must_hold(rq->lock)
{
	if (skip)
		rq->clock_skip_update |= RQCF_REQ_SKIP;
	else
		rq->clock_skip_update &= ~RQCF_REQ_SKIP;
}

static inline int task_on_rq_queued(const struct task_struct *p)
{
	return p->on_rq == TASK_ON_RQ_QUEUED;
}

static inline int task_on_rq_migrating(const struct task_struct *p)
{
	return p->on_rq == TASK_ON_RQ_MIGRATING;
}

static inline int task_current(struct rq *rq, struct task_struct *p)
	__must_hold(rq->lock)
{
	return rq->curr == p;
}

static inline int task_running(struct rq *rq, struct task_struct *p)
{
	return p->on_cpu;
}

static inline bool idle_policy(int policy) { return policy == SCHED_IDLE; }
static inline bool fair_policy(int policy) { return policy == SCHED_NORMAL || policy == SCHED_BATCH; }
static inline bool rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }
static inline bool dl_policy(int policy) { return policy == SCHED_DEADLINE; }
static inline bool rt_prio(int prio) { return unlikely(prio < MAX_RT_PRIO); }
static inline bool dl_prio(int prio) { return unlikely(prio < MAX_DL_PRIO); }

/* Wrap-safe ordering of 64-bit times and virtual times. */
static inline bool time64_before(u64 a, u64 b) { return (s64)(a - b) < 0; }
static inline u64 max_vruntime(u64 max, u64 v) { return (s64)(v - max) > 0 ? v : max; }
static inline u64 min_vruntime(u64 min, u64 v) { return (s64)(v - min) < 0 ? v : min; }

static inline void update_load_add(struct load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}

static inline void update_load_sub(struct load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}

static inline void update_load_set(struct load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->inv_weight = 0;
}

static inline unsigned long scale_load_down(unsigned long w) { return w >> SCHED_FIXEDPOINT_SHIFT; }
static inline unsigned long scale_load(unsigned long w) { return w << SCHED_FIXEDPOINT_SHIFT; }

static inline void add_nr_running(struct rq *rq, unsigned count)
	__must_hold(rq->lock)
{
	unsigned prev_nr = rq->nr_running;

	rq->nr_running = prev_nr + count;
	/* A second task makes this CPU a source for newly-idle pulls. */
	if (prev_nr < 2 && rq->nr_running >= 2 && !READ_ONCE(rq->rd->overload))
		WRITE_ONCE(rq->rd->overload, true);
}

static inline void sub_nr_running(struct rq *rq, unsigned count)
	__must_hold(rq->lock)
{
	rq->nr_running -= count;
}

KOVRA_BEGIN_DECLS
/* Moves a queued task that is not running from src to dst, both locked:
 * the step of every push and pull. */
static inline void move_queued_task_locked(struct rq *src, struct rq *dst, struct task_struct *p)
	__must_hold(src->lock) __must_hold(dst->lock)
{
	deactivate_task(src, p, 0);
	set_task_cpu(p, (unsigned int)dst->cpu);
	activate_task(dst, p, 0);
}

/* A CPU's real-time or deadline queue joins or leaves its root domain's
 * set of overloaded CPUs (mask) and their count.  The bit goes in before
 * the count rises and the count falls before the bit goes out, so a
 * puller that reads the count and then the mask (a read barrier between)
 * finds the CPUs counted.  An offline queue is in no set. */
static inline void rd_set_overload(struct rq *rq, cpumask_t *mask, atomic_t *count)
{
	if (!rq->online)
		return;
	cpumask_set_cpu((unsigned int)rq->cpu, mask);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	count->inc();
}

static inline void rd_clear_overload(struct rq *rq, cpumask_t *mask, atomic_t *count)
{
	if (!rq->online)
		return;
	count->dec();
	cpumask_clear_cpu(rq->cpu, mask);
}
KOVRA_END_DECLS

static inline void put_prev_task(struct rq *rq, struct task_struct *prev)
{
	prev->sched_class->put_prev_task(rq, prev);
}

static inline void set_curr_task(struct rq *rq, struct task_struct *curr)
{
	curr->sched_class->set_curr_task(rq);
}

static inline void lockdep_assert_held(raw_spinlock_t *lock) {}

KOVRA_BEGIN_DECLS
static inline bool rt_bandwidth_enabled(void) { return sysctl_sched_rt_runtime >= 0; }
static inline bool dl_bandwidth_enabled(void) { return sysctl_sched_rt_runtime >= 0; }

static inline int rt_task(const struct task_struct *p) { return rt_prio(p->prio); }
static inline int dl_task(const struct task_struct *p) { return dl_prio(p->prio); }
static inline bool dl_time_before(u64 a, u64 b) { return (s64)(a - b) < 0; }

/* Real-time and deadline execution both age the run queue's average. */
static inline void sched_rt_avg_update(struct rq *rq, u64 rt_delta)
	__must_hold(rq->lock)
{
	rq->rt_avg += rt_delta * SCHED_CAPACITY_SCALE;
	sched_avg_update(rq);
}

/* Charges a real-time or deadline task the time it ran since exec_start. */
static inline void account_rt_exec(struct rq *rq, struct task_struct *curr, u64 delta_exec)
	__must_hold(rq->lock)
{
	if (schedstat_enabled() && delta_exec > curr->se.statistics.exec_max)
		curr->se.statistics.exec_max = delta_exec;
	curr->se.sum_exec_runtime += delta_exec;
	account_group_exec_runtime(curr, delta_exec);
	curr->se.exec_start = rq_clock_task(rq);
	cpuacct_charge(curr, delta_exec);
	sched_rt_avg_update(rq, delta_exec);
}

/* A change of a task's attributes takes it off its queue and its CPU and
 * puts it back afterwards, so that the class sees it leave and return. */
struct sched_change {
	bool queued;
	bool running;
};

static inline struct sched_change sched_change_begin(struct rq *rq, struct task_struct *p,
						     int flags)
	__must_hold(rq->lock)
{
	struct sched_change c = { task_on_rq_queued(p) != 0, task_current(rq, p) != 0 };

	if (c.queued) {
		update_rq_clock(rq);
		p->sched_class->dequeue_task(rq, p, flags);
	}
	if (c.running)
		put_prev_task(rq, p);
	return c;
}

static inline void sched_change_end(struct rq *rq, struct task_struct *p,
				    struct sched_change c, int flags)
	__must_hold(rq->lock)
{
	if (c.queued) {
		update_rq_clock(rq);
		p->sched_class->enqueue_task(rq, p, flags);
	}
	if (c.running)
		set_curr_task(rq, p);
}
KOVRA_END_DECLS

KOVRA_BEGIN_DECLS
/* The real-time limits of /proc/sys/kernel in ns; runtime -1 is none. */
static inline u64 global_rt_period(void) { return (u64)sysctl_sched_rt_period * NSEC_PER_USEC; }
static inline u64 global_rt_runtime(void)
{
	if (sysctl_sched_rt_runtime < 0)
		return RUNTIME_INF;
	return (u64)sysctl_sched_rt_runtime * NSEC_PER_USEC;
}

/* Some group has a quota: until then every bandwidth hook is a patched-out
 * branch. */
static __always_inline bool cfs_bandwidth_used(void)
{
	return static_branch_unlikely(&__cfs_bandwidth_used);
}

static inline int cfs_rq_throttled(struct cfs_rq *cfs_rq)
{
	return cfs_bandwidth_used() && cfs_rq->throttled;
}

/* Some queue on the path from the root to this one is throttled. */
static inline int throttled_hierarchy(struct cfs_rq *cfs_rq)
{
	return cfs_bandwidth_used() && cfs_rq->throttle_count;
}

static inline struct task_group *task_group(struct task_struct *p)
{
	return p->sched_task_group;
}

/* Points the task's fair entity at its group's queue and entity on cpu. */
static inline void set_task_rq(struct task_struct *p, unsigned int cpu)
{
	struct task_group *tg = task_group(p);

	set_task_rq_fair(&p->se, p->se.cfs_rq, tg->cfs_rq[cpu]);
	p->se.cfs_rq = tg->cfs_rq[cpu];
	p->se.parent = tg->se[cpu];
}
/* The walk of /proc/schedstat and /proc/sched_debug: token 1 for the
 * header, cpu + 2 for each online CPU, null at the end. */
void *sched_cpu_seq_start(loff_t *offset);
KOVRA_END_DECLS

#endif
