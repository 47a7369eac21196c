/* Dedicated wake interrupts: a device's separate wake line, which resumes
 * it at runtime and, armed around system sleep, wakes the system.  An
 * interrupt set with dev_pm_set_wake_irq belongs to its driver and is only
 * armed for system sleep; one requested here stays disabled until runtime
 * suspend enables it. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/pm_runtime.h>
#include <kovra/pm_wakeup.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>

static int dev_pm_attach_wake_irq(struct device *dev, struct wake_irq *wirq)
{
	unsigned long flags;
	int err;

	if (!dev || !wirq)
		return -EINVAL;
	spin_lock_irqsave(&dev->power.lock, flags);
	if (dev->power.wakeirq) {
		spin_unlock_irqrestore(&dev->power.lock, flags);
		WARN_ONCE(1, "%s %s: wake irq already initialized\n", dev_driver_string(dev),
			  dev_name(dev));
		return -EEXIST;
	}
	err = device_wakeup_attach_irq(dev, wirq);
	if (!err)
		dev->power.wakeirq = wirq;
	spin_unlock_irqrestore(&dev->power.lock, flags);
	return err;
}

static struct wake_irq *wake_irq_alloc(struct device *dev, int irq)
{
	struct wake_irq *wirq = (struct wake_irq *)kzalloc(sizeof(*wirq), GFP_KERNEL);

	if (wirq) {
		wirq->dev = dev;
		wirq->irq = irq;
	}
	return wirq;
}

int dev_pm_set_wake_irq(struct device *dev, int irq)
{
	struct wake_irq *wirq;
	int err;

	if (irq < 0)
		return -EINVAL;
	wirq = wake_irq_alloc(dev, irq);
	if (!wirq)
		return -ENOMEM;
	err = dev_pm_attach_wake_irq(dev, wirq);
	if (err)
		kfree(wirq);
	return err;
}
EXPORT_SYMBOL_GPL(dev_pm_set_wake_irq);

static irqreturn_t handle_threaded_wake_irq(int irq, void *_wirq)
{
	struct wake_irq *wirq = (struct wake_irq *)_wirq;
	int res = __pm_runtime_resume(wirq->dev, 0);

	if (res < 0)
		dev_warn(wirq->dev, "wake IRQ with no resume: %i\n", res);
	return IRQ_HANDLED;
}

int dev_pm_set_dedicated_wake_irq(struct device *dev, int irq)
{
	struct wake_irq *wirq;
	int err;

	if (irq < 0)
		return -EINVAL;
	wirq = wake_irq_alloc(dev, irq);
	if (!wirq)
		return -ENOMEM;
	irq_set_status_flags((unsigned int)irq, IRQ_NOAUTOEN);
	err = request_threaded_irq((unsigned int)irq, nullptr, handle_threaded_wake_irq,
				   IRQR_ONESHOT, dev_name(dev), wirq);
	if (err)
		goto err_free;
	err = dev_pm_attach_wake_irq(dev, wirq);
	if (err)
		goto err_free_irq;
	wirq->status = WAKE_IRQ_DED_ALLOCATED;
	return 0;

err_free_irq:
	free_irq((unsigned int)irq, wirq);
err_free:
	kfree(wirq);
	return err;
}
EXPORT_SYMBOL_GPL(dev_pm_set_dedicated_wake_irq);

void dev_pm_clear_wake_irq(struct device *dev)
{
	struct wake_irq *wirq = dev->power.wakeirq;
	unsigned long flags;

	if (!wirq)
		return;
	spin_lock_irqsave(&dev->power.lock, flags);
	device_wakeup_detach_irq(dev);
	dev->power.wakeirq = nullptr;
	spin_unlock_irqrestore(&dev->power.lock, flags);
	if (wirq->status & WAKE_IRQ_DED_ALLOCATED) {
		free_irq((unsigned int)wirq->irq, wirq);
		wirq->status &= ~(WAKE_IRQ_DED_ALLOCATED | WAKE_IRQ_DED_MANAGED);
	}
	kfree(wirq);
}
EXPORT_SYMBOL_GPL(dev_pm_clear_wake_irq);

void dev_pm_enable_wake_irq(struct device *dev)
{
	struct wake_irq *wirq = dev->power.wakeirq;

	if (wirq && (wirq->status & WAKE_IRQ_DED_ALLOCATED))
		enable_irq((unsigned int)wirq->irq);
}
EXPORT_SYMBOL_GPL(dev_pm_enable_wake_irq);

void dev_pm_disable_wake_irq(struct device *dev)
{
	struct wake_irq *wirq = dev->power.wakeirq;

	if (wirq && (wirq->status & WAKE_IRQ_DED_ALLOCATED))
		disable_irq_nosync((unsigned int)wirq->irq);
}
EXPORT_SYMBOL_GPL(dev_pm_disable_wake_irq);

void dev_pm_enable_wake_irq_check(struct device *dev, bool can_change_status)
{
	struct wake_irq *wirq = dev->power.wakeirq;

	if (!wirq || !(wirq->status & (WAKE_IRQ_DED_ALLOCATED | WAKE_IRQ_DED_MANAGED)))
		return;
	if (!(wirq->status & WAKE_IRQ_DED_MANAGED)) {
		if (!can_change_status)
			return;
		wirq->status |= WAKE_IRQ_DED_MANAGED;
	}
	enable_irq((unsigned int)wirq->irq);
}

void dev_pm_disable_wake_irq_check(struct device *dev)
{
	struct wake_irq *wirq = dev->power.wakeirq;

	if (wirq && (wirq->status & WAKE_IRQ_DED_MANAGED))
		disable_irq_nosync((unsigned int)wirq->irq);
}

void dev_pm_arm_wake_irq(struct wake_irq *wirq)
{
	if (wirq && device_may_wakeup(wirq->dev))
		irq_set_irq_wake((unsigned int)wirq->irq, 1);
}

void dev_pm_disarm_wake_irq(struct wake_irq *wirq)
{
	if (wirq && device_may_wakeup(wirq->dev))
		irq_set_irq_wake((unsigned int)wirq->irq, 0);
}
