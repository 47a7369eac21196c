/* Tasks made by hand for the scheduler's self-tests, until kernel threads
 * exist: a task record and a stack, the thread state of a kernel function
 * (copy_thread_tls), the scheduler's fork step and the first wake-up. */
#ifndef TESTS_KERNEL_SCHED_TASKS_H
#define TESTS_KERNEL_SCHED_TASKS_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* Starts fn(arg) in a new task; when fn returns the task dies and its
 * record and stack are freed.  Null when memory ran out. */
struct task_struct *kst_start_task(void (*fn)(void *), void *arg, const char *name);
/* Runs the caller (the boot CPU's idle task) until *done reaches want,
 * or every task sleeps short of it; true when it did.  Interrupts are on (with
 * every legacy interrupt line masked) while the tasks run. */
bool kst_wait_tasks(volatile int *done, int want);
/* Runs the tasks until every one of them sleeps or ended. */
void kst_run_until_all_sleep(void);
KOVRA_END_DECLS

#endif
