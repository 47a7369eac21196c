/* Self-tests of device power management: wake-up sources and the
 * wakeup-count handshake, device QoS aggregation and notification, PM
 * clocks, device rename and move, and the shutdown order. */
#include <kovra/kernel.h>
#include <kovra/clk.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/kernfs.h>
#include <kovra/kobject.h>
#include <kovra/moduleparam.h>
#include <kovra/kselftest.h>
#include <kovra/notifier.h>
#include <kovra/pm_clock.h>
#include <kovra/pm_qos.h>
#include <kovra/pm_wakeup.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <kovra/timer.h>
#include "../../drivers/base/base.h"
#include "sched_tasks.h"

static void kst_pm_dev_release(struct device *dev)
{
	kfree(dev);
}

/* An initialised, unregistered device named name that frees itself. */
static struct device *kst_pm_dev(const char *name)
{
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (dev) {
		device_initialize(dev);
		dev->release = kst_pm_dev_release;
		if (dev_set_name(dev, "%s", name)) {
			put_device(dev);
			dev = nullptr;
		}
	}
	return dev;
}

/* Sleeps until the source's timer has run. */
KST_IN_TASK(wakeup_event_timeout_is_never_shortened)
{
	struct wakeup_source *ws = wakeup_source_register("kst_ws");
	unsigned long first;

	if (!KT_EXPECT(ws != nullptr))
		return;
	KT_EXPECT_STREQ(ws->name, "kst_ws");

	/* A zero timeout is one event and one activation, over at once. */
	__pm_wakeup_event(ws, 0);
	KT_EXPECT_EQ(ws->event_count, 1UL);
	KT_EXPECT_EQ(ws->active_count, 1UL);
	KT_EXPECT(!ws->active);

	__pm_wakeup_event(ws, 100);
	first = ws->timer_expires;
	KT_EXPECT(ws->active && first != 0);
	__pm_wakeup_event(ws, 50);
	KT_EXPECT_EQ(ws->timer_expires, first);
	KT_EXPECT_EQ(ws->active_count, 2UL);
	KT_EXPECT_EQ(ws->event_count, 3UL);

	msleep(300);
	KT_EXPECT(!ws->active);
	KT_EXPECT_EQ(ws->expire_count, 1UL);
	KT_EXPECT_EQ(ws->timer_expires, 0UL);
	KT_EXPECT_EQ(ws->relax_count, ws->active_count);
	wakeup_source_unregister(ws);
}

KSELFTEST(wakeup_count_handshake_refuses_stale_counts)
{
	struct wakeup_source *ws = wakeup_source_register("kst_wc");
	unsigned int count, later;

	if (!KT_EXPECT(ws != nullptr))
		return;
	KT_EXPECT(pm_get_wakeup_count(&count, false));

	/* An event registered after the read makes the saved count stale. */
	__pm_wakeup_event(ws, 0);
	KT_EXPECT(pm_get_wakeup_count(&later, false));
	KT_EXPECT_EQ(later, count + 1);
	KT_EXPECT(!pm_save_wakeup_count(count));
	KT_EXPECT(!pm_wakeup_pending());

	/* A current count arms the check; an event in progress fires it
	 * once, and the in-progress half shows up in the count. */
	KT_EXPECT(pm_save_wakeup_count(later));
	KT_EXPECT(!pm_wakeup_pending());
	KT_EXPECT(pm_save_wakeup_count(later));
	__pm_stay_awake(ws);
	KT_EXPECT_EQ(ws->wakeup_count, 1UL);
	KT_EXPECT(!pm_get_wakeup_count(&count, false));
	KT_EXPECT(pm_wakeup_pending());
	KT_EXPECT(!pm_wakeup_pending());
	__pm_relax(ws);
	KT_EXPECT(pm_get_wakeup_count(&count, false));
	KT_EXPECT_EQ(count, later + 1);

	/* A wake-up interrupt aborts too; the first one is kept. */
	pm_system_irq_wakeup(5);
	pm_system_irq_wakeup(7);
	KT_EXPECT_EQ(pm_wakeup_irq, 5U);
	KT_EXPECT(pm_wakeup_pending());
	pm_wakeup_clear();
	KT_EXPECT(!pm_wakeup_pending());
	wakeup_source_unregister(ws);
}

KSELFTEST(device_wakeup_enable_needs_capability)
{
	struct device *dev = kst_pm_dev("kst_wdev");

	if (!KT_EXPECT(dev != nullptr))
		return;
	KT_EXPECT_EQ(device_wakeup_enable(dev), -EINVAL);
	KT_EXPECT_EQ(device_init_wakeup(dev, true), 0);
	KT_EXPECT(device_may_wakeup(dev));
	KT_EXPECT_EQ(device_wakeup_enable(dev), -EEXIST);
	pm_wakeup_event(dev, 0);
	KT_EXPECT_EQ(dev->power.wakeup->event_count, 1UL);
	KT_EXPECT_EQ(device_init_wakeup(dev, false), 0);
	KT_EXPECT(!device_may_wakeup(dev));
	KT_EXPECT(!dev->power.can_wakeup && dev->power.wakeup == nullptr);
	put_device(dev);
}

static s32 kst_qos_seen[4];
static int kst_qos_calls;

static int kst_qos_notify(struct notifier_block *nb, unsigned long value, void *data)
{
	if (kst_qos_calls < 4)
		kst_qos_seen[kst_qos_calls] = (s32)value;
	kst_qos_calls++;
	return NOTIFY_OK;
}

static struct notifier_block kst_qos_nb = { .notifier_call = kst_qos_notify };

KSELFTEST(dev_pm_qos_latency_takes_minimum_and_notifies)
{
	struct dev_pm_qos_request r100 = {}, r50 = {}, r200 = {}, lt = {};
	struct device *dev = kst_pm_dev("kst_qos");

	if (!KT_EXPECT(dev != nullptr))
		return;
	kst_qos_calls = 0;
	KT_EXPECT_EQ(dev_pm_qos_add_notifier(dev, &kst_qos_nb), 0);
	KT_EXPECT_EQ(dev_pm_qos_add_request(dev, &r100, DEV_PM_QOS_RESUME_LATENCY, 100), 1);
	KT_EXPECT_EQ(dev_pm_qos_add_request(dev, &r50, DEV_PM_QOS_RESUME_LATENCY, 50), 1);
	KT_EXPECT_EQ(dev_pm_qos_read_value(dev), 50);
	KT_EXPECT_EQ(kst_qos_calls, 2);

	/* A larger request changes nothing and tells nobody. */
	KT_EXPECT_EQ(dev_pm_qos_add_request(dev, &r200, DEV_PM_QOS_RESUME_LATENCY, 200), 0);
	KT_EXPECT_EQ(kst_qos_calls, 2);
	KT_EXPECT_EQ(dev_pm_qos_remove_request(&r200), 0);

	KT_EXPECT_EQ(dev_pm_qos_remove_request(&r50), 1);
	KT_EXPECT_EQ(kst_qos_calls, 3);
	KT_EXPECT_EQ(kst_qos_seen[2], 100);
	KT_EXPECT(!dev_pm_qos_request_active(&r50));
	KT_EXPECT_EQ(dev_pm_qos_remove_request(&r100), 1);
	KT_EXPECT_EQ(dev_pm_qos_read_value(dev), 0);

	/* Latency tolerance needs the device's hook; the user form needs a
	 * value to create a request. */
	KT_EXPECT_EQ(dev_pm_qos_add_request(dev, &lt, DEV_PM_QOS_LATENCY_TOLERANCE, 5), -EINVAL);
	KT_EXPECT_EQ(dev_pm_qos_update_user_latency_tolerance(dev, -1), -EINVAL);

	KT_EXPECT_EQ(dev_pm_qos_remove_notifier(dev, &kst_qos_nb), 0);
	KT_EXPECT_EQ(dev_pm_qos_add_request(dev, &r100, DEV_PM_QOS_RESUME_LATENCY, 100), 1);
	dev_pm_qos_constraints_destroy(dev);
	KT_EXPECT(!dev_pm_qos_request_active(&r100));
	KT_EXPECT_EQ(dev_pm_qos_add_request(dev, &r50, DEV_PM_QOS_RESUME_LATENCY, 50), -ENODEV);
	KT_EXPECT_EQ(dev_pm_qos_read_value(dev), 0);
	put_device(dev);
}

KSELFTEST(dev_pm_qos_flags_answer_all_some_undefined)
{
	struct dev_pm_qos_request f1 = {}, f2 = {};
	struct device *dev = kst_pm_dev("kst_qosf");

	if (!KT_EXPECT(dev != nullptr))
		return;
	KT_EXPECT_EQ(dev_pm_qos_flags(dev, 0x3), PM_QOS_FLAGS_UNDEFINED);
	KT_EXPECT_EQ(dev_pm_qos_add_request(dev, &f1, DEV_PM_QOS_FLAGS, PM_QOS_DEV_NO_POWER_OFF), 1);
	KT_EXPECT_EQ(dev_pm_qos_flags(dev, 0x3), PM_QOS_FLAGS_SOME);
	KT_EXPECT_EQ(dev_pm_qos_flags(dev, 0x2), PM_QOS_FLAGS_NONE);
	KT_EXPECT_EQ(dev_pm_qos_add_request(dev, &f2, DEV_PM_QOS_FLAGS, PM_QOS_DEV_REMOTE_WAKEUP), 1);
	KT_EXPECT_EQ(dev_pm_qos_flags(dev, 0x3), PM_QOS_FLAGS_ALL);
	KT_EXPECT_EQ(dev_pm_qos_update_request(&f2, 0), 1);
	KT_EXPECT_EQ(dev_pm_qos_flags(dev, 0x3), PM_QOS_FLAGS_SOME);
	KT_EXPECT_EQ(dev_pm_qos_remove_request(&f1), 1);
	KT_EXPECT_EQ(dev_pm_qos_remove_request(&f2), 0);
	KT_EXPECT_EQ(dev_pm_qos_flags(dev, 0x3), PM_QOS_FLAGS_UNDEFINED);
	dev_pm_qos_constraints_destroy(dev);
	put_device(dev);
}

/* Stand-ins for clocks a caller already holds: only their addresses are
 * used. */
static char kst_clk_a, kst_clk_b;

static struct pm_clock_entry *kst_clk_entry(struct device *dev, int n)
{
	struct pm_clock_entry *ce;

	list_for_each_entry(ce, &dev->power.subsys_data->clock_list, node)
		if (!n--)
			return ce;
	return nullptr;
}

/* A record of calls in order: who was called on, and one flag. */
struct kst_calls {
	struct {
		const void *who;
		bool flag;
	} seen[6];
	int n;
};

static void kst_calls_add(struct kst_calls *c, const void *who, bool flag)
{
	if (c->n < (int)ARRAY_SIZE(c->seen))
		c->seen[c->n] = { who, flag };
	c->n++;
}

static bool kst_calls_was(const struct kst_calls *c, int i, const void *who, bool flag)
{
	return c->seen[i].who == who && c->seen[i].flag == flag;
}

/* The clocks gated, and whether each went on. */
static struct kst_calls kst_gated;

static void kst_clk_watch(struct clk *clk, bool on)
{
	kst_calls_add(&kst_gated, clk, on);
}

KSELFTEST(pm_clocks_gate_on_suspend_and_resume)
{
	struct clk *a = (struct clk *)&kst_clk_a, *b = (struct clk *)&kst_clk_b;
	struct device *dev = kst_pm_dev("kst_clk");

	if (!KT_EXPECT(dev != nullptr))
		return;
	KT_EXPECT_EQ(pm_clk_add(dev, nullptr), -EINVAL);
	KT_EXPECT_EQ(pm_clk_create(dev), 0);
	KT_EXPECT_EQ(pm_clk_add_clk(dev, a), 0);
	KT_EXPECT_EQ(pm_clk_add_clk(dev, b), 0);
	/* No clock by that name: kept as an entry in error. */
	KT_EXPECT_EQ(pm_clk_add(dev, "kst_none"), 0);
	KT_EXPECT_EQ(pm_clk_add_clk(dev, (struct clk *)ERR_PTR(-EIO)), -ENOENT);
	if (!KT_EXPECT(kst_clk_entry(dev, 2) != nullptr))
		return;
	KT_EXPECT(kst_clk_entry(dev, 0)->clk == a && kst_clk_entry(dev, 1)->clk == b);
	KT_EXPECT_EQ(kst_clk_entry(dev, 0)->status, PCE_STATUS_ACQUIRED);
	KT_EXPECT_EQ(kst_clk_entry(dev, 2)->status, PCE_STATUS_ERROR);

	/* On in the order added, off last first; the entry in error is
	 * never touched. */
	kst_gated.n = 0;
	WRITE_ONCE(pm_clk_gate_watch, kst_clk_watch);
	KT_EXPECT_EQ(pm_clk_resume(dev), 0);
	KT_EXPECT_EQ(kst_clk_entry(dev, 0)->status, PCE_STATUS_ENABLED);
	KT_EXPECT_EQ(kst_clk_entry(dev, 1)->status, PCE_STATUS_ENABLED);
	KT_EXPECT_EQ(kst_clk_entry(dev, 2)->status, PCE_STATUS_ERROR);
	KT_EXPECT_EQ(pm_clk_suspend(dev), 0);
	WRITE_ONCE(pm_clk_gate_watch, nullptr);
	KT_EXPECT_EQ(kst_clk_entry(dev, 0)->status, PCE_STATUS_ACQUIRED);
	KT_EXPECT_EQ(kst_clk_entry(dev, 1)->status, PCE_STATUS_ACQUIRED);
	KT_EXPECT_EQ(kst_gated.n, 4);
	KT_EXPECT(kst_calls_was(&kst_gated, 0, a, true) && kst_calls_was(&kst_gated, 1, b, true));
	KT_EXPECT(kst_calls_was(&kst_gated, 2, b, false) && kst_calls_was(&kst_gated, 3, a, false));

	/* A null name removes the first entry added without one. */
	pm_clk_remove(dev, nullptr);
	KT_EXPECT(kst_clk_entry(dev, 0)->clk == b);
	pm_clk_remove(dev, "kst_none");
	KT_EXPECT(kst_clk_entry(dev, 1) == nullptr);
	KT_EXPECT_EQ(dev_pm_get_subsys_data(dev), 0);
	KT_EXPECT_EQ(dev->power.subsys_data->refcount, 2U);
	dev_pm_put_subsys_data(dev);
	pm_clk_destroy(dev);
	KT_EXPECT(dev->power.subsys_data == nullptr);
	put_device(dev);
}

static bool kst_pm_sysfs_has(const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get_ns(sysfs_root_kn, path, nullptr);

	if (kn)
		kernfs_put(kn);
	return kn != nullptr;
}

static bool kst_last_in_device_order(struct device *dev)
{
	bool last;

	spin_lock(&devices_kset->list_lock);
	last = devices_kset->list.prev == &dev->kobj.entry;
	spin_unlock(&devices_kset->list_lock);
	return last;
}

/* The device a child search looks for. */
static struct device *kst_moved;

KST_IN_TASK(device_rename_and_move_class_devices)
{
	struct class_ *cls = class_create(nullptr, "kst_pmcls");
	struct device *root, *a, *b;
	u64 seq;

	if (!KT_EXPECT(!IS_ERR(cls)))
		return;
	root = root_device_register("kst_pmroot");
	a = device_create(cls, root, 0, nullptr, "kst_a");
	b = device_create(cls, nullptr, 0, nullptr, "kst_b");
	if (!KT_EXPECT(!IS_ERR(root) && !IS_ERR(a) && !IS_ERR(b)))
		return;

	/* A rename moves the directory and the class link, and says so. */
	seq = uevent_seqnum;
	KT_EXPECT_EQ(device_rename(a, "kst_a2"), 0);
	KT_EXPECT_STREQ(dev_name(a), "kst_a2");
	KT_EXPECT_EQ(uevent_seqnum, seq + 1);
	KT_EXPECT(kst_pm_sysfs_has("devices/kst_pmroot/kst_pmcls/kst_a2"));
	KT_EXPECT(!kst_pm_sysfs_has("devices/kst_pmroot/kst_pmcls/kst_a"));
	KT_EXPECT(kst_pm_sysfs_has("class/kst_pmcls/kst_a2"));
	KT_EXPECT(!kst_pm_sysfs_has("class/kst_pmcls/kst_a"));
	/* Onto a taken name: refused, both names kept. */
	KT_EXPECT(device_rename(a, "kst_b") < 0);
	KT_EXPECT_STREQ(dev_name(a), "kst_a2");
	KT_EXPECT(kst_pm_sysfs_has("class/kst_pmcls/kst_a2"));
	KT_EXPECT(kst_pm_sysfs_has("class/kst_pmcls/kst_b"));

	/* To no parent: under the class's virtual directory. */
	KT_EXPECT_EQ(device_move(a, nullptr, DPM_ORDER_NONE), 0);
	KT_EXPECT(a->parent == nullptr);
	KT_EXPECT(kst_pm_sysfs_has("devices/virtual/kst_pmcls/kst_a2"));
	KT_EXPECT(!kst_pm_sysfs_has("devices/virtual/kst_pmcls/kst_a2/device"));
	KT_EXPECT(!kst_pm_sysfs_has("devices/kst_pmroot/kst_pmcls"));

	/* And back, last in the shutdown order. */
	KT_EXPECT_EQ(device_move(a, root, DPM_ORDER_DEV_LAST), 0);
	KT_EXPECT(a->parent == root);
	KT_EXPECT(kst_pm_sysfs_has("devices/kst_pmroot/kst_pmcls/kst_a2/device"));
	KT_EXPECT(kst_last_in_device_order(a));
	KT_EXPECT_EQ(device_move(b, nullptr, DPM_ORDER_DEV_AFTER_PARENT), -EINVAL);
	KT_EXPECT_EQ(device_move(b, root, DPM_ORDER_DEV_AFTER_PARENT), 0);
	kst_moved = b;
	KT_EXPECT(kst_pm_sysfs_has("devices/kst_pmroot/kst_pmcls/kst_b"));
	KT_EXPECT(device_find_child(root, nullptr, [](struct device *d, const void *) {
		return d == kst_moved ? 1 : 0;
	}) == b);
	put_device(b);

	device_unregister(a);
	device_unregister(b);
	root_device_unregister(root);
	class_destroy(cls);
	KT_EXPECT(!kst_pm_sysfs_has("class/kst_pmcls"));
}

/* ------------------------------------------------------------ shutdown */

/* The fixtures shut down, and whether by their bus. */
static struct kst_calls kst_sd_seen;

static int kst_sd_match(struct device *dev, struct device_driver *drv)
{
	return 1;
}

static int kst_sd_probe(struct device *dev)
{
	return 0;
}

static void kst_sd_bus_shutdown(struct device *dev)
{
	kst_calls_add(&kst_sd_seen, dev, true);
}

static void kst_sd_drv_shutdown(struct device *dev)
{
	kst_calls_add(&kst_sd_seen, dev, false);
}

/* One bus with a shutdown operation, one without: the drivers of both
 * have one. */
static struct bus_type kst_sd_bus = {
	.name = "kst_sdbus",
	.match = kst_sd_match,
	.probe = kst_sd_probe,
	.shutdown = kst_sd_bus_shutdown,
};

static struct bus_type kst_sd_plain_bus = {
	.name = "kst_sdplain",
	.match = kst_sd_match,
	.probe = kst_sd_probe,
};

static struct device_driver kst_sd_drv = {
	.name = "kst_sddrv",
	.bus = &kst_sd_bus,
	.shutdown = kst_sd_drv_shutdown,
};

static struct device_driver kst_sd_plain_drv = {
	.name = "kst_sdplaindrv",
	.bus = &kst_sd_plain_bus,
	.shutdown = kst_sd_drv_shutdown,
};

static struct device *kst_sd_add(const char *name, struct bus_type *bus, struct device *parent)
{
	struct device *dev = kst_pm_dev(name);

	if (!dev)
		return nullptr;
	dev->bus = bus;
	dev->parent = parent;
	if (device_add(dev)) {
		put_device(dev);
		return nullptr;
	}
	return dev;
}

/* Takes devs off the global device order onto the private list of ks,
 * keeping their order. */
static void kst_sd_take(struct kset *ks, struct device **devs, int n)
{
	struct kobject *k, *tmp;

	spin_lock(&devices_kset->list_lock);
	list_for_each_entry_safe(k, tmp, &devices_kset->list, entry)
		for (int i = 0; i < n; i++)
			if (k == &devs[i]->kobj)
				list_move_tail(&k->entry, &ks->list);
	spin_unlock(&devices_kset->list_lock);
}

/* The restart path's walk, run over the fixtures alone. */
KST_IN_TASK(device_shutdown_goes_children_first_bus_before_driver)
{
	struct device *devs[4], *a, *b, *c, *d;
	struct kset ks = {};

	INIT_LIST_HEAD(&ks.list);
	spin_lock_init(&ks.list_lock);
	if (!KT_EXPECT_EQ(bus_register(&kst_sd_bus), 0))
		return;
	if (!KT_EXPECT_EQ(bus_register(&kst_sd_plain_bus), 0))
		goto out_bus;
	KT_EXPECT_EQ(driver_register(&kst_sd_drv), 0);
	KT_EXPECT_EQ(driver_register(&kst_sd_plain_drv), 0);

	devs[0] = a = kst_sd_add("kst_sd_a", &kst_sd_bus, nullptr);
	devs[1] = b = kst_sd_add("kst_sd_b", &kst_sd_bus, a);
	devs[2] = c = kst_sd_add("kst_sd_c", &kst_sd_plain_bus, a);
	devs[3] = d = kst_sd_add("kst_sd_d", &kst_sd_bus, nullptr);
	if (!KT_EXPECT(a && b && c && d))
		goto out;
	KT_EXPECT(a->driver == &kst_sd_drv && c->driver == &kst_sd_plain_drv);

	/* Moved to the end of the order: shut down first. */
	KT_EXPECT_EQ(device_move(b, a, DPM_ORDER_DEV_LAST), 0);
	kst_sd_take(&ks, devs, 4);
	kst_sd_seen.n = 0;
	devices_shutdown_list(&ks);
	KT_EXPECT(list_empty(&ks.list));
	KT_EXPECT_EQ(kst_sd_seen.n, 4);
	KT_EXPECT(kst_calls_was(&kst_sd_seen, 0, b, true));
	KT_EXPECT(kst_calls_was(&kst_sd_seen, 1, d, true));
	/* No bus operation: the driver's. */
	KT_EXPECT(kst_calls_was(&kst_sd_seen, 2, c, false));
	KT_EXPECT(kst_calls_was(&kst_sd_seen, 3, a, true));
	/* Shut down, the devices hold a usage reference against runtime
	 * suspend. */
	KT_EXPECT_EQ(a->power.usage_count.read(), 1);
out:
	for (int i = 3; i >= 0; i--)
		if (devs[i])
			device_unregister(devs[i]);
	driver_unregister(&kst_sd_plain_drv);
	driver_unregister(&kst_sd_drv);
	bus_unregister(&kst_sd_plain_bus);
out_bus:
	bus_unregister(&kst_sd_bus);
}
