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

/* ---------------------------------------------------------- device QoS
 * Per-device constraints: a resume-latency limit and a latency tolerance
 * (the smallest request wins each) and flags (the OR of all requests). */
struct device;

enum dev_pm_qos_req_type {
	DEV_PM_QOS_RESUME_LATENCY = 1,
	DEV_PM_QOS_LATENCY_TOLERANCE = 2,
	DEV_PM_QOS_FLAGS = 3,
};

#define PM_QOS_DEV_NO_POWER_OFF		0x1
#define PM_QOS_DEV_REMOTE_WAKEUP	0x2

/* Any latency is tolerated. */
#define PM_QOS_LATENCY_ANY		0x7FFFFFFF

enum pm_qos_flags_status {
	PM_QOS_FLAGS_UNDEFINED = -1,
	PM_QOS_FLAGS_NONE = 0,
	PM_QOS_FLAGS_SOME = 1,
	PM_QOS_FLAGS_ALL = 2,
};

/* Owned by the caller; dev is set exactly while the request is active. */
struct dev_pm_qos_request {
	enum dev_pm_qos_req_type type;
	union {
		struct plist_node pnode;
		struct pm_qos_flags_request flr;
	} data;
	struct device *dev;
};

struct dev_pm_qos {
	struct pm_qos_constraints resume_latency;
	struct pm_qos_constraints latency_tolerance;
	struct pm_qos_flags flags;
	struct dev_pm_qos_request *resume_latency_req;
	struct dev_pm_qos_request *latency_tolerance_req;
	struct dev_pm_qos_request *flags_req;
};

KOVRA_BEGIN_DECLS
static inline bool dev_pm_qos_request_active(struct dev_pm_qos_request *req)
{
	return req->dev != nullptr;
}

/* 1 when the aggregate changed, 0 when not, or a negative error.  The
 * __ forms expect dev_pm_qos_mtx to be held. */
int dev_pm_qos_add_request(struct device *dev, struct dev_pm_qos_request *req,
			   enum dev_pm_qos_req_type type, s32 value);
int dev_pm_qos_update_request(struct dev_pm_qos_request *req, s32 new_value);
int dev_pm_qos_remove_request(struct dev_pm_qos_request *req);
int dev_pm_qos_add_ancestor_request(struct device *dev, struct dev_pm_qos_request *req,
				    enum dev_pm_qos_req_type type, s32 value);

s32 __dev_pm_qos_read_value(struct device *dev);
s32 dev_pm_qos_read_value(struct device *dev);
enum pm_qos_flags_status __dev_pm_qos_flags(struct device *dev, s32 mask);
enum pm_qos_flags_status dev_pm_qos_flags(struct device *dev, s32 mask);

int dev_pm_qos_add_notifier(struct device *dev, struct notifier_block *notifier);
int dev_pm_qos_remove_notifier(struct device *dev, struct notifier_block *notifier);
int dev_pm_qos_add_global_notifier(struct notifier_block *notifier);
int dev_pm_qos_remove_global_notifier(struct notifier_block *notifier);

/* The user-space requests behind the power/ QoS files. */
int dev_pm_qos_expose_latency_limit(struct device *dev, s32 value);
void dev_pm_qos_hide_latency_limit(struct device *dev);
int dev_pm_qos_expose_flags(struct device *dev, s32 value);
void dev_pm_qos_hide_flags(struct device *dev);
int dev_pm_qos_update_flags(struct device *dev, s32 mask, bool set);
s32 dev_pm_qos_get_user_latency_tolerance(struct device *dev);
int dev_pm_qos_update_user_latency_tolerance(struct device *dev, s32 val);
int dev_pm_qos_expose_latency_tolerance(struct device *dev);
void dev_pm_qos_hide_latency_tolerance(struct device *dev);

/* Drops every constraint of a device whose power/ directory goes away;
 * later requests fail with -ENODEV. */
void dev_pm_qos_constraints_destroy(struct device *dev);
KOVRA_END_DECLS

#endif
