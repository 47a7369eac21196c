/* The power/ directory of every registered device: the runtime-PM state
 * and controls, the asynchronous-sleep switch, the wake-up switch and
 * statistics, and the user's QoS requests.  Groups are merged into the
 * one "power" directory as they apply. */
#include <kovra/device.h>
#include <kovra/pm_runtime.h>
#include <kovra/pm_qos.h>
#include <kovra/pm_wakeup.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/kstrtox.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include "power.h"

static const char power_group_name[] = "power";

static const char ctrl_auto[] = "auto";
static const char ctrl_on[] = "on";
static const char enabled[] = "enabled";
static const char disabled[] = "disabled";

/* Whether the text before the first newline of buf is exactly word. */
static bool pm_word_is(const char *buf, const char *word)
{
	size_t len = strchrnul(buf, '\n') - buf;

	return len == strlen(word) && !strncmp(buf, word, len);
}

static ssize_t control_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%s\n", dev->power.runtime_auto ? ctrl_auto : ctrl_on);
}

static ssize_t control_store(struct device *dev, struct device_attribute *attr,
			     const char *buf, size_t n)
{
	device_lock(dev);
	if (pm_word_is(buf, ctrl_auto))
		pm_runtime_allow(dev);
	else if (pm_word_is(buf, ctrl_on))
		pm_runtime_forbid(dev);
	else
		n = -EINVAL;
	device_unlock(dev);
	return n;
}

static DEVICE_ATTR_RW(control);

/* One of the time totals in milliseconds, brought up to date first. */
static ssize_t rpm_time_show(struct device *dev, char *buf, bool active)
{
	unsigned long j;

	spin_lock_irq(&dev->power.lock);
	update_pm_runtime_accounting(dev);
	j = active ? dev->power.active_jiffies : dev->power.suspended_jiffies;
	spin_unlock_irq(&dev->power.lock);
	return sprintf(buf, "%i\n", (int)jiffies_to_msecs(j));
}

static ssize_t runtime_active_time_show(struct device *dev, struct device_attribute *attr,
					char *buf)
{
	return rpm_time_show(dev, buf, true);
}

static DEVICE_ATTR_RO(runtime_active_time);

static ssize_t runtime_suspended_time_show(struct device *dev, struct device_attribute *attr,
					   char *buf)
{
	return rpm_time_show(dev, buf, false);
}

static DEVICE_ATTR_RO(runtime_suspended_time);

static ssize_t runtime_status_show(struct device *dev, struct device_attribute *attr,
				   char *buf)
{
	const char *p;

	if (dev->power.runtime_error) {
		p = "error\n";
	} else if (dev->power.disable_depth) {
		p = "unsupported\n";
	} else {
		switch (dev->power.runtime_status) {
		case RPM_SUSPENDED:
			p = "suspended\n";
			break;
		case RPM_SUSPENDING:
			p = "suspending\n";
			break;
		case RPM_RESUMING:
			p = "resuming\n";
			break;
		case RPM_ACTIVE:
			p = "active\n";
			break;
		default:
			return -EIO;
		}
	}
	return sprintf(buf, "%s", p);
}

static DEVICE_ATTR_RO(runtime_status);

static ssize_t autosuspend_delay_ms_show(struct device *dev, struct device_attribute *attr,
					 char *buf)
{
	if (!dev->power.use_autosuspend)
		return -EIO;
	return sprintf(buf, "%d\n", dev->power.autosuspend_delay);
}

static ssize_t autosuspend_delay_ms_store(struct device *dev, struct device_attribute *attr,
					  const char *buf, size_t n)
{
	long long delay;

	if (!dev->power.use_autosuspend)
		return -EIO;
	if (kstrtoll(buf, 10, &delay) || delay != (int)delay)
		return -EINVAL;
	device_lock(dev);
	pm_runtime_set_autosuspend_delay(dev, (int)delay);
	device_unlock(dev);
	return n;
}

static DEVICE_ATTR_RW(autosuspend_delay_ms);

static ssize_t runtime_usage_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n",
		       dev->power.usage_count.read_relaxed());
}

static DEVICE_ATTR_RO(runtime_usage);

static ssize_t runtime_active_kids_show(struct device *dev, struct device_attribute *attr,
					char *buf)
{
	return sprintf(buf, "%d\n", dev->power.ignore_children ? 0 :
		       dev->power.child_count.read_relaxed());
}

static DEVICE_ATTR_RO(runtime_active_kids);

static ssize_t runtime_enabled_show(struct device *dev, struct device_attribute *attr,
				    char *buf)
{
	const char *p;

	if (dev->power.disable_depth && !dev->power.runtime_auto)
		p = "disabled & forbidden\n";
	else if (dev->power.disable_depth)
		p = "disabled\n";
	else if (!dev->power.runtime_auto)
		p = "forbidden\n";
	else
		p = "enabled\n";
	return sprintf(buf, "%s", p);
}

static DEVICE_ATTR_RO(runtime_enabled);

static ssize_t async_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%s\n", dev->power.async_suspend ? enabled : disabled);
}

static ssize_t async_store(struct device *dev, struct device_attribute *attr,
			   const char *buf, size_t n)
{
	bool on;

	if (pm_word_is(buf, enabled))
		on = true;
	else if (pm_word_is(buf, disabled))
		on = false;
	else
		return -EINVAL;
	/* A device in the middle of a system transition keeps its mode:
	 * the phase in progress relies on it. */
	if (dev->power.is_prepared)
		return -EBUSY;
	dev->power.async_suspend = on;
	return n;
}

static DEVICE_ATTR_RW(async);

/* ------------------------------------------------------------ wake-up */

static ssize_t wakeup_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	if (!dev->power.can_wakeup)
		return sprintf(buf, "\n");
	return sprintf(buf, "%s\n", device_may_wakeup(dev) ? enabled : disabled);
}

static ssize_t wakeup_store(struct device *dev, struct device_attribute *attr,
			    const char *buf, size_t n)
{
	if (!dev->power.can_wakeup)
		return -EINVAL;
	if (pm_word_is(buf, enabled))
		(void)device_set_wakeup_enable(dev, true);
	else if (pm_word_is(buf, disabled))
		(void)device_set_wakeup_enable(dev, false);
	else
		return -EINVAL;
	return n;
}

static DEVICE_ATTR_RW(wakeup);

/* The statistics of the device's wakeup source. */
enum wakeup_stat {
	WS_EVENT_COUNT,
	WS_ACTIVE_COUNT,
	WS_ABORT_COUNT,
	WS_EXPIRE_COUNT,
	WS_ACTIVE,
	WS_TOTAL_TIME,
	WS_MAX_TIME,
	WS_LAST_TIME,
};

static ssize_t wakeup_stat_format(char *buf, const struct wakeup_source *ws,
				  enum wakeup_stat stat)
{
	switch (stat) {
	case WS_EVENT_COUNT:
		return sprintf(buf, "%lu\n", ws->event_count);
	case WS_ACTIVE_COUNT:
		return sprintf(buf, "%lu\n", ws->active_count);
	case WS_ABORT_COUNT:
		return sprintf(buf, "%lu\n", ws->wakeup_count);
	case WS_EXPIRE_COUNT:
		return sprintf(buf, "%lu\n", ws->expire_count);
	case WS_ACTIVE:
		return sprintf(buf, "%u\n", (unsigned int)ws->active);
	case WS_TOTAL_TIME:
		return sprintf(buf, "%lld\n", (long long)ktime_to_ms(ws->total_time));
	case WS_MAX_TIME:
		return sprintf(buf, "%lld\n", (long long)ktime_to_ms(ws->max_time));
	case WS_LAST_TIME:
		return sprintf(buf, "%lld\n", (long long)ktime_to_ms(ws->last_time));
	}
	return -EIO;
}

/* Under power.lock the source cannot go away; without one only a newline
 * is shown. */
static ssize_t wakeup_stat_show(struct device *dev, char *buf, enum wakeup_stat stat)
{
	ssize_t n;

	spin_lock_irq(&dev->power.lock);
	if (dev->power.wakeup)
		n = wakeup_stat_format(buf, dev->power.wakeup, stat);
	else
		n = sprintf(buf, "\n");
	spin_unlock_irq(&dev->power.lock);
	return n;
}

#define WAKEUP_STAT_ATTR(_name, _stat)                                          \
	static ssize_t _name##_show(struct device *dev, struct device_attribute *attr, \
				    char *buf)                                  \
	{                                                                       \
		return wakeup_stat_show(dev, buf, _stat);                       \
	}                                                                       \
	static DEVICE_ATTR_RO(_name)

WAKEUP_STAT_ATTR(wakeup_count, WS_EVENT_COUNT);
WAKEUP_STAT_ATTR(wakeup_active_count, WS_ACTIVE_COUNT);
WAKEUP_STAT_ATTR(wakeup_abort_count, WS_ABORT_COUNT);
WAKEUP_STAT_ATTR(wakeup_expire_count, WS_EXPIRE_COUNT);
WAKEUP_STAT_ATTR(wakeup_active, WS_ACTIVE);
WAKEUP_STAT_ATTR(wakeup_total_time_ms, WS_TOTAL_TIME);
WAKEUP_STAT_ATTR(wakeup_max_time_ms, WS_MAX_TIME);
WAKEUP_STAT_ATTR(wakeup_last_time_ms, WS_LAST_TIME);

/* ---------------------------------------------------------------- QoS */

/* The group of each QoS file exists only while the user request behind
 * it does: the request is dropped after the group is removed, and removal
 * waits for running reads and writes. */
static ssize_t pm_qos_resume_latency_us_show(struct device *dev, struct device_attribute *attr,
					     char *buf)
{
	return sprintf(buf, "%d\n", dev->power.qos->resume_latency_req->data.pnode.prio);
}

static ssize_t pm_qos_resume_latency_us_store(struct device *dev, struct device_attribute *attr,
					      const char *buf, size_t n)
{
	s32 value;
	int ret;

	if (kstrtoint(buf, 0, &value) || value < 0)
		return -EINVAL;
	ret = dev_pm_qos_update_request(dev->power.qos->resume_latency_req, value);
	return ret < 0 ? ret : n;
}

static DEVICE_ATTR_RW(pm_qos_resume_latency_us);

static const char lt_auto[] = "auto";
static const char lt_any[] = "any";

/* Exactly word, or word and one newline. */
static bool pm_word_exact(const char *buf, size_t n, const char *word)
{
	size_t len = strlen(word);

	return !strncmp(buf, word, len) && (n == len || (n == len + 1 && buf[len] == '\n'));
}

static ssize_t pm_qos_latency_tolerance_us_show(struct device *dev,
						struct device_attribute *attr, char *buf)
{
	s32 value = dev_pm_qos_get_user_latency_tolerance(dev);

	if (value < 0)
		return sprintf(buf, "%s\n", lt_auto);
	if (value == PM_QOS_LATENCY_ANY)
		return sprintf(buf, "%s\n", lt_any);
	return sprintf(buf, "%d\n", value);
}

static ssize_t pm_qos_latency_tolerance_us_store(struct device *dev,
						 struct device_attribute *attr,
						 const char *buf, size_t n)
{
	s32 value;
	int ret;

	/* A negative number removes the user request, as "auto" does. */
	if (kstrtoint(buf, 0, &value)) {
		if (pm_word_exact(buf, n, lt_auto))
			value = PM_QOS_DEFAULT_VALUE;
		else if (pm_word_exact(buf, n, lt_any))
			value = PM_QOS_LATENCY_ANY;
		else
			return -EINVAL;
	}
	ret = dev_pm_qos_update_user_latency_tolerance(dev, value);
	return ret < 0 ? ret : n;
}

static DEVICE_ATTR_RW(pm_qos_latency_tolerance_us);

static ssize_t pm_qos_flag_show(struct device *dev, char *buf, s32 flag)
{
	return sprintf(buf, "%d\n", !!(dev->power.qos->flags_req->data.flr.flags & flag));
}

static ssize_t pm_qos_flag_store(struct device *dev, const char *buf, size_t n, s32 flag)
{
	int value, ret;

	if (kstrtoint(buf, 0, &value) || (value != 0 && value != 1))
		return -EINVAL;
	ret = dev_pm_qos_update_flags(dev, flag, value);
	return ret < 0 ? ret : n;
}

#define PM_QOS_FLAG_ATTR(_name, _flag)                                          \
	static ssize_t _name##_show(struct device *dev, struct device_attribute *attr, \
				    char *buf)                                  \
	{                                                                       \
		return pm_qos_flag_show(dev, buf, _flag);                       \
	}                                                                       \
	static ssize_t _name##_store(struct device *dev, struct device_attribute *attr, \
				     const char *buf, size_t n)                 \
	{                                                                       \
		return pm_qos_flag_store(dev, buf, n, _flag);                   \
	}                                                                       \
	static DEVICE_ATTR_RW(_name)

PM_QOS_FLAG_ATTR(pm_qos_no_power_off, PM_QOS_DEV_NO_POWER_OFF);
PM_QOS_FLAG_ATTR(pm_qos_remote_wakeup, PM_QOS_DEV_REMOTE_WAKEUP);

/* ------------------------------------------------------------- groups */

static struct attribute *power_attrs[] = {
	&dev_attr_async.attr,
	&dev_attr_runtime_status.attr,
	&dev_attr_runtime_usage.attr,
	&dev_attr_runtime_active_kids.attr,
	&dev_attr_runtime_enabled.attr,
	nullptr,
};

static const struct attribute_group pm_attr_group = {
	.name = power_group_name,
	.attrs = power_attrs,
};

static struct attribute *runtime_attrs[] = {
	&dev_attr_control.attr,
	&dev_attr_runtime_suspended_time.attr,
	&dev_attr_runtime_active_time.attr,
	&dev_attr_autosuspend_delay_ms.attr,
	nullptr,
};

static const struct attribute_group pm_runtime_attr_group = {
	.name = power_group_name,
	.attrs = runtime_attrs,
};

static struct attribute *wakeup_attrs[] = {
	&dev_attr_wakeup.attr,
	&dev_attr_wakeup_count.attr,
	&dev_attr_wakeup_active_count.attr,
	&dev_attr_wakeup_abort_count.attr,
	&dev_attr_wakeup_expire_count.attr,
	&dev_attr_wakeup_active.attr,
	&dev_attr_wakeup_total_time_ms.attr,
	&dev_attr_wakeup_max_time_ms.attr,
	&dev_attr_wakeup_last_time_ms.attr,
	nullptr,
};

static const struct attribute_group pm_wakeup_attr_group = {
	.name = power_group_name,
	.attrs = wakeup_attrs,
};

static struct attribute *pm_qos_resume_latency_attrs[] = {
	&dev_attr_pm_qos_resume_latency_us.attr,
	nullptr,
};

static const struct attribute_group pm_qos_resume_latency_attr_group = {
	.name = power_group_name,
	.attrs = pm_qos_resume_latency_attrs,
};

static struct attribute *pm_qos_latency_tolerance_attrs[] = {
	&dev_attr_pm_qos_latency_tolerance_us.attr,
	nullptr,
};

static const struct attribute_group pm_qos_latency_tolerance_attr_group = {
	.name = power_group_name,
	.attrs = pm_qos_latency_tolerance_attrs,
};

static struct attribute *pm_qos_flags_attrs[] = {
	&dev_attr_pm_qos_no_power_off.attr,
	&dev_attr_pm_qos_remote_wakeup.attr,
	nullptr,
};

static const struct attribute_group pm_qos_flags_attr_group = {
	.name = power_group_name,
	.attrs = pm_qos_flags_attrs,
};

/* A device that was never added has no directory and so no groups; QoS
 * teardown may still run for it. */
static void pm_group_unmerge(struct device *dev, const struct attribute_group *grp)
{
	if (dev->kobj.sd)
		sysfs_unmerge_group(&dev->kobj, grp);
}

int dpm_sysfs_add(struct device *dev)
{
	int rc;

	rc = sysfs_create_group(&dev->kobj, &pm_attr_group);
	if (rc)
		return rc;
	if (!dev->power.no_callbacks) {
		rc = sysfs_merge_group(&dev->kobj, &pm_runtime_attr_group);
		if (rc)
			goto err_out;
	}
	if (dev->power.can_wakeup) {
		rc = sysfs_merge_group(&dev->kobj, &pm_wakeup_attr_group);
		if (rc)
			goto err_runtime;
	}
	if (dev->power.set_latency_tolerance) {
		rc = sysfs_merge_group(&dev->kobj, &pm_qos_latency_tolerance_attr_group);
		if (rc)
			goto err_wakeup;
	}
	return 0;

err_wakeup:
	pm_group_unmerge(dev, &pm_wakeup_attr_group);
err_runtime:
	pm_group_unmerge(dev, &pm_runtime_attr_group);
err_out:
	sysfs_remove_group(&dev->kobj, &pm_attr_group);
	return rc;
}

int wakeup_sysfs_add(struct device *dev)
{
	return sysfs_merge_group(&dev->kobj, &pm_wakeup_attr_group);
}

void wakeup_sysfs_remove(struct device *dev)
{
	pm_group_unmerge(dev, &pm_wakeup_attr_group);
}

int pm_qos_sysfs_add_resume_latency(struct device *dev)
{
	return sysfs_merge_group(&dev->kobj, &pm_qos_resume_latency_attr_group);
}

void pm_qos_sysfs_remove_resume_latency(struct device *dev)
{
	pm_group_unmerge(dev, &pm_qos_resume_latency_attr_group);
}

int pm_qos_sysfs_add_flags(struct device *dev)
{
	return sysfs_merge_group(&dev->kobj, &pm_qos_flags_attr_group);
}

void pm_qos_sysfs_remove_flags(struct device *dev)
{
	pm_group_unmerge(dev, &pm_qos_flags_attr_group);
}

int pm_qos_sysfs_add_latency_tolerance(struct device *dev)
{
	return sysfs_merge_group(&dev->kobj, &pm_qos_latency_tolerance_attr_group);
}

void pm_qos_sysfs_remove_latency_tolerance(struct device *dev)
{
	pm_group_unmerge(dev, &pm_qos_latency_tolerance_attr_group);
}

void rpm_sysfs_remove(struct device *dev)
{
	pm_group_unmerge(dev, &pm_runtime_attr_group);
}

void dpm_sysfs_remove(struct device *dev)
{
	pm_group_unmerge(dev, &pm_qos_latency_tolerance_attr_group);
	dev_pm_qos_constraints_destroy(dev);
	rpm_sysfs_remove(dev);
	pm_group_unmerge(dev, &pm_wakeup_attr_group);
	sysfs_remove_group(&dev->kobj, &pm_attr_group);
}
