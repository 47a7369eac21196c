/* The task freezer: before system sleep, tasks park themselves in the
 * refrigerator at a point where they hold no locks and do no I/O. */
#ifndef KOVRA_FREEZER_H
#define KOVRA_FREEZER_H

#include <kovra/types.h>
#include <kovra/sched.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS
/* Active freeze requests (system sleep and frozen control groups). */
extern atomic_t system_freezing_cnt;
/* System sleep freezes user tasks / every freezable task. */
extern bool pm_freezing;
extern bool pm_nosig_freezing;

bool freezing_slow_path(struct task_struct *p);
/* The refrigerator; whether the task was frozen.  With check_kthr_stop a
 * stop request for the kernel thread also ends the frozen wait. */
bool __refrigerator(bool check_kthr_stop);
/* Asks a task to freeze; whether a request was sent. */
bool freeze_task(struct task_struct *p);
void __thaw_task(struct task_struct *p);
/* Makes the current kernel thread freezable; whether it froze at once. */
bool set_freezable(void);

static inline bool frozen(struct task_struct *p)
{
	return p->flags & PF_FROZEN;
}

static inline bool freezing(struct task_struct *p)
{
	if (likely(!system_freezing_cnt.read_relaxed()))
		return false;
	return freezing_slow_path(p);
}

static inline bool try_to_freeze(void)
{
	_cond_resched();
	if (likely(!freezing(current)))
		return false;
	return __refrigerator(false);
}

static inline bool freezer_should_skip(struct task_struct *p)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return p->flags & PF_FREEZER_SKIP;
}

static inline void freezer_do_not_count(void)
{
	current->flags |= PF_FREEZER_SKIP;
}

static inline void freezer_count(void)
{
	current->flags &= ~PF_FREEZER_SKIP;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	try_to_freeze();
}

/* A sleep that counts as frozen; the task freezes when it wakes. */
static inline void freezable_schedule(void)
{
	freezer_do_not_count();
	schedule();
	freezer_count();
}
KOVRA_END_DECLS

#endif
