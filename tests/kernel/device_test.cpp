/* Self-tests of device registration and classes: naming, placement in
 * glue directories, class links and number links, the uevent file, class
 * interfaces and iteration. */
#include <kovra/kernel.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kernfs.h>
#include <kovra/kobject.h>
#include <kovra/kselftest.h>
#include <kovra/moduleparam.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include "sched_tasks.h"

/* Whether the path exists below /sys. */
static bool kst_sysfs_has(const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get_ns(sysfs_root_kn, path, nullptr);

	if (kn)
		kernfs_put(kn);
	return kn != nullptr;
}

static void kst_dev_release(struct device *dev)
{
	kfree(dev);
}

/* A zeroed, initialised device that frees itself. */
static struct device *kst_dev_alloc(void)
{
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (dev) {
		device_initialize(dev);
		dev->release = kst_dev_release;
	}
	return dev;
}

static int kst_match_name(struct device *dev, const void *name)
{
	return !strcmp(dev_name(dev), (const char *)name);
}

KSELFTEST(device_add_names_and_refuses_nameless)
{
	static struct bus_type kst_bus = { "kst_bus", "kstdev" };
	struct device *root = root_device_register("kst_devroot");
	struct device *foo, *clash, *dev;

	if (!KT_EXPECT(!IS_ERR(root)))
		return;
	KT_EXPECT(kst_sysfs_has("devices/kst_devroot/uevent"));

	/* The initial name names it and is consumed. */
	foo = kst_dev_alloc();
	foo->parent = root;
	foo->init_name = "foo";
	KT_EXPECT_EQ(device_add(foo), 0);
	KT_EXPECT_STREQ(dev_name(foo), "foo");
	KT_EXPECT(foo->init_name == nullptr);
	KT_EXPECT(kst_sysfs_has("devices/kst_devroot/foo"));
	dev = device_find_child(root, (void *)"foo", kst_match_name);
	KT_EXPECT(dev == foo);
	put_device(dev);

	/* No name and no bus prefix: refused, and the private part goes. */
	clash = kst_dev_alloc();
	clash->parent = root;
	KT_EXPECT_EQ(device_add(clash), -EINVAL);
	KT_EXPECT(clash->p == nullptr);
	KT_EXPECT_EQ(device_for_each_child(clash, nullptr,
					   [](struct device *, void *) { return 1; }), 0);

	/* A bus prefix and the id name it; the name clashes here, so the add
	 * fails after naming and unwinds to a device without private part. */
	KT_EXPECT_EQ(dev_set_name(clash, "kstdev3"), 0);
	KT_EXPECT_EQ(device_add(clash), 0);
	dev = kst_dev_alloc();
	dev->parent = root;
	dev->bus = &kst_bus;
	dev->id = 3;
	KT_EXPECT_WARNING("fs/sysfs/dir");
	KT_EXPECT_WARNING("lib/kobject");
	KT_EXPECT_EQ(device_add(dev), -EEXIST);
	KT_EXPECT_STREQ(dev_name(dev), "kstdev3");
	KT_EXPECT(dev->p == nullptr);
	put_device(dev);

	device_unregister(clash);
	KT_EXPECT(!kst_sysfs_has("devices/kst_devroot/kstdev3"));
	device_unregister(foo);
	KT_EXPECT(!kst_sysfs_has("devices/kst_devroot/foo"));
	KT_EXPECT(device_find_child(root, (void *)"foo", kst_match_name) == nullptr);
	root_device_unregister(root);
	KT_EXPECT(!kst_sysfs_has("devices/kst_devroot"));
}

static char *kst_devnode(struct device *dev, umode_t *mode)
{
	if (mode)
		*mode = 0660;
	return kasprintf(GFP_KERNEL, "input/%s", dev_name(dev));
}

/* Reads or writes dev's attribute file name through the sysfs dispatch. */
static ssize_t kst_dev_attr(struct device *dev, const char *name, char *buf, const char *text)
{
	struct kernfs_node *kn = kernfs_find_and_get_ns(dev->kobj.sd, name, nullptr);
	struct attribute *attr;
	ssize_t ret;

	if (!kn)
		return -ENOENT;
	attr = (struct attribute *)kn->priv;
	if (text)
		ret = dev->kobj.ktype->sysfs_ops->store(&dev->kobj, attr, text, strlen(text));
	else
		ret = dev->kobj.ktype->sysfs_ops->show(&dev->kobj, attr, buf);
	kernfs_put(kn);
	return ret;
}

/* Numbered devices wait for their devtmpfs node: not in the idle task. */
KST_IN_TASK(class_devices_share_glue_directory_and_number_links)
{
	struct class_ *cls = class_create(nullptr, "kst_class");
	struct device *root, *a, *b, *c, *d;
	char *buf;
	u64 seq;

	if (!KT_EXPECT(!IS_ERR(cls)))
		return;
	KT_EXPECT(cls->dev_kobj == sysfs_dev_char_kobj);
	cls->devnode = kst_devnode;

	/* Parentless: one glue directory under /sys/devices/virtual. */
	a = device_create(cls, nullptr, MKDEV(240, 1), nullptr, "event%d", 3);
	b = device_create(cls, nullptr, 0, nullptr, "b");
	if (!KT_EXPECT(!IS_ERR(a) && !IS_ERR(b)))
		return;
	KT_EXPECT(a->kobj.parent == b->kobj.parent);
	KT_EXPECT(kst_sysfs_has("devices/virtual/kst_class/event3/dev"));
	KT_EXPECT(!kst_sysfs_has("devices/virtual/kst_class/b/dev"));
	KT_EXPECT(kst_sysfs_has("class/kst_class/event3"));
	KT_EXPECT(kst_sysfs_has("class/kst_class/b"));
	KT_EXPECT(kst_sysfs_has("devices/virtual/kst_class/b/subsystem"));
	KT_EXPECT(kst_sysfs_has("dev/char/240:1"));

	/* The uevent file: the device's own variables, the node from the
	 * class's hook; a known action is sent, an unknown one refused. */
	buf = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	KT_EXPECT(kst_dev_attr(a, "uevent", buf, nullptr) > 0);
	KT_EXPECT_STREQ(buf, "MAJOR=240\nMINOR=1\nDEVNAME=input/event3\nDEVMODE=0660\n");
	memset(buf, 0, PAGE_SIZE);
	KT_EXPECT(kst_dev_attr(a, "dev", buf, nullptr) > 0);
	KT_EXPECT_STREQ(buf, "240:1\n");
	seq = uevent_seqnum;
	KT_EXPECT_EQ(kst_dev_attr(a, "uevent", nullptr, "change\n"), 7);
	KT_EXPECT_EQ(uevent_seqnum, seq + 1);
	KT_EXPECT_EQ(kst_dev_attr(a, "uevent", nullptr, "explode\n"), -EINVAL);
	KT_EXPECT_EQ(uevent_seqnum, seq + 1);
	kfree(buf);

	/* Below a plain device: a glue directory there; below a class
	 * device: directly in its directory, with a "device" link. */
	root = root_device_register("kst_classroot");
	if (!KT_EXPECT(!IS_ERR(root)))
		return;
	c = device_create(cls, root, 0, nullptr, "c");
	d = device_create(cls, b, 0, nullptr, "d");
	KT_EXPECT(!IS_ERR(c) && !IS_ERR(d));
	KT_EXPECT(kst_sysfs_has("devices/kst_classroot/kst_class/c/device"));
	KT_EXPECT(kst_sysfs_has("devices/virtual/kst_class/b/d/device"));
	device_unregister(d);
	device_unregister(c);
	KT_EXPECT(!kst_sysfs_has("devices/kst_classroot/kst_class"));
	root_device_unregister(root);

	/* The glue directory stays with the last of its devices. */
	device_destroy(cls, MKDEV(240, 1));
	KT_EXPECT(!kst_sysfs_has("dev/char/240:1"));
	KT_EXPECT(!kst_sysfs_has("class/kst_class/event3"));
	KT_EXPECT(kst_sysfs_has("devices/virtual/kst_class/b"));
	device_unregister(b);
	KT_EXPECT(!kst_sysfs_has("devices/virtual/kst_class"));
	class_destroy(cls);
	KT_EXPECT(!kst_sysfs_has("class/kst_class"));
}

/* What the interface saw: device names in call order. */
static char kst_intf_log[128];

static int kst_intf_add(struct device *dev, struct class_interface *intf)
{
	strlcat(kst_intf_log, "+", sizeof(kst_intf_log));
	strlcat(kst_intf_log, dev_name(dev), sizeof(kst_intf_log));
	return 0;
}

static void kst_intf_remove(struct device *dev, struct class_interface *intf)
{
	strlcat(kst_intf_log, "-", sizeof(kst_intf_log));
	strlcat(kst_intf_log, dev_name(dev), sizeof(kst_intf_log));
}

static int kst_count(struct device *dev, void *data)
{
	(*(int *)data)++;
	return 0;
}

static const struct device_type kst_type_x = { .name = "x" };

KSELFTEST(class_interfaces_and_iteration_see_every_device)
{
	struct class_ *cls = class_create(nullptr, "kst_iclass");
	struct class_interface intf = {};
	struct class_dev_iter iter;
	struct device *devs[4], *dev;
	static struct class_ unregistered = { .name = "kst_never" };
	char names[64] = "";
	int count = 0;

	if (!KT_EXPECT(!IS_ERR(cls)))
		return;
	for (int i = 0; i < 3; i++)
		devs[i] = device_create(cls, nullptr, 0, nullptr, "i%d", i);
	if (!KT_EXPECT(!IS_ERR(devs[0]) && !IS_ERR(devs[1]) && !IS_ERR(devs[2])))
		return;

	/* Registered after three devices: three add_dev calls in order; a
	 * later device is reported as it registers. */
	kst_intf_log[0] = 0;
	intf.class_ = cls;
	intf.add_dev = kst_intf_add;
	intf.remove_dev = kst_intf_remove;
	KT_EXPECT_EQ(class_interface_register(&intf), 0);
	KT_EXPECT_STREQ(kst_intf_log, "+i0+i1+i2");
	devs[3] = device_create(cls, nullptr, 0, nullptr, "i3");
	KT_EXPECT_STREQ(kst_intf_log, "+i0+i1+i2+i3");

	/* Iteration from after a start device, and with a type filter. */
	KT_EXPECT_EQ(class_for_each_device(cls, devs[1], &count, kst_count), 0);
	KT_EXPECT_EQ(count, 2);
	devs[2]->type = &kst_type_x;
	class_dev_iter_init(&iter, cls, nullptr, &kst_type_x);
	while ((dev = class_dev_iter_next(&iter)))
		strlcat(names, dev_name(dev), sizeof(names));
	class_dev_iter_exit(&iter);
	KT_EXPECT_STREQ(names, "i2");
	devs[2]->type = nullptr;
	dev = class_find_device(cls, nullptr, "i3", kst_match_name);
	KT_EXPECT(dev == devs[3]);
	put_device(dev);

	/* A class never registered: a warning and no walk. */
	KT_EXPECT_WARNING("drivers/base/class");
	KT_EXPECT_WARNING("drivers/base/class");
	KT_EXPECT_EQ(class_for_each_device(&unregistered, nullptr, &count, kst_count), -EINVAL);
	KT_EXPECT(class_find_device(&unregistered, nullptr, nullptr,
				    [](struct device *, const void *) { return 1; }) == nullptr);
	KT_EXPECT_EQ(class_interface_register(nullptr), -ENODEV);
	class_destroy((struct class_ *)ERR_PTR(-ENOMEM));

	/* Leaving: the interface hears of a device that goes, then of every
	 * device left when it unregisters. */
	kst_intf_log[0] = 0;
	device_unregister(devs[3]);
	class_interface_unregister(&intf);
	KT_EXPECT_STREQ(kst_intf_log, "-i3-i0-i1-i2");
	for (int i = 0; i < 3; i++)
		device_unregister(devs[i]);
	class_destroy(cls);
}

KSELFTEST(device_typed_attributes_parse_and_bound)
{
	static int ival;
	static DEVICE_INT_ATTR(kst_int, 0644, ival);
	static const struct {
		const char *text;
		bool ok;
		int val;
	} cases[] = {
		{ "42\n", true, 42 },
		{ "0x10", true, 16 },
		{ "-2147483648", true, INT_MIN },
		{ "2147483648", false, INT_MIN },
		{ "x", false, INT_MIN },
	};
	struct device dev = {};
	char *buf = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);

	if (!KT_EXPECT(buf))
		return;
	for (const auto &c : cases) {
		size_t len = strlen(c.text);

		KT_EXPECT_EQ(device_store_int(&dev, &dev_attr_kst_int.attr, c.text, len),
			     c.ok ? (ssize_t)len : -EINVAL);
		KT_EXPECT_EQ(ival, c.val);
	}
	KT_EXPECT_EQ(device_show_int(&dev, &dev_attr_kst_int.attr, buf), 12);
	KT_EXPECT_STREQ(buf, "-2147483648\n");
	kfree(buf);
}

static int kst_online_calls, kst_offline_calls, kst_offline_result;

static int kst_bus_online(struct device *dev)
{
	kst_online_calls++;
	return 0;
}

static int kst_bus_offline(struct device *dev)
{
	kst_offline_calls++;
	return kst_offline_result;
}

KSELFTEST(device_online_state_follows_the_bus)
{
	static struct bus_type kst_hp_bus;
	struct device *dev = kst_dev_alloc();
	u64 seq;

	if (!KT_EXPECT(dev))
		return;
	kst_hp_bus.name = "kst_hp";
	kst_hp_bus.online = kst_bus_online;
	kst_hp_bus.offline = kst_bus_offline;
	dev->bus = &kst_hp_bus;
	KT_EXPECT_EQ(dev_set_name(dev, "hp0"), 0);
	kst_online_calls = kst_offline_calls = 0;

	/* Never offline: refused before the bus is asked. */
	dev->offline_disabled = true;
	KT_EXPECT_EQ(device_offline(dev), -EPERM);
	KT_EXPECT_EQ(kst_offline_calls, 0);
	dev->offline_disabled = false;

	/* A refusal of the bus changes nothing. */
	kst_offline_result = -EBUSY;
	KT_EXPECT_EQ(device_offline(dev), -EBUSY);
	KT_EXPECT(!dev->offline);
	kst_offline_result = 0;

	/* A change calls the bus once and sends its event; asking again
	 * reports 1 and does nothing. */
	seq = uevent_seqnum;
	KT_EXPECT_EQ(device_offline(dev), 0);
	KT_EXPECT(dev->offline);
	KT_EXPECT_EQ(uevent_seqnum, seq + 1);
	KT_EXPECT_EQ(device_offline(dev), 1);
	KT_EXPECT_EQ(kst_offline_calls, 2);
	KT_EXPECT_EQ(device_online(dev), 0);
	KT_EXPECT(!dev->offline);
	KT_EXPECT_EQ(device_online(dev), 1);
	KT_EXPECT_EQ(kst_online_calls, 1);
	KT_EXPECT_EQ(uevent_seqnum, seq + 2);

	/* Without both bus operations the device cannot go offline. */
	kst_hp_bus.online = nullptr;
	KT_EXPECT_EQ(device_offline(dev), 0);
	KT_EXPECT(!dev->offline);
	put_device(dev);
}
