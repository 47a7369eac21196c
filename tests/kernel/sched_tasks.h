/* Tasks made by hand for the scheduler's self-tests, until kernel threads
 * exist: a task record and a stack, the thread state of a kernel function
 * (copy_thread_tls), the scheduler's fork step and the first wake-up. */
#ifndef TESTS_KERNEL_SCHED_TASKS_H
#define TESTS_KERNEL_SCHED_TASKS_H

#include <kovra/types.h>

struct task_struct;
struct kselftest_ctx;
struct list_head;

KOVRA_BEGIN_DECLS
/* Starts fn(arg) in a new task; when fn returns the task dies and its
 * record and stack are freed.  Null when memory ran out. */
struct task_struct *kst_start_task(void (*fn)(void *), void *arg, const char *name);
/* As kst_start_task, pinned to cpu (-1: any): neither placement nor
 * balancing moves it, for tests of what one run queue does with its
 * tasks. */
struct task_struct *kst_start_task_on(void (*fn)(void *), void *arg, const char *name, int cpu);
/* Runs the caller (the boot CPU's idle task) until *done reaches want,
 * or every task sleeps short of it; true when it did.  Interrupts are on (with
 * every legacy interrupt line but the timer's masked) while the tasks run. */
bool kst_wait_tasks(volatile int *done, int want);
/* As kst_wait_tasks, but on several CPUs every task may sleep for seconds
 * (on a grace period, on another CPU's timer) before the wait gives up;
 * a task that ended elsewhere ends the wait at once. */
bool kst_wait_tasks_patient(volatile int *done, int want);
/* As kst_wait_tasks, but a task in a timed sleep (woken by the tick)
 * counts as still going for up to a second. */
bool kst_wait_tasks_or_sleepers(volatile int *done, int want);
/* Runs the tasks until every one of them sleeps or ended. */
void kst_run_until_all_sleep(void);
/* The number of entries on a list (wait queues, lock waiters). */
int kst_list_len(const struct list_head *head);
/* Runs fn(ctx) in a task of its own, for checks that may sleep or turn
 * interrupts on, and waits for its end (timed sleeps included); false
 * when it never ended.  The task is pinned to the caller's CPU. */
bool kst_run_in_task(void (*fn)(struct kselftest_ctx *ctx), struct kselftest_ctx *ctx);
/* In a task of the fair class: lets every other runnable task run before
 * the caller runs again. */
void kst_yield(void);
/* Waits for every child of the caller to end and reaps it (or lets it be
 * reaped, where the caller ignores SIGCHLD). */
void kst_reap_children(void);
/* Tasks that sleep until released: each sets started, sleeps
 * uninterruptibly until release is set and it is woken, then counts
 * itself in done. */
struct kst_blocker {
	volatile int release;
	volatile int started;
	volatile int done;
};
void kst_block_fn(void *arg);
KOVRA_END_DECLS

/* A self-test whose body runs in a task of its own (kst_run_in_task). */
#define KST_IN_TASK(tname)                                                 \
	static void kst_task_body_##tname(struct kselftest_ctx *__kst_ctx); \
	KSELFTEST(tname)                                                   \
	{                                                                  \
		KT_EXPECT(kst_run_in_task(kst_task_body_##tname, __kst_ctx)); \
	}                                                                  \
	static void kst_task_body_##tname(struct kselftest_ctx *__kst_ctx)

#endif
