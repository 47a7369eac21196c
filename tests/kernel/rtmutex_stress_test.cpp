/* Self-test of priority-inheriting mutexes under real contention: eight
 * threads spread over the online CPUs, half of them real-time with
 * distinct priorities, lock, nest, try and time out on three RT mutexes,
 * so that boosts and chain walks run on several CPUs at once.  Judged by
 * counts: every increment made under a mutex is there, no mutex was held
 * by two threads at once, and each ends free without waiters.  A
 * spinning CPU or a lost wake-up shows as the boot's time-out. */
#include <kovra/kernel.h>
#include <kovra/completion.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/hrtimer.h>
#include <kovra/kselftest.h>
#include <kovra/kthread.h>
#include <kovra/ktime.h>
#include <kovra/rtmutex.h>
#include <kovra/sched.h>
#include <kovra/timekeeping.h>
#include <asm/processor.h>
#include "kthread_wait.h"

KOVRA_BEGIN_DECLS

namespace {

constexpr int KRT_THREADS = 8;
constexpr int KRT_LOCKS = 3;
constexpr int KRT_ITERS = 1500;

struct krt_lock {
	struct rt_mutex m;
	long count;
	struct task_struct *holder;
};

struct krt_shared {
	struct krt_lock l[KRT_LOCKS];
	int overlaps, bad;
};

struct krt_thread {
	struct krt_shared *s;
	int idx;
	long done[KRT_LOCKS];
	struct completion finished;
};

void krt_hold(struct krt_shared *s, int k, struct krt_thread *t, unsigned r)
{
	struct krt_lock *x = &s->l[k];

	if (READ_ONCE(x->holder))
		__atomic_add_fetch(&s->overlaps, 1, __ATOMIC_RELAXED);
	WRITE_ONCE(x->holder, current);
	x->count++;
	t->done[k]++;
	for (unsigned i = 0; i < r % 128; i++)
		cpu_relax();
	/* Now and then the holder sleeps with the mutex, so that others
	 * block on it and boost it. */
	if (r % 256 == 0)
		schedule_timeout_uninterruptible(1);
	if (READ_ONCE(x->holder) != current)
		__atomic_add_fetch(&s->overlaps, 1, __ATOMIC_RELAXED);
	WRITE_ONCE(x->holder, nullptr);
}

int krt_timed_lock(struct rt_mutex *m, s64 ns)
{
	struct hrtimer_sleeper to;
	int ret;

	hrtimer_init(&to.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_init_sleeper(&to, current);
	hrtimer_set_expires_range_ns(&to.timer, ktime_add_ns(ktime_get(), (u64)ns), 0);
	ret = rt_mutex_timed_lock(m, &to);
	hrtimer_cancel(&to.timer);
	return ret;
}

int krt_fn(void *arg)
{
	struct krt_thread *t = (struct krt_thread *)arg;
	struct krt_shared *s = t->s;
	unsigned seed = 17 + (unsigned)t->idx * 7919;

	for (int i = 0; i < KRT_ITERS; i++) {
		seed = seed * 1103515245 + 12345;
		unsigned r = seed >> 8;
		int a = (int)(r % KRT_LOCKS), kind = (int)((r >> 3) % 8);

		if (kind < 4) {
			rt_mutex_lock(&s->l[a].m);
			krt_hold(s, a, t, r >> 6);
			rt_mutex_unlock(&s->l[a].m);
		} else if (kind < 6) {
			/* Nested in a fixed order: owners blocked on owners. */
			int b = (a + 1) % KRT_LOCKS, lo = min(a, b), hi = max(a, b);

			rt_mutex_lock(&s->l[lo].m);
			krt_hold(s, lo, t, r >> 6);
			rt_mutex_lock(&s->l[hi].m);
			krt_hold(s, hi, t, r >> 10);
			rt_mutex_unlock(&s->l[hi].m);
			rt_mutex_unlock(&s->l[lo].m);
		} else if (kind == 6) {
			int ret = krt_timed_lock(&s->l[a].m, 50000);

			if (ret == 0) {
				krt_hold(s, a, t, r >> 6);
				rt_mutex_unlock(&s->l[a].m);
			} else if (ret != -ETIMEDOUT) {
				__atomic_add_fetch(&s->bad, 1, __ATOMIC_RELAXED);
			}
		} else if (rt_mutex_trylock(&s->l[a].m)) {
			krt_hold(s, a, t, r >> 6);
			rt_mutex_unlock(&s->l[a].m);
		}
		if (i % 64 == 63)
			cond_resched();
	}
	complete(&t->finished);
	kt_sleep_until_stopped();
	return 0;
}

} // namespace

KST_IN_TASK(rtmutex_contended_on_every_cpu)
{
	static struct krt_shared s;
	static struct krt_thread th[KRT_THREADS];
	struct task_struct *k[KRT_THREADS] = {};
	unsigned int cpu = cpumask_first(cpu_online_mask);

	s = {};
	for (int i = 0; i < KRT_LOCKS; i++)
		rt_mutex_init(&s.l[i].m);
	for (int i = 0; i < KRT_THREADS; i++) {
		th[i] = {};
		th[i].s = &s;
		th[i].idx = i;
		init_completion(&th[i].finished);
		k[i] = kthread_create(krt_fn, &th[i], "krt/%d", i);
		if (!KT_EXPECT(!IS_ERR(k[i])))
			continue;
		kthread_bind(k[i], cpu);
		cpu = cpumask_next((int)cpu, cpu_online_mask);
		if (cpu >= (unsigned int)nr_cpu_ids)
			cpu = cpumask_first(cpu_online_mask);
		if (i % 2) {
			struct sched_param sp = {};

			sp.sched_priority = 10 + i;
			KT_EXPECT_EQ(sched_setscheduler_nocheck(k[i], SCHED_FIFO, &sp), 0);
		}
	}
	for (int i = 0; i < KRT_THREADS; i++)
		if (!IS_ERR(k[i]))
			wake_up_process(k[i]);
	for (int i = 0; i < KRT_THREADS; i++) {
		if (IS_ERR(k[i]))
			continue;
		kt_wait_for_work(&th[i].finished);
		KT_EXPECT_EQ(kthread_stop(k[i]), 0);
	}

	KT_EXPECT_EQ(s.overlaps, 0);
	KT_EXPECT_EQ(s.bad, 0);
	for (int l = 0; l < KRT_LOCKS; l++) {
		long want = 0;

		for (int i = 0; i < KRT_THREADS; i++)
			want += th[i].done[l];
		KT_EXPECT_EQ(s.l[l].count, want);
		KT_EXPECT(!rt_mutex_is_locked(&s.l[l].m));
		KT_EXPECT(!rt_mutex_has_waiters(&s.l[l].m));
	}
}

KOVRA_END_DECLS
