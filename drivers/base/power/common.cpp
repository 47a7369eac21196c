/* Shared per-device PM data and power-domain attach, detach and set. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/acpi.h>
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/pm_clock.h>
#include <kovra/pm_domain.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include "power.h"

int dev_pm_get_subsys_data(struct device *dev)
{
	struct pm_subsys_data *psd;
	unsigned long flags;

	/* Allocated before the lock, which is a spinlock. */
	psd = (struct pm_subsys_data *)kzalloc(sizeof(*psd), GFP_KERNEL);
	if (!psd)
		return -ENOMEM;
	spin_lock_irqsave(&dev->power.lock, flags);
	if (dev->power.subsys_data) {
		dev->power.subsys_data->refcount++;
	} else {
		spin_lock_init(&psd->lock);
		psd->refcount = 1;
		dev->power.subsys_data = psd;
		pm_clk_init(dev);
		psd = nullptr;
	}
	spin_unlock_irqrestore(&dev->power.lock, flags);
	kfree(psd);
	return 0;
}
EXPORT_SYMBOL_GPL(dev_pm_get_subsys_data);

void dev_pm_put_subsys_data(struct device *dev)
{
	struct pm_subsys_data *psd;
	unsigned long flags;

	spin_lock_irqsave(&dev->power.lock, flags);
	psd = dev->power.subsys_data;
	if (!psd || --psd->refcount) {
		psd = nullptr;
	} else {
		dev->power.subsys_data = nullptr;
	}
	spin_unlock_irqrestore(&dev->power.lock, flags);
	kfree(psd);
}
EXPORT_SYMBOL_GPL(dev_pm_put_subsys_data);

int dev_pm_domain_attach(struct device *dev, bool power_on)
{
	/* ACPI is the only domain provider here. */
	return acpi_dev_pm_attach(dev, power_on) ? -ENODEV : 0;
}
EXPORT_SYMBOL_GPL(dev_pm_domain_attach);

void dev_pm_domain_detach(struct device *dev, bool power_off)
{
	if (dev->pm_domain && dev->pm_domain->detach)
		dev->pm_domain->detach(dev, power_off);
}
EXPORT_SYMBOL_GPL(dev_pm_domain_detach);

void dev_pm_domain_set(struct device *dev, struct dev_pm_domain *pd)
{
	if (dev->pm_domain == pd)
		return;
	WARN(pd && device_is_bound(dev),
	     "PM domains can only be changed for unbound devices\n");
	dev->pm_domain = pd;
	device_pm_check_callbacks(dev);
}
EXPORT_SYMBOL_GPL(dev_pm_domain_set);
