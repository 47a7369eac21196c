/* Shared per-device PM data and the clocks runtime PM gates for a bus or
 * a power domain. */
#ifndef KOVRA_PM_CLOCK_H
#define KOVRA_PM_CLOCK_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/notifier.h>
#include <kovra/spinlock_types.h>

struct bus_type;
struct clk;
struct device;
struct dev_pm_domain;

/* Hung off power.subsys_data; refcount changes under power.lock. */
struct pm_subsys_data {
	spinlock_t lock;		/* guards clock_list */
	unsigned int refcount;
	struct list_head clock_list;	/* pm_clock_entry, in the order added */
};

enum pce_status {
	PCE_STATUS_NONE = 0,
	PCE_STATUS_ACQUIRED = 1,	/* got and prepared */
	PCE_STATUS_ENABLED = 2,
	PCE_STATUS_ERROR = 3,		/* lookup failed: kept, never used */
};

struct pm_clock_entry {
	struct list_head node;
	char *con_id;
	struct clk *clk;
	enum pce_status status;
};

/* A bus's notifier adding con_ids' clocks (none listed: the default
 * clock) and pm_domain to each new device. */
struct pm_clk_notifier_block {
	struct notifier_block nb;
	struct dev_pm_domain *pm_domain;
	const char *con_ids[];		/* ended by a null entry */
};

KOVRA_BEGIN_DECLS
int dev_pm_get_subsys_data(struct device *dev);
void dev_pm_put_subsys_data(struct device *dev);

void pm_clk_init(struct device *dev);
int pm_clk_create(struct device *dev);
void pm_clk_destroy(struct device *dev);
int pm_clk_add(struct device *dev, const char *con_id);
int pm_clk_add_clk(struct device *dev, struct clk *clk);
int of_pm_clk_add_clk(struct device *dev, const char *name);
int of_pm_clk_add_clks(struct device *dev);
void pm_clk_remove(struct device *dev, const char *con_id);
void pm_clk_remove_clk(struct device *dev, struct clk *clk);
int pm_clk_suspend(struct device *dev);
int pm_clk_resume(struct device *dev);
int pm_clk_runtime_suspend(struct device *dev);
int pm_clk_runtime_resume(struct device *dev);
void pm_clk_add_notifier(struct bus_type *bus, struct pm_clk_notifier_block *clknb);
/* Told of each clock pm_clk_suspend gates off and pm_clk_resume gates on,
 * right after the clock call, with the record's lock held; null unless a
 * self-test watches the order. */
extern void (*pm_clk_gate_watch)(struct clk *clk, bool on);
KOVRA_END_DECLS

#endif
