/* Self-tests of the per-CPU counting primitives in the image, where the
 * local changes are %gs-relative instructions on real per-CPU areas. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/percpu.h>
#include <kovra/percpu_counter.h>
#include <kovra/cpumask.h>
#include <kovra/percpu-refcount.h>
#include <kovra/lockref.h>
#include <kovra/spinlock.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

KSELFTEST(libpcpu_this_cpu_add)
{
	u64 *q = alloc_percpu(u64);
	s32 *d = alloc_percpu(s32);

	KT_EXPECT(q && d);
	if (!q || !d)
		goto out;
	this_cpu_add(*q, 5);
	this_cpu_sub(*q, 7);
	this_cpu_inc(*d);
	this_cpu_sub(*d, 3);
	KT_EXPECT_EQ(*per_cpu_ptr(q, smp_processor_id()), (u64)-2);
	KT_EXPECT_EQ(*per_cpu_ptr(d, smp_processor_id()), -2);
out:
	free_percpu(q);
	free_percpu(d);
}

KSELFTEST(libpcpu_counter)
{
	struct percpu_counter fbc;
	s32 *mine;

	KT_EXPECT_EQ(percpu_counter_batch, max(32, 2 * (int)num_online_cpus()));
	if (percpu_counter_init(&fbc, 100, GFP_KERNEL)) {
		KT_EXPECT(!"percpu_counter_init");
		return;
	}
	mine = per_cpu_ptr(fbc.counters, smp_processor_id());
	__percpu_counter_add(&fbc, 31, 32);
	KT_EXPECT_EQ(*mine, 31);
	KT_EXPECT_EQ(percpu_counter_read(&fbc), 100);
	__percpu_counter_add(&fbc, 1, 32);
	KT_EXPECT_EQ(*mine, 0);
	KT_EXPECT_EQ(percpu_counter_read(&fbc), 132);
	__percpu_counter_add(&fbc, -5, 32);
	KT_EXPECT_EQ(percpu_counter_sum(&fbc), 127);
	KT_EXPECT_EQ(__percpu_counter_compare(&fbc, 127, 32), 0);
	KT_EXPECT_EQ(__percpu_counter_compare(&fbc, 130, 32), -1);
	percpu_counter_set(&fbc, -3);
	KT_EXPECT_EQ(*mine, 0);
	KT_EXPECT_EQ(percpu_counter_sum_positive(&fbc), 0);
	percpu_counter_destroy(&fbc);
	KT_EXPECT(!percpu_counter_initialized(&fbc));
}

/* Tasks take and drop a per-CPU reference while one of them kills it
 * half-way: the per-CPU counts are folded after the grace period and the
 * release runs exactly once, after the last put. */
static struct {
	struct percpu_ref ref;
	int released;
	int confirmed;
	volatile int done;
	int live_after_kill;
	int released_early;
} kpr;

#define KPR_TASKS 4

static void kpr_release(struct percpu_ref *ref)
{
	/* the last put is the last task's, just before it counts itself done */
	if (kpr.done < KPR_TASKS - 1)
		kpr.released_early++;
	kpr.released++;
}

static void kpr_confirm(struct percpu_ref *ref)
{
	kpr.confirmed++;
}

static void kpr_user(void *arg)
{
	long id = (long)arg;

	for (int i = 0; i < 2000; i++) {
		if (id == 0 && i == 1000)
			percpu_ref_kill_and_confirm(&kpr.ref, kpr_confirm);
		percpu_ref_get(&kpr.ref);
		/* Seen dying before the attempt, the reference must refuse a
		 * live get.  (Seen dying only after it proves nothing: with
		 * the tasks on several CPUs the kill may fall in between.) */
		bool dying = percpu_ref_is_dying(&kpr.ref);
		if (percpu_ref_tryget_live(&kpr.ref)) {
			if (dying)
				__atomic_fetch_add(&kpr.live_after_kill, 1, __ATOMIC_RELAXED);
			percpu_ref_put(&kpr.ref);
		}
		yield();
		percpu_ref_put(&kpr.ref);
	}
	/* The reference the test took for this task: a get is only sound
	 * while some reference is held, and the tick may end the grace
	 * period (and fold the counts) while the tasks still run. */
	percpu_ref_put(&kpr.ref);
	__atomic_fetch_add(&kpr.done, 1, __ATOMIC_RELEASE);
}

KSELFTEST(libpcpu_ref_killed_while_tasks_take_and_drop_it)
{
	const long tasks = KPR_TASKS;

	kpr.released = kpr.confirmed = kpr.live_after_kill = kpr.released_early = 0;
	kpr.done = 0;
	if (percpu_ref_init(&kpr.ref, kpr_release, 0, GFP_KERNEL)) {
		KT_EXPECT(!"percpu_ref_init");
		return;
	}
	for (long i = 0; i < tasks; i++) {
		percpu_ref_get(&kpr.ref);
		if (!KT_EXPECT(kst_start_task(kpr_user, (void *)i, "kpr_user") != nullptr))
			percpu_ref_put(&kpr.ref);
	}
	KT_EXPECT(kst_wait_tasks(&kpr.done, (int)tasks));
	rcu_barrier_sched();
	KT_EXPECT_EQ(kpr.confirmed, 1);
	KT_EXPECT_EQ(kpr.released, 1);
	KT_EXPECT_EQ(kpr.live_after_kill, 0);
	KT_EXPECT_EQ(kpr.released_early, 0);
	KT_EXPECT(percpu_ref_is_zero(&kpr.ref));
	KT_EXPECT(!percpu_ref_tryget(&kpr.ref));

	/* and back to life, in per-CPU mode with one reference */
	percpu_ref_reinit(&kpr.ref);
	KT_EXPECT_EQ(kpr.ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, 0UL);
	percpu_ref_get(&kpr.ref);
	KT_EXPECT_EQ(*per_cpu_ptr((unsigned long *)kpr.ref.percpu_count_ptr, smp_processor_id()), 1UL);
	percpu_ref_put(&kpr.ref);
	percpu_ref_kill(&kpr.ref);
	rcu_barrier_sched();
	KT_EXPECT_EQ(kpr.released, 2);
	percpu_ref_exit(&kpr.ref);
}

/* Hands l.lock, lock over to or from its caller: not checked. */
KSELFTEST(libpcpu_lockref_and_dec_and_lock)
	__no_thread_safety_analysis
{
	struct lockref l = {};
	DEFINE_SPINLOCK(lock);
	atomic_t a = { 2 };

	l.count = 1;
	lockref_get(&l);
	KT_EXPECT_EQ(lockref_put_return(&l), 1);
	KT_EXPECT_EQ(lockref_put_or_lock(&l), 0);
	KT_EXPECT(spin_is_locked(&l.lock));
	lockref_mark_dead(&l);
	spin_unlock(&l.lock);
	KT_EXPECT_EQ(lockref_get_not_dead(&l), 0);
	KT_EXPECT_EQ(l.count, LOCKREF_DEAD);

	KT_EXPECT_EQ(atomic_dec_and_lock(&a, &lock), 0);
	KT_EXPECT(!spin_is_locked(&lock));
	KT_EXPECT_EQ(atomic_dec_and_lock(&a, &lock), 1);
	KT_EXPECT(spin_is_locked(&lock));
	spin_unlock(&lock);
}

KOVRA_END_DECLS
