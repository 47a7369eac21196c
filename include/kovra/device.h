/* The device-model services that platform code uses. */
#ifndef KOVRA_DEVICE_H
#define KOVRA_DEVICE_H

#include <kovra/types.h>

struct resource;
struct platform_device;

/* Operations run on the boot CPU around system sleep and shutdown. */
struct syscore_ops {
	struct list_head node;
	int (*suspend)(void);
	void (*resume)(void);
	void (*shutdown)(void);
};

KOVRA_BEGIN_DECLS
void register_syscore_ops(struct syscore_ops *ops);
struct platform_device *platform_device_register_simple(const char *name, int id,
							 const struct resource *res, unsigned int num);
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(struct resource *, void *));
unsigned long claim_dma_lock(void);
void release_dma_lock(unsigned long flags);
KOVRA_END_DECLS

#endif
