/* Self-tests of priority inheritance through RT mutexes, with threads
 * that each hold one mutex and then block on another, on command: a
 * real-time waiter lifts its owner and, down a chain of owners blocked
 * on owners, every one of them, and each drops back to its own priority
 * when it unlocks; a cycle found by the full chain walk is refused with
 * -EDEADLK instead of sleeping for ever.  Every wait is for an event
 * (a thread blocked, a priority changed), bounded in the guest's clock. */
#include <kovra/kernel.h>
#include <kovra/completion.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/kthread.h>
#include <kovra/rtmutex.h>
#include <kovra/sched.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include "kthread_wait.h"
#include "log_capture.h"

KOVRA_BEGIN_DECLS

namespace {

constexpr s64 KPI_WAIT_NS = 30 * NSEC_PER_SEC;
constexpr int KPI_NICE0_PRIO = 120;

enum kpi_then_mode { KPI_LOCK, KPI_FUTEX_LOCK };

struct kpi_thread {
	struct rt_mutex *hold;	/* taken first, or null */
	struct rt_mutex *then;	/* taken on go, or null */
	enum kpi_then_mode mode;
	int stage;		/* 1: holds hold; 2: then returned; 3: all released */
	struct completion go, release;
	int then_ret;
	int prio_after;		/* after both unlocks */
	struct task_struct *task;
};

int kpi_fn(void *arg)
{
	struct kpi_thread *t = (struct kpi_thread *)arg;

	if (t->hold)
		rt_mutex_lock(t->hold);
	WRITE_ONCE(t->stage, 1);
	wait_for_completion(&t->go);
	if (t->then) {
		if (t->mode == KPI_FUTEX_LOCK)
			t->then_ret = rt_mutex_timed_futex_lock(t->then, nullptr);
		else
			rt_mutex_lock(t->then);
	}
	WRITE_ONCE(t->stage, 2);
	wait_for_completion(&t->release);
	if (t->then && !t->then_ret)
		rt_mutex_unlock(t->then);
	if (t->hold)
		rt_mutex_unlock(t->hold);
	t->prio_after = current->prio;
	WRITE_ONCE(t->stage, 3);
	kt_sleep_until_stopped();
	return 0;
}

void kpi_init(struct kpi_thread *t)
{
	init_completion(&t->go);
	init_completion(&t->release);
}

extern "C++" {
template <typename Cond>
bool kpi_wait(Cond cond)
{
	return kt_turns_until(cond, KPI_WAIT_NS);
}
} // extern "C++"

/* Starts t (at real-time priority rt_prio when not 0) and waits until it
 * holds its first mutex. */
bool kpi_start(struct kpi_thread *t, int idx, int rt_prio)
{
	t->task = kthread_create(kpi_fn, t, "kpi/%d", idx);
	if (IS_ERR(t->task)) {
		t->task = nullptr;
		return false;
	}
	if (rt_prio) {
		struct sched_param sp = {};

		sp.sched_priority = rt_prio;
		if (sched_setscheduler_nocheck(t->task, SCHED_FIFO, &sp))
			return false;
	}
	wake_up_process(t->task);
	return kpi_wait([&] { return READ_ONCE(t->stage) >= 1; });
}

bool kpi_blocked(struct kpi_thread *t)
{
	return READ_ONCE(t->task->pi_blocked_on) != nullptr;
}

/* Lets every thread finish and stops it; true when all got through. */
bool kpi_finish(struct kpi_thread *th, int n)
{
	bool ok = true;

	for (int i = 0; i < n; i++) {
		complete(&th[i].go);
		complete(&th[i].release);
	}
	for (int i = 0; i < n; i++) {
		if (!th[i].task)
			continue;
		ok &= kpi_wait([&] { return READ_ONCE(th[i].stage) == 3; });
		if (READ_ONCE(th[i].stage) == 3)
			kthread_stop(th[i].task);
	}
	return ok;
}

/*
 * Owners 0..n-2 each hold mutex i and (but the first) block on mutex i-1;
 * a FIFO-50 waiter blocks on the last owner's mutex.  Every owner runs at
 * the waiter's priority while it waits, and at its own once it unlocked.
 */
void kpi_chain(struct kselftest_ctx *__kst_ctx, int owners)
{
	static struct rt_mutex m[4];
	static struct kpi_thread th[5];
	int waiter_prio = MAX_RT_PRIO - 1 - 50;

	for (int i = 0; i < owners; i++)
		rt_mutex_init(&m[i]);
	for (int i = 0; i <= owners; i++) {
		th[i] = {};
		th[i].hold = i < owners ? &m[i] : nullptr;
		th[i].then = i ? &m[i - 1] : nullptr;
		th[i].mode = KPI_LOCK;
		kpi_init(&th[i]);
		complete(&th[i].go);
	}
	for (int i = 0; i < owners; i++) {
		if (!KT_EXPECT(kpi_start(&th[i], i, 0)))
			goto out;
		KT_EXPECT_EQ(th[i].task->prio, KPI_NICE0_PRIO);
		if (i)
			KT_EXPECT(kpi_wait([&] { return kpi_blocked(&th[i]); }));
	}
	if (!KT_EXPECT(kpi_start(&th[owners], owners, 50)))
		goto out;
	KT_EXPECT(kpi_wait([&] { return kpi_blocked(&th[owners]); }));
	/* The boost reaches the far end of the chain last. */
	KT_EXPECT(kpi_wait([&] { return READ_ONCE(th[0].task->prio) == waiter_prio; }));
	for (int i = 0; i < owners; i++)
		KT_EXPECT_EQ(READ_ONCE(th[i].task->prio), waiter_prio);

out:
	KT_EXPECT(kpi_finish(th, owners + 1));
	for (int i = 0; i < owners; i++) {
		KT_EXPECT_EQ(th[i].prio_after, KPI_NICE0_PRIO);
		KT_EXPECT(!rt_mutex_is_locked(&m[i]));
	}
	KT_EXPECT_EQ(th[owners].prio_after, waiter_prio);
}

} // namespace

KST_IN_TASK(rtmutex_fifo_waiter_boosts_owner_until_unlock)
{
	kpi_chain(__kst_ctx, 1);
}

KST_IN_TASK(rtmutex_boost_walks_a_chain_of_owners)
{
	kpi_chain(__kst_ctx, 3);
}

/* A holds a, blocks on b; B holds b and asks for a with the full walk:
 * the walk meets b's owner's lock, a, and refuses. */
KST_IN_TASK(rtmutex_full_walk_refuses_abba)
{
	static struct rt_mutex a, b;
	static struct kpi_thread th[2];

	rt_mutex_init(&a);
	rt_mutex_init(&b);
	th[0] = {};
	kpi_init(&th[0]);
	th[0].hold = &a;
	th[0].then = &b;
	th[1] = {};
	kpi_init(&th[1]);
	th[1].hold = &b;
	th[1].then = &a;
	th[1].mode = KPI_FUTEX_LOCK;
	if (KT_EXPECT(kpi_start(&th[0], 0, 0)) && KT_EXPECT(kpi_start(&th[1], 1, 0))) {
		complete(&th[0].go);
		KT_EXPECT(kpi_wait([&] { return kpi_blocked(&th[0]); }));
		complete(&th[1].go);
		KT_EXPECT(kpi_wait([&] { return READ_ONCE(th[1].stage) == 2; }));
		KT_EXPECT_EQ(th[1].then_ret, -EDEADLK);
		/* Refused cleanly: not blocked, a still held by its owner. */
		KT_EXPECT(!kpi_blocked(&th[1]));
		KT_EXPECT(rt_mutex_owner(&a) == th[0].task);
	}
	KT_EXPECT(kpi_finish(th, 2));
	KT_EXPECT(!rt_mutex_is_locked(&a));
	KT_EXPECT(!rt_mutex_is_locked(&b));

	/* Asking again for a mutex one holds is refused at once. */
	rt_mutex_lock(&a);
	KT_EXPECT_EQ(rt_mutex_timed_futex_lock(&a, nullptr), -EDEADLK);
	KT_EXPECT(rt_mutex_owner(&a) == current);
	rt_mutex_unlock(&a);
	KT_EXPECT(!rt_mutex_is_locked(&a));
}

/* A full walk that would follow more owners than max_lock_depth allows
 * gives up with -EDEADLK and says so, naming the task that asked. */
KST_IN_TASK(rtmutex_walk_beyond_max_lock_depth_is_refused)
{
	static struct rt_mutex m[3];
	static struct kpi_thread th[4];
	int saved_depth = max_lock_depth;
	char want[64];

	for (int i = 0; i < 3; i++)
		rt_mutex_init(&m[i]);
	for (int i = 0; i < 4; i++) {
		th[i] = {};
		kpi_init(&th[i]);
		th[i].hold = i < 3 ? &m[i] : nullptr;
		th[i].then = i ? &m[i - 1] : nullptr;
		th[i].mode = i == 3 ? KPI_FUTEX_LOCK : KPI_LOCK;
		complete(&th[i].go);
	}
	for (int i = 0; i < 3; i++) {
		if (!KT_EXPECT(kpi_start(&th[i], i, 0)))
			goto out;
		if (i)
			KT_EXPECT(kpi_wait([&] { return kpi_blocked(&th[i]); }));
	}
	/* The walk from the last owner reaches the first one at its
	 * second step. */
	max_lock_depth = 1;
	kt_capture(true);
	if (KT_EXPECT(kpi_start(&th[3], 3, 0))) {
		KT_EXPECT(kpi_wait([&] { return READ_ONCE(th[3].stage) == 2; }));
		KT_EXPECT_EQ(th[3].then_ret, -EDEADLK);
		KT_EXPECT(!kpi_blocked(&th[3]));
		snprintf(want, sizeof(want), "Maximum lock depth 1 reached task: kpi/3 (%d)",
			 th[3].task->pid);
		KT_EXPECT(strstr(kt_log_text, want));
	}
	kt_capture(false);
	max_lock_depth = saved_depth;
out:
	KT_EXPECT(kpi_finish(th, 4));
	for (int i = 0; i < 3; i++)
		KT_EXPECT(!rt_mutex_is_locked(&m[i]));
}

KOVRA_END_DECLS
