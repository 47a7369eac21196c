/* Alarm timers: timers on the real-time or boot-time clock that also wake
 * the system from suspend. */
#ifndef KOVRA_ALARMTIMER_H
#define KOVRA_ALARMTIMER_H

#include <kovra/types.h>
#include <kovra/hrtimer.h>
#include <kovra/timerqueue.h>

struct rtc_device;
struct device;
struct class_interface;

enum alarmtimer_type {
	ALARM_REALTIME,
	ALARM_BOOTTIME,
	ALARM_NUMTYPE,
};

enum alarmtimer_restart {
	ALARMTIMER_NORESTART,
	ALARMTIMER_RESTART,
};

/* alarm.state bit 0: queued in its base. */
#define ALARMTIMER_STATE_INACTIVE	0x00
#define ALARMTIMER_STATE_ENQUEUED	0x01

struct alarm {
	struct timerqueue_node node;
	struct hrtimer timer;
	enum alarmtimer_restart (*function)(struct alarm *, ktime_t now);
	enum alarmtimer_type type;
	int state;
	void *data;
};

KOVRA_BEGIN_DECLS
void alarm_init(struct alarm *alarm, enum alarmtimer_type type,
		enum alarmtimer_restart (*function)(struct alarm *, ktime_t));
void alarm_start(struct alarm *alarm, ktime_t start);
void alarm_start_relative(struct alarm *alarm, ktime_t start);
void alarm_restart(struct alarm *alarm);
/* 1 cancelled, 0 was not queued, -1 its callback is running. */
int alarm_try_to_cancel(struct alarm *alarm);
int alarm_cancel(struct alarm *alarm);
/* Moves the expiry past now in whole intervals: how many were added. */
u64 alarm_forward(struct alarm *alarm, ktime_t now, ktime_t interval);
u64 alarm_forward_now(struct alarm *alarm, ktime_t interval);
ktime_t alarm_expires_remaining(const struct alarm *alarm);
/* The wake-capable RTC the alarms use, or null. */
struct rtc_device *alarmtimer_get_rtcdev(void);
/* The RTC class's add hook: the first RTC that can set an alarm and wake
 * the system is taken (0); EBUSY once one is, EPERM for one that cannot. */
int alarmtimer_rtc_add_device(struct device *dev, struct class_interface *class_intf);
/* The platform device's power operations: 0, or an error that aborts the
 * suspend. */
int alarmtimer_suspend(struct device *dev);
int alarmtimer_resume(struct device *dev);
KOVRA_END_DECLS

#endif
