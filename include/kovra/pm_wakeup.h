/* Wake-up sources: what keeps the system from suspending while an event
 * is handled. */
#ifndef KOVRA_PM_WAKEUP_H
#define KOVRA_PM_WAKEUP_H

#include <kovra/types.h>

struct wakeup_source;
struct device;

KOVRA_BEGIN_DECLS
/* A registered source named name, or null. */
struct wakeup_source *wakeup_source_register(const char *name);
/* Keeps the system awake for msec milliseconds (a null ws is ignored). */
void __pm_wakeup_event(struct wakeup_source *ws, unsigned int msec);
/* Whether a wake-up event arrived that should abort a suspend in progress. */
bool pm_wakeup_pending(void);
/* Drops the device's wakeup source: 0, or -EINVAL when it cannot wake. */
int device_wakeup_disable(struct device *dev);
/* Runtime suspend arms a dedicated wake interrupt, resume disarms it. */
void dev_pm_enable_wake_irq_check(struct device *dev, bool can_change_status);
void dev_pm_disable_wake_irq_check(struct device *dev);
KOVRA_END_DECLS

#endif
