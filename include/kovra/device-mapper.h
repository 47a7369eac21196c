/* What the image keeps for the device-mapper modules: the release of
 * their sysfs objects, which wakes whoever waits for the last reference. */
#ifndef KOVRA_DEVICE_MAPPER_H
#define KOVRA_DEVICE_MAPPER_H

#include <kovra/completion.h>
#include <kovra/kobject.h>

/* A device-mapper sysfs object and the completion its release fires. */
struct dm_kobject_holder {
	struct kobject kobj;
	struct completion completion;
};

KOVRA_BEGIN_DECLS
void dm_kobject_release(struct kobject *kobj);
KOVRA_END_DECLS

#endif
