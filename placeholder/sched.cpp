/* Scheduler services used before the scheduler exists.  Start-up runs on
 * the boot task alone, on one CPU, with interrupts off. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/wait.h>

KOVRA_BEGIN_DECLS

/* No clock runs yet: records are stamped 0. */
u64 sched_clock_cpu(int cpu)
{
	return 0;
}

/* The boot task is the only task. */
struct task_struct *get_current(void)
{
	return &init_task;
}

/* Nothing can sleep on a wait queue yet, so a wake-up finds nobody. */
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key) {}

/* No other task could take the CPU. */
int _cond_resched(void)
{
	return 0;
}

KOVRA_END_DECLS
