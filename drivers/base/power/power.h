/* What the driver core calls of device power management. */
#ifndef KOVRA_DRIVERS_BASE_POWER_POWER_H
#define KOVRA_DRIVERS_BASE_POWER_POWER_H

#include <kovra/types.h>

struct device;

KOVRA_BEGIN_DECLS
/* Sleep and runtime state of a new device. */
void device_pm_sleep_init(struct device *dev);
void pm_runtime_init(struct device *dev);
void pm_runtime_reinit(struct device *dev);
/* The power/ directory of a registered device. */
[[nodiscard]] int dpm_sysfs_add(struct device *dev);
void dpm_sysfs_remove(struct device *dev);
/* Membership of the system-sleep device list. */
void device_pm_add(struct device *dev);
void device_pm_remove(struct device *dev);
void device_pm_check_callbacks(struct device *dev);
/* The lock of the sleep list, and moving a device to its end. */
void device_pm_lock(void);
void device_pm_unlock(void);
void device_pm_move_last(struct device *dev);
/* Moving a device to just before or after another in the sleep list. */
void device_pm_move_before(struct device *deva, struct device *devb);
void device_pm_move_after(struct device *deva, struct device *devb);
/* The power/ attribute groups merged in and out as devices change. */
[[nodiscard]] int wakeup_sysfs_add(struct device *dev);
void wakeup_sysfs_remove(struct device *dev);
[[nodiscard]] int pm_qos_sysfs_add_resume_latency(struct device *dev);
void pm_qos_sysfs_remove_resume_latency(struct device *dev);
[[nodiscard]] int pm_qos_sysfs_add_flags(struct device *dev);
void pm_qos_sysfs_remove_flags(struct device *dev);
[[nodiscard]] int pm_qos_sysfs_add_latency_tolerance(struct device *dev);
void pm_qos_sysfs_remove_latency_tolerance(struct device *dev);
KOVRA_END_DECLS

#endif
