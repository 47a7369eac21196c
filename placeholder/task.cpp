/* Task fields the memory allocator reads and sets, and the task's cpuset
 * memory pressure: until processes and cpusets exist.  The boot task is
 * the only task; it runs at normal priority, its flags and reclaim record
 * are kept here, and a sleep returns at once (nothing else could run
 * meanwhile). */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>

KOVRA_BEGIN_DECLS

static unsigned int boot_task_flags;
static struct reclaim_state *boot_task_reclaim_state;

unsigned int task_flags(struct task_struct *tsk)
{
	return boot_task_flags;
}

void task_set_flags(struct task_struct *tsk, unsigned int flags)
{
	boot_task_flags |= flags;
}

void task_clear_flags(struct task_struct *tsk, unsigned int flags)
{
	boot_task_flags &= ~flags;
}

int task_prio(struct task_struct *tsk)
{
	return 120;
}

void task_set_reclaim_state(struct task_struct *tsk, struct reclaim_state *rs)
{
	boot_task_reclaim_state = rs;
}

struct reclaim_state *task_reclaim_state(struct task_struct *tsk)
{
	return boot_task_reclaim_state;
}

/* The boot task has the default memory policy and spreads nothing. */
struct mempolicy *task_mempolicy(struct task_struct *tsk)
{
	return nullptr;
}

bool task_spread_slab(struct task_struct *tsk)
{
	return false;
}

int cpuset_slab_spread_node(void)
{
	return numa_node_id();
}

/* The default policy's node: where the task runs. */
int mempolicy_slab_node(void)
{
	return numa_node_id();
}

long schedule_timeout_uninterruptible(long timeout)
{
	return 0;
}

/* Without cpusets the allowed memory nodes never change. */
unsigned int read_mems_allowed_begin(void)
{
	return 0;
}

bool read_mems_allowed_retry(unsigned int seq)
{
	return false;
}

/* Without cpusets no memory pressure is recorded. */
int cpuset_memory_pressure_enabled;
void __cpuset_memory_pressure_bump(void) {}

/* Only the boot task exists, and it is never freed. */
void put_task_struct(struct task_struct *t) {}

KOVRA_END_DECLS
