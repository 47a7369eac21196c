/* Runtime power management of a device: references that keep it active,
 * and the requests that suspend and resume it while the system runs. */
#ifndef KOVRA_PM_RUNTIME_H
#define KOVRA_PM_RUNTIME_H

#include <kovra/types.h>
#include <kovra/pm.h>

struct device;

/* Request flags of the runtime operations. */
#define RPM_FLAG_ASYNC		0x01	/* queue instead of running */
#define RPM_FLAG_NOWAIT		0x02	/* do not wait for an operation in progress */
#define RPM_FLAG_GET_PUT	0x04	/* take or drop a usage reference first */
#define RPM_FLAG_AUTO		0x08	/* suspend through the autosuspend delay */

KOVRA_BEGIN_DECLS
int __pm_runtime_idle(struct device *dev, int rpmflags);
int __pm_runtime_suspend(struct device *dev, int rpmflags);
int __pm_runtime_resume(struct device *dev, int rpmflags);
/* Suspends after delay ms (0: now, asynchronously). */
int pm_schedule_suspend(struct device *dev, unsigned int delay);
/* 1 with a new usage reference when the device is active and in use, 0
 * when not, -EINVAL while runtime PM is disabled. */
int pm_runtime_get_if_in_use(struct device *dev);
/* When the autosuspend delay runs out (jiffies), or 0 if it has. */
unsigned long pm_runtime_autosuspend_expiration(struct device *dev);

void pm_runtime_enable(struct device *dev);
void __pm_runtime_disable(struct device *dev, bool check_resume);
/* Waits for the device's pending runtime-PM work; returns whether a
 * pending resume was carried out. */
int pm_runtime_barrier(struct device *dev);
int __pm_runtime_set_status(struct device *dev, unsigned int status);
void pm_runtime_allow(struct device *dev);
void pm_runtime_forbid(struct device *dev);
void pm_runtime_no_callbacks(struct device *dev);
void pm_runtime_irq_safe(struct device *dev);
void pm_runtime_set_autosuspend_delay(struct device *dev, int delay);
void __pm_runtime_use_autosuspend(struct device *dev, bool use);
void pm_runtime_set_memalloc_noio(struct device *dev, bool enable);
int pm_runtime_force_suspend(struct device *dev);
int pm_runtime_force_resume(struct device *dev);
/* Drops a usage reference without an idle check. */
void pm_runtime_put_noidle(struct device *dev);
/* Folds the time since the last update into the active or suspended
 * total; power.lock held. */
void update_pm_runtime_accounting(struct device *dev);

/* Takes a usage reference without resuming. */
void pm_runtime_get_noresume(struct device *dev);
static inline int pm_runtime_get(struct device *dev)
{
	return __pm_runtime_resume(dev, RPM_FLAG_GET_PUT | RPM_FLAG_ASYNC);
}
static inline int pm_runtime_get_sync(struct device *dev)
{
	return __pm_runtime_resume(dev, RPM_FLAG_GET_PUT);
}
static inline int pm_runtime_put(struct device *dev)
{
	return __pm_runtime_idle(dev, RPM_FLAG_GET_PUT | RPM_FLAG_ASYNC);
}
static inline int pm_runtime_put_sync(struct device *dev)
{
	return __pm_runtime_idle(dev, RPM_FLAG_GET_PUT);
}
static inline int pm_runtime_put_autosuspend(struct device *dev)
{
	return __pm_runtime_suspend(dev, RPM_FLAG_GET_PUT | RPM_FLAG_ASYNC | RPM_FLAG_AUTO);
}
static inline int pm_runtime_idle(struct device *dev)
{
	return __pm_runtime_idle(dev, 0);
}
static inline int pm_runtime_suspend(struct device *dev)
{
	return __pm_runtime_suspend(dev, 0);
}
static inline int pm_runtime_autosuspend(struct device *dev)
{
	return __pm_runtime_suspend(dev, RPM_FLAG_AUTO);
}
static inline int pm_runtime_resume(struct device *dev)
{
	return __pm_runtime_resume(dev, 0);
}
static inline int pm_request_resume(struct device *dev)
{
	return __pm_runtime_resume(dev, RPM_FLAG_ASYNC);
}
static inline int pm_request_autosuspend(struct device *dev)
{
	return __pm_runtime_suspend(dev, RPM_FLAG_ASYNC | RPM_FLAG_AUTO);
}
/* Asks, without waiting, for an idle check of the device. */
static inline int pm_request_idle(struct device *dev)
{
	return __pm_runtime_idle(dev, RPM_FLAG_ASYNC);
}
static inline void pm_runtime_disable(struct device *dev)
{
	__pm_runtime_disable(dev, true);
}
static inline int pm_runtime_set_active(struct device *dev)
{
	return __pm_runtime_set_status(dev, RPM_ACTIVE);
}
static inline int pm_runtime_set_suspended(struct device *dev)
{
	return __pm_runtime_set_status(dev, RPM_SUSPENDED);
}
static inline void pm_runtime_use_autosuspend(struct device *dev)
{
	__pm_runtime_use_autosuspend(dev, true);
}
static inline void pm_runtime_dont_use_autosuspend(struct device *dev)
{
	__pm_runtime_use_autosuspend(dev, false);
}
void pm_runtime_mark_last_busy(struct device *dev);
bool pm_runtime_enabled(struct device *dev);
KOVRA_END_DECLS

#endif
