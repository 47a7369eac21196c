/* /sys/hypervisor: the directory hypervisor guest code hangs its files in. */
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/kobject.h>

KOVRA_BEGIN_DECLS

struct kobject *hypervisor_kobj;

int hypervisor_init(void)
{
	hypervisor_kobj = kobject_create_and_add("hypervisor", nullptr);
	return hypervisor_kobj ? 0 : -ENOMEM;
}

KOVRA_END_DECLS
