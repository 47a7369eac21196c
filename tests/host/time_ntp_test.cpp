/* The NTP model: request validation, leap-second insertion, deletion and
 * cancellation, the adjtime slew, the frequency clamp and FLL switch, the
 * time constant, and the hardware-clock write-back, driven through
 * second_overflow and adjtimex as the timekeeper and a daemon would. */
#include <gtest/gtest.h>
#include "time_env.h"
#include <kovra/timex.h>
#include <kovra/timekeeping.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/errno.h>

namespace {

constexpr u64 SCALED_NS = 1ULL << 32;

/* Calls the NTP core as do_adjtimex does, at the wall time ts. */
int adjtimex_at(struct kovra::timex *t, s64 sec, long nsec = 0, s32 *tai = nullptr)
{
	struct kovra::timespec ts = { sec, nsec };
	s32 local_tai = 0;

	return kovra::__do_adjtimex(t, &ts, tai ? tai : &local_tai);
}

/* Sets the status as a synchronised daemon does, with an error estimate
 * far from the limit (beyond it the clock counts as unsynchronised). */
int set_status(int status)
{
	struct kovra::timex t = {};

	t.modes = ADJ_STATUS | ADJ_MAXERROR;
	t.status = status;
	t.maxerror = 0;
	return adjtimex_at(&t, 0);
}

class Ntp : public ::testing::Test {
protected:
	void SetUp() override
	{
		kovra::host_capable = true;
		kovra::host_log.clear();
		kovra::host_persistent_clock = { 1000000, 0 };
		kovra::timekeeping_init();

		kovra::host_ntp_reset();
		base = kovra::ntp_tick_length();
	}

	u64 base;
};

TEST_F(Ntp, ValidationTable)
{
	const struct { unsigned modes; long tick, freq, usec; bool cap; int ret; } cases[] = {
		{ 0, 0, 0, 0, false, 0 },
		{ ADJ_MAXERROR, 0, 0, 0, false, -EPERM },
		{ ADJ_TICK, 8999, 0, 0, true, -EINVAL },
		{ ADJ_TICK, 9000, 0, 0, true, 0 },
		{ ADJ_TICK, 11000, 0, 0, true, 0 },
		{ ADJ_TICK, 11001, 0, 0, true, -EINVAL },
		{ ADJ_FREQUENCY, 0, 140737488355L, 0, true, 0 },
		{ ADJ_FREQUENCY, 0, 140737488356L, 0, true, -EINVAL },
		{ ADJ_FREQUENCY, 0, -140737488356L, 0, true, -EINVAL },
		{ 0x8000, 0, 0, 0, true, -EINVAL },		/* adjtime without offset */
		{ ADJ_OFFSET_SS_READ, 0, 0, 0, false, 0 },
		{ ADJ_OFFSET_SINGLESHOT, 0, 0, 0, false, -EPERM },
		{ ADJ_SETOFFSET, 0, 0, 999999, true, 0 },
		{ ADJ_SETOFFSET, 0, 0, 1000000, true, -EINVAL },
		{ ADJ_SETOFFSET, 0, 0, -1, true, -EINVAL },
		{ ADJ_SETOFFSET | ADJ_NANO, 0, 0, 999999999, true, 0 },
		{ ADJ_SETOFFSET | ADJ_NANO, 0, 0, 1000000000, true, -EINVAL },
	};
	for (auto &c : cases) {
		struct kovra::timex t = {};

		t.modes = c.modes;
		t.tick = c.tick;
		t.freq = c.freq;
		t.time.tv_usec = c.usec;
		kovra::host_capable = c.cap;
		EXPECT_EQ(kovra::ntp_validate_timex(&t), c.ret) << std::hex << c.modes << std::dec
								 << " tick " << c.tick << " freq "
								 << c.freq << " usec " << c.usec;
	}
}

TEST_F(Ntp, UnprivilegedReadReportsUnsynchronised)
{
	struct kovra::timex t = {};

	kovra::host_capable = false;
	EXPECT_EQ(kovra::do_adjtimex(&t), TIME_ERROR);
	EXPECT_TRUE(t.status & STA_UNSYNC);
	EXPECT_EQ(t.tick, 10000);
	EXPECT_EQ(t.precision, 1);
	EXPECT_EQ(t.tolerance, 32768000);
	EXPECT_EQ(t.time.tv_sec, 1000000);

	t.modes = ADJ_STATUS;
	EXPECT_EQ(kovra::do_adjtimex(&t), -EPERM);
}

TEST_F(Ntp, LeapSecondInsertion)
{
	const s64 day = 20000LL * 86400, midnight = day + 86400;

	set_status(STA_INS);
	EXPECT_EQ(kovra::second_overflow(day + 36000), 0);	/* 10:00:00 */
	EXPECT_EQ(kovra::ntp_get_next_leap(), midnight * NSEC_PER_SEC);

	/* Only the leap instant matters: the seconds before it may be
	 * skipped (a long tickless stretch calls every one of them). */
	for (s64 s = midnight - 10; s < midnight; s++)
		ASSERT_EQ(kovra::second_overflow(s), 0) << s - day;

	/* At the exact instant, before the tick applies it, adjtimex already
	 * shows 23:59:60. */
	struct kovra::timex t = {};
	s32 tai = 10;
	EXPECT_EQ(adjtimex_at(&t, midnight, 1000, &tai), TIME_OOP);
	EXPECT_EQ(t.tai, 11);
	EXPECT_EQ(t.time.tv_sec, midnight - 1);

	EXPECT_EQ(kovra::second_overflow(midnight), -1);
	EXPECT_NE(kovra::host_log.find("Clock: inserting leap second 23:59:60 UTC"),
		  std::string::npos);
	EXPECT_EQ(adjtimex_at(&t, midnight - 1, 500), TIME_OOP);

	/* The repeated second, then the wait until the request is cleared. */
	EXPECT_EQ(kovra::second_overflow(midnight), 0);
	EXPECT_EQ(kovra::ntp_get_next_leap(), KTIME_MAX);
	EXPECT_EQ(adjtimex_at(&t, midnight, 500), TIME_WAIT);
	EXPECT_EQ(kovra::second_overflow(midnight + 1), 0);
	EXPECT_EQ(adjtimex_at(&t, midnight + 1), TIME_WAIT);
	set_status(0);
	EXPECT_EQ(kovra::second_overflow(midnight + 2), 0);
	EXPECT_EQ(adjtimex_at(&t, midnight + 2), TIME_OK);
}

TEST_F(Ntp, LeapSecondCancelledBeforeMidnight)
{
	const s64 day = 20000LL * 86400;

	set_status(STA_INS);
	EXPECT_EQ(kovra::second_overflow(day + 36000), 0);
	EXPECT_NE(kovra::ntp_get_next_leap(), KTIME_MAX);
	set_status(0);
	EXPECT_EQ(kovra::second_overflow(day + 36001), 0);
	EXPECT_EQ(kovra::ntp_get_next_leap(), KTIME_MAX);
	for (s64 s = day + 86399; s <= day + 86401; s++)
		EXPECT_EQ(kovra::second_overflow(s), 0);
	struct kovra::timex t = {};
	EXPECT_EQ(adjtimex_at(&t, day + 86401), TIME_OK);
}

TEST_F(Ntp, LeapSecondDeletionSkipsLastSecond)
{
	const s64 day = 20000LL * 86400, last = day + 86399;

	set_status(STA_DEL);
	EXPECT_EQ(kovra::second_overflow(day + 36000), 0);
	/* Deletions are not announced as an instant to high-resolution
	 * timers. */
	EXPECT_EQ(kovra::ntp_get_next_leap(), KTIME_MAX);

	struct kovra::timex t = {};
	s32 tai = 10;
	EXPECT_EQ(adjtimex_at(&t, last, 0, &tai), TIME_WAIT);
	EXPECT_EQ(t.tai, 9);
	EXPECT_EQ(t.time.tv_sec, last + 1);

	for (s64 s = last - 10; s < last; s++)
		ASSERT_EQ(kovra::second_overflow(s), 0) << s - day;
	EXPECT_EQ(kovra::second_overflow(last), 1);
	EXPECT_NE(kovra::host_log.find("Clock: deleting leap second 23:59:59 UTC"),
		  std::string::npos);
	set_status(0);
	EXPECT_EQ(kovra::second_overflow(last + 2), 0);
	EXPECT_EQ(adjtimex_at(&t, last + 2), TIME_OK);
}

/* adjtime slews at most 500 us a second, spread over the second's 250
 * intervals: 2000 ns more (or less) per interval. */
TEST_F(Ntp, AdjtimeSlewsInSteps)
{
	const struct { long offset; s64 steps[4]; } cases[] = {
		{ 1200, { 2000, 2000, 800, 0 } },
		{ -1200, { -2000, -2000, -800, 0 } },
		{ 500, { 2000, 0, 0, 0 } },
		{ 250, { 1000, 0, 0, 0 } },
	};
	for (auto &c : cases) {
		struct kovra::timex t = {};

		t.modes = ADJ_OFFSET_SINGLESHOT;
		t.offset = c.offset;
		adjtimex_at(&t, 0);
		EXPECT_EQ(t.offset, 0);
		for (int i = 0; i < 4; i++) {
			kovra::second_overflow(1000000 + i);
			EXPECT_EQ((s64)(kovra::ntp_tick_length() - base), c.steps[i] * (s64)SCALED_NS)
				<< c.offset << " second " << i;
		}
	}

	/* The read-only form reports the slew still to do. */
	struct kovra::timex t = {};
	t.modes = ADJ_OFFSET_SINGLESHOT;
	t.offset = 1200;
	adjtimex_at(&t, 0);
	kovra::second_overflow(1000000);
	t = {};
	t.modes = ADJ_OFFSET_SS_READ;
	adjtimex_at(&t, 0);
	EXPECT_EQ(t.offset, 700);
}

TEST_F(Ntp, FrequencyClampedTo500ppm)
{
	const struct { long freq; long reply; } cases[] = {
		{ 600L << 16, 500L << 16 }, { -(600L << 16), -(500L << 16) }, { 100L << 16, 100L << 16 },
		{ 0, 0 },
	};
	for (auto &c : cases) {
		struct kovra::timex t = {};

		t.modes = ADJ_FREQUENCY;
		t.freq = c.freq;
		adjtimex_at(&t, 0);
		EXPECT_NEAR(t.freq, c.reply, 1) << c.freq;
		/* The interval length follows at once: ppm of 4 ms. */
		EXPECT_NEAR((double)(s64)(kovra::ntp_tick_length() - base) / SCALED_NS,
			    (double)c.reply / 65536 * 4, 0.001) << c.freq;
	}
}

TEST_F(Ntp, TimeConstantClamped)
{
	const struct { unsigned mode; long constant, reply; } cases[] = {
		{ ADJ_MICRO, 12, 10 }, { ADJ_MICRO, 3, 7 }, { ADJ_MICRO, -5, 0 },
		{ ADJ_NANO, 12, 10 }, { ADJ_NANO, 3, 3 }, { ADJ_NANO, -1, 0 },
	};
	for (auto &c : cases) {
		struct kovra::timex t = {};

		t.modes = c.mode | ADJ_TIMECONST;
		t.constant = c.constant;
		adjtimex_at(&t, 0);
		EXPECT_EQ(t.constant, c.reply) << c.constant;
	}
}

/* Offset updates more than 2048 s apart use the frequency-locked loop. */
TEST_F(Ntp, LongUpdateIntervalUsesFll)
{
	const struct { s64 gap; bool fll; } cases[] = {
		{ 100, false }, { 2048, false }, { 2049, true }, { 300, false },
	};
	struct kovra::timex t = {};

	t.modes = ADJ_STATUS;
	t.status = STA_PLL;
	ASSERT_EQ(kovra::do_adjtimex(&t), TIME_OK);
	for (auto &c : cases) {
		struct kovra::timespec now = { (s64)kovra::get_seconds() + c.gap, 0 };

		ASSERT_EQ(kovra::do_settimeofday64(&now), 0);
		t = {};
		t.modes = ADJ_OFFSET;
		t.offset = 1000;
		kovra::do_adjtimex(&t);
		EXPECT_EQ((t.status & STA_MODE) != 0, c.fll) << c.gap;
		EXPECT_GT(t.freq, 0) << c.gap;
	}
}

class NtpRtc : public Ntp {
protected:
	/* Synchronised, at sec.nsec, with the write-back run once. */
	void run_at(s64 sec, long nsec, bool sync)
	{
		struct kovra::timespec now = { sec, nsec };

		ASSERT_EQ(kovra::do_settimeofday64(&now), 0);
		set_status(sync ? 0 : STA_UNSYNC);
		kovra::host_last_dwork = nullptr;
		kovra::ntp_notify_cmos_timer();
		ASSERT_NE(kovra::host_last_dwork, nullptr);
		EXPECT_EQ(kovra::host_last_dwork_delay, 0u);
		struct delayed_work *w = kovra::host_last_dwork;
		kovra::host_last_dwork = nullptr;
		w->work.func(&w->work);
	}
};

TEST_F(NtpRtc, UnsynchronisedClockIsNeverWritten)
{
	kovra::host_update_persistent_calls = 0;
	run_at(2000000, 500000000, false);
	EXPECT_EQ(kovra::host_update_persistent_calls, 0);
	EXPECT_EQ(kovra::host_last_dwork, nullptr);	/* the chain stops */
}

TEST_F(NtpRtc, WritesHalfASecondBeforeTheBoundary)
{
	const struct { long nsec; int result; int writes; unsigned long delay; } cases[] = {
		/* In the window: written; next run 659 s later, again at .5 s. */
		{ 500000000, 0, 1, 659 * 250 + 250 },
		{ 500000000, -ENODEV, 1, 659 * 250 + 250 },
		/* A failed write is retried within the second. */
		{ 500000000, -EIO, 1, 250 },
		/* Outside the window: not written, retried at the next .498 s. */
		{ 200000000, 0, 0, 75 },
	};
	for (auto &c : cases) {
		kovra::host_update_persistent_calls = 0;
		kovra::host_update_persistent_result = c.result;
		run_at(2000000, c.nsec, true);
		EXPECT_EQ(kovra::host_update_persistent_calls, c.writes) << c.nsec << " " << c.result;
		ASSERT_NE(kovra::host_last_dwork, nullptr);
		EXPECT_EQ(kovra::host_last_dwork_delay, c.delay) << c.nsec << " " << c.result;
	}
	EXPECT_EQ(kovra::host_update_persistent_last.tv_sec, 2000000);

	/* A hardware clock in local time is written in local time. */
	kovra::persistent_clock_is_local = 1;
	kovra::sys_tz.tz_minuteswest = 60;
	kovra::host_update_persistent_result = 0;
	run_at(2000000, 500000000, true);
	EXPECT_EQ(kovra::host_update_persistent_last.tv_sec, 2000000 - 3600);
	kovra::persistent_clock_is_local = 0;
	kovra::sys_tz.tz_minuteswest = 0;
	kovra::host_update_persistent_result = -ENODEV;
}

} // namespace
