/* /sys/firmware: the directory firmware interfaces hang their files in. */
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/kobject.h>

KOVRA_BEGIN_DECLS

struct kobject *firmware_kobj;

int firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	return firmware_kobj ? 0 : -ENOMEM;
}

KOVRA_END_DECLS
