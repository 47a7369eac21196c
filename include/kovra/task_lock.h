/* The task lock: it guards a task's mm and active_mm, among others. */
#ifndef KOVRA_TASK_LOCK_H
#define KOVRA_TASK_LOCK_H

#include <kovra/sched.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS
static inline void task_lock(struct task_struct *p) __acquires(p->alloc_lock)
{
	spin_lock(&p->alloc_lock);
}

static inline void task_unlock(struct task_struct *p) __releases(p->alloc_lock)
{
	spin_unlock(&p->alloc_lock);
}
KOVRA_END_DECLS

#endif
