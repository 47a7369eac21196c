/* Runs a stretch of a self-test in a fresh task just before it enters
 * user mode: its identity, limits and namespaces can change without
 * touching the test runner, and a user data page is at hand. */
#ifndef KOVRA_TESTS_KT_IN_TASK_H
#define KOVRA_TESTS_KT_IN_TASK_H

#include <kovra/kselftest.h>
#include "user_mode.h"

/* The user data page, as the task sees it. */
#define KT_UDATA ((void __user *)KST_USER_DATA)

KOVRA_BEGIN_DECLS
/* body(ctx, u) runs in the task; its checks count for ctx.  False when the
 * task could not be run. */
bool kt_run_in_task(struct kselftest_ctx *ctx, void (*body)(struct kselftest_ctx *, struct kst_user *));
KOVRA_END_DECLS

/* A self-test whose body may sleep: it runs in a task of its own. */
#define KT_TASK_TEST(name)                                                     \
	static void name##_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u); \
	KSELFTEST(name)                                                        \
	{                                                                      \
		if (!kt_run_in_task(__kst_ctx, name##_body))                   \
			KT_SKIP("no task to run in");                          \
	}                                                                      \
	static void name##_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)

#endif
