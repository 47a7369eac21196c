/* Runtime power management: the per-device state machine that suspends an
 * idle device and resumes it (parent first) when it is needed again, its
 * delayed and asynchronous requests, and the calls that set it up and
 * configure it.  Every operation runs under power.lock with interrupts
 * off; the lock is dropped only around callbacks, sleeping waits and work
 * on the parent. */
#include <kovra/device.h>
#include <kovra/export.h>
#include <kovra/pm_runtime.h>
#include <kovra/pm_wakeup.h>
#include <kovra/pm_qos.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include <kovra/wait.h>
#include <kovra/sched.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/suspend.h>
#include <kovra/trace_events.h>
#include <asm/special_insns.h>
#include "power.h"


static unsigned long now_jiffies(void)
{
	return jiffies;
}

/* ------------------------------------------------------------ accounting */

void update_pm_runtime_accounting(struct device *dev)
{
	unsigned long now = now_jiffies();
	unsigned long delta = now - dev->power.accounting_timestamp;

	dev->power.accounting_timestamp = now;
	if (dev->power.disable_depth)
		return;
	if (dev->power.runtime_status == RPM_SUSPENDED)
		dev->power.suspended_jiffies += delta;
	else
		dev->power.active_jiffies += delta;
}

static void __update_runtime_status(struct device *dev, enum rpm_status status)
{
	update_pm_runtime_accounting(dev);
	dev->power.runtime_status = status;
}

/* ------------------------------------------------------------ timer */

static void pm_runtime_deactivate_timer(struct device *dev)
{
	if (dev->power.timer_expires) {
		del_timer(&dev->power.suspend_timer);
		dev->power.timer_expires = 0;
	}
}

static void pm_runtime_cancel_pending(struct device *dev)
{
	pm_runtime_deactivate_timer(dev);
	/* A queued work item finds nothing to do. */
	dev->power.request = RPM_REQ_NONE;
}

unsigned long pm_runtime_autosuspend_expiration(struct device *dev)
{
	int delay = dev->power.autosuspend_delay;
	unsigned long last_busy = dev->power.last_busy;
	unsigned long elapsed, expires;

	if (!dev->power.use_autosuspend || delay < 0)
		return 0;
	elapsed = now_jiffies() - last_busy;
	if ((long)elapsed < 0)
		return 0;
	expires = last_busy + msecs_to_jiffies(delay);
	if (delay >= 1000)
		expires = round_jiffies(expires);
	if (expires == 0)
		expires = 1;
	if (elapsed >= expires - last_busy)
		return 0;
	return expires;
}

/* ------------------------------------------------------------ callbacks */

/* The runtime slot at offset slot of the first table the device has:
 * domain, then type, class or bus, then the driver to fill a gap. */
static pm_callback_t __rpm_get_callback(struct device *dev, size_t slot)
{
	const struct dev_pm_ops *ops = dpm_subsys_ops(dev, nullptr);
	pm_callback_t cb = nullptr;

	if (ops)
		cb = *(const pm_callback_t *)((const char *)ops + slot);
	if (!cb && dev->driver && dev->driver->pm)
		cb = *(const pm_callback_t *)((const char *)dev->driver->pm + slot);
	return cb;
}

#define RPM_GET_CALLBACK(dev, field) \
	__rpm_get_callback((dev), __builtin_offsetof(struct dev_pm_ops, field))

static void rpm_unlock(struct device *dev)
	__releases(dev->power.lock)
{
	if (dev->power.irq_safe)
		spin_unlock(&dev->power.lock);
	else
		spin_unlock_irq(&dev->power.lock);
}

static void rpm_lock(struct device *dev)
	__acquires(dev->power.lock)
{
	if (dev->power.irq_safe)
		spin_lock(&dev->power.lock);
	else
		spin_lock_irq(&dev->power.lock);
}

/* Hands dev->power.lock over to or from its caller: not checked. */
static int __rpm_callback(pm_callback_t cb, struct device *dev)
	__no_thread_safety_analysis
{
	int ret;

	rpm_unlock(dev);
	ret = cb(dev);
	rpm_lock(dev);
	return ret;
}

static int rpm_callback(pm_callback_t cb, struct device *dev)
{
	int ret;

	if (!cb)
		return -ENOSYS;
	if (dev->power.memalloc_noio) {
		struct task_struct *tsk = get_current();
		unsigned int had = task_flags(tsk) & PF_MEMALLOC_NOIO;

		task_set_flags(tsk, PF_MEMALLOC_NOIO);
		ret = __rpm_callback(cb, dev);
		if (!had)
			task_clear_flags(tsk, PF_MEMALLOC_NOIO);
	} else {
		ret = __rpm_callback(cb, dev);
	}
	dev->power.runtime_error = ret;
	return ret != -EACCES ? ret : -EIO;
}

/* Sleeps until busy(dev) is false; power.lock (taken with interrupts
 * off) is dropped while asleep; not checked. */
static void rpm_sleep_while(struct device *dev, bool (*busy)(struct device *dev))
	__no_thread_safety_analysis
{
	DEFINE_WAIT(wait);

	for (;;) {
		prepare_to_wait(&dev->power.wait_queue, &wait, TASK_UNINTERRUPTIBLE);
		if (!busy(dev))
			break;
		spin_unlock_irq(&dev->power.lock);
		schedule();
		spin_lock_irq(&dev->power.lock);
	}
	finish_wait(&dev->power.wait_queue, &wait);
}

/* Waits for busy(dev) to end, or for an irq-safe device spins once with
 * the lock dropped; the caller checks again; not checked. */
static void rpm_wait_while(struct device *dev, bool (*busy)(struct device *dev))
	__no_thread_safety_analysis
{
	if (dev->power.irq_safe) {
		spin_unlock(&dev->power.lock);
		cpu_relax();
		spin_lock(&dev->power.lock);
		return;
	}
	rpm_sleep_while(dev, busy);
}

static bool rpm_suspending(struct device *dev)
{
	return dev->power.runtime_status == RPM_SUSPENDING;
}

static bool rpm_in_transition(struct device *dev)
{
	return dev->power.runtime_status == RPM_SUSPENDING ||
	       dev->power.runtime_status == RPM_RESUMING;
}

static bool rpm_barrier_busy(struct device *dev)
{
	return rpm_in_transition(dev) || dev->power.idle_notification;
}

static void rpm_queue(struct device *dev, enum rpm_request req)
{
	dev->power.request = req;
	if (!dev->power.request_pending) {
		dev->power.request_pending = true;
		queue_work_on(WORK_CPU_UNBOUND, pm_wq, &dev->power.work);
	}
}

/* ------------------------------------------------------------ operations */

static int rpm_check_suspend_allowed(struct device *dev)
{
	if (dev->power.runtime_error)
		return -EINVAL;
	if (dev->power.disable_depth > 0)
		return -EACCES;
	if (dev->power.usage_count.read() > 0)
		return -EAGAIN;
	if (!dev->power.ignore_children && dev->power.child_count.read())
		return -EBUSY;
	if ((dev->power.deferred_resume && dev->power.runtime_status == RPM_SUSPENDING) ||
	    (dev->power.request_pending && dev->power.request == RPM_REQ_RESUME))
		return -EAGAIN;
	if (__dev_pm_qos_read_value(dev) < 0)
		return -EPERM;
	if (dev->power.runtime_status == RPM_SUSPENDED)
		return 1;
	return 0;
}

static int rpm_resume(struct device *dev, int rpmflags);
static int rpm_suspend(struct device *dev, int rpmflags);

static int rpm_idle(struct device *dev, int rpmflags)
{
	int retval;

	trace_rpm_idle(dev, rpmflags);
	retval = rpm_check_suspend_allowed(dev);
	if (retval >= 0) {
		if (dev->power.runtime_status != RPM_ACTIVE)
			retval = -EAGAIN;
		else if (dev->power.request_pending && dev->power.request > RPM_REQ_IDLE)
			retval = -EAGAIN;
		else if (dev->power.idle_notification)
			retval = -EINPROGRESS;
		else
			retval = 0;
	}
	if (retval)
		goto out;

	dev->power.request = RPM_REQ_NONE;
	if (dev->power.no_callbacks)
		goto out;
	if (rpmflags & RPM_FLAG_ASYNC) {
		rpm_queue(dev, RPM_REQ_IDLE);
		trace_rpm_return_int(dev, __func__, 0);
		return 0;
	}
	dev->power.idle_notification = true;
	{
		pm_callback_t cb = RPM_GET_CALLBACK(dev, runtime_idle);

		if (cb)
			retval = __rpm_callback(cb, dev);
	}
	dev->power.idle_notification = false;
	wake_up_all(&dev->power.wait_queue);
out:
	trace_rpm_return_int(dev, __func__, retval);
	return retval ? retval : rpm_suspend(dev, rpmflags | RPM_FLAG_AUTO);
}

/* Takes or releases dev->power.lock on some paths only: not checked. */
static int rpm_suspend(struct device *dev, int rpmflags)
	__no_thread_safety_analysis
{
	struct device *parent = nullptr;
	pm_callback_t cb;
	int retval;

	trace_rpm_suspend(dev, rpmflags);
repeat:
	retval = rpm_check_suspend_allowed(dev);
	if (retval < 0)
		goto out;
	if (dev->power.runtime_status == RPM_RESUMING && !(rpmflags & RPM_FLAG_ASYNC)) {
		retval = -EAGAIN;
		goto out;
	}
	if (retval)
		goto out;

	if ((rpmflags & RPM_FLAG_AUTO) && dev->power.runtime_status != RPM_SUSPENDING) {
		unsigned long expires = pm_runtime_autosuspend_expiration(dev);

		if (expires != 0) {
			dev->power.request = RPM_REQ_NONE;
			if (!(dev->power.timer_expires &&
			      !time_after(dev->power.timer_expires, expires))) {
				dev->power.timer_expires = expires;
				mod_timer(&dev->power.suspend_timer, expires);
			}
			dev->power.timer_autosuspends = 1;
			goto out;
		}
	}

	pm_runtime_cancel_pending(dev);

	if (dev->power.runtime_status == RPM_SUSPENDING) {
		if (rpmflags & (RPM_FLAG_ASYNC | RPM_FLAG_NOWAIT)) {
			retval = -EINPROGRESS;
			goto out;
		}
		rpm_wait_while(dev, rpm_suspending);
		goto repeat;
	}

	if (dev->power.no_callbacks)
		goto no_callback;

	if (rpmflags & RPM_FLAG_ASYNC) {
		rpm_queue(dev, (rpmflags & RPM_FLAG_AUTO) ? RPM_REQ_AUTOSUSPEND : RPM_REQ_SUSPEND);
		goto out;
	}

	__update_runtime_status(dev, RPM_SUSPENDING);
	cb = RPM_GET_CALLBACK(dev, runtime_suspend);
	dev_pm_enable_wake_irq_check(dev, true);
	retval = rpm_callback(cb, dev);
	if (retval) {
		dev_pm_disable_wake_irq_check(dev);
		__update_runtime_status(dev, RPM_ACTIVE);
		dev->power.deferred_resume = false;
		wake_up_all(&dev->power.wait_queue);
		if (retval == -EAGAIN || retval == -EBUSY) {
			dev->power.runtime_error = 0;
			if ((rpmflags & RPM_FLAG_AUTO) && pm_runtime_autosuspend_expiration(dev) != 0)
				goto repeat;
		} else {
			pm_runtime_cancel_pending(dev);
		}
		goto out;
	}

no_callback:
	__update_runtime_status(dev, RPM_SUSPENDED);
	pm_runtime_deactivate_timer(dev);
	if (dev->parent) {
		parent = dev->parent;
		parent->power.child_count.dec_if_positive();
	}
	wake_up_all(&dev->power.wait_queue);

	if (dev->power.deferred_resume) {
		dev->power.deferred_resume = false;
		rpm_resume(dev, 0);
		retval = -EAGAIN;
		goto out;
	}

	/* Maybe the parent is now idle. */
	if (parent && !parent->power.ignore_children && !dev->power.irq_safe) {
		spin_unlock(&dev->power.lock);
		spin_lock(&parent->power.lock);
		rpm_idle(parent, RPM_FLAG_ASYNC);
		spin_unlock(&parent->power.lock);
		spin_lock(&dev->power.lock);
	}
out:
	trace_rpm_return_int(dev, __func__, retval);
	return retval;
}

/* Drops and retakes dev->power.lock inside its loop: not checked. */
static int rpm_resume(struct device *dev, int rpmflags)
	__no_thread_safety_analysis
{
	struct device *parent = nullptr;
	pm_callback_t cb;
	int retval = 0;

	trace_rpm_resume(dev, rpmflags);
repeat:
	if (dev->power.runtime_error) {
		retval = -EINVAL;
	} else if (dev->power.disable_depth == 1 && dev->power.is_suspended &&
		   dev->power.runtime_status == RPM_ACTIVE) {
		retval = 1;
	} else if (dev->power.disable_depth > 0) {
		retval = -EACCES;
	}
	if (retval)
		goto out;

	dev->power.request = RPM_REQ_NONE;
	if (!dev->power.timer_autosuspends)
		pm_runtime_deactivate_timer(dev);

	if (dev->power.runtime_status == RPM_ACTIVE) {
		retval = 1;
		goto out;
	}

	if (rpm_in_transition(dev)) {
		if (rpmflags & (RPM_FLAG_ASYNC | RPM_FLAG_NOWAIT)) {
			if (dev->power.runtime_status == RPM_SUSPENDING)
				dev->power.deferred_resume = true;
			else
				retval = -EINPROGRESS;
			goto out;
		}
		rpm_wait_while(dev, rpm_in_transition);
		goto repeat;
	}

	/* Without callbacks the device is up as soon as its parent is. */
	if (dev->power.no_callbacks && !parent && dev->parent) {
		struct device *p = dev->parent;

		spin_lock(&p->power.lock);
		if (p->power.disable_depth || p->power.ignore_children ||
		    p->power.runtime_status == RPM_ACTIVE) {
			p->power.child_count.inc();
			spin_unlock(&p->power.lock);
			retval = 1;
			goto no_callback;
		}
		spin_unlock(&p->power.lock);
	}

	if (rpmflags & RPM_FLAG_ASYNC) {
		rpm_queue(dev, RPM_REQ_RESUME);
		retval = 0;
		goto out;
	}

	if (!parent && dev->parent) {
		parent = dev->parent;
		if (!dev->power.irq_safe) {
			spin_unlock(&dev->power.lock);
			pm_runtime_get_noresume(parent);
			spin_lock(&parent->power.lock);
			if (!parent->power.disable_depth && !parent->power.ignore_children) {
				rpm_resume(parent, 0);
				if (parent->power.runtime_status != RPM_ACTIVE)
					retval = -EBUSY;
			}
			spin_unlock(&parent->power.lock);
			spin_lock(&dev->power.lock);
			if (retval)
				goto out;
			goto repeat;
		}
	}

	if (dev->power.no_callbacks)
		goto no_callback;

	__update_runtime_status(dev, RPM_RESUMING);
	cb = RPM_GET_CALLBACK(dev, runtime_resume);
	dev_pm_disable_wake_irq_check(dev);
	retval = rpm_callback(cb, dev);
	if (retval) {
		__update_runtime_status(dev, RPM_SUSPENDED);
		pm_runtime_cancel_pending(dev);
		dev_pm_enable_wake_irq_check(dev, false);
		goto wake;
	}
no_callback:
	__update_runtime_status(dev, RPM_ACTIVE);
	dev->power.last_busy = now_jiffies();
	if (parent)
		parent->power.child_count.inc();
wake:
	wake_up_all(&dev->power.wait_queue);
	if (retval >= 0)
		rpm_idle(dev, RPM_FLAG_ASYNC);
out:
	if (parent && !dev->power.irq_safe) {
		spin_unlock_irq(&dev->power.lock);
		__pm_runtime_idle(parent, RPM_FLAG_GET_PUT | RPM_FLAG_ASYNC);
		spin_lock_irq(&dev->power.lock);
	}
	trace_rpm_return_int(dev, __func__, retval);
	return retval;
}

static void pm_runtime_work(struct work_struct *work)
{
	struct device *dev = container_of(work, struct device, power.work);
	enum rpm_request req;

	spin_lock_irq(&dev->power.lock);
	if (!dev->power.request_pending)
		goto out;
	req = dev->power.request;
	dev->power.request = RPM_REQ_NONE;
	dev->power.request_pending = false;
	switch (req) {
	case RPM_REQ_NONE:
		break;
	case RPM_REQ_IDLE:
		rpm_idle(dev, RPM_FLAG_NOWAIT);
		break;
	case RPM_REQ_SUSPEND:
		rpm_suspend(dev, RPM_FLAG_NOWAIT);
		break;
	case RPM_REQ_AUTOSUSPEND:
		rpm_suspend(dev, RPM_FLAG_NOWAIT | RPM_FLAG_AUTO);
		break;
	case RPM_REQ_RESUME:
		rpm_resume(dev, RPM_FLAG_NOWAIT);
		break;
	}
out:
	spin_unlock_irq(&dev->power.lock);
}

static void pm_suspend_timer_fn(unsigned long data)
{
	struct device *dev = (struct device *)data;
	unsigned long flags;
	unsigned long expires;

	spin_lock_irqsave(&dev->power.lock, flags);
	expires = dev->power.timer_expires;
	if (expires > 0 && !time_after(expires, now_jiffies())) {
		dev->power.timer_expires = 0;
		rpm_suspend(dev, dev->power.timer_autosuspends ?
				 (RPM_FLAG_ASYNC | RPM_FLAG_AUTO) : RPM_FLAG_ASYNC);
	}
	spin_unlock_irqrestore(&dev->power.lock, flags);
}

/* ------------------------------------------------------------ entry points */

/* Runs op under power.lock after dropping a usage reference when asked
 * (only the reference that reaches zero goes on). */
static int rpm_put_and_run(struct device *dev, int rpmflags,
			   int (*op)(struct device *dev, int rpmflags))
{
	unsigned long flags;
	int retval;

	if (rpmflags & RPM_FLAG_GET_PUT) {
		if (dev->power.usage_count.dec_return() != 0)
			return 0;
	}
	spin_lock_irqsave(&dev->power.lock, flags);
	retval = op(dev, rpmflags);
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return retval;
}

int __pm_runtime_idle(struct device *dev, int rpmflags)
{
	return rpm_put_and_run(dev, rpmflags, rpm_idle);
}

int __pm_runtime_suspend(struct device *dev, int rpmflags)
{
	return rpm_put_and_run(dev, rpmflags, rpm_suspend);
}

int __pm_runtime_resume(struct device *dev, int rpmflags)
{
	unsigned long flags;
	int retval;

	if (rpmflags & RPM_FLAG_GET_PUT)
		dev->power.usage_count.inc();
	spin_lock_irqsave(&dev->power.lock, flags);
	retval = rpm_resume(dev, rpmflags);
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return retval;
}

int pm_schedule_suspend(struct device *dev, unsigned int delay)
{
	unsigned long flags;
	int retval;

	spin_lock_irqsave(&dev->power.lock, flags);
	if (!delay) {
		retval = rpm_suspend(dev, RPM_FLAG_ASYNC);
		goto out;
	}
	retval = rpm_check_suspend_allowed(dev);
	if (retval)
		goto out;
	pm_runtime_cancel_pending(dev);
	dev->power.timer_expires = now_jiffies() + msecs_to_jiffies(delay);
	if (!dev->power.timer_expires)
		dev->power.timer_expires = 1;
	dev->power.timer_autosuspends = 0;
	mod_timer(&dev->power.suspend_timer, dev->power.timer_expires);
out:
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return retval;
}

int pm_runtime_get_if_in_use(struct device *dev)
{
	unsigned long flags;
	int retval;

	spin_lock_irqsave(&dev->power.lock, flags);
	if (dev->power.disable_depth) {
		retval = -EINVAL;
	} else {
		int old = dev->power.usage_count.read();

		retval = 0;
		if (dev->power.runtime_status == RPM_ACTIVE) {
			while (old > 0 && !dev->power.usage_count.try_cmpxchg(&old, old + 1))
				;
			retval = old > 0;
		}
	}
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return retval;
}

void pm_runtime_get_noresume(struct device *dev)
{
	dev->power.usage_count.inc();
}

void pm_runtime_put_noidle(struct device *dev)
{
	dev->power.usage_count.dec_if_positive();
}

bool pm_runtime_enabled(struct device *dev)
{
	return !dev->power.disable_depth;
}

void pm_runtime_mark_last_busy(struct device *dev)
{
	__atomic_store_n(&dev->power.last_busy, now_jiffies(), __ATOMIC_RELAXED);
}

/* ------------------------------------------------------------ control */

void pm_runtime_init(struct device *dev)
{
	dev->power.runtime_status = RPM_SUSPENDED;
	dev->power.idle_notification = false;
	dev->power.disable_depth = 1;
	dev->power.usage_count.set(0);
	dev->power.runtime_error = 0;
	dev->power.child_count.set(0);
	dev->power.ignore_children = false;
	dev->power.runtime_auto = true;
	dev->power.request_pending = false;
	dev->power.request = RPM_REQ_NONE;
	dev->power.deferred_resume = false;
	dev->power.accounting_timestamp = now_jiffies();
	INIT_WORK(&dev->power.work, pm_runtime_work);
	dev->power.timer_expires = 0;
	setup_timer(&dev->power.suspend_timer, pm_suspend_timer_fn, (unsigned long)dev);
	init_waitqueue_head(&dev->power.wait_queue);
}

void pm_runtime_reinit(struct device *dev)
{
	if (pm_runtime_enabled(dev))
		return;
	if (dev->power.runtime_status == RPM_ACTIVE)
		pm_runtime_set_suspended(dev);
	if (dev->power.irq_safe) {
		spin_lock_irq(&dev->power.lock);
		dev->power.irq_safe = 0;
		spin_unlock_irq(&dev->power.lock);
		if (dev->parent)
			__pm_runtime_idle(dev->parent, RPM_FLAG_GET_PUT | RPM_FLAG_ASYNC);
	}
}

void pm_runtime_remove(struct device *dev)
{
	__pm_runtime_disable(dev, false);
	pm_runtime_reinit(dev);
}

void pm_runtime_enable(struct device *dev)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->power.lock, flags);
	if (dev->power.disable_depth > 0)
		dev->power.disable_depth--;
	else
		dev_warn(dev, "Unbalanced %s!\n", __func__);
	spin_unlock_irqrestore(&dev->power.lock, flags);
}
EXPORT_SYMBOL_GPL(pm_runtime_enable);

/* power.lock held: cancels the timer and a queued request and waits for
 * the operation in progress to end; not checked. */
static void __pm_runtime_barrier(struct device *dev)
	__no_thread_safety_analysis
{
	pm_runtime_deactivate_timer(dev);
	if (dev->power.request_pending) {
		dev->power.request = RPM_REQ_NONE;
		spin_unlock_irq(&dev->power.lock);
		cancel_work_sync(&dev->power.work);
		spin_lock_irq(&dev->power.lock);
		dev->power.request_pending = false;
	}
	rpm_sleep_while(dev, rpm_barrier_busy);
}

static bool rpm_resume_pending(struct device *dev)
{
	return dev->power.request_pending && dev->power.request == RPM_REQ_RESUME;
}

void __pm_runtime_disable(struct device *dev, bool check_resume)
{
	spin_lock_irq(&dev->power.lock);
	if (dev->power.disable_depth > 0) {
		dev->power.disable_depth++;
		goto out;
	}
	/* A pending resume means I/O is waiting for the device: carry it
	 * out before the disable blocks it. */
	if (check_resume && rpm_resume_pending(dev)) {
		pm_runtime_get_noresume(dev);
		rpm_resume(dev, 0);
		pm_runtime_put_noidle(dev);
	}
	if (!dev->power.disable_depth++)
		__pm_runtime_barrier(dev);
out:
	spin_unlock_irq(&dev->power.lock);
}
EXPORT_SYMBOL_GPL(__pm_runtime_disable);

int pm_runtime_barrier(struct device *dev)
{
	int retval = 0;

	pm_runtime_get_noresume(dev);
	spin_lock_irq(&dev->power.lock);
	if (rpm_resume_pending(dev)) {
		rpm_resume(dev, 0);
		retval = 1;
	}
	__pm_runtime_barrier(dev);
	spin_unlock_irq(&dev->power.lock);
	pm_runtime_put_noidle(dev);
	return retval;
}

int __pm_runtime_set_status(struct device *dev, unsigned int status)
{
	struct device *parent = dev->parent;
	unsigned long flags;
	bool notify_parent = false;
	int error = 0;

	if (status != RPM_ACTIVE && status != RPM_SUSPENDED)
		return -EINVAL;

	spin_lock_irqsave(&dev->power.lock, flags);
	if (!dev->power.runtime_error && !dev->power.disable_depth) {
		error = -EAGAIN;
		goto out;
	}
	if (dev->power.runtime_status == status)
		goto out_set;

	if (status == RPM_SUSPENDED) {
		if (parent) {
			parent->power.child_count.dec_if_positive();
			notify_parent = !parent->power.ignore_children;
		}
		goto out_set;
	}

	if (parent) {
		spin_lock(&parent->power.lock);
		if (!parent->power.disable_depth && !parent->power.ignore_children &&
		    parent->power.runtime_status != RPM_ACTIVE) {
			dev_err(dev, "runtime PM trying to activate child device %s but parent (%s) is not active\n",
				dev_name(dev), dev_name(parent));
			error = -EBUSY;
		} else if (dev->power.runtime_status == RPM_SUSPENDED) {
			parent->power.child_count.inc();
		}
		spin_unlock(&parent->power.lock);
		if (error)
			goto out;
	}
out_set:
	__update_runtime_status(dev, (enum rpm_status)status);
	dev->power.runtime_error = 0;
out:
	spin_unlock_irqrestore(&dev->power.lock, flags);
	if (notify_parent)
		__pm_runtime_idle(parent, RPM_FLAG_ASYNC);
	return error;
}
EXPORT_SYMBOL_GPL(__pm_runtime_set_status);

void pm_runtime_allow(struct device *dev)
{
	spin_lock_irq(&dev->power.lock);
	if (!dev->power.runtime_auto) {
		dev->power.runtime_auto = true;
		if (dev->power.usage_count.dec_and_test())
			rpm_idle(dev, RPM_FLAG_AUTO | RPM_FLAG_ASYNC);
	}
	spin_unlock_irq(&dev->power.lock);
}

void pm_runtime_forbid(struct device *dev)
{
	spin_lock_irq(&dev->power.lock);
	if (dev->power.runtime_auto) {
		dev->power.runtime_auto = false;
		dev->power.usage_count.inc();
		rpm_resume(dev, 0);
	}
	spin_unlock_irq(&dev->power.lock);
}

void pm_runtime_no_callbacks(struct device *dev)
{
	spin_lock_irq(&dev->power.lock);
	dev->power.no_callbacks = 1;
	spin_unlock_irq(&dev->power.lock);
	if (device_is_registered(dev))
		rpm_sysfs_remove(dev);
}

void pm_runtime_irq_safe(struct device *dev)
{
	if (dev->parent)
		__pm_runtime_resume(dev->parent, RPM_FLAG_GET_PUT);
	spin_lock_irq(&dev->power.lock);
	dev->power.irq_safe = 1;
	spin_unlock_irq(&dev->power.lock);
}

/* power.lock held.  A negative delay with autosuspend in use forbids
 * runtime suspend by holding one usage reference. */
static void update_autosuspend(struct device *dev, int old_delay, int old_use)
{
	int delay = dev->power.autosuspend_delay;
	bool was_forbidden = old_use && old_delay < 0;

	if (dev->power.use_autosuspend && delay < 0) {
		if (!was_forbidden) {
			dev->power.usage_count.inc();
			rpm_resume(dev, 0);
		}
		return;
	}
	if (was_forbidden)
		dev->power.usage_count.dec_if_positive();
	rpm_idle(dev, RPM_FLAG_AUTO);
}

/* Stores a new delay (set_delay) or a new use flag and runs the
 * autosuspend update against the old pair. */
static void rpm_change_autosuspend(struct device *dev, bool set_delay, int delay, bool use)
{
	int old_delay, old_use;

	spin_lock_irq(&dev->power.lock);
	old_delay = dev->power.autosuspend_delay;
	old_use = dev->power.use_autosuspend;
	if (set_delay)
		dev->power.autosuspend_delay = delay;
	else
		dev->power.use_autosuspend = use;
	update_autosuspend(dev, old_delay, old_use);
	spin_unlock_irq(&dev->power.lock);
}

void pm_runtime_set_autosuspend_delay(struct device *dev, int delay)
{
	rpm_change_autosuspend(dev, true, delay, false);
}
EXPORT_SYMBOL_GPL(pm_runtime_set_autosuspend_delay);

void __pm_runtime_use_autosuspend(struct device *dev, bool use)
{
	rpm_change_autosuspend(dev, false, 0, use);
}

/* ------------------------------------------------------------ memalloc */

static DEFINE_MUTEX(dev_hotplug_mutex);

static int dev_memalloc_noio(struct device *dev, void *data)
{
	return dev->power.memalloc_noio;
}

void pm_runtime_set_memalloc_noio(struct device *dev, bool enable)
{
	mutex_lock(&dev_hotplug_mutex);
	while (dev) {
		bool old;

		spin_lock_irq(&dev->power.lock);
		old = dev->power.memalloc_noio;
		dev->power.memalloc_noio = enable;
		spin_unlock_irq(&dev->power.lock);
		/* The ancestors are marked already. */
		if (old && enable)
			break;
		dev = dev->parent;
		/* A sibling still needs the mark on the parent. */
		if (!dev || (!enable && device_for_each_child(dev, nullptr, dev_memalloc_noio)))
			break;
	}
	mutex_unlock(&dev_hotplug_mutex);
}

/* ------------------------------------------------------------ forced */

int pm_runtime_force_suspend(struct device *dev)
{
	pm_callback_t cb;
	int ret;

	__pm_runtime_disable(dev, true);
	if (dev->power.runtime_status == RPM_SUSPENDED)
		return 0;
	cb = RPM_GET_CALLBACK(dev, runtime_suspend);
	if (!cb) {
		ret = -ENOSYS;
		goto err;
	}
	ret = cb(dev);
	if (ret)
		goto err;
	pm_runtime_set_suspended(dev);
	return 0;
err:
	pm_runtime_enable(dev);
	return ret;
}

int pm_runtime_force_resume(struct device *dev)
{
	pm_callback_t cb = RPM_GET_CALLBACK(dev, runtime_resume);
	int ret = 0;

	if (!cb) {
		ret = -ENOSYS;
		goto out;
	}
	if (dev->power.runtime_status != RPM_SUSPENDED)
		goto out;
	ret = pm_runtime_set_active(dev);
	if (ret)
		goto out;
	ret = cb(dev);
	if (ret) {
		pm_runtime_set_suspended(dev);
		goto out;
	}
	pm_runtime_mark_last_busy(dev);
out:
	pm_runtime_enable(dev);
	return ret;
}
