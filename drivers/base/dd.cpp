/* Driver binding: matching drivers to devices, the probe sequence and its
 * clean-up, deferred probing (a probe that lacks something is retried
 * after the next successful bind, never before the late initcall level),
 * asynchronous probing, unbinding, and the waits that tell start-up and
 * system sleep that no probe is running. */
#include <kovra/async.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/pinctrl.h>
#include <kovra/pm.h>
#include <kovra/pm_runtime.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/sysfs.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include "base.h"
#include "power/power.h"

KOVRA_BEGIN_DECLS

/* Devices whose probe asked to wait: the pending list waits for the next
 * trigger (a successful bind), the active list for the work item that
 * retries them.  The mutex is never held across a probe. */
static DEFINE_MUTEX(deferred_probe_mutex);
static LIST_HEAD(deferred_probe_pending_list);
static LIST_HEAD(deferred_probe_active_list);
static atomic_t deferred_trigger_count;
static bool driver_deferred_probe_enable;
static bool defer_all_probes;

/* Probes in progress, for those that wait for none to be. */
static atomic_t probe_count;
static DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);

static void deferred_probe_work_func(struct work_struct *work)
{
	struct device_private *priv;
	struct device *dev;

	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&deferred_probe_active_list)) {
		priv = list_first_entry(&deferred_probe_active_list, struct device_private,
					deferred_probe);
		dev = get_device(priv->device);
		list_del_init(&priv->deferred_probe);
		mutex_unlock(&deferred_probe_mutex);

		/* A device that probes late suspends early: it goes to the end
		 * of the sleep order, after what it may depend on. */
		device_pm_lock();
		device_pm_move_last(dev);
		device_pm_unlock();

		dev_dbg(dev, "Retrying from deferred list\n");
		bus_probe_device(dev);

		mutex_lock(&deferred_probe_mutex);
		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}
static DECLARE_WORK(deferred_probe_work, deferred_probe_work_func);

static void driver_deferred_probe_add(struct device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	if (list_empty(&dev->p->deferred_probe)) {
		dev_dbg(dev, "Added to deferred list\n");
		list_add_tail(&dev->p->deferred_probe, &deferred_probe_pending_list);
	}
	mutex_unlock(&deferred_probe_mutex);
}

void driver_deferred_probe_del(struct device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	if (!list_empty(&dev->p->deferred_probe)) {
		dev_dbg(dev, "Removed from deferred list\n");
		list_del_init(&dev->p->deferred_probe);
	}
	mutex_unlock(&deferred_probe_mutex);
}

/* Moves every pending device to the active list and has the work item
 * retry them; nothing happens before the late initcall enabled it. */
static void driver_deferred_probe_trigger(void)
{
	if (!__atomic_load_n(&driver_deferred_probe_enable, __ATOMIC_ACQUIRE))
		return;
	mutex_lock(&deferred_probe_mutex);
	deferred_trigger_count.inc_acq_rel();
	list_splice_tail_init(&deferred_probe_pending_list, &deferred_probe_active_list);
	mutex_unlock(&deferred_probe_mutex);
	queue_work(system_wq, &deferred_probe_work);
}

void device_block_probing(void)
{
	__atomic_store_n(&defer_all_probes, true, __ATOMIC_RELEASE);
	wait_for_device_probe();
}

void device_unblock_probing(void)
{
	__atomic_store_n(&defer_all_probes, false, __ATOMIC_RELEASE);
	driver_deferred_probe_trigger();
}

/* As many dependencies as possible are sorted out before start-up goes
 * on: the retries run to their end before this returns. */
static int __init deferred_probe_initcall(void)
{
	__atomic_store_n(&driver_deferred_probe_enable, true, __ATOMIC_RELEASE);
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	return 0;
}
late_initcall(deferred_probe_initcall);

bool device_is_bound(struct device *dev)
{
	return dev->p && klist_node_attached(&dev->p->knode_driver);
}

static void bus_event(struct device *dev, unsigned long event)
{
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, event, dev);
}

static void driver_bound(struct device *dev)
{
	if (device_is_bound(dev)) {
		printk(KERN_WARNING "%s: device %s already bound\n", __func__,
		       kobject_name(&dev->kobj));
		return;
	}
	pr_debug("driver: '%s': %s: bound to device '%s'\n", dev->driver->name, __func__,
		 dev_name(dev));
	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
	device_pm_check_callbacks(dev);

	/* Every bind may be what a deferred probe waited for. */
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();

	bus_event(dev, BUS_EVENT_BOUND_DRIVER);
}

static int driver_sysfs_add(struct device *dev)
{
	int ret;

	bus_event(dev, BUS_EVENT_BIND_DRIVER);
	ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret == 0) {
		ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
		if (ret)
			sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
	}
	return ret;
}

static void driver_sysfs_remove(struct device *dev)
{
	struct device_driver *drv = dev->driver;

	if (drv) {
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
		sysfs_remove_link(&dev->kobj, "driver");
	}
}

int device_bind_driver(struct device *dev)
{
	int ret = driver_sysfs_add(dev);

	if (!ret)
		driver_bound(dev);
	else
		bus_event(dev, BUS_EVENT_DRIVER_NOT_BOUND);
	return ret;
}
EXPORT_SYMBOL_GPL(device_bind_driver);

static int really_probe(struct device *dev, struct device_driver *drv)
{
	int local_trigger_count = deferred_trigger_count.read_acquire();
	int ret = -EPROBE_DEFER;

	if (__atomic_load_n(&defer_all_probes, __ATOMIC_ACQUIRE)) {
		/* Probing is blocked around system sleep: the trigger that
		 * unblocking runs retries this device. */
		dev_dbg(dev, "Driver %s force probe deferral\n", drv->name);
		driver_deferred_probe_add(dev);
		return ret;
	}

	probe_count.inc_acq_rel();
	pr_debug("bus: '%s': %s: probing driver %s with device %s\n", drv->bus->name, __func__,
		 drv->name, dev_name(dev));
	WARN_ON(!list_empty(&dev->devres_head));

	dev->driver = drv;
	ret = pinctrl_bind_pins(dev);
	if (ret)
		goto pinctrl_bind_failed;

	if (driver_sysfs_add(dev)) {
		printk(KERN_ERR "%s: driver_sysfs_add(%s) failed\n", __func__, dev_name(dev));
		goto probe_failed;
	}
	if (dev->pm_domain && dev->pm_domain->activate) {
		ret = dev->pm_domain->activate(dev);
		if (ret)
			goto probe_failed;
	}

	/* Devices that the probe itself registers come after this one. */
	devices_kset_move_last(dev);

	if (dev->bus->probe)
		ret = dev->bus->probe(dev);
	else if (drv->probe)
		ret = drv->probe(dev);
	if (ret)
		goto probe_failed;

	pinctrl_init_done(dev);
	if (dev->pm_domain && dev->pm_domain->sync)
		dev->pm_domain->sync(dev);
	driver_bound(dev);
	ret = 1;
	pr_debug("bus: '%s': %s: bound device %s to driver %s\n", drv->bus->name, __func__,
		 dev_name(dev), drv->name);
	goto done;

probe_failed:
	bus_event(dev, BUS_EVENT_DRIVER_NOT_BOUND);
pinctrl_bind_failed:
	devres_release_all(dev);
	driver_sysfs_remove(dev);
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	if (dev->pm_domain && dev->pm_domain->dismiss)
		dev->pm_domain->dismiss(dev);
	pm_runtime_reinit(dev);

	switch (ret) {
	case -EPROBE_DEFER:
		dev_dbg(dev, "Driver %s requests probe deferral\n", drv->name);
		driver_deferred_probe_add(dev);
		/* A bind that succeeded while this probe ran has triggered
		 * already: without a trigger of its own this device would wait
		 * for the next one. */
		if (local_trigger_count != deferred_trigger_count.read_acquire())
			driver_deferred_probe_trigger();
		break;
	case -ENODEV:
	case -ENXIO:
		pr_debug("%s: probe of %s rejects match %d\n", drv->name, dev_name(dev), ret);
		break;
	default:
		printk(KERN_WARNING "%s: probe of %s failed with error %d\n", drv->name,
		       dev_name(dev), ret);
	}
	/* The next driver may try. */
	ret = 0;
done:
	probe_count.dec_acq_rel();
	wake_up(&probe_waitqueue);
	return ret;
}

int driver_probe_done(void)
{
	int local_probe_count = probe_count.read_acquire();

	pr_debug("%s: probe_count = %d\n", __func__, local_probe_count);
	return local_probe_count ? -EBUSY : 0;
}

void wait_for_device_probe(void)
{
	flush_work(&deferred_probe_work);
	wait_event(probe_waitqueue, probe_count.read_acquire() == 0);
	async_synchronize_full();
}
EXPORT_SYMBOL_GPL(wait_for_device_probe);

int driver_probe_device(struct device_driver *drv, struct device *dev)
{
	int ret;

	if (!device_is_registered(dev))
		return -ENODEV;
	pr_debug("bus: '%s': %s: matched device %s with driver %s\n", drv->bus->name, __func__,
		 dev_name(dev), drv->name);

	if (dev->parent)
		pm_runtime_get_sync(dev->parent);
	pm_runtime_barrier(dev);
	ret = really_probe(dev, drv);
	pm_request_idle(dev);
	if (dev->parent)
		pm_runtime_put(dev->parent);
	return ret;
}

bool driver_allows_async_probing(struct device_driver *drv)
{
	switch (drv->probe_type) {
	case PROBE_PREFER_ASYNCHRONOUS:
		return true;
	case PROBE_FORCE_SYNCHRONOUS:
		return false;
	default:
		return module_requested_async_probing(drv->owner);
	}
}

/* One walk over a bus's drivers for one device; with check_async only the
 * drivers whose permission equals want_async are probed. */
struct device_attach_data {
	struct device *dev;
	bool check_async;
	bool want_async;
	bool have_async;
};

/* The bus's verdict on a pair: a deferral request puts the device on the
 * pending list and still lets the probe go ahead; other errors end the
 * walk.  Returns 0 for no match, 1 to probe, or the error. */
static int match_for_probe(struct device_driver *drv, struct device *dev)
{
	int ret = driver_match_device(drv, dev);

	if (ret == 0)
		return 0;
	if (ret == -EPROBE_DEFER) {
		dev_dbg(dev, "Device match requests probe deferral\n");
		driver_deferred_probe_add(dev);
	} else if (ret < 0) {
		dev_dbg(dev, "Bus failed to match device: %d", ret);
		return ret;
	}
	return 1;
}

static int __device_attach_driver(struct device_driver *drv, void *_data)
{
	struct device_attach_data *data = (struct device_attach_data *)_data;
	struct device *dev = data->dev;
	bool async_allowed;
	int ret;

	if (dev->driver)
		return -EBUSY;
	ret = match_for_probe(drv, dev);
	if (ret <= 0)
		return ret;

	async_allowed = driver_allows_async_probing(drv);
	if (async_allowed)
		data->have_async = true;
	if (data->check_async && async_allowed != data->want_async)
		return 0;
	return driver_probe_device(drv, dev);
}

static void __device_attach_async_helper(void *_dev, async_cookie_t cookie)
{
	struct device *dev = (struct device *)_dev;
	struct device_attach_data data = {
		.dev = dev,
		.check_async = true,
		.want_async = true,
		.have_async = false,
	};

	device_lock(dev);
	if (dev->parent)
		pm_runtime_get_sync(dev->parent);
	(void)bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
	dev_dbg(dev, "async probe completed\n");
	pm_request_idle(dev);
	if (dev->parent)
		pm_runtime_put(dev->parent);
	device_unlock(dev);
	put_device(dev);
}

static int __device_attach(struct device *dev, bool allow_async)
{
	int ret;

	device_lock(dev);
	if (dev->driver) {
		if (device_is_bound(dev)) {
			ret = 1;
		} else if (device_bind_driver(dev) == 0) {
			ret = 1;
		} else {
			dev->driver = nullptr;
			ret = 0;
		}
	} else {
		struct device_attach_data data = {
			.dev = dev,
			.check_async = allow_async,
			.want_async = false,
			.have_async = false,
		};

		if (dev->parent)
			pm_runtime_get_sync(dev->parent);
		ret = bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
		if (!ret && allow_async && data.have_async) {
			/* Synchronous drivers had their turn: the others probe
			 * from an asynchronous call. */
			dev_dbg(dev, "scheduling asynchronous probe\n");
			get_device(dev);
			async_schedule(__device_attach_async_helper, dev);
		} else {
			pm_request_idle(dev);
		}
		if (dev->parent)
			pm_runtime_put(dev->parent);
	}
	device_unlock(dev);
	return ret;
}

int device_attach(struct device *dev)
{
	return __device_attach(dev, false);
}
EXPORT_SYMBOL_GPL(device_attach);

void device_initial_probe(struct device *dev)
{
	(void)__device_attach(dev, true);
}

/* Takes or releases dev->parent->mutex on some paths only: not checked. */
static int __driver_attach(struct device *dev, void *data)
	__no_thread_safety_analysis
{
	struct device_driver *drv = (struct device_driver *)data;
	int ret = match_for_probe(drv, dev);

	if (ret <= 0)
		return ret;
	if (dev->parent)
		device_lock(dev->parent);
	device_lock(dev);
	if (!dev->driver)
		(void)driver_probe_device(drv, dev);
	device_unlock(dev);
	if (dev->parent)
		device_unlock(dev->parent);
	return 0;
}

int driver_attach(struct device_driver *drv)
{
	return bus_for_each_dev(drv->bus, nullptr, drv, __driver_attach);
}
EXPORT_SYMBOL_GPL(driver_attach);

/* Unbinds dev; the caller holds its lock. */
static void __device_release_driver(struct device *dev)
{
	struct device_driver *drv = dev->driver;

	if (!drv)
		return;
	/* An asynchronous probe of this device may still be queued. */
	if (driver_allows_async_probing(drv))
		async_synchronize_full();

	pm_runtime_get_sync(dev);
	driver_sysfs_remove(dev);
	bus_event(dev, BUS_EVENT_UNBIND_DRIVER);
	pm_runtime_put_sync(dev);

	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (drv->remove)
		drv->remove(dev);
	devres_release_all(dev);
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	if (dev->pm_domain && dev->pm_domain->dismiss)
		dev->pm_domain->dismiss(dev);
	pm_runtime_reinit(dev);

	klist_remove(&dev->p->knode_driver);
	device_pm_check_callbacks(dev);
	bus_event(dev, BUS_EVENT_UNBOUND_DRIVER);
}

void device_release_driver(struct device *dev)
{
	device_lock(dev);
	__device_release_driver(dev);
	device_unlock(dev);
}
EXPORT_SYMBOL_GPL(device_release_driver);

/* Takes or releases dev->parent->mutex on some paths only: not checked. */
void driver_detach(struct device_driver *drv)
	__no_thread_safety_analysis
{
	struct device_private *dev_prv;
	struct device *dev;

	for (;;) {
		/* The device bound last goes first. */
		spin_lock(&drv->p->klist_devices.k_lock);
		if (list_empty(&drv->p->klist_devices.k_list)) {
			spin_unlock(&drv->p->klist_devices.k_lock);
			break;
		}
		dev_prv = list_entry(drv->p->klist_devices.k_list.prev, struct device_private,
				     knode_driver.n_node);
		dev = get_device(dev_prv->device);
		spin_unlock(&drv->p->klist_devices.k_lock);

		if (dev->parent)
			device_lock(dev->parent);
		device_lock(dev);
		if (dev->driver == drv)
			__device_release_driver(dev);
		device_unlock(dev);
		if (dev->parent)
			device_unlock(dev->parent);
		put_device(dev);
	}
}

KOVRA_END_DECLS
