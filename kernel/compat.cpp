/* The 32-bit versions of the time, timer, sleep, wait and resource calls.
 * Where the native operation is a system call that takes user pointers,
 * it is called on kernel records with the user-address limit lifted for
 * the call, and the limit is put back before the results are looked at. */
#include <kovra/compat.h>
#include <kovra/errno.h>
#include <kovra/hrtimer.h>
#include <kovra/itimer.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/posix-timers.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/security.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/time64.h>
#include <kovra/timekeeping.h>
#include <kovra/timex.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/sysinfo.h>
#include <uapi/kovra/times.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/signal.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* --- record conversions --- */

int get_compat_itimerspec(struct itimerspec *dst, const struct compat_itimerspec __user *src)
{
	if (__compat_get_timespec(&dst->it_interval, &src->it_interval) ||
	    __compat_get_timespec(&dst->it_value, &src->it_value))
		return -EFAULT;
	return 0;
}

int put_compat_itimerspec(struct compat_itimerspec __user *dst, const struct itimerspec *src)
{
	if (__compat_put_timespec(&src->it_interval, &dst->it_interval) ||
	    __compat_put_timespec(&src->it_value, &dst->it_value))
		return -EFAULT;
	return 0;
}

static int get_compat_itimerval(struct itimerval *o, const struct compat_itimerval __user *i)
{
	struct compat_itimerval v;

	if (!access_ok(i, sizeof(*i)) || copy_from_user(&v, i, sizeof(v)))
		return -EFAULT;
	o->it_interval.tv_sec = v.it_interval.tv_sec;
	o->it_interval.tv_usec = v.it_interval.tv_usec;
	o->it_value.tv_sec = v.it_value.tv_sec;
	o->it_value.tv_usec = v.it_value.tv_usec;
	return 0;
}

static int put_compat_itimerval(struct compat_itimerval __user *o, const struct itimerval *i)
{
	struct compat_itimerval v;

	v.it_interval.tv_sec = (s32)i->it_interval.tv_sec;
	v.it_interval.tv_usec = (s32)i->it_interval.tv_usec;
	v.it_value.tv_sec = (s32)i->it_value.tv_sec;
	v.it_value.tv_usec = (s32)i->it_value.tv_usec;
	if (!access_ok(o, sizeof(*o)) || copy_to_user(o, &v, sizeof(v)))
		return -EFAULT;
	return 0;
}

int put_compat_rusage(const struct rusage *r, struct compat_rusage __user *ru)
{
	struct compat_rusage c;

	c.ru_utime.tv_sec = (s32)r->ru_utime.tv_sec;
	c.ru_utime.tv_usec = (s32)r->ru_utime.tv_usec;
	c.ru_stime.tv_sec = (s32)r->ru_stime.tv_sec;
	c.ru_stime.tv_usec = (s32)r->ru_stime.tv_usec;
	c.ru_maxrss = (s32)r->ru_maxrss;
	c.ru_ixrss = (s32)r->ru_ixrss;
	c.ru_idrss = (s32)r->ru_idrss;
	c.ru_isrss = (s32)r->ru_isrss;
	c.ru_minflt = (s32)r->ru_minflt;
	c.ru_majflt = (s32)r->ru_majflt;
	c.ru_nswap = (s32)r->ru_nswap;
	c.ru_inblock = (s32)r->ru_inblock;
	c.ru_oublock = (s32)r->ru_oublock;
	c.ru_msgsnd = (s32)r->ru_msgsnd;
	c.ru_msgrcv = (s32)r->ru_msgrcv;
	c.ru_nsignals = (s32)r->ru_nsignals;
	c.ru_nvcsw = (s32)r->ru_nvcsw;
	c.ru_nivcsw = (s32)r->ru_nivcsw;
	if (!access_ok(ru, sizeof(*ru)) || copy_to_user(ru, &c, sizeof(c)))
		return -EFAULT;
	return 0;
}

int compat_get_timex(struct timex *txc, const struct compat_timex __user *utp)
{
	struct compat_timex tx32;

	memset(txc, 0, sizeof(*txc));
	if (!access_ok(utp, sizeof(*utp)) || copy_from_user(&tx32, utp, sizeof(tx32)))
		return -EFAULT;
	txc->modes = tx32.modes;
	txc->offset = tx32.offset;
	txc->freq = tx32.freq;
	txc->maxerror = tx32.maxerror;
	txc->esterror = tx32.esterror;
	txc->status = tx32.status;
	txc->constant = tx32.constant;
	txc->precision = tx32.precision;
	txc->tolerance = tx32.tolerance;
	txc->time.tv_sec = tx32.time.tv_sec;
	txc->time.tv_usec = tx32.time.tv_usec;
	txc->tick = tx32.tick;
	txc->ppsfreq = tx32.ppsfreq;
	txc->jitter = tx32.jitter;
	txc->shift = tx32.shift;
	txc->stabil = tx32.stabil;
	txc->jitcnt = tx32.jitcnt;
	txc->calcnt = tx32.calcnt;
	txc->errcnt = tx32.errcnt;
	txc->stbcnt = tx32.stbcnt;
	return 0;
}

int compat_put_timex(struct compat_timex __user *utp, const struct timex *txc)
{
	struct compat_timex tx32;

	memset(&tx32, 0, sizeof(tx32));
	tx32.modes = txc->modes;
	tx32.offset = (s32)txc->offset;
	tx32.freq = (s32)txc->freq;
	tx32.maxerror = (s32)txc->maxerror;
	tx32.esterror = (s32)txc->esterror;
	tx32.status = txc->status;
	tx32.constant = (s32)txc->constant;
	tx32.precision = (s32)txc->precision;
	tx32.tolerance = (s32)txc->tolerance;
	tx32.time.tv_sec = (s32)txc->time.tv_sec;
	tx32.time.tv_usec = (s32)txc->time.tv_usec;
	tx32.tick = (s32)txc->tick;
	tx32.ppsfreq = (s32)txc->ppsfreq;
	tx32.jitter = (s32)txc->jitter;
	tx32.shift = txc->shift;
	tx32.stabil = (s32)txc->stabil;
	tx32.jitcnt = (s32)txc->jitcnt;
	tx32.calcnt = (s32)txc->calcnt;
	tx32.errcnt = (s32)txc->errcnt;
	tx32.stbcnt = (s32)txc->stbcnt;
	tx32.tai = txc->tai;
	/* Through tai: the reserved words are left as the caller had them. */
	if (!access_ok(utp, sizeof(*utp)) ||
	    copy_to_user(utp, &tx32, __builtin_offsetof(struct compat_timex, _reserved)))
		return -EFAULT;
	return 0;
}

int get_compat_sigevent(struct sigevent *event, const struct compat_sigevent __user *u_event)
{
	struct compat_sigevent c;

	memset(event, 0, sizeof(*event));
	if (!access_ok(u_event, sizeof(*u_event)) || copy_from_user(&c, u_event, sizeof(c)))
		return -EFAULT;
	event->sigev_value = (u32)c.sigev_value.sival_int;
	event->sigev_signo = c.sigev_signo;
	event->sigev_notify = c.sigev_notify;
	event->_sigev_un._tid = c._sigev_un._tid;
	return 0;
}

void sigset_from_compat(sigset_t *set, const compat_sigset_t *compat)
{
	set->sig[0] = compat->sig[0] | ((u64)compat->sig[1] << 32);
}

void sigset_to_compat(compat_sigset_t *compat, const sigset_t *set)
{
	compat->sig[0] = (u32)set->sig[0];
	compat->sig[1] = (u32)(set->sig[0] >> 32);
}

long compat_get_bitmap(unsigned long *mask, const u32 __user *umask, unsigned long bitmap_size)
{
	unsigned long nr_compat_longs = (bitmap_size + 31) / 32;
	unsigned long nr_longs = (bitmap_size + 63) / 64;

	if (!access_ok(umask, nr_compat_longs * sizeof(u32)))
		return -EFAULT;
	for (unsigned long i = 0; i < nr_longs; i++) {
		unsigned long m = 0;

		for (unsigned long j = 0; j < 2; j++) {
			u32 um = 0;

			if (nr_compat_longs) {
				nr_compat_longs--;
				if (copy_from_user(&um, umask, sizeof(um)))
					return -EFAULT;
				umask++;
			}
			m |= (unsigned long)um << (32 * j);
		}
		mask[i] = m;
	}
	return 0;
}

long compat_put_bitmap(u32 __user *umask, const unsigned long *mask, unsigned long bitmap_size)
{
	unsigned long nr_compat_longs = (bitmap_size + 31) / 32;
	unsigned long nr_longs = (bitmap_size + 63) / 64;

	if (!access_ok(umask, nr_compat_longs * sizeof(u32)))
		return -EFAULT;
	for (unsigned long i = 0; i < nr_longs; i++) {
		unsigned long m = mask[i];

		for (unsigned long j = 0; j < 2 && nr_compat_longs; j++, nr_compat_longs--) {
			u32 um = (u32)m;

			if (copy_to_user(umask, &um, sizeof(um)))
				return -EFAULT;
			umask++;
			m >>= 32;
		}
	}
	return 0;
}

void __user *compat_alloc_user_space(unsigned long len)
{
	unsigned long sp = current_pt_regs()->sp;
	unsigned long ptr;

	if (unlikely(len > 0x7fffffffUL))
		return nullptr;
	/* An x32 program's red zone lies below its stack pointer. */
	if (in_x32_syscall())
		sp -= 128;
	ptr = ((u32)sp - len) & ~0xfUL;
	if (unlikely(!access_ok((void __user *)ptr, len)))
		return nullptr;
	return (void __user *)ptr;
}

int compat_convert_timespec(struct timespec __user **kts, const void __user *cts)
{
	struct timespec ts;
	struct timespec __user *uts;

	if (!cts || in_x32_syscall()) {
		*kts = (struct timespec __user *)cts;
		return 0;
	}
	uts = (struct timespec __user *)compat_alloc_user_space(sizeof(ts));
	if (!uts)
		return -EFAULT;
	if (__compat_get_timespec(&ts, (const struct compat_timespec __user *)cts))
		return -EFAULT;
	if (copy_to_user(uts, &ts, sizeof(ts)))
		return -EFAULT;
	*kts = uts;
	return 0;
}

/* --- time of day --- */

long compat_sys_time(s32 __user *tloc)
{
	struct timeval tv;
	s32 i;

	do_gettimeofday(&tv);
	i = (s32)tv.tv_sec;
	if (tloc && put_user((u32)i, tloc))
		return -EFAULT;
	return i;
}

long compat_sys_stime(s32 __user *tptr)
{
	struct timespec tv;
	u32 sec;
	int err;

	if (get_user(sec, tptr))
		return -EFAULT;
	tv.tv_sec = (s32)sec;
	tv.tv_nsec = 0;
	err = security_settime64(&tv, nullptr);
	if (err)
		return err;
	return do_settimeofday64(&tv);
}

long compat_sys_gettimeofday(struct compat_timeval __user *tv, struct timezone __user *tz)
{
	if (tv) {
		struct timeval ktv;

		do_gettimeofday(&ktv);
		if (compat_put_timeval(&ktv, tv))
			return -EFAULT;
	}
	if (tz && copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
		return -EFAULT;
	return 0;
}

long compat_sys_settimeofday(struct compat_timeval __user *tv, struct timezone __user *tz)
{
	struct timespec new_ts;
	struct timeval user_tv;
	struct timezone new_tz;

	if (tv) {
		if (compat_get_timeval(&user_tv, tv))
			return -EFAULT;
		new_ts.tv_sec = user_tv.tv_sec;
		new_ts.tv_nsec = user_tv.tv_usec * NSEC_PER_USEC;
	}
	if (tz && copy_from_user(&new_tz, tz, sizeof(*tz)))
		return -EFAULT;
	if (tv && (new_ts.tv_sec < 0 || new_ts.tv_nsec > 999999999 || new_ts.tv_nsec < 0))
		return -EINVAL;
	return do_sys_settimeofday64(tv ? &new_ts : nullptr, tz ? &new_tz : nullptr);
}

long compat_sys_adjtimex(struct compat_timex __user *utp)
{
	struct timex txc;
	int err, ret;

	err = compat_get_timex(&txc, utp);
	if (err)
		return err;
	ret = do_adjtimex(&txc);
	err = compat_put_timex(utp, &txc);
	if (err)
		return err;
	return ret;
}

long compat_sys_clock_adjtime(clockid_t which_clock, struct compat_timex __user *utp)
{
	struct timex txc;
	mm_segment_t oldfs;
	int err;
	long ret;

	err = compat_get_timex(&txc, utp);
	if (err)
		return err;
	oldfs = get_fs();
	set_fs(KERNEL_DS);
	ret = sys_clock_adjtime(which_clock, (struct timex __user *)&txc);
	set_fs(oldfs);
	err = compat_put_timex(utp, &txc);
	if (err)
		return err;
	return ret;
}

/* --- interval timers --- */

long compat_sys_getitimer(int which, struct compat_itimerval __user *it)
{
	struct itimerval kit;
	int error = do_getitimer(which, &kit);

	if (!error && put_compat_itimerval(it, &kit))
		error = -EFAULT;
	return error;
}

long compat_sys_setitimer(int which, struct compat_itimerval __user *in,
			  struct compat_itimerval __user *out)
{
	struct itimerval kin, kout;
	int error;

	if (in) {
		if (get_compat_itimerval(&kin, in))
			return -EFAULT;
	} else {
		memset(&kin, 0, sizeof(kin));
	}
	error = do_setitimer(which, &kin, out ? &kout : nullptr);
	if (error || !out)
		return error;
	if (put_compat_itimerval(out, &kout))
		return -EFAULT;
	return 0;
}

/* --- sleeps --- */

long compat_nanosleep_restart(struct restart_block *restart)
{
	struct compat_timespec __user *rmtp;
	struct timespec rmt;
	mm_segment_t oldfs;
	long ret;

	restart->nanosleep.rmtp = (struct timespec __user *)&rmt;
	oldfs = get_fs();
	set_fs(KERNEL_DS);
	ret = hrtimer_nanosleep_restart(restart);
	set_fs(oldfs);

	if (ret == -ERESTART_RESTARTBLOCK) {
		rmtp = (struct compat_timespec __user *)restart->nanosleep.compat_rmtp;
		if (rmtp && __compat_put_timespec(&rmt, rmtp))
			return -EFAULT;
	}
	return ret;
}

long compat_sys_nanosleep(struct compat_timespec __user *rqtp, struct compat_timespec __user *rmtp)
{
	struct timespec tu, rmt;
	struct restart_block *restart;
	mm_segment_t oldfs;
	long ret;

	if (__compat_get_timespec(&tu, rqtp))
		return -EFAULT;
	if (!timespec64_valid(&tu))
		return -EINVAL;

	oldfs = get_fs();
	set_fs(KERNEL_DS);
	ret = hrtimer_nanosleep(&tu, rmtp ? (struct timespec __user *)&rmt : nullptr,
				HRTIMER_MODE_REL, CLOCK_MONOTONIC);
	set_fs(oldfs);

	/* The restart block now names the kernel buffer: the restart puts
	 * its own there and converts into the caller's 32-bit record. */
	if (ret == -ERESTART_RESTARTBLOCK) {
		restart = &current->restart_block;
		restart->fn = compat_nanosleep_restart;
		restart->nanosleep.compat_rmtp = rmtp;
		if (rmtp && __compat_put_timespec(&rmt, rmtp))
			return -EFAULT;
	}
	return ret;
}

long compat_clock_nanosleep_restart(struct restart_block *restart)
{
	struct compat_timespec __user *rmtp;
	struct timespec tu;
	mm_segment_t oldfs;
	long err;

	restart->nanosleep.rmtp = (struct timespec __user *)&tu;
	oldfs = get_fs();
	set_fs(KERNEL_DS);
	err = clock_nanosleep_restart(restart);
	set_fs(oldfs);

	rmtp = (struct compat_timespec __user *)restart->nanosleep.compat_rmtp;
	if (err == -ERESTART_RESTARTBLOCK && rmtp && compat_put_timespec(&tu, rmtp))
		return -EFAULT;
	if (err == -ERESTART_RESTARTBLOCK) {
		restart->fn = compat_clock_nanosleep_restart;
		restart->nanosleep.compat_rmtp = rmtp;
	}
	return err;
}

long compat_sys_clock_nanosleep(clockid_t which_clock, int flags,
				struct compat_timespec __user *rqtp,
				struct compat_timespec __user *rmtp)
{
	struct restart_block *restart;
	struct timespec in, out;
	mm_segment_t oldfs;
	long err;

	if (compat_get_timespec(&in, rqtp))
		return -EFAULT;

	oldfs = get_fs();
	set_fs(KERNEL_DS);
	err = sys_clock_nanosleep(which_clock, flags, (struct timespec __user *)&in,
				  rmtp ? (struct timespec __user *)&out : nullptr);
	set_fs(oldfs);

	if (err == -ERESTART_RESTARTBLOCK) {
		if (rmtp && compat_put_timespec(&out, rmtp))
			return -EFAULT;
		restart = &current->restart_block;
		restart->fn = compat_clock_nanosleep_restart;
		restart->nanosleep.compat_rmtp = rmtp;
	}
	return err;
}

/* --- the clock and timer calls --- */

long compat_sys_clock_gettime(clockid_t which_clock, struct compat_timespec __user *tp)
{
	struct timespec ts;
	mm_segment_t oldfs;
	long err;

	oldfs = get_fs();
	set_fs(KERNEL_DS);
	err = sys_clock_gettime(which_clock, (struct timespec __user *)&ts);
	set_fs(oldfs);
	if (!err && compat_put_timespec(&ts, tp))
		return -EFAULT;
	return err;
}

long compat_sys_clock_getres(clockid_t which_clock, struct compat_timespec __user *tp)
{
	struct timespec ts;
	mm_segment_t oldfs;
	long err;

	oldfs = get_fs();
	set_fs(KERNEL_DS);
	err = sys_clock_getres(which_clock, (struct timespec __user *)&ts);
	set_fs(oldfs);
	if (!err && tp && compat_put_timespec(&ts, tp))
		return -EFAULT;
	return err;
}

long compat_sys_clock_settime(clockid_t which_clock, struct compat_timespec __user *tp)
{
	struct timespec ts;
	mm_segment_t oldfs;
	long err;

	if (compat_get_timespec(&ts, tp))
		return -EFAULT;
	oldfs = get_fs();
	set_fs(KERNEL_DS);
	err = sys_clock_settime(which_clock, (struct timespec __user *)&ts);
	set_fs(oldfs);
	return err;
}

long compat_sys_timer_create(clockid_t which_clock, struct compat_sigevent __user *timer_event_spec,
			     int __user *created_timer_id)
{
	struct sigevent __user *event = nullptr;

	if (timer_event_spec) {
		struct sigevent kevent;

		event = (struct sigevent __user *)compat_alloc_user_space(sizeof(*event));
		if (!event || get_compat_sigevent(&kevent, timer_event_spec) ||
		    copy_to_user(event, &kevent, sizeof(*event)))
			return -EFAULT;
	}
	return sys_timer_create(which_clock, event, (timer_t __user *)created_timer_id);
}

long compat_sys_timer_settime(int timer_id, int flags, struct compat_itimerspec __user *new_,
			      struct compat_itimerspec __user *old)
{
	struct itimerspec newts, oldts;
	mm_segment_t oldfs;
	long err;

	if (!new_)
		return -EINVAL;
	if (get_compat_itimerspec(&newts, new_))
		return -EFAULT;
	oldfs = get_fs();
	set_fs(KERNEL_DS);
	err = sys_timer_settime(timer_id, flags, (struct itimerspec __user *)&newts,
				(struct itimerspec __user *)&oldts);
	set_fs(oldfs);
	if (!err && old && put_compat_itimerspec(old, &oldts))
		return -EFAULT;
	return err;
}

long compat_sys_timer_gettime(int timer_id, struct compat_itimerspec __user *setting)
{
	struct itimerspec ts;
	mm_segment_t oldfs;
	long err;

	oldfs = get_fs();
	set_fs(KERNEL_DS);
	err = sys_timer_gettime(timer_id, (struct itimerspec __user *)&ts);
	set_fs(oldfs);
	if (!err && put_compat_itimerspec(setting, &ts))
		return -EFAULT;
	return err;
}

long compat_sys_sched_rr_get_interval(int pid, struct compat_timespec __user *interval)
{
	struct timespec t = {};
	mm_segment_t oldfs;
	long ret;

	oldfs = get_fs();
	set_fs(KERNEL_DS);
	ret = sys_sched_rr_get_interval(pid, (struct timespec __user *)&t);
	set_fs(oldfs);
	if (compat_put_timespec(&t, interval))
		return -EFAULT;
	return ret;
}

long compat_sys_sched_setaffinity(int pid, unsigned int len,
				  u32 __user *user_mask_ptr)
{
	cpumask_var_t new_mask;
	long retval;

	if (len < cpumask_size())
		cpumask_clear(new_mask);
	else if (len > cpumask_size())
		len = (unsigned int)cpumask_size();
	retval = compat_get_bitmap(cpumask_bits(new_mask), user_mask_ptr, len * BITS_PER_BYTE);
	if (retval)
		return retval;
	return sched_setaffinity(pid, new_mask);
}

long compat_sys_sched_getaffinity(int pid, unsigned int len,
				  u32 __user *user_mask_ptr)
{
	cpumask_var_t mask;
	unsigned int retlen;
	long ret;

	if ((unsigned long)len * BITS_PER_BYTE < (unsigned long)nr_cpu_ids)
		return -EINVAL;
	if (len & (sizeof(u32) - 1))
		return -EINVAL;

	ret = sched_getaffinity(pid, mask);
	if (ret)
		return ret;
	retlen = min_t(unsigned int, len, (unsigned int)cpumask_size());
	ret = compat_put_bitmap(user_mask_ptr, cpumask_bits(mask), retlen * BITS_PER_BYTE);
	return ret ? ret : retlen;
}

/* --- resources --- */

long compat_sys_getrlimit(unsigned int resource, struct compat_rlimit __user *rlim)
{
	struct compat_rlimit r32;
	struct rlimit r;
	int ret = do_prlimit(current, resource, nullptr, &r);

	if (ret)
		return ret;
	r32.rlim_cur = r.rlim_cur > COMPAT_RLIM_INFINITY ? COMPAT_RLIM_INFINITY : (u32)r.rlim_cur;
	r32.rlim_max = r.rlim_max > COMPAT_RLIM_INFINITY ? COMPAT_RLIM_INFINITY : (u32)r.rlim_max;
	if (!access_ok(rlim, sizeof(*rlim)) || copy_to_user(rlim, &r32, sizeof(r32)))
		return -EFAULT;
	return 0;
}

long compat_sys_setrlimit(unsigned int resource, struct compat_rlimit __user *rlim)
{
	struct compat_rlimit r32;
	struct rlimit r;

	if (!access_ok(rlim, sizeof(*rlim)) || copy_from_user(&r32, rlim, sizeof(r32)))
		return -EFAULT;
	r.rlim_cur = r32.rlim_cur == COMPAT_RLIM_INFINITY ? RLIM_INFINITY : r32.rlim_cur;
	r.rlim_max = r32.rlim_max == COMPAT_RLIM_INFINITY ? RLIM_INFINITY : r32.rlim_max;
	return do_prlimit(current, resource, &r, nullptr);
}

long compat_sys_old_getrlimit(unsigned int resource, struct compat_rlimit __user *rlim)
{
	struct compat_rlimit r32;
	struct rlimit r;
	mm_segment_t oldfs;
	long ret;

	oldfs = get_fs();
	set_fs(KERNEL_DS);
	ret = sys_old_getrlimit(resource, (struct rlimit __user *)&r);
	set_fs(oldfs);
	if (ret)
		return ret;
	r32.rlim_cur = (u32)r.rlim_cur;
	r32.rlim_max = (u32)r.rlim_max;
	if (!access_ok(rlim, sizeof(*rlim)) || copy_to_user(rlim, &r32, sizeof(r32)))
		return -EFAULT;
	return 0;
}

long compat_sys_getrusage(int who, struct compat_rusage __user *ru)
{
	struct rusage r;

	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	k_getrusage(current, who, &r);
	if (put_compat_rusage(&r, ru))
		return -EFAULT;
	return 0;
}

/* Native clock ticks (USER_HZ) back to jiffies, then to the 32-bit
 * programs' 100 per second. */
static s32 compat_jiffies_to_clock_t(unsigned long x)
{
	return (s32)(((u64)x * 100) / HZ);
}

static s32 clock_t_to_compat_clock_t(long x)
{
	return compat_jiffies_to_clock_t(clock_t_to_jiffies((unsigned long)x));
}

long compat_sys_times(struct compat_tms __user *tbuf)
{
	if (tbuf) {
		struct compat_tms tmp;
		struct tms tms;

		do_sys_times(&tms);
		tmp.tms_utime = clock_t_to_compat_clock_t(tms.tms_utime);
		tmp.tms_stime = clock_t_to_compat_clock_t(tms.tms_stime);
		tmp.tms_cutime = clock_t_to_compat_clock_t(tms.tms_cutime);
		tmp.tms_cstime = clock_t_to_compat_clock_t(tms.tms_cstime);
		if (copy_to_user(tbuf, &tmp, sizeof(tmp)))
			return -EFAULT;
	}
	/* As an unsigned 32-bit count, so that no value reads as an error. */
	return (u32)compat_jiffies_to_clock_t(jiffies);
}

long compat_sys_sysinfo(struct compat_sysinfo __user *info)
{
	struct compat_sysinfo c;
	struct sysinfo s;

	do_sysinfo(&s);

	/* Counts that do not fit 32 bits are given in bigger units, up to
	 * a page. */
	if ((s.totalram >> 32) || (s.totalswap >> 32)) {
		int bitcount = 0;

		while (s.mem_unit < PAGE_SIZE) {
			s.mem_unit <<= 1;
			bitcount++;
		}
		s.totalram >>= bitcount;
		s.freeram >>= bitcount;
		s.sharedram >>= bitcount;
		s.bufferram >>= bitcount;
		s.totalswap >>= bitcount;
		s.freeswap >>= bitcount;
		s.totalhigh >>= bitcount;
		s.freehigh >>= bitcount;
	}

	memset(&c, 0, sizeof(c));
	c.uptime = (s32)s.uptime;
	c.loads[0] = (u32)s.loads[0];
	c.loads[1] = (u32)s.loads[1];
	c.loads[2] = (u32)s.loads[2];
	c.totalram = (u32)s.totalram;
	c.freeram = (u32)s.freeram;
	c.sharedram = (u32)s.sharedram;
	c.bufferram = (u32)s.bufferram;
	c.totalswap = (u32)s.totalswap;
	c.freeswap = (u32)s.freeswap;
	c.procs = s.procs;
	c.totalhigh = (u32)s.totalhigh;
	c.freehigh = (u32)s.freehigh;
	c.mem_unit = s.mem_unit;
	if (!access_ok(info, sizeof(*info)) || copy_to_user(info, &c, sizeof(c)))
		return -EFAULT;
	return 0;
}

/* --- waiting for children --- */

long compat_sys_wait4(int pid, u32 __user *stat_addr, int options, struct compat_rusage __user *ru)
{
	struct rusage r;
	mm_segment_t old_fs;
	int status;
	long ret;

	if (!ru)
		return sys_wait4(pid, (int __user *)stat_addr, options, nullptr);

	old_fs = get_fs();
	set_fs(KERNEL_DS);
	ret = sys_wait4(pid, stat_addr ? (int __user *)&status : nullptr, options,
			(struct rusage __user *)&r);
	set_fs(old_fs);

	if (ret > 0) {
		if (put_compat_rusage(&r, ru))
			return -EFAULT;
		if (stat_addr && put_user((u32)status, stat_addr))
			return -EFAULT;
	}
	return ret;
}

long compat_sys_waitid(int which, int pid, struct compat_siginfo __user *uinfo, int options,
		       struct compat_rusage __user *uru)
{
	struct siginfo info;
	struct rusage ru;
	mm_segment_t old_fs;
	long ret;

	memset(&info, 0, sizeof(info));
	old_fs = get_fs();
	set_fs(KERNEL_DS);
	ret = sys_waitid(which, pid, (struct siginfo __user *)&info, options,
			 uru ? (struct rusage __user *)&ru : nullptr);
	set_fs(old_fs);

	if (ret < 0 || info.si_signo == 0)
		return ret;

	if (uru) {
		/* x32 programs take the native layout. */
		if (in_x32_syscall())
			ret = copy_to_user(uru, &ru, sizeof(ru)) ? -EFAULT : 0;
		else
			ret = put_compat_rusage(&ru, uru);
		if (ret)
			return -EFAULT;
	}

	info.si_code |= __SI_CHLD;
	return copy_siginfo_to_user32(uinfo, &info);
}

KOVRA_END_DECLS
