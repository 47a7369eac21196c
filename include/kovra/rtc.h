/* The real-time-clock class: what the rest of the kernel asks of it. */
#ifndef KOVRA_RTC_H
#define KOVRA_RTC_H

#include <kovra/types.h>
#include <kovra/time64.h>
#include <kovra/ktime.h>
#include <kovra/timerqueue.h>

struct device;
struct class_;
struct rtc_wkalrm;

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

/* A driver's operations; set_alarm is what makes an RTC wake-capable. */
struct rtc_class_ops {
	int (*set_alarm)(struct device *dev, struct rtc_wkalrm *alrm);
};

/* One RTC device of the class. */
struct rtc_device {
	struct device *dev;
	const struct rtc_class_ops *ops;
};

/* A timer on an RTC's alarm: absolute expiry in node.expires, a period of
 * 0 fires once. */
struct rtc_timer {
	struct timerqueue_node node;
	ktime_t period;
	void (*func)(void *private_data);
	void *private_data;
	int enabled;
};

KOVRA_BEGIN_DECLS
/* The RTC class: every RTC device is a member. */
extern struct class_ *rtc_class;
/* The RTC device behind a class member. */
struct rtc_device *to_rtc_device(struct device *dev);
int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm);
void rtc_timer_init(struct rtc_timer *timer, void (*f)(void *p), void *data);
/* Arms timer at expires: 0 or an error. */
int rtc_timer_start(struct rtc_device *rtc, struct rtc_timer *timer, ktime_t expires,
		    ktime_t period);
int rtc_timer_cancel(struct rtc_device *rtc, struct rtc_timer *timer);
ktime_t rtc_tm_to_ktime(struct rtc_time tm);
struct rtc_time rtc_ktime_to_tm(ktime_t kt);
/* The calendar time of seconds since the epoch. */
void rtc_time64_to_tm(time64_t time, struct rtc_time *tm);
/* 0 when every field is in range, else -EINVAL. */
int rtc_valid_tm(struct rtc_time *tm);
/* Writes the system time into the RTC chosen for NTP; 0 or an error
 * (-ENODEV when there is none). */
int rtc_set_ntp_time(struct timespec now);
KOVRA_END_DECLS

#endif
