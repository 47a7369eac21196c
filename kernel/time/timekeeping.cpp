/* The timekeeper: turns the current clocksource's counter into the wall,
 * monotonic, boot, TAI and raw clocks.
 *
 * Readers sample tk_core under its sequence count and never lock.  The
 * tick advances a private copy (shadow_timekeeper) under timekeeper_lock
 * and publishes it with one copy inside the sequence count, so that
 * readers wait for a copy only.  NMI code reads one of two latched copies
 * of each read base instead, which never waits. */
#include <kovra/timekeeping.h>
#include <kovra/export.h>
#include <kovra/timekeeper_internal.h>
#include <kovra/clocksource.h>
#include <kovra/ktime.h>
#include <kovra/timex.h>
#include <kovra/jiffies.h>
#include <kovra/hrtimer.h>
#include <kovra/tick.h>
#include <kovra/sched.h>
#include <kovra/stop_machine.h>
#include <kovra/cpu.h>
#include <kovra/module.h>
#include <kovra/notifier.h>
#include <kovra/spinlock.h>
#include <kovra/seqlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/bitops.h>
#include <kovra/debugfs.h>
#include <kovra/device.h>
#include <kovra/fs.h>
#include <kovra/nmi.h>
#include <kovra/seq_file.h>
#include <kovra/clockchips.h>

KOVRA_BEGIN_DECLS

DEFINE_SEQLOCK(jiffies_lock);
int timekeeping_suspended;
int persistent_clock_exists;

/* The counter value at which the NMI-safe readers were frozen for
 * suspend (0 before boot). */
static cycle_t cycles_at_suspend;

/* Until timekeeping_init installs the jiffies clocksource, readers see a
 * counter that stands still at time zero; during suspend the fast readers
 * see one that stands still where it stopped, so that they never touch
 * the suspended hardware. */
static cycle_t dummy_clock_read(struct clocksource *cs)
{
	return cycles_at_suspend;
}

static struct clocksource dummy_clock = {
	.read = dummy_clock_read,
	.mask = ~0ULL,
	.mult = 0,
	.shift = 0,
	.max_idle_ns = 0,
	.maxadj = 0,
	.archdata = {},
	.max_cycles = 0,
	.name = "dummy",
};

#define DUMMY_READ_BASE { &dummy_clock, dummy_clock_read, ~0ULL, 0, 0, 0, 0, 0 }

static struct {
	seqcount_t seq;
	struct timekeeper timekeeper;
} tk_core __aligned(64) = {
	SEQCNT_ZERO(tk_core.seq),
	{ DUMMY_READ_BASE, DUMMY_READ_BASE },
};

static DEFINE_RAW_SPINLOCK(timekeeper_lock);
static struct timekeeper shadow_timekeeper;

/* A latch: readers take base[seq & 1], the copy not being written. */
struct tk_fast {
	seqcount_t seq;
	struct tk_read_base base[2];
};

static struct tk_fast tk_fast_mono = {
	SEQCNT_ZERO(tk_fast_mono.seq), { DUMMY_READ_BASE, DUMMY_READ_BASE }
};
static struct tk_fast tk_fast_raw = {
	SEQCNT_ZERO(tk_fast_raw.seq), { DUMMY_READ_BASE, DUMMY_READ_BASE }
};

static RAW_NOTIFIER_HEAD(pvclock_gtod_chain);

/* ------------------------------------------------------- counter reading */

static inline cycle_t tk_clock_read(const struct tk_read_base *tkr)
{
	return tkr->read(tkr->clock);
}

/* A counter slightly behind cycle_last (less than half its range) has
 * not gone back in time: it counts as no time rather than nearly a full
 * wrap. */
static inline cycle_t clocksource_delta(cycle_t now, cycle_t last, cycle_t mask)
{
	cycle_t ret = (now - last) & mask;

	return (ret & ~(mask >> 1)) ? 0 : ret;
}

static inline u64 timekeeping_delta_to_ns(const struct tk_read_base *tkr, cycle_t delta)
{
	u64 nsec = delta * tkr->mult + tkr->xtime_nsec;

	return nsec >> tkr->shift;
}

static inline u64 timekeeping_get_ns(const struct tk_read_base *tkr)
{
	cycle_t delta = clocksource_delta(tk_clock_read(tkr), tkr->cycle_last, tkr->mask);

	return timekeeping_delta_to_ns(tkr, delta);
}

static inline struct timespec tk_xtime(const struct timekeeper *tk)
{
	struct timespec ts;

	ts.tv_sec = (s64)tk->xtime_sec;
	ts.tv_nsec = (long)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	return ts;
}

static void tk_set_xtime(struct timekeeper *tk, const struct timespec *ts)
{
	tk->xtime_sec = (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec = (u64)ts->tv_nsec << tk->tkr_mono.shift;
}

/* Whole seconds out of xtime_nsec, without NTP's per-second work. */
static void tk_normalize_xtime(struct timekeeper *tk)
{
	while (tk->tkr_mono.xtime_nsec >= ((u64)NSEC_PER_SEC << tk->tkr_mono.shift)) {
		tk->tkr_mono.xtime_nsec -= (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		tk->xtime_sec++;
	}
}

static void tk_xtime_add(struct timekeeper *tk, const struct timespec *ts)
{
	tk->xtime_sec += (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec += (u64)ts->tv_nsec << tk->tkr_mono.shift;
	tk_normalize_xtime(tk);
}

static void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec wtm)
{
	struct timespec tmp;

	set_normalized_timespec(&tmp, -tk->wall_to_monotonic.tv_sec,
				-tk->wall_to_monotonic.tv_nsec);
	WARN_ON_ONCE(tk->offs_real != timespec64_to_ktime(tmp));
	tk->wall_to_monotonic = wtm;
	set_normalized_timespec(&tmp, -wtm.tv_sec, -wtm.tv_nsec);
	tk->offs_real = timespec64_to_ktime(tmp);
	tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tk->tai_offset, 0));
}

static void __timekeeping_set_tai_offset(struct timekeeper *tk, s32 tai_offset)
{
	tk->tai_offset = tai_offset;
	tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tai_offset, 0));
}

/* ------------------------------------------------------------ internals */

static void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock)
{
	struct clocksource *old_clock;
	u64 tmp, ntpinterval;
	cycle_t interval;

	++tk->cs_was_changed_seq;
	old_clock = tk->tkr_mono.clock;
	tk->tkr_mono.clock = clock;
	tk->tkr_mono.read = clock->read;
	tk->tkr_mono.mask = clock->mask;
	tk->tkr_mono.cycle_last = tk_clock_read(&tk->tkr_mono);

	tk->tkr_raw.clock = clock;
	tk->tkr_raw.read = clock->read;
	tk->tkr_raw.mask = clock->mask;
	tk->tkr_raw.cycle_last = tk->tkr_mono.cycle_last;

	/* Cycles per NTP interval, rounded to the nearest. */
	tmp = (u64)NTP_INTERVAL_LENGTH << clock->shift;
	ntpinterval = tmp;
	tmp += clock->mult / 2;
	tmp /= clock->mult;
	if (tmp == 0)
		tmp = 1;

	interval = tmp;
	tk->cycle_interval = interval;
	tk->xtime_interval = interval * clock->mult;
	tk->xtime_remainder = (s64)(ntpinterval - tk->xtime_interval);
	tk->raw_interval = (u32)((interval * clock->mult) >> clock->shift);

	/* Keep the sub-second part across a change of shift. */
	if (old_clock) {
		int shift_change = (int)clock->shift - (int)old_clock->shift;

		if (shift_change < 0)
			tk->tkr_mono.xtime_nsec >>= -shift_change;
		else
			tk->tkr_mono.xtime_nsec <<= shift_change;
	}
	tk->tkr_raw.xtime_nsec = 0;

	tk->tkr_mono.shift = clock->shift;
	tk->tkr_raw.shift = clock->shift;

	tk->ntp_error = 0;
	tk->ntp_error_shift = 32 - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;

	tk->tkr_mono.mult = clock->mult;
	tk->tkr_raw.mult = clock->mult;
	tk->ntp_err_mult = 0;
}

static void update_fast_timekeeper(const struct tk_read_base *tkr, struct tk_fast *tkf)
{
	struct tk_read_base *base = tkf->base;

	raw_write_seqcount_latch(&tkf->seq);
	memcpy(base, tkr, sizeof(*base));
	raw_write_seqcount_latch(&tkf->seq);
	memcpy(base + 1, base, sizeof(*base));
}

static inline u64 __ktime_get_fast_ns(struct tk_fast *tkf)
{
	struct tk_read_base *tkr;
	unsigned int seq;
	u64 now;

	do {
		seq = raw_read_seqcount_latch(&tkf->seq);
		tkr = tkf->base + (seq & 0x01);
		now = (u64)tkr->base + timekeeping_get_ns(tkr);
	} while (read_seqcount_retry(&tkf->seq, seq));
	return now;
}

u64 ktime_get_mono_fast_ns(void)
{
	return __ktime_get_fast_ns(&tk_fast_mono);
}

u64 ktime_get_raw_fast_ns(void)
{
	return __ktime_get_fast_ns(&tk_fast_raw);
}

static void tk_update_leap_state(struct timekeeper *tk)
{
	tk->next_leap_ktime = ntp_get_next_leap();
	if (tk->next_leap_ktime != KTIME_MAX)
		tk->next_leap_ktime = ktime_sub(tk->next_leap_ktime, tk->offs_real);
}

static void tk_update_ktime_data(struct timekeeper *tk)
{
	u64 seconds;
	u32 nsec;

	seconds = tk->xtime_sec + (u64)tk->wall_to_monotonic.tv_sec;
	nsec = (u32)tk->wall_to_monotonic.tv_nsec;
	tk->tkr_mono.base = ktime_set((s64)seconds, nsec);
	tk->tkr_raw.base = timespec64_to_ktime(tk->raw_time);

	/* ktime_sec counts whole monotonic seconds at cycle_last. */
	nsec += (u32)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	if (nsec >= NSEC_PER_SEC)
		seconds++;
	tk->ktime_sec = seconds;
}

static void timekeeping_update(struct timekeeper *tk, unsigned int action)
{
	if (action & TK_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear();
	}

	tk_update_leap_state(tk);
	tk_update_ktime_data(tk);

	update_vsyscall(tk);
	raw_notifier_call_chain(&pvclock_gtod_chain, (action & TK_CLOCK_WAS_SET) ? 1 : 0, tk);

	update_fast_timekeeper(&tk->tkr_mono, &tk_fast_mono);
	update_fast_timekeeper(&tk->tkr_raw, &tk_fast_raw);

	if (action & TK_CLOCK_WAS_SET)
		tk->clock_was_set_seq++;
	if (action & TK_MIRROR)
		memcpy(&shadow_timekeeper, &tk_core.timekeeper, sizeof(tk_core.timekeeper));
}

/* Brings the clock up to the counter's present reading, so that a set or
 * a switch starts from now. */
static void timekeeping_forward_now(struct timekeeper *tk)
{
	cycle_t cycle_now, delta;
	u64 nsec;

	cycle_now = tk_clock_read(&tk->tkr_mono);
	delta = clocksource_delta(cycle_now, tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;

	tk->tkr_mono.xtime_nsec += delta * tk->tkr_mono.mult;
	tk_normalize_xtime(tk);

	nsec = (u64)clocksource_cyc2ns(delta, tk->tkr_raw.mult, tk->tkr_raw.shift);
	timespec_add_ns(&tk->raw_time, nsec);
}

/* ---------------------------------------------------------------- readers */

ktime_t ktime_get(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}
EXPORT_SYMBOL(ktime_get);

u32 ktime_get_resolution_ns(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u32 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		nsecs = tk->tkr_mono.mult >> tk->tkr_mono.shift;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return nsecs;
}

static ktime_t *offset_of(struct timekeeper *tk, enum tk_offsets offs)
{
	switch (offs) {
	case TK_OFFS_BOOT:
		return &tk->offs_boot;
	case TK_OFFS_TAI:
		return &tk->offs_tai;
	default:
		return &tk->offs_real;
	}
}

ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	ktime_t base, *offset = offset_of(tk, offs);
	unsigned int seq;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = ktime_add(tk->tkr_mono.base, *offset);
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs)
{
	ktime_t *offset = offset_of(&tk_core.timekeeper, offs);
	unsigned int seq;
	ktime_t tconv;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		tconv = ktime_add(tmono, *offset);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return tconv;
}

ktime_t ktime_get_raw(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_raw.base;
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

void ktime_get_ts64(struct timespec *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec tomono;
	unsigned int seq;
	u64 nsec;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = (s64)tk->xtime_sec;
		nsec = timekeeping_get_ns(&tk->tkr_mono);
		tomono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));

	ts->tv_sec += tomono.tv_sec;
	ts->tv_nsec = 0;
	timespec_add_ns(ts, nsec + (u64)tomono.tv_nsec);
}

time64_t ktime_get_seconds(void)
{
	WARN_ON(timekeeping_suspended);
	return (time64_t)READ_ONCE(tk_core.timekeeper.ktime_sec);
}

/* One aligned 64-bit load: no sequence loop needed. */
time64_t ktime_get_real_seconds(void)
{
	return (time64_t)READ_ONCE(tk_core.timekeeper.xtime_sec);
}

time64_t __ktime_get_real_seconds(void)
{
	return (time64_t)READ_ONCE(tk_core.timekeeper.xtime_sec);
}

unsigned long get_seconds(void)
{
	return (unsigned long)READ_ONCE(tk_core.timekeeper.xtime_sec);
}

int __getnstimeofday64(struct timespec *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = (s64)tk->xtime_sec;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));

	ts->tv_nsec = 0;
	timespec_add_ns(ts, nsecs);
	if (unlikely(timekeeping_suspended))
		return -EAGAIN;
	return 0;
}

void getnstimeofday64(struct timespec *ts)
{
	WARN_ON(__getnstimeofday64(ts));
}

void do_gettimeofday(struct timeval *tv)
{
	struct timespec now;

	getnstimeofday64(&now);
	tv->tv_sec = (long)now.tv_sec;
	tv->tv_usec = now.tv_nsec / 1000;
}

void getrawmonotonic64(struct timespec *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec ts64;
	unsigned int seq;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
		ts64 = tk->raw_time;
	} while (read_seqcount_retry(&tk_core.seq, seq));

	timespec_add_ns(&ts64, nsecs);
	*ts = ts64;
}

struct timespec current_kernel_time64(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec now;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk_xtime(tk);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return now;
}

struct timespec __current_kernel_time(void)
{
	return tk_xtime(&tk_core.timekeeper);
}

struct timespec get_monotonic_coarse64(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec now, mono, ts;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk_xtime(tk);
		mono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));

	set_normalized_timespec(&ts, now.tv_sec + mono.tv_sec, now.tv_nsec + mono.tv_nsec);
	return ts;
}

void getboottime64(struct timespec *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;

	*ts = ns_to_timespec(ktime_sub(tk->offs_real, tk->offs_boot));
}

u64 timekeeping_max_deferment(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u64 ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tkr_mono.clock->max_idle_ns;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

int timekeeping_valid_for_hres(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	int ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = (tk->tkr_mono.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES) ? 1 : 0;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

s32 timekeeping_get_tai_offset(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	s32 ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tai_offset;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real,
				     ktime_t *offs_boot, ktime_t *offs_tai)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
		base = ktime_add_ns(base, nsecs);

		if (*cwsseq != tk->clock_was_set_seq) {
			*cwsseq = tk->clock_was_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}

		/* Timers on the wall clock see an inserted leap second from
		 * its exact instant, before the tick applies it. */
		if (unlikely(base >= tk->next_leap_ktime))
			*offs_real = ktime_sub(tk->offs_real, ktime_set(1, 0));
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base;
}

/* ---------------------------------------------------------------- writers */

int do_settimeofday64(const struct timespec *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec ts_delta, xt;
	unsigned long flags;
	int ret = 0;

	if (!timespec64_valid_strict(ts))
		return -EINVAL;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);

	timekeeping_forward_now(tk);

	xt = tk_xtime(tk);
	ts_delta.tv_sec = ts->tv_sec - xt.tv_sec;
	ts_delta.tv_nsec = ts->tv_nsec - xt.tv_nsec;

	/* A time before boot would make monotonic time negative. */
	if (timespec_compare(&tk->wall_to_monotonic, &ts_delta) > 0) {
		ret = -EINVAL;
		goto out;
	}

	tk_set_wall_to_mono(tk, timespec_sub(tk->wall_to_monotonic, ts_delta));
	tk_set_xtime(tk, ts);
out:
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);

	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set();
	return ret;
}

int timekeeping_inject_offset(struct timespec *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec tmp;
	unsigned long flags;
	int ret = 0;

	if (ts->tv_nsec < 0 || ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);

	timekeeping_forward_now(tk);

	tmp = timespec_add(tk_xtime(tk), *ts);
	if (timespec_compare(&tk->wall_to_monotonic, ts) > 0 || !timespec64_valid_strict(&tmp)) {
		ret = -EINVAL;
		goto error;
	}

	tk_xtime_add(tk, ts);
	tk_set_wall_to_mono(tk, timespec_sub(tk->wall_to_monotonic, *ts));
error:
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);

	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set();
	return ret;
}

void timekeeping_set_tai_offset(s32 tai_offset)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	__timekeeping_set_tai_offset(tk, tai_offset);
	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	clock_was_set();
}

/* Runs with every other CPU held in stop_machine: nobody reads the
 * counter while it is swapped. */
static int change_clocksource(void *data)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct clocksource *new_, *old;
	unsigned long flags;

	new_ = (struct clocksource *)data;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);

	timekeeping_forward_now(tk);
	if (try_module_get(new_->owner)) {
		if (!new_->enable || new_->enable(new_) == 0) {
			old = tk->tkr_mono.clock;
			tk_setup_internals(tk, new_);
			if (old->disable)
				old->disable(old);
			module_put(old->owner);
		} else {
			module_put(new_->owner);
		}
	}
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);

	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return 0;
}

int timekeeping_notify(struct clocksource *clock)
{
	struct timekeeper *tk = &tk_core.timekeeper;

	if (tk->tkr_mono.clock == clock)
		return 0;
	stop_machine(change_clocksource, clock, nullptr);
	tick_clock_notify();
	return tk->tkr_mono.clock == clock ? 0 : -1;
}

int pvclock_gtod_register_notifier(struct notifier_block *nb)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	ret = raw_notifier_chain_register(&pvclock_gtod_chain, nb);
	raw_notifier_call_chain(&pvclock_gtod_chain, 1, tk);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return ret;
}

int pvclock_gtod_unregister_notifier(struct notifier_block *nb)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	ret = raw_notifier_chain_unregister(&pvclock_gtod_chain, nb);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return ret;
}

/* ------------------------------------------------------ suspend and resume */

/* Persistent-clock time at suspend, nudged by the drift compensation. */
static struct timespec timekeeping_suspend_time;
/* The last accepted difference between wall time and persistent time at
 * suspend, kept from one suspend to the next. */
static struct timespec old_delta;
static bool sleeptime_injected;
static struct tk_read_base tkr_dummy;
/* Suspend durations by fls(whole seconds); bin 31 takes the rest. */
static unsigned int sleep_time_bin[32];

static void tk_debug_account_sleep_time(const struct timespec *t)
{
	unsigned int bin = (unsigned int)fls64((u64)t->tv_sec);

	sleep_time_bin[min(bin, 31u)]++;
	printk_deferred(KERN_INFO "Suspended for %lld.%03lu seconds\n", (long long)t->tv_sec,
			(unsigned long)t->tv_nsec / NSEC_PER_MSEC);
}

static int tk_debug_show_sleep_time(struct seq_file *s, void *data)
{
	seq_puts(s, "      time (secs)        count\n");
	seq_puts(s, "------------------------------\n");
	for (unsigned int bin = 0; bin < 32; bin++) {
		if (sleep_time_bin[bin] == 0)
			continue;
		seq_printf(s, "%10u - %-10u %4u\n", bin ? 1u << (bin - 1) : 0, 1u << bin,
			   sleep_time_bin[bin]);
	}
	return 0;
}

static int tk_debug_sleep_time_open(struct inode *inode, struct file *file)
{
	return single_open(file, tk_debug_show_sleep_time, nullptr);
}

static const struct file_operations tk_debug_sleep_time_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tk_debug_sleep_time_open,
	.release = single_release,
};

static int __init tk_debug_sleep_time_init(void)
{
	struct dentry *d = debugfs_create_file("sleep_time", 0444, nullptr, nullptr,
					       &tk_debug_sleep_time_fops);

	if (!d) {
		pr_err("Failed to create sleep_time debug file\n");
		return -ENOMEM;
	}
	return 0;
}
late_initcall(tk_debug_sleep_time_init);

/* Under timekeeper_lock and the sequence count. */
static void __timekeeping_inject_sleeptime(struct timekeeper *tk, const struct timespec *delta)
{
	if (!timespec64_valid_strict(delta)) {
		printk_deferred(KERN_WARNING
				"__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	tk_xtime_add(tk, delta);
	tk_set_wall_to_mono(tk, timespec_sub(tk->wall_to_monotonic, *delta));
	tk->offs_boot = ktime_add(tk->offs_boot, timespec64_to_ktime(*delta));
	tk_debug_account_sleep_time(delta);
}

bool timekeeping_rtc_skipresume(void)
{
	return sleeptime_injected;
}

bool timekeeping_rtc_skipsuspend(void)
{
	return persistent_clock_exists;
}

void timekeeping_inject_sleeptime64(const struct timespec *delta)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	__timekeeping_inject_sleeptime(tk, delta);
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set();
}

/* Points the NMI-safe readers at the counter value of now, frozen. */
static void halt_fast_timekeeper(struct timekeeper *tk)
{
	struct tk_read_base *tkr = &tk->tkr_mono;

	memcpy(&tkr_dummy, tkr, sizeof(tkr_dummy));
	cycles_at_suspend = tk_clock_read(tkr);
	tkr_dummy.read = dummy_clock_read;
	update_fast_timekeeper(&tkr_dummy, &tk_fast_mono);

	tkr = &tk->tkr_raw;
	memcpy(&tkr_dummy, tkr, sizeof(tkr_dummy));
	tkr_dummy.read = dummy_clock_read;
	update_fast_timekeeper(&tkr_dummy, &tk_fast_raw);
}

int timekeeping_suspend(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec delta, delta_delta;
	unsigned long flags;

	read_persistent_clock64(&timekeeping_suspend_time);
	if (timekeeping_suspend_time.tv_sec || timekeeping_suspend_time.tv_nsec)
		persistent_clock_exists = 1;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	timekeeping_suspended = 1;

	if (persistent_clock_exists) {
		/* The persistent clock counts whole seconds: carry the part
		 * it truncated from one suspend to the next, unless the clock
		 * was set in between. */
		delta = timespec_sub(tk_xtime(tk), timekeeping_suspend_time);
		delta_delta = timespec_sub(delta, old_delta);
		if (delta_delta.tv_sec >= 2 || delta_delta.tv_sec <= -2)
			old_delta = delta;
		else
			timekeeping_suspend_time = timespec_add(timekeeping_suspend_time,
								delta_delta);
	}

	timekeeping_update(tk, TK_MIRROR);
	halt_fast_timekeeper(tk);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	tick_suspend();
	clocksource_suspend();
	clockevents_suspend();
	return 0;
}

void timekeeping_resume(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct clocksource *clock = tk->tkr_mono.clock;
	struct timespec ts_new, ts_delta;
	cycle_t cycle_now, cycle_delta;
	unsigned long flags;

	sleeptime_injected = false;
	read_persistent_clock64(&ts_new);

	clockevents_resume();
	clocksource_resume();

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);

	/* A counter that ran on through suspend measures the sleep best;
	 * the persistent clock only to its own resolution. */
	cycle_now = tk_clock_read(&tk->tkr_mono);
	if ((clock->flags & CLOCK_SOURCE_SUSPEND_NONSTOP) && cycle_now > tk->tkr_mono.cycle_last) {
		u64 num, max;
		u32 mult = clock->mult;
		u32 shift = clock->shift;
		s64 nsec = 0;

		cycle_delta = clocksource_delta(cycle_now, tk->tkr_mono.cycle_last,
						tk->tkr_mono.mask);
		/* Converted in slices that cannot overflow 64 bits. */
		max = ~0ULL / mult;
		if (cycle_delta > max) {
			num = cycle_delta / max;
			nsec = (s64)(((max * mult) >> shift) * num);
			cycle_delta -= num * max;
		}
		nsec += (s64)((cycle_delta * mult) >> shift);

		ts_delta = ns_to_timespec(nsec);
		sleeptime_injected = true;
	} else if (timespec_compare(&ts_new, &timekeeping_suspend_time) > 0) {
		ts_delta = timespec_sub(ts_new, timekeeping_suspend_time);
		sleeptime_injected = true;
	}

	if (sleeptime_injected)
		__timekeeping_inject_sleeptime(tk, &ts_delta);

	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;
	tk->ntp_error = 0;
	timekeeping_suspended = 0;
	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	touch_softlockup_watchdog();
	tick_resume();
	hrtimers_resume();
}

static int timekeeping_syscore_suspend(void)
{
	return timekeeping_suspend();
}

static struct syscore_ops timekeeping_syscore_ops = {
	.node = LIST_HEAD_INIT(timekeeping_syscore_ops.node),
	.suspend = timekeeping_syscore_suspend,
	.resume = timekeeping_resume,
	.shutdown = nullptr,
};

static int __init timekeeping_init_ops(void)
{
	register_syscore_ops(&timekeeping_syscore_ops);
	return 0;
}
device_initcall(timekeeping_init_ops);

/* ---------------------------------------------------------- cross-timestamps */

void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base_raw, base_real;
	u64 nsec_raw, nsec_real;
	cycle_t now;

	WARN_ON_ONCE(timekeeping_suspended);

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk_clock_read(&tk->tkr_mono);
		systime_snapshot->cs_was_changed_seq = tk->cs_was_changed_seq;
		systime_snapshot->clock_was_set_seq = tk->clock_was_set_seq;
		base_real = ktime_add(tk->tkr_mono.base, tk->offs_real);
		base_raw = tk->tkr_raw.base;
		nsec_real = timekeeping_delta_to_ns(&tk->tkr_mono,
						    clocksource_delta(now, tk->tkr_mono.cycle_last,
								      tk->tkr_mono.mask));
		nsec_raw = timekeeping_delta_to_ns(&tk->tkr_raw,
						   clocksource_delta(now, tk->tkr_raw.cycle_last,
								     tk->tkr_raw.mask));
	} while (read_seqcount_retry(&tk_core.seq, seq));

	systime_snapshot->cycles = now;
	systime_snapshot->real = ktime_add_ns(base_real, nsec_real);
	systime_snapshot->raw = ktime_add_ns(base_raw, nsec_raw);
}

/* a * mul / divisor through a 96-bit product, in 32-bit halves. */
static u64 mul_u64_u32_div(u64 a, u32 mul, u32 divisor)
{
	u64 lo = (a & 0xffffffffULL) * mul;
	u64 hi = (a >> 32) * mul + (lo >> 32);
	u64 rem = hi % divisor;

	return ((hi / divisor) << 32) + (((rem << 32) | (lo & 0xffffffffULL)) / divisor);
}

/* *base scaled by mult / div, or -EOVERFLOW. */
static int scale64_check_overflow(u64 mult, u64 div, u64 *base)
{
	u64 tmp, rem;

	tmp = *base / div;
	rem = *base % div;
	if ((fls64(mult) + fls64(tmp) > 64) || (fls64(mult) + fls64(rem) > 64))
		return -EOVERFLOW;
	tmp *= mult;
	rem *= mult;
	*base = tmp + rem / div;
	return 0;
}

/* Moves the cross-timestamp back (or forward) from the reference point
 * towards the history snapshot, by the share of counter cycles between
 * them. */
static int adjust_historical_crosststamp(struct system_time_snapshot *history,
					 cycle_t partial_history_cycles,
					 cycle_t total_history_cycles, bool discontinuity,
					 struct system_device_crosststamp *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	u64 corr_raw, corr_real;
	bool interp_forward;
	int ret;

	if (total_history_cycles == 0 || partial_history_cycles == 0)
		return 0;

	interp_forward = partial_history_cycles > total_history_cycles / 2;
	partial_history_cycles = interp_forward ?
		total_history_cycles - partial_history_cycles : partial_history_cycles;

	corr_raw = (u64)ktime_to_ns(ktime_sub(ts->sys_monoraw, history->raw));
	ret = scale64_check_overflow(partial_history_cycles, total_history_cycles, &corr_raw);
	if (ret)
		return ret;

	if (discontinuity) {
		/* The wall clock was set in between: only the raw clock's
		 * progress says anything, converted at the wall clock's rate. */
		corr_real = mul_u64_u32_div(corr_raw, tk->tkr_mono.mult, tk->tkr_raw.mult);
	} else {
		corr_real = (u64)ktime_to_ns(ktime_sub(ts->sys_realtime, history->real));
		ret = scale64_check_overflow(partial_history_cycles, total_history_cycles,
					     &corr_real);
		if (ret)
			return ret;
	}

	if (interp_forward) {
		ts->sys_monoraw = ktime_add_ns(history->raw, corr_raw);
		ts->sys_realtime = ktime_add_ns(history->real, corr_real);
	} else {
		ts->sys_monoraw = ktime_sub(ts->sys_monoraw, (ktime_t)corr_raw);
		ts->sys_realtime = ktime_sub(ts->sys_realtime, (ktime_t)corr_real);
	}
	return 0;
}

/* start < *before* end, counting around a wrap of the counter. */
static bool cycle_between(cycle_t before, cycle_t test, cycle_t after)
{
	if (test > before && test < after)
		return true;
	if (test < before && before > after)
		return true;
	return false;
}

int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time,
						     struct system_counterval_t *sys_counterval,
						     void *ctx),
				  void *ctx, struct system_time_snapshot *history_begin,
				  struct system_device_crosststamp *xtstamp)
{
	struct system_counterval_t system_counterval;
	struct timekeeper *tk = &tk_core.timekeeper;
	cycle_t cycles, now, interval_start;
	unsigned int clock_was_set_seq = 0;
	ktime_t base_real, base_raw;
	u64 nsec_real, nsec_raw;
	u8 cs_was_changed_seq = 0;
	unsigned int seq;
	bool do_interp;
	int ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = get_time_fn(&xtstamp->device, &system_counterval, ctx);
		if (ret)
			return ret;

		if (tk->tkr_mono.clock != system_counterval.cs)
			return -ENODEV;
		cycles = system_counterval.cycles;

		now = tk_clock_read(&tk->tkr_mono);
		interval_start = tk->tkr_mono.cycle_last;
		if (!cycle_between(interval_start, cycles, now)) {
			clock_was_set_seq = tk->clock_was_set_seq;
			cs_was_changed_seq = tk->cs_was_changed_seq;
			cycles = interval_start;
			do_interp = true;
		} else {
			do_interp = false;
		}

		base_real = ktime_add(tk->tkr_mono.base, tk->offs_real);
		base_raw = tk->tkr_raw.base;
		nsec_real = timekeeping_delta_to_ns(&tk->tkr_mono,
						    clocksource_delta(system_counterval.cycles,
								      tk->tkr_mono.cycle_last,
								      tk->tkr_mono.mask));
		nsec_raw = timekeeping_delta_to_ns(&tk->tkr_raw,
						   clocksource_delta(system_counterval.cycles,
								     tk->tkr_raw.cycle_last,
								     tk->tkr_raw.mask));
	} while (read_seqcount_retry(&tk_core.seq, seq));

	xtstamp->sys_realtime = ktime_add_ns(base_real, nsec_real);
	xtstamp->sys_monoraw = ktime_add_ns(base_raw, nsec_raw);

	if (do_interp) {
		cycle_t partial_history_cycles, total_history_cycles;
		bool discontinuity;

		if (!history_begin ||
		    !cycle_between(history_begin->cycles, system_counterval.cycles, cycles) ||
		    history_begin->cs_was_changed_seq != cs_was_changed_seq)
			return -EINVAL;
		partial_history_cycles = cycles - system_counterval.cycles;
		total_history_cycles = cycles - history_begin->cycles;
		discontinuity = history_begin->clock_was_set_seq != clock_was_set_seq;

		ret = adjust_historical_crosststamp(history_begin, partial_history_cycles,
						    total_history_cycles, discontinuity, xtstamp);
		if (ret)
			return ret;
	}
	return 0;
}

/* ------------------------------------------------------------------ boot */

void read_persistent_clock64(struct timespec *ts)
{
	read_persistent_clock(ts);
}

/* No boot loader here records when it started the machine. */
void read_boot_clock64(struct timespec *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

void __init timekeeping_init(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec now, boot, tmp;
	struct clocksource *clock;
	unsigned long flags;

	read_persistent_clock64(&now);
	if (!timespec64_valid_strict(&now)) {
		pr_warn("WARNING: Persistent clock returned invalid value!\n"
			"         Check your CMOS/BIOS settings.\n");
		now.tv_sec = 0;
		now.tv_nsec = 0;
	} else if (now.tv_sec || now.tv_nsec) {
		persistent_clock_exists = 1;
	}

	read_boot_clock64(&boot);
	if (!timespec64_valid_strict(&boot)) {
		pr_warn("WARNING: Boot clock returned invalid value!\n"
			"         Check your CMOS/BIOS settings.\n");
		boot.tv_sec = 0;
		boot.tv_nsec = 0;
	}

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	ntp_init();

	clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	tk_setup_internals(tk, clock);

	tk_set_xtime(tk, &now);
	tk->raw_time.tv_sec = 0;
	tk->raw_time.tv_nsec = 0;
	if (boot.tv_sec == 0 && boot.tv_nsec == 0)
		boot = tk_xtime(tk);

	set_normalized_timespec(&tmp, -boot.tv_sec, -boot.tv_nsec);
	tk_set_wall_to_mono(tk, tmp);

	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);

	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
}

/* ------------------------------------------------------ tick accumulation */

/* Moves whole seconds from xtime_nsec into xtime_sec, letting NTP act on
 * each new second; returns TK_CLOCK_WAS_SET when a leap second was
 * applied. */
static unsigned int accumulate_nsecs_to_secs(struct timekeeper *tk)
{
	u64 nsecps = (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
	unsigned int clock_set = 0;

	while (tk->tkr_mono.xtime_nsec >= nsecps) {
		int leap;

		tk->tkr_mono.xtime_nsec -= nsecps;
		tk->xtime_sec++;

		leap = second_overflow((time64_t)tk->xtime_sec);
		if (unlikely(leap)) {
			struct timespec ts;

			tk->xtime_sec += (u64)(s64)leap;
			ts.tv_sec = leap;
			ts.tv_nsec = 0;
			tk_set_wall_to_mono(tk, timespec_sub(tk->wall_to_monotonic, ts));
			__timekeeping_set_tai_offset(tk, tk->tai_offset - leap);
			clock_set = TK_CLOCK_WAS_SET;
		}
	}
	return clock_set;
}

/* Accumulates cycle_interval << shift cycles at once, so that a long
 * tickless stretch costs a logarithmic number of steps. */
static cycle_t logarithmic_accumulation(struct timekeeper *tk, cycle_t offset, int shift,
				       unsigned int *clock_set)
{
	cycle_t interval = tk->cycle_interval << shift;
	u64 raw_nsecs;

	if (offset < interval)
		return offset;

	offset -= interval;
	tk->tkr_mono.cycle_last += interval;
	tk->tkr_raw.cycle_last += interval;

	tk->tkr_mono.xtime_nsec += tk->xtime_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	raw_nsecs = (u64)tk->raw_interval << shift;
	raw_nsecs += (u64)tk->raw_time.tv_nsec;
	if (raw_nsecs >= (u64)NSEC_PER_SEC) {
		tk->raw_time.tv_sec += (s64)(raw_nsecs / NSEC_PER_SEC);
		raw_nsecs %= NSEC_PER_SEC;
	}
	tk->raw_time.tv_nsec = (long)raw_nsecs;

	tk->ntp_error += (s64)(tk->ntp_tick << shift);
	tk->ntp_error -= (s64)((tk->xtime_interval + (u64)tk->xtime_remainder)
			       << (tk->ntp_error_shift + shift));
	return offset;
}

static void timekeeping_apply_adjustment(struct timekeeper *tk, s64 offset, bool negative,
					 int adj_scale)
{
	s64 interval = (s64)tk->cycle_interval;
	s32 mult_adj = 1;

	if (negative) {
		mult_adj = -mult_adj;
		interval = -interval;
		offset = -offset;
	}
	mult_adj *= 1 << adj_scale;
	interval *= (s64)1 << adj_scale;
	offset *= (s64)1 << adj_scale;

	if (mult_adj > 0 && (u64)tk->tkr_mono.mult + (u64)mult_adj > 0xffffffffULL) {
		WARN_ON_ONCE(1);
		return;
	}

	tk->tkr_mono.mult += (u32)mult_adj;
	tk->xtime_interval += (u64)interval;
	tk->tkr_mono.xtime_nsec -= (u64)offset;
	tk->ntp_error -= (interval - offset) * ((s64)1 << tk->ntp_error_shift);
}

/* Steers the multiplier towards the interval length NTP asks for, by the
 * largest power of two that the error justifies and maxadj allows. */
static void timekeeping_freqadjust(struct timekeeper *tk, s64 offset)
{
	s64 interval = (s64)tk->cycle_interval;
	s64 xinterval = (s64)tk->xtime_interval;
	u32 base = tk->tkr_mono.clock->mult;
	u32 max = tk->tkr_mono.clock->maxadj;
	u32 cur_adj = tk->tkr_mono.mult;
	s64 tick_error;
	bool negative;
	int adj_scale;

	if (tk->ntp_err_mult)
		xinterval -= (s64)tk->cycle_interval;

	tk->ntp_tick = ntp_tick_length();

	tick_error = (s64)(ntp_tick_length() >> tk->ntp_error_shift);
	tick_error -= xinterval + tk->xtime_remainder;

	if (likely(tick_error >= 0 && tick_error <= interval))
		return;

	negative = tick_error < 0;
	if (negative && (cur_adj - 1) <= (base - max))
		return;
	if (!negative && (cur_adj + 1) >= (base + max))
		return;

	adj_scale = 0;
	if (tick_error < 0)
		tick_error = -tick_error;
	while (tick_error > interval) {
		u32 adj = 1u << (adj_scale + 1);

		if (negative && (cur_adj - adj) <= (base - max))
			break;
		if (!negative && (cur_adj + adj) >= (base + max))
			break;
		adj_scale++;
		tick_error >>= 1;
	}

	timekeeping_apply_adjustment(tk, offset, negative, adj_scale);
}

static void timekeeping_adjust(struct timekeeper *tk, s64 offset)
{
	struct clocksource *cs = tk->tkr_mono.clock;
	s64 diff;

	timekeeping_freqadjust(tk, offset);

	/* One step of the multiplier against the accumulated error. */
	if (!tk->ntp_err_mult && tk->ntp_error > 0) {
		tk->ntp_err_mult = 1;
		timekeeping_apply_adjustment(tk, offset, false, 0);
	} else if (tk->ntp_err_mult && tk->ntp_error <= 0) {
		timekeeping_apply_adjustment(tk, offset, true, 0);
		tk->ntp_err_mult = 0;
	}

	diff = (s64)tk->tkr_mono.mult - (s64)cs->mult;
	if (cs->maxadj && (diff < 0 ? -diff : diff) > (s64)cs->maxadj) {
		printk_once(KERN_WARNING "Adjusting %s more than 11%% (%ld vs %ld)\n", cs->name,
			    (long)tk->tkr_mono.mult, (long)cs->mult + (long)cs->maxadj);
	}

	if (unlikely((s64)tk->tkr_mono.xtime_nsec < 0)) {
		s64 neg = -(s64)tk->tkr_mono.xtime_nsec;

		tk->tkr_mono.xtime_nsec = 0;
		tk->ntp_error += neg * ((s64)1 << tk->ntp_error_shift);
	}
}

static inline int ilog2_u64(u64 v)
{
	return 63 - __builtin_clzll(v);
}

void update_wall_time(void)
{
	struct timekeeper *real_tk = &tk_core.timekeeper;
	struct timekeeper *tk = &shadow_timekeeper;
	unsigned int clock_set = 0;
	unsigned long flags;
	int shift, maxshift;
	cycle_t offset;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);

	if (unlikely(timekeeping_suspended))
		goto out;

	offset = clocksource_delta(tk_clock_read(&tk->tkr_mono), tk->tkr_mono.cycle_last,
				   tk->tkr_mono.mask);
	if (offset < real_tk->cycle_interval)
		goto out;

	shift = ilog2_u64(offset) - ilog2_u64(tk->cycle_interval);
	if (shift < 0)
		shift = 0;
	/* One less than what would overflow the tick length. */
	maxshift = (64 - (ilog2_u64(ntp_tick_length()) + 1)) - 1;
	if (shift > maxshift)
		shift = maxshift;
	while (offset >= tk->cycle_interval) {
		offset = logarithmic_accumulation(tk, offset, shift, &clock_set);
		if (shift > 0 && offset < tk->cycle_interval << shift)
			shift--;
	}

	timekeeping_adjust(tk, (s64)offset);

	/* The adjustment may have pushed xtime_nsec past a second. */
	clock_set |= accumulate_nsecs_to_secs(tk);

	write_seqcount_begin(&tk_core.seq);
	timekeeping_update(tk, clock_set);
	memcpy(real_tk, tk, sizeof(*tk));
	write_seqcount_end(&tk_core.seq);
out:
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	if (clock_set)
		clock_was_set_delayed();
}

void do_timer(unsigned long ticks)
{
	jiffies_64 += ticks;
	calc_global_load(ticks);
}

void xtime_update(unsigned long ticks)
{
	write_seqlock(&jiffies_lock);
	do_timer(ticks);
	write_sequnlock(&jiffies_lock);
	update_wall_time();
}

/* ------------------------------------------------------------------ NTP */

int do_adjtimex(struct timex *txc)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;
	struct timespec ts;
	s32 orig_tai, tai;
	int ret;

	ret = ntp_validate_timex(txc);
	if (ret)
		return ret;

	if (txc->modes & ADJ_SETOFFSET) {
		struct timespec delta;

		delta.tv_sec = txc->time.tv_sec;
		delta.tv_nsec = txc->time.tv_usec;
		if (!(txc->modes & ADJ_NANO))
			delta.tv_nsec *= 1000;
		ret = timekeeping_inject_offset(&delta);
		if (ret)
			return ret;
	}

	getnstimeofday64(&ts);

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);

	orig_tai = tai = tk->tai_offset;
	ret = __do_adjtimex(txc, &ts, &tai);

	if (tai != orig_tai) {
		__timekeeping_set_tai_offset(tk, tai);
		timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	}
	tk_update_leap_state(tk);

	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	if (tai != orig_tai)
		clock_was_set();

	ntp_notify_cmos_timer();
	return ret;
}

KOVRA_END_DECLS
