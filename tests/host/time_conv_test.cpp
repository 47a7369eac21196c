/* Time conversions: jiffies, user clock ticks, nanoseconds, timespec and
 * timeval against tables of known results; calendar dates against the
 * host's own calendar; time counters over a narrow wrapping counter; the
 * time-of-day system calls over a counter moved by hand. */
#include <gtest/gtest.h>
#include <time.h>
#include <random>
#include "time_env.h"
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/time64.h>
#include <kovra/timecounter.h>
#include <kovra/timekeeping.h>
#include <kovra/errno.h>
#include <kovra/start.h>


namespace {

TEST(TimeConv, JiffiesFromMillisecondsAndMicroseconds)
{
	const struct { unsigned int in; unsigned long ms, us; } cases[] = {
		{ 0, 0, 0 }, { 1, 1, 1 }, { 4, 1, 1 }, { 5, 2, 1 }, { 3999, 1000, 1 },
		{ 4000, 1000, 1 }, { 4001, 1001, 2 }, { 0x7fffffffu, 0x20000000ul, 536871 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(kovra::__msecs_to_jiffies(c.in), c.ms) << c.in;
		EXPECT_EQ(kovra::__usecs_to_jiffies(c.in), c.us) << c.in;
	}
	/* A negative millisecond count is an unlimited wait. */
	EXPECT_EQ(kovra::__msecs_to_jiffies(0x80000000u), (unsigned long)MAX_JIFFY_OFFSET);
	EXPECT_EQ(kovra::__msecs_to_jiffies(0xffffffffu), (unsigned long)MAX_JIFFY_OFFSET);
	/* Past the 32-bit image of the largest timeout in microseconds. */
	EXPECT_EQ(kovra::__usecs_to_jiffies(4294959296u), (4294959296ul + 3999) / 4000);
	EXPECT_EQ(kovra::__usecs_to_jiffies(4294959297u), (unsigned long)MAX_JIFFY_OFFSET);
	EXPECT_EQ(MAX_JIFFY_OFFSET, 0x3ffffffffffffffeL);
}

TEST(TimeConv, JiffiesToOtherUnits)
{
	EXPECT_EQ(kovra::jiffies_to_msecs(250), 1000u);
	EXPECT_EQ(kovra::jiffies_to_usecs(3), 12000u);
	/* Truncated to 32 bits, not saturated. */
	EXPECT_EQ(kovra::jiffies_to_msecs(1ul << 31), 0u);
	EXPECT_EQ(kovra::jiffies_to_clock_t(5), 2);
	EXPECT_EQ(kovra::jiffies_to_clock_t(250), 100);
	EXPECT_EQ(kovra::jiffies_64_to_clock_t(1000), 400u);
	EXPECT_EQ(kovra::nsec_to_clock_t(19999999), 1u);
	EXPECT_EQ(kovra::nsecs_to_jiffies(7999999), 1ul);
	EXPECT_EQ(kovra::nsecs_to_jiffies64(8000000), 2ull);

	struct kovra::timespec ts;
	kovra::jiffies_to_timespec64(251, &ts);
	EXPECT_EQ(ts.tv_sec, 1);
	EXPECT_EQ(ts.tv_nsec, 4000000);
	struct kovra::timeval tv;
	kovra::jiffies_to_timeval(251, &tv);
	EXPECT_EQ(tv.tv_sec, 1);
	EXPECT_EQ(tv.tv_usec, 4000);
}

TEST(TimeConv, ClockTicksToJiffiesNeverWrap)
{
	const unsigned long limit = 7378697629483820600ul;

	EXPECT_EQ(kovra::clock_t_to_jiffies(2), 5ul);
	EXPECT_EQ(kovra::clock_t_to_jiffies(3), 7ul);
	EXPECT_EQ(kovra::clock_t_to_jiffies(limit), ~0ul);
	/* Large values below the limit: x * 5 / 2 exactly, where the plain
	 * product x * 250 would wrap. */
	for (unsigned long x : { 1ul << 60, limit - 1, 73786976294838207ul, 123456789012345678ul })
		EXPECT_EQ(kovra::clock_t_to_jiffies(x),
			  (unsigned long)((unsigned __int128)x * 250 / 100)) << x;
}

TEST(TimeConv, TimespecToJiffiesRoundsUp)
{
	const struct { s64 sec; long nsec; unsigned long j; } cases[] = {
		{ 0, 0, 0 }, { 0, 1, 1 }, { 0, 4000000, 1 }, { 0, 4000001, 2 }, { 1, 0, 250 },
		{ 1, 999999999, 500 }, { 2199023254, 0, 549755813500ul },
		{ 2199023255, 0, 549755813750ul }, { 2199023255, 999999999, 549755813750ul },
		{ (s64)1 << 62, 5, 549755813750ul },
	};
	for (auto &c : cases) {
		struct kovra::timespec ts = { c.sec, c.nsec };
		struct kovra::timeval tv = { (long)c.sec, c.nsec / 1000 };

		EXPECT_EQ(kovra::timespec64_to_jiffies(&ts), c.j) << c.sec << "." << c.nsec;
		if (c.nsec % 1000 == 0) {
			EXPECT_EQ(kovra::timeval_to_jiffies(&tv), c.j) << c.sec << "." << c.nsec;
		}
	}
}

TEST(TimeConv, NanosecondsToTimespecAndNormalisation)
{
	const struct { s64 ns, sec; long nsec; } cases[] = {
		{ 0, 0, 0 }, { -1, -1, 999999999 }, { 1, 0, 1 }, { 1000000000, 1, 0 },
		{ -1000000000, -1, 0 }, { -1500000000, -2, 500000000 }, { 2500000001, 2, 500000001 },
	};
	for (auto &c : cases) {
		struct kovra::timespec ts = kovra::ns_to_timespec(c.ns);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.ns;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ns;
	}
	struct kovra::timeval tv = kovra::ns_to_timeval(-1);
	EXPECT_EQ(tv.tv_sec, -1);
	EXPECT_EQ(tv.tv_usec, 999999);

	struct kovra::timespec ts;
	kovra::set_normalized_timespec(&ts, 5, -2500000000LL);
	EXPECT_EQ(ts.tv_sec, 2);
	EXPECT_EQ(ts.tv_nsec, 500000000);
	kovra::set_normalized_timespec(&ts, -1, 3000000001LL);
	EXPECT_EQ(ts.tv_sec, 2);
	EXPECT_EQ(ts.tv_nsec, 1);
}

TEST(TimeConv, AddSafeSaturates)
{
	struct kovra::timespec big = { TIME64_MAX - 1, 600000000 }, one = { 1, 600000000 };
	struct kovra::timespec r = kovra::timespec_add_safe(big, one);
	EXPECT_EQ(r.tv_sec, TIME64_MAX);
	EXPECT_EQ(r.tv_nsec, 200000000);
	r = kovra::timespec64_add_safe(big, one);
	EXPECT_EQ(r.tv_sec, TIME64_MAX);
	EXPECT_EQ(r.tv_nsec, 0);
	r = kovra::timespec64_add_safe({ 1, 600000000 }, { 2, 500000000 });
	EXPECT_EQ(r.tv_sec, 4);
	EXPECT_EQ(r.tv_nsec, 100000000);
}

TEST(TimeConv, TruncToGranularity)
{
	const struct kovra::timespec t = { 7, 123456789 };
	const struct { unsigned gran; long nsec; bool warns; } cases[] = {
		{ 1, 123456789, false }, { 1000, 123456000, false },
		{ 1000000000, 0, false }, { 0, 123456789, true }, { 1000000001u, 123456789, true },
	};
	for (auto &c : cases) {
		int warns = kovra::host_warn_count;
		struct kovra::timespec r = kovra::timespec_trunc(t, c.gran);

		EXPECT_EQ(r.tv_sec, 7);
		EXPECT_EQ(r.tv_nsec, c.nsec) << c.gran;
		EXPECT_EQ(kovra::host_warn_count - warns, c.warns ? 1 : 0) << c.gran;
	}
}

TEST(TimeConv, MktimeKnownDates)
{
	EXPECT_EQ(kovra::mktime64(1970, 1, 1, 0, 0, 0), 0);
	EXPECT_EQ(kovra::mktime64(2000, 3, 1, 0, 0, 0), 951868800);
	EXPECT_EQ(kovra::mktime64(2000, 2, 29, 0, 0, 0), 951782400);
	/* Hour 24 is midnight of the next day. */
	EXPECT_EQ(kovra::mktime64(1999, 12, 31, 24, 0, 0), kovra::mktime64(2000, 1, 1, 0, 0, 0));
	EXPECT_EQ(kovra::mktime64(1969, 12, 31, 23, 59, 59), -1);
	EXPECT_EQ(kovra::mktime64(2106, 2, 7, 6, 28, 16), 4294967296LL);
}

TEST(TimeConv, TimeToTmKnownDates)
{
	const struct { s64 t; int off; long year; int mon, mday, hour, min, sec, wday, yday; } cases[] = {
		{ 951782400, 0, 100, 1, 29, 0, 0, 0, 2, 59 },
		{ -1, 0, 69, 11, 31, 23, 59, 59, 3, 364 },
		{ 0, 0, 70, 0, 1, 0, 0, 0, 4, 0 },
		{ 0, -1, 69, 11, 31, 23, 59, 59, 3, 364 },
		{ 86399, 1, 70, 0, 2, 0, 0, 0, 5, 1 },
		{ 4107542400LL, 0, 200, 2, 1, 0, 0, 0, 1, 59 },	/* 2100: no leap day */
		{ -2203891200LL, 0, 0, 2, 1, 0, 0, 0, 4, 59 },	/* 1900-03-01 */
	};
	for (auto &c : cases) {
		struct kovra::tm r;

		time64_to_tm(c.t, c.off, &r);
		EXPECT_EQ(r.tm_year, c.year) << c.t;
		EXPECT_EQ(r.tm_mon, c.mon) << c.t;
		EXPECT_EQ(r.tm_mday, c.mday) << c.t;
		EXPECT_EQ(r.tm_hour, c.hour) << c.t;
		EXPECT_EQ(r.tm_min, c.min) << c.t;
		EXPECT_EQ(r.tm_sec, c.sec) << c.t;
		EXPECT_EQ(r.tm_wday, c.wday) << c.t;
		EXPECT_EQ(r.tm_yday, c.yday) << c.t;
	}
}

/* Both directions against the host's calendar over many random times
 * between the years 1 and 9999. */
TEST(TimeConv, CalendarAgreesWithHost)
{
	std::mt19937_64 rng(17);
	std::uniform_int_distribution<s64> dist(-62135596800LL, 253402300799LL);

	for (int i = 0; i < 20000; i++) {
		s64 t = dist(rng);
		time_t ht = (time_t)t;
		struct ::tm h;
		struct kovra::tm k;

		ASSERT_NE(gmtime_r(&ht, &h), nullptr);
		time64_to_tm(t, 0, &k);
		ASSERT_EQ(k.tm_year, h.tm_year) << t;
		ASSERT_EQ(k.tm_mon, h.tm_mon) << t;
		ASSERT_EQ(k.tm_mday, h.tm_mday) << t;
		ASSERT_EQ(k.tm_yday, h.tm_yday) << t;
		ASSERT_EQ(k.tm_wday, h.tm_wday) << t;
		ASSERT_EQ(k.tm_hour * 3600 + k.tm_min * 60 + k.tm_sec,
			  h.tm_hour * 3600 + h.tm_min * 60 + h.tm_sec) << t;
		if (t >= 0) {
			ASSERT_EQ(kovra::mktime64((unsigned)(h.tm_year + 1900), (unsigned)h.tm_mon + 1,
						  (unsigned)h.tm_mday, (unsigned)h.tm_hour,
						  (unsigned)h.tm_min, (unsigned)h.tm_sec), t);
		}
	}
}

/* A 16-bit counter at 1 ns per 4 cycles, with 2 fraction bits. */
struct Counter16 {
	static u64 now;
	static cycle_t read(const struct kovra::cyclecounter *cc) { return now & 0xffff; }
};
u64 Counter16::now;

TEST(TimeConv, TimecounterCarriesFractionsAndHandlesOldStamps)
{
	const struct kovra::cyclecounter cc = { Counter16::read, 0xffff, 1, 2 };
	struct kovra::timecounter tc;

	Counter16::now = 0xfff0;
	kovra::timecounter_init(&tc, &cc, 1000);
	EXPECT_EQ(tc.mask, 3u);

	/* Three reads of 3 cycles each: 9 quarter-nanoseconds, 2 ns whole;
	 * carried fractions make it no less than one read of 9 cycles. */
	for (int i = 0; i < 3; i++) {
		Counter16::now += 3;
		kovra::timecounter_read(&tc);
	}
	EXPECT_EQ(tc.nsec, 1002u);
	EXPECT_EQ(tc.frac, 1u);

	/* Across the wrap of the 16-bit counter. */
	Counter16::now += 0x20;
	EXPECT_EQ(kovra::timecounter_read(&tc), 1002u + (0x20 + 1) / 4);

	/* A stamp taken 8 cycles before cycle_last lies 2 ns in the past,
	 * not nearly a whole counter period ahead. */
	u64 before = tc.nsec;
	EXPECT_LT(kovra::timecounter_cyc2time(&tc, (tc.cycle_last - 8) & 0xffff), before);
	EXPECT_GE(kovra::timecounter_cyc2time(&tc, (tc.cycle_last - 8) & 0xffff), before - 3);
	EXPECT_EQ(kovra::timecounter_cyc2time(&tc, (tc.cycle_last + 40) & 0xffff),
		  before + (40 + tc.frac) / 4);
	EXPECT_EQ(tc.nsec, before);
}

/* The time-of-day calls over the jiffies clocksource: booted at wall time
 * 1000000, 20 s ago. */
class TimeCalls : public ::testing::Test {
protected:
	void SetUp() override
	{
		kovra::host_persistent_clock = { 1000000, 0 };
		kovra::host_capable = true;
		kovra::host_fault_user_ptr = nullptr;
		kovra::timekeeping_init();
		kovra::jiffies_64 += 20 * HZ;
	}
};

TEST_F(TimeCalls, SetAndGetTimeOfDay)
{
	struct kovra::timeval tv = { 2000000, 999999 }, out;
	ASSERT_EQ(kovra::sys_settimeofday(&tv, nullptr), 0);
	ASSERT_EQ(kovra::sys_gettimeofday(&out, nullptr), 0);
	EXPECT_EQ(out.tv_sec, 2000000);
	EXPECT_EQ(out.tv_usec, 999999);
	time64_t t = 0;
	EXPECT_EQ(kovra::sys_time(&t), 2000000);
	EXPECT_EQ(t, 2000000);
	EXPECT_EQ(kovra::sys_gettimeofday(nullptr, nullptr), 0);
}

TEST_F(TimeCalls, SettimeofdayRefusals)
{
	const struct { long sec, usec; long ret; } cases[] = {
		{ 5, 1000000, -EINVAL }, { 5, -1, -EINVAL }, { -1, 0, -EINVAL },
		{ 10, 0, -EINVAL },	/* before boot: monotonic time would go negative */
		{ 19, 999999, -EINVAL }, { 20, 0, 0 }, { 1000001, 0, 0 },
	};
	for (auto &c : cases) {
		struct kovra::timeval tv = { c.sec, c.usec };
		EXPECT_EQ(kovra::sys_settimeofday(&tv, nullptr), c.ret) << c.sec << "." << c.usec;
	}

	kovra::host_capable = false;
	struct kovra::timeval tv = { 3000000, 0 };
	EXPECT_EQ(kovra::sys_settimeofday(&tv, nullptr), -EPERM);
	time64_t secs = 3000000;
	EXPECT_EQ(kovra::sys_stime(&secs), -EPERM);
	EXPECT_EQ(kovra::get_seconds(), 1000001ul);

	kovra::host_capable = true;
	kovra::host_fault_user_ptr = &tv;
	EXPECT_EQ(kovra::sys_settimeofday(&tv, nullptr), -EFAULT);
	kovra::host_fault_user_ptr = &secs;
	EXPECT_EQ(kovra::sys_stime(&secs), -EFAULT);
	EXPECT_EQ(kovra::sys_time(&secs), -EFAULT);
}

/* The first zone-only call steps the clock to undo a hardware clock kept
 * in local time; later ones only set the zone. */
TEST_F(TimeCalls, FirstZoneOnlyCallWarpsClockOnce)
{
	struct kovra::timezone tz = { 901, 0 };
	EXPECT_EQ(kovra::sys_settimeofday(nullptr, &tz), -EINVAL);

	tz = { -60, 0 };
	EXPECT_EQ(kovra::sys_settimeofday(nullptr, &tz), 0);
	EXPECT_EQ(kovra::get_seconds(), 1000020ul - 3600);
	EXPECT_EQ(kovra::persistent_clock_is_local, 1);

	tz = { -900, 1 };
	int before = kovra::host_vsyscall_tz_calls;
	EXPECT_EQ(kovra::sys_settimeofday(nullptr, &tz), 0);
	EXPECT_EQ(kovra::get_seconds(), 1000020ul - 3600);
	EXPECT_EQ(kovra::host_vsyscall_tz_calls, before + 1);

	struct kovra::timezone out;
	EXPECT_EQ(kovra::sys_gettimeofday(nullptr, &out), 0);
	EXPECT_EQ(out.tz_minuteswest, -900);
	EXPECT_EQ(out.tz_dsttime, 1);
}

TEST_F(TimeCalls, StimeIgnoresTheResultOfSetting)
{
	time64_t secs = 5;	/* before boot: refused inside, 0 outside */
	EXPECT_EQ(kovra::sys_stime(&secs), 0);
	EXPECT_EQ(kovra::get_seconds(), 1000020ul);
	secs = 1500000;
	EXPECT_EQ(kovra::sys_stime(&secs), 0);
	EXPECT_EQ(kovra::get_seconds(), 1500000ul);
}

} // namespace
