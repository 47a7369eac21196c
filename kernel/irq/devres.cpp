/* Registrations that a device's managed resources free when the device
 * goes away. */
#include "internals.h"
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>

KOVRA_BEGIN_DECLS

struct irq_devres {
	unsigned int irq;
	void *dev_id;
};

static void devm_irq_release(struct device *dev, void *res)
{
	struct irq_devres *this_ = (struct irq_devres *)res;

	free_irq(this_->irq, this_->dev_id);
}

static int devm_irq_match(struct device *dev, void *res, void *data)
{
	struct irq_devres *this_ = (struct irq_devres *)res, *match = (struct irq_devres *)data;

	return this_->irq == match->irq && this_->dev_id == match->dev_id;
}

static int devm_request(struct device *dev, unsigned int irq, void *dev_id, int rc,
			struct irq_devres *dr)
{
	if (rc < 0) {
		devres_free(dr);
		return rc;
	}
	dr->irq = irq;
	dr->dev_id = dev_id;
	devres_add(dev, dr);
	return rc;
}

int devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
			      irq_handler_t thread_fn, unsigned long irqflags, const char *devname,
			      void *dev_id)
{
	struct irq_devres *dr = (struct irq_devres *)devres_alloc_node(
		devm_irq_release, sizeof(struct irq_devres), GFP_KERNEL, NUMA_NO_NODE);

	if (!dr)
		return -ENOMEM;
	return devm_request(dev, irq, dev_id,
			    request_threaded_irq(irq, handler, thread_fn, irqflags, devname, dev_id),
			    dr);
}

int devm_request_any_context_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
				 unsigned long irqflags, const char *devname, void *dev_id)
{
	struct irq_devres *dr = (struct irq_devres *)devres_alloc_node(
		devm_irq_release, sizeof(struct irq_devres), GFP_KERNEL, NUMA_NO_NODE);

	if (!dr)
		return -ENOMEM;
	return devm_request(dev, irq, dev_id,
			    request_any_context_irq(irq, handler, irqflags, devname, dev_id), dr);
}

void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id)
{
	struct irq_devres match_data = { irq, dev_id };

	WARN_ON(devres_destroy(dev, devm_irq_release, devm_irq_match, &match_data));
	free_irq(irq, dev_id);
}

KOVRA_END_DECLS
