/* Callbacks a bus or domain can use as its own slots: each forwards the
 * phase to the bound driver's table. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/device.h>
#include <kovra/pm.h>
#include <kovra/pm_domain.h>
#include <kovra/pm_runtime.h>
#include <kovra/suspend.h>

/* The driver's dev_pm_ops, or null. */
static const struct dev_pm_ops *driver_pm(struct device *dev)
{
	return dev->driver ? dev->driver->pm : nullptr;
}

#define PM_GENERIC(slot)						\
int pm_generic_##slot(struct device *dev)				\
{									\
	const struct dev_pm_ops *pm = driver_pm(dev);			\
									\
	return pm && pm->slot ? pm->slot(dev) : 0;			\
}									\
EXPORT_SYMBOL_GPL(pm_generic_##slot);

PM_GENERIC(prepare)
PM_GENERIC(suspend)
PM_GENERIC(suspend_late)
PM_GENERIC(suspend_noirq)
PM_GENERIC(resume)
PM_GENERIC(resume_early)
PM_GENERIC(resume_noirq)
PM_GENERIC(freeze)
PM_GENERIC(freeze_late)
PM_GENERIC(freeze_noirq)
PM_GENERIC(thaw)
PM_GENERIC(thaw_early)
PM_GENERIC(thaw_noirq)
PM_GENERIC(poweroff)
PM_GENERIC(poweroff_late)
PM_GENERIC(poweroff_noirq)
PM_GENERIC(restore)
PM_GENERIC(restore_early)
PM_GENERIC(restore_noirq)
PM_GENERIC(runtime_suspend)
PM_GENERIC(runtime_resume)

void pm_generic_complete(struct device *dev)
{
	const struct dev_pm_ops *pm = driver_pm(dev);

	if (pm && pm->complete)
		pm->complete(dev);
}
EXPORT_SYMBOL_GPL(pm_generic_complete);

void pm_complete_with_resume_check(struct device *dev)
{
	pm_generic_complete(dev);
	/* The firmware may have powered up a device that stayed suspended. */
	if (dev->power.direct_complete && pm_resume_via_firmware())
		__pm_runtime_resume(dev, RPM_FLAG_ASYNC);
}
EXPORT_SYMBOL_GPL(pm_complete_with_resume_check);
