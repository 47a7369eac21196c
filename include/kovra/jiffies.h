/* The tick counter and its conversions to and from other units. */
#ifndef KOVRA_JIFFIES_H
#define KOVRA_JIFFIES_H

#include <kovra/types.h>
#include <kovra/time64.h>

#define HZ 250
#define USER_HZ 100
#define TICK_NSEC (1000000000UL / HZ)

/* The counter starts 300 s before its low 32 bits wrap, so that code which
 * mishandles the wrap shows it soon after boot. */
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

/* The largest timeout, standing for an unlimited wait. */
#define MAX_JIFFY_OFFSET ((long)((~0UL >> 2) - 1))

/* Tick comparisons that stay right across the counter's wrap. */
#define time_after(a, b)	((long)((b) - (a)) < 0)
#define time_before(a, b)	time_after(b, a)
#define time_after_eq(a, b)	((long)((a) - (b)) >= 0)
#define time_before_eq(a, b)	time_after_eq(b, a)

KOVRA_BEGIN_DECLS
extern u64 jiffies_64;
/* The same counter as jiffies_64 (one 64-bit word). */
extern volatile unsigned long jiffies;

static inline u64 get_jiffies_64(void)
{
	return *(volatile u64 *)&jiffies_64;
}

unsigned int jiffies_to_msecs(const unsigned long j);
unsigned int jiffies_to_usecs(const unsigned long j);
/* Milliseconds or microseconds to ticks, rounding up; a negative count of
 * milliseconds or one past the range is the largest timeout. */
unsigned long __msecs_to_jiffies(const unsigned int m);
unsigned long __usecs_to_jiffies(const unsigned int u);
u64 nsecs_to_jiffies64(u64 n);
unsigned long nsecs_to_jiffies(u64 n);
unsigned long timespec64_to_jiffies(const struct timespec *value);
void jiffies_to_timespec64(const unsigned long jiffies, struct timespec *value);
unsigned long timeval_to_jiffies(const struct timeval *value);
void jiffies_to_timeval(const unsigned long jiffies, struct timeval *value);
/* Ticks to and from user clock ticks (USER_HZ). */
long jiffies_to_clock_t(unsigned long x);
u64 jiffies_64_to_clock_t(u64 x);
unsigned long clock_t_to_jiffies(unsigned long x);
u64 nsec_to_clock_t(u64 x);

static inline unsigned long msecs_to_jiffies(const unsigned int m)
{
	return __msecs_to_jiffies(m);
}

static inline unsigned long usecs_to_jiffies(const unsigned int u)
{
	return __usecs_to_jiffies(u);
}

static inline unsigned long timespec_to_jiffies(const struct timespec *value)
{
	return timespec64_to_jiffies(value);
}

static inline void jiffies_to_timespec(const unsigned long j, struct timespec *value)
{
	jiffies_to_timespec64(j, value);
}
KOVRA_END_DECLS

#endif
