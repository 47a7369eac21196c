/* Self-tests of mutexes and wound/wait mutexes on the image, with hand-made
 * tasks that really contend, sleep and are woken: the count through its
 * states, hand-over to the first waiter, signals, the stamp rule and a
 * torture run with exact totals.  The contending tasks are pinned to the
 * runner's CPU: the order checks count on them taking turns there. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/smp.h>
#include <kovra/ww_mutex.h>
#include <kovra/completion.h>
#include <asm/processor.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* Checks the count while the test holds and drops m by hand: not checked. */
KST_IN_TASK(mutex_count_follows_lock_and_unlock)
	__no_thread_safety_analysis
{
	DEFINE_MUTEX(m);
	atomic_t cnt;

	KT_EXPECT_EQ(m.count.read(), 1);
	KT_EXPECT(!mutex_is_locked(&m));
	mutex_lock(&m);
	KT_EXPECT_EQ(m.count.read(), 0);
	KT_EXPECT(m.owner == current);
	KT_EXPECT_EQ(mutex_trylock(&m), 0);
	mutex_unlock(&m);
	KT_EXPECT_EQ(m.count.read(), 1);
	KT_EXPECT(m.owner == nullptr);
	KT_EXPECT_EQ(mutex_trylock(&m), 1);
	KT_EXPECT_EQ(m.count.read(), 0);
	mutex_unlock(&m);
	KT_EXPECT_EQ(mutex_lock_interruptible(&m), 0);
	mutex_unlock(&m);
	KT_EXPECT_EQ(mutex_lock_killable(&m), 0);
	mutex_unlock(&m);

	/* Not the last reference: the mutex is not touched. */
	cnt.set(3);
	KT_EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 0);
	KT_EXPECT_EQ(cnt.read(), 2);
	KT_EXPECT_EQ(m.count.read(), 1);
	cnt.set(1);
	KT_EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 1);
	KT_EXPECT_EQ(cnt.read(), 0);
	KT_EXPECT(mutex_is_locked(&m));
	mutex_unlock(&m);
}

/* ------------------------------------------------ contention and order */

namespace {

struct kmt_contend {
	struct mutex m;
	struct completion go;		/* lets the holder release */
	volatile int done;
	int order[3];
	int n;
	int count_seen[3];		/* count right after each one took it */
	int ret[3];
	long state[3];
	bool sigkill[3];
} kmt_c;

void kmt_holder(void *arg)
{
	mutex_lock(&kmt_c.m);
	wait_for_completion(&kmt_c.go);
	mutex_unlock(&kmt_c.m);
	__atomic_fetch_add(&kmt_c.done, 1, __ATOMIC_RELEASE);
}

/* Takes or releases kmt_c.m on some paths only: not checked. */
void kmt_waiter(void *arg)
	__no_thread_safety_analysis
{
	int me = *(int *)arg;

	if (kmt_c.state[me] != TASK_UNINTERRUPTIBLE)
		set_tsk_thread_flag(current, TIF_SIGPENDING);
	if (kmt_c.sigkill[me])
		sigaddset(&current->pending.signal, SIGKILL);
	if (kmt_c.state[me] == TASK_INTERRUPTIBLE)
		kmt_c.ret[me] = mutex_lock_interruptible(&kmt_c.m);
	else if (kmt_c.state[me] == TASK_KILLABLE)
		kmt_c.ret[me] = mutex_lock_killable(&kmt_c.m);
	else
		mutex_lock(&kmt_c.m);
	sigemptyset(&current->pending.signal);
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	if (!kmt_c.ret[me]) {
		kmt_c.count_seen[me] = kmt_c.m.count.read();
		kmt_c.order[kmt_c.n++] = me;
		mutex_unlock(&kmt_c.m);
	}
	__atomic_fetch_add(&kmt_c.done, 1, __ATOMIC_RELEASE);
}

int kmt_ids[3] = { 0, 1, 2 };

void kmt_setup(void)
{
	memset(&kmt_c, 0, sizeof(kmt_c));
	mutex_init(&kmt_c.m);
	init_completion(&kmt_c.go);
	for (int i = 0; i < 3; i++)
		kmt_c.state[i] = TASK_UNINTERRUPTIBLE;
}

} // namespace

KSELFTEST(mutex_waiters_sleep_and_take_it_in_turn)
{
	kmt_setup();
	KT_EXPECT(kst_start_task_on(kmt_holder, nullptr, "kmt_holder", smp_processor_id()) != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kmt_c.m.count.read(), 0);

	/* The holder sleeps (it is on no CPU): the others queue, not spin. */
	for (int i = 0; i < 2; i++)
		KT_EXPECT(kst_start_task_on(kmt_waiter, &kmt_ids[i], "kmt_waiter", smp_processor_id()) != nullptr);
	kst_run_until_all_sleep();
	/* Each contender's fast path took one more off the count. */
	KT_EXPECT(kmt_c.m.count.read() < 0);
	KT_EXPECT_EQ(kst_list_len(&kmt_c.m.wait_list), 2);
	KT_EXPECT_EQ(kmt_c.done, 0);

	complete(&kmt_c.go);
	KT_EXPECT(kst_wait_tasks(&kmt_c.done, 3));
	/* Arrival order; -1 kept while a waiter was left, 0 for the last. */
	KT_EXPECT_EQ(kmt_c.n, 2);
	KT_EXPECT_EQ(kmt_c.order[0], 0);
	KT_EXPECT_EQ(kmt_c.order[1], 1);
	KT_EXPECT_EQ(kmt_c.count_seen[0], -1);
	KT_EXPECT_EQ(kmt_c.count_seen[1], 0);
	KT_EXPECT_EQ(kmt_c.m.count.read(), 1);
	KT_EXPECT(list_empty(&kmt_c.m.wait_list));
}

KSELFTEST(mutex_signals_end_the_wait_by_its_kind)
{
	static const struct {
		long state;
		bool sigkill;
		int ret;	/* -EINTR at once, or 0 once released */
	} cases[] = {
		{ TASK_INTERRUPTIBLE, false, -EINTR },
		{ TASK_KILLABLE, true, -EINTR },
		{ TASK_KILLABLE, false, 0 },
		{ TASK_UNINTERRUPTIBLE, true, 0 },
	};

	for (const auto &c : cases) {
		kmt_setup();
		kmt_c.state[0] = c.state;
		kmt_c.sigkill[0] = c.sigkill;
		KT_EXPECT(kst_start_task_on(kmt_holder, nullptr, "kmt_holder", smp_processor_id()) != nullptr);
		kst_run_until_all_sleep();
		KT_EXPECT(kst_start_task_on(kmt_waiter, &kmt_ids[0], "kmt_waiter", smp_processor_id()) != nullptr);
		kst_run_until_all_sleep();
		KT_EXPECT_EQ(kmt_c.done, c.ret ? 1 : 0);
		KT_EXPECT_EQ(kmt_c.ret[0], c.ret);
		/* A failed waiter leaves no record and no hold behind. */
		KT_EXPECT_EQ(kst_list_len(&kmt_c.m.wait_list), c.ret ? 0 : 1);
		complete(&kmt_c.go);
		KT_EXPECT(kst_wait_tasks(&kmt_c.done, 2));
		KT_EXPECT_EQ(kmt_c.n, c.ret ? 0 : 1);
		KT_EXPECT_EQ(kmt_c.m.count.read(), 1);
	}
}

/* ------------------------------------------------ wound/wait mutexes */

namespace {

DEFINE_WW_CLASS(kmt_class);

struct kmt_ww {
	struct ww_mutex m1, m2;
	struct ww_acquire_ctx ctx[2];
	struct completion a_holds, b_holds;
	volatile int done;
	int a_again, a_m2, b_m1_first, b_m1, b_m2;
	int m2_waiters_at_backoff;
} kmt_w;

/* The older context: holds m1, then waits for m2; not checked. */
void kmt_ww_older(void *arg)
	__no_thread_safety_analysis
{
	struct ww_acquire_ctx *ctx = &kmt_w.ctx[0];

	ww_acquire_init(ctx, &kmt_class);
	(void)ww_mutex_lock(&kmt_w.m1, ctx);
	kmt_w.a_again = ww_mutex_lock(&kmt_w.m1, ctx);
	complete(&kmt_w.a_holds);
	wait_for_completion(&kmt_w.b_holds);
	kmt_w.a_m2 = ww_mutex_lock(&kmt_w.m2, ctx);
	ww_mutex_unlock(&kmt_w.m2);
	ww_mutex_unlock(&kmt_w.m1);
	ww_acquire_fini(ctx);
	__atomic_fetch_add(&kmt_w.done, 1, __ATOMIC_RELEASE);
}

/* The younger context: holds m2, wants m1, backs off and starts again
 * on the contended one; not checked. */
void kmt_ww_younger(void *arg)
	__no_thread_safety_analysis
{
	struct ww_acquire_ctx *ctx = &kmt_w.ctx[1];

	wait_for_completion(&kmt_w.a_holds);
	ww_acquire_init(ctx, &kmt_class);
	(void)ww_mutex_lock(&kmt_w.m2, ctx);
	complete(&kmt_w.b_holds);
	/* Let the older one queue on m2 first; a yield picks this task again
	 * for as long as the tick has charged the other one more, so now and
	 * then it sleeps a tick instead. */
	for (int n = 0; n < 10000 && list_empty(&kmt_w.m2.base.wait_list); n++) {
		if (n % 64 == 63)
			schedule_timeout_uninterruptible(1);
		else
			yield();
	}
	kmt_w.m2_waiters_at_backoff = kst_list_len(&kmt_w.m2.base.wait_list);
	kmt_w.b_m1_first = ww_mutex_lock(&kmt_w.m1, ctx);
	if (kmt_w.b_m1_first == -EDEADLK) {
		ww_mutex_unlock(&kmt_w.m2);
		/* Holding nothing, it waits instead of backing off. */
		kmt_w.b_m1 = ww_mutex_lock(&kmt_w.m1, ctx);
		kmt_w.b_m2 = ww_mutex_lock(&kmt_w.m2, ctx);
		ww_mutex_unlock(&kmt_w.m2);
	}
	ww_mutex_unlock(&kmt_w.m1);
	ww_acquire_fini(ctx);
	__atomic_fetch_add(&kmt_w.done, 1, __ATOMIC_RELEASE);
}

} // namespace

KSELFTEST(ww_mutex_abba_younger_backs_off_and_both_finish)
{
	memset(&kmt_w, 0, sizeof(kmt_w));
	ww_mutex_init(&kmt_w.m1, &kmt_class);
	ww_mutex_init(&kmt_w.m2, &kmt_class);
	init_completion(&kmt_w.a_holds);
	init_completion(&kmt_w.b_holds);
	KT_EXPECT(kst_start_task_on(kmt_ww_older, nullptr, "kmt_ww_a", smp_processor_id()) != nullptr);
	KT_EXPECT(kst_start_task_on(kmt_ww_younger, nullptr, "kmt_ww_b", smp_processor_id()) != nullptr);
	KT_EXPECT(kst_wait_tasks_or_sleepers(&kmt_w.done, 2));
	KT_EXPECT(kmt_w.ctx[0].stamp < kmt_w.ctx[1].stamp);
	KT_EXPECT_EQ(kmt_w.a_again, -EALREADY);
	KT_EXPECT_EQ(kmt_w.m2_waiters_at_backoff, 1);
	KT_EXPECT_EQ(kmt_w.b_m1_first, -EDEADLK);
	KT_EXPECT_EQ(kmt_w.a_m2, 0);
	KT_EXPECT_EQ(kmt_w.b_m1, 0);
	KT_EXPECT_EQ(kmt_w.b_m2, 0);
	KT_EXPECT_EQ(kmt_w.ctx[0].acquired, 0);
	KT_EXPECT_EQ(kmt_w.ctx[1].acquired, 0);
	KT_EXPECT(!ww_mutex_is_locked(&kmt_w.m1));
	KT_EXPECT(!ww_mutex_is_locked(&kmt_w.m2));
	KT_EXPECT(kmt_w.m1.ctx == nullptr && kmt_w.m2.ctx == nullptr);
}

namespace {

/* ctx[0] sits at the lower address, so at equal stamps ctx[1] yields. */
struct kmt_stamp {
	struct ww_mutex m;
	struct ww_acquire_ctx ctx[2];
	struct completion go;
	volatile int done;
	int holder, contender;
	int ret;
} kmt_s;

/* Hands kmt_s.m.base over to or from its caller: not checked. */
void kmt_stamp_holder(void *arg)
	__no_thread_safety_analysis
{
	struct ww_acquire_ctx *ctx = &kmt_s.ctx[kmt_s.holder];

	(void)__ww_mutex_lock(&kmt_s.m, ctx);
	wait_for_completion(&kmt_s.go);
	ww_mutex_unlock(&kmt_s.m);
	__atomic_fetch_add(&kmt_s.done, 1, __ATOMIC_RELEASE);
}

/* Hands kmt_s.m.base over to or from its caller: not checked. */
void kmt_stamp_contender(void *arg)
	__no_thread_safety_analysis
{
	kmt_s.ret = __ww_mutex_lock(&kmt_s.m, &kmt_s.ctx[kmt_s.contender]);
	if (!kmt_s.ret)
		ww_mutex_unlock(&kmt_s.m);
	__atomic_fetch_add(&kmt_s.done, 1, __ATOMIC_RELEASE);
}

} // namespace

KSELFTEST(ww_mutex_stamp_rule_decides_who_backs_off)
{
	static const struct {
		unsigned long stamp[2];
		unsigned int acquired;	/* what the contender holds already */
		int holder;
		int ret;		/* -EDEADLK at once, or 0 after waiting */
	} cases[] = {
		{ { 5, 7 }, 1, 0, -EDEADLK },	/* younger contender backs off */
		{ { 5, 7 }, 1, 1, 0 },		/* older contender waits */
		{ { 5, 7 }, 0, 0, 0 },		/* holding nothing: waits */
		{ { 9, 9 }, 1, 0, -EDEADLK },	/* tie: the higher address backs off */
		{ { 9, 9 }, 1, 1, 0 },
		/* stamps compared across the counter's wrap */
		{ { (unsigned long)-2, 3 }, 1, 0, -EDEADLK },
	};

	for (const auto &c : cases) {
		memset(&kmt_s, 0, sizeof(kmt_s));
		ww_mutex_init(&kmt_s.m, &kmt_class);
		init_completion(&kmt_s.go);
		kmt_s.holder = c.holder;
		kmt_s.contender = !c.holder;
		for (int i = 0; i < 2; i++)
			kmt_s.ctx[i].stamp = c.stamp[i];
		kmt_s.ctx[kmt_s.contender].acquired = c.acquired;
		KT_EXPECT(kst_start_task_on(kmt_stamp_holder, nullptr, "kmt_stamp_h", smp_processor_id()) != nullptr);
		kst_run_until_all_sleep();
		KT_EXPECT(kst_start_task_on(kmt_stamp_contender, nullptr, "kmt_stamp_c", smp_processor_id()) != nullptr);
		kst_run_until_all_sleep();
		KT_EXPECT_EQ(kmt_s.done, c.ret ? 1 : 0);
		if (c.ret)
			KT_EXPECT_EQ(kmt_s.ret, c.ret);
		complete(&kmt_s.go);
		KT_EXPECT(kst_wait_tasks(&kmt_s.done, 2));
		KT_EXPECT_EQ(kmt_s.ret, c.ret);
		KT_EXPECT_EQ(kmt_s.ctx[kmt_s.contender].acquired, c.acquired);
	}
}

KOVRA_END_DECLS
