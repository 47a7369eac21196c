/* The power-management state every device carries, and the messages
 * system transitions hand to the legacy suspend callbacks. */
#ifndef KOVRA_PM_H
#define KOVRA_PM_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/completion.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include <kovra/wait.h>

struct device;
struct dev_pm_ops;
struct dev_pm_domain;
struct dev_pm_qos;
struct pm_subsys_data;
struct wakeup_source;
struct wake_irq;

/* Runtime-PM state of a device. */
enum rpm_status {
	RPM_ACTIVE = 0,
	RPM_RESUMING,
	RPM_SUSPENDED,
	RPM_SUSPENDING,
};

/* What the runtime-PM work item will do when it runs. */
enum rpm_request {
	RPM_REQ_NONE = 0,
	RPM_REQ_IDLE,
	RPM_REQ_SUSPEND,
	RPM_REQ_AUTOSUSPEND,
	RPM_REQ_RESUME,
};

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
	/* Runtime PM; the fields below up to accounting_timestamp are
	 * guarded by lock, the two counts are atomic. */
	struct timer_list suspend_timer;
	unsigned long timer_expires;	/* jiffies, 0 when not armed */
	struct work_struct work;
	wait_queue_head_t wait_queue;
	atomic_t usage_count;
	atomic_t child_count;
	unsigned int disable_depth : 3;
	unsigned int idle_notification : 1;
	unsigned int request_pending : 1;
	unsigned int deferred_resume : 1;
	unsigned int run_wake : 1;
	unsigned int runtime_auto : 1;
	unsigned int ignore_children : 1;
	unsigned int no_callbacks : 1;
	unsigned int irq_safe : 1;
	unsigned int use_autosuspend : 1;
	unsigned int timer_autosuspends : 1;
	unsigned int memalloc_noio : 1;
	enum rpm_request request;
	enum rpm_status runtime_status;
	int runtime_error;
	int autosuspend_delay;		/* ms; negative: never autosuspend */
	unsigned long last_busy;
	unsigned long active_jiffies;
	unsigned long suspended_jiffies;
	unsigned long accounting_timestamp;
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

/* ---- system-sleep lists and callback dispatch ---- */

/* Events of a pm_message; a sleep event is suspend or hibernate. */
#define PM_EV_ON		0x00
#define PM_EV_FREEZE		0x01
#define PM_EV_SUSPEND		0x02
#define PM_EV_HIBERNATE		0x04
#define PM_EV_QUIESCE		0x08
#define PM_EV_RESUME		0x10
#define PM_EV_THAW		0x20
#define PM_EV_RESTORE		0x40
#define PM_EV_RECOVER		0x80
#define PM_EV_SLEEP		(PM_EV_SUSPEND | PM_EV_HIBERNATE)

typedef int (*pm_callback_t)(struct device *dev);

KOVRA_BEGIN_DECLS
/* The verb of an event, for messages. */
const char *pm_verb(int event);
/* The slot of ops that serves state in the normal, late/early and
 * no-interrupt phases; null when the event has none. */
pm_callback_t pm_op(const struct dev_pm_ops *ops, pm_message_t state);
pm_callback_t pm_late_early_op(const struct dev_pm_ops *ops, pm_message_t state);
pm_callback_t pm_noirq_op(const struct dev_pm_ops *ops, pm_message_t state);
/* Calls fn(dev, data) for every device in PM order. */
void dpm_for_each_dev(void *data, void (*fn)(struct device *dev, void *data));
/* Waits for dev's step of the current phase; returns the phase's error. */
int device_pm_wait_for_dev(struct device *subordinate, struct device *dev);
void __suspend_report_result(const char *function, void *fn, int ret);
#define suspend_report_result(fn, ret) __suspend_report_result(__func__, (void *)(fn), ret)
KOVRA_END_DECLS

#endif
