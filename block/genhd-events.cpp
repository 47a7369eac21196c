/* Disk events: removable-media drives report a changed or ejected medium
 * only when asked, so disks whose driver has check_events are polled from
 * a work item.  Events seen stay pending until the block-device layer
 * consumes them; new ones are announced to user space as "change"
 * uevents.  Opens, closes, interval changes and removal block the polling
 * around what they do. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/device.h>
#include <kovra/disk_events.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/genhd.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kobject.h>
#include <kovra/kstrtox.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "block."

KOVRA_BEGIN_DECLS

/* Every disk with an events record, for a change of the default. */
static LIST_HEAD(disk_events);
static DEFINE_MUTEX(disk_events_mutex);

unsigned long disk_events_dfl_poll_msecs;

/* The interval in jiffies; 0 when the disk is not polled.  A disk whose
 * events all arrive by themselves needs no default polling. */
static unsigned long disk_events_poll_jiffies(struct gendisk *disk)
{
	struct disk_events *ev = disk->ev;
	long intv_msecs = 0;

	if (ev->poll_msecs >= 0)
		intv_msecs = ev->poll_msecs;
	else if (disk->events & ~disk->async_events)
		intv_msecs = (long)disk_events_dfl_poll_msecs;
	return __msecs_to_jiffies((unsigned int)intv_msecs);
}

void disk_block_events(struct gendisk *disk)
{
	struct disk_events *ev = disk->ev;
	unsigned long flags;
	bool cancel;

	if (!ev)
		return;
	/* Later blockers wait here until the first has stopped the work, so
	 * that none returns while a check still runs. */
	mutex_lock(&ev->block_mutex);
	spin_lock_irqsave(&ev->lock, flags);
	cancel = !ev->block++;
	spin_unlock_irqrestore(&ev->lock, flags);
	if (cancel)
		cancel_delayed_work_sync(&ev->dwork);
	mutex_unlock(&ev->block_mutex);
}
EXPORT_SYMBOL(disk_block_events);

static void __disk_unblock_events(struct gendisk *disk, bool check_now)
{
	struct disk_events *ev = disk->ev;
	unsigned long intv;
	unsigned long flags;

	spin_lock_irqsave(&ev->lock, flags);
	if (WARN_ON_ONCE(ev->block <= 0))
		goto out_unlock;
	if (--ev->block)
		goto out_unlock;
	intv = disk_events_poll_jiffies(disk);
	if (check_now)
		queue_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, 0);
	else if (intv)
		queue_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, intv);
out_unlock:
	spin_unlock_irqrestore(&ev->lock, flags);
}

void disk_unblock_events(struct gendisk *disk)
{
	if (disk->ev)
		__disk_unblock_events(disk, false);
}
EXPORT_SYMBOL(disk_unblock_events);

void disk_flush_events(struct gendisk *disk, unsigned int mask)
{
	struct disk_events *ev = disk->ev;

	if (!ev)
		return;
	spin_lock_irq(&ev->lock);
	ev->clearing |= mask;
	if (!ev->block)
		mod_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, 0);
	spin_unlock_irq(&ev->lock);
}
EXPORT_SYMBOL(disk_flush_events);

static void disk_check_events(struct disk_events *ev, unsigned int *clearing_ptr)
{
	struct gendisk *disk = ev->disk;
	static const char *const disk_uevents[] = { "DISK_MEDIA_CHANGE=1", "DISK_EJECT_REQUEST=1" };
	char *envp[ARRAY_SIZE(disk_uevents) + 1] = {};
	unsigned int clearing = *clearing_ptr;
	unsigned int events;
	unsigned long intv;
	int nr_events = 0;

	events = disk->fops->check_events(disk, clearing);

	spin_lock_irq(&ev->lock);
	events &= ~ev->pending;
	ev->pending |= events;
	*clearing_ptr &= ~clearing;
	intv = disk_events_poll_jiffies(disk);
	if (!ev->block && intv)
		queue_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, intv);
	spin_unlock_irq(&ev->lock);

	/* Events the disk does not announce stay recorded only. */
	for (unsigned int i = 0; i < ARRAY_SIZE(disk_uevents); i++) {
		if (events & disk->events & (1U << i))
			envp[nr_events++] = (char *)disk_uevents[i];
	}
	if (nr_events)
		kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
}

void disk_events_workfn(struct work_struct *work)
{
	struct delayed_work *dwork = to_delayed_work(work);
	struct disk_events *ev = container_of(dwork, struct disk_events, dwork);

	disk_check_events(ev, &ev->clearing);
}

unsigned int disk_clear_events(struct gendisk *disk, unsigned int mask)
{
	const struct block_device_operations *bdops = disk->fops;
	struct disk_events *ev = disk->ev;
	unsigned int pending;
	unsigned int clearing = mask;

	if (!ev) {
		/* An old driver that can only say whether the medium changed. */
		if ((mask & DISK_EVENT_MEDIA_CHANGE) && bdops->media_changed &&
		    bdops->media_changed(disk))
			return DISK_EVENT_MEDIA_CHANGE;
		return 0;
	}

	disk_block_events(disk);

	/* What a flush asked for is cleared along the way. */
	spin_lock_irq(&ev->lock);
	clearing |= ev->clearing;
	ev->clearing = 0;
	spin_unlock_irq(&ev->lock);

	disk_check_events(ev, &clearing);
	/* A flush that came meanwhile still wants its check at once. */
	__disk_unblock_events(disk, ev->clearing ? true : false);

	spin_lock_irq(&ev->lock);
	pending = ev->pending & mask;
	ev->pending &= ~mask;
	spin_unlock_irq(&ev->lock);
	WARN_ON_ONCE(clearing & mask);

	return pending;
}
EXPORT_SYMBOL(disk_clear_events);

/* The event files of the disk's device. */

static ssize_t disk_events_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);

	return __disk_events_show(disk->events, buf);
}

static ssize_t disk_events_async_show(struct device *dev, struct device_attribute *attr,
				      char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);

	return __disk_events_show(disk->async_events, buf);
}

static ssize_t disk_events_poll_msecs_show(struct device *dev, struct device_attribute *attr,
					   char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);

	return sprintf(buf, "%ld\n", disk->ev->poll_msecs);
}

static ssize_t disk_events_poll_msecs_store(struct device *dev, struct device_attribute *attr,
					    const char *buf, size_t count)
{
	struct gendisk *disk = dev_to_disk(dev);
	long intv;

	if (!count || kstrtol(buf, 10, &intv))
		return -EINVAL;
	if (intv < -1)
		return -EINVAL;

	disk_block_events(disk);
	disk->ev->poll_msecs = intv;
	__disk_unblock_events(disk, true);
	return (ssize_t)count;
}

static DEVICE_ATTR(events, 0444, disk_events_show, nullptr);
static DEVICE_ATTR(events_async, 0444, disk_events_async_show, nullptr);
static DEVICE_ATTR(events_poll_msecs, 0644, disk_events_poll_msecs_show,
		   disk_events_poll_msecs_store);

static const struct attribute *disk_events_attrs[] = {
	&dev_attr_events.attr,
	&dev_attr_events_async.attr,
	&dev_attr_events_poll_msecs.attr,
	nullptr,
};

/* A new default reaches every disk at once: each is checked now and then
 * polled at its new interval. */
static int disk_events_set_dfl_poll_msecs(const char *val, const struct kernel_param *kp)
{
	struct disk_events *ev;
	int ret;

	ret = param_set_ulong(val, kp);
	if (ret < 0)
		return ret;

	mutex_lock(&disk_events_mutex);
	list_for_each_entry(ev, &disk_events, node)
		disk_flush_events(ev->disk, 0);
	mutex_unlock(&disk_events_mutex);
	return 0;
}

static const struct kernel_param_ops disk_events_dfl_poll_msecs_param_ops = {
	.set = disk_events_set_dfl_poll_msecs,
	.get = param_get_ulong,
};

module_param_cb(events_dfl_poll_msecs, &disk_events_dfl_poll_msecs_param_ops,
		&disk_events_dfl_poll_msecs, 0644);

void disk_alloc_events(struct gendisk *disk)
{
	struct disk_events *ev;

	if (!disk->fops->check_events)
		return;

	ev = (struct disk_events *)kzalloc(sizeof(*ev), GFP_KERNEL);
	if (!ev) {
		pr_warn("%s: failed to initialize events\n", disk->disk_name);
		return;
	}

	INIT_LIST_HEAD(&ev->node);
	ev->disk = disk;
	spin_lock_init(&ev->lock);
	mutex_init(&ev->block_mutex);
	/* Registration unblocks it once the disk is visible. */
	ev->block = 1;
	ev->poll_msecs = -1;
	INIT_DELAYED_WORK(&ev->dwork, disk_events_workfn);

	disk->ev = ev;
}

void disk_add_events(struct gendisk *disk)
{
	if (!disk->ev)
		return;

	if (sysfs_create_files(&disk_to_dev(disk)->kobj, disk_events_attrs) < 0)
		pr_warn("%s: failed to create sysfs files for events\n", disk->disk_name);

	mutex_lock(&disk_events_mutex);
	list_add_tail(&disk->ev->node, &disk_events);
	mutex_unlock(&disk_events_mutex);

	/* The first check happens now: a medium may already be in. */
	__disk_unblock_events(disk, true);
}

void disk_del_events(struct gendisk *disk)
{
	if (!disk->ev)
		return;

	disk_block_events(disk);

	mutex_lock(&disk_events_mutex);
	list_del_init(&disk->ev->node);
	mutex_unlock(&disk_events_mutex);

	sysfs_remove_files(&disk_to_dev(disk)->kobj, disk_events_attrs);
}

void disk_release_events(struct gendisk *disk)
{
	/* del_gendisk left it blocked once: no work can still run. */
	WARN_ON_ONCE(disk->ev && disk->ev->block != 1);
	kfree(disk->ev);
}

KOVRA_END_DECLS
