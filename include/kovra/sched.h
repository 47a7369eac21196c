/* Tasks and the scheduler services other code calls.
 *
 * `task_struct` starts with the thread flags (the architecture's entry
 * code and the need-resched protocol read them there) and ends with the
 * architecture's thread state.  The scheduling fields in between are the
 * scheduler's; the process fields are filled by fork as it grows.
 */
#ifndef KOVRA_SCHED_H
#define KOVRA_SCHED_H

#include <kovra/types.h>
#include <kovra/task_io_accounting.h>
#include <kovra/list.h>
#include <kovra/llist.h>
#include <kovra/plist.h>
#include <kovra/rbtree.h>
#include <kovra/cpumask.h>
#include <kovra/spinlock_types.h>
#include <asm/processor.h>
#include <limits.h>
#include <kovra/sched_clock.h>
#include <kovra/preempt.h>
#include <kovra/mm_types_task.h>
#include <kovra/hrtimer.h>
#include <kovra/pid.h>
#include <kovra/signal_types.h>
#include <kovra/cputime_types.h>
#include <kovra/wait.h>
#include <kovra/seccomp.h>
#include <kovra/sem.h>
#include <kovra/shm.h>
#include <kovra/nodemask.h>
#include <kovra/seqlock.h>

struct mem_cgroup;
struct reclaim_state;
struct mempolicy;
struct robust_list_head;
struct compat_robust_list_head;
struct futex_pi_state;
struct mm_struct;
struct task_group;
struct numa_group;
struct sched_class;
struct rt_mutex_waiter;
struct blk_plug;
struct bio_list;
struct task_delay_info;
struct cfs_rq;
struct completion;
struct sighand_struct;
struct signal_struct;
struct nsproxy;
struct css_set;
struct io_context;
struct vm_struct;
struct vm_area_struct;
struct nsproxy;
struct sched_attr;
struct seq_file;
struct pipe_inode_info;

/* ------------------------------------------------------------ task states */

#define __TASK_STOPPED		0x0004
#define __TASK_TRACED		0x0008
#define EXIT_DEAD		0x0010
#define EXIT_ZOMBIE		0x0020
#define EXIT_TRACE		(EXIT_ZOMBIE | EXIT_DEAD)
#define TASK_DEAD		0x0040
#define TASK_WAKEKILL		0x0080
#define TASK_WAKING		0x0100
#define TASK_PARKED		0x0200
#define TASK_NOLOAD		0x0400
#define TASK_NEW		0x0800
#define TASK_KILLABLE		(TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_STOPPED		(TASK_WAKEKILL | __TASK_STOPPED)
#define TASK_TRACED		(TASK_WAKEKILL | __TASK_TRACED)
/* In a tracing stop (killable or frozen), in a job-control stop. */
#define task_is_traced(task)	((__atomic_load_n(&(task)->state, __ATOMIC_RELAXED) & __TASK_TRACED) != 0)
#define task_is_stopped(task)	((__atomic_load_n(&(task)->state, __ATOMIC_RELAXED) & __TASK_STOPPED) != 0)
/* The state letters of task dumps, by lowest set state bit plus one. */
#define TASK_STATE_TO_CHAR_STR	"RSDTtXZxKWPNn"

/* Task flags. */
#define PF_IDLE			0x00000002	/* an idle task */
#define PF_EXITING		0x00000004	/* getting shut down */
#define PF_EXITPIDONE		0x00000008	/* past the exit of its pi state */
#define PF_VCPU			0x00000010	/* running a virtual CPU */
#define PF_WQ_WORKER		0x00000020	/* a workqueue worker */
#define PF_FORKNOEXEC		0x00000040	/* forked, has not executed a program */
#define PF_MCE_PROCESS		0x00000080	/* has its own machine-check kill policy */
#define PF_SUPERPRIV		0x00000100	/* used a privilege */
#define PF_DUMPCORE		0x00000200	/* dumped core */
#define PF_SIGNALED		0x00000400	/* killed by a signal */
#define PF_MEMALLOC		0x00000800	/* reclaiming: may use the reserves */
#define PF_NPROC_EXCEEDED	0x00001000	/* set the process count over its limit */
#define PF_NOFREEZE		0x00008000	/* never frozen */
#define PF_FROZEN		0x00010000	/* frozen for system sleep */
#define PF_KSWAPD		0x00040000	/* a kswapd thread */
#define PF_MEMALLOC_NOIO	0x00080000	/* allocations may not start I/O */
#define PF_LESS_THROTTLE	0x00100000	/* writes for others: more dirty room */
#define PF_KTHREAD		0x00200000	/* a kernel thread */
#define PF_SWAPWRITE		0x00800000	/* may write to swap and files regardless of congestion */
#define PF_USED_ASYNC		0x00004000	/* queued an asynchronous call */
#define PF_NO_SETAFFINITY	0x04000000	/* user space may not change its CPUs */
#define PF_MCE_EARLY		0x08000000	/* killed early on a machine check */
#define PF_FREEZER_SKIP		0x40000000	/* counts as frozen */
#define PF_SUSPEND_TASK		0x80000000	/* drives the system suspend */
#define PF_RANDOMIZE		0x00400000	/* the address-space layout is randomised */
#define PF_SWAPWRITE		0x00800000	/* may write to swap (the flusher) */

#define TASK_COMM_LEN		16

/* Thread flags (bits of thread_info.flags). */
#define TIF_NOTIFY_RESUME	1
#define TIF_SIGPENDING		2
#define TIF_NEED_RESCHED	3
#define TIF_USER_RETURN_NOTIFY	11
#define TIF_NOTSC		16
#define TIF_MEMDIE		20
#define TIF_POLLING_NRFLAG	21
#define TIF_IO_BITMAP		22
#define TIF_X32			30
#define _TIF_NEED_RESCHED	(1UL << TIF_NEED_RESCHED)
#define _TIF_POLLING_NRFLAG	(1UL << TIF_POLLING_NRFLAG)

/* ------------------------------------------------- policies, priorities */

#define SCHED_NORMAL		0
#define SCHED_FIFO		1
#define SCHED_RR		2
#define SCHED_BATCH		3
#define SCHED_IDLE		5
#define SCHED_DEADLINE		6

#define MAX_USER_RT_PRIO	100
#define MAX_RT_PRIO		MAX_USER_RT_PRIO
#define MAX_PRIO		(MAX_RT_PRIO + 40)
#define DEFAULT_PRIO		(MAX_RT_PRIO + 20)
#define MAX_DL_PRIO		0
#define MAX_NICE		19
#define MIN_NICE		(-20)
#define NICE_TO_PRIO(nice)	((nice) + DEFAULT_PRIO)
#define PRIO_TO_NICE(prio)	((prio) - DEFAULT_PRIO)

/* The stack-end marker in the lowest word of every task stack. */
#define STACK_END_MAGIC		0x57AC6E9DUL

/* --------------------------------------------------- scheduling records */

struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

/* Decaying load and utilisation averages of an entity or queue. */
struct sched_avg {
	u64 last_update_time;
	u64 load_sum;
	u32 util_sum;
	u32 period_contrib;
	unsigned long load_avg;
	unsigned long util_avg;
};

struct sched_statistics {
	u64 wait_start;
	u64 wait_max;
	u64 wait_count;
	u64 wait_sum;
	u64 iowait_count;
	u64 iowait_sum;
	u64 sleep_start;
	u64 sleep_max;
	s64 sum_sleep_runtime;
	u64 block_start;
	u64 block_max;
	u64 exec_max;
	u64 slice_max;
	u64 nr_migrations_cold;
	u64 nr_failed_migrations_affine;
	u64 nr_failed_migrations_running;
	u64 nr_failed_migrations_hot;
	u64 nr_forced_migrations;
	u64 nr_wakeups;
	u64 nr_wakeups_sync;
	u64 nr_wakeups_migrate;
	u64 nr_wakeups_local;
	u64 nr_wakeups_remote;
	u64 nr_wakeups_affine;
	u64 nr_wakeups_affine_attempts;
	u64 nr_wakeups_passive;
	u64 nr_wakeups_idle;
};

struct sched_entity {
	struct load_weight load;
	struct rb_node run_node;
	struct list_head group_node;
	unsigned int on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;
	struct sched_statistics statistics;
	int depth;
	struct sched_entity *parent;
	struct cfs_rq *cfs_rq;		/* the queue it is (to be) queued on */
	struct cfs_rq *my_q;		/* a group's own queue; null for a task */
	struct sched_avg avg __aligned(64);
};

struct sched_rt_entity {
	struct list_head run_list;
	unsigned long timeout;
	unsigned long watchdog_stamp;
	u32 time_slice;
	u16 on_rq;
	u16 on_list;
	struct sched_rt_entity *back;
};

struct sched_dl_entity {
	struct rb_node rb_node;
	u64 dl_runtime;
	u64 dl_deadline;
	u64 dl_period;
	u64 dl_bw;
	s64 runtime;
	u64 deadline;
	u32 flags;
	int dl_throttled;
	int dl_boosted;
	int dl_yielded;
	struct hrtimer dl_timer;
};


struct sched_info {
	unsigned long pcount;
	u64 run_delay;
	u64 last_arrival;
	u64 last_queued;
};

/* A wake queue collects tasks to wake once a lock is dropped; the end of
 * the list is the value 1, so a null link means "on no queue". */
struct wake_q_node {
	struct wake_q_node *next;
};

struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};

#define WAKE_Q_TAIL ((struct wake_q_node *)0x01)
#define WAKE_Q(name) struct wake_q_head name = { WAKE_Q_TAIL, &name.first }

struct preempt_notifier;

struct preempt_ops {
	void (*sched_in)(struct preempt_notifier *notifier, int cpu);
	void (*sched_out)(struct preempt_notifier *notifier, struct task_struct *next);
};

struct preempt_notifier {
	struct hlist_node link;
	struct preempt_ops *ops;
};

struct thread_info {
	unsigned long flags;
};

/* --------------------------------------------------------------- task */

/* The siglock of the task's handler table, which guards the task's signal
 * fields: the table is not complete here, so the fields name the lock
 * through this accessor, and kovra/signal.h states which lock it returns
 * (a holder of tsk->sighand->siglock holds task_siglock(tsk)).  Only the
 * analysis sees it; it is never defined. */
#if defined(__clang__)
spinlock_t *task_siglock(const struct task_struct *tsk);
#endif

struct task_struct {
	struct thread_info thread_info;
	volatile long state;
	void *stack;
	atomic_t usage;
	atomic_t stack_refcount;
	unsigned int flags;
	unsigned int ptrace;
	/* PFA_ bits: others read them at any time, so they change atomically. */
	unsigned long atomic_flags;

	struct llist_node wake_entry;
	int on_cpu;
	unsigned int cpu;
	unsigned int wakee_flips;
	unsigned long wakee_flip_decay_ts;
	struct task_struct *last_wakee;
	int wake_cpu;
	int on_rq;

	int prio;
	int static_prio;
	int normal_prio;
	unsigned int rt_priority;
	const struct sched_class *sched_class;
	struct sched_entity se;
	struct sched_rt_entity rt;
	struct task_group *sched_task_group;
	struct sched_dl_entity dl;
	struct hlist_head preempt_notifiers;
	unsigned int policy;
	int nr_cpus_allowed;
	cpumask_t cpus_allowed;
	/* NUMA balancing: the scan pass last seen, the scan period and its
	 * bound (ms), the preferred node, when to retry moving there, when the
	 * next scan may be queued (ns of runtime), the last placement's clock
	 * and runtime, the scan work (next == itself while not queued), the
	 * group and the fault statistics (8 buckets per node). */
	int numa_scan_seq;
	unsigned int numa_scan_period;
	unsigned int numa_scan_period_max;
	int numa_preferred_nid;		/* -1: none */
	unsigned long numa_migrate_retry;
	u64 node_stamp;
	u64 last_task_numa_placement;
	u64 last_sum_exec_runtime;
	struct rcu_head numa_work;
	struct list_head numa_entry;
	struct numa_group *numa_group;
	unsigned long *numa_faults;
	unsigned long total_numa_faults;
	unsigned long numa_faults_locality[3];	/* remote, local, failed migrations */
	unsigned long numa_pages_migrated;
	struct sched_info sched_info;
	struct plist_node pushable_tasks;
	struct rb_node pushable_dl_tasks;

	struct mm_struct *mm;
	struct mm_struct *active_mm;
	/* The last areas found, by bits 12-13 of the address, valid while
	 * vmacache_seqnum matches the address space's. */
	u32 vmacache_seqnum;
	struct vm_area_struct *vmacache[VMACACHE_SIZE];
	struct task_rss_stat rss_stat;	/* resident-count deltas not folded yet */

	int exit_state;
	int exit_code;
	int exit_signal;
	int pdeath_signal;		/* sent when the parent dies */
	unsigned int personality;

	unsigned sched_reset_on_fork : 1;
	unsigned sched_contributes_to_load : 1;
	unsigned sched_migrated : 1;
	unsigned sched_remote_wakeup : 1;
	unsigned : 0;
	unsigned in_execve : 1;		/* between the exec's start and its end */
	unsigned in_iowait : 1;
	unsigned memcg_may_oom : 1;	/* in a fault that may run a group OOM */
	unsigned memcg_kmem_skip_account : 1;

	/* A group OOM recorded by a charge, handled at the fault's end. */
	struct mem_cgroup *memcg_in_oom;
	gfp_t memcg_oom_gfp_mask;
	int memcg_oom_order;
	/* Pages charged above a group's high limit, reclaimed on the way
	 * back to user mode. */
	unsigned int memcg_nr_pages_over_high;

	int pid;
	int tgid;
	unsigned long stack_canary;
	struct task_struct *real_parent;
	struct task_struct *parent;
	struct list_head children;
	struct list_head sibling;

	/* Process state: family, ids, thread group and the shared records
	 * that fork shares or copies and exit releases. */
	struct list_head tasks;		/* on init_task's list: group leaders */
	struct task_struct *group_leader;
	struct list_head ptraced;
	struct list_head ptrace_entry;
	struct pid_link pids[PIDTYPE_MAX];
	struct list_head thread_group;	/* in the leader's list of threads */
	struct list_head thread_node;	/* in signal->thread_head */
	int __user *clear_child_tid;
	u32 parent_exec_id;
	u32 self_exec_id;
	/* Tick-sampled CPU time (ns) and the split last reported. */
	u64 utime;
	u64 stime;
	u64 utimescaled;
	u64 stimescaled;
	u64 gtime;
	struct prev_cputime prev_cputime;
	u64 real_start_time;
	unsigned long last_switch_count;
	struct io_context *io_context;
	struct rcu_head rcu;
	struct vm_struct *stack_vm_area;
	unsigned long timer_slack_ns;
	unsigned long default_timer_slack_ns;
	/* The pipe that sendfile and file-range copies stream through,
	 * made on first use and freed at exit. */
	struct pipe_inode_info *splice_pipe;
	/* The page fragment socket writes of this task build buffers from;
	 * its page is released at exit. */
	struct page_frag task_frag;
	int nr_dirtied;
	int nr_dirtied_pause;
	unsigned long dirty_paused_when;

	unsigned long nvcsw;
	unsigned long nivcsw;
	unsigned long min_flt;		/* faults served without I/O */
	unsigned long maj_flt;		/* faults that needed I/O */
	struct task_io_accounting ioac;	/* updated only by the task itself */
	/* Memory integrals for task statistics: resident and virtual pages
	 * times elapsed CPU ns / 1024, and the CPU time (ns) they reached. */
	u64 acct_rss_mem1;
	u64 acct_vm_mem1;
	u64 acct_timexpd;
	/* The earliest expiry of the task's CPU-time clocks; the real-time
	 * watchdog brings sched_exp forward to run the limit check now. */
	struct task_cputime cputime_expires;
	/* Armed thread CPU-time timers per clock (profiling, virtual,
	 * precise), earliest first; under the siglock. */
	struct list_head cpu_timers[3];
	u64 start_time;

	char comm[TASK_COMM_LEN];
	/* Completed by the exit path (a kernel thread's control record). */
	struct completion *vfork_done;
	struct task_struct *oom_reaper_list;	/* next on the OOM reaper's stack */
	/* Node for the task that this one forks next (kthreadd). */
	int pref_node_fork;

	/* Signals: the group's state and handler table, the private queue,
	 * the masks and the job-control bits (guarded by the siglock). */
	struct signal_struct *signal;
	struct sighand_struct *sighand;
	sigset_t blocked __guarded_by(task_siglock(this));
	sigset_t real_blocked __guarded_by(task_siglock(this));	/* saved while waiting for signals */
	sigset_t saved_sigmask;		/* restored after a temporary mask; the task's own */
	struct sigpending pending __guarded_by(task_siglock(this));
	unsigned long sas_ss_sp;	/* alternate signal stack */
	size_t sas_ss_size;
	unsigned int sas_ss_flags;
	unsigned restore_sigmask : 1;
	unsigned long jobctl __guarded_by(task_siglock(this));
	struct siginfo *last_siginfo;	/* of the current tracing stop */
	/* The system-call filter mode and chain (under the siglock). */
	struct seccomp seccomp;
	struct restart_block restart_block;

	spinlock_t alloc_lock;
	/* Objective credentials (what others see of this task) and subjective
	 * ones (what it acts with); they differ only during an override. */
	const struct cred *real_cred;
	const struct cred *cred;
	/* The tracer's credentials when it attached (null: not traced). */
	const struct cred *ptracer_cred;
	/* The message of the last event reported to the tracer. */
	unsigned long ptrace_message;
	struct fs_struct *fs;	/* root, cwd and umask; changed under alloc_lock */
	struct files_struct *files;	/* descriptor table; changed under alloc_lock */
	struct nsproxy *nsproxy;	/* namespaces; changed under alloc_lock */
	/* The task's control groups (RCU; changed under css_set_lock) and its
	 * link on that css_set's task list (empty while not linked). */
	struct css_set *cgroups;
	struct list_head cg_list;
	struct sysv_sem sysvsem;	/* System V semaphore undo list */
	struct sysv_shm sysvshm;	/* System V segments it created */
	/* Pending task work, newest first; work_exited once the exiting task
	 * ran its last. */
	struct rcu_head *task_works;
	struct nameidata *nameidata;	/* the innermost path walk running */
	raw_spinlock_t pi_lock;
	struct wake_q_node wake_q;
	struct rb_root pi_waiters;
	struct rb_node *pi_waiters_leftmost;
	struct rt_mutex_waiter *pi_blocked_on;

	struct blk_plug *plug;
	/* Bios submitted from inside generic_make_request, while it runs. */
	struct bio_list *bio_list;
	struct reclaim_state *reclaim_state;
	/* Futexes: the registered robust lists, the PI states of futexes
	 * this task owns, and one spare state allocated ahead of locking. */
	struct robust_list_head __user *robust_list;
	struct compat_robust_list_head __user *compat_robust_list;
	struct list_head pi_state_list;
	struct futex_pi_state *pi_state_cache;
	struct mempolicy *mempolicy;
	/* The nodes the task's cpuset lets it allocate on: changed under
	 * alloc_lock, with mems_allowed_seq open while a reader could
	 * otherwise catch an empty mask.  The spread rotors are the last
	 * node handed out, -1 until the first spread allocation. */
	nodemask_t mems_allowed;
	seqcount_t mems_allowed_seq;
	int cpuset_mem_spread_rotor;
	int cpuset_slab_spread_rotor;
	short il_next;	/* the next round-robin interleave node */
	struct task_delay_info *delays;
	int pagefault_disabled;
	int __user *set_child_tid;
	struct tlbflush_unmap_batch tlb_ubc;	/* unmapped, flush pending */

	/* Last: the architecture's thread state. */
	struct thread_struct thread;
};

/* The first task: the boot CPU's idle task, and its stack. */
#define INIT_TASK_COMM "swapper"

struct cpuidle_state;
struct __wait_queue;
struct __wait_queue_head;

struct ctl_table;

KOVRA_BEGIN_DECLS

/* The CPUs kept out of scheduler balancing. */
extern cpumask_var_t cpu_isolated_map;

/* Yields when a reschedule is pending; 1 when it did. */
int _cond_resched(void);
/* Sleeps up to timeout jiffies, the wait counted as waiting for I/O;
 * returns the jiffies left. */
long io_schedule_timeout(long timeout);
/* A new session gets a scheduling group of its own. */
void sched_autogroup_create_attach(struct task_struct *p);
void sched_autogroup_detach(struct task_struct *p);
/* A new thread group inherits the creator's session group; the last
 * release of its signal structure drops it. */
void sched_autogroup_fork(struct signal_struct *sig);
void sched_autogroup_exit(struct signal_struct *sig);
/* An exiting task leaves its session's group. */
void sched_autogroup_exit_task(struct task_struct *p);
/* Sleeps up to timeout jiffies; returns the jiffies left. */
long schedule_timeout_uninterruptible(long timeout);
/* Sleeps in the already-set state until woken or timeout jiffies passed;
 * returns the jiffies left. */
long schedule_timeout(long timeout);

/* The task's state is running (0): on a run queue, not sleeping. */
bool task_is_running(const struct task_struct *tsk);

unsigned int task_flags(struct task_struct *tsk);
void task_set_flags(struct task_struct *tsk, unsigned int flags);
void task_clear_flags(struct task_struct *tsk, unsigned int flags);
/* The task's effective priority less 100 (-100..-1 real-time, 0..39
 * normal). */
int task_prio(struct task_struct *tsk);
void task_set_reclaim_state(struct task_struct *tsk, struct reclaim_state *rs);
/* The task's NUMA memory policy; null for the default one. */
struct mempolicy *task_mempolicy(struct task_struct *tsk);
/* The task's cpuset asks for slab objects spread over its nodes. */
bool task_spread_slab(struct task_struct *tsk);
/* The record of a task that is reclaiming memory, else null. */
struct reclaim_state *task_reclaim_state(struct task_struct *tsk);
unsigned int task_personality(struct task_struct *tsk);
bool task_stack_end_corrupted(struct task_struct *tsk);

/* Thread groups and the process list. */
/* The live threads of tsk's thread group. */
int task_group_live(struct task_struct *tsk);
struct task_struct *task_group_leader(struct task_struct *tsk);
/* Guards the process list and the thread groups. */
extern rwlock_t tasklist_lock;
/* The process after p on the process list; init_task ends a walk that
 * started there. */
struct task_struct *next_task(struct task_struct *p);
/* The thread after p in its thread group; p again when it is alone. */
struct task_struct *next_thread(struct task_struct *p);

/* ------------------------------------------------ the scheduler proper */

void schedule(void);
void schedule_preempt_disabled(void);
void preempt_schedule_irq(void);
int __cond_resched_lock(spinlock_t *lock);
int __cond_resched_softirq(void);
void yield(void);
long sys_sched_yield(void);
int yield_to(struct task_struct *p, bool preempt);
void io_schedule(void);
__noreturn void do_task_dead(void);
void schedule_tail(struct task_struct *prev);
void scheduler_tick(void);
/* Charges one tick to p, as user or system time. */
void account_process_tick(struct task_struct *p, int user_tick);
/* Charges ticks that did not come while the CPU slept to idle time. */
void account_idle_ticks(unsigned long ticks);
/* Tick accounting, cputime in ticks: to the task, its group's running
 * totals and this CPU's statistics. */
void account_user_time(struct task_struct *p, u64 cputime, u64 cputime_scaled);
void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime,
			 u64 cputime_scaled);
void account_idle_time(u64 cputime);
void account_steal_time(u64 cputime);
/* Run time (ns) the scheduler classes charged to a running task, added to
 * its group's running totals while they are kept. */
void account_group_exec_runtime(struct task_struct *tsk, u64 ns);
/* Tickless idle entry and exit as the load balancer and CPU load see them. */
void nohz_balance_enter_idle(int cpu);
void cpu_load_update_nohz_start(void);
void cpu_load_update_nohz_stop(void);
void set_cpu_sd_state_idle(void);
void scheduler_ipi(void);
void kick_process(struct task_struct *p);
void preempt_notifier_register(struct preempt_notifier *notifier);
void preempt_notifier_unregister(struct preempt_notifier *notifier);
void preempt_notifier_inc(void);
void preempt_notifier_dec(void);
void sched_show_task(struct task_struct *p);
void show_state_filter(unsigned long state_filter);
void dump_cpu_task(int cpu);

int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(struct task_struct *p);
int wake_up_state(struct task_struct *p, unsigned int state);
void wake_q_add(struct wake_q_head *head, struct task_struct *task);
void wake_up_q(struct wake_q_head *head);
int sched_fork(unsigned long clone_flags, struct task_struct *p);
void wake_up_new_task(struct task_struct *p);
void sched_exec(void);

void sched_init(void);
/* The last call of a CPU's start-up: the idle loop; never returns. */
__noreturn void cpu_startup_entry(int state);
void init_idle(struct task_struct *idle, int cpu);
void init_idle_bootup_task(struct task_struct *idle);
/* A new task to be a CPU's idle task (made before the CPU first starts). */
struct task_struct *fork_idle(int cpu);

/* set_cpus_allowed_ptr, refusing with check a task that forbids it. */
int __set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask, bool check);
/* The scheduler's CPU hotplug steps. */
int sched_cpu_starting(unsigned int cpu);
int sched_cpu_activate(unsigned int cpu);
int sched_cpu_deactivate(unsigned int cpu);
int sched_cpu_dying(unsigned int cpu);
/* The dying CPU's idle task drops the address space it borrowed. */
void idle_task_exit(void);
void sched_set_stop_task(int cpu, struct task_struct *stop);
void cpu_idle_poll_ctrl(bool enable);
void sched_idle_set_state(struct cpuidle_state *idle_state);
bool cpu_in_idle(unsigned long pc);

int idle_cpu(int cpu);
struct task_struct *idle_task(int cpu);
int task_curr(const struct task_struct *p);
bool single_task_running(void);
unsigned long nr_running(void);
unsigned long long nr_context_switches(void);
unsigned long nr_iowait(void);
unsigned long nr_iowait_cpu(int cpu);
void get_iowait_load(unsigned long *nr_waiters, unsigned long *load);
bool cpus_share_cache(int this_cpu, int that_cpu);
void resched_cpu(int cpu);
void wake_up_if_idle(int cpu);
void wake_up_nohz_cpu(int cpu);
int get_nohz_timer_target(void);
u64 task_sched_runtime(struct task_struct *p);
int in_sched_functions(unsigned long addr);

/* Load average. */
extern unsigned long avenrun[3];
void get_avenrun(unsigned long *loads, unsigned long offset, int shift);
void calc_global_load(unsigned long ticks);
void calc_load_enter_idle(void);
void calc_load_exit_idle(void);

void __put_task_struct(struct task_struct *t);
/* The task's thread id as its own pid namespace sees it. */
int task_pid_vnr(struct task_struct *tsk);
/* The default wake function of wait-queue entries. */
int default_wake_function(struct __wait_queue *curr, unsigned mode, int wake_flags, void *key);
/* The wait queue of a bit of a word. */
struct __wait_queue_head *bit_waitqueue(void *word, int bit);
void try_to_wake_up_local(struct task_struct *p);

struct sched_param {
	int sched_priority;
};

/* Policy and priority changes: 0 or a negative error.  The checked forms
 * apply the caller's permissions; the unchecked one is for kernel
 * threads.  A policy may carry SCHED_RESET_ON_FORK. */
int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param);
int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param);
int sched_setattr(struct task_struct *p, const struct sched_attr *attr);
void set_user_nice(struct task_struct *p, long nice);
/* Whether the current task may give p the nice value. */
int can_nice(const struct task_struct *p, const int nice);
int task_nice(const struct task_struct *p);
/* Boosts or de-boosts p to prio for priority inheritance; the caller
 * holds p's pi_lock. */
void rt_mutex_setprio(struct task_struct *p, int prio);
/* Makes every user task an ordinary one (the emergency key). */
void normalize_rt_tasks(void);

long sys_sched_setscheduler(int pid, int policy, struct sched_param __user *param);
long sys_sched_setparam(int pid, struct sched_param __user *param);
long sys_sched_setattr(int pid, struct sched_attr __user *uattr, unsigned int flags);
long sys_sched_getscheduler(int pid);
long sys_sched_getparam(int pid, struct sched_param __user *param);
long sys_sched_getattr(int pid, struct sched_attr __user *uattr, unsigned int size,
		       unsigned int flags);
long sys_sched_get_priority_max(int policy);
long sys_sched_get_priority_min(int policy);
struct timespec;
long sys_sched_rr_get_interval(int pid, struct timespec __user *interval);
long sys_nice(int increment);
/* The threads in the system. */
extern int nr_threads;
/* 0 or -EINVAL when the mask holds no usable CPU; moves a running task. */
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask);
/* The allowed CPUs of a task that is not running, without migration;
 * the caller holds the task's pi_lock. */
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask);
/* Waits until the task is off its CPU in match_state: non-zero, or 0 if
 * it changed state meanwhile. */
unsigned long wait_task_inactive(struct task_struct *p, long match_state);
/* Swaps two tasks' CPUs through both stoppers: 0, -EINVAL (same CPU, an
 * inactive CPU, or one not allowed to the other task) or -EAGAIN (either
 * moved meanwhile). */
int migrate_swap(struct task_struct *cur, struct task_struct *p);
/* Moves p to target_cpu through its CPU's stopper; 0 or -EINVAL. */
int migrate_task_to(struct task_struct *p, int target_cpu);
/* Sets the node NUMA balancing prefers for p, requeueing it. */
void sched_setnuma(struct task_struct *p, int nid);
/* A task's allowed CPUs for user space: the caller's view (mask AND active
 * CPUs) and a change through __set_cpus_allowed_ptr within its cpuset;
 * 0, -ESRCH, -EPERM, -EINVAL or -EBUSY. */
long sched_getaffinity(int pid, struct cpumask *mask);
long sched_setaffinity(int pid, const struct cpumask *in_mask);
long sys_sched_setaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr);
long sys_sched_getaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr);
/* Deadline bandwidth checks of a cpuset change: whether the CPUs of cur
 * may shrink to trial (1) or not (0), and whether p may join a cpuset of
 * those CPUs (0, -EINVAL or -EBUSY; a deadline task admitted elsewhere is
 * charged there). */
int cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial);
int task_can_attach(struct task_struct *p, const struct cpumask *cs_cpus_allowed);

/* Processes and signals. */
/* Ends the current task with the exit code; the exit path completes
 * vfork_done under the task's alloc_lock. */
__noreturn void do_exit(long code);
/* The user and system time the task has run, in nanoseconds. */
void task_cputime(struct task_struct *t, u64 *utime, u64 *stime);
/* The same scaled to the scheduler's run time, of one thread or of the
 * whole thread group (the times of its dead threads included). */
void task_cputime_adjusted(struct task_struct *p, u64 *utime, u64 *stime);
void thread_group_cputime_adjusted(struct task_struct *p, u64 *utime, u64 *stime);
/* The group's totals (ns): its dead threads' and every live thread's. */
void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times);
/* Splits curr's run time in the ratio of its sampled user and system
 * time without either reported value ever going down (ns out). */
void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st);
void prev_cputime_init(struct prev_cputime *prev);
void ignore_signals(struct task_struct *t);
/* Marks a signal pending and wakes the task from interruptible sleep or
 * state; the signal-handler lock is held. */
void signal_wake_up_state(struct task_struct *t, unsigned int state);
/* What a NUMA hinting fault reports besides the node it saw. */
#define TNF_MIGRATED		0x01	/* the pages were moved to the task */
#define TNF_NO_GROUP		0x02	/* do not group with the page's last user */
#define TNF_SHARED		0x04	/* a shared mapping's page */
#define TNF_FAULT_LOCAL		0x08	/* the page was on the task's node */
#define TNF_MIGRATE_FAIL	0x10	/* moving the page failed */
/* A NUMA hinting fault of the current task on a page of the node; flags:
 * TNF_*. */
void task_numa_fault(int last_cpupid, int mem_node, int pages, int flags);
/* The id of the task's NUMA group; 0 when it is in none. */
int task_numa_group_id(struct task_struct *p);
/* Releases the task's NUMA balancing statistics and group (task freeing
 * and a successful exec). */
void task_numa_free(struct task_struct *p);
/* Whether a page of src_nid that the task touched from dst_cpu is worth
 * moving to that CPU's node. */
bool should_numa_migrate_memory(struct task_struct *p, struct page *page, int src_nid,
				int dst_cpu);
/* The scheduler's per-task report of /proc/N/sched, and its reset. */
void proc_sched_show_task(struct task_struct *p, struct seq_file *m);
void proc_sched_set_task(struct task_struct *p);
/* The automatic scheduling group of /proc/N/autogroup: its line, and the
 * change of its nice value (0 or a negative error). */
void proc_sched_autogroup_show_task(struct task_struct *p, struct seq_file *m);
int proc_sched_autogroup_set_nice(struct task_struct *p, int nice);
/* The settings of kernel.* the balancer, NUMA balancing, autogroups and
 * bandwidth control read, and the handlers of the two static-key switches. */
extern unsigned int sysctl_sched_nr_migrate;
extern unsigned int sysctl_sched_shares_window;
extern unsigned int sysctl_numa_balancing_scan_delay;
extern unsigned int sysctl_numa_balancing_scan_period_min;
extern unsigned int sysctl_numa_balancing_scan_period_max;
extern unsigned int sysctl_numa_balancing_scan_size;
extern unsigned int sysctl_sched_autogroup_enabled;
extern unsigned int sysctl_sched_cfs_bandwidth_slice;
/* NUMA balancing runs while this is set (kernel.numa_balancing, or the
 * boot choice through set_numabalancing_state). */
extern int sched_numa_balancing;
void set_numabalancing_state(bool enabled);
int sysctl_schedstats(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int sysctl_numa_balancing(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
/* The real-time and deadline global bandwidth, and the round-robin slice
 * (in milliseconds in the file). */
extern int sysctl_sched_rr_timeslice_ms;
int sched_rt_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		     loff_t *ppos);
int sched_rr_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		     loff_t *ppos);
KOVRA_END_DECLS
#ifdef KOVRA_HOST
using kovra::__put_task_struct;
using kovra::get_current;
#endif

#define MAX_SCHEDULE_TIMEOUT LONG_MAX

#ifndef KOVRA_HOST
/* The test inline, so that a voluntary preemption point costs one compare
 * of this CPU's preemption word (0: nothing held, a reschedule pending)
 * and a call only when it will switch. */
static __always_inline int cond_resched(void)
{
	if (unlikely(preempt_count_raw() == 0))
		return _cond_resched();
	return 0;
}
#else
#define cond_resched() _cond_resched()
#endif
#define cond_resched_lock(lock) __cond_resched_lock(lock)
#define cond_resched_softirq() __cond_resched_softirq()

static inline void get_task_struct(struct task_struct *t)
{
	t->usage.inc_relaxed();
}

static inline void put_task_struct(struct task_struct *t)
{
	if (t->usage.dec_and_test_acq_rel())
		__put_task_struct(t);
}

/* ----------------------------------------------------- thread flags */

static __always_inline void set_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_or(&ti->flags, 1UL << flag, __ATOMIC_SEQ_CST);
}

static __always_inline void clear_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_and(&ti->flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}

static __always_inline bool test_ti_thread_flag(const struct thread_info *ti, int flag)
{
	return (__atomic_load_n(&ti->flags, __ATOMIC_RELAXED) >> flag) & 1;
}

static __always_inline bool test_and_set_ti_thread_flag(struct thread_info *ti, int flag)
{
	return (__atomic_fetch_or(&ti->flags, 1UL << flag, __ATOMIC_SEQ_CST) >> flag) & 1;
}

static __always_inline bool test_and_clear_ti_thread_flag(struct thread_info *ti, int flag)
{
	return (__atomic_fetch_and(&ti->flags, ~(1UL << flag), __ATOMIC_SEQ_CST) >> flag) & 1;
}

static __always_inline bool test_tsk_need_resched(struct task_struct *tsk)
{
	return unlikely(test_ti_thread_flag(&tsk->thread_info, TIF_NEED_RESCHED));
}

static __always_inline void set_tsk_need_resched(struct task_struct *tsk)
{
	set_ti_thread_flag(&tsk->thread_info, TIF_NEED_RESCHED);
}

static __always_inline void clear_tsk_need_resched(struct task_struct *tsk)
{
	clear_ti_thread_flag(&tsk->thread_info, TIF_NEED_RESCHED);
}

static __always_inline bool need_resched(void)
{
	return test_tsk_need_resched(current);
}

static __always_inline bool tsk_is_polling(struct task_struct *p)
{
	return test_ti_thread_flag(&p->thread_info, TIF_POLLING_NRFLAG);
}

static __always_inline bool signal_pending(struct task_struct *p)
{
	return unlikely(test_ti_thread_flag(&p->thread_info, TIF_SIGPENDING));
}

/* Peeks at the private queue without the siglock: SIGKILL is never
 * taken back once queued, and the delivery path decides under the lock. */
static __always_inline bool __fatal_signal_pending(struct task_struct *p)
	__no_thread_safety_analysis
{
	return unlikely((p->pending.signal.sig[0] >> (SIGKILL - 1)) & 1);
}

static __always_inline bool fatal_signal_pending(struct task_struct *p)
{
	return signal_pending(p) && __fatal_signal_pending(p);
}

static __always_inline bool signal_pending_state(long state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	if (!signal_pending(p))
		return false;
	return (state & TASK_INTERRUPTIBLE) || __fatal_signal_pending(p);
}

/* Bits of atomic_flags. */
#define PFA_NO_NEW_PRIVS	0	/* exec may never grant privileges */
#define PFA_SPREAD_PAGE		1	/* page cache spread over the cpuset's nodes */
#define PFA_SPREAD_SLAB		2	/* slab objects spread likewise */

static inline bool task_no_new_privs(const struct task_struct *p)
{
	return (__atomic_load_n(&p->atomic_flags, __ATOMIC_RELAXED) >> PFA_NO_NEW_PRIVS) & 1;
}

/* Never cleared: a task cannot regain what it gave up. */
static inline void task_set_no_new_privs(struct task_struct *p)
{
	__atomic_fetch_or(&p->atomic_flags, 1UL << PFA_NO_NEW_PRIVS, __ATOMIC_RELAXED);
}

static inline bool is_idle_task(const struct task_struct *p)
{
	return p->pid == 0;
}

static inline unsigned long *end_of_stack(struct task_struct *p)
{
	return (unsigned long *)p->stack;
}

static inline int task_cpu(const struct task_struct *p)
{
	return (int)p->cpu;
}

#define __set_current_state(state_value) (current->state = (state_value))
#define set_current_state(state_value)						\
	__atomic_store_n(&current->state, (long)(state_value), __ATOMIC_SEQ_CST)

/* Which lock task_siglock names: see the end of kovra/signal.h. */
#if defined(__clang__) && defined(KOVRA_SIGNAL_H)
spinlock_t *task_siglock(const struct task_struct *tsk) __returns_lock(tsk->sighand->siglock);
#endif

#endif
