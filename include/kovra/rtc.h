/* The real-time-clock class: what the rest of the kernel asks of it. */
#ifndef KOVRA_RTC_H
#define KOVRA_RTC_H

#include <kovra/types.h>
#include <kovra/time64.h>

/* A calendar time as the RTC drivers use it (month 0-11, years since
 * 1900). */
struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	int tm_year;
	int tm_wday;
	int tm_yday;
	int tm_isdst;
};

KOVRA_BEGIN_DECLS
/* The calendar time of seconds since the epoch. */
void rtc_time64_to_tm(time64_t time, struct rtc_time *tm);
/* 0 when every field is in range, else -EINVAL. */
int rtc_valid_tm(struct rtc_time *tm);
/* Writes the system time into the RTC chosen for NTP; 0 or an error
 * (-ENODEV when there is none). */
int rtc_set_ntp_time(struct timespec now);
KOVRA_END_DECLS

#endif
