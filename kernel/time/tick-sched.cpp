/*
 * The one-shot tick and tickless idle: the tick as an hrtimer (high-
 * resolution mode) or as the one-shot handler (low-resolution tickless
 * mode), the jiffies update in one-shot mode, stopping the tick on an
 * idle CPU until its next event and restarting it, and idle-time
 * accounting.  Everything runs on the CPU concerned with interrupts off.
 */
#include <kovra/tick.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/irq_work.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/cmdline.h>
#include <kovra/kstrtox.h>
#include <kovra/nmi.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_clock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/timekeeping.h>
#include <kovra/timer.h>
#include <asm/hw_irq.h>
#include <asm/ptrace.h>

KOVRA_BEGIN_DECLS

static DEFINE_PER_CPU(struct tick_sched, tick_cpu_sched);

/* The monotonic time of the last jiffy, under jiffies_lock. */
static ktime_t last_jiffies_update;

bool tick_nohz_enabled = true;
unsigned long tick_nohz_active;
int sched_skew_tick;

/* RCU's pending bit alone does not deserve a warning. */
#define SOFTIRQ_STOP_IDLE_MASK (~(1U << RCU_SOFTIRQ))

struct tick_sched *tick_get_tick_sched(int cpu)
{
	return &per_cpu(tick_cpu_sched, cpu);
}

static void tick_do_update_jiffies64(ktime_t now)
{
	unsigned long ticks = 1;
	ktime_t delta;

	/* Cheap test first: most callers come within the same jiffy. */
	delta = now - last_jiffies_update;
	if (delta < tick_period)
		return;

	write_seqlock(&jiffies_lock);
	delta = now - last_jiffies_update;
	if (delta >= tick_period) {
		delta -= tick_period;
		last_jiffies_update += tick_period;

		/* A long sleep: catch up in one step. */
		if (delta >= tick_period) {
			s64 incr = tick_period;

			ticks = (unsigned long)(delta / incr);
			last_jiffies_update += incr * (s64)ticks;
			ticks++;
		}
		do_timer(ticks);
		tick_next_period = last_jiffies_update + tick_period;
	} else {
		write_sequnlock(&jiffies_lock);
		return;
	}
	write_sequnlock(&jiffies_lock);
	update_wall_time();
}

/* The expiry from which every CPU's tick timer is aligned. */
static ktime_t tick_init_jiffy_update(void)
{
	ktime_t period;

	write_seqlock(&jiffies_lock);
	if (last_jiffies_update == 0)
		last_jiffies_update = tick_next_period;
	period = last_jiffies_update;
	write_sequnlock(&jiffies_lock);
	return period;
}

static void tick_sched_do_timer(ktime_t now)
{
	int cpu = smp_processor_id();

	/* The duty was dropped by a CPU that went idle: take it.  Two CPUs
	 * taking it at once is harmless, jiffies_lock serialises them. */
	if (unlikely(tick_do_timer_cpu == TICK_DO_TIMER_NONE))
		tick_do_timer_cpu = cpu;
	if (tick_do_timer_cpu == cpu)
		tick_do_update_jiffies64(now);
}

static void tick_sched_handle(struct tick_sched *ts, struct pt_regs *regs)
{
	if (ts->tick_stopped) {
		touch_softlockup_watchdog_sched();
		if (is_idle_task(current))
			ts->idle_jiffies++;
	}
	update_process_times(regs && user_mode(regs));
	profile_tick(1);
}

/* --- helpers shared by both tickless modes --- */

void tick_oneshot_notify(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	set_bit(0, &ts->check_clocks);
}

void tick_clock_notify(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		set_bit(0, &per_cpu(tick_cpu_sched, cpu).check_clocks);
}

static void tick_nohz_activate(struct tick_sched *ts, enum tick_nohz_mode mode)
{
	if (!tick_nohz_enabled)
		return;
	ts->nohz_mode = mode;
	/* The first CPU ever in a tickless mode turns on timer migration. */
	if (!test_and_set_bit(0, &tick_nohz_active))
		timers_update_migration(true);
}

static void tick_nohz_handler(struct clock_event_device *dev)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	struct pt_regs *regs = get_irq_regs();
	ktime_t now = ktime_get();

	dev->next_event = KTIME_MAX;

	tick_sched_do_timer(now);
	tick_sched_handle(ts, regs);

	/* A stopped tick is not re-armed. */
	if (unlikely(ts->tick_stopped))
		return;

	hrtimer_forward(&ts->sched_timer, now, tick_period);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
}

static void tick_nohz_switch_to_nohz(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t next;

	if (!tick_nohz_enabled)
		return;
	if (tick_switch_to_oneshot(tick_nohz_handler))
		return;

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	next = tick_init_jiffy_update();
	hrtimer_set_expires(&ts->sched_timer, next);
	hrtimer_forward_now(&ts->sched_timer, tick_period);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	tick_nohz_activate(ts, NOHZ_MODE_LOWRES);
}

int tick_check_oneshot_change(int allow_nohz)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (!test_and_clear_bit(0, &ts->check_clocks))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	if (!allow_nohz)
		return 1;

	tick_nohz_switch_to_nohz();
	return 0;
}

/* --- idle-time accounting --- */

static void update_ts_time_stats(int cpu, struct tick_sched *ts, ktime_t now,
				 u64 *last_update_time)
{
	if (ts->idle_active) {
		ktime_t delta = now - ts->idle_entrytime;

		if (nr_iowait_cpu(cpu) > 0)
			ts->iowait_sleeptime += delta;
		else
			ts->idle_sleeptime += delta;
		ts->idle_entrytime = now;
	}
	if (last_update_time)
		*last_update_time = (u64)now / NSEC_PER_USEC;
}

static void tick_nohz_stop_idle(struct tick_sched *ts, ktime_t now)
{
	update_ts_time_stats(smp_processor_id(), ts, now, nullptr);
	ts->idle_active = 0;
	sched_clock_idle_wakeup_event(0);
}

static ktime_t tick_nohz_start_idle(struct tick_sched *ts)
{
	ktime_t now = ktime_get();

	ts->idle_entrytime = now;
	ts->idle_active = 1;
	sched_clock_idle_sleep_event();
	return now;
}

static u64 get_cpu_sleep_time_us(int cpu, u64 *last_update_time, bool iowait)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	ktime_t now, total;

	if (!tick_nohz_active)
		return ~0ULL;

	now = ktime_get();
	if (last_update_time) {
		update_ts_time_stats(cpu, ts, now, last_update_time);
		total = iowait ? ts->iowait_sleeptime : ts->idle_sleeptime;
	} else {
		total = iowait ? ts->iowait_sleeptime : ts->idle_sleeptime;
		if (ts->idle_active && (nr_iowait_cpu(cpu) > 0) == iowait)
			total += now - ts->idle_entrytime;
	}
	return (u64)total / NSEC_PER_USEC;
}

u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time)
{
	return get_cpu_sleep_time_us(cpu, last_update_time, false);
}

u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time)
{
	return get_cpu_sleep_time_us(cpu, last_update_time, true);
}

/* --- stopping and restarting the tick --- */

static void tick_nohz_restart(struct tick_sched *ts, ktime_t now)
{
	hrtimer_cancel(&ts->sched_timer);
	hrtimer_set_expires(&ts->sched_timer, ts->last_tick);

	/* Forward past now: the last tick lies in the past. */
	hrtimer_forward(&ts->sched_timer, now, tick_period);

	if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
		hrtimer_start_range_ns(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer), 0,
				       HRTIMER_MODE_ABS_PINNED);
	else
		tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
}

static ktime_t tick_nohz_stop_sched_tick(struct tick_sched *ts, ktime_t now, int cpu)
{
	struct clock_event_device *dev = tick_get_device(cpu)->evtdev;
	u64 basemono, next_tick, next_tmr, next_rcu, delta, expires;
	unsigned long seq, basejiff;

	do {
		seq = read_seqbegin(&jiffies_lock);
		basemono = (u64)last_jiffies_update;
		basejiff = jiffies;
	} while (read_seqretry(&jiffies_lock, (unsigned)seq));
	ts->last_jiffies = basejiff;

	if (rcu_needs_cpu(basemono, &next_rcu) || irq_work_needs_cpu()) {
		next_tick = basemono + (u64)TICK_NSEC;
	} else {
		next_tmr = get_next_timer_interrupt(basejiff, basemono);
		ts->next_timer = next_tmr;
		next_tick = next_rcu < next_tmr ? next_rcu : next_tmr;
	}

	delta = next_tick - basemono;
	if (delta <= (u64)TICK_NSEC) {
		expires = 0;
		timer_clear_idle();
		if (!ts->tick_stopped)
			goto out;
		/* An expired timer is pending: restart the tick at once. */
		if (delta == 0) {
			tick_nohz_restart(ts, now);
			goto out;
		}
	}

	/* How long may this CPU sleep?  The one that keeps jiffies is
	 * bound by the clock source's deferment limit. */
	delta = timekeeping_max_deferment();
	if (cpu == tick_do_timer_cpu) {
		tick_do_timer_cpu = TICK_DO_TIMER_NONE;
		ts->do_timer_last = 1;
	} else if (tick_do_timer_cpu != TICK_DO_TIMER_NONE) {
		delta = KTIME_MAX;
		ts->do_timer_last = 0;
	} else if (!ts->do_timer_last) {
		delta = KTIME_MAX;
	}

	if (delta < (u64)KTIME_MAX - basemono)
		expires = basemono + delta;
	else
		expires = KTIME_MAX;
	if (next_tick < expires)
		expires = next_tick;

	/* Nothing changed. */
	if (ts->tick_stopped && (ktime_t)expires == dev->next_event)
		goto out;

	if (!ts->tick_stopped) {
		nohz_balance_enter_idle(cpu);
		calc_load_enter_idle();
		cpu_load_update_nohz_start();

		ts->last_tick = hrtimer_get_expires(&ts->sched_timer);
		ts->tick_stopped = 1;
	}

	if ((ktime_t)expires == KTIME_MAX) {
		if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
			hrtimer_cancel(&ts->sched_timer);
		goto out;
	}

	if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
		hrtimer_start_range_ns(&ts->sched_timer, (ktime_t)expires, 0,
				       HRTIMER_MODE_ABS_PINNED);
	else
		tick_program_event((ktime_t)expires, 1);

out:
	ts->sleep_length = dev->next_event - now;
	return (ktime_t)expires;
}

static bool can_stop_idle_tick(int cpu, struct tick_sched *ts)
{
	/* An offline CPU must not keep the jiffies duty. */
	if (unlikely(!cpu_online(cpu))) {
		if (cpu == tick_do_timer_cpu)
			tick_do_timer_cpu = TICK_DO_TIMER_NONE;
		return false;
	}

	if (unlikely(ts->nohz_mode == NOHZ_MODE_INACTIVE)) {
		ts->sleep_length = (ktime_t)TICK_NSEC;
		return false;
	}

	if (need_resched())
		return false;

	if (unlikely(local_softirq_pending() && cpu_online(cpu))) {
		static int ratelimit;

		if (ratelimit < 10 && (local_softirq_pending() & SOFTIRQ_STOP_IDLE_MASK)) {
			pr_warn("NOHZ: local_softirq_pending %02x\n",
				(unsigned int)local_softirq_pending());
			ratelimit++;
		}
		return false;
	}
	return true;
}

static void __tick_nohz_idle_enter(struct tick_sched *ts)
{
	ktime_t now, expires;
	int cpu = smp_processor_id();

	now = tick_nohz_start_idle(ts);

	if (can_stop_idle_tick(cpu, ts)) {
		int was_stopped = ts->tick_stopped;

		ts->idle_calls++;
		expires = tick_nohz_stop_sched_tick(ts, now, cpu);
		if (expires > 0) {
			ts->idle_sleeps++;
			ts->idle_expires = expires;
		}
		if (!was_stopped && ts->tick_stopped)
			ts->idle_jiffies = ts->last_jiffies;
	}
}

void tick_nohz_idle_enter(void)
{
	struct tick_sched *ts;

	WARN_ON_ONCE(irqs_disabled());
	set_cpu_sd_state_idle();

	local_irq_disable();
	ts = this_cpu_ptr(&tick_cpu_sched);
	ts->inidle = 1;
	__tick_nohz_idle_enter(ts);
	local_irq_enable();
}

void tick_nohz_irq_exit(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (ts->inidle)
		__tick_nohz_idle_enter(ts);
}

ktime_t tick_nohz_get_sleep_length(void)
{
	return this_cpu_ptr(&tick_cpu_sched)->sleep_length;
}

bool tick_nohz_tick_stopped(void)
{
	return this_cpu_ptr(&tick_cpu_sched)->tick_stopped;
}

static void tick_nohz_restart_sched_tick(struct tick_sched *ts, ktime_t now)
{
	unsigned long ticks;

	tick_do_update_jiffies64(now);
	cpu_load_update_nohz_stop();
	timer_clear_idle();
	calc_load_exit_idle();
	touch_softlockup_watchdog_sched();

	ts->tick_stopped = 0;
	ts->idle_exittime = now;
	tick_nohz_restart(ts, now);

	/* The ticks that did not come were not accounted. */
	ticks = jiffies - ts->idle_jiffies;
	if (ticks && ticks < LONG_MAX)
		account_idle_ticks(ticks);
}

void tick_nohz_idle_exit(void)
{
	struct tick_sched *ts;
	ktime_t now;

	local_irq_disable();
	ts = this_cpu_ptr(&tick_cpu_sched);
	WARN_ON_ONCE(!ts->inidle);
	ts->inidle = 0;

	if (ts->idle_active || ts->tick_stopped)
		now = ktime_get();
	if (ts->idle_active)
		tick_nohz_stop_idle(ts, now);
	if (ts->tick_stopped)
		tick_nohz_restart_sched_tick(ts, now);
	local_irq_enable();
}

void tick_irq_enter(void)
{
	struct tick_sched *ts;
	ktime_t now;

	tick_check_oneshot_broadcast_this_cpu();

	ts = this_cpu_ptr(&tick_cpu_sched);
	if (!ts->idle_active && !ts->tick_stopped)
		return;

	now = ktime_get();
	if (ts->idle_active)
		tick_nohz_stop_idle(ts, now);
	if (ts->tick_stopped) {
		ts->idle_waketime = now;
		unsigned long flags;

		local_irq_save(flags);
		tick_do_update_jiffies64(now);
		local_irq_restore(flags);
		touch_softlockup_watchdog_sched();
	}
}

/* --- the high-resolution tick --- */

static enum hrtimer_restart tick_sched_timer(struct hrtimer *timer)
{
	struct tick_sched *ts = container_of(timer, struct tick_sched, sched_timer);
	struct pt_regs *regs = get_irq_regs();
	ktime_t now = ktime_get();

	tick_sched_do_timer(now);

	/* Run in interrupt context: account the tick. */
	if (regs)
		tick_sched_handle(ts, regs);

	if (unlikely(ts->tick_stopped))
		return HRTIMER_NORESTART;

	hrtimer_forward(timer, now, tick_period);
	return HRTIMER_RESTART;
}

void tick_setup_sched_timer(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now = ktime_get();

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	ts->sched_timer.function = tick_sched_timer;

	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());

	/* Spread the CPUs' ticks over half a period, off jiffies_lock. */
	if (sched_skew_tick) {
		u64 offset = (u64)(tick_period >> 1) / (u64)num_possible_cpus();

		offset *= (u64)smp_processor_id();
		hrtimer_set_expires(&ts->sched_timer,
				    hrtimer_get_expires(&ts->sched_timer) + (ktime_t)offset);
	}

	hrtimer_forward(&ts->sched_timer, now, tick_period);
	hrtimer_start_range_ns(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer), 0,
			       HRTIMER_MODE_ABS_PINNED);
	tick_nohz_activate(ts, NOHZ_MODE_HIGHRES);
}

void tick_cancel_sched_timer(int cpu)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);

	if (ts->sched_timer.base)
		hrtimer_cancel(&ts->sched_timer);
	memset(ts, 0, sizeof(*ts));
}

/* --- boot options --- */

static int setup_tick_nohz(char *str)
{
	return kstrtobool(str, &tick_nohz_enabled) == 0;
}
__setup("nohz=", setup_tick_nohz);

static int skew_tick(char *str)
{
	get_option(&str, &sched_skew_tick);
	return 0;
}
early_param("skew_tick", skew_tick);

KOVRA_END_DECLS
