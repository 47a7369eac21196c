/* The container subsystem: devices that only group others, taken offline
 * through their own operation. */
#include <kovra/container.h>
#include <kovra/device.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

static int trivial_online(struct device *dev)
{
	return 0;
}

static int container_offline(struct device *dev)
{
	struct container_dev *cdev = to_container_dev(dev);

	return cdev->offline ? cdev->offline(cdev) : 0;
}

struct bus_type container_subsys = {
	.name = CONTAINER_BUS_NAME,
	.dev_name = CONTAINER_BUS_NAME,
	.online = trivial_online,
	.offline = container_offline,
};

int container_dev_init(void)
{
	int ret = subsys_system_register(&container_subsys, nullptr);

	if (ret)
		pr_err("%s() failed: %d\n", __func__, ret);
	return ret;
}

KOVRA_END_DECLS
