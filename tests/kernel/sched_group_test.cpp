/* Self-tests of task groups: the clamping of shares, a task's load and its
 * group's entity when it moves between groups, runtime handed back by an
 * emptied queue, the quota check against the tree, and a quota throttling
 * a busy task in its group. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include "../../kernel/sched/sched.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

struct task_group *kst_new_group(void)
{
	struct task_group *tg = sched_create_group(&root_task_group);

	if (IS_ERR(tg))
		return nullptr;
	sched_online_group(tg, &root_task_group);
	return tg;
}

void kst_drop_group(struct task_group *tg)
{
	sched_offline_group(tg);
	sched_destroy_group(tg);
}

/* Puts the task in tg (or back in the root), as a move between cpu
 * control groups does. */
void kst_set_group(struct task_struct *p, struct task_group *tg)
	__no_thread_safety_analysis
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	struct sched_change c = sched_change_begin(rq, p, DEQUEUE_SAVE | DEQUEUE_MOVE);

	p->sched_task_group = tg;
	p->sched_class->task_change_group(p, TASK_MOVE_GROUP);
	sched_change_end(rq, p, c, ENQUEUE_RESTORE | ENQUEUE_MOVE);
	task_rq_unlock(rq, p, &rf);
}

} // namespace

KST_IN_TASK(sched_group_shares_are_clamped)
{
	static const struct {
		unsigned long set, want;
	} cases[] = {
		{ 1UL << 10, 2048 },
		{ 300000UL << 10, 268435456 },
		{ 1UL << 30, 268435456 },
		{ 1024UL << 10, 1048576 },
	};
	struct task_group *tg = kst_new_group();

	if (!KT_EXPECT(tg))
		return;
	for (unsigned i = 0; i < ARRAY_SIZE(cases); i++) {
		KT_EXPECT_EQ(sched_group_set_shares(tg, cases[i].set), 0);
		KT_EXPECT_EQ(tg->shares, cases[i].want);
	}
	KT_EXPECT_EQ(sched_group_set_shares(&root_task_group, 2048), -EINVAL);
	KT_EXPECT_EQ(root_task_group.shares, NICE_0_LOAD);
	kst_drop_group(tg);
}

/* A task moved into a group puts its load there at once; the group's
 * entity on its CPU then carries the group's full shares, since no other
 * CPU holds any of its load. */
KST_IN_TASK(sched_group_entity_of_the_busy_cpu_gets_full_shares)
	__no_thread_safety_analysis
{
	struct task_group *tg = kst_new_group();
	int cpu = smp_processor_id();

	if (!KT_EXPECT(tg))
		return;
	kst_set_group(current, tg);
	KT_EXPECT(current->se.cfs_rq == tg->cfs_rq[cpu]);
	KT_EXPECT(current->se.parent == tg->se[cpu]);
	KT_EXPECT_EQ(current->se.depth, 1);
	KT_EXPECT(tg->se[cpu]->on_rq);
	KT_EXPECT_EQ(tg->se[cpu]->load.weight, NICE_0_LOAD);
	KT_EXPECT(tg->cfs_rq[cpu]->on_list);
	for (int other = 0; other < (int)nr_cpu_ids; other++)
		if (other != cpu && cpu_possible(other))
			KT_EXPECT(!tg->se[other]->on_rq);

	kst_set_group(current, &root_task_group);
	KT_EXPECT(current->se.cfs_rq == &this_rq()->cfs);
	/* Emptied: the entity weighs the minimum until it is needed again. */
	KT_EXPECT_EQ(tg->se[cpu]->load.weight, MIN_SHARES);
	KT_EXPECT(!tg->se[cpu]->on_rq);
	kst_drop_group(tg);
}

/* An emptied queue with 3 ms of balance keeps 1 ms and hands 2 ms back to
 * the pool of the same period. */
KST_IN_TASK(sched_group_emptied_queue_returns_runtime)
	__no_thread_safety_analysis
{
	struct task_group *tg = kst_new_group();
	struct cfs_bandwidth *cfs_b;
	struct cfs_rq *cfs_rq;
	unsigned long flags;
	u64 pool;
	struct rq *rq;

	if (!KT_EXPECT(tg))
		return;
	cfs_b = &tg->cfs_bandwidth;
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(tg, 100 * NSEC_PER_MSEC, 50 * NSEC_PER_MSEC), 0);
	KT_EXPECT(cfs_bandwidth_used());

	local_irq_save(flags);
	rq = this_rq();
	cfs_rq = tg->cfs_rq[rq->cpu];
	raw_spin_lock(&rq->lock);
	KT_EXPECT_EQ(cfs_rq->runtime_enabled, 1);
	raw_spin_lock(&cfs_b->lock);
	pool = cfs_b->runtime;
	cfs_rq->runtime_expires = cfs_b->runtime_expires;
	raw_spin_unlock(&cfs_b->lock);
	cfs_rq->runtime_remaining = 3 * NSEC_PER_MSEC;
	return_cfs_rq_runtime(cfs_rq);
	KT_EXPECT_EQ(cfs_rq->runtime_remaining, (s64)NSEC_PER_MSEC);
	KT_EXPECT_EQ(cfs_b->runtime, pool + 2 * NSEC_PER_MSEC);
	/* Nothing is throttled: no slack timer. */
	KT_EXPECT(!hrtimer_active(&cfs_b->slack_timer));
	raw_spin_unlock(&rq->lock);
	local_irq_restore(flags);

	KT_EXPECT_EQ(tg_set_cfs_bandwidth(tg, 100 * NSEC_PER_MSEC, RUNTIME_INF), 0);
	KT_EXPECT_EQ(cfs_rq->runtime_enabled, 0);
	kst_drop_group(tg);
}

/* 50 ms per 100 ms period: a task that spins in the group runs about half
 * of the time, measured with the guest's own clocks, and the periods in
 * which it waited are counted. */
static void kst_quota_body(struct kselftest_ctx *__kst_ctx);

/* Late, with every CPU up: the runner waits on its own CPU while the task
 * sits throttled. */
KSELFTEST_LATE(sched_group_quota_throttles_a_busy_task)
{
	KT_EXPECT(kst_run_in_task(kst_quota_body, __kst_ctx));
}

static void kst_quota_body(struct kselftest_ctx *__kst_ctx)
{
	struct task_group *tg = kst_new_group();
	u64 t0, t1, r0, r1;
	unsigned long j0;
	int pct;

	if (!KT_EXPECT(tg))
		return;
	if (num_online_cpus() == 1) {
		KT_SKIP("one CPU: the runner's own CPU would be throttled");
		kst_drop_group(tg);
		return;
	}
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(tg, 100 * NSEC_PER_MSEC, 50 * NSEC_PER_MSEC), 0);
	kst_set_group(current, tg);

	j0 = jiffies;
	t0 = ktime_get();
	r0 = task_sched_runtime(current);
	do {
		cond_resched();
		t1 = ktime_get();
	} while (t1 - t0 < 600 * NSEC_PER_MSEC);
	r1 = task_sched_runtime(current);

	kst_set_group(current, &root_task_group);
	if (jiffies == j0) {
		KT_SKIP("no tick reached this CPU");
	} else {
		pct = (int)((r1 - r0) * 100 / (t1 - t0));
		kselftest_checkf(__kst_ctx, pct >= 25 && pct <= 75, __FILE__, __LINE__,
				 "ran %d%% of the time under a 50%% quota", pct);
		KT_EXPECT(tg->cfs_bandwidth.nr_throttled > 0);
		KT_EXPECT(tg->cfs_bandwidth.throttled_time > 0);
		KT_EXPECT(tg->cfs_bandwidth.nr_periods >= tg->cfs_bandwidth.nr_throttled);
	}
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(tg, 100 * NSEC_PER_MSEC, RUNTIME_INF), 0);
	KT_EXPECT(!cfs_bandwidth_used());
	kst_drop_group(tg);
}

/* The quota check walks the tree: a child's ratio may not exceed its
 * nearest limited ancestor's, and a parent may not go below a child's. */
KST_IN_TASK(sched_group_quota_checked_against_the_tree)
{
	struct task_group *p = kst_new_group();
	struct task_group *c = p ? sched_create_group(p) : nullptr;
	const u64 ms = NSEC_PER_MSEC;

	if (!KT_EXPECT(p && !IS_ERR(c)))
		return;
	sched_online_group(c, p);
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(p, 100 * ms, 50 * ms), 0);
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(c, 100 * ms, 60 * ms), -EINVAL);
	KT_EXPECT_EQ(c->cfs_bandwidth.quota, RUNTIME_INF);
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(c, 100 * ms, 50 * ms), 0);
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(p, 100 * ms, 40 * ms), -EINVAL);
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(&root_task_group, 100 * ms, 50 * ms), -EINVAL);
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(c, 100 * ms, RUNTIME_INF), 0);
	KT_EXPECT_EQ(tg_set_cfs_bandwidth(p, 100 * ms, RUNTIME_INF), 0);
	KT_EXPECT(!cfs_bandwidth_used());
	sched_offline_group(c);
	sched_destroy_group(c);
	kst_drop_group(p);
}

KOVRA_END_DECLS
