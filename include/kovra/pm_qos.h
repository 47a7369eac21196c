/* PM QoS: system-wide performance constraints.  Kernel code and user
 * programs add requests to a class; each class keeps one aggregate (its
 * target) that power management consults, and notifies its chain when the
 * aggregate changes. */
#ifndef KOVRA_PM_QOS_H
#define KOVRA_PM_QOS_H

#include <kovra/types.h>
#include <kovra/plist.h>
#include <kovra/list.h>
#include <kovra/workqueue.h>

struct notifier_block;
struct device;
struct blocking_notifier_head;

enum {
	PM_QOS_RESERVED = 0,
	PM_QOS_CPU_DMA_LATENCY,
	PM_QOS_NETWORK_LATENCY,
	PM_QOS_NETWORK_THROUGHPUT,
	PM_QOS_MEMORY_BANDWIDTH,
	PM_QOS_NUM_CLASSES,
};

/* A requested value of -1 stands for the class's default. */
#define PM_QOS_DEFAULT_VALUE			(-1)
#define PM_QOS_CPU_DMA_LAT_DEFAULT_VALUE	(2000 * 1000 * 1000)
#define PM_QOS_NETWORK_LAT_DEFAULT_VALUE	(2000 * 1000 * 1000)
#define PM_QOS_NETWORK_THROUGHPUT_DEFAULT_VALUE	0
#define PM_QOS_MEMORY_BANDWIDTH_DEFAULT_VALUE	0

enum pm_qos_type {
	PM_QOS_UNITIALIZED = 0,
	PM_QOS_MAX = 1,
	PM_QOS_MIN = 2,
	PM_QOS_SUM = 3,
};

enum pm_qos_req_action {
	PM_QOS_ADD_REQ = 0,
	PM_QOS_UPDATE_REQ = 1,
	PM_QOS_REMOVE_REQ = 2,
};

struct pm_qos_request {
	struct plist_node node;	/* its priority is the requested value */
	int pm_qos_class;	/* 0: not added */
	struct delayed_work work; /* resets a timed request */
};

struct pm_qos_flags_request {
	struct list_head node;
	s32 flags;
};

/* The requests of one class, ascending by value, and their aggregate. */
struct pm_qos_constraints {
	struct plist_head list;
	s32 target_value;
	s32 default_value;
	s32 no_constraint_value;
	enum pm_qos_type type;
	struct blocking_notifier_head *notifiers;
};

struct pm_qos_flags {
	struct list_head list;
	s32 effective_flags;	/* the OR of every request's flags */
};

KOVRA_BEGIN_DECLS
/* 1 when the aggregate changed (the chain has then been told), else 0. */
int pm_qos_update_target(struct pm_qos_constraints *c, struct plist_node *node,
			 enum pm_qos_req_action action, int value);
/* Whether the effective flags changed. */
bool pm_qos_update_flags(struct pm_qos_flags *pqf, struct pm_qos_flags_request *req,
			 enum pm_qos_req_action action, s32 val);
s32 pm_qos_read_value(struct pm_qos_constraints *c);
int pm_qos_request(int pm_qos_class);
int pm_qos_request_active(struct pm_qos_request *req);

void pm_qos_add_request(struct pm_qos_request *req, int pm_qos_class, s32 value);
void pm_qos_update_request(struct pm_qos_request *req, s32 new_value);
/* As an update; the request returns to the default after timeout_us. */
void pm_qos_update_request_timeout(struct pm_qos_request *req, s32 new_value,
				   unsigned long timeout_us);
/* Clears the record, so that it can be added again. */
void pm_qos_remove_request(struct pm_qos_request *req);

int pm_qos_add_notifier(int pm_qos_class, struct notifier_block *notifier);
int pm_qos_remove_notifier(int pm_qos_class, struct notifier_block *notifier);
/* The device's resume-latency target; 0 without constraints. */
s32 __dev_pm_qos_read_value(struct device *dev);
/* Drops every constraint of a device going away. */
void dev_pm_qos_constraints_destroy(struct device *dev);
KOVRA_END_DECLS

#endif
