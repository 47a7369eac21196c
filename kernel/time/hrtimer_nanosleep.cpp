/* nanosleep and the sleeps of the clock calls: an on-stack hrtimer that
 * wakes the sleeper, and a restart that resumes an interrupted relative
 * sleep as an absolute one to the same first expiry. */
#include <kovra/hrtimer.h>
#include <kovra/errno.h>
#include <kovra/freezer.h>
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/time64.h>
#include <kovra/uaccess.h>

KOVRA_BEGIN_DECLS

/* Runs the sleeper until it fires or a signal arrives: 1 when it fired. */
static int do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode)
{
	hrtimer_init_sleeper(t, current);

	do {
		set_current_state(TASK_INTERRUPTIBLE);
		hrtimer_start_range_ns(&t->timer, hrtimer_get_softexpires(&t->timer),
				       (u64)(hrtimer_get_expires(&t->timer) -
					     hrtimer_get_softexpires(&t->timer)),
				       mode);
		if (likely(t->task))
			freezable_schedule();
		hrtimer_cancel(&t->timer);
		mode = HRTIMER_MODE_ABS;
	} while (t->task && !signal_pending(current));

	__set_current_state(TASK_RUNNING);
	return t->task == nullptr;
}

/* Writes what is left of the sleep: 1 when something was, 0 when it had
 * run out, -EFAULT. */
static int update_rmtp(struct hrtimer *timer, struct timespec __user *rmtp)
{
	ktime_t rem = __hrtimer_get_remaining(timer, false);
	struct timespec rmt;

	if (rem <= 0)
		return 0;
	rmt = ns_to_timespec(rem);
	if (copy_to_user(rmtp, &rmt, sizeof(rmt)))
		return -EFAULT;
	return 1;
}

ktime_t timespec_to_ktime_sat(const struct timespec *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	return ktime_set(ts->tv_sec, (unsigned long)ts->tv_nsec);
}

long hrtimer_nanosleep_restart(struct restart_block *restart)
{
	struct hrtimer_sleeper t;
	struct timespec __user *rmtp;
	int ret;

	hrtimer_init(&t.timer, restart->nanosleep.clockid, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t.timer, (ktime_t)restart->nanosleep.expires);
	if (do_nanosleep(&t, HRTIMER_MODE_ABS))
		return 0;

	rmtp = (struct timespec __user *)restart->nanosleep.rmtp;
	if (rmtp) {
		ret = update_rmtp(&t.timer, rmtp);
		if (ret <= 0)
			return ret;
	}
	return -ERESTART_RESTARTBLOCK;
}

long hrtimer_nanosleep(struct timespec *rqtp, struct timespec __user *rmtp,
		       const enum hrtimer_mode mode, const clockid_t clockid)
{
	struct restart_block *restart;
	struct hrtimer_sleeper t;
	u64 slack = current->timer_slack_ns;
	int ret;

	/* Deadline and real-time tasks sleep exactly. */
	if (current->prio < MAX_RT_PRIO)
		slack = 0;

	hrtimer_init(&t.timer, clockid, mode);
	hrtimer_set_expires_range_ns(&t.timer, timespec_to_ktime_sat(rqtp), slack);
	if (do_nanosleep(&t, mode))
		return 0;

	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;

	if (rmtp) {
		ret = update_rmtp(&t.timer, rmtp);
		if (ret <= 0)
			return ret;
	}

	restart = &current->restart_block;
	restart->fn = hrtimer_nanosleep_restart;
	restart->nanosleep.clockid = t.timer.base->clockid;
	restart->nanosleep.rmtp = rmtp;
	restart->nanosleep.expires = (u64)hrtimer_get_expires(&t.timer);
	return -ERESTART_RESTARTBLOCK;
}

long sys_nanosleep(struct timespec __user *rqtp, struct timespec __user *rmtp)
{
	struct timespec tu;

	if (copy_from_user(&tu, rqtp, sizeof(tu)))
		return -EFAULT;
	if (!timespec64_valid(&tu))
		return -EINVAL;
	return hrtimer_nanosleep(&tu, rmtp, HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}

KOVRA_END_DECLS
