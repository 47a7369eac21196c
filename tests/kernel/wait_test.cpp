/* Self-tests of wait queues, bit waits, completions and simple wait
 * queues on the image: the wake walk and its exclusive budget with
 * recording wake functions, the prepare/finish protocol with signals,
 * and hand-made tasks that really sleep and are woken. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/wait_bit.h>
#include <kovra/completion.h>
#include <kovra/swait.h>
#include <kovra/smp.h>
#include <kovra/irqflags.h>
#include <kovra/timer.h>
#include <asm/processor.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

/* ------------------------------------------------ the wake walk itself */

struct kwt_entry {
	wait_queue_t wait;
	int answer;		/* what the wake function returns */
	int calls;
	int order;		/* position among all calls of one walk */
	int wake_flags;
};

int kwt_order;

int kwt_record(wait_queue_t *wait, unsigned int mode, int wake_flags, void *key)
{
	struct kwt_entry *e = container_of(wait, struct kwt_entry, wait);

	e->calls++;
	e->order = ++kwt_order;
	e->wake_flags = wake_flags;
	return e->answer;
}

int kwt_queue_len(wait_queue_head_t *q)
{
	return kst_list_len(&q->task_list);
}

/* Three non-exclusive entries land at the front, two exclusive ones
 * behind them, whatever order they were added in. */
void kwt_fill(wait_queue_head_t *q, struct kwt_entry *e, const int *answers)
{
	init_waitqueue_head(q);
	kwt_order = 0;
	for (int i = 0; i < 5; i++) {
		memset(&e[i], 0, sizeof(e[i]));
		init_waitqueue_func_entry(&e[i].wait, kwt_record);
		e[i].answer = answers[i];
	}
	add_wait_queue_exclusive(q, &e[3].wait);
	add_wait_queue(q, &e[2].wait);
	add_wait_queue_exclusive(q, &e[4].wait);
	add_wait_queue(q, &e[1].wait);
	add_wait_queue(q, &e[0].wait);
}

} // namespace

KST_IN_TASK(wait_walk_counts_exclusive_waiters_that_woke)
{
	static const struct {
		int nr_exclusive;
		int answers[5];
		int called[5];
	} cases[] = {
		/* wake one: the three at the front and the first exclusive */
		{ 1, { 1, 1, 1, 1, 1 }, { 1, 1, 1, 1, 0 } },
		/* wake all, and a negative budget, reach every entry */
		{ 0, { 1, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1 } },
		{ -1, { 1, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1 } },
		/* an exclusive entry that did not wake uses no budget */
		{ 1, { 1, 1, 1, 0, 1 }, { 1, 1, 1, 1, 1 } },
		/* non-exclusive entries never count, woken or not */
		{ 1, { 0, 0, 0, 1, 1 }, { 1, 1, 1, 1, 0 } },
		{ 2, { 1, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1 } },
	};
	wait_queue_head_t q;
	struct kwt_entry e[5];

	for (const auto &c : cases) {
		kwt_fill(&q, e, c.answers);
		__wake_up(&q, TASK_NORMAL, c.nr_exclusive, nullptr);
		for (int i = 0; i < 5; i++) {
			KT_EXPECT_EQ(e[i].calls, c.called[i]);
			if (c.called[i])
				KT_EXPECT_EQ(e[i].order, i + 1);
		}
		/* The walk itself unlinks nothing. */
		KT_EXPECT_EQ(kwt_queue_len(&q), 5);
	}
	/* The lock-held form with a key wakes one exclusive entry. */
	{
		static const int ones[5] = { 1, 1, 1, 1, 1 };

		kwt_fill(&q, e, ones);
		spin_lock_irq(&q.lock);
		__wake_up_locked_key(&q, TASK_NORMAL, nullptr);
		spin_unlock_irq(&q.lock);
		KT_EXPECT_EQ(e[3].calls, 1);
		KT_EXPECT_EQ(e[4].calls, 0);
	}
	remove_wait_queue(&q, &e[2].wait);
	KT_EXPECT_EQ(kwt_queue_len(&q), 4);
}

KST_IN_TASK(wait_sync_wake_passes_the_flag_for_one)
{
	static const int ones[5] = { 1, 1, 1, 1, 1 };
	wait_queue_head_t q;
	struct kwt_entry e[5];

	/* A null head is allowed. */
	__wake_up_sync_key(nullptr, TASK_NORMAL, 1, nullptr);

	kwt_fill(&q, e, ones);
	__wake_up_sync_key(&q, TASK_INTERRUPTIBLE, 1, nullptr);
	KT_EXPECT_EQ(e[0].wake_flags, 1);
	KT_EXPECT_EQ(e[3].wake_flags, 1);
	KT_EXPECT_EQ(e[4].calls, 0);

	kwt_fill(&q, e, ones);
	__wake_up_sync(&q, TASK_NORMAL, 2);
	KT_EXPECT_EQ(e[0].wake_flags, 0);
	KT_EXPECT_EQ(e[4].calls, 1);
	KT_EXPECT_EQ(e[4].wake_flags, 0);
}

/* ---------------------------------- prepare and finish, with signals */

KST_IN_TASK(wait_prepare_queues_once_and_signals_take_it_off)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	wait_queue_t w;

	init_wait_entry(&w, 0);
	KT_EXPECT(w.private_ == current);
	KT_EXPECT(w.func == autoremove_wake_function);

	prepare_to_wait(&q, &w, TASK_UNINTERRUPTIBLE);
	prepare_to_wait(&q, &w, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(kwt_queue_len(&q), 1);
	KT_EXPECT_EQ(current->state, TASK_UNINTERRUPTIBLE);
	finish_wait(&q, &w);
	KT_EXPECT_EQ(current->state, TASK_RUNNING);
	KT_EXPECT_EQ(kwt_queue_len(&q), 0);
	KT_EXPECT(list_empty(&w.task_list));

	/* The exclusive form queues at the tail, behind a plain waiter. */
	{
		wait_queue_t plain;

		init_wait_entry(&plain, 0);
		prepare_to_wait_exclusive(&q, &w, TASK_UNINTERRUPTIBLE);
		prepare_to_wait(&q, &plain, TASK_UNINTERRUPTIBLE);
		KT_EXPECT(q.task_list.next == &plain.task_list);
		KT_EXPECT(q.task_list.prev == &w.task_list);
		KT_EXPECT(w.flags & WQ_FLAG_EXCLUSIVE);
		finish_wait(&q, &plain);
		finish_wait(&q, &w);
	}

	/* A pending signal: interruptible and killable answer by the rule. */
	static const struct {
		int state;
		bool sigkill;
		long ret;
	} cases[] = {
		{ TASK_INTERRUPTIBLE, false, -ERESTARTSYS },
		{ TASK_INTERRUPTIBLE, true, -ERESTARTSYS },
		{ TASK_KILLABLE, false, 0 },
		{ TASK_KILLABLE, true, -ERESTARTSYS },
		{ TASK_UNINTERRUPTIBLE, true, 0 },
	};
	for (const auto &c : cases) {
		init_wait_entry(&w, 0);
		/* Queued by an earlier pass: the signal takes it off again. */
		KT_EXPECT_EQ(prepare_to_wait_event(&q, &w, TASK_UNINTERRUPTIBLE), 0);
		__set_current_state(TASK_RUNNING);
		set_tsk_thread_flag(current, TIF_SIGPENDING);
		if (c.sigkill)
			sigaddset(&current->pending.signal, SIGKILL);
		long r = prepare_to_wait_event(&q, &w, c.state);
		KT_EXPECT_EQ(r, c.ret);
		if (r) {
			KT_EXPECT_EQ(current->state, TASK_RUNNING);
			KT_EXPECT(list_empty(&w.task_list));
			KT_EXPECT_EQ(kwt_queue_len(&q), 0);
		} else {
			KT_EXPECT_EQ(current->state, c.state);
		}
		sigemptyset(&current->pending.signal);
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
		finish_wait(&q, &w);
	}
}

KST_IN_TASK(wait_woken_returns_at_once_when_woken_before)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	DEFINE_WAIT_FUNC(w, woken_wake_function);

	add_wait_queue(&q, &w);
	set_current_state(TASK_INTERRUPTIBLE);
	wake_up(&q);
	KT_EXPECT(w.flags & WQ_FLAG_WOKEN);
	KT_EXPECT_EQ(current->state, TASK_RUNNING);
	KT_EXPECT_EQ(wait_woken(&w, TASK_INTERRUPTIBLE, 1234), 1234);
	KT_EXPECT(!(w.flags & WQ_FLAG_WOKEN));
	KT_EXPECT_EQ(current->state, TASK_RUNNING);
	/* The woken-flag entry stays queued until removed. */
	KT_EXPECT_EQ(kwt_queue_len(&q), 1);
	remove_wait_queue(&q, &w);
}

/* ------------------------------------------------- sleeping tasks */

namespace {

struct kwt_sleepers {
	wait_queue_head_t q;
	volatile int tokens;	/* handed out by the test, one per wake-up */
	volatile int woke;
	volatile int done;
	int ret[3];
} kwt_sl;

void kwt_exclusive_sleeper(void *arg)
{
	int me = *(int *)arg;

	kwt_sl.ret[me] = wait_event_interruptible_exclusive(kwt_sl.q, kwt_sl.tokens > 0);
	kwt_sl.tokens = kwt_sl.tokens - 1;
	kwt_sl.woke = kwt_sl.woke + 1;
	__atomic_fetch_add(&kwt_sl.done, 1, __ATOMIC_RELEASE);
}

int kwt_ids[3] = { 0, 1, 2 };

} // namespace

KSELFTEST(wait_exclusive_wake_up_wakes_one_of_three)
{
	memset(&kwt_sl, 0, sizeof(kwt_sl));
	init_waitqueue_head(&kwt_sl.q);
	for (int i = 0; i < 3; i++)
		KT_EXPECT(kst_start_task(kwt_exclusive_sleeper, &kwt_ids[i], "kwt_excl") != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kwt_queue_len(&kwt_sl.q), 3);
	KT_EXPECT_EQ(kwt_sl.woke, 0);

	kwt_sl.tokens = 1;
	wake_up(&kwt_sl.q);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kwt_sl.woke, 1);
	KT_EXPECT_EQ(kwt_queue_len(&kwt_sl.q), 2);

	kwt_sl.tokens = 2;
	wake_up_all(&kwt_sl.q);
	KT_EXPECT(kst_wait_tasks(&kwt_sl.done, 3));
	KT_EXPECT_EQ(kwt_sl.tokens, 0);
	KT_EXPECT_EQ(kwt_queue_len(&kwt_sl.q), 0);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(kwt_sl.ret[i], 0);
}

/* ------------------------------------------------------- bit waits */

namespace {

struct kwt_bits {
	unsigned long word;
	atomic_t count;
	volatile int done;
	int ret;
	int holders, max_holders, rounds;
} kwt_b;

void kwt_bit_waiter(void *arg)
{
	kwt_b.ret = wait_on_bit(&kwt_b.word, 5, TASK_UNINTERRUPTIBLE);
	__atomic_fetch_add(&kwt_b.done, 1, __ATOMIC_RELEASE);
}

void kwt_bit_locker(void *arg)
{
	for (int i = 0; i < 50; i++) {
		(void)wait_on_bit_lock(&kwt_b.word, 3, TASK_UNINTERRUPTIBLE);
		if (++kwt_b.holders > kwt_b.max_holders)
			kwt_b.max_holders = kwt_b.holders;
		kwt_b.rounds++;
		/* Give the other lockers a chance to find the bit taken. */
		yield();
		kwt_b.holders--;
		clear_bit(3, &kwt_b.word);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		wake_up_bit(&kwt_b.word, 3);
	}
	__atomic_fetch_add(&kwt_b.done, 1, __ATOMIC_RELEASE);
}

int kwt_atomic_sleep(atomic_t *counter)
{
	schedule();
	return 0;
}

void kwt_atomic_waiter(void *arg)
{
	kwt_b.ret = wait_on_atomic_t(&kwt_b.count, kwt_atomic_sleep, TASK_UNINTERRUPTIBLE);
	__atomic_fetch_add(&kwt_b.done, 1, __ATOMIC_RELEASE);
}

/* Clears the bit it waits for, as a waker racing with the signal would,
 * and reports the signal. */
int kwt_action_clears_then_fails(struct wait_bit_key *key, int mode)
{
	clear_bit(key->bit_nr, (unsigned long *)key->flags);
	return -EINTR;
}

int kwt_action_fails(struct wait_bit_key *key, int mode)
{
	return -EINTR;
}

} // namespace

KSELFTEST(wait_bit_sleeper_wakes_only_for_its_bit)
{
	memset(&kwt_b, 0, sizeof(kwt_b));
	kwt_b.word = (1UL << 5) | (1UL << 6);
	KT_EXPECT(kst_start_task(kwt_bit_waiter, nullptr, "kwt_bit") != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kwt_b.done, 0);

	/* Another bit of the same word hashes elsewhere or fails the key. */
	clear_bit(6, &kwt_b.word);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(&kwt_b.word, 6);
	/* Our bit still set: a wake-up for it finds the key but not a clear
	 * bit. */
	wake_up_bit(&kwt_b.word, 5);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kwt_b.done, 0);

	clear_bit(5, &kwt_b.word);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(&kwt_b.word, 5);
	KT_EXPECT(kst_wait_tasks(&kwt_b.done, 1));
	KT_EXPECT_EQ(kwt_b.ret, 0);
	KT_EXPECT(!waitqueue_active(bit_waitqueue(&kwt_b.word, 5)));
}

KSELFTEST(wait_bit_lock_serialises_its_holders)
{
	memset(&kwt_b, 0, sizeof(kwt_b));
	for (int i = 0; i < 3; i++)
		KT_EXPECT(kst_start_task(kwt_bit_locker, nullptr, "kwt_bitlock") != nullptr);
	KT_EXPECT(kst_wait_tasks(&kwt_b.done, 3));
	KT_EXPECT_EQ(kwt_b.rounds, 150);
	KT_EXPECT_EQ(kwt_b.max_holders, 1);
	KT_EXPECT_EQ(kwt_b.word, 0);
}

KST_IN_TASK(wait_bit_lock_success_wins_over_the_action_error)
{
	struct wait_bit_queue q;
	wait_queue_head_t *wq;

	memset(&kwt_b, 0, sizeof(kwt_b));
	kwt_b.word = 1UL << 2;
	wq = bit_waitqueue(&kwt_b.word, 2);
	q.key.flags = &kwt_b.word;
	q.key.bit_nr = 2;
	q.key.timeout = 0;
	q.wait.flags = 0;
	q.wait.private_ = current;
	q.wait.func = wake_bit_function;
	INIT_LIST_HEAD(&q.wait.task_list);
	KT_EXPECT_EQ(__wait_on_bit_lock(wq, &q, kwt_action_clears_then_fails, TASK_KILLABLE), 0);
	KT_EXPECT(test_bit(2, &kwt_b.word));
	KT_EXPECT(list_empty(&q.wait.task_list));
	KT_EXPECT_EQ(current->state, TASK_RUNNING);

	/* The bit stays set: the error ends the wait, the bit untouched. */
	KT_EXPECT_EQ(__wait_on_bit_lock(wq, &q, kwt_action_fails, TASK_KILLABLE), -EINTR);
	KT_EXPECT(list_empty(&q.wait.task_list));
	KT_EXPECT_EQ(__wait_on_bit(wq, &q, kwt_action_fails, TASK_KILLABLE), -EINTR);
	KT_EXPECT(list_empty(&q.wait.task_list));
	KT_EXPECT_EQ(current->state, TASK_RUNNING);
}

KST_IN_TASK(wait_bit_timeout_already_passed)
{
	unsigned long word = 1UL << 9;

	/* A deadline of now has passed: no sleep, -EAGAIN. */
	KT_EXPECT_EQ(wait_on_bit_timeout(&word, 9, TASK_UNINTERRUPTIBLE, 0), -EAGAIN);
	KT_EXPECT_EQ(current->state, TASK_RUNNING);
	KT_EXPECT_EQ(out_of_line_wait_on_bit_timeout(&word, 9, bit_wait_io_timeout,
						     TASK_UNINTERRUPTIBLE, 0), -EAGAIN);
	/* A clear bit needs no wait at all. */
	KT_EXPECT_EQ(wait_on_bit_timeout(&word, 8, TASK_UNINTERRUPTIBLE, 0), 0);
}

KSELFTEST(wait_atomic_counter_reaching_zero)
{
	memset(&kwt_b, 0, sizeof(kwt_b));
	kwt_b.count.set(2);
	KT_EXPECT(kst_start_task(kwt_atomic_waiter, nullptr, "kwt_atomic") != nullptr);
	kst_run_until_all_sleep();
	kwt_b.count.dec();
	wake_up_atomic_t(&kwt_b.count);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kwt_b.done, 0);
	kwt_b.count.dec();
	wake_up_atomic_t(&kwt_b.count);
	KT_EXPECT(kst_wait_tasks(&kwt_b.done, 1));
	KT_EXPECT_EQ(kwt_b.ret, 0);
}

/* ------------------------------------------------------- completions */

namespace {

struct kwt_compl {
	struct completion c;
	volatile int returned;
	volatile int started;
	long ret[4];
} kwt_c;

void kwt_completion_waiter(void *arg)
{
	kwt_c.started = kwt_c.started + 1;
	wait_for_completion(&kwt_c.c);
	kwt_c.returned = kwt_c.returned + 1;
}

void kwt_timed_waiter(void *arg)
{
	kwt_c.ret[0] = (long)wait_for_completion_timeout(&kwt_c.c, 1);
	kwt_c.ret[1] = wait_for_completion_interruptible_timeout(&kwt_c.c, 1);
	kwt_c.ret[2] = wait_for_completion_killable_timeout(&kwt_c.c, 1);
	kwt_c.ret[3] = (long)wait_for_completion_io_timeout(&kwt_c.c, 1);
	kwt_c.returned = kwt_c.returned + 1;
}

/* Three tasks asleep on a fresh kwt_c.c. */
void kwt_three_sleepers(struct kselftest_ctx *__kst_ctx)
{
	memset(&kwt_c, 0, sizeof(kwt_c));
	init_completion(&kwt_c.c);
	for (int i = 0; i < 3; i++)
		KT_EXPECT(kst_start_task(kwt_completion_waiter, nullptr, "kwt_compl") != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kwt_c.started, 3);
	KT_EXPECT_EQ(kwt_c.returned, 0);
}

} // namespace

KSELFTEST(completion_counts_wake_waiters_one_each)
{
	kwt_three_sleepers(__kst_ctx);
	/* Two counts, three waiters: two return, one keeps sleeping. */
	complete(&kwt_c.c);
	complete(&kwt_c.c);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kwt_c.returned, 2);
	KT_EXPECT_EQ(kwt_c.c.done, 0);
	KT_EXPECT(!completion_done(&kwt_c.c));

	complete_all(&kwt_c.c);
	KT_EXPECT(kst_wait_tasks(&kwt_c.returned, 3));
	KT_EXPECT_EQ(kwt_c.c.done, COMPLETION_ALL_DONE - 1);
	KT_EXPECT(completion_done(&kwt_c.c));
	KT_EXPECT(try_wait_for_completion(&kwt_c.c));
	KT_EXPECT_EQ(kwt_c.c.done, COMPLETION_ALL_DONE - 2);
	KT_EXPECT(!waitqueue_active(&kwt_c.c.wait));
}

/* One complete_all releases every sleeper at once, not one of them. */
KSELFTEST(completion_complete_all_wakes_every_waiter)
{
	kwt_three_sleepers(__kst_ctx);
	complete_all(&kwt_c.c);
	KT_EXPECT(kst_wait_tasks(&kwt_c.returned, 3));
	KT_EXPECT_EQ(kwt_c.returned, 3);
	KT_EXPECT(!waitqueue_active(&kwt_c.c.wait));
	/* The count stays that of a completed-for-all completion. */
	KT_EXPECT(completion_done(&kwt_c.c));
}

/* Runs the tasks until *done reaches want, letting the tick end the
 * timed sleeps between the rounds. */
static bool kwt_wait_for_tick(volatile int *done, int want)
{
	unsigned long flags;

	local_irq_save(flags);
	local_irq_enable();
	for (int i = 0; i < 200 && *done < want; i++) {
		unsigned long j = jiffies;

		kst_run_until_all_sleep();
		if (*done >= want)
			break;
		/* Bounded, should the tick stop. */
		for (long spin = 0; READ_ONCE(jiffies) == j && spin < 200000000L; spin++)
			__asm__ __volatile__("pause" ::: "memory");
	}
	local_irq_restore(flags);
	return *done >= want;
}

static volatile int kwt_timeouts_done;

/* In a task of its own: even a zero timeout sleeps until the next tick. */
static void kwt_timeouts_task(void *arg)
{
	struct kselftest_ctx *__kst_ctx = (struct kselftest_ctx *)arg;
	struct completion c;

	init_completion(&c);
	KT_EXPECT(!try_wait_for_completion(&c));
	KT_EXPECT(!completion_done(&c));

	/* Completed before anybody waits: the wait returns at once. */
	complete(&c);
	KT_EXPECT_EQ(c.done, 1);
	wait_for_completion(&c);
	KT_EXPECT_EQ(c.done, 0);

	/* A count there and no time left: 1, not 0 (0 means timed out). */
	complete(&c);
	KT_EXPECT_EQ(wait_for_completion_timeout(&c, 0), 1);
	KT_EXPECT_EQ(c.done, 0);
	/* Nothing there and no time: 0, no sleep. */
	KT_EXPECT_EQ(wait_for_completion_timeout(&c, 0), 0);
	KT_EXPECT(!waitqueue_active(&c.wait));

	/* A pending signal with nothing done ends the interruptible forms
	 * at once; killable ones only for SIGKILL. */
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	KT_EXPECT_EQ(wait_for_completion_interruptible(&c), -ERESTARTSYS);
	KT_EXPECT_EQ(wait_for_completion_interruptible_timeout(&c, 10), -ERESTARTSYS);
	KT_EXPECT_EQ(wait_for_completion_killable_timeout(&c, 0), 0);
	sigaddset(&current->pending.signal, SIGKILL);
	KT_EXPECT_EQ(wait_for_completion_killable(&c), -ERESTARTSYS);
	KT_EXPECT(!waitqueue_active(&c.wait));
	KT_EXPECT_EQ(current->state, TASK_RUNNING);
	/* With a count there the signal does not matter: it is consumed. */
	complete(&c);
	KT_EXPECT_EQ(wait_for_completion_interruptible(&c), 0);
	KT_EXPECT_EQ(c.done, 0);
	complete(&c);
	KT_EXPECT_EQ(wait_for_completion_killable_timeout(&c, 7), 7);
	sigemptyset(&current->pending.signal);
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	kwt_timeouts_done = 1;
}

KSELFTEST(completion_timeouts_signals_and_tries)
{
	kwt_timeouts_done = 0;
	KT_EXPECT(kst_start_task(kwt_timeouts_task, __kst_ctx, "kwt_timeouts") != nullptr);
	KT_EXPECT(kwt_wait_for_tick(&kwt_timeouts_done, 1));
}

KSELFTEST(completion_timed_out_sleeper_consumes_nothing)
{
	/* A sleeper whose time runs out consumes nothing; the count that
	 * arrives later stays for the next waiter. */
	memset(&kwt_c, 0, sizeof(kwt_c));
	init_completion(&kwt_c.c);
	KT_EXPECT(kst_start_task(kwt_timed_waiter, nullptr, "kwt_timed") != nullptr);
	KT_EXPECT(kwt_wait_for_tick(&kwt_c.returned, 1));
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(kwt_c.ret[i], 0);
	KT_EXPECT_EQ(kwt_c.c.done, 0);
	KT_EXPECT(!waitqueue_active(&kwt_c.c.wait));
	complete(&kwt_c.c);
	KT_EXPECT(try_wait_for_completion(&kwt_c.c));
	KT_EXPECT(!try_wait_for_completion(&kwt_c.c));
}

/* ------------------------------------------------ simple wait queues */

namespace {

struct kwt_swait {
	struct swait_queue_head q;
	volatile int go[3];
	volatile int done;
	int order[3];
} kwt_s;

void kwt_swaiter(void *arg)
{
	int me = *(int *)arg;

	swait_event(kwt_s.q, kwt_s.go[me]);
	kwt_s.order[kwt_s.done] = me;
	__atomic_fetch_add(&kwt_s.done, 1, __ATOMIC_RELEASE);
}

int kwt_swait_len(struct swait_queue_head *q)
{
	return kst_list_len(&q->task_list);
}

void kwt_swake_all(struct kselftest_ctx *__kst_ctx)
{
	swake_up_all(&kwt_s.q);
	KT_EXPECT_EQ(kwt_swait_len(&kwt_s.q), 0);

	/* An empty queue is not locked: with the lock held here these would
	 * spin for ever. */
	raw_spin_lock(&kwt_s.q.lock);
	swake_up(&kwt_s.q);
	swake_up_all(&kwt_s.q);
	raw_spin_unlock(&kwt_s.q.lock);
}

} // namespace

KSELFTEST(swait_wakes_in_arrival_order)
{
	memset(&kwt_s, 0, sizeof(kwt_s));
	init_swait_queue_head(&kwt_s.q);
	/* On the runner's CPU they queue in the order they were started, and
	 * the plain counters of the woken are never written at once. */
	for (int i = 0; i < 3; i++)
		KT_EXPECT(kst_start_task_on(kwt_swaiter, &kwt_ids[i], "kwt_swait",
					    smp_processor_id()) != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kwt_swait_len(&kwt_s.q), 3);

	/* swake_up wakes the first arrival only. */
	for (int i = 0; i < 3; i++)
		kwt_s.go[i] = 1;
	swake_up(&kwt_s.q);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kwt_s.done, 1);
	KT_EXPECT_EQ(kwt_s.order[0], 0);
	KT_EXPECT_EQ(kwt_swait_len(&kwt_s.q), 2);

	/* swake_up_all needs interrupts on: a task of its own calls it. */
	KT_EXPECT(kst_run_in_task(kwt_swake_all, __kst_ctx));
	KT_EXPECT(kst_wait_tasks(&kwt_s.done, 3));
	KT_EXPECT_EQ(kwt_s.order[1] + kwt_s.order[2], 3);
}

KST_IN_TASK(swait_interrupted_waiter_stays_queued_until_finish)
{
	DECLARE_SWAIT_QUEUE_HEAD(q);
	DECLARE_SWAITQUEUE(w);

	KT_EXPECT_EQ(prepare_to_swait_event(&q, &w, TASK_INTERRUPTIBLE), 0);
	KT_EXPECT_EQ(current->state, TASK_INTERRUPTIBLE);
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	KT_EXPECT_EQ(prepare_to_swait_event(&q, &w, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	KT_EXPECT_EQ(kwt_swait_len(&q), 1);
	/* Uninterruptible sleeps ignore the signal. */
	KT_EXPECT_EQ(prepare_to_swait_event(&q, &w, TASK_UNINTERRUPTIBLE), 0);
	KT_EXPECT_EQ(kwt_swait_len(&q), 1);
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	finish_swait(&q, &w);
	KT_EXPECT_EQ(kwt_swait_len(&q), 0);
	KT_EXPECT_EQ(current->state, TASK_RUNNING);
	/* A second finish finds nothing to unlink. */
	finish_swait(&q, &w);
}

KOVRA_END_DECLS
