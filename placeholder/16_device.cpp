/* Device model core: the parts that are not built yet.
 *
 * The ISA DMA registry is not built yet.
 *
 * Node devices: not built yet. A node registers as present and nothing is
 * shown; a CPU has no node directory to be linked under.
 *
 * Device power management, devtmpfs and built-in properties: not built
 * yet; registration has no PM state, node or property to set up or drop,
 * no runtime-PM request is ever pending, and the sleep list has no order
 * to keep (its lock is a real one).
 *
 * Managed resources: kept on the device for real, so that releasing one
 * releases what it holds; managed memory is such a resource.
 *
 * Module driver links: not built yet; no driver gets a "module" link.
 *
 * Wake-up sources: not built yet; with no system sleep nothing is kept
 * awake.
 *
 * The device file system: not built yet; none runs to be mounted. */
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
#include "../drivers/base/base.h"
#include "../drivers/base/power/power.h"

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No device is registered with a shutdown method yet. */
void device_shutdown(void) {}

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

/* Releases what a device still holds, newest first, as the device's
 * release and a failed probe need. */
int devres_release_all(struct device *dev)
{
	unsigned long flags;
	int count = 0;

	if (!dev->devres_head.next)
		return -ENODEV;
	for (;;) {
		struct devres *dr = nullptr;

		spin_lock_irqsave(&dev->devres_lock, flags);
		if (!list_empty(&dev->devres_head)) {
			dr = list_entry(dev->devres_head.next, struct devres, entry);
			list_del_init(&dr->entry);
		}
		spin_unlock_irqrestore(&dev->devres_lock, flags);
		if (!dr)
			return count;
		dr->release(dev, dr->data);
		kfree(dr);
		count++;
	}
}

/* One CPU with interrupts off: disabling them is the whole lock. */
unsigned long claim_dma_lock(void)
{
	unsigned long flags;
	local_irq_save(flags);
	return flags;
}

void release_dma_lock(unsigned long flags)
{
	local_irq_restore(flags);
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

/* No cache-information layer exists yet: no CPU has records to fill. */
struct cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu) { return nullptr; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int register_one_node(int nid) { return 0; }

/* Node devices: not built yet, so a CPU has no node directory to be
 * linked under. */
int register_cpu_under_node(unsigned int cpu, unsigned int nid)
{
	return 0;
}

int unregister_cpu_under_node(unsigned int cpu, unsigned int nid)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No system sleep: nothing is ever held awake. */
struct wakeup_source *wakeup_source_register(const char *name)
{
	return nullptr;
}

void __pm_wakeup_event(struct wakeup_source *ws, unsigned int msec) {}

bool pm_wakeup_pending(void)
{
	return false;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int devtmpfs_mount(const char *mntdir)
{
	return 0;
}

/* Nothing to start. */
int devtmpfs_init(void)
{
	return 0;
}

/* Memory block devices: not built yet, no /sys/devices/system/memory. */
void memory_dev_init(void) {}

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

KOVRA_BEGIN_DECLS

/* Module driver links: not built yet.  No driver gets a "module" link
 * and no module a "drivers" directory. */
void module_add_driver(struct module *mod, struct device_driver *drv) {}
void module_remove_driver(struct device_driver *drv) {}

/* Managed memory: a managed resource whose release has nothing to do, so
 * that it goes with the device's other resources. */
static void devm_kmalloc_release(struct device *dev, void *res) {}

static int devm_kmalloc_match(struct device *dev, void *res, void *data)
{
	return res == data;
}

void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	void *dr = devres_alloc_node(devm_kmalloc_release, size, gfp, dev_to_node(dev));

	if (dr)
		devres_add(dev, dr);
	return dr;
}

void devm_kfree(struct device *dev, void *p)
{
	WARN_ON(devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, p));
}

/* Runtime PM: not built yet, no request is ever pending. */
int pm_runtime_barrier(struct device *dev)
{
	return 0;
}

/* The sleep list: not built yet, it has no order to keep; its lock is a
 * real one all the same. */
static DEFINE_MUTEX(dpm_list_mtx);

void device_pm_lock(void)
{
	mutex_lock(&dpm_list_mtx);
}

void device_pm_unlock(void)
{
	mutex_unlock(&dpm_list_mtx);
}

void device_pm_move_last(struct device *dev) {}

/* The global device order matters only to shutdown and sleep, which
 * walk no devices yet. */
void devices_kset_move_last(struct device *dev) {}

/* Device power management: not built yet.  No device has PM state to
 * set up, no power/ directory and no place on a sleep list. */
void device_pm_sleep_init(struct device *dev) {}
void pm_runtime_init(struct device *dev) {}
void pm_runtime_reinit(struct device *dev) {}

int dpm_sysfs_add(struct device *dev)
{
	return 0;
}

void dpm_sysfs_remove(struct device *dev) {}
void device_pm_add(struct device *dev) {}
void device_pm_remove(struct device *dev) {}
void device_pm_check_callbacks(struct device *dev) {}

/* devtmpfs: not built yet; no node is made. */
int devtmpfs_create_node(struct device *dev)
{
	return 0;
}

int devtmpfs_delete_node(struct device *dev)
{
	return 0;
}

/* Built-in device properties: not built yet, so a device has none. */
void device_remove_properties(struct device *dev) {}

KOVRA_END_DECLS
