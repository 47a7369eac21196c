/* rcu_sync: one grace period on the first entry, none for entries while
 * updaters are active, and the return to the fast path a grace period
 * after the last exit, merged across closely spaced exits. */
#include <gtest/gtest.h>

#include <kovra/rcu_sync.h>
#include "shim/rcu_env.h"

using namespace kovra;

namespace {

struct RcuSync : ::testing::Test {
	struct rcu_sync rs;
	void SetUp() override
	{
		rcu_host_reset();
		rcu_sync_init(&rs, RCU_SCHED_SYNC);
	}
};

TEST_F(RcuSync, NestedEntersPayOneGracePeriod)
{
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
	rcu_sync_enter(&rs);
	EXPECT_EQ(rcu_host_synchronize_calls, 1);
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	EXPECT_FALSE(rcu_sync_is_idle(&rs));

	rcu_sync_enter(&rs);	/* already passed: no wait, no grace period */
	EXPECT_EQ(rcu_host_synchronize_calls, 1);

	rcu_sync_exit(&rs);
	EXPECT_EQ(rcu_host_call_calls, 0);
	rcu_sync_exit(&rs);
	EXPECT_EQ(rcu_host_call_calls, 1);
	EXPECT_EQ(rs.cb_state, CB_PENDING);
	EXPECT_FALSE(rcu_sync_is_idle(&rs)) << "readers stay slow until the grace period ends";

	rcu_host_end_grace_period();
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
	EXPECT_EQ(rs.cb_state, CB_IDLE);
}

/* An enter before the exit's callback has run: the callback leaves the
 * readers on the slow path, and the entry needs no grace period. */
TEST_F(RcuSync, EnterBeforeCallbackKeepsSlowPath)
{
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	rcu_sync_enter(&rs);
	EXPECT_EQ(rcu_host_synchronize_calls, 1);
	rcu_host_end_grace_period();
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	EXPECT_EQ(rs.cb_state, CB_IDLE);

	rcu_sync_exit(&rs);
	EXPECT_EQ(rcu_host_call_calls, 2);
	rcu_host_end_grace_period();
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
}

/* An exit while the callback is pending replays it: one more grace period
 * before the fast path. */
TEST_F(RcuSync, SecondExitReplaysTheCallback)
{
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	EXPECT_EQ(rs.cb_state, CB_REPLAY);
	EXPECT_EQ(rcu_host_call_calls, 1);

	rcu_host_end_grace_period();
	EXPECT_EQ(rs.cb_state, CB_PENDING);
	EXPECT_EQ(rcu_host_call_calls, 2);
	EXPECT_FALSE(rcu_sync_is_idle(&rs));
	rcu_host_end_grace_period();
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
}

TEST_F(RcuSync, EnterStartBeginsOnTheSlowPath)
{
	rcu_sync_enter_start(&rs);
	EXPECT_FALSE(rcu_sync_is_idle(&rs));
	rcu_sync_enter(&rs);
	EXPECT_EQ(rcu_host_synchronize_calls, 0);
	rcu_sync_exit(&rs);
	rcu_sync_exit(&rs);
	rcu_host_end_grace_period();
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
}

/* The destructor waits for a pending callback through the flavour's
 * barrier; a replay is cut to one. */
TEST_F(RcuSync, DtorWaitsForPendingCallback)
{
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	rcu_sync_dtor(&rs);
	EXPECT_EQ(rcu_host_barrier_calls, 1);
	EXPECT_EQ(rs.cb_state, CB_IDLE);
	EXPECT_EQ(rcu_host_call_calls, 1);

	struct rcu_sync idle;
	rcu_sync_init(&idle, RCU_BH_SYNC);
	rcu_sync_dtor(&idle);
	EXPECT_EQ(rcu_host_barrier_calls, 1);
}

TEST_F(RcuSync, ProtocolViolationsAreFatal)
{
	EXPECT_DEATH(rcu_sync_func(&rs.cb_head), "");
	rcu_sync_enter(&rs);
	EXPECT_DEATH(rcu_sync_dtor(&rs), "");
}

} // namespace
