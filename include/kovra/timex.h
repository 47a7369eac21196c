/* NTP clock discipline: the adjtimex record and the timekeeper's calls
 * into the NTP state. */
#ifndef KOVRA_TIMEX_H
#define KOVRA_TIMEX_H

#include <kovra/types.h>
#include <kovra/time64.h>
#include <kovra/jiffies.h>
#include <uapi/kovra/timex.h>

KOVRA_BEGIN_DECLS

/* The user's adjtimex record (208 bytes). */
struct timex {
	unsigned int modes;
	long offset;
	long freq;
	long maxerror;
	long esterror;
	int status;
	long constant;
	long precision;
	long tolerance;
	struct timeval time;
	long tick;
	long ppsfreq;
	long jitter;
	int shift;
	long stabil;
	long jitcnt;
	long calcnt;
	long errcnt;
	long stbcnt;
	int tai;
	int pad[11];
};

static_assert(sizeof(struct timex) == 208);
static_assert(__builtin_offsetof(struct timex, status) == 40);
static_assert(__builtin_offsetof(struct timex, time) == 72);
static_assert(__builtin_offsetof(struct timex, tick) == 88);
static_assert(__builtin_offsetof(struct timex, shift) == 112);
static_assert(__builtin_offsetof(struct timex, stbcnt) == 152);
static_assert(__builtin_offsetof(struct timex, tai) == 160);

/* NTP's largest frequency offset (500 ppm) and its scaled form. */
#define MAXFREQ		500000
#define MAXFREQ_SCALED	((s64)MAXFREQ << 32)
#define NTP_INTERVAL_FREQ	HZ
#define NTP_INTERVAL_LENGTH	(NSEC_PER_SEC / NTP_INTERVAL_FREQ)

/* User tick length in microseconds and kernel tick length in ns. */
extern long tick_usec;
extern unsigned long tick_nsec;

[[nodiscard]] int ntp_validate_timex(struct timex *txc);
int __do_adjtimex(struct timex *txc, struct timespec *ts, s32 *time_tai);
int second_overflow(time64_t secs);
u64 ntp_tick_length(void);
ktime_t ntp_get_next_leap(void);
void ntp_clear(void);
void ntp_init(void);
void ntp_notify_cmos_timer(void);

KOVRA_END_DECLS

#endif
