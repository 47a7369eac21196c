/* The platform bus: devices that no bus enumerates, described by name,
 * instance number and a list of resources, and the drivers that bind to
 * them by override, ACPI table, id table or name. */
#include "base.h"
#include <kovra/acpi.h>
#include <kovra/device.h>
#include <kovra/property.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/idr.h>
#include <kovra/ioport.h>
#include <kovra/irq.h>
#include <kovra/kobject.h>
#include <kovra/kstrtox.h>
#include <kovra/pm_domain.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* Resource type bits, as the resource trees keep them. */
static constexpr unsigned long RES_TYPE_BITS = 0x1f00;
static constexpr unsigned long RES_IO = 0x100;
static constexpr unsigned long RES_MEM = 0x200;
static constexpr unsigned long RES_IRQ = 0x400;

static constexpr size_t OVERRIDE_MAX = 4096;

struct device platform_bus = {
	.init_name = "platform",
};

static DEFINE_IDA(platform_devid_ida);

static void platform_device_release(struct device *dev)
{
	struct platform_device *pdev = to_platform_device(dev);

	kfree(dev->platform_data);
	kfree(pdev->mfd_cell);
	kfree(pdev->resource);
	kfree(pdev->driver_override);
	kfree(pdev);
}

struct platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name) + 1;
	struct platform_device *pdev;
	char *copy;

	pdev = (struct platform_device *)kzalloc(sizeof(*pdev) + len, GFP_KERNEL);
	if (!pdev)
		return nullptr;
	copy = (char *)(pdev + 1);
	memcpy(copy, name, len);
	pdev->name = copy;
	pdev->id = id;
	device_initialize(&pdev->dev);
	pdev->dev.release = platform_device_release;
	return pdev;
}

int platform_device_add_resources(struct platform_device *pdev, const struct resource *res,
				  unsigned int num)
{
	struct resource *copy = nullptr;

	if (res) {
		copy = (struct resource *)kmemdup(res, sizeof(*res) * num, GFP_KERNEL);
		if (!copy)
			return -ENOMEM;
	}
	kfree(pdev->resource);
	pdev->resource = copy;
	pdev->num_resources = num;
	return 0;
}

int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size)
{
	void *copy = nullptr;

	if (data) {
		copy = kmemdup(data, size, GFP_KERNEL);
		if (!copy)
			return -ENOMEM;
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = copy;
	return 0;
}

/* Built-in properties are not kept by this kernel yet: none to attach. */
int platform_device_add_properties(struct platform_device *pdev,
				   const struct property_entry *properties)
{
	return device_add_properties(&pdev->dev, properties);
}

static struct resource *resource_root(struct resource *r)
{
	if (r->parent)
		return r->parent;
	switch (r->flags & RES_TYPE_BITS) {
	case RES_MEM:
		return &iomem_resource;
	case RES_IO:
		return &ioport_resource;
	default:
		return nullptr;
	}
}

/* Gives back what an add took: the claimed resources below `claimed`,
 * newest first, and an automatic number. */
static void platform_device_unclaim(struct platform_device *pdev, unsigned int claimed)
{
	if (pdev->id_auto) {
		ida_simple_remove(&platform_devid_ida, pdev->id);
		pdev->id = PLATFORM_ID_AUTO;
		pdev->id_auto = false;
	}
	while (claimed-- > 0) {
		struct resource *r = &pdev->resource[claimed];

		if (r->parent)
			release_resource(r);
	}
}

int platform_device_add(struct platform_device *pdev)
{
	unsigned int i;
	int ret;

	if (!pdev)
		return -EINVAL;
	if (!pdev->dev.parent)
		pdev->dev.parent = &platform_bus;
	pdev->dev.bus = &platform_bus_type;

	switch (pdev->id) {
	case PLATFORM_ID_AUTO:
		ret = ida_simple_get(&platform_devid_ida, 0, 0, GFP_KERNEL);
		if (ret < 0)
			return ret;
		pdev->id = ret;
		pdev->id_auto = true;
		ret = dev_set_name(&pdev->dev, "%s.%d.auto", pdev->name, pdev->id);
		break;
	case PLATFORM_ID_NONE:
		ret = dev_set_name(&pdev->dev, "%s", pdev->name);
		break;
	default:
		ret = dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
		break;
	}
	if (ret) {
		platform_device_unclaim(pdev, 0);
		return ret;
	}

	for (i = 0; i < pdev->num_resources; i++) {
		struct resource *r = &pdev->resource[i];
		struct resource *root;

		if (!r->name)
			r->name = dev_name(&pdev->dev);
		root = resource_root(r);
		if (root && insert_resource(root, r)) {
			dev_err(&pdev->dev, "failed to claim resource %u\n", i);
			platform_device_unclaim(pdev, i);
			return -EBUSY;
		}
	}

	pr_debug("Registering platform device '%s'. Parent at %s\n", dev_name(&pdev->dev),
		 dev_name(pdev->dev.parent));
	ret = device_add(&pdev->dev);
	if (ret)
		platform_device_unclaim(pdev, pdev->num_resources);
	return ret;
}

int platform_device_register(struct platform_device *pdev)
{
	device_initialize(&pdev->dev);
	return platform_device_add(pdev);
}

void platform_device_del(struct platform_device *pdev)
{
	if (!pdev)
		return;
	device_remove_properties(&pdev->dev);
	device_del(&pdev->dev);
	if (pdev->id_auto) {
		ida_simple_remove(&platform_devid_ida, pdev->id);
		pdev->id = PLATFORM_ID_AUTO;
		pdev->id_auto = false;
	}
	for (unsigned int i = 0; i < pdev->num_resources; i++)
		if (pdev->resource[i].parent)
			release_resource(&pdev->resource[i]);
}

void platform_device_put(struct platform_device *pdev)
{
	if (pdev)
		put_device(&pdev->dev);
}

void platform_device_unregister(struct platform_device *pdev)
{
	platform_device_del(pdev);
	platform_device_put(pdev);
}

struct platform_device *platform_device_register_full(const struct platform_device_info *info)
{
	struct platform_device *pdev;
	u64 *mask = nullptr;
	int ret;

	pdev = platform_device_alloc(info->name, info->id);
	if (!pdev)
		return (struct platform_device *)ERR_PTR(-ENOMEM);
	pdev->dev.parent = info->parent;
	pdev->dev.fwnode = info->fwnode;
	ret = -ENOMEM;
	if (info->dma_mask) {
		mask = (u64 *)kmalloc(sizeof(*mask), GFP_KERNEL);
		if (!mask)
			goto err;
		*mask = info->dma_mask;
		pdev->dev.dma_mask = mask;
		pdev->dev.coherent_dma_mask = info->dma_mask;
	}
	ret = platform_device_add_resources(pdev, info->res, info->num_res);
	if (!ret)
		ret = platform_device_add_data(pdev, info->data, info->size_data);
	if (!ret && info->properties)
		ret = platform_device_add_properties(pdev, info->properties);
	if (!ret)
		ret = platform_device_add(pdev);
	if (!ret)
		return pdev;
err:
	pdev->dev.fwnode = nullptr;
	pdev->dev.dma_mask = nullptr;
	kfree(mask);
	platform_device_put(pdev);
	return (struct platform_device *)ERR_PTR(ret);
}

struct platform_device *platform_device_register_simple(const char *name, int id,
							 const struct resource *res, unsigned int num)
{
	struct platform_device_info info = {};

	info.name = name;
	info.id = id;
	info.res = res;
	info.num_res = num;
	return platform_device_register_full(&info);
}

int platform_add_devices(struct platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		int ret = platform_device_register(devs[i]);

		if (ret) {
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			return ret;
		}
	}
	return 0;
}

/* --- drivers --- */

/* The device joins its power domain around the driver's probe and leaves
 * it after a failed probe or the driver's remove.  Only a deferral of the
 * domain stops the probe: a device without one is probed all the same. */
static int platform_drv_probe(struct device *dev)
{
	struct platform_driver *drv = to_platform_driver(dev->driver);
	int ret;

	ret = dev_pm_domain_attach(dev, true);
	if (ret != -EPROBE_DEFER) {
		ret = drv->probe ? drv->probe(to_platform_device(dev)) : 0;
		if (ret)
			dev_pm_domain_detach(dev, true);
	}
	if (ret == -EPROBE_DEFER && drv->prevent_deferred_probe) {
		dev_warn(dev, "probe deferral not supported\n");
		ret = -ENXIO;
	}
	return ret;
}

static int platform_drv_probe_fail(struct device *dev)
{
	return -ENXIO;
}

static int platform_drv_remove(struct device *dev)
{
	struct platform_driver *drv = to_platform_driver(dev->driver);
	int ret = drv->remove ? drv->remove(to_platform_device(dev)) : 0;

	dev_pm_domain_detach(dev, true);
	return ret;
}

static void platform_drv_shutdown(struct device *dev)
{
	struct platform_driver *drv = to_platform_driver(dev->driver);

	if (drv->shutdown)
		drv->shutdown(to_platform_device(dev));
}

int __platform_driver_register(struct platform_driver *drv, struct module *owner)
{
	drv->driver.owner = owner;
	drv->driver.bus = &platform_bus_type;
	drv->driver.probe = platform_drv_probe;
	drv->driver.remove = platform_drv_remove;
	drv->driver.shutdown = platform_drv_shutdown;
	return driver_register(&drv->driver);
}

void platform_driver_unregister(struct platform_driver *drv)
{
	driver_unregister(&drv->driver);
}

int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count,
				struct module *owner)
{
	for (unsigned int i = 0; i < count; i++) {
		int err;

		pr_debug("registering platform driver %ps\n", drivers[i]);
		err = __platform_driver_register(drivers[i], owner);
		if (err < 0) {
			pr_err("failed to register platform driver %ps: %d\n", drivers[i], err);
			platform_unregister_drivers(drivers, i);
			return err;
		}
	}
	return 0;
}

void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count)
{
	while (count--) {
		pr_debug("unregistering platform driver %ps\n", drivers[count]);
		platform_driver_unregister(drivers[count]);
	}
}

int __platform_driver_probe(struct platform_driver *drv, int (*probe)(struct platform_device *),
			    struct module *owner)
{
	struct klist *drivers;
	int retval, code;

	if (drv->driver.probe_type == PROBE_PREFER_ASYNCHRONOUS) {
		pr_err("%s: drivers registered with %s can not be probed asynchronously\n",
		       drv->driver.name, __func__);
		return -EINVAL;
	}
	drv->driver.probe_type = PROBE_FORCE_SYNCHRONOUS;
	drv->prevent_deferred_probe = true;
	drv->driver.suppress_bind_attrs = true;
	drv->probe = probe;
	retval = code = __platform_driver_register(drv, owner);
	if (retval)
		return retval;

	/* The probe code may be gone after start-up: no later bind may start
	 * with it, so the swap happens where binds look the driver up. */
	drivers = &platform_bus_type.p->klist_drivers;
	spin_lock(&drivers->k_lock);
	drv->probe = nullptr;
	if (list_empty(&drv->driver.p->klist_devices.k_list))
		retval = -ENODEV;
	drv->driver.probe = platform_drv_probe_fail;
	spin_unlock(&drivers->k_lock);

	if (code != retval)
		platform_driver_unregister(drv);
	return retval;
}

struct platform_device *__platform_create_bundle(struct platform_driver *drv,
						 int (*probe)(struct platform_device *),
						 struct resource *res, unsigned int n_res,
						 const void *data, size_t size, struct module *owner)
{
	struct platform_device *pdev;
	int error;

	pdev = platform_device_alloc(drv->driver.name, PLATFORM_ID_NONE);
	if (!pdev)
		return (struct platform_device *)ERR_PTR(-ENOMEM);
	error = platform_device_add_resources(pdev, res, n_res);
	if (!error)
		error = platform_device_add_data(pdev, data, size);
	if (!error)
		error = platform_device_add(pdev);
	if (!error) {
		error = __platform_driver_probe(drv, probe, owner);
		if (!error)
			return pdev;
		platform_device_del(pdev);
	}
	platform_device_put(pdev);
	return (struct platform_device *)ERR_PTR(error);
}

/* --- look-ups for drivers --- */

struct resource *platform_get_resource(struct platform_device *pdev, unsigned int type,
				       unsigned int num)
{
	for (unsigned int i = 0; i < pdev->num_resources; i++) {
		struct resource *r = &pdev->resource[i];

		if ((r->flags & RES_TYPE_BITS) == type && num-- == 0)
			return r;
	}
	return nullptr;
}

struct resource *platform_get_resource_byname(struct platform_device *pdev, unsigned int type,
					      const char *name)
{
	for (unsigned int i = 0; i < pdev->num_resources; i++) {
		struct resource *r = &pdev->resource[i];

		if (r->name && (r->flags & RES_TYPE_BITS) == type && !strcmp(r->name, name))
			return r;
	}
	return nullptr;
}

/* An interrupt resource's number, its trigger type set first when the
 * resource names one. */
static int platform_irq_of(struct resource *r)
{
	if (!r)
		return -ENXIO;
	if (r->flags & 0xff) {
		struct irq_data *d = irq_get_irq_data((unsigned int)r->start);

		if (!d)
			return -ENXIO;
		irqd_set_trigger_type(d, (u32)(r->flags & IRQ_TYPE_SENSE_MASK));
	}
	return (int)r->start;
}

int platform_get_irq(struct platform_device *pdev, unsigned int num)
{
	return platform_irq_of(platform_get_resource(pdev, RES_IRQ, num));
}

int platform_get_irq_byname(struct platform_device *pdev, const char *name)
{
	return platform_irq_of(platform_get_resource_byname(pdev, RES_IRQ, name));
}

int platform_irq_count(struct platform_device *pdev)
{
	int ret, nr = 0;

	while ((ret = platform_get_irq(pdev, nr)) >= 0)
		nr++;
	return ret == -EPROBE_DEFER ? ret : nr;
}

/* --- the bus --- */

static const struct platform_device_id *platform_match_id(const struct platform_device_id *id,
							  struct platform_device *pdev)
{
	for (; id->name[0]; id++)
		if (!strcmp(pdev->name, id->name))
			return id;
	return nullptr;
}

static int platform_match(struct device *dev, struct device_driver *drv)
{
	struct platform_device *pdev = to_platform_device(dev);
	struct platform_driver *pdrv = to_platform_driver(drv);

	if (pdev->driver_override)
		return !strcmp(pdev->driver_override, drv->name);
	if (acpi_driver_match_device(dev, drv))
		return 1;
	if (pdrv->id_table) {
		pdev->id_entry = platform_match_id(pdrv->id_table, pdev);
		return pdev->id_entry != nullptr;
	}
	return !strcmp(pdev->name, drv->name);
}

static int platform_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	add_uevent_var(env, "MODALIAS=%s%s", "platform:", to_platform_device(dev)->name);
	return 0;
}

static ssize_t modalias_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "platform:%s\n", to_platform_device(dev)->name);
}
static DEVICE_ATTR_RO(modalias);

static ssize_t driver_override_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	ssize_t len;

	device_lock(dev);
	len = scnprintf(buf, PAGE_SIZE, "%s\n", to_platform_device(dev)->driver_override);
	device_unlock(dev);
	return len;
}

static ssize_t driver_override_store(struct device *dev, struct device_attribute *attr,
				     const char *buf, size_t count)
{
	struct platform_device *pdev = to_platform_device(dev);
	char *copy, *nl, *old;

	if (count > OVERRIDE_MAX)
		return -EINVAL;
	copy = kstrndup(buf, count, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	nl = strchr(copy, '\n');
	if (nl)
		*nl = '\0';

	device_lock(dev);
	old = pdev->driver_override;
	if (*copy) {
		pdev->driver_override = copy;
	} else {
		pdev->driver_override = nullptr;
		kfree(copy);
	}
	device_unlock(dev);
	kfree(old);
	return (ssize_t)count;
}
static DEVICE_ATTR_RW(driver_override);

static struct attribute *platform_dev_attrs[] = {
	&dev_attr_modalias.attr,
	&dev_attr_driver_override.attr,
	nullptr,
};

static const struct attribute_group platform_dev_group = {
	.attrs = platform_dev_attrs,
};

static const struct attribute_group *platform_dev_groups[] = {
	&platform_dev_group,
	nullptr,
};

/* The system-sleep operations: the driver's own table when it has one,
 * else the legacy platform callbacks. */
static int platform_pm_suspend_as(struct device *dev, int event,
				  int (*struct_op)(const struct dev_pm_ops *, struct device *))
{
	struct device_driver *drv = dev->driver;
	struct platform_driver *pdrv;

	if (!drv)
		return 0;
	if (drv->pm)
		return struct_op(drv->pm, dev);
	pdrv = to_platform_driver(drv);
	if (event < 0)
		return pdrv->resume ? pdrv->resume(to_platform_device(dev)) : 0;
	return pdrv->suspend ? pdrv->suspend(to_platform_device(dev), (pm_message_t){ .event = event })
			     : 0;
}

#define PLATFORM_PM_OP(name, event)                                                           \
	static int platform_pm_##name##_op(const struct dev_pm_ops *ops, struct device *dev) \
	{                                                                                     \
		return ops->name ? ops->name(dev) : 0;                                        \
	}                                                                                     \
	static int platform_pm_##name(struct device *dev)                                     \
	{                                                                                     \
		return platform_pm_suspend_as(dev, event, platform_pm_##name##_op);           \
	}

PLATFORM_PM_OP(suspend, 2)
PLATFORM_PM_OP(freeze, 1)
PLATFORM_PM_OP(poweroff, 4)
PLATFORM_PM_OP(resume, -1)
PLATFORM_PM_OP(thaw, -1)
PLATFORM_PM_OP(restore, -1)

static const struct dev_pm_ops platform_dev_pm_ops = {
	.suspend = platform_pm_suspend,
	.resume = platform_pm_resume,
	.freeze = platform_pm_freeze,
	.thaw = platform_pm_thaw,
	.poweroff = platform_pm_poweroff,
	.restore = platform_pm_restore,
	.runtime_suspend = pm_generic_runtime_suspend,
	.runtime_resume = pm_generic_runtime_resume,
};

struct bus_type platform_bus_type = {
	.name = "platform",
	.dev_groups = platform_dev_groups,
	.match = platform_match,
	.uevent = platform_uevent,
	.pm = &platform_dev_pm_ops,
};

int platform_bus_init(void)
{
	int error;

	early_platform_cleanup();
	error = device_register(&platform_bus);
	if (error)
		return error;
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}

/* --- early platform devices, before the driver core runs --- */

/* Early devices are linked through the devres list head of their device,
 * which the driver core sets up only when it takes the device over. */
static LIST_HEAD(early_platform_device_list);
static LIST_HEAD(early_platform_driver_list);

void early_platform_add_devices(struct platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		struct device *dev = &devs[i]->dev;

		if (!dev->devres_head.next) {
			INIT_LIST_HEAD(&dev->devres_head);
			list_add_tail(&dev->devres_head, &early_platform_device_list);
		}
	}
}

int early_platform_driver_register(struct early_platform_driver *epdrv, char *buf)
{
	const char *name = epdrv->pdrv->driver.name;
	size_t n = strlen(name);
	char *tmp;

	if (!epdrv->list.next) {
		INIT_LIST_HEAD(&epdrv->list);
		list_add_tail(&epdrv->list, &early_platform_driver_list);
	}
	if (!buf || strncmp(buf, name, n))
		return 0;

	/* Chosen on the command line: probed first. */
	list_move(&epdrv->list, &early_platform_driver_list);
	tmp = buf + n;
	if (!*tmp || *tmp == ',') {
		epdrv->requested_id = PLATFORM_ID_NONE;
	} else if (*tmp == '.' && *(tmp + 1) >= '0' && *(tmp + 1) <= '9') {
		epdrv->requested_id = (int)simple_strtoul(tmp + 1, &tmp, 10);
		while (*tmp && *tmp != ',')
			tmp++;
	} else {
		epdrv->requested_id = EARLY_PLATFORM_ID_ERROR;
		tmp = buf;
	}
	if (*tmp == ',')
		tmp++;
	if (epdrv->buffer && epdrv->bufsize > 0) {
		strscpy(epdrv->buffer, tmp, (size_t)epdrv->bufsize);
		epdrv->buffer[epdrv->bufsize - 1] = '\0';
	}
	return 0;
}

static struct platform_device *early_platform_match(struct early_platform_driver *epdrv, int id,
						    bool at_or_above)
{
	struct list_head *pos;

	list_for_each(pos, &early_platform_device_list) {
		struct platform_device *pd = container_of(pos, struct platform_device,
							  dev.devres_head);

		if (platform_match(&pd->dev, &epdrv->pdrv->driver) &&
		    (at_or_above ? pd->id >= id : pd->id == id))
			return pd;
	}
	return nullptr;
}

/* One pass of early probing at instance number id: the number probed, or
 * -ENODEV when the pass finds nothing left to try, or -ENOMEM. */
static int early_platform_probe_pass(const char *class_str, int id, int nr_left)
{
	struct early_platform_driver *epdrv;
	bool any = false;
	int n = 0;

	list_for_each_entry(epdrv, &early_platform_driver_list, list) {
		struct platform_device *pd;
		int want = id;

		if (strcmp(class_str, epdrv->class_str))
			continue;
		if (id == EARLY_PLATFORM_ID_UNSET) {
			any = true;
			want = epdrv->requested_id;
			if (want == EARLY_PLATFORM_ID_ERROR) {
				pr_warn("%s: unable to parse %s parameter\n", class_str,
					epdrv->pdrv->driver.name);
				continue;
			}
			if (want == EARLY_PLATFORM_ID_UNSET)
				continue;
		} else {
			if (early_platform_match(epdrv, id, true))
				any = true;
			if (epdrv->requested_id == id)
				continue;
		}
		pd = early_platform_match(epdrv, want, false);
		if (!pd)
			continue;
		if (!pd->dev.init_name && slab_is_available()) {
			pd->dev.init_name = pd->id == PLATFORM_ID_NONE
				? kstrdup(pd->name, GFP_KERNEL)
				: kasprintf(GFP_KERNEL, "%s.%d", pd->name, pd->id);
			if (!pd->dev.init_name)
				return -ENOMEM;
		}
		if (epdrv->pdrv->probe(pd))
			pr_warn("%s: unable to probe %s early.\n", class_str, pd->name);
		else
			n++;
		if (n >= nr_left)
			break;
	}
	return any ? n : -ENODEV;
}

int early_platform_driver_probe(const char *class_str, int nr_probe, int user_only)
{
	int nr = 0;

	for (int id = EARLY_PLATFORM_ID_UNSET; nr < nr_probe; id++) {
		int n = early_platform_probe_pass(class_str, id, nr_probe - nr);

		if (n == -ENOMEM)
			break;
		if (n < 0)
			break;
		nr += n;
		if (user_only)
			break;
	}
	return nr;
}

void early_platform_cleanup(void)
{
	struct list_head *pos, *next;

	list_for_each_safe(pos, next, &early_platform_device_list) {
		list_del(pos);
		memset(pos, 0, sizeof(*pos));
	}
}

KOVRA_END_DECLS
