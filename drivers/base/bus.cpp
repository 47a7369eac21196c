/* Buses and subsystems: /sys/bus/<name> with its devices and drivers, the
 * bus notifier chain, subsystem interfaces, iteration and lookup over a
 * bus, the bus and driver control files, and the "subsystems" (buses that
 * only group devices) rooted under /sys/devices/system or
 * /sys/devices/virtual.  Which driver binds where is dd.cpp's business. */
#include <kovra/async.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/kobject.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include "base.h"

KOVRA_BEGIN_DECLS

/* /sys/bus and /sys/devices/system */
static struct kset *bus_kset;
struct kset *system_kset;

static struct bus_type *bus_get(struct bus_type *bus)
{
	if (bus && bus->p) {
		kset_get(&bus->p->subsys);
		return bus;
	}
	return nullptr;
}

static void bus_put(struct bus_type *bus)
{
	if (bus)
		kset_put(&bus->p->subsys);
}

/* --- attribute dispatch of driver and bus directories --- */

static ssize_t drv_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	struct driver_private *drv_priv = to_driver(kobj);

	return drv_attr->show ? drv_attr->show(drv_priv->driver, buf) : -EIO;
}

static ssize_t drv_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf,
			      size_t count)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	struct driver_private *drv_priv = to_driver(kobj);

	return drv_attr->store ? drv_attr->store(drv_priv->driver, buf, count) : -EIO;
}

static const struct sysfs_ops driver_sysfs_ops = {
	.show = drv_attr_show,
	.store = drv_attr_store,
};

static void driver_release(struct kobject *kobj)
{
	struct driver_private *drv_priv = to_driver(kobj);

	pr_debug("driver: '%s': %s\n", kobject_name(kobj), __func__);
	kfree(drv_priv);
}

static const struct kobj_type driver_ktype = {
	.release = driver_release,
	.sysfs_ops = &driver_sysfs_ops,
};

static ssize_t bus_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	struct subsys_private *subsys_priv = to_subsys_private(kobj);

	return bus_attr->show ? bus_attr->show(subsys_priv->bus, buf) : 0;
}

static ssize_t bus_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf,
			      size_t count)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	struct subsys_private *subsys_priv = to_subsys_private(kobj);

	return bus_attr->store ? bus_attr->store(subsys_priv->bus, buf, count) : 0;
}

static const struct sysfs_ops bus_sysfs_ops = {
	.show = bus_attr_show,
	.store = bus_attr_store,
};

int bus_create_file(struct bus_type *bus, struct bus_attribute *attr)
{
	int error;

	if (!bus_get(bus))
		return -EINVAL;
	error = sysfs_create_file(&bus->p->subsys.kobj, &attr->attr);
	bus_put(bus);
	return error;
}
EXPORT_SYMBOL_GPL(bus_create_file);

void bus_remove_file(struct bus_type *bus, struct bus_attribute *attr)
{
	if (bus_get(bus)) {
		sysfs_remove_file(&bus->p->subsys.kobj, &attr->attr);
		bus_put(bus);
	}
}
EXPORT_SYMBOL_GPL(bus_remove_file);

static void bus_release(struct kobject *kobj)
{
	struct subsys_private *priv = to_subsys_private(kobj);
	struct bus_type *bus = priv->bus;

	kfree(priv);
	bus->p = nullptr;
}

static const struct kobj_type bus_ktype = {
	.release = bus_release,
	.sysfs_ops = &bus_sysfs_ops,
};

/* Only the bus directories themselves announce themselves; their
 * "devices" and "drivers" sets stay quiet. */
static int bus_uevent_filter(struct kset *kset, struct kobject *kobj)
{
	return get_ktype(kobj) == &bus_ktype;
}

static const struct kset_uevent_ops bus_uevent_ops = {
	.filter = bus_uevent_filter,
	.name = nullptr,
	.uevent = nullptr,
};

/* --- the control files of a driver directory --- */

/* Writes of an action name to a "uevent" file: a known one is sent for
 * kobj, anything else is ignored. */
static void uevent_from_text(struct kobject *kobj, const char *buf, size_t count)
{
	enum kobject_action action;

	if (kobject_action_type(buf, count, &action) == 0)
		kobject_uevent(kobj, action);
}

static ssize_t driver_uevent_store(struct device_driver *drv, const char *buf, size_t count)
{
	uevent_from_text(&drv->p->kobj, buf, count);
	return count;
}
static DRIVER_ATTR(uevent, 0200, nullptr, driver_uevent_store);

/* Takes the parent's lock too when there is a parent: not checked. */
static void lock_with_parent(struct device *dev)
	__no_thread_safety_analysis
{
	if (dev->parent)
		device_lock(dev->parent);
	device_lock(dev);
}

/* Releases what lock_with_parent took. */
static void unlock_with_parent(struct device *dev)
	__no_thread_safety_analysis
{
	device_unlock(dev);
	if (dev->parent)
		device_unlock(dev->parent);
}

/* Unbinds the named device, but only from this very driver. */
/* Takes or releases dev->parent->mutex on some paths only: not checked. */
static ssize_t unbind_store(struct device_driver *drv, const char *buf, size_t count)
	__no_thread_safety_analysis
{
	struct bus_type *bus = bus_get(drv->bus);
	struct device *dev;
	ssize_t err = -ENODEV;

	dev = bus_find_device_by_name(bus, nullptr, buf);
	if (dev && dev->driver == drv) {
		if (dev->parent)
			device_lock(dev->parent);
		device_release_driver(dev);
		if (dev->parent)
			device_unlock(dev->parent);
		err = (ssize_t)count;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}
static DRIVER_ATTR(unbind, 0200, nullptr, unbind_store);

/* Binds the named device, unbound and matching, to this driver; a probe
 * that declines counts as no device. */
static ssize_t bind_store(struct device_driver *drv, const char *buf, size_t count)
{
	struct bus_type *bus = bus_get(drv->bus);
	struct device *dev;
	ssize_t err = -ENODEV;

	dev = bus_find_device_by_name(bus, nullptr, buf);
	if (dev && !dev->driver && driver_match_device(drv, dev)) {
		lock_with_parent(dev);
		err = driver_probe_device(drv, dev);
		unlock_with_parent(dev);
		if (err > 0)
			err = (ssize_t)count;
		else if (err == 0)
			err = -ENODEV;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}
static DRIVER_ATTR(bind, 0200, nullptr, bind_store);

/* --- the control files of a bus directory --- */

static ssize_t show_drivers_autoprobe(struct bus_type *bus, char *buf)
{
	return sprintf(buf, "%d\n", bus->p->drivers_autoprobe);
}

static ssize_t store_drivers_autoprobe(struct bus_type *bus, const char *buf, size_t count)
{
	bus->p->drivers_autoprobe = buf[0] == '0' ? 0 : 1;
	return count;
}

/* Tries to bind a device that has none; only a failed match is an error. */
/* Takes or releases dev->parent->mutex on some paths only: not checked. */
static int bus_rescan_devices_helper(struct device *dev, void *data)
	__no_thread_safety_analysis
{
	int ret = 0;

	if (!dev->driver) {
		if (dev->parent)
			device_lock(dev->parent);
		ret = device_attach(dev);
		if (dev->parent)
			device_unlock(dev->parent);
	}
	return ret < 0 ? ret : 0;
}

static ssize_t store_drivers_probe(struct bus_type *bus, const char *buf, size_t count)
{
	struct device *dev;
	ssize_t err = -EINVAL;

	bus = bus_get(bus);
	dev = bus_find_device_by_name(bus, nullptr, buf);
	if (!dev) {
		bus_put(bus);
		return -ENODEV;
	}
	if (bus_rescan_devices_helper(dev, nullptr) == 0)
		err = (ssize_t)count;
	put_device(dev);
	bus_put(bus);
	return err;
}

static ssize_t bus_uevent_store(struct bus_type *bus, const char *buf, size_t count)
{
	uevent_from_text(&bus->p->subsys.kobj, buf, count);
	return count;
}

static BUS_ATTR(uevent, 0200, nullptr, bus_uevent_store);
static BUS_ATTR(drivers_probe, 0200, nullptr, store_drivers_probe);
static BUS_ATTR(drivers_autoprobe, 0644, show_drivers_autoprobe, store_drivers_autoprobe);

/* --- iteration and lookup --- */

static struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	return n ? to_device_private_bus(n)->device : nullptr;
}

int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data,
		     int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *dev;
	int error = 0;

	if (!bus || !bus->p)
		return -EINVAL;
	klist_iter_init_node(&bus->p->klist_devices, &i, start ? &start->p->knode_bus : nullptr);
	while (!error && (dev = next_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	return error;
}
EXPORT_SYMBOL_GPL(bus_for_each_dev);

struct device *bus_find_device(struct bus_type *bus, struct device *start, void *data,
			       int (*match)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *dev;

	if (!bus || !bus->p)
		return nullptr;
	klist_iter_init_node(&bus->p->klist_devices, &i, start ? &start->p->knode_bus : nullptr);
	while ((dev = next_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	return dev;
}
EXPORT_SYMBOL_GPL(bus_find_device);

static int match_name(struct device *dev, void *data)
{
	return sysfs_streq(dev_name(dev), (const char *)data);
}

struct device *bus_find_device_by_name(struct bus_type *bus, struct device *start,
				       const char *name)
{
	return bus_find_device(bus, start, (void *)name, match_name);
}
EXPORT_SYMBOL_GPL(bus_find_device_by_name);

/* The first device with this id from where iter stands, with a reference. */
static struct device *find_id_from(struct klist_iter *i, unsigned int id)
{
	struct device *dev;

	while ((dev = next_device(i)))
		if (dev->id == id && get_device(dev))
			break;
	return dev;
}

struct device *subsys_find_device_by_id(struct bus_type *subsys, unsigned int id,
					struct device *hint)
{
	struct klist_iter i;
	struct device *dev = nullptr;

	if (!subsys || !subsys->p)
		return nullptr;
	/* The device after the hint is the usual answer: ids ascend. */
	if (hint) {
		klist_iter_init_node(&subsys->p->klist_devices, &i, &hint->p->knode_bus);
		dev = next_device(&i);
		if (dev && !(dev->id == id && get_device(dev)))
			dev = nullptr;
		klist_iter_exit(&i);
		if (dev)
			return dev;
	}
	klist_iter_init_node(&subsys->p->klist_devices, &i, nullptr);
	dev = find_id_from(&i, id);
	klist_iter_exit(&i);
	return dev;
}
EXPORT_SYMBOL_GPL(subsys_find_device_by_id);

static struct device_driver *next_driver(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	return n ? container_of(n, struct driver_private, knode_bus)->driver : nullptr;
}

int bus_for_each_drv(struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *drv, void *data))
{
	struct device_driver *drv;
	struct klist_iter i;
	int error = 0;

	if (!bus || !bus->p)
		return -EINVAL;
	klist_iter_init_node(&bus->p->klist_drivers, &i, start ? &start->p->knode_bus : nullptr);
	while ((drv = next_driver(&i)) && !error)
		error = fn(drv, data);
	klist_iter_exit(&i);
	return error;
}
EXPORT_SYMBOL_GPL(bus_for_each_drv);

/* --- devices on their bus --- */

static void bus_remove_dev_attrs(struct bus_type *bus, struct device *dev, int upto)
{
	for (int i = upto - 1; i >= 0; i--)
		device_remove_file(dev, &bus->dev_attrs[i]);
}

static int bus_add_dev_attrs(struct bus_type *bus, struct device *dev)
{
	int error;

	if (!bus->dev_attrs)
		return 0;
	for (int i = 0; bus->dev_attrs[i].attr.name; i++) {
		error = device_create_file(dev, &bus->dev_attrs[i]);
		if (error) {
			bus_remove_dev_attrs(bus, dev, i);
			return error;
		}
	}
	return 0;
}

static int dev_attrs_count(struct bus_type *bus)
{
	int n = 0;

	while (bus->dev_attrs && bus->dev_attrs[n].attr.name)
		n++;
	return n;
}

int bus_add_device(struct device *dev)
{
	struct bus_type *bus = bus_get(dev->bus);
	int error;

	if (!bus)
		return 0;
	pr_debug("bus: '%s': add device %s\n", bus->name, dev_name(dev));
	error = bus_add_dev_attrs(bus, dev);
	if (error)
		goto out_put;
	error = device_add_groups(dev, bus->dev_groups);
	if (error)
		goto out_attrs;
	error = sysfs_create_link(&bus->p->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_groups;
	error = sysfs_create_link(&dev->kobj, &bus->p->subsys.kobj, "subsystem");
	if (error)
		goto out_subsys;
	klist_add_tail(&dev->p->knode_bus, &bus->p->klist_devices);
	return 0;

out_subsys:
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
out_groups:
	device_remove_groups(dev, bus->dev_groups);
out_attrs:
	bus_remove_dev_attrs(bus, dev, dev_attrs_count(bus));
out_put:
	bus_put(dev->bus);
	return error;
}

void bus_probe_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	struct subsys_interface *sif;

	if (!bus)
		return;
	if (bus->p->drivers_autoprobe)
		device_initial_probe(dev);

	mutex_lock(&bus->p->mutex);
	list_for_each_entry(sif, &bus->p->interfaces, node)
		if (sif->add_dev)
			sif->add_dev(dev, sif);
	mutex_unlock(&bus->p->mutex);
}

void bus_remove_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	struct subsys_interface *sif;

	if (!bus)
		return;
	mutex_lock(&bus->p->mutex);
	list_for_each_entry(sif, &bus->p->interfaces, node)
		if (sif->remove_dev)
			sif->remove_dev(dev, sif);
	mutex_unlock(&bus->p->mutex);

	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
	if (bus->dev_attrs)
		for (int i = 0; bus->dev_attrs[i].attr.name; i++)
			device_remove_file(dev, &bus->dev_attrs[i]);
	device_remove_groups(dev, bus->dev_groups);
	if (klist_node_attached(&dev->p->knode_bus))
		klist_del(&dev->p->knode_bus);
	pr_debug("bus: '%s': remove device %s\n", bus->name, dev_name(dev));
	device_release_driver(dev);
	bus_put(bus);
}

/* --- drivers on their bus --- */

static int driver_add_bind_files(struct device_driver *drv)
{
	int ret = driver_create_file(drv, &driver_attr_unbind);

	if (ret == 0) {
		ret = driver_create_file(drv, &driver_attr_bind);
		if (ret)
			driver_remove_file(drv, &driver_attr_unbind);
	}
	return ret;
}

static void driver_remove_bind_files(struct device_driver *drv)
{
	driver_remove_file(drv, &driver_attr_bind);
	driver_remove_file(drv, &driver_attr_unbind);
}

static void driver_attach_async(void *_drv, async_cookie_t cookie)
{
	struct device_driver *drv = (struct device_driver *)_drv;
	int ret = driver_attach(drv);

	pr_debug("bus: '%s': driver %s async attach completed: %d\n", drv->bus->name, drv->name,
		 ret);
}

int bus_add_driver(struct device_driver *drv)
{
	struct bus_type *bus = bus_get(drv->bus);
	struct driver_private *priv;
	int error;

	if (!bus)
		return -EINVAL;
	pr_debug("bus: '%s': add driver %s\n", bus->name, drv->name);

	priv = (struct driver_private *)kzalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv) {
		error = -ENOMEM;
		goto out_put_bus;
	}
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = bus->p->drivers_kset;
	error = kobject_init_and_add(&priv->kobj, &driver_ktype, nullptr, "%s", drv->name);
	if (error)
		goto out_unregister;

	klist_add_tail(&priv->knode_bus, &bus->p->klist_drivers);
	if (bus->p->drivers_autoprobe) {
		if (driver_allows_async_probing(drv)) {
			pr_debug("bus: '%s': probing driver %s asynchronously\n", bus->name,
				 drv->name);
			async_schedule(driver_attach_async, drv);
		} else {
			error = driver_attach(drv);
			if (error)
				goto out_del_list;
		}
	}
	module_add_driver(drv->owner, drv);

	error = driver_create_file(drv, &driver_attr_uevent);
	if (error)
		printk(KERN_ERR "%s: uevent attr (%s) failed\n", __func__, drv->name);
	error = driver_add_groups(drv, bus->drv_groups);
	if (error)
		printk(KERN_ERR "%s: driver_create_groups(%s) failed\n", __func__, drv->name);
	if (!drv->suppress_bind_attrs) {
		error = driver_add_bind_files(drv);
		if (error)
			printk(KERN_ERR "%s: add_bind_files(%s) failed\n", __func__, drv->name);
	}
	return 0;

out_del_list:
	/* The walk may have bound devices before the match that failed: they
	 * must not keep a driver whose record is about to go. */
	driver_detach(drv);
	klist_remove(&priv->knode_bus);
out_unregister:
	kobject_put(&priv->kobj);
	drv->p = nullptr;
out_put_bus:
	bus_put(bus);
	return error;
}

void bus_remove_driver(struct device_driver *drv)
{
	if (!drv->bus)
		return;
	if (!drv->suppress_bind_attrs)
		driver_remove_bind_files(drv);
	driver_remove_groups(drv, drv->bus->drv_groups);
	driver_remove_file(drv, &driver_attr_uevent);
	klist_remove(&drv->p->knode_bus);
	pr_debug("bus: '%s': remove driver %s\n", drv->bus->name, drv->name);
	driver_detach(drv);
	module_remove_driver(drv);
	kobject_put(&drv->p->kobj);
	drv->p = nullptr;
	bus_put(drv->bus);
}

int bus_rescan_devices(struct bus_type *bus)
{
	return bus_for_each_dev(bus, nullptr, nullptr, bus_rescan_devices_helper);
}
EXPORT_SYMBOL_GPL(bus_rescan_devices);

/* Takes or releases dev->parent->mutex on some paths only: not checked. */
int device_reprobe(struct device *dev)
	__no_thread_safety_analysis
{
	if (dev->driver) {
		if (dev->parent)
			device_lock(dev->parent);
		device_release_driver(dev);
		if (dev->parent)
			device_unlock(dev->parent);
	}
	return bus_rescan_devices_helper(dev, nullptr);
}
EXPORT_SYMBOL_GPL(device_reprobe);

/* --- bus registration --- */

static int add_probe_files(struct bus_type *bus)
{
	int retval = bus_create_file(bus, &bus_attr_drivers_probe);

	if (retval)
		return retval;
	retval = bus_create_file(bus, &bus_attr_drivers_autoprobe);
	if (retval)
		bus_remove_file(bus, &bus_attr_drivers_probe);
	return retval;
}

static void remove_probe_files(struct bus_type *bus)
{
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
}

static void klist_devices_get(struct klist_node *n)
{
	get_device(to_device_private_bus(n)->device);
}

static void klist_devices_put(struct klist_node *n)
{
	put_device(to_device_private_bus(n)->device);
}

int bus_register(struct bus_type *bus)
{
	struct subsys_private *priv;
	int retval;

	priv = (struct subsys_private *)kzalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	priv->bus = bus;
	bus->p = priv;
	BLOCKING_INIT_NOTIFIER_HEAD(&priv->bus_notifier);

	retval = kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	if (retval) {
		kfree(priv);
		bus->p = nullptr;
		return retval;
	}
	priv->subsys.kobj.kset = bus_kset;
	priv->subsys.kobj.ktype = &bus_ktype;
	priv->drivers_autoprobe = 1;

	retval = kset_register(&priv->subsys);
	if (retval)
		goto out_put;	/* the release frees the private part and the name */

	retval = bus_create_file(bus, &bus_attr_uevent);
	if (retval)
		goto bus_uevent_fail;
	priv->devices_kset = kset_create_and_add("devices", nullptr, &priv->subsys.kobj);
	if (!priv->devices_kset) {
		retval = -ENOMEM;
		goto bus_devices_fail;
	}
	priv->drivers_kset = kset_create_and_add("drivers", nullptr, &priv->subsys.kobj);
	if (!priv->drivers_kset) {
		retval = -ENOMEM;
		goto bus_drivers_fail;
	}
	INIT_LIST_HEAD(&priv->interfaces);
	mutex_init(&priv->mutex);
	klist_init(&priv->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&priv->klist_drivers, nullptr, nullptr);

	retval = add_probe_files(bus);
	if (retval)
		goto bus_probe_files_fail;
	retval = sysfs_create_groups(&priv->subsys.kobj, bus->bus_groups);
	if (retval)
		goto bus_groups_fail;
	pr_debug("bus: '%s': registered\n", bus->name);
	return 0;

bus_groups_fail:
	remove_probe_files(bus);
bus_probe_files_fail:
	kset_unregister(priv->drivers_kset);
bus_drivers_fail:
	kset_unregister(priv->devices_kset);
bus_devices_fail:
	bus_remove_file(bus, &bus_attr_uevent);
bus_uevent_fail:
	kobject_del(&priv->subsys.kobj);
out_put:
	kobject_put(&priv->subsys.kobj);
	return retval;
}
EXPORT_SYMBOL_GPL(bus_register);

void bus_unregister(struct bus_type *bus)
{
	struct subsys_private *priv = bus->p;

	pr_debug("bus: '%s': unregistering\n", bus->name);
	if (bus->dev_root) {
		device_unregister(bus->dev_root);
		bus->dev_root = nullptr;
	}
	sysfs_remove_groups(&priv->subsys.kobj, bus->bus_groups);
	remove_probe_files(bus);
	kset_unregister(priv->drivers_kset);
	kset_unregister(priv->devices_kset);
	bus_remove_file(bus, &bus_attr_uevent);
	kset_unregister(&priv->subsys);
}
EXPORT_SYMBOL_GPL(bus_unregister);

int bus_register_notifier(struct bus_type *bus, struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&bus->p->bus_notifier, nb);
}
EXPORT_SYMBOL_GPL(bus_register_notifier);

int bus_unregister_notifier(struct bus_type *bus, struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&bus->p->bus_notifier, nb);
}
EXPORT_SYMBOL_GPL(bus_unregister_notifier);

struct kset *bus_get_kset(struct bus_type *bus)
{
	return &bus->p->subsys;
}
EXPORT_SYMBOL_GPL(bus_get_kset);

struct klist *bus_get_device_klist(struct bus_type *bus)
{
	return &bus->p->klist_devices;
}
EXPORT_SYMBOL_GPL(bus_get_device_klist);

/* Moves a before the first device of the sorted list that it does not
 * follow, or to the end. */
static void device_insertion_sort_klist(struct device *a, struct list_head *list,
					int (*compare)(const struct device *a,
						       const struct device *b))
{
	struct klist_node *n;

	list_for_each_entry(n, list, n_node) {
		struct device *b = to_device_private_bus(n)->device;

		if (compare(a, b) <= 0) {
			list_move_tail(&a->p->knode_bus.n_node, &b->p->knode_bus.n_node);
			return;
		}
	}
	list_move_tail(&a->p->knode_bus.n_node, list);
}

void bus_sort_breadthfirst(struct bus_type *bus,
			   int (*compare)(const struct device *a, const struct device *b))
{
	LIST_HEAD(sorted_devices);
	struct klist_node *n, *tmp;
	struct klist *device_klist = bus_get_device_klist(bus);

	spin_lock(&device_klist->k_lock);
	list_for_each_entry_safe(n, tmp, &device_klist->k_list, n_node)
		device_insertion_sort_klist(to_device_private_bus(n)->device, &sorted_devices,
					    compare);
	list_splice(&sorted_devices, &device_klist->k_list);
	spin_unlock(&device_klist->k_lock);
}
EXPORT_SYMBOL_GPL(bus_sort_breadthfirst);

/* --- subsystems --- */

void subsys_dev_iter_init(struct subsys_dev_iter *iter, struct bus_type *subsys,
			  struct device *start, const struct device_type *type)
{
	klist_iter_init_node(&subsys->p->klist_devices, &iter->ki,
			     start ? &start->p->knode_bus : nullptr);
	iter->type = type;
}
EXPORT_SYMBOL_GPL(subsys_dev_iter_init);

struct device *subsys_dev_iter_next(struct subsys_dev_iter *iter)
{
	struct device *dev;

	while ((dev = next_device(&iter->ki)))
		if (!iter->type || iter->type == dev->type)
			return dev;
	return nullptr;
}
EXPORT_SYMBOL_GPL(subsys_dev_iter_next);

void subsys_dev_iter_exit(struct subsys_dev_iter *iter)
{
	klist_iter_exit(&iter->ki);
}
EXPORT_SYMBOL_GPL(subsys_dev_iter_exit);

/* Calls fn(dev, sif) for every device of the subsystem, in list order. */
static void subsys_call_each(struct bus_type *subsys, struct subsys_interface *sif,
			     void (*fn)(struct device *dev, struct subsys_interface *sif))
{
	struct subsys_dev_iter iter;
	struct device *dev;

	subsys_dev_iter_init(&iter, subsys, nullptr, nullptr);
	while ((dev = subsys_dev_iter_next(&iter)))
		fn(dev, sif);
	subsys_dev_iter_exit(&iter);
}

static void subsys_call_add_dev(struct device *dev, struct subsys_interface *sif)
{
	sif->add_dev(dev, sif);
}

int subsys_interface_register(struct subsys_interface *sif)
{
	struct bus_type *subsys;

	if (!sif || !sif->subsys)
		return -ENODEV;
	subsys = bus_get(sif->subsys);
	if (!subsys)
		return -EINVAL;

	mutex_lock(&subsys->p->mutex);
	list_add_tail(&sif->node, &subsys->p->interfaces);
	if (sif->add_dev)
		subsys_call_each(subsys, sif, subsys_call_add_dev);
	mutex_unlock(&subsys->p->mutex);
	return 0;
}
EXPORT_SYMBOL_GPL(subsys_interface_register);

void subsys_interface_unregister(struct subsys_interface *sif)
{
	struct bus_type *subsys;

	if (!sif || !sif->subsys)
		return;
	subsys = sif->subsys;

	mutex_lock(&subsys->p->mutex);
	list_del_init(&sif->node);
	if (sif->remove_dev)
		subsys_call_each(subsys, sif, sif->remove_dev);
	mutex_unlock(&subsys->p->mutex);
	bus_put(subsys);
}
EXPORT_SYMBOL_GPL(subsys_interface_unregister);

static void system_root_device_release(struct device *dev)
{
	kfree(dev);
}

/* Registers the bus and its root device in parent_of_root, so that the
 * subsystem's devices without a parent gather below that root. */
static int subsys_register(struct bus_type *subsys, const struct attribute_group **groups,
			   struct kobject *parent_of_root)
{
	struct device *dev;
	int err;

	err = bus_register(subsys);
	if (err < 0)
		return err;

	dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev) {
		err = -ENOMEM;
		goto err_dev;
	}
	err = dev_set_name(dev, "%s", subsys->name);
	if (err < 0) {
		kfree(dev);
		goto err_dev;
	}
	dev->kobj.parent = parent_of_root;
	dev->groups = groups;
	dev->release = system_root_device_release;
	err = device_register(dev);
	if (err < 0) {
		put_device(dev);
		goto err_dev;
	}
	subsys->dev_root = dev;
	return 0;

err_dev:
	bus_unregister(subsys);
	return err;
}

int subsys_system_register(struct bus_type *subsys, const struct attribute_group **groups)
{
	return subsys_register(subsys, groups, &system_kset->kobj);
}
EXPORT_SYMBOL_GPL(subsys_system_register);

int subsys_virtual_register(struct bus_type *subsys, const struct attribute_group **groups)
{
	struct kobject *virtual_dir = virtual_device_parent(nullptr);

	if (!virtual_dir)
		return -ENOMEM;
	return subsys_register(subsys, groups, virtual_dir);
}
EXPORT_SYMBOL_GPL(subsys_virtual_register);

int __init buses_init(void)
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	if (!bus_kset)
		return -ENOMEM;
	system_kset = kset_create_and_add("system", nullptr, &devices_kset->kobj);
	if (!system_kset)
		return -ENOMEM;
	return 0;
}

KOVRA_END_DECLS
