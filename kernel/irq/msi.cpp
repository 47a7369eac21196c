/* Generic MSI domains: one hierarchy level that allocates the interrupts of
 * all a device's MSI descriptors at once and writes each interrupt's message
 * to the device whenever its vector or destination changes. The bus code
 * supplies the chip and the callbacks; the defaults here fill the gaps. */
#include <kovra/msi.h>
#include <kovra/irq.h>
#include <kovra/irqdomain.h>
#include <kovra/device.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <asm/hw_irq.h>
#include "internals.h"

KOVRA_BEGIN_DECLS

struct msi_desc *alloc_msi_entry(struct device *dev, int nvec, const struct cpumask *affinity)
{
	struct msi_desc *desc = (struct msi_desc *)kzalloc(sizeof(*desc), GFP_KERNEL);

	if (!desc)
		return nullptr;
	INIT_LIST_HEAD(&desc->list);
	desc->dev = dev;
	desc->nvec_used = (unsigned int)nvec;
	if (affinity) {
		desc->affinity = (struct cpumask *)kmemdup(affinity, (size_t)nvec * sizeof(*affinity),
							  GFP_KERNEL);
		if (!desc->affinity) {
			kfree(desc);
			return nullptr;
		}
	}
	return desc;
}

void free_msi_entry(struct msi_desc *entry)
{
	kfree(entry->affinity);
	kfree(entry);
}

void __get_cached_msi_msg(struct msi_desc *entry, struct msi_msg *msg)
{
	*msg = entry->msg;
}

void get_cached_msi_msg(unsigned int irq, struct msi_msg *msg)
{
	struct msi_desc *entry = irq_data_get_msi_desc(irq_get_irq_data(irq));

	__get_cached_msi_msg(entry, msg);
}

static inline void irq_chip_write_msi_msg(struct irq_data *data, struct msi_msg *msg)
{
	data->chip->irq_write_msi_msg(data, msg);
}

int msi_domain_set_affinity(struct irq_data *irq_data, const struct cpumask *mask, bool force)
{
	struct irq_data *parent = irq_data->parent_data;
	struct msi_msg msg;
	int ret;

	ret = parent->chip->irq_set_affinity(parent, mask, force);
	/* The parent may have moved the line to a new vector or CPU: the device
	 * must learn it, or it keeps signalling the old one. */
	if (ret >= 0 && ret != IRQ_SET_MASK_OK_DONE) {
		BUG_ON(irq_chip_compose_msi_msg(irq_data, &msg));
		irq_chip_write_msi_msg(irq_data, &msg);
	}
	return ret;
}

static void msi_domain_activate(struct irq_domain *domain, struct irq_data *irq_data)
{
	struct msi_msg msg;

	BUG_ON(irq_chip_compose_msi_msg(irq_data, &msg));
	irq_chip_write_msi_msg(irq_data, &msg);
}

static void msi_domain_deactivate(struct irq_domain *domain, struct irq_data *irq_data)
{
	struct msi_msg msg;

	memset(&msg, 0, sizeof(msg));
	irq_chip_write_msi_msg(irq_data, &msg);
}

static int msi_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs,
			    void *arg)
{
	struct msi_domain_info *info = (struct msi_domain_info *)domain->host_data;
	struct msi_domain_ops *ops = info->ops;
	unsigned long hwirq = ops->get_hwirq(info, (msi_alloc_info_t *)arg);
	int ret;

	if (irq_find_mapping(domain, hwirq) > 0)
		return -EEXIST;

	if (domain->parent) {
		ret = irq_domain_alloc_irqs_parent(domain, virq, nr_irqs, arg);
		if (ret < 0)
			return ret;
	}

	for (unsigned int i = 0; i < nr_irqs; i++) {
		ret = ops->msi_init(domain, info, virq + i, hwirq + i, (msi_alloc_info_t *)arg);
		if (ret < 0) {
			if (ops->msi_free) {
				for (unsigned int j = i; j-- > 0;)
					ops->msi_free(domain, info, virq + j);
			}
			irq_domain_free_irqs_top(domain, virq, nr_irqs);
			return ret;
		}
	}
	return 0;
}

static void msi_domain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	struct msi_domain_info *info = (struct msi_domain_info *)domain->host_data;

	if (info->ops->msi_free) {
		for (unsigned int i = 0; i < nr_irqs; i++)
			info->ops->msi_free(domain, info, virq + i);
	}
	irq_domain_free_irqs_top(domain, virq, nr_irqs);
}

static const struct irq_domain_ops msi_domain_ops = {
	.alloc = msi_domain_alloc,
	.free = msi_domain_free,
	.activate = msi_domain_activate,
	.deactivate = msi_domain_deactivate,
};

static int msi_domain_ops_init(struct irq_domain *domain, struct msi_domain_info *info,
			       unsigned int virq, unsigned long hwirq, msi_alloc_info_t *arg)
{
	irq_domain_set_hwirq_and_chip(domain, virq, hwirq, info->chip, info->chip_data);
	if (info->handler && info->handler_name) {
		__irq_set_handler(virq, info->handler, 0, info->handler_name);
		if (info->handler_data)
			irq_set_handler_data(virq, info->handler_data);
	}
	return 0;
}

static int msi_domain_ops_check(struct irq_domain *domain, struct msi_domain_info *info,
				struct device *dev)
{
	return 0;
}

static struct msi_domain_ops msi_domain_ops_default = {
	.get_hwirq = nullptr,
	.msi_init = msi_domain_ops_init,
	.msi_free = nullptr,
	.msi_check = msi_domain_ops_check,
	.msi_prepare = nullptr,
	.msi_finish = nullptr,
	.set_desc = nullptr,
	.handle_error = nullptr,
};

static void msi_domain_update_dom_ops(struct msi_domain_info *info)
{
	struct msi_domain_ops *ops = info->ops;

	if (!ops) {
		info->ops = &msi_domain_ops_default;
		return;
	}
	if (!ops->get_hwirq)
		ops->get_hwirq = msi_domain_ops_default.get_hwirq;
	if (!ops->msi_init)
		ops->msi_init = msi_domain_ops_default.msi_init;
	if (!ops->msi_check)
		ops->msi_check = msi_domain_ops_default.msi_check;
	if (!ops->msi_prepare)
		ops->msi_prepare = msi_domain_ops_default.msi_prepare;
	if (!ops->set_desc)
		ops->set_desc = msi_domain_ops_default.set_desc;
}

static void msi_domain_update_chip_ops(struct msi_domain_info *info)
{
	struct irq_chip *chip = info->chip;

	BUG_ON(!chip || !chip->irq_mask || !chip->irq_unmask);
	if (!chip->irq_set_affinity)
		chip->irq_set_affinity = msi_domain_set_affinity;
}

struct irq_domain *msi_create_irq_domain(struct fwnode_handle *fwnode,
					 struct msi_domain_info *info,
					 struct irq_domain *parent)
{
	if (info->flags & MSI_FLAG_USE_DEF_DOM_OPS)
		msi_domain_update_dom_ops(info);
	if (info->flags & MSI_FLAG_USE_DEF_CHIP_OPS)
		msi_domain_update_chip_ops(info);

	return irq_domain_create_hierarchy(parent, 0, 0, fwnode, &msi_domain_ops, info);
}

int msi_domain_prepare_irqs(struct irq_domain *domain, struct device *dev, int nvec,
			    msi_alloc_info_t *arg)
{
	struct msi_domain_info *info = (struct msi_domain_info *)domain->host_data;
	struct msi_domain_ops *ops = info->ops;
	int ret;

	ret = ops->msi_check(domain, info, dev);
	if (ret == 0)
		ret = ops->msi_prepare(domain, dev, nvec, arg);
	return ret;
}

int msi_domain_populate_irqs(struct irq_domain *domain, struct device *dev, int virq,
			     int nvec, msi_alloc_info_t *arg)
{
	struct msi_domain_info *info = (struct msi_domain_info *)domain->host_data;
	struct msi_domain_ops *ops = info->ops;
	struct msi_desc *desc;
	int ret = 0;

	for_each_msi_entry(desc, dev) {
		/* Only single-vector descriptors numbered in advance fit here. */
		if (WARN_ON(!desc->irq || desc->nvec_used != 1)) {
			ret = -EINVAL;
			break;
		}
		if (!((int)desc->irq >= virq && (int)desc->irq < virq + nvec))
			continue;

		ops->set_desc(arg, desc);
		ret = irq_domain_alloc_irqs_recursive(domain, desc->irq, 1, arg);
		if (ret)
			break;
		irq_set_msi_desc_off(desc->irq, 0, desc);
	}

	if (ret) {
		for_each_msi_entry(desc, dev) {
			if (!((int)desc->irq >= virq && (int)desc->irq < virq + nvec))
				continue;
			irq_domain_free_irqs_common(domain, desc->irq, 1);
		}
	}
	return ret;
}

int msi_domain_alloc_irqs(struct irq_domain *domain, struct device *dev, int nvec)
{
	struct msi_domain_info *info = (struct msi_domain_info *)domain->host_data;
	struct msi_domain_ops *ops = info->ops;
	msi_alloc_info_t arg_storage;
	msi_alloc_info_t *arg = &arg_storage;
	struct msi_desc *desc;
	int ret;

	memset(arg, 0, sizeof(*arg));
	ret = msi_domain_prepare_irqs(domain, dev, nvec, arg);
	if (ret)
		return ret;

	for_each_msi_entry(desc, dev) {
		int virq;

		ops->set_desc(arg, desc);
		virq = __irq_domain_alloc_irqs(domain, -1, desc->nvec_used, dev_to_node(dev), arg,
					       false, desc->affinity);
		if (virq < 0) {
			ret = -ENOSPC;
			if (ops->handle_error)
				ret = ops->handle_error(domain, desc, ret);
			if (ops->msi_finish)
				ops->msi_finish(arg, ret);
			return ret;
		}
		for (unsigned int i = 0; i < desc->nvec_used; i++)
			irq_set_msi_desc_off((unsigned int)virq, i, desc);
	}

	if (ops->msi_finish)
		ops->msi_finish(arg, 0);

	for_each_msi_entry(desc, dev) {
		if (desc->nvec_used == 1)
			pr_debug("irq %d for MSI\n", desc->irq);
		else
			pr_debug("irq [%d-%d] for MSI\n", desc->irq, desc->irq + desc->nvec_used - 1);
		/* Some buses enable MSI before the first request_irq: the
		 * device must hold a valid message from the start. */
		if (info->flags & MSI_FLAG_ACTIVATE_EARLY)
			irq_domain_activate_irq(irq_domain_get_irq_data(domain, desc->irq));
	}
	return 0;
}

void msi_domain_free_irqs(struct irq_domain *domain, struct device *dev)
{
	struct msi_desc *desc;

	for_each_msi_entry(desc, dev) {
		if (desc->irq) {
			irq_domain_free_irqs(desc->irq, desc->nvec_used);
			desc->irq = 0;
		}
	}
}

struct msi_domain_info *msi_get_domain_info(struct irq_domain *domain)
{
	return (struct msi_domain_info *)domain->host_data;
}

KOVRA_END_DECLS
