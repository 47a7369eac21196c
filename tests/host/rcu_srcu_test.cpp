/* SRCU: the rank flip, the zero checks that end a grace period, and the
 * four batches a callback passes through. */
#include <gtest/gtest.h>

#include <kovra/srcu.h>
#include "shim/rcu_env.h"

namespace kovra {
extern int host_warn_count;
}

using namespace kovra;

namespace {

struct Srcu : ::testing::Test {
	struct srcu_struct sp;
	void SetUp() override
	{
		rcu_host_reset();
		ASSERT_EQ(init_srcu_struct(&sp), 0);
	}
	void TearDown() override
	{
		if (sp.per_cpu_ref)
			cleanup_srcu_struct(&sp);
	}
	unsigned long readers(int idx) { return sp.per_cpu_ref->c[idx]; }
};

struct Cb {
	struct rcu_head head;
	int runs = 0;
	static void fn(struct rcu_head *h) { container_of(h, Cb, head)->runs++; }
};

TEST_F(Srcu, ReadersCountInTheCurrentRank)
{
	int a = srcu_read_lock(&sp);
	EXPECT_EQ(a, 0);
	EXPECT_EQ(readers(0), 1UL);
	EXPECT_EQ(sp.per_cpu_ref->seq[0], 1UL);
	srcu_read_unlock(&sp, a);
	EXPECT_EQ(readers(0), 0UL);
	EXPECT_EQ(sp.per_cpu_ref->seq[0], 1UL);	/* only locks count */
}

/* An idle domain with no reader: the caller runs the grace period itself,
 * flips once and returns without queueing work or sleeping. */
TEST_F(Srcu, SynchronizeOnIdleDomainFlipsOnce)
{
	synchronize_srcu(&sp);
	EXPECT_EQ(srcu_batches_completed(&sp), 1UL);
	EXPECT_FALSE(sp.running);
	EXPECT_EQ(rcu_host_queue_calls, 0);

	synchronize_srcu(&sp);
	EXPECT_EQ(srcu_batches_completed(&sp), 2UL);
}

/* A reader of the rank being drained holds a callback back; a reader that
 * came after the flip does not. */
TEST_F(Srcu, OnlyEarlierReadersHoldBackACallback)
{
	int idx = srcu_read_lock(&sp);	/* rank 0 */
	Cb cb;
	call_srcu(&sp, &cb.head, Cb::fn);
	ASSERT_TRUE(sp.running);
	ASSERT_NE(rcu_host_queued_work, nullptr);
	EXPECT_EQ(rcu_host_queued_delay, 0UL);

	/* The work item flips (new readers take rank 1), then waits for
	 * rank 0, retrying every jiffy. */
	for (int i = 0; i < 3; i++)
		rcu_host_run_work();
	EXPECT_EQ(cb.runs, 0);
	EXPECT_EQ(srcu_batches_completed(&sp), 1UL);
	EXPECT_NE(rcu_host_queued_work, nullptr);
	EXPECT_EQ(rcu_host_queued_delay, 1UL);

	int idx2 = srcu_read_lock(&sp);
	EXPECT_EQ(idx2, 1);
	srcu_read_unlock(&sp, idx);
	rcu_host_run_work();
	EXPECT_EQ(cb.runs, 1);
	srcu_read_unlock(&sp, idx2);
	EXPECT_FALSE(rcu_host_run_work());
	EXPECT_FALSE(sp.running);
}

/* A synchronous caller on an idle domain processes the grace period
 * itself: its tries (2, or 12 when expedited and not forced normal) are
 * spent 5 microseconds apart on the rank an earlier reader holds; then it
 * sleeps and the work item ends the grace period when the reader leaves.
 * Its waiter passed the flip, so it waited for the other rank to drain. */
TEST_F(Srcu, SynchronousCallerTriesThenSleeps)
{
	struct {
		bool expedited, normal, exp_call;
		int tries;
	} cases[] = {
		{ false, false, false, 2 },
		{ true, false, false, 12 },
		{ true, true, false, 2 },
		{ false, false, true, 12 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.tries);
		rcu_host_reset();
		rcu_host_expedited = c.expedited;
		rcu_host_normal = c.normal;
		struct srcu_struct s;
		ASSERT_EQ(init_srcu_struct(&s), 0);
		static struct srcu_struct *cur;
		static int idx, udelays_at_sleep;
		cur = &s;
		idx = srcu_read_lock(&s);
		udelays_at_sleep = -1;
		rcu_host_wait_hook = [] {
			udelays_at_sleep = rcu_host_udelays;
			srcu_read_unlock(cur, idx);
			rcu_host_run_work();
		};
		if (c.exp_call)
			synchronize_srcu_expedited(&s);
		else
			synchronize_srcu(&s);
		rcu_host_wait_hook = nullptr;
		EXPECT_EQ(udelays_at_sleep, c.tries - 1);
		EXPECT_EQ(srcu_batches_completed(&s), 1UL);
		EXPECT_FALSE(rcu_host_run_work());
		EXPECT_FALSE(s.running);
		cleanup_srcu_struct(&s);
	}
}

/* At most ten callbacks per run of the work item. */
TEST_F(Srcu, CallbacksRunTenPerWorkRun)
{
	Cb cbs[25];
	for (auto &c : cbs)
		call_srcu(&sp, &c.head, Cb::fn);
	ASSERT_TRUE(rcu_host_run_work());
	auto ran = [&] {
		int n = 0;
		for (auto &c : cbs)
			n += c.runs;
		return n;
	};
	EXPECT_EQ(ran(), 10);
	rcu_host_run_work();
	EXPECT_EQ(ran(), 20);
	rcu_host_run_work();
	EXPECT_EQ(ran(), 25);
	EXPECT_FALSE(rcu_host_run_work());
	EXPECT_FALSE(sp.running);
}

TEST_F(Srcu, CleanupWithReaderWarnsAndKeepsCounters)
{
	int before = host_warn_count;
	int idx = srcu_read_lock(&sp);
	cleanup_srcu_struct(&sp);
	EXPECT_EQ(host_warn_count, before + 1);
	ASSERT_NE(sp.per_cpu_ref, nullptr);
	srcu_read_unlock(&sp, idx);
	cleanup_srcu_struct(&sp);
	EXPECT_EQ(sp.per_cpu_ref, nullptr);
}

} // namespace
