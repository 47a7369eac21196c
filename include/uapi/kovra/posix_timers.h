/* Clock ids, timer notification and the timer records of the clock and
 * timer calls. */
#ifndef UAPI_KOVRA_POSIX_TIMERS_H
#define UAPI_KOVRA_POSIX_TIMERS_H

#define CLOCK_REALTIME			0
#define CLOCK_MONOTONIC			1
#define CLOCK_PROCESS_CPUTIME_ID	2
#define CLOCK_THREAD_CPUTIME_ID		3
#define CLOCK_MONOTONIC_RAW		4
#define CLOCK_REALTIME_COARSE		5
#define CLOCK_MONOTONIC_COARSE		6
#define CLOCK_BOOTTIME			7
#define CLOCK_REALTIME_ALARM		8
#define CLOCK_BOOTTIME_ALARM		9
#define CLOCK_TAI			11
#define MAX_CLOCKS			16

#define TIMER_ABSTIME			1

/* A C library that names these already has them with these values. */
#ifndef SIGEV_SIGNAL
#define SIGEV_SIGNAL			0
#define SIGEV_NONE			1
#define SIGEV_THREAD			2
#define SIGEV_THREAD_ID			4
#endif

#ifndef ITIMER_REAL
#define ITIMER_REAL			0
#define ITIMER_VIRTUAL			1
#define ITIMER_PROF			2
#endif

#endif
