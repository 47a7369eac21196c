/* Timer descriptors: a one-shot or periodic timer whose expirations are
 * read from a file as a count.  Ordinary clocks use a high-resolution
 * timer, the two alarm clocks an alarm timer.  The callback only counts
 * and wakes; a periodic timer is re-armed when its count is read (or
 * gettime looks at it), so an unread timer costs no interrupts beyond its
 * first expiry.
 *
 * Every field of a context is guarded by its wait queue's lock, taken
 * with interrupts off because the callbacks run in hard interrupt
 * context.  Contexts armed with cancel-on-set sit on an RCU list that the
 * clock code walks when the real-time clock is set. */
#include <kovra/timerfd.h>
#include <kovra/alarmtimer.h>
#include <kovra/anon_inodes.h>
#include <kovra/capability.h>
#include <kovra/compat.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/hrtimer.h>
#include <kovra/ktime.h>
#include <kovra/list.h>
#include <kovra/poll.h>
#include <kovra/posix-timers.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/time64.h>
#include <kovra/uaccess.h>
#include <kovra/wait.h>
#include <asm/processor.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/posix_timers.h>
#include <uapi/kovra/timerfd.h>

static_assert(TIMERFD_ABSTIME == TIMER_ABSTIME && TIMERFD_SETTIME_FLAGS == 0x3 &&
	      TIMERFD_IOC_SET_TICKS == 0x40085400);
static_assert(CLOCK_REALTIME_ALARM == 8 && CLOCK_BOOTTIME_ALARM == 9 && CAP_WAKE_ALARM == 35);

/* The flags timerfd_create accepts; the rest of the open flags are not
 * the caller's to choose. */
#define TIMERFD_CREATE_FLAGS	(O_CLOEXEC | O_NONBLOCK)

/* The value of moffs that says the real-time clock was set since the
 * context was last armed. */
#define TIMERFD_CLOCK_WAS_SET	KTIME_MAX

KOVRA_BEGIN_DECLS

struct timerfd_ctx {
	union {
		struct hrtimer tmr;
		struct alarm alarm;
	} t;
	ktime_t tintv;
	ktime_t moffs;
	wait_queue_head_t wqh;
	u64 ticks;
	int clockid;
	u16 expired;
	u16 settime_flags;
	struct rcu_head rcu;
	struct list_head clist;
	bool might_cancel;
};

static LIST_HEAD(cancel_list);
static DEFINE_SPINLOCK(cancel_lock);

static inline bool isalarm(const struct timerfd_ctx *ctx)
{
	return ctx->clockid == CLOCK_REALTIME_ALARM || ctx->clockid == CLOCK_BOOTTIME_ALARM;
}

static void timerfd_triggered(struct timerfd_ctx *ctx)
{
	unsigned long flags;

	spin_lock_irqsave(&ctx->wqh.lock, flags);
	ctx->expired = 1;
	ctx->ticks++;
	wake_up_locked(&ctx->wqh);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
}

static enum hrtimer_restart timerfd_tmrproc(struct hrtimer *htmr)
{
	timerfd_triggered(container_of(htmr, struct timerfd_ctx, t.tmr));
	return HRTIMER_NORESTART;
}

static enum alarmtimer_restart timerfd_alarmproc(struct alarm *alarm, ktime_t now)
{
	timerfd_triggered(container_of(alarm, struct timerfd_ctx, t.alarm));
	return ALARMTIMER_NORESTART;
}

void timerfd_clock_was_set(void)
{
	ktime_t moffs = ktime_mono_to_any(0, TK_OFFS_REAL);
	struct timerfd_ctx *ctx;
	unsigned long flags;

	rcu_read_lock();
	list_for_each_entry_rcu(ctx, &cancel_list, clist) {
		if (!READ_ONCE(ctx->might_cancel))
			continue;
		spin_lock_irqsave(&ctx->wqh.lock, flags);
		if (ctx->moffs != moffs) {
			ctx->moffs = TIMERFD_CLOCK_WAS_SET;
			/* A count, so that a blocked reader returns and sees
			 * the cancellation. */
			ctx->ticks++;
			wake_up_locked(&ctx->wqh);
		}
		spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	}
	rcu_read_unlock();
}

/* Under cancel_lock. */
static void __timerfd_remove_cancel(struct timerfd_ctx *ctx)
{
	if (ctx->might_cancel) {
		WRITE_ONCE(ctx->might_cancel, false);
		list_del_rcu(&ctx->clist);
	}
}

static void timerfd_remove_cancel(struct timerfd_ctx *ctx)
{
	spin_lock(&cancel_lock);
	__timerfd_remove_cancel(ctx);
	spin_unlock(&cancel_lock);
}

/* Whether the clock was set since the last arming, consuming that news:
 * the caller reports ECANCELED once.  Under the context's lock. */
static bool timerfd_canceled(struct timerfd_ctx *ctx)
{
	if (!ctx->might_cancel || ctx->moffs != TIMERFD_CLOCK_WAS_SET)
		return false;
	ctx->moffs = ktime_mono_to_any(0, TK_OFFS_REAL);
	return true;
}

/* As timerfd_canceled, dropping the pending count as well: the count that
 * the clock code added only woke the readers, and is no expiration. */
static bool timerfd_take_cancel(struct timerfd_ctx *ctx)
{
	if (!timerfd_canceled(ctx))
		return false;
	ctx->ticks = 0;
	ctx->expired = 0;
	return true;
}

static void timerfd_setup_cancel(struct timerfd_ctx *ctx, int flags)
{
	/* Decided under cancel_lock, so that two settime calls racing on one
	 * descriptor never link it twice. */
	spin_lock(&cancel_lock);
	if ((ctx->clockid == CLOCK_REALTIME || ctx->clockid == CLOCK_REALTIME_ALARM) &&
	    flags == (TIMERFD_ABSTIME | TIMERFD_CANCEL_ON_SET)) {
		if (!ctx->might_cancel) {
			WRITE_ONCE(ctx->might_cancel, true);
			list_add_rcu(&ctx->clist, &cancel_list);
		}
	} else {
		__timerfd_remove_cancel(ctx);
	}
	spin_unlock(&cancel_lock);
}

static ktime_t timerfd_get_remaining(struct timerfd_ctx *ctx)
{
	ktime_t remaining;

	if (isalarm(ctx))
		remaining = alarm_expires_remaining(&ctx->t.alarm);
	else
		remaining = __hrtimer_get_remaining(&ctx->t.tmr, false);
	return remaining < 0 ? 0 : remaining;
}

/* Moves an expired periodic timer to its first expiry after now and
 * starts it again: the periods that passed beyond the one already
 * counted.  Under the context's lock. */
static u64 timerfd_rearm(struct timerfd_ctx *ctx)
{
	u64 orun;

	if (isalarm(ctx)) {
		orun = alarm_forward_now(&ctx->t.alarm, ctx->tintv);
		alarm_restart(&ctx->t.alarm);
	} else {
		orun = hrtimer_forward_now(&ctx->t.tmr, ctx->tintv);
		hrtimer_start(&ctx->t.tmr, hrtimer_get_expires(&ctx->t.tmr), HRTIMER_MODE_ABS);
	}
	return orun ? orun - 1 : 0;
}

static void timerfd_current(struct timerfd_ctx *ctx, struct itimerspec *t)
{
	t->it_value = ns_to_timespec(timerfd_get_remaining(ctx));
	t->it_interval = ns_to_timespec(ctx->tintv);
}

static void timerfd_init_timer(struct timerfd_ctx *ctx, enum hrtimer_mode mode)
{
	if (isalarm(ctx)) {
		alarm_init(&ctx->t.alarm,
			   ctx->clockid == CLOCK_REALTIME_ALARM ? ALARM_REALTIME : ALARM_BOOTTIME,
			   timerfd_alarmproc);
	} else {
		hrtimer_init(&ctx->t.tmr, ctx->clockid, mode);
		ctx->t.tmr.function = timerfd_tmrproc;
	}
}

/* Arms the (cancelled) timer with a new setting.  Under the context's
 * lock. */
static int timerfd_setup(struct timerfd_ctx *ctx, int flags, const struct itimerspec *ktmr)
{
	enum hrtimer_mode htmode = (flags & TIMERFD_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	ktime_t texp = timespec_to_ktime_sat(&ktmr->it_value);

	ctx->expired = 0;
	ctx->ticks = 0;
	ctx->tintv = timespec_to_ktime_sat(&ktmr->it_interval);
	timerfd_init_timer(ctx, htmode);
	if (texp != 0) {
		if (!isalarm(ctx))
			hrtimer_start(&ctx->t.tmr, texp, htmode);
		else if (flags & TIMERFD_ABSTIME)
			alarm_start(&ctx->t.alarm, texp);
		else
			alarm_start_relative(&ctx->t.alarm, texp);
		if (timerfd_canceled(ctx))
			return -ECANCELED;
	}
	ctx->settime_flags = (u16)(flags & TIMERFD_SETTIME_FLAGS);
	return 0;
}

static int timerfd_release(struct inode *inode, struct file *file)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;

	timerfd_remove_cancel(ctx);
	if (isalarm(ctx))
		alarm_cancel(&ctx->t.alarm);
	else
		hrtimer_cancel(&ctx->t.tmr);
	/* timerfd_clock_was_set may still be walking past it. */
	kfree_call_rcu(&ctx->rcu, offsetof(struct timerfd_ctx, rcu));
	return 0;
}

static unsigned int timerfd_poll(struct file *file, poll_table *wait)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;
	unsigned int events = 0;
	unsigned long flags;

	poll_wait(file, &ctx->wqh, wait);

	spin_lock_irqsave(&ctx->wqh.lock, flags);
	if (ctx->ticks)
		events |= POLLIN;
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return events;
}

static ssize_t timerfd_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;
	ssize_t res;
	u64 ticks = 0;

	if (count < sizeof(ticks))
		return -EINVAL;

	spin_lock_irq(&ctx->wqh.lock);
	if (file->f_flags & O_NONBLOCK)
		res = -EAGAIN;
	else
		res = wait_event_interruptible_locked_irq(ctx->wqh, ctx->ticks);

	if (timerfd_take_cancel(ctx))
		res = -ECANCELED;

	if (ctx->ticks) {
		ticks = ctx->ticks;
		if (ctx->expired && ctx->tintv)
			ticks += timerfd_rearm(ctx);
		ctx->expired = 0;
		ctx->ticks = 0;
	}
	spin_unlock_irq(&ctx->wqh.lock);

	if (ticks)
		res = copy_to_user(buf, &ticks, sizeof(ticks)) ? -EFAULT : (ssize_t)sizeof(ticks);
	return res;
}

static void timerfd_show(struct seq_file *m, struct file *file)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;
	struct itimerspec t;
	unsigned long long ticks;
	unsigned int flags;

	spin_lock_irq(&ctx->wqh.lock);
	timerfd_current(ctx, &t);
	ticks = ctx->ticks;
	flags = ctx->settime_flags;
	spin_unlock_irq(&ctx->wqh.lock);

	seq_printf(m,
		   "clockid: %d\n"
		   "ticks: %llu\n"
		   "settime flags: 0%o\n"
		   "it_value: (%llu, %llu)\n"
		   "it_interval: (%llu, %llu)\n",
		   ctx->clockid, ticks, flags, (unsigned long long)t.it_value.tv_sec,
		   (unsigned long long)t.it_value.tv_nsec, (unsigned long long)t.it_interval.tv_sec,
		   (unsigned long long)t.it_interval.tv_nsec);
}

static long timerfd_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;
	u64 ticks;
	int ret = 0;

	if (cmd != TIMERFD_IOC_SET_TICKS)
		return -ENOTTY;
	if (copy_from_user(&ticks, (const void __user *)arg, sizeof(ticks)))
		return -EFAULT;
	if (!ticks)
		return -EINVAL;

	spin_lock_irq(&ctx->wqh.lock);
	if (!timerfd_take_cancel(ctx)) {
		ctx->ticks = ticks;
		wake_up_locked(&ctx->wqh);
	} else {
		ret = -ECANCELED;
	}
	spin_unlock_irq(&ctx->wqh.lock);
	return ret;
}

static const struct file_operations timerfd_fops = {
	.llseek = noop_llseek,
	.read = timerfd_read,
	.poll = timerfd_poll,
	.unlocked_ioctl = timerfd_ioctl,
	.release = timerfd_release,
	.show_fdinfo = timerfd_show,
};

static int timerfd_fget(int fd, struct fd *p)
{
	struct fd f = fdget((unsigned int)fd);

	if (!f.file)
		return -EBADF;
	if (f.file->f_op != &timerfd_fops) {
		fdput(f);
		return -EINVAL;
	}
	*p = f;
	return 0;
}

long SyS_timerfd_create(int clockid, int flags)
{
	struct timerfd_ctx *ctx;
	int ufd;

	if (flags & ~TIMERFD_CREATE_FLAGS)
		return -EINVAL;
	if (clockid != CLOCK_MONOTONIC && clockid != CLOCK_REALTIME &&
	    clockid != CLOCK_REALTIME_ALARM && clockid != CLOCK_BOOTTIME &&
	    clockid != CLOCK_BOOTTIME_ALARM)
		return -EINVAL;
	if ((clockid == CLOCK_REALTIME_ALARM || clockid == CLOCK_BOOTTIME_ALARM) &&
	    !capable(CAP_WAKE_ALARM))
		return -EPERM;

	ctx = (struct timerfd_ctx *)kzalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	init_waitqueue_head(&ctx->wqh);
	ctx->clockid = clockid;
	timerfd_init_timer(ctx, HRTIMER_MODE_ABS);
	ctx->moffs = ktime_mono_to_any(0, TK_OFFS_REAL);

	ufd = anon_inode_getfd("[timerfd]", &timerfd_fops, ctx,
			       O_RDWR | (flags & TIMERFD_CREATE_FLAGS));
	if (ufd < 0)
		kfree(ctx);
	return ufd;
}

int do_timerfd_settime(int ufd, int flags, const struct itimerspec *new_, struct itimerspec *old)
{
	struct timerfd_ctx *ctx;
	struct fd f;
	int ret;

	if ((flags & ~TIMERFD_SETTIME_FLAGS) || !timespec64_valid(&new_->it_value) ||
	    !timespec64_valid(&new_->it_interval))
		return -EINVAL;

	ret = timerfd_fget(ufd, &f);
	if (ret)
		return ret;
	ctx = (struct timerfd_ctx *)f.file->private_data;

	if (isalarm(ctx) && !capable(CAP_WAKE_ALARM)) {
		fdput(f);
		return -EPERM;
	}

	timerfd_setup_cancel(ctx, flags);

	/* The callback takes the context's lock: while it runs, let it
	 * finish rather than wait for it with the lock held. */
	for (;;) {
		spin_lock_irq(&ctx->wqh.lock);
		if (isalarm(ctx)) {
			if (alarm_try_to_cancel(&ctx->t.alarm) >= 0)
				break;
		} else {
			if (hrtimer_try_to_cancel(&ctx->t.tmr) >= 0)
				break;
		}
		spin_unlock_irq(&ctx->wqh.lock);
		cpu_relax();
	}

	/* Report the remaining time from the next period, not from the
	 * expiry that already passed. */
	if (ctx->expired && ctx->tintv) {
		if (isalarm(ctx))
			alarm_forward_now(&ctx->t.alarm, ctx->tintv);
		else
			hrtimer_forward_now(&ctx->t.tmr, ctx->tintv);
	}

	timerfd_current(ctx, old);
	ret = timerfd_setup(ctx, flags, new_);

	spin_unlock_irq(&ctx->wqh.lock);
	fdput(f);
	return ret;
}

int do_timerfd_gettime(int ufd, struct itimerspec *t)
{
	struct timerfd_ctx *ctx;
	struct fd f;
	int ret;

	ret = timerfd_fget(ufd, &f);
	if (ret)
		return ret;
	ctx = (struct timerfd_ctx *)f.file->private_data;

	spin_lock_irq(&ctx->wqh.lock);
	if (ctx->expired && ctx->tintv) {
		ctx->expired = 0;
		ctx->ticks += timerfd_rearm(ctx);
	}
	timerfd_current(ctx, t);
	spin_unlock_irq(&ctx->wqh.lock);
	fdput(f);
	return 0;
}

/* The user's itimerspec in the caller's layout: 32 bytes, or the 16 of
 * 32-bit programs.  0 or -EFAULT. */
static int timerfd_copy_in(struct itimerspec *k, const void __user *u, bool compat)
{
	if (compat)
		return get_compat_itimerspec(k, (const struct compat_itimerspec __user *)u);
	return copy_from_user(k, u, sizeof(*k)) ? -EFAULT : 0;
}

static int timerfd_copy_out(void __user *u, const struct itimerspec *k, bool compat)
{
	if (compat)
		return put_compat_itimerspec((struct compat_itimerspec __user *)u, k);
	return copy_to_user(u, k, sizeof(*k)) ? -EFAULT : 0;
}

static long timerfd_settime_user(int ufd, int flags, const void __user *utmr, void __user *otmr,
				 bool compat)
{
	struct itimerspec new_, old;
	int ret;

	if (timerfd_copy_in(&new_, utmr, compat))
		return -EFAULT;
	ret = do_timerfd_settime(ufd, flags, &new_, &old);
	if (ret)
		return ret;
	/* A fault here leaves the new setting in force. */
	return otmr ? timerfd_copy_out(otmr, &old, compat) : 0;
}

static long timerfd_gettime_user(int ufd, void __user *otmr, bool compat)
{
	struct itimerspec kotmr;
	int ret = do_timerfd_gettime(ufd, &kotmr);

	if (ret)
		return ret;
	return timerfd_copy_out(otmr, &kotmr, compat);
}

long SyS_timerfd_settime(int ufd, int flags, const struct itimerspec __user *utmr,
			 struct itimerspec __user *otmr)
{
	return timerfd_settime_user(ufd, flags, utmr, otmr, false);
}

long SyS_timerfd_gettime(int ufd, struct itimerspec __user *otmr)
{
	return timerfd_gettime_user(ufd, otmr, false);
}

long compat_SyS_timerfd_settime(int ufd, int flags, const struct compat_itimerspec __user *utmr,
				struct compat_itimerspec __user *otmr)
{
	return timerfd_settime_user(ufd, flags, utmr, otmr, true);
}

long compat_SyS_timerfd_gettime(int ufd, struct compat_itimerspec __user *otmr)
{
	return timerfd_gettime_user(ufd, otmr, true);
}

KOVRA_END_DECLS
