/* The clocks of a device that runtime PM gates: disabled, last added
 * first, on suspend and enabled again in the order added on resume.
 * Enabling and disabling happen under the record's spinlock, so these
 * clocks must allow it; preparing and unpreparing happen outside it. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/clk.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/pm_clock.h>
#include <kovra/pm_domain.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>

void (*pm_clk_gate_watch)(struct clk *clk, bool on);

static void pm_clk_gated(struct clk *clk, bool on)
{
	void (*watch)(struct clk *clk, bool on) = READ_ONCE(pm_clk_gate_watch);

	if (watch)
		watch(clk, on);
}

static struct pm_subsys_data *dev_to_psd(struct device *dev)
{
	return dev->power.subsys_data;
}

static void pm_clk_acquire(struct device *dev, struct pm_clock_entry *ce)
{
	if (!ce->clk)
		ce->clk = clk_get(dev, ce->con_id);
	if (IS_ERR(ce->clk)) {
		ce->status = PCE_STATUS_ERROR;
		return;
	}
	(void)clk_prepare(ce->clk);
	ce->status = PCE_STATUS_ACQUIRED;
	dev_dbg(dev, "Clock %pC con_id %s managed by runtime PM.\n", ce->clk,
		ce->con_id ? ce->con_id : "(null)");
}

static int __pm_clk_add(struct device *dev, const char *con_id, struct clk *clk)
{
	struct pm_subsys_data *psd = dev_to_psd(dev);
	struct pm_clock_entry *ce;

	if (!psd)
		return -EINVAL;
	ce = (struct pm_clock_entry *)kzalloc(sizeof(*ce), GFP_KERNEL);
	if (!ce)
		return -ENOMEM;
	if (con_id) {
		ce->con_id = kstrdup(con_id, GFP_KERNEL);
		if (!ce->con_id) {
			dev_err(dev, "Not enough memory for clock connection ID.\n");
			kfree(ce);
			return -ENOMEM;
		}
	} else {
		if (IS_ERR(clk)) {
			kfree(ce);
			return -ENOENT;
		}
		ce->clk = clk;
	}
	pm_clk_acquire(dev, ce);

	spin_lock_irq(&psd->lock);
	list_add_tail(&ce->node, &psd->clock_list);
	spin_unlock_irq(&psd->lock);
	return 0;
}

int pm_clk_add(struct device *dev, const char *con_id)
{
	return __pm_clk_add(dev, con_id, nullptr);
}
EXPORT_SYMBOL_GPL(pm_clk_add);

int pm_clk_add_clk(struct device *dev, struct clk *clk)
{
	return __pm_clk_add(dev, nullptr, clk);
}
EXPORT_SYMBOL_GPL(pm_clk_add_clk);

/* There is no device-tree clock lookup here. */
int of_pm_clk_add_clk(struct device *dev, const char *name)
{
	if (!dev || !dev->of_node || !name)
		return -EINVAL;
	return -ENOENT;
}
EXPORT_SYMBOL_GPL(of_pm_clk_add_clk);

int of_pm_clk_add_clks(struct device *dev)
{
	if (!dev || !dev->of_node)
		return -EINVAL;
	return -ENODEV;
}
EXPORT_SYMBOL_GPL(of_pm_clk_add_clks);

static void __pm_clk_remove(struct pm_clock_entry *ce)
{
	if (!ce)
		return;
	if (ce->status < PCE_STATUS_ERROR) {
		if (ce->status == PCE_STATUS_ENABLED)
			clk_disable(ce->clk);
		if (ce->status >= PCE_STATUS_ACQUIRED) {
			clk_unprepare(ce->clk);
			clk_put(ce->clk);
		}
	}
	kfree(ce->con_id);
	kfree(ce);
}

static bool pm_clk_con_id_match(const char *a, const char *b)
{
	if (!a || !b)
		return a == b;
	return !strcmp(a, b);
}

/* Unlinks and releases the first entry match accepts. */
static void pm_clk_remove_first(struct device *dev, bool (*match)(struct pm_clock_entry *ce,
								 const void *key),
				const void *key)
{
	struct pm_subsys_data *psd = dev_to_psd(dev);
	struct pm_clock_entry *ce;

	if (!psd)
		return;
	spin_lock_irq(&psd->lock);
	list_for_each_entry(ce, &psd->clock_list, node) {
		if (match(ce, key)) {
			list_del(&ce->node);
			spin_unlock_irq(&psd->lock);
			__pm_clk_remove(ce);
			return;
		}
	}
	spin_unlock_irq(&psd->lock);
}

void pm_clk_remove(struct device *dev, const char *con_id)
{
	pm_clk_remove_first(dev, [](struct pm_clock_entry *ce, const void *key) {
		return pm_clk_con_id_match(ce->con_id, (const char *)key);
	}, con_id);
}
EXPORT_SYMBOL_GPL(pm_clk_remove);

void pm_clk_remove_clk(struct device *dev, struct clk *clk)
{
	if (!clk)
		return;
	pm_clk_remove_first(dev, [](struct pm_clock_entry *ce, const void *key) {
		return ce->clk == (const struct clk *)key;
	}, clk);
}
EXPORT_SYMBOL_GPL(pm_clk_remove_clk);

void pm_clk_init(struct device *dev)
{
	struct pm_subsys_data *psd = dev_to_psd(dev);

	if (psd)
		INIT_LIST_HEAD(&psd->clock_list);
}
EXPORT_SYMBOL_GPL(pm_clk_init);

int pm_clk_create(struct device *dev)
{
	return dev_pm_get_subsys_data(dev);
}
EXPORT_SYMBOL_GPL(pm_clk_create);

void pm_clk_destroy(struct device *dev)
{
	struct pm_subsys_data *psd = dev_to_psd(dev);
	struct pm_clock_entry *ce, *c;
	LIST_HEAD(list);

	if (!psd)
		return;
	spin_lock_irq(&psd->lock);
	list_for_each_entry_safe_reverse(ce, c, &psd->clock_list, node)
		list_move(&ce->node, &list);
	spin_unlock_irq(&psd->lock);

	dev_pm_put_subsys_data(dev);

	list_for_each_entry_safe_reverse(ce, c, &list, node) {
		list_del(&ce->node);
		__pm_clk_remove(ce);
	}
}
EXPORT_SYMBOL_GPL(pm_clk_destroy);

int pm_clk_suspend(struct device *dev)
{
	struct pm_subsys_data *psd = dev_to_psd(dev);
	struct pm_clock_entry *ce;
	unsigned long flags;

	dev_dbg(dev, "%s()\n", __func__);
	if (!psd)
		return 0;
	spin_lock_irqsave(&psd->lock, flags);
	list_for_each_entry_reverse(ce, &psd->clock_list, node) {
		if (ce->status < PCE_STATUS_ERROR) {
			if (ce->status == PCE_STATUS_ENABLED) {
				clk_disable(ce->clk);
				pm_clk_gated(ce->clk, false);
			}
			ce->status = PCE_STATUS_ACQUIRED;
		}
	}
	spin_unlock_irqrestore(&psd->lock, flags);
	return 0;
}
EXPORT_SYMBOL_GPL(pm_clk_suspend);

static void __pm_clk_enable(struct device *dev, struct pm_clock_entry *ce)
{
	int ret = clk_enable(ce->clk);

	if (ret) {
		dev_err(dev, "%s: failed to enable clk %p, error %d\n", __func__, ce->clk, ret);
	} else {
		ce->status = PCE_STATUS_ENABLED;
		pm_clk_gated(ce->clk, true);
	}
}

int pm_clk_resume(struct device *dev)
{
	struct pm_subsys_data *psd = dev_to_psd(dev);
	struct pm_clock_entry *ce;
	unsigned long flags;

	dev_dbg(dev, "%s()\n", __func__);
	if (!psd)
		return 0;
	spin_lock_irqsave(&psd->lock, flags);
	list_for_each_entry(ce, &psd->clock_list, node)
		if (ce->status < PCE_STATUS_ERROR)
			__pm_clk_enable(dev, ce);
	spin_unlock_irqrestore(&psd->lock, flags);
	return 0;
}
EXPORT_SYMBOL_GPL(pm_clk_resume);

int pm_clk_runtime_suspend(struct device *dev)
{
	int ret;

	dev_dbg(dev, "%s\n", __func__);
	ret = pm_generic_runtime_suspend(dev);
	if (ret) {
		dev_err(dev, "failed to suspend device\n");
		return ret;
	}
	ret = pm_clk_suspend(dev);
	if (ret) {
		dev_err(dev, "failed to suspend clock\n");
		pm_generic_runtime_resume(dev);
		return ret;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(pm_clk_runtime_suspend);

int pm_clk_runtime_resume(struct device *dev)
{
	int ret;

	dev_dbg(dev, "%s\n", __func__);
	ret = pm_clk_resume(dev);
	if (ret) {
		dev_err(dev, "failed to resume clock\n");
		return ret;
	}
	return pm_generic_runtime_resume(dev);
}
EXPORT_SYMBOL_GPL(pm_clk_runtime_resume);

static int pm_clk_notify(struct notifier_block *nb, unsigned long action, void *data)
{
	struct pm_clk_notifier_block *clknb = container_of(nb, struct pm_clk_notifier_block, nb);
	struct device *dev = (struct device *)data;
	const char *const *con_id;

	dev_dbg(dev, "%s() %ld\n", __func__, (long)action);
	switch (action) {
	case BUS_EVENT_ADD_DEVICE:
		if (dev->pm_domain)
			break;
		if (pm_clk_create(dev))
			break;
		dev_pm_domain_set(dev, clknb->pm_domain);
		if (clknb->con_ids[0]) {
			for (con_id = clknb->con_ids; *con_id; con_id++)
				(void)pm_clk_add(dev, *con_id);
		} else {
			(void)pm_clk_add(dev, nullptr);
		}
		break;
	case BUS_EVENT_DEL_DEVICE:
		if (dev->pm_domain != clknb->pm_domain)
			break;
		dev_pm_domain_set(dev, nullptr);
		pm_clk_destroy(dev);
		break;
	default:
		break;
	}
	return 0;
}

void pm_clk_add_notifier(struct bus_type *bus, struct pm_clk_notifier_block *clknb)
{
	if (!bus || !clknb)
		return;
	clknb->nb.notifier_call = pm_clk_notify;
	(void)bus_register_notifier(bus, &clknb->nb);
}
EXPORT_SYMBOL_GPL(pm_clk_add_notifier);
