/* High-resolution timers on one host CPU in low-resolution mode, with a
 * stand-in clock: forwarding, saturation, expiry from the tick by soft
 * expiry, cancelling and restarting. */
#include <gtest/gtest.h>
#include "timers_env.h"
#include <kovra/hrtimer.h>
#include <kovra/ktime.h>
#include <vector>

using namespace kovra;

namespace {

class Hrtimer : public ::testing::Test {
protected:
	void SetUp() override { timers_host_reset(0x1000); }
};

struct ForwardCase {
	ktime_t expires, now, interval;
	u64 overruns;
	ktime_t new_expires;
};

class HrtimerForward : public Hrtimer, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(HrtimerForward, AddsWholeIntervalsPastNow)
{
	const ForwardCase c = GetParam();
	struct hrtimer t;

	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t, c.expires);
	EXPECT_EQ(hrtimer_forward(&t, c.now, c.interval), c.overruns);
	EXPECT_EQ(hrtimer_get_softexpires(&t), c.new_expires);
	EXPECT_EQ(hrtimer_get_expires(&t), c.new_expires);
}

/* In low-resolution mode the resolution is one tick (4 ms). */
INSTANTIATE_TEST_SUITE_P(
	Cases, HrtimerForward,
	::testing::Values(
		/* now before the expiry: nothing to do */
		ForwardCase{ 100000000, 99999999, 4000000, 0, 100000000 },
		/* exactly on the expiry: one interval */
		ForwardCase{ 100000000, 100000000, 4000000, 1, 104000000 },
		/* within the first interval */
		ForwardCase{ 100000000, 102000000, 4000000, 1, 104000000 },
		/* exactly on expiry + 3 intervals: four, to + 4 intervals */
		ForwardCase{ 100000000, 112000000, 4000000, 4, 116000000 },
		/* between intervals */
		ForwardCase{ 100000000, 113000000, 4000000, 4, 116000000 },
		/* an interval below the resolution is raised to it */
		ForwardCase{ 0, 10000000, 1, 3, 12000000 },
		/* saturates instead of wrapping */
		ForwardCase{ KTIME_MAX - 1000, KTIME_MAX - 10, 4000000, 1, KTIME_MAX }));

TEST_F(Hrtimer, ForwardMovesTheRangeAlike)
{
	struct hrtimer t;

	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_set_expires_range_ns(&t, 100000000, 500);
	/* The hard expiry decides: now lies 500 ns before it. */
	EXPECT_EQ(hrtimer_forward(&t, 100000000, 4000000), 0u);
	EXPECT_EQ(hrtimer_forward(&t, 100000500, 4000000), 1u);
	EXPECT_EQ(hrtimer_get_softexpires(&t), 104000000);
	EXPECT_EQ(hrtimer_get_expires(&t), 104000500);
}

TEST_F(Hrtimer, ForwardOfAQueuedTimerWarnsAndDoesNothing)
{
	struct hrtimer t;

	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	t.function = [](struct hrtimer *) { return HRTIMER_NORESTART; };
	hrtimer_start(&t, timers_host_now + 1000, HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_forward(&t, timers_host_now + 10000000, 4000000), 0u);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(hrtimer_get_softexpires(&t), timers_host_now + 1000);
	EXPECT_EQ(hrtimer_cancel(&t), 1);
}

TEST(KtimeAddSafe, Saturates)
{
	static const struct {
		ktime_t a, b, sum;
	} cases[] = {
		{ 1, 2, 3 },
		{ KTIME_MAX - 1, 1, KTIME_MAX },
		{ KTIME_MAX - 1, 2, KTIME_MAX },
		{ KTIME_MAX, KTIME_MAX, KTIME_MAX },
	};

	for (const auto &c : cases)
		EXPECT_EQ(ktime_add_safe(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

std::vector<int> expired;

struct Tagged {
	struct hrtimer timer;
	int tag;
	int restarts = 0;
};

enum hrtimer_restart tagged_fn(struct hrtimer *t)
{
	Tagged *x = (Tagged *)t;

	expired.push_back(x->tag);
	if (x->restarts-- > 0) {
		hrtimer_forward(t, timers_host_now, 4000000);
		return HRTIMER_RESTART;
	}
	return HRTIMER_NORESTART;
}

void start(Tagged &x, int tag, ktime_t soft, u64 slack, enum hrtimer_mode mode = HRTIMER_MODE_ABS)
{
	hrtimer_init(&x.timer, CLOCK_MONOTONIC, mode);
	x.timer.function = tagged_fn;
	x.tag = tag;
	hrtimer_start_range_ns(&x.timer, soft, slack, mode);
}

TEST_F(Hrtimer, TickRunsDueTimersInExpiryOrderBySoftExpiry)
{
	Tagged a, b, c;
	ktime_t t0 = timers_host_now;

	expired.clear();
	start(a, 1, t0 + 3000000, 0);
	start(b, 2, t0 + 1000000, 0);
	/* Soft expiry soon, hard expiry late: queued by its hard expiry. */
	start(c, 3, t0 + 2000000, 5000000);

	timers_host_now = t0 + 999999;
	hrtimer_run_queues();
	EXPECT_TRUE(expired.empty());

	timers_host_now = t0 + 3000000;
	hrtimer_run_queues();
	/* b and a are due; c comes after a in the queue (later hard expiry)
	 * and runs once its soft expiry passed, in the same pass. */
	EXPECT_EQ(expired, (std::vector<int>{ 2, 1, 3 }));
	EXPECT_FALSE(hrtimer_active(&a.timer));
}

TEST_F(Hrtimer, QueueStopsAtTheFirstTimerNotYetDue)
{
	Tagged a, b;
	ktime_t t0 = timers_host_now;

	expired.clear();
	/* a: earlier hard expiry but soft expiry later than b's. */
	start(a, 1, t0 + 2000000, 0);
	start(b, 2, t0 + 1000000, 2000000);
	timers_host_now = t0 + 1500000;
	hrtimer_run_queues();
	/* a is first in the queue and not due: b waits although it is. */
	EXPECT_TRUE(expired.empty());
	timers_host_now = t0 + 2000000;
	hrtimer_run_queues();
	EXPECT_EQ(expired, (std::vector<int>{ 1, 2 }));
}

TEST_F(Hrtimer, RelativeStartCancelAndRestart)
{
	Tagged a, r;
	ktime_t t0 = timers_host_now;

	expired.clear();
	start(a, 1, 1000000, 0, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_get_softexpires(&a.timer), t0 + 1000000);
	EXPECT_TRUE(hrtimer_active(&a.timer));
	EXPECT_EQ(hrtimer_try_to_cancel(&a.timer), 1);
	EXPECT_EQ(hrtimer_cancel(&a.timer), 0);

	r.restarts = 2;
	start(r, 7, 4000000, 0, HRTIMER_MODE_REL);
	for (int i = 1; i <= 5; i++) {
		timers_host_now = t0 + i * 4000000;
		hrtimer_run_queues();
	}
	EXPECT_EQ(expired, (std::vector<int>{ 7, 7, 7 }));
	EXPECT_FALSE(hrtimer_active(&r.timer));
}

TEST_F(Hrtimer, RelativeRealtimeTimerUsesTheMonotonicBase)
{
	struct hrtimer rel, abs;

	hrtimer_init(&rel, CLOCK_REALTIME, HRTIMER_MODE_REL);
	hrtimer_init(&abs, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	EXPECT_EQ(rel.base->clockid, CLOCK_MONOTONIC);
	EXPECT_EQ(abs.base->clockid, CLOCK_REALTIME);
	EXPECT_EQ(abs.base->index, HRTIMER_BASE_REALTIME);
}

TEST_F(Hrtimer, ZeroTimeoutOnlyPolls)
{
	ktime_t zero = 0;

	EXPECT_EQ(schedule_hrtimeout_range(&zero, 0, HRTIMER_MODE_REL), 0);
}

} // namespace
