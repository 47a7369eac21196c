/* The device model and the ISA DMA registry are not built yet.  System
 * core operations are kept on a list for when sleep support arrives;
 * platform devices cannot be created yet. */
#include <kovra/pm_runtime.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/irqflags.h>
#include <kovra/device.h>
#include <kovra/ioport.h>
#include <kovra/list.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/bug.h>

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

struct platform_device *platform_device_register_simple(const char *name, int id,
							 const struct resource *res, unsigned int num)
{
	return (struct platform_device *)ERR_PTR(-ENODEV);
}

struct platform_device *platform_device_alloc(const char *name, int id)
{
	return nullptr;
}

int platform_device_add(struct platform_device *pdev) { return -ENODEV; }
void platform_device_put(struct platform_device *pdev) {}

/* Walks the memory resource tree in address order. */
static int walk_res(struct resource *r, unsigned long desc, unsigned long flags, u64 start, u64 end,
		    void *arg, int (*func)(struct resource *, void *))
{
	for (; r; r = r->sibling) {
		if (r->end >= start && r->start <= end && (r->flags & flags) == flags &&
		    (desc == IORES_DESC_NONE || r->desc == desc)) {
			int ret = func(r, arg);
			if (ret)
				return ret;
		}
		int ret = walk_res(r->child, desc, flags, start, end, arg, func);
		if (ret)
			return ret;
	}
	return 0;
}

int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(struct resource *, void *))
{
	int ret = walk_res(iomem_resource.child, desc, flags, start, end, arg, func);
	return ret ? ret : -1;
}

/* No sysfs yet: an attribute file is accepted and cannot be read. */
int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	return 0;
}

void device_remove_file(struct device *dev, const struct device_attribute *attr) {}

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

static struct devres *devres_remove(struct device *dev, dr_release_t release, dr_match_t match,
				    void *match_data)
{
	struct devres *dr, *found = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	list_for_each_entry(dr, &dev->devres_head, entry) {
		if (dr->release == release && (!match || match(dev, dr->data, match_data))) {
			found = dr;
			list_del_init(&dr->entry);
			break;
		}
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return found;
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

int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres *found = devres_remove(dev, release, match, match_data);

	if (!found)
		return -ENOENT;
	kfree(found);
	return 0;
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
