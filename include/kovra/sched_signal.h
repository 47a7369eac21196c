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

KOVRA_END_DECLS

/* Every process, from init_task's successor; every thread of a group. */
#define for_each_process(p) \
	for ((p) = &init_task; ((p) = next_task(p)) != &init_task;)

#define __for_each_thread(signal, t) \
	list_for_each_entry_rcu(t, &(signal)->thread_head, thread_node)

#define for_each_thread(p, t) __for_each_thread((p)->signal, t)

#define while_each_thread(g, t) while ((t = next_thread(t)) != g)

#endif
