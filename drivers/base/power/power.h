/* What the driver core calls of device power management. */
#ifndef KOVRA_DRIVERS_BASE_POWER_POWER_H
#define KOVRA_DRIVERS_BASE_POWER_POWER_H

#include <kovra/types.h>
#include <kovra/pm.h>

struct device;

/* The phases whose callbacks are chosen per device: the normal one, late
 * suspend, early resume, the no-interrupt ones, prepare and complete. */
enum dpm_phase {
	DPM_PHASE_NORMAL,
	DPM_PHASE_LATE,
	DPM_PHASE_EARLY,
	DPM_PHASE_NOIRQ,
	DPM_PHASE_PREPARE,
	DPM_PHASE_COMPLETE,
	DPM_NR_PHASES,
};

/* Where a device's callback comes from. */
enum dpm_source {
	DPM_SRC_NONE,
	DPM_SRC_DOMAIN,
	DPM_SRC_TYPE,
	DPM_SRC_CLASS,
	DPM_SRC_BUS,
	DPM_SRC_DRIVER,
	DPM_SRC_LEGACY_CLASS,
	DPM_SRC_LEGACY_BUS,
	DPM_NR_SOURCES,
};

/* A device's callback for one phase: a plain one, a legacy suspend entry
 * or the complete step, and the text that names its source in
 * messages. */
struct dpm_choice {
	pm_callback_t callback;
	int (*legacy_suspend)(struct device *dev, pm_message_t state);
	void (*complete)(struct device *dev);
	const char *info;
};

KOVRA_BEGIN_DECLS
/* Sleep and runtime state of a new device. */
void device_pm_sleep_init(struct device *dev);
void pm_runtime_init(struct device *dev);
void pm_runtime_reinit(struct device *dev);
void pm_runtime_remove(struct device *dev);
/* The power/ directory of a registered device. */
[[nodiscard]] int dpm_sysfs_add(struct device *dev);
void dpm_sysfs_remove(struct device *dev);
void rpm_sysfs_remove(struct device *dev);
/* Membership of the system-sleep device list. */
void device_pm_add(struct device *dev);
void device_pm_remove(struct device *dev);
void device_pm_check_callbacks(struct device *dev);
/* The lock of the sleep list, and moves within it (lock held). */
void device_pm_lock(void);
void device_pm_unlock(void);
void device_pm_move_before(struct device *deva, struct device *devb);
void device_pm_move_after(struct device *deva, struct device *devb);
void device_pm_move_last(struct device *dev);
/* The first of the domain, type, class and bus tables the device has;
 * src (if not null) tells which. */
const struct dev_pm_ops *dpm_subsys_ops(struct device *dev, enum dpm_source *src);
/* The callback of dev for state in phase. */
void dpm_choose_callback(struct device *dev, pm_message_t state, enum dpm_phase phase,
			 struct dpm_choice *choice);
/* Runs a chosen callback with its messages; 0 when there is none. */
int dpm_run_choice(struct device *dev, pm_message_t state, const struct dpm_choice *choice);
int dpm_run_callback(pm_callback_t cb, struct device *dev, pm_message_t state, const char *info);
int legacy_suspend(struct device *dev, pm_message_t state,
		   int (*cb)(struct device *dev, pm_message_t state), const char *info);
/* Waits for dev's step when async (or asynchronous sleep applies). */
void dpm_wait(struct device *dev, bool async);
void pm_dev_err(struct device *dev, pm_message_t state, const char *info, int error);
void dpm_show_time(ktime_t starttime, pm_message_t state, const char *info);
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
