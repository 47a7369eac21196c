/* Self-tests of the links between built-in drivers and the /sys/module
 * directories of the built-in modules they name (loaded modules are
 * exercised by the VM test t_module). */
#include <kovra/device.h>
#include <kovra/kernfs.h>
#include <kovra/module_record.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include "../../drivers/base/base.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

static struct bus_type ktm_bus = { .name = "ktm_bus" };

/* The node at path under sysfs' root, or under the target of the link at
 * path when follow is set; null when absent.  Dropped at once: only its
 * identity is compared. */
static struct kernfs_node *ktm_node(const char *path, bool follow)
{
	struct kernfs_node *kn = kernfs_walk_and_get_ns(sysfs_root_kn, path, nullptr);
	struct kernfs_node *found = kn;

	if (kn && follow)
		found = kernfs_type(kn) == KERNFS_LINK ? kn->symlink.target_kn : nullptr;
	kernfs_put(kn);
	return found;
}

KST_IN_TASK(module_driver_links_of_builtin_drivers)
{
	/* "printk" has built-in parameters, hence a directory. */
	struct device_driver named = { .name = "ktm_named", .bus = &ktm_bus, .mod_name = "printk" };
	struct device_driver nodir = { .name = "ktm_nodir", .bus = &ktm_bus,
				       .mod_name = "ktm_no_such_module" };
	struct device_driver plain = { .name = "ktm_plain", .bus = &ktm_bus };

	if (!KT_EXPECT_EQ(bus_register(&ktm_bus), 0))
		return;
	if (KT_EXPECT_EQ(driver_register(&named), 0)) {
		KT_EXPECT(ktm_node("bus/ktm_bus/drivers/ktm_named/module", true) ==
			  ktm_node("module/printk", false));
		KT_EXPECT(ktm_node("module/printk/drivers/ktm_bus:ktm_named", true) ==
			  ktm_node("bus/ktm_bus/drivers/ktm_named", false));
		KT_EXPECT(named.p->mkobj && !strcmp(kobject_name(&named.p->mkobj->kobj), "printk"));
		driver_unregister(&named);
		KT_EXPECT(!ktm_node("module/printk/drivers/ktm_bus:ktm_named", false));
		/* The directory stays for the module's next driver. */
		KT_EXPECT(ktm_node("module/printk/drivers", false));
	}
	/* A name without a directory, or no name: no links, no directory. */
	if (KT_EXPECT_EQ(driver_register(&nodir), 0)) {
		KT_EXPECT(!ktm_node("bus/ktm_bus/drivers/ktm_nodir/module", false));
		KT_EXPECT(!ktm_node("module/ktm_no_such_module", false));
		driver_unregister(&nodir);
	}
	if (KT_EXPECT_EQ(driver_register(&plain), 0)) {
		KT_EXPECT(ktm_node("bus/ktm_bus/drivers/ktm_plain", false));
		KT_EXPECT(!ktm_node("bus/ktm_bus/drivers/ktm_plain/module", false));
		driver_unregister(&plain);
	}
	bus_unregister(&ktm_bus);
}

KOVRA_END_DECLS
