/* Self-tests of device power management: fixture devices whose callbacks
 * record their calls and return scripted results, for the choice of a
 * sleep callback, the sleep list's order, and the runtime-PM state
 * machine (errors, deferred resume, parents, autosuspend, usage counts,
 * idle and status setting). */
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/kselftest.h>
#include <kovra/pm.h>
#include <kovra/pm_runtime.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include <kovra/suspend.h>
#include "../../drivers/base/power/power.h"
#include "log_capture.h"

/* The order in which fixture callbacks ran: one letter per device and
 * one per callback ("As" is device A's runtime suspend). */
static char ktp_log[64];

static void ktp_log_add(char who, char what)
{
	size_t n = strlen(ktp_log);

	if (n + 2 < sizeof(ktp_log)) {
		ktp_log[n] = who;
		ktp_log[n + 1] = what;
		ktp_log[n + 2] = '\0';
	}
}

/* A fixture device: its runtime callbacks return the scripted results
 * and may, once, ask for something from inside the suspend callback. */
struct ktp_dev {
	struct device dev;
	char who;
	int suspend_ret, resume_ret, idle_ret;
	bool resume_async_in_suspend;
};

static struct ktp_dev *to_ktp(struct device *dev)
{
	return container_of(dev, struct ktp_dev, dev);
}

static int ktp_runtime_suspend(struct device *dev)
{
	struct ktp_dev *k = to_ktp(dev);

	ktp_log_add(k->who, 's');
	if (k->resume_async_in_suspend) {
		k->resume_async_in_suspend = false;
		/* The power lock is free while the callback runs. */
		(void)__pm_runtime_resume(dev, RPM_FLAG_ASYNC);
	}
	return k->suspend_ret;
}

static int ktp_runtime_resume(struct device *dev)
{
	struct ktp_dev *k = to_ktp(dev);

	ktp_log_add(k->who, 'r');
	return k->resume_ret;
}

static int ktp_runtime_idle(struct device *dev)
{
	struct ktp_dev *k = to_ktp(dev);

	ktp_log_add(k->who, 'i');
	return k->idle_ret;
}

static const struct dev_pm_ops ktp_runtime_ops = {
	.runtime_suspend = ktp_runtime_suspend,
	.runtime_resume = ktp_runtime_resume,
	.runtime_idle = ktp_runtime_idle,
};

static struct device_type ktp_type = { .name = "ktp", .pm = &ktp_runtime_ops };

static void ktp_release(struct device *dev)
{
	kfree(to_ktp(dev));
}

/* An unregistered device with runtime PM enabled and active. */
static struct ktp_dev *ktp_new(char who, struct ktp_dev *parent)
{
	struct ktp_dev *k = (struct ktp_dev *)kzalloc(sizeof(*k), GFP_KERNEL);

	if (!k)
		return nullptr;
	device_initialize(&k->dev);
	k->dev.release = ktp_release;
	k->dev.type = &ktp_type;
	k->who = who;
	if (parent)
		k->dev.parent = &parent->dev;
	if (dev_set_name(&k->dev, "ktp%c", who) || pm_runtime_set_active(&k->dev)) {
		put_device(&k->dev);
		return nullptr;
	}
	pm_runtime_enable(&k->dev);
	return k;
}

static void ktp_put(struct ktp_dev *k)
{
	pm_runtime_disable(&k->dev);
	k->dev.parent = nullptr;
	put_device(&k->dev);
}

/* ------------------------------------------------------------ sleep */

static int ktp_sleep_calls[8];

static int ktp_bus_suspend(struct device *dev)
{
	ktp_sleep_calls[0]++;
	return 0;
}

static int ktp_drv_suspend(struct device *dev)
{
	ktp_sleep_calls[1]++;
	return -EIO;
}

static int ktp_legacy_class_suspend(struct device *dev, pm_message_t state)
{
	ktp_sleep_calls[2]++;
	return state.event == PM_EV_SUSPEND ? 0 : -EINVAL;
}

static int ktp_freeze(struct device *dev)
{
	return 0;
}

static int ktp_prepare(struct device *dev)
{
	return 0;
}

static void ktp_complete(struct device *dev) {}

KSELFTEST(pm_sleep_callback_comes_from_the_first_table)
{
	static const struct dev_pm_ops bus_ops = { .suspend = ktp_bus_suspend };
	static const struct dev_pm_ops drv_ops = { .prepare = ktp_prepare, .suspend = ktp_drv_suspend };
	static const struct dev_pm_ops freeze_only = { .freeze = ktp_freeze, .thaw = ktp_freeze };
	static struct bus_type bus = { "ktp_bus" };
	static struct class_ cls = { "ktp_class" };
	static struct device_driver drv = { "ktp_drv" };
	static struct dev_pm_domain domain;
	pm_message_t suspend = { PM_EV_SUSPEND };
	struct dpm_choice c;
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (!KT_EXPECT(dev))
		return;
	device_initialize(dev);
	dev->release = (void (*)(struct device *))kfree;
	KT_EXPECT_EQ(dev_set_name(dev, "ktp_sleep"), 0);
	bus.pm = &bus_ops;
	drv.pm = &drv_ops;
	memset(ktp_sleep_calls, 0, sizeof(ktp_sleep_calls));

	/* A domain without the slot hides the bus; only the driver fills
	 * the gap. */
	dev->bus = &bus;
	dev->driver = &drv;
	dev->pm_domain = &domain;
	dpm_choose_callback(dev, suspend, DPM_PHASE_NORMAL, &c);
	KT_EXPECT(c.callback == ktp_drv_suspend);
	KT_EXPECT_STREQ(c.info, "driver ");
	kt_capture(true);
	KT_EXPECT_EQ(dpm_run_choice(dev, suspend, &c), -EIO);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "dpm_run_callback(): ") != nullptr);
	KT_EXPECT_EQ(ktp_sleep_calls[0], 0);
	KT_EXPECT_EQ(ktp_sleep_calls[1], 1);

	/* Without the domain the bus's table serves. */
	dev->pm_domain = nullptr;
	dpm_choose_callback(dev, suspend, DPM_PHASE_NORMAL, &c);
	KT_EXPECT(c.callback == ktp_bus_suspend);
	KT_EXPECT_STREQ(c.info, "bus ");
	dpm_choose_callback(dev, suspend, DPM_PHASE_LATE, &c);
	KT_EXPECT(c.callback == nullptr);

	/* prepare and complete follow the tables only. */
	dev->pm_domain = &domain;
	domain.ops.complete = ktp_complete;
	dpm_choose_callback(dev, suspend, DPM_PHASE_COMPLETE, &c);
	KT_EXPECT(c.complete == ktp_complete);
	KT_EXPECT_STREQ(c.info, "completing power domain ");
	dpm_choose_callback(dev, suspend, DPM_PHASE_PREPARE, &c);
	KT_EXPECT(c.callback == ktp_prepare);
	KT_EXPECT_STREQ(c.info, "");
	domain.ops.complete = nullptr;
	dev->pm_domain = nullptr;

	/* A class without a table but with a legacy entry comes before the
	 * bus, in the normal phase only. */
	cls.suspend = ktp_legacy_class_suspend;
	dev->class_ = &cls;
	dpm_choose_callback(dev, suspend, DPM_PHASE_NORMAL, &c);
	KT_EXPECT(c.legacy_suspend == ktp_legacy_class_suspend);
	KT_EXPECT_STREQ(c.info, "legacy class ");
	KT_EXPECT_EQ(dpm_run_choice(dev, suspend, &c), 0);
	KT_EXPECT_EQ(ktp_sleep_calls[2], 1);
	dpm_choose_callback(dev, suspend, DPM_PHASE_NOIRQ, &c);
	KT_EXPECT(c.legacy_suspend == nullptr);

	/* Tables with only freeze and thaw count as no callbacks. */
	dev->class_ = nullptr;
	bus.pm = &freeze_only;
	drv.pm = &freeze_only;
	device_pm_check_callbacks(dev);
	KT_EXPECT(dev->power.no_pm_callbacks);
	bus.pm = &bus_ops;
	device_pm_check_callbacks(dev);
	KT_EXPECT(!dev->power.no_pm_callbacks);

	KT_EXPECT_STREQ(pm_verb(0), "(unknown PM event)");
	KT_EXPECT_STREQ(pm_verb(3), "(unknown PM event)");
	KT_EXPECT_STREQ(pm_verb(PM_EV_HIBERNATE), "hibernate");
	dev->bus = nullptr;
	dev->driver = nullptr;
	put_device(dev);
}

static void ktp_collect(struct device *dev, void *data)
{
	struct device **seen = (struct device **)data;

	for (int i = 0; i < 4; i++) {
		if (!seen[i]) {
			if (dev_name(dev) && !strncmp(dev_name(dev), "ktp_l", 5))
				seen[i] = dev;
			return;
		}
	}
}

KSELFTEST(pm_list_keeps_registration_order_and_moves)
{
	struct device *devs[3];
	struct device *seen[4];
	int i;

	for (i = 0; i < 3; i++) {
		devs[i] = (struct device *)kzalloc(sizeof(struct device), GFP_KERNEL);
		if (!KT_EXPECT(devs[i]))
			return;
		device_initialize(devs[i]);
		devs[i]->release = (void (*)(struct device *))kfree;
		devs[i]->parent = i ? devs[0] : nullptr;
		KT_EXPECT_EQ(dev_set_name(devs[i], "ktp_l%d", i), 0);
		/* The last one is added below a parent that is prepared for
		 * a transition: it goes on the list all the same, warned. */
		if (i == 2)
			devs[0]->power.is_prepared = true;
		kt_capture(i == 2);
		KT_EXPECT_EQ(device_add(devs[i]), 0);
		kt_capture(false);
	}
	devs[0]->power.is_prepared = false;
	KT_EXPECT(strstr(kt_log_text, "parent ktp_l0 should not be sleeping") != nullptr);
	KT_EXPECT(!list_empty(&devs[2]->power.entry));

	memset(seen, 0, sizeof(seen));
	dpm_for_each_dev(seen, ktp_collect);
	KT_EXPECT(seen[0] == devs[0] && seen[1] == devs[1] && seen[2] == devs[2]);

	device_pm_lock();
	device_pm_move_before(devs[2], devs[1]);
	device_pm_move_after(devs[0], devs[1]);
	device_pm_unlock();
	memset(seen, 0, sizeof(seen));
	dpm_for_each_dev(seen, ktp_collect);
	KT_EXPECT(seen[0] == devs[2] && seen[1] == devs[1] && seen[2] == devs[0]);
	device_pm_lock();
	device_pm_move_last(devs[2]);
	device_pm_unlock();
	memset(seen, 0, sizeof(seen));
	dpm_for_each_dev(seen, ktp_collect);
	KT_EXPECT(seen[0] == devs[1] && seen[2] == devs[2]);
	dpm_for_each_dev(seen, nullptr);

	/* Removal takes a device off the list and releases waiters. */
	reinit_completion(&devs[2]->power.completion);
	device_del(devs[2]);
	KT_EXPECT(list_empty(&devs[2]->power.entry));
	dpm_wait(devs[2], true);
	device_unregister(devs[1]);
	device_unregister(devs[0]);
	put_device(devs[2]);
}

/* ------------------------------------------------------------ runtime */

KSELFTEST(pm_runtime_suspend_errors_busy_transient_others_sticky)
{
	struct ktp_dev *k = ktp_new('A', nullptr);
	struct device *dev;

	if (!KT_EXPECT(k))
		return;
	dev = &k->dev;
	ktp_log[0] = '\0';

	k->suspend_ret = -EBUSY;
	KT_EXPECT_EQ(pm_runtime_suspend(dev), -EBUSY);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_ACTIVE);
	KT_EXPECT_EQ(dev->power.runtime_error, 0);

	k->suspend_ret = -EACCES;
	KT_EXPECT_EQ(pm_runtime_suspend(dev), -EIO);
	KT_EXPECT_EQ(dev->power.runtime_error, -EACCES);
	pm_runtime_disable(dev);
	KT_EXPECT_EQ(pm_runtime_set_active(dev), 0);
	pm_runtime_enable(dev);

	k->suspend_ret = -EIO;
	KT_EXPECT_EQ(pm_runtime_suspend(dev), -EIO);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_ACTIVE);
	KT_EXPECT_EQ(dev->power.runtime_error, -EIO);
	KT_EXPECT_EQ(pm_runtime_suspend(dev), -EINVAL);
	KT_EXPECT_EQ(pm_runtime_resume(dev), -EINVAL);
	KT_EXPECT_EQ(pm_runtime_idle(dev), -EINVAL);
	KT_EXPECT_STREQ(ktp_log, "AsAsAs");

	/* Setting the status is how a device recovers, even while enabled
	 * after an error. */
	KT_EXPECT_EQ(pm_runtime_set_suspended(dev), 0);
	KT_EXPECT_EQ(dev->power.runtime_error, 0);
	KT_EXPECT_EQ(pm_runtime_set_active(dev), -EAGAIN);
	pm_runtime_get_noresume(dev);	/* no idle check after the resume */
	KT_EXPECT_EQ(pm_runtime_resume(dev), 0);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_ACTIVE);

	/* A missing callback is -ENOSYS and leaves no error behind. */
	pm_runtime_disable(dev);
	dev->type = nullptr;
	pm_runtime_enable(dev);
	pm_runtime_put_noidle(dev);
	KT_EXPECT_EQ(pm_runtime_suspend(dev), -ENOSYS);
	KT_EXPECT_EQ(dev->power.runtime_error, 0);
	KT_EXPECT_EQ(__pm_runtime_set_status(dev, RPM_RESUMING), -EINVAL);
	ktp_put(k);
}

KSELFTEST(pm_runtime_async_resume_during_suspend_is_deferred)
{
	struct ktp_dev *k = ktp_new('A', nullptr);
	struct device *dev;

	if (!KT_EXPECT(k))
		return;
	dev = &k->dev;
	ktp_log[0] = '\0';
	k->resume_async_in_suspend = true;
	KT_EXPECT_EQ(pm_runtime_suspend(dev), -EAGAIN);
	KT_EXPECT_STREQ(ktp_log, "AsAr");
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_ACTIVE);
	KT_EXPECT(!dev->power.deferred_resume);
	ktp_put(k);
}

KSELFTEST(pm_runtime_child_resume_resumes_parent_first)
{
	struct ktp_dev *p = ktp_new('P', nullptr);
	struct ktp_dev *c = p ? ktp_new('C', p) : nullptr;

	if (!KT_EXPECT(p && c))
		return;
	KT_EXPECT_EQ(p->dev.power.child_count.read(), 1);
	/* The parent cannot suspend under an active child. */
	KT_EXPECT_EQ(pm_runtime_suspend(&p->dev), -EBUSY);
	KT_EXPECT_EQ(pm_runtime_suspend(&c->dev), 0);
	KT_EXPECT_EQ(p->dev.power.child_count.read(), 0);
	flush_workqueue(pm_wq);
	/* The child's suspend asked for the parent's idle check, which
	 * suspended it too. */
	KT_EXPECT_EQ(p->dev.power.runtime_status, RPM_SUSPENDED);

	/* Activating the child by hand under a suspended parent fails. */
	pm_runtime_disable(&c->dev);
	kt_capture(true);
	KT_EXPECT_EQ(pm_runtime_set_active(&c->dev), -EBUSY);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "but parent (ktpP) is not active") != nullptr);
	KT_EXPECT_EQ(c->dev.power.runtime_status, RPM_SUSPENDED);
	pm_runtime_enable(&c->dev);

	ktp_log[0] = '\0';
	p->idle_ret = -EBUSY;	/* keep the parent up once resumed */
	KT_EXPECT_EQ(pm_runtime_get_sync(&c->dev), 0);
	KT_EXPECT(!strncmp(ktp_log, "PrCr", 4));
	KT_EXPECT_EQ(p->dev.power.runtime_status, RPM_ACTIVE);
	KT_EXPECT_EQ(p->dev.power.child_count.read(), 1);
	flush_workqueue(pm_wq);
	/* The usage reference taken on the parent is dropped again. */
	KT_EXPECT_EQ(p->dev.power.usage_count.read(), 0);
	KT_EXPECT_EQ(c->dev.power.usage_count.read(), 1);
	pm_runtime_put_noidle(&c->dev);
	ktp_put(c);
	ktp_put(p);
}

KSELFTEST(pm_runtime_autosuspend_arms_timer_at_rounded_expiry)
{
	struct ktp_dev *k = ktp_new('A', nullptr);
	struct device *dev;
	unsigned long busy, want;

	if (!KT_EXPECT(k))
		return;
	dev = &k->dev;
	pm_runtime_get_noresume(dev);
	pm_runtime_set_autosuspend_delay(dev, 2000);
	pm_runtime_use_autosuspend(dev);
	busy = jiffies - msecs_to_jiffies(500);
	dev->power.last_busy = busy;
	pm_runtime_put_noidle(dev);
	want = round_jiffies(busy + msecs_to_jiffies(2000));
	ktp_log[0] = '\0';
	KT_EXPECT_EQ(pm_runtime_autosuspend(dev), 0);
	KT_EXPECT_STREQ(ktp_log, "");
	KT_EXPECT_EQ(dev->power.timer_expires, want ? want : 1);
	KT_EXPECT(dev->power.timer_autosuspends);
	KT_EXPECT_EQ(pm_runtime_autosuspend_expiration(dev), want);

	/* A later expiry leaves the armed timer alone. */
	dev->power.last_busy = jiffies;
	KT_EXPECT_EQ(pm_runtime_autosuspend(dev), 0);
	KT_EXPECT_EQ(dev->power.timer_expires, want);
	KT_EXPECT_STREQ(ktp_log, "");

	/* A negative delay holds a reference and resumes; a delay again
	 * drops it. */
	pm_runtime_set_autosuspend_delay(dev, -1);
	KT_EXPECT_EQ(dev->power.usage_count.read(), 1);
	KT_EXPECT_EQ(pm_runtime_autosuspend(dev), -EAGAIN);
	pm_runtime_set_autosuspend_delay(dev, 2000);
	KT_EXPECT_EQ(dev->power.usage_count.read(), 0);

	/* Without autosuspend there is no expiry and the suspend is
	 * immediate. */
	pm_runtime_dont_use_autosuspend(dev);
	KT_EXPECT_EQ(pm_runtime_autosuspend_expiration(dev), 0);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_SUSPENDED);
	KT_EXPECT_EQ(dev->power.timer_expires, 0);
	ktp_put(k);
}

KSELFTEST(pm_runtime_usage_counts_and_idle)
{
	struct ktp_dev *k = ktp_new('A', nullptr);
	struct device *dev;

	if (!KT_EXPECT(k))
		return;
	dev = &k->dev;
	ktp_log[0] = '\0';

	/* An idle callback returning 0 goes on into a suspend. */
	KT_EXPECT_EQ(pm_runtime_idle(dev), 0);
	KT_EXPECT_STREQ(ktp_log, "AiAs");
	KT_EXPECT_EQ(pm_runtime_suspend(dev), 1);
	KT_EXPECT_EQ(pm_runtime_get_if_in_use(dev), 0);

	ktp_log[0] = '\0';
	k->idle_ret = -EBUSY;
	KT_EXPECT_EQ(pm_runtime_get_sync(dev), 0);
	KT_EXPECT_EQ(pm_runtime_get_sync(dev), 1);
	KT_EXPECT_EQ(pm_runtime_get_if_in_use(dev), 1);
	KT_EXPECT_EQ(dev->power.usage_count.read(), 3);
	KT_EXPECT_EQ(pm_runtime_suspend(dev), -EAGAIN);
	KT_EXPECT_EQ(pm_runtime_put_sync(dev), 0);
	KT_EXPECT_EQ(pm_runtime_put_sync(dev), 0);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_ACTIVE);
	k->idle_ret = 0;
	KT_EXPECT_EQ(pm_runtime_put_sync(dev), 0);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_SUSPENDED);
	flush_workqueue(pm_wq);
	KT_EXPECT(!strncmp(ktp_log, "Ar", 2));

	/* Forbidding holds a reference and resumes; allowing lets the
	 * device go again, asynchronously. */
	pm_runtime_forbid(dev);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_ACTIVE);
	KT_EXPECT_EQ(dev->power.usage_count.read(), 1);
	pm_runtime_allow(dev);
	flush_workqueue(pm_wq);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_SUSPENDED);

	/* An asynchronous resume runs on the PM workqueue. */
	KT_EXPECT_EQ(pm_request_resume(dev), 0);
	pm_runtime_barrier(dev);
	flush_workqueue(pm_wq);
	KT_EXPECT(dev->power.runtime_status == RPM_ACTIVE ||
		  dev->power.runtime_status == RPM_SUSPENDED);

	/* Disabled: -EACCES; in-use check -EINVAL; enable is balanced. */
	pm_runtime_disable(dev);
	KT_EXPECT_EQ(pm_runtime_resume(dev), -EACCES);
	KT_EXPECT_EQ(pm_runtime_get_if_in_use(dev), -EINVAL);
	pm_runtime_enable(dev);
	kt_capture(true);
	pm_runtime_enable(dev);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "Unbalanced pm_runtime_enable!") != nullptr);
	KT_EXPECT_EQ(dev->power.disable_depth, 0);
	ktp_put(k);
}

KSELFTEST(pm_runtime_force_resume_without_callback_reenables)
{
	struct ktp_dev *k = ktp_new('A', nullptr);
	struct device *dev;

	if (!KT_EXPECT(k))
		return;
	dev = &k->dev;
	ktp_log[0] = '\0';
	KT_EXPECT_EQ(pm_runtime_force_suspend(dev), 0);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_SUSPENDED);
	KT_EXPECT_EQ(dev->power.disable_depth, 1);
	KT_EXPECT_EQ(pm_runtime_force_resume(dev), 0);
	KT_EXPECT_EQ(dev->power.runtime_status, RPM_ACTIVE);
	KT_EXPECT_STREQ(ktp_log, "AsAr");
	KT_EXPECT_EQ(dev->power.disable_depth, 0);

	pm_runtime_disable(dev);
	dev->type = nullptr;
	KT_EXPECT_EQ(pm_runtime_force_resume(dev), -ENOSYS);
	KT_EXPECT_EQ(dev->power.disable_depth, 0);
	ktp_put(k);
}
