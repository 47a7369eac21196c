/* The writeback test double: a backing device of its own, registered as
 * "wbtestfs-<n>", so that the VM tests find its class device under
 * /sys/class/bdi and its statistics under debugfs. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/module_record.h>
#include <kovra/backing-dev.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

static struct backing_dev_info wbtestfs_bdi;

static int __init wbtestfs_init(void)
{
	int err = bdi_setup_and_register(&wbtestfs_bdi, "wbtestfs");

	if (!err)
		pr_info("wbtestfs: registered %s\n", wbtestfs_bdi.name);
	return err;
}

static void __exit wbtestfs_exit(void)
{
	bdi_destroy(&wbtestfs_bdi);
}

module_init(wbtestfs_init);
module_exit(wbtestfs_exit);

KOVRA_END_DECLS
