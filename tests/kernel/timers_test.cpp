/* Self-tests of clock event devices, the tick, hrtimers, the timer wheel,
 * the sleeps and tickless idle, driven by a software clock event device
 * that the test fires itself when its programmed time has come. */
#include <kovra/kselftest.h>
#include <kovra/clockchips.h>
#include <kovra/clocksource.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/hardirq.h>
#include <kovra/hrtimer.h>
#include <kovra/interrupt.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/tick.h>
#include <kovra/timekeeping.h>
#include <kovra/timer.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

/* --- a software clock event device --- */

struct soft_ce {
	struct clock_event_device dev;
	unsigned long last_cycles;
	ktime_t last_ktime;
	int programs;
	int fail_programs;	/* refuse every programming while set */
	int periodic_calls, oneshot_calls, shutdown_calls, stopped_calls;
	int hook_error;		/* returned by the state hooks when set */
	ktime_t last_fire;
};

struct soft_ce *to_soft(struct clock_event_device *dev)
{
	return container_of(dev, struct soft_ce, dev);
}

int soft_next_event(unsigned long cycles, struct clock_event_device *dev)
{
	struct soft_ce *s = to_soft(dev);

	s->programs++;
	s->last_cycles = cycles;
	return s->fail_programs ? -ETIME : 0;
}

int soft_next_ktime(ktime_t expires, struct clock_event_device *dev)
{
	to_soft(dev)->last_ktime = expires;
	return 0;
}

int soft_periodic(struct clock_event_device *dev)
{
	to_soft(dev)->periodic_calls++;
	return to_soft(dev)->hook_error;
}

int soft_oneshot(struct clock_event_device *dev)
{
	to_soft(dev)->oneshot_calls++;
	return to_soft(dev)->hook_error;
}

int soft_shutdown(struct clock_event_device *dev)
{
	to_soft(dev)->shutdown_calls++;
	return to_soft(dev)->hook_error;
}

int soft_stopped(struct clock_event_device *dev)
{
	to_soft(dev)->stopped_calls++;
	return to_soft(dev)->hook_error;
}

/* A 1 GHz device (cycles are nanoseconds) local to CPU 0. */
void soft_init(struct soft_ce *s, const char *name, unsigned int features, int rating)
{
	memset(s, 0, sizeof(*s));
	s->dev.name = name;
	s->dev.features = features;
	s->dev.rating = rating;
	s->dev.irq = -1;
	s->dev.cpumask = cpumask_of(0);
	s->dev.set_next_event = soft_next_event;
	s->dev.set_next_ktime = soft_next_ktime;
	s->dev.set_state_periodic = soft_periodic;
	s->dev.set_state_oneshot = soft_oneshot;
	s->dev.set_state_shutdown = soft_shutdown;
	s->dev.set_state_oneshot_stopped = soft_stopped;
	s->dev.next_event = KTIME_MAX;
}

/* The device that drives CPU 0's tick during these tests. */
struct soft_ce kst_tickdev;
bool kst_tickdev_registered;

/* Delivers the device's interrupt as the vector code would. */
void soft_fire(struct clock_event_device *dev)
{
	struct pt_regs regs = {};
	struct pt_regs *old;
	unsigned long flags;

	/* Interrupted kernel code, as seen by the tick's accounting. */
	regs.cs = __KERNEL_CS;
	local_irq_save(flags);
	old = set_irq_regs(&regs);
	irq_enter();
	to_soft(dev)->last_fire = ktime_get();
	dev->event_handler(dev);
	irq_exit();
	set_irq_regs(old);
	local_irq_restore(flags);
}

/* Fires the tick device once its time has come: the programmed event
 * in one-shot mode, one period after the last interrupt in periodic
 * mode.  False when nothing is programmed. */
bool tick_fire_when_due(void)
{
	struct clock_event_device *dev = &kst_tickdev.dev;
	ktime_t due;

	if (clockevent_state_periodic(dev))
		due = kst_tickdev.last_fire + tick_period;
	else if (clockevent_state_oneshot(dev) && dev->next_event != KTIME_MAX)
		due = dev->next_event;
	else
		return false;

	while (ktime_get() < due)
		cpu_relax();
	soft_fire(dev);
	return true;
}

/* The tick mode the boot options ask for: high resolution, tickless
 * low resolution, or periodic. */
bool want_hres(void)
{
	return hrtimer_hres_enabled;
}

bool want_lowres_nohz(void)
{
	return !hrtimer_hres_enabled && tick_nohz_enabled;
}

bool tick_mode_reached(void)
{
	if (want_hres())
		return this_cpu_ptr(&hrtimer_bases)->hres_active;
	if (want_lowres_nohz())
		return tick_get_tick_sched(0)->nohz_mode == NOHZ_MODE_LOWRES;
	return clockevent_state_periodic(&kst_tickdev.dev);
}

/* Registers the test device as CPU 0's tick device (it outrates every
 * real one) and runs ticks until the CPU is in the mode the boot options
 * ask for. */
/* The device that had CPU 0's tick before the test device. */
struct clock_event_device *kst_prev_tickdev;

bool ensure_tickdev(void)
{
	if (!kst_tickdev_registered) {
		kst_prev_tickdev = tick_get_device(0)->evtdev;
		soft_init(&kst_tickdev, "kst-soft", CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, 500);
		clockevents_config_and_register(&kst_tickdev.dev, 1000000000, 1000, 0x7fffffff);
		kst_tickdev_registered = true;
	}
	for (int i = 0; i < 10 && !tick_mode_reached(); i++)
		if (!tick_fire_when_due())
			break;
	return tick_get_device(0)->evtdev == &kst_tickdev.dev && tick_mode_reached();
}

/* Hands CPU 0's tick back to the device that had it before (a real one
 * whose interrupts are live), when there is one. */
void release_tickdev(void)
{
	unsigned long flags;
	struct tick_device *bc = tick_get_broadcast_device();

	/* A global device that the test device displaced went to the
	 * broadcast layer when no CPU-local device was left to take the tick
	 * back (under "nolapic"): it leaves that post again, so that the
	 * unbinding below hands it the tick. */
	local_irq_save(flags);
	if (kst_tickdev_registered && bc->evtdev && bc->evtdev == kst_prev_tickdev &&
	    cpumask_empty(tick_get_broadcast_mask())) {
		clockevents_switch_state(bc->evtdev, CLOCK_EVT_STATE_DETACHED);
		bc->evtdev = nullptr;
	}
	local_irq_restore(flags);

	if (kst_tickdev_registered && !clockevents_unbind_device(&kst_tickdev.dev, 0)) {
		kst_tickdev_registered = false;
		/* The device handed back is armed for the test device's next
		 * event, which the test may have left far away or unset: it
		 * fires at once instead, and its handler arms the next. */
		local_irq_save(flags);
		tick_resume_local();
		local_irq_restore(flags);
	}
}

/* How long a wait may last before it counts as a failure: a loaded host
 * may stop the guest for a long time between two ticks, and a wait that
 * succeeds ends at once. */
#define KST_PATIENCE 20000000000LL

/* Lets ksoftirqd run what the interrupts left to it.  On a loaded host a
 * softirq pass runs out of its time and hands the rest over, and then no
 * interrupt runs softirqs until ksoftirqd did; the idle task that runs
 * these tests does not schedule by itself, so the timer wheel would lag
 * jiffies (and a timer armed meanwhile land on a coarser level).  Only
 * where interrupts are on: a test that holds them off keeps that state. */
void serve_softirqs(void)
{
	if (irqs_disabled())
		return;
	for (int i = 0; i < 10 && need_resched(); i++)
		schedule();
}

/* Drives the device until *flag is set or limit_ns of monotonic time passed. */
bool drive_until(volatile int *flag, ktime_t limit_ns)
{
	ktime_t end = ktime_get() + limit_ns;

	while (!*flag && ktime_get() < end) {
		if (!tick_fire_when_due())
			break;
		serve_softirqs();
	}
	return *flag;
}

} // namespace

KSELFTEST(clockevents_config_limits)
{
	static const struct {
		u32 freq;
		unsigned long min_ticks, max_ticks;
		u32 range_sec;		/* range the factors must cover */
	} cases[] = {
		/* A 64-bit counter at 1 Hz: ten minutes, not the quotient. */
		{ 1, 1, 0x100000000UL, 600 },
		/* A 32-bit counter at 1 Hz: the full quotient. */
		{ 1, 1, 0xffffffffUL, 0xffffffffU },
		/* Sub-second range: at least one second. */
		{ 1000000000, 1, 1000, 1 },
		{ 14318180, 0x7f, 0xffffffffUL, 299 },
	};

	for (const auto &c : cases) {
		struct soft_ce s;
		u32 mult, shift;

		soft_init(&s, "kst-config", CE_FEAT_ONESHOT, 0);
		s.dev.min_delta_ticks = c.min_ticks;
		s.dev.max_delta_ticks = c.max_ticks;
		clockevents_config(&s.dev, c.freq);
		clocks_calc_mult_shift(&mult, &shift, NSEC_PER_SEC, c.freq, c.range_sec);
		KT_EXPECT_EQ(s.dev.mult, mult);
		KT_EXPECT_EQ(s.dev.shift, shift);
		/* Converting the limits back never leaves the device's range. */
		KT_EXPECT(s.dev.min_delta_ns >= 1000);
		KT_EXPECT(((s.dev.min_delta_ns * s.dev.mult) >> s.dev.shift) >= c.min_ticks);
		KT_EXPECT(((s.dev.max_delta_ns * s.dev.mult) >> s.dev.shift) <= c.max_ticks ||
			  s.dev.max_delta_ns * s.dev.mult / s.dev.mult != s.dev.max_delta_ns);
	}

	/* Devices without one-shot mode are left alone. */
	struct soft_ce p;

	soft_init(&p, "kst-periodic", CE_FEAT_PERIODIC, 0);
	p.dev.max_delta_ticks = 1000;
	clockevents_config(&p.dev, 1000);
	KT_EXPECT_EQ(p.dev.mult, 0);

	/* A zero latch still gives the 1 us floor. */
	soft_init(&p, "kst-floor", CE_FEAT_ONESHOT, 0);
	p.dev.mult = 1;
	KT_EXPECT_EQ(clockevent_delta2ns(0, &p.dev), 1000);
}

namespace {

/* Programs an event delta_ns ahead.  The host may stop the guest between
 * reading the clock here and in the call, long enough for the expiry to
 * have passed (then refused, as it should be): a few tries. */
int program_ahead(struct clock_event_device *dev, ktime_t delta_ns)
{
	int r = -ETIME;

	for (int i = 0; i < 10 && r == -ETIME; i++)
		r = clockevents_program_event(dev, ktime_get() + delta_ns, false);
	return r;
}

} // namespace

KSELFTEST(clockevents_program_event)
{
	struct soft_ce s;
	unsigned long flags;

	soft_init(&s, "kst-prog", CE_FEAT_ONESHOT, 0);
	clockevents_config(&s.dev, 1000000000);	/* 1 GHz: a cycle is a ns */
	s.dev.min_delta_ns = 5000;
	s.dev.max_delta_ns = 1000000;
	clockevents_switch_state(&s.dev, CLOCK_EVT_STATE_ONESHOT);
	KT_EXPECT_EQ(s.oneshot_calls, 1);

	local_irq_save(flags);
	/* In the past without force: refused, nothing armed. */
	KT_EXPECT_EQ(clockevents_program_event(&s.dev, ktime_get() - 1000, false), -ETIME);
	KT_EXPECT_EQ(s.programs, 0);
	/* Now with force: the minimum delta is armed. */
	KT_EXPECT_EQ(clockevents_program_event(&s.dev, ktime_get(), true), 0);
	KT_EXPECT_EQ(s.programs, 1);
	KT_EXPECT(s.last_cycles >= 4990 && s.last_cycles <= 5010);
	/* Too far: clamped to the maximum. */
	KT_EXPECT_EQ(clockevents_program_event(&s.dev, ktime_get() + 1000000000, false), 0);
	KT_EXPECT(s.last_cycles >= 999000 && s.last_cycles <= 1001000);
	/* Too near: raised to the minimum. */
	KT_EXPECT_EQ(program_ahead(&s.dev, 1000000), 0);
	s.dev.min_delta_ns = 500000000;
	s.dev.max_delta_ns = 1000000000;
	KT_EXPECT_EQ(program_ahead(&s.dev, 100000000), 0);
	KT_EXPECT_EQ(s.last_cycles, 500000000);
	/* Negative expiry: refused, not stored. */
	ktime_t before = s.dev.next_event;
	KT_EXPECT_WARNING("kernel/time/clockevents");
	KT_EXPECT_EQ(clockevents_program_event(&s.dev, -5, true), -ETIME);
	KT_EXPECT_EQ(s.dev.next_event, before);
	/* Shut down: remembered, not armed. */
	clockevents_shutdown(&s.dev);
	int programs = s.programs;
	KT_EXPECT_EQ(clockevents_program_event(&s.dev, ktime_get() + 100000, false), 0);
	KT_EXPECT_EQ(s.programs, programs);
	KT_EXPECT(s.dev.next_event != KTIME_MAX);
	local_irq_restore(flags);

	/* An absolute-time device gets the expiry as it is. */
	struct soft_ce k;

	soft_init(&k, "kst-ktime", CE_FEAT_ONESHOT | CE_FEAT_KTIME, 0);
	k.dev.mult = 1;
	clockevents_switch_state(&k.dev, CLOCK_EVT_STATE_ONESHOT);
	KT_EXPECT_EQ(clockevents_program_event(&k.dev, 123456789, false), 0);
	KT_EXPECT_EQ(k.last_ktime, 123456789);
}

KSELFTEST(clockevents_min_delta_gives_up)
{
	struct soft_ce s;
	unsigned long flags;

	soft_init(&s, "kst-stuck", CE_FEAT_ONESHOT, 0);
	clockevents_config(&s.dev, 1000000000);
	s.dev.min_delta_ns = 1000;
	s.dev.max_delta_ns = 1000000000;
	clockevents_switch_state(&s.dev, CLOCK_EVT_STATE_ONESHOT);
	s.fail_programs = 1;

	kt_capture(true);
	local_irq_save(flags);
	int ret = clockevents_program_event(&s.dev, ktime_get() + 100000, true);
	local_irq_restore(flags);
	kt_capture(false);

	KT_EXPECT_EQ(ret, -ETIME);
	KT_EXPECT_EQ(s.dev.min_delta_ns, 4000000);
	KT_EXPECT_EQ(s.dev.next_event, KTIME_MAX);
	KT_EXPECT(strstr(kt_log_text, "CE: kst-stuck increased min_delta_ns to 5000 nsec"));
	KT_EXPECT(strstr(kt_log_text, "increased min_delta_ns to 7500 nsec"));
	KT_EXPECT(strstr(kt_log_text, "increased min_delta_ns to 11250 nsec"));
	KT_EXPECT(strstr(kt_log_text, "increased min_delta_ns to 4000000 nsec"));
	KT_EXPECT(strstr(kt_log_text, "CE: Reprogramming failure. Giving up"));
	/* Every step but the first and last tried three times. */
	KT_EXPECT(s.dev.retries >= 3 * 10);
}

KSELFTEST(clockevents_state_changes)
{
	static const struct {
		unsigned int features;
		enum clock_event_state from, to, expect;
		int hook_error;
	} cases[] = {
		{ CE_FEAT_ONESHOT, CLOCK_EVT_STATE_DETACHED, CLOCK_EVT_STATE_PERIODIC,
		  CLOCK_EVT_STATE_DETACHED, 0 },
		{ CE_FEAT_PERIODIC, CLOCK_EVT_STATE_DETACHED, CLOCK_EVT_STATE_ONESHOT,
		  CLOCK_EVT_STATE_DETACHED, 0 },
		{ CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, CLOCK_EVT_STATE_SHUTDOWN,
		  CLOCK_EVT_STATE_PERIODIC, CLOCK_EVT_STATE_PERIODIC, 0 },
		/* A refusing hook leaves the state. */
		{ CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, CLOCK_EVT_STATE_SHUTDOWN,
		  CLOCK_EVT_STATE_ONESHOT, CLOCK_EVT_STATE_SHUTDOWN, -EIO },
		{ CE_FEAT_ONESHOT, CLOCK_EVT_STATE_ONESHOT, CLOCK_EVT_STATE_ONESHOT_STOPPED,
		  CLOCK_EVT_STATE_ONESHOT_STOPPED, 0 },
		/* Stopped only from one-shot (with a one-time warning). */
		{ CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, CLOCK_EVT_STATE_PERIODIC,
		  CLOCK_EVT_STATE_ONESHOT_STOPPED, CLOCK_EVT_STATE_PERIODIC, 0 },
		/* A placeholder device takes any state without its hooks. */
		{ CE_FEAT_DUMMY, CLOCK_EVT_STATE_DETACHED, CLOCK_EVT_STATE_ONESHOT,
		  CLOCK_EVT_STATE_ONESHOT, -EIO },
	};

	for (const auto &c : cases) {
		struct soft_ce s;

		soft_init(&s, "kst-state", c.features, 0);
		s.dev.state_use_accessors = c.from;
		s.dev.mult = 1;
		s.hook_error = c.hook_error;
		if (c.to == CLOCK_EVT_STATE_ONESHOT_STOPPED && c.from != CLOCK_EVT_STATE_ONESHOT)
			KT_EXPECT_WARNING("kernel/time/clockevents");
		clockevents_switch_state(&s.dev, c.to);
		KT_EXPECT_EQ(clockevent_get_state(&s.dev), c.expect);
		if (c.features & CE_FEAT_DUMMY)
			KT_EXPECT_EQ(s.oneshot_calls, 0);
	}

	/* Without a stopped hook the device stays one-shot. */
	struct soft_ce s;

	soft_init(&s, "kst-nostop", CE_FEAT_ONESHOT, 0);
	s.dev.set_state_oneshot_stopped = nullptr;
	s.dev.state_use_accessors = CLOCK_EVT_STATE_ONESHOT;
	clockevents_switch_state(&s.dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
	KT_EXPECT_EQ(clockevent_get_state(&s.dev), CLOCK_EVT_STATE_ONESHOT);
}

KSELFTEST(tick_device_takes_the_best_local_device)
{
	KT_EXPECT(ensure_tickdev());
	struct tick_device *td = tick_get_device(0);

	KT_EXPECT(td->evtdev == &kst_tickdev.dev);
	/* The first device gave the boot CPU the jiffies duty. */
	KT_EXPECT(tick_do_timer_cpu == 0 || tick_do_timer_cpu == TICK_DO_TIMER_NONE);
	KT_EXPECT_EQ(tick_period, 4000000);
	if (want_hres()) {
		KT_EXPECT_EQ(td->mode, TICKDEV_MODE_ONESHOT);
		KT_EXPECT(kst_tickdev.dev.event_handler == hrtimer_interrupt);
		KT_EXPECT_EQ(hrtimer_resolution, 1);
	} else if (want_lowres_nohz()) {
		KT_EXPECT_EQ(td->mode, TICKDEV_MODE_ONESHOT);
		KT_EXPECT(kst_tickdev.dev.event_handler != hrtimer_interrupt);
		KT_EXPECT(kst_tickdev.dev.event_handler != tick_handle_periodic);
		KT_EXPECT_EQ(hrtimer_resolution, 4000000);
	} else {
		/* Both off: the tick stays periodic on a periodic device. */
		KT_EXPECT_EQ(td->mode, TICKDEV_MODE_PERIODIC);
		KT_EXPECT(kst_tickdev.dev.event_handler == tick_handle_periodic);
		KT_EXPECT_EQ(hrtimer_resolution, 4000000);
	}

	/* A lower-rated local device is offered to broadcast, not taken. */
	static struct soft_ce low;

	/* Per-CPU, so that the broadcast layer does not take it either. */
	soft_init(&low, "kst-low", CE_FEAT_PERIODIC | CE_FEAT_ONESHOT | CE_FEAT_PERCPU, 100);
	clockevents_config_and_register(&low.dev, 1000000000, 1000, 0x7fffffff);
	KT_EXPECT(td->evtdev == &kst_tickdev.dev);
	/* A device that cannot do one-shot is never taken by a one-shot CPU. */
	static struct soft_ce periodic_only;

	soft_init(&periodic_only, "kst-periodic-only", CE_FEAT_PERIODIC | CE_FEAT_PERCPU, 900);
	clockevents_register_device(&periodic_only.dev);
	KT_EXPECT(td->evtdev == &kst_tickdev.dev);

	/* Unbinding another CPU's device is refused; an unused device goes. */
	KT_EXPECT_EQ(clockevents_store_unbind_device(0, "kst-low\n", 8), 8);
	KT_EXPECT_EQ(clockevents_store_unbind_device(0, "kst-nothing", 11), -ENODEV);
	KT_EXPECT_EQ(clockevents_store_unbind_device(0, "", 0), -EINVAL);
	KT_EXPECT_EQ(clockevents_unbind_device(&periodic_only.dev, 0), 0);

	char buf[64];
	KT_EXPECT_EQ(clockevents_show_current_device(0, buf), 9);
	KT_EXPECT(!strcmp(buf, "kst-soft\n"));
	release_tickdev();
}

KSELFTEST(tick_emulated_period_skips_refused_times)
{
	/* A one-shot-only device in periodic tick mode: each refused time
	 * moves on by exactly one period. */
	struct soft_ce s;
	unsigned long flags;

	soft_init(&s, "kst-emul", CE_FEAT_ONESHOT, 0);
	clockevents_config(&s.dev, 1000000000);
	s.dev.min_delta_ns = 1000;
	s.dev.max_delta_ns = 1000000000;
	s.dev.state_use_accessors = CLOCK_EVT_STATE_SHUTDOWN;

	local_irq_save(flags);
	ktime_t before = ktime_get();
	tick_setup_periodic(&s.dev, 0);
	KT_EXPECT(s.dev.event_handler == tick_handle_periodic);
	KT_EXPECT(clockevent_state_oneshot(&s.dev));
	/* The programmed event lies on the period grid, at the first grid
	 * time that had not passed when it was programmed. */
	KT_EXPECT_EQ((s.dev.next_event - tick_next_period) % tick_period, 0);
	KT_EXPECT(s.dev.next_event > before);
	local_irq_restore(flags);
}

namespace {

struct hr_probe {
	struct hrtimer timer;
	ktime_t armed_at, wanted, fired_at;
	int count, restarts;
	volatile int done;
};

enum hrtimer_restart hr_probe_fn(struct hrtimer *t)
{
	struct hr_probe *p = container_of(t, struct hr_probe, timer);

	p->fired_at = ktime_get();
	p->count++;
	if (p->count <= p->restarts) {
		hrtimer_forward_now(t, 1000000);
		return HRTIMER_RESTART;
	}
	p->done = 1;
	return HRTIMER_NORESTART;
}

} // namespace

KSELFTEST(hrtimer_relative_never_fires_early)
{
	static const ktime_t delays[] = { 500000, 1000000, 3000000, 7000000, 10 };
	static struct hr_probe probes[ARRAY_SIZE(delays)];

	if (!KT_EXPECT(ensure_tickdev()))
		return;

	for (unsigned int i = 0; i < ARRAY_SIZE(delays); i++) {
		struct hr_probe *p = &probes[i];

		memset(p, 0, sizeof(*p));
		hrtimer_init(&p->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		p->timer.function = hr_probe_fn;
		p->armed_at = ktime_get();
		p->wanted = delays[i];
		hrtimer_start(&p->timer, delays[i], HRTIMER_MODE_REL);
		/* The soft expiry is at least the delay after the call. */
		KT_EXPECT(hrtimer_get_softexpires(&p->timer) >= p->armed_at + delays[i]);
		KT_EXPECT(hrtimer_active(&p->timer));
	}

	KT_EXPECT(drive_until(&probes[3].done, KST_PATIENCE));
	for (unsigned int i = 0; i < ARRAY_SIZE(delays); i++) {
		struct hr_probe *p = &probes[i];

		KT_EXPECT_EQ(p->count, 1);
		KT_EXPECT(p->fired_at - p->armed_at >= p->wanted);
		KT_EXPECT(!hrtimer_active(&p->timer));
	}
	/* Expiry order follows the expiries (arming takes time of its own). */
	for (unsigned int i = 0; i < ARRAY_SIZE(delays); i++)
		for (unsigned int j = 0; j < ARRAY_SIZE(delays); j++)
			if (hrtimer_get_softexpires(&probes[i].timer) <
			    hrtimer_get_softexpires(&probes[j].timer))
				KT_EXPECT(probes[i].fired_at <= probes[j].fired_at);
	release_tickdev();
}

KSELFTEST(hrtimer_restart_and_cancel)
{
	static struct hr_probe rep, gone;

	if (!KT_EXPECT(ensure_tickdev()))
		return;

	/* A callback that forwards and restarts runs every interval. */
	memset(&rep, 0, sizeof(rep));
	hrtimer_init(&rep.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	rep.timer.function = hr_probe_fn;
	rep.restarts = 3;
	rep.armed_at = ktime_get();
	hrtimer_start(&rep.timer, 1000000, HRTIMER_MODE_REL);

	/* A cancelled timer never runs. */
	memset(&gone, 0, sizeof(gone));
	hrtimer_init(&gone.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	gone.timer.function = hr_probe_fn;
	hrtimer_start(&gone.timer, 2000000, HRTIMER_MODE_REL);
	KT_EXPECT_EQ(hrtimer_cancel(&gone.timer), 1);
	KT_EXPECT_EQ(hrtimer_try_to_cancel(&gone.timer), 0);

	KT_EXPECT(drive_until(&rep.done, KST_PATIENCE));
	KT_EXPECT_EQ(rep.count, 4);
	KT_EXPECT(rep.fired_at - rep.armed_at >= 4000000);
	KT_EXPECT_EQ(gone.count, 0);

	/* An absolute timer in the past runs at the next interrupt. */
	static struct hr_probe past;

	memset(&past, 0, sizeof(past));
	hrtimer_init(&past.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	past.timer.function = hr_probe_fn;
	hrtimer_start(&past.timer, ktime_get() - 1000000, HRTIMER_MODE_ABS);
	KT_EXPECT(drive_until(&past.done, KST_PATIENCE));
}

namespace {

struct wheel_probe {
	struct timer_list timer;
	unsigned long fired_jiffies;
	unsigned long fired_clk;	/* the wheel's jiffy that ran it */
	volatile int done;
};

/* The wheel's clock without its lock: the callback runs from this CPU's
 * timer softirq, the only code that moves this wheel's clock while it runs. */
void wheel_probe_fn(unsigned long data) __no_thread_safety_analysis
{
	struct wheel_probe *p = (struct wheel_probe *)data;

	p->fired_jiffies = jiffies;
	p->fired_clk = this_cpu_ptr(&timer_bases[BASE_STD])->clk - 1;
	p->done = 1;
}

} // namespace

KSELFTEST(timer_wheel_fires_on_granule)
{
	static const unsigned long deltas[] = { 1, 2, 20, 100 };
	static struct wheel_probe probes[ARRAY_SIZE(deltas)];
	unsigned long armed[ARRAY_SIZE(deltas)];

	if (!KT_EXPECT(ensure_tickdev()))
		return;

	/* The wheel up to date with jiffies, so that each timer's level is
	 * that of its delta. */
	serve_softirqs();
	for (unsigned int i = 0; i < ARRAY_SIZE(deltas); i++) {
		memset(&probes[i], 0, sizeof(probes[i]));
		setup_timer(&probes[i].timer, wheel_probe_fn, (unsigned long)&probes[i]);
		/* Armed from an idle CPU, an unpinned timer goes to a busy
		 * one, whose wheel this test neither drives nor reads. */
		probes[i].timer.flags |= TIMER_FLAG_PINNED;
		armed[i] = jiffies + deltas[i];
		KT_EXPECT_EQ(mod_timer(&probes[i].timer, armed[i]), 0);
		KT_EXPECT(timer_pending(&probes[i].timer));
	}
	/* Re-arming at the same expiry changes nothing. */
	KT_EXPECT_EQ(mod_timer(&probes[0].timer, armed[0]), 1);
	/* A timer that is not pending is left alone by mod_timer_pending. */
	struct wheel_probe idle_probe = {};
	setup_timer(&idle_probe.timer, wheel_probe_fn, (unsigned long)&idle_probe);
	KT_EXPECT_EQ(mod_timer_pending(&idle_probe.timer, jiffies + 1), 0);
	KT_EXPECT(!timer_pending(&idle_probe.timer));

	KT_EXPECT(drive_until(&probes[3].done, KST_PATIENCE));
	for (unsigned int i = 0; i < ARRAY_SIZE(deltas); i++) {
		KT_EXPECT(probes[i].done);
		/* Never before expires + 1 (the level-0 rule). */
		KT_EXPECT(time_after(probes[i].fired_clk, armed[i]));
		KT_EXPECT(time_after_eq(probes[i].fired_jiffies, probes[i].fired_clk));
		KT_EXPECT(!timer_pending(&probes[i].timer));
	}
	/* 100 ticks ahead sits in level 1: it runs on a multiple of 8. */
	KT_EXPECT_EQ(probes[3].fired_clk % 8, 0);
	KT_EXPECT(probes[3].fired_clk - armed[3] <= 8);

	/* A deleted timer never runs. */
	struct wheel_probe del = {};
	setup_timer(&del.timer, wheel_probe_fn, (unsigned long)&del);
	mod_timer(&del.timer, jiffies + 2);
	KT_EXPECT_EQ(del_timer_sync(&del.timer), 1);
	KT_EXPECT_EQ(del_timer(&del.timer), 0);
	volatile int never = 0;
	drive_until(&never, 20000000);
	KT_EXPECT(!del.done);
	release_tickdev();
}

namespace {

struct sleeper {
	ktime_t elapsed;
	unsigned long ticks;
	unsigned int msecs;
	volatile int done;
};

void msleep_task(void *arg)
{
	struct sleeper *s = (struct sleeper *)arg;

	/* The test fires the tick only when it runs, so jiffies may lag
	 * behind the clock when the task starts; a first sleep ends right
	 * after a tick, with jiffies up to date.  The sleep is timed from the
	 * moment jiffies took the value it starts from: on a loaded host the
	 * emulated CPU may stall between the tick and this task. */
	msleep(1);
	ktime_t t0;
	unsigned long j0;
	unsigned int seq;

	do {
		seq = read_seqbegin(&jiffies_lock);
		j0 = jiffies;
		t0 = tick_next_period - tick_period;
	} while (read_seqretry(&jiffies_lock, seq));

	msleep(s->msecs);
	s->elapsed = ktime_get() - t0;
	s->ticks = jiffies - j0;
	s->done = 1;
}

void hrsleep_task(void *arg)
{
	struct sleeper *s = (struct sleeper *)arg;
	ktime_t t0 = ktime_get();

	usleep_range(s->msecs * 1000, s->msecs * 1000 + 500);
	s->elapsed = ktime_get() - t0;
	s->done = 1;
}

/* Lets the task run whenever it is woken, firing the tick in between. */
bool run_sleeper(struct sleeper *s, ktime_t limit)
{
	ktime_t end = ktime_get() + limit;

	while (!s->done && ktime_get() < end) {
		if (kst_wait_tasks(&s->done, 1))
			break;
		tick_fire_when_due();
	}
	return s->done;
}

/* Enters idle until the tick stops.  A task woken, softirqs pending or
 * another timer due within a tick rightly keep it going; on a loaded host
 * the emulated CPU runs so slowly that some of them come due in the middle
 * of the test, so each attempt that keeps the tick serves what was due and
 * enters idle again.  *now is the time of the last attempt. */
bool idle_enter_stopping_tick(ktime_t *now, int attempts)
{
	for (int i = 0; i < attempts; i++) {
		*now = ktime_get();
		local_irq_enable();
		tick_nohz_idle_enter();
		local_irq_disable();
		if (tick_nohz_tick_stopped())
			return true;
		local_irq_enable();
		tick_nohz_idle_exit();
		if (need_resched())
			schedule();
		tick_fire_when_due();
		local_irq_disable();
	}
	return false;
}

/* Drives a stopped tick as the idle loop would, interrupts on, until
 * *flag is set: fires the device when due, and when an interrupt left
 * work to a task (ksoftirqd was handed the softirqs) leaves idle, lets
 * the task run and enters idle again.  An interrupt's exit re-arms a
 * stopped tick only while nothing needs the CPU, so the low-resolution
 * handler, which does not re-arm a stopped tick itself, leaves the device
 * unarmed until idle is entered again. */
bool idle_drive_until(volatile int *flag, ktime_t limit_ns)
{
	ktime_t end = ktime_get() + limit_ns;

	while (!*flag && ktime_get() < end) {
		if (!tick_fire_when_due())
			break;
		if (need_resched()) {
			tick_nohz_idle_exit();
			serve_softirqs();
			tick_nohz_idle_enter();
		}
	}
	return *flag;
}

} // namespace

KSELFTEST(msleep_lasts_its_time)
{
	static struct sleeper ms, us;
	unsigned long flags;

	local_save_flags(flags);

	if (!KT_EXPECT(ensure_tickdev()))
		return;

	ms.msecs = 100;
	if (!KT_EXPECT(kst_start_task(msleep_task, &ms, "kst-msleep")))
		return;
	KT_EXPECT(run_sleeper(&ms, KST_PATIENCE));
	KT_EXPECT(ms.elapsed >= 100000000);
	/* msecs_to_jiffies(100) + 1 ticks, at least. */
	KT_EXPECT(ms.ticks >= 26);

	us.msecs = 3;
	if (!KT_EXPECT(kst_start_task(hrsleep_task, &us, "kst-usleep")))
		return;
	KT_EXPECT(run_sleeper(&us, KST_PATIENCE));
	KT_EXPECT(us.elapsed >= 3000000);

	/* A zero expiry only polls. */
	ktime_t zero = 0;
	__set_current_state(TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(schedule_hrtimeout_range(&zero, 0, HRTIMER_MODE_REL), 0);
	KT_EXPECT_EQ(current->state, TASK_RUNNING);
	local_irq_restore(flags);
	release_tickdev();
}

KSELFTEST(idle_cpu_stops_its_tick)
{
	struct tick_sched *ts = tick_get_tick_sched(0);
	static struct wheel_probe later;
	unsigned long flags;

	local_save_flags(flags);

	if (!KT_EXPECT(ensure_tickdev()))
		return;

	ktime_t now = ktime_get();
	if (!tick_nohz_enabled) {
		/* "nohz=off": the tick never stops, the sleep is one tick. */
		KT_EXPECT_EQ(ts->nohz_mode, NOHZ_MODE_INACTIVE);
		local_irq_enable();
		tick_nohz_idle_enter();
		local_irq_disable();
		KT_EXPECT(!tick_nohz_tick_stopped());
		KT_EXPECT_EQ(tick_nohz_get_sleep_length(), 4000000);
		local_irq_enable();
		tick_nohz_idle_exit();
		local_irq_restore(flags);
		release_tickdev();
		return;
	}
	bool hres = ts->nohz_mode == NOHZ_MODE_HIGHRES;
	/* The jiffies duty goes to whichever CPU ticks first once its holder
	 * dropped it: with other CPUs online (their lockup detectors' timers
	 * wake them every few seconds) one of them may take it at any moment,
	 * and give it up again when it idles, so only a CPU alone can say
	 * who holds it. */
	bool alone = num_online_cpus() == 1;

	KT_EXPECT_EQ(ts->nohz_mode, want_hres() ? NOHZ_MODE_HIGHRES : NOHZ_MODE_LOWRES);

	/* The tick stops until the next timer (if any) and the jiffies duty
	 * is dropped.  "More than a tick away" counts from the last jiffies
	 * update, which lies up to a tick before the time read here (the
	 * interrupt that enabling interrupts lets in brings it within one), so
	 * only the next event's being still to come can be asked for. */
	KT_EXPECT(idle_enter_stopping_tick(&now, 20));
	KT_EXPECT(ts->idle_expires > now);
	if (alone)
		KT_EXPECT_EQ(tick_do_timer_cpu, TICK_DO_TIMER_NONE);
	else
		KT_EXPECT(tick_do_timer_cpu != 0);
	if (hres && ts->idle_expires == KTIME_MAX) {
		KT_EXPECT(!hrtimer_is_queued(&ts->sched_timer));
		KT_EXPECT(clockevent_state_oneshot_stopped(&kst_tickdev.dev));
	} else if (hres) {
		KT_EXPECT_EQ(hrtimer_get_expires(&ts->sched_timer), ts->idle_expires);
	}

	/* Leaving idle restarts it on the period grid. */
	local_irq_enable();
	tick_nohz_idle_exit();
	local_irq_disable();
	KT_EXPECT(!tick_nohz_tick_stopped());
	if (hres)
		KT_EXPECT(hrtimer_is_queued(&ts->sched_timer));
	unsigned long j0 = jiffies;
	for (int i = 0; i < 3; i++)
		tick_fire_when_due();
	/* The next tick took the duty back and moved jiffies, unless a busy
	 * CPU's tick took it first (the host may hold that CPU back: its
	 * jiffies are not counted here). */
	if (alone || tick_do_timer_cpu == 0) {
		KT_EXPECT_EQ(tick_do_timer_cpu, 0);
		KT_EXPECT(time_after(jiffies, j0));
	} else {
		KT_EXPECT(tick_do_timer_cpu != TICK_DO_TIMER_NONE);
	}

	/* A wheel timer 20 ticks ahead: the tick stops until about then
	 * (other timers may come first, never this one later).  The wheel
	 * first catches up with jiffies (a loaded host leaves the ticks'
	 * softirqs to ksoftirqd, and the stop above may have moved jiffies
	 * by many): behind by 44 or more, it would put the timer on level 1,
	 * up to 8 jiffies late.  The timer is this CPU's: armed from an idle
	 * CPU, an unpinned one goes to a busy CPU and stops nothing here. */
	/* With other CPUs online, this CPU's RCU callbacks may wait on a
	 * grace period that their (host-delayed) ticks end, and until then
	 * the tick must keep going: the timer is armed afresh until a stop
	 * comes within a few ticks of arming it. */
	bool stopped = false;
	ktime_t give_up = ktime_get() + KST_PATIENCE;

	do {
		local_irq_enable();
		serve_softirqs();
		local_irq_disable();
		memset(&later, 0, sizeof(later));
		setup_timer(&later.timer, wheel_probe_fn, (unsigned long)&later);
		later.timer.expires = jiffies + 20;
		add_timer_on(&later.timer, 0);
		stopped = idle_enter_stopping_tick(&now, 5);
		if (!stopped)
			del_timer(&later.timer);
	} while (!stopped && ktime_get() < give_up);
	if (!KT_EXPECT(stopped)) {
		local_irq_restore(flags);
		release_tickdev();
		return;
	}
	KT_EXPECT(!later.done);
	/* This CPU moves jiffies on when its stopped tick comes: a busy CPU
	 * that took the duty would count them in its own time, which the
	 * host may hold back beyond the wait below. */
	tick_do_timer_cpu = 0;
	/* The timer's time counts from the last jiffies update, which the
	 * host may have left behind the clock: the tick stops until after
	 * that, not necessarily until after now. */
	ktime_t base;
	unsigned int seq;

	do {
		seq = read_seqbegin(&jiffies_lock);
		base = tick_next_period - tick_period;
	} while (read_seqretry(&jiffies_lock, seq));
	KT_EXPECT(ts->idle_expires > base);
	KT_EXPECT(ts->idle_expires <= now + 22 * tick_period);
	KT_EXPECT(kst_tickdev.dev.next_event != KTIME_MAX);
	/* The stopped tick still delivers the timer, and jiffies catch up.
	 * The timer runs in the timer softirq, which an interrupt's exit
	 * leaves to ksoftirqd while that thread is runnable: a loaded host
	 * (or a woken real-time thread, such as a lockup detector's) often
	 * hands the softirqs over, and raising one from here does so on
	 * purpose, so that every run meets that case. */
	raise_softirq_irqoff(TIMER_SOFTIRQ);
	local_irq_enable();
	KT_EXPECT(idle_drive_until(&later.done, KST_PATIENCE));
	local_irq_disable();
	KT_EXPECT(time_after(later.fired_clk, later.timer.expires));
	local_irq_enable();
	tick_nohz_idle_exit();
	local_irq_disable();
	KT_EXPECT(!tick_nohz_tick_stopped());
	KT_EXPECT(ts->idle_calls >= 2);
	KT_EXPECT(get_cpu_idle_time_us(0, nullptr) != ~0ULL);
	local_irq_restore(flags);
	release_tickdev();
}

KSELFTEST(round_jiffies_to_whole_seconds)
{
	unsigned long flags;

	/* Keep this CPU's tick from moving jiffies under the checks. */
	local_irq_save(flags);
	unsigned long j = jiffies;
	/* A whole second (for CPU 0) well in the future. */
	unsigned long sec = (j / HZ + 10) * HZ;

	KT_EXPECT_EQ(__round_jiffies(sec + 10, 0), sec);
	KT_EXPECT_EQ(__round_jiffies(sec + 100, 0), sec + HZ);
	KT_EXPECT_EQ(__round_jiffies_up(sec + 10, 0), sec + HZ);
	KT_EXPECT_EQ(__round_jiffies_up(sec, 0), sec + HZ);
	/* CPU 2 is skewed by 6 jiffies. */
	KT_EXPECT_EQ(__round_jiffies(sec + 10, 2), sec - 6);
	/* A rounded value not in the future: the input is kept. */
	KT_EXPECT_EQ(__round_jiffies(j - HZ + 5, 0), j - HZ + 5);
	/* Another CPU may keep jiffies: the relative form reads it again, so
	 * the answer is sec less some jiffies value seen across the call. */
	unsigned long before = jiffies;
	unsigned long rel = __round_jiffies_relative(sec + 10 - before, 0);
	unsigned long after = jiffies;
	KT_EXPECT(rel >= sec - after && rel <= sec - before);
	local_irq_restore(flags);
}

KOVRA_END_DECLS
