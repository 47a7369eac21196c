/* Self-tests of buses and driver binding: a fixture bus whose match and
 * drivers follow a script per test, for naming, links, iteration, the
 * notifier's events, interfaces, deferred and asynchronous probing,
 * duplicate drivers, the unbind order, the control files through the
 * system calls, pin states at probe, and the CPU subsystem of the image. */
#include <kovra/completion.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/device-mapper.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kernfs.h>
#include <kovra/kobject.h>
#include <kovra/kselftest.h>
#include <kovra/mount.h>
#include <kovra/notifier.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/sysfs.h>
#include <asm/smp.h>
#include <kovra/file.h>
#include <kovra/fs_struct.h>
#include <kovra/namei.h>
#include <kovra/pnode.h>
#include <kovra/read_write.h>
#include <asm/uaccess.h>
#include <uapi/kovra/openflags.h>
#include "../../drivers/base/base.h"
#include "kt_sysfs_mount.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* A fixture device: it matches the driver named want (any without one),
 * or the bus answers match_ret when that is set. */
struct ktb_dev {
	struct device dev;
	const char *want;
	int match_ret;
	int key;
};

/* A fixture driver: each probe returns probe_ret (or, while defer_until
 * has not been bound, -EPROBE_DEFER); an asynchronous one waits for go. */
struct ktb_drv {
	struct device_driver drv;
	int probe_ret;
	struct device *defer_until;
	struct completion *go;
	bool waited_too_long;
	int probes, binds;
	struct device *removed[4];
	int nremoved;
};

static struct ktb_dev *to_ktb_dev(struct device *dev)
{
	return container_of(dev, struct ktb_dev, dev);
}

static struct ktb_drv *to_ktb_drv(struct device_driver *drv)
{
	return container_of(drv, struct ktb_drv, drv);
}

static int kt_match(struct device *dev, struct device_driver *drv)
{
	struct ktb_dev *kd = to_ktb_dev(dev);

	if (kd->match_ret)
		return kd->match_ret;
	return !kd->want || !strcmp(kd->want, drv->name);
}

static int kt_probe(struct device *dev)
{
	struct ktb_drv *kdrv = to_ktb_drv(dev->driver);

	kdrv->probes++;
	if (kdrv->go && !wait_for_completion_timeout(kdrv->go, 5 * HZ))
		kdrv->waited_too_long = true;
	if (kdrv->defer_until && !device_is_bound(kdrv->defer_until))
		return -EPROBE_DEFER;
	if (kdrv->probe_ret == 0)
		kdrv->binds++;
	return kdrv->probe_ret;
}

static int kt_remove(struct device *dev)
{
	struct ktb_drv *kdrv = to_ktb_drv(dev->driver);

	if (kdrv->nremoved < (int)ARRAY_SIZE(kdrv->removed))
		kdrv->removed[kdrv->nremoved++] = dev;
	return 0;
}

static struct bus_type kt_bus = {
	.name = "kt_bus",
	.dev_name = "ktd",
	.match = kt_match,
};

static void kt_dev_release(struct device *dev)
{
	kfree(to_ktb_dev(dev));
}

static struct ktb_dev *kt_dev_add(struct bus_type *bus, u32 id, const char *want)
{
	struct ktb_dev *kd = (struct ktb_dev *)kzalloc(sizeof(*kd), GFP_KERNEL);

	if (!kd)
		return nullptr;
	device_initialize(&kd->dev);
	kd->dev.bus = bus;
	kd->dev.id = id;
	kd->dev.release = kt_dev_release;
	kd->want = want;
	if (device_add(&kd->dev)) {
		put_device(&kd->dev);
		return nullptr;
	}
	return kd;
}

static void kt_dev_del(struct ktb_dev *kd)
{
	if (kd)
		device_unregister(&kd->dev);
}

static void kt_drv_init(struct ktb_drv *kdrv, const char *name, struct bus_type *bus)
{
	memset(kdrv, 0, sizeof(*kdrv));
	kdrv->drv.name = name;
	kdrv->drv.bus = bus;
	kdrv->drv.probe = kt_probe;
	kdrv->drv.remove = kt_remove;
}

static bool kt_sysfs_has(const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get_ns(sysfs_root_kn, path, nullptr);

	kernfs_put(kn);
	return kn != nullptr;
}

/* The bus events heard, in order. */
static unsigned long kt_events[32];
static int kt_nevents;

static int kt_bus_event(struct notifier_block *nb, unsigned long event, void *data)
{
	if (kt_nevents < (int)ARRAY_SIZE(kt_events))
		kt_events[kt_nevents++] = event;
	return NOTIFY_DONE;
}

static struct notifier_block kt_nb = { .notifier_call = kt_bus_event };

KST_IN_TASK(bus_names_links_and_events)
{
	struct bus_type dup = { .name = "kt_bus" };
	struct ktb_drv kdrv;
	struct ktb_dev *kd;
	struct device *found;

	if (!KT_EXPECT_EQ(bus_register(&kt_bus), 0))
		return;
	KT_EXPECT(kt_sysfs_has("bus/kt_bus/devices"));
	KT_EXPECT(kt_sysfs_has("bus/kt_bus/drivers"));
	KT_EXPECT(kt_sysfs_has("bus/kt_bus/drivers_probe"));
	KT_EXPECT(kt_sysfs_has("bus/kt_bus/drivers_autoprobe"));
	KT_EXPECT(kt_sysfs_has("bus/kt_bus/uevent"));
	/* A second bus of the name fails in sysfs and keeps no private part. */
	KT_EXPECT_WARNING("fs/sysfs/dir");
	KT_EXPECT_WARNING("lib/kobject");
	KT_EXPECT_EQ(bus_register(&dup), -EEXIST);
	KT_EXPECT(!dup.p);
	KT_EXPECT_EQ(bus_register_notifier(&kt_bus, &kt_nb), 0);
	kt_nevents = 0;

	/* No name of its own: the bus prefix and the id. */
	kd = kt_dev_add(&kt_bus, 3, "ktb_drv");
	if (KT_EXPECT(kd)) {
		KT_EXPECT_STREQ(dev_name(&kd->dev), "ktd3");
		KT_EXPECT(kt_sysfs_has("bus/kt_bus/devices/ktd3"));
		KT_EXPECT(kt_sysfs_has("devices/ktd3/subsystem"));
		found = bus_find_device_by_name(&kt_bus, nullptr, "ktd3\n");
		KT_EXPECT(found == &kd->dev);
		put_device(found);
	}

	kt_drv_init(&kdrv, "ktb_drv", &kt_bus);
	if (KT_EXPECT_EQ(driver_register(&kdrv.drv), 0) && kd) {
		KT_EXPECT(device_is_bound(&kd->dev));
		KT_EXPECT(kt_sysfs_has("bus/kt_bus/drivers/ktb_drv/ktd3"));
		KT_EXPECT(kt_sysfs_has("devices/ktd3/driver"));
		KT_EXPECT(kt_sysfs_has("bus/kt_bus/drivers/ktb_drv/bind"));
		KT_EXPECT(driver_find("ktb_drv", &kt_bus) == &kdrv.drv);
		/* No pin control here: the probe ran with no pins kept. */
		KT_EXPECT(!kd->dev.pins);
		driver_unregister(&kdrv.drv);
		KT_EXPECT(!kd->dev.driver);
		KT_EXPECT(!kt_sysfs_has("devices/ktd3/driver"));
		KT_EXPECT(!driver_find("ktb_drv", &kt_bus));
	}
	kt_dev_del(kd);
	KT_EXPECT(!kt_sysfs_has("bus/kt_bus/devices/ktd3"));

	/* Add, bind, bound, unbind, unbound, delete, removed. */
	static const unsigned long want[] = {
		BUS_EVENT_ADD_DEVICE,	  BUS_EVENT_BIND_DRIVER,     BUS_EVENT_BOUND_DRIVER,
		BUS_EVENT_UNBIND_DRIVER, BUS_EVENT_UNBOUND_DRIVER, BUS_EVENT_DEL_DEVICE,
		BUS_EVENT_REMOVED_DEVICE,
	};
	if (KT_EXPECT_EQ(kt_nevents, (int)ARRAY_SIZE(want)))
		for (size_t i = 0; i < ARRAY_SIZE(want); i++)
			KT_EXPECT_EQ(kt_events[i], want[i]);
	KT_EXPECT_EQ(bus_unregister_notifier(&kt_bus, &kt_nb), 0);
	bus_unregister(&kt_bus);
	KT_EXPECT(!kt_bus.p);
	KT_EXPECT(!kt_sysfs_has("bus/kt_bus"));
}

static int kt_count(struct device *dev, void *data)
{
	(*(int *)data)++;
	return 0;
}

static int kt_by_key(const struct device *a, const struct device *b)
{
	return to_ktb_dev(const_cast<struct device *>(a))->key -
	       to_ktb_dev(const_cast<struct device *>(b))->key;
}

/* An interface registered after three devices hears of each of them in
 * order, and of their departure when it goes. */
static struct device *kt_if_added[8], *kt_if_removed[8];
static int kt_if_nadded, kt_if_nremoved;

static int kt_if_add(struct device *dev, struct subsys_interface *sif)
{
	kt_if_added[kt_if_nadded++ & 7] = dev;
	return 0;
}

static void kt_if_remove(struct device *dev, struct subsys_interface *sif)
{
	kt_if_removed[kt_if_nremoved++ & 7] = dev;
}

KST_IN_TASK(subsystem_roots_iteration_interfaces_and_sorting)
{
	struct bus_type kt_sys = { .name = "kt_sys", .dev_name = "kts" };
	struct subsys_interface sif = {
		.name = "kt_if", .subsys = &kt_sys, .add_dev = kt_if_add,
		.remove_dev = kt_if_remove,
	};
	static const int keys[3] = { 2, 1, 2 };
	struct ktb_dev *kd[3] = {};
	struct device *found;
	int n = 0;

	if (!KT_EXPECT_EQ(subsys_system_register(&kt_sys, nullptr), 0))
		return;
	/* The root is /sys/devices/system/kt_sys; parentless devices go below. */
	KT_EXPECT(kt_sys.dev_root && kt_sys.dev_root->kobj.parent == &system_kset->kobj);
	KT_EXPECT(kt_sysfs_has("devices/system/kt_sys"));
	for (int i = 0; i < 3; i++) {
		kd[i] = kt_dev_add(&kt_sys, (u32)i, nullptr);
		if (!KT_EXPECT(kd[i]))
			goto out;
		kd[i]->key = keys[i];
	}
	KT_EXPECT(kd[0]->dev.kobj.parent == &kt_sys.dev_root->kobj);
	KT_EXPECT(kt_sysfs_has("devices/system/kt_sys/kts2"));

	/* From after a start device; lookups by id with and without a hint. */
	KT_EXPECT_EQ(bus_for_each_dev(&kt_sys, &kd[0]->dev, &n, kt_count), 0);
	KT_EXPECT_EQ(n, 2);
	found = subsys_find_device_by_id(&kt_sys, 2, &kd[1]->dev);
	KT_EXPECT(found == &kd[2]->dev);
	put_device(found);
	found = subsys_find_device_by_id(&kt_sys, 0, &kd[1]->dev);
	KT_EXPECT(found == &kd[0]->dev);
	put_device(found);
	KT_EXPECT(!subsys_find_device_by_id(&kt_sys, 7, nullptr));
	KT_EXPECT_EQ(bus_for_each_dev(nullptr, nullptr, &n, kt_count), -EINVAL);

	kt_if_nadded = kt_if_nremoved = 0;
	KT_EXPECT_EQ(subsys_interface_register(&sif), 0);
	KT_EXPECT_EQ(kt_if_nadded, 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT(kt_if_added[i] == &kd[i]->dev);
	subsys_interface_unregister(&sif);
	KT_EXPECT_EQ(kt_if_nremoved, 3);
	KT_EXPECT(kt_if_removed[2] == &kd[2]->dev);

	/* Keys 2, 1, 2': equal keys end up in reverse order. */
	bus_sort_breadthfirst(&kt_sys, kt_by_key);
	{
		struct subsys_dev_iter iter;
		struct device *order[3] = {};
		struct device *dev;
		int i = 0;

		subsys_dev_iter_init(&iter, &kt_sys, nullptr, nullptr);
		while ((dev = subsys_dev_iter_next(&iter)) && i < 3)
			order[i++] = dev;
		subsys_dev_iter_exit(&iter);
		KT_EXPECT(order[0] == &kd[1]->dev && order[1] == &kd[2]->dev &&
			  order[2] == &kd[0]->dev);
	}
out:
	for (int i = 2; i >= 0; i--)
		if (kd[i])
			kt_dev_del(kd[i]);
	bus_unregister(&kt_sys);
	KT_EXPECT(!kt_sysfs_has("devices/system/kt_sys"));
	KT_EXPECT(!kt_sysfs_has("bus/kt_sys"));
}

KST_IN_TASK(driver_duplicates_unbind_order_and_failed_probes)
{
	struct ktb_drv a, b, dup;
	struct ktb_dev *kd[2] = {};

	if (!KT_EXPECT_EQ(bus_register(&kt_bus), 0))
		return;
	kt_drv_init(&a, "kt_a", &kt_bus);
	kt_drv_init(&dup, "kt_a", &kt_bus);
	kt_drv_init(&b, "kt_b", &kt_bus);
	b.probe_ret = -EIO;
	KT_EXPECT_EQ(driver_register(&a.drv), 0);
	/* The same name again: refused, nothing made. */
	KT_EXPECT_EQ(driver_register(&dup.drv), -EBUSY);
	KT_EXPECT(!dup.drv.p);
	KT_EXPECT(driver_find("kt_a", &kt_bus) == &a.drv);

	kd[0] = kt_dev_add(&kt_bus, 0, "kt_a");
	kd[1] = kt_dev_add(&kt_bus, 1, "kt_a");
	if (KT_EXPECT(kd[0] && kd[1])) {
		KT_EXPECT(kd[0]->dev.driver == &a.drv && kd[1]->dev.driver == &a.drv);
		/* The device bound last is unbound first. */
		driver_unregister(&a.drv);
		KT_EXPECT_EQ(a.nremoved, 2);
		KT_EXPECT(a.removed[0] == &kd[1]->dev && a.removed[1] == &kd[0]->dev);

		/* A probe failing with an error leaves the device unbound and
		 * not deferred. */
		kd[0]->want = "kt_b";
		KT_EXPECT_EQ(driver_register(&b.drv), 0);
		KT_EXPECT_EQ(b.probes, 1);
		KT_EXPECT(!kd[0]->dev.driver && !device_is_bound(&kd[0]->dev));
		KT_EXPECT(list_empty(&kd[0]->dev.p->deferred_probe));

		/* A match error fails the driver's registration. */
		kd[1]->match_ret = -EIO;
		driver_unregister(&b.drv);
		b.probes = 0;
		KT_EXPECT_EQ(driver_register(&b.drv), -EIO);
		KT_EXPECT(!b.drv.p);
		kd[1]->match_ret = 0;
	} else {
		driver_unregister(&a.drv);
	}
	kt_dev_del(kd[1]);
	kt_dev_del(kd[0]);
	bus_unregister(&kt_bus);
}

KST_IN_TASK(deferred_probe_binds_after_another_bind)
{
	struct ktb_drv waiter, helper;
	struct ktb_dev *late = nullptr, *other = nullptr;

	if (!KT_EXPECT_EQ(bus_register(&kt_bus), 0))
		return;
	kt_drv_init(&waiter, "kt_wait", &kt_bus);
	kt_drv_init(&helper, "kt_help", &kt_bus);
	KT_EXPECT_EQ(driver_register(&waiter.drv), 0);
	KT_EXPECT_EQ(driver_register(&helper.drv), 0);

	/* other is registered but unbound: late's probe defers. */
	kt_bus.p->drivers_autoprobe = 0;
	other = kt_dev_add(&kt_bus, 1, "kt_help");
	kt_bus.p->drivers_autoprobe = 1;
	if (!KT_EXPECT(other))
		goto out;
	waiter.defer_until = &other->dev;
	late = kt_dev_add(&kt_bus, 0, "kt_wait");
	if (!KT_EXPECT(late))
		goto out;
	wait_for_device_probe();
	KT_EXPECT_EQ(waiter.probes, 1);
	KT_EXPECT(!late->dev.driver);
	KT_EXPECT(!list_empty(&late->dev.p->deferred_probe));

	/* Another device binds: late is retried and binds too. */
	KT_EXPECT_EQ(device_attach(&other->dev), 1);
	wait_for_device_probe();
	KT_EXPECT_EQ(waiter.probes, 2);
	KT_EXPECT(late->dev.driver == &waiter.drv && device_is_bound(&late->dev));
	KT_EXPECT(list_empty(&late->dev.p->deferred_probe));
out:
	kt_dev_del(late);
	kt_dev_del(other);
	driver_unregister(&helper.drv);
	driver_unregister(&waiter.drv);
	bus_unregister(&kt_bus);
}

KST_IN_TASK(async_driver_returns_before_its_probe)
{
	struct completion go;
	struct ktb_drv adrv;
	struct ktb_dev *kd;

	if (!KT_EXPECT_EQ(bus_register(&kt_bus), 0))
		return;
	kd = kt_dev_add(&kt_bus, 0, "kt_async");
	kt_drv_init(&adrv, "kt_async", &kt_bus);
	adrv.drv.probe_type = PROBE_PREFER_ASYNCHRONOUS;
	init_completion(&go);
	adrv.go = &go;
	if (KT_EXPECT(kd) && KT_EXPECT_EQ(driver_register(&adrv.drv), 0)) {
		/* Registration is back while the probe still waits for go. */
		KT_EXPECT_EQ(adrv.binds, 0);
		KT_EXPECT(!device_is_bound(&kd->dev));
		complete(&go);
		wait_for_device_probe();
		KT_EXPECT(!adrv.waited_too_long);
		KT_EXPECT_EQ(adrv.binds, 1);
		KT_EXPECT(device_is_bound(&kd->dev));
		KT_EXPECT_EQ(driver_probe_done(), 0);

		/* A new device whose only driver is asynchronous binds from an
		 * asynchronous call too. */
		struct ktb_dev *kd2;

		reinit_completion(&go);
		kd2 = kt_dev_add(&kt_bus, 1, "kt_async");
		if (KT_EXPECT(kd2)) {
			KT_EXPECT(!device_is_bound(&kd2->dev));
			complete(&go);
			wait_for_device_probe();
			KT_EXPECT(device_is_bound(&kd2->dev));
		}
		kt_dev_del(kd2);
		driver_unregister(&adrv.drv);
	}
	kt_dev_del(kd);
	bus_unregister(&kt_bus);
}

/* Writes text to a file through the system calls: the result of write. */
KST_IN_TASK(bus_control_files_bind_and_unbind)
{
	struct ktb_drv a, b, quiet;
	struct ktb_dev *kd = nullptr;
	struct kt_sysfs_mount e;
	char buf[32];

	if (!KT_EXPECT_EQ(bus_register(&kt_bus), 0))
		return;
	kt_drv_init(&a, "kt_a", &kt_bus);
	kt_drv_init(&b, "kt_b", &kt_bus);
	kt_drv_init(&quiet, "kt_quiet", &kt_bus);
	quiet.drv.suppress_bind_attrs = true;
	KT_EXPECT_EQ(driver_register(&a.drv), 0);
	KT_EXPECT_EQ(driver_register(&b.drv), 0);
	KT_EXPECT_EQ(driver_register(&quiet.drv), 0);
	KT_EXPECT(!kt_sysfs_has("bus/kt_bus/drivers/kt_quiet/bind"));
	KT_EXPECT(!kt_sysfs_has("bus/kt_bus/drivers/kt_quiet/unbind"));
	if (!kt_sysfs_mount_enter(__kst_ctx, &e, "/kt_bus_sys"))
		goto out;

	KT_EXPECT_EQ(kt_sysfs_read("/kt_bus_sys/bus/kt_bus/drivers_autoprobe", buf, sizeof(buf)), 2);
	KT_EXPECT_STREQ(buf, "1\n");
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers_autoprobe", "0\n"), 2);
	KT_EXPECT_EQ(kt_sysfs_read("/kt_bus_sys/bus/kt_bus/drivers_autoprobe", buf, sizeof(buf)), 2);
	KT_EXPECT_STREQ(buf, "0\n");

	/* Without autoprobe the device stays unbound until bound by name. */
	kd = kt_dev_add(&kt_bus, 5, nullptr);
	if (!KT_EXPECT(kd))
		goto leave;
	KT_EXPECT(!kd->dev.driver);
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers/kt_a/bind", "ktd5\n"), 5);
	KT_EXPECT(kd->dev.driver == &a.drv);
	/* Bound already, or not there at all. */
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers/kt_b/bind", "ktd5"), -ENODEV);
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers/kt_b/bind", "ktd9"), -ENODEV);
	/* Another driver cannot unbind it. */
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers/kt_b/unbind", "ktd5"), -ENODEV);
	KT_EXPECT(kd->dev.driver == &a.drv);
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers/kt_a/unbind", "ktd5"), 4);
	KT_EXPECT(!kd->dev.driver);
	KT_EXPECT_EQ(a.nremoved, 1);

	/* A probe that declines: -ENODEV from bind. */
	b.probe_ret = -ENXIO;
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers/kt_b/bind", "ktd5"), -ENODEV);
	KT_EXPECT(!kd->dev.driver);

	/* drivers_probe tries every driver; "yes" turns autoprobe on again. */
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers_probe", "ktd5"), 4);
	KT_EXPECT(kd->dev.driver == &a.drv);
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers_probe", "nosuch"), -ENODEV);
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers_autoprobe", "yes"), 3);
	KT_EXPECT_EQ(kt_bus.p->drivers_autoprobe, 1u);
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/uevent", "nonsense"), 8);
	KT_EXPECT_EQ(kt_sysfs_write("/kt_bus_sys/bus/kt_bus/drivers/kt_a/uevent", "change\n"), 7);
leave:
	kt_sysfs_mount_leave(__kst_ctx, &e);
out:
	kt_dev_del(kd);
	driver_unregister(&quiet.drv);
	driver_unregister(&b.drv);
	driver_unregister(&a.drv);
	bus_unregister(&kt_bus);
}

/* Before the late initcall level no deferred device is retried, however
 * many binds there are: a device initcall sets up one that defers and
 * binds another; the retry comes with the late level. */
static struct bus_type kt_early_bus = {
	.name = "kt_early",
	.dev_name = "kte",
	.match = kt_match,
};
static struct ktb_drv kt_early_waiter, kt_early_helper;
static struct ktb_dev *kt_early_late, *kt_early_other;
static int kt_early_probes_at_initcall = -1;
static bool kt_early_bound_at_initcall;

static int __init kt_bus_early_init(void)
{
	if (bus_register(&kt_early_bus))
		return 0;
	kt_drv_init(&kt_early_waiter, "kt_early_wait", &kt_early_bus);
	kt_drv_init(&kt_early_helper, "kt_early_help", &kt_early_bus);
	if (driver_register(&kt_early_waiter.drv) || driver_register(&kt_early_helper.drv))
		return 0;
	kt_early_bus.p->drivers_autoprobe = 0;
	kt_early_other = kt_dev_add(&kt_early_bus, 1, "kt_early_help");
	kt_early_bus.p->drivers_autoprobe = 1;
	if (!kt_early_other)
		return 0;
	kt_early_waiter.defer_until = &kt_early_other->dev;
	kt_early_late = kt_dev_add(&kt_early_bus, 0, "kt_early_wait");
	if (device_attach(&kt_early_other->dev) != 1)
		return 0;
	kt_early_probes_at_initcall = kt_early_waiter.probes;
	kt_early_bound_at_initcall = kt_early_late && device_is_bound(&kt_early_late->dev);
	return 0;
}
device_initcall(kt_bus_early_init);

KST_IN_TASK(deferred_probe_waits_for_the_late_initcall)
{
	KT_EXPECT_EQ(kt_early_probes_at_initcall, 1);
	KT_EXPECT(!kt_early_bound_at_initcall);
	if (!KT_EXPECT(kt_early_late))
		return;
	KT_EXPECT_EQ(kt_early_waiter.probes, 2);
	KT_EXPECT(device_is_bound(&kt_early_late->dev));
	kt_dev_del(kt_early_late);
	kt_dev_del(kt_early_other);
	driver_unregister(&kt_early_helper.drv);
	driver_unregister(&kt_early_waiter.drv);
	bus_unregister(&kt_early_bus);
}

KST_IN_TASK(cpu_devices_sit_on_the_cpu_subsystem)
{
	struct device *dev = get_cpu_device(0);
	struct kernfs_node *kn;

	if (!KT_EXPECT(dev))
		return;
	KT_EXPECT_STREQ(dev_name(dev), "cpu0");
	KT_EXPECT_STREQ(dev->bus->name, "cpu");
	KT_EXPECT(dev->kobj.parent == &dev->bus->dev_root->kobj);
	KT_EXPECT(kt_sysfs_has("devices/system/cpu/cpu0/topology/core_siblings_list"));
	KT_EXPECT(kt_sysfs_has("bus/cpu/devices/cpu0"));
	KT_EXPECT(!get_cpu_device((unsigned int)nr_cpu_ids));
	/* The crash-note files are root's alone. */
	kn = kernfs_walk_and_get_ns(dev->kobj.sd, "crash_notes", nullptr);
	if (KT_EXPECT(kn))
		KT_EXPECT_EQ(kn->mode & 0777, 0400);
	kernfs_put(kn);
	for (int cpu = 1; cpu < nr_cpu_ids; cpu++)
		if (cpu_present(cpu))
			KT_EXPECT(cpu_is_hotpluggable(cpu) && get_cpu_device(cpu)->id == (u32)cpu);

	/* Processors the firmware described beyond nr_cpu_ids follow the
	 * offline ones: one as a number, more as a range. */
	struct kt_sysfs_mount m;
	char base[64], buf[80], want[80];
	int saved = total_cpus;

	if (!kt_sysfs_mount_enter(__kst_ctx, &m, "/kt_cpu_sys"))
		return;
	total_cpus = 0;
	if (KT_EXPECT(kt_sysfs_read("/kt_cpu_sys/devices/system/cpu/offline", base, sizeof(base)) > 0)) {
		base[strlen(base) - 1] = 0;
		for (int more = 1; more <= 2; more++) {
			total_cpus = nr_cpu_ids + more;
			if (more == 1)
				snprintf(want, sizeof(want), "%s%s%d\n", base, *base ? "," : "",
					 nr_cpu_ids);
			else
				snprintf(want, sizeof(want), "%s%s%d-%d\n", base, *base ? "," : "",
					 nr_cpu_ids, nr_cpu_ids + 1);
			kt_sysfs_read("/kt_cpu_sys/devices/system/cpu/offline", buf, sizeof(buf));
			KT_EXPECT_STREQ(buf, want);
		}
	}
	total_cpus = saved;
	KT_EXPECT(kt_sysfs_read("/kt_cpu_sys/devices/system/cpu/kernel_max", buf, sizeof(buf)) == 4 &&
		  !strcmp(buf, "511\n"));
	kt_sysfs_mount_leave(__kst_ctx, &m);
}

/* The device mapper's release wakes whoever waits for the last put. */
KSELFTEST(dm_kobject_release_completes_the_holder)
{
	static const struct kobj_type dm_ktype = { .release = dm_kobject_release };
	struct dm_kobject_holder *h =
		(struct dm_kobject_holder *)kzalloc(sizeof(*h), GFP_KERNEL);

	if (!KT_EXPECT(h))
		return;
	init_completion(&h->completion);
	kobject_init(&h->kobj, &dm_ktype);
	kobject_get(&h->kobj);
	kobject_put(&h->kobj);
	KT_EXPECT(!completion_done(&h->completion));
	kobject_put(&h->kobj);
	KT_EXPECT(completion_done(&h->completion));
	kfree(h);
}

KOVRA_END_DECLS
