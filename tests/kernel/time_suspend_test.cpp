/* Self-tests of timekeeping across a simulated system sleep and of
 * cross-timestamps.  A test clocksource (the time-stamp counter plus an
 * offset the test moves) is made current, so that the counter's behaviour
 * across suspend is the test's choice; the persistent clock is a fake the
 * test sets.  Suspend and resume run inside stop_machine, as the sleep
 * code runs them: one CPU, interrupts off, nobody else reading the
 * clocks. */
#include <kovra/kselftest.h>
#include <asm/apic.h>
#include <asm/acpi.h>
#include <kovra/clocksource.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/ktime.h>
#include <kovra/stop_machine.h>
#include <kovra/string.h>
#include <kovra/time64.h>
#include <kovra/timekeeping.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

struct kst_sleep_counter {
	struct clocksource cs;
	u64 jump;
};

kst_sleep_counter kst_counter;
struct timespec kst_persistent;

cycle_t kst_sleep_read(struct clocksource *cs)
{
	return rdtsc() + container_of(cs, struct kst_sleep_counter, cs)->jump;
}

void kst_fake_wallclock(struct timespec *ts)
{
	*ts = kst_persistent;
}

struct sleep_case {
	const char *name;
	bool counter_runs;	/* the clocksource keeps counting in suspend */
	s64 persistent_ns;	/* how far the persistent clock moves */
	s64 counter_ns;		/* how far the counter jumps */
	s64 want_min, want_max;	/* sleep time injected */
};

const struct sleep_case sleep_cases[] = {
	{ "persistent clock 3.5 s", false, 3500000000LL, 0, 3500000000LL, 3500000000LL },
	{ "persistent clock stands still", false, 0, 0, 0, 0 },
	{ "persistent clock goes back", false, -2000000000LL, 0, 0, 0 },
	/* The counter is preferred: the persistent clock's 10 s is not
	 * consulted.  The counter also ran while the test held the CPU
	 * (kst_ran: how long, however long the host held the guest). */
	{ "counter runs through suspend", true, 10000000000LL, 3500000000LL, 3500000000LL,
	  3500000000LL },
};

/* Counter units (nanoseconds) from just before the suspend to just after
 * the resume. */
u64 kst_ran;

int kst_sleep(void *data)
{
	const struct sleep_case *c = (const struct sleep_case *)data;
	u64 start = rdtsc();

	timekeeping_suspend();
	set_normalized_timespec(&kst_persistent,
				kst_persistent.tv_sec + c->persistent_ns / NSEC_PER_SEC,
				kst_persistent.tv_nsec + c->persistent_ns % NSEC_PER_SEC);
	kst_counter.jump += (u64)c->counter_ns;
	timekeeping_resume();
	kst_ran = rdtsc() - start;
	return 0;
}

bool kst_counter_current(void)
{
	char buf[64];

	sysfs_show_current_clocksources(nullptr, nullptr, buf);
	return !strcmp(buf, "kst_sleep\n");
}

/* The test counter can only be unregistered again if the clocksource in
 * use before it is still one the timekeeping can fall back to; boots
 * where none is (no timer fit for high-resolution mode besides it) run
 * neither test. */
bool kst_fallback_available(void)
{
	char cur[64], avail[256];

	sysfs_show_current_clocksources(nullptr, nullptr, cur);
	sysfs_show_available_clocksources(nullptr, nullptr, avail);
	size_t n = strlen(cur);
	if (n < 2 || !strncmp(cur, "jiffies", 7) || !strncmp(cur, "refined-jiffies", 15))
		return false;
	cur[n - 1] = '\0';
	for (char *p = avail; (p = strstr(p, cur)) != nullptr; p += n - 1)
		if ((p == avail || p[-1] == ' ') && (p[n - 1] == ' ' || p[n - 1] == '\n' || !p[n - 1]))
			return true;
	return false;
}

/* Makes the test counter the clocksource in use: false (after reporting
 * why) where the boot cannot run a test on it. */
bool kst_counter_start(struct kselftest_ctx *__kst_ctx)
{
	if (disable_apic || acpi_disabled || !kst_fallback_available()) {
		KT_SKIP("no clocksource to fall back to");
		return false;
	}
	memset(&kst_counter, 0, sizeof(kst_counter));
	kst_counter.cs.read = kst_sleep_read;
	kst_counter.cs.mask = CLOCKSOURCE_MASK(64);
	kst_counter.cs.name = "kst_sleep";
	kst_counter.cs.rating = 1000;
	kst_counter.cs.flags = CLOCK_SOURCE_IS_CONTINUOUS;
	if (!KT_EXPECT_EQ(clocksource_register_hz(&kst_counter.cs, NSEC_PER_SEC), 0))
		return false;
	if (!kst_counter_current()) {
		/* "clocksource=" keeps the administrator's choice. */
		KT_EXPECT_EQ(clocksource_unregister(&kst_counter.cs), 0);
		return false;
	}
	return true;
}

} // namespace

/* Time asleep moves the wall clock and the boot offset by exactly the
 * measured sleep and leaves the monotonic clock alone; a persistent clock
 * that did not move forward injects nothing; a counter that runs through
 * suspend is preferred to the persistent clock. */
KST_IN_TASK(timekeeping_suspend_injects_sleep_time)
{
	void (*saved_wallclock)(struct timespec *) = x86_platform.get_wallclock;

	if (!kst_counter_start(__kst_ctx))
		return;
	x86_platform.get_wallclock = kst_fake_wallclock;

	for (const struct sleep_case &c : sleep_cases) {
		ktime_t real0, boot0, real1, boot1, mono0, mono1;

		/* Only the bit under test: the flags registration added (fit
		 * for high resolution) keep the counter selectable when a
		 * clocksource registered meanwhile makes the core choose again,
		 * as the time-stamp counter's late calibration does. */
		kst_counter.cs.flags = (kst_counter.cs.flags & ~CLOCK_SOURCE_SUSPEND_NONSTOP) |
				       (c.counter_runs ? CLOCK_SOURCE_SUSPEND_NONSTOP : 0);
		kst_persistent.tv_sec = 1000;
		kst_persistent.tv_nsec = 0;

		kt_capture(true);
		u64 start = rdtsc();
		mono0 = ktime_get();
		real0 = ktime_mono_to_any(0, TK_OFFS_REAL);
		boot0 = ktime_mono_to_any(0, TK_OFFS_BOOT);
		KT_EXPECT_EQ(stop_machine(kst_sleep, (void *)&c, nullptr), 0);
		mono1 = ktime_get();
		real1 = ktime_mono_to_any(0, TK_OFFS_REAL);
		boot1 = ktime_mono_to_any(0, TK_OFFS_BOOT);
		u64 ran = rdtsc() - start;
		kt_capture(false);

		s64 slept = boot1 - boot0;
		s64 want_max = c.want_max + (c.counter_runs ? (s64)kst_ran : 0);
		if (!KT_EXPECT(slept >= c.want_min && slept <= want_max))
			pr_info("# %s: slept %lld ns\n", c.name, (long long)slept);
		/* Wall time moves with boot time; monotonic time does not: it
		 * moves by no more than the counter ran (at 1 GHz) besides
		 * the jump, give or take the clock's steering. */
		KT_EXPECT_EQ(real1 - real0, slept);
		if (!KT_EXPECT(mono1 - mono0 <= (s64)(ran + ran / 100 + NSEC_PER_USEC)))
			pr_info("# %s: monotonic %lld ns, counter %llu\n", c.name,
				(long long)(mono1 - mono0), (unsigned long long)ran);
		KT_EXPECT_EQ(timekeeping_rtc_skipresume(), c.want_max != 0);
		if (c.want_max == 3500000000LL && !c.counter_runs)
			KT_EXPECT(strstr(kt_log_text, "Suspended for 3.500 seconds") != nullptr);
		if (c.want_max == 0)
			KT_EXPECT(strstr(kt_log_text, "Suspended for") == nullptr);
	}
	KT_EXPECT(timekeeping_rtc_skipsuspend());

	x86_platform.get_wallclock = saved_wallclock;
	kst_counter.cs.flags &= ~CLOCK_SOURCE_SUSPEND_NONSTOP;
	KT_EXPECT_EQ(clocksource_unregister(&kst_counter.cs), 0);
}

namespace {

struct xts_ctx {
	struct clocksource *cs;
	u64 cycles;
};

int kst_get_time(ktime_t *device, struct system_counterval_t *sc, void *data)
{
	struct xts_ctx *x = (struct xts_ctx *)data;

	*device = 12345;
	sc->cs = x->cs;
	sc->cycles = x->cycles;
	return 0;
}

int kst_get_time_fails(ktime_t *device, struct system_counterval_t *sc, void *data)
{
	return -EIO;
}

} // namespace

/* A counter value captured now needs no history and matches a snapshot;
 * one from before the current interval is interpolated from a history
 * snapshot, refused without one or across a clocksource change, and one
 * from another clocksource is refused. */
KST_IN_TASK(timekeeping_cross_timestamps)
{
	struct system_device_crosststamp xt;
	struct system_time_snapshot snap, hist;
	struct xts_ctx x;

	if (!kst_counter_start(__kst_ctx))
		return;

	/* The callback's error comes back as it is. */
	KT_EXPECT_EQ(get_device_system_crosststamp(kst_get_time_fails, nullptr, nullptr, &xt), -EIO);

	/* Another clocksource's counter. */
	x.cs = &clocksource_jiffies;
	x.cycles = 0;
	KT_EXPECT_EQ(get_device_system_crosststamp(kst_get_time, &x, nullptr, &xt), -ENODEV);

	/* In the current interval: the system times are those of that
	 * counter value. */
	x.cs = &kst_counter.cs;
	int ret = -EINVAL;
	/* The tick may start a new interval between the snapshot and the
	 * call: the value then needs history, which is not given; try again. */
	for (int i = 0; i < 20 && ret == -EINVAL; i++) {
		ktime_get_snapshot(&snap);
		x.cycles = snap.cycles;
		ret = get_device_system_crosststamp(kst_get_time, &x, nullptr, &xt);
	}
	if (KT_EXPECT_EQ(ret, 0)) {
		KT_EXPECT_EQ(xt.device, 12345);
		KT_EXPECT_EQ(xt.sys_realtime, snap.real);
		KT_EXPECT_EQ(xt.sys_monoraw, snap.raw);
	}

	/* Before the current interval: needs a history snapshot from before
	 * the captured value. */
	ktime_get_snapshot(&hist);
	for (long i = 0; i < 100000000L; i++) {
		ktime_get_snapshot(&snap);
		if (snap.raw - hist.raw > 20000000)
			break;
		cpu_relax();
	}
	update_wall_time();
	x.cycles = hist.cycles + (snap.cycles - hist.cycles) / 4;
	KT_EXPECT_EQ(get_device_system_crosststamp(kst_get_time, &x, nullptr, &xt), -EINVAL);
	if (KT_EXPECT_EQ(get_device_system_crosststamp(kst_get_time, &x, &hist, &xt), 0)) {
		s64 raw_gap = snap.raw - hist.raw;

		/* A quarter of the way from the history to the snapshot, give
		 * or take what the counter ran meanwhile. */
		KT_EXPECT(xt.sys_monoraw > hist.raw && xt.sys_monoraw < hist.raw + raw_gap / 2);
		KT_EXPECT(xt.sys_realtime > hist.real && xt.sys_realtime < hist.real + raw_gap);
	}
	hist.cs_was_changed_seq++;
	KT_EXPECT_EQ(get_device_system_crosststamp(kst_get_time, &x, &hist, &xt), -EINVAL);

	KT_EXPECT_EQ(clocksource_unregister(&kst_counter.cs), 0);
}

KOVRA_END_DECLS
