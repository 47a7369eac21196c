/* Device model core: the parts that are not built yet.
 *
 * The device model's logging: not built yet. No driver is bound to a device,
 * so the driver name is empty; a device is named by its initial name.
 *
 * The device model and the ISA DMA registry are not built yet. System core
 * operations are kept on a list for when sleep support arrives; platform
 * devices are real named records on no bus, and a platform driver binds
 * to nothing.
 *
 * CPU and node devices: not built yet. The device model has no bus to put
 * them on; a CPU or node registers as present and nothing is shown.
 *
 * Device classes: not built yet.  A class is a bare named record, and its
 * member devices are kept on one list (no sysfs directory, no node, no
 * uevent) until they are destroyed; a search walks that list, and no
 * reference is counted, so there is none to drop.
 *
 * Wake-up sources: not built yet; with no system sleep nothing is kept
 * awake.
 *
 * Driver probing and the device file system: not built yet.  No driver
 * probes, so there is nothing to wait for, and no device file system runs
 * to be mounted. */
#include <kovra/cacheinfo.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/device.h>
#include <kovra/pm_wakeup.h>
#include <kovra/pm_runtime.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/irqflags.h>
#include <kovra/ioport.h>
#include <kovra/list.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/spinlock.h>
#include <kovra/bug.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mmzone.h>
#include <kovra/start.h>
#include <asm/setup_arch.h>
#include <kovra/cpu.h>
#include <kovra/node.h>

KOVRA_BEGIN_DECLS

const char *dev_driver_string(const struct device *dev)
{
	return "";
}

const char *dev_name(const struct device *dev)
{
	return dev && dev->init_name ? dev->init_name : "";
}

int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_emit(0, level, nullptr, 0, fmt, args);
	va_end(args);
	return r;
}

void dev_err(const struct device *dev, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (dev)
		printk(KERN_ERR "%s %s: %pV", dev_driver_string(dev), dev_name(dev), &vaf);
	else
		printk(KERN_ERR "(NULL device *): %pV", &vaf);
	va_end(args);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

static struct syscore_ops *syscore_registered[16];

void register_syscore_ops(struct syscore_ops *ops)
{
	for (auto &slot : syscore_registered) {
		if (!slot) {
			slot = ops;
			return;
		}
	}
}

/* No device is registered with a shutdown method yet. */
void device_shutdown(void) {}

void syscore_shutdown(void)
{
	for (int i = (int)ARRAY_SIZE(syscore_registered) - 1; i >= 0; i--)
		if (syscore_registered[i] && syscore_registered[i]->shutdown)
			syscore_registered[i]->shutdown();
}

struct platform_device *platform_device_register_simple(const char *name, int id,
							 const struct resource *res, unsigned int num)
{
	return (struct platform_device *)ERR_PTR(-ENODEV);
}

/* A real record, named as the bus would name it ("name" for the only
 * instance, "name.id" otherwise), so that drivers can hang ports and
 * log lines on it. */
struct platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name) + 1;
	struct platform_device *pdev;
	char *devname;

	pdev = (struct platform_device *)kzalloc(sizeof(*pdev) + 2 * len + 12, GFP_KERNEL);
	if (!pdev)
		return nullptr;
	devname = (char *)(pdev + 1);
	memcpy(devname, name, len);
	pdev->name = devname;
	pdev->id = id;
	devname += len;
	if (id == -1)
		memcpy(devname, name, len);
	else
		snprintf(devname, len + 12, "%s.%d", name, id);
	pdev->dev.init_name = devname;
	pdev->dev.numa_node = -1;
	return pdev;
}

/* No bus to add it to and no driver to probe it: it simply exists. */
int platform_device_add(struct platform_device *pdev)
{
	return pdev ? 0 : -EINVAL;
}

void platform_device_del(struct platform_device *pdev) {}

void platform_device_put(struct platform_device *pdev)
{
	kfree(pdev);
}

void platform_device_unregister(struct platform_device *pdev)
{
	platform_device_del(pdev);
	platform_device_put(pdev);
}

/* No bus: registering binds nothing, and there is nothing to unbind. */
int __platform_driver_register(struct platform_driver *drv, struct module *owner)
{
	return 0;
}

void platform_driver_unregister(struct platform_driver *drv) {}

/* No sysfs yet: an attribute file is accepted and cannot be read. */
int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	return 0;
}

void device_remove_file(struct device *dev, const struct device_attribute *attr) {}

/* No sysfs yet: a subsystem and its devices are accepted and not shown. */
int subsys_system_register(struct bus_type *subsys, const struct attribute_group **groups)
{
	return 0;
}

int device_register(struct device *dev)
{
	return 0;
}

/* No device has children on a bus yet. */
struct device *device_find_child(struct device *parent, void *data,
				 int (*match)(struct device *dev, const void *data))
{
	return nullptr;
}

/* No system sleep: no device can wake it. */
void device_set_wakeup_capable(struct device *dev, bool capable) {}

bool device_may_wakeup(struct device *dev)
{
	return false;
}

/* Managed resources are kept on the device for real, so that releasing
 * one releases what it holds; nothing releases a device yet. */
struct devres {
	struct list_head entry;
	dr_release_t release;
	alignas(16) unsigned char data[];
};

void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid)
{
	struct devres *dr;

	if (size > SIZE_MAX - sizeof(*dr))
		return nullptr;
	dr = (struct devres *)kmalloc(sizeof(*dr) + size, gfp | __GFP_ZERO);
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->entry);
	dr->release = release;
	return dr->data;
}

static struct devres *devres_of(void *res)
{
	return (struct devres *)((unsigned char *)res - offsetof(struct devres, data));
}

void devres_free(void *res)
{
	if (res) {
		struct devres *dr = devres_of(res);

		BUG_ON(!list_empty(&dr->entry));
		kfree(dr);
	}
}

void devres_add(struct device *dev, void *res)
{
	struct devres *dr = devres_of(res);
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	list_add(&dr->entry, &dev->devres_head);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

/* The newest record of dev with this release routine that match accepts,
 * unlinked when `remove`. */
static struct devres *devres_lookup(struct device *dev, dr_release_t release, dr_match_t match,
				    void *match_data, bool remove)
{
	struct devres *dr, *found = nullptr;
	struct list_head *pos;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	/* Walk the links, not the records: the list head lives in the device,
	 * whose alignment is not the records', so no record may be formed
	 * from it. */
	list_for_each(pos, &dev->devres_head) {
		dr = list_entry(pos, struct devres, entry);
		if (dr->release == release && (!match || match(dev, dr->data, match_data))) {
			found = dr;
			if (remove)
				list_del_init(&dr->entry);
			break;
		}
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return found;
}

static struct devres *devres_remove(struct device *dev, dr_release_t release, dr_match_t match,
				    void *match_data)
{
	return devres_lookup(dev, release, match, match_data, true);
}

int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres *found = devres_remove(dev, release, match, match_data);

	if (!found)
		return -ENOENT;
	found->release(dev, found->data);
	kfree(found);
	return 0;
}

void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres *found = devres_lookup(dev, release, match, match_data, false);

	return found ? found->data : nullptr;
}

int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres *found = devres_remove(dev, release, match, match_data);

	if (!found)
		return -ENOENT;
	kfree(found);
	return 0;
}

/* No device has runtime power management: every device is active. */
int __pm_runtime_resume(struct device *dev, int rpmflags)
{
	return 1;
}

int __pm_runtime_idle(struct device *dev, int rpmflags)
{
	return 0;
}

void pm_runtime_put_noidle(struct device *dev) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int register_memory_notifier(struct notifier_block *nb)
{
	return 0;
}

void unregister_memory_notifier(struct notifier_block *nb) {}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

void driver_init(void) {}

/* No cache-information layer exists yet: no CPU has records to fill. */
struct cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu) { return nullptr; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int register_cpu(struct cpu *cpu, int num)
{
	cpu->node_id = cpu_to_node(num);
	return 0;
}

void unregister_cpu(struct cpu *cpu) {}

int register_one_node(int nid) { return 0; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct class_ *__class_create(struct module *owner, const char *name, void *key)
{
	struct class_ *cls = (struct class_ *)kzalloc(sizeof(*cls), GFP_KERNEL);

	if (!cls)
		return (struct class_ *)ERR_PTR(-ENOMEM);
	cls->name = name;
	cls->owner = owner;
	return cls;
}

void class_destroy(struct class_ *cls)
{
	if (!IS_ERR_OR_NULL(cls))
		kfree(cls);
}

struct class_member {
	struct list_head node;
	struct device dev;
	char name[64];
};

static LIST_HEAD(class_members);
static DEFINE_SPINLOCK(class_members_lock);

static struct device *device_create_vargs(struct class_ *cls, struct device *parent, u32 devt,
					  void *drvdata, const char *fmt, va_list args)
{
	struct class_member *m = (struct class_member *)kzalloc(sizeof(*m), GFP_KERNEL);

	if (!m)
		return (struct device *)ERR_PTR(-ENOMEM);
	vsnprintf(m->name, sizeof(m->name), fmt, args);
	m->dev.init_name = m->name;
	m->dev.parent = parent;
	m->dev.devt = devt;
	m->dev.class_ = cls;
	m->dev.driver_data = drvdata;
	m->dev.numa_node = -1;
	spin_lock(&class_members_lock);
	list_add_tail(&m->node, &class_members);
	spin_unlock(&class_members_lock);
	return &m->dev;
}

struct device *device_create(struct class_ *cls, struct device *parent, u32 devt, void *drvdata,
			     const char *fmt, ...)
{
	struct device *dev;
	va_list args;

	va_start(args, fmt);
	dev = device_create_vargs(cls, parent, devt, drvdata, fmt, args);
	va_end(args);
	return dev;
}

/* No sysfs yet: the attribute groups are shown nowhere. */
struct device *device_create_with_groups(struct class_ *cls, struct device *parent, u32 devt,
					 void *drvdata, const struct attribute_group **groups,
					 const char *fmt, ...)
{
	struct device *dev;
	va_list args;

	va_start(args, fmt);
	dev = device_create_vargs(cls, parent, devt, drvdata, fmt, args);
	va_end(args);
	return dev;
}

void device_destroy(struct class_ *cls, u32 devt)
{
	struct class_member *m, *found = nullptr;

	spin_lock(&class_members_lock);
	list_for_each_entry(m, &class_members, node) {
		if (m->dev.class_ == cls && m->dev.devt == devt) {
			list_del(&m->node);
			found = m;
			break;
		}
	}
	spin_unlock(&class_members_lock);
	kfree(found);
}

struct device *class_find_device(struct class_ *cls, struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data))
{
	struct class_member *m;
	struct device *found = nullptr;
	bool started = !start;

	spin_lock(&class_members_lock);
	list_for_each_entry(m, &class_members, node) {
		if (!started) {
			started = &m->dev == start;
			continue;
		}
		if (m->dev.class_ == cls && match(&m->dev, data)) {
			found = &m->dev;
			break;
		}
	}
	spin_unlock(&class_members_lock);
	return found;
}

void put_device(struct device *dev) {}

struct device *get_device(struct device *dev)
{
	return dev;
}

/* A class interface is told of no member: the only class with one is the
 * RTC class, which has none until it is built. */
int class_interface_register(struct class_interface *intf)
{
	return 0;
}

void class_interface_unregister(struct class_interface *intf) {}

/* No system sleep: nothing is ever held awake. */
struct wakeup_source *wakeup_source_register(const char *name)
{
	return nullptr;
}

void __pm_wakeup_event(struct wakeup_source *ws, unsigned int msec) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void wait_for_device_probe(void) {}

int driver_probe_done(void)
{
	return 0;
}

int devtmpfs_mount(const char *mntdir)
{
	return 0;
}

KOVRA_END_DECLS

#include <kovra/cn_proc.h>

KOVRA_BEGIN_DECLS

/* The process connector: not built yet.  No listener exists. */
void proc_id_connector(struct task_struct *task, int which_id) {}
void proc_sid_connector(struct task_struct *task) {}
void proc_exec_connector(struct task_struct *task) {}
void proc_ptrace_connector(struct task_struct *task, int which) {}
void proc_comm_connector(struct task_struct *task) {}

void proc_coredump_connector(struct task_struct *task) {}

KOVRA_END_DECLS
