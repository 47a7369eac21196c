/* Runtime power management of a device: references that keep it active. */
#ifndef KOVRA_PM_RUNTIME_H
#define KOVRA_PM_RUNTIME_H

#include <kovra/types.h>

struct device;

#define RPM_ASYNC	0x01
#define RPM_NOWAIT	0x02
#define RPM_GET_PUT	0x04
#define RPM_AUTO	0x08

KOVRA_BEGIN_DECLS
int __pm_runtime_resume(struct device *dev, int rpmflags);
int __pm_runtime_idle(struct device *dev, int rpmflags);
/* Takes a usage reference without resuming the device. */
void pm_runtime_get_noresume(struct device *dev);
/* Drops a usage reference without an idle check. */
void pm_runtime_put_noidle(struct device *dev);
/* Waits for the device's pending runtime-PM work; returns whether a
 * request was pending. */
int pm_runtime_barrier(struct device *dev);

static inline int pm_runtime_get_sync(struct device *dev)
{
	return __pm_runtime_resume(dev, RPM_GET_PUT);
}
static inline int pm_runtime_put(struct device *dev)
{
	return __pm_runtime_idle(dev, RPM_GET_PUT | RPM_ASYNC);
}
static inline int pm_runtime_put_sync(struct device *dev)
{
	return __pm_runtime_idle(dev, RPM_GET_PUT);
}
/* Asks, without waiting, for an idle check of the device. */
static inline int pm_request_idle(struct device *dev)
{
	return __pm_runtime_idle(dev, RPM_ASYNC);
}

KOVRA_END_DECLS

#endif
