/* Host stand-ins for the klist tests: a current task, and a scheduler
 * whose schedule() runs a hook that plays another task (the one that
 * lets a sleeping remover go), counting sleeps and wake-ups. */
#include <string>
#include <kovra/sched.h>
#include <stdio.h>
#include <stdlib.h>

namespace kovra {

void (*klist_host_other_task)(void);
int klist_host_sleeps, klist_host_wakeups;
static struct task_struct klist_host_task;

struct task_struct *get_current(void)
{
	return &klist_host_task;
}

void schedule(void)
{
	klist_host_sleeps++;
	if (!klist_host_other_task) {
		fprintf(stderr, "schedule: nobody else to run\n");
		abort();
	}
	void (*fn)(void) = klist_host_other_task;
	klist_host_other_task = nullptr;
	fn();
}

int wake_up_process(struct task_struct *p)
{
	klist_host_wakeups++;
	p->state = TASK_RUNNING;
	return 1;
}

} // namespace kovra
