/* Clocksources: the conversion set-up for real counter widths and rates,
 * the refined jiffies, list order by rating, the watchdog's verdicts over
 * counters moved by hand, unbinding and the sysfs name rules. */
#include <gtest/gtest.h>
#include "time_env.h"
#include <kovra/clocksource.h>
#include <kovra/tick.h>
#include <kovra/errno.h>
#include <stdio.h>
#include <string.h>

namespace {

TEST(Clocksource, ConversionKeepsRangeAndPrecision)
{
	const struct { const char *name; u64 mask; u32 freq; u64 maxsec; } cases[] = {
		{ "pit", 0xffffffff, 1193182, 3599 },
		{ "hpet", 0xffffffff, 14318180, 299 },
		{ "acpi_pm", 0xffffff, 3579545, 4 },
		{ "tsc-3ghz", ~0ULL, 3000000000u, 600 },	/* wide counters: 600 s only */
		{ "tsc-1ghz", ~0ULL, 1000000000u, 600 },
		{ "slow", 0xffff, 32768, 2 },
	};
	for (auto &c : cases) {
		struct kovra::clocksource cs = {};

		cs.name = c.name;
		cs.mask = c.mask;
		kovra::__clocksource_update_freq_scale(&cs, 1, c.freq);

		/* maxsec seconds of cycles convert without overflow, and one
		 * more bit of shift would have broken the range, the 32-bit
		 * multiplier with its 11 % adjustment, or the largest shift. */
		unsigned __int128 span = (unsigned __int128)c.maxsec * c.freq * cs.mult;
		u64 next_mult = (u64)cs.mult * 2;
		EXPECT_LT(span, (unsigned __int128)1 << 64) << c.name;
		EXPECT_TRUE(cs.shift == 32 || next_mult + next_mult * 11 / 100 > 0xffffffffULL ||
			    span * 4 >= (unsigned __int128)1 << 64) << c.name << " shift " << cs.shift;
		/* One second of cycles reads as one second, within 1 ppm. */
		double ns = (double)(((unsigned __int128)c.freq * cs.mult) >> cs.shift);
		EXPECT_NEAR(ns, 1e9, 1e3) << c.name;
		EXPECT_EQ(cs.maxadj, (u32)((u64)cs.mult * 11 / 100)) << c.name;
		EXPECT_LE((u64)cs.mult + cs.maxadj, 0xffffffffULL) << c.name;
		/* The idle limit is half of what converts safely. */
		u64 max_cycles = ~0ULL / ((u64)cs.mult + cs.maxadj);
		if (max_cycles > c.mask)
			max_cycles = c.mask;
		EXPECT_EQ(cs.max_cycles, max_cycles) << c.name;
		EXPECT_EQ(cs.max_idle_ns, ((max_cycles * (u64)(cs.mult - cs.maxadj)) >> cs.shift) / 2)
			<< c.name;
	}
}

/* Counters in nanoseconds: a trusted one and one the watchdog checks. */
kovra::host_counter_cs wd, watched;

void make(kovra::host_counter_cs *c, const char *name, int rating, unsigned long flags)
{
	c->cs = {};
	c->cs.read = kovra::host_counter_read;
	c->cs.mask = CLOCKSOURCE_MASK(64);
	c->cs.name = name;
	c->cs.rating = rating;
	c->cs.flags = flags;
	c->value = 1000;
}

std::string available(void)
{
	char buf[4096];
	ssize_t n = kovra::sysfs_show_available_clocksources(nullptr, nullptr, buf);
	return std::string(buf, (size_t)n);
}

void pass(u64 wd_ns, u64 cs_ns)
{
	wd.value += wd_ns;
	watched.value += cs_ns;
	kovra::clocksource_watchdog(0);
}

TEST(Clocksource, WatchdogDemotesDriftingClocksource)
{
	make(&wd, "wd", 500, CLOCK_SOURCE_IS_CONTINUOUS);
	make(&watched, "watched", 400, CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY);
	int timers = kovra::host_timers_added;

	ASSERT_EQ(kovra::clocksource_register_hz(&wd.cs, 1000000000), 0);
	/* A trusted continuous counter is usable for one-shot mode at once;
	 * nothing to watch yet, so no timer. */
	EXPECT_TRUE(wd.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	EXPECT_EQ(kovra::host_timers_added, timers);

	ASSERT_EQ(kovra::clocksource_register_hz(&watched.cs, 1000000000), 0);
	EXPECT_FALSE(watched.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	ASSERT_EQ(kovra::host_timers_added, timers + 1);
	EXPECT_EQ(kovra::host_last_timer->expires, kovra::jiffies + HZ / 2);
	EXPECT_EQ(available().rfind("wd watched ", 0), 0u) << available();

	/* The first pass only takes reference readings. */
	pass(0, 123456789);
	EXPECT_TRUE(watched.cs.flags & CLOCK_SOURCE_WATCHDOG);
	EXPECT_FALSE(watched.cs.flags & CLOCK_SOURCE_UNSTABLE);
	/* The pass re-arms itself half a second on, on the next CPU. */
	EXPECT_EQ(kovra::host_timer_cpu, 1);

	/* A pass run while the timer is still armed does not arm it twice. */
	struct hlist_node *armed = nullptr;
	int added = kovra::host_timers_added;
	kovra::host_last_timer->entry.pprev = &armed;
	pass(500000000, 500000000);
	EXPECT_EQ(kovra::host_timers_added, added);
	kovra::host_last_timer->entry.pprev = nullptr;

	/* Agreement within 62.5 ms: both continuous, so it becomes usable
	 * for one-shot mode. */
	pass(500000000, 562500000);
	EXPECT_FALSE(watched.cs.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_TRUE(watched.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);

	/* After a guest pause the next pass only re-reads. */
	kovra::clocksource_touch_watchdog();
	pass(500000000, 900000000);
	EXPECT_FALSE(watched.cs.flags & CLOCK_SOURCE_UNSTABLE);
	pass(500000000, 500000000);
	EXPECT_FALSE(watched.cs.flags & CLOCK_SOURCE_UNSTABLE);

	/* 62.5 ms and 1 ns: demoted. */
	kovra::host_log.clear();
	pass(500000000, 562500001);
	EXPECT_TRUE(watched.cs.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_FALSE(watched.cs.flags & (CLOCK_SOURCE_VALID_FOR_HRES | CLOCK_SOURCE_WATCHDOG));
	EXPECT_NE(kovra::host_log.find("Marking clocksource 'watched' as unstable because the skew "
				       "is too large"), std::string::npos) << kovra::host_log;
	EXPECT_NE(kovra::host_log.find("'wd' wd_now: "), std::string::npos);
	EXPECT_NE(kovra::host_log.find("'watched' cs_now: "), std::string::npos);

	/* The thread's step gives it rating 0, at the end of the list, and
	 * stops the timer: nothing is left to watch. */
	int deleted = kovra::host_timers_deleted;
	kovra::clocksource_watchdog_kthread(nullptr);
	EXPECT_EQ(watched.cs.rating, 0);
	EXPECT_EQ(kovra::host_timers_deleted, deleted + 1);
	EXPECT_EQ(available(), "wd watched \n");

	/* In one-shot mode only what could be switched to is listed. */
	kovra::host_oneshot_mode = 1;
	EXPECT_EQ(available().find("watched"), std::string::npos);
	kovra::host_oneshot_mode = 0;

	/* The watchdog cannot go while it is the only possible one. */
	EXPECT_EQ(kovra::clocksource_unregister(&wd.cs), -EBUSY);
	EXPECT_EQ(kovra::clocksource_unregister(&watched.cs), 0);
	EXPECT_EQ(available().find("watched"), std::string::npos);
	EXPECT_EQ(kovra::clocksource_unregister(&watched.cs), 0);	/* not listed: nothing */
}

TEST(Clocksource, RefinedJiffiesUseThePitRate)
{
	EXPECT_EQ(kovra::clocksource_jiffies.mult, 4000000u << 8);
	EXPECT_EQ(kovra::clocksource_jiffies.shift, 8u);
	EXPECT_EQ(kovra::register_refined_jiffies(1193182), 0);
	EXPECT_NE(kovra::host_log.find("clocksource: refined-jiffies: mask: 0xffffffff"),
		  std::string::npos);
}

TEST(Clocksource, EqualRatingsKeepRegistrationOrder)
{
	static kovra::host_counter_cs a, b, c;

	make(&a, "same-a", 700, 0);
	make(&b, "same-b", 700, 0);
	make(&c, "higher", 701, 0);
	ASSERT_EQ(kovra::clocksource_register_hz(&a.cs, 1000000), 0);
	ASSERT_EQ(kovra::clocksource_register_hz(&b.cs, 1000000), 0);
	ASSERT_EQ(kovra::clocksource_register_hz(&c.cs, 1000000), 0);
	EXPECT_EQ(available().rfind("higher same-a same-b ", 0), 0u) << available();

	kovra::clocksource_change_rating(&a.cs, 1);
	EXPECT_EQ(available().rfind("higher same-b ", 0), 0u) << available();
	/* A watchdog other than the one going is found. */
	EXPECT_EQ(kovra::clocksource_unregister(&c.cs), 0);
	EXPECT_EQ(kovra::clocksource_unregister(&b.cs), 0);
	EXPECT_EQ(kovra::clocksource_unregister(&a.cs), 0);
}

TEST(Clocksource, SysfsNames)
{
	char name32[33];
	memset(name32, 'x', 32);
	name32[32] = 0;

	const struct { const char *buf; size_t len; ssize_t ret; } cases[] = {
		{ "", 0, -EINVAL }, { name32, 32, -EINVAL }, { name32, 31, -ENODEV },
		{ "nosuch\n", 7, -ENODEV }, { "\n", 1, -ENODEV },
	};
	for (auto &c : cases)
		EXPECT_EQ(kovra::sysfs_unbind_clocksource(nullptr, nullptr, c.buf, c.len), c.ret)
			<< c.len;

	EXPECT_EQ(kovra::sysfs_override_clocksource(nullptr, nullptr, name32, 32), -EINVAL);
	EXPECT_EQ(kovra::sysfs_override_clocksource(nullptr, nullptr, "hpet\n", 5), 5);

	static kovra::host_counter_cs gone;
	make(&gone, "gone", 10, 0);
	ASSERT_EQ(kovra::clocksource_register_hz(&gone.cs, 1000000), 0);
	EXPECT_EQ(kovra::sysfs_unbind_clocksource(nullptr, nullptr, "gone\n", 5), 5);
	EXPECT_EQ(available().find("gone"), std::string::npos);
}

/* The listing is cut at one page and still ends its line. */
TEST(Clocksource, AvailableListCutAtOnePage)
{
	static kovra::host_counter_cs many[140];
	static char names[140][32];

	for (int i = 0; i < 140; i++) {
		snprintf(names[i], sizeof(names[i]), "many-%025d", i);
		make(&many[i], names[i], 20, 0);
		ASSERT_EQ(kovra::clocksource_register_hz(&many[i].cs, 1000000), 0);
	}
	char buf[4096 + 64];
	memset(buf, 0x55, sizeof(buf));
	ssize_t n = kovra::sysfs_show_available_clocksources(nullptr, nullptr, buf);
	EXPECT_LE(n, 4096);
	EXPECT_GT(n, 4000);
	EXPECT_EQ(buf[n - 1], '\n');
	EXPECT_EQ((unsigned char)buf[4096], 0x55);
	for (int i = 0; i < 140; i++)
		EXPECT_EQ(kovra::clocksource_unregister(&many[i].cs), 0);
}

/* A driver may give up on its counter before registering it. */
TEST(Clocksource, UnregisteredClocksourceMarkedUnstable)
{
	static kovra::host_counter_cs early;

	make(&early, "early", 50, CLOCK_SOURCE_IS_CONTINUOUS);
	kovra::clocksource_mark_unstable(&early.cs);
	EXPECT_TRUE(early.cs.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_FALSE(early.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	/* It is taken off the watch list again by the thread's step. */
	kovra::clocksource_watchdog_kthread(nullptr);
	EXPECT_EQ(early.cs.rating, 0);
	EXPECT_EQ(kovra::clocksource_unregister(&early.cs), 0);
}

} // namespace
