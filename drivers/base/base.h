/* The driver core's own records and calls: the private parts of devices,
 * buses, classes and drivers, and what its units call of each other. */
#ifndef KOVRA_DRIVERS_BASE_BASE_H
#define KOVRA_DRIVERS_BASE_BASE_H

#include <kovra/device.h>
#include <kovra/klist.h>
#include <kovra/kobject.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>

struct module_kobject;

/* The private part of a bus (its /sys/bus/<name> directory and lists) and
 * of a class (its /sys/class/<name> directory, devices and glue
 * directories). */
struct subsys_private {
	struct kset subsys;
	struct kset *devices_kset;
	struct list_head interfaces;	/* subsys_interface or class_interface */
	struct mutex mutex;		/* interfaces, their calls, device list changes */
	struct kset *drivers_kset;
	struct klist klist_devices;
	struct klist klist_drivers;
	struct blocking_notifier_head bus_notifier;
	unsigned int drivers_autoprobe : 1;
	struct bus_type *bus;
	struct kset glue_dirs;		/* a class's glue directories; never in sysfs */
	struct class_ *class_;
};

static inline struct subsys_private *to_subsys_private(struct kobject *kobj)
{
	return container_of(to_kset(kobj), struct subsys_private, subsys);
}

/* The private part of a registered driver: /sys/bus/<bus>/drivers/<name>. */
struct driver_private {
	struct kobject kobj;
	struct klist klist_devices;	/* devices bound to it */
	struct klist_node knode_bus;
	struct module_kobject *mkobj;
	struct device_driver *driver;
};

static inline struct driver_private *to_driver(struct kobject *kobj)
{
	return container_of(kobj, struct driver_private, kobj);
}

/* The private part of a device, made by device_add when absent. */
struct device_private {
	struct klist klist_children;
	struct klist_node knode_parent;
	struct klist_node knode_driver;
	struct klist_node knode_bus;
	struct list_head deferred_probe;
	struct device *device;
};

static inline struct device_private *to_device_private_parent(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_parent);
}

static inline struct device_private *to_device_private_driver(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_driver);
}

static inline struct device_private *to_device_private_bus(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_bus);
}

/* A glue directory: /sys/devices/.../<class> between a parent and the
 * class devices placed below it. */
struct class_dir {
	struct kobject kobj;
	struct class_ *class_;
};

KOVRA_BEGIN_DECLS
/* Tells the listeners of dev's bus of event (BUS_EVENT_...). */
static inline void bus_notify(struct device *dev, unsigned long event)
{
	if (dev->bus && dev->bus->p)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, event, dev);
}

/* core.cpp */
[[nodiscard]] int device_private_init(struct device *dev);
/* Moves dev to the end of the global device order. */
void devices_kset_move_last(struct device *dev);
/* Shuts down every device on kset's list, last first, taking each off the
 * list; device_shutdown runs it on devices_kset. */
void devices_shutdown_list(struct kset *kset);

/* bus.cpp */
/* /sys/devices/system */
extern struct kset *system_kset;
[[nodiscard]] int bus_add_device(struct device *dev);
void bus_probe_device(struct device *dev);
void bus_remove_device(struct device *dev);
[[nodiscard]] int bus_add_driver(struct device_driver *drv);
void bus_remove_driver(struct device_driver *drv);

/* dd.cpp */
void driver_deferred_probe_del(struct device *dev);

/* cpu.cpp */
int cpu_dev_init(void);

/* module.cpp: a built-in or module driver's link to its module */
void module_add_driver(struct module *mod, struct device_driver *drv);
void module_remove_driver(struct device_driver *drv);

/* devres.cpp: releases every managed resource of dev, newest first */
int devres_release_all(struct device *dev);

/* devtmpfs.cpp: the node of a device with a number */
int devtmpfs_create_node(struct device *dev);
int devtmpfs_delete_node(struct device *dev);
KOVRA_END_DECLS

/* The bus's verdict on a pair: 0 no match, positive a match,
 * -EPROBE_DEFER a match whose probe is to wait, another error a failure.
 * A bus without match matches everything. */
static inline int driver_match_device(struct device_driver *drv, struct device *dev)
{
	return drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

#endif
