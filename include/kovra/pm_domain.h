/* Power domains of devices, and the ready-made callbacks that forward a
 * phase to the bound driver's own dev_pm_ops. */
#ifndef KOVRA_PM_DOMAIN_H
#define KOVRA_PM_DOMAIN_H

#include <kovra/types.h>

struct device;
struct dev_pm_domain;

KOVRA_BEGIN_DECLS
/* 0 when a domain took the device, else -ENODEV. */
int dev_pm_domain_attach(struct device *dev, bool power_on);
void dev_pm_domain_detach(struct device *dev, bool power_off);
void dev_pm_domain_set(struct device *dev, struct dev_pm_domain *pd);

/* Each calls the driver's slot of the same name: 0 without one. */
int pm_generic_prepare(struct device *dev);
void pm_generic_complete(struct device *dev);
int pm_generic_suspend(struct device *dev);
int pm_generic_suspend_late(struct device *dev);
int pm_generic_suspend_noirq(struct device *dev);
int pm_generic_resume(struct device *dev);
int pm_generic_resume_early(struct device *dev);
int pm_generic_resume_noirq(struct device *dev);
int pm_generic_freeze(struct device *dev);
int pm_generic_freeze_late(struct device *dev);
int pm_generic_freeze_noirq(struct device *dev);
int pm_generic_thaw(struct device *dev);
int pm_generic_thaw_early(struct device *dev);
int pm_generic_thaw_noirq(struct device *dev);
int pm_generic_poweroff(struct device *dev);
int pm_generic_poweroff_late(struct device *dev);
int pm_generic_poweroff_noirq(struct device *dev);
int pm_generic_restore(struct device *dev);
int pm_generic_restore_early(struct device *dev);
int pm_generic_restore_noirq(struct device *dev);
int pm_generic_runtime_suspend(struct device *dev);
int pm_generic_runtime_resume(struct device *dev);
/* The driver's complete, then a runtime resume when the device slept
 * through a transition the firmware resumed from. */
void pm_complete_with_resume_check(struct device *dev);
KOVRA_END_DECLS

#endif
