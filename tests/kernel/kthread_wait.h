/* Self-test helper: lets the other threads run until a condition holds
 * (or a generous number of turns passed, so that a fault fails the check
 * after it instead of hanging the run).  kt_wait_until of a false
 * condition gives every runnable thread its turns. */
#ifndef KOVRA_TESTS_KERNEL_KTHREAD_WAIT_H
#define KOVRA_TESTS_KERNEL_KTHREAD_WAIT_H

#include <kovra/sched.h>
#include "sched_tasks.h"

template <typename Cond>
static inline bool kt_wait_until(Cond cond)
{
	for (int i = 0; i < 2000; i++) {
		if (cond())
			return true;
		kst_yield();
	}
	return cond();
}

#endif
