/* Timekeeping across system sleep over the timekeeper's host fixture:
 * sleep measured by the persistent clock (whole seconds, the fraction
 * carried from one suspend to the next) or by a counter that runs through
 * suspend, and sleep time injected from outside.  A binary of its own:
 * each resume asks the clocksource watchdog for fresh reference readings,
 * which the watchdog tests would otherwise inherit. */
#include "time_keeping_fixture.h"
#include <kovra/clocksource.h>

namespace {

/* Sleep measured by a whole-second persistent clock: each resume adds the
 * sleep to the wall clock and the boot offset, never to the monotonic
 * clock, and carrying the truncated fraction from one suspend to the next
 * keeps repeated short suspends within a second of the true time. */
TEST_F(Tk, RepeatedSuspendsWithWholeSecondPersistentClockDoNotDrift)
{
	s64 true_ns = 0;	/* since boot, awake and asleep */
	auto persistent = [&] {
		kovra::host_persistent_clock = { BOOT_WALL + true_ns / (s64)NSEC_PER_SEC, 0 };
	};

	for (int i = 0; i < 20; i++) {
		run_ticks(300000000);
		true_ns += 300000000;
		ktime_t mono = kovra::ktime_get();
		ktime_t boot = kovra::ktime_mono_to_any(0, kovra::TK_OFFS_BOOT);

		persistent();
		ASSERT_EQ(kovra::timekeeping_suspend(), 0);
		true_ns += 1700000000;
		persistent();
		kovra::timekeeping_resume();

		EXPECT_EQ(kovra::ktime_get(), mono) << i;
		s64 slept = kovra::ktime_mono_to_any(0, kovra::TK_OFFS_BOOT) - boot;
		/* Within a second of the 1.7 s slept. */
		EXPECT_TRUE(slept > 700000000 && slept < 2700000000LL) << i << " " << slept;
		EXPECT_TRUE(kovra::timekeeping_rtc_skipresume());
	}
	s64 wall = kovra::ktime_get_real() - BOOT_WALL * (s64)NSEC_PER_SEC;
	EXPECT_LT(wall > true_ns ? wall - true_ns : true_ns - wall, (s64)NSEC_PER_SEC);
	EXPECT_NE(kovra::host_log.find("Suspended for "), std::string::npos);
}

/* A counter that runs through suspend measures the sleep to the cycle and
 * is preferred to the persistent clock; one that did not move leaves the
 * persistent clock to answer. */
TEST_F(Tk, NonstopCounterMeasuresSleep)
{
	fake.cs.flags |= CLOCK_SOURCE_SUSPEND_NONSTOP;
	/* Past the counter's wrap: a counter reading below the one at
	 * suspend counts as not having run. */
	run_ticks(200000000);
	ktime_t real = kovra::ktime_mono_to_any(0, kovra::TK_OFFS_REAL);

	kovra::host_persistent_clock = { BOOT_WALL + 1, 0 };
	ASSERT_EQ(kovra::timekeeping_suspend(), 0);
	kovra::host_persistent_clock = { BOOT_WALL + 100, 0 };
	advance(35000000);	/* 3.5 s */
	kovra::timekeeping_resume();
	EXPECT_EQ(kovra::ktime_mono_to_any(0, kovra::TK_OFFS_REAL) - real, 3500000000LL);
	EXPECT_NE(kovra::host_log.find("Suspended for 3.500 seconds"), std::string::npos);

	/* The counter stood still: 100 s from the persistent clock. */
	kovra::host_log.clear();
	real = kovra::ktime_mono_to_any(0, kovra::TK_OFFS_REAL);
	kovra::host_persistent_clock = { BOOT_WALL + 1000, 0 };
	ASSERT_EQ(kovra::timekeeping_suspend(), 0);
	kovra::host_persistent_clock = { BOOT_WALL + 1100, 0 };
	kovra::timekeeping_resume();
	EXPECT_EQ(kovra::ktime_mono_to_any(0, kovra::TK_OFFS_REAL) - real, 100000000000LL);
	EXPECT_NE(kovra::host_log.find("Suspended for 100.000 seconds"), std::string::npos);
	fake.cs.flags &= ~CLOCK_SOURCE_SUSPEND_NONSTOP;
}

/* Injected sleep time (the RTC class's path) moves wall and boot time;
 * an invalid one is refused with a warning. */
TEST_F(Tk, InjectSleepTime)
{
	ktime_t mono = kovra::ktime_get();
	ktime_t boot = kovra::ktime_mono_to_any(0, kovra::TK_OFFS_BOOT);
	struct kovra::timespec d = { 2, 250000000 };

	kovra::timekeeping_inject_sleeptime64(&d);
	EXPECT_EQ(kovra::ktime_mono_to_any(0, kovra::TK_OFFS_BOOT) - boot, 2250000000LL);
	EXPECT_EQ(kovra::ktime_get(), mono);
	d = { -1, 0 };
	kovra::timekeeping_inject_sleeptime64(&d);
	EXPECT_EQ(kovra::ktime_mono_to_any(0, kovra::TK_OFFS_BOOT) - boot, 2250000000LL);
	EXPECT_NE(kovra::host_log.find("Invalid sleep delta value!"), std::string::npos);
}

} // namespace
