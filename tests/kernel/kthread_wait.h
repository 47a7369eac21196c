/* Self-test helper: lets the other threads run until a condition holds
 * (or a generous number of turns passed, so that a fault fails the check
 * after it instead of hanging the run).  kt_wait_until of a false
 * condition gives every runnable thread its turns.  With other CPUs
 * online the condition may wait on one of them, which takes time rather
 * than turns here: the wait then lasts five seconds at least. */
#ifndef KOVRA_TESTS_KERNEL_KTHREAD_WAIT_H
#define KOVRA_TESTS_KERNEL_KTHREAD_WAIT_H

#include <kovra/completion.h>
#include <kovra/cpumask.h>
#include <kovra/kthread.h>
#include <kovra/ktime.h>
#include <kovra/sched.h>
#include <kovra/timekeeping.h>
#include "sched_tasks.h"

/* Gives the other threads turns until cond holds or, with other CPUs
 * online, ns have passed too. */
template <typename Cond>
static inline bool kt_turns_until(Cond cond, s64 ns)
{
	ktime_t end = ktime_add_ns(ktime_get(), ns);

	for (int i = 0; i < 2000 || (num_online_cpus() > 1 && ktime_get() < end); i++) {
		if (cond())
			return true;
		kst_yield();
	}
	return cond();
}

template <typename Cond>
static inline bool kt_wait_until(Cond cond)
{
	return kt_turns_until(cond, 5 * NSEC_PER_SEC);
}

/* For checks that something does not happen: a fifth of a second on
 * other CPUs is ample for what a fault would let through at once, and
 * the full wait above, only to see nothing, cost each SMP boot seconds. */
template <typename Cond>
static inline bool kt_stays_false(Cond cond)
{
	return !kt_turns_until(cond, NSEC_PER_SEC / 5);
}

/* Waits for the completion of work whose length depends on how fast the
 * host runs the guest (a fixed number of rounds under contention).  The
 * caller stays runnable, giving the other threads their turns, so that
 * the in-task runner never takes its CPU for idle and gives up on the
 * body after its idle bound: only a real hang stops the test, and the
 * boot's own time-out reports that. */
static inline void kt_wait_for_work(struct completion *done)
{
	while (!completion_done(done))
		kst_yield();
}

/* The end of a test thread that has done its work: it sleeps until the
 * test stops it, so that kthread_stop finds it alive. */
static inline void kt_sleep_until_stopped(void)
{
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
}

#endif
