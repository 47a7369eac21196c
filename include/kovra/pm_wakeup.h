/* Wake-up sources: what keeps the system from suspending while an event
 * is handled, the wakeup-count handshake with user space, and the
 * dedicated wake interrupts of devices. */
#ifndef KOVRA_PM_WAKEUP_H
#define KOVRA_PM_WAKEUP_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/ktime.h>
#include <kovra/spinlock_types.h>
#include <kovra/timer.h>

struct device;
struct wake_irq;

struct wakeup_source {
	const char *name;
	struct list_head entry;		/* on wakeup_sources, read under RCU */
	spinlock_t lock;		/* guards everything below */
	struct wake_irq *wakeirq;
	struct timer_list timer;	/* deactivates the source */
	unsigned long timer_expires;	/* jiffies; 0 when not armed */
	ktime_t total_time;
	ktime_t max_time;
	ktime_t last_time;		/* last activation or deactivation */
	ktime_t start_prevent_time;
	ktime_t prevent_sleep_time;
	unsigned long event_count;
	unsigned long active_count;
	unsigned long relax_count;
	unsigned long expire_count;
	unsigned long wakeup_count;	/* events seen while the count check was armed */
	bool active : 1;
	bool autosleep_enabled : 1;
};

/* The interrupt was requested by dev_pm_set_dedicated_wake_irq. */
#define WAKE_IRQ_DED_ALLOCATED	0x1
/* Runtime PM enables and disables it. */
#define WAKE_IRQ_DED_MANAGED	0x2

struct wake_irq {
	struct device *dev;
	unsigned int status;
	int irq;
};

KOVRA_BEGIN_DECLS
/* Wake-up interrupts arriving during a suspend set these; the sleep code
 * clears them with pm_wakeup_clear. */
extern bool pm_abort_suspend;
extern unsigned int pm_wakeup_irq;

void wakeup_source_prepare(struct wakeup_source *ws, const char *name);
struct wakeup_source *wakeup_source_create(const char *name);
void wakeup_source_add(struct wakeup_source *ws);
void wakeup_source_remove(struct wakeup_source *ws);
void wakeup_source_drop(struct wakeup_source *ws);
void wakeup_source_destroy(struct wakeup_source *ws);
/* A registered source named name, or null. */
struct wakeup_source *wakeup_source_register(const char *name);
void wakeup_source_unregister(struct wakeup_source *ws);

/* Null sources and devices are ignored by every event call. */
void __pm_stay_awake(struct wakeup_source *ws);
void __pm_relax(struct wakeup_source *ws);
/* Keeps the system awake for msec milliseconds; never shortens a running
 * timeout. */
void __pm_wakeup_event(struct wakeup_source *ws, unsigned int msec);
void pm_stay_awake(struct device *dev);
void pm_relax(struct device *dev);
void pm_wakeup_event(struct device *dev, unsigned int msec);
void pm_wakeup_timer_fn(unsigned long data);

/* Wake-up capability (the hardware's part) and enabling (the user's). */
void device_set_wakeup_capable(struct device *dev, bool capable);
bool device_may_wakeup(struct device *dev);
int device_wakeup_enable(struct device *dev);
int device_wakeup_disable(struct device *dev);
int device_set_wakeup_enable(struct device *dev, bool enable);
int device_init_wakeup(struct device *dev, bool enable);
int device_wakeup_attach_irq(struct device *dev, struct wake_irq *wakeirq);
void device_wakeup_detach_irq(struct device *dev);
void device_wakeup_arm_wake_irqs(void);
void device_wakeup_disarm_wake_irqs(void);

/* The wakeup-count handshake: read the count (waiting, with block, until
 * no event is in progress), then save it; a later event makes
 * pm_wakeup_pending report true once. */
bool pm_get_wakeup_count(unsigned int *count, bool block);
bool pm_save_wakeup_count(unsigned int count);
/* Whether a wake-up event arrived that should abort a suspend in progress. */
bool pm_wakeup_pending(void);
void pm_system_wakeup(void);
void pm_system_irq_wakeup(unsigned int irq);
void pm_wakeup_clear(void);
void pm_print_active_wakeup_sources(void);

/* Dedicated wake interrupts (wakeirq.cpp). */
int dev_pm_set_wake_irq(struct device *dev, int irq);
int dev_pm_set_dedicated_wake_irq(struct device *dev, int irq);
void dev_pm_clear_wake_irq(struct device *dev);
void dev_pm_enable_wake_irq(struct device *dev);
void dev_pm_disable_wake_irq(struct device *dev);
void dev_pm_enable_wake_irq_check(struct device *dev, bool can_change_status);
void dev_pm_disable_wake_irq_check(struct device *dev);
void dev_pm_arm_wake_irq(struct wake_irq *wirq);
void dev_pm_disarm_wake_irq(struct wake_irq *wirq);
KOVRA_END_DECLS

#endif
