/* The device model and the ISA DMA registry are not built yet.  System
 * core operations are kept on a list for when sleep support arrives;
 * platform devices cannot be created yet. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/irqflags.h>
#include <kovra/device.h>
#include <kovra/ioport.h>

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

KOVRA_END_DECLS
