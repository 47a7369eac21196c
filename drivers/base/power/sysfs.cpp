/* The power/ directory of every registered device: the runtime-PM state
 * and controls, and the asynchronous-sleep switch.  Groups are merged
 * into the one "power" directory as they apply. */
#include <kovra/device.h>
#include <kovra/pm_runtime.h>
#include <kovra/pm_qos.h>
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
		       __atomic_load_n(&dev->power.usage_count.counter, __ATOMIC_RELAXED));
}

static DEVICE_ATTR_RO(runtime_usage);

static ssize_t runtime_active_kids_show(struct device *dev, struct device_attribute *attr,
					char *buf)
{
	return sprintf(buf, "%d\n", dev->power.ignore_children ? 0 :
		       __atomic_load_n(&dev->power.child_count.counter, __ATOMIC_RELAXED));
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

int dpm_sysfs_add(struct device *dev)
{
	int rc;

	rc = sysfs_create_group(&dev->kobj, &pm_attr_group);
	if (rc)
		return rc;
	if (!dev->power.no_callbacks) {
		rc = sysfs_merge_group(&dev->kobj, &pm_runtime_attr_group);
		if (rc)
			sysfs_remove_group(&dev->kobj, &pm_attr_group);
	}
	return rc;
}

void rpm_sysfs_remove(struct device *dev)
{
	sysfs_unmerge_group(&dev->kobj, &pm_runtime_attr_group);
}

void dpm_sysfs_remove(struct device *dev)
{
	dev_pm_qos_constraints_destroy(dev);
	rpm_sysfs_remove(dev);
	sysfs_remove_group(&dev->kobj, &pm_attr_group);
}
