/* Self-tests of load balancing on a machine with several CPUs: the
 * capacity of hardware threads and of the groups above them, which tasks
 * the balancer may take (affinity, running, cache-hot, forced after
 * failures), and busy tasks gathered on one CPU spreading over the others
 * once they may. */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/cpumask.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/stop_machine.h>
#include <kovra/string.h>
#include "../../kernel/sched/fair_balance.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* The domains are read under RCU (here with interrupts off, which holds
 * the grace period back as well). */
KSELFTEST(balance_capacity_of_threads_and_groups)
	__no_thread_safety_analysis
{
	struct sched_domain *sd;
	unsigned long flags;
	int cpu;

	local_irq_save(flags);
	cpu = smp_processor_id();
	sd = rcu_dereference(cpu_rq(cpu)->sd);
	if (!sd) {
		local_irq_restore(flags);
		KT_SKIP("CPU %d has no scheduling domain", cpu);
		return;
	}
	for (; sd; sd = sd->parent) {
		struct sched_group *g;
		unsigned long sum = 0;

		if (!sd->child) {
			/* A thread of a core gets its share of the core's gain;
			 * a CPU of its own gets a full CPU. */
			unsigned long want = (sd->flags & SD_SHARE_CPUCAPACITY) && sd->span_weight > 1 ?
						     sd->smt_gain / sd->span_weight : SCHED_CAPACITY_SCALE;

			KT_EXPECT_EQ(cpu_rq(cpu)->cpu_capacity_orig, want);
			KT_EXPECT(cpu_rq(cpu)->cpu_capacity <= want);
			KT_EXPECT(cpu_rq(cpu)->cpu_capacity >= 1);
			continue;
		}
		if (sd->child->flags & SD_OVERLAP)
			continue;
		/* A group's capacity is the sum of the child level's groups. */
		update_group_capacity(sd, cpu);
		g = sd->child->groups;
		do {
			sum += g->sgc->capacity;
			g = g->next;
		} while (g != sd->child->groups);
		KT_EXPECT_EQ(sd->groups->sgc->capacity, sum);
		KT_EXPECT(time_after(sd->groups->sgc->next_update, jiffies - 1));
	}
	local_irq_restore(flags);
}

namespace {

struct MigrateCase {
	const char *name;
	unsigned int cost;		/* sysctl_sched_migration_cost */
	u64 ran_ago;			/* ns before the source's task clock */
	unsigned int policy;
	bool dst_allowed;
	bool running;
	bool failed_often;		/* nr_balance_failed past cache_nice_tries */
	int want;
};

const MigrateCase migrate_cases[] = {
	{ "cold task", 500, 1000, SCHED_NORMAL, true, false, false, 1 },
	{ "cache-hot task", 4000000000U, 0, SCHED_NORMAL, true, false, false, 0 },
	{ "hot task after failures", 4000000000U, 0, SCHED_NORMAL, true, false, true, 1 },
	{ "cost -1: every task hot", ~0U, 1000000, SCHED_NORMAL, true, false, false, 0 },
	{ "cost 0: no task hot", 0, 0, SCHED_NORMAL, true, false, false, 1 },
	{ "idle-policy task never hot", ~0U, 0, SCHED_IDLE, true, false, false, 1 },
	{ "running task", 0, 0, SCHED_NORMAL, true, true, false, 0 },
	{ "destination not allowed", 0, 0, SCHED_NORMAL, false, false, false, 0 },
};

} // namespace

/* The decision on a task record of the fair class queued (on paper) on
 * this CPU, with interrupts off so that this CPU's clock stands still. */
KSELFTEST(balance_which_tasks_may_move)
	__no_thread_safety_analysis
{
	struct task_struct *p = (struct task_struct *)kzalloc(sizeof(*p), GFP_KERNEL);
	struct cpumask cpus;
	struct sched_domain *sd;
	unsigned int saved_cost = sysctl_sched_migration_cost, saved_failed;
	unsigned long flags;
	int src, dst;

	if (!KT_EXPECT(p != nullptr))
		return;
	local_irq_save(flags);
	src = smp_processor_id();
	sd = rcu_dereference(cpu_rq(src)->sd);
	while (sd && !(sd->flags & SD_LOAD_BALANCE))
		sd = sd->parent;
	if (!sd) {
		local_irq_restore(flags);
		kfree(p);
		KT_SKIP("CPU %d has no balancing domain", src);
		return;
	}
	dst = (int)cpumask_next(-1, sched_domain_span(sd));
	if (dst == src)
		dst = (int)cpumask_next(dst, sched_domain_span(sd));
	saved_failed = sd->nr_balance_failed;

	for (const MigrateCase &c : migrate_cases) {
		struct lb_env env = {};
		int got;

		memset((void *)p, 0, sizeof(*p));
		p->sched_class = &fair_sched_class;
		p->policy = c.policy;
		p->on_cpu = c.running;
		p->se.cfs_rq = &cpu_rq(src)->cfs;
		p->sched_task_group = &root_task_group;
		p->se.exec_start = rq_clock_task(cpu_rq(src)) - c.ran_ago;
		cpumask_copy(&p->cpus_allowed, cpu_possible_mask);
		if (!c.dst_allowed)
			cpumask_clear_cpu((unsigned int)dst, &p->cpus_allowed);
		cpumask_copy(&cpus, cpu_active_mask);

		env.sd = sd;
		env.src_cpu = src;
		env.src_rq = cpu_rq(src);
		env.dst_cpu = dst;
		env.dst_rq = cpu_rq(dst);
		env.dst_grpmask = nullptr;
		env.idle = CPU_IDLE;
		env.cpus = &cpus;
		env.flags = LBF_ALL_PINNED;
		sysctl_sched_migration_cost = c.cost;
		sd->nr_balance_failed = c.failed_often ? sd->cache_nice_tries + 1 : 0;

		got = can_migrate_task(p, &env);
		kselftest_checkf(__kst_ctx, got == c.want, __FILE__, __LINE__, "%s: %d, wanted %d",
				 c.name, got, c.want);
		/* Only a task pinned away from dst leaves the all-pinned
		 * mark, and it marks some pinned. */
		kselftest_checkf(__kst_ctx, !!(env.flags & LBF_ALL_PINNED) == !c.dst_allowed,
				 __FILE__, __LINE__, "%s: flags %#x", c.name, env.flags);
		kselftest_checkf(__kst_ctx, !!(env.flags & LBF_SOME_PINNED) == !c.dst_allowed,
				 __FILE__, __LINE__, "%s: flags %#x", c.name, env.flags);
	}
	sysctl_sched_migration_cost = saved_cost;
	sd->nr_balance_failed = saved_failed;
	local_irq_restore(flags);
	kfree(p);
}

namespace {

/* Busy tasks that gather on CPU 1, then may run anywhere. */
struct {
	atomic_t arrived;	/* tasks that reached CPU 1 */
	atomic_t moved;		/* tasks that ran elsewhere once let go */
	atomic_t finished;
	volatile int done;	/* set by the last task to end */
	unsigned long seen[BITS_TO_LONGS(NR_CPUS)];
	int ntasks;
	ktime_t deadline;
} spread;

void spread_task(void *arg)
{
	bool counted = false;

	if (set_cpus_allowed_ptr(current, cpumask_of(1)) == 0) {
		spread.arrived.inc();
		/* Everyone piles up on CPU 1 first. */
		while (spread.arrived.read() < spread.ntasks && ktime_get() < spread.deadline)
			cond_resched();
		set_cpus_allowed_ptr(current, cpu_active_mask);
		while (spread.moved.read() < spread.ntasks - 1 && ktime_get() < spread.deadline) {
			int cpu = raw_smp_processor_id();

			set_bit((unsigned int)cpu, spread.seen);
			if (cpu != 1 && !counted) {
				counted = true;
				spread.moved.inc();
			}
			cond_resched();
		}
	}
	if (spread.finished.inc_return() == spread.ntasks)
		spread.done = 1;
}

} // namespace

/* Without balancing they would stay where affinity last put them. */
KSELFTEST(balance_busy_tasks_spread_from_one_cpu)
{
	int n = (int)num_online_cpus(), started = 0, cpus = 0;

	if (n < 4 || !cpu_online(1)) {
		KT_SKIP("%d CPUs online", n);
		return;
	}
	if (!READ_ONCE(cpu_rq(1)->sd)) {
		KT_SKIP("no scheduling domains: nothing balances");
		return;
	}
	memset(&spread, 0, sizeof(spread));
	spread.ntasks = n;
	/* A bound for a balancer that never moves anything, not a speed. */
	spread.deadline = ktime_add_ns(ktime_get(), 30 * NSEC_PER_SEC);
	for (int i = 0; i < n; i++)
		if (kst_start_task(spread_task, nullptr, "kst_spread"))
			started++;
	if (!KT_EXPECT_EQ(started, n))
		spread.ntasks = started;
	KT_EXPECT(kst_wait_tasks(&spread.done, 1));
	KT_EXPECT_EQ(spread.arrived.read(), started);
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		cpus += test_bit((unsigned int)cpu, spread.seen);
	kselftest_checkf(__kst_ctx, spread.moved.read() >= n / 2, __FILE__, __LINE__,
			 "%d of %d tasks left CPU 1", spread.moved.read(), n);
	kselftest_checkf(__kst_ctx, cpus >= n / 2, __FILE__, __LINE__,
			 "the tasks ran on %d CPUs", cpus);
}

/* A push request that the source CPU's stopper refuses (it is parked, as
 * while the CPU goes down) is withdrawn: left standing, no balancer would
 * ever ask that CPU again. */
KST_IN_TASK(balance_push_request_withdrawn_when_the_stopper_is_off)
{
	int self = smp_processor_id(), cpu = -1, c;
	struct rq *rq;
	unsigned long flags;

	for_each_online_cpu(c) {
		if (c != self) {
			cpu = c;
			break;
		}
	}
	if (cpu < 0) {
		KT_SKIP("needs a second CPU");
		return;
	}
	rq = cpu_rq(cpu);
	stop_machine_park((unsigned int)cpu);

	/* As load_balance asks, under the source's lock. */
	raw_spin_lock_irqsave(&rq->lock, flags);
	bool asked = !rq->active_balance;
	if (asked) {
		rq->active_balance = 1;
		rq->push_cpu = self;
	}
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	if (asked) {
		KT_EXPECT(!queue_active_balance(rq));
		KT_EXPECT_EQ(READ_ONCE(rq->active_balance), 0);
	}

	stop_machine_unpark((unsigned int)cpu);
	if (!asked)
		KT_SKIP("a push from CPU %d was under way", cpu);
}

KOVRA_END_DECLS
