/* The system-sleep device lists and callback dispatch.  Every registered
 * device sits on dpm_list in registration order, so a parent always
 * stands before its children; sleep walks the list forwards to suspend
 * and backwards to resume.  A device's callback for a phase comes from
 * its PM domain, type, class or bus (the first that has a table), or
 * from its driver when that table leaves the slot empty. */
#include <kovra/device.h>
#include <kovra/pm.h>
#include <kovra/pm_runtime.h>
#include <kovra/pm_wakeup.h>
#include <kovra/completion.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/ktime.h>
#include <kovra/suspend.h>
#include <kovra/trace_events.h>
#include "power.h"

/* The lists of the sleep phases join dpm_list when system sleep runs
 * them; until then every device is on dpm_list or on none. */
static LIST_HEAD(dpm_list);
static DEFINE_MUTEX(dpm_list_mtx);

/* The error that stops the sleep phase in progress. */
static int async_error;

const char *pm_verb(int event)
{
	switch (event) {
	case PM_EV_SUSPEND:
		return "suspend";
	case PM_EV_RESUME:
		return "resume";
	case PM_EV_FREEZE:
		return "freeze";
	case PM_EV_QUIESCE:
		return "quiesce";
	case PM_EV_HIBERNATE:
		return "hibernate";
	case PM_EV_THAW:
		return "thaw";
	case PM_EV_RESTORE:
		return "restore";
	case PM_EV_RECOVER:
		return "recover";
	default:
		return "(unknown PM event)";
	}
}

static const char *dev_bus_name(struct device *dev)
{
	return dev->bus ? dev->bus->name : "No Bus";
}

/* ------------------------------------------------------------ the lists */

void device_pm_sleep_init(struct device *dev)
{
	dev->power.is_prepared = false;
	dev->power.is_suspended = false;
	dev->power.is_noirq_suspended = false;
	dev->power.is_late_suspended = false;
	init_completion(&dev->power.completion);
	complete_all(&dev->power.completion);
	dev->power.wakeup = nullptr;
	INIT_LIST_HEAD(&dev->power.entry);
}

void device_pm_lock(void)
	__acquires(dpm_list_mtx)
{
	mutex_lock(&dpm_list_mtx);
}

void device_pm_unlock(void)
	__releases(dpm_list_mtx)
{
	mutex_unlock(&dpm_list_mtx);
}

void device_pm_add(struct device *dev)
{
	pr_debug("PM: Adding info for %s:%s\n", dev_bus_name(dev), dev_name(dev));
	device_pm_check_callbacks(dev);
	mutex_lock(&dpm_list_mtx);
	if (dev->parent && dev->parent->power.is_prepared)
		dev_warn(dev, "parent %s should not be sleeping\n", dev_name(dev->parent));
	list_add_tail(&dev->power.entry, &dpm_list);
	mutex_unlock(&dpm_list_mtx);
}

void device_pm_remove(struct device *dev)
{
	pr_debug("PM: Removing info for %s:%s\n", dev_bus_name(dev), dev_name(dev));
	/* Nobody may stay blocked on a device that goes away. */
	complete_all(&dev->power.completion);
	mutex_lock(&dpm_list_mtx);
	list_del_init(&dev->power.entry);
	mutex_unlock(&dpm_list_mtx);
	device_wakeup_disable(dev);
	pm_runtime_remove(dev);
	device_pm_check_callbacks(dev);
}

void device_pm_move_before(struct device *deva, struct device *devb)
{
	pr_debug("PM: Moving %s:%s before %s:%s\n", dev_bus_name(deva), dev_name(deva),
		 dev_bus_name(devb), dev_name(devb));
	list_move_tail(&deva->power.entry, &devb->power.entry);
}

void device_pm_move_after(struct device *deva, struct device *devb)
{
	pr_debug("PM: Moving %s:%s after %s:%s\n", dev_bus_name(deva), dev_name(deva),
		 dev_bus_name(devb), dev_name(devb));
	list_move(&deva->power.entry, &devb->power.entry);
}

void device_pm_move_last(struct device *dev)
{
	pr_debug("PM: Moving %s:%s to end of list\n", dev_bus_name(dev), dev_name(dev));
	list_move_tail(&dev->power.entry, &dpm_list);
}

void dpm_for_each_dev(void *data, void (*fn)(struct device *dev, void *data))
{
	struct device *dev;

	if (!fn)
		return;
	mutex_lock(&dpm_list_mtx);
	list_for_each_entry(dev, &dpm_list, power.entry)
		fn(dev, data);
	mutex_unlock(&dpm_list_mtx);
}

/* ------------------------------------------------------------ callbacks */

static bool pm_ops_is_empty(const struct dev_pm_ops *ops)
{
	if (!ops)
		return true;
	return !ops->prepare && !ops->suspend && !ops->suspend_late && !ops->suspend_noirq &&
	       !ops->resume_noirq && !ops->resume_early && !ops->resume && !ops->complete;
}

void device_pm_check_callbacks(struct device *dev)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->power.lock, flags);
	dev->power.no_pm_callbacks =
		(!dev->bus || pm_ops_is_empty(dev->bus->pm)) &&
		(!dev->class_ || pm_ops_is_empty(dev->class_->pm)) &&
		(!dev->type || pm_ops_is_empty(dev->type->pm)) &&
		(!dev->pm_domain || pm_ops_is_empty(&dev->pm_domain->ops)) &&
		(!dev->driver || pm_ops_is_empty(dev->driver->pm));
	spin_unlock_irqrestore(&dev->power.lock, flags);
}

pm_callback_t pm_op(const struct dev_pm_ops *ops, pm_message_t state)
{
	switch (state.event) {
	case PM_EV_SUSPEND:
		return ops->suspend;
	case PM_EV_RESUME:
		return ops->resume;
	case PM_EV_FREEZE:
	case PM_EV_QUIESCE:
		return ops->freeze;
	case PM_EV_HIBERNATE:
		return ops->poweroff;
	case PM_EV_THAW:
	case PM_EV_RECOVER:
		return ops->thaw;
	case PM_EV_RESTORE:
		return ops->restore;
	}
	return nullptr;
}

pm_callback_t pm_late_early_op(const struct dev_pm_ops *ops, pm_message_t state)
{
	switch (state.event) {
	case PM_EV_SUSPEND:
		return ops->suspend_late;
	case PM_EV_RESUME:
		return ops->resume_early;
	case PM_EV_FREEZE:
	case PM_EV_QUIESCE:
		return ops->freeze_late;
	case PM_EV_HIBERNATE:
		return ops->poweroff_late;
	case PM_EV_THAW:
	case PM_EV_RECOVER:
		return ops->thaw_early;
	case PM_EV_RESTORE:
		return ops->restore_early;
	}
	return nullptr;
}

pm_callback_t pm_noirq_op(const struct dev_pm_ops *ops, pm_message_t state)
{
	switch (state.event) {
	case PM_EV_SUSPEND:
		return ops->suspend_noirq;
	case PM_EV_RESUME:
		return ops->resume_noirq;
	case PM_EV_FREEZE:
	case PM_EV_QUIESCE:
		return ops->freeze_noirq;
	case PM_EV_HIBERNATE:
		return ops->poweroff_noirq;
	case PM_EV_THAW:
	case PM_EV_RECOVER:
		return ops->thaw_noirq;
	case PM_EV_RESTORE:
		return ops->restore_noirq;
	}
	return nullptr;
}

const struct dev_pm_ops *dpm_subsys_ops(struct device *dev, enum dpm_source *src)
{
	enum dpm_source s = DPM_SRC_NONE;
	const struct dev_pm_ops *ops = nullptr;

	if (dev->pm_domain) {
		ops = &dev->pm_domain->ops;
		s = DPM_SRC_DOMAIN;
	} else if (dev->type && dev->type->pm) {
		ops = dev->type->pm;
		s = DPM_SRC_TYPE;
	} else if (dev->class_ && dev->class_->pm) {
		ops = dev->class_->pm;
		s = DPM_SRC_CLASS;
	} else if (dev->bus && dev->bus->pm) {
		ops = dev->bus->pm;
		s = DPM_SRC_BUS;
	}
	if (src)
		*src = s;
	return ops;
}

/* The message prefixes of each phase, by source. */
static const char *const dpm_info_text[DPM_NR_PHASES][DPM_NR_SOURCES] = {
	[DPM_PHASE_NORMAL] = { "", "power domain ", "type ", "class ", "bus ", "driver ",
			       "legacy class ", "legacy bus " },
	[DPM_PHASE_LATE] = { "", "late power domain ", "late type ", "late class ",
			     "late bus ", "late driver " },
	[DPM_PHASE_EARLY] = { "", "early power domain ", "early type ", "early class ",
			      "early bus ", "early driver " },
	[DPM_PHASE_NOIRQ] = { "", "noirq power domain ", "noirq type ", "noirq class ",
			      "noirq bus ", "noirq driver " },
	[DPM_PHASE_PREPARE] = { "" },	/* prepare runs without messages */
	[DPM_PHASE_COMPLETE] = { "", "completing power domain ", "completing type ",
				 "completing class ", "completing bus ", "completing driver " },
};

/* Fills the slot of ops for the phase into choice; whether it was set. */
static bool dpm_take_slot(const struct dev_pm_ops *ops, pm_message_t state,
			  enum dpm_phase phase, struct dpm_choice *choice)
{
	switch (phase) {
	case DPM_PHASE_NORMAL:
		choice->callback = pm_op(ops, state);
		break;
	case DPM_PHASE_NOIRQ:
		choice->callback = pm_noirq_op(ops, state);
		break;
	case DPM_PHASE_LATE:
	case DPM_PHASE_EARLY:
		choice->callback = pm_late_early_op(ops, state);
		break;
	case DPM_PHASE_PREPARE:
		choice->callback = ops->prepare;
		break;
	case DPM_PHASE_COMPLETE:
		choice->complete = ops->complete;
		return choice->complete != nullptr;
	case DPM_NR_PHASES:
		break;
	}
	return choice->callback != nullptr;
}

void dpm_choose_callback(struct device *dev, pm_message_t state, enum dpm_phase phase,
			 struct dpm_choice *choice)
{
	bool normal = phase == DPM_PHASE_NORMAL;
	bool resume = state.event == PM_EV_RESUME;
	const struct dev_pm_ops *ops = nullptr;
	enum dpm_source src = DPM_SRC_NONE;
	bool found = false;

	choice->callback = nullptr;
	choice->legacy_suspend = nullptr;
	choice->complete = nullptr;
	if (dev->pm_domain || (dev->type && dev->type->pm) || (dev->class_ && dev->class_->pm)) {
		ops = dpm_subsys_ops(dev, &src);
	} else if (dev->class_ && normal && (resume ? !!dev->class_->resume :
					    state.event == PM_EV_SUSPEND && dev->class_->suspend)) {
		src = DPM_SRC_LEGACY_CLASS;
		choice->callback = resume ? dev->class_->resume : nullptr;
		choice->legacy_suspend = resume ? nullptr : dev->class_->suspend;
		found = true;
	} else if (dev->bus && dev->bus->pm) {
		ops = dev->bus->pm;
		src = DPM_SRC_BUS;
	} else if (dev->bus && normal && (resume ? !!dev->bus->resume :
					 state.event == PM_EV_SUSPEND && dev->bus->suspend)) {
		src = DPM_SRC_LEGACY_BUS;
		choice->callback = resume ? dev->bus->resume : nullptr;
		choice->legacy_suspend = resume ? nullptr : dev->bus->suspend;
		found = true;
	}
	if (ops)
		found = dpm_take_slot(ops, state, phase, choice);
	if (!found && dev->driver && dev->driver->pm) {
		dpm_take_slot(dev->driver->pm, state, phase, choice);
		src = DPM_SRC_DRIVER;
	}
	choice->info = dpm_info_text[phase][src] ? dpm_info_text[phase][src] : "";
}

static bool dpm_may_wakeup(struct device *dev, pm_message_t state)
{
	return (state.event & PM_EV_SLEEP) && dev->power.can_wakeup && dev->power.wakeup;
}

/* The part of running a callback around the call itself: timing, debug
 * and trace records; call(dev, arg) makes the call. */
static int dpm_run_timed(struct device *dev, pm_message_t state, const char *info,
			 const char *name, void *fn,
			 int (*call)(struct device *dev, void *fn, pm_message_t state))
{
	ktime_t calltime = 0;
	int error;

	if (pm_print_times_enabled) {
		pr_info("calling  %s+ @ %i, parent: %s\n", dev_name(dev),
			get_current()->pid, dev->parent ? dev_name(dev->parent) : "none");
		calltime = ktime_get();
	}
	trace_device_pm_callback_start(dev, info, state.event);
	error = call(dev, fn, state);
	trace_device_pm_callback_end(dev, error);
	if (error)
		printk(KERN_ERR "%s(): %pF returns %d\n", name, fn, error);
	if (pm_print_times_enabled) {
		s64 nsecs = ktime_get() - calltime;

		pr_info("call %s+ returned %d after %Ld usecs\n", dev_name(dev), error,
			(long long)(nsecs >> 10));
	}
	return error;
}

static int dpm_call_plain(struct device *dev, void *fn, pm_message_t state)
{
	return ((pm_callback_t)fn)(dev);
}

static int dpm_call_legacy(struct device *dev, void *fn, pm_message_t state)
{
	return ((int (*)(struct device *, pm_message_t))fn)(dev, state);
}

int dpm_run_callback(pm_callback_t cb, struct device *dev, pm_message_t state, const char *info)
{
	if (!cb)
		return 0;
	dev_dbg(dev, "%s%s%s\n", info, pm_verb(state.event),
		dpm_may_wakeup(dev, state) ? ", may wakeup" : "");
	return dpm_run_timed(dev, state, info, "dpm_run_callback", (void *)cb, dpm_call_plain);
}

int legacy_suspend(struct device *dev, pm_message_t state,
		   int (*cb)(struct device *dev, pm_message_t state), const char *info)
{
	return dpm_run_timed(dev, state, info, "legacy_suspend", (void *)cb, dpm_call_legacy);
}

int dpm_run_choice(struct device *dev, pm_message_t state, const struct dpm_choice *choice)
{
	if (choice->legacy_suspend) {
		dev_dbg(dev, "%s%s%s\n", choice->info, pm_verb(state.event),
			dpm_may_wakeup(dev, state) ? ", may wakeup" : "");
		return legacy_suspend(dev, state, choice->legacy_suspend, choice->info);
	}
	return dpm_run_callback(choice->callback, dev, state, choice->info);
}

/* ------------------------------------------------------------ waiting */

void dpm_wait(struct device *dev, bool async)
{
	if (!dev)
		return;
	if (async || (pm_async_enabled && dev->power.async_suspend))
		wait_for_completion(&dev->power.completion);
}

int device_pm_wait_for_dev(struct device *subordinate, struct device *dev)
{
	dpm_wait(dev, subordinate->power.async_suspend);
	return async_error;
}

void __suspend_report_result(const char *function, void *fn, int ret)
{
	if (ret)
		printk(KERN_ERR "%s(): %pF returns %d\n", function, fn, ret);
}

void pm_dev_err(struct device *dev, pm_message_t state, const char *info, int error)
{
	printk(KERN_ERR "PM: Device %s failed to %s%s: error %d\n", dev_name(dev),
	       pm_verb(state.event), info, error);
}

void dpm_show_time(ktime_t starttime, pm_message_t state, const char *info)
{
	s64 usecs64 = (ktime_get() - starttime) / 1000;
	int usecs = (int)usecs64;

	if (usecs == 0)
		usecs = 1;
	pr_info("PM: %s%s%s of devices complete after %ld.%03ld msecs\n",
		info ? info : "", info ? " " : "", pm_verb(state.event),
		(long)(usecs / 1000), (long)(usecs % 1000));
}
