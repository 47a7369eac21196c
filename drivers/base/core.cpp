/* Devices: their life cycle, their place in /sys/devices, their uevents
 * and standard attribute files, the online state, and class devices made
 * in one step.
 *
 * A registered device holds a reference on its parent and on the glue
 * directory it sits in, both dropped by device_del; the device itself is
 * freed only by its last put_device. */
#include "base.h"
#include "power/power.h"
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fwnode.h>
#include <kovra/property.h>
#include <kovra/genhd.h>
#include <kovra/kdev_t.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/module_record.h>
#include <kovra/mutex.h>
#include <kovra/pm_runtime.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/timer.h>

KOVRA_BEGIN_DECLS

struct kset *devices_kset;
EXPORT_SYMBOL_GPL(devices_kset);
/* /sys/dev */
static struct kobject *dev_kobj;
struct kobject *sysfs_dev_block_kobj;
EXPORT_SYMBOL_GPL(sysfs_dev_block_kobj);
struct kobject *sysfs_dev_char_kobj;
EXPORT_SYMBOL_GPL(sysfs_dev_char_kobj);

int (*platform_notify)(struct device *dev);
EXPORT_SYMBOL_GPL(platform_notify);
int (*platform_notify_remove)(struct device *dev);
EXPORT_SYMBOL_GPL(platform_notify_remove);

/* Glue-directory lookup, creation and the drop of their references: a
 * glue directory found by one registration must not be freed by a
 * concurrent removal before the finder's reference is taken. */
static DEFINE_MUTEX(gdp_mutex);
static DEFINE_MUTEX(device_hotplug_lock);

static bool device_is_not_partition(struct device *dev)
{
	return dev->type != &part_type;
}

static bool device_supports_offline(struct device *dev)
{
	return dev->bus && dev->bus->online && dev->bus->offline;
}

/* ------------------------------------------------------ attribute dispatch */

static ssize_t dev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
	ssize_t ret;

	if (!dev_attr->show)
		return -EIO;
	ret = dev_attr->show(kobj_to_dev(kobj), dev_attr, buf);
	if (ret >= (ssize_t)PAGE_SIZE)
		printk("dev_attr_show: %pS returned bad count\n", (void *)dev_attr->show);
	return ret;
}

static ssize_t dev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf,
			      size_t count)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);

	if (!dev_attr->store)
		return -EIO;
	return dev_attr->store(kobj_to_dev(kobj), dev_attr, buf, count);
}

static const struct sysfs_ops dev_sysfs_ops = {
	.show = dev_attr_show,
	.store = dev_attr_store,
};

static struct dev_ext_attribute *to_ext_attr(struct device_attribute *attr)
{
	return container_of(attr, struct dev_ext_attribute, attr);
}

ssize_t device_store_ulong(struct device *dev, struct device_attribute *attr, const char *buf,
			   size_t size)
{
	char *end;
	unsigned long val = simple_strtoul(buf, &end, 0);

	if (end == buf)
		return -EINVAL;
	*(unsigned long *)(to_ext_attr(attr)->var) = val;
	return (ssize_t)size;
}
EXPORT_SYMBOL_GPL(device_store_ulong);

ssize_t device_show_ulong(struct device *dev, struct device_attribute *attr, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%lx\n", *(unsigned long *)(to_ext_attr(attr)->var));
}
EXPORT_SYMBOL_GPL(device_show_ulong);

ssize_t device_store_int(struct device *dev, struct device_attribute *attr, const char *buf,
			 size_t size)
{
	char *end;
	long val = simple_strtol(buf, &end, 0);

	if (end == buf || val > INT_MAX || val < INT_MIN)
		return -EINVAL;
	*(int *)(to_ext_attr(attr)->var) = (int)val;
	return (ssize_t)size;
}
EXPORT_SYMBOL_GPL(device_store_int);

ssize_t device_show_int(struct device *dev, struct device_attribute *attr, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", *(int *)(to_ext_attr(attr)->var));
}
EXPORT_SYMBOL_GPL(device_show_int);

ssize_t device_store_bool(struct device *dev, struct device_attribute *attr, const char *buf,
			  size_t size)
{
	if (kstrtobool(buf, (bool *)to_ext_attr(attr)->var) < 0)
		return -EINVAL;
	return (ssize_t)size;
}
EXPORT_SYMBOL_GPL(device_store_bool);

ssize_t device_show_bool(struct device *dev, struct device_attribute *attr, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", *(bool *)(to_ext_attr(attr)->var));
}
EXPORT_SYMBOL_GPL(device_show_bool);

/* ------------------------------------------------------ the device type */

static void device_release(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	struct device_private *p = dev->p;

	/* Resources added after device_del are released here too. */
	devres_release_all(dev);

	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->class_ && dev->class_->dev_release)
		dev->class_->dev_release(dev);
	else
		WARN(1, KERN_ERR "Device '%s' does not have a release() function, it is broken and "
			"must be fixed.\n", dev_name(dev));
	kfree(p);
}

static const void *device_namespace(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);

	if (dev->class_ && dev->class_->ns_type)
		return dev->class_->namespace_(dev);
	return nullptr;
}

static const struct kobj_type device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = nullptr,
	.namespace_ = device_namespace,
};

/* ------------------------------------------------------ uevents */

static int dev_uevent_filter(struct kset *kset, struct kobject *kobj)
{
	if (get_ktype(kobj) == &device_ktype) {
		struct device *dev = kobj_to_dev(kobj);

		if (dev->bus || dev->class_)
			return 1;
	}
	return 0;
}

static const char *dev_uevent_name(struct kset *kset, struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);

	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return nullptr;
}

/* One of the bus, class and type hooks; a failure is only noted, the
 * caller goes on with the next. */
static int dev_uevent_hook(struct device *dev, struct kobj_uevent_env *env,
			   int (*hook)(struct device *dev, struct kobj_uevent_env *env),
			   const char *what)
{
	int retval = hook(dev, env);

	if (retval)
		pr_debug("device: '%s': %s: %s uevent() returned %d\n", dev_name(dev), "dev_uevent",
			 what, retval);
	return retval;
}

static int dev_uevent(struct kset *kset, struct kobject *kobj, struct kobj_uevent_env *env)
{
	struct device *dev = kobj_to_dev(kobj);
	struct device_driver *driver;
	int retval = 0;

	if (MAJOR(dev->devt)) {
		const char *tmp;
		const char *name;
		umode_t mode = 0;
		u32 uid = 0;
		u32 gid = 0;

		add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		name = device_get_devnode(dev, &mode, &uid, &gid, &tmp);
		if (name) {
			add_uevent_var(env, "DEVNAME=%s", name);
			if (mode)
				add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
			if (uid)
				add_uevent_var(env, "DEVUID=%u", uid);
			if (gid)
				add_uevent_var(env, "DEVGID=%u", gid);
			kfree(tmp);
		}
	}

	if (dev->type && dev->type->name)
		add_uevent_var(env, "DEVTYPE=%s", dev->type->name);

	/* A concurrent unbind may clear it: read it once. */
	driver = READ_ONCE(dev->driver);
	if (driver)
		add_uevent_var(env, "DRIVER=%s", driver->name);

	if (dev->bus && dev->bus->uevent)
		retval = dev_uevent_hook(dev, env, dev->bus->uevent, "bus");
	if (dev->class_ && dev->class_->dev_uevent)
		retval = dev_uevent_hook(dev, env, dev->class_->dev_uevent, "class");
	if (dev->type && dev->type->uevent)
		retval = dev_uevent_hook(dev, env, dev->type->uevent, "dev_type");
	return retval;
}

static const struct kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

const char *device_get_devnode(struct device *dev, umode_t *mode, u32 *uid, u32 *gid,
			       const char **tmp)
{
	char *s;

	*tmp = nullptr;
	if (dev->type && dev->type->devnode)
		*tmp = dev->type->devnode(dev, mode, uid, gid);
	if (*tmp)
		return *tmp;

	if (dev->class_ && dev->class_->devnode)
		*tmp = dev->class_->devnode(dev, mode);
	if (*tmp)
		return *tmp;

	/* Names keep '/' as '!'; nodes get it back. */
	if (!strchr(dev_name(dev), '!'))
		return dev_name(dev);
	s = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!s)
		return nullptr;
	strreplace(s, '!', '/');
	*tmp = s;
	return s;
}

static ssize_t uevent_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct kobject *top_kobj = &dev->kobj;
	struct kobj_uevent_env *env;
	struct kset *kset;
	size_t count = 0;
	int i;

	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		return 0;
	kset = top_kobj->kset;
	if (!kset->uevent_ops || !kset->uevent_ops->uevent)
		return 0;
	if (kset->uevent_ops->filter && !kset->uevent_ops->filter(kset, &dev->kobj))
		return 0;

	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;
	if (!kset->uevent_ops->uevent(kset, &dev->kobj, env)) {
		for (i = 0; i < env->envp_idx && count < PAGE_SIZE; i++)
			count += (size_t)snprintf(buf + count, PAGE_SIZE - count, "%s\n",
						  env->envp[i]);
	}
	kfree(env);
	return (ssize_t)min(count, PAGE_SIZE - 1);
}

/* An action name sends that event; anything else is refused and sends
 * nothing, so that a typing error does not pass for a sent event. */
static ssize_t uevent_store(struct device *dev, struct device_attribute *attr, const char *buf,
			    size_t count)
{
	enum kobject_action action;

	if (kobject_action_type(buf, count, &action)) {
		dev_err(dev, "uevent: unknown action-string\n");
		return -EINVAL;
	}
	kobject_uevent(&dev->kobj, action);
	return (ssize_t)count;
}

static DEVICE_ATTR(uevent, 0644, uevent_show, uevent_store);

static ssize_t dev_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}

static DEVICE_ATTR(dev, 0444, dev_show, nullptr);

/* ------------------------------------------------------ online state */

void lock_device_hotplug(void)
	__acquires(device_hotplug_lock)
{
	mutex_lock(&device_hotplug_lock);
}

void unlock_device_hotplug(void)
	__releases(device_hotplug_lock)
{
	mutex_unlock(&device_hotplug_lock);
}

/* 0 with the lock held, or a restart after a pause when it is busy. */
int lock_device_hotplug_sysfs(void)
	__cond_acquires(0, device_hotplug_lock) __no_thread_safety_analysis
{
	if (mutex_trylock(&device_hotplug_lock))
		return 0;
	/* Sleeping on the lock here could deadlock against the removal of
	 * this very file: restart the call instead. */
	msleep(5);
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	return -ERESTARTNOINTR;
}

static int device_check_offline(struct device *dev, void *data)
{
	int ret = device_for_each_child(dev, nullptr, device_check_offline);

	if (ret)
		return ret;
	return device_supports_offline(dev) && !dev->offline ? -EBUSY : 0;
}

int device_offline(struct device *dev)
{
	int ret;

	if (dev->offline_disabled)
		return -EPERM;

	ret = device_for_each_child(dev, nullptr, device_check_offline);
	if (ret)
		return ret;

	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = 1;
		} else {
			ret = dev->bus->offline(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_OFFLINE);
				dev->offline = true;
			}
		}
	}
	device_unlock(dev);
	return ret;
}

int device_online(struct device *dev)
{
	int ret = 0;

	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = dev->bus->online(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_ONLINE);
				dev->offline = false;
			}
		} else {
			ret = 1;
		}
	}
	device_unlock(dev);
	return ret;
}

static ssize_t online_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	bool val;

	device_lock(dev);
	val = !dev->offline;
	device_unlock(dev);
	return snprintf(buf, PAGE_SIZE, "%u\n", val);
}

static ssize_t online_store(struct device *dev, struct device_attribute *attr, const char *buf,
			    size_t count)
{
	bool val;
	int ret;

	ret = kstrtobool(buf, &val);
	if (ret < 0)
		return ret;
	ret = lock_device_hotplug_sysfs();
	if (ret)
		return ret;
	ret = val ? device_online(dev) : device_offline(dev);
	unlock_device_hotplug();
	return ret < 0 ? ret : (ssize_t)count;
}

static DEVICE_ATTR(online, 0644, online_show, online_store);

/* ------------------------------------------------------ attribute files */

int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	if (!dev)
		return 0;
	WARN((attr->attr.mode & 0222) && !attr->store,
	     "Attribute %s: write permission without 'store'\n", attr->attr.name);
	WARN((attr->attr.mode & 0444) && !attr->show,
	     "Attribute %s: read permission without 'show'\n", attr->attr.name);
	return sysfs_create_file(&dev->kobj, &attr->attr);
}
EXPORT_SYMBOL_GPL(device_create_file);

void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}
EXPORT_SYMBOL_GPL(device_remove_file);

bool device_remove_file_self(struct device *dev, const struct device_attribute *attr)
{
	return dev ? sysfs_remove_file_self(&dev->kobj, &attr->attr) : false;
}
EXPORT_SYMBOL_GPL(device_remove_file_self);

int device_create_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	return dev ? sysfs_create_bin_file(&dev->kobj, attr) : -EINVAL;
}
EXPORT_SYMBOL_GPL(device_create_bin_file);

void device_remove_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	if (dev)
		sysfs_remove_bin_file(&dev->kobj, attr);
}
EXPORT_SYMBOL_GPL(device_remove_bin_file);

int device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	return sysfs_create_groups(&dev->kobj, groups);
}

void device_remove_groups(struct device *dev, const struct attribute_group **groups)
{
	sysfs_remove_groups(&dev->kobj, groups);
}

/* The class's groups, the type's, the device's own, then "online". */
static int device_add_attrs(struct device *dev)
{
	const struct attribute_group **layers[3] = {
		dev->class_ ? dev->class_->dev_groups : nullptr,
		dev->type ? dev->type->groups : nullptr,
		dev->groups,
	};
	int error = 0;
	int i;

	for (i = 0; i < 3; i++) {
		error = device_add_groups(dev, layers[i]);
		if (error)
			goto undo;
	}
	if (device_supports_offline(dev) && !dev->offline_disabled) {
		error = device_create_file(dev, &dev_attr_online);
		if (error)
			goto undo;
	}
	return 0;

undo:
	while (--i >= 0)
		device_remove_groups(dev, layers[i]);
	return error;
}

static void device_remove_attrs(struct device *dev)
{
	device_remove_file(dev, &dev_attr_online);
	device_remove_groups(dev, dev->groups);
	if (dev->type)
		device_remove_groups(dev, dev->type->groups);
	if (dev->class_)
		device_remove_groups(dev, dev->class_->dev_groups);
}

/* ------------------------------------------------------ names and lists */

int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list vargs;
	int err;

	va_start(vargs, fmt);
	err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	return err;
}
EXPORT_SYMBOL_GPL(dev_set_name);

struct device *get_device(struct device *dev)
{
	return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr;
}
EXPORT_SYMBOL_GPL(get_device);

void put_device(struct device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}
EXPORT_SYMBOL_GPL(put_device);

/* Children of a device: an iterator keeps the child it stands on. */
static void klist_children_get(struct klist_node *n)
{
	get_device(to_device_private_parent(n)->device);
}

static void klist_children_put(struct klist_node *n)
{
	put_device(to_device_private_parent(n)->device);
}

int device_private_init(struct device *dev)
{
	dev->p = (struct device_private *)kzalloc(sizeof(*dev->p), GFP_KERNEL);
	if (!dev->p)
		return -ENOMEM;
	dev->p->device = dev;
	klist_init(&dev->p->klist_children, klist_children_get, klist_children_put);
	INIT_LIST_HEAD(&dev->p->deferred_probe);
	return 0;
}

/* Walks parent's children forwards or backwards until fn returns non-zero. */
static int device_walk_children(struct device *parent, void *data,
				int (*fn)(struct device *dev, void *data), bool reverse)
{
	struct klist_iter i;
	struct klist_node *n;
	int error = 0;

	if (!parent || !parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while (!error && (n = reverse ? klist_prev(&i) : klist_next(&i)))
		error = fn(to_device_private_parent(n)->device, data);
	klist_iter_exit(&i);
	return error;
}

int device_for_each_child(struct device *parent, void *data,
			  int (*fn)(struct device *dev, void *data))
{
	return device_walk_children(parent, data, fn, false);
}
EXPORT_SYMBOL_GPL(device_for_each_child);

int device_for_each_child_reverse(struct device *parent, void *data,
				  int (*fn)(struct device *dev, void *data))
{
	return device_walk_children(parent, data, fn, true);
}
EXPORT_SYMBOL_GPL(device_for_each_child_reverse);

struct device *device_find_child(struct device *parent, void *data,
				 int (*match)(struct device *dev, const void *data))
{
	struct device *child = nullptr;
	struct klist_iter i;
	struct klist_node *n;

	if (!parent || !parent->p)
		return nullptr;
	klist_iter_init(&parent->p->klist_children, &i);
	while ((n = klist_next(&i))) {
		struct device *dev = to_device_private_parent(n)->device;

		if (match(dev, data) && get_device(dev)) {
			child = dev;
			break;
		}
	}
	klist_iter_exit(&i);
	return child;
}
EXPORT_SYMBOL_GPL(device_find_child);

/* ------------------------------------------------------ placement */

static DEFINE_MUTEX(virtual_dir_mutex);
static struct kobject *virtual_dir;

struct kobject *virtual_device_parent(struct device *dev)
{
	mutex_lock(&virtual_dir_mutex);
	if (!virtual_dir)
		virtual_dir = kobject_create_and_add("virtual", &devices_kset->kobj);
	mutex_unlock(&virtual_dir_mutex);
	return virtual_dir;
}

static void class_dir_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct class_dir, kobj));
}

static const struct kobj_ns_type_operations *class_dir_child_ns_type(struct kobject *kobj)
{
	return container_of(kobj, struct class_dir, kobj)->class_->ns_type;
}

static const struct kobj_type class_dir_ktype = {
	.release = class_dir_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = class_dir_child_ns_type,
	.namespace_ = nullptr,
};

static struct kobject *class_dir_create_and_add(struct class_ *cls, struct kobject *parent_kobj)
{
	struct class_dir *dir = (struct class_dir *)kzalloc(sizeof(*dir), GFP_KERNEL);

	if (!dir)
		return nullptr;
	dir->class_ = cls;
	kobject_init(&dir->kobj, &class_dir_ktype);
	dir->kobj.kset = &cls->p->glue_dirs;
	if (kobject_add(&dir->kobj, parent_kobj, "%s", cls->name)) {
		kobject_put(&dir->kobj);
		return nullptr;
	}
	return &dir->kobj;
}

/* The directory dev goes into: a glue directory of its class, the parent
 * itself, a subsystem's root, or null (keep what the caller chose). */
static struct kobject *get_device_parent(struct device *dev, struct device *parent)
{
	if (dev->class_) {
		struct kset *glue_dirs = &dev->class_->p->glue_dirs;
		struct kobject *parent_kobj;
		struct kobject *k;

		if (!parent)
			parent_kobj = virtual_device_parent(dev);
		else if (parent->class_ && !dev->class_->ns_type)
			return &parent->kobj;
		else
			parent_kobj = &parent->kobj;
		if (!parent_kobj)
			return nullptr;

		mutex_lock(&gdp_mutex);
		spin_lock(&glue_dirs->list_lock);
		list_for_each_entry(k, &glue_dirs->list, entry) {
			if (k->parent == parent_kobj) {
				kobject_get(k);
				spin_unlock(&glue_dirs->list_lock);
				mutex_unlock(&gdp_mutex);
				return k;
			}
		}
		spin_unlock(&glue_dirs->list_lock);
		k = class_dir_create_and_add(dev->class_, parent_kobj);
		mutex_unlock(&gdp_mutex);
		return k;
	}

	if (!parent && dev->bus && dev->bus->dev_root)
		return &dev->bus->dev_root->kobj;
	return parent ? &parent->kobj : nullptr;
}

/* Drops dev's reference on its glue directory; the last one removes it. */
static void cleanup_glue_dir(struct device *dev, struct kobject *glue_dir)
{
	if (!glue_dir || !dev->class_ || glue_dir->kset != &dev->class_->p->glue_dirs)
		return;
	mutex_lock(&gdp_mutex);
	kobject_put(glue_dir);
	mutex_unlock(&gdp_mutex);
}

static int device_add_class_symlinks(struct device *dev)
{
	struct kobject *class_kobj;
	int error;

	if (!dev->class_)
		return 0;
	class_kobj = &dev->class_->p->subsys.kobj;
	error = sysfs_create_link(&dev->kobj, class_kobj, "subsystem");
	if (error)
		return error;
	if (dev->parent && device_is_not_partition(dev)) {
		error = sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error)
			goto out_subsys;
	}
	error = sysfs_create_link(class_kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_device;
	return 0;

out_device:
	if (dev->parent && device_is_not_partition(dev))
		sysfs_remove_link(&dev->kobj, "device");
out_subsys:
	sysfs_remove_link(&dev->kobj, "subsystem");
	return error;
}

/* A failed move: the "device" link points at the old parent again. */
static void device_remove_class_symlinks_device(struct device *dev, struct device *old_parent)
{
	sysfs_remove_link(&dev->kobj, "device");
	if (old_parent && sysfs_create_link(&dev->kobj, &old_parent->kobj, "device"))
		dev_warn(dev, "device_move: lost its device link\n");
}

static void device_remove_class_symlinks(struct device *dev)
{
	if (!dev->class_)
		return;
	if (dev->parent && device_is_not_partition(dev))
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_delete_link(&dev->class_->p->subsys.kobj, &dev->kobj, dev_name(dev));
}

/* /sys/dev/char or the class's own: where dev's number link goes. */
static struct kobject *device_to_dev_kobj(struct device *dev)
{
	return dev->class_ ? dev->class_->dev_kobj : sysfs_dev_char_kobj;
}

static int device_create_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	char devt_str[24];

	if (!kobj)
		return 0;
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	return sysfs_create_link(kobj, &dev->kobj, devt_str);
}

static void device_remove_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	char devt_str[24];

	if (kobj) {
		snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
		sysfs_remove_link(kobj, devt_str);
	}
}

/* ------------------------------------------------------ registration */

void device_initialize(struct device *dev)
{
	dev->kobj.kset = devices_kset;
	kobject_init(&dev->kobj, &device_ktype);
	INIT_LIST_HEAD(&dev->dma_pools);
	mutex_init(&dev->mutex);
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
	if (!dev->power.early_init) {
		spin_lock_init(&dev->power.lock);
		dev->power.qos = nullptr;
		dev->power.early_init = true;
	}
	device_pm_sleep_init(dev);
	pm_runtime_init(dev);
	set_dev_node(dev, -1);
	INIT_LIST_HEAD(&dev->msi_list);
}
EXPORT_SYMBOL_GPL(device_initialize);

int device_add(struct device *dev)
{
	struct class_interface *class_intf;
	struct device *parent = nullptr;
	struct kobject *kobj = nullptr;
	int error = -EINVAL;

	dev = get_device(dev);
	if (!dev)
		goto done;

	if (!dev->p) {
		error = device_private_init(dev);
		if (error)
			goto done;
	}

	/* A statically set name is only the first one: it moves into the
	 * kobject, where renames can change it. */
	if (dev->init_name) {
		dev_set_name(dev, "%s", dev->init_name);
		dev->init_name = nullptr;
	}
	if (!dev_name(dev) && dev->bus && dev->bus->dev_name)
		dev_set_name(dev, "%s%u", dev->bus->dev_name, dev->id);
	if (!dev_name(dev)) {
		error = -EINVAL;
		goto name_error;
	}
	pr_debug("device: '%s': %s\n", dev_name(dev), "device_add");

	parent = get_device(dev->parent);
	kobj = get_device_parent(dev, parent);
	if (kobj)
		dev->kobj.parent = kobj;
	if (parent && dev_to_node(dev) == -1)
		set_dev_node(dev, dev_to_node(parent));

	error = kobject_add(&dev->kobj, dev->kobj.parent, nullptr);
	if (error)
		goto Error;

	if (platform_notify)
		platform_notify(dev);

	error = device_create_file(dev, &dev_attr_uevent);
	if (error)
		goto attrError;
	error = device_add_class_symlinks(dev);
	if (error)
		goto SymlinkError;
	error = device_add_attrs(dev);
	if (error)
		goto AttrsError;
	error = bus_add_device(dev);
	if (error)
		goto BusError;
	error = dpm_sysfs_add(dev);
	if (error)
		goto DPMError;
	device_pm_add(dev);

	if (MAJOR(dev->devt)) {
		error = device_create_file(dev, &dev_attr_dev);
		if (error)
			goto DevAttrError;
		error = device_create_sys_dev_entry(dev);
		if (error)
			goto SysEntryError;
		devtmpfs_create_node(dev);
	}

	bus_notify(dev, BUS_EVENT_ADD_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_ADD);
	bus_probe_device(dev);
	if (parent && parent->p)
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);

	if (dev->class_) {
		struct subsys_private *sp = dev->class_->p;

		mutex_lock(&sp->mutex);
		klist_add_tail(&dev->knode_class, &sp->klist_devices);
		list_for_each_entry(class_intf, &sp->interfaces, node)
			if (class_intf->add_dev)
				class_intf->add_dev(dev, class_intf);
		mutex_unlock(&sp->mutex);
	}
done:
	put_device(dev);
	return error;

SysEntryError:
	device_remove_file(dev, &dev_attr_dev);
DevAttrError:
	device_pm_remove(dev);
	dpm_sysfs_remove(dev);
DPMError:
	bus_remove_device(dev);
BusError:
	device_remove_attrs(dev);
AttrsError:
	device_remove_class_symlinks(dev);
SymlinkError:
	device_remove_file(dev, &dev_attr_uevent);
attrError:
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	kobject_del(&dev->kobj);
Error:
	cleanup_glue_dir(dev, kobj);
	put_device(parent);
name_error:
	kfree(dev->p);
	dev->p = nullptr;
	goto done;
}
EXPORT_SYMBOL_GPL(device_add);

int device_register(struct device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}
EXPORT_SYMBOL_GPL(device_register);

void device_del(struct device *dev)
{
	struct device *parent = dev->parent;
	struct kobject *glue_dir;
	struct class_interface *class_intf;

	bus_notify(dev, BUS_EVENT_DEL_DEVICE);
	dpm_sysfs_remove(dev);
	if (parent && klist_node_attached(&dev->p->knode_parent))
		klist_del(&dev->p->knode_parent);
	if (MAJOR(dev->devt)) {
		devtmpfs_delete_node(dev);
		device_remove_sys_dev_entry(dev);
		device_remove_file(dev, &dev_attr_dev);
	}
	if (dev->class_) {
		struct subsys_private *sp = dev->class_->p;

		device_remove_class_symlinks(dev);
		mutex_lock(&sp->mutex);
		list_for_each_entry(class_intf, &sp->interfaces, node)
			if (class_intf->remove_dev)
				class_intf->remove_dev(dev, class_intf);
		klist_del(&dev->knode_class);
		mutex_unlock(&sp->mutex);
	}
	device_remove_file(dev, &dev_attr_uevent);
	device_remove_attrs(dev);
	bus_remove_device(dev);
	device_pm_remove(dev);
	driver_deferred_probe_del(dev);
	device_remove_properties(dev);

	if (platform_notify_remove)
		platform_notify_remove(dev);
	bus_notify(dev, BUS_EVENT_REMOVED_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = dev->kobj.parent;
	kobject_del(&dev->kobj);
	cleanup_glue_dir(dev, glue_dir);
	put_device(parent);
}
EXPORT_SYMBOL_GPL(device_del);

void device_unregister(struct device *dev)
{
	pr_debug("device: '%s': %s\n", dev_name(dev), "device_unregister");
	device_del(dev);
	put_device(dev);
}
EXPORT_SYMBOL_GPL(device_unregister);

/* ------------------------------------------------------ root devices */

static void root_device_release(struct device *dev)
{
	kfree(container_of(dev, struct root_device, dev));
}

struct device *__root_device_register(const char *name, struct module *owner)
{
	struct root_device *root;
	int err;

	root = (struct root_device *)kzalloc(sizeof(*root), GFP_KERNEL);
	if (!root)
		return (struct device *)ERR_PTR(-ENOMEM);

	err = dev_set_name(&root->dev, "%s", name);
	if (err) {
		kfree(root);
		return (struct device *)ERR_PTR(err);
	}

	root->dev.release = root_device_release;
	err = device_register(&root->dev);
	if (err) {
		put_device(&root->dev);
		return (struct device *)ERR_PTR(err);
	}
	if (owner) {
		err = sysfs_create_link(&root->dev.kobj, &owner->mkobj.kobj, "module");
		if (err) {
			device_unregister(&root->dev);
			return (struct device *)ERR_PTR(err);
		}
		root->owner = owner;
	}
	return &root->dev;
}
EXPORT_SYMBOL_GPL(__root_device_register);

void root_device_unregister(struct device *dev)
{
	struct root_device *root = container_of(dev, struct root_device, dev);

	if (root->owner)
		sysfs_remove_link(&root->dev.kobj, "module");
	device_unregister(dev);
}
EXPORT_SYMBOL_GPL(root_device_unregister);

/* ------------------------------------------------------ one-step class devices */

static void device_create_release(struct device *dev)
{
	pr_debug("device: '%s': %s\n", dev_name(dev), "device_create_release");
	kfree(dev);
}

static __printf(6, 0) struct device *
device_create_groups_vargs(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
			   const struct attribute_group **groups, const char *fmt, va_list args)
{
	struct device *dev = nullptr;
	int retval = -ENODEV;

	if (!cls || IS_ERR(cls))
		goto error;

	dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev) {
		retval = -ENOMEM;
		goto error;
	}
	device_initialize(dev);
	dev->devt = devt;
	dev->class_ = cls;
	dev->parent = parent;
	dev->groups = groups;
	dev->release = device_create_release;
	dev_set_drvdata(dev, drvdata);

	retval = kobject_set_name_vargs(&dev->kobj, fmt, args);
	if (retval)
		goto error;
	retval = device_add(dev);
	if (retval)
		goto error;
	return dev;

error:
	put_device(dev);
	return (struct device *)ERR_PTR(retval);
}

struct device *device_create_vargs(struct class_ *cls, struct device *parent, dev_t devt,
				   void *drvdata, const char *fmt, va_list args)
{
	return device_create_groups_vargs(cls, parent, devt, drvdata, nullptr, fmt, args);
}
EXPORT_SYMBOL_GPL(device_create_vargs);

struct device *device_create(struct class_ *cls, struct device *parent, dev_t devt,
			     void *drvdata, const char *fmt, ...)
{
	va_list vargs;
	struct device *dev;

	va_start(vargs, fmt);
	dev = device_create_vargs(cls, parent, devt, drvdata, fmt, vargs);
	va_end(vargs);
	return dev;
}
EXPORT_SYMBOL_GPL(device_create);

struct device *device_create_with_groups(struct class_ *cls, struct device *parent, dev_t devt,
					 void *drvdata, const struct attribute_group **groups,
					 const char *fmt, ...)
{
	va_list vargs;
	struct device *dev;

	va_start(vargs, fmt);
	dev = device_create_groups_vargs(cls, parent, devt, drvdata, groups, fmt, vargs);
	va_end(vargs);
	return dev;
}
EXPORT_SYMBOL_GPL(device_create_with_groups);

static int match_devt(struct device *dev, const void *data)
{
	return dev->devt == *(const dev_t *)data;
}

void device_destroy(struct class_ *cls, dev_t devt)
{
	struct device *dev = class_find_device(cls, nullptr, &devt, match_devt);

	if (dev) {
		put_device(dev);
		device_unregister(dev);
	}
}
EXPORT_SYMBOL_GPL(device_destroy);

/* ------------------------------------------------------ firmware nodes */

static bool fwnode_is_primary(struct fwnode_handle *fwnode)
{
	return fwnode && !IS_ERR(fwnode->secondary);
}

void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	if (fwnode) {
		struct fwnode_handle *fn = dev->fwnode;

		if (fwnode_is_primary(fn))
			fn = fn->secondary;
		if (fn) {
			WARN_ON(fwnode->secondary);
			fwnode->secondary = fn;
		}
		dev->fwnode = fwnode;
	} else {
		dev->fwnode = fwnode_is_primary(dev->fwnode) ? dev->fwnode->secondary : nullptr;
	}
}
EXPORT_SYMBOL_GPL(set_primary_fwnode);

void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	if (fwnode)
		fwnode->secondary = (struct fwnode_handle *)ERR_PTR(-ENODEV);
	if (fwnode_is_primary(dev->fwnode))
		dev->fwnode->secondary = fwnode;
	else
		dev->fwnode = fwnode;
}

/* ------------------------------------------- rename, move, shutdown */

int device_rename(struct device *dev, const char *new_name)
{
	struct kobject *kobj = &dev->kobj;
	char *old_device_name;
	int error;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	dev_dbg(dev, "renaming to %s\n", new_name);

	old_device_name = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!old_device_name) {
		error = -ENOMEM;
		goto out;
	}
	if (dev->class_) {
		error = sysfs_rename_link_ns(&dev->class_->p->subsys.kobj, kobj, old_device_name,
					     new_name, kobject_namespace(kobj));
		if (error)
			goto out;
	}
	error = kobject_rename(kobj, new_name);
	if (error && dev->class_)
		/* Keep the class link naming the directory it points to. */
		(void)sysfs_rename_link_ns(&dev->class_->p->subsys.kobj, kobj, new_name,
					   old_device_name, kobject_namespace(kobj));
out:
	put_device(dev);
	kfree(old_device_name);
	return error;
}
EXPORT_SYMBOL_GPL(device_rename);

/* Joins dev to the end of parent's children (or to none). */
static void device_set_parent_links(struct device *dev, struct device *parent)
{
	if (klist_node_attached(&dev->p->knode_parent))
		klist_remove(&dev->p->knode_parent);
	dev->parent = parent;
	if (parent) {
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);
		set_dev_node(dev, dev_to_node(parent));
	}
}

static int device_move_class_links(struct device *dev, struct device *old_parent,
				   struct device *new_parent)
{
	if (!dev->class_)
		return 0;
	if (old_parent)
		sysfs_remove_link(&dev->kobj, "device");
	return new_parent ? sysfs_create_link(&dev->kobj, &new_parent->kobj, "device") : 0;
}

/* Splices dev's entry of the global order to just after (or before) ref's. */
static void devices_kset_move(struct device *dev, struct device *ref, bool after)
{
	spin_lock(&devices_kset->list_lock);
	list_del_init(&dev->kobj.entry);
	if (after)
		list_add(&dev->kobj.entry, &ref->kobj.entry);
	else
		list_add_tail(&dev->kobj.entry, &ref->kobj.entry);
	spin_unlock(&devices_kset->list_lock);
}

void devices_kset_move_last(struct device *dev)
{
	if (!devices_kset)
		return;
	pr_debug("devices_kset: Moving %s to end of list\n", dev_name(dev));
	spin_lock(&devices_kset->list_lock);
	list_move_tail(&dev->kobj.entry, &devices_kset->list);
	spin_unlock(&devices_kset->list_lock);
}

int device_move(struct device *dev, struct device *new_parent, enum dpm_order dpm_order)
{
	struct kobject *new_parent_kobj, *old_dir;
	struct device *old_parent;
	int error;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	if ((dpm_order == DPM_ORDER_DEV_AFTER_PARENT || dpm_order == DPM_ORDER_PARENT_BEFORE_DEV) &&
	    !new_parent) {
		/* Both orders are relative to the new parent. */
		put_device(dev);
		return -EINVAL;
	}

	device_pm_lock();
	new_parent = get_device(new_parent);
	new_parent_kobj = get_device_parent(dev, new_parent);
	pr_debug("device: '%s': %s: moving to '%s'\n", dev_name(dev), "device_move",
		 new_parent ? dev_name(new_parent) : "<NULL>");
	if (!new_parent_kobj && new_parent) {
		error = -ENOMEM;
		put_device(new_parent);
		goto out;
	}
	old_dir = dev->kobj.parent;
	error = kobject_move(&dev->kobj, new_parent_kobj);
	if (error) {
		cleanup_glue_dir(dev, new_parent_kobj);
		put_device(new_parent);
		goto out;
	}
	old_parent = dev->parent;
	device_set_parent_links(dev, new_parent);

	error = device_move_class_links(dev, old_parent, new_parent);
	if (error) {
		device_remove_class_symlinks_device(dev, old_parent);
		/* Back to where it was; without an old parent that is the
		 * directory it had before the move. */
		if (!kobject_move(&dev->kobj, old_parent ? &old_parent->kobj : old_dir))
			device_set_parent_links(dev, old_parent);
		cleanup_glue_dir(dev, new_parent_kobj);
		put_device(new_parent);
		goto out;
	}

	switch (dpm_order) {
	case DPM_ORDER_NONE:
		break;
	case DPM_ORDER_DEV_AFTER_PARENT:
		device_pm_move_after(dev, new_parent);
		pr_debug("devices_kset: Moving %s after %s\n", dev_name(dev), dev_name(new_parent));
		devices_kset_move(dev, new_parent, true);
		break;
	case DPM_ORDER_PARENT_BEFORE_DEV:
		device_pm_move_before(new_parent, dev);
		pr_debug("devices_kset: Moving %s before %s\n", dev_name(new_parent), dev_name(dev));
		devices_kset_move(new_parent, dev, false);
		break;
	case DPM_ORDER_DEV_LAST:
		device_pm_move_last(dev);
		devices_kset_move_last(dev);
		break;
	}
	/* The device's hold on its old glue directory goes with it, so that
	 * an emptied one disappears. */
	cleanup_glue_dir(dev, old_dir);
	put_device(old_parent);
out:
	device_pm_unlock();
	put_device(dev);
	return error;
}
EXPORT_SYMBOL_GPL(device_move);

/* One device's shutdown: the bus's operation, else the bound driver's.
 * The parent is locked first, the order driver binding uses; not checked. */
static void device_shutdown_one(struct device *dev, struct device *parent)
	__no_thread_safety_analysis
{
	if (parent)
		device_lock(parent);
	device_lock(dev);

	/* No runtime suspend may run any more. */
	pm_runtime_get_noresume(dev);
	pm_runtime_barrier(dev);

	if (dev->bus && dev->bus->shutdown) {
		if (initcall_debug)
			dev_info(dev, "shutdown\n");
		dev->bus->shutdown(dev);
	} else if (dev->driver && dev->driver->shutdown) {
		if (initcall_debug)
			dev_info(dev, "shutdown\n");
		dev->driver->shutdown(dev);
	}

	device_unlock(dev);
	if (parent)
		device_unlock(parent);
}

void devices_shutdown_list(struct kset *kset)
{
	struct device *dev, *parent;

	spin_lock(&kset->list_lock);
	/* Backwards through the global order: children before parents. */
	while (!list_empty(&kset->list)) {
		dev = list_entry(kset->list.prev, struct device, kobj.entry);
		parent = get_device(dev->parent);
		get_device(dev);
		/* A later removal of the device finds an empty entry. */
		list_del_init(&dev->kobj.entry);
		spin_unlock(&kset->list_lock);

		device_shutdown_one(dev, parent);
		put_device(dev);
		put_device(parent);
		spin_lock(&kset->list_lock);
	}
	spin_unlock(&kset->list_lock);
}

void device_shutdown(void)
{
	if (devices_kset)
		devices_shutdown_list(devices_kset);
}

/* ------------------------------------------------------ start-up */

int devices_init(void)
{
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (!devices_kset)
		return -ENOMEM;
	dev_kobj = kobject_create_and_add("dev", nullptr);
	if (!dev_kobj)
		goto dev_kobj_err;
	sysfs_dev_block_kobj = kobject_create_and_add("block", dev_kobj);
	if (!sysfs_dev_block_kobj)
		goto block_kobj_err;
	sysfs_dev_char_kobj = kobject_create_and_add("char", dev_kobj);
	if (!sysfs_dev_char_kobj)
		goto char_kobj_err;
	return 0;

char_kobj_err:
	kobject_put(sysfs_dev_block_kobj);
block_kobj_err:
	kobject_put(dev_kobj);
dev_kobj_err:
	kset_unregister(devices_kset);
	return -ENOMEM;
}

KOVRA_END_DECLS
