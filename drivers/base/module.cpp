/* Links between drivers and the modules that own them: the driver's
 * directory gets "module", pointing at /sys/module/<module>, and the
 * module's "drivers" directory a link "<bus>:<driver>" back.  A built-in
 * driver that names its module (mod_name) links to the built-in
 * module's directory, when that directory exists. */
#include <kovra/kernel.h>
#include <kovra/device.h>
#include <kovra/kobject.h>
#include <kovra/module_record.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/sysfs.h>
#include "base.h"

KOVRA_BEGIN_DECLS

/* Guards the creation of a module's "drivers" directory. */
static DEFINE_MUTEX(module_drivers_mutex);

static char *make_driver_name(struct device_driver *drv)
{
	return kasprintf(GFP_KERNEL, "%s:%s", drv->bus->name, drv->name);
}

/* A module's "drivers" directory, made on first use. */
static void module_create_drivers_dir(struct module_kobject *mk)
{
	mutex_lock(&module_drivers_mutex);
	if (!mk->drivers_dir)
		mk->drivers_dir = kobject_create_and_add("drivers", &mk->kobj);
	mutex_unlock(&module_drivers_mutex);
}

void module_add_driver(struct module *mod, struct device_driver *drv)
{
	struct module_kobject *mk = nullptr;

	if (!drv)
		return;
	if (mod) {
		mk = &mod->mkobj;
	} else if (drv->mod_name) {
		struct kobject *mkobj = module_kset ? kset_find_obj(module_kset, drv->mod_name) : nullptr;

		if (mkobj) {
			mk = container_of(mkobj, struct module_kobject, kobj);
			/* Remembered for the removal, which has no owner to ask. */
			drv->p->mkobj = mk;
			/* Built-in module directories are never removed. */
			kobject_put(mkobj);
		}
	}
	if (!mk)
		return;

	/* Both links may exist already: the call repeats harmlessly. */
	(void)sysfs_create_link(&drv->p->kobj, &mk->kobj, "module");
	char *driver_name = make_driver_name(drv);
	if (driver_name) {
		module_create_drivers_dir(mk);
		if (mk->drivers_dir)
			(void)sysfs_create_link(mk->drivers_dir, &drv->p->kobj, driver_name);
		kfree(driver_name);
	}
}

void module_remove_driver(struct device_driver *drv)
{
	struct module_kobject *mk = nullptr;

	if (!drv)
		return;
	sysfs_remove_link(&drv->p->kobj, "module");
	if (drv->owner)
		mk = &drv->owner->mkobj;
	else if (drv->p->mkobj)
		mk = drv->p->mkobj;
	if (mk && mk->drivers_dir) {
		char *driver_name = make_driver_name(drv);

		if (driver_name) {
			sysfs_remove_link(mk->drivers_dir, driver_name);
			kfree(driver_name);
		}
	}
}

KOVRA_END_DECLS
