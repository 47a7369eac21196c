/* Self-tests of clocksources and timekeeping on the booted image: the
 * clocks advance from the selected clocksource, a better clocksource is
 * switched to and away from again, the administrator's override wins, and
 * the watchdog demotes a counter that drifts against its reference.  The
 * test counters run on the raw time-stamp counter, so that the system time
 * keeps going while they are in use. */
#include <kovra/kernel.h>
#include <kovra/clocksource.h>
#include <kovra/timekeeping.h>
#include <kovra/ktime.h>
#include <kovra/jiffies.h>
#include <kovra/sched_clock.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/timex.h>
#include <kovra/tick.h>
#include <kovra/capability.h>
#include <asm/special_insns.h>
#include <asm/processor.h>
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* A nanosecond counter: the raw scheduler clock plus an offset the test
 * moves to make it drift. */
struct kst_counter {
	struct clocksource cs;
	u64 drift;
};

/* The raw time-stamp counter: it runs between ticks whatever the
 * scheduler clock does ("notsc" makes that one advance by whole ticks,
 * and a clocksource standing still between ticks would stop the one-shot
 * tick that is to move it). */
static cycle_t kst_counter_read(struct clocksource *cs)
{
	return rdtsc() + container_of(cs, struct kst_counter, cs)->drift;
}

static void kst_counter_init(struct kst_counter *c, const char *name, int rating,
			     unsigned long flags)
{
	memset(c, 0, sizeof(*c));
	c->cs.read = kst_counter_read;
	c->cs.mask = CLOCKSOURCE_MASK(64);
	c->cs.name = name;
	c->cs.rating = rating;
	c->cs.flags = flags;
}

static const char *kst_current(char *buf)
{
	sysfs_show_current_clocksources(nullptr, nullptr, buf);
	return buf;
}

/* Spins ns units of the test counters' base. */
static void kst_spin_ns(u64 ns)
{
	u64 start = rdtsc();

	while (rdtsc() - start < ns)
		cpu_relax();
}

/* None of the test counters is current (the one current before the test
 * is back, or a better one registered meanwhile, as the TSC does a second
 * after start-up). */
static bool kst_no_test_counter(void)
{
	char buf[64];

	return strncmp(kst_current(buf), "kst_", 4) != 0;
}

/* The current clocksource's name is want, unless the administrator's
 * choice ("clocksource=") keeps the one that was current before. */
static bool kst_current_is(const char *want, const char *before)
{
	char buf[64];

	kst_current(buf);
	return !strcmp(buf, want) || !strcmp(buf, before);
}

KSELFTEST(time_clocks_advance_and_agree)
{
	ktime_t mono = ktime_get(), raw = ktime_get_raw();
	u64 fast = ktime_get_mono_fast_ns();
	struct timespec coarse = current_kernel_time64(), now;
	ktime_t mono_at_coarse = ktime_get();
	s64 d_mono = 0, d_raw = 0, d_fast = 0;

	/* Until every clock moved from its own first reading: the host may
	 * hold the guest between two of them for longer than the whole wait,
	 * and a wait on one clock alone would then end before the others
	 * moved at all.  Twice as long on the monotonic clock: NTP may steer
	 * it apart from the raw one, and the fast reader's copy may be a tick
	 * old.  The coarse clock gets 20 ms of monotonic time after its
	 * reading, so that an accumulation has at least 16 ms to add. */
	for (long i = 0; i < 1000000000L; i++) {
		d_mono = ktime_get() - mono;
		d_raw = ktime_get_raw() - raw;
		d_fast = (s64)(ktime_get_mono_fast_ns() - fast);
		if (d_mono >= 20000000 && d_raw >= 10000000 && d_fast >= 10000000 &&
		    ktime_get() - mono_at_coarse >= 20000000)
			break;
		cpu_relax();
	}
	kselftest_checkf(__kst_ctx, d_mono >= 20000000 && d_raw >= 10000000 && d_fast >= 10000000,
			 __FILE__, __LINE__, "monotonic %lld ns, raw %lld ns, fast %lld ns",
			 (long long)d_mono, (long long)d_raw, (long long)d_fast);
	/* One accumulation moves the coarse clock (the tick may have done
	 * so already). */
	struct timespec before = current_kernel_time64();
	ktime_t offs_before = ktime_mono_to_any(0, TK_OFFS_REAL);
	update_wall_time();
	now = current_kernel_time64();
	ktime_t offs_after = ktime_mono_to_any(0, TK_OFFS_REAL);
	/* On failure: how far monotonic time moved up to the accumulation,
	 * the coarse clock just before it, the wall clock's offset around it
	 * (a step moves it), whether timekeeping was suspended and which
	 * counter it read tell a counter that stood still from an
	 * accumulation that was skipped or a clock that was set meanwhile. */
	s64 d_acc = ktime_get() - mono;
	char cs[64];
	kst_current(cs);
	kselftest_checkf(__kst_ctx, timespec_to_ns(&now) - timespec_to_ns(&coarse) >= 8000000,
			 __FILE__, __LINE__,
			 "coarse clock %lld.%09ld, %lld.%09ld before the accumulation, %lld.%09ld "
			 "after (monotonic %lld ns, wall offset %lld then %lld, suspended %d, "
			 "clocksource %s)",
			 (long long)coarse.tv_sec, coarse.tv_nsec, (long long)before.tv_sec,
			 before.tv_nsec, (long long)now.tv_sec, now.tv_nsec, (long long)d_acc,
			 (long long)offs_before, (long long)offs_after, timekeeping_suspended, cs);

	/* The wall clock is monotonic time plus the offset: between the
	 * monotonic readings around it, however long the host held the
	 * guest in between. */
	mono = ktime_get();
	ktime_t real = ktime_get_real();
	ktime_t mono_after = ktime_get();
	ktime_t offs = ktime_mono_to_any(0, TK_OFFS_REAL);
	kselftest_checkf(__kst_ctx, real - offs >= mono && real - offs <= mono_after, __FILE__,
			 __LINE__, "wall %lld less offset %lld, monotonic %lld and %lld", (long long)real,
			 (long long)offs, (long long)mono, (long long)mono_after);

	ktime_t last = ktime_get();
	for (int i = 0; i < 10000; i++) {
		ktime_t t = ktime_get();
		if (t < last)
			kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__,
					 "monotonic %lld after %lld", (long long)t, (long long)last);
		last = t;
	}
	KT_EXPECT((void *)&jiffies == (void *)&jiffies_64);
}

KST_IN_TASK(time_switches_to_better_clocksource_and_back)
{
	static struct kst_counter fast;
	char before[64], buf[64];

	kst_current(before);
	kst_counter_init(&fast, "kst_fast", 1000, CLOCK_SOURCE_IS_CONTINUOUS);

	kt_capture(true);
	ktime_t t0 = ktime_get();
	KT_EXPECT_EQ(clocksource_register_hz(&fast.cs, NSEC_PER_SEC), 0);
	KT_EXPECT(strstr(kt_log_text, "clocksource: Switched to clocksource kst_fast") != nullptr);
	KT_EXPECT_STREQ(kst_current(buf), "kst_fast\n");
	kst_spin_ns(1000000);
	KT_EXPECT(ktime_get() - t0 >= 1000000);

	kt_log_clear();
	t0 = ktime_get();
	KT_EXPECT_EQ(clocksource_unregister(&fast.cs), 0);
	KT_EXPECT(strstr(kt_log_text, "Switched to clocksource") != nullptr);
	kt_capture(false);
	KT_EXPECT(kst_no_test_counter());
	KT_EXPECT(ktime_get() >= t0);
}

KST_IN_TASK(time_override_selects_lower_rated_clocksource)
{
	static struct kst_counter slow;
	char before[64], buf[64];

	kst_current(before);
	kst_counter_init(&slow, "kst_slow", 3, CLOCK_SOURCE_IS_CONTINUOUS);
	KT_EXPECT_EQ(clocksource_register_hz(&slow.cs, NSEC_PER_SEC), 0);
	KT_EXPECT(kst_no_test_counter());

	KT_EXPECT_EQ(sysfs_override_clocksource(nullptr, nullptr, "kst_slow\n", 9), 9);
	KT_EXPECT_STREQ(kst_current(buf), "kst_slow\n");
	KT_EXPECT_EQ(sysfs_override_clocksource(nullptr, nullptr, "\n", 1), 1);
	KT_EXPECT(kst_no_test_counter());

	KT_EXPECT_EQ(sysfs_unbind_clocksource(nullptr, nullptr, "kst_slow", 8), 8);
	KT_EXPECT_EQ(sysfs_unbind_clocksource(nullptr, nullptr, "kst_slow", 8), -ENODEV);
}

KST_IN_TASK(time_watchdog_demotes_drifting_clocksource)
{
	static struct kst_counter wd, drifting;
	char before[64];

	kst_current(before);
	kst_counter_init(&wd, "kst_wd", 1001, CLOCK_SOURCE_IS_CONTINUOUS);
	kst_counter_init(&drifting, "kst_drift", 1002,
			 CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY);
	KT_EXPECT_EQ(clocksource_register_hz(&wd.cs, NSEC_PER_SEC), 0);
	KT_EXPECT_EQ(clocksource_register_hz(&drifting.cs, NSEC_PER_SEC), 0);
	/* A one-shot tick takes no counter the watchdog has not verified. */
	KT_EXPECT(kst_current_is(tick_oneshot_mode_active() ? "kst_wd\n" : "kst_drift\n", before));

	/* The timer's step, run here rather than waiting half a second for
	 * the timer: the first pass takes reference readings, the second
	 * finds agreement, and the thread's step then selects the verified
	 * counter. */
	clocksource_watchdog(0);
	KT_EXPECT(drifting.cs.flags & CLOCK_SOURCE_WATCHDOG);
	/* Each resume from sleep (the suspend self-tests simulate some)
	 * makes the watchdog take fresh reference readings once more. */
	for (int i = 0; i < 16 && !(drifting.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES); i++) {
		kst_spin_ns(1000000);
		clocksource_watchdog(0);
	}
	KT_EXPECT(!(drifting.cs.flags & CLOCK_SOURCE_UNSTABLE));
	KT_EXPECT(drifting.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	clocksource_watchdog_kthread(nullptr);
	KT_EXPECT(kst_current_is("kst_drift\n", before));

	/* 100 ms of drift in one pass. */
	kt_capture(true);
	drifting.drift += 100000000;
	clocksource_watchdog(0);
	KT_EXPECT(drifting.cs.flags & CLOCK_SOURCE_UNSTABLE);
	KT_EXPECT(strstr(kt_log_text, "Marking clocksource 'kst_drift' as unstable") != nullptr);

	/* The thread's step: rating 0 and a new selection. */
	kt_log_clear();
	clocksource_watchdog_kthread(nullptr);
	kt_capture(false);
	KT_EXPECT_EQ(drifting.cs.rating, 0);
	KT_EXPECT(kst_current_is("kst_wd\n", before));

	KT_EXPECT_EQ(clocksource_unregister(&drifting.cs), 0);
	KT_EXPECT_EQ(clocksource_unregister(&wd.cs), 0);
	KT_EXPECT(kst_no_test_counter());
}

/* Setting and stepping the wall clock leaves monotonic time alone; NTP
 * answers a plain read and refuses changes to a caller without the
 * right to set the time. */
KSELFTEST(time_set_step_and_adjtimex)
{
	/* Back by a second less than forward: the wall clock here starts at
	 * the epoch at boot, and a step to before boot is refused. */
	struct timespec now, later, back = { -999, 0 };

	getnstimeofday64(&now);
	ktime_t raw = ktime_get_raw();
	ktime_t mono = ktime_get();
	/* The time that really passed since, by the raw clock (which no step
	 * touches, and which goes on while the host holds the guest); read
	 * around the other readings, so that it spans them. */
	auto passed = [raw] { return ktime_get_raw() - raw; };
	/* The wall clock at `ahead` seconds from where it was, give or take
	 * the time that passed and a second of rounding. */
	auto wall_at = [&](time64_t ahead) {
		time64_t d = ktime_get_real_seconds() - now.tv_sec - ahead;

		return d >= 0 && d <= passed() / NSEC_PER_SEC + 1;
	};
	later = now;
	later.tv_sec += 1000;
	KT_EXPECT_EQ(do_settimeofday64(&later), 0);
	KT_EXPECT(ktime_get_real_seconds() >= now.tv_sec + 1000);
	/* Monotonic time moves as the raw clock does (steering aside). */
	s64 moved = ktime_get() - mono, took = passed();
	KT_EXPECT(moved <= took + took / 100 + NSEC_PER_USEC);
	KT_EXPECT_EQ(timekeeping_inject_offset(&back), 0);
	KT_EXPECT(wall_at(1));

	/* Before boot: refused, nothing changes. */
	struct timespec early = { 0, 0 };
	if (ktime_get_seconds() > 0) {
		KT_EXPECT_EQ(do_settimeofday64(&early), -EINVAL);
		KT_EXPECT(wall_at(1));
	}

	struct timex t;
	memset(&t, 0, sizeof(t));
	int state = do_adjtimex(&t);
	KT_EXPECT(state >= TIME_OK && state <= TIME_ERROR);
	KT_EXPECT_EQ(t.tick, 10000);
	KT_EXPECT_EQ(t.tolerance, 32768000);
	KT_EXPECT(t.time.tv_sec - now.tv_sec - 1 >= 0 &&
		  t.time.tv_sec - now.tv_sec - 1 <= passed() / NSEC_PER_SEC + 1);

	memset(&t, 0, sizeof(t));
	t.modes = ADJ_TICK;
	t.tick = 8999;
	KT_EXPECT_EQ(do_adjtimex(&t), capable(CAP_SYS_TIME) ? -EINVAL : -EPERM);
}

/* The conversions as compiled for the image. */
KSELFTEST(time_conversions)
{
	struct tm tm;
	struct timespec ts = { 1, 1 };

	KT_EXPECT_EQ(msecs_to_jiffies(5), 2);
	KT_EXPECT_EQ(__msecs_to_jiffies(0x80000000u), MAX_JIFFY_OFFSET);
	KT_EXPECT_EQ(timespec64_to_jiffies(&ts), 251);
	KT_EXPECT_EQ(jiffies_to_clock_t(5), 2);
	KT_EXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0), 951868800);
	time64_to_tm(-1, 0, &tm);
	KT_EXPECT_EQ(tm.tm_year, 69);
	KT_EXPECT_EQ(tm.tm_mday, 31);
	KT_EXPECT_EQ(tm.tm_wday, 3);
	ts = ns_to_timespec(-1);
	KT_EXPECT_EQ(ts.tv_sec, -1);
	KT_EXPECT_EQ(ts.tv_nsec, 999999999);
}

KOVRA_END_DECLS
