/* The shared signal records of tasks: `signal_struct`, one per thread
 * group, and `sighand_struct`, the handler table shared by tasks made with
 * shared handlers.  Task creation makes them; exit and wait read the
 * group's thread counts, exit status and child wait queue from them. */
#ifndef KOVRA_SCHED_SIGNAL_H
#define KOVRA_SCHED_SIGNAL_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/wait.h>
#include <kovra/seqlock.h>
#include <kovra/sched.h>
#include <uapi/kovra/resource.h>
#include <kovra/start.h>

struct pid;
struct tty_struct;

#define _NSIG		64

/* signal_struct.flags */
#define SIGNAL_STOP_STOPPED	0x00000001
#define SIGNAL_STOP_CONTINUED	0x00000002
#define SIGNAL_GROUP_EXIT	0x00000004
#define SIGNAL_GROUP_COREDUMP	0x00000008
#define SIGNAL_UNKILLABLE	0x00000040

#define SIG_DFL ((void (*)(int))0)
#define SIG_IGN ((void (*)(int))1)

typedef u64 sigset_t;

struct sigaction {
	void (*sa_handler)(int);
	unsigned long sa_flags;
	void (*sa_restorer)(void);
	sigset_t sa_mask;
};

struct k_sigaction {
	struct sigaction sa;
};

struct sighand_struct {
	atomic_t count;
	struct k_sigaction action[_NSIG];
	spinlock_t siglock;
	wait_queue_head_t signalfd_wqh;
};

struct signal_struct {
	atomic_t sigcnt;
	atomic_t live;
	int nr_threads;
	struct list_head thread_head;
	wait_queue_head_t wait_chldexit;
	struct task_struct *curr_target;
	struct sigpending shared_pending;
	int group_exit_code;
	int notify_count;
	struct task_struct *group_exit_task;
	unsigned int flags;
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
	struct pid *leader_pid;
	struct tty_struct *tty;
	seqlock_t stats_lock;
	u64 utime, stime, cutime, cstime;
	u64 gtime, cgtime;
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw;
	unsigned long min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock;
	unsigned long maxrss, cmaxrss;
	unsigned long long sum_sched_runtime;
	struct rlimit rlim[RLIM_NLIMITS];
	short oom_score_adj;
	short oom_score_adj_min;
};

KOVRA_BEGIN_DECLS
/* The boot task's records, which every kernel thread starts from. */
extern struct signal_struct init_signals;
extern struct sighand_struct init_sighand;

static inline bool thread_group_leader(struct task_struct *p)
{
	return p->exit_signal >= 0;
}

static inline bool thread_group_empty(struct task_struct *p)
{
	return list_empty(&p->thread_group);
}

static inline int get_nr_threads(struct task_struct *tsk)
{
	return tsk->signal->nr_threads;
}

static inline bool has_group_leader_pid(struct task_struct *p)
{
	return p->pids[0].pid == p->group_leader->pids[0].pid;
}

static inline bool same_thread_group(struct task_struct *p1, struct task_struct *p2)
{
	return p1->signal == p2->signal;
}

KOVRA_END_DECLS

/* Every process, from init_task's successor; every thread of a group. */
#define for_each_process(p) \
	for ((p) = &init_task; ((p) = next_task(p)) != &init_task;)

#define __for_each_thread(signal, t) \
	list_for_each_entry_rcu(t, &(signal)->thread_head, thread_node)

#define for_each_thread(p, t) __for_each_thread((p)->signal, t)

#define while_each_thread(g, t) while ((t = next_thread(t)) != g)

#endif
