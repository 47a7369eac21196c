/* The timekeeper over a 10 MHz counter the test moves by hand: per-tick
 * accumulation, catching up after long tickless stretches, leap seconds
 * met during accumulation, NTP steering, setting and stepping the clock,
 * clocksource switches and the reader-side guards. */
#include <gtest/gtest.h>
#include <random>
#include "time_env.h"
#include <kovra/timekeeping.h>
#include <kovra/timekeeper_internal.h>
#include <kovra/ktime.h>
#include <kovra/timex.h>
#include <kovra/tick.h>
#include <kovra/notifier.h>
#include <kovra/start.h>
#include <kovra/errno.h>

#include "time_keeping_fixture.h"

namespace {

TEST_F(Tk, LessThanOneIntervalChangesNothing)
{
	ASSERT_EQ(interval, 40000u);
	struct kovra::timespec before = kovra::current_kernel_time64();

	advance(interval - 1);
	kovra::update_wall_time();
	struct kovra::timespec after = kovra::current_kernel_time64();
	EXPECT_EQ(after.tv_sec, before.tv_sec);
	EXPECT_EQ(after.tv_nsec, before.tv_nsec);
	/* The precise readers still see the counter. */
	EXPECT_EQ(kovra::ktime_get_real() - (BOOT_WALL * NSEC_PER_SEC), (s64)(interval - 1) * 100);

	advance(1);
	kovra::update_wall_time();
	after = kovra::current_kernel_time64();
	EXPECT_EQ(after.tv_sec - before.tv_sec, 0);
	EXPECT_EQ(after.tv_nsec - before.tv_nsec, 4000000);
}

/* A ten-second stretch without ticks is caught up in one call, and every
 * crossed second passes through NTP: a leap second due in the middle is
 * applied exactly once. */
TEST_F(Tk, TenSecondCatchUpMeetsLeapSecondOnce)
{
	const struct { int status; s64 wall_shift; s32 tai_shift; } cases[] = {
		{ 0, 0, 0 }, { STA_INS, -1, 1 }, { STA_DEL, 1, -1 },
	};
	for (auto &c : cases) {
		SetUp();
		/* 23:59:55 UTC. */
		struct kovra::timespec start = { 20001LL * 86400 - 5, 0 };
		ASSERT_EQ(kovra::do_settimeofday64(&start), 0);
		struct kovra::timex t = {};
		t.modes = ADJ_STATUS;
		t.status = c.status;
		ASSERT_GE(kovra::do_adjtimex(&t), 0);
		/* NTP notices the request at the next second. */
		run_ticks(NSEC_PER_SEC);

		s32 tai = kovra::timekeeping_get_tai_offset();
		ktime_t mono = kovra::ktime_get();
		int delayed = kovra::host_clock_was_set_delayed_calls;
		u64 secs = kovra::get_seconds();

		advance(10 * CYCLES_PER_SEC + 12345);
		kovra::update_wall_time();

		EXPECT_EQ((s64)kovra::get_seconds() - (s64)secs, 10 + c.wall_shift) << c.status;
		EXPECT_EQ(kovra::timekeeping_get_tai_offset() - tai, c.tai_shift) << c.status;
		EXPECT_EQ(kovra::host_clock_was_set_delayed_calls - delayed, c.status ? 1 : 0)
			<< c.status;
		/* Monotonic time is not touched by leap seconds; the coarse
		 * clock is within one interval of the counter. */
		EXPECT_NEAR((double)(kovra::ktime_get() - mono), 10.0012345e9, 1000) << c.status;
		struct kovra::timespec coarse = kovra::get_monotonic_coarse64();
		EXPECT_LE(kovra::ktime_get() - kovra::timespec64_to_ktime(coarse), 4000000)
			<< c.status;
		EXPECT_GE(kovra::ktime_get() - kovra::timespec64_to_ktime(coarse), 0) << c.status;
	}
	kovra::host_ntp_reset();
}

/* Readers never see time go backwards, while NTP steers the multiplier
 * both ways and the counter wraps; over the run the steered clock follows
 * the requested frequency and the raw clock the counter. */
TEST_F(Tk, SteeredClockNeverGoesBackwards)
{
	std::mt19937_64 rng(5);
	const long freqs[] = { 500L << 16, -(500L << 16), 37L << 16 };

	for (long freq : freqs) {
		struct kovra::timex t = {};
		t.modes = ADJ_FREQUENCY;
		t.freq = freq;
		ASSERT_GE(kovra::do_adjtimex(&t), 0);

		ktime_t mono0 = kovra::ktime_get(), raw0 = kovra::ktime_get_raw();
		ktime_t last_mono = mono0, last_real = kovra::ktime_get_real();
		ktime_t last_raw = raw0;
		u64 last_fast = kovra::ktime_get_mono_fast_ns(), counted = 0;

		while (counted < 200 * CYCLES_PER_SEC) {
			u64 step = rng() % 90000;

			advance(step);
			counted += step;
			/* Readings at one counter value before and after an
			 * update: the update must not move them back. */
			ASSERT_GE(kovra::ktime_get(), last_mono);
			last_mono = kovra::ktime_get();
			last_real = kovra::ktime_get_real();
			if (rng() % 3)
				kovra::update_wall_time();
			ktime_t mono = kovra::ktime_get(), real = kovra::ktime_get_real();
			ktime_t raw = kovra::ktime_get_raw();
			u64 fast = kovra::ktime_get_mono_fast_ns();
			ASSERT_GE(mono, last_mono);
			ASSERT_GE(real, last_real);
			ASSERT_GE(raw, last_raw);
			ASSERT_GE(fast, last_fast);
			last_mono = mono;
			last_real = real;
			last_raw = raw;
			last_fast = fast;
		}
		kovra::update_wall_time();
		double want = (double)counted * 100 * (1.0 + (double)freq / 65536 / 1e6);
		EXPECT_NEAR((double)(kovra::ktime_get() - mono0), want, 2e6) << freq;
		EXPECT_NEAR((double)(kovra::ktime_get_raw() - raw0), (double)counted * 100, 1000);
	}
}

TEST_F(Tk, CounterSlightlyBehindReadsAsNoTime)
{
	advance(interval * 3);
	kovra::update_wall_time();
	ktime_t before = kovra::ktime_get();

	fake.value -= 5;
	EXPECT_EQ(kovra::ktime_get(), before);
	EXPECT_LT(kovra::ktime_get() - before, 1000000);
	kovra::update_wall_time();
	EXPECT_LT(kovra::ktime_get() - before, 1000000);
	fake.value += 5;
}

TEST_F(Tk, SettingAndSteppingTheClock)
{
	advance(20 * CYCLES_PER_SEC);	/* 20 s since boot */
	kovra::update_wall_time();
	int cws = kovra::host_clock_was_set_calls;

	struct kovra::timespec before_boot = { 19, 0 }, bad = { 5, 1000000000 };
	EXPECT_EQ(kovra::do_settimeofday64(&before_boot), -EINVAL);
	EXPECT_EQ(kovra::do_settimeofday64(&bad), -EINVAL);
	EXPECT_EQ(kovra::get_seconds(), (unsigned long)BOOT_WALL + 20);
	EXPECT_EQ(kovra::host_clock_was_set_calls - cws, 1);	/* the checked refusal */

	/* Not a valid offset: refused before anything is touched. */
	struct kovra::timespec off = { 1, 1000000000 };
	EXPECT_EQ(kovra::timekeeping_inject_offset(&off), -EINVAL);
	EXPECT_EQ(kovra::host_clock_was_set_calls - cws, 1);

	/* A step back moves wall time, not monotonic time. */
	ktime_t mono = kovra::ktime_get();
	off = { -100, 500000000 };	/* -99.5 s */
	EXPECT_EQ(kovra::timekeeping_inject_offset(&off), 0);
	EXPECT_EQ(kovra::ktime_get(), mono);
	EXPECT_EQ(kovra::ktime_get_real(), (BOOT_WALL + 20) * NSEC_PER_SEC - 99500000000LL);
	struct kovra::timespec boot;
	kovra::getboottime64(&boot);
	EXPECT_EQ(boot.tv_sec, BOOT_WALL - 100);
	EXPECT_EQ(boot.tv_nsec, 500000000);

	/* Stepping to before boot is refused. */
	off = { -(BOOT_WALL), 0 };
	EXPECT_EQ(kovra::timekeeping_inject_offset(&off), -EINVAL);
	EXPECT_EQ(kovra::ktime_get_real(), (BOOT_WALL + 20) * NSEC_PER_SEC - 99500000000LL);

	struct kovra::timespec ts = { 5000000, 250 };
	EXPECT_EQ(kovra::do_settimeofday64(&ts), 0);
	struct kovra::timespec now;
	kovra::getnstimeofday64(&now);
	EXPECT_EQ(now.tv_sec, 5000000);
	EXPECT_EQ(now.tv_nsec, 250);
	kovra::ktime_get_ts64(&now);
	EXPECT_EQ(now.tv_sec, 20);
	EXPECT_EQ(now.tv_nsec, 0);
}

TEST_F(Tk, TaiOffsetAndLeapInstantForTimers)
{
	kovra::timekeeping_set_tai_offset(37);
	EXPECT_EQ(kovra::ktime_get_clocktai() - kovra::ktime_get_real(), 37 * NSEC_PER_SEC);

	struct kovra::timespec start = { 20001LL * 86400 - 2, 0 };
	ASSERT_EQ(kovra::do_settimeofday64(&start), 0);
	struct kovra::timex t = {};
	t.modes = ADJ_STATUS;
	t.status = STA_INS;
	ASSERT_GE(kovra::do_adjtimex(&t), 0);
	run_ticks(NSEC_PER_SEC);	/* 23:59:59: insertion pending */

	unsigned int seq = ~0u;
	ktime_t real = 0, boot = 0, tai = 0;
	kovra::ktime_get_update_offsets_now(&seq, &real, &boot, &tai);
	EXPECT_EQ(real, kovra::ktime_get_real() - kovra::ktime_get());
	ktime_t plain = real;

	/* From the leap instant on, before the tick applies it, timers on the
	 * wall clock see the second repeated. */
	advance(CYCLES_PER_SEC);
	kovra::ktime_get_update_offsets_now(&seq, &real, &boot, &tai);
	EXPECT_EQ(real, plain - NSEC_PER_SEC);
	kovra::update_wall_time();
	EXPECT_EQ(kovra::timekeeping_get_tai_offset(), 38);
	kovra::host_ntp_reset();
}

/* Readers warn while suspended; the tick does nothing then. */
TEST_F(Tk, SuspendedGuards)
{
	kovra::timekeeping_suspended = 1;
	int warns = kovra::host_warn_count;
	struct kovra::timespec ts;

	advance(interval * 5);
	kovra::update_wall_time();
	EXPECT_EQ(kovra::__getnstimeofday64(&ts), -EAGAIN);
	EXPECT_EQ(ts.tv_sec, BOOT_WALL);
	kovra::ktime_get();
	EXPECT_GT(kovra::host_warn_count, warns);
	kovra::timekeeping_suspended = 0;
	EXPECT_EQ(kovra::current_kernel_time64().tv_nsec, 0);
	kovra::update_wall_time();
	EXPECT_EQ(kovra::current_kernel_time64().tv_nsec, 20000000);
}

int enable_fails(struct kovra::clocksource *cs) { return -EIO; }

TEST_F(Tk, ClocksourceSwitch)
{
	int stops = kovra::host_stop_machine_calls;

	EXPECT_EQ(kovra::timekeeping_notify(&fake.cs), 0);
	EXPECT_EQ(kovra::host_stop_machine_calls, stops);

	/* A second counter at another rate: time carries on from the switch. */
	static kovra::host_counter_cs other;
	other.cs = {};
	other.cs.read = kovra::host_counter_read;
	other.cs.mask = CLOCKSOURCE_MASK(64);
	other.cs.name = "other";
	other.value = 77;
	kovra::__clocksource_update_freq_scale(&other.cs, 1, 1000000000);

	advance(CYCLES_PER_SEC / 2);
	ktime_t before = kovra::ktime_get();
	EXPECT_EQ(kovra::timekeeping_notify(&other.cs), 0);
	EXPECT_EQ(kovra::ktime_get(), before);
	other.value += 1000;
	EXPECT_EQ(kovra::ktime_get(), before + 1000);
	EXPECT_EQ(kovra::ktime_get_resolution_ns(), 1u);

	/* A clocksource that cannot be enabled is not installed. */
	static kovra::host_counter_cs broken;
	broken.cs = other.cs;
	broken.cs.name = "broken";
	broken.cs.enable = enable_fails;
	EXPECT_EQ(kovra::timekeeping_notify(&broken.cs), -1);
	other.value += 1000;
	EXPECT_EQ(kovra::ktime_get(), before + 2000);
}

int pv_calls, pv_last;
int pv_notify(struct notifier_block *nb, unsigned long action, void *data)
{
	pv_calls++;
	pv_last = (int)action;
	return 0;
}

TEST_F(Tk, ParavirtClockNotifier)
{
	static struct notifier_block nb;
	nb.notifier_call = pv_notify;

	EXPECT_EQ(kovra::pvclock_gtod_register_notifier(&nb), 0);
	EXPECT_EQ(pv_calls, 1);
	EXPECT_EQ(pv_last, 1);
	advance(interval);
	kovra::update_wall_time();
	EXPECT_EQ(pv_calls, 2);
	EXPECT_EQ(pv_last, 0);
	struct kovra::timespec ts = { 3000000, 0 };
	ASSERT_EQ(kovra::do_settimeofday64(&ts), 0);
	EXPECT_EQ(pv_calls, 3);
	EXPECT_EQ(pv_last, 1);
	EXPECT_EQ(kovra::pvclock_gtod_unregister_notifier(&nb), 0);
	advance(interval);
	kovra::update_wall_time();
	EXPECT_EQ(pv_calls, 3);
}

TEST_F(Tk, DoTimerAdvancesJiffiesAndLoad)
{
	u64 j = kovra::jiffies_64;
	unsigned long load = kovra::host_calc_global_load_ticks;

	kovra::xtime_update(3);
	EXPECT_EQ(kovra::jiffies_64, j + 3);
	EXPECT_EQ(kovra::jiffies, (unsigned long)(j + 3));
	EXPECT_EQ(kovra::host_calc_global_load_ticks, load + 3);
	EXPECT_EQ(j, (u64)INITIAL_JIFFIES);
}

} // namespace
