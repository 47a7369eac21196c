/* Scheduler services for code that may give up the processor. */
#ifndef KOVRA_SCHED_H
#define KOVRA_SCHED_H

#include <kovra/types.h>

struct task_struct;
struct reclaim_state;

/* Task flags the memory allocator reads and sets. */
#define PF_EXITING		0x00000004	/* getting shut down */
#define PF_WQ_WORKER		0x00000020	/* a workqueue worker */
#define PF_DUMPCORE		0x00000200	/* dumped core */
#define PF_MEMALLOC		0x00000800	/* reclaiming: may use the reserves */
#define PF_MEMALLOC_NOIO	0x00080000	/* allocations may not start I/O */

/* Thread-information flag of a task the OOM killer chose. */
#define TIF_MEMDIE		20

/* Priorities below this are real-time. */
#define MAX_RT_PRIO		100

KOVRA_BEGIN_DECLS
/* Gives up the processor until the task is woken (its state says how it
 * sleeps). */
void schedule(void);
/* Wakes a sleeping task: 1 when it was woken, 0 when it was running. */
int wake_up_process(struct task_struct *p);
/* Drops a task reference; the last one frees the task. */
void put_task_struct(struct task_struct *t);
/* Yields when a reschedule is pending; 1 when it did. */
int _cond_resched(void);
/* Sleeps up to timeout jiffies, the wait counted as waiting for I/O;
 * returns the jiffies left. */
long io_schedule_timeout(long timeout);
/* Sleeps up to timeout jiffies; returns the jiffies left. */
long schedule_timeout_uninterruptible(long timeout);

/* The current task's need-resched flag. */
bool need_resched(void);
/* The task is its CPU's idle task (process id 0). */
bool is_idle_task(const struct task_struct *tsk);
/* The task's state is running (0): on a run queue, not sleeping. */
bool task_is_running(const struct task_struct *tsk);
/* The CPU runs its idle task with nothing queued. */
int idle_cpu(int cpu);
/* Gives the CPU to another runnable task, if any. */
void yield(void);
/* Kicks the CPU out of its idle loop if it is idle. */
void wake_up_if_idle(int cpu);
/* The reschedule interrupt's work on the receiving CPU. */
void scheduler_ipi(void);

unsigned int task_flags(struct task_struct *tsk);
void task_set_flags(struct task_struct *tsk, unsigned int flags);
void task_clear_flags(struct task_struct *tsk, unsigned int flags);
/* The task's effective priority (0..99 real-time, 100..139 normal). */
int task_prio(struct task_struct *tsk);
void task_set_reclaim_state(struct task_struct *tsk, struct reclaim_state *rs);
struct mempolicy;
/* The task's NUMA memory policy; null for the default one. */
struct mempolicy *task_mempolicy(struct task_struct *tsk);
/* The task's cpuset asks for slab objects spread over its nodes. */
bool task_spread_slab(struct task_struct *tsk);
/* The record of a task that is reclaiming memory, else null. */
struct reclaim_state *task_reclaim_state(struct task_struct *tsk);
unsigned int task_personality(struct task_struct *tsk);
bool task_stack_end_corrupted(struct task_struct *tsk);
int task_pid_vnr(struct task_struct *tsk);
bool cpu_in_idle(unsigned long pc);
KOVRA_END_DECLS

#define cond_resched() _cond_resched()

#endif
