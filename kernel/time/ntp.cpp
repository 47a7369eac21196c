/* The kernel half of the NTP clock model: the state a time daemon sets
 * through adjtimex, turned once a second into the length of the next NTP
 * interval, the leap-second state machine, and the write-back of the
 * synchronised time into the battery-backed clock.
 *
 * Everything here but the write-back runs under the timekeeper's lock and
 * sequence count; scaled values carry 32 fractional bits. */
#include <kovra/timex.h>
#include <kovra/timekeeping.h>
#include <kovra/ktime.h>
#include <kovra/jiffies.h>
#include <kovra/capability.h>
#include <kovra/workqueue.h>
#include <kovra/rtc.h>
#include <kovra/kstrtox.h>
#include <kovra/printk.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/time64.h>

KOVRA_BEGIN_DECLS

#define NTP_SCALE_SHIFT	32
/* The user tick: 1/USER_HZ s in microseconds. */
#define USER_TICK_USEC	((1000000UL + USER_HZ / 2) / USER_HZ)
#define MAXPHASE	500000000L	/* largest phase offset, ns */
#define NTP_PHASE_LIMIT	16000000L	/* maximum and estimated error limit, us */
#define MAXSEC		2048		/* FLL above this update interval */
#define MINSEC		256		/* FLL when forced from this interval */
#define SHIFT_PLL	2
#define SHIFT_FLL	2
#define MAXTC		10
#define PPM_SCALE	((s64)NSEC_PER_USEC << (NTP_SCALE_SHIFT - 16))
#define PPM_SCALE_INV_SHIFT 19
#define PPM_SCALE_INV	((1LL << (PPM_SCALE_INV_SHIFT + NTP_SCALE_SHIFT)) / PPM_SCALE + 1)
#define MAX_TICKADJ	500LL		/* adjtime slew per second, us */
#define MAX_TICKADJ_SCALED \
	(((MAX_TICKADJ * NSEC_PER_USEC) << NTP_SCALE_SHIFT) / NTP_INTERVAL_FREQ)
#define ADJ_ADJTIME	0x8000
#define ADJ_OFFSET_READONLY 0x2000

long tick_usec = USER_TICK_USEC;
unsigned long tick_nsec;

static u64 tick_length;
static u64 tick_length_base;
static s64 ntp_tick_adj;
static int time_state = TIME_OK;
static int time_status = STA_UNSYNC;
static s64 time_offset;
static long time_constant = 2;
static long time_maxerror = NTP_PHASE_LIMIT;
static long time_esterror = NTP_PHASE_LIMIT;
static s64 time_freq;
static time64_t time_reftime;
static long time_adjust;
static time64_t ntp_next_leap_sec = TIME64_MAX;

static void sync_cmos_clock(struct work_struct *work);

static DECLARE_DELAYED_WORK(sync_cmos_work, sync_cmos_clock);

/* An arithmetic right shift that rounds towards zero for negative values
 * too, so that positive and negative offsets decay alike. */
static inline s64 shift_right(s64 x, int s)
{
	return x < 0 ? -((-x) >> s) : x >> s;
}

/* A left shift of a signed value, without the undefined behaviour of
 * shifting a negative one. */
static inline s64 shl(s64 x, int s)
{
	return (s64)((u64)x << s);
}

static inline s64 clamp_s64(s64 v, s64 lo, s64 hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

static void ntp_update_frequency(void)
{
	u64 second_length, new_base;

	second_length = (u64)(tick_usec * NSEC_PER_USEC * USER_HZ) << NTP_SCALE_SHIFT;
	second_length += (u64)ntp_tick_adj;
	second_length += (u64)time_freq;

	tick_nsec = (unsigned long)((second_length / HZ) >> NTP_SCALE_SHIFT);
	new_base = second_length / NTP_INTERVAL_FREQ;

	/* The new frequency counts from now, not from the next second. */
	tick_length += new_base - tick_length_base;
	tick_length_base = new_base;
}

void ntp_clear(void)
{
	time_adjust = 0;
	time_status |= STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;

	ntp_update_frequency();

	tick_length = tick_length_base;
	time_offset = 0;
	ntp_next_leap_sec = TIME64_MAX;
}

void ntp_init(void)
{
	ntp_clear();
}

u64 ntp_tick_length(void)
{
	return tick_length;
}

ktime_t ntp_get_next_leap(void)
{
	if (time_state == TIME_INS && (time_status & STA_INS))
		return ktime_set(ntp_next_leap_sec, 0);
	return KTIME_MAX;
}

int second_overflow(time64_t secs)
{
	s64 delta;
	int leap = 0;
	s32 rem;

	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS) {
			time_state = TIME_INS;
			rem = (s32)(secs % SECS_PER_DAY);
			if (rem < 0)
				rem += SECS_PER_DAY;
			ntp_next_leap_sec = secs + SECS_PER_DAY - rem;
		} else if (time_status & STA_DEL) {
			time_state = TIME_DEL;
			rem = (s32)((secs + 1) % SECS_PER_DAY);
			if (rem < 0)
				rem += SECS_PER_DAY;
			ntp_next_leap_sec = secs + SECS_PER_DAY - rem;
		}
		break;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = -1;
			time_state = TIME_OOP;
			printk(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = 1;
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_WAIT;
			printk(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		ntp_next_leap_sec = TIME64_MAX;
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	}

	/* The error bound grows by the largest frequency error every second. */
	time_maxerror += MAXFREQ / NSEC_PER_USEC;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= STA_UNSYNC;
	}

	/* The phase correction of the coming second. */
	tick_length = tick_length_base;
	delta = shift_right(time_offset, SHIFT_PLL + (int)time_constant);
	time_offset -= delta;
	tick_length += (u64)delta;

	/* The old adjtime slew, at most 500 us a second. */
	if (time_adjust) {
		if (time_adjust > MAX_TICKADJ) {
			time_adjust -= MAX_TICKADJ;
			tick_length += MAX_TICKADJ_SCALED;
		} else if (time_adjust < -MAX_TICKADJ) {
			time_adjust += MAX_TICKADJ;
			tick_length -= MAX_TICKADJ_SCALED;
		} else {
			tick_length += (u64)shl(time_adjust * NSEC_PER_USEC / NTP_INTERVAL_FREQ,
						NTP_SCALE_SHIFT);
			time_adjust = 0;
		}
	}
	return leap;
}

/* ------------------------------------------------------------- adjtimex */

static s64 ntp_update_offset_fll(s64 offset64, long secs)
{
	time_status &= ~STA_MODE;

	if (secs < MINSEC)
		return 0;
	if (!(time_status & STA_FLL) && secs <= MAXSEC)
		return 0;

	time_status |= STA_MODE;
	return shl(offset64, NTP_SCALE_SHIFT - SHIFT_FLL) / secs;
}

static void ntp_update_offset(long offset)
{
	s64 freq_adj, offset64;
	long secs;

	if (!(time_status & STA_PLL))
		return;

	if (!(time_status & STA_NANO)) {
		offset = (long)clamp_s64(offset, -USEC_PER_SEC, USEC_PER_SEC);
		offset *= NSEC_PER_USEC;
	}
	offset = (long)clamp_s64(offset, -MAXPHASE, MAXPHASE);

	secs = (long)(__ktime_get_real_seconds() - time_reftime);
	if (time_status & STA_FREQHOLD)
		secs = 0;
	time_reftime = __ktime_get_real_seconds();

	offset64 = offset;
	freq_adj = ntp_update_offset_fll(offset64, secs);

	if (secs > (1L << (SHIFT_PLL + 1 + time_constant)))
		secs = 1L << (SHIFT_PLL + 1 + time_constant);
	freq_adj += shl(offset64 * secs,
			NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + (int)time_constant));

	time_freq = clamp_s64(freq_adj + time_freq, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	time_offset = shl(offset64, NTP_SCALE_SHIFT) / NTP_INTERVAL_FREQ;
}

static void process_adj_status(const struct timex *txc)
{
	if ((time_status & STA_PLL) && !(txc->status & STA_PLL)) {
		time_state = TIME_OK;
		ntp_next_leap_sec = TIME64_MAX;
		time_status &= ~STA_RONLY;
	}
	if (!(time_status & STA_PLL) && (txc->status & STA_PLL))
		time_reftime = __ktime_get_real_seconds();

	time_status &= STA_RONLY;
	time_status |= txc->status & ~STA_RONLY;
}

static void process_adjtimex_modes(const struct timex *txc, s32 *time_tai)
{
	if (txc->modes & ADJ_STATUS)
		process_adj_status(txc);

	if (txc->modes & ADJ_NANO)
		time_status |= STA_NANO;
	if (txc->modes & ADJ_MICRO)
		time_status &= ~STA_NANO;

	if (txc->modes & ADJ_FREQUENCY) {
		time_freq = (s64)txc->freq * PPM_SCALE;
		time_freq = clamp_s64(time_freq, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	}

	if (txc->modes & ADJ_MAXERROR)
		time_maxerror = txc->maxerror;
	if (txc->modes & ADJ_ESTERROR)
		time_esterror = txc->esterror;

	if (txc->modes & ADJ_TIMECONST) {
		time_constant = txc->constant;
		if (!(time_status & STA_NANO))
			time_constant += 4;
		time_constant = (long)clamp_s64(time_constant, 0, MAXTC);
	}

	if ((txc->modes & ADJ_TAI) && txc->constant > 0)
		*time_tai = (s32)txc->constant;

	if (txc->modes & ADJ_OFFSET)
		ntp_update_offset(txc->offset);
	if (txc->modes & ADJ_TICK)
		tick_usec = txc->tick;

	if (txc->modes & (ADJ_TICK | ADJ_FREQUENCY | ADJ_OFFSET))
		ntp_update_frequency();
}

int ntp_validate_timex(struct timex *txc)
{
	if (txc->modes & ADJ_ADJTIME) {
		if (!(txc->modes & ADJ_OFFSET))
			return -EINVAL;
		if (!(txc->modes & ADJ_OFFSET_READONLY) && !capable(CAP_SYS_TIME))
			return -EPERM;
	} else {
		if (txc->modes && !capable(CAP_SYS_TIME))
			return -EPERM;
		/* The user tick within 10 % of 1/USER_HZ s. */
		if ((txc->modes & ADJ_TICK) &&
		    (txc->tick < 900000 / USER_HZ || txc->tick > 1100000 / USER_HZ))
			return -EINVAL;
	}

	if (txc->modes & ADJ_SETOFFSET) {
		if (!capable(CAP_SYS_TIME))
			return -EPERM;
		if (txc->modes & ADJ_NANO) {
			if (txc->time.tv_usec < 0 || txc->time.tv_usec >= NSEC_PER_SEC)
				return -EINVAL;
		} else {
			if (txc->time.tv_usec < 0 || txc->time.tv_usec >= USEC_PER_SEC)
				return -EINVAL;
		}
	}

	/* freq times PPM_SCALE must fit 64 bits. */
	if ((txc->modes & ADJ_FREQUENCY) &&
	    (txc->freq < -(LLONG_MAX / PPM_SCALE) || txc->freq > LLONG_MAX / PPM_SCALE))
		return -EINVAL;
	return 0;
}

int __do_adjtimex(struct timex *txc, struct timespec *ts, s32 *time_tai)
{
	int result;

	if (txc->modes & ADJ_ADJTIME) {
		long save_adjust = time_adjust;

		if (!(txc->modes & ADJ_OFFSET_READONLY)) {
			time_adjust = txc->offset;
			ntp_update_frequency();
		}
		txc->offset = save_adjust;
	} else {
		if (txc->modes)
			process_adjtimex_modes(txc, time_tai);

		txc->offset = (long)shift_right(time_offset * NTP_INTERVAL_FREQ, NTP_SCALE_SHIFT);
		if (!(time_status & STA_NANO))
			txc->offset /= NSEC_PER_USEC;
	}

	result = time_state;
	if (time_status & (STA_UNSYNC | STA_CLOCKERR))
		result = TIME_ERROR;

	txc->freq = (long)shift_right((time_freq >> PPM_SCALE_INV_SHIFT) * PPM_SCALE_INV,
				      NTP_SCALE_SHIFT);
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = (long)(MAXFREQ_SCALED / PPM_SCALE);
	txc->tick = tick_usec;
	txc->tai = *time_tai;

	/* No pulse-per-second discipline here. */
	txc->ppsfreq = 0;
	txc->jitter = 0;
	txc->shift = 0;
	txc->stabil = 0;
	txc->jitcnt = 0;
	txc->calcnt = 0;
	txc->errcnt = 0;
	txc->stbcnt = 0;

	txc->time.tv_sec = (long)ts->tv_sec;
	txc->time.tv_usec = ts->tv_nsec;
	if (!(time_status & STA_NANO))
		txc->time.tv_usec /= NSEC_PER_USEC;

	/* Between the leap instant and the tick that applies it, show the
	 * leap as already done. */
	if (unlikely(ts->tv_sec >= ntp_next_leap_sec)) {
		if (time_state == TIME_INS && (time_status & STA_INS)) {
			result = TIME_OOP;
			txc->tai++;
			txc->time.tv_sec--;
		}
		if (time_state == TIME_DEL && (time_status & STA_DEL)) {
			result = TIME_WAIT;
			txc->tai--;
			txc->time.tv_sec++;
		}
		if (time_state == TIME_OOP && ts->tv_sec == ntp_next_leap_sec)
			result = TIME_WAIT;
	}
	return result;
}

/* ------------------------------------------------------ RTC write-back */

int update_persistent_clock64(struct timespec now)
{
	return update_persistent_clock(now);
}

/* Writes the time into the hardware clock half a second before a second
 * boundary, about every 11 minutes while the clock is synchronised. */
static void sync_cmos_clock(struct work_struct *work)
{
	struct timespec now, next;
	int fail = 1;

	/* An unsynchronised clock is not worth keeping; the next adjtimex
	 * call starts the chain again. */
	if (time_status & STA_UNSYNC)
		return;

	getnstimeofday64(&now);
	if (now.tv_nsec - (NSEC_PER_SEC / 2) >= -(long)(tick_nsec * 5) &&
	    now.tv_nsec - (NSEC_PER_SEC / 2) <= (long)(tick_nsec * 5)) {
		struct timespec adjust = now;

		if (persistent_clock_is_local)
			adjust.tv_sec -= (s64)sys_tz.tz_minuteswest * 60;
		fail = update_persistent_clock64(adjust);
		if (fail == -ENODEV)
			fail = rtc_set_ntp_time(adjust);
	}

	next.tv_nsec = (NSEC_PER_SEC / 2) - now.tv_nsec - (long)(TICK_NSEC / 2);
	if (next.tv_nsec <= 0)
		next.tv_nsec += NSEC_PER_SEC;

	if (!fail || fail == -ENODEV)
		next.tv_sec = 659;
	else
		next.tv_sec = 0;

	if (next.tv_nsec >= NSEC_PER_SEC) {
		next.tv_sec++;
		next.tv_nsec -= NSEC_PER_SEC;
	}
	queue_delayed_work(system_power_efficient_wq, &sync_cmos_work,
			   timespec64_to_jiffies(&next));
}

void ntp_notify_cmos_timer(void)
{
	queue_delayed_work(system_power_efficient_wq, &sync_cmos_work, 0);
}

/* "ntp_tick_adj=": a boot-time frequency correction in ns per second. */
static int __init ntp_tick_adj_setup(char *str)
{
	long long adj;

	if (kstrtoll(str, 0, &adj))
		return 0;
	ntp_tick_adj = shl(adj, NTP_SCALE_SHIFT);
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup);

KOVRA_END_DECLS
