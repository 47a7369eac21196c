/* Device classes: /sys/class/<name> with a link to every device of the
 * class, the class's device list, its interfaces, iteration and lookup,
 * class attribute files and the bare compatibility directories. */
#include "base.h"
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>

KOVRA_BEGIN_DECLS

/* /sys/class */
static struct kset *class_kset;

static ssize_t class_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct class_attribute *class_attr = container_of(attr, struct class_attribute, attr);
	struct subsys_private *cp = to_subsys_private(kobj);

	return class_attr->show ? class_attr->show(cp->class_, class_attr, buf) : -EIO;
}

static ssize_t class_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf,
				size_t count)
{
	struct class_attribute *class_attr = container_of(attr, struct class_attribute, attr);
	struct subsys_private *cp = to_subsys_private(kobj);

	return class_attr->store ? class_attr->store(cp->class_, class_attr, buf, count) : -EIO;
}

static void class_release(struct kobject *kobj)
{
	struct subsys_private *cp = to_subsys_private(kobj);
	struct class_ *cls = cp->class_;

	/* A class whose registration was undone has been unlinked: its
	 * owner frees it. */
	if (cls) {
		pr_debug("class '%s': release.\n", cls->name);
		if (cls->class_release)
			cls->class_release(cls);
		else
			pr_debug("class '%s' does not have a release() function, be careful\n",
				 cls->name);
	}
	kfree(cp);
}

static const struct kobj_ns_type_operations *class_child_ns_type(struct kobject *kobj)
{
	return to_subsys_private(kobj)->class_->ns_type;
}

static const struct sysfs_ops class_sysfs_ops = {
	.show = class_attr_show,
	.store = class_attr_store,
};

static const struct kobj_type class_ktype = {
	.release = class_release,
	.sysfs_ops = &class_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = class_child_ns_type,
	.namespace_ = nullptr,
};

static struct kset *class_get(struct class_ *cls)
{
	return cls ? kset_get(&cls->p->subsys) : nullptr;
}

static void class_put(struct class_ *cls)
{
	if (cls)
		kset_put(&cls->p->subsys);
}

int class_create_file_ns(struct class_ *cls, const struct class_attribute *attr, const void *ns)
{
	if (!cls)
		return -EINVAL;
	return sysfs_create_file_ns(&cls->p->subsys.kobj, &attr->attr, ns);
}
EXPORT_SYMBOL_GPL(class_create_file_ns);

void class_remove_file_ns(struct class_ *cls, const struct class_attribute *attr,
			  const void *ns)
{
	if (cls)
		sysfs_remove_file_ns(&cls->p->subsys.kobj, &attr->attr, ns);
}
EXPORT_SYMBOL_GPL(class_remove_file_ns);

ssize_t show_class_attr_string(struct class_ *cls, struct class_attribute *attr, char *buf)
{
	struct class_attribute_string *cs = container_of(attr, struct class_attribute_string, attr);

	return snprintf(buf, PAGE_SIZE, "%s\n", cs->str);
}
EXPORT_SYMBOL_GPL(show_class_attr_string);

static void remove_class_attrs(struct class_ *cls, int count)
{
	for (int i = 0; i < count; i++)
		class_remove_file_ns(cls, &cls->class_attrs[i], nullptr);
}

static int add_class_attrs(struct class_ *cls)
{
	int error = 0;
	int i;

	if (!cls->class_attrs)
		return 0;
	for (i = 0; cls->class_attrs[i].attr.name; i++) {
		error = class_create_file_ns(cls, &cls->class_attrs[i], nullptr);
		if (error)
			break;
	}
	if (error) {
		/* The files made so far go, newest first. */
		while (--i >= 0)
			class_remove_file_ns(cls, &cls->class_attrs[i], nullptr);
	}
	return error;
}

/* Devices of a class: an iterator keeps the device it stands on. */
static void klist_class_dev_get(struct klist_node *n)
{
	get_device(container_of(n, struct device, knode_class));
}

static void klist_class_dev_put(struct klist_node *n)
{
	put_device(container_of(n, struct device, knode_class));
}

int __class_register(struct class_ *cls, void *key)
{
	struct subsys_private *cp;
	struct kset *kset;
	int error;

	pr_debug("device class '%s': registering\n", cls->name);

	cp = (struct subsys_private *)kzalloc(sizeof(*cp), GFP_KERNEL);
	if (!cp)
		return -ENOMEM;
	klist_init(&cp->klist_devices, klist_class_dev_get, klist_class_dev_put);
	INIT_LIST_HEAD(&cp->interfaces);
	kset_init(&cp->glue_dirs);
	mutex_init(&cp->mutex);
	error = kobject_set_name(&cp->subsys.kobj, "%s", cls->name);
	if (error) {
		kfree(cp);
		return error;
	}

	if (!cls->dev_kobj)
		cls->dev_kobj = sysfs_dev_char_kobj;

	cp->subsys.kobj.kset = class_kset;
	cp->subsys.kobj.ktype = &class_ktype;
	cp->class_ = cls;
	cls->p = cp;

	error = kset_register(&cp->subsys);
	if (error) {
		kfree_const(cp->subsys.kobj.name);
		kfree(cp);
		cls->p = nullptr;
		return error;
	}

	kset = class_get(cls);
	error = add_class_attrs(cls);
	class_put(cls);
	if (error) {
		/* Undo the directory too, so that a caller may free the class
		 * on this error; unlinked first, its release leaves the class
		 * record alone. */
		cp->class_ = nullptr;
		cls->p = nullptr;
		kset_unregister(kset);
	}
	return error;
}
EXPORT_SYMBOL_GPL(__class_register);

void class_unregister(struct class_ *cls)
{
	int count = 0;

	pr_debug("device class '%s': unregistering\n", cls->name);
	if (cls->class_attrs)
		while (cls->class_attrs[count].attr.name)
			count++;
	remove_class_attrs(cls, count);
	kset_unregister(&cls->p->subsys);
}
EXPORT_SYMBOL_GPL(class_unregister);

static void class_create_release(struct class_ *cls)
{
	pr_debug("%s called for %s\n", "class_create_release", cls->name);
	kfree(cls);
}

struct class_ *__class_create(struct module *owner, const char *name, void *key)
{
	struct class_ *cls;
	int retval;

	cls = (struct class_ *)kzalloc(sizeof(*cls), GFP_KERNEL);
	if (!cls)
		return (struct class_ *)ERR_PTR(-ENOMEM);
	cls->name = name;
	cls->owner = owner;
	cls->class_release = class_create_release;

	retval = __class_register(cls, key);
	if (retval) {
		kfree(cls);
		return (struct class_ *)ERR_PTR(retval);
	}
	return cls;
}
EXPORT_SYMBOL_GPL(__class_create);

void class_destroy(struct class_ *cls)
{
	if (cls == nullptr || IS_ERR(cls))
		return;
	class_unregister(cls);
}
EXPORT_SYMBOL_GPL(class_destroy);

void class_dev_iter_init(struct class_dev_iter *iter, struct class_ *cls, struct device *start,
			 const struct device_type *type)
{
	struct klist_node *start_knode = start ? &start->knode_class : nullptr;

	klist_iter_init_node(&cls->p->klist_devices, &iter->ki, start_knode);
	iter->type = type;
}
EXPORT_SYMBOL_GPL(class_dev_iter_init);

struct device *class_dev_iter_next(struct class_dev_iter *iter)
{
	struct klist_node *knode;

	while ((knode = klist_next(&iter->ki))) {
		struct device *dev = container_of(knode, struct device, knode_class);

		if (!iter->type || iter->type == dev->type)
			return dev;
	}
	return nullptr;
}
EXPORT_SYMBOL_GPL(class_dev_iter_next);

void class_dev_iter_exit(struct class_dev_iter *iter)
{
	klist_iter_exit(&iter->ki);
}
EXPORT_SYMBOL_GPL(class_dev_iter_exit);

/* False, after a warning, for a class that was never registered. */
static bool class_usable(struct class_ *cls, const char *caller)
{
	if (cls->p)
		return true;
	WARN(1, "%s called for class '%s' before it was initialized\n", caller, cls->name);
	return false;
}

int class_for_each_device(struct class_ *cls, struct device *start, void *data,
			  int (*fn)(struct device *dev, void *data))
{
	struct class_dev_iter iter;
	struct device *dev;
	int error = 0;

	if (!cls || !class_usable(cls, "class_for_each_device"))
		return -EINVAL;
	class_dev_iter_init(&iter, cls, start, nullptr);
	while (!error && (dev = class_dev_iter_next(&iter)))
		error = fn(dev, data);
	class_dev_iter_exit(&iter);
	return error;
}
EXPORT_SYMBOL_GPL(class_for_each_device);

struct device *class_find_device(struct class_ *cls, struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data))
{
	struct class_dev_iter iter;
	struct device *dev;

	if (!cls || !class_usable(cls, "class_find_device"))
		return nullptr;
	class_dev_iter_init(&iter, cls, start, nullptr);
	while ((dev = class_dev_iter_next(&iter))) {
		if (match(dev, data)) {
			get_device(dev);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return dev;
}
EXPORT_SYMBOL_GPL(class_find_device);

int class_interface_register(struct class_interface *intf)
{
	struct class_ *parent;
	struct class_dev_iter iter;
	struct device *dev;

	if (!intf || !intf->class_)
		return -ENODEV;
	parent = intf->class_;
	if (!parent->p || !class_get(parent))
		return -EINVAL;

	mutex_lock(&parent->p->mutex);
	list_add_tail(&intf->node, &parent->p->interfaces);
	if (intf->add_dev) {
		class_dev_iter_init(&iter, parent, nullptr, nullptr);
		while ((dev = class_dev_iter_next(&iter)))
			intf->add_dev(dev, intf);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&parent->p->mutex);
	return 0;
}
EXPORT_SYMBOL_GPL(class_interface_register);

void class_interface_unregister(struct class_interface *intf)
{
	struct class_ *parent = intf->class_;
	struct class_dev_iter iter;
	struct device *dev;

	if (!parent)
		return;

	mutex_lock(&parent->p->mutex);
	list_del_init(&intf->node);
	if (intf->remove_dev) {
		class_dev_iter_init(&iter, parent, nullptr, nullptr);
		while ((dev = class_dev_iter_next(&iter)))
			intf->remove_dev(dev, intf);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&parent->p->mutex);
	class_put(parent);
}
EXPORT_SYMBOL_GPL(class_interface_unregister);

struct class_compat *class_compat_register(const char *name)
{
	struct class_compat *cls;

	cls = (struct class_compat *)kmalloc(sizeof(*cls), GFP_KERNEL);
	if (!cls)
		return nullptr;
	cls->kobj = kobject_create_and_add(name, &class_kset->kobj);
	if (!cls->kobj) {
		kfree(cls);
		return nullptr;
	}
	return cls;
}
EXPORT_SYMBOL_GPL(class_compat_register);

void class_compat_unregister(struct class_compat *cls)
{
	kobject_put(cls->kobj);
	kfree(cls);
}
EXPORT_SYMBOL_GPL(class_compat_unregister);

int class_compat_create_link(struct class_compat *cls, struct device *dev,
			     struct device *device_link)
{
	int error;

	error = sysfs_create_link(cls->kobj, &dev->kobj, dev_name(dev));
	if (error)
		return error;
	if (device_link) {
		error = sysfs_create_link(&dev->kobj, &device_link->kobj, "device");
		if (error)
			sysfs_remove_link(cls->kobj, dev_name(dev));
	}
	return error;
}
EXPORT_SYMBOL_GPL(class_compat_create_link);

void class_compat_remove_link(struct class_compat *cls, struct device *dev,
			      struct device *device_link)
{
	if (device_link)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(cls->kobj, dev_name(dev));
}
EXPORT_SYMBOL_GPL(class_compat_remove_link);

int classes_init(void)
{
	class_kset = kset_create_and_add("class", nullptr, nullptr);
	return class_kset ? 0 : -ENOMEM;
}

KOVRA_END_DECLS
