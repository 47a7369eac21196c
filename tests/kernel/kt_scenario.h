/* Self-test scenarios with signal state of their own: each runs in a
 * kernel thread made by kthreadd ("the parent", every action default and
 * nothing blocked), which starts its children and threads with
 * kernel_thread. */
#ifndef TESTS_KERNEL_KT_SCENARIO_H
#define TESTS_KERNEL_KT_SCENARIO_H

#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/timekeeping.h>
#include <uapi/kovra/sched.h>
#include "sched_tasks.h"

/* Waits (yielding) until cond holds, for up to 30 seconds. */
template <typename Cond>
static bool sig_wait(Cond cond)
{
	ktime_t end = ktime_add_ns(ktime_get(), 30 * NSEC_PER_SEC);

	while (!cond()) {
		if (ktime_get() > end)
			return false;
		kst_yield();
	}
	return true;
}

struct task_struct;

/* A kernel thread that runs fn(arg) with every action default and
 * nothing blocked, then ends. */
struct sig_thread {
	void (*fn)(struct sig_thread *t);
	void *arg;
	struct task_struct *task;
	volatile int started;
	volatile int done;
	volatile int go;
	volatile int release;
};

#define SIG_THREAD_GROUP (CLONE_THREAD | CLONE_SIGHAND)

KOVRA_BEGIN_DECLS
int sig_thread_entry(void *data);
/* Starts t; with CLONE_THREAD it joins the caller's thread group. */
bool sig_start(struct sig_thread *t, unsigned long flags);
/* Runs body(ctx) as the parent and waits for its end. */
bool sig_run_scenario(void (*body)(struct kselftest_ctx *), struct kselftest_ctx *ctx);
KOVRA_END_DECLS

#define SIG_TEST(tname)                                                        \
	static void sig_body_##tname(struct kselftest_ctx *__kst_ctx);         \
	KST_IN_TASK(tname)                                                     \
	{                                                                      \
		KT_EXPECT(sig_run_scenario(sig_body_##tname, __kst_ctx));      \
	}                                                                      \
	static void sig_body_##tname(struct kselftest_ctx *__kst_ctx)

#endif
