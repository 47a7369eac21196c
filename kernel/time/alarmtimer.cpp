/* Alarm timers.  While the system runs an alarm is an ordinary absolute
 * hrtimer; each base also keeps its alarms in a queue of its own, so that
 * a suspend can find the earliest one and hand it to a wake-capable RTC.
 * The POSIX clocks CLOCK_REALTIME_ALARM and CLOCK_BOOTTIME_ALARM sit on
 * top; without such an RTC they refuse every operation, since an alarm
 * that cannot wake the system would silently be an ordinary timer. */
#include <kovra/alarmtimer.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/freezer.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/pm_wakeup.h>
#include <kovra/posix-timers.h>
#include <kovra/rtc.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/spinlock.h>
#include <kovra/time64.h>
#include <kovra/uaccess.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

struct alarm_base {
	spinlock_t lock;
	struct timerqueue_head timerqueue;
	ktime_t (*gettime)(void);
	clockid_t base_clockid;
};

static struct alarm_base alarm_bases[ALARM_NUMTYPE];

/* The shortest remaining alarm sleep of a task frozen while sleeping: its
 * alarm is no longer queued, but the RTC must still wake the system. */
static ktime_t freezer_delta;
static DEFINE_SPINLOCK(freezer_delta_lock);

static struct wakeup_source *ws;

static struct rtc_timer rtctimer;
static struct rtc_device *rtcdev;
static DEFINE_SPINLOCK(rtcdev_lock);

struct rtc_device *alarmtimer_get_rtcdev(void)
{
	struct rtc_device *ret;
	unsigned long flags;

	spin_lock_irqsave(&rtcdev_lock, flags);
	ret = rtcdev;
	spin_unlock_irqrestore(&rtcdev_lock, flags);
	return ret;
}

int alarmtimer_rtc_add_device(struct device *dev, struct class_interface *class_intf)
{
	struct rtc_device *rtc = to_rtc_device(dev);
	unsigned long flags;
	int ret = 0;

	if (rtcdev)
		return -EBUSY;
	if (!rtc->ops->set_alarm)
		return -1;
	if (!device_may_wakeup(rtc->dev->parent))
		return -1;

	spin_lock_irqsave(&rtcdev_lock, flags);
	if (!rtcdev) {
		rtcdev = rtc;
		/* The chosen RTC is held for good: alarms may point at it at
		 * any time. */
		get_device(rtc->dev);
	} else {
		ret = -EBUSY;
	}
	spin_unlock_irqrestore(&rtcdev_lock, flags);
	return ret;
}

static struct class_interface alarmtimer_rtc_interface = {
	.add_dev = alarmtimer_rtc_add_device,
};

static void alarmtimer_enqueue(struct alarm_base *base, struct alarm *alarm)
{
	if (alarm->state & ALARMTIMER_STATE_ENQUEUED)
		timerqueue_del(&base->timerqueue, &alarm->node);
	timerqueue_add(&base->timerqueue, &alarm->node);
	alarm->state |= ALARMTIMER_STATE_ENQUEUED;
}

static void alarmtimer_dequeue(struct alarm_base *base, struct alarm *alarm)
{
	if (!(alarm->state & ALARMTIMER_STATE_ENQUEUED))
		return;
	timerqueue_del(&base->timerqueue, &alarm->node);
	alarm->state &= ~ALARMTIMER_STATE_ENQUEUED;
}

static enum hrtimer_restart alarmtimer_fired(struct hrtimer *timer)
{
	struct alarm *alarm = container_of(timer, struct alarm, timer);
	struct alarm_base *base = &alarm_bases[alarm->type];
	enum alarmtimer_restart restart = ALARMTIMER_NORESTART;
	int ret = HRTIMER_NORESTART;
	unsigned long flags;

	spin_lock_irqsave(&base->lock, flags);
	alarmtimer_dequeue(base, alarm);
	spin_unlock_irqrestore(&base->lock, flags);

	if (alarm->function)
		restart = alarm->function(alarm, base->gettime());

	spin_lock_irqsave(&base->lock, flags);
	if (restart != ALARMTIMER_NORESTART) {
		hrtimer_set_expires(&alarm->timer, alarm->node.expires);
		alarmtimer_enqueue(base, alarm);
		ret = HRTIMER_RESTART;
	}
	spin_unlock_irqrestore(&base->lock, flags);
	return (enum hrtimer_restart)ret;
}

ktime_t alarm_expires_remaining(const struct alarm *alarm)
{
	return ktime_sub(alarm->node.expires, alarm_bases[alarm->type].gettime());
}

void alarm_init(struct alarm *alarm, enum alarmtimer_type type,
		enum alarmtimer_restart (*function)(struct alarm *, ktime_t))
{
	timerqueue_init(&alarm->node);
	alarm->node.expires = 0;
	hrtimer_init(&alarm->timer, alarm_bases[type].base_clockid, HRTIMER_MODE_ABS);
	alarm->timer.function = alarmtimer_fired;
	alarm->function = function;
	alarm->type = type;
	alarm->state = ALARMTIMER_STATE_INACTIVE;
	alarm->data = nullptr;
}

void alarm_start(struct alarm *alarm, ktime_t start)
{
	struct alarm_base *base = &alarm_bases[alarm->type];
	unsigned long flags;

	spin_lock_irqsave(&base->lock, flags);
	alarm->node.expires = start;
	alarmtimer_enqueue(base, alarm);
	hrtimer_start(&alarm->timer, alarm->node.expires, HRTIMER_MODE_ABS);
	spin_unlock_irqrestore(&base->lock, flags);
}

void alarm_start_relative(struct alarm *alarm, ktime_t start)
{
	struct alarm_base *base = &alarm_bases[alarm->type];

	/* Saturating: a start of the largest time means never, not a sum
	 * that wraps into the past and fires at once. */
	alarm_start(alarm, ktime_add_safe(start, base->gettime()));
}

void alarm_restart(struct alarm *alarm)
{
	struct alarm_base *base = &alarm_bases[alarm->type];
	unsigned long flags;

	spin_lock_irqsave(&base->lock, flags);
	hrtimer_set_expires(&alarm->timer, alarm->node.expires);
	hrtimer_start(&alarm->timer, alarm->node.expires, HRTIMER_MODE_ABS);
	alarmtimer_enqueue(base, alarm);
	spin_unlock_irqrestore(&base->lock, flags);
}

int alarm_try_to_cancel(struct alarm *alarm)
{
	struct alarm_base *base = &alarm_bases[alarm->type];
	unsigned long flags;
	int ret;

	spin_lock_irqsave(&base->lock, flags);
	ret = hrtimer_try_to_cancel(&alarm->timer);
	if (ret >= 0)
		alarmtimer_dequeue(base, alarm);
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int alarm_cancel(struct alarm *alarm)
{
	for (;;) {
		int ret = alarm_try_to_cancel(alarm);

		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}

u64 alarm_forward(struct alarm *alarm, ktime_t now, ktime_t interval)
{
	ktime_t delta = ktime_sub(now, alarm->node.expires);
	u64 overrun = 1;

	if (delta < 0)
		return 0;

	if (unlikely(delta >= interval)) {
		s64 incr = ktime_to_ns(interval);

		WARN_ON_ONCE(incr < 0);
		overrun = (u64)(delta / incr);
		alarm->node.expires = ktime_add_ns(alarm->node.expires, (u64)incr * overrun);
		if (alarm->node.expires > now)
			return overrun;
		/* The division rounded down: one more lands after now. */
		overrun++;
	}

	alarm->node.expires = ktime_add(alarm->node.expires, interval);
	return overrun;
}

u64 alarm_forward_now(struct alarm *alarm, ktime_t interval)
{
	return alarm_forward(alarm, alarm_bases[alarm->type].gettime(), interval);
}

/* --- suspend --- */

int alarmtimer_suspend(struct device *dev)
{
	ktime_t min, now, expires;
	struct rtc_device *rtc;
	struct rtc_time tm;
	unsigned long flags;
	int i, ret;

	spin_lock_irqsave(&freezer_delta_lock, flags);
	min = freezer_delta;
	freezer_delta = 0;
	spin_unlock_irqrestore(&freezer_delta_lock, flags);

	rtc = alarmtimer_get_rtcdev();
	if (!rtc)
		return 0;

	for (i = 0; i < ALARM_NUMTYPE; i++) {
		struct alarm_base *base = &alarm_bases[i];
		struct timerqueue_node *next;
		ktime_t delta;

		spin_lock_irqsave(&base->lock, flags);
		next = timerqueue_getnext(&base->timerqueue);
		spin_unlock_irqrestore(&base->lock, flags);
		if (!next)
			continue;
		delta = ktime_sub(next->expires, base->gettime());
		if (!min || delta < min)
			min = delta;
	}
	if (min == 0)
		return 0;

	/* Too close to be worth the round trip through the RTC. */
	if (ktime_to_ns(min) < 2 * NSEC_PER_SEC) {
		__pm_wakeup_event(ws, 2 * MSEC_PER_SEC);
		return -EBUSY;
	}

	rtc_timer_cancel(rtc, &rtctimer);
	rtc_read_time(rtc, &tm);
	now = rtc_tm_to_ktime(tm);
	expires = ktime_add(now, min);
	ret = rtc_timer_start(rtc, &rtctimer, expires, 0);
	if (ret < 0)
		__pm_wakeup_event(ws, MSEC_PER_SEC);
	return ret;
}

int alarmtimer_resume(struct device *dev)
{
	struct rtc_device *rtc = alarmtimer_get_rtcdev();

	if (rtc)
		rtc_timer_cancel(rtc, &rtctimer);
	return 0;
}

static void alarmtimer_freezerset(ktime_t absexp, enum alarmtimer_type type)
{
	struct alarm_base *base = &alarm_bases[type];
	ktime_t delta = ktime_sub(absexp, base->gettime());
	unsigned long flags;

	spin_lock_irqsave(&freezer_delta_lock, flags);
	if (!freezer_delta || delta < freezer_delta)
		freezer_delta = delta;
	spin_unlock_irqrestore(&freezer_delta_lock, flags);
}

/* --- the POSIX alarm clocks --- */

static enum alarmtimer_type clock2alarm(clockid_t clockid)
{
	return clockid == CLOCK_REALTIME_ALARM ? ALARM_REALTIME : ALARM_BOOTTIME;
}

static enum alarmtimer_restart alarm_handle_timer(struct alarm *alarm, ktime_t now)
{
	struct k_itimer *ptr = container_of(alarm, struct k_itimer, it.alarm.alarmtimer);
	enum alarmtimer_restart result = ALARMTIMER_NORESTART;
	unsigned long flags;

	spin_lock_irqsave(&ptr->it_lock, flags);
	if ((ptr->it_sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_NONE) {
		if (posix_timer_event(ptr, 0) != 0)
			ptr->it_overrun++;
	}

	if (ptr->it.alarm.interval != 0) {
		ptr->it_overrun += (int)alarm_forward(alarm, now, ptr->it.alarm.interval);
		result = ALARMTIMER_RESTART;
	}
	spin_unlock_irqrestore(&ptr->it_lock, flags);
	return result;
}

static int alarm_clock_getres(const clockid_t which_clock, struct timespec *tp)
{
	if (!alarmtimer_get_rtcdev())
		return -EINVAL;
	tp->tv_sec = 0;
	tp->tv_nsec = hrtimer_resolution;
	return 0;
}

static int alarm_clock_get(clockid_t which_clock, struct timespec *tp)
{
	struct alarm_base *base = &alarm_bases[clock2alarm(which_clock)];

	if (!alarmtimer_get_rtcdev())
		return -EINVAL;
	*tp = ns_to_timespec(base->gettime());
	return 0;
}

static int alarm_timer_create(struct k_itimer *new_timer)
{
	if (!alarmtimer_get_rtcdev())
		return -ENOTSUPP;
	if (!capable(CAP_WAKE_ALARM))
		return -EPERM;
	alarm_init(&new_timer->it.alarm.alarmtimer, clock2alarm(new_timer->it_clock),
		   alarm_handle_timer);
	return 0;
}

static void alarm_timer_get(struct k_itimer *timr, struct itimerspec *cur_setting)
{
	ktime_t relative_expiry_time = alarm_expires_remaining(&timr->it.alarm.alarmtimer);

	if (relative_expiry_time > 0) {
		cur_setting->it_value = ns_to_timespec(relative_expiry_time);
	} else {
		cur_setting->it_value.tv_sec = 0;
		cur_setting->it_value.tv_nsec = 0;
	}
	cur_setting->it_interval = ns_to_timespec(timr->it.alarm.interval);
}

static int alarm_timer_del(struct k_itimer *timr)
{
	if (!rtcdev)
		return -ENOTSUPP;
	if (alarm_try_to_cancel(&timr->it.alarm.alarmtimer) < 0)
		return TIMER_RETRY;
	return 0;
}

static int alarm_timer_set(struct k_itimer *timr, int flags, struct itimerspec *new_setting,
			   struct itimerspec *old_setting)
{
	ktime_t exp;

	if (!rtcdev)
		return -ENOTSUPP;
	if (flags & ~TIMER_ABSTIME)
		return -EINVAL;

	if (old_setting)
		alarm_timer_get(timr, old_setting);

	/* The callback is running: let the caller drop the lock and retry. */
	if (alarm_try_to_cancel(&timr->it.alarm.alarmtimer) < 0)
		return TIMER_RETRY;

	timr->it.alarm.interval = timespec64_to_ktime(new_setting->it_interval);
	exp = timespec_to_ktime_sat(&new_setting->it_value);
	if (flags != TIMER_ABSTIME) {
		ktime_t now = alarm_bases[timr->it.alarm.alarmtimer.type].gettime();

		exp = ktime_add(now, exp);
	}
	alarm_start(&timr->it.alarm.alarmtimer, exp);
	return 0;
}

static enum alarmtimer_restart alarmtimer_nsleep_wakeup(struct alarm *alarm, ktime_t now)
{
	struct task_struct *task = (struct task_struct *)alarm->data;

	alarm->data = nullptr;
	if (task)
		wake_up_process(task);
	return ALARMTIMER_NORESTART;
}

/* Sleeps until the alarm fires or a signal arrives: 1 when it fired. */
static int alarmtimer_do_nsleep(struct alarm *alarm, ktime_t absexp)
{
	alarm->data = (void *)current;
	do {
		set_current_state(TASK_INTERRUPTIBLE);
		alarm_start(alarm, absexp);
		if (likely(alarm->data))
			schedule();
		alarm_cancel(alarm);
	} while (alarm->data && !signal_pending(current));

	__set_current_state(TASK_RUNNING);
	return alarm->data == nullptr;
}

/* Writes what is left of the sleep: 1 when something was, 0 when it had
 * run out, -EFAULT. */
static int update_rmtp(ktime_t exp, enum alarmtimer_type type, struct timespec __user *rmtp)
{
	struct alarm_base *base = &alarm_bases[type];
	struct timespec rmt;
	ktime_t rem = ktime_sub(exp, base->gettime());

	if (rem <= 0)
		return 0;
	rmt = ns_to_timespec(rem);
	if (copy_to_user(rmtp, &rmt, sizeof(rmt)))
		return -EFAULT;
	return 1;
}

static long alarm_timer_nsleep_restart(struct restart_block *restart)
{
	enum alarmtimer_type type = (enum alarmtimer_type)restart->nanosleep.clockid;
	ktime_t exp = (ktime_t)restart->nanosleep.expires;
	struct timespec __user *rmtp;
	struct alarm alarm;
	int ret;

	alarm_init(&alarm, type, alarmtimer_nsleep_wakeup);
	if (alarmtimer_do_nsleep(&alarm, exp))
		return 0;

	if (freezing(current))
		alarmtimer_freezerset(exp, type);

	rmtp = (struct timespec __user *)restart->nanosleep.rmtp;
	if (rmtp) {
		ret = update_rmtp(exp, type, rmtp);
		if (ret <= 0)
			return ret;
	}
	return -ERESTART_RESTARTBLOCK;
}

static int alarm_timer_nsleep(const clockid_t which_clock, int flags, struct timespec *tsreq,
			      struct timespec __user *rmtp)
{
	enum alarmtimer_type type = clock2alarm(which_clock);
	struct restart_block *restart;
	struct alarm alarm;
	ktime_t exp;
	int ret;

	if (!alarmtimer_get_rtcdev())
		return -ENOTSUPP;
	if (flags & ~TIMER_ABSTIME)
		return -EINVAL;
	if (!capable(CAP_WAKE_ALARM))
		return -EPERM;

	alarm_init(&alarm, type, alarmtimer_nsleep_wakeup);
	exp = timespec64_to_ktime(*tsreq);
	if (flags != TIMER_ABSTIME)
		exp = ktime_add(exp, alarm_bases[type].gettime());

	if (alarmtimer_do_nsleep(&alarm, exp))
		return 0;

	if (freezing(current))
		alarmtimer_freezerset(exp, type);

	if (flags == TIMER_ABSTIME)
		return -ERESTARTNOHAND;

	if (rmtp) {
		ret = update_rmtp(exp, type, rmtp);
		if (ret <= 0)
			return ret;
	}

	restart = &current->restart_block;
	restart->fn = alarm_timer_nsleep_restart;
	restart->nanosleep.clockid = type;
	restart->nanosleep.expires = (u64)exp;
	restart->nanosleep.rmtp = rmtp;
	return -ERESTART_RESTARTBLOCK;
}

/* --- start-up --- */

static int alarmtimer_platform_suspend(struct platform_device *pdev, pm_message_t state)
{
	return alarmtimer_suspend(&pdev->dev);
}

static int alarmtimer_platform_resume(struct platform_device *pdev)
{
	return alarmtimer_resume(&pdev->dev);
}

static struct platform_driver alarmtimer_driver = {
	.suspend = alarmtimer_platform_suspend,
	.resume = alarmtimer_platform_resume,
	.driver = { .name = "alarmtimer" },
};

static int __init alarmtimer_init(void)
{
	struct k_clock alarm_clock = {};
	struct platform_device *pdev;
	int error;

	rtc_timer_init(&rtctimer, nullptr, nullptr);

	alarm_clock.clock_getres = alarm_clock_getres;
	alarm_clock.clock_get = alarm_clock_get;
	alarm_clock.timer_create = alarm_timer_create;
	alarm_clock.timer_set = alarm_timer_set;
	alarm_clock.timer_del = alarm_timer_del;
	alarm_clock.timer_get = alarm_timer_get;
	alarm_clock.nsleep = alarm_timer_nsleep;
	posix_timers_register_clock(CLOCK_REALTIME_ALARM, &alarm_clock);
	posix_timers_register_clock(CLOCK_BOOTTIME_ALARM, &alarm_clock);

	alarm_bases[ALARM_REALTIME].base_clockid = CLOCK_REALTIME;
	alarm_bases[ALARM_REALTIME].gettime = ktime_get_real;
	alarm_bases[ALARM_BOOTTIME].base_clockid = CLOCK_BOOTTIME;
	alarm_bases[ALARM_BOOTTIME].gettime = ktime_get_boottime;
	for (int i = 0; i < ALARM_NUMTYPE; i++) {
		timerqueue_init_head(&alarm_bases[i].timerqueue);
		spin_lock_init(&alarm_bases[i].lock);
	}

	alarmtimer_rtc_interface.class_ = rtc_class;
	error = class_interface_register(&alarmtimer_rtc_interface);
	if (error)
		return error;
	error = platform_driver_register(&alarmtimer_driver);
	if (error)
		goto out_if;
	pdev = platform_device_register_simple("alarmtimer", -1, nullptr, 0);
	if (IS_ERR(pdev)) {
		error = (int)PTR_ERR(pdev);
		goto out_drv;
	}
	ws = wakeup_source_register("alarmtimer");
	return 0;

out_drv:
	platform_driver_unregister(&alarmtimer_driver);
out_if:
	class_interface_unregister(&alarmtimer_rtc_interface);
	return error;
}
device_initcall(alarmtimer_init);

KOVRA_END_DECLS
