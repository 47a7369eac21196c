/* What task creation, exit and wait ask of a task's thread group; the
 * group's records themselves (`signal_struct`, `sighand_struct`) are the
 * signal core's, in kovra/signal.h. */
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
#include <kovra/signal.h>

KOVRA_BEGIN_DECLS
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

/* A group exit, or an exec taking the group over, is under way. */
static inline bool signal_group_exit(const struct signal_struct *sig)
{
	return (sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exit_task;
}

static inline bool has_group_leader_pid(struct task_struct *p)
{
	return p->pids[0].pid == p->group_leader->pids[0].pid;
}

/* The task's process group and session. */
static inline struct pid *task_pgrp(struct task_struct *t)
{
	return t->group_leader->pids[PIDTYPE_PGID].pid;
}

static inline struct pid *task_session(struct task_struct *t)
{
	return t->group_leader->pids[PIDTYPE_SID].pid;
}

static inline bool same_thread_group(struct task_struct *p1, struct task_struct *p2)
{
	return p1->signal == p2->signal;
}

/* The task's signal-handler table locked, or null for a task without one.
 * While its siglock is held the task's sighand pointer stays, so the lock
 * is named through the task. */
struct sighand_struct *lock_task_sighand(struct task_struct *tsk, unsigned long *flags)
	__cond_acquires(true, tsk->sighand->siglock);
void unlock_task_sighand(struct task_struct *tsk, unsigned long *flags)
	__releases(tsk->sighand->siglock);
/* The two halves of queueing a signal, under the task's siglock. */
bool prepare_signal(int sig, struct task_struct *p, bool force)
	__must_hold(p->sighand->siglock);
void complete_signal(int sig, struct task_struct *p, int group)
	__must_hold(p->sighand->siglock);
/* Whether t has a signal to take or a job-control trap pending (and then
 * sets TIF_SIGPENDING); the last also wakes it. */
int recalc_sigpending_tsk(struct task_struct *t) __must_hold(t->sighand->siglock);
void recalc_sigpending_and_wake(struct task_struct *t) __must_hold(t->sighand->siglock);
void recalc_sigpending(void) __must_hold(current->sighand->siglock);
/* Job control and tracing stops. */
bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
	__must_hold(task->sighand->siglock);
void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask)
	__must_hold(task->sighand->siglock);
void task_clear_jobctl_trapping(struct task_struct *task) __must_hold(task->sighand->siglock);
bool task_participate_group_stop(struct task_struct *task) __must_hold(task->sighand->siglock);
void ptrace_trap_notify(struct task_struct *t) __must_hold(t->sighand->siglock);
void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset)
	__must_hold(tsk->sighand->siglock);
/* Sending with the target's siglock held. */
int __send_signal(int sig, struct siginfo *info, struct task_struct *t, int group,
		  int from_ancestor_ns) __must_hold(t->sighand->siglock);
int send_signal(int sig, struct siginfo *info, struct task_struct *t, int group)
	__must_hold(t->sighand->siglock);
int __group_send_sig_info(int sig, struct siginfo *info, struct task_struct *p)
	__must_hold(p->sighand->siglock);
/* Kills the other threads of p's group; returns how many were alive. */
int zap_other_threads(struct task_struct *p) __must_hold(p->sighand->siglock);

/* lock is the siglock of t's handler table, found by the caller through
 * t->sighand before it took the lock: the pointer changes only under
 * tasklist_lock held for writing and the old table's siglock (exec
 * unsharing, exit), so it is still t's when the caller holds tasklist_lock
 * or is t itself.  Checks nothing at run time. */
static inline void task_siglock_is(struct task_struct *t, spinlock_t *lock)
	__must_hold(*lock) __asserts_held(t->sighand->siglock)
{
	(void)t;
	(void)lock;
}

/* tsk is the running task under another name (a local copy of current):
 * a hold of its siglock under one name is a hold under the other, which
 * the analysis cannot equate.  They check nothing at run time. */
static inline void siglock_held_as_current(struct task_struct *tsk)
	__must_hold(tsk->sighand->siglock) __asserts_held(current->sighand->siglock)
{
	(void)tsk;
}

static inline void current_siglock_held_as(struct task_struct *tsk)
	__must_hold(current->sighand->siglock) __asserts_held(tsk->sighand->siglock)
{
	(void)tsk;
}

/* t is a thread of tsk's group, found on the group's thread list, and
 * every thread of a group shares one handler table (threads are made with
 * shared handlers, exec gives the group a table of its own only after the
 * other threads are gone, and a thread leaves the list under this lock
 * when it drops the table): the holder of tsk's siglock holds t's. */
static inline void thread_siglock_held(struct task_struct *tsk, struct task_struct *t)
	__must_hold(tsk->sighand->siglock) __asserts_held(t->sighand->siglock)
{
	(void)tsk;
	(void)t;
}

/* The running task's own blocked mask, read by the task itself without
 * the siglock: only the task changes it, apart from force_sig_info
 * unblocking the signal it forces, which for another task is SIGKILL
 * (never blocked, so nothing is written) and otherwise a fault of the
 * task's own, raised by the task itself. */
static inline sigset_t current_blocked(void) __no_thread_safety_analysis
{
	return current->blocked;
}

/* The job-control bits without the siglock: for a hint that the caller
 * checks again under the lock, or for a bit that only the caller itself
 * sets (JOBCTL_LISTENING, which only the tracer sets; the tracee clearing
 * it as it leaves its stop makes the tracer's answer that of a moment
 * earlier). */
static inline unsigned long task_jobctl_peek(struct task_struct *t) __no_thread_safety_analysis
{
	return t->jobctl;
}

/* A new task's job-control bits, before anything can find it. */
static inline void task_jobctl_init(struct task_struct *p) __no_thread_safety_analysis
{
	p->jobctl = 0;
}

/* task_set_jobctl_pending for a child that fork has not made visible yet
 * (one traced from birth): nothing else reaches its bits. */
static inline bool new_task_set_jobctl_pending(struct task_struct *p, unsigned long mask)
	__no_thread_safety_analysis
{
	return task_set_jobctl_pending(p, mask);
}

/* A report's view of a task's private pending set and blocked mask
 * (/proc/PID/stat, a test's check), without the siglock: each is one word
 * read whole, and a report may show the sets of a moment before. */
static inline unsigned long task_pending_word_unlocked(struct task_struct *t)
	__no_thread_safety_analysis
{
	return t->pending.signal.sig[0];
}

static inline unsigned long task_blocked_word_unlocked(struct task_struct *t)
	__no_thread_safety_analysis
{
	return t->blocked.sig[0];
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
