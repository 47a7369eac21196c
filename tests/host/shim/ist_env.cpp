/* Host stand-ins for the single-thread test: current, its thread group's
 * live count, and a process list of the test's making that next_task and
 * next_thread walk as the process subsystem's lists would. */
#include <kovra/sched.h>
#include <kovra/start.h>
#include "ist_env.h"

namespace kovra {

struct task_struct init_task;
struct task_struct *ist_procs[IST_MAX_PROCS][IST_MAX_THREADS];
int ist_nprocs, ist_nthreads[IST_MAX_PROCS];
struct task_struct *ist_current;
int ist_live = 1;

struct task_struct *get_current(void) { return ist_current; }

int task_group_live(struct task_struct *tsk) { return ist_live; }

static bool ist_find(struct task_struct *p, int *proc, int *thread)
{
	for (int i = 0; i < ist_nprocs; i++)
		for (int j = 0; j < ist_nthreads[i]; j++)
			if (ist_procs[i][j] == p) {
				*proc = i;
				*thread = j;
				return true;
			}
	return false;
}

struct task_struct *task_group_leader(struct task_struct *tsk)
{
	int i, j;

	return ist_find(tsk, &i, &j) ? ist_procs[i][0] : tsk;
}

struct task_struct *next_task(struct task_struct *p)
{
	int i = -1, j = 0;

	if (p != &init_task && !ist_find(p, &i, &j))
		return &init_task;
	return i + 1 < ist_nprocs ? ist_procs[i + 1][0] : &init_task;
}

struct task_struct *next_thread(struct task_struct *p)
{
	int i, j;

	if (!ist_find(p, &i, &j))
		return p;
	return ist_procs[i][(j + 1) % ist_nthreads[i]];
}

} // namespace kovra
