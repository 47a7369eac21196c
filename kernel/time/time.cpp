/* The classic time system calls and the conversions between jiffies, user
 * clock ticks, nanoseconds, timespec, timeval and calendar dates. */
#include <kovra/time64.h>
#include <kovra/export.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/timekeeping.h>
#include <kovra/timekeeper_internal.h>
#include <kovra/timex.h>
#include <kovra/security.h>
#include <kovra/uaccess.h>
#include <kovra/bug.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

struct timezone sys_tz;
int persistent_clock_is_local;

/* ---------------------------------------------------------- system calls */

long sys_time(time64_t __user *tloc)
{
	time64_t i = (time64_t)get_seconds();

	if (tloc && copy_to_user(tloc, &i, sizeof(i)))
		return -EFAULT;
	return (long)i;
}

long sys_stime(time64_t __user *tptr)
{
	struct timespec tv;
	int err;

	if (copy_from_user(&tv.tv_sec, tptr, sizeof(tv.tv_sec)))
		return -EFAULT;
	tv.tv_nsec = 0;

	err = security_settime64(&tv, nullptr);
	if (err)
		return err;

	/* The call reports only the permission check. */
	(void)do_settimeofday64(&tv);
	return 0;
}

long sys_gettimeofday(struct timeval __user *tv, struct timezone __user *tz)
{
	if (tv) {
		struct timeval ktv;

		do_gettimeofday(&ktv);
		if (copy_to_user(tv, &ktv, sizeof(ktv)))
			return -EFAULT;
	}
	if (tz && copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
		return -EFAULT;
	return 0;
}

/* The first zone-only settimeofday after boot tells us the hardware clock
 * keeps local time: the clock read at boot was off by the zone. */
static void warp_clock(void)
{
	struct timespec adjust;

	if (sys_tz.tz_minuteswest == 0)
		return;
	persistent_clock_is_local = 1;
	adjust.tv_sec = (s64)sys_tz.tz_minuteswest * 60;
	adjust.tv_nsec = 0;
	(void)timekeeping_inject_offset(&adjust);
}

int do_sys_settimeofday64(const struct timespec *tv, const struct timezone *tz)
{
	static int firsttime = 1;
	int error;

	if (tv && (tv->tv_sec < 0 || (unsigned long)tv->tv_nsec >= (unsigned long)NSEC_PER_SEC))
		return -EINVAL;

	error = security_settime64(tv, tz);
	if (error)
		return error;

	if (tz) {
		if (tz->tz_minuteswest > 15 * 60 || tz->tz_minuteswest < -15 * 60)
			return -EINVAL;
		sys_tz = *tz;
		update_vsyscall_tz();
		if (firsttime) {
			firsttime = 0;
			if (!tv)
				warp_clock();
		}
	}
	if (tv)
		return do_settimeofday64(tv);
	return 0;
}

long sys_settimeofday(struct timeval __user *tv, struct timezone __user *tz)
{
	struct timeval user_tv;
	struct timespec new_ts;
	struct timezone new_tz;

	if (tv) {
		if (copy_from_user(&user_tv, tv, sizeof(*tv)))
			return -EFAULT;
		if (user_tv.tv_sec < 0 || user_tv.tv_usec < 0 || user_tv.tv_usec >= USEC_PER_SEC)
			return -EINVAL;
		new_ts.tv_sec = user_tv.tv_sec;
		new_ts.tv_nsec = user_tv.tv_usec * NSEC_PER_USEC;
	}
	if (tz && copy_from_user(&new_tz, tz, sizeof(*tz)))
		return -EFAULT;

	return do_sys_settimeofday64(tv ? &new_ts : nullptr, tz ? &new_tz : nullptr);
}

long sys_adjtimex(struct timex __user *txc_p)
{
	struct timex txc;
	int ret;

	if (copy_from_user(&txc, txc_p, sizeof(struct timex)))
		return -EFAULT;
	ret = do_adjtimex(&txc);
	/* The adjustment stands even when the reply cannot be copied. */
	return copy_to_user(txc_p, &txc, sizeof(struct timex)) ? -EFAULT : ret;
}

/* ------------------------------------------------------------ conversions */

unsigned int jiffies_to_msecs(const unsigned long j)
{
	return (unsigned int)((MSEC_PER_SEC / HZ) * j);
}

unsigned int jiffies_to_usecs(const unsigned long j)
{
	return (unsigned int)((USEC_PER_SEC / HZ) * j);
}

unsigned long __msecs_to_jiffies(const unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

unsigned long __usecs_to_jiffies(const unsigned int u)
{
	/* The largest timeout in microseconds, truncated to 32 bits. */
	if (u > (unsigned int)((unsigned long)MAX_JIFFY_OFFSET * (USEC_PER_SEC / HZ)))
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)u + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
}
EXPORT_SYMBOL(__usecs_to_jiffies);

u64 nsecs_to_jiffies64(u64 n)
{
	return n / (NSEC_PER_SEC / HZ);
}

unsigned long nsecs_to_jiffies(u64 n)
{
	return (unsigned long)nsecs_to_jiffies64(n);
}

/* Seconds and rounded-up nanoseconds to jiffies in 24-bit fixed point:
 * SEC_CONVERSION is 250 << 24, NSEC_CONVERSION is 2^53 / TICK_NSEC. */
#define SEC_JIFFIE_SC		24
#define NSEC_JIFFIE_SC		53
#define SEC_CONVERSION		((u64)HZ << SEC_JIFFIE_SC)
#define NSEC_CONVERSION		((((u64)1 << NSEC_JIFFIE_SC) + TICK_NSEC - 1) / TICK_NSEC)

static_assert(SEC_CONVERSION == 4194304000ULL);
static_assert(NSEC_CONVERSION == 2251799814ULL);

/* Beyond the largest second count the result is the largest timeout
 * expressed in jiffies (a negative count reads as a huge one). */
static unsigned long sec_nsec_to_jiffies(s64 sec, long nsec)
{
	u64 usec = (u64)sec, unsec = (u64)nsec + TICK_NSEC - 1;

	if (usec >= 2199023255ULL) {
		usec = 2199023255ULL;
		unsec = 0;
	}
	return (unsigned long)(((usec * SEC_CONVERSION) +
				((unsec * NSEC_CONVERSION) >> (NSEC_JIFFIE_SC - SEC_JIFFIE_SC)))
			       >> SEC_JIFFIE_SC);
}

unsigned long timespec64_to_jiffies(const struct timespec *value)
{
	return sec_nsec_to_jiffies(value->tv_sec, value->tv_nsec);
}

unsigned long timeval_to_jiffies(const struct timeval *value)
{
	return sec_nsec_to_jiffies(value->tv_sec, value->tv_usec * NSEC_PER_USEC);
}

void jiffies_to_timespec64(const unsigned long jiffies, struct timespec *value)
{
	u64 n = (u64)jiffies * TICK_NSEC;

	value->tv_sec = (s64)(n / NSEC_PER_SEC);
	value->tv_nsec = (long)(n % NSEC_PER_SEC);
}

void jiffies_to_timeval(const unsigned long jiffies, struct timeval *value)
{
	u64 n = (u64)jiffies * TICK_NSEC;

	value->tv_sec = (long)(n / NSEC_PER_SEC);
	value->tv_usec = (long)((n % NSEC_PER_SEC) / NSEC_PER_USEC);
}

long jiffies_to_clock_t(unsigned long x)
{
	return (long)(((u64)x * TICK_NSEC) / (NSEC_PER_SEC / USER_HZ));
}

u64 jiffies_64_to_clock_t(u64 x)
{
	return (x * TICK_NSEC) / (NSEC_PER_SEC / USER_HZ);
}

unsigned long clock_t_to_jiffies(unsigned long x)
{
	if (x >= ~0UL / HZ * USER_HZ)
		return ~0UL;
	/* x * 250 / 100 without the intermediate product, which would wrap
	 * for large x below the limit. */
	return x / USER_HZ * HZ + (x % USER_HZ) * HZ / USER_HZ;
}

u64 nsec_to_clock_t(u64 x)
{
	return x / (NSEC_PER_SEC / USER_HZ);
}

/* ------------------------------------------------------- timespec helpers */

void set_normalized_timespec(struct timespec *ts, s64 sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = (long)nsec;
}

struct timespec ns_to_timespec(const s64 nsec)
{
	struct timespec ts;
	s64 rem;

	if (!nsec)
		return (struct timespec){ 0, 0 };

	ts.tv_sec = nsec / NSEC_PER_SEC;
	rem = nsec % NSEC_PER_SEC;
	if (rem < 0) {
		ts.tv_sec--;
		rem += NSEC_PER_SEC;
	}
	ts.tv_nsec = (long)rem;
	return ts;
}

struct timeval ns_to_timeval(const s64 nsec)
{
	struct timespec ts = ns_to_timespec(nsec);
	struct timeval tv;

	tv.tv_sec = (long)ts.tv_sec;
	tv.tv_usec = ts.tv_nsec / 1000;
	return tv;
}

static struct timespec timespec_sum_checked(const struct timespec lhs, const struct timespec rhs,
					    bool *overflow)
{
	struct timespec res;

	set_normalized_timespec(&res, (s64)((u64)lhs.tv_sec + (u64)rhs.tv_sec),
				(s64)lhs.tv_nsec + rhs.tv_nsec);
	*overflow = res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec;
	return res;
}

struct timespec timespec_add_safe(const struct timespec lhs, const struct timespec rhs)
{
	bool overflow;
	struct timespec res = timespec_sum_checked(lhs, rhs, &overflow);

	if (overflow)
		res.tv_sec = TIME64_MAX;
	return res;
}

struct timespec timespec64_add_safe(const struct timespec lhs, const struct timespec rhs)
{
	bool overflow;
	struct timespec res = timespec_sum_checked(lhs, rhs, &overflow);

	if (overflow) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

struct timespec timespec_trunc(struct timespec t, unsigned gran)
{
	if (gran == 1) {
		/* nothing to do */
	} else if (gran == NSEC_PER_SEC) {
		t.tv_nsec = 0;
	} else if (gran > 1 && gran < NSEC_PER_SEC) {
		t.tv_nsec -= t.tv_nsec % gran;
	} else {
		WARN(1, "illegal file time granularity: %u", gran);
	}
	return t;
}

/* Gauss' algorithm with March as the first month, so that the leap day
 * is the last day of the year. */
time64_t mktime64(const unsigned int year0, const unsigned int mon0, const unsigned int day,
		  const unsigned int hour, const unsigned int min, const unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}

	return (time64_t)((((u64)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) +
			    (u64)year * 365 - 719499) * 24 + hour) * 60 + min) * 60 + sec;
}

KOVRA_END_DECLS
