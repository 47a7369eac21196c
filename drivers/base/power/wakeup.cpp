/* Wake-up sources and the wakeup-count handshake.
 *
 * One atomic word counts both the finished wake-up events (high half) and
 * the events in progress (low half), so that a reader always sees a
 * consistent pair: activating a source adds 1, deactivating adds 0xFFFF,
 * which finishes one event and ends one in progress in a single step. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/bug.h>
#include <kovra/debugfs.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/pm_wakeup.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/suspend.h>
#include <kovra/trace_events.h>
#include <kovra/wait.h>
#include "power.h"

bool pm_abort_suspend;
unsigned int pm_wakeup_irq;

static atomic_t combined_event_count;

static unsigned int combined_event_add(unsigned int n)
{
	return (unsigned int)combined_event_count.add_return((int)n);
}

#define IN_PROGRESS_BITS	16
#define MAX_IN_PROGRESS		((1U << IN_PROGRESS_BITS) - 1)

/* Registered events and events in progress, from one read. */
static void split_counters(unsigned int *cnt, unsigned int *inpr)
{
	unsigned int comb = (unsigned int)combined_event_count.read();

	*cnt = comb >> IN_PROGRESS_BITS;
	*inpr = comb & MAX_IN_PROGRESS;
}

static unsigned int saved_count;
static bool events_check_enabled;
static DEFINE_SPINLOCK(events_lock);
static LIST_HEAD(wakeup_sources);
static DECLARE_WAIT_QUEUE_HEAD(wakeup_count_wait_queue);

static struct wakeup_source deleted_ws = {
	.name = "deleted",
	.lock = __SPIN_LOCK_UNLOCKED(deleted_ws.lock),
};

/* ------------------------------------------------------------- objects */

void wakeup_source_prepare(struct wakeup_source *ws, const char *name)
{
	if (ws) {
		memset(ws, 0, sizeof(*ws));
		ws->name = name;
	}
}

struct wakeup_source *wakeup_source_create(const char *name)
{
	struct wakeup_source *ws = (struct wakeup_source *)kzalloc(sizeof(*ws), GFP_KERNEL);

	if (ws && name)
		ws->name = kstrdup(name, GFP_KERNEL);
	return ws;
}

void wakeup_source_add(struct wakeup_source *ws)
{
	unsigned long flags;

	if (WARN_ON(!ws))
		return;
	spin_lock_init(&ws->lock);
	setup_timer(&ws->timer, pm_wakeup_timer_fn, (unsigned long)ws);
	ws->active = false;
	ws->last_time = ktime_get();
	spin_lock_irqsave(&events_lock, flags);
	list_add_rcu(&ws->entry, &wakeup_sources);
	spin_unlock_irqrestore(&events_lock, flags);
}

void wakeup_source_remove(struct wakeup_source *ws)
{
	unsigned long flags;

	if (WARN_ON(!ws))
		return;
	spin_lock_irqsave(&events_lock, flags);
	list_del_rcu(&ws->entry);
	spin_unlock_irqrestore(&events_lock, flags);
	synchronize_rcu();
}

void wakeup_source_drop(struct wakeup_source *ws)
{
	if (!ws)
		return;
	del_timer_sync(&ws->timer);
	__pm_relax(ws);
}

/* A destroyed source's statistics live on in the "deleted" line. */
static void wakeup_source_record(struct wakeup_source *ws)
{
	unsigned long flags;

	spin_lock_irqsave(&deleted_ws.lock, flags);
	if (ws->event_count) {
		deleted_ws.total_time += ws->total_time;
		deleted_ws.prevent_sleep_time += ws->prevent_sleep_time;
		if (ws->max_time > deleted_ws.max_time)
			deleted_ws.max_time = ws->max_time;
		deleted_ws.event_count += ws->event_count;
		deleted_ws.active_count += ws->active_count;
		deleted_ws.relax_count += ws->relax_count;
		deleted_ws.expire_count += ws->expire_count;
		deleted_ws.wakeup_count += ws->wakeup_count;
	}
	spin_unlock_irqrestore(&deleted_ws.lock, flags);
}

void wakeup_source_destroy(struct wakeup_source *ws)
{
	if (!ws)
		return;
	wakeup_source_drop(ws);
	wakeup_source_record(ws);
	kfree(ws->name);
	kfree(ws);
}

struct wakeup_source *wakeup_source_register(const char *name)
{
	struct wakeup_source *ws = wakeup_source_create(name);

	if (ws)
		wakeup_source_add(ws);
	return ws;
}
EXPORT_SYMBOL_GPL(wakeup_source_register);

void wakeup_source_unregister(struct wakeup_source *ws)
{
	if (ws) {
		wakeup_source_remove(ws);
		wakeup_source_destroy(ws);
	}
}
EXPORT_SYMBOL_GPL(wakeup_source_unregister);

/* -------------------------------------------------------------- events */

static void wakeup_source_activate(struct wakeup_source *ws)
{
	unsigned int cec;

	/* A source that was never added has no timer of ours: activating it
	 * would raise the in-progress count with nobody to lower it. */
	if (WARN_ONCE(ws->timer.function != pm_wakeup_timer_fn ||
		      ws->timer.data != (unsigned long)ws,
		      "unregistered wakeup source\n"))
		return;
	freeze_wake();
	ws->active = true;
	ws->active_count++;
	ws->last_time = ktime_get();
	if (ws->autosleep_enabled)
		ws->start_prevent_time = ws->last_time;
	cec = combined_event_add(1);
	trace_wakeup_source_activate(ws->name, cec);
}

static void wakeup_source_report_event(struct wakeup_source *ws)
{
	ws->event_count++;
	/* Read without events_lock: this count is only approximate. */
	if (events_check_enabled)
		ws->wakeup_count++;
	if (!ws->active)
		wakeup_source_activate(ws);
}

/* With ws->lock held.  The later of two deactivations of one activation
 * (timer against direct relax) is a no-op. */
static void wakeup_source_deactivate(struct wakeup_source *ws)
{
	unsigned int cnt, inpr, cec;
	ktime_t duration, now;

	ws->relax_count++;
	if (ws->relax_count != ws->active_count) {
		ws->relax_count--;
		return;
	}
	ws->active = false;
	now = ktime_get();
	duration = ktime_sub(now, ws->last_time);
	ws->total_time += duration;
	if (duration > ws->max_time)
		ws->max_time = duration;
	ws->last_time = now;
	del_timer(&ws->timer);
	ws->timer_expires = 0;
	if (ws->autosleep_enabled)
		ws->prevent_sleep_time += ktime_sub(now, ws->start_prevent_time);

	cec = combined_event_add(MAX_IN_PROGRESS);
	trace_wakeup_source_deactivate(ws->name, cec);
	split_counters(&cnt, &inpr);
	if (!inpr && waitqueue_active(&wakeup_count_wait_queue))
		wake_up(&wakeup_count_wait_queue);
}

void __pm_stay_awake(struct wakeup_source *ws)
{
	unsigned long flags;

	if (!ws)
		return;
	spin_lock_irqsave(&ws->lock, flags);
	wakeup_source_report_event(ws);
	del_timer(&ws->timer);
	ws->timer_expires = 0;
	spin_unlock_irqrestore(&ws->lock, flags);
}
EXPORT_SYMBOL_GPL(__pm_stay_awake);

void __pm_relax(struct wakeup_source *ws)
{
	unsigned long flags;

	if (!ws)
		return;
	spin_lock_irqsave(&ws->lock, flags);
	if (ws->active)
		wakeup_source_deactivate(ws);
	spin_unlock_irqrestore(&ws->lock, flags);
}
EXPORT_SYMBOL_GPL(__pm_relax);

void __pm_wakeup_event(struct wakeup_source *ws, unsigned int msec)
{
	unsigned long flags, expires;

	if (!ws)
		return;
	spin_lock_irqsave(&ws->lock, flags);
	wakeup_source_report_event(ws);
	if (!msec) {
		if (ws->active)
			wakeup_source_deactivate(ws);
		goto unlock;
	}
	expires = jiffies + msecs_to_jiffies(msec);
	if (!expires)
		expires = 1;
	if (!ws->timer_expires || time_after(expires, ws->timer_expires)) {
		mod_timer(&ws->timer, expires);
		ws->timer_expires = expires;
	}
unlock:
	spin_unlock_irqrestore(&ws->lock, flags);
}
EXPORT_SYMBOL_GPL(__pm_wakeup_event);

void pm_wakeup_timer_fn(unsigned long data)
{
	struct wakeup_source *ws = (struct wakeup_source *)data;
	unsigned long flags;

	spin_lock_irqsave(&ws->lock, flags);
	if (ws->active && ws->timer_expires && time_after_eq(jiffies, ws->timer_expires)) {
		wakeup_source_deactivate(ws);
		ws->expire_count++;
	}
	spin_unlock_irqrestore(&ws->lock, flags);
}

/* The device-level forms act on the device's own source, which may come
 * and go under power.lock. */
static void pm_dev_event(struct device *dev, int msec)
{
	unsigned long flags;

	if (!dev)
		return;
	spin_lock_irqsave(&dev->power.lock, flags);
	if (msec < 0)
		__pm_stay_awake(dev->power.wakeup);
	else
		__pm_wakeup_event(dev->power.wakeup, (unsigned int)msec);
	spin_unlock_irqrestore(&dev->power.lock, flags);
}

void pm_stay_awake(struct device *dev)
{
	pm_dev_event(dev, -1);
}
EXPORT_SYMBOL_GPL(pm_stay_awake);

void pm_relax(struct device *dev)
{
	unsigned long flags;

	if (!dev)
		return;
	spin_lock_irqsave(&dev->power.lock, flags);
	__pm_relax(dev->power.wakeup);
	spin_unlock_irqrestore(&dev->power.lock, flags);
}
EXPORT_SYMBOL_GPL(pm_relax);

void pm_wakeup_event(struct device *dev, unsigned int msec)
{
	if (msec > INT_MAX)
		msec = INT_MAX;
	pm_dev_event(dev, (int)msec);
}
EXPORT_SYMBOL_GPL(pm_wakeup_event);

/* ------------------------------------------------------ device switches */

void device_set_wakeup_capable(struct device *dev, bool capable)
{
	if (!!dev->power.can_wakeup == !!capable)
		return;
	if (device_is_registered(dev) && !list_empty(&dev->power.entry)) {
		if (capable) {
			if (wakeup_sysfs_add(dev))
				return;
		} else {
			wakeup_sysfs_remove(dev);
		}
	}
	dev->power.can_wakeup = capable;
}
EXPORT_SYMBOL_GPL(device_set_wakeup_capable);

bool device_may_wakeup(struct device *dev)
{
	return dev->power.can_wakeup && dev->power.wakeup;
}
EXPORT_SYMBOL_GPL(device_may_wakeup);

int device_wakeup_enable(struct device *dev)
{
	struct wakeup_source *ws;
	unsigned long flags;

	if (!dev || !dev->power.can_wakeup)
		return -EINVAL;
	ws = wakeup_source_register(dev_name(dev));
	if (!ws)
		return -ENOMEM;
	spin_lock_irqsave(&dev->power.lock, flags);
	if (dev->power.wakeup) {
		spin_unlock_irqrestore(&dev->power.lock, flags);
		wakeup_source_unregister(ws);
		return -EEXIST;
	}
	dev->power.wakeup = ws;
	if (dev->power.wakeirq)
		device_wakeup_attach_irq(dev, dev->power.wakeirq);
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return 0;
}
EXPORT_SYMBOL_GPL(device_wakeup_enable);

int device_wakeup_disable(struct device *dev)
{
	struct wakeup_source *ws;
	unsigned long flags;

	if (!dev || !dev->power.can_wakeup)
		return -EINVAL;
	spin_lock_irqsave(&dev->power.lock, flags);
	ws = dev->power.wakeup;
	dev->power.wakeup = nullptr;
	spin_unlock_irqrestore(&dev->power.lock, flags);
	wakeup_source_unregister(ws);
	return 0;
}
EXPORT_SYMBOL_GPL(device_wakeup_disable);

int device_set_wakeup_enable(struct device *dev, bool enable)
{
	if (!dev || !dev->power.can_wakeup)
		return -EINVAL;
	return enable ? device_wakeup_enable(dev) : device_wakeup_disable(dev);
}
EXPORT_SYMBOL_GPL(device_set_wakeup_enable);

int device_init_wakeup(struct device *dev, bool enable)
{
	if (!dev)
		return -EINVAL;
	if (enable) {
		device_set_wakeup_capable(dev, true);
		return device_wakeup_enable(dev);
	}
	if (dev->power.can_wakeup)
		device_wakeup_disable(dev);
	device_set_wakeup_capable(dev, false);
	return 0;
}
EXPORT_SYMBOL_GPL(device_init_wakeup);

/* With dev->power.lock held. */
int device_wakeup_attach_irq(struct device *dev, struct wake_irq *wakeirq)
{
	struct wakeup_source *ws = dev->power.wakeup;

	if (!ws) {
		dev_err(dev, "forgot to call call device_init_wakeup?\n");
		return -EINVAL;
	}
	if (ws->wakeirq)
		return -EEXIST;
	ws->wakeirq = wakeirq;
	return 0;
}

void device_wakeup_detach_irq(struct device *dev)
{
	if (dev->power.wakeup)
		dev->power.wakeup->wakeirq = nullptr;
}

static void wakeup_sources_each_irq(void (*fn)(struct wake_irq *wirq))
{
	struct wakeup_source *ws;

	rcu_read_lock();
	list_for_each_entry_rcu(ws, &wakeup_sources, entry)
		fn(ws->wakeirq);
	rcu_read_unlock();
}

void device_wakeup_arm_wake_irqs(void)
{
	wakeup_sources_each_irq(dev_pm_arm_wake_irq);
}

void device_wakeup_disarm_wake_irqs(void)
{
	wakeup_sources_each_irq(dev_pm_disarm_wake_irq);
}

/* ------------------------------------------------- wakeup count, abort */

void pm_print_active_wakeup_sources(void)
{
	struct wakeup_source *ws, *last = nullptr;
	bool active = false;

	rcu_read_lock();
	list_for_each_entry_rcu(ws, &wakeup_sources, entry) {
		if (ws->active) {
			pr_info("active wakeup source: %s\n", ws->name);
			active = true;
		} else if (!active && (!last || ws->last_time > last->last_time)) {
			last = ws;
		}
	}
	if (!active && last)
		pr_info("last active wakeup source: %s\n", last->name);
	rcu_read_unlock();
}

bool pm_wakeup_pending(void)
{
	unsigned long flags;
	bool ret = false;

	spin_lock_irqsave(&events_lock, flags);
	if (events_check_enabled) {
		unsigned int cnt, inpr;

		split_counters(&cnt, &inpr);
		ret = cnt != saved_count || inpr > 0;
		events_check_enabled = !ret;
	}
	spin_unlock_irqrestore(&events_lock, flags);
	if (ret) {
		pr_info("PM: Wakeup pending, aborting suspend\n");
		pm_print_active_wakeup_sources();
	}
	return ret || pm_abort_suspend;
}

void pm_system_wakeup(void)
{
	pm_abort_suspend = true;
	freeze_wake();
}
EXPORT_SYMBOL_GPL(pm_system_wakeup);

void pm_system_irq_wakeup(unsigned int irq)
{
	if (!pm_wakeup_irq) {
		pm_wakeup_irq = irq;
		pm_system_wakeup();
	}
}

void pm_wakeup_clear(void)
{
	pm_abort_suspend = false;
	pm_wakeup_irq = 0;
}

static bool wakeup_none_in_progress(void)
{
	unsigned int cnt, inpr;

	split_counters(&cnt, &inpr);
	return !inpr;
}

bool pm_get_wakeup_count(unsigned int *count, bool block)
{
	unsigned int cnt, inpr;

	if (block)
		wait_event_interruptible(wakeup_count_wait_queue,
					 wakeup_none_in_progress() || signal_pending(current));
	split_counters(&cnt, &inpr);
	*count = cnt;
	return !inpr;
}

bool pm_save_wakeup_count(unsigned int count)
{
	unsigned int cnt, inpr;
	unsigned long flags;

	events_check_enabled = false;
	spin_lock_irqsave(&events_lock, flags);
	split_counters(&cnt, &inpr);
	if (cnt == count && inpr == 0) {
		saved_count = count;
		events_check_enabled = true;
	}
	spin_unlock_irqrestore(&events_lock, flags);
	return events_check_enabled;
}

/* ------------------------------------------------------------ debugfs */

static void print_wakeup_source_stats(struct seq_file *m, struct wakeup_source *ws)
{
	ktime_t total_time, max_time, prevent_sleep_time, active_time = 0;
	unsigned long flags;

	spin_lock_irqsave(&ws->lock, flags);
	total_time = ws->total_time;
	max_time = ws->max_time;
	prevent_sleep_time = ws->prevent_sleep_time;
	if (ws->active) {
		ktime_t now = ktime_get();

		active_time = ktime_sub(now, ws->last_time);
		total_time += active_time;
		if (active_time > max_time)
			max_time = active_time;
		if (ws->autosleep_enabled)
			prevent_sleep_time += ktime_sub(now, ws->start_prevent_time);
	}
	seq_printf(m, "%-12s\t%lu\t\t%lu\t\t%lu\t\t%lu\t\t%lld\t\t%lld\t\t%lld\t\t%lld\t\t%lld\n",
		   ws->name, ws->active_count, ws->event_count, ws->wakeup_count,
		   ws->expire_count, (long long)ktime_to_ms(active_time),
		   (long long)ktime_to_ms(total_time), (long long)ktime_to_ms(max_time),
		   (long long)ktime_to_ms(ws->last_time),
		   (long long)ktime_to_ms(prevent_sleep_time));
	spin_unlock_irqrestore(&ws->lock, flags);
}

static int wakeup_sources_stats_show(struct seq_file *m, void *unused)
{
	struct wakeup_source *ws;

	seq_puts(m, "name\t\tactive_count\tevent_count\twakeup_count\texpire_count\t"
		    "active_since\ttotal_time\tmax_time\tlast_change\tprevent_suspend_time\n");
	rcu_read_lock();
	list_for_each_entry_rcu(ws, &wakeup_sources, entry)
		print_wakeup_source_stats(m, ws);
	rcu_read_unlock();
	print_wakeup_source_stats(m, &deleted_ws);
	return 0;
}

static int wakeup_sources_stats_open(struct inode *inode, struct file *file)
{
	return single_open(file, wakeup_sources_stats_show, nullptr);
}

static const struct file_operations wakeup_sources_stats_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = wakeup_sources_stats_open,
	.release = single_release,
};

static int __init wakeup_sources_debugfs_init(void)
{
	debugfs_create_file("wakeup_sources", 0444, nullptr, nullptr, &wakeup_sources_stats_fops);
	return 0;
}
postcore_initcall(wakeup_sources_debugfs_init);
