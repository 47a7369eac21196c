/* Interval timers.  The real timer is an hrtimer of the process; its
 * periodic reload happens when SIGALRM is taken, not when it fires.  The
 * profiling and virtual timers count the process's CPU time in ticks and
 * are fired and reloaded by the CPU-time timer check of the tick. */
#include <kovra/itimer.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/jiffies.h>

KOVRA_BEGIN_DECLS

/* A pending timer never reads as 0: it is about to fire. */
static struct timeval itimer_get_remtime(struct hrtimer *timer)
{
	ktime_t rem = __hrtimer_get_remaining(timer, true);

	if (hrtimer_active(timer)) {
		if (rem <= 0)
			rem = NSEC_PER_USEC;
	} else {
		rem = 0;
	}
	return ns_to_timeval(rem);
}

/* The process's CPU time of a CPU-time interval timer's clock, in ticks. */
static u64 itimer_cpu_now(struct task_struct *tsk, unsigned int clock_id)
{
	struct task_cputime cputime;

	thread_group_cputimer(tsk, &cputime);
	if (clock_id == CPUCLOCK_PROF)
		return (cputime.utime + cputime.stime) / TICK_NSEC;
	return cputime.utime / TICK_NSEC;
}

static void get_cpu_itimer(struct task_struct *tsk, unsigned int clock_id,
			   struct itimerval *const value)
{
	struct cpu_itimer *it = &tsk->signal->it[clock_id];
	u64 cval, cinterval;

	spin_lock_irq(&tsk->sighand->siglock);
	cval = it->expires;
	cinterval = it->incr;
	if (cval) {
		u64 t = itimer_cpu_now(tsk, clock_id);

		/* Due but not fired yet: about a tick left. */
		cval = cval < t ? 1 : cval - t;
	}
	spin_unlock_irq(&tsk->sighand->siglock);

	jiffies_to_timeval((unsigned long)cval, &value->it_value);
	jiffies_to_timeval((unsigned long)cinterval, &value->it_interval);
}

/* How much rounding a time up to whole ticks overstates it, in ns. */
static u32 tick_round_error(u64 ticks, const struct timeval *tv)
{
	s64 ns = (s64)(ticks * TICK_NSEC) - (tv->tv_sec * NSEC_PER_SEC + tv->tv_usec * NSEC_PER_USEC);

	return ns > 0 ? (u32)ns : 0;
}

static void set_cpu_itimer(struct task_struct *tsk, unsigned int clock_id,
			   const struct itimerval *const value, struct itimerval *const ovalue)
{
	struct cpu_itimer *it = &tsk->signal->it[clock_id];
	u64 cval, cinterval, nval, ninterval;
	u32 error, incr_error;

	nval = timeval_to_jiffies(&value->it_value);
	ninterval = timeval_to_jiffies(&value->it_interval);
	error = tick_round_error(nval, &value->it_value);
	incr_error = tick_round_error(ninterval, &value->it_interval);

	spin_lock_irq(&tsk->sighand->siglock);
	cval = it->expires;
	cinterval = it->incr;
	if (cval || nval) {
		/* The tick running now is partly spent already. */
		if (nval > 0)
			nval += 1;
		set_process_cpu_timer(tsk, clock_id, &nval, &cval);
	}
	it->expires = nval;
	it->incr = ninterval;
	it->error = error;
	it->incr_error = incr_error;
	spin_unlock_irq(&tsk->sighand->siglock);

	if (ovalue) {
		jiffies_to_timeval((unsigned long)cval, &ovalue->it_value);
		jiffies_to_timeval((unsigned long)cinterval, &ovalue->it_interval);
	}
}

int do_getitimer(int which, struct itimerval *value)
{
	struct task_struct *tsk = current;

	switch (which) {
	case ITIMER_REAL:
		spin_lock_irq(&tsk->sighand->siglock);
		value->it_value = itimer_get_remtime(&tsk->signal->real_timer);
		value->it_interval = ns_to_timeval(tsk->signal->it_real_incr);
		spin_unlock_irq(&tsk->sighand->siglock);
		return 0;
	case ITIMER_VIRTUAL:
		get_cpu_itimer(tsk, CPUCLOCK_VIRT, value);
		return 0;
	case ITIMER_PROF:
		get_cpu_itimer(tsk, CPUCLOCK_PROF, value);
		return 0;
	default:
		return -EINVAL;
	}
}

long sys_getitimer(int which, struct itimerval __user *value)
{
	struct itimerval get_buffer;
	int error;

	if (!value)
		return -EFAULT;
	error = do_getitimer(which, &get_buffer);
	if (!error && copy_to_user(value, &get_buffer, sizeof(get_buffer)))
		error = -EFAULT;
	return error;
}

enum hrtimer_restart it_real_fn(struct hrtimer *timer)
{
	struct signal_struct *sig = container_of(timer, struct signal_struct, real_timer);

	kill_pid_info(SIGALRM, SEND_SIG_PRIV, sig->leader_pid);
	return HRTIMER_NORESTART;
}

static bool timeval_valid(const struct timeval *tv)
{
	return tv->tv_sec >= 0 && (unsigned long)tv->tv_usec < (unsigned long)USEC_PER_SEC;
}

static ktime_t timeval_to_ktime_sat(const struct timeval *tv)
{
	struct timespec ts = { tv->tv_sec, tv->tv_usec * NSEC_PER_USEC };

	return timespec_to_ktime_sat(&ts);
}

int do_setitimer(int which, struct itimerval *value, struct itimerval *ovalue)
{
	struct task_struct *tsk = current;
	struct hrtimer *timer;
	ktime_t expires;

	if (!timeval_valid(&value->it_value) || !timeval_valid(&value->it_interval))
		return -EINVAL;

	switch (which) {
	case ITIMER_REAL:
again:
		spin_lock_irq(&tsk->sighand->siglock);
		timer = &tsk->signal->real_timer;
		if (ovalue) {
			ovalue->it_value = itimer_get_remtime(timer);
			ovalue->it_interval = ns_to_timeval(tsk->signal->it_real_incr);
		}
		/* The callback does not take the siglock: wait it out. */
		if (hrtimer_try_to_cancel(timer) < 0) {
			spin_unlock_irq(&tsk->sighand->siglock);
			goto again;
		}
		expires = timeval_to_ktime_sat(&value->it_value);
		if (expires != 0) {
			tsk->signal->it_real_incr = timeval_to_ktime_sat(&value->it_interval);
			hrtimer_start_range_ns(timer, expires, 0, HRTIMER_MODE_REL);
		} else {
			tsk->signal->it_real_incr = 0;
		}
		spin_unlock_irq(&tsk->sighand->siglock);
		return 0;
	case ITIMER_VIRTUAL:
		set_cpu_itimer(tsk, CPUCLOCK_VIRT, value, ovalue);
		return 0;
	case ITIMER_PROF:
		set_cpu_itimer(tsk, CPUCLOCK_PROF, value, ovalue);
		return 0;
	default:
		return -EINVAL;
	}
}

unsigned int alarm_setitimer(unsigned int seconds)
{
	struct itimerval it_new, it_old;

	memset(&it_new, 0, sizeof(it_new));
	it_new.it_value.tv_sec = seconds;
	do_setitimer(ITIMER_REAL, &it_new, &it_old);

	/* A pending alarm never reports 0 seconds, and a half second or
	 * more counts as a whole one. */
	if ((!it_old.it_value.tv_sec && it_old.it_value.tv_usec) ||
	    it_old.it_value.tv_usec >= 500000)
		it_old.it_value.tv_sec++;
	return (unsigned int)it_old.it_value.tv_sec;
}

long sys_alarm(unsigned int seconds)
{
	return alarm_setitimer(seconds);
}

long sys_setitimer(int which, struct itimerval __user *value, struct itimerval __user *ovalue)
{
	struct itimerval set_buffer, get_buffer;
	int error;

	if (value) {
		if (copy_from_user(&set_buffer, value, sizeof(set_buffer)))
			return -EFAULT;
	} else {
		memset(&set_buffer, 0, sizeof(set_buffer));
		printk_once(KERN_WARNING "%s calls setitimer() with new_value NULL pointer."
					 " Misfeature support will be removed\n",
			    current->comm);
	}

	error = do_setitimer(which, &set_buffer, ovalue ? &get_buffer : nullptr);
	if (error || !ovalue)
		return error;
	if (copy_to_user(ovalue, &get_buffer, sizeof(get_buffer)))
		return -EFAULT;
	return 0;
}

KOVRA_END_DECLS
