/* What the scheduler asks of priority-inheritance mutexes about the
 * tasks that wait on what a task holds. */
#ifndef KOVRA_RTMUTEX_H
#define KOVRA_RTMUTEX_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* p's normal priority, or its top waiter's when that is more important. */
int rt_mutex_getprio(struct task_struct *p);
/* newprio, or p's top waiter's priority when that is not larger. */
int rt_mutex_get_effective_prio(struct task_struct *p, int newprio);
/* The task of p's top waiter, or null. */
struct task_struct *rt_mutex_get_top_task(struct task_struct *p);
/* Re-runs the chain of a blocked task whose priority the scheduler
 * changed. */
void rt_mutex_adjust_pi(struct task_struct *p);
KOVRA_END_DECLS

#endif
