/* The timekeeper's host fixture: the timekeeper over a 10 MHz counter
 * the test moves by hand, set up afresh for each test. */
#ifndef KOVRA_TESTS_HOST_TIME_KEEPING_FIXTURE_H
#define KOVRA_TESTS_HOST_TIME_KEEPING_FIXTURE_H

#include <gtest/gtest.h>
#include "time_env.h"
#include <kovra/timekeeping.h>
#include <kovra/timekeeper_internal.h>
#include <kovra/ktime.h>
#include <kovra/timex.h>
#include <kovra/tick.h>
#include <kovra/start.h>
#include <kovra/clocksource.h>

namespace {

constexpr u64 FREQ = 10000000;		/* 100 ns per cycle */
constexpr u64 CYCLES_PER_SEC = FREQ;
constexpr s64 BOOT_WALL = 1000000;

kovra::host_counter_cs fake;

class Tk : public ::testing::Test {
protected:
	void SetUp() override
	{
		kovra::host_capable = true;
		kovra::host_log.clear();
		kovra::timekeeping_suspended = 0;
		kovra::host_persistent_clock = { BOOT_WALL, 0 };
		kovra::timekeeping_init();
		kovra::host_ntp_reset();

		fake.cs = {};
		fake.cs.read = kovra::host_counter_read;
		fake.cs.mask = CLOCKSOURCE_MASK(32);
		fake.cs.name = "fake";
		fake.cs.rating = 300;
		fake.cs.flags = CLOCK_SOURCE_IS_CONTINUOUS;
		fake.value = 0xfff00000u;	/* wraps after about 0.1 s */
		kovra::__clocksource_update_freq_scale(&fake.cs, 1, FREQ);
		ASSERT_EQ(kovra::timekeeping_notify(&fake.cs), 0);
		interval = ((4000000ULL << fake.cs.shift) + fake.cs.mult / 2) / fake.cs.mult;
	}

	void advance(u64 cycles)
	{
		fake.value = (fake.value + cycles) & 0xffffffffu;
	}

	/* Moves the counter by ns in steps of one tick, accumulating each. */
	void run_ticks(u64 ns)
	{
		for (u64 done = 0; done < ns; done += 4000000) {
			advance(40000);
			kovra::update_wall_time();
		}
	}

	u64 interval;
};

} // namespace

#endif
