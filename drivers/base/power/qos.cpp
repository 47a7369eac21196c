/* Device PM quality-of-service constraints.
 *
 * A device's constraints are allocated on first use and torn down with its
 * power/ directory; afterwards power.qos holds ERR_PTR(-ENODEV), so late
 * requests fail and reads answer "no constraint".  Lock order:
 * dev_pm_qos_sysfs_mtx, dev_pm_qos_mtx, then the aggregation's spinlock. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/pm_qos.h>
#include <kovra/pm_runtime.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/trace_events.h>
#include "power.h"

static DEFINE_MUTEX(dev_pm_qos_mtx);
static DEFINE_MUTEX(dev_pm_qos_sysfs_mtx);
static BLOCKING_NOTIFIER_HEAD(dev_pm_notifiers);

/* ------------------------------------------------------------- reading */

enum pm_qos_flags_status __dev_pm_qos_flags(struct device *dev, s32 mask)
{
	struct dev_pm_qos *qos = dev->power.qos;
	s32 val;

	if (IS_ERR_OR_NULL(qos) || list_empty(&qos->flags.list))
		return PM_QOS_FLAGS_UNDEFINED;
	val = qos->flags.effective_flags & mask;
	if (!val)
		return PM_QOS_FLAGS_NONE;
	return val == mask ? PM_QOS_FLAGS_ALL : PM_QOS_FLAGS_SOME;
}

enum pm_qos_flags_status dev_pm_qos_flags(struct device *dev, s32 mask)
{
	enum pm_qos_flags_status ret;
	unsigned long flags;

	spin_lock_irqsave(&dev->power.lock, flags);
	ret = __dev_pm_qos_flags(dev, mask);
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_flags);

s32 __dev_pm_qos_read_value(struct device *dev)
{
	struct dev_pm_qos *qos = dev->power.qos;

	return IS_ERR_OR_NULL(qos) ? 0 : pm_qos_read_value(&qos->resume_latency);
}

s32 dev_pm_qos_read_value(struct device *dev)
{
	unsigned long flags;
	s32 ret;

	spin_lock_irqsave(&dev->power.lock, flags);
	ret = __dev_pm_qos_read_value(dev);
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return ret;
}

/* ------------------------------------------------------------ applying */

static int apply_constraint(struct dev_pm_qos_request *req, enum pm_qos_req_action action,
			    s32 value)
{
	struct dev_pm_qos *qos = req->dev->power.qos;
	int ret;

	switch (req->type) {
	case DEV_PM_QOS_RESUME_LATENCY:
		ret = pm_qos_update_target(&qos->resume_latency, &req->data.pnode, action, value);
		if (ret) {
			value = pm_qos_read_value(&qos->resume_latency);
			blocking_notifier_call_chain(&dev_pm_notifiers, (unsigned long)value, req);
		}
		return ret;
	case DEV_PM_QOS_LATENCY_TOLERANCE:
		ret = pm_qos_update_target(&qos->latency_tolerance, &req->data.pnode, action, value);
		if (ret) {
			value = pm_qos_read_value(&qos->latency_tolerance);
			req->dev->power.set_latency_tolerance(req->dev, value);
		}
		return ret;
	case DEV_PM_QOS_FLAGS:
		return pm_qos_update_flags(&qos->flags, &req->data.flr, action, value);
	default:
		return -EINVAL;
	}
}

/* With dev_pm_qos_mtx held. */
static int dev_pm_qos_constraints_allocate(struct device *dev)
{
	struct blocking_notifier_head *n;
	struct dev_pm_qos *qos;
	unsigned long flags;

	qos = (struct dev_pm_qos *)kzalloc(sizeof(*qos), GFP_KERNEL);
	if (!qos)
		return -ENOMEM;
	n = (struct blocking_notifier_head *)kzalloc(sizeof(*n), GFP_KERNEL);
	if (!n) {
		kfree(qos);
		return -ENOMEM;
	}
	BLOCKING_INIT_NOTIFIER_HEAD(n);

	plist_head_init(&qos->resume_latency.list);
	qos->resume_latency.type = PM_QOS_MIN;
	qos->resume_latency.notifiers = n;

	plist_head_init(&qos->latency_tolerance.list);
	qos->latency_tolerance.no_constraint_value = -1;
	qos->latency_tolerance.type = PM_QOS_MIN;

	INIT_LIST_HEAD(&qos->flags.list);

	spin_lock_irqsave(&dev->power.lock, flags);
	dev->power.qos = qos;
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return 0;
}

/* With dev_pm_qos_mtx held: the constraints, allocated when absent. */
static int dev_pm_qos_constraints_get(struct device *dev)
{
	if (IS_ERR(dev->power.qos))
		return -ENODEV;
	return dev->power.qos ? 0 : dev_pm_qos_constraints_allocate(dev);
}

static int __dev_pm_qos_add_request(struct device *dev, struct dev_pm_qos_request *req,
				    enum dev_pm_qos_req_type type, s32 value)
{
	int ret;

	if (!dev || !req ||
	    (type == DEV_PM_QOS_LATENCY_TOLERANCE && !dev->power.set_latency_tolerance))
		return -EINVAL;
	if (WARN(dev_pm_qos_request_active(req), "%s() called for already added request\n",
		 __func__))
		return -EINVAL;
	ret = dev_pm_qos_constraints_get(dev);
	trace_dev_pm_qos_add_request(dev_name(dev), type, value);
	if (ret)
		return ret;
	req->dev = dev;
	req->type = type;
	return apply_constraint(req, PM_QOS_ADD_REQ, value);
}

int dev_pm_qos_add_request(struct device *dev, struct dev_pm_qos_request *req,
			   enum dev_pm_qos_req_type type, s32 value)
{
	int ret;

	mutex_lock(&dev_pm_qos_mtx);
	ret = __dev_pm_qos_add_request(dev, req, type, value);
	mutex_unlock(&dev_pm_qos_mtx);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_add_request);

/* The checks shared by update and remove: 0 when req may be changed. */
static int dev_pm_qos_request_check(struct dev_pm_qos_request *req, const char *func)
{
	if (!req)
		return -EINVAL;
	if (WARN(!dev_pm_qos_request_active(req), "%s() called for unknown object\n", func))
		return -EINVAL;
	if (IS_ERR_OR_NULL(req->dev->power.qos))
		return -ENODEV;
	return 0;
}

static int __dev_pm_qos_update_request(struct dev_pm_qos_request *req, s32 new_value)
{
	s32 curr_value;
	int ret = dev_pm_qos_request_check(req, __func__);

	if (ret)
		return ret;
	switch (req->type) {
	case DEV_PM_QOS_RESUME_LATENCY:
	case DEV_PM_QOS_LATENCY_TOLERANCE:
		curr_value = req->data.pnode.prio;
		break;
	case DEV_PM_QOS_FLAGS:
		curr_value = req->data.flr.flags;
		break;
	default:
		return -EINVAL;
	}
	trace_dev_pm_qos_update_request(dev_name(req->dev), req->type, new_value);
	if (curr_value == new_value)
		return 0;
	return apply_constraint(req, PM_QOS_UPDATE_REQ, new_value);
}

int dev_pm_qos_update_request(struct dev_pm_qos_request *req, s32 new_value)
{
	int ret;

	mutex_lock(&dev_pm_qos_mtx);
	ret = __dev_pm_qos_update_request(req, new_value);
	mutex_unlock(&dev_pm_qos_mtx);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_update_request);

static int __dev_pm_qos_remove_request(struct dev_pm_qos_request *req)
{
	int ret = dev_pm_qos_request_check(req, __func__);

	if (ret)
		return ret;
	trace_dev_pm_qos_remove_request(dev_name(req->dev), req->type, PM_QOS_DEFAULT_VALUE);
	ret = apply_constraint(req, PM_QOS_REMOVE_REQ, PM_QOS_DEFAULT_VALUE);
	memset(req, 0, sizeof(*req));
	return ret;
}

int dev_pm_qos_remove_request(struct dev_pm_qos_request *req)
{
	int ret;

	mutex_lock(&dev_pm_qos_mtx);
	ret = __dev_pm_qos_remove_request(req);
	mutex_unlock(&dev_pm_qos_mtx);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_remove_request);

static bool dev_pm_qos_ancestor_fits(struct device *dev, enum dev_pm_qos_req_type type)
{
	if (type == DEV_PM_QOS_RESUME_LATENCY)
		return dev->power.ignore_children;
	if (type == DEV_PM_QOS_LATENCY_TOLERANCE)
		return dev->power.set_latency_tolerance != nullptr;
	return false;
}

int dev_pm_qos_add_ancestor_request(struct device *dev, struct dev_pm_qos_request *req,
				    enum dev_pm_qos_req_type type, s32 value)
{
	struct device *ancestor = dev->parent;
	int ret = -ENODEV;

	if (type != DEV_PM_QOS_RESUME_LATENCY && type != DEV_PM_QOS_LATENCY_TOLERANCE)
		ancestor = nullptr;
	while (ancestor && !dev_pm_qos_ancestor_fits(ancestor, type))
		ancestor = ancestor->parent;
	if (ancestor)
		ret = dev_pm_qos_add_request(ancestor, req, type, value);
	if (ret < 0)
		req->dev = nullptr;
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_add_ancestor_request);

/* ------------------------------------------------------------ notifiers */

int dev_pm_qos_add_notifier(struct device *dev, struct notifier_block *notifier)
{
	int ret;

	mutex_lock(&dev_pm_qos_mtx);
	ret = dev_pm_qos_constraints_get(dev);
	if (!ret)
		ret = blocking_notifier_chain_register(dev->power.qos->resume_latency.notifiers,
						       notifier);
	mutex_unlock(&dev_pm_qos_mtx);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_add_notifier);

int dev_pm_qos_remove_notifier(struct device *dev, struct notifier_block *notifier)
{
	int ret = 0;

	mutex_lock(&dev_pm_qos_mtx);
	if (!IS_ERR_OR_NULL(dev->power.qos))
		ret = blocking_notifier_chain_unregister(dev->power.qos->resume_latency.notifiers,
							 notifier);
	mutex_unlock(&dev_pm_qos_mtx);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_remove_notifier);

int dev_pm_qos_add_global_notifier(struct notifier_block *notifier)
{
	return blocking_notifier_chain_register(&dev_pm_notifiers, notifier);
}
EXPORT_SYMBOL_GPL(dev_pm_qos_add_global_notifier);

int dev_pm_qos_remove_global_notifier(struct notifier_block *notifier)
{
	return blocking_notifier_chain_unregister(&dev_pm_notifiers, notifier);
}
EXPORT_SYMBOL_GPL(dev_pm_qos_remove_global_notifier);

/* ------------------------------------------------- user-space requests */

/* The slot in dev's constraints holding the user request of type. */
static struct dev_pm_qos_request **dev_pm_qos_user_slot(struct dev_pm_qos *qos,
							enum dev_pm_qos_req_type type)
{
	switch (type) {
	case DEV_PM_QOS_RESUME_LATENCY:
		return &qos->resume_latency_req;
	case DEV_PM_QOS_LATENCY_TOLERANCE:
		return &qos->latency_tolerance_req;
	default:
		return &qos->flags_req;
	}
}

/* With dev_pm_qos_mtx held. */
static void __dev_pm_qos_drop_user_request(struct device *dev, enum dev_pm_qos_req_type type)
{
	struct dev_pm_qos_request *req, **slot;

	if (IS_ERR_OR_NULL(dev->power.qos))
		return;
	slot = dev_pm_qos_user_slot(dev->power.qos, type);
	req = *slot;
	*slot = nullptr;
	if (req) {
		__dev_pm_qos_remove_request(req);
		kfree(req);
	}
}

static void dev_pm_qos_drop_user_request(struct device *dev, enum dev_pm_qos_req_type type)
{
	mutex_lock(&dev_pm_qos_mtx);
	__dev_pm_qos_drop_user_request(dev, type);
	mutex_unlock(&dev_pm_qos_mtx);
}

/* Adds a user request of type and shows its attribute group. */
static int dev_pm_qos_expose(struct device *dev, enum dev_pm_qos_req_type type, s32 value,
			     int (*sysfs_add)(struct device *dev))
{
	struct dev_pm_qos_request *req, **slot;
	int ret;

	req = (struct dev_pm_qos_request *)kzalloc(sizeof(*req), GFP_KERNEL);
	if (!req)
		return -ENOMEM;
	ret = dev_pm_qos_add_request(dev, req, type, value);
	if (ret < 0) {
		kfree(req);
		return ret;
	}

	mutex_lock(&dev_pm_qos_sysfs_mtx);
	mutex_lock(&dev_pm_qos_mtx);
	if (IS_ERR_OR_NULL(dev->power.qos))
		ret = -ENODEV;
	else if (*(slot = dev_pm_qos_user_slot(dev->power.qos, type)))
		ret = -EEXIST;
	if (ret < 0) {
		__dev_pm_qos_remove_request(req);
		kfree(req);
		mutex_unlock(&dev_pm_qos_mtx);
		goto out;
	}
	*slot = req;
	mutex_unlock(&dev_pm_qos_mtx);

	ret = sysfs_add(dev);
	if (ret)
		dev_pm_qos_drop_user_request(dev, type);
out:
	mutex_unlock(&dev_pm_qos_sysfs_mtx);
	return ret;
}

static void dev_pm_qos_hide(struct device *dev, enum dev_pm_qos_req_type type,
			    void (*sysfs_remove)(struct device *dev))
{
	mutex_lock(&dev_pm_qos_sysfs_mtx);
	sysfs_remove(dev);
	mutex_unlock(&dev_pm_qos_sysfs_mtx);
	dev_pm_qos_drop_user_request(dev, type);
}

int dev_pm_qos_expose_latency_limit(struct device *dev, s32 value)
{
	if (!device_is_registered(dev) || value < 0)
		return -EINVAL;
	return dev_pm_qos_expose(dev, DEV_PM_QOS_RESUME_LATENCY, value,
				 pm_qos_sysfs_add_resume_latency);
}
EXPORT_SYMBOL_GPL(dev_pm_qos_expose_latency_limit);

void dev_pm_qos_hide_latency_limit(struct device *dev)
{
	dev_pm_qos_hide(dev, DEV_PM_QOS_RESUME_LATENCY, pm_qos_sysfs_remove_resume_latency);
}
EXPORT_SYMBOL_GPL(dev_pm_qos_hide_latency_limit);

int dev_pm_qos_expose_flags(struct device *dev, s32 value)
{
	int ret;

	if (!device_is_registered(dev))
		return -EINVAL;
	pm_runtime_get_sync(dev);
	ret = dev_pm_qos_expose(dev, DEV_PM_QOS_FLAGS, value, pm_qos_sysfs_add_flags);
	pm_runtime_put(dev);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_expose_flags);

void dev_pm_qos_hide_flags(struct device *dev)
{
	pm_runtime_get_sync(dev);
	dev_pm_qos_hide(dev, DEV_PM_QOS_FLAGS, pm_qos_sysfs_remove_flags);
	pm_runtime_put(dev);
}
EXPORT_SYMBOL_GPL(dev_pm_qos_hide_flags);

int dev_pm_qos_update_flags(struct device *dev, s32 mask, bool set)
{
	struct dev_pm_qos_request *req;
	s32 value;
	int ret;

	pm_runtime_get_sync(dev);
	mutex_lock(&dev_pm_qos_mtx);
	if (IS_ERR_OR_NULL(dev->power.qos) || !dev->power.qos->flags_req) {
		ret = -EINVAL;
		goto out;
	}
	req = dev->power.qos->flags_req;
	value = set ? req->data.flr.flags | mask : req->data.flr.flags & ~mask;
	ret = __dev_pm_qos_update_request(req, value);
out:
	mutex_unlock(&dev_pm_qos_mtx);
	pm_runtime_put(dev);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_update_flags);

s32 dev_pm_qos_get_user_latency_tolerance(struct device *dev)
{
	s32 ret = -1;

	mutex_lock(&dev_pm_qos_mtx);
	if (!IS_ERR_OR_NULL(dev->power.qos) && dev->power.qos->latency_tolerance_req)
		ret = dev->power.qos->latency_tolerance_req->data.pnode.prio;
	mutex_unlock(&dev_pm_qos_mtx);
	return ret;
}

int dev_pm_qos_update_user_latency_tolerance(struct device *dev, s32 val)
{
	struct dev_pm_qos_request *req;
	int ret;

	mutex_lock(&dev_pm_qos_mtx);
	if (IS_ERR_OR_NULL(dev->power.qos) || !dev->power.qos->latency_tolerance_req) {
		if (val < 0) {
			ret = -EINVAL;
			goto out;
		}
		req = (struct dev_pm_qos_request *)kzalloc(sizeof(*req), GFP_KERNEL);
		if (!req) {
			ret = -ENOMEM;
			goto out;
		}
		ret = __dev_pm_qos_add_request(dev, req, DEV_PM_QOS_LATENCY_TOLERANCE, val);
		if (ret < 0) {
			kfree(req);
			goto out;
		}
		dev->power.qos->latency_tolerance_req = req;
	} else if (val < 0) {
		__dev_pm_qos_drop_user_request(dev, DEV_PM_QOS_LATENCY_TOLERANCE);
		ret = 0;
	} else {
		ret = __dev_pm_qos_update_request(dev->power.qos->latency_tolerance_req, val);
	}
out:
	mutex_unlock(&dev_pm_qos_mtx);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_update_user_latency_tolerance);

int dev_pm_qos_expose_latency_tolerance(struct device *dev)
{
	int ret;

	if (!dev->power.set_latency_tolerance)
		return -EINVAL;
	mutex_lock(&dev_pm_qos_sysfs_mtx);
	ret = pm_qos_sysfs_add_latency_tolerance(dev);
	mutex_unlock(&dev_pm_qos_sysfs_mtx);
	return ret;
}
EXPORT_SYMBOL_GPL(dev_pm_qos_expose_latency_tolerance);

void dev_pm_qos_hide_latency_tolerance(struct device *dev)
{
	mutex_lock(&dev_pm_qos_sysfs_mtx);
	pm_qos_sysfs_remove_latency_tolerance(dev);
	mutex_unlock(&dev_pm_qos_sysfs_mtx);

	pm_runtime_get_sync(dev);
	dev_pm_qos_update_user_latency_tolerance(dev, -1);
	pm_runtime_put(dev);
}
EXPORT_SYMBOL_GPL(dev_pm_qos_hide_latency_tolerance);

/* ------------------------------------------------------------ teardown */

static void dev_pm_qos_remove_all(struct pm_qos_constraints *c)
{
	struct dev_pm_qos_request *req, *tmp;

	plist_for_each_entry_safe(req, tmp, &c->list, data.pnode) {
		apply_constraint(req, PM_QOS_REMOVE_REQ, PM_QOS_DEFAULT_VALUE);
		memset(req, 0, sizeof(*req));
	}
}

void dev_pm_qos_constraints_destroy(struct device *dev)
{
	struct dev_pm_qos_request *req, *tmp;
	struct dev_pm_qos *qos;
	unsigned long flags;

	mutex_lock(&dev_pm_qos_sysfs_mtx);
	pm_qos_sysfs_remove_resume_latency(dev);
	pm_qos_sysfs_remove_flags(dev);

	mutex_lock(&dev_pm_qos_mtx);
	__dev_pm_qos_drop_user_request(dev, DEV_PM_QOS_RESUME_LATENCY);
	__dev_pm_qos_drop_user_request(dev, DEV_PM_QOS_FLAGS);
	__dev_pm_qos_drop_user_request(dev, DEV_PM_QOS_LATENCY_TOLERANCE);

	qos = dev->power.qos;
	if (IS_ERR_OR_NULL(qos))
		goto out;
	dev_pm_qos_remove_all(&qos->resume_latency);
	dev_pm_qos_remove_all(&qos->latency_tolerance);
	list_for_each_entry_safe(req, tmp, &qos->flags.list, data.flr.node) {
		apply_constraint(req, PM_QOS_REMOVE_REQ, PM_QOS_DEFAULT_VALUE);
		memset(req, 0, sizeof(*req));
	}

	spin_lock_irqsave(&dev->power.lock, flags);
	dev->power.qos = (struct dev_pm_qos *)ERR_PTR(-ENODEV);
	spin_unlock_irqrestore(&dev->power.lock, flags);

	kfree(qos->resume_latency.notifiers);
	kfree(qos);
out:
	mutex_unlock(&dev_pm_qos_mtx);
	mutex_unlock(&dev_pm_qos_sysfs_mtx);
}
