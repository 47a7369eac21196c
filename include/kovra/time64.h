/* Time values and the conversions between them: nanoseconds, timespec,
 * timeval, broken-down calendar time, jiffies and user clock ticks. */
#ifndef KOVRA_TIME64_H
#define KOVRA_TIME64_H

#include <kovra/types.h>

#define MSEC_PER_SEC	1000L
#define USEC_PER_MSEC	1000L
#define NSEC_PER_USEC	1000L
#define NSEC_PER_MSEC	1000000L
#define USEC_PER_SEC	1000000L
#define NSEC_PER_SEC	1000000000L

/* The largest time value in seconds, and the largest second count whose
 * nanoseconds still fit a ktime_t. */
#define TIME64_MAX	((s64)0x7fffffffffffffffLL)
#define KTIME_MAX	((s64)0x7fffffffffffffffLL)
#define KTIME_SEC_MAX	(KTIME_MAX / NSEC_PER_SEC)

typedef s64 time64_t;

KOVRA_BEGIN_DECLS

/* Seconds and nanoseconds; normalised means 0 <= tv_nsec < 10^9. */
struct timespec {
	s64 tv_sec;
	long tv_nsec;
};

struct timeval {
	long tv_sec;
	long tv_usec;
};

struct timezone {
	int tz_minuteswest;	/* minutes west of Greenwich */
	int tz_dsttime;
};

/* Broken-down time. */
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;	/* 1-31 */
	int tm_mon;	/* 0-11 */
	long tm_year;	/* years since 1900 */
	int tm_wday;	/* 0 = Sunday */
	int tm_yday;	/* 0-365 */
};

static_assert(sizeof(struct timespec) == 16 && __builtin_offsetof(struct timespec, tv_nsec) == 8);
static_assert(sizeof(struct timeval) == 16 && __builtin_offsetof(struct timeval, tv_usec) == 8);
static_assert(sizeof(struct timezone) == 8 && __builtin_offsetof(struct timezone, tz_dsttime) == 4);

/* The kernel's time zone, as the last settimeofday gave it. */
extern struct timezone sys_tz;
/* 1 when the hardware clock keeps local time rather than UTC. */
extern int persistent_clock_is_local;

/* Carries whole seconds either way so that 0 <= tv_nsec < 10^9. */
void set_normalized_timespec(struct timespec *ts, s64 sec, s64 nsec);
struct timespec ns_to_timespec(const s64 nsec);
struct timeval ns_to_timeval(const s64 nsec);
/* Sum of two times; an overflow gives the largest time value. */
struct timespec timespec_add_safe(const struct timespec lhs, const struct timespec rhs);
struct timespec timespec64_add_safe(const struct timespec lhs, const struct timespec rhs);
/* Rounds the nanoseconds down to a granularity of gran. */
struct timespec timespec_trunc(struct timespec t, unsigned gran);

/* Seconds since the epoch of a Gregorian date (month 1-12). */
time64_t mktime64(const unsigned int year, const unsigned int mon, const unsigned int day,
		  const unsigned int hour, const unsigned int min, const unsigned int sec);
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);

struct timex;
/* The time-of-day system calls; their pointers are user addresses. */
long sys_time(time64_t __user *tloc);
long sys_stime(time64_t __user *tptr);
long sys_gettimeofday(struct timeval __user *tv, struct timezone __user *tz);
long sys_settimeofday(struct timeval __user *tv, struct timezone __user *tz);
long sys_adjtimex(struct timex __user *txc_p);
/* settimeofday with kernel copies of its arguments (either may be null). */
int do_sys_settimeofday64(const struct timespec *tv, const struct timezone *tz);

static inline s64 timespec_to_ns(const struct timespec *ts)
{
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}

static inline struct timespec timespec_sub(struct timespec lhs, struct timespec rhs)
{
	struct timespec ts;

	set_normalized_timespec(&ts, lhs.tv_sec - rhs.tv_sec, lhs.tv_nsec - rhs.tv_nsec);
	return ts;
}

static inline struct timespec timespec_add(struct timespec lhs, struct timespec rhs)
{
	struct timespec ts;

	set_normalized_timespec(&ts, lhs.tv_sec + rhs.tv_sec, lhs.tv_nsec + rhs.tv_nsec);
	return ts;
}

/* lhs < rhs: negative, equal: 0, greater: positive. */
static inline int timespec_compare(const struct timespec *lhs, const struct timespec *rhs)
{
	if (lhs->tv_sec < rhs->tv_sec)
		return -1;
	if (lhs->tv_sec > rhs->tv_sec)
		return 1;
	return (int)(lhs->tv_nsec - rhs->tv_nsec);
}

/* Non-negative seconds and nanoseconds below 10^9; larger seconds than a
 * ktime_t holds are left to saturate. */
static inline bool timespec64_valid(const struct timespec *ts)
{
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < (unsigned long)NSEC_PER_SEC;
}

/* Non-negative seconds a ktime_t can hold and nanoseconds below 10^9. */
static inline bool timespec64_valid_strict(const struct timespec *ts)
{
	if (ts->tv_sec < 0 || (unsigned long)ts->tv_nsec >= (unsigned long)NSEC_PER_SEC)
		return false;
	return ts->tv_sec <= KTIME_SEC_MAX;
}

static inline void timespec_add_ns(struct timespec *a, u64 ns)
{
	a->tv_sec += (s64)(ns / NSEC_PER_SEC);
	a->tv_nsec += (long)(ns % NSEC_PER_SEC);
	if (a->tv_nsec >= NSEC_PER_SEC) {
		a->tv_nsec -= NSEC_PER_SEC;
		a->tv_sec++;
	}
}

KOVRA_END_DECLS

#define SECS_PER_HOUR (60 * 60)
#define SECS_PER_DAY (SECS_PER_HOUR * 24)

#endif
