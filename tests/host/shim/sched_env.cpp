/* Host stand-ins for what the fair class, the priority tables and the load
 * average need of the scheduler core: one run queue, a reschedule counter,
 * a current task, one online CPU, a tick counter, the root group, a
 * count of the frequency hook's calls and the bandwidth hooks, idle. */
#include <kovra/sched.h>
#include <kovra/cpumask.h>
#include <kovra/jiffies.h>
#include "../../../kernel/sched/sched.h"
#include "../../../kernel/sched/fair_numa.h"

namespace kovra {

struct rq runqueues;
unsigned int sysctl_sched_time_avg = 1000;
int sched_host_resched;		/* resched_curr calls */
struct task_struct *sched_host_current;
struct cpumask __cpu_online_mask = { { 1 } };
volatile unsigned long jiffies;
u64 jiffies_64;

struct task_struct *get_current(void)
{
	return sched_host_current;
}

void resched_curr(struct rq *rq)
{
	sched_host_resched++;
}

void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags) {}
struct task_group root_task_group;
int sched_host_util_changes;	/* cpufreq_update_util calls */
void cpufreq_update_util(struct rq *rq, unsigned int flags)
{
	sched_host_util_changes++;
}
void update_rq_clock(struct rq *rq) {}
int idle_balance(struct rq *this_rq)
{
	return 0;
}
void cpuacct_charge(struct task_struct *tsk, u64 cputime) {}
void account_group_exec_runtime(struct task_struct *tsk, u64 ns) {}

/* No group has a quota on the host: the switch stays off and the hooks
 * behind it are never reached. */
DEFINE_STATIC_KEY_FALSE(__cfs_bandwidth_used);
void account_cfs_rq_runtime(struct cfs_rq *cfs_rq, u64 delta_exec) {}
bool check_cfs_rq_runtime(struct cfs_rq *cfs_rq)
{
	return false;
}
void check_enqueue_throttle(struct cfs_rq *cfs_rq) {}
void return_cfs_rq_runtime(struct cfs_rq *cfs_rq) {}
void update_runtime_enabled(struct rq *rq) {}
void unthrottle_offline_cfs_rqs(struct rq *rq) {}

/* The online mask's weight is all the tunables' scaling reads. */
int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	int w = 0;

	for (unsigned int i = 0; i < bits; i++)
		w += (bitmap[i / 64] >> (i % 64)) & 1;
	return w;
}

void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask)
{
	p->cpus_allowed = *new_mask;
}

/* NUMA balancing stays off on the host: no task has a preferred node. */
int sched_numa_balancing;
void account_numa_enqueue(struct rq *rq, struct task_struct *p) {}
void account_numa_dequeue(struct rq *rq, struct task_struct *p) {}
void task_tick_numa(struct rq *rq, struct task_struct *curr) {}

static void put_prev_task_host(struct rq *rq, struct task_struct *p) {}

/* The class of the "previous" task a test hands to the fair pick. */
const struct sched_class idle_sched_class = {
	.next = nullptr,
	.put_prev_task = put_prev_task_host,
};

} // namespace kovra
