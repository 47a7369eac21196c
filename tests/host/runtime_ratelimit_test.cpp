/* The message rate limiter against a tick counter the test moves. */
#include <gtest/gtest.h>
#include <string>
#include <kovra/kernel.h>
#include <kovra/jiffies.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>

namespace kovra {
extern std::string runtime_log;
}

using namespace kovra;

namespace {

class Ratelimit : public ::testing::Test {
protected:
	void SetUp() override
	{
		runtime_log.clear();
		jiffies = 1000;
	}
	int calls(struct ratelimit_state *rs, int n)
	{
		int allowed = 0;
		for (int i = 0; i < n; i++)
			allowed += ___ratelimit(rs, "noisy_func");
		return allowed;
	}
};

TEST_F(Ratelimit, BurstPerIntervalThenOneReportOfTheMissed)
{
	DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

	EXPECT_EQ(calls(&rs, 10), 10);
	EXPECT_EQ(___ratelimit(&rs, "noisy_func"), 0);
	jiffies += 5 * HZ; /* the last tick of the interval */
	EXPECT_EQ(___ratelimit(&rs, "noisy_func"), 0);
	EXPECT_EQ(rs.missed, 2);
	EXPECT_TRUE(runtime_log.empty());

	jiffies += 1; /* past it */
	EXPECT_EQ(___ratelimit(&rs, "noisy_func"), 1);
	EXPECT_EQ(runtime_log, KERN_WARNING "noisy_func: 2 callbacks suppressed\n");
	EXPECT_EQ(rs.missed, 0);
	EXPECT_EQ(rs.begin, jiffies);
	EXPECT_EQ(calls(&rs, 12), 9);

	/* An interval without misses reports nothing. */
	runtime_log.clear();
	DEFINE_RATELIMIT_STATE(quiet, HZ, 3);
	EXPECT_EQ(calls(&quiet, 2), 2);
	jiffies += 2 * HZ;
	EXPECT_EQ(calls(&quiet, 3), 3);
	EXPECT_TRUE(runtime_log.empty());
}

TEST_F(Ratelimit, IntervalZeroAllowsAndBurstZeroSuppresses)
{
	DEFINE_RATELIMIT_STATE(open, 0, 0);
	DEFINE_RATELIMIT_STATE(closed, HZ, 0);

	EXPECT_EQ(calls(&open, 100), 100);
	EXPECT_EQ(open.missed, 0);
	EXPECT_EQ(calls(&closed, 7), 0);
	EXPECT_EQ(closed.missed, 7);
}

TEST_F(Ratelimit, FirstCallStartsTheInterval)
{
	DEFINE_RATELIMIT_STATE(rs, HZ, 1);

	jiffies = 12345;
	EXPECT_EQ(rs.begin, 0UL);
	EXPECT_EQ(___ratelimit(&rs, "f"), 1);
	EXPECT_EQ(rs.begin, 12345UL);
	/* Even long after the state was made, the first interval runs from
	 * the first call. */
	EXPECT_EQ(___ratelimit(&rs, "f"), 0);
}

TEST_F(Ratelimit, ReportOnReleaseKeepsTheCount)
{
	DEFINE_RATELIMIT_STATE(rs, HZ, 1);
	ratelimit_set_flags(&rs, RATELIMIT_MSG_ON_RELEASE);

	EXPECT_EQ(calls(&rs, 4), 1);
	jiffies += HZ + 1;
	EXPECT_EQ(___ratelimit(&rs, "f"), 1);
	EXPECT_TRUE(runtime_log.empty());
	EXPECT_EQ(rs.missed, 3);
}

TEST_F(Ratelimit, ContendedStateSuppressesWithoutCounting)
{
	DEFINE_RATELIMIT_STATE(rs, HZ, 5);

	rs.lock.raw_lock.val = 1; /* another CPU holds it */
	EXPECT_EQ(___ratelimit(&rs, "f"), 0);
	EXPECT_EQ(rs.missed, 0);
	EXPECT_EQ(rs.printed, 0);
	rs.lock.raw_lock.val = 0;
	EXPECT_EQ(___ratelimit(&rs, "f"), 1);
}

TEST_F(Ratelimit, WrapOfTheTickCounter)
{
	DEFINE_RATELIMIT_STATE(rs, HZ, 1);

	jiffies = (unsigned long)-10;
	EXPECT_EQ(calls(&rs, 3), 1);
	jiffies += HZ + 1; /* wrapped past zero */
	EXPECT_EQ(___ratelimit(&rs, "f"), 1);
	EXPECT_NE(runtime_log.find("f: 2 callbacks suppressed"), std::string::npos);
}

} // namespace
