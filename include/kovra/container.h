/* Container devices: devices that only group others. */
#ifndef KOVRA_CONTAINER_H
#define KOVRA_CONTAINER_H

#include <kovra/device.h>

#define CONTAINER_BUS_NAME "container"

struct container_dev {
	struct device dev;
	int (*offline)(struct container_dev *cdev);
};

static inline struct container_dev *to_container_dev(struct device *dev)
{
	return container_of(dev, struct container_dev, dev);
}

KOVRA_BEGIN_DECLS
extern struct bus_type container_subsys;
KOVRA_END_DECLS

#endif
