/* Self-tests of the platform bus: instance naming and automatic numbers,
 * the match order (override, id table, name), resource windows in the
 * I/O-memory tree, one-shot probing, refused deferral, the power domain
 * around probe and remove, and the serial ports' device on the bus. */
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/ioport.h>
#include <kovra/kernfs.h>
#include <kovra/kselftest.h>
#include <kovra/pci.h>
#include <kovra/pm_domain.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include "../../drivers/base/base.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

static bool ktp_sysfs_has(const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get_ns(sysfs_root_kn, path, nullptr);

	kernfs_put(kn);
	return kn != nullptr;
}

/* Allocates and adds a device: the add's result in *err, the device (or
 * null when the add failed; it is then put). */
static struct platform_device *ktp_add(const char *name, int id, const struct resource *res,
				       unsigned int nres, int *err)
{
	struct platform_device *pdev = platform_device_alloc(name, id);
	int ret = -ENOMEM;

	if (pdev) {
		ret = platform_device_add_resources(pdev, res, nres);
		if (!ret)
			ret = platform_device_add(pdev);
		if (ret) {
			platform_device_put(pdev);
			pdev = nullptr;
		}
	}
	if (err)
		*err = ret;
	return pdev;
}

KST_IN_TASK(platform_names_and_automatic_numbers)
{
	static const struct {
		int id;
		const char *name;
	} cases[] = {
		{ PLATFORM_ID_NONE, "ktp_foo" },
		{ 3, "ktp_foo.3" },
		{ PLATFORM_ID_AUTO, "ktp_foo.0.auto" },
		{ PLATFORM_ID_AUTO, "ktp_foo.1.auto" },
	};
	struct platform_device *devs[ARRAY_SIZE(cases)];
	struct platform_device *again;

	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		devs[i] = ktp_add("ktp_foo", cases[i].id, nullptr, 0, nullptr);
		if (KT_EXPECT(devs[i]))
			KT_EXPECT_STREQ(dev_name(&devs[i]->dev), cases[i].name);
	}
	KT_EXPECT(ktp_sysfs_has("bus/platform/devices/ktp_foo.3"));
	KT_EXPECT(ktp_sysfs_has("devices/platform/ktp_foo.1.auto/modalias"));
	KT_EXPECT(ktp_sysfs_has("devices/platform/ktp_foo/driver_override"));
	if (devs[2]) {
		KT_EXPECT(devs[2]->id_auto);
		/* Deleted, the number goes back and the next automatic device
		 * takes it. */
		platform_device_unregister(devs[2]);
		devs[2] = nullptr;
	}
	again = ktp_add("ktp_foo", PLATFORM_ID_AUTO, nullptr, 0, nullptr);
	if (KT_EXPECT(again)) {
		KT_EXPECT_STREQ(dev_name(&again->dev), "ktp_foo.0.auto");
		platform_device_unregister(again);
	}
	for (auto *pdev : devs)
		platform_device_unregister(pdev);
	KT_EXPECT(!ktp_sysfs_has("bus/platform/devices/ktp_foo.3"));
}

/* A fixture driver that counts its probes and answers probe_ret. */
/* What the fixture domain and driver saw, in order. */
enum ktp_event { KTP_REMOVE = 1, KTP_DETACH_POWER_OFF, KTP_DETACH_POWER_ON };
static int ktp_events[4], ktp_nevents;

static void ktp_event(int event)
{
	if (ktp_nevents < (int)ARRAY_SIZE(ktp_events))
		ktp_events[ktp_nevents] = event;
	ktp_nevents++;
}

static void ktp_pd_detach(struct device *dev, bool power_off)
{
	ktp_event(power_off ? KTP_DETACH_POWER_OFF : KTP_DETACH_POWER_ON);
}

static struct dev_pm_domain ktp_pd = { .detach = ktp_pd_detach };

struct ktp_drv {
	struct platform_driver pdrv;
	int probe_ret;
	int probes;
	bool saw_domain;	/* the last probe found ktp_pd on the device */
};

static int ktp_probe(struct platform_device *pdev)
{
	struct ktp_drv *d = container_of(to_platform_driver(pdev->dev.driver), struct ktp_drv, pdrv);

	d->probes++;
	d->saw_domain = pdev->dev.pm_domain == &ktp_pd;
	return d->probe_ret;
}

static int ktp_remove(struct platform_device *pdev)
{
	ktp_event(KTP_REMOVE);
	return 0;
}

static void ktp_drv_init(struct ktp_drv *d, const char *name,
			 const struct platform_device_id *table)
{
	memset(d, 0, sizeof(*d));
	d->pdrv.driver.name = name;
	d->pdrv.probe = ktp_probe;
	d->pdrv.id_table = table;
}

KST_IN_TASK(platform_match_override_id_table_and_name)
{
	static const struct platform_device_id other_ids[] = { { "ktp_other", 0 }, { "", 0 } };
	static const struct platform_device_id table_ids[] = {
		{ "ktp_x", 1 }, { "ktp_tabled", 7 }, { "", 0 }
	};
	struct ktp_drv by_name, by_table, no_fallback, chosen;
	struct platform_device *named, *tabled, *overridden, *plain;

	/* Its own name equals the device's, but its table has no entry. */
	ktp_drv_init(&no_fallback, "ktp_plain", other_ids);
	ktp_drv_init(&by_name, "ktp_named", nullptr);
	ktp_drv_init(&by_table, "ktp_tbl", table_ids);
	ktp_drv_init(&chosen, "ktp_chosen", other_ids);
	KT_EXPECT_EQ(platform_driver_register(&no_fallback.pdrv), 0);
	KT_EXPECT_EQ(platform_driver_register(&by_name.pdrv), 0);
	KT_EXPECT_EQ(platform_driver_register(&by_table.pdrv), 0);
	KT_EXPECT_EQ(platform_driver_register(&chosen.pdrv), 0);

	plain = ktp_add("ktp_plain", PLATFORM_ID_NONE, nullptr, 0, nullptr);
	named = ktp_add("ktp_named", PLATFORM_ID_NONE, nullptr, 0, nullptr);
	tabled = ktp_add("ktp_tabled", 2, nullptr, 0, nullptr);
	/* Override beats the id table that would match it. */
	overridden = platform_device_alloc("ktp_tabled", 5);
	if (overridden) {
		overridden->driver_override = kstrdup("ktp_chosen", GFP_KERNEL);
		if (platform_device_add(overridden)) {
			platform_device_put(overridden);
			overridden = nullptr;
		}
	}
	if (KT_EXPECT(plain))
		KT_EXPECT(!plain->dev.driver);
	KT_EXPECT_EQ(no_fallback.probes, 0);
	if (KT_EXPECT(named))
		KT_EXPECT(named->dev.driver == &by_name.pdrv.driver);
	if (KT_EXPECT(tabled)) {
		KT_EXPECT(tabled->dev.driver == &by_table.pdrv.driver);
		KT_EXPECT(tabled->id_entry == &table_ids[1]);
	}
	if (KT_EXPECT(overridden))
		KT_EXPECT(overridden->dev.driver == &chosen.pdrv.driver);
	KT_EXPECT_EQ(by_table.probes, 1);

	platform_device_unregister(overridden);
	platform_device_unregister(tabled);
	platform_device_unregister(named);
	platform_device_unregister(plain);
	platform_driver_unregister(&chosen.pdrv);
	platform_driver_unregister(&by_table.pdrv);
	platform_driver_unregister(&by_name.pdrv);
	platform_driver_unregister(&no_fallback.pdrv);
}

/* Far above the RAM of the test machines and below any device window. */
#define KTP_BASE 0x7000000000ULL

static struct resource ktp_mem(resource_size_t start, resource_size_t len)
{
	struct resource r = {};

	r.start = start;
	r.end = start + len - 1;
	r.flags = IORESOURCE_MEM;
	return r;
}

KST_IN_TASK(platform_resource_windows_nest_cover_and_conflict)
{
	struct resource outer[2] = { ktp_mem(KTP_BASE, 0x1000), {} };
	struct resource inner = ktp_mem(KTP_BASE + 0x100, 0x100);
	struct resource partial = ktp_mem(KTP_BASE + 0x800, 0x1000);
	struct resource cover = ktp_mem(KTP_BASE - 0x1000, 0x4000);
	struct platform_device *a, *b, *c, *d;
	int err;

	outer[1].start = outer[1].end = 9;
	outer[1].flags = 0x400;
	a = ktp_add("ktp_win", 0, outer, 2, &err);
	if (!KT_EXPECT(a))
		return;
	/* Named after the device, in the memory tree; the interrupt nowhere. */
	KT_EXPECT_STREQ(a->resource[0].name, "ktp_win.0");
	KT_EXPECT(a->resource[0].parent == &iomem_resource);
	KT_EXPECT(!a->resource[1].parent);
	KT_EXPECT_EQ(platform_get_irq(a, 0), 9);
	KT_EXPECT_EQ(platform_get_irq(a, 1), -ENXIO);
	KT_EXPECT_EQ(platform_irq_count(a), 1);
	KT_EXPECT(platform_get_resource(a, IORESOURCE_MEM, 0) == &a->resource[0]);
	KT_EXPECT(platform_get_resource_byname(a, IORESOURCE_MEM, "ktp_win.0") == &a->resource[0]);

	b = ktp_add("ktp_win", 1, &inner, 1, &err);
	if (KT_EXPECT(b))
		KT_EXPECT(b->resource[0].parent == &a->resource[0]);

	/* A partial overlap: refused, the automatic number given back. */
	c = ktp_add("ktp_win", PLATFORM_ID_AUTO, &partial, 1, &err);
	KT_EXPECT(!c);
	KT_EXPECT_EQ(err, -EBUSY);
	c = ktp_add("ktp_win", PLATFORM_ID_AUTO, nullptr, 0, &err);
	if (KT_EXPECT(c))
		KT_EXPECT_STREQ(dev_name(&c->dev), "ktp_win.0.auto");

	/* A covering window goes above the existing one. */
	d = ktp_add("ktp_win", 2, &cover, 1, &err);
	if (KT_EXPECT(d)) {
		KT_EXPECT(a->resource[0].parent == &d->resource[0]);
		KT_EXPECT(d->resource[0].parent == &iomem_resource);
	}

	platform_device_unregister(d);
	platform_device_unregister(c);
	platform_device_unregister(b);
	KT_EXPECT(!inner.parent);
	platform_device_unregister(a);
}

KST_IN_TASK(platform_driver_probe_binds_once_or_not_at_all)
{
	struct ktp_drv once, none;
	struct platform_device *early, *late;

	/* No device: -ENODEV and no driver left behind. */
	ktp_drv_init(&none, "ktp_none", nullptr);
	KT_EXPECT_EQ(__platform_driver_probe(&none.pdrv, ktp_probe, nullptr), -ENODEV);
	KT_EXPECT(!driver_find("ktp_none", &platform_bus_type));
	late = ktp_add("ktp_none", PLATFORM_ID_NONE, nullptr, 0, nullptr);
	if (KT_EXPECT(late)) {
		KT_EXPECT(!late->dev.driver);
		platform_device_unregister(late);
	}

	/* A device present binds; one added later never does. */
	ktp_drv_init(&once, "ktp_once", nullptr);
	early = ktp_add("ktp_once", 0, nullptr, 0, nullptr);
	KT_EXPECT_EQ(__platform_driver_probe(&once.pdrv, ktp_probe, nullptr), 0);
	if (KT_EXPECT(early))
		KT_EXPECT(early->dev.driver == &once.pdrv.driver);
	KT_EXPECT(!ktp_sysfs_has("bus/platform/drivers/ktp_once/bind"));
	late = ktp_add("ktp_once", 1, nullptr, 0, nullptr);
	if (KT_EXPECT(late)) {
		KT_EXPECT(!late->dev.driver);
		platform_device_unregister(late);
	}
	KT_EXPECT_EQ(once.probes, 1);
	platform_device_unregister(early);
	platform_driver_unregister(&once.pdrv);

	/* Asynchronous probing is refused outright. */
	ktp_drv_init(&none, "ktp_async", nullptr);
	none.pdrv.driver.probe_type = PROBE_PREFER_ASYNCHRONOUS;
	KT_EXPECT_EQ(__platform_driver_probe(&none.pdrv, ktp_probe, nullptr), -EINVAL);
}

KST_IN_TASK(platform_probe_and_remove_attach_and_detach_the_domain)
{
	struct platform_device *pdev = platform_device_alloc("ktp_pd", PLATFORM_ID_NONE);
	struct ktp_drv d;

	if (!KT_EXPECT(pdev))
		return;
	dev_pm_domain_set(&pdev->dev, &ktp_pd);
	if (!KT_EXPECT_EQ(platform_device_add(pdev), 0)) {
		platform_device_put(pdev);
		return;
	}
	ktp_nevents = 0;

	/* A failed probe leaves the domain again, powering it off. */
	ktp_drv_init(&d, "ktp_pd", nullptr);
	d.pdrv.remove = ktp_remove;
	d.probe_ret = -EIO;
	KT_EXPECT_EQ(platform_driver_register(&d.pdrv), 0);
	KT_EXPECT_EQ(d.probes, 1);
	KT_EXPECT(d.saw_domain);
	KT_EXPECT(!pdev->dev.driver);
	KT_EXPECT_EQ(ktp_nevents, 1);
	KT_EXPECT_EQ(ktp_events[0], KTP_DETACH_POWER_OFF);
	platform_driver_unregister(&d.pdrv);

	/* ACPI has no domain for it, which does not stop the probe; the
	 * domain stays until the driver's remove has run. */
	ktp_drv_init(&d, "ktp_pd", nullptr);
	d.pdrv.remove = ktp_remove;
	KT_EXPECT_EQ(platform_driver_register(&d.pdrv), 0);
	KT_EXPECT(d.saw_domain);
	KT_EXPECT(pdev->dev.driver == &d.pdrv.driver);
	KT_EXPECT_EQ(ktp_nevents, 1);
	platform_device_unregister(pdev);
	KT_EXPECT_EQ(ktp_nevents, 3);
	KT_EXPECT_EQ(ktp_events[1], KTP_REMOVE);
	KT_EXPECT_EQ(ktp_events[2], KTP_DETACH_POWER_OFF);
	platform_driver_unregister(&d.pdrv);
}

KST_IN_TASK(platform_refused_deferral_and_the_serial_ports)
{
	struct ktp_drv d;
	struct platform_device *pdev;

	ktp_drv_init(&d, "ktp_defer", nullptr);
	d.probe_ret = -EPROBE_DEFER;
	d.pdrv.prevent_deferred_probe = true;
	pdev = ktp_add("ktp_defer", PLATFORM_ID_NONE, nullptr, 0, nullptr);
	KT_EXPECT_EQ(platform_driver_register(&d.pdrv), 0);
	KT_EXPECT_EQ(d.probes, 1);
	if (KT_EXPECT(pdev)) {
		KT_EXPECT(!pdev->dev.driver);
		KT_EXPECT(list_empty(&pdev->dev.p->deferred_probe));
		platform_device_unregister(pdev);
	}
	platform_driver_unregister(&d.pdrv);

	KT_EXPECT(ktp_sysfs_has("devices/platform/serial8250"));
	KT_EXPECT(ktp_sysfs_has("bus/platform/drivers/serial8250/serial8250"));
	KT_EXPECT(ktp_sysfs_has("firmware"));
	KT_EXPECT(ktp_sysfs_has("hypervisor"));
	KT_EXPECT(ktp_sysfs_has("devices/system/container"));
}

KOVRA_END_DECLS
