/* The power-management state every device carries, and the messages
 * system transitions hand to the legacy suspend callbacks. */
#ifndef KOVRA_PM_H
#define KOVRA_PM_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/completion.h>

struct device;
struct dev_pm_ops;
struct dev_pm_domain;
struct dev_pm_qos;
struct pm_subsys_data;
struct wakeup_source;
struct wake_irq;

/* What a system transition asks of a device's suspend. */
struct pm_message {
	int event;
};
typedef struct pm_message pm_message_t;

/* The sleep bookkeeping of one device (the runtime-PM block joins it with
 * the runtime state machine). */
struct dev_pm_info {
	pm_message_t power_state;
	unsigned int can_wakeup : 1;
	unsigned int async_suspend : 1;
	unsigned int is_prepared : 1;
	unsigned int is_suspended : 1;
	unsigned int is_noirq_suspended : 1;
	unsigned int is_late_suspended : 1;
	unsigned int early_init : 1;	/* lock and qos already set up */
	unsigned int direct_complete : 1;
	spinlock_t lock;
	struct list_head entry;		/* on one of the PM lists, or empty */
	struct completion completion;
	struct wakeup_source *wakeup;
	unsigned int wakeup_path : 1;
	unsigned int syscore : 1;
	unsigned int no_pm_callbacks : 1;
	unsigned int ignore_children : 1;	/* children do not keep it active */
	struct pm_subsys_data *subsys_data;
	void (*set_latency_tolerance)(struct device *dev, s32 value);
	struct dev_pm_qos *qos;
	struct wake_irq *wakeirq;	/* its dedicated wake interrupt, or null */
};

/* A device's power-management callbacks. */
struct dev_pm_ops {
	int (*prepare)(struct device *dev);
	void (*complete)(struct device *dev);
	int (*suspend)(struct device *dev);
	int (*resume)(struct device *dev);
	int (*freeze)(struct device *dev);
	int (*thaw)(struct device *dev);
	int (*poweroff)(struct device *dev);
	int (*restore)(struct device *dev);
	int (*suspend_late)(struct device *dev);
	int (*resume_early)(struct device *dev);
	int (*freeze_late)(struct device *dev);
	int (*thaw_early)(struct device *dev);
	int (*poweroff_late)(struct device *dev);
	int (*restore_early)(struct device *dev);
	int (*suspend_noirq)(struct device *dev);
	int (*resume_noirq)(struct device *dev);
	int (*freeze_noirq)(struct device *dev);
	int (*thaw_noirq)(struct device *dev);
	int (*poweroff_noirq)(struct device *dev);
	int (*restore_noirq)(struct device *dev);
	int (*runtime_suspend)(struct device *dev);
	int (*runtime_resume)(struct device *dev);
	int (*runtime_idle)(struct device *dev);
};

/* A power domain: its callbacks override the device's own; binding calls
 * activate before a probe, sync after a successful one and dismiss after
 * a failed probe or an unbind. */
struct dev_pm_domain {
	struct dev_pm_ops ops;
	void (*detach)(struct device *dev, bool power_off);
	int (*activate)(struct device *dev);
	void (*sync)(struct device *dev);
	void (*dismiss)(struct device *dev);
};

#endif
