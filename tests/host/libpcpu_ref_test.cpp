/* Per-CPU references: the start modes, kill with references outstanding
 * (released exactly once, after the grace period folded the per-CPU
 * count), a second kill, mode switches that wait for one in flight, and
 * re-initialising a reference that reached zero. */
#include <gtest/gtest.h>
#include <string>
#include <pcpu_count_env.h>
#include <rcu_queue_env.h>
#include <kovra/percpu-refcount.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>

namespace kovra {
extern int host_warn_count;
extern char host_last_warning[512];
}

using namespace kovra;

namespace {

const int one_cpu = (nr_cpu_ids = 1, __cpu_possible_mask.bits[0] = 1, __cpu_online_mask.bits[0] = 1, 0);

constexpr long bias = (long)(1UL << 63);

int released, confirmed;
void count_release(struct percpu_ref *) { released++; }
void count_confirm(struct percpu_ref *) { confirmed++; }

struct Ref : ::testing::Test {
	struct percpu_ref ref = {};
	void SetUp() override
	{
		released = confirmed = 0;
		host_warn_count = 0;
		host_rcu_grace_period();
	}
	void TearDown() override { percpu_ref_exit(&ref); }
	unsigned long mode() { return ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD; }
	unsigned long local() { return *(unsigned long *)(ref.percpu_count_ptr & ~3UL); }
	long count() { return ref.count.read(); }
};

TEST_F(Ref, InitModes)
{
	struct { unsigned flags; unsigned long mode; long count; bool force; bool zero; } cases[] = {
		{ 0, 0, bias + 1, false, false },
		{ PERCPU_REF_INIT_ATOMIC, __PERCPU_REF_ATOMIC, 1, true, false },
		{ PERCPU_REF_INIT_DEAD, __PERCPU_REF_ATOMIC_DEAD, 0, false, true },
		{ PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD, __PERCPU_REF_ATOMIC_DEAD, 0, true, true },
	};
	for (auto c : cases) {
		ASSERT_EQ(percpu_ref_init(&ref, count_release, c.flags, GFP_KERNEL), 0);
		EXPECT_EQ(mode(), c.mode) << c.flags;
		EXPECT_EQ(count(), c.count) << c.flags;
		EXPECT_EQ(ref.force_atomic, c.force) << c.flags;
		EXPECT_EQ(percpu_ref_is_zero(&ref), c.zero) << c.flags;
		EXPECT_EQ(percpu_ref_is_dying(&ref), (c.flags & PERCPU_REF_INIT_DEAD) != 0);
		percpu_ref_exit(&ref);
		EXPECT_EQ(ref.percpu_count_ptr, (unsigned long)__PERCPU_REF_ATOMIC_DEAD);
	}
	pcpu_host_fail_allocs = 1;
	EXPECT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), -ENOMEM);
}

TEST_F(Ref, KillWithReferencesOutstandingReleasesOnceAfterTheLastPut)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	for (int i = 0; i < 3; i++)
		percpu_ref_get(&ref);
	EXPECT_EQ(local(), 3UL);
	EXPECT_EQ(count(), bias + 1);

	percpu_ref_kill_and_confirm(&ref, count_confirm);
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	EXPECT_FALSE(percpu_ref_tryget_live(&ref));
	/* gets and puts now go to count, but the per-CPU part is not in yet */
	EXPECT_EQ(confirmed, 0);
	EXPECT_EQ(released, 0);

	EXPECT_EQ(host_rcu_grace_period(), 1);
	EXPECT_EQ(confirmed, 1);
	EXPECT_EQ(count(), 3);
	EXPECT_EQ(released, 0);
	EXPECT_EQ(host_warn_count, 0);

	EXPECT_TRUE(percpu_ref_tryget(&ref));	/* dying but not zero */
	for (int i = 0; i < 4; i++)
		percpu_ref_put(&ref);
	EXPECT_EQ(released, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_FALSE(percpu_ref_tryget(&ref));
}

TEST_F(Ref, PutOfTheLastReferenceBeforeTheGracePeriodWaitsForIt)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	percpu_ref_kill(&ref);
	/* the switch holds a reference of its own until it is confirmed */
	EXPECT_EQ(released, 0);
	host_rcu_grace_period();
	EXPECT_EQ(released, 1);
	EXPECT_EQ(count(), 0);
}

TEST_F(Ref, SecondKillWarnsOnceAndChangesNothing)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_kill(&ref);
	host_rcu_grace_period();
	ASSERT_EQ(count(), 1);

	percpu_ref_kill(&ref);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(std::string(host_last_warning).rfind("percpu_ref_kill_and_confirm called more than once on ", 0), 0u)
		<< host_last_warning;
	EXPECT_EQ(count(), 1);
	EXPECT_EQ(released, 0);
	percpu_ref_kill(&ref);
	EXPECT_EQ(host_warn_count, 1);
	percpu_ref_put(&ref);
	EXPECT_EQ(released, 1);
}

TEST_F(Ref, DeadReferenceReinitialisedIsLiveWithOneReference)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	percpu_ref_reinit(&ref);
	EXPECT_EQ(mode(), 0UL);
	EXPECT_EQ(count(), bias + 1);
	EXPECT_EQ(local(), 0UL);
	EXPECT_TRUE(percpu_ref_tryget_live(&ref));
	EXPECT_EQ(local(), 1UL);
	percpu_ref_put(&ref);
	EXPECT_EQ(host_warn_count, 0);

	/* the whole life again: kill, release, reinit */
	percpu_ref_kill(&ref);
	host_rcu_grace_period();
	EXPECT_EQ(released, 1);
	percpu_ref_reinit(&ref);
	EXPECT_EQ(count(), bias + 1);
	EXPECT_EQ(host_warn_count, 0);

	/* a live reference is not zero: reinit warns */
	percpu_ref_reinit(&ref);
	EXPECT_EQ(host_warn_count, 1);
}

TEST_F(Ref, SwitchesWaitForOneInFlightAndKeepForcedAtomic)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_switch_to_atomic(&ref, count_confirm);
	EXPECT_EQ(mode(), (unsigned long)__PERCPU_REF_ATOMIC);
	EXPECT_TRUE(ref.force_atomic);
	EXPECT_EQ(confirmed, 0);

	/* back while the first switch is in flight: waits for its grace period */
	pcpu_host_sleeps = 0;
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_EQ(pcpu_host_sleeps, 1);
	EXPECT_EQ(confirmed, 1);
	EXPECT_EQ(mode(), 0UL);
	EXPECT_FALSE(ref.force_atomic);
	EXPECT_EQ(count(), bias + 2);
	EXPECT_EQ(local(), 0UL);

	/* already atomic: the confirmation comes at once */
	percpu_ref_switch_to_atomic(&ref, nullptr);
	host_rcu_grace_period();
	percpu_ref_switch_to_atomic(&ref, count_confirm);
	EXPECT_EQ(confirmed, 2);
	EXPECT_EQ(count(), 2);

	/* forced atomic survives kill and reinit */
	percpu_ref_put(&ref);
	percpu_ref_kill(&ref);
	EXPECT_EQ(released, 1);
	percpu_ref_reinit(&ref);
	EXPECT_EQ(mode(), (unsigned long)__PERCPU_REF_ATOMIC);
	EXPECT_EQ(count(), 1);
	/* a dead reference is not switched back */
	percpu_ref_kill(&ref);
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_EQ(mode(), (unsigned long)__PERCPU_REF_ATOMIC_DEAD);
	EXPECT_EQ(released, 2);
}

} // namespace
